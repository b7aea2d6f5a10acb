#pragma once
// The conference core's device manager: chooses microphone and speaker,
// starts capture and playback, applies changed audio and video settings
// (restarting a device only when its choice changed), registers the cameras
// with the media processor and starts or stops receiving one user's audio.
// It works on the device holder (CAvDataContainer) and on what the
// conference data container holds: configuration, the room's user list, the
// media processor, the command writer and the device error code. Main
// thread only; no lock.
#include <cstdint>
#include <set>
#include <vector>

#include "conference/confconfig.h"

struct IAudioDevice;
struct IVideoDevice;
struct IVideoRenderManager;
class CAvDataContainer;
class IConfDataAccess;

class CAvDeviceManager {
 public:
  // A manager over devices (the process's device holder when null) for
  // owner (the process's conference data container when null).
  explicit CAvDeviceManager(IConfDataAccess* owner = nullptr, CAvDataContainer* devices = nullptr);
  ~CAvDeviceManager() = default;
  CAvDeviceManager(const CAvDeviceManager&) = delete;
  CAvDeviceManager& operator=(const CAvDeviceManager&) = delete;

  // The manager of the process's conference data container.
  static CAvDeviceManager* GetInstance();

  CAvDataContainer* Devices() { return devices_; }

  // ---- audio
  bool CreateAudioDevice();
  void ReleaseAudioDevice();
  IAudioDevice* GetAudioDevice();
  void LoadAudioDevice();
  // Chooses speaker and microphone again; 0 without a configuration.
  int UpdateAudioDevices();
  bool StartAudioCapture();
  bool StartAudioPlayer();
  // Applies changed devices; answers whether capture works.
  bool ApplyAudioParam(const AudioParam& param, uint32_t userId);

  // ---- video
  void CreateVideoComponent();
  void InitVideoDevice(bool flag);
  void AddVideoSources();
  void AddVideoSource(uint32_t cameraId, IVideoDevice* capture);
  // Answers whether the camera captures.
  int ApplyVideoParam(const VideoParam& param, uint32_t userId);
  int ApplyVideoParam2(const VideoParam& param, uint32_t userId);
  int SetVideoDeviceParam(uint32_t index);
  void EnableVideoDevices(bool enable);
  IVideoDevice* GetVideoCapture(int index);
  IVideoRenderManager* GetVideoRenderManager(int index);
  int GetVideoDeviceCount();
  void ReleaseDevices();

  // ---- remote audio; both answer the play source id (0 when none)
  uint32_t StartRecvUserAudio(uint32_t userId);
  uint32_t StopRecvUserAudio(uint32_t userId);

  // The local user's video channel ids, kept before a group-room switch.
  void SetVideoChannelIds(const std::set<uint32_t>& ids) { channelIds_.assign(ids.begin(), ids.end()); }
  const std::vector<uint32_t>& GetVideoChannelIds() const { return channelIds_; }

 private:
  IConfDataAccess* Owner();
  // Picks the device of one direction (capture or play) into index/name.
  void ChooseAudioDevice(bool capture, int32_t* index, std::string* name);
  void ApplySourceMax(const char* mediaId);

  IConfDataAccess* owner_;
  CAvDataContainer* devices_;
  std::vector<uint32_t> channelIds_;
};

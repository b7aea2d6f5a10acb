#pragma once
// The conference core's holder of the local device components: the audio
// device, up to six video devices with their render managers, the audio
// device names and the cameras' descriptions. It creates and releases the
// components, starts capture and play, applies parameters to the devices and
// the media processor, and finds devices by name. Main thread only.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "conference/confconfig.h"
#include "framework/frameunknown.h"
#include "mediacommon/audiodevice.h"
#include "mediacommon/videodevice.h"
#include "wmultiavmp/multiavmp.h"

class CAvDataContainer {
 public:
  // Most video devices held, and the size of the description list.
  static constexpr uint32_t kMaxVideoDevices = 6;
  static constexpr int kMaxDescriptions = kMaxVideoCapDeviceDescs;
  // Wide characters of a device name read for GetAudioDeviceName (a
  // 1024-byte buffer) and LoadAudioDevice.
  static constexpr uint32_t kAudioNameChars = 256;
  // Longest UTF-8 name (bytes) GetAudioDeviceName and LoadAudioDevice hand out.
  static constexpr size_t kAudioNameMaxBytes = 255;
  static constexpr size_t kAudioListNameMaxBytes = 511;

  CAvDataContainer();
  ~CAvDataContainer();
  CAvDataContainer(const CAvDataContainer&) = delete;
  CAvDataContainer& operator=(const CAvDataContainer&) = delete;

  // The process-wide instance.
  static CAvDataContainer& GetInstance();

  // The conference container's services (not owned): the component factory
  // devices are created with, the client configuration, and the media
  // processor (may be null).
  void SetComponentFactory(IComponentFactory* factory) { factory_ = factory; }
  void SetConfig(IConfConfig* config) { config_ = config; }
  void SetMultiAVMP(IMultiAVMP* avmp) { avmp_ = avmp; }

  // Audio. CreateAudioComponent answers whether an audio device is held.
  bool CreateAudioComponent();
  void ReleaseAudioDevice();
  IAudioDevice* GetAudioDevice() const { return audio_; }
  HRESULT StartCapture(int32_t index);
  HRESULT StartPlay(int32_t index);
  uint32_t GetAudioDeviceCount(bool capture);
  // 1 with the device's name as UTF-8 in *text; 0 without text, device, or
  // when the device call fails.
  int GetAudioDeviceName(uint32_t index, std::string* text, bool capture);
  void LoadAudioDevice();
  int FindAudioDevice(const std::string& name, bool capture) const;
  const std::vector<std::string>& CapDeviceNames() const { return capNames_; }
  const std::vector<std::string>& PlayDeviceNames() const { return playNames_; }
  // 0 without an audio device, else 1.
  int SetAudioParam(const AudioParam& param, bool setVolumes);

  // Video. CreateVideoDeviceComponent answers the number of devices held.
  int CreateVideoDeviceComponent(bool notifyChange);
  IVideoDevice* GetVideoDeviceByOrder(int n) const;
  int32_t GetVideoDeviceIdByOrder(int n) const;
  IVideoRenderManager* GetRenderManagerByOrder(int n) const;
  IVideoDevice* GetVideoDevice(uint32_t id) const;
  int GetVideoDeviceCount() const { return static_cast<int>(videoDevices_.size()); }
  // The capture device count taken from the first device (at most six).
  uint32_t GetVideoCapDeviceCount() const { return videoDeviceCount_; }
  int GetVideoDescriptionCount() const { return descCount_; }
  const VideoCapDeviceDesc* GetVideoDescription(int index) const;
  // 1 when the device accepted the parameters, else 0.
  int SetVideoParam(uint32_t id);
  void EnableVideoDevices(bool enable);
  // Id of the first description whose name contains the text, else -1.
  int32_t FindVideoDevice(const std::wstring& namePart) const;
  void ReleaseVideoDevices();
  void ReleaseRenderManagers();

 private:
  void ReadNameList(bool capture, std::vector<std::string>* list);

  IComponentFactory* factory_ = nullptr;
  IConfConfig* config_ = nullptr;
  IMultiAVMP* avmp_ = nullptr;

  IAudioDevice* audio_ = nullptr;
  std::vector<std::string> capNames_;
  std::vector<std::string> playNames_;

  uint32_t videoDeviceCount_ = 0;
  int descCount_ = 0;
  std::map<uint32_t, IVideoDevice*> videoDevices_;
  VideoCapDeviceDesc descs_[kMaxVideoCapDeviceDescs];
  std::map<uint32_t, IVideoRenderManager*> renderManagers_;
};

namespace avdata {
// Wide text to UTF-8 of at most maxBytes bytes, cut at a character boundary;
// characters that are not Unicode scalar values become U+FFFD.
std::string WideToUtf8Cut(const wchar_t* text, size_t maxBytes);
}  // namespace avdata

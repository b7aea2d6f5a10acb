#pragma once
// The audio engine over the audio manager's function interface (see
// audioengine.h). One per process, owned by the media environment.
#include <atomic>
#include <cstdint>
#include <vector>

#include "framework/frameunknown.h"
#include "framework/wlock.h"
#include "wavdevice/audioengine.h"

namespace av_device {

class CNormalSpeexEngine : public IAudioEngine, public FRAMEWORKSDK::CFrameUnknown {
 public:
  // api: the audio manager to drive; null runs without one (every start fails).
  CNormalSpeexEngine(IUnknown* outer, IComponentFactory* factory,
                     const AudioManagerApi* api = PlatformAudioManagerApi());
  ~CNormalSpeexEngine() override;

  FRAMEWORK_DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override;

  HRESULT Initialize(IAudioEngineCallback* callback, const WAVEFORMATEX* format) override;
  HRESULT StartCapture(int32_t devIndex) override;
  HRESULT StopCapture() override;
  HRESULT StartPlay(int32_t devIndex) override;
  HRESULT StopPlay() override;
  HRESULT SetParam(uint32_t id, const void* value, uint32_t size) override;
  HRESULT GetParam(uint32_t id, void* value, uint32_t size) override;
  HRESULT SetCapVolume(int32_t volume) override;
  HRESULT GetCapVolume(int32_t* volume, int32_t* max, int32_t* min) override;
  HRESULT GetSysCapVolume(int32_t* volume, int32_t* max, int32_t* min) override;
  HRESULT SetPlayVolume(int32_t volume) override;
  HRESULT GetPlayVolume(int32_t* volume, int32_t* max, int32_t* min) override;
  HRESULT GetSysPlayVolume(int32_t* volume, int32_t* max, int32_t* min) override;
  HRESULT SetCapMute(bool mute) override;
  HRESULT GetCapMute(bool* mute) override;
  HRESULT GetSysCapMute(bool* mute) override;
  HRESULT SetPlayMute(bool mute) override;
  HRESULT GetPlayMute(bool* mute) override;
  HRESULT GetSysPlayMute(bool* mute) override;
  HRESULT SetCapInputType(uint32_t type) override;
  HRESULT GetCapInputType(uint32_t* type) override;
  bool IsParamSupported(uint32_t id) override;
  HRESULT StartDelayDetect(const char* testFile, uint32_t length) override;
  HRESULT StopDelayDetect() override;
  HRESULT SetEchoDelayTime(int32_t delayMs) override;
  HRESULT GetAudioFormat(WAVEFORMATEX* format) override;
  HRESULT UnInitialize() override;
  uint32_t GetCapDevCount() override;
  HRESULT GetCapDevInfo(int32_t index, wchar_t* name, uint32_t size) override;
  uint32_t GetPlayDevCount() override;
  HRESULT GetPlayDevInfo(int32_t index, wchar_t* name) override;
  HRESULT AddAudioPlugin(IAudioPlugin* plugin, const wchar_t* name) override;
  HRESULT RemoveAudioPlugin(IAudioPlugin* plugin) override;
  HRESULT UpdateAudioDevice() override;
  int32_t GetCapEnergy() override;
  int32_t GetPlayEnergy() override;

 private:
  static constexpr uint32_t kNameChars = 512;
  struct DeviceEntry {
    uint32_t kind = 0;  // 0 platform device, 1 audio plugin
    IAudioPlugin* plugin = nullptr;
    wchar_t name[kNameChars] = {};
  };
  // Indexes of the stored parameters.
  enum StoredIndex { kAec, kNs, kVad, kAgc, kAecStatus, kLoopback, kPreprocess, kCapMute, kPlayMute, kStoredCount };
  static int StoredSlot(uint32_t id);

  bool EnsureManager();
  void DestroyManager();
  // Rebuilds both lists; true when either changed. Gives the devices' new indexes.
  bool EnumAudioDevices(int32_t* newCapture, int32_t* newPlay);
  HRESULT ReadVolume(uint32_t id, int32_t* volume, int32_t* max, int32_t* min);
  HRESULT ReadBool(uint32_t id, bool* value);
  void ResetStoredParams();

  static void OnManagerCapture(void* user, int kind, const void* data, uint32_t bytes);
  static void OnManagerPlay(void* user, void* manager, void* buffer, uint32_t bytes);
  static int OnManagerDelay(void* user, int state, int delay);
  static void OnManagerDeviceError(void* user, const char* reason);
  static void OnPluginData(const AudioPluginData* record, void* context);

  const AudioManagerApi* api_;
  WAVEFORMATEX format_{};
  void* manager_ = nullptr;
  // Read by the manager's audio threads without the lock.
  std::atomic<IAudioEngineCallback*> callback_{nullptr};
  // The platform device failed since the last device update (set on the
  // audio thread, which cannot take the lock).
  std::atomic<bool> deviceFailed_{false};

  WBASELIB::WLock lock_;
  std::vector<DeviceEntry> capList_;
  std::vector<DeviceEntry> playList_;
  int32_t capIndex_ = -1;
  int32_t playIndex_ = -1;
  // The platform devices have been read since construction or the last
  // UnInitialize (plugin entries alone do not count).
  bool enumerated_ = false;
  bool initialized_ = false;
  bool capturing_ = false;
  bool playing_ = false;
  uint32_t sourceKind_ = 0;
  IAudioPlugin* plugin_ = nullptr;
  // Read on the plugin's delivery thread.
  AudioPluginFormat pluginFormat_{};
  WBASELIB::WLock pluginFormatLock_;
  uint32_t stored_[kStoredCount] = {};
};

}  // namespace av_device

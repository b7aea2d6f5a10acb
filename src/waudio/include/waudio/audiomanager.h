#pragma once
// The audio manager: opens the platform audio device for capture, play or
// both, cuts its audio into 10 ms units in both directions, runs captured
// units through the echo processor and the format converters, measures
// levels, and exchanges application-format audio with the audio engine's
// callbacks. It can replace the play audio by a test file while the echo
// processor measures the echo delay, and dump device audio for diagnosis.
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "framework/wlock.h"
#include "mediacommon/mediaformats.h"
#include "platform/audio/audiocoredevice.h"
#include "waudio/aecprocessor.h"
#include "waudio/waudio.h"
#include "waudiofilter/audiowaveformattrans.h"
#include "waudiofilter/levelmeter.h"

namespace waudio {

// The platform's volume control: volumes raw 0..65535.
class IVolumeControl {
 public:
  virtual ~IVolumeControl() = default;
  virtual bool OpenMicrophone(int deviceId) = 0;
  virtual bool GetMicrophoneVolume(uint32_t* raw) = 0;
  virtual bool GetSpeakerVolume(uint32_t* raw) = 0;
};

class CAudioManagerBase {
 public:
  static constexpr uint32_t kWorkBufferBytes = 3840;

  CAudioManagerBase();
  virtual ~CAudioManagerBase();
  CAudioManagerBase(const CAudioManagerBase&) = delete;
  CAudioManagerBase& operator=(const CAudioManagerBase&) = delete;

  virtual int GetCapDeviceCount() = 0;
  virtual int GetCapDeviceName(int index, wchar_t* name, int size) = 0;
  virtual int GetPlayDeviceCount() = 0;
  virtual int GetPlayDeviceName(int index, wchar_t* name, int size) = 0;
  virtual int GetCapDefaultDevice() = 0;
  virtual int GetPlayDefaultDevice() = 0;
  virtual bool OpenMicrophone(int deviceId, WAVEFORMATEX* format) = 0;
  virtual bool OpenSpeaker(int deviceId, WAVEFORMATEX* format) = 0;
  virtual void CloseMicrophone() = 0;
  virtual void CloseSpeaker() = 0;
  virtual IAECDataProc* GetAECDataProc();
  virtual IAECControl* GetAECControl();
  virtual IVolumeControl* GetVolumeControl();
  virtual bool NotifyAudioDeviceChange() { return false; }

  int InitBeforeRun(const WAVEFORMATEX& appFormat);
  int StartCapture(int deviceId, void* user, WAudioCaptureCallback callback);
  void StopCapture();
  int StartPlay(int deviceId, void* user, WAudioPlayCallback callback);
  void StopPlay();
  bool SetParam(uint32_t id, void* value, uint32_t size);
  bool GetParam(uint32_t id, void* value, uint32_t size);
  void StartDelayDetect(const char* fileName, int nameLength, void* user, WAudioDelayCallback callback);
  void StopDelayDetect();
  void SetEchoDelayTime(int ms);
  void SetDeviceErrorCallback(void* user, WAudioDeviceErrorCallback callback);
  WAVEFORMATEX CaptureDeviceFormat() const {
    WBASELIB::WAutoLock l(&capIoLock_);
    return capDevFormat_;
  }
  WAVEFORMATEX PlayDeviceFormat() const {
    WBASELIB::WAutoLock l(&playIoLock_);
    return playDevFormat_;
  }
  WAVEFORMATEX AppFormat() const { return appFormat_; }
  int GetCapEnergy() const { return capMeter_.GetEnergy(); }
  int GetPlayEnergy() const { return playMeter_.GetEnergy(); }
  // The echo processor, when one was made (diagnostics and tests).
  CWebRTCAECProcessor* AecProcessor() { return aec_.get(); }
  bool CaptureRunning() const { return capRunning_; }
  bool PlayRunning() const { return playRunning_; }

 protected:
  // Device audio, from the device's threads.
  void HandleCaptureData(const void* data, uint32_t bytes);
  void HandlePlayData(void* buffer, uint32_t bytes);
  // The device stopped on its own, from the device's thread.
  void ReportDeviceError(const char* reason);

  int captureMode_ = 0;
  int playMode_ = 0;

 private:
  void CreateAECProcessor();
  void ProcessCaptureFrame(const uint8_t* unit, uint32_t bytes);
  void ReadPlayFrame(uint8_t* out, uint32_t bytes);
  uint32_t ReadLocalFileFrame(uint8_t* dest, uint32_t bytes);
  bool OpenLocalFile();
  void CloseLocalFile();
  static int DelayDetectCallback(void* manager, int code, int value);
  int HandleDelayDetectCallback(int code, int value);

  std::atomic<bool> loopbackRef_{false};
  WBASELIB::WLock lock_;
  // Each guards one side's device format and carry: the device's audio
  // thread cuts units with them while a control thread starts that side
  // (the device may already run for the other side). Taken before lock_,
  // and never held while the device is opened or closed.
  mutable WBASELIB::WLock capIoLock_;
  mutable WBASELIB::WLock playIoLock_;
  IVolumeControl* volumeControl_ = nullptr;
  IAECDataProc* aecData_ = nullptr;
  IAECControl* aecControl_ = nullptr;
  std::unique_ptr<CWebRTCAECProcessor> aec_;
  bool aecCreated_ = false;

  WAVEFORMATEX appFormat_{};
  WAVEFORMATEX aecNearFormat_{};
  WAVEFORMATEX aecFarFormat_{};
  WAVEFORMATEX aecOutFormat_{};
  WAVEFORMATEX playDevFormat_{};
  WAVEFORMATEX capDevFormat_{};
  WAVEFORMATEX localFileFormat_{};

  audio_filter::AudioWaveFormatTrans capToNear_;
  audio_filter::AudioWaveFormatTrans appToPlay_;
  audio_filter::AudioWaveFormatTrans outToApp_;
  audio_filter::AudioWaveFormatTrans capToApp_;
  audio_filter::AudioWaveFormatTrans appToFar_;
  audio_filter::AudioWaveFormatTrans capToFar_;
  audio_filter::AudioWaveFormatTrans fileToApp_;

  audio_filter::CEnergyFilter capMeter_;
  audio_filter::CEnergyFilter playMeter_;

  int capDeviceId_ = -1;
  int playDeviceId_ = -1;
  void* capUser_ = nullptr;
  WAudioCaptureCallback capCallback_ = nullptr;
  void* playUser_ = nullptr;
  WAudioPlayCallback playCallback_ = nullptr;

  std::atomic<bool> playRunning_{false};
  std::atomic<bool> capRunning_{false};
  std::atomic<bool> capMute_{false};
  std::atomic<bool> playMute_{false};
  std::atomic<bool> preprocess_{true};

  std::unique_ptr<uint8_t[]> playConvBuf_;
  std::unique_ptr<uint8_t[]> aecOutBuf_;
  std::unique_ptr<uint8_t[]> fileBuf_;
  uint32_t fileBufSize_ = 0;
  std::unique_ptr<uint8_t[]> capCarry_;
  uint32_t capCarryLen_ = 0;
  std::unique_ptr<uint8_t[]> playCarry_;
  uint32_t playCarryLen_ = 0;

  void* detectUser_ = nullptr;
  WAudioDelayCallback detectCallback_ = nullptr;
  char fileName_[256] = {};
  std::atomic<bool> filePlaying_{false};
  FILE* testFile_ = nullptr;
  uint32_t detectStartTick_ = 0;
  bool headerRead_ = false;

  FILE* capDump_ = nullptr;
  FILE* playDump_ = nullptr;

  // Guards only the failure receiver: the device's thread reports with it
  // held, and no one holding it waits for the device.
  WBASELIB::WLock errorLock_;
  void* errorUser_ = nullptr;
  WAudioDeviceErrorCallback errorCallback_ = nullptr;
};

// The Linux manager: one platform audio device (PulseAudio, or the virtual
// device when none answers or it is asked for) runs while either side is open.
class CLinuxAudioManager : public CAudioManagerBase, public platform::audio::AudioDataCallback {
 public:
  using DeviceMaker =
      std::function<std::unique_ptr<platform::audio::AudioCoreDevice>(platform::audio::AudioDataCallback*)>;

  // Without a maker the device comes from the platform's factory.
  explicit CLinuxAudioManager(DeviceMaker maker = DeviceMaker());
  ~CLinuxAudioManager() override;

  int GetCapDeviceCount() override;
  int GetCapDeviceName(int index, wchar_t* name, int size) override;
  int GetPlayDeviceCount() override;
  int GetPlayDeviceName(int index, wchar_t* name, int size) override;
  int GetCapDefaultDevice() override;
  int GetPlayDefaultDevice() override;
  bool OpenMicrophone(int deviceId, WAVEFORMATEX* format) override;
  bool OpenSpeaker(int deviceId, WAVEFORMATEX* format) override;
  void CloseMicrophone() override;
  void CloseSpeaker() override;
  IVolumeControl* GetVolumeControl() override;
  bool NotifyAudioDeviceChange() override;

  // platform::audio::AudioDataCallback
  void OnCaptureData(const void* data, uint32_t bytes) override;
  void OnPlayData(void* buffer, uint32_t bytes) override;
  void OnDeviceError(const char* reason) override;

  platform::audio::AudioCoreDevice* Device();

 private:
  class DeviceVolumeControl;
  bool ModeFormat(int mode, uint32_t* rate, uint16_t* channels) const;
  // Opens the capture or the play side on the one full-duplex device.
  bool OpenSide(bool capture, int deviceId, WAVEFORMATEX* format);
  bool StartDevice(int captureId, int playId, uint32_t rate, uint16_t channels);
  void StopDevice();
  // Restarts the running device when this side's device differs from its.
  void FollowDeviceChoice(bool capture, int deviceId);

  DeviceMaker maker_;
  WBASELIB::WLock deviceLock_;
  std::unique_ptr<platform::audio::AudioCoreDevice> device_;
  std::atomic<platform::audio::AudioCoreDevice*> devicePtr_{nullptr};
  bool deviceRunning_ = false;
  uint32_t runningRate_ = 0;
  uint16_t runningChannels_ = 0;
  // Each side's device as the device was last told (-1: the default).
  int captureChoice_ = -1;
  int playChoice_ = -1;
  std::atomic<bool> micOpen_{false};
  std::atomic<bool> speakerOpen_{false};
  // The running device stopped on its own: the next side to open starts it
  // afresh even while the other side counts as open.
  std::atomic<bool> deviceFailed_{false};
  std::unique_ptr<DeviceVolumeControl> volume_;
};

}  // namespace waudio

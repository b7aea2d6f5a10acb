#pragma once
// The audio engine: the device module's one bridge to the platform audio
// manager. It lists capture and play devices, opens and closes them through
// the manager, carries volumes, mutes and processing parameters, runs echo
// delay detection, and hands the manager's audio to the one registered
// IAudioEngineCallback (the audio device).
//
// Wide characters are 32-bit (UTF-32) and device names are zero-terminated.
#include <cstdint>

#include "framework/wtypes.h"
#include "mediacommon/mediaformats.h"

namespace av_device {

inline constexpr GUID IID_IAudioEngine = {0xf25c11f5, 0x3851, 0x4bf3, {0xa5, 0x44, 0xe2, 0x12, 0x56, 0x63, 0x6c, 0x7d}};

// Parameter ids the engine carries to the audio manager.
inline constexpr uint32_t AUDIO_PARAM_AEC = 4097;
inline constexpr uint32_t AUDIO_PARAM_NS = 4098;
inline constexpr uint32_t AUDIO_PARAM_VAD = 4099;
inline constexpr uint32_t AUDIO_PARAM_AGC = 4100;
inline constexpr uint32_t AUDIO_PARAM_AEC_STATUS = 4103;
inline constexpr uint32_t AUDIO_PARAM_MIC_VOLUME = 4106;
inline constexpr uint32_t AUDIO_PARAM_SPEAKER_VOLUME = 4107;
inline constexpr uint32_t AUDIO_PARAM_MIC_MUTE = 4108;
inline constexpr uint32_t AUDIO_PARAM_SPEAKER_MUTE = 4109;
inline constexpr uint32_t AUDIO_PARAM_SYS_MIC_VOLUME = 4110;
inline constexpr uint32_t AUDIO_PARAM_SYS_SPEAKER_VOLUME = 4111;
inline constexpr uint32_t AUDIO_PARAM_SYS_MIC_MUTE = 4112;
inline constexpr uint32_t AUDIO_PARAM_SYS_SPEAKER_MUTE = 4113;
inline constexpr uint32_t AUDIO_PARAM_CAP_INPUT_TYPE = 4114;
inline constexpr uint32_t AUDIO_PARAM_LOOPBACK_REF = 4120;
inline constexpr uint32_t AUDIO_PARAM_AEC_STATISTIC = 4128;  // 8 bytes
inline constexpr uint32_t AUDIO_PARAM_PREPROCESS = 4129;

// Device index that names the manager's default device.
inline constexpr int32_t kAudioDefaultDevice = 255;
// Device names are read from the manager into buffers of this many wide characters.
inline constexpr uint32_t kAudioDeviceNameChars = 256;

// Types of HandleDeviceChangeCallback.
enum AudioDeviceChange : int32_t {
  kCaptureDeviceLost = 0,
  kCaptureDeviceMoved = 1,
  kPlayDeviceLost = 2,
  kPlayDeviceMoved = 3,
  // The platform device stopped on its own (its sound server went away).
  // Comes on the platform's audio thread, which must not wait: the receiver
  // calls the engine's UpdateAudioDevice later from a thread of its own,
  // which stops the directions and restarts them, or reports them lost.
  kAudioDeviceFailed = 4,
};

// What the audio device receives from the engine. Capture and play calls come
// on the platform's audio threads without any engine lock.
class IAudioEngineCallback {
 public:
  // Fills up to length bytes of play PCM; bytes filled (<= 0: nothing to play).
  virtual int32_t HandlePlayCallback(int16_t* buffer, uint32_t length) = 0;
  // Raw capture PCM in the capture device's format; length taken or 0.
  virtual int32_t HandleCaptureCallback(const uint8_t* data, uint32_t length) = 0;
  // Processed capture PCM in the engine format; length taken or 0.
  virtual int32_t HandleCaptureProcessedCallback(const uint8_t* data, uint32_t length) = 0;
  virtual int32_t HandleDelayDetectCallback(int32_t state, int32_t delayMs) = 0;
  // type is an AudioDeviceChange, index the device's new index (-1 when lost).
  virtual int32_t HandleDeviceChangeCallback(int32_t type, int32_t index) = 0;

 protected:
  ~IAudioEngineCallback() = default;
};

// The format an audio plugin is asked to deliver: 20 bytes.
struct AudioPluginFormat {
  uint32_t size = sizeof(AudioPluginFormat);
  uint32_t formatTag = 0;
  uint32_t sampleRate = 0;
  uint32_t channels = 0;
  uint32_t bitsPerSample = 0;
};
static_assert(sizeof(AudioPluginFormat) == 20, "the plugin format descriptor is 20 bytes");

// One block of plugin audio: an optional format (pointer and its length) and the PCM.
struct AudioPluginData {
  const AudioPluginFormat* format = nullptr;
  uint32_t formatLength = 0;
  const uint8_t* data = nullptr;
  uint32_t length = 0;
};
typedef void (*AudioPluginDataFn)(const AudioPluginData* record, void* context);

// An external capture source registered through the device manager. The
// engine uses channel 1 only.
class IAudioPlugin {
 public:
  virtual HRESULT StartStop(uint32_t channel, bool on) = 0;
  virtual HRESULT SetDataCallback(uint32_t channel, AudioPluginDataFn callback, void* context) = 0;
  // Negative on failure.
  virtual HRESULT SetParam(uint32_t channel, const void* descriptor, uint32_t size) = 0;

 protected:
  ~IAudioPlugin() = default;
};

struct IAudioEngine : public IUnknown {
  // Replaces the callback of any earlier user (uninitialising first); always 0.
  virtual HRESULT Initialize(IAudioEngineCallback* callback, const WAVEFORMATEX* format) = 0;
  virtual HRESULT StartCapture(int32_t devIndex) = 0;
  virtual HRESULT StopCapture() = 0;
  virtual HRESULT StartPlay(int32_t devIndex) = 0;
  virtual HRESULT StopPlay() = 0;
  // value points at size bytes; a value shorter than 4 bytes is read as the
  // little unsigned number it is.
  virtual HRESULT SetParam(uint32_t id, const void* value, uint32_t size) = 0;
  virtual HRESULT GetParam(uint32_t id, void* value, uint32_t size) = 0;
  virtual HRESULT SetCapVolume(int32_t volume) = 0;
  virtual HRESULT GetCapVolume(int32_t* volume, int32_t* max, int32_t* min) = 0;
  virtual HRESULT GetSysCapVolume(int32_t* volume, int32_t* max, int32_t* min) = 0;
  virtual HRESULT SetPlayVolume(int32_t volume) = 0;
  virtual HRESULT GetPlayVolume(int32_t* volume, int32_t* max, int32_t* min) = 0;
  virtual HRESULT GetSysPlayVolume(int32_t* volume, int32_t* max, int32_t* min) = 0;
  virtual HRESULT SetCapMute(bool mute) = 0;
  virtual HRESULT GetCapMute(bool* mute) = 0;
  virtual HRESULT GetSysCapMute(bool* mute) = 0;
  virtual HRESULT SetPlayMute(bool mute) = 0;
  virtual HRESULT GetPlayMute(bool* mute) = 0;
  virtual HRESULT GetSysPlayMute(bool* mute) = 0;
  virtual HRESULT SetCapInputType(uint32_t type) = 0;
  virtual HRESULT GetCapInputType(uint32_t* type) = 0;
  virtual bool IsParamSupported(uint32_t id) = 0;
  virtual HRESULT StartDelayDetect(const char* testFile, uint32_t length) = 0;
  virtual HRESULT StopDelayDetect() = 0;
  virtual HRESULT SetEchoDelayTime(int32_t delayMs) = 0;
  // The capture device's format.
  virtual HRESULT GetAudioFormat(WAVEFORMATEX* format) = 0;
  virtual HRESULT UnInitialize() = 0;
  virtual uint32_t GetCapDevCount() = 0;
  // size is the buffer's capacity in wide characters.
  virtual HRESULT GetCapDevInfo(int32_t index, wchar_t* name, uint32_t size) = 0;
  virtual uint32_t GetPlayDevCount() = 0;
  // name holds kAudioDeviceNameChars wide characters.
  virtual HRESULT GetPlayDevInfo(int32_t index, wchar_t* name) = 0;
  virtual HRESULT AddAudioPlugin(IAudioPlugin* plugin, const wchar_t* name) = 0;
  virtual HRESULT RemoveAudioPlugin(IAudioPlugin* plugin) = 0;
  // 0 when the device lists changed or the platform device failed since the
  // last update (directions in use are stopped and started again on the
  // devices' new places; one whose device is gone or does not start again is
  // reported lost), 0x80004005 when nothing changed.
  virtual HRESULT UpdateAudioDevice() = 0;
  virtual int32_t GetCapEnergy() = 0;
  virtual int32_t GetPlayEnergy() = 0;
};

// The audio manager's function interface as the engine uses it, one table per
// implementation (the platform's, or a test's). Handles are opaque.
struct AudioManagerApi {
  // kind 1: raw device audio; kind 0: processed audio in the engine format.
  typedef void (*CaptureFn)(void* user, int kind, const void* data, uint32_t bytes);
  // Must fill bytes bytes of engine-format audio.
  typedef void (*PlayFn)(void* user, void* manager, void* buffer, uint32_t bytes);
  // code 1: delay found (value in ms); 0: detection failed; 2: the test file ended.
  typedef int (*DelayFn)(void* user, int code, int value);

  void* (*Create)();
  void (*Destroy)(void* manager);
  bool (*InitBeforeRun)(void* manager, const WAVEFORMATEX* format);
  bool (*StartCapture)(void* manager, int32_t device, void* user, CaptureFn callback);
  void (*StopCapture)(void* manager);
  bool (*StartPlay)(void* manager, int32_t device, void* user, PlayFn callback);
  void (*StopPlay)(void* manager);
  bool (*SetParam)(void* manager, uint32_t id, const void* value, uint32_t size);
  bool (*GetParam)(void* manager, uint32_t id, void* value, uint32_t size);
  int32_t (*GetCapDeviceCount)(void* manager);
  int32_t (*GetPlayDeviceCount)(void* manager);
  int32_t (*GetCapDefaultDevice)(void* manager);
  int32_t (*GetPlayDefaultDevice)(void* manager);
  // Length written, -1 on failure.
  int32_t (*GetCapDeviceName)(void* manager, int32_t index, wchar_t* name, int32_t chars);
  int32_t (*GetPlayDeviceName)(void* manager, int32_t index, wchar_t* name, int32_t chars);
  void (*StartDelayDetect)(void* manager, const char* file, uint32_t length, void* user, DelayFn callback);
  void (*StopDelayDetect)(void* manager);
  void (*SetEchoDelayTime)(void* manager, int32_t delayMs);
  bool (*GetAudioFormat)(void* manager, WAVEFORMATEX* format);
  int32_t (*GetCapEnergy)(void* manager);
  int32_t (*GetPlayEnergy)(void* manager);
  // Has the manager read its device lists again; may be null (lists that
  // never change).
  bool (*NotifyDeviceChange)(void* manager);
  // The device stopped on its own; called on the platform's audio thread.
  typedef void (*DeviceErrorFn)(void* user, const char* reason);
  // Registers the receiver of device failures (null removes it); may be
  // null (a manager whose device never fails).
  void (*SetDeviceErrorCallback)(void* manager, void* user, DeviceErrorFn callback);
};

// The platform audio manager's table; null while this build has none.
const AudioManagerApi* PlatformAudioManagerApi();

}  // namespace av_device

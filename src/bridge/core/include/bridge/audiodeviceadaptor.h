#pragma once
// The app's handle on the conference's audio device: device lists,
// capture and play, volumes, mutes and energies, the play sources into
// which received audio is mixed, and the taps of raw audio data.
//
// The adaptor holds nothing: every call asks the conference data container
// for its audio device of that moment and answers 0 without an engine call
// when there is none. Otherwise the answer is the engine's 32-bit result
// widened with its sign (0 success, failures negative), unless said
// otherwise. The operations the device offers beyond the shared audio
// device interface answer "not implemented" (0x80004001) on a device that
// does not offer them. Main thread only.
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>

#include "bridge/videorenderadaptor.h"

struct IAudioDevice;
class IAudioDataSink;

namespace bridge {

// The audio format in the shape of the engine's wave format record.
struct WaveFormatExObj {
  uint16_t wFormatTag = 0;  // 1 = PCM
  uint16_t nChannels = 0;
  uint32_t nSamplesPerSec = 0;  // Hz
  uint32_t nAvgBytesPerSec = 0;
  uint16_t nBlockAlign = 0;  // bytes per sample frame
  uint16_t wBitsPerSample = 0;
  uint16_t cbSize = 0;  // size of the extra format bytes
};

// Receives raw audio data on the audio device's own threads, with the data
// valid only during the call; must return quickly. Held weakly.
class AudioDataReceiver {
 public:
  virtual ~AudioDataReceiver() = default;
  virtual int64_t onAudioData(const uint8_t* /*data*/, uint32_t /*dataLen*/, uint64_t /*userData*/) { return 0; }
};

// The engine-side sink of an AudioDataSinkAdaptor: the device calls it,
// it calls the receiver (if still there) on the device's thread. It lives
// until the process ends, since a device may keep it past its adaptor.
class AudioDataSinkBridge {
 public:
  AudioDataSinkBridge();
  ~AudioDataSinkBridge();
  AudioDataSinkBridge(const AudioDataSinkBridge&) = delete;
  AudioDataSinkBridge& operator=(const AudioDataSinkBridge&) = delete;

  void setReceiver(std::weak_ptr<AudioDataReceiver> receiver);
  // The receiver's answer; 0 when it has gone.
  int64_t deliver(const uint8_t* data, uint32_t dataLen, uint64_t userData);
  IAudioDataSink* engineSink() const;

 private:
  class EngineSink;
  std::mutex mu_;
  std::weak_ptr<AudioDataReceiver> receiver_;
  std::unique_ptr<EngineSink> engineSink_;
};

class AudioDataSinkAdaptor {
 public:
  // Makes a new engine-side sink with no receiver.
  AudioDataSinkAdaptor();
  // The receiver of the data, held weakly.
  void setIAudioDataSinkAdaptor(std::weak_ptr<AudioDataReceiver> receiver);
  // The sink to hand to the device.
  IAudioDataSink* getAudioDataSinkPtr() const;
  AudioDataSinkBridge* iAudioDataSinkCppToOc() const { return bridge_; }

 private:
  AudioDataSinkBridge* bridge_;
};

class AudioDeviceAdaptor {
 public:
  // Device names: at most 255 bytes of whole UTF-8 characters; the string
  // is replaced also when the engine fails (then by an empty one). size is
  // not used.
  static constexpr size_t kNameMaxBytes = 255;

  // The container's audio device at this moment (null outside a room).
  IAudioDevice* vptr_audioDevice() const;

  int32_t getCapDevicesCount();
  int64_t getCapDeviceInfo(int32_t index, std::string* devName, uint32_t size);
  int32_t getPlayDevicesCount();
  int64_t getPlayDeviceInfo(int32_t index, std::string* devName, uint32_t size);
  int32_t getEncoderCount();
  // The device lists no encoder names: "not implemented", the name
  // emptied, the id and bit rate untouched.
  int64_t getEncoderInfo(int32_t index, int32_t* encoderID, int32_t* bitrate, std::string* encoderName, uint32_t size);
  int64_t startCapture(int32_t device);
  int64_t stopCapture();
  int64_t startPlay(int32_t device);
  int64_t stopPlay();
  // A missing sink adaptor hands the device no sink.
  int64_t addCapDataSink(const AudioDataSinkAdaptor* sink, uint64_t dwUserData);
  int64_t removeCapDataSink(const AudioDataSinkAdaptor* sink);
  int64_t addPlayDataSink(const AudioDataSinkAdaptor* sink, uint64_t dwUserData);
  int64_t removePlayDataSink(const AudioDataSinkAdaptor* sink);
  // The seven values are set from the (zero-filled) record whatever the
  // result.
  int64_t getPlayDataFormat(WaveFormatExObj* format);
  int64_t setParam(int32_t paramId, const void* value, int32_t valueSize);
  int64_t getParam(int32_t paramId, void* value, int32_t valueSize);
  // The new play source's id; 0 on failure.
  uint64_t addSource();
  int64_t removeSource(uint64_t sourceId);
  bool sourceIsExist(uint64_t sourceId);
  int64_t writeSource(uint64_t sourceId, const uint8_t* data, uint64_t dataLen);
  int64_t setSyncTime(uint64_t sourceId, const PlaySyncTimeAdaptor* syncTime);
  int64_t setSourceVolume(uint64_t sourceId, int32_t volume);
  int64_t getSourceVolume(uint64_t sourceId, int32_t* volume, int32_t* maxVolume, int32_t* minVolume);
  int64_t getSourceEnergy(uint64_t sourceId, int32_t* energy, int32_t* maxEnergy, int32_t* minEnergy);
  int64_t getCapEnergy(int32_t* energy, int32_t* maxEnergy, int32_t* minEnergy);
  int64_t getPlayEnergy(int32_t* energy, int32_t* maxEnergy, int32_t* minEnergy);
  int64_t setCapVolume(int32_t volume);
  int64_t getCapVolume(int32_t* volume, int32_t* maxVolume, int32_t* minVolume);
  int64_t setPlayVolume(int32_t volume);
  int64_t getPlayVolume(int32_t* volume, int32_t* maxVolume, int32_t* minVolume);
  int64_t setCapMute(bool mute);
  int64_t getCapMute(bool* mute);
  int64_t setPlayMute(bool mute);
  int64_t getPlayMute(bool* mute);
  int64_t setCapInputType(uint64_t type);
  // The engine reads and writes a 32-bit copy of the low half; *type
  // becomes the answer, and the result too is widened without sign.
  uint64_t getCapInputType(uint64_t* type);
  int64_t setPlayLocal(bool play);
  int64_t getPlayLocal(bool* play);
  int64_t setPlaySoftMute(bool mute);
  int64_t getPlaySoftMute(bool* mute);
  int64_t setAudioEngine(int32_t engine);
  int64_t startAudioDevice(int32_t capDev, int32_t playDev);
  int64_t stopAudioDevice();
};

}  // namespace bridge

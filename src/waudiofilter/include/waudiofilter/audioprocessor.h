#pragma once
// The last step of the capture road: takes the device's processed microphone
// PCM, converts it to the chosen codec's format, optionally shifts its pitch,
// runs voice-activity detection, measures the speech level, encodes it (Opus,
// G.722.1 or plain PCM) and emits packets that start with the 6-byte audio
// header. It also picks codec, sample rate, channels and bit rate, from an
// adaptive table (the audio device's way) or a fixed one (the component's).
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "framework/wlock.h"
#include "framework/wtypes.h"
#include "mediacommon/mediaformats.h"
#include "waudiofilter/audiotick.h"

struct IConfigCenter;

namespace soundtouch {
class SoundTouch;
}

namespace audio_filter {

class AudioWaveFormatTrans;
class CEnergyFilter;
class CSilenceDetection;
class IAudioEncoder;

// Parameter ids of SetParam / GetParam (values are always 4 bytes).
inline constexpr uint32_t AUDIO_PARAM_VAD = 4099;
inline constexpr uint32_t AUDIO_PARAM_CODEC = 4102;
inline constexpr uint32_t AUDIO_PARAM_CAN_ENCODE = 4104;
inline constexpr uint32_t AUDIO_PARAM_PITCH = 4105;
inline constexpr uint32_t AUDIO_PARAM_SAMPLE_RATE = 4115;
inline constexpr uint32_t AUDIO_PARAM_CHANNELS = 4116;
inline constexpr uint32_t AUDIO_PARAM_BITRATE = 4117;

class CAudioProcesser {
 public:
  static constexpr uint32_t kFrameMs = 20;

  CAudioProcesser(IConfigCenter* config, uint32_t streamId, IUnknown* companion);
  ~CAudioProcesser();
  CAudioProcesser(const CAudioProcesser&) = delete;
  CAudioProcesser& operator=(const CAudioProcesser&) = delete;

  bool Init(bool adaptive, const AudioEncParam* param);
  // Coded bytes of one 20 ms frame at a constant bit rate: bitRate x 20 / 8000,
  // 2 more when that division leaves a remainder.
  static uint32_t FrameBytesFor(uint32_t bitRate);
  bool SetParam(uint32_t id, const void* value, uint32_t size);
  bool GetParam(uint32_t id, void* out, uint32_t size);
  uint32_t GetEnergy();
  bool Encode(AudioCodecFrame* frame);
  uint32_t GetFrameBytes();
  // Deletes the encoder, turns voice detection and pitch off, drops the meter.
  void Stop();

  // Test hooks: the clock of the statistics window and the one the packet
  // time stamps are taken from (wall clock by default: peers compare it).
  void SetTickSource(const TickSource& tick) { tick_ = tick; }
  void SetStampSource(const TickSource& stamp) { stamp_ = stamp; }
  // Test hook: makes the voice detector when detection is turned on (the
  // WebRTC one unless set). Takes effect at the next turn-on.
  using DetectorMaker = std::function<std::unique_ptr<CSilenceDetection>()>;
  void SetDetectorMaker(DetectorMaker make) { makeDetector_ = std::move(make); }

  uint8_t CodecType() const { return codecType_; }
  uint32_t BitRate() const { return bitRate_; }
  uint32_t FrameBytes() const { return frameBytes_; }
  uint32_t FramesPerPacket() const { return framesPerPacket_; }
  const WAVEFORMATEX& EncodeFormat() const { return encFormat_; }
  bool UseOpus() const { return useOpus_; }

 private:
  struct Choice {
    uint8_t codec;
    uint32_t bitRate;
    uint32_t rate;
    uint16_t channels;
  };
  bool ChooseAdaptive(uint32_t wanted, Choice* out) const;
  bool ChooseFixed(uint32_t wanted, Choice* out) const;
  void ComputeFrameSizes();
  bool SetupConverter();
  bool CreateEncoder();
  void EnableVad(bool on);
  void SetPitch(int32_t semitones);
  bool ChangeBitRate(uint32_t wanted);
  void PitchFrame(uint8_t* pcm);
  void UpdateStats(uint32_t level, uint32_t bytes);

  WBASELIB::WLock lock_;
  IConfigCenter* config_ = nullptr;
  IUnknown* companion_ = nullptr;
  uint32_t streamId_;
  bool useOpus_ = false;
  bool useStereo_ = false;
  bool use48k_ = false;
  uint8_t codecType_ = kAudioCodecNone;
  uint32_t bitRate_ = 24000;
  bool adaptive_ = false;
  WAVEFORMATEX inFormat_{};
  WAVEFORMATEX encFormat_{};
  uint32_t inFrameBytes_ = 0;
  uint32_t encFrameBytes_ = 0;
  uint32_t frameBytes_ = 0;
  uint32_t framesPerPacket_ = 2;
  std::unique_ptr<AudioWaveFormatTrans> trans_;
  IAudioEncoder* encoder_ = nullptr;
  bool vadOn_ = false;
  std::unique_ptr<CSilenceDetection> vad_;
  DetectorMaker makeDetector_;
  // The detector judges mono audio: a stereo frame is mixed down into this
  // buffer first (sized when detection is turned on).
  std::vector<int16_t> vadMono_;
  int32_t pitch_ = 0;
  std::unique_ptr<soundtouch::SoundTouch> stretch_;
  std::vector<float> pitchIn_;
  std::vector<float> pitchOut_;
  std::unique_ptr<CEnergyFilter> energy_;
  uint32_t lastLevel_ = 0;
  // Frames of the packet being built (pitch shifted in place).
  std::vector<uint8_t> work_;
  // Statistics window.
  bool statsStarted_ = false;
  uint32_t statsStart_ = 0;
  uint32_t statsPackets_ = 0;
  uint64_t statsLevels_ = 0;
  uint64_t statsBytes_ = 0;
  TickSource tick_;
  TickSource stamp_;
};

}  // namespace audio_filter

// The plain functions the audio device and the processor component call.
// Each answers 0 / false / null for a null processor.
audio_filter::CAudioProcesser* AudioProcesser_Create(bool adaptive, const AudioEncParam* param, IConfigCenter* config,
                                                     uint32_t streamId, IUnknown* companion);
bool AudioProcesser_SetParam(audio_filter::CAudioProcesser* p, uint32_t id, const void* value, uint32_t size);
bool AudioProcesser_GetParam(audio_filter::CAudioProcesser* p, uint32_t id, void* out, uint32_t size);
uint32_t AudioProcesser_GetEnergy(audio_filter::CAudioProcesser* p);
bool AudioProcesser_Encode(audio_filter::CAudioProcesser* p, AudioCodecFrame* frame);
uint32_t AudioProcesser_GetFrameBytes(audio_filter::CAudioProcesser* p);
void AudioProcesser_Destroy(audio_filter::CAudioProcesser* p);
uint32_t AudioProcesser_GetEncoderCount();
uint32_t AudioProcesser_GetEncoderInfo(uint32_t index, void* out);

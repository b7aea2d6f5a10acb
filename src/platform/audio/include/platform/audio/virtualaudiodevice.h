#pragma once
// A device without sound hardware: a thread of its own runs blocks of one
// frame interval at absolute deadlines of a monotonic clock, so the pace
// does not drift. The microphone is silence, a tone or a WAV file; the
// speaker goes nowhere, to a bounded ring in memory or to a WAV file. An
// optional echo path brings what was played back into the microphone.
//
// Timing model, from the start instant S and an interval of T with B frames
// per block: capture block k holds the audio of [S + kT, S + (k+1)T) and is
// delivered at S + (k+1)T; the play block asked for at that moment is heard
// during [S + (k+1)T, S + (k+2)T).
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio/audiocoredevice.h"
#include "platform/audio/wavfile.h"

namespace platform::audio {

// The clock that paces the virtual device (nanoseconds).
class AudioClock {
 public:
  virtual ~AudioClock() = default;
  virtual int64_t NowNs() = 0;
  // Returns when the clock has reached deadlineNs or Interrupt was called.
  virtual void WaitUntilNs(int64_t deadlineNs) = 0;
  // Ends the wait in progress and every later one, until Rearm.
  virtual void Interrupt() = 0;
  virtual void Rearm() = 0;
};

// CLOCK_MONOTONIC.
class MonotonicClock final : public AudioClock {
 public:
  int64_t NowNs() override;
  void WaitUntilNs(int64_t deadlineNs) override;
  void Interrupt() override;
  void Rearm() override;

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool interrupted_ = false;
};

struct VirtualAudioConfig {
  enum class Mic { kSilence, kTone, kWav, kBursts };
  enum class Speaker { kNone, kMemory, kWav };

  Mic mic = Mic::kSilence;
  double toneHz = 440.0;
  double toneDbfs = -20.0;  // peak level
  // Bursts: the tone is on for burstOnMs and off for burstOffMs in turn,
  // each burst starting when the clock reads a whole multiple of the period
  // (on + off), so that another process on the same clock knows every
  // onset. Bursts start and end with 2 ms ramps.
  double burstOnMs = 200.0;   // 5..60000
  double burstOffMs = 800.0;  // 5..60000
  std::string micWavPath;
  bool micWavLoop = true;  // else silence after the file's end

  Speaker speaker = Speaker::kNone;
  std::string speakerWavPath;
  uint32_t speakerMemoryMs = 10000;  // capacity of the memory ring

  bool echo = false;
  double echoDelayMs = 0.0;  // 0..2000
  double echoGainDb = 0.0;   // -100..+20
  double echoTailMs = 0.0;   // 0..5000; 0: a single reflection

  // Null: CLOCK_MONOTONIC. Not owned; must outlive the device.
  AudioClock* clock = nullptr;
};

// Checks the ranges of a configuration; false with a reason.
bool ValidateVirtualConfig(const VirtualAudioConfig& config, std::string* error);

class VirtualAudioDevice final : public AudioCoreDevice {
 public:
  explicit VirtualAudioDevice(VirtualAudioConfig config = VirtualAudioConfig());
  ~VirtualAudioDevice() override;

  const char* backend() const override { return "virtual"; }
  const VirtualAudioConfig& config() const { return config_; }

  // False (with a log line) for an unusable format or configuration, or a
  // microphone or speaker file that cannot be used.
  bool open() override;
  bool start() override;
  void stop() override;
  void close() override;
  AudioDeviceState state() const override { return state_.load(); }

  std::vector<AudioDeviceInfo> captureDevices() override;
  std::vector<AudioDeviceInfo> playDevices() override;
  int defaultCaptureDevice() override { return 0; }
  int defaultPlayDevice() override { return 0; }
  bool setCaptureDevice(int position) override { return position == -1 || position == 0; }
  bool setPlayDevice(int position) override { return position == -1 || position == 0; }
  bool NotifyAudioDeviceChange() override { return false; }

  // Gains applied to the microphone and to what reaches the speaker.
  float getInputVolume() override { return inputVolume_.load(); }
  bool setInputVolume(float volume) override;
  float getOutputVolume() override { return outputVolume_.load(); }
  bool setOutputVolume(float volume) override;

  // Blocks run since start (both directions once per block).
  uint64_t blocks() const { return blocks_.load(); }
  // The clock's reading at start, the S of the timing model.
  int64_t startTimeNs() const { return startNs_.load(); }
  // The speaker file's clock: PATH + kSpeakerClockSuffix holds, as decimal
  // nanoseconds of the device's clock, the time its first sample is heard.
  // The file stays on that time line: a stretch the device skipped (it fell
  // behind, or was stopped and started again) is written as silence.
  static constexpr const char* kSpeakerClockSuffix = ".clock";

  // Clock time of the first non-zero sample delivered to the delegate and
  // of the first non-zero sample played; -1 until there is one.
  int64_t firstCaptureSampleNs() const { return firstCaptureNs_.load(); }
  int64_t firstPlaySampleNs() const { return firstPlayNs_.load(); }

  // Takes up to maxSamples of the oldest interleaved samples held in the
  // memory ring; answers how many.
  size_t ReadSpeaker(int16_t* out, size_t maxSamples);
  // Samples held, and samples dropped because the ring was full.
  size_t SpeakerAvailable();
  uint64_t SpeakerDropped();

 private:
  void Run();
  void Tick();
  // Fills frames of the microphone; firstNs is the clock time of the first.
  void FillMic(int16_t* out, uint32_t frames, int64_t firstNs);
  // Writes the play block heard from heardNs on to the speaker file.
  void WriteSpeakerFile(const int16_t* samples, size_t count, int64_t heardNs);
  // Clock time from the start to a frame of the device's rate.
  int64_t FramesToNs(uint64_t frames) const;

  VirtualAudioConfig config_;
  MonotonicClock monotonic_;
  AudioClock* clock_ = nullptr;
  std::atomic<AudioDeviceState> state_{AudioDeviceState::kClosed};
  std::thread thread_;
  std::atomic<bool> stopFlag_{false};
  std::atomic<float> inputVolume_{1.0f};
  std::atomic<float> outputVolume_{1.0f};

  // Set at open, used by the device thread only while it runs.
  uint32_t channels_ = 1;
  uint32_t rate_ = 16000;
  uint32_t blockFrames_ = 0;
  int64_t intervalNs_ = 0;
  CaptureBlocker blocker_;
  std::vector<int16_t> micBuf_, playBuf_;
  std::vector<int16_t> micWav_;  // in the device's channel layout
  size_t micWavPos_ = 0;
  double phase_ = 0.0, phaseStep_ = 0.0, toneAmp_ = 0.0;
  // Echo: played frames kept for the delay, one filter state per channel.
  std::vector<int16_t> history_;
  uint64_t historyFrames_ = 0;
  uint64_t delayFrames_ = 0;
  double echoGain_ = 0.0, echoDecay_ = 0.0;
  std::vector<double> echoState_;
  uint64_t capturedFrames_ = 0, playedFrames_ = 0;
  WavWriter speakerWav_;
  // Clock time of the speaker file's first sample (-1 before it), and its
  // frames written so far.
  int64_t speakerFileStartNs_ = -1;
  uint64_t speakerFileFrames_ = 0;
  std::vector<int16_t> speakerGap_;  // a block of silence for skipped stretches

  std::atomic<uint64_t> blocks_{0};
  std::atomic<int64_t> startNs_{0};
  std::atomic<int64_t> firstCaptureNs_{-1}, firstPlayNs_{-1};

  std::mutex ringMu_;
  std::vector<int16_t> ring_;
  size_t ringHead_ = 0, ringCount_ = 0;
  uint64_t ringDropped_ = 0;
};

}  // namespace platform::audio

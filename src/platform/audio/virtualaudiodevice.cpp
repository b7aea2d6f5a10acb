#include "platform/audio/virtualaudiodevice.h"

#include <fcntl.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <string>

namespace platform::audio {

namespace {

constexpr double kTwoPi = 6.283185307179586;
// Further behind than this (a suspended machine, a stopped process), the
// device starts afresh from now instead of running every missed block.
constexpr int64_t kMaxCatchUpBlocks = 50;

int16_t Saturate(double v) {
  if (v > 32767.0) return 32767;
  if (v < -32768.0) return -32768;
  return static_cast<int16_t>(std::lrint(v));
}

}  // namespace

int64_t MonotonicClock::NowNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

void MonotonicClock::WaitUntilNs(int64_t deadlineNs) {
  // steady_clock is CLOCK_MONOTONIC, so this is an absolute monotonic
  // deadline that Interrupt can cut short.
  const auto deadline = std::chrono::steady_clock::time_point(std::chrono::nanoseconds(deadlineNs));
  std::unique_lock<std::mutex> lock(mu_);
  cv_.wait_until(lock, deadline, [this] { return interrupted_; });
}

void MonotonicClock::Interrupt() {
  std::lock_guard<std::mutex> lock(mu_);
  interrupted_ = true;
  cv_.notify_all();
}

void MonotonicClock::Rearm() {
  std::lock_guard<std::mutex> lock(mu_);
  interrupted_ = false;
}

bool ValidateVirtualConfig(const VirtualAudioConfig& c, std::string* error) {
  auto fail = [error](const char* why) {
    if (error != nullptr) *error = why;
    return false;
  };
  if (c.mic == VirtualAudioConfig::Mic::kTone) {
    if (!(c.toneHz > 0.0 && c.toneHz <= 96000.0)) return fail("tone frequency outside 0..96000 Hz");
    if (!(c.toneDbfs >= -120.0 && c.toneDbfs <= 0.0)) return fail("tone level outside -120..0 dBFS");
  }
  if (c.mic == VirtualAudioConfig::Mic::kBursts) {
    if (!(c.toneHz > 0.0 && c.toneHz <= 96000.0)) return fail("tone frequency outside 0..96000 Hz");
    if (!(c.toneDbfs >= -120.0 && c.toneDbfs <= 0.0)) return fail("tone level outside -120..0 dBFS");
    if (!(c.burstOnMs >= 5.0 && c.burstOnMs <= 60000.0)) return fail("burst length outside 5..60000 ms");
    if (!(c.burstOffMs >= 5.0 && c.burstOffMs <= 60000.0)) return fail("pause between bursts outside 5..60000 ms");
  }
  if (c.mic == VirtualAudioConfig::Mic::kWav && c.micWavPath.empty()) return fail("no microphone WAV file");
  if (c.speaker == VirtualAudioConfig::Speaker::kWav && c.speakerWavPath.empty()) {
    return fail("no speaker WAV file");
  }
  if (c.speaker == VirtualAudioConfig::Speaker::kMemory &&
      (c.speakerMemoryMs < 10 || c.speakerMemoryMs > 600000)) {
    return fail("speaker memory outside 10..600000 ms");
  }
  if (c.echo) {
    if (!(c.echoDelayMs >= 0.0 && c.echoDelayMs <= 2000.0)) return fail("echo delay outside 0..2000 ms");
    if (!(c.echoGainDb >= -100.0 && c.echoGainDb <= 20.0)) return fail("echo gain outside -100..20 dB");
    if (!(c.echoTailMs >= 0.0 && c.echoTailMs <= 5000.0)) return fail("echo tail outside 0..5000 ms");
  }
  return true;
}

VirtualAudioDevice::VirtualAudioDevice(VirtualAudioConfig config)
    : config_(std::move(config)), clock_(config_.clock != nullptr ? config_.clock : &monotonic_) {}

VirtualAudioDevice::~VirtualAudioDevice() { close(); }

std::vector<AudioDeviceInfo> VirtualAudioDevice::captureDevices() {
  return {AudioDeviceInfo{0, "virtual-microphone", "Virtual microphone"}};
}

std::vector<AudioDeviceInfo> VirtualAudioDevice::playDevices() {
  return {AudioDeviceInfo{0, "virtual-speaker", "Virtual speaker"}};
}

bool VirtualAudioDevice::setInputVolume(float volume) {
  if (!(volume >= 0.0f && volume <= 1.0f)) return false;
  inputVolume_ = volume;
  return true;
}

bool VirtualAudioDevice::setOutputVolume(float volume) {
  if (!(volume >= 0.0f && volume <= 1.0f)) return false;
  outputVolume_ = volume;
  return true;
}

bool VirtualAudioDevice::open() {
  if (state_.load() != AudioDeviceState::kClosed) {
    AudioLog("ERR:VirtualAudioDevice::open already open");
    return false;
  }
  if (!CheckFormat("VirtualAudioDevice")) return false;
  std::string why;
  if (!ValidateVirtualConfig(config_, &why)) {
    AudioLog("ERR:VirtualAudioDevice::open %s", why.c_str());
    return false;
  }
  channels_ = static_cast<uint32_t>(channels());
  rate_ = static_cast<uint32_t>(sampleRate());
  blockFrames_ = IntervalBytes() / FrameBytes();
  intervalNs_ = FramesToNs(blockFrames_);
  blocker_.Configure(IntervalBytes(), FrameBytes());
  micBuf_.assign(static_cast<size_t>(blockFrames_) * channels_, 0);
  playBuf_.assign(static_cast<size_t>(blockFrames_) * channels_, 0);

  micWav_.clear();
  micWavPos_ = 0;
  if (config_.mic == VirtualAudioConfig::Mic::kWav) {
    WavFormat fmt;
    std::vector<int16_t> samples;
    if (!ReadWavFile(config_.micWavPath, &fmt, &samples, &why)) {
      AudioLog("ERR:VirtualAudioDevice::open microphone file: %s", why.c_str());
      return false;
    }
    if (fmt.sampleRate != rate_) {
      AudioLog("ERR:VirtualAudioDevice::open microphone file %s is %u Hz, the device runs at %u Hz",
               config_.micWavPath.c_str(), fmt.sampleRate, rate_);
      return false;
    }
    // Mono files feed every channel; a device with one channel takes the
    // mean of the file's channels.
    const size_t frames = samples.size() / fmt.channels;
    if (fmt.channels == channels_) {
      micWav_ = std::move(samples);
    } else if (fmt.channels == 1) {
      micWav_.resize(frames * channels_);
      for (size_t f = 0; f < frames; ++f) {
        for (uint32_t c = 0; c < channels_; ++c) micWav_[f * channels_ + c] = samples[f];
      }
    } else if (channels_ == 1) {
      micWav_.resize(frames);
      for (size_t f = 0; f < frames; ++f) {
        int sum = 0;
        for (uint32_t c = 0; c < fmt.channels; ++c) sum += samples[f * fmt.channels + c];
        micWav_[f] = static_cast<int16_t>(sum / static_cast<int>(fmt.channels));
      }
    } else {
      AudioLog("ERR:VirtualAudioDevice::open microphone file %s has %u channels, the device %u",
               config_.micWavPath.c_str(), static_cast<unsigned>(fmt.channels), channels_);
      return false;
    }
  }
  phase_ = 0.0;
  phaseStep_ = kTwoPi * config_.toneHz / rate_;
  toneAmp_ = 32767.0 * std::pow(10.0, config_.toneDbfs / 20.0);

  history_.clear();
  echoState_.clear();
  if (config_.echo) {
    delayFrames_ = static_cast<uint64_t>(std::llround(config_.echoDelayMs * rate_ / 1000.0));
    // Enough for the oldest frame a capture block can still need.
    historyFrames_ = delayFrames_ + 2 * static_cast<uint64_t>(blockFrames_) + 1;
    history_.assign(historyFrames_ * channels_, 0);
    echoState_.assign(channels_, 0.0);
    echoGain_ = std::pow(10.0, config_.echoGainDb / 20.0);
    echoDecay_ = config_.echoTailMs > 0.0 ? std::exp(-1000.0 / (config_.echoTailMs * rate_)) : 0.0;
  }

  speakerFileStartNs_ = -1;
  speakerFileFrames_ = 0;
  speakerGap_.assign(playBuf_.size(), 0);
  if (config_.speaker == VirtualAudioConfig::Speaker::kWav &&
      !speakerWav_.Open(config_.speakerWavPath, rate_, static_cast<uint16_t>(channels_), &why)) {
    AudioLog("ERR:VirtualAudioDevice::open speaker file: %s", why.c_str());
    return false;
  }
  {
    std::lock_guard<std::mutex> lock(ringMu_);
    ring_.assign(config_.speaker == VirtualAudioConfig::Speaker::kMemory
                     ? static_cast<size_t>(config_.speakerMemoryMs) * rate_ / 1000 * channels_
                     : 0,
                 0);
    ringHead_ = ringCount_ = 0;
    ringDropped_ = 0;
  }
  state_ = AudioDeviceState::kOpen;
  return true;
}

bool VirtualAudioDevice::start() {
  const AudioDeviceState st = state_.load();
  if (st == AudioDeviceState::kRunning) return true;
  if (st != AudioDeviceState::kOpen && st != AudioDeviceState::kStopped) {
    AudioLog("ERR:VirtualAudioDevice::start the device is not open");
    return false;
  }
  blocker_.Reset();
  capturedFrames_ = playedFrames_ = 0;
  std::fill(history_.begin(), history_.end(), 0);
  std::fill(echoState_.begin(), echoState_.end(), 0.0);
  blocks_ = 0;
  firstCaptureNs_ = -1;
  firstPlayNs_ = -1;
  stopFlag_ = false;
  clock_->Rearm();
  startNs_ = clock_->NowNs();
  state_ = AudioDeviceState::kRunning;
  thread_ = std::thread([this] { Run(); });
  return true;
}

void VirtualAudioDevice::stop() {
  if (thread_.joinable()) {
    stopFlag_ = true;
    clock_->Interrupt();
    thread_.join();
  }
  if (state_.load() == AudioDeviceState::kRunning) state_ = AudioDeviceState::kStopped;
}

void VirtualAudioDevice::close() {
  stop();
  if (speakerWav_.isOpen() && !speakerWav_.Close()) {
    AudioLog("ERR:VirtualAudioDevice::close writing the speaker file %s failed", config_.speakerWavPath.c_str());
  }
  state_ = AudioDeviceState::kClosed;
}

void VirtualAudioDevice::Run() {
  int64_t start = startNs_.load();
  int64_t k = 0;
  while (!stopFlag_.load()) {
    // Deadlines come from the frame count, so a block whose length is not a
    // whole number of nanoseconds (44.1 kHz) does not drift either.
    const int64_t deadline = start + FramesToNs(static_cast<uint64_t>(k + 1) * blockFrames_);
    clock_->WaitUntilNs(deadline);
    if (stopFlag_.load()) break;
    const int64_t late = clock_->NowNs() - deadline;
    if (late > kMaxCatchUpBlocks * intervalNs_) {
      // Keep the block count and the sample times on the new time line.
      AudioLog("WAR:VirtualAudioDevice %lld ms behind; continuing from now", static_cast<long long>(late / 1000000));
      const int64_t skipped = late / intervalNs_;
      start += skipped * intervalNs_;
      startNs_ = start;
    }
    if (clock_->NowNs() < start + FramesToNs(static_cast<uint64_t>(k + 1) * blockFrames_)) continue;
    Tick();
    ++k;
  }
}

int64_t VirtualAudioDevice::FramesToNs(uint64_t frames) const {
  return static_cast<int64_t>(static_cast<unsigned __int128>(frames) * 1000000000u / rate_);
}

void VirtualAudioDevice::FillMic(int16_t* out, uint32_t frames, int64_t firstNs) {
  const size_t n = static_cast<size_t>(frames) * channels_;
  switch (config_.mic) {
    case VirtualAudioConfig::Mic::kBursts: {
      const int64_t onNs = static_cast<int64_t>(config_.burstOnMs * 1e6);
      const int64_t periodNs = onNs + static_cast<int64_t>(config_.burstOffMs * 1e6);
      constexpr double kRampNs = 2e6;
      for (uint32_t f = 0; f < frames; ++f) {
        const int64_t t = firstNs + FramesToNs(f);
        int64_t inBurst = t % periodNs;
        if (inBurst < 0) inBurst += periodNs;
        double v = 0.0;
        if (inBurst < onNs) {
          const double ramp = std::min({1.0, static_cast<double>(inBurst) / kRampNs,
                                        static_cast<double>(onNs - inBurst) / kRampNs});
          v = ramp * toneAmp_ * std::sin(kTwoPi * config_.toneHz * (static_cast<double>(inBurst) * 1e-9));
        }
        const int16_t s = Saturate(v);
        for (uint32_t c = 0; c < channels_; ++c) out[f * channels_ + c] = s;
      }
      break;
    }
    case VirtualAudioConfig::Mic::kSilence:
      std::fill(out, out + n, 0);
      break;
    case VirtualAudioConfig::Mic::kTone:
      for (uint32_t f = 0; f < frames; ++f) {
        const int16_t s = Saturate(toneAmp_ * std::sin(phase_));
        phase_ += phaseStep_;
        if (phase_ >= kTwoPi) phase_ -= kTwoPi;
        for (uint32_t c = 0; c < channels_; ++c) out[f * channels_ + c] = s;
      }
      break;
    case VirtualAudioConfig::Mic::kWav: {
      size_t done = 0;
      while (done < n) {
        if (micWavPos_ >= micWav_.size()) {
          if (!config_.micWavLoop || micWav_.empty()) {
            std::fill(out + done, out + n, 0);
            break;
          }
          micWavPos_ = 0;
        }
        const size_t take = std::min(n - done, micWav_.size() - micWavPos_);
        std::memcpy(out + done, micWav_.data() + micWavPos_, take * sizeof(int16_t));
        micWavPos_ += take;
        done += take;
      }
      break;
    }
  }
}

void VirtualAudioDevice::Tick() {
  const uint32_t frames = blockFrames_;
  const size_t n = static_cast<size_t>(frames) * channels_;
  const int64_t start = startNs_.load();
  AudioDataCallback* cb = delegate();
  auto frameTime = [this, start](uint64_t frame) { return start + FramesToNs(frame); };

  // Play: the block heard from the next interval on.
  if (cb != nullptr) {
    cb->OnPlayData(playBuf_.data(), static_cast<uint32_t>(n * 2));
  } else {
    std::fill(playBuf_.begin(), playBuf_.end(), 0);
  }
  const float outVol = outputVolume_.load();
  if (outVol != 1.0f) {
    for (auto& s : playBuf_) s = Saturate(s * static_cast<double>(outVol));
  }
  if (firstPlayNs_.load() < 0) {
    for (size_t i = 0; i < n; ++i) {
      if (playBuf_[i] != 0) {
        firstPlayNs_ = frameTime(playedFrames_ + i / channels_ + blockFrames_);
        break;
      }
    }
  }
  if (!history_.empty()) {
    for (uint32_t f = 0; f < frames; ++f) {
      const size_t slot = static_cast<size_t>((playedFrames_ + f) % historyFrames_) * channels_;
      std::memcpy(&history_[slot], &playBuf_[static_cast<size_t>(f) * channels_], channels_ * sizeof(int16_t));
    }
  }
  if (config_.speaker == VirtualAudioConfig::Speaker::kWav) {
    WriteSpeakerFile(playBuf_.data(), n, frameTime(playedFrames_ + blockFrames_));
  } else if (config_.speaker == VirtualAudioConfig::Speaker::kMemory) {
    std::lock_guard<std::mutex> lock(ringMu_);
    const size_t cap = ring_.size();
    for (size_t i = 0; i < n && cap > 0; ++i) {
      if (ringCount_ == cap) {  // full: the oldest sample goes
        ringHead_ = (ringHead_ + 1) % cap;
        --ringCount_;
        ++ringDropped_;
      }
      ring_[(ringHead_ + ringCount_) % cap] = playBuf_[i];
      ++ringCount_;
    }
  }
  playedFrames_ += frames;

  // Capture: the block of the interval that just ended.
  FillMic(micBuf_.data(), frames, frameTime(capturedFrames_));
  const float inVol = inputVolume_.load();
  if (inVol != 1.0f) {
    for (auto& s : micBuf_) s = Saturate(s * static_cast<double>(inVol));
  }
  if (!history_.empty()) {
    // Capture frame m hears the frame played delay earlier, which is play
    // frame m - B - delay (play runs one block ahead of capture).
    for (uint32_t f = 0; f < frames; ++f) {
      const uint64_t m = capturedFrames_ + f;
      const uint64_t back = static_cast<uint64_t>(blockFrames_) + delayFrames_;
      for (uint32_t c = 0; c < channels_; ++c) {
        double x = 0.0;
        if (m >= back) x = history_[static_cast<size_t>((m - back) % historyFrames_) * channels_ + c];
        double& y = echoState_[c];
        y = echoGain_ * x + echoDecay_ * y;
        if (std::fabs(y) < 1e-30) y = 0.0;  // no denormals in a long silence
        int16_t& s = micBuf_[static_cast<size_t>(f) * channels_ + c];
        s = Saturate(s + y);
      }
    }
  }
  if (firstCaptureNs_.load() < 0) {
    for (size_t i = 0; i < n; ++i) {
      if (micBuf_[i] != 0) {
        firstCaptureNs_ = frameTime(capturedFrames_ + i / channels_);
        break;
      }
    }
  }
  capturedFrames_ += frames;
  blocker_.Push(reinterpret_cast<const uint8_t*>(micBuf_.data()), n * 2, cb);
  blocks_.fetch_add(1);
}

void VirtualAudioDevice::WriteSpeakerFile(const int16_t* samples, size_t count, int64_t heardNs) {
  if (!speakerWav_.isOpen()) return;
  if (speakerFileStartNs_ < 0) {
    speakerFileStartNs_ = heardNs;
    const std::string clockPath = config_.speakerWavPath + kSpeakerClockSuffix;
    const int fd = ::open(clockPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    const std::string text = std::to_string(heardNs) + "\n";
    if (fd < 0 || ::write(fd, text.data(), text.size()) != static_cast<ssize_t>(text.size())) {
      AudioLog("ERR:VirtualAudioDevice cannot write the speaker file's clock %s", clockPath.c_str());
    }
    if (fd >= 0) ::close(fd);
  } else {
    // Silence for what the device skipped, so that the file's sample n is
    // still heard at its start plus n frames (at most a minute per gap).
    const int64_t due = speakerFileStartNs_ + FramesToNs(speakerFileFrames_);
    uint64_t missing = heardNs > due ? static_cast<uint64_t>((heardNs - due) * static_cast<__int128>(rate_) / 1000000000) : 0;
    missing = std::min<uint64_t>(missing, static_cast<uint64_t>(rate_) * 60);
    while (missing > 0) {
      const uint64_t take = std::min<uint64_t>(missing, blockFrames_);
      speakerWav_.Write(speakerGap_.data(), static_cast<size_t>(take) * channels_);
      speakerFileFrames_ += take;
      missing -= take;
    }
  }
  speakerWav_.Write(samples, count);
  speakerFileFrames_ += count / channels_;
}

size_t VirtualAudioDevice::ReadSpeaker(int16_t* out, size_t maxSamples) {
  std::lock_guard<std::mutex> lock(ringMu_);
  const size_t take = std::min(maxSamples, ringCount_);
  for (size_t i = 0; i < take; ++i) out[i] = ring_[(ringHead_ + i) % ring_.size()];
  if (take > 0) {
    ringHead_ = (ringHead_ + take) % ring_.size();
    ringCount_ -= take;
  }
  return take;
}

size_t VirtualAudioDevice::SpeakerAvailable() {
  std::lock_guard<std::mutex> lock(ringMu_);
  return ringCount_;
}

uint64_t VirtualAudioDevice::SpeakerDropped() {
  std::lock_guard<std::mutex> lock(ringMu_);
  return ringDropped_;
}

}  // namespace platform::audio

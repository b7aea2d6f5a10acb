#include "testing/capturedlines.h"
#include "platform/audio/virtualaudiodevice.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <climits>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "testing/temphome.h"

namespace platform::audio {
namespace {

using testing_support::WaitUntil;

// Keeps what the device captured and serves play audio from a script.
class Delegate : public AudioDataCallback {
 public:
  void OnCaptureData(const void* data, uint32_t bytes) override {
    std::lock_guard<std::mutex> lock(mu);
    sizes.push_back(bytes);
    const auto* s = static_cast<const int16_t*>(data);
    captured.insert(captured.end(), s, s + bytes / 2);
    if (loopBack) pending.insert(pending.end(), s, s + bytes / 2);
  }
  void OnPlayData(void* buffer, uint32_t bytes) override {
    std::lock_guard<std::mutex> lock(mu);
    auto* out = static_cast<int16_t*>(buffer);
    for (uint32_t i = 0; i < bytes / 2; ++i) {
      if (loopBack) {
        out[i] = pos < pending.size() ? pending[pos++] : 0;
      } else {
        out[i] = pos < script.size() ? script[pos] : 0;
        ++pos;
      }
    }
    ++playCalls;
  }
  size_t CapturedSamples() {
    std::lock_guard<std::mutex> lock(mu);
    return captured.size();
  }

  std::mutex mu;
  std::vector<uint32_t> sizes;
  std::vector<int16_t> captured;
  std::vector<int16_t> script;   // played from the first play call on
  bool loopBack = false;         // play what was captured, in order
  std::vector<int16_t> pending;
  size_t pos = 0;
  int playCalls = 0;
};

// Log lines of the device classes, for the tests that expect one.
class LogCapture {
 public:
  LogCapture() {
    testing_support::CapturedLines::Clear();
    SetAudioLogFunction(&testing_support::CapturedLines::Add);
  }
  ~LogCapture() { SetAudioLogFunction(nullptr); }
  std::string All() { return testing_support::CapturedLines::Text(); }
};

void Configure(AudioCoreDevice& d, int64_t rate, int64_t channels, int64_t ms, Delegate* delegate) {
  d.setSampleRate(rate);
  d.setChannels(channels);
  d.setBitsPerSample(16);
  d.setFrameInterval(ms);
  d.setDelegate(delegate);
}

double Peak(const std::vector<int16_t>& s, size_t from = 0) {
  double p = 0;
  for (size_t i = from; i < s.size(); ++i) p = std::max(p, std::fabs(static_cast<double>(s[i])));
  return p;
}

// Frequency from rising zero crossings (mono).
double Frequency(const std::vector<int16_t>& s, double rate) {
  int first = -1, last = -1, count = 0;
  for (size_t i = 1; i < s.size(); ++i) {
    if (s[i - 1] < 0 && s[i] >= 0) {
      if (first < 0) first = static_cast<int>(i);
      last = static_cast<int>(i);
      ++count;
    }
  }
  if (count < 2) return 0;
  return (count - 1) * rate / (last - first);
}

TEST(VirtualAudioDevice, MicrophoneToneArrivesAtItsLevelInBlocksOfTheInterval) {
  VirtualAudioConfig config;
  config.mic = VirtualAudioConfig::Mic::kTone;
  config.toneHz = 1000;
  config.toneDbfs = -6;
  VirtualAudioDevice device(config);
  Delegate delegate;
  Configure(device, 16000, 1, 10, &delegate);
  ASSERT_TRUE(device.open());
  ASSERT_TRUE(device.start());
  ASSERT_TRUE(WaitUntil([&] { return delegate.CapturedSamples() >= 16000 / 2; }));
  device.stop();
  device.close();
  std::lock_guard<std::mutex> lock(delegate.mu);
  for (uint32_t size : delegate.sizes) EXPECT_EQ(size, 320u);
  const double want = 32767 * std::pow(10.0, -6 / 20.0);
  EXPECT_NEAR(Peak(delegate.captured), want, want * 0.01);
  double sum = 0;
  for (int16_t s : delegate.captured) sum += static_cast<double>(s) * s;
  EXPECT_NEAR(std::sqrt(sum / delegate.captured.size()), want / std::sqrt(2.0), want * 0.01);
  EXPECT_NEAR(Frequency(delegate.captured, 16000), 1000, 5);
}

TEST(VirtualAudioDevice, SpeakerToMemoryHoldsWhatWasPlayedInOrder) {
  VirtualAudioConfig config;
  config.speaker = VirtualAudioConfig::Speaker::kMemory;
  VirtualAudioDevice device(config);
  Delegate delegate;
  for (int i = 0; i < 4800; ++i) delegate.script.push_back(static_cast<int16_t>(i - 2400));
  Configure(device, 48000, 1, 10, &delegate);
  ASSERT_TRUE(device.open());
  ASSERT_TRUE(device.start());
  ASSERT_TRUE(WaitUntil([&] { return device.SpeakerAvailable() >= 4800; }));
  device.stop();
  std::vector<int16_t> heard(device.SpeakerAvailable());
  ASSERT_EQ(device.ReadSpeaker(heard.data(), heard.size()), heard.size());
  heard.resize(4800);
  EXPECT_EQ(heard, delegate.script);
  EXPECT_EQ(device.SpeakerDropped(), 0u);
  EXPECT_EQ(device.SpeakerAvailable(), 0u);
}

TEST(VirtualAudioDevice, SpeakerMemoryIsBoundedAndKeepsTheNewest) {
  VirtualAudioConfig config;
  config.speaker = VirtualAudioConfig::Speaker::kMemory;
  config.speakerMemoryMs = 10;  // 160 samples
  VirtualAudioDevice device(config);
  Delegate delegate;
  for (int i = 0; i < 1000; ++i) delegate.script.push_back(static_cast<int16_t>(i + 1));
  Configure(device, 16000, 1, 10, &delegate);
  ASSERT_TRUE(device.open());
  ASSERT_TRUE(device.start());
  ASSERT_TRUE(WaitUntil([&] { return device.blocks() >= 3; }));
  device.stop();
  const uint64_t blocks = device.blocks();
  std::vector<int16_t> heard(1000);
  heard.resize(device.ReadSpeaker(heard.data(), heard.size()));
  ASSERT_EQ(heard.size(), 160u);
  EXPECT_EQ(device.SpeakerDropped(), blocks * 160 - 160);
  const int newest = static_cast<int>(std::min<uint64_t>(blocks * 160, 1000));
  if (newest < 1000) {
    EXPECT_EQ(heard.back(), newest);
    EXPECT_EQ(heard.front(), newest - 159);
  }
}

// A click played comes back into the silent microphone after the delay and
// with the gain of the echo path; the first played and first captured
// sample times measure it.
TEST(VirtualAudioDevice, EchoPathDelayAndGainAreMeasured) {
  struct Case {
    double delayMs, gainDb, tailMs;
  };
  for (const Case c : {Case{120, -6, 0}, Case{35, 0, 0}, Case{0, -20, 0}, Case{50, -3, 20}}) {
    SCOPED_TRACE(testing::Message() << c.delayMs << " ms " << c.gainDb << " dB tail " << c.tailMs);
    VirtualAudioConfig config;
    config.echo = true;
    config.echoDelayMs = c.delayMs;
    config.echoGainDb = c.gainDb;
    config.echoTailMs = c.tailMs;
    VirtualAudioDevice device(config);
    Delegate delegate;
    delegate.script.assign(16000, 0);
    delegate.script[3 * 160 + 17] = 16000;  // in the fourth block
    Configure(device, 16000, 1, 10, &delegate);
    ASSERT_TRUE(device.open());
    ASSERT_TRUE(device.start());
    const size_t want = static_cast<size_t>((c.delayMs + 100) * 16);
    ASSERT_TRUE(WaitUntil([&] { return delegate.CapturedSamples() >= want; }));
    device.stop();
    ASSERT_GE(device.firstPlaySampleNs(), 0);
    ASSERT_GE(device.firstCaptureSampleNs(), 0);
    const double measuredMs = (device.firstCaptureSampleNs() - device.firstPlaySampleNs()) / 1e6;
    EXPECT_NEAR(measuredMs, c.delayMs, 10.0);  // one block
    std::lock_guard<std::mutex> lock(delegate.mu);
    size_t at = 0;
    while (at < delegate.captured.size() && delegate.captured[at] == 0) ++at;
    ASSERT_LT(at, delegate.captured.size());
    EXPECT_NEAR(delegate.captured[at], 16000 * std::pow(10.0, c.gainDb / 20.0), 1.0);
    if (c.tailMs > 0) {
      // The tail decays by e after tailMs.
      const size_t later = at + static_cast<size_t>(c.tailMs * 16);
      ASSERT_LT(later, delegate.captured.size());
      EXPECT_NEAR(delegate.captured[later], delegate.captured[at] / std::exp(1.0), 2.0);
    } else {
      EXPECT_EQ(delegate.captured[at + 1], 0);
    }
  }
}

// A clock that jumps to each deadline and then reads a little late, as a
// loaded machine wakes a sleeping thread; every eighth wake comes very late.
class LateClock : public AudioClock {
 public:
  int64_t NowNs() override { return now.load(); }
  void WaitUntilNs(int64_t deadlineNs) override {
    const int n = ++waits;
    const int64_t lateness = n % 8 == 0 ? 27000000 : 700000;
    int64_t cur = now.load();
    if (cur < deadlineNs + lateness) now.store(deadlineNs + lateness);
  }
  void Interrupt() override {}
  void Rearm() override {}
  std::atomic<int64_t> now{1000000000};
  std::atomic<int> waits{0};
};

class TimeStamper : public AudioDataCallback {
 public:
  explicit TimeStamper(AudioClock* clock) : clock_(clock) { times.reserve(kBlocks); }
  void OnCaptureData(const void*, uint32_t) override {
    if (times.size() < kBlocks) times.push_back(clock_->NowNs());
    count.fetch_add(1);
  }
  void OnPlayData(void* buffer, uint32_t bytes) override { std::memset(buffer, 0, bytes); }
  static constexpr size_t kBlocks = 500;  // 5 s of 10 ms blocks
  std::vector<int64_t> times;
  std::atomic<size_t> count{0};

 private:
  AudioClock* clock_;
};

// Over 5 s of simulated time with late wake-ups the blocks stay on the
// absolute time line: block k is delivered once the clock passed the end of
// its audio and never much later, whatever the lateness before, and blocks
// that wake on time at the end are as late as one wake-up only. At 11,025 Hz
// a 10 ms block holds 110 frames, 9.977 ms: the time line follows the
// frames, not the nominal interval.
TEST(VirtualAudioDevice, DoesNotDriftOverFiveSimulatedSeconds) {
  for (const int64_t rate : {16000, 11025}) {
    SCOPED_TRACE(rate);
    LateClock clock;
    VirtualAudioConfig config;
    config.clock = &clock;
    VirtualAudioDevice device(config);
    TimeStamper stamper(&clock);
    device.setDelegate(&stamper);
    device.setSampleRate(rate);
    device.setFrameInterval(10);
    ASSERT_TRUE(device.open());
    ASSERT_TRUE(device.start());
    ASSERT_TRUE(WaitUntil([&] { return stamper.count.load() >= TimeStamper::kBlocks; }));
    device.stop();
    const int64_t start = device.startTimeNs();
    const int64_t frames = rate / 100;
    ASSERT_EQ(stamper.times.size(), TimeStamper::kBlocks);
    int64_t minLateAtEnd = INT64_MAX;
    for (size_t k = 0; k < stamper.times.size(); ++k) {
      const int64_t due = start + static_cast<int64_t>(k + 1) * frames * 1000000000 / rate;
      ASSERT_GE(stamper.times[k], due) << "block " << k << " early";
      // At most the one very late wake-up (27 ms) behind, never accumulating.
      ASSERT_LE(stamper.times[k] - due, 28000000) << "block " << k;
      if (k >= TimeStamper::kBlocks - 50) minLateAtEnd = std::min(minLateAtEnd, stamper.times[k] - due);
    }
    EXPECT_LE(minLateAtEnd, 1000000);
  }
}

// With the real monotonic clock the number of blocks follows the elapsed
// time (a loose bound: a loaded machine may run a few blocks late).
TEST(VirtualAudioDevice, BlockCountFollowsTheMonotonicClock) {
  VirtualAudioDevice device;
  Delegate delegate;
  Configure(device, 16000, 1, 10, &delegate);
  ASSERT_TRUE(device.open());
  ASSERT_TRUE(device.start());
  ASSERT_TRUE(WaitUntil([&] { return device.blocks() >= 100; }));
  // Blocks first: a block that runs in between can only make it lower.
  const uint64_t blocks = device.blocks();
  MonotonicClock clock;
  const int64_t now = clock.NowNs();
  const double due = (now - device.startTimeNs()) / 1e7;
  device.stop();
  EXPECT_LE(static_cast<double>(blocks), due + 1.0);   // never ahead of the clock
  EXPECT_GE(static_cast<double>(blocks), due - 25.0);  // and not far behind
}

TEST(VirtualAudioDevice, WavInAndOutRoundTrip) {
  testing_support::TempHome home;
  const std::string in = home.path() + "in.wav";
  const std::string out = home.path() + "out.wav";
  std::vector<int16_t> signal(2 * 16000 / 4);  // 250 ms stereo
  for (size_t i = 0; i < signal.size(); ++i) signal[i] = static_cast<int16_t>((i * 37) % 20001 - 10000);
  {
    WavWriter w;
    ASSERT_TRUE(w.Open(in, 16000, 2, nullptr));
    ASSERT_TRUE(w.Write(signal.data(), signal.size()));
    ASSERT_TRUE(w.Close());
  }
  VirtualAudioConfig config;
  config.mic = VirtualAudioConfig::Mic::kWav;
  config.micWavPath = in;
  config.micWavLoop = false;
  config.speaker = VirtualAudioConfig::Speaker::kWav;
  config.speakerWavPath = out;
  VirtualAudioDevice device(config);
  Delegate delegate;
  delegate.loopBack = true;
  Configure(device, 16000, 2, 10, &delegate);
  ASSERT_TRUE(device.open());
  ASSERT_TRUE(device.start());
  ASSERT_TRUE(WaitUntil([&] { return device.blocks() >= 25 + 3; }));
  device.close();

  WavFormat fmt;
  std::vector<int16_t> heard;
  std::string error;
  ASSERT_TRUE(ReadWavFile(out, &fmt, &heard, &error)) << error;
  EXPECT_EQ(fmt.sampleRate, 16000u);
  EXPECT_EQ(fmt.channels, 2);
  // One block of silence (nothing was captured before the first play), then
  // the file as it was, then silence once it ended.
  ASSERT_GE(heard.size(), 320 + signal.size());
  for (size_t i = 0; i < 320; ++i) ASSERT_EQ(heard[i], 0) << i;
  EXPECT_TRUE(std::equal(signal.begin(), signal.end(), heard.begin() + 320));
  for (size_t i = 320 + signal.size(); i < heard.size(); ++i) ASSERT_EQ(heard[i], 0) << i;
}

TEST(VirtualAudioDevice, LoopedWavMicrophoneStartsOverAndMonoFeedsBothChannels) {
  testing_support::TempHome home;
  const std::string in = home.path() + "in.wav";
  std::vector<int16_t> signal = {1, 2, 3, 4, 5, 6, 7};
  {
    WavWriter w;
    ASSERT_TRUE(w.Open(in, 8000, 1, nullptr));
    ASSERT_TRUE(w.Write(signal.data(), signal.size()));
    ASSERT_TRUE(w.Close());
  }
  VirtualAudioConfig config;
  config.mic = VirtualAudioConfig::Mic::kWav;
  config.micWavPath = in;
  VirtualAudioDevice device(config);
  Delegate delegate;
  Configure(device, 8000, 2, 10, &delegate);
  ASSERT_TRUE(device.open());
  ASSERT_TRUE(device.start());
  ASSERT_TRUE(WaitUntil([&] { return delegate.CapturedSamples() >= 160; }));
  device.close();
  std::lock_guard<std::mutex> lock(delegate.mu);
  for (size_t f = 0; f < 80; ++f) {
    ASSERT_EQ(delegate.captured[2 * f], signal[f % 7]) << f;
    ASSERT_EQ(delegate.captured[2 * f + 1], signal[f % 7]) << f;
  }
}

// A frame interval above the capture buffer (7,680 samples of 48 kHz
// stereo in 80 ms, against 5,760) is delivered whole, in pieces.
TEST(VirtualAudioDevice, LargeCaptureBlockIsDeliveredWholeInPieces) {
  testing_support::TempHome home;
  const std::string in = home.path() + "ramp.wav";
  std::vector<int16_t> ramp(48000 * 2 / 5);  // 200 ms
  for (size_t i = 0; i < ramp.size(); ++i) ramp[i] = static_cast<int16_t>(i % 30000);
  {
    WavWriter w;
    ASSERT_TRUE(w.Open(in, 48000, 2, nullptr));
    ASSERT_TRUE(w.Write(ramp.data(), ramp.size()));
    ASSERT_TRUE(w.Close());
  }
  VirtualAudioConfig config;
  config.mic = VirtualAudioConfig::Mic::kWav;
  config.micWavPath = in;
  config.micWavLoop = false;
  VirtualAudioDevice device(config);
  Delegate delegate;
  Configure(device, 48000, 2, 80, &delegate);
  ASSERT_TRUE(device.open());
  ASSERT_TRUE(device.start());
  // 200 ms is two and a half blocks, then silence; four blocks are eight
  // pieces.
  ASSERT_TRUE(WaitUntil([&] { return delegate.CapturedSamples() >= 4 * 7680; }));
  device.close();
  std::lock_guard<std::mutex> lock(delegate.mu);
  ASSERT_GE(delegate.sizes.size(), 8u);
  for (size_t i = 0; i < delegate.sizes.size(); ++i) {
    EXPECT_EQ(delegate.sizes[i], i % 2 == 0 ? 11520u : 3840u) << i;
  }
  EXPECT_TRUE(std::equal(ramp.begin(), ramp.end(), delegate.captured.begin()));
}

TEST(VirtualAudioDevice, OpenFailsWithALogLineForWhatCannotWork) {
  testing_support::TempHome home;
  const std::string wav16k = home.path() + "16k.wav";
  {
    WavWriter w;
    ASSERT_TRUE(w.Open(wav16k, 16000, 1, nullptr));
    int16_t s = 1;
    ASSERT_TRUE(w.Write(&s, 1));
    ASSERT_TRUE(w.Close());
  }
  ASSERT_TRUE(testing_support::WriteFile(home.path() + "junk.wav", "not a wav file at all"));
  struct Case {
    const char* name;
    VirtualAudioConfig config;
    int64_t bits, rate;
    const char* logText;
  };
  auto mic = [](const std::string& path) {
    VirtualAudioConfig c;
    c.mic = VirtualAudioConfig::Mic::kWav;
    c.micWavPath = path;
    return c;
  };
  VirtualAudioConfig badEcho;
  badEcho.echo = true;
  badEcho.echoDelayMs = 5000;
  VirtualAudioConfig badSpeaker;
  badSpeaker.speaker = VirtualAudioConfig::Speaker::kWav;
  badSpeaker.speakerWavPath = home.path() + "missing/out.wav";
  const std::vector<Case> cases = {
      {"8-bit samples", VirtualAudioConfig(), 8, 16000, "unusable format"},
      {"missing microphone file", mic(home.path() + "none.wav"), 16, 16000, "none.wav"},
      {"not a WAV file", mic(home.path() + "junk.wav"), 16, 16000, "not a RIFF/WAVE file"},
      {"file rate differs", mic(wav16k), 16, 48000, "16000 Hz"},
      {"echo delay too long", badEcho, 16, 16000, "echo delay"},
      {"speaker folder missing", badSpeaker, 16, 16000, "out.wav"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LogCapture log;
    VirtualAudioDevice device(c.config);
    device.setBitsPerSample(c.bits);
    device.setSampleRate(c.rate);
    EXPECT_FALSE(device.open());
    EXPECT_FALSE(device.start());
    EXPECT_EQ(device.state(), AudioDeviceState::kClosed);
    EXPECT_NE(log.All().find(c.logText), std::string::npos) << log.All();
    device.close();
  }
}

TEST(VirtualAudioDevice, OneSourceOneSinkAndASecondOpenFails) {
  VirtualAudioDevice device;
  ASSERT_EQ(device.captureDevices().size(), 1u);
  ASSERT_EQ(device.playDevices().size(), 1u);
  EXPECT_EQ(device.defaultCaptureDevice(), 0);
  EXPECT_EQ(device.defaultPlayDevice(), 0);
  EXPECT_TRUE(device.setCaptureDevice(-1));
  EXPECT_FALSE(device.setPlayDevice(1));
  EXPECT_FALSE(device.NotifyAudioDeviceChange());
  device.setFrameInterval(10);
  LogCapture log;
  ASSERT_TRUE(device.open());
  EXPECT_FALSE(device.open());
  EXPECT_NE(log.All().find("already open"), std::string::npos);
  EXPECT_TRUE(device.setInputVolume(0.25f));
  EXPECT_FLOAT_EQ(device.getInputVolume(), 0.25f);
  EXPECT_FALSE(device.setOutputVolume(1.5f));
  device.close();
}

// A clock that jumps to each deadline; one wake-up (the jumpAt-th) comes
// jumpNs late, far enough for the device to give up the missed blocks. From
// the holdAt-th wait on the clock stands still until Interrupt, so that the
// device has run exactly holdAt - 1 blocks however late the test looks.
class SteppingClock : public AudioClock {
 public:
  int64_t NowNs() override { return now.load(); }
  void WaitUntilNs(int64_t deadlineNs) override {
    const int n = ++waits;
    if (holdAt > 0 && n >= holdAt) {
      std::unique_lock<std::mutex> lock(mu_);
      cv_.wait(lock, [this] { return interrupted_; });
      return;
    }
    const int64_t target = deadlineNs + (n == jumpAt ? jumpNs : 0);
    if (now.load() < target) now.store(target);
  }
  void Interrupt() override {
    std::lock_guard<std::mutex> lock(mu_);
    interrupted_ = true;
    cv_.notify_all();
  }
  void Rearm() override {
    std::lock_guard<std::mutex> lock(mu_);
    interrupted_ = false;
  }
  std::atomic<int64_t> now{1234567891};
  std::atomic<int> waits{0};
  int jumpAt = -1;
  int64_t jumpNs = 0;
  int holdAt = -1;

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool interrupted_ = false;
};

// Bursts start where the clock reads whole periods, whenever the device
// started: a process that knows the clock knows every onset.
TEST(VirtualAudioDevice, BurstsStartAtWholePeriodsOfTheClock) {
  SteppingClock clock;
  VirtualAudioConfig config;
  config.clock = &clock;
  config.mic = VirtualAudioConfig::Mic::kBursts;
  config.toneHz = 1000;
  config.toneDbfs = -6;
  config.burstOnMs = 40;
  config.burstOffMs = 60;
  VirtualAudioDevice device(config);
  Delegate delegate;
  Configure(device, 16000, 1, 10, &delegate);
  ASSERT_TRUE(device.open());
  ASSERT_TRUE(device.start());
  ASSERT_TRUE(WaitUntil([&] { return delegate.CapturedSamples() >= 16000; }));
  device.stop();
  const int64_t start = device.startTimeNs();
  std::lock_guard<std::mutex> lock(delegate.mu);
  const std::vector<int16_t>& x = delegate.captured;
  int bursts = 0;
  for (size_t i = 0; i + 1 < 16000; ++i) {
    const int64_t t = start + static_cast<int64_t>(i) * 1000000000 / 16000;
    const int64_t inPeriod = t % 100000000;
    if (inPeriod >= 40000000 + 62500) {
      ASSERT_EQ(x[i], 0) << "sample " << i << " in a pause";
    }
    // A burst's first sample: within one sample after a whole period.
    if (inPeriod < 62500) ++bursts;
  }
  EXPECT_GE(bursts, 9);
  // Inside a burst, 10 ms past its ramp, the tone is at its level: -6 dBFS
  // peak is about 16422.
  for (size_t i = 0; i < 16000; ++i) {
    const int64_t t = start + static_cast<int64_t>(i) * 1000000000 / 16000;
    const int64_t inPeriod = t % 100000000;
    if (inPeriod < 10000000 || inPeriod >= 30000000) continue;
    // Over one 1 kHz cycle (16 samples) the peak reaches the level.
    int peak = 0;
    for (size_t k = i; k < i + 16 && k < x.size(); ++k) peak = std::max(peak, std::abs(static_cast<int>(x[k])));
    ASSERT_NEAR(peak, 16422, 600) << "sample " << i;
    i += 16;
  }
}

// The speaker file names the clock time its first sample is heard at, and a
// stretch the device skipped (it fell far behind) is silence in the file, so
// that sample n is still heard at that time plus n frames.
TEST(VirtualAudioDevice, SpeakerFileKeepsToTheClockThroughASkippedStretch) {
  testing_support::TempHome home;
  const std::string out = home.path() + "speaker.wav";
  SteppingClock clock;
  clock.jumpAt = 30;
  clock.jumpNs = 2000000000;  // 2 s late: 200 blocks missed
  clock.holdAt = 101;          // then 71 more blocks, and the clock stops
  VirtualAudioConfig config;
  config.clock = &clock;
  config.speaker = VirtualAudioConfig::Speaker::kWav;
  config.speakerWavPath = out;
  VirtualAudioDevice device(config);
  Delegate delegate;
  delegate.script.assign(16000 * 10, 1000);  // a constant played throughout
  Configure(device, 16000, 1, 10, &delegate);
  ASSERT_TRUE(device.open());
  // The device starts at the clock's time, which stands still until its
  // thread waits; read afterwards, the start time may already have moved on
  // past the skipped stretch.
  const int64_t start = clock.NowNs();
  ASSERT_TRUE(device.start());
  ASSERT_TRUE(WaitUntil([&] { return device.blocks() >= 100; }));
  device.stop();
  EXPECT_EQ(device.blocks(), 100u) << "the held clock lets no block more through";
  // The time the next block would be heard from: the file ends there.
  const int64_t end = device.startTimeNs() + (static_cast<int64_t>(device.blocks()) + 1) * 10000000;
  device.close();

  FILE* f = std::fopen((out + VirtualAudioDevice::kSpeakerClockSuffix).c_str(), "r");
  ASSERT_NE(f, nullptr);
  long long first = 0;
  ASSERT_EQ(std::fscanf(f, "%lld", &first), 1);
  std::fclose(f);
  EXPECT_EQ(first, start + 10000000) << "the first block is heard one block after the start";

  WavFormat format;
  std::vector<int16_t> samples;
  std::string error;
  ASSERT_TRUE(ReadWavFile(out, &format, &samples, &error)) << error;
  // Played blocks are 1000, the skipped 2 s (less what was caught up) are 0.
  EXPECT_NEAR(static_cast<double>(samples.size()), (end - first) * 16000.0 / 1e9, 1.0);
  const size_t zeros = static_cast<size_t>(std::count(samples.begin(), samples.end(), 0));
  EXPECT_GE(zeros, 16000u * 19 / 10);
  EXPECT_LE(zeros, 16000u * 21 / 10);
  EXPECT_EQ(samples.front(), 1000);
  EXPECT_EQ(samples.back(), 1000);
}

}  // namespace
}  // namespace platform::audio

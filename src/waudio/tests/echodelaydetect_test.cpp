// The echo delay detector against echoes made by hand: known lags, both
// polarities, quiet echoes, too little audio, and formats that need
// converting.
#include "waudio/echodelaydetect.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <random>
#include <vector>

#include "testing/audiosignals.h"
#include "testing/wakeups.h"
#include "waudiotestenv.h"

namespace {

using testing_support::Pcm;

struct Report {
  std::mutex mu;
  std::condition_variable cv;
  int count = 0;
  int code = -2;
  int delay = -2;
};

void OnReport(void* owner, int code, int delay) {
  auto* r = static_cast<Report*>(owner);
  std::lock_guard<std::mutex> l(r->mu);
  ++r->count;
  r->code = code;
  r->delay = delay;
  r->cv.notify_all();
}

bool WaitReport(Report& r, int count = 1) {
  std::unique_lock<std::mutex> l(r.mu);
  return r.cv.wait_for(l, std::chrono::seconds(30), [&] { return r.count >= count; });
}

// White noise, uniform in [-amp, amp].
Pcm Noise(size_t n, uint32_t seed, int amp = 9000) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> d(-amp, amp);
  Pcm out(n);
  for (auto& s : out) s = static_cast<int16_t>(d(rng));
  return out;
}

// near[n] = gain * far[n - lag].
Pcm Echo(const Pcm& far, int lag, double gain) {
  Pcm out(far.size(), 0);
  for (size_t i = static_cast<size_t>(lag); i < far.size(); ++i) {
    const double v = gain * far[i - static_cast<size_t>(lag)];
    out[i] = static_cast<int16_t>(std::lround(std::clamp(v, -32768.0, 32767.0)));
  }
  return out;
}

// Feeds 10 ms frames of 16 kHz mono.
void Feed(waudio::EchoDelayDetect& d, const Pcm& nearPcm, const Pcm& farPcm, size_t frames10ms) {
  for (size_t f = 0; f < frames10ms; ++f) d.AddData(nearPcm.data() + f * 160, farPcm.data() + f * 160, 160);
}

struct EchoCase {
  const char* name;
  int lagSamples;
  double gain;
  int expectMs;
  int amp = 9000;
};

class EchoDelayCases : public ::testing::TestWithParam<EchoCase> {};

TEST_P(EchoDelayCases, ReportsTheLagOfTheEcho) {
  waudio_test::ModuleEnv env;
  const EchoCase c = GetParam();
  const Pcm farPcm = Noise(16000, 7, c.amp);
  const Pcm nearPcm = Echo(farPcm, c.lagSamples, c.gain);
  waudio::EchoDelayDetect d;
  Report r;
  ASSERT_TRUE(d.Start(&r, 16000, 1, 16000, 1, &OnReport));
  Feed(d, nearPcm, farPcm, 63);  // 630 ms: the buffers fill and the thread computes
  ASSERT_TRUE(WaitReport(r));
  EXPECT_EQ(r.code, 1);
  EXPECT_EQ(r.delay, c.expectMs);
}

INSTANTIATE_TEST_SUITE_P(
    Echoes, EchoDelayCases,
    ::testing::Values(EchoCase{"Inverted100ms", 1600, -0.5, 100}, EchoCase{"InPhase100ms", 1600, 0.5, 100},
                      EchoCase{"InPhase150ms", 2400, 0.5, 150}, EchoCase{"Inverted250ms", 4000, -0.3, 250},
                      // So quiet (the echo is a sample of +-1) that every single
                      // product is below its divisor: only an exact sum sees it.
                      EchoCase{"QuietInPhase80ms", 1280, 0.0003, 80, 4000},
                      EchoCase{"QuietInverted80ms", 1280, -0.0003, 80, 4000}),
    [](const ::testing::TestParamInfo<EchoCase>& i) { return std::string(i.param.name); });

TEST(EchoDelayDetect, SpeechLikeEchoInBothPolarities) {
  waudio_test::ModuleEnv env;
  const Pcm farPcm = testing_support::SpeechLike(2000, 16000, 3);
  for (double gain : {0.5, -0.5}) {
    const Pcm nearPcm = Echo(farPcm, 1920, gain);  // 120 ms
    waudio::EchoDelayDetect d;
    Report r;
    ASSERT_TRUE(d.Start(&r, 16000, 1, 16000, 1, &OnReport));
    // Start a little into the signal so the window is not the opening pause.
    for (size_t f = 20; f < 90; ++f) d.AddData(nearPcm.data() + f * 160, farPcm.data() + f * 160, 160);
    ASSERT_TRUE(WaitReport(r));
    EXPECT_EQ(r.code, 1);
    EXPECT_NEAR(r.delay, 120, 10) << "gain " << gain;
  }
}

// A started detector waiting for audio sleeps (its thread used to look
// every 50 ms) and reports at once when the audio comes.
TEST(EchoDelayDetect, WaitingDetectorSleepsAndReportsWhenTheAudioComes) {
  waudio_test::ModuleEnv env;
  const Pcm farPcm = testing_support::SpeechLike(2000, 16000, 3);
  const Pcm nearPcm = Echo(farPcm, 1920, 0.5);
  testing_support::WakeupCounter wakeups;
  waudio::EchoDelayDetect d;
  Report r;
  ASSERT_TRUE(d.Start(&r, 16000, 1, 16000, 1, &OnReport));
  EXPECT_LE(wakeups.OverPause(1000), 8u) << "the detector's thread looked for work while none came";
  for (size_t f = 20; f < 90; ++f) d.AddData(nearPcm.data() + f * 160, farPcm.data() + f * 160, 160);
  ASSERT_TRUE(WaitReport(r));
  EXPECT_EQ(r.code, 1);
  EXPECT_NEAR(r.delay, 120, 10);
}

TEST(EchoDelayDetect, StopReportsOnlyWithEnoughAudio) {
  waudio_test::ModuleEnv env;
  const Pcm farPcm = Noise(16000, 9);
  const Pcm nearPcm = Echo(farPcm, 1600, -0.5);
  {
    waudio::EchoDelayDetect d;
    Report r;
    ASSERT_TRUE(d.Start(&r, 16000, 1, 16000, 1, &OnReport));
    Feed(d, nearPcm, farPcm, 50);  // 500 ms: 8,000 samples
    d.Stop();
    EXPECT_EQ(r.count, 1);
    EXPECT_EQ(r.code, 1);
    EXPECT_EQ(r.delay, 100);
  }
  {
    waudio::EchoDelayDetect d;
    Report r;
    ASSERT_TRUE(d.Start(&r, 16000, 1, 16000, 1, &OnReport));
    Feed(d, nearPcm, farPcm, 40);  // 400 ms
    d.Stop();
    EXPECT_EQ(r.count, 0);
  }
}

TEST(EchoDelayDetect, ConvertsNearAt48kStereoAndCountsAnalysisSamples) {
  waudio_test::ModuleEnv env;
  const Pcm farPcm = Noise(16000, 11);
  const Pcm nearMono = Echo(farPcm, 1600, -0.5);
  // The near side at 48 kHz stereo: each 16 kHz sample three times, both channels.
  Pcm near48(nearMono.size() * 6);
  for (size_t i = 0; i < nearMono.size(); ++i) {
    for (int k = 0; k < 6; ++k) near48[i * 6 + k] = nearMono[i];
  }
  for (int frames : {50, 49}) {
    waudio::EchoDelayDetect d;
    Report r;
    ASSERT_TRUE(d.Start(&r, 48000, 2, 16000, 1, &OnReport));
    for (int f = 0; f < frames; ++f) d.AddData(near48.data() + f * 960, farPcm.data() + f * 160, 480);
    d.Stop();
    if (frames == 50) {
      // 50 frames of 10 ms advance the count by 160 each: 8,000, enough.
      ASSERT_EQ(r.count, 1);
      EXPECT_EQ(r.code, 1);
      EXPECT_NEAR(r.delay, 100, 2);
    } else {
      EXPECT_EQ(r.count, 0);
    }
  }
}

TEST(EchoDelayDetect, NothingIsGatheredAfterAReportUntilTheNextStart) {
  waudio_test::ModuleEnv env;
  const Pcm farPcm = Noise(32000, 13);
  const Pcm nearPcm = Echo(farPcm, 1600, 0.5);
  waudio::EchoDelayDetect d;
  Report r;
  ASSERT_TRUE(d.Start(&r, 16000, 1, 16000, 1, &OnReport));
  Feed(d, nearPcm, farPcm, 63);
  ASSERT_TRUE(WaitReport(r));
  Feed(d, nearPcm, farPcm, 100);
  d.Stop();
  EXPECT_EQ(r.count, 1);
  // A new start gathers again.
  ASSERT_TRUE(d.Start(&r, 16000, 1, 16000, 1, &OnReport));
  Feed(d, nearPcm, farPcm, 63);
  ASSERT_TRUE(WaitReport(r, 2));
  EXPECT_EQ(r.delay, 100);
}

TEST(EchoDelayDetect, RefusesUnusableFormats) {
  waudio::EchoDelayDetect d;
  Report r;
  EXPECT_FALSE(d.Start(&r, 0, 1, 16000, 1, &OnReport));
  EXPECT_FALSE(d.Start(&r, 16000, 3, 16000, 1, &OnReport));
  // Frames without a detection running are ignored.
  Pcm z(160, 0);
  d.AddData(z.data(), z.data(), 160);
  d.Stop();
  EXPECT_EQ(r.count, 0);
}

}  // namespace

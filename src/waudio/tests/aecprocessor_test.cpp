// The echo processor: formats, the delay it tells the library, the far-end
// queue, threaded processing, PCM dumps, and the echo it removes from a
// made-up room (echo delayed and attenuated, far-end speech, silent near end).
#include "waudio/aecprocessor.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <mutex>
#include <vector>

#include "testing/audiosignals.h"
#include "testing/temphome.h"
#include "waudiotestenv.h"

namespace {

using testing_support::Pcm;

// Feeds the echo processor 10 ms frames of made-up 16-bit sound and checks what comes back. A test
// makes its module environment first, then a processor, and calls Init before any audio. The first
// group covers the processor's own rules, with a recording subclass standing in where the pairing
// of far and near frames, or the timing of the processing thread, has to be seen. The room tests
// derive the near end from the far end, run both through in step, and compare levels over the last
// seconds, once the canceller has had time to adapt.
WAVEFORMATEX Fmt(uint32_t rate, uint16_t channels) { return PcmWaveFormat(rate, channels); }

// near[n] = gain * far[n - lag].
Pcm Echo(const Pcm& far, int lag, double gain) {
  Pcm out(far.size(), 0);
  // The first lag samples stay zero, since no echo has arrived yet. Starting at lag also keeps the
  // unsigned index i - lag from wrapping, so lag must not be negative.
  for (size_t i = static_cast<size_t>(lag); i < far.size(); ++i) {
    // Clamping comes before the narrowing, so a gain above 1 saturates instead of overflowing.
    // With gain 0.5 a far sample of 101 gives 50.5, which lround takes to 51.
    out[i] = static_cast<int16_t>(std::lround(std::clamp(gain * far[i - lag], -32768.0, 32767.0)));
  }
  return out;
}

// Runs far and near through the processor, one play frame then one capture
// frame per 10 ms, as the audio manager does; answers the output.
Pcm RunRoom(waudio::CAECProcessor& p, const Pcm& farPcm, const Pcm& nearPcm) {
  // Needs a processor already through Init, which settles the frame size. The step serves as both
  // frame count and sample offset, so this fits mono only, and farPcm must be at least as long as
  // nearPcm.
  const size_t f = static_cast<size_t>(p.FramesPer10Ms());
  Pcm out(nearPcm.size(), 0);
  // A tail shorter than one frame is not processed and stays zero in the output. Six seconds at 16
  // kHz are 96000 samples, which makes 600 rounds of 160.
  for (size_t i = 0; i + f <= nearPcm.size(); i += f) {
    // The far frame goes in first, so the queue already holds it when the near frame of the same
    // 10 ms looks for its partner. Swapping the two calls would shift the delay the processor sees
    // by one frame.
    p.ProcessPlayData(farPcm.data() + i, static_cast<int>(f));
    p.ProcessCapData(nearPcm.data() + i, static_cast<int>(f), out.data() + i, nullptr);
  }
  return out;
}

// ---------------------------------------------------------------------------
// A processor that records which far frame met each near frame.

class Recorder : public waudio::CAECProcessor {
 public:
  explicit Recorder(bool threaded = false) : threaded_(threaded) {}
  // A frame may be blocked in ProcessFrame on hold, so it is let go before the thread is stopped.
  // Both must happen here and not in the base destructor: by then mu, cv and this override are
  // gone.
  ~Recorder() override {
    Release();
    StopThreadedProcessing();
  }
  bool Init(WAVEFORMATEX* n, WAVEFORMATEX* f, WAVEFORMATEX* o) override { return InitBase(*n, *f, *o, threaded_); }
  void EnableAEC(bool on) override { aec_ = on; }
  void EnableAGC(bool) override {}
  void EnableNS(bool) override {}
  void EnableVAD(bool) override {}
  void EnbleAecDelayAgnostic(bool on) override { agnostic = on; }
  // Stands in for the real processing: notes the far frame's first sample as its marker and passes
  // the near end through unchanged. The frame count is per channel, so 160 stereo frames copy 320
  // samples.
  bool ProcessFrame(const int16_t* nearPcm, const int16_t* farPcm, int16_t* out, int frames, void*, int) override {
    {
      std::unique_lock<std::mutex> l(mu);
      farSeen.push_back(farPcm[0]);
      ++calls;
      cv.notify_all();
      // The wait gives up mu while it blocks, so Release and a waiting test can still take the
      // lock. The call was counted before this point, so calls includes a frame that is still
      // held.
      cv.wait(l, [&] { return !hold; });
    }
    std::copy(nearPcm, nearPcm + frames * nearFormat_.nChannels, out);
    return true;
  }
  void Release() {
    std::lock_guard<std::mutex> l(mu);
    hold = false;
    cv.notify_all();
  }

  std::mutex mu;
  std::condition_variable cv;
  bool hold = false;
  int calls = 0;
  // One entry per processed frame, so back() tells which far frame the latest capture call met
  // when processing is not threaded.
  std::vector<int16_t> farSeen;
  bool agnostic = false;

 private:
  bool threaded_;
};

TEST(AecProcessor, InitTakesTheNearRateOrSixteenKilohertz) {
  waudio_test::ModuleEnv env;
  waudio::CWebRTCAECProcessor p;
  WAVEFORMATEX n = Fmt(44100, 1), f = Fmt(8000, 2), o = Fmt(48000, 2);
  ASSERT_TRUE(p.Init(&n, &f, &o));
  // Init writes the format it settled on back into all three arguments. One channel of 16 bits
  // gives a block of 2 bytes, and 16000 blocks a second give 32000 bytes.
  for (const WAVEFORMATEX* x : {&n, &f, &o}) {
    EXPECT_EQ(x->nSamplesPerSec, 16000u);
    EXPECT_EQ(x->nChannels, 1);
    EXPECT_EQ(x->nBlockAlign, 2);
    EXPECT_EQ(x->nAvgBytesPerSec, 32000u);
  }
  EXPECT_EQ(p.FramesPer10Ms(), 160);
  // Only the near format is set anew; the other two still hold 16 kHz mono from the first Init.
  // The output turning into 48 kHz stereo shows that the near side decides.
  n = Fmt(48000, 2);
  ASSERT_TRUE(p.Init(&n, &f, &o));
  EXPECT_EQ(o.nSamplesPerSec, 48000u);
  EXPECT_EQ(o.nChannels, 2);
  EXPECT_EQ(p.FramesPer10Ms(), 480);
  n = Fmt(16000, 3);
  EXPECT_FALSE(p.Init(&n, &f, &o));
}

TEST(AecProcessor, DelayInUseFollowsKeyDetectionAndSetter) {
  waudio_test::ModuleEnv env;
  waudio::CWebRTCAECProcessor p;
  WAVEFORMATEX n = Fmt(16000, 1), f = n, o = n;
  ASSERT_TRUE(p.Init(&n, &f, &o));
  EXPECT_EQ(p.DelayInUse(), 120);
  EXPECT_TRUE(p.DelayAgnostic());

  p.SetEchoDelayTime(10);
  EXPECT_EQ(p.DelayInUse(), 10);
  EXPECT_FALSE(p.DelayAgnostic());
  // Zero withdraws the set delay: the default of 120 returns, and delay-agnostic estimation with
  // it.
  p.SetEchoDelayTime(0);
  EXPECT_EQ(p.DelayInUse(), 120);
  EXPECT_TRUE(p.DelayAgnostic());

  struct KeyCase {
    const char* value;
    int delay;
  };
  // The delay in use is the key's value less 80, and never below zero: 200 gives 120, 300 gives
  // 220, while 50 and 80 both end at 0. Even a result of 0 turns delay-agnostic estimation off.
  for (KeyCase k : {KeyCase{"200", 120}, KeyCase{"50", 0}, KeyCase{"80", 0}, KeyCase{"300", 220}}) {
    env.config()->Set("nerova.audio.aec.echotime", k.value);
    p.SetUpdateDelay(0);
    EXPECT_EQ(p.DelayInUse(), k.delay) << k.value;
    EXPECT_FALSE(p.DelayAgnostic()) << k.value;
  }
  // The key wins over a set delay.
  p.SetEchoDelayTime(40);
  // The key still holds 300 from the last round, hence 220. The 40 is remembered underneath and
  // takes effect once the key is removed.
  EXPECT_EQ(p.DelayInUse(), 220);
  env.config()->Remove("nerova.audio.aec.echotime");
  p.SetUpdateDelay(0);
  EXPECT_EQ(p.DelayInUse(), 40);
}

TEST(AecProcessor, FarFramesPrimeAtEightAndResetWhenTheQueueDrains) {
  waudio_test::ModuleEnv env;
  Recorder r;
  WAVEFORMATEX n = Fmt(16000, 1), f = n, o = n;
  ASSERT_TRUE(r.Init(&n, &f, &o));
  Pcm nearPcm(160, 5), out(160);
  auto farFrame = [](int16_t marker) { return Pcm(160, marker); };
  for (int16_t m = 1; m <= 7; ++m) r.ProcessPlayData(farFrame(m).data(), 160);
  r.ProcessCapData(nearPcm.data(), 160, out.data(), nullptr);
  EXPECT_EQ(r.farSeen.back(), 0) << "seven queued frames leave the far end unready: silence";
  r.ProcessPlayData(farFrame(8).data(), 160);  // the eighth
  // The silent capture before took nothing from the queue, so the eight frames come out from
  // marker 1 on. Six captures leave two, markers 7 and 8.
  for (int16_t m = 1; m <= 6; ++m) {
    r.ProcessCapData(nearPcm.data(), 160, out.data(), nullptr);
    EXPECT_EQ(r.farSeen.back(), m);
  }
  // Two left: still used.
  r.ProcessCapData(nearPcm.data(), 160, out.data(), nullptr);
  EXPECT_EQ(r.farSeen.back(), 7);
  // One left: the queue is reset and primed again.
  r.ProcessCapData(nearPcm.data(), 160, out.data(), nullptr);
  EXPECT_EQ(r.farSeen.back(), 0);
  EXPECT_TRUE(waudio_test::Logged("InnerProcessCaptureData, Reset, playbuffer[1]"));
  // The reset threw away marker 8. Had it stayed, these seven would bring the queue to eight and
  // the next capture would not be silent; instead it takes 18 to prime it, and 11 comes out first.
  for (int16_t m = 11; m <= 17; ++m) r.ProcessPlayData(farFrame(m).data(), 160);
  r.ProcessCapData(nearPcm.data(), 160, out.data(), nullptr);
  EXPECT_EQ(r.farSeen.back(), 0);
  r.ProcessPlayData(farFrame(18).data(), 160);
  r.ProcessCapData(nearPcm.data(), 160, out.data(), nullptr);
  EXPECT_EQ(r.farSeen.back(), 11);
  // Frames of the wrong size queue and process nothing.
  const int calls = r.calls;
  r.ProcessPlayData(farFrame(99).data(), 159);
  Pcm keep(160, 1234);
  r.ProcessCapData(nearPcm.data(), 161, keep.data(), nullptr);
  EXPECT_EQ(r.calls, calls);
  EXPECT_EQ(keep[0], 1234);
}

TEST(AecProcessor, ThreadedOutputNotYetReadyIsTheWholeFrameOfSilence) {
  waudio_test::ModuleEnv env;
  Recorder r(true);
  WAVEFORMATEX n = Fmt(16000, 2), f = n, o = n;
  ASSERT_TRUE(r.Init(&n, &f, &o));
  r.hold = true;  // the processing thread cannot give an output meanwhile
  Pcm nearPcm(320, 77);
  // A filler other than zero, so the silence checked below must have been written by the call and
  // not left over.
  Pcm out(320, 0x5555);
  r.ProcessCapData(nearPcm.data(), 160, out.data(), nullptr);
  EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](int16_t s) { return s == 0; }))
      << "both channels of every frame are silence";
  r.Release();
  // The processed frame comes out with the next call.
  {
    std::unique_lock<std::mutex> l(r.mu);
    ASSERT_TRUE(r.cv.wait_for(l, std::chrono::seconds(10), [&] { return r.calls >= 1; }));
  }
  // The call is counted before its output is ready, so one more capture could still return
  // silence. Each try feeds another frame of 77s until a processed one comes out; the first and
  // last samples cover both channels.
  ASSERT_TRUE(testing_support::WaitUntil([&] {
    Pcm o2(320, 0x5555);
    r.ProcessCapData(nearPcm.data(), 160, o2.data(), nullptr);
    return o2[0] == 77 && o2[319] == 77;
  }));
}

TEST(AecProcessor, DumpsNeedTheKeyAndTheLocalSwitchAndAreOwnerOnly) {
  testing_support::TempHome home;
  for (int round = 0; round < 3; ++round) {
    waudio_test::ModuleEnv env;
    // Round 0 has both switches, round 1 lacks the key and round 2 lacks the local switch, so only
    // round 0 may leave files.
    const bool key = round != 1, local = round != 2;
    if (key) env.config()->LocalSet("nerova.test.audio.engine.record", nullptr, 0, "TRUE");
    if (local) {
      setenv("KORVANA_AUDIO_DUMP", "1", 1);
    } else {
      unsetenv("KORVANA_AUDIO_DUMP");
    }
    {
      waudio::CWebRTCAECProcessor p;
      WAVEFORMATEX n = Fmt(16000, 1), f = n, o = n;
      ASSERT_TRUE(p.Init(&n, &f, &o));
      Pcm pcm(160, 100), out(160);
      p.ProcessPlayData(pcm.data(), 160);
      p.ProcessCapData(pcm.data(), 160, out.data(), nullptr);
    }
    for (const char* name : {"near.pcm", "far.pcm", "out.pcm"}) {
      const std::string path = home.path() + name;
      struct stat st{};
      const bool exists = stat(path.c_str(), &st) == 0;
      EXPECT_EQ(exists, key && local) << name << " round " << round;
      if (exists) {
        EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
        // One frame went through: 160 samples of 2 bytes in each file.
        EXPECT_EQ(st.st_size, 320) << name;
        // The home folder is shared by the rounds, so a file left here would look like a dump made
        // by the next one.
        std::remove(path.c_str());
      }
    }
  }
  // The environment belongs to the whole process, so the switch would otherwise carry over into
  // later tests.
  unsetenv("KORVANA_AUDIO_DUMP");
}

TEST(AecProcessor, DestroyedWhileADetectionGathersEndsQuietly) {
  waudio_test::ModuleEnv env;
  int calls = 0;
  auto cb = [](void* user, int, int) {
    ++*static_cast<int*>(user);
    return 0;
  };
  {
    waudio::CWebRTCAECProcessor p;
    WAVEFORMATEX n = Fmt(16000, 1), f = n, o = n;
    ASSERT_TRUE(p.Init(&n, &f, &o));
    p.EnableAEC(true);
    ASSERT_TRUE(p.StartDelayDetect(&calls, cb));
    const Pcm farPcm = testing_support::SpeechLike(600, 16000, 4);
    // 550 ms gathered: enough for a report, not enough to fill the buffers.
    RunRoom(p, farPcm, farPcm);
    EXPECT_TRUE(p.Detecting());
  }
  // The counter outlives the processor, so this also catches a report made during destruction.
  EXPECT_EQ(calls, 0);
}

// ---------------------------------------------------------------------------
// The made-up room: the far end's speech comes back into the microphone
// 150 ms later at -6 dB; nobody speaks at the near end.

constexpr int kRate = 16000;
constexpr int kEchoLag = 2400;  // 150 ms
constexpr double kEchoGain = 0.5;
constexpr size_t kTail = 2 * kRate;  // ERLE over the last 2 s of 6

Pcm FarSpeech() { return testing_support::SpeechLike(6000, kRate, 21); }

// Echo and output must have equal length and hold at least kTail samples, or the start offset
// wraps. For 96000 samples the measurement begins at 64000. A result of 20 dB means a hundredth of
// the echo's power is left.
double TailErle(const Pcm& echo, const Pcm& out) {
  const double erle = testing_support::Erle(echo, out, echo.size() - kTail, kTail);
  ::testing::Test::RecordProperty("erle_db", std::to_string(erle));
  std::printf("ERLE over the last 2 s: %.1f dB\n", erle);
  return erle;
}

TEST(AecRoom, CancellationRemovesTheEcho) {
  waudio_test::ModuleEnv env;
  const Pcm farPcm = FarSpeech();
  const Pcm nearPcm = Echo(farPcm, kEchoLag, kEchoGain);
  // Makes sure there is an audible echo in the measured stretch, since a ratio taken over near
  // silence would prove nothing.
  ASSERT_GT(testing_support::RmsDbfs(nearPcm.data() + nearPcm.size() - kTail, kTail), -40.0);
  {
    waudio::CWebRTCAECProcessor p;
    WAVEFORMATEX n = Fmt(kRate, 1), f = n, o = n;
    ASSERT_TRUE(p.Init(&n, &f, &o));
    p.EnableAEC(true);
    const Pcm out = RunRoom(p, farPcm, nearPcm);
    EXPECT_GE(TailErle(nearPcm, out), 20.0);
  }
  {
    waudio::CWebRTCAECProcessor p;
    WAVEFORMATEX n = Fmt(kRate, 1), f = n, o = n;
    ASSERT_TRUE(p.Init(&n, &f, &o));
    // The same room without EnableAEC is the control: less than 3 dB may vanish, so the 20 dB
    // above come from the cancellation and not from other processing.
    const Pcm out = RunRoom(p, farPcm, nearPcm);
    EXPECT_LT(TailErle(nearPcm, out), 3.0);
  }
}

TEST(AecRoom, NearEndSpeechAlonePasses) {
  waudio_test::ModuleEnv env;
  const Pcm nearPcm = testing_support::SpeechLike(6000, kRate, 33);
  const Pcm farPcm(nearPcm.size(), 0);
  waudio::CWebRTCAECProcessor p;
  WAVEFORMATEX n = Fmt(kRate, 1), f = n, o = n;
  ASSERT_TRUE(p.Init(&n, &f, &o));
  p.EnableAEC(true);
  const Pcm out = RunRoom(p, farPcm, nearPcm);
  const size_t b = nearPcm.size() - kTail;
  // With a silent far end there is nothing to cancel, so the speech must keep its level within 3
  // dB. This guards against a canceller that reaches a high ERLE by muting everything.
  EXPECT_NEAR(testing_support::RmsDbfs(out.data() + b, kTail), testing_support::RmsDbfs(nearPcm.data() + b, kTail),
              3.0);
}

struct DelayResult {
  std::mutex mu;
  std::condition_variable cv;
  // The value -2 means no report yet; the waiting test uses it to tell a report from a spurious
  // wakeup.
  int code = -2;
  int delay = -2;
};

// Fills both fields under the lock before notifying, so a waiter that sees the new code also sees
// the delay that belongs to it.
int OnDelay(void* user, int code, int delay) {
  auto* r = static_cast<DelayResult*>(user);
  std::lock_guard<std::mutex> l(r->mu);
  r->code = code;
  r->delay = delay;
  r->cv.notify_all();
  return 0;
}

// The detected delay, in both polarities, and the ERLE with it set as the
// echo delay, through the setter and through the configuration key.
TEST(AecRoom, DetectedDelayKeepsTheCancellation) {
  for (double gain : {kEchoGain, -kEchoGain}) {
    for (int route = 0; route < 2; ++route) {
      waudio_test::ModuleEnv env;
      const Pcm farPcm = FarSpeech();
      const Pcm nearPcm = Echo(farPcm, kEchoLag, gain);
      waudio::CWebRTCAECProcessor p;
      WAVEFORMATEX n = Fmt(kRate, 1), f = n, o = n;
      ASSERT_TRUE(p.Init(&n, &f, &o));
      p.EnableAEC(true);
      DelayResult r;
      ASSERT_TRUE(p.StartDelayDetect(&r, &OnDelay));
      // Each near frame meets the far frame queued seven frames before it
      // (the queue primes at eight), so the processor sees 150 - 70 ms.
      const int expected = 150 - 70;
      const Pcm out = RunRoom(p, farPcm, nearPcm);
      {
        std::unique_lock<std::mutex> l(r.mu);
        // The report may come after the last frame has been fed, so it is waited for here and not
        // expected when RunRoom returns.
        ASSERT_TRUE(r.cv.wait_for(l, std::chrono::seconds(30), [&] { return r.code != -2; }));
      }
      ASSERT_EQ(r.code, 1);
      EXPECT_NEAR(r.delay, expected, 10) << "gain " << gain;
      EXPECT_EQ(p.DetectedDelay(), r.delay);
      EXPECT_EQ(p.DelayInUse(), r.delay);
      EXPECT_FALSE(p.DelayAgnostic());

      // A fresh processor told the delay, without delay-agnostic estimation.
      waudio::CWebRTCAECProcessor q;
      WAVEFORMATEX n2 = Fmt(kRate, 1), f2 = n2, o2 = n2;
      ASSERT_TRUE(q.Init(&n2, &f2, &o2));
      if (route == 0) {
        q.SetEchoDelayTime(r.delay);
      } else {
        // The processor takes 80 off the key's value, so 80 is added first: a detected delay of 80
        // is written as 160 and comes back as 80, the same as through the setter.
        env.config()->Set("nerova.audio.aec.echotime", std::to_string(r.delay + 80).c_str());
        q.SetUpdateDelay(0);
      }
      EXPECT_EQ(q.DelayInUse(), r.delay);
      EXPECT_FALSE(q.DelayAgnostic());
      q.EnableAEC(true);
      const Pcm out2 = RunRoom(q, farPcm, nearPcm);
      EXPECT_GE(TailErle(nearPcm, out2), 20.0) << "gain " << gain << " route " << route;
    }
  }
}

}  // namespace

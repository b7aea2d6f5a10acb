// Frame-rate control, parameter scaling and the encoder thread, on a clock
// the test moves by hand.
#include "wvideo/videoencoderthread.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "encodetestsupport.h"
#include "testing/proxyservers.h"

namespace {

using enc_testing::FakeClock;
using WVideo::CFrameRateControl;
using WVideo::CVideoEncoderThread;
using WVideo::VideoParamScale;
using WVideo::VideoScaleParam;

// Clears the captured lines before installing the callback, so that the exact counts from LogCount
// cover a single test. The aliases of this class further down just give each group its own suite
// name.
class LogFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    enc_testing::ClearLog();
    WVideo_SetLogCallback(enc_testing::CaptureLog);
  }
  void TearDown() override { WVideo_SetLogCallback(nullptr); }
};

// ---------------------------------------------------------------------------
// Frame-rate control

using FrameRateControl = LogFixture;

// Compares the pictures let through with the lower of the target and the rate offered. For a
// target of 5 and a step of 33 ms over 4 s, 121 pictures are offered at about 30 a second, 5 x 4 =
// 20 should pass, and the tolerance is 1 + 20 / 10 = 3.
TEST_F(FrameRateControl, LetsThroughAboutTheTargetAndDropsTheFirstPicture) {
  struct Case {
    int target;
    uint32_t stepMs;
    int seconds;
  } cases[] = {{15, 10, 3}, {30, 10, 2}, {5, 33, 4}, {10, 100, 3}};
  for (const Case& c : cases) {
    FakeClock clock;
    CFrameRateControl frc;
    frc.SetClock(clock.Clock());
    frc.SetFrameRate(c.target);
    // This call sits outside the count, since the first picture starts the measurement and is
    // itself dropped.
    EXPECT_EQ(0, frc.AllowFrame()) << "the first picture opens the window";
    int passed = 0;
    const uint32_t pictures = c.seconds * 1000 / c.stepMs;
    for (uint32_t i = 0; i < pictures; ++i) {
      clock.Advance(c.stepMs);
      passed += frc.AllowFrame();
    }
    const int offered = static_cast<int>(1000 / c.stepMs);
    // Pacing can drop pictures but not add any, so the rate offered is the ceiling when it is
    // below the target.
    const int expected = std::min(c.target, offered) * c.seconds;
    EXPECT_NEAR(expected, passed, 1 + expected / 10) << "target " << c.target << " step " << c.stepMs;
  }
}

TEST_F(FrameRateControl, TwoPicturesAtTheSameMillisecondPassAtMostOnce) {
  FakeClock clock;
  CFrameRateControl frc;
  frc.SetClock(clock.Clock());
  frc.SetFrameRate(30);
  frc.AllowFrame();
  EXPECT_EQ(0, frc.AllowFrame()) << "no time has passed";
  // A frame at 30 a second lasts about 33 ms, so after 200 ms the next picture is well overdue.
  clock.Advance(200);
  EXPECT_EQ(1, frc.AllowFrame());
}

TEST_F(FrameRateControl, TargetIsKeptForZeroOrLessAndCappedAt30) {
  CFrameRateControl frc;
  EXPECT_EQ(15, frc.GetFrameRate());
  struct Case {
    int set, expect;
  } cases[] = {{0, 15}, {-4, 15}, {60, 30}, {31, 30}, {1, 1}, {0, 1}, {25, 25}};
  for (const Case& c : cases) {
    frc.SetFrameRate(c.set);
    EXPECT_EQ(c.expect, frc.GetFrameRate()) << c.set;
  }
  // The log shows the requested 60, not the 30 it was capped to.
  EXPECT_EQ(1, enc_testing::LogCount("INF:CFrameRateControl::SetFrameRate 60"));
}

// ---------------------------------------------------------------------------
// Parameter scaling

struct Listener : WVideo::IVideoBitRateListener {
  struct Call {
    uint32_t min, max, cur;
  };
  void OnBitRateRange(uint32_t min, uint32_t max, uint32_t cur) override { calls.push_back({min, max, cur}); }
  // Keeps the calls in order, so that a test can check both how many there were and what the
  // latest one said.
  std::vector<Call> calls;
};

// The order is width, height, frame rate, then bits per second. The first three share a type, so
// the compiler would not notice a swap.
VideoScaleParam User(uint16_t w, uint16_t h, uint16_t fps, uint32_t bps) { return {w, h, fps, bps}; }

VideoScaleParam Get(const VideoParamScale& s) {
  VideoScaleParam p;
  s.GetParam(&p);
  return p;
}

using ParamScale = LogFixture;

// The steps share one scaler and build on each other. At 500,000 bps the size holds and the rate
// falls to 10. At 300,000 the size drops to 800 x 448 too. A high target then restores both, which
// shows that going down is not final.
TEST_F(ParamScale, Profile1FollowsTheBitRateDownAndBackUp) {
  VideoParamScale s(7);
  EXPECT_EQ(1u, s.Profile());
  s.SetUserEncParam(User(1280, 720, 30, 2000000), kVideoCodecH264);
  EXPECT_EQ(1400000u, s.MaxBitRate());
  struct Step {
    uint32_t bps;
    uint16_t w, h, fps;
    uint32_t out;
  } steps[] = {
      {0, 1280, 720, 30, 1400000},  // after SetUserEncParam
      {500000, 1280, 720, 10, 500000},
      {300000, 800, 448, 10, 300000},
      {5000000, 1280, 720, 30, 1400000},  // capped at the maximum, back to class 4
  };
  for (const Step& st : steps) {
    // A 0 in the table means that no call is made, so the first row checks the state
    // SetUserEncParam left behind.
    if (st.bps != 0) s.SetBitRate(st.bps);
    const VideoScaleParam p = Get(s);
    EXPECT_EQ(st.w, p.nWidth) << st.bps;
    EXPECT_EQ(st.h, p.nHeight) << st.bps;
    EXPECT_EQ(st.fps, p.nFrameRate) << st.bps;
    EXPECT_EQ(st.out, p.nBitRate) << st.bps;
  }
}

// Bit rate -> size and rate for a full-HD camera at 30 fps (profile 1).
TEST_F(ParamScale, BitRateChoosesSizeAndRateFromTheLadders) {
  struct Case {
    uint32_t bps;
    uint16_t w, h, fps;
  } cases[] = {
      {3000000, 1920, 1080, 30}, {2000000, 1920, 1080, 20}, {1500000, 1920, 1080, 15},
      {900000, 1680, 944, 10},   {700000, 1440, 808, 10},  {100000, 480, 264, 10},
      {50000, 480, 264, 10},
  };
  for (const Case& c : cases) {
    // A fresh scaler for each row makes the result depend on the bit rate alone and not on the
    // steps taken before.
    VideoParamScale s(1);
    s.SetUserEncParam(User(1920, 1080, 30, 3000000), kVideoCodecH264);
    s.SetBitRate(c.bps);
    const VideoScaleParam p = Get(s);
    EXPECT_EQ(c.w, p.nWidth) << c.bps;
    EXPECT_EQ(c.h, p.nHeight) << c.bps;
    EXPECT_EQ(c.fps, p.nFrameRate) << c.bps;
    EXPECT_EQ(std::min<uint32_t>(c.bps, 3000000), p.nBitRate);
    // Both sides are multiples of 8 on each rung, for example 944 = 118 x 8 and 808 = 101 x 8.
    EXPECT_EQ(0u, p.nWidth % 8);
    EXPECT_EQ(0u, p.nHeight % 8);
  }
}

// The same user request for 30 frames a second gives 30, 20 or 15 depending on the profile, and
// the maximum bit rate falls along with it.
TEST_F(ParamScale, ProfilesCapTheFrameRateClass) {
  struct Case {
    uint32_t profile;
    int top;
    uint16_t fps;
    uint32_t max;
  } cases[] = {{1, 6, 30, 1400000}, {2, 4, 20, 900000}, {3, 2, 15, 719000}};
  for (const Case& c : cases) {
    VideoParamScale s(1);
    s.SetProfile(c.profile);
    s.SetUserEncParam(User(1280, 720, 30, 2000000), kVideoCodecH264);
    EXPECT_EQ(c.top, s.TopFrameRateClass()) << c.profile;
    EXPECT_EQ(c.max, s.MaxBitRate()) << c.profile;
    EXPECT_EQ(c.fps, Get(s).nFrameRate) << c.profile;
  }
}

TEST_F(ParamScale, H265UsesItsOwnTableAndFactors) {
  VideoParamScale s(1);
  s.SetUserEncParam(User(1280, 720, 30, 2000000), kVideoCodecH265);
  // For the same request H.264 allows 1,400,000, and 0.65 times that is 910,000.
  EXPECT_EQ(910000u, s.MaxBitRate());
  EXPECT_EQ(910000u, Get(s).nBitRate);
  // Profile 0 follows the user's bit rate through the factors: 2,000,000 /
  // 0.65 for 720p30, then back by the same factor.
  VideoParamScale z(2);
  z.SetProfile(0);
  z.SetUserEncParam(User(1280, 720, 30, 2000000), kVideoCodecH265);
  const VideoScaleParam p = Get(z);
  EXPECT_EQ(1280, p.nWidth);
  EXPECT_EQ(720, p.nHeight);
  EXPECT_EQ(30, p.nFrameRate);
  // The margin absorbs rounding: 2,000,000 / 0.65 is about 3,076,923.08, and dropping the fraction
  // before multiplying back gives slightly less than 2,000,000.
  EXPECT_NEAR(2000000.0, p.nBitRate, 2.0);
}

// Profile 0 keeps the user's size and frame rate; a bandwidth target below
// the user's bit rate holds the bit rate down, through window changes too.
TEST_F(ParamScale, Profile0HoldsTheBitRateToTheTargetAndFollowsTheWindow) {
  VideoParamScale s(3);
  s.SetProfile(0);
  s.SetUserEncParam(User(1280, 720, 25, 1200000), kVideoCodecH264);
  VideoScaleParam p = Get(s);
  EXPECT_EQ(1280, p.nWidth);
  EXPECT_EQ(720, p.nHeight);
  EXPECT_EQ(25, p.nFrameRate);
  EXPECT_EQ(1200000u, p.nBitRate) << "the user's bit rate at the user's size";
  // The rows run in order on one scaler, so each starts from the size and target the previous ones
  // left. The bit rate is signed and 64 bits wide to leave room for -1 beside any uint32_t value.
  struct Step {
    int64_t bps;        // SetBitRate, -1: none
    uint16_t wndW = 0;  // SetWndSize, 0: none
    uint16_t wndH = 0;
    uint16_t w, h;
    uint32_t out;  // 0: below the user's rate, above the last target
  } steps[] = {
      {100000, 0, 0, 1280, 720, 100000},                                        // held down; size and rate stay
      {0, 0, 0, 1280, 720, 100000},                                             // SetBitRate(0) is no target
      {5000000, 0, 0, 1280, 720, 1200000},                                      // never above the user's
      {-1, 640, 360, 640, 360, 0},                                              // the window's size, its rate
      {100000, 0, 0, 640, 360, 100000},    {-1, 1280, 720, 1280, 720, 100000},  // a new window keeps the target
  };
  for (const Step& st : steps) {
    // A 0 passes this test on purpose and reaches SetBitRate, while -1 skips the call.
    if (st.bps >= 0) s.SetBitRate(static_cast<uint32_t>(st.bps));
    if (st.wndW != 0) s.SetWndSize(st.wndW, st.wndH);
    p = Get(s);
    EXPECT_EQ(st.w, p.nWidth) << st.bps;
    EXPECT_EQ(st.h, p.nHeight) << st.bps;
    EXPECT_EQ(25, p.nFrameRate) << st.bps;
    if (st.out != 0) {
      EXPECT_EQ(st.out, p.nBitRate) << st.bps;
    } else {
      // The smaller window lowers the rate below the user's 1,200,000. It also has to stay above
      // 100,000, since the target of 5,000,000 had replaced that earlier limit.
      EXPECT_LT(p.nBitRate, 1200000u);
      EXPECT_GT(p.nBitRate, 100000u);
    }
  }
}

TEST_F(ParamScale, ASmallWindowCountsAs320x240) {
  VideoParamScale s(4);
  s.SetUserEncParam(User(1280, 720, 30, 2000000), kVideoCodecH264);
  s.SetWndSize(100, 100);
  // The size is raised to the minimum before it is logged, so the line shows 320 x 240 and not the
  // 100 x 100 passed in.
  EXPECT_EQ(1, enc_testing::LogCount("SetWndSize stmid[4] w[320] h[240]"));
  EXPECT_EQ(0, s.TopResolutionClass());
  EXPECT_EQ(300000u, s.MaxBitRate());
  const VideoScaleParam p = Get(s);
  EXPECT_EQ(300000u, p.nBitRate);
  // The bound is on the area, 480 x 272 = 130,560 pixels, because the shape follows the 16:9
  // camera and not the 4:3 window.
  EXPECT_LE(static_cast<uint32_t>(p.nWidth) * p.nHeight, 480u * 272u);
  // The same window again changes nothing and logs nothing.
  s.SetWndSize(100, 100);
  EXPECT_EQ(1, enc_testing::LogCount("SetWndSize stmid[4]"));
}

// Covers a target above the cap, a very wide and a very tall source, and a tiny one. The cap of
// 2040 is itself 255 x 8, so limiting a side does not break the rule that sides are multiples of
// 8.
TEST_F(ParamScale, AFittedSizeNeverExceeds2040) {
  struct Case {
    uint32_t tw, th, sw, sh;
  } cases[] = {{4096, 2160, 4096, 2160}, {1920, 1080, 3840, 400}, {3000, 3000, 400, 3000}, {8, 8, 4, 4}};
  for (const Case& c : cases) {
    uint16_t w = 0, h = 0;
    VideoParamScale::FitSize(c.tw, c.th, c.sw, c.sh, &w, &h);
    EXPECT_LE(w, 2040) << c.tw << "x" << c.th;
    EXPECT_LE(h, 2040) << c.tw << "x" << c.th;
    EXPECT_EQ(0, w % 8);
    EXPECT_EQ(0, h % 8);
  }
  uint16_t w = 0, h = 0;
  // The result keeps the shape of the 1280 x 720 source, not that of the 640 x 480 target: 800 /
  // 448 is about 1.79, close to 16:9.
  VideoParamScale::FitSize(640, 480, 1280, 720, &w, &h);
  EXPECT_EQ(800, w);
  EXPECT_EQ(448, h);
}

TEST_F(ParamScale, SixtyFramesPerSecondIsUnsupportedAndCountsAsThirty) {
  VideoParamScale s(5);
  s.SetUserEncParam(User(1280, 720, 60, 2000000), kVideoCodecH264);
  // At least one line is asked for, not exactly one, so the check does not depend on how often the
  // rate is examined.
  EXPECT_GE(enc_testing::LogCount("unsupport fps ,stmid[5] wFps[60]."), 1);
  EXPECT_EQ(6, s.TopFrameRateClass());
  EXPECT_EQ(1400000u, s.MaxBitRate());
  EXPECT_EQ(30, Get(s).nFrameRate);
}

TEST_F(ParamScale, TheListenerHearsOfRangeChanges) {
  VideoParamScale s(6);
  Listener l;
  s.SetListener(&l);
  // Registering calls the listener straight away with the current range, so it does not have to
  // wait for the first change.
  ASSERT_EQ(1u, l.calls.size()) << "told at once";
  EXPECT_EQ(60000u, l.calls[0].min);
  EXPECT_EQ(3000000u, l.calls[0].max);
  s.SetUserEncParam(User(1280, 720, 30, 2000000), kVideoCodecH264);
  ASSERT_FALSE(l.calls.empty());
  EXPECT_EQ(1400000u, l.calls.back().max);
  EXPECT_EQ(1400000u, l.calls.back().cur);
  // The baseline for the counts below. A real change must add exactly one call, and an unchanged
  // or refused value none.
  const size_t n = l.calls.size();
  s.SetVideoMinBitRate(60000);
  EXPECT_EQ(n, l.calls.size()) << "unchanged minimum";
  s.SetVideoMinBitRate(90000);
  ASSERT_EQ(n + 1, l.calls.size());
  EXPECT_EQ(90000u, l.calls.back().min);
  s.SetProfile(3);
  EXPECT_EQ(n + 2, l.calls.size());
  EXPECT_EQ(719000u, l.calls.back().max);
  s.SetProfile(9);
  EXPECT_EQ(n + 2, l.calls.size()) << "a profile above 3 is ignored";
  // The refused 9 must not replace the stored profile either.
  EXPECT_EQ(3u, s.Profile());
}

// ---------------------------------------------------------------------------
// Encoder thread

struct Sink {
  // Guards frames and keys while the encoder thread may be delivering. Tests that read the vectors
  // directly stop the thread first.
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::vector<uint8_t>> frames;
  std::vector<int> keys;
  // A static function, so it fits the plain callback pointer, with the Sink travelling in the user
  // argument. The bytes are copied because the test reads them after the callback has returned.
  static void OnData(void* user, const uint8_t* data, uint32_t len, int key) {
    auto* s = static_cast<Sink*>(user);
    std::lock_guard<std::mutex> g(s->mu);
    s->frames.emplace_back(data, data + len);
    // Added under the same lock as the frame, so index i means the same picture in both vectors.
    s->keys.push_back(key);
    s->cv.notify_all();
  }
  bool WaitFor(size_t n) {
    std::unique_lock<std::mutex> g(mu);
    // The limit is real time, not the test's clock, and turns a lost frame into a failure instead
    // of a hang. The predicate also covers frames that arrived before the wait began.
    return cv.wait_for(g, std::chrono::seconds(30), [&] { return frames.size() >= n; });
  }
  size_t Count() {
    std::lock_guard<std::mutex> g(mu);
    return frames.size();
  }
};


// Connects a real encoder thread to a recording sink and monitor, on clocks that move only when a
// test advances them. A test calls Make first, then starts the thread, sets the parameters and
// raises the encode flag, for without any of these no picture is encoded.
class EncoderThread : public LogFixture {
 protected:
  void SetUp() override {
    LogFixture::SetUp();
    WVideo::SetReportMonitor(&monitor_);
  }
  void TearDown() override {
    // Must come first: destroying the object joins its worker, which could otherwise still use the
    // monitor, the codecs or the sink while they are taken down.
    thread_.reset();
    WVideo::SetReportMonitor(nullptr);
    env_.TearDown();
    LogFixture::TearDown();
  }
  void Make(bool fakeHardware) {
    // The codecs have to be in place before the thread asks for an encoder. Both clocks are set
    // before Start, so the worker does not begin on real time.
    env_.SetUp(fakeHardware);
    thread_ = std::make_unique<CVideoEncoderThread>(12, &sink_, &Sink::OnData);
    thread_->SetClock(clock_.Clock());
    thread_->SetWallClock(clock_.WallClock());
  }
  // Writes one picture; when the thread's pacing lets it through, waits
  // until it has been encoded.
  void Feed(const std::vector<uint8_t>& picture, CFrameRateControl& mirror, size_t* expected) {
    thread_->WriteFrame(picture.data(), static_cast<uint32_t>(picture.size()));
    // AllowFrame changes the mirror's state, so it must run exactly once for each picture written,
    // or the two controls drift apart.
    if (mirror.AllowFrame()) {
      ++*expected;
      ASSERT_TRUE(sink_.WaitFor(*expected));
    }
  }

  enc_testing::CodecEnvironment env_;
  enc_testing::FakeMonitor monitor_;
  FakeClock clock_;
  Sink sink_;
  // Declared last and so destroyed first, before the sink and clocks it refers to.
  std::unique_ptr<CVideoEncoderThread> thread_;
};

// Counts the threads of the whole process. A second Stop does nothing, the object can be started
// again, and destroying it while it runs joins the worker too.
TEST_F(EncoderThread, StartsOneThreadAndJoinsItOnStopAndDestruction) {
  Make(false);
  const int before = testing_support::CountThreads();
  ASSERT_EQ(1, thread_->Start());
  EXPECT_EQ(before + 1, testing_support::CountThreads());
  thread_->Stop();
  EXPECT_EQ(before, testing_support::CountThreads());
  thread_->Stop();
  ASSERT_EQ(1, thread_->Start());
  EXPECT_EQ(before + 1, testing_support::CountThreads());
  thread_.reset();
  EXPECT_EQ(before, testing_support::CountThreads());
}

TEST_F(EncoderThread, NothingWithoutAnEncodeProcessorOrWithEncodingOff) {
  Make(false);
  const BITMAPINFOHEADER f = Yuv420Format(160, 120);
  EncParam p = VCodecTrialEncParam();
  uint32_t codec = kVideoCodecH264;
  // The codec is passed by pointer because the encoder actually chosen is reported back through
  // it.
  EXPECT_EQ(0, thread_->SetParam(&f, &p, &codec)) << "not started: no encode processor";
  ASSERT_EQ(1, thread_->Start());
  ASSERT_EQ(1, thread_->SetParam(&f, &p, &codec));
  EXPECT_EQ(kVideoCodecH264, codec);
  EXPECT_EQ(1, enc_testing::LogCount("INF:CVideoEncoderThread::SetParam stmid[12] w[160] h[120] fr[15] br[250000 "
                                     "bps] ikey[50]."));
  std::vector<uint8_t> picture(f.biSizeImage, 100);
  for (int i = 0; i < 20; ++i) {
    // Steps of 100 ms are longer than the 67 ms between frames at 15 a second, so pacing would let
    // pictures through and the flag is what holds them back.
    clock_.Advance(100);
    thread_->WriteFrame(picture.data(), static_cast<uint32_t>(picture.size()));
  }
  // Joining the worker before counting rules out a frame that arrives after the check.
  thread_->Stop();
  EXPECT_EQ(0u, sink_.Count()) << "the encode flag is off";
}

TEST_F(EncoderThread, EncodesPacedPicturesThroughX264WithTheHeader) {
  Make(false);
  ASSERT_EQ(1, thread_->Start());
  const BITMAPINFOHEADER f = Yuv420Format(160, 120);
  EncParam p = VCodecTrialEncParam();
  p.nFrameRate = 10;
  p.nBitRate = 400000;
  uint32_t codec = kVideoCodecH264;
  ASSERT_EQ(1, thread_->SetParam(&f, &p, &codec));
  thread_->SetEncodeFlag(1);
  FakeClock mirrorClock;
  CFrameRateControl mirror;
  mirror.SetClock(mirrorClock.Clock());
  // Must equal the nFrameRate given to the encoder, since the prediction holds only for the same
  // target.
  mirror.SetFrameRate(10);
  std::vector<uint8_t> picture(f.biSizeImage, 100);
  size_t expected = 0;
  for (int i = 0; i < 100; ++i) {
    clock_.Advance(20);
    mirrorClock.Advance(20);
    // Changes one byte each time, so consecutive pictures are not identical.
    picture[i % picture.size()] = static_cast<uint8_t>(i);
    ASSERT_NO_FATAL_FAILURE(Feed(picture, mirror, &expected));
  }
  // Two seconds at 50 pictures a second, paced to 10 a second.
  EXPECT_NEAR(20.0, static_cast<double>(expected), 2.0);
  thread_->Stop();
  ASSERT_EQ(expected, sink_.Count());
  enc_testing::H264Decoder decoder;
  int decoded = 0;
  for (size_t i = 0; i < sink_.frames.size(); ++i) {
    const auto& fr = sink_.frames[i];
    ASSERT_GE(fr.size(), 8u);
    const auto h = enc_testing::ParseHeader(fr.data());
    EXPECT_EQ(kVideoCodecH264, h.codec);
    EXPECT_EQ(160u, h.width);
    EXPECT_EQ(120u, h.height);
    EXPECT_EQ(static_cast<uint32_t>(sink_.keys[i]), h.key);
    // The encoded stream starts after the 8-byte header, and a frame of exactly 8 bytes carries no
    // picture data.
    if (fr.size() > 8) decoded += decoder.Decode(fr.data() + 8, fr.size() - 8);
  }
  // A decoder can hold pictures back, so the remainder is drained before counting. Two may still
  // be missing.
  decoded += decoder.Flush();
  EXPECT_GE(decoded, static_cast<int>(expected) - 2);
  EXPECT_EQ(1, sink_.keys[0]);
}

TEST_F(EncoderThread, APictureOfTheOldSizeIsNotEncoded) {
  Make(true);
  ASSERT_EQ(1, thread_->Start());
  const BITMAPINFOHEADER f = Yuv420Format(160, 120);
  EncParam p = VCodecTrialEncParam();
  p.nFrameRate = 30;
  uint32_t codec = kVideoCodecH264;
  ASSERT_EQ(1, thread_->SetParam(&f, &p, &codec));
  thread_->SetEncodeFlag(1);
  // 80 x 64 x 3 / 2 = 7,680 bytes, against the 28,800 that the configured 160 x 120 needs.
  std::vector<uint8_t> small(Yuv420Format(80, 64).biSizeImage);
  for (int i = 0; i < 3; ++i) {
    // At a target of 30 these steps leave time for pictures after the first to pass the pacing, so
    // it is their size that stops them.
    clock_.Advance(100);
    thread_->WriteFrame(small.data(), static_cast<uint32_t>(small.size()));
  }
  // A picture of the right size behind them: once it is out, the thread has
  // taken the others (the pool hands pictures out in order).
  std::vector<uint8_t> right(f.biSizeImage);
  clock_.Advance(100);
  thread_->WriteFrame(right.data(), static_cast<uint32_t>(right.size()));
  ASSERT_TRUE(sink_.WaitFor(1));
  thread_->Stop();
  EXPECT_EQ(1u, sink_.Count());
  // One call in total shows that the small pictures never reached the encoder, rather than being
  // encoded and thrown away afterwards.
  EXPECT_EQ(1, enc_testing::g_fakeCompressCalls.load());
}

// Statistics every five seconds, a report every second, and the deviation
// episode: 10 pictures a second against a target of 30 opens it, 30 a
// second closes it with one report. A bit-rate target below 1 kbps must not
// poison the means (it counts as no deviation).
TEST_F(EncoderThread, StatisticsReportsAndTheDeviationEpisode) {
  Make(true);
  ASSERT_EQ(1, thread_->Start());
  const BITMAPINFOHEADER f = Yuv420Format(160, 120);
  EncParam p = VCodecTrialEncParam();
  p.nFrameRate = 30;
  p.nBitRate = 500;  // below 1 kbps
  uint32_t codec = kVideoCodecH264;
  ASSERT_EQ(1, thread_->SetParam(&f, &p, &codec));
  ASSERT_TRUE(enc_testing::g_fakeOpens.load() >= 1);
  thread_->SetEncodeFlag(1);
  FakeClock mirrorClock;
  // Starts the mirror at the thread's present time, so that both rate controls see the same
  // timestamps from the first picture on.
  mirrorClock.now = clock_.now.load();
  CFrameRateControl mirror;
  mirror.SetClock(mirrorClock.Clock());
  mirror.SetFrameRate(30);
  std::vector<uint8_t> picture(f.biSizeImage, 50);
  size_t expected = 0;
  auto run = [&](uint32_t stepMs, uint32_t durationMs) {
    for (uint32_t t = 0; t < durationMs; t += stepMs) {
      clock_.Advance(stepMs);
      mirrorClock.Advance(stepMs);
      ASSERT_NO_FATAL_FAILURE(Feed(picture, mirror, &expected));
    }
  };
  // The extra 200 ms carry each run past its second five-second window, so that window is closed
  // and evaluated.
  ASSERT_NO_FATAL_FAILURE(run(100, 10200));  // two windows at 10 a second
  ASSERT_NO_FATAL_FAILURE(run(33, 10200));   // two windows at 30 a second
  thread_->Stop();

  const auto records = enc_testing::LogLines("\"title\":\"videncthr\"");
  ASSERT_GE(records.size(), 3u);
  // The target bit rate reads 0 because the record is in kbps and 500 bps falls below one. That is
  // the zero target the deviation must cope with.
  EXPECT_EQ(0u, records[0].find("{\"title\":\"videncthr\",\"stmid\":12,\"encid\":3,\"encmode\":1,\"uencbr\":0,"
                                "\"aencbr\":"))
      << records[0];
  EXPECT_NE(std::string::npos, records[0].find("\"uencfr\":30,\"aencfr\":10,\"encwidth\":160,\"encheight\":120}"))
      << records[0];

  std::lock_guard<std::mutex> g(monitor_.mu);
  ASSERT_GE(monitor_.encInfo.size(), 15u);
  EXPECT_EQ(12u, monitor_.encInfo[0].id);
  EXPECT_NEAR(10, monitor_.encInfo[0].fps, 1);
  // At 10 frames a second this is 12 x 8 x 10 = 960 bps. It is computed from the reported rate, so
  // a rate of 9 or 11 still matches.
  EXPECT_EQ(12 * 8 * monitor_.encInfo[0].fps, monitor_.encInfo[0].bps) << "12 bytes a frame";
  EXPECT_EQ(160, monitor_.encInfo[0].w);
  EXPECT_EQ(120, monitor_.encInfo[0].h);
  ASSERT_EQ(1u, monitor_.encDev.size());
  const auto& d = monitor_.encDev[0];
  EXPECT_EQ(12u, d.id);
  // The two slow windows of five seconds each make up the reported length.
  EXPECT_NEAR(10000, d.dur, 500);
  // A target of 30 with 10 delivered gives (30 - 10) / 30 = 2/3.
  EXPECT_NEAR(2.0 / 3.0, d.fpsDev, 0.05);
  EXPECT_TRUE(std::isfinite(d.brDev));
  EXPECT_EQ(0.0, d.brDev);
}

// The result is the shortfall as a share of the target: (30 - 15) / 30 = 0.5, and a negative value
// when more arrives than asked, (10 - 20) / 10 = -1. A zero target returns 0 before any division,
// which keeps infinities out of the means.
TEST(EncoderThreadDeviation, AZeroTargetGivesNoDeviation) {
  EXPECT_EQ(0.0, CVideoEncoderThread::Deviation(0, 0));
  EXPECT_EQ(0.0, CVideoEncoderThread::Deviation(0, 25));
  EXPECT_DOUBLE_EQ(0.5, CVideoEncoderThread::Deviation(30, 15));
  EXPECT_DOUBLE_EQ(-1.0, CVideoEncoderThread::Deviation(10, 20));
}

}  // namespace

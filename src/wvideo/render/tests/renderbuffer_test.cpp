// Pacing of received video on a hand-moved clock: the jitter estimate, the
// play clock it moves, faster play of a long queue, overflow, clock resets,
// late frames and the stall and late-play records.
#include "wvideo/render/videorenderbuffer.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "mediacommon/playsync.h"
#include "testing/renderbuffertestutil.h"

namespace {

using rendertest::CodedFrame;
using rendertest::FakeClock;
using rendertest::FrameStamp;
using rendertest::VideoLogCapture;
using wvideo::CVideoRenderBuffer;
using wvideo::JitterBuffer;
using wvideo::JitterBufferUpdataCallBack;
using wvideo::RenderFrameAllocator;

struct RecordingJitterCallback : JitterBufferUpdataCallBack {
  std::vector<int32_t> updates;
  void OnJitterUpdate(int32_t d) override { updates.push_back(d); }
};

TEST(JitterBufferTest, ComesDownOnlyAtThe51stEarlierFrameByAThird) {
  RecordingJitterCallback cb;
  JitterBuffer jb(&cb);
  jb.Update(1000, 1100);  // delay 100: the base
  EXPECT_EQ(jb.CurrentDelay(), 100);
  for (int i = 1; i <= 50; ++i) jb.Update(1000 + 40 * i, 1000 + 40 * i + 70);
  EXPECT_EQ(jb.CurrentDelay(), 100) << "50 earlier frames leave the estimate";
  EXPECT_TRUE(cb.updates.empty());
  jb.Update(1000 + 40 * 51, 1000 + 40 * 51 + 70);
  EXPECT_EQ(jb.CurrentDelay(), 90);
  ASSERT_EQ(cb.updates.size(), 1u);
  EXPECT_EQ(cb.updates[0], -10);
}

TEST(JitterBufferTest, FollowsALaterArrivalAtOnceAndALateFrameBreaksTheRun) {
  RecordingJitterCallback cb;
  JitterBuffer jb(&cb);
  jb.Update(1000, 1100);
  for (int i = 1; i <= 30; ++i) jb.Update(1000 + 40 * i, 1000 + 40 * i + 70);
  jb.Update(3000, 3250);  // 250 late
  EXPECT_EQ(jb.CurrentDelay(), 250);
  ASSERT_EQ(cb.updates.size(), 1u);
  EXPECT_EQ(cb.updates[0], 150);
  // The run counts from zero again: 50 more early frames change nothing.
  for (int i = 1; i <= 50; ++i) jb.Update(3000 + 40 * i, 3000 + 40 * i + 240);
  EXPECT_EQ(jb.CurrentDelay(), 250);
  // The latest arrival seen since the last step down is still the 250 one:
  // the third of nothing is below 2, so the estimate comes down by 1.
  jb.Update(3000 + 40 * 51, 3000 + 40 * 51 + 240);
  EXPECT_EQ(jb.CurrentDelay(), 249);
}

TEST(JitterBufferTest, AThirdBelowTwoLowersByOne) {
  RecordingJitterCallback cb;
  JitterBuffer jb(&cb);
  jb.Update(1000, 1100);
  for (int i = 1; i <= 51; ++i) jb.Update(1000 + 40 * i, 1000 + 40 * i + 97);
  EXPECT_EQ(jb.CurrentDelay(), 99);
}

// Frames arrive on a schedule; the buffer is polled every millisecond and the
// time each frame comes out is noted by its time stamp.
class PacingSim {
 public:
  explicit PacingSim(uint32_t streamId = 7) : buffer_(&alloc_, streamId, clock_.Source(), nullptr) {}

  void Schedule(uint32_t arrival, uint32_t ts, bool key = false) { arrivals_.emplace(arrival, std::make_pair(ts, key)); }
  // Frames every 40 ms: time stamps from ts0, arriving delay ms later.
  void Steady(uint32_t ts0, int count, uint32_t delay, uint32_t arrival0) {
    for (int i = 0; i < count; ++i) Schedule(arrival0 + 40 * i + delay, ts0 + 40 * i, i == 0);
  }
  void RunUntil(uint32_t t) {
    while (clock_.now < t) {
      ++clock_.now;
      auto range = arrivals_.equal_range(clock_.now);
      for (auto it = range.first; it != range.second; ++it) {
        auto f = CodedFrame(3, it->second.second, 320, 240, it->second.first);
        EXPECT_TRUE(buffer_.Push(f.data(), static_cast<uint32_t>(f.size()), it->second.first, it->second.second));
      }
      Drain();
    }
  }
  void Drain() {
    for (;;) {
      uint32_t wait = 10;
      CVideoRenderBuffer::Frame f = buffer_.Pop(&wait);
      EXPECT_GE(wait, 10u);
      EXPECT_LE(wait, 2000u);
      if (!f.buffer) break;
      released_[FrameStamp(f.buffer->GetData())] = clock_.now;
      order_.push_back(FrameStamp(f.buffer->GetData()));
      buffer_.Free(f.buffer);
    }
  }

  FakeClock clock_;
  RenderFrameAllocator alloc_;
  CVideoRenderBuffer buffer_;
  std::multimap<uint32_t, std::pair<uint32_t, bool>> arrivals_;
  std::map<uint32_t, uint32_t> released_;
  std::vector<uint32_t> order_;
};

TEST(RenderBufferPacingTest, SteadyFramesComeOut40msApart) {
  PacingSim sim;
  const uint32_t t0 = sim.clock_.now;
  sim.Steady(10000, 50, 100, t0);
  sim.RunUntil(t0 + 50 * 40 + 500);
  ASSERT_EQ(sim.released_.size(), 50u);
  for (int i = 1; i < 50; ++i) {
    const int gap = static_cast<int>(sim.released_[10000 + 40 * i] - sim.released_[10000 + 40 * (i - 1)]);
    EXPECT_NEAR(gap, 40, 1) << "frame " << i;
  }
}

TEST(RenderBufferPacingTest, AGrowingDelayMovesThePlayTimeBackAndKeepsThePace) {
  PacingSim sim;
  const uint32_t t0 = sim.clock_.now;
  // 20 frames with 100 ms of delay, then the network adds 200 ms.
  sim.Steady(10000, 20, 100, t0);
  for (int i = 20; i < 60; ++i) sim.Schedule(t0 + 40 * i + 300, 10000 + 40 * i);
  sim.RunUntil(t0 + 60 * 40 + 1000);
  EXPECT_EQ(sim.buffer_.JitterOffset(), 200) << "the estimate follows the later arrival at once";
  ASSERT_EQ(sim.released_.size(), 60u);
  // After the step the frames come out 40 ms apart again, each no earlier
  // than it arrived.
  for (int i = 22; i < 60; ++i) {
    const int gap = static_cast<int>(sim.released_[10000 + 40 * i] - sim.released_[10000 + 40 * (i - 1)]);
    EXPECT_NEAR(gap, 40, 1) << "frame " << i;
  }
  // Played 200 ms later than before the step: the delay is absorbed, not
  // dropped, and no frame waits for long after it came.
  const uint32_t lag = sim.released_[10000 + 40 * 59] - (t0 + 40 * 59 + 300);
  EXPECT_LE(lag, 5u);
}

TEST(RenderBufferPacingTest, AQueueOfThreeSecondsPlaysAtOneAndAHalfUntilBelowTwo) {
  PacingSim sim;
  const uint32_t t0 = sim.clock_.now;
  for (int i = 0; i <= 75; ++i) sim.Schedule(t0 + 1, 10000 + 40 * i, i == 0);  // spans 3000 ms
  sim.RunUntil(t0 + 2);
  EXPECT_DOUBLE_EQ(sim.buffer_.Rate(), 1.5);
  // Play on; the rate comes back to 1 once a sync sees less than 2 s queued.
  double lastRate = 1.5;
  uint32_t changedAt = 0;
  while (sim.clock_.now < t0 + 4000 && changedAt == 0) {
    sim.RunUntil(sim.clock_.now + 1);
    if (sim.buffer_.Rate() != lastRate) changedAt = sim.clock_.now;
  }
  ASSERT_NE(changedAt, 0u) << "the rate never came back";
  EXPECT_DOUBLE_EQ(sim.buffer_.Rate(), 1.0);
  EXPECT_EQ(changedAt - t0, 1u + 2001) << "at the first sync after the one at the start";
  // 2001 ms at 1.5 played about 3000 ms of frames: less than 2 s remain.
  EXPECT_LT(sim.buffer_.QueuedFrames(), 50u);
  // While it ran at 1.5, frames came out 40 / 1.5 ms apart.
  const int gap = static_cast<int>(sim.released_[10000 + 40 * 20] - sim.released_[10000 + 40 * 10]);
  EXPECT_NEAR(gap, 400 / 1.5, 3);
}

TEST(RenderBufferPacingTest, AKeyFrameWithFourSecondsQueuedClearsTheQueue) {
  struct Case {
    uint32_t span;
    bool cleared;
  };
  for (const Case c : {Case{3999, false}, Case{4000, true}}) {
    VideoLogCapture log;
    FakeClock clock;
    RenderFrameAllocator alloc;
    CVideoRenderBuffer buffer(&alloc, 9, clock.Source(), nullptr);
    auto first = CodedFrame(3, true, 320, 240, 10000);
    ASSERT_TRUE(buffer.Push(first.data(), static_cast<uint32_t>(first.size()), 10000, true));
    auto last = CodedFrame(3, false, 320, 240, 10000 + c.span);
    ASSERT_TRUE(buffer.Push(last.data(), static_cast<uint32_t>(last.size()), 10000 + c.span, false));
    auto key = CodedFrame(3, true, 320, 240, 10000 + c.span + 40);
    ASSERT_TRUE(buffer.Push(key.data(), static_cast<uint32_t>(key.size()), 10000 + c.span + 40, true));
    EXPECT_EQ(buffer.QueuedFrames(), c.cleared ? 1u : 3u) << "span " << c.span;
    EXPECT_EQ(log.Count("ERR:Render buffer overflow, smtID:9."), c.cleared ? 1 : 0) << "span " << c.span;
    if (c.cleared) {
      uint32_t wait = 0;
      CVideoRenderBuffer::Frame f = buffer.Pop(&wait);
      ASSERT_NE(f.buffer, nullptr) << "the clocks restart from the key frame";
      EXPECT_EQ(FrameStamp(f.buffer->GetData()), 10000 + c.span + 40);
      buffer.Free(f.buffer);
    }
  }
}

TEST(RenderBufferPacingTest, AFrameSixSecondsAheadResetsTheClockAndPlaysAtOnce) {
  VideoLogCapture log;
  PacingSim sim;
  const uint32_t t0 = sim.clock_.now;
  sim.Steady(10000, 5, 50, t0);
  sim.RunUntil(t0 + 400);
  ASSERT_EQ(sim.released_.size(), 5u);
  sim.Schedule(t0 + 401, 10000 + 160 + 6000);
  sim.RunUntil(t0 + 401);
  EXPECT_EQ(log.Count("reset time"), 1);
  EXPECT_EQ(sim.released_.count(10000 + 160 + 6000), 1u);
  EXPECT_EQ(sim.released_[10000 + 160 + 6000], t0 + 401);
}

TEST(RenderBufferPacingTest, ALateFrameComesOutAtOnceWithoutHoldingTheOthers) {
  PacingSim sim;
  const uint32_t t0 = sim.clock_.now;
  sim.Steady(10000, 30, 100, t0);
  sim.arrivals_.erase(std::find_if(sim.arrivals_.begin(), sim.arrivals_.end(),
                                   [](const auto& a) { return a.second.first == 10000 + 40 * 10; }));
  // Frame 10 arrives after frame 14, out of order.
  sim.Schedule(t0 + 40 * 14 + 100 + 5, 10000 + 40 * 10);
  sim.RunUntil(t0 + 30 * 40 + 1000);
  ASSERT_EQ(sim.released_.size(), 30u);
  EXPECT_LE(sim.released_[10000 + 40 * 10] - (t0 + 40 * 14 + 105), 1u) << "a frame past its time is not held";
  // The frames after it keep their pace.
  for (int i = 16; i < 30; ++i) {
    const int gap = static_cast<int>(sim.released_[10000 + 40 * i] - sim.released_[10000 + 40 * (i - 1)]);
    EXPECT_NEAR(gap, 40, 1) << "frame " << i;
  }
}

// The keys of a one-line JSON record, in order.
std::vector<std::string> Keys(const std::string& json) {
  std::vector<std::string> keys;
  size_t pos = 0;
  while ((pos = json.find("\":", pos)) != std::string::npos) {
    const size_t start = json.rfind('"', pos - 1);
    keys.push_back(json.substr(start + 1, pos - start - 1));
    ++pos;
  }
  return keys;
}

uint32_t Field(const std::string& json, const std::string& key) {
  const size_t p = json.find("\"" + key + "\":");
  if (p == std::string::npos) return 0xFFFFFFFFu;
  return static_cast<uint32_t>(std::stoul(json.substr(p + key.size() + 3)));
}

TEST(RenderBufferRecordsTest, AGapOf500msIsOneStallInTheNextStuckRecord) {
  VideoLogCapture log;
  PacingSim sim(12);
  const uint32_t t0 = sim.clock_.now;
  // Six seconds of smooth frames, the sender pauses 500 ms, then smooth again.
  sim.Steady(10000, 150, 100, t0);
  const uint32_t resume = 10000 + 150 * 40 + 460;
  for (int i = 0; i < 50; ++i) sim.Schedule(t0 + (resume - 10000) + 40 * i + 100, resume + 40 * i);
  sim.RunUntil(t0 + 150 * 40 + 460 + 50 * 40 + 500);
  auto records = log.Matching("\"title\":\"videostuck\"");
  ASSERT_EQ(records.size(), 1u) << "one record, written when the stall closed";
  const std::string& r = records[0];
  EXPECT_EQ(Keys(r), (std::vector<std::string>{"title", "stmid", "stuckcount", "stucktime", "duration"}));
  EXPECT_EQ(Field(r, "stmid"), 12u);
  EXPECT_EQ(Field(r, "stuckcount"), 1u);
  EXPECT_GE(Field(r, "stucktime"), 500u);
  EXPECT_LE(Field(r, "stucktime"), 560u);
  EXPECT_GE(Field(r, "duration"), 5000u);
}

TEST(RenderBufferRecordsTest, SmoothPlayWritesNoStuckRecord) {
  VideoLogCapture log;
  PacingSim sim;
  const uint32_t t0 = sim.clock_.now;
  sim.Steady(10000, 300, 100, t0);
  sim.RunUntil(t0 + 300 * 40 + 500);
  EXPECT_EQ(log.Count("videostuck"), 0);
}

// The audio side's clock, on the same hand-moved time as the buffer.
FakeClock* g_audioClock = nullptr;
uint32_t AudioTick() { return g_audioClock->now; }

TEST(RenderBufferRecordsTest, LatePlayRecordHasNoTitleAndItsKeysInOrder) {
  VideoLogCapture log;
  PacingSim sim(5);
  g_audioClock = &sim.clock_;
  CAVPlaySyncTime audio(&AudioTick);
  sim.buffer_.SetSyncTime(&audio);
  const uint32_t t0 = sim.clock_.now;
  sim.Steady(10000, 200, 100, t0);
  // Frame 150 comes 500 ms late. Against the shared clock it plays late at
  // once; the next frame, on time, closes the late period more than five
  // seconds into the window.
  sim.arrivals_.erase(std::find_if(sim.arrivals_.begin(), sim.arrivals_.end(),
                                   [](const auto& a) { return a.second.first == 10000 + 40 * 150; }));
  sim.Schedule(t0 + 40 * 150 + 600, 10000 + 40 * 150);
  while (sim.clock_.now < t0 + 200 * 40 + 1000) {
    // Audio plays frames' time 100 ms after they were sent, and says so often.
    if ((sim.clock_.now - t0) % 500 == 0) audio.SetPlayTime(10000 + (sim.clock_.now - t0) - 100);
    sim.RunUntil(sim.clock_.now + 1);
  }
  auto records = log.Matching("\"usyccount\"");
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(Keys(records[0]), (std::vector<std::string>{"stmid", "usyccount", "usyctime"}));
  EXPECT_EQ(records[0].find("title"), std::string::npos);
  EXPECT_EQ(Field(records[0], "stmid"), 5u);
  EXPECT_EQ(Field(records[0], "usyccount"), 1u);
  // Open from its release until the next frame's, 20 ms later.
  EXPECT_GE(Field(records[0], "usyctime"), 19u);
  EXPECT_LE(Field(records[0], "usyctime"), 41u);
  sim.buffer_.SetSyncTime(nullptr);
}

TEST(RenderBufferPacingTest, AFreshSharedClockPacesTheFramesAndAStaleOneIsLeft) {
  PacingSim sim;
  g_audioClock = &sim.clock_;
  CAVPlaySyncTime audio(&AudioTick);
  sim.buffer_.SetSyncTime(&audio);
  const uint32_t t0 = sim.clock_.now;
  // The shared clock is 300 ms behind the frames' arrival: frames wait for it.
  audio.SetPlayTime(10000 - 300);
  sim.Steady(10000, 170, 0, t0 + 1);
  sim.RunUntil(t0 + 20 * 40 + 300);
  ASSERT_GE(sim.released_.size(), 20u);
  EXPECT_NEAR(static_cast<int>(sim.released_[10000] - t0), 300, 2);
  EXPECT_NEAR(static_cast<int>(sim.released_[10000 + 40 * 19] - t0), 40 * 19 + 300, 2);
  // Not set for four seconds, it no longer counts: the local clock carries on
  // from where it was, so the frames keep their pace.
  sim.RunUntil(t0 + 40 * 170 + 1000);
  ASSERT_EQ(sim.released_.size(), 170u);
  for (int i = 21; i < 170; ++i) {
    const int gap = static_cast<int>(sim.released_[10000 + 40 * i] - sim.released_[10000 + 40 * (i - 1)]);
    EXPECT_NEAR(gap, 40, 1) << "frame " << i;
  }
  sim.buffer_.SetSyncTime(nullptr);
}

TEST(RenderBufferPacingTest, FramesKeepTheirPaceAcrossTheSendersClockWrap) {
  PacingSim sim;
  const uint32_t t0 = sim.clock_.now;
  const uint32_t ts0 = 0x7FFFFFFu - 40 * 10;  // wraps after ten frames
  for (int i = 0; i < 30; ++i) sim.Schedule(t0 + 40 * i + 100, (ts0 + 40 * i) & 0x7FFFFFFu, i == 0);
  sim.RunUntil(t0 + 30 * 40 + 1000);
  ASSERT_EQ(sim.order_.size(), 30u);
  for (int i = 1; i < 30; ++i) {
    const uint32_t a = (ts0 + 40 * (i - 1)) & 0x7FFFFFFu;
    const uint32_t b = (ts0 + 40 * i) & 0x7FFFFFFu;
    EXPECT_NEAR(static_cast<int>(sim.released_[b] - sim.released_[a]), 40, 1) << "frame " << i;
  }
}

}  // namespace

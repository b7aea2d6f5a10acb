// The watermark timer on a fake clock: the visible phase with its
// placements every 4 s, the hidden phase, the period, turning off, leaving
// the room, and periods of 0 minutes or less.
#include "screens/room/watermarkmanager.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/reactive/observable.h"
#include "platform/reactive/subject.h"
#include "testing/faketicks.h"

namespace {

using platform::reactive::Disposable;
using platform::reactive::Subject;
using platform::reactive::Unit;
using room::WaterMarkManager;

using WaterMarkFakeTicks = testing_support::FakeTicks;

// Every value the manager sends, with the fake clock's time (ms).
struct WaterMarkSent {
  uint64_t at;
  bool shown;
  bool operator==(const WaterMarkSent&) const = default;
};

// Builds one line such as "Y@0 Y@4000 N@30000 ", so that a failed comparison shows the whole
// timeline. The space after the last entry is part of the text, and literals compared with it need
// it too.
std::string WaterMarkText(const std::vector<WaterMarkSent>& sent) {
  std::string s;
  for (const auto& v : sent) s += (v.shown ? "Y@" : "N@") + std::to_string(v.at) + " ";
  return s;
}

class WaterMarkManagerTest : public ::testing::Test {
 protected:
  void SetUp() override { Make(); }
  // The old manager goes first, so its ticks and its watch on roomExit_ end before a new one
  // starts on the same clock. The watch passes onLeave as both callbacks of the subscription, so a
  // room exit and the completion of roomExit_ reach the manager in the same way.
  void Make() {
    manager_.reset();
    manager_ = std::make_unique<WaterMarkManager>(ticks_, [this](std::function<void()> onLeave) {
      ++watches_;
      return roomExit_.Subscribe([onLeave](const Unit&) { onLeave(); }, [onLeave] { onLeave(); });
    });
    // Subscribing does not deliver the current state: the tests expect the first recorded value to
    // come from OnSetWaterMark, with no false ahead of it.
    sub_ = manager_->displaySubject().Subscribe([this](const bool& shown) { sent_.push_back({ticks_.now(), shown}); });
  }
  // What was sent from `from` ms (inclusive) up to `to` ms (inclusive).
  std::vector<WaterMarkSent> Between(uint64_t from, uint64_t to) const {
    std::vector<WaterMarkSent> out;
    for (const auto& v : sent_)
      if (v.at >= from && v.at <= to) out.push_back(v);
    return out;
  }
  // One visible phase starting at t0: true at t0, t0 + 4 s, …, t0 + 28 s,
  // then false at t0 + 30 s.
  static std::vector<WaterMarkSent> Phase(uint64_t t0) {
    std::vector<WaterMarkSent> out;
    for (uint64_t s = 0; s <= 28; s += 4) out.push_back({t0 + s * 1000, true});
    out.push_back({t0 + 30000, false});
    return out;
  }

  // ticks_ and roomExit_ stand above manager_ because it is built on both, and members are
  // destroyed in reverse order.
  WaterMarkFakeTicks ticks_;
  Subject<Unit> roomExit_;
  int watches_ = 0;
  std::unique_ptr<WaterMarkManager> manager_;
  std::vector<WaterMarkSent> sent_;
  Disposable sub_;
};

TEST_F(WaterMarkManagerTest, OneMinutePeriodShowsEveryFourSecondsForThirtyAndAgainEachPeriod) {
  EXPECT_FALSE(manager_->isDisplayed());
  manager_->OnSetWaterMark(true, 1);
  EXPECT_TRUE(manager_->isDisplayed());  // at once
  ticks_.AdvanceTo(29999);
  EXPECT_TRUE(manager_->isDisplayed());
  ticks_.AdvanceTo(30000);
  EXPECT_FALSE(manager_->isDisplayed());
  ticks_.AdvanceTo(59999);
  EXPECT_EQ(WaterMarkText(sent_), WaterMarkText(Phase(0))) << "eight placements, then hidden until the period ends";
  ticks_.AdvanceTo(60000);
  EXPECT_TRUE(manager_->isDisplayed());
  ticks_.AdvanceTo(185000);
  std::vector<WaterMarkSent> expected = Phase(0);
  // The stop at 185000 cuts into the phase that starts at 180000: of its nine values, those at
  // 180000 and 184000 remain.
  for (uint64_t t0 : {60000u, 120000u, 180000u})
    for (const auto& v : Phase(t0))
      if (v.at <= 185000) expected.push_back(v);
  EXPECT_EQ(WaterMarkText(sent_), WaterMarkText(expected));
}

TEST_F(WaterMarkManagerTest, PeriodIsTheMinutesTimesSixty) {
  manager_->OnSetWaterMark(true, 3);
  ticks_.AdvanceTo(179999);
  EXPECT_FALSE(manager_->isDisplayed());
  EXPECT_EQ(Between(30001, 179999).size(), 0u);
  ticks_.AdvanceTo(180000);
  EXPECT_TRUE(manager_->isDisplayed());
  EXPECT_EQ(WaterMarkText(Between(180000, 180000)), "Y@180000 ");
}

TEST_F(WaterMarkManagerTest, TurningOffMidPhaseHidesAtOnceAndNothingFollows) {
  manager_->OnSetWaterMark(true, 1);
  ticks_.AdvanceTo(10000);
  sent_.clear();
  manager_->OnSetWaterMark(false, 1);
  EXPECT_FALSE(manager_->isDisplayed());
  EXPECT_EQ(WaterMarkText(sent_), "N@10000 ");
  ticks_.AdvanceTo(10 * 60000);
  EXPECT_EQ(WaterMarkText(sent_), "N@10000 ") << "no further value";
  EXPECT_EQ(ticks_.running(), 0u);
}

TEST_F(WaterMarkManagerTest, TurningOnAgainRestartsThePeriodAndThePhase) {
  manager_->OnSetWaterMark(true, 1);
  ticks_.AdvanceTo(45000);  // hidden phase
  EXPECT_FALSE(manager_->isDisplayed());
  sent_.clear();
  // Switched on again without being switched off first. The new cycle counts from 45000, so its
  // phase ends at 75000 and the next begins at 165000; a leftover one-minute timer would show up
  // as an extra Y@60000.
  manager_->OnSetWaterMark(true, 2);
  ticks_.AdvanceTo(45000 + 2 * 60000);
  std::vector<WaterMarkSent> expected = Phase(45000);
  expected.push_back({45000 + 120000, true});
  EXPECT_EQ(WaterMarkText(sent_), WaterMarkText(expected)) << "the old period's timer no longer fires at 60 s";
}

TEST_F(WaterMarkManagerTest, APeriodOfZeroMinutesOrLessShowsOnePhaseWithoutRepeating) {
  for (int64_t minutes : {int64_t{0}, int64_t{-1}, std::numeric_limits<int64_t>::min()}) {
    sent_.clear();
    // Ends the previous round; a false it may send is dropped by the second clear. The smallest
    // int64_t is among the values because converting it to milliseconds by plain multiplication
    // would overflow.
    manager_->OnSetWaterMark(false, 0);
    sent_.clear();
    const uint64_t t0 = ticks_.now();
    manager_->OnSetWaterMark(true, minutes);
    ticks_.AdvanceTo(t0 + 30 * 60000);
    EXPECT_EQ(WaterMarkText(sent_), WaterMarkText(Phase(t0))) << minutes;
    EXPECT_FALSE(manager_->isDisplayed()) << minutes;
    // No timer is left although nothing switched the mark off: without a period, the phase ends
    // its own ticks after 30 s.
    EXPECT_EQ(ticks_.running(), 0u) << minutes;
  }
}

TEST_F(WaterMarkManagerTest, PeriodInMillisecondsIsBounded) {
  struct Case {
    int64_t minutes;
    uint32_t ms;
  } cases[] = {
      {0, 0},
      {-5, 0},
      {1, 60000},
      {30, 1800000},
      {71582, 4294920000u},  // the last whole minute that fits
      {71583, std::numeric_limits<uint32_t>::max()},
      {std::numeric_limits<int64_t>::max(), std::numeric_limits<uint32_t>::max()},
  };
  // 71583 minutes are 4294980000 ms, above the uint32_t limit of 4294967295. Wrapped round, that
  // would be a period of 12704 ms, so the result stays at the limit instead. Zero and negative
  // minutes give 0, the case that shows one phase without repeating.
  for (const Case& c : cases) EXPECT_EQ(WaterMarkManager::PeriodMs(c.minutes), c.ms) << c.minutes;
}

TEST_F(WaterMarkManagerTest, LeavingTheRoomTurnsItOff) {
  manager_->OnSetWaterMark(true, 1);
  EXPECT_EQ(watches_, 1);
  ticks_.AdvanceTo(5000);
  sent_.clear();
  roomExit_.OnNext(Unit{});
  EXPECT_FALSE(manager_->isDisplayed());
  EXPECT_EQ(WaterMarkText(sent_), "N@5000 ");
  ticks_.AdvanceTo(10 * 60000);
  EXPECT_EQ(WaterMarkText(sent_), "N@5000 ") << "no new phase after the room is left";
  EXPECT_EQ(ticks_.running(), 0u);

  // The next room switches it on again; its own leave is watched anew.
  manager_->OnSetWaterMark(true, 1);
  EXPECT_EQ(watches_, 2);
  EXPECT_TRUE(manager_->isDisplayed());
  manager_->roomLeft();
  EXPECT_FALSE(manager_->isDisplayed());
  EXPECT_EQ(ticks_.running(), 0u);
}

TEST_F(WaterMarkManagerTest, TheRoomServiceGoingAwayTurnsItOffAndALeftRoomShowsNothing) {
  manager_->OnSetWaterMark(true, 1);
  ticks_.AdvanceTo(40000);
  ticks_.AdvanceTo(60000);
  EXPECT_TRUE(manager_->isDisplayed());
  // Completion arrives through the watch's second callback, not the one a room exit uses. It comes
  // at 60000, when the second phase has just begun, so there is a visible mark to hide.
  roomExit_.OnCompleted();  // the room's service is destroyed
  EXPECT_FALSE(manager_->isDisplayed());
  ticks_.AdvanceTo(5 * 60000);
  EXPECT_FALSE(manager_->isDisplayed());
  // A setting that arrives once the room is gone starts nothing.
  sent_.clear();
  manager_->OnSetWaterMark(true, 1);
  EXPECT_FALSE(manager_->isDisplayed());
  ticks_.AdvanceTo(10 * 60000);
  // A false is allowed here but a true is not: the late setting must not show the mark even for a
  // moment.
  for (const auto& v : sent_) EXPECT_FALSE(v.shown) << v.at;
  EXPECT_EQ(ticks_.running(), 0u);
}

TEST_F(WaterMarkManagerTest, AScreenOpenedMidPhaseReadsTheCurrentState) {
  manager_->OnSetWaterMark(true, 1);
  ticks_.AdvanceTo(10000);
  // Since subscribing does not deliver the current state, isDisplayed() is how a screen that opens
  // late learns it.
  EXPECT_TRUE(manager_->isDisplayed()) << "10 s into the visible phase";
  ticks_.AdvanceTo(40000);
  EXPECT_FALSE(manager_->isDisplayed()) << "in the hidden phase";
}

TEST_F(WaterMarkManagerTest, WithoutAWatchTheCycleStillRuns) {
  WaterMarkManager plain(ticks_, nullptr);
  std::vector<bool> seen;
  Disposable d = plain.displaySubject().Subscribe([&](const bool& v) { seen.push_back(v); });
  plain.OnSetWaterMark(true, 1);
  ticks_.AdvanceTo(ticks_.now() + 30000);
  EXPECT_EQ(seen.size(), 9u);
  EXPECT_FALSE(plain.isDisplayed());
}

TEST_F(WaterMarkManagerTest, ADestroyedManagerLeavesNoTicksBehind) {
  manager_->OnSetWaterMark(true, 1);
  // Three schedules overlap in the visible phase: the placements every 4 s, the end after 30 s and
  // the period.
  EXPECT_EQ(ticks_.running(), 3u);
  manager_.reset();
  EXPECT_EQ(ticks_.running(), 0u);
  // A watch that outlived the manager would call onLeave for a destroyed object here.
  roomExit_.OnNext(Unit{});  // its watch ended with it
}

TEST(WaterMarkManagerShared, OneInstanceForTheApp) {
  const auto& a = WaterMarkManager::instance();
  const auto& b = WaterMarkManager::instance();
  ASSERT_NE(a, nullptr);
  EXPECT_EQ(a.get(), b.get());
  // Holds as long as no other test in the same process switches the shared instance on; the
  // fixture builds managers of its own.
  EXPECT_FALSE(a->isDisplayed());
  // The bridge's room hub takes it as its watermark manager.
  std::shared_ptr<bridge::WaterMarkManager> asBridge = a;
  // The cast comes before the comparison because a base class part may lie at a different address
  // than the whole object.
  EXPECT_EQ(asBridge.get(), static_cast<bridge::WaterMarkManager*>(a.get()));
}

}  // namespace

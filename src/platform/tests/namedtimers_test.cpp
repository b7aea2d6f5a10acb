// Named timers driven by a main loop: one-shot, repeating, replacing and
// merging actions, cancelling and re-arming from inside an action.
#include "platform/namedtimers.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/mainloop.h"

namespace {

using platform::MainLoop;
using platform::NamedTimers;
using platform::TimerActionOption;
constexpr uint32_t kTimerBoundMs = 20000;
constexpr auto kReplace = TimerActionOption::kReplacePrevious;
constexpr auto kMerge = TimerActionOption::kMergePrevious;

// Pumps the loop until a marker posted after ms has run: whatever timer
// would still fire within that span has had its chance.
void PumpPast(MainLoop& loop, uint32_t ms) {
  bool marker = false;
  loop.PostDelayed(ms, [&] { marker = true; });
  ASSERT_TRUE(loop.RunUntil([&] { return marker; }, kTimerBoundMs));
}

TEST(NamedTimers, AOneShotTimerFiresOnceAndEnds) {
  MainLoop loop;
  NamedTimers timers;
  int n = 0;
  timers.Schedule("once", 0.01, loop, false, kReplace, [&] { ++n; });
  ASSERT_TRUE(loop.RunUntil([&] { return n == 1; }, kTimerBoundMs));
  PumpPast(loop, 100);
  EXPECT_EQ(n, 1);
}

TEST(NamedTimers, ARepeatingTimerFiresUntilCancelledFromItsAction) {
  MainLoop loop;
  NamedTimers timers;
  int n = 0;
  timers.Schedule("tick", 0.005, loop, true, kReplace, [&] {
    if (++n == 3) timers.Cancel("tick");
  });
  ASSERT_TRUE(loop.RunUntil([&] { return n == 3; }, kTimerBoundMs));
  PumpPast(loop, 60);
  EXPECT_EQ(n, 3);
}

TEST(NamedTimers, CancelStopsAnArmedTimerAndIgnoresUnknownNames) {
  MainLoop loop;
  NamedTimers timers;
  int n = 0;
  timers.Schedule("t", 0.02, loop, true, kReplace, [&] { ++n; });
  timers.Cancel("t");
  timers.Cancel("t");
  timers.Cancel("never armed");
  PumpPast(loop, 100);
  EXPECT_EQ(n, 0);
}

TEST(NamedTimers, ReArmingANameReplacesItsTimerAndAction) {
  MainLoop loop;
  NamedTimers timers;
  int first = 0, second = 0;
  timers.Schedule("t", 0.01, loop, true, kReplace, [&] { ++first; });
  timers.Schedule("t", 0.03, loop, false, kReplace, [&] { ++second; });
  ASSERT_TRUE(loop.RunUntil([&] { return second == 1; }, kTimerBoundMs));
  PumpPast(loop, 100);
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 1) << "the replacement does not repeat";
}

TEST(NamedTimers, MergingKeepsEarlierActionsInOrder) {
  MainLoop loop;
  NamedTimers timers;
  std::vector<std::string> ran;
  timers.Schedule("m", 0.01, loop, false, kMerge, [&] { ran.push_back("a"); });
  timers.Schedule("m", 0.01, loop, false, kMerge, [&] { ran.push_back("b"); });
  ASSERT_TRUE(loop.RunUntil([&] { return ran.size() == 2; }, kTimerBoundMs));
  PumpPast(loop, 50);
  EXPECT_EQ(ran, (std::vector<std::string>{"a", "b"}));
  EXPECT_FALSE(timers.Exists("m"));
}

// The action given with replace is the handler's own, not a waiting one: a
// later merge makes the handler run the waiting actions only.
TEST(NamedTimers, AMergeAfterAReplaceRunsOnlyTheWaitingActions) {
  MainLoop loop;
  NamedTimers timers;
  std::vector<std::string> ran;
  timers.Schedule("m", 0.01, loop, false, kReplace, [&] { ran.push_back("a"); });
  timers.Schedule("m", 0.01, loop, false, kMerge, [&] { ran.push_back("b"); });
  ASSERT_TRUE(loop.RunUntil([&] { return !ran.empty(); }, kTimerBoundMs));
  PumpPast(loop, 50);
  EXPECT_EQ(ran, (std::vector<std::string>{"b"}));
}

TEST(NamedTimers, ARepeatingMergingTimerRunsItsActionsAtTheNextFiringOnly) {
  MainLoop loop;
  NamedTimers timers;
  std::vector<std::string> ran;
  int fired = 0;
  timers.Schedule("r", 0.005, loop, true, kMerge, [&] { ran.push_back("a"); });
  timers.CacheAction("r", [&] { ran.push_back("cached"); });
  // A marker action merged again and again counts firings once the first
  // batch ran.
  ASSERT_TRUE(loop.RunUntil([&] { return ran.size() == 2; }, kTimerBoundMs));
  EXPECT_EQ(ran, (std::vector<std::string>{"a", "cached"}));
  EXPECT_TRUE(timers.Exists("r"));
  // Later firings find nothing to run until an action is merged again.
  PumpPast(loop, 60);
  EXPECT_EQ(ran.size(), 2u);
  timers.CacheAction("r", [&] { ++fired; });
  ASSERT_TRUE(loop.RunUntil([&] { return fired == 1; }, kTimerBoundMs));
  PumpPast(loop, 60);
  EXPECT_EQ(fired, 1);
  timers.Cancel("r");
  EXPECT_FALSE(timers.Exists("r"));
}

TEST(NamedTimers, CancelAndRemoveActionCacheDropWaitingActions) {
  MainLoop loop;
  NamedTimers timers;
  int n = 0;
  timers.CacheAction("c", [&] { n += 100; });
  timers.RemoveActionCache("c");
  timers.Schedule("c", 0.01, loop, false, kMerge, [&] { ++n; });
  ASSERT_TRUE(loop.RunUntil([&] { return n >= 1; }, kTimerBoundMs));
  EXPECT_EQ(n, 1);
  timers.Schedule("d", 0.01, loop, false, kMerge, [&] { n += 10; });
  timers.Cancel("d");
  // Re-arming the cancelled name starts with no waiting actions.
  timers.Schedule("d", 0.01, loop, false, kMerge, [&] { n += 1000; });
  ASSERT_TRUE(loop.RunUntil([&] { return n >= 1001; }, kTimerBoundMs));
  PumpPast(loop, 50);
  EXPECT_EQ(n, 1001);
}

// Re-arming with another option value restarts the interval but keeps what
// the timer runs and whether it repeats.
TEST(NamedTimers, KeepHandlerReArmsWithTheOldAction) {
  MainLoop loop;
  NamedTimers timers;
  int n = 0;
  timers.Schedule("k", 0.02, loop, false, kReplace, [&] { ++n; });
  timers.Schedule("k", 0.01, loop, true, TimerActionOption::kKeepHandler, nullptr);
  timers.Schedule("k", 0.01, loop, true, static_cast<TimerActionOption>(7), [&] { n += 100; });
  EXPECT_TRUE(timers.Exists("k"));
  ASSERT_TRUE(loop.RunUntil([&] { return n >= 1; }, kTimerBoundMs));
  PumpPast(loop, 60);
  EXPECT_EQ(n, 1) << "still the first action, still one-shot";
  EXPECT_FALSE(timers.Exists("k"));
}

// Arming a one-shot again before it fires pushes the time-out back: the
// first action never runs, the second runs once, a whole interval after the
// second arming, and the name is then gone.
TEST(NamedTimers, ReArmingAOneShotPushesItsTimeOutBack) {
  MainLoop loop;
  NamedTimers timers;
  int first = 0, second = 0;
  std::chrono::steady_clock::time_point rearmed, ran;
  timers.Schedule("t", 0.4, loop, false, kReplace, [&] { ++first; });
  PumpPast(loop, 200);
  rearmed = std::chrono::steady_clock::now();
  timers.Schedule("t", 0.4, loop, false, kReplace, [&] {
    ++second;
    ran = std::chrono::steady_clock::now();
  });
  ASSERT_TRUE(loop.RunUntil([&] { return second == 1; }, kTimerBoundMs));
  PumpPast(loop, 300);
  EXPECT_EQ(first, 0);
  EXPECT_EQ(second, 1);
  EXPECT_GE(ran - rearmed, std::chrono::milliseconds(400));
  EXPECT_FALSE(timers.Exists("t"));
}

// Re-arming from another thread while the loop fires the same name: the
// newest arming survives the older firings and its action runs exactly once
// (a firing that lost the race checks its timer's generation; under
// ThreadSanitizer this also shows the registry is locked).
TEST(NamedTimers, StaleOneShotFiringsNeverEndANewerArming) {
  MainLoop loop;
  NamedTimers timers;
  std::atomic<int> early{0};
  std::atomic<int> last{0};
  std::atomic<bool> armed{false};
  std::thread other([&] {
    for (int i = 0; i < 2000; ++i) timers.Schedule("s", 0, loop, false, kReplace, [&] { ++early; });
    timers.Schedule("s", 0.02, loop, false, kReplace, [&] { ++last; });
    armed = true;
  });
  ASSERT_TRUE(loop.RunUntil([&] { return armed && last == 1; }, kTimerBoundMs));
  other.join();
  PumpPast(loop, 60);
  EXPECT_EQ(last, 1);
  EXPECT_FALSE(timers.Exists("s"));
}

TEST(NamedTimers, TimersArmedWithoutALoopFireOnABackgroundThread) {
  NamedTimers timers;
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  std::thread::id firedOn;
  timers.Schedule("bg", 0.005, false, kReplace, [&] {
    std::lock_guard<std::mutex> g(mu);
    firedOn = std::this_thread::get_id();
    done = true;
    cv.notify_all();
  });
  std::unique_lock<std::mutex> lock(mu);
  ASSERT_TRUE(cv.wait_for(lock, std::chrono::milliseconds(kTimerBoundMs), [&] { return done; }));
  EXPECT_NE(firedOn, std::this_thread::get_id());
}

TEST(NamedTimers, ExistsFollowsArmingFiringAndCancelling) {
  MainLoop loop;
  NamedTimers timers;
  int n = 0;
  EXPECT_FALSE(timers.Exists("e"));
  timers.Schedule("e", 0.01, loop, false, kReplace, [&] { ++n; });
  EXPECT_TRUE(timers.Exists("e"));
  ASSERT_TRUE(loop.RunUntil([&] { return n == 1; }, kTimerBoundMs));
  EXPECT_FALSE(timers.Exists("e"));
  timers.Schedule("e", 10, loop, true, kReplace, [&] { ++n; });
  timers.Cancel("e");
  EXPECT_FALSE(timers.Exists("e"));
}

TEST(NamedTimers, AOneShotActionMayArmItsOwnNameAgain) {
  MainLoop loop;
  NamedTimers timers;
  int n = 0;
  std::function<void()> action = [&] {
    if (++n < 3) timers.Schedule("again", 0.005, loop, false, kReplace, action);
  };
  timers.Schedule("again", 0.005, loop, false, kReplace, action);
  ASSERT_TRUE(loop.RunUntil([&] { return n == 3; }, kTimerBoundMs));
  PumpPast(loop, 60);
  EXPECT_EQ(n, 3);
}

TEST(NamedTimers, TimersArmedFromAnotherThreadRunOnTheLoop) {
  MainLoop loop;
  NamedTimers timers;
  std::atomic<int> n{0};
  std::atomic<bool> wrongThread{false};
  const auto pumper = std::this_thread::get_id();
  std::thread armer([&] {
    for (int i = 0; i < 20; ++i)
      timers.Schedule("from-" + std::to_string(i), 0.001 * i, loop, false, kReplace, [&] {
        if (std::this_thread::get_id() != pumper) wrongThread = true;
        ++n;
      });
  });
  ASSERT_TRUE(loop.RunUntil([&] { return n == 20; }, kTimerBoundMs));
  armer.join();
  EXPECT_FALSE(wrongThread);
}

TEST(NamedTimers, NothingFiresAfterTheManagerIsGone) {
  MainLoop loop;
  int n = 0;
  {
    NamedTimers timers;
    timers.Schedule("t", 0.005, loop, true, kReplace, [&] { ++n; });
  }
  PumpPast(loop, 60);
  EXPECT_EQ(n, 0);
}

TEST(NamedTimers, NegativeOrNotANumberIntervalsFireAtOnceAndEmptyArgumentsArmNothing) {
  MainLoop loop;
  NamedTimers timers;
  int n = 0;
  timers.Schedule("neg", -5, loop, false, kReplace, [&] { ++n; });
  timers.Schedule("nan", std::numeric_limits<double>::quiet_NaN(), loop, false, kReplace, [&] { ++n; });
  timers.Schedule("", 0, loop, false, kReplace, [&] { n += 100; });
  timers.Schedule("empty", 0, loop, false, kReplace, nullptr);
  ASSERT_TRUE(loop.RunUntil([&] { return n >= 2; }, kTimerBoundMs));
  PumpPast(loop, 30);
  EXPECT_EQ(n, 2);
}

TEST(NamedTimers, SharedIsOneProcessWideManager) { EXPECT_EQ(&NamedTimers::Shared(), &NamedTimers::Shared()); }

}  // namespace

// Named timers driven by a main loop: one-shot, repeating, replacing and
// merging actions, cancelling and re-arming from inside an action.
#include "platform/namedtimers.h"

#include <gtest/gtest.h>

#include <atomic>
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
  timers.Schedule("m", 0.01, loop, false, kReplace, [&] { ran.push_back("a"); });
  timers.Schedule("m", 0.01, loop, false, TimerActionOption::kMergePrevious, [&] { ran.push_back("b"); });
  ASSERT_TRUE(loop.RunUntil([&] { return ran.size() == 2; }, kTimerBoundMs));
  PumpPast(loop, 50);
  EXPECT_EQ(ran, (std::vector<std::string>{"a", "b"}));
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

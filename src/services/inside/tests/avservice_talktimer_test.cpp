// The talk timer: starts and stops take effect on its serial queue in the
// order called, ticks reach the main loop, and a tick that was already on
// its way when the timer was stopped or replaced is dropped.
#include "services/talktimer.h"

#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "avservicefakes.h"
#include "platform/mainloop.h"

namespace services {
namespace {

using avservice_test::AVTestClock;

constexpr uint32_t kTalkTimerWaitMs = 20000;

bool TalkTimerPump(const std::function<bool()>& until) {
  return platform::MainLoop::Main().RunUntil(until, kTalkTimerWaitMs);
}
void TalkTimerDrain() {
  TalkTimerPump([] { return platform::MainLoop::Main().Pending() == 0; });
}

TEST(TalkTimer, StartsAndStopsTakeEffectInTheOrderCalled) {
  TalkTimerDrain();
  auto clock = std::make_shared<AVTestClock>();
  int ticks = 0;
  TalkTimer timer(clock, [&] { ++ticks; });
  // Called from another thread, as a call observer might.
  std::thread caller([&] {
    timer.start();
    timer.stop();
    timer.start();
    timer.start();
  });
  caller.join();
  ASSERT_TRUE(TalkTimerPump([&] { return clock->Started() == 3; }));
  // Each start cancelled the timer before it: one is left.
  EXPECT_EQ(1u, clock->Active());
  clock->Advance(2000);  // at 0, 1 and 2 s
  ASSERT_TRUE(TalkTimerPump([&] { return ticks == 3; }));
  timer.stop();
  ASSERT_TRUE(TalkTimerPump([&] { return !timer.running(); }));
  EXPECT_EQ(0u, clock->Active());
}

TEST(TalkTimer, TicksOnTheirWayWhenTheTimerStopsOrIsReplacedAreDropped) {
  TalkTimerDrain();
  auto clock = std::make_shared<AVTestClock>();
  int ticks = 0;
  TalkTimer timer(clock, [&] { ++ticks; });
  timer.start();
  ASSERT_TRUE(TalkTimerPump([&] { return timer.running(); }));
  clock->Advance(1000);  // two ticks queued on the main loop
  timer.stop();
  TalkTimerDrain();
  EXPECT_EQ(0, ticks);

  timer.start();
  ASSERT_TRUE(TalkTimerPump([&] { return timer.running(); }));
  clock->Advance(0);
  timer.start();  // replaces the timer whose tick is queued
  TalkTimerDrain();
  EXPECT_EQ(0, ticks);
  ASSERT_TRUE(TalkTimerPump([&] { return clock->Started() == 3; }));
  EXPECT_EQ(1u, clock->Active());
  clock->Advance(0);
  TalkTimerDrain();
  EXPECT_EQ(1, ticks);
}

TEST(TalkTimer, AGoneTimerLeavesNoTimerAndNoTickBehind) {
  TalkTimerDrain();
  auto clock = std::make_shared<AVTestClock>();
  int ticks = 0;
  {
    TalkTimer timer(clock, [&] { ++ticks; });
    timer.start();
    ASSERT_TRUE(TalkTimerPump([&] { return timer.running(); }));
    clock->Advance(0);  // a tick queued
  }
  EXPECT_EQ(0u, clock->Active());
  TalkTimerDrain();
  EXPECT_EQ(0, ticks);
}

// The product's clock: a tick at once, then about one a second, on the main
// loop; none after the stop.
TEST(TalkTimer, TheSteadyClockTicksOnTheMainLoopUntilStopped) {
  TalkTimerDrain();
  int ticks = 0;
  std::thread::id tickThread;
  TalkTimer timer(TalkTimer::SteadyClock(), [&] {
    ++ticks;
    tickThread = std::this_thread::get_id();
  });
  timer.start();
  ASSERT_TRUE(TalkTimerPump([&] { return ticks >= 2; }));
  EXPECT_EQ(std::this_thread::get_id(), tickThread);
  timer.stop();
  ASSERT_TRUE(TalkTimerPump([&] { return !timer.running(); }));
  const int stoppedAt = ticks;
  platform::MainLoop::Main().RunFor(TalkTimer::kPeriodMs + 200);
  EXPECT_EQ(stoppedAt, ticks);
}

}  // namespace
}  // namespace services

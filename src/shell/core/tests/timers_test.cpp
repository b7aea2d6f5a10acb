// The 60-second countdown on a fake tick source and on the main loop, and
// the weak forwarder.
#include "shell/timers.h"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <vector>

#include "platform/mainloop.h"

namespace {

using shell::CountdownTimer;

// Ticks only when the test says so.
class TimersFakeTicks : public shell::TickSource {
 public:
  // Ids start at 1, because CountdownTimer reads an id of 0 as "not running". The period is only
  // recorded; no real time passes here.
  uint64_t StartRepeating(uint32_t ms, std::function<void()> tick) override {
    lastMs = ms;
    ticks[++lastId] = std::move(tick);
    return lastId;
  }
  void Stop(uint64_t id) override { ticks.erase(id); }
  // Advances n seconds.
  void Advance(int n) {
    for (int i = 0; i < n; ++i) {
      // A tick may stop itself while it runs, and erasing from the map being walked would break
      // the loop. The copy keeps the walk valid, and the count check skips a tick that an earlier
      // one stopped in the same second.
      auto copy = ticks;
      for (auto& [id, fn] : copy)
        if (ticks.count(id)) fn();
    }
  }
  std::map<uint64_t, std::function<void()>> ticks;
  uint64_t lastId = 0;
  uint32_t lastMs = 0;
};

TEST(ShellCountdown, CallsItsBlockOnceAfterSixtySeconds) {
  TimersFakeTicks ticks;
  CountdownTimer timer(ticks);
  std::vector<bool> calls;
  timer.startWithBlock([&](bool finished) { calls.push_back(finished); });
  EXPECT_EQ(ticks.lastMs, 1000u);
  // A second start while running is ignored and keeps the first block.
  timer.startWithBlock([&](bool) { calls.push_back(false); });
  EXPECT_EQ(ticks.ticks.size(), 1u);
  // 59 ticks leave the count one short of the limit, so the block must still be waiting; the next
  // tick reaches 60 and ends the countdown.
  ticks.Advance(59);
  EXPECT_TRUE(calls.empty());
  EXPECT_EQ(timer.count(), 59);
  ticks.Advance(1);
  EXPECT_EQ(calls, (std::vector<bool>{true}));
  // The count is put back to 0 when the countdown ends, so it reads 0 here and not 60.
  EXPECT_EQ(timer.count(), 0);
  EXPECT_FALSE(timer.running());
  EXPECT_TRUE(ticks.ticks.empty());
  ticks.Advance(100);
  EXPECT_EQ(calls.size(), 1u);
}

TEST(ShellCountdown, FinishingEarlyCallsTheBlockAtOnceAndNeverAgain) {
  TimersFakeTicks ticks;
  CountdownTimer timer(ticks);
  int calls = 0;
  timer.startWithBlock([&](bool finished) {
    EXPECT_TRUE(finished);
    ++calls;
  });
  ticks.Advance(20);
  // An early end takes the same path as the sixtieth tick, which is why the block gets true in
  // both cases.
  timer.countdownFinished();
  EXPECT_EQ(calls, 1);
  // The tick id is already 0, so this second call returns before it reaches any block.
  timer.countdownFinished();
  ticks.Advance(60);
  EXPECT_EQ(calls, 1);
  // Finishing with none running does nothing; a new start counts anew.
  int second = 0;
  timer.startWithBlock([&](bool) { ++second; });
  ticks.Advance(60);
  EXPECT_EQ(second, 1);
  EXPECT_EQ(calls, 1);
}

TEST(ShellCountdown, AGoneCountdownStopsItsTicksWithoutCallingItsBlock) {
  TimersFakeTicks ticks;
  int calls = 0;
  {
    CountdownTimer timer(ticks);
    timer.startWithBlock([&](bool) { ++calls; });
  }
  // The destructor withdraws the tick from the source. The source outlives the timer here, so a
  // tick left behind would show in the map.
  EXPECT_TRUE(ticks.ticks.empty());
  EXPECT_EQ(calls, 0);
}

TEST(ShellCountdown, MainLoopTicksRepeatUntilStopped) {
  platform::MainLoop loop;
  shell::MainLoopTickSource source(loop);
  int n = 0;
  uint64_t id = 0;
  // The id is captured by reference because the action runs later, from the loop, when the
  // assignment is done. Each tick posts its successor before it runs, so the third one has a
  // waiting post to cancel.
  id = source.StartRepeating(2, [&] {
    if (++n == 3) source.Stop(id);
  });
  ASSERT_NE(id, 0u);
  ASSERT_TRUE(loop.RunUntil([&] { return n == 3; }, 20000));
  bool marker = false;
  // 50 ms would hold many more 2 ms ticks, so a count still at 3 after the marker shows that Stop
  // held.
  loop.PostDelayed(50, [&] { marker = true; });
  ASSERT_TRUE(loop.RunUntil([&] { return marker; }, 20000));
  EXPECT_EQ(n, 3);
}

TEST(ShellCountdown, TheCountdownRunsOnAMainLoopTickSource) {
  platform::MainLoop loop;
  shell::MainLoopTickSource source(loop);
  CountdownTimer timer(source);
  timer.startWithBlock([](bool) {});
  // Ticks are 1000 ms apart, so one real second is enough; the test then ends the countdown by
  // hand instead of waiting a minute.
  ASSERT_TRUE(loop.RunUntil([&] { return timer.count() >= 1; }, 20000));
  timer.countdownFinished();
  EXPECT_FALSE(timer.running());
}

struct TimersScreen {
  int ticks = 0;
  void Tick() { ++ticks; }
  int Answer(int x) { return x * 2; }
};

TEST(ShellWeakProxy, ForwardsWhileTheTargetLivesAndAnswersZeroAfter) {
  auto screen = std::make_shared<TimersScreen>();
  auto proxy = shell::WeakProxy<TimersScreen>::proxyWithTarget(screen);
  auto tick = proxy.Bind(&TimersScreen::Tick);
  tick();
  tick();
  EXPECT_EQ(screen->ticks, 2);
  EXPECT_EQ(proxy.call(&TimersScreen::Answer, 21), 42);
  EXPECT_EQ(proxy.target(), screen);
  // The proxy does not keep the screen alive.
  std::weak_ptr<TimersScreen> weak = screen;
  screen.reset();
  // Neither the proxy nor the bound action owns the screen, so dropping the one shared pointer
  // destroys it.
  EXPECT_TRUE(weak.expired());
  tick();
  EXPECT_EQ(proxy.call(&TimersScreen::Answer, 21), 0);
  EXPECT_EQ(proxy.target(), nullptr);
}

// A repeating timer whose action goes through the proxy: the screen can go
// while the timer runs, later ticks do nothing.
TEST(ShellWeakProxy, ARepeatingTimerThroughTheProxyOutlivesItsScreen) {
  TimersFakeTicks ticks;
  auto screen = std::make_shared<TimersScreen>();
  // The proxy is a temporary, so the bound action has to work after the proxy itself is gone.
  ticks.StartRepeating(40, shell::WeakProxy<TimersScreen>(screen).Bind(&TimersScreen::Tick));
  ticks.Advance(3);
  EXPECT_EQ(screen->ticks, 3);
  std::weak_ptr<TimersScreen> weak = screen;
  screen.reset();
  EXPECT_TRUE(weak.expired());
  // There is nothing left to count; the test passes when these three ticks run without reaching
  // the destroyed screen.
  ticks.Advance(3);
}

}  // namespace

// Signals and disposables: connecting, firing with arguments, disconnecting
// during a firing, and the ownership rules of disposables.
#include "platform/reactive/signal.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/reactive/disposable.h"

namespace {

using platform::reactive::CompositeDisposable;
using platform::reactive::Disposable;
using platform::reactive::Signal;

TEST(Signal, ObserversGetTheArgumentsInConnectionOrderUntilDisconnected) {
  Signal<int, std::string> hook;
  std::vector<std::string> seen;
  Disposable a = hook.Connect([&](int n, std::string s) { seen.push_back("a" + std::to_string(n) + s); });
  // Observers may take an argument by value or by const reference; both forms fit the same signal.
  Disposable b = hook.Connect([&](int n, const std::string& s) { seen.push_back("b" + std::to_string(n) + s); });
  hook.Fire(1, "x");
  a.Dispose();
  // The call operator fires just as Fire does. Only b is still connected, so this adds "b2y"
  // alone.
  hook(2, std::string("y"));
  EXPECT_EQ(seen, (std::vector<std::string>{"a1x", "b1x", "b2y"}));
  // An empty observer is accepted but yields a disposable with nothing to dispose.
  EXPECT_FALSE(hook.Connect(nullptr).Active());
}

TEST(Signal, AnObserverMayDisconnectAnotherDuringAFiring) {
  Signal<> hook;
  int first = 0, second = 0;
  // Optional, so that the first observer can refer to the connection before it is made.
  std::optional<Disposable> secondConnection;
  Disposable a = hook.Connect([&] {
    ++first;
    secondConnection.reset();
  });
  secondConnection = hook.Connect([&] { ++second; });
  hook.Fire();
  hook.Fire();
  EXPECT_EQ(first, 2);
  // The second observer was connected when the first firing began, yet it is not called, because
  // the one before it had already dropped its connection.
  EXPECT_EQ(second, 0);
}

TEST(Signal, FiringFromAnotherThreadRunsThereAndAGoneSignalLeavesDisposablesHarmless) {
  auto hook = std::make_unique<Signal<int>>();
  std::thread::id ranOn;
  Disposable d = hook->Connect([&](int) { ranOn = std::this_thread::get_id(); });
  std::thread::id firer;
  std::thread t([&] {
    firer = std::this_thread::get_id();
    hook->Fire(5);
  });
  // Joining also makes both thread ids safe to compare here.
  t.join();
  EXPECT_EQ(ranOn, firer);
  hook.reset();
  // The disposable outlives its signal, so disposing it must not reach into the destroyed object.
  d.Dispose();
}

TEST(Disposables, DestructionDisposesOnceAndMovingHandsTheDutyOver) {
  int disposals = 0;
  {
    Disposable a([&] { ++disposals; });
    Disposable b = std::move(a);
    EXPECT_FALSE(a.Active());
    EXPECT_TRUE(b.Active());
    Disposable c;
    c = std::move(b);
    EXPECT_EQ(disposals, 0);
  }
  // Three objects went out of scope, but only c still held the action, so it ran once.
  EXPECT_EQ(disposals, 1);
  Disposable d([&] { ++disposals; });
  d = Disposable([&] { disposals += 10; });  // the old duty ends on reassignment
  // One from the scope above plus one from the replaced action; the moved-from temporary adds
  // nothing.
  EXPECT_EQ(disposals, 2);
  d.Dispose();
  d.Dispose();
  // The first Dispose adds 10 to the 2 and the second adds nothing.
  EXPECT_EQ(disposals, 12);
}

TEST(Disposables, ACompositeDisposesEachInOrderAndLateAdditionsAtOnce) {
  std::vector<int> order;
  {
    CompositeDisposable all;
    all.Add(Disposable([&] { order.push_back(1); }));
    all += Disposable([&] { order.push_back(2); });
    all.Dispose();
    EXPECT_TRUE(all.Disposed());
    all.Add(Disposable([&] { order.push_back(3); }));
    all += Disposable([&] { order.push_back(4); });
  }
  // Compared after the composite is destroyed, so its destructor must not run an action a second
  // time.
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3, 4}));
  bool disposed = false;
  {
    CompositeDisposable scope;
    scope.Add(Disposable([&] { disposed = true; }));
  }
  EXPECT_TRUE(disposed);
}

TEST(Disposables, TwoThreadsDisposingOneObjectRunItsActionOnce) {
  // Repeated because a single round may not make the two calls overlap.
  for (int round = 0; round < 100; ++round) {
    std::atomic<int> runs{0};
    Disposable d([&] { ++runs; });
    std::thread t([&] { d.Dispose(); });
    d.Dispose();
    t.join();
    ASSERT_EQ(runs.load(), 1);
  }
}

}  // namespace

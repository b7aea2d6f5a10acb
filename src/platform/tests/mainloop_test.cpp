#include "platform/mainloop.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using platform::MainLoop;

TEST(MainLoop, PostsFromManyThreadsRunOnThePumpingThreadInEachPostersOrder) {
  MainLoop loop;
  constexpr int kThreads = 6;
  constexpr int kPerThread = 2000;  // forces the ring to grow several times
  std::vector<std::vector<int>> seen(kThreads);
  std::atomic<int> wrongThread{0};
  const auto pumper = std::this_thread::get_id();
  std::vector<std::thread> posters;
  for (int t = 0; t < kThreads; ++t) {
    posters.emplace_back([&, t] {
      for (int i = 0; i < kPerThread; ++i)
        loop.Post([&, t, i] {
          if (std::this_thread::get_id() != pumper) ++wrongThread;
          seen[t].push_back(i);
        });
    });
  }
  auto total = [&] {
    size_t n = 0;
    for (auto& s : seen) n += s.size();
    return n;
  };
  ASSERT_TRUE(loop.RunUntil([&] { return total() == size_t(kThreads) * kPerThread; }, 30000));
  for (auto& p : posters) p.join();
  EXPECT_EQ(wrongThread.load(), 0);
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(seen[t].size(), size_t(kPerThread));
    for (int i = 0; i < kPerThread; ++i) ASSERT_EQ(seen[t][i], i) << "poster " << t;
  }
  EXPECT_EQ(loop.Pending(), 0u);
}

TEST(MainLoop, RunOnceRunsOnlyWhatWasQueuedBeforeTheCall) {
  MainLoop loop;
  int runs = 0;
  // A closure that posts itself again must not keep RunOnce busy forever.
  std::function<void()> again = [&] {
    ++runs;
    loop.Post(again);
  };
  loop.Post(again);
  loop.Post([&] { ++runs; });
  EXPECT_EQ(loop.RunOnce(), 2u);
  EXPECT_EQ(runs, 2);
  EXPECT_EQ(loop.Pending(), 1u);
  EXPECT_EQ(loop.RunOnce(), 1u);
  EXPECT_EQ(runs, 3);
}

TEST(MainLoop, EmptyClosureIsIgnored) {
  MainLoop loop;
  loop.Post(std::function<void()>());
  EXPECT_EQ(loop.Pending(), 0u);
  EXPECT_EQ(loop.RunOnce(), 0u);
}

TEST(MainLoop, RunReturnsAfterQuitFromAnotherThreadAndKeepsLaterPosts) {
  MainLoop loop;
  std::atomic<int> ran{0};
  std::thread other([&] {
    loop.Post([&] { ++ran; });
    loop.Post([&] { loop.Quit(); });
  });
  loop.Run();
  other.join();
  EXPECT_EQ(ran.load(), 1);
  // A post made after Quit waits for the next pump.
  loop.Post([&] { ++ran; });
  EXPECT_EQ(loop.RunOnce(), 1u);
  EXPECT_EQ(ran.load(), 2);
}

TEST(MainLoop, QuitBeforeRunEndsTheNextRunAtOnce) {
  MainLoop loop;
  loop.Quit();
  loop.Run();  // would hang if the earlier Quit were lost
  SUCCEED();
}

TEST(MainLoop, RunForReturnsWhenItsTimeHasPassedWithNothingQueued) {
  MainLoop loop;
  EXPECT_EQ(loop.RunFor(20), 0u);
  EXPECT_FALSE(loop.RunUntil([] { return false; }, 20));
}

TEST(MainLoop, RunForRunsPostsOfAnotherThreadUntilQuit) {
  MainLoop loop;
  std::atomic<int> ran{0};
  std::thread other([&] {
    for (int i = 0; i < 100; ++i) loop.Post([&] { ++ran; });
    loop.Post([&] { loop.Quit(); });
  });
  // The bound is only a safety net; Quit ends the pump.
  loop.RunFor(30000);
  other.join();
  EXPECT_EQ(ran.load(), 100);
}

TEST(MainLoop, QueuedClosuresAreDestroyedWithTheLoopWithoutRunning) {
  auto token = std::make_shared<int>(0);
  bool ran = false;
  {
    MainLoop loop;
    loop.Post([token, &ran] { ran = true; });
    EXPECT_EQ(token.use_count(), 2);
  }
  EXPECT_FALSE(ran);
  EXPECT_EQ(token.use_count(), 1);
}

TEST(MainLoop, MainIsOneProcessWideLoop) { EXPECT_EQ(&MainLoop::Main(), &MainLoop::Main()); }

TEST(MainLoop, RemovingTheWakeHookWaitsForACallUnderWayOnAnotherThread) {
  // A poster's thread is inside the hook when its owner removes it and
  // would then free the context: the removal must not return before the
  // call has.
  struct Gate {
    std::mutex mu;
    std::condition_variable cv;
    bool inHook = false;
    bool release = false;
    bool hookDone = false;
  } gate;
  MainLoop loop;
  loop.SetWakeHook(
      [](void* c) {
        auto* g = static_cast<Gate*>(c);
        std::unique_lock<std::mutex> lk(g->mu);
        if (g->hookDone) return;
        g->inHook = true;
        g->cv.notify_all();
        g->cv.wait_for(lk, std::chrono::seconds(30), [g] { return g->release; });
        g->hookDone = true;
      },
      &gate);
  std::thread poster([&] { loop.Post([] {}); });
  {
    std::unique_lock<std::mutex> lk(gate.mu);
    ASSERT_TRUE(gate.cv.wait_for(lk, std::chrono::seconds(30), [&] { return gate.inHook; }));
  }
  std::atomic<bool> removed{false};
  bool removedDuringCall = false;
  std::thread owner([&] {
    loop.SetWakeHook(nullptr, nullptr);
    std::lock_guard<std::mutex> g(gate.mu);
    removedDuringCall = !gate.hookDone;
    removed = true;
    gate.cv.notify_all();
  });
  {
    // Give a removal that does not wait the chance to return first; one
    // that waits returns only after the release below.
    std::unique_lock<std::mutex> lk(gate.mu);
    gate.cv.wait_for(lk, std::chrono::seconds(1), [&] { return removed.load(); });
    gate.release = true;
    gate.cv.notify_all();
  }
  owner.join();
  poster.join();
  EXPECT_FALSE(removedDuringCall);
}


}  // namespace

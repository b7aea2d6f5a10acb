// Delayed posts on the main loop: due order, cancelling at each stage, and
// every way of pumping the loop honouring them.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "platform/mainloop.h"

namespace {

using platform::MainLoop;
// Upper bound for a pump that would otherwise hang; passing tests stop as soon as their condition
// holds.
constexpr uint32_t kDelayedBoundMs = 20000;

// "now" is posted last yet runs first, because a delayed post joins the queue only when the loop
// finds it due, behind what is already there. "soon1" and "soon2" share a delay and so keep their
// posting order.
TEST(MainLoopDelayed, PostsRunByDueTimeThenPostingOrderAfterWhatWasQueued) {
  MainLoop loop;
  std::vector<std::string> order;
  loop.PostDelayed(250, [&] { order.push_back("late"); });
  loop.PostDelayed(20, [&] { order.push_back("soon1"); });
  loop.PostDelayed(20, [&] { order.push_back("soon2"); });
  loop.PostDelayed(0, [&] { order.push_back("due"); });
  loop.Post([&] { order.push_back("now"); });
  ASSERT_TRUE(loop.RunUntil([&] { return order.size() == 5; }, kDelayedBoundMs));
  EXPECT_EQ(order, (std::vector<std::string>{"now", "due", "soon1", "soon2", "late"}));
}

TEST(MainLoopDelayed, APostDoesNotRunBeforeItsDelayHasPassed) {
  MainLoop loop;
  // Taken before the post is made, so the measured time cannot come out shorter than the delay
  // itself.
  const auto start = std::chrono::steady_clock::now();
  std::chrono::steady_clock::duration ranAfter{};
  bool ran = false;
  loop.PostDelayed(60, [&] {
    ranAfter = std::chrono::steady_clock::now() - start;
    ran = true;
  });
  EXPECT_EQ(loop.Pending(), 0u);  // not yet due
  ASSERT_TRUE(loop.RunUntil([&] { return ran; }, kDelayedBoundMs));
  EXPECT_GE(ranAfter, std::chrono::milliseconds(60));
}

TEST(MainLoopDelayed, ManyPostsWithTheSameDelayKeepTheirOrder) {
  MainLoop loop;
  std::vector<int> seen;
  // i is captured by value, since each closure must remember its own number after the loop
  // variable has moved on.
  for (int i = 0; i < 500; ++i) loop.PostDelayed(5, [&, i] { seen.push_back(i); });
  ASSERT_TRUE(loop.RunUntil([&] { return seen.size() == 500; }, kDelayedBoundMs));
  for (int i = 0; i < 500; ++i) ASSERT_EQ(seen[i], i);
}

TEST(MainLoopDelayed, ACancelledPostNeverRunsWhetherWaitingOrAlreadyQueued) {
  MainLoop loop;
  bool waitingRan = false, queuedRan = false, marker = false;
  // The closure's copy raises the count to 2; a count of 1 after Cancel shows that the closure was
  // freed at once and not kept until its due time.
  auto held = std::make_shared<int>(0);
  const uint64_t waiting = loop.PostDelayed(30, [&, held] { waitingRan = true; });
  ASSERT_NE(waiting, 0u);
  EXPECT_TRUE(loop.Cancel(waiting));
  EXPECT_FALSE(loop.Cancel(waiting));
  EXPECT_EQ(held.use_count(), 1) << "a withdrawn closure is destroyed";

  // Due at once: the first pumping step queues it behind the canceller.
  uint64_t queued = loop.PostDelayed(0, [&] { queuedRan = true; });
  bool cancelledFromInside = false;
  loop.Post([&] { cancelledFromInside = loop.Cancel(queued); });
  // Due well after the 30 ms post, so had the cancel failed, that post would have run before the
  // marker ended the pump.
  loop.PostDelayed(100, [&] { marker = true; });
  ASSERT_TRUE(loop.RunUntil([&] { return marker; }, kDelayedBoundMs));
  EXPECT_TRUE(cancelledFromInside);
  EXPECT_FALSE(waitingRan);
  EXPECT_FALSE(queuedRan);
  // 0 is what PostDelayed returns when it posts nothing, so it must not match a post.
  EXPECT_FALSE(loop.Cancel(0));
  EXPECT_FALSE(loop.Cancel(987654));
}

TEST(MainLoopDelayed, CancelOfAPostThatRanAnswersFalse) {
  MainLoop loop;
  int runs = 0;
  const uint64_t id = loop.PostDelayed(0, [&] { ++runs; });
  ASSERT_TRUE(loop.RunUntil([&] { return runs == 1; }, kDelayedBoundMs));
  EXPECT_FALSE(loop.Cancel(id));
}

TEST(MainLoopDelayed, AnotherThreadCancelsWhileTheLoopWaits) {
  MainLoop loop;
  std::atomic<bool> cancelled{false};
  bool ran = false, marker = false;
  const uint64_t id = loop.PostDelayed(150, [&] { ran = true; });
  // Due 150 ms after the cancelled post: once the marker has run, the other one has had its
  // chance.
  loop.PostDelayed(300, [&] { marker = true; });
  std::thread canceller([&] { cancelled = loop.Cancel(id); });
  canceller.join();
  ASSERT_TRUE(loop.RunUntil([&] { return marker; }, kDelayedBoundMs));
  EXPECT_TRUE(cancelled);
  EXPECT_FALSE(ran);
}

TEST(MainLoopDelayed, ALaterShorterPostWakesAWaitingLoop) {
  // The loop waits for a far post when another thread posts a near one:
  // the near one must not wait for the far one.
  MainLoop loop;
  bool near = false, far = false;
  // Longer than kDelayedBoundMs, so a loop that slept until this post would fail RunUntil instead
  // of passing late.
  loop.PostDelayed(60000, [&] { far = true; });
  std::thread poster([&] { loop.PostDelayed(10, [&] { near = true; }); });
  ASSERT_TRUE(loop.RunUntil([&] { return near; }, kDelayedBoundMs));
  poster.join();
  EXPECT_FALSE(far);
}

TEST(MainLoopDelayed, RunForRunOnceAndRunHonourDelayedPosts) {
  MainLoop loop;
  int n = 0;
  loop.PostDelayed(0, [&] { ++n; });
  // A delay of 0 is already due, so a single RunOnce both queues and runs it.
  EXPECT_EQ(loop.RunOnce(), 1u);
  EXPECT_EQ(n, 1);

  loop.PostDelayed(10, [&] {
    ++n;
    loop.Quit();
  });
  loop.RunFor(kDelayedBoundMs);  // returns at the Quit
  EXPECT_EQ(n, 2);

  // Run has no bound of its own: a helper ends it should the post be lost.
  std::mutex mu;
  std::condition_variable cv;
  bool done = false;
  // If the post were lost, this thread would quit the loop after 20 seconds and n would stay at 2,
  // giving a failed check in place of a hang.
  std::thread guard([&] {
    std::unique_lock<std::mutex> lock(mu);
    if (!cv.wait_for(lock, std::chrono::milliseconds(kDelayedBoundMs), [&] { return done; })) loop.Quit();
  });
  loop.PostDelayed(10, [&] {
    ++n;
    loop.Quit();
  });
  loop.Run();
  {
    // done changes under the mutex, so the helper cannot miss it between testing the predicate and
    // going to sleep.
    std::lock_guard<std::mutex> g(mu);
    done = true;
  }
  cv.notify_all();
  guard.join();
  EXPECT_EQ(n, 3);
}

TEST(MainLoopDelayed, EmptyClosureIsNotPostedAndTheLoopDropsWaitingPosts) {
  auto held = std::make_shared<int>(0);
  {
    // The inner scope ends the loop while its post is still a minute away; the count falling from
    // 2 to 1 shows that the closure was destroyed.
    MainLoop loop;
    EXPECT_EQ(loop.PostDelayed(5, nullptr), 0u);
    loop.PostDelayed(60000, [held] {});
    EXPECT_EQ(held.use_count(), 2);
  }
  EXPECT_EQ(held.use_count(), 1);
}

}  // namespace

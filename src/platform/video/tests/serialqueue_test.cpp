/*
 * Checks that a SerialQueue runs its items singly on its own thread, keeps the order of each
 * submitter, allows nested Sync calls, and finishes its work when destroyed. Tests that could hang
 * wait on a future with a limit of 30 seconds. Thread counts taken before and after show whether
 * the queue's thread has ended.
 */
#include "platform/video/serialqueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>
#include <vector>

#include "testing/proxyservers.h"

namespace {

using platform::video::SerialQueue;

TEST(SerialQueue, WorkFromManyThreadsRunsOneAtATimeOnTheQueueThreadInEachSubmittersOrder) {
  SerialQueue q("test.serialqueue");
  constexpr int kThreads = 4, kPer = 300;
  std::vector<std::vector<int>> seen(kThreads);
  std::atomic<int> inside{0}, overlap{0}, offThread{0};
  std::vector<std::thread> ts;
  for (int t = 0; t < kThreads; ++t)
    ts.emplace_back([&, t] {
      for (int i = 0; i < kPer; ++i) {
        auto body = [&, t, i] {
          // fetch_add gives the value before the addition, so anything but 0 means another item is
          // in the middle of its run.
          if (inside.fetch_add(1) != 0) ++overlap;
          if (!q.IsCurrent()) ++offThread;
          // Needs no lock as long as items run one at a time; an overlap would be a data race here
          // too.
          seen[t].push_back(i);
          inside.fetch_sub(1);
        };
        // Odd items wait and even ones do not, so a waiting item must not overtake the one queued
        // just before it.
        if (i % 2) q.Sync(body);
        else q.Async(body);
      }
    });
  for (auto& t : ts) t.join();
  q.Sync([] {});  // everything queued before has run
  EXPECT_EQ(overlap.load(), 0);
  EXPECT_EQ(offThread.load(), 0);
  for (int t = 0; t < kThreads; ++t) {
    ASSERT_EQ(seen[t].size(), static_cast<size_t>(kPer));
    for (int i = 0; i < kPer; ++i) EXPECT_EQ(seen[t][i], i);
  }
}

TEST(SerialQueue, SyncFromInsideTheQueueRunsInlineInsteadOfWaitingOnItself) {
  SerialQueue q("test.nested");
  std::vector<int> order;
  // Run on another thread so that a deadlock shows up as a timeout in wait_for.
  auto done = std::async(std::launch::async, [&] {
    q.Sync([&] {
      order.push_back(1);
      q.Sync([&] { order.push_back(2); });  // would wait on itself if queued
      order.push_back(3);
    });
  });
  ASSERT_EQ(done.wait_for(std::chrono::seconds(30)), std::future_status::ready) << "nested Sync hung";
  EXPECT_EQ(order, (std::vector<int>{1, 2, 3}));
}

TEST(SerialQueue, DestructionRunsWhatIsQueuedAndLeavesNoThread) {
  int before = testing_support::CountThreads();
  std::atomic<int> ran{0};
  {
    SerialQueue q("test.teardown");
    EXPECT_EQ(testing_support::CountThreads(), before + 1);
    // Nothing waits for these items; the destructor at the end of the block has to run all 50
    // before it returns.
    for (int i = 0; i < 50; ++i) q.Async([&] { ++ran; });
  }
  EXPECT_EQ(ran.load(), 50);
  EXPECT_EQ(testing_support::CountThreads(), before);
}

}  // namespace

namespace {

TEST(SerialQueue, AQueueEndedFromItsOwnItemDoesNotWaitForItself) {
  auto* q = new platform::video::SerialQueue("test.selfend");
  std::promise<void> ended;
  q->Async([&] {
    // The queue's thread cannot join itself here. The closure is still used after the delete, so
    // it must outlive the queue object.
    delete q;  // the last owner let go from inside an item
    ended.set_value();
  });
  ASSERT_EQ(ended.get_future().wait_for(std::chrono::seconds(30)), std::future_status::ready);
}

}  // namespace

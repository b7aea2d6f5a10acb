// The serial queue: closures run one at a time in order on the queue's own
// thread; sync waits for its closure; closing drops what is queued and wakes
// whoever waits for it.
#include "platform/camera/serialqueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

namespace {

using platform::camera::SerialQueue;

TEST(SerialQueue, RunsInOrderOnItsOwnThreadAndSyncWaits) {
  SerialQueue q("test.queue");
  std::vector<int> order;  // touched only on the queue
  std::thread::id ran;
  for (int i = 0; i < 100; ++i) q.async([&, i] { order.push_back(i); });
  int seen = -1;
  EXPECT_TRUE(q.sync([&] {
    seen = static_cast<int>(order.size());
    ran = std::this_thread::get_id();
  }));
  EXPECT_EQ(100, seen);
  EXPECT_NE(std::this_thread::get_id(), ran);
  for (int i = 0; i < 100; ++i) EXPECT_EQ(i, order[i]);
}

TEST(SerialQueue, SyncFromTheQueueItselfRunsAtOnce) {
  SerialQueue q("test.queue");
  bool inner = false;
  EXPECT_TRUE(q.sync([&] { EXPECT_TRUE(q.sync([&] { inner = q.onQueue(); })); }));
  EXPECT_TRUE(inner);
  EXPECT_FALSE(q.onQueue());
}

TEST(SerialQueue, CloseDropsQueuedWorkAndReleasesWaiters) {
  SerialQueue q("test.queue");
  std::mutex mu;
  std::condition_variable cv;
  bool started = false, release = false;
  // Hold the queue busy so that the next closures stay queued.
  q.async([&] {
    std::unique_lock<std::mutex> lock(mu);
    started = true;
    cv.notify_all();
    cv.wait(lock, [&] { return release; });
  });
  {
    std::unique_lock<std::mutex> lock(mu);
    cv.wait(lock, [&] { return started; });
  }
  std::atomic<bool> asyncRan{false}, syncRan{false};
  std::atomic<int> syncResult{-1};
  q.async([&] { asyncRan = true; });
  std::thread waiter([&] { syncResult = q.sync([&] { syncRan = true; }) ? 1 : 0; });
  // The waiter's closure is queued behind the busy one (or comes after the
  // close); either way it does not run and the waiter returns.
  q.close();
  waiter.join();
  {
    std::lock_guard<std::mutex> lock(mu);
    release = true;
  }
  cv.notify_all();
  EXPECT_EQ(0, syncResult.load());
  EXPECT_FALSE(syncRan);
  EXPECT_FALSE(asyncRan);
  EXPECT_FALSE(q.async([] {}));
  EXPECT_FALSE(q.sync([] {}));
}

}  // namespace

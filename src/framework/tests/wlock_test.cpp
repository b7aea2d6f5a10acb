#include "framework/wlock.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

using WBASELIB::WAutoLock;
using WBASELIB::WLock;
using WBASELIB::WRWLock;
using WBASELIB::WSemaphore;

TEST(WSemaphoreTest, WaitZeroAnswersAtOnce) {
  WSemaphore empty(0, 10);
  EXPECT_EQ(WAIT_TIMEOUT, empty.Wait(0));
  WSemaphore two(2, 10);
  EXPECT_EQ(0u, two.Wait(0));
  EXPECT_EQ(1, two.Count());
}

TEST(WSemaphoreTest, PostStopsAtMaximum) {
  WSemaphore full(3, 3);
  full.Post(5);
  EXPECT_EQ(3, full.Count());
  WSemaphore fresh(0, 3);
  EXPECT_TRUE(fresh.Post(5));
  EXPECT_EQ(3, fresh.Count());
}

TEST(WSemaphoreTest, TimedWaitEndsWithTimeoutOrPost) {
  WSemaphore sem(0, 1);
  EXPECT_EQ(WAIT_TIMEOUT, sem.Wait(30));
  std::thread poster([&] { sem.Post(1); });
  EXPECT_EQ(0u, sem.Wait(10000));
  poster.join();
}

// A cancel flag ends a wait without a time-out at once when its setter wakes
// the waiters; a wake-up with the flag down, or another waiter's flag, does
// not end it, and the count is left for the next taker.
TEST(WSemaphoreTest, CancelFlagEndsAnEndlessWaitAndTakesNoCount) {
  WSemaphore sem(0, 4);
  std::atomic<bool> cancel{false};
  std::atomic<bool> other{false};
  std::atomic<int> answer{-1};
  std::thread waiter([&] { answer = static_cast<int>(sem.Wait(0xFFFFFFFFu, &cancel)); });
  sem.WakeAll();  // flag down: the wait goes on
  other = true;
  sem.WakeAll();
  cancel = true;
  sem.WakeAll();
  waiter.join();  // a waiter that missed the flag would hang here
  EXPECT_EQ(258, answer.load());
  // A count posted meanwhile is still there; a raised flag refuses a wait
  // only when no count is ready.
  sem.Post(1);
  EXPECT_EQ(0u, sem.Wait(0xFFFFFFFFu, &other));
  EXPECT_EQ(258u, sem.Wait(0xFFFFFFFFu, &cancel));
  EXPECT_EQ(0, sem.Count());
}

// A count posted while another thread waits with a flag ends its wait as
// before.
TEST(WSemaphoreTest, PostEndsAWaitThatHasACancelFlag) {
  WSemaphore sem(0, 1);
  std::atomic<bool> cancel{false};
  std::atomic<int> answer{-1};
  std::thread waiter([&] { answer = static_cast<int>(sem.Wait(0xFFFFFFFFu, &cancel)); });
  sem.Post(1);
  waiter.join();
  EXPECT_EQ(0, answer.load());
  EXPECT_EQ(0, sem.Count());
}

TEST(WLockTest, RecursiveAndExclusive) {
  WLock lock;
  lock.Lock();
  lock.Lock();
  std::atomic<bool> took{true};
  std::thread other([&] { took = lock.TryLock(); });
  other.join();
  EXPECT_FALSE(took);
  lock.Unlock();
  lock.Unlock();
  std::thread again([&] {
    took = lock.TryLock();
    if (took) lock.Unlock();
  });
  again.join();
  EXPECT_TRUE(took);
}

TEST(WLockTest, AutoLockWithNullDoesNothing) {
  { WAutoLock none(nullptr); }
  WLock lock;
  {
    WAutoLock held(&lock);
    std::atomic<bool> took{true};
    std::thread other([&] { took = lock.TryLock(); });
    other.join();
    EXPECT_FALSE(took);
  }
  EXPECT_TRUE(lock.TryLock());
  lock.Unlock();
}

TEST(WRWLockTest, ReadersShareWritersExclude) {
  WRWLock rw;
  EXPECT_EQ(0, rw.ReadLock());
  EXPECT_EQ(0, rw.ReadLock());
  EXPECT_EQ(0, rw.ReadUnlock());
  EXPECT_EQ(0, rw.ReadUnlock());
  EXPECT_EQ(0, rw.WriteLock());
  EXPECT_EQ(0, rw.WriteUnlock());
}

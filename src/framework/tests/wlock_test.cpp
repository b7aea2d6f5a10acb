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

#include "mediacommon/bufferpool.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>
#include <vector>

#include "testing/temphome.h"
#include "testing/wakeups.h"

using WBASELIB::WFlexBuffer;
using WBASELIB::WPoolTemplate;

namespace {

// Counts constructions and destructions so a test can see every buffer freed once.
struct CountedBuffer : WFlexBuffer {
  static std::atomic<int> alive;
  explicit CountedBuffer(uint32_t size) : WFlexBuffer(size) { ++alive; }
  ~CountedBuffer() override { --alive; }
};
std::atomic<int> CountedBuffer::alive{0};

TEST(FlexBufferTest, GrowsButNeverShrinks) {
  WFlexBuffer b(1200);
  EXPECT_EQ(1200u, b.GetBufferSize());
  EXPECT_EQ(0u, b.GetDataLen());
  std::vector<uint8_t> big(2000, 0x5A);
  ASSERT_EQ(1, b.SetData(big.data(), 2000));
  EXPECT_EQ(2000u, b.GetBufferSize());
  EXPECT_EQ(2000u, b.GetDataLen());
  EXPECT_EQ(0, std::memcmp(b.GetData(), big.data(), 2000));
  ASSERT_EQ(1, b.AllocBuffer(10));
  EXPECT_EQ(2000u, b.GetBufferSize());
  EXPECT_EQ(0x5A, b.GetData()[1999]);  // contents kept

  WFlexBuffer empty;
  EXPECT_EQ(nullptr, empty.GetData());
  EXPECT_NE(nullptr, empty.GetBuffer(16));
  EXPECT_EQ(16u, empty.GetBufferSize());
}

TEST(BufferPoolTest, FreeBuffersRunOutAndComeBack) {
  WPoolTemplate<WFlexBuffer> pool(3, 64);
  WFlexBuffer* got[3];
  for (auto& g : got) ASSERT_NE(nullptr, g = pool.GetFreeBuffer(0));
  EXPECT_EQ(nullptr, pool.GetFreeBuffer(0));
  pool.PutFreeBuffer(got[1]);
  EXPECT_EQ(got[1], pool.GetFreeBuffer(0));
}

TEST(BufferPoolTest, DataComesOutInOrderAndPeekLeavesItQueued) {
  WPoolTemplate<WFlexBuffer> pool(3, 8);
  WFlexBuffer* a = pool.GetFreeBuffer(0);
  WFlexBuffer* b = pool.GetFreeBuffer(0);
  WFlexBuffer* c = pool.GetFreeBuffer(0);
  pool.PutDataBuffer(a);
  pool.PutDataBuffer(b);
  EXPECT_EQ(a, pool.PeekDataBuffer(0));
  EXPECT_EQ(a, pool.PeekDataBuffer(0));
  EXPECT_EQ(a, pool.PeekDataBuffer(10));
  pool.PutDataBuffer(c);
  EXPECT_EQ(a, pool.GetDataBuffer(0));
  EXPECT_EQ(b, pool.GetDataBuffer(0));
  EXPECT_EQ(c, pool.GetDataBuffer(0));
  EXPECT_EQ(nullptr, pool.GetDataBuffer(0));
  pool.PutDataBuffer(nullptr);
  pool.PutFreeBuffer(nullptr);
  EXPECT_EQ(nullptr, pool.GetDataBuffer(0));
}

TEST(BufferPoolTest, DiscardTakesNewestOldestOrAll) {
  WPoolTemplate<WFlexBuffer> pool(3, 8);
  WFlexBuffer* a = pool.GetFreeBuffer(0);
  WFlexBuffer* b = pool.GetFreeBuffer(0);
  WFlexBuffer* c = pool.GetFreeBuffer(0);
  for (auto* x : {a, b, c}) pool.PutDataBuffer(x);
  pool.DiscardDataBuffers(1, true);  // C
  EXPECT_EQ(c, pool.GetFreeBuffer(0));
  pool.DiscardDataBuffers(1, false);  // A
  EXPECT_EQ(a, pool.GetFreeBuffer(0));
  EXPECT_EQ(b, pool.PeekDataBuffer(0));
  pool.PutDataBuffer(a);
  pool.PutDataBuffer(c);
  pool.DiscardDataBuffers(0, false);
  EXPECT_EQ(nullptr, pool.GetDataBuffer(0));
  for (int i = 0; i < 3; ++i) EXPECT_NE(nullptr, pool.GetFreeBuffer(0));
  EXPECT_EQ(nullptr, pool.GetFreeBuffer(0));
}

TEST(BufferPoolTest, StopReleasesAnEndlessWaiter) {
  WPoolTemplate<WFlexBuffer> pool(2, 8);
  std::atomic<bool> returned{false};
  WFlexBuffer* got = reinterpret_cast<WFlexBuffer*>(1);
  std::thread t([&] {
    got = pool.GetDataBuffer(WPoolTemplate<WFlexBuffer>::kInfinite);
    returned = true;
  });
  pool.m_bStop = true;
  t.join();  // a waiter that missed the flag would hang here
  EXPECT_TRUE(returned);
  EXPECT_EQ(nullptr, got);
  // Puts still work on a stopped pool; a restarted pool hands out what was queued.
  WFlexBuffer* b = nullptr;
  pool.m_bStop = false;
  ASSERT_NE(nullptr, b = pool.GetFreeBuffer(0));
  pool.m_bStop = true;
  pool.PutDataBuffer(b);
  EXPECT_EQ(nullptr, pool.GetDataBuffer(0));
  pool.m_bStop = false;
  EXPECT_EQ(b, pool.GetDataBuffer(0));
}

// Waiters sleep in one piece: an endless wait on an empty pool does not wake
// while nothing happens (it used to look every 50 ms), a timed wait wakes
// once at its end (it used to wake in slices and spin near its end), and
// still the stop flag ends an endless wait at once.
TEST(BufferPoolIdleTest, WaitersSleepUntilABufferTheirTimeOrTheStopFlag) {
  testing_support::WakeupCounter wakeups;
  WPoolTemplate<WFlexBuffer> pool(2, 8);
  std::atomic<int> stage{0};
  std::atomic<bool> gotNull{false};
  std::thread waiter([&] {
    stage = 1;
    gotNull = pool.GetDataBuffer(WPoolTemplate<WFlexBuffer>::kInfinite) == nullptr;
    stage = 2;
  });
  ASSERT_TRUE(testing_support::WaitUntil([&] { return stage.load() == 1; }));
  EXPECT_LE(wakeups.OverPause(1000), 8u) << "an endless wait looked at the pool while nothing happened";
  EXPECT_EQ(1, stage.load());
  pool.m_bStop = true;
  waiter.join();
  EXPECT_TRUE(gotNull.load());
  pool.m_bStop = false;

  // Ten waits of 100 ms: one wake-up each, a few more on a loaded machine.
  const uint64_t before = wakeups.Count();
  std::thread timed([&] {
    for (int i = 0; i < 10; ++i) EXPECT_EQ(nullptr, pool.GetDataBuffer(100));
  });
  timed.join();
  EXPECT_LE(wakeups.Count() - before, 20u) << "timed waits woke in slices";
}

// A consumer with other work than the buffers ends its one wait through its
// own flag; a buffer queued meanwhile is still handed out next.
TEST(BufferPoolIdleTest, WakeFlagEndsTheWaitAndTheBufferWaits) {
  WPoolTemplate<WFlexBuffer> pool(2, 8);
  std::atomic<bool> wake{false};
  std::atomic<bool> returned{false};
  WFlexBuffer* got = reinterpret_cast<WFlexBuffer*>(1);
  std::thread t([&] {
    got = pool.GetDataBuffer(WPoolTemplate<WFlexBuffer>::kInfinite, &wake);
    returned = true;
  });
  wake = true;
  pool.WakeDataWaiters();
  t.join();
  EXPECT_TRUE(returned);
  EXPECT_EQ(nullptr, got);
  WFlexBuffer* b = pool.GetFreeBuffer(0);
  ASSERT_NE(nullptr, b);
  pool.PutDataBuffer(b);
  EXPECT_EQ(b, pool.GetDataBuffer(0, &wake)) << "a queued buffer comes before the raised flag";
  wake = false;
  EXPECT_EQ(nullptr, pool.GetDataBuffer(0, &wake));
}

TEST(BufferPoolTest, FiniteWaitGivesUpAfterItsTimeOut) {
  WPoolTemplate<WFlexBuffer> pool(1, 8);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(nullptr, pool.GetDataBuffer(100));
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(100));
}

TEST(BufferPoolTest, ProducerAndConsumerThreadsPassEveryBuffer) {
  WPoolTemplate<WFlexBuffer> pool(4, 4);
  constexpr uint32_t kFrames = 2000;
  std::thread producer([&] {
    for (uint32_t i = 0; i < kFrames; ++i) {
      WFlexBuffer* b = pool.GetFreeBuffer(WPoolTemplate<WFlexBuffer>::kInfinite);
      ASSERT_NE(nullptr, b);
      b->SetData(&i, sizeof i);
      pool.PutDataBuffer(b);
    }
  });
  for (uint32_t i = 0; i < kFrames; ++i) {
    WFlexBuffer* b = pool.GetDataBuffer(WPoolTemplate<WFlexBuffer>::kInfinite);
    ASSERT_NE(nullptr, b);
    uint32_t v;
    std::memcpy(&v, b->GetData(), sizeof v);
    ASSERT_EQ(i, v);
    pool.PutFreeBuffer(b);
  }
  producer.join();
}

TEST(BufferPoolTest, DestroyingFreesEveryBufferOnce) {
  {
    WPoolTemplate<CountedBuffer> pool(5, 16);
    EXPECT_EQ(5, CountedBuffer::alive);
    pool.PutDataBuffer(pool.GetFreeBuffer(0));
    pool.PutDataBuffer(pool.GetFreeBuffer(0));
    (void)pool.GetFreeBuffer(0);  // held by a thread when the pool goes
  }
  EXPECT_EQ(0, CountedBuffer::alive);
}

}  // namespace

/*
 * Exercises two pooled buffer allocators and the reference-counted base object. Both pools round a
 * request up to a size class, each class twice the one before, hand the buffer out with a count of
 * one and take it back into its class at the last release. CMemoryAllocator is driven through
 * IWBuffer and answers with result codes, while WMemoryAllocator hands out WBuffer and answers
 * null when a request is too large. A buffer returned to either pool is reset, and the next
 * request of its class gets it first.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "framework/memoryallocator.h"
#include "framework/wmemoryallocator.h"

using WBASELIB::WBuffer;
using WBASELIB::WMemoryAllocator;

namespace {

// EXPECT is used because an ASSERT cannot leave a function that returns a value; on failure the
// answer is 0, which no class size equals.
uint32_t SizeOf(IWBuffer* b) {
  uint32_t s = 0;
  EXPECT_EQ(S_OK, b->GetSize(&s));
  return s;
}

// The allocator is held by its own reference count: the reference added here is the one the
// destructor gives up, so it is never deleted directly. Init sets a granule of 128 bytes, a
// largest request of 0x21C0000 and refills of two buffers.
struct FrameworkAllocator : ::testing::Test {
  FrameworkAllocator() : alloc(new CMemoryAllocator(nullptr, nullptr)) {
    alloc->NonDelegatingAddRef();
    alloc->Init(128, 0x21C0000, 2);
  }
  ~FrameworkAllocator() override { alloc->NonDelegatingRelease(); }
  CMemoryAllocator* alloc;
};

}  // namespace

// The granule is the alignment rounded down to a power of two, and classes double until one holds
// the maximum. For 100 and 6400 the granule is 64, and 64 << 6 = 4096 is too small, so an eighth
// class of 8192 is needed.
TEST(SizeClassTest, LayoutsOfTheThreeUses) {
  struct Case {
    uint32_t align, maxSize, granule, count, last;
  } cases[] = {
      {128, 0x21C0000, 128, 20, 64u << 20},
      {256, 0x20000, 256, 10, 128u << 10},
      {256, 0x40000, 256, 11, 256u << 10},
      {100, 6400, 64, 8, 8192},  // granule is the largest power of two not above 100
      {1, 1, 1, 1, 1},
  };
  for (const Case& c : cases) {
    auto layout = WBASELIB::ComputeSizeClasses(c.align, c.maxSize);
    EXPECT_EQ(c.granule, layout.granule) << c.align;
    EXPECT_EQ(c.count, layout.count) << c.maxSize;
    EXPECT_EQ(c.last, c.granule << (c.count - 1));
    // Widened before the shift, so that a large class cannot wrap round in 32 bits.
    EXPECT_GE(static_cast<uint64_t>(c.granule) << (c.count - 1), c.maxSize);
  }
}

// A request of 0 still gets the smallest buffer, and 129 moves up to 256. The largest allowed
// request lands in the 64 MiB class, yet one byte more is refused although it would fit there: the
// configured maximum decides, not the class size.
TEST_F(FrameworkAllocator, PicksTheFirstClassThatHoldsTheSize) {
  struct Case {
    uint32_t request, size;
  } cases[] = {{0, 128}, {1, 128}, {128, 128}, {129, 256}, {5000, 8192}, {0x21C0000, 64u << 20}};
  for (const Case& c : cases) {
    IWBuffer* b = nullptr;
    ASSERT_EQ(S_OK, alloc->Alloc(c.request, &b)) << c.request;
    EXPECT_EQ(c.size, SizeOf(b)) << c.request;
    b->Release();
  }
  IWBuffer* b = reinterpret_cast<IWBuffer*>(0x1);
  EXPECT_EQ(E_OUTOFMEMORY, alloc->Alloc(0x21C0001, &b));
  // The largest 32-bit size must be refused as well and not wrap to a small class when rounded up.
  EXPECT_EQ(E_OUTOFMEMORY, alloc->Alloc(0xFFFFFFFFu, &b));
  EXPECT_EQ(E_POINTER, alloc->Alloc(10, nullptr));
}

TEST_F(FrameworkAllocator, RefillsInBatchesAndReusesReturnedBuffersCleared) {
  IWBuffer* a = nullptr;
  IWBuffer* b = nullptr;
  IWBuffer* c = nullptr;
  ASSERT_EQ(S_OK, alloc->Alloc(100, &a));
  ASSERT_EQ(S_OK, alloc->Alloc(100, &b));
  // One batch of two: consecutive data in one block, the later buffer handed out first.
  uint8_t* da = a->Buffer();
  uint8_t* db = b->Buffer();
  EXPECT_EQ(128, da - db);
  ASSERT_EQ(S_OK, alloc->Alloc(100, &c));
  EXPECT_NE(db + 128, c->Buffer());  // a new batch

  // Dirties all 128 bytes, not just the five that SetData covers, so the loop below proves that
  // the whole buffer is cleared.
  std::memset(a->Buffer(), 0xAB, 128);
  ASSERT_EQ(S_OK, a->SetData("hello", 5));
  a->SetUserData(77);
  EXPECT_EQ(0u, a->Release());
  IWBuffer* again = nullptr;
  // A request of 1 falls in the same 128-byte class as the earlier requests of 100.
  ASSERT_EQ(S_OK, alloc->Alloc(1, &again));
  EXPECT_EQ(a, again);  // returned to the head of its class
  EXPECT_EQ(0u, again->DataLen());
  // Starts at 1 so that the 0 checked below must have been written by the call.
  uint64_t user = 1;
  EXPECT_EQ(S_OK, again->GetUserData(&user));
  EXPECT_EQ(0u, user);
  for (int i = 0; i < 128; ++i) ASSERT_EQ(0, again->Buffer()[i]) << i;
  again->Release();
  b->Release();
  c->Release();
}

TEST_F(FrameworkAllocator, ReferenceCountKeepsBufferOutUntilLastRelease) {
  IWBuffer* a = nullptr;
  ASSERT_EQ(S_OK, alloc->Alloc(10, &a));
  EXPECT_EQ(2u, a->AddRef());
  EXPECT_EQ(1u, a->Release());
  a->SetData("x", 1);
  IWBuffer* other = nullptr;
  ASSERT_EQ(S_OK, alloc->Alloc(10, &other));
  EXPECT_NE(a, other);
  EXPECT_EQ(1u, a->DataLen());
  EXPECT_EQ(0u, a->Release());
  // A stray second release must not put the buffer on the free list twice.
  EXPECT_EQ(0u, a->Release());
  IWBuffer* x = nullptr;
  IWBuffer* y = nullptr;
  // If the stray release had queued the buffer again, these two calls would hand out the same one.
  ASSERT_EQ(S_OK, alloc->Alloc(10, &x));
  ASSERT_EQ(S_OK, alloc->Alloc(10, &y));
  EXPECT_NE(x, y);
  x->Release();
  y->Release();
  other->Release();
}

TEST_F(FrameworkAllocator, BufferInterfaceChecksPointersAndRoom) {
  IWBuffer* b = nullptr;
  ASSERT_EQ(S_OK, alloc->Alloc(128, &b));
  EXPECT_EQ(E_POINTER, b->GetUserData(nullptr));
  EXPECT_EQ(E_POINTER, b->GetDataLen(nullptr));
  EXPECT_EQ(E_POINTER, b->GetSize(nullptr));
  EXPECT_EQ(E_POINTER, b->GetBuffer(nullptr));
  EXPECT_EQ(E_POINTER, b->SetData(nullptr, 1));
  EXPECT_EQ(E_POINTER, b->AppendData(nullptr, 1));
  std::vector<uint8_t> src(200, 0x5A);
  EXPECT_EQ(E_OUTOFMEMORY, b->SetData(src.data(), 129));
  EXPECT_EQ(0u, b->DataLen());
  ASSERT_EQ(S_OK, b->SetData(src.data(), 120));
  // 120 + 10 is more than 128, so nothing is appended and the length stays 120. The 8 bytes below
  // then fill the buffer exactly.
  EXPECT_EQ(E_OUTOFMEMORY, b->AppendData(src.data(), 10));
  EXPECT_EQ(120u, b->DataLen());
  EXPECT_EQ(S_OK, b->AppendData("12345678", 8));
  EXPECT_EQ(128u, b->DataLen());
  EXPECT_EQ(0, std::memcmp(b->Buffer() + 120, "12345678", 8));
  // A length set past the size must not let an append write outside the buffer.
  EXPECT_EQ(S_OK, b->SetDataLen(500));
  EXPECT_EQ(E_OUTOFMEMORY, b->AppendData("1", 1));
  uint8_t* data = nullptr;
  EXPECT_EQ(S_OK, b->GetBuffer(&data));
  EXPECT_EQ(b->Buffer(), data);
  void* viaQi = nullptr;
  EXPECT_EQ(S_OK, b->QueryInterface(IID_IWBuffer, &viaQi));
  EXPECT_EQ(static_cast<void*>(b), viaQi);
  // QueryInterface added a reference, hence two releases.
  b->Release();
  b->Release();
}

TEST_F(FrameworkAllocator, AnswersItsInterfaceId) {
  void* out = nullptr;
  ASSERT_EQ(S_OK, alloc->NonDelegatingQueryInterface(IID_IMemoryAllocator, &out));
  EXPECT_EQ(static_cast<IMemoryAllocator*>(alloc), out);
  static_cast<IMemoryAllocator*>(out)->Release();
  EXPECT_EQ(E_NOINTERFACE, alloc->NonDelegatingQueryInterface(IID_IWBuffer, &out));
}

// Sizes of 100, 300 and 500 make the threads compete for the 128 and 512 byte classes. Each thread
// fills its buffer with its own number, so a buffer handed to two threads at once can show a
// foreign mark. The 64 bytes touched fit the smallest class.
TEST_F(FrameworkAllocator, ConcurrentAllocAndReleaseKeepBuffersDistinct) {
  std::atomic<int> bad{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 2000; ++i) {
        IWBuffer* b = nullptr;
        if (alloc->Alloc(static_cast<uint32_t>(100 + (i % 3) * 200), &b) != S_OK) {
          ++bad;
          continue;
        }
        const uint8_t mark = static_cast<uint8_t>(t + 1);
        std::memset(b->Buffer(), mark, 64);
        for (int k = 0; k < 64; ++k)
          if (b->Buffer()[k] != mark) ++bad;
        b->Release();
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(0, bad.load());
}

TEST(WMemoryAllocatorTest, BuffersComeWithCountOneAndReturnToTheirClass) {
  WMemoryAllocator pool;
  ASSERT_TRUE(pool.Init(256, 0x20000, 10));
  EXPECT_EQ(10u, pool.ClassCount());
  EXPECT_EQ(nullptr, pool.Alloc(0x20001));
  WBuffer* b = pool.Alloc(300);
  ASSERT_NE(nullptr, b);
  EXPECT_EQ(512u, b->GetCapacity());
  EXPECT_EQ(1, b->RefCount());
  b->SetDataLen(300);
  b->SetExtraLen(4);
  EXPECT_EQ(2, b->AddRef());
  EXPECT_EQ(1, b->Release());
  EXPECT_EQ(0, b->Release());
  // Reading b after its last release works only because the pool keeps the memory. The count is
  // set back to 1 here, ready for the next Alloc.
  EXPECT_EQ(1, b->RefCount());  // waits in the pool with count 1
  EXPECT_EQ(0u, b->GetDataLen());
  EXPECT_EQ(0u, b->GetExtraLen());
  // 257 and 300 share the 512-byte class, so the buffer just returned comes back.
  EXPECT_EQ(b, pool.Alloc(257));
  WBuffer* big = pool.Alloc(0x20000);
  ASSERT_NE(nullptr, big);
  EXPECT_EQ(0x20000u, big->GetCapacity());
  big->Release();
  b->Release();
}

// Without a call to Init the pool is already usable, with 11 classes from 256 bytes: 256 << 10 is
// 0x40000.
TEST(WMemoryAllocatorTest, DefaultSetUpServesUpTo256KiB) {
  WMemoryAllocator pool;
  EXPECT_EQ(11u, pool.ClassCount());
  WBuffer* b = pool.Alloc(0x40000);
  ASSERT_NE(nullptr, b);
  EXPECT_EQ(0x40000u, b->GetCapacity());
  b->Release();
  EXPECT_EQ(nullptr, pool.Alloc(0x40001));
}

namespace {
std::atomic<int> g_destroyed{0};
struct Counted : WBASELIB::WBaseObject {
  ~Counted() override { ++g_destroyed; }
};
}  // namespace

// A new object starts with a count of one that belongs to its creator, so two releases match the
// one AddRef. After the second, o must not be touched, and only the global counter is read.
TEST(WBaseObjectTest, LastReleaseDestroys) {
  auto* o = new Counted;
  EXPECT_EQ(2, o->AddRef());
  EXPECT_EQ(1, o->Release());
  EXPECT_EQ(0, g_destroyed.load());
  EXPECT_EQ(0, o->Release());
  EXPECT_EQ(1, g_destroyed.load());
}

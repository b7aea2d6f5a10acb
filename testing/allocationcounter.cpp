// The global allocation operators of a program that counts its allocations
// (see testing/allocationcounter.h). One definition for the whole program:
// several test files of one test program may read the counters.
#include "testing/allocationcounter.h"

#include <cstdlib>
#include <new>

namespace testing_support {
std::atomic<long> g_heapAllocations{0};
std::atomic<size_t> g_largestAllocation{0};
thread_local long t_heapAllocations = 0;
}  // namespace testing_support

namespace {
void* CountedAllocation(std::size_t n) noexcept {
  testing_support::g_heapAllocations.fetch_add(1, std::memory_order_relaxed);
  ++testing_support::t_heapAllocations;
  size_t largest = testing_support::g_largestAllocation.load(std::memory_order_relaxed);
  while (n > largest &&
         !testing_support::g_largestAllocation.compare_exchange_weak(largest, n, std::memory_order_relaxed)) {
  }
  return std::malloc(n ? n : 1);
}
}  // namespace

// The replacements pair malloc with free on purpose.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t n) {
  if (void* p = CountedAllocation(n)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return ::operator new(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept { return CountedAllocation(n); }
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept { return CountedAllocation(n); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

#pragma once
// Counts every heap allocation of the program that includes this header, so a
// test or benchmark can show that a steady-state path allocates nothing.
// Include it from exactly one source file of a program: it replaces the
// global allocation operators.
#include <atomic>
#include <cstdlib>
#include <new>

namespace testing_support {

inline std::atomic<long> g_heapAllocations{0};

// Allocations made by the whole program so far.
inline long HeapAllocations() { return g_heapAllocations.load(std::memory_order_relaxed); }

}  // namespace testing_support

// The replacements pair malloc with free on purpose.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wmismatched-new-delete"
void* operator new(std::size_t n) {
  testing_support::g_heapAllocations.fetch_add(1, std::memory_order_relaxed);
  if (void* p = std::malloc(n ? n : 1)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t n) { return ::operator new(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  testing_support::g_heapAllocations.fetch_add(1, std::memory_order_relaxed);
  return std::malloc(n ? n : 1);
}
void* operator new[](std::size_t n, const std::nothrow_t& t) noexcept { return ::operator new(n, t); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
#pragma GCC diagnostic pop

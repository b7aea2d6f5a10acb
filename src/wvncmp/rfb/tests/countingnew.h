#pragma once
// Replaces the global new and delete of a test program (include it from one
// file of the program only) to count allocations and note the largest: a test
// shows with them that steady-state work allocates nothing, or that a size
// from the wire was refused before anything was allocated for it.
#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <new>

namespace rfbtest {
inline std::atomic<size_t> g_news{0};
inline std::atomic<size_t> g_largestNew{0};
}  // namespace rfbtest

void* operator new(size_t n, const std::nothrow_t&) noexcept {
  rfbtest::g_news++;
  if (n > rfbtest::g_largestNew.load()) rfbtest::g_largestNew = n;
  return std::malloc(n ? n : 1);
}
void* operator new(size_t n) {
  if (void* p = operator new(n, std::nothrow)) return p;
  throw std::bad_alloc();
}
void* operator new[](size_t n) { return operator new(n); }
void* operator new[](size_t n, const std::nothrow_t& t) noexcept { return operator new(n, t); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, size_t) noexcept { std::free(p); }
void operator delete[](void* p, size_t) noexcept { std::free(p); }

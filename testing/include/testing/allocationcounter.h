#pragma once
// Counts every heap allocation of a program that uses these counters, so a
// test or benchmark can show that a steady-state path allocates nothing, or
// that a size from the wire was refused before anything was allocated for it.
// The replaced global allocation operators live in allocationcounter.cpp
// (library korvana_allocationcounter): a program that reads a counter links
// them in; one that does not keeps the standard operators.
#include <atomic>
#include <cstddef>

namespace testing_support {

extern std::atomic<long> g_heapAllocations;
// The largest single allocation since the counter was last set to 0.
extern std::atomic<size_t> g_largestAllocation;

// Allocations made by the whole program so far.
inline long HeapAllocations() { return g_heapAllocations.load(std::memory_order_relaxed); }

// Allocations made by the calling thread so far: for work that runs on the
// caller's thread, unmoved by other threads (a log writer catching up on a
// loaded machine) allocating meanwhile.
extern thread_local long t_heapAllocations;
inline long ThisThreadHeapAllocations() { return t_heapAllocations; }

}  // namespace testing_support

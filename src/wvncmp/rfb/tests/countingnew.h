#pragma once
// The program-wide allocation counters under the names these tests use: the
// number of allocations and the largest one (a test sets it to 0 first).
#include "testing/allocationcounter.h"

namespace rfbtest {
inline std::atomic<long>& g_news = testing_support::g_heapAllocations;
inline std::atomic<size_t>& g_largestNew = testing_support::g_largestAllocation;
}  // namespace rfbtest

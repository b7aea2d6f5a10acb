#pragma once
// What every session packet fuzzer needs: a failed check that libFuzzer
// reports as a crash, and one buffer pool shared by all runs.
#include "framework/memoryallocator.h"

namespace fuzz_support {

// Aborts when `condition` is false, so the input is kept as a crash.
void Check(bool condition);

// The pool for packet buffers, made on first use and kept for the process.
CMemoryAllocator* Allocator();

}  // namespace fuzz_support

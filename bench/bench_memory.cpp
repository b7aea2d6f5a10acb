// Pooled buffer allocators in steady state: a request served from a class's
// free list and given back.
#include <benchmark/benchmark.h>

#include "framework/memoryallocator.h"
#include "framework/wmemoryallocator.h"

namespace {

void BM_FrameworkAllocRelease(benchmark::State& state) {
  auto* alloc = new CMemoryAllocator(nullptr, nullptr);
  // The object is reference-counted: this reference is the one the NonDelegatingRelease after the
  // loop gives back, so the two calls must stay paired.
  alloc->NonDelegatingAddRef();
  alloc->Init(128, 0x21C0000, 2);
  const auto size = static_cast<uint32_t>(state.range(0));
  for (auto _ : state) {
    IWBuffer* b = nullptr;
    alloc->Alloc(size, &b);
    benchmark::DoNotOptimize(b);
    // Giving the buffer back within the same pass lets the next Alloc of this size find it again;
    // without it every pass would take a further buffer.
    b->Release();
  }
  // Counts the bytes requested, though the loop never writes to them.
  state.SetBytesProcessed(state.iterations() * state.range(0));
  alloc->NonDelegatingRelease();
}
BENCHMARK(BM_FrameworkAllocRelease)->Arg(100)->Arg(1500)->Arg(65536);

void BM_WMemoryAllocRelease(benchmark::State& state) {
  WBASELIB::WMemoryAllocator pool;
  pool.Init(256, 0x20000, 10);
  const auto size = static_cast<uint32_t>(state.range(0));
  for (auto _ : state) {
    WBASELIB::WBuffer* b = pool.Alloc(size);
    benchmark::DoNotOptimize(b);
    b->Release();
  }
}
BENCHMARK(BM_WMemoryAllocRelease)->Arg(100)->Arg(1500)->Arg(65536);

}  // namespace

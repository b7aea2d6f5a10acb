// Timer wheel costs: arming and killing a timer, and advancing the wheel with
// many periodic timers armed.
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "framework/timermanager.h"

namespace {

bool NoOp(uint32_t, uint32_t, uint64_t, uint64_t, void*) { return true; }

KvTimerNotify Notify() {
  KvTimerNotify n{};
  n.nNotifyMode = 5;
  n.target = reinterpret_cast<uintptr_t>(&NoOp);
  return n;
}

struct Manager {
  Manager() : tm(new TimerManager(nullptr, nullptr)) {
    tm->NonDelegatingAddRef();
    // The wheel clock starts at 0 because BM_WheelAdvance counts its ticks from 0; with another
    // start its first step would not be a single tick.
    tm->ResetWheelClock(0);
  }
  ~Manager() { tm->NonDelegatingRelease(); }
  TimerManager* tm;
};

void BM_WheelSetKill(benchmark::State& state) {
  Manager m;
  auto t = m.tm->CreateTimer();
  const KvTimerNotify n = Notify();
  uint32_t ms = 10;
  for (auto _ : state) {
    t->SetTimer(0, ms, n);
    t->KillTimer();
    // The delay runs 10, 20 and so on to 100000, then returns to 10, so successive arms differ.
    ms = ms >= 100000 ? 10 : ms + 10;
  }
}
BENCHMARK(BM_WheelSetKill);

void BM_WheelAdvance(benchmark::State& state) {
  Manager m;
  const KvTimerNotify n = Notify();
  // Declared after m, so these timer references go before the manager's own is released.
  std::vector<std::shared_ptr<IKvTimer>> timers;
  for (int64_t i = 0; i < state.range(0); ++i) {
    auto t = m.tm->CreateTimer();
    // Delays repeat every 100 timers: i = 0 gives 10, i = 99 gives 1000, i = 100 gives 10 again.
    t->SetTimer(1, static_cast<uint32_t>(10 + (i % 100) * 10), n);
    timers.push_back(std::move(t));
  }
  uint32_t now = 0;
  for (auto _ : state) m.tm->AdvanceToTick(++now);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_WheelAdvance)->Arg(100)->Arg(1000)->Arg(10000);

}  // namespace

// A render event's road from the render thread's report to its target on
// the main loop, through the video render adaptor's registry of live
// adaptors, with 1 and with 16 adaptors alive (the one reported for
// registered last, so the registry walk passes all of them), beside a bare
// main-loop post and run (the floor the road stands on).
//
// Each iteration reports one event and runs the main loop until it was
// delivered; the report and the loop share one thread, so the figure is the
// work of the road, not a thread switch.
//
// Counters: items_per_second, events delivered per second; allocs, heap
// allocations per event after the warm-up (expected 0).
#include <benchmark/benchmark.h>

#include <memory>
#include <vector>

#include "bridge/videorenderadaptor.h"
#include "framework/wnotify.h"
#include "mediacommon/videodevice.h"
#include "platform/mainloop.h"
#include "testing/allocationcounter.h"

namespace {

// Keeps the one record it is handed and reports through it.
class OneRenderManager : public IVideoRenderManager {
 public:
  HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  uint32_t AddRef() override { return 1; }
  uint32_t Release() override { return 1; }
  uint32_t GetRenderStreamID(uint32_t) override { return 0; }
  HRESULT SetSyncTime(uint32_t, IPlaySyncTime*) override { return S_OK; }
  HRESULT SetReversedDataCallback(uint32_t, IReversedDataCb*) override { return S_OK; }
  HRESULT WriteRenderSample(uint32_t, const uint8_t*, uint32_t, uint32_t) override { return S_OK; }
  HRESULT GetRenderWinPos(uint32_t, RenderRect*) override { return E_FAIL; }
  HRESULT AddRender(void*, const WBASE_NOTIFY* notify, uint32_t* renderId) override {
    record_ = *notify;
    *renderId = 1;
    return S_OK;
  }
  void Report(uint32_t event) {
    WBASELIB::NotifyFunction(record_)(record_.msgId, event, 1, 0, record_.user);
  }

 private:
  WBASE_NOTIFY record_{};
};

class CountingTarget : public bridge::VideoRenderTarget {
 public:
  void onRenderNotify(const bridge::RenderNotification&) override { ++count; }
  uint64_t count = 0;
};

void RunUntilDelivered(const CountingTarget& target, uint64_t expected) {
  while (target.count < expected) platform::MainLoop::Main().RunOnce();
}

void BM_RenderNotify(benchmark::State& state) {
  const auto adaptors = static_cast<size_t>(state.range(0));
  std::vector<std::unique_ptr<bridge::VideoRenderManagerAdaptor>> live;
  std::vector<OneRenderManager> managers(adaptors);
  auto target = std::make_shared<CountingTarget>();
  for (size_t i = 0; i < adaptors; ++i) {
    live.push_back(std::make_unique<bridge::VideoRenderManagerAdaptor>());
    live.back()->setIndex(-1);  // keeps the render manager it is given
    live.back()->setVideoRenderManager(&managers[i]);
    live.back()->addRender(nullptr, target);
  }
  OneRenderManager& reported = managers.back();
  for (int i = 0; i < 64; ++i) {  // queues reach their size
    reported.Report(1);
    RunUntilDelivered(*target, target->count + 1);
  }
  const long allocsBefore = testing_support::HeapAllocations();
  for (auto _ : state) {
    const uint64_t expected = target->count + 1;
    reported.Report(4097);
    RunUntilDelivered(*target, expected);
  }
  const long allocs = testing_support::HeapAllocations() - allocsBefore;
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  state.counters["allocs"] = static_cast<double>(allocs) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_RenderNotify)->Arg(1)->Arg(16);

// Reference: a bare post of a small closure and its run.
void BM_BareMainLoopPost(benchmark::State& state) {
  uint64_t count = 0;
  for (int i = 0; i < 64; ++i) {
    platform::MainLoop::Main().Post([&count] { ++count; });
    platform::MainLoop::Main().RunOnce();
  }
  const long allocsBefore = testing_support::HeapAllocations();
  for (auto _ : state) {
    const uint64_t expected = count + 1;
    platform::MainLoop::Main().Post([&count] { ++count; });
    while (count < expected) platform::MainLoop::Main().RunOnce();
  }
  const long allocs = testing_support::HeapAllocations() - allocsBefore;
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()));
  state.counters["allocs"] = static_cast<double>(allocs) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_BareMainLoopPost);

}  // namespace

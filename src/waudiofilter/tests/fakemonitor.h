#pragma once
// A monitor that keeps the audio stall reports it is given and answers
// every other report with success.
#include <mutex>
#include <vector>

#include "mediacommon/mediamonitor.h"
#include "testing/nullmonitor.h"

namespace audio_filter_testing {

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"

class FakeMonitor : public testing_support::NullMonitor {
 public:
  struct Stuck {
    uint32_t id;
    int32_t count, totalMs, durationMs;
  };
  uint32_t AddRef() override { return ++refs; }
  uint32_t Release() override { return --refs; }
  HRESULT ReportAudioStuck(uint32_t id, int32_t skc, int32_t skt, int32_t dur) override {
    std::lock_guard<std::mutex> g(mu);
    stuck.push_back({id, skc, skt, dur});
    return 0;
  }
  std::mutex mu;
  std::vector<Stuck> stuck;
  uint32_t refs = 0;
};

#pragma GCC diagnostic pop

}  // namespace audio_filter_testing

#pragma once
// Stand-ins for the services a capture-and-encode channel uses, so that its
// timing is driven by the test: a clock the test sets, a timer manager whose
// timer fires when the test says, a monitor that keeps the capture reports,
// and a log callback that keeps the video module's lines.
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "framework/timermanager.h"
#include "framework/wnotify.h"
#include "mediacommon/mediamonitor.h"
#include "testing/nullmonitor.h"
#include "wvideo/videolog.h"

namespace wvideo_testing {

// Waits (bounded) until pred holds; false when it never did.
inline bool WaitUntil(const std::function<bool()>& pred, std::chrono::milliseconds bound = std::chrono::seconds(20)) {
  const auto end = std::chrono::steady_clock::now() + bound;
  while (!pred()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

struct FakeClock {
  std::atomic<uint32_t> now{100000};
  std::function<uint32_t()> Fn() {
    return [this] { return now.load(); };
  }
};

class FakeTimer : public IKvTimer {
 public:
  bool SetTimer(uint32_t type, uint32_t ms, const KvTimerNotify& notify) override {
    std::lock_guard<std::mutex> g(mu);
    this->type = type;
    period = ms;
    this->notify = notify;
    active = true;
    return true;
  }
  bool KillTimer() override {
    std::lock_guard<std::mutex> g(mu);
    active = false;
    if (owner != nullptr) ownerRunningAtKill = owner->IsRunning();
    return true;
  }
  bool IsActive() override { return active; }
  bool IsMyId(uint32_t id) override { return id == 0x55; }
  // Delivers one expiry as the timer manager would; false when not armed.
  bool Fire() {
    std::lock_guard<std::mutex> g(mu);
    if (!active || notify.nNotifyMode != WBASE_NOTIFY_FUNCTION) return false;
    auto fn = reinterpret_cast<WBASE_NOTIFY_FUNC>(static_cast<uintptr_t>(notify.target));
    return fn != nullptr && fn(notify.msgId, 0x55, notify.param, 0, notify.user);
  }
  std::mutex mu;
  // The thread the timer's ticks go to; whether it still ran when the timer
  // was stopped.
  WBASELIB::WThread* owner = nullptr;
  bool ownerRunningAtKill = false;
  uint32_t type = 99;
  uint32_t period = 0;
  KvTimerNotify notify{};
  bool active = false;
};

class FakeTimerManager : public IKvTimerManager {
 public:
  HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  uint32_t AddRef() override { return ++refs; }
  uint32_t Release() override { return --refs; }
  std::shared_ptr<IKvTimer> CreateTimer() override {
    if (refuse) return nullptr;
    timer = std::make_shared<FakeTimer>();
    return timer;
  }
  std::shared_ptr<IKvGroupTimer> CreateGroupTimer(uint32_t, uint32_t) override { return nullptr; }
  bool DumpFreeCount() override { return true; }
  bool DumpTimers() override { return true; }
  void ReleaseTimer(std::shared_ptr<IKvTimer>& t) override {
    ++released;
    t.reset();
  }
  std::shared_ptr<FakeTimer> timer;
  bool refuse = false;
  std::atomic<int> released{0};
  std::atomic<uint32_t> refs{0};
};

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"
class FakeMonitor : public testing_support::NullMonitor {
 public:
  struct Deviation {
    uint32_t id;
    int32_t durationMs;
    double mean;
  };
  uint32_t AddRef() override { return ++refs; }
  uint32_t Release() override { return --refs; }
  HRESULT ReportVideoCapFrameRateDeviation(uint32_t id, int32_t dur, double dev) override {
    std::lock_guard<std::mutex> g(mu);
    deviations.push_back({id, dur, dev});
    return 0;
  }
  HRESULT ReportVideoCapRestart(uint32_t id) override {
    std::lock_guard<std::mutex> g(mu);
    resets.push_back(id);
    return 0;
  }
  size_t ResetCount() {
    std::lock_guard<std::mutex> g(mu);
    return resets.size();
  }
  std::vector<Deviation> Deviations() {
    std::lock_guard<std::mutex> g(mu);
    return deviations;
  }
  std::mutex mu;
  std::vector<uint32_t> resets;
  std::vector<Deviation> deviations;
  std::atomic<uint32_t> refs{0};
};
#pragma GCC diagnostic pop

// Keeps every line of the video module's log while it lives.
class VideoLogCapture {
 public:
  VideoLogCapture() {
    Lines().clear();
    WVideo_SetLogCallback(&VideoLogCapture::Log);
  }
  ~VideoLogCapture() { WVideo_SetLogCallback(nullptr); }
  static void Log(const char*, int, const char* format, ...) {
    char buf[2048];
    va_list args;
    va_start(args, format);
    vsnprintf(buf, sizeof(buf), format, args);
    va_end(args);
    std::lock_guard<std::mutex> g(Mu());
    Lines().push_back(buf);
  }
  std::vector<std::string> Matching(const std::string& part) {
    std::lock_guard<std::mutex> g(Mu());
    std::vector<std::string> out;
    for (const auto& l : Lines())
      if (l.find(part) != std::string::npos) out.push_back(l);
    return out;
  }

 private:
  static std::mutex& Mu() {
    static std::mutex m;
    return m;
  }
  static std::vector<std::string>& Lines() {
    static std::vector<std::string> l;
    return l;
  }
};

}  // namespace wvideo_testing

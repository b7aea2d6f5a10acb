#include "conference/viewerrestart.h"

#include <atomic>

#include "conference/conflog.h"
#include "conference/msgmgr.h"
#include "framework/componentids.h"
#include "framework/configcenter.h"

namespace {

// The hub message of a wait that ended: type the generation, value the
// pacer's key.
constexpr uint32_t kRestartDueMsg = 0x56524E53u;
std::atomic<uint64_t> g_nextPacerKey{1};

}  // namespace

ViewerRestartPacer::ViewerRestartPacer(MsgMgr* hub, Restart restart)
    : hub_(hub), restart_(std::move(restart)), key_(g_nextPacerKey.fetch_add(1)) {
  hub_->AddHandler(this);
}

ViewerRestartPacer::~ViewerRestartPacer() {
  {
    std::lock_guard<std::mutex> lock(mutex_);
    stop_ = true;
  }
  cv_.notify_all();
  if (thread_.joinable()) thread_.join();
  hub_->RemoveHandler(this);
}

void ViewerRestartPacer::ReadBounds(IComponentFactory* factory) {
  uint32_t first = kDefaultFirstMs;
  uint32_t most = kDefaultMaxMs;
  void* out = nullptr;
  if (factory != nullptr && SUCCEEDED(factory->QueryInterface(IID_IConfigCenter, &out)) && out != nullptr) {
    auto* config = static_cast<IConfigCenter*>(out);
    int64_t v = 0;
    if (config->GetInt64(kFirstMsKey, &v) != 0 && v >= 1 && v <= 3600000) first = static_cast<uint32_t>(v);
    if (config->GetInt64(kMaxMsKey, &v) != 0 && v >= 1 && v <= 3600000) most = static_cast<uint32_t>(v);
    config->Release();
  }
  SetBounds(first, most);
}

void ViewerRestartPacer::SetBounds(uint32_t firstMs, uint32_t maxMs) {
  firstMs_ = firstMs == 0 ? 1 : firstMs;
  maxMs_ = maxMs < firstMs_ ? firstMs_ : maxMs;
}

uint32_t ViewerRestartPacer::OnBroken(uint32_t userId, const vncview::VNCViewConfig& config) {
  Cancel();
  ++breaks_;
  if (breaks_ == 1) return 0;
  // The second break in a row waits the first wait, each later one twice
  // as long as the one before, up to the longest.
  uint64_t wait = firstMs_;
  for (uint32_t i = 2; i < breaks_ && wait < maxMs_; ++i) wait *= 2;
  if (wait > maxMs_) wait = maxMs_;
  userId_ = userId;
  config_ = config;
  waiting_ = true;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    armedGeneration_ = ++generation_;
    when_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(wait);
    armed_ = true;
    if (!thread_.joinable()) thread_ = std::thread([this] { Run(); });
  }
  cv_.notify_all();
  CONF_LOG(1, "ViewerRestartPacer: viewer of user:%u broke %u times without a picture, restart in %u ms.\n", userId,
           breaks_, static_cast<uint32_t>(wait));
  return static_cast<uint32_t>(wait);
}

void ViewerRestartPacer::OnShown() { breaks_ = 0; }

void ViewerRestartPacer::Cancel() {
  if (!waiting_) return;
  waiting_ = false;
  armedGeneration_ = 0;
  std::lock_guard<std::mutex> lock(mutex_);
  armed_ = false;
}

void ViewerRestartPacer::Reset() {
  Cancel();
  breaks_ = 0;
}

int ViewerRestartPacer::OnMsg(HandlerMsg& msg) {
  if (msg.id != kRestartDueMsg || msg.value != key_) return 0;
  // A wait that was cancelled, or replaced by a later one, restarts nothing.
  if (!waiting_ || msg.type != armedGeneration_) return 1;
  waiting_ = false;
  armedGeneration_ = 0;
  const uint32_t userId = userId_;
  const vncview::VNCViewConfig config = config_;
  if (restart_) restart_(userId, config);
  return 1;
}

void ViewerRestartPacer::Run() {
  std::unique_lock<std::mutex> lock(mutex_);
  while (!stop_) {
    if (!armed_) {
      // Idle: sleeps until armed again or stopped.
      cv_.wait(lock, [this] { return stop_ || armed_; });
      continue;
    }
    if (std::chrono::steady_clock::now() >= when_) {
      armed_ = false;
      const uint64_t generation = generation_;
      lock.unlock();
      hub_->Post(kRestartDueMsg, generation, key_, nullptr);
      lock.lock();
      continue;
    }
    cv_.wait_until(lock, when_);
  }
}

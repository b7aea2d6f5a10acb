#include "conference/viewerrestart.h"

#include <atomic>

#include "conference/conflog.h"
#include "conference/msgmgr.h"
#include "framework/componentids.h"
#include "framework/configcenter.h"
#include "framework/timermanager.h"
#include "framework/wnotify.h"

namespace {

// The hub message of a wait that ended: type the wait's generation.
constexpr uint32_t kRestartDueMsg = 0x56524E53u;
// Generations are unique in the process, so a wait of one pacer never
// matches another's.
std::atomic<uint64_t> g_nextGeneration{1};

// The timer wheel's expiry (on its thread): only posts to the hub.
bool PostDue(uint32_t msgId, uint32_t /*timerId*/, uint64_t generation, uint64_t /*reserved*/, void* user) {
  static_cast<MsgMgr*>(user)->Post(msgId, generation, 0, nullptr);
  return true;
}

}  // namespace

ViewerRestartPacer::ViewerRestartPacer(MsgMgr* hub, IComponentFactory* factory, Restart restart)
    : hub_(hub), restart_(std::move(restart)) {
  hub_->AddHandler(this);
  void* out = nullptr;
  if (factory != nullptr && SUCCEEDED(factory->QueryInterface(IID_IKvTimerManager, &out)) && out != nullptr) {
    timers_ = static_cast<IKvTimerManager*>(out);
    timer_ = timers_->CreateTimer();
  }
  if (!timer_) CONF_LOG(4, "ViewerRestartPacer: no timer, broken viewers restart at once.\n");
}

ViewerRestartPacer::~ViewerRestartPacer() {
  if (timer_) {
    timer_->KillTimer();
    timers_->ReleaseTimer(timer_);
  }
  if (timers_ != nullptr) timers_->Release();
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
  if (breaks_ == 1 || !timer_) return 0;
  // The second break in a row waits the first wait, each later one twice
  // as long as the one before, up to the longest.
  uint64_t wait = firstMs_;
  for (uint32_t i = 2; i < breaks_ && wait < maxMs_; ++i) wait *= 2;
  if (wait > maxMs_) wait = maxMs_;
  userId_ = userId;
  config_ = config;
  armedGeneration_ = g_nextGeneration.fetch_add(1);
  KvTimerNotify notify{};
  notify.nNotifyMode = WBASE_NOTIFY_FUNCTION;
  notify.target = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(&PostDue));
  notify.msgId = kRestartDueMsg;
  notify.user = hub_;
  notify.param = armedGeneration_;
  if (!timer_->SetTimer(KV_TIMER_ONESHOT, static_cast<uint32_t>(wait), notify)) {
    CONF_LOG(4, "ViewerRestartPacer: timer not set, restart at once.\n");
    armedGeneration_ = 0;
    return 0;
  }
  CONF_LOG(1, "ViewerRestartPacer: viewer of user:%u broke %u times without a picture, restart in %u ms.\n", userId,
           breaks_, static_cast<uint32_t>(wait));
  return static_cast<uint32_t>(wait);
}

void ViewerRestartPacer::OnShown() { breaks_ = 0; }

void ViewerRestartPacer::Cancel() {
  if (armedGeneration_ == 0) return;
  armedGeneration_ = 0;
  timer_->KillTimer();
}

void ViewerRestartPacer::Reset() {
  Cancel();
  breaks_ = 0;
}

int ViewerRestartPacer::OnMsg(HandlerMsg& msg) {
  if (msg.id != kRestartDueMsg) return 0;
  // A wait that was cancelled, or replaced by a later one, or another
  // pacer's, restarts nothing here.
  if (armedGeneration_ == 0 || msg.type != armedGeneration_) return 0;
  armedGeneration_ = 0;
  const uint32_t userId = userId_;
  const vncview::VNCViewConfig config = config_;
  if (restart_) restart_(userId, config);
  return 1;
}

#include "platform/namedtimers.h"

#include <cmath>
#include <thread>
#include <utility>

#include "platform/mainloop.h"

namespace platform {

namespace {

uint32_t IntervalMs(double seconds) {
  if (!(seconds > 0)) return 0;  // negative and not-a-number included
  const double ms = std::round(seconds * 1000.0);
  if (ms >= 4294967295.0) return UINT32_MAX;
  return static_cast<uint32_t>(ms);
}

}  // namespace

NamedTimers::NamedTimers() : state_(std::make_shared<State>()) {}

// The posts still queued on the loops hold the state only weakly and find it
// gone; the loops are not touched here, since a process-wide loop may end
// before the process-wide manager.
NamedTimers::~NamedTimers() = default;

NamedTimers& NamedTimers::Shared() {
  static NamedTimers timers;
  return timers;
}

MainLoop& NamedTimers::BackgroundLoop() {
  // Never destroyed: its thread pumps it until the process ends, and
  // timers of any manager may still be queued on it at exit.
  static MainLoop* const loop = [] {
    auto* l = new MainLoop();
    std::thread([l] { l->Run(); }).detach();
    return l;
  }();
  return *loop;
}

void NamedTimers::ArmLocked(const std::shared_ptr<State>& state, const std::string& name, Timer& timer) {
  std::weak_ptr<State> weak = state;
  const uint64_t generation = timer.generation;
  timer.postId = timer.loop->PostDelayed(timer.intervalMs, [weak, name, generation] { Fire(weak, name, generation); });
}

void NamedTimers::Schedule(const std::string& name, double seconds, bool repeats, TimerActionOption option,
                           Action action) {
  Schedule(name, seconds, BackgroundLoop(), repeats, option, std::move(action));
}

void NamedTimers::Schedule(const std::string& name, double seconds, MainLoop& loop, bool repeats,
                           TimerActionOption option, Action action) {
  const bool keep = option != TimerActionOption::kReplacePrevious && option != TimerActionOption::kMergePrevious;
  if (name.empty() || (!keep && !action)) return;
  SharedAction shared = keep ? nullptr : std::make_shared<const Action>(std::move(action));
  std::lock_guard<std::mutex> g(state_->mu);
  auto [it, added] = state_->timers.try_emplace(name);
  Timer& timer = it->second;
  if (added) {
    timer.loop = &loop;
    timer.repeats = repeats;
  } else {
    timer.loop->Cancel(timer.postId);
  }
  timer.intervalMs = IntervalMs(seconds);
  timer.generation = ++state_->lastGeneration;
  if (option == TimerActionOption::kReplacePrevious) {
    state_->waiting.erase(name);
    timer.handler = Handler::kRunAction;
    timer.action = std::move(shared);
    timer.repeats = repeats;
  } else if (option == TimerActionOption::kMergePrevious) {
    state_->waiting[name].push_back(std::move(shared));
    timer.handler = Handler::kRunWaiting;
    timer.action.reset();
    timer.repeats = repeats;
  }
  ArmLocked(state_, name, timer);
}

void NamedTimers::Cancel(const std::string& name) {
  std::lock_guard<std::mutex> g(state_->mu);
  auto it = state_->timers.find(name);
  if (it == state_->timers.end()) return;
  it->second.loop->Cancel(it->second.postId);
  state_->timers.erase(it);
  state_->waiting.erase(name);
}

bool NamedTimers::Exists(const std::string& name) const {
  std::lock_guard<std::mutex> g(state_->mu);
  return state_->timers.count(name) != 0;
}

void NamedTimers::CacheAction(const std::string& name, Action action) {
  if (name.empty() || !action) return;
  auto shared = std::make_shared<const Action>(std::move(action));
  std::lock_guard<std::mutex> g(state_->mu);
  state_->waiting[name].push_back(std::move(shared));
}

void NamedTimers::RemoveActionCache(const std::string& name) {
  std::lock_guard<std::mutex> g(state_->mu);
  state_->waiting.erase(name);
}

void NamedTimers::Fire(const std::weak_ptr<State>& weak, const std::string& name, uint64_t generation) {
  auto state = weak.lock();
  if (!state) return;
  std::vector<SharedAction> actions;
  {
    std::lock_guard<std::mutex> g(state->mu);
    auto it = state->timers.find(name);
    // A post that lost a race with re-arming or cancelling from another
    // thread belongs to a timer that is gone: it must not run the newer
    // timer's actions, nor end it.
    if (it == state->timers.end() || it->second.generation != generation) return;
    Timer& timer = it->second;
    if (timer.handler == Handler::kRunAction && timer.action) {
      actions.push_back(timer.action);
    } else if (timer.handler == Handler::kRunWaiting) {
      auto w = state->waiting.find(name);
      if (w != state->waiting.end()) {
        actions = std::move(w->second);
        state->waiting.erase(w);
      }
    }
    // The next round is armed (or the one-shot timer ended) before the
    // actions run, so that an action may re-arm or cancel its own name.
    if (timer.repeats) {
      ArmLocked(state, name, timer);
    } else {
      state->timers.erase(it);
      state->waiting.erase(name);
    }
  }
  for (auto& action : actions) (*action)();
}

}  // namespace platform

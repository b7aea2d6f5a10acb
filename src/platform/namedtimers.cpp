#include "platform/namedtimers.h"

#include <cmath>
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

void NamedTimers::ArmLocked(const std::shared_ptr<State>& state, const std::string& name, Timer& timer) {
  std::weak_ptr<State> weak = state;
  const uint64_t generation = timer.generation;
  timer.postId = timer.loop->PostDelayed(timer.intervalMs, [weak, name, generation] { Fire(weak, name, generation); });
}

void NamedTimers::Schedule(const std::string& name, double seconds, MainLoop& loop, bool repeats,
                           TimerActionOption option, std::function<void()> action) {
  if (name.empty() || !action) return;
  auto shared = std::make_shared<const std::function<void()>>(std::move(action));
  std::lock_guard<std::mutex> g(state_->mu);
  Timer& timer = state_->timers[name];
  if (timer.loop) timer.loop->Cancel(timer.postId);
  if (option == TimerActionOption::kMergePrevious)
    timer.actions.push_back(std::move(shared));
  else
    timer.actions.assign(1, std::move(shared));
  timer.loop = &loop;
  timer.intervalMs = IntervalMs(seconds);
  timer.repeats = repeats;
  timer.generation = ++state_->lastGeneration;
  ArmLocked(state_, name, timer);
}

void NamedTimers::Cancel(const std::string& name) {
  std::lock_guard<std::mutex> g(state_->mu);
  auto it = state_->timers.find(name);
  if (it == state_->timers.end()) return;
  it->second.loop->Cancel(it->second.postId);
  state_->timers.erase(it);
}

void NamedTimers::Fire(const std::weak_ptr<State>& weak, const std::string& name, uint64_t generation) {
  auto state = weak.lock();
  if (!state) return;
  std::vector<std::shared_ptr<const std::function<void()>>> actions;
  {
    std::lock_guard<std::mutex> g(state->mu);
    auto it = state->timers.find(name);
    // A post that lost a race with re-arming or cancelling from another
    // thread belongs to a timer that is gone.
    if (it == state->timers.end() || it->second.generation != generation) return;
    actions = it->second.actions;
    // The next round is armed (or the one-shot timer ended) before the
    // actions run, so that an action may re-arm or cancel its own name.
    if (it->second.repeats)
      ArmLocked(state, name, it->second);
    else
      state->timers.erase(it);
  }
  for (auto& action : actions) (*action)();
}

}  // namespace platform

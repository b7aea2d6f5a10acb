#include "shell/timers.h"

#include <map>
#include <mutex>

#include "platform/mainloop.h"

namespace shell {

// Each repeating tick re-posts itself; Stop withdraws the post waiting on
// the loop and marks the id so that a tick already running does not post
// again.
struct MainLoopTickSource::State {
  platform::MainLoop* loop = nullptr;
  std::mutex mu;
  uint64_t lastId = 0;
  // Tick id to the loop's id of its waiting post.
  std::map<uint64_t, uint64_t> posts;
};

MainLoopTickSource::MainLoopTickSource(platform::MainLoop& loop) : state_(std::make_shared<State>()) {
  state_->loop = &loop;
}

MainLoopTickSource::~MainLoopTickSource() {
  std::lock_guard<std::mutex> g(state_->mu);
  for (auto& [id, post] : state_->posts) state_->loop->Cancel(post);
  state_->posts.clear();
}

MainLoopTickSource& MainLoopTickSource::Main() {
  static MainLoopTickSource source(platform::MainLoop::Main());
  return source;
}

void MainLoopTickSource::PostTick(const std::shared_ptr<State>& state, uint64_t id, uint32_t ms,
                                  std::shared_ptr<std::function<void()>> tick) {
  std::weak_ptr<MainLoopTickSource::State> weak = state;
  const uint64_t post = state->loop->PostDelayed(ms, [weak, id, ms, tick] {
    auto s = weak.lock();
    if (!s) return;
    {
      std::lock_guard<std::mutex> g(s->mu);
      if (!s->posts.count(id)) return;
      // The next tick waits before this one runs, so that the tick may
      // stop itself.
      PostTick(s, id, ms, tick);
    }
    (*tick)();
  });
  state->posts[id] = post;
}

uint64_t MainLoopTickSource::StartRepeating(uint32_t ms, std::function<void()> tick) {
  if (!tick) return 0;
  std::lock_guard<std::mutex> g(state_->mu);
  const uint64_t id = ++state_->lastId;
  PostTick(state_, id, ms, std::make_shared<std::function<void()>>(std::move(tick)));
  return id;
}

void MainLoopTickSource::Stop(uint64_t id) {
  std::lock_guard<std::mutex> g(state_->mu);
  auto it = state_->posts.find(id);
  if (it == state_->posts.end()) return;
  state_->loop->Cancel(it->second);
  state_->posts.erase(it);
}

CountdownTimer::CountdownTimer(TickSource& ticks)
    : ticks_(ticks), self_(std::make_shared<CountdownTimer*>(this)) {}

CountdownTimer::~CountdownTimer() {
  *self_ = nullptr;
  if (tickId_) ticks_.Stop(tickId_);
}

void CountdownTimer::startWithBlock(Callback block) {
  if (tickId_) return;
  callback_ = std::move(block);
  count_ = 0;
  std::weak_ptr<CountdownTimer*> weak = self_;
  tickId_ = ticks_.StartRepeating(1000, [weak] {
    if (auto self = weak.lock(); self && *self) (*self)->clockTick();
  });
}

void CountdownTimer::clockTick() {
  if (++count_ >= kSeconds) countdownFinished();
}

void CountdownTimer::countdownFinished() {
  if (!tickId_) return;
  count_ = 0;
  ticks_.Stop(tickId_);
  tickId_ = 0;
  // Taken out first: the block may start a new countdown.
  Callback callback = std::move(callback_);
  callback_ = nullptr;
  if (callback) callback(true);
}

}  // namespace shell

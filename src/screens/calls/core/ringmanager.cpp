#include "screens/calls/ringmanager.h"

#include <utility>

namespace calls {

ShakeSoundManager::ShakeSoundManager(MakePlayer makePlayer, std::string folder)
    : makePlayer_(std::move(makePlayer)), folder_(std::move(folder)) {}

ShakeSoundManager::~ShakeSoundManager() { stopPlaySound(); }

void ShakeSoundManager::startPlaySound(const std::string& name) {
  if (player_ || !makePlayer_) return;
  player_ = makePlayer_();
  if (!player_) return;
  // A sound that cannot be played is no error of the call: it goes on silent.
  (void)player_->Play(folder_ + name);
}

void ShakeSoundManager::stopPlaySound() {
  if (!player_) return;
  player_->Stop();
  player_.reset();
}

void VibrationLoop::startShake() {
  if (tick_ != 0) return;
  attention_.RequestAttention();
  tick_ = ticks_.StartRepeating(kPeriodMs, [this] { attention_.RequestAttention(); });
}

void VibrationLoop::stopShake() {
  if (tick_ == 0) return;
  ticks_.Stop(tick_);
  tick_ = 0;
}

}  // namespace calls

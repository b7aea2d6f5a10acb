#pragma once
// A call's ring and vibration. The ring plays the bundled "ring.mp3" once
// per call; the vibration is a loop of attention requests (the desktop's
// stand-in for a vibrator), each next one started when the last has had
// its time, until stopped. Main thread.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/attention.h"
#include "platform/ringplayer.h"
#include "shell/timers.h"

namespace calls {

// The ring of one call.
class ShakeSoundManager {
 public:
  using MakePlayer = std::function<std::unique_ptr<platform::RingPlayer>()>;
  // Sounds are looked up in folder (ending in "/").
  ShakeSoundManager(MakePlayer makePlayer, std::string folder);
  ~ShakeSoundManager();

  // Plays "ring.mp3" once.
  void startPlaySound() { startPlaySound(kRingName); }
  // Plays that bundled sound once, unless a player exists already.
  void startPlaySound(const std::string& name);
  // Stops and drops the player; nothing without one.
  void stopPlaySound();
  platform::RingPlayer* audioPlayer() const { return player_.get(); }

  static constexpr const char* kRingName = "ring.mp3";

 private:
  MakePlayer makePlayer_;
  std::string folder_;
  std::unique_ptr<platform::RingPlayer> player_;
};

// The vibration loop: startShake asks for attention at once and again
// every kPeriodMs; stopShake ends the loop (a stop without a loop does
// nothing).
class VibrationLoop {
 public:
  static constexpr uint32_t kPeriodMs = 1500;
  VibrationLoop(platform::Attention& attention, shell::TickSource& ticks) : attention_(attention), ticks_(ticks) {}
  ~VibrationLoop() { stopShake(); }
  VibrationLoop(const VibrationLoop&) = delete;
  VibrationLoop& operator=(const VibrationLoop&) = delete;

  void startShake();
  void stopShake();
  bool running() const { return tick_ != 0; }

 private:
  platform::Attention& attention_;
  shell::TickSource& ticks_;
  uint64_t tick_ = 0;
};

}  // namespace calls

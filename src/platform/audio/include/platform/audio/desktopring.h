#pragma once
// The desktop's ring player: libavformat decodes the file, a PulseAudio
// stream plays it once (PULSE_SERVER or the session's server).
#include <memory>

#include "platform/ringplayer.h"

namespace platform {

std::unique_ptr<RingPlayer> MakeDesktopRingPlayer();

}  // namespace platform

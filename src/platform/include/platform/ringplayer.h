#pragma once
// Plays a bundled sound once: the ring of a contact call. The desktop's
// player decodes the file and plays it on the sound server; tests put a
// recording one in its place.
#include <string>

namespace platform {

class RingPlayer {
 public:
  virtual ~RingPlayer() = default;
  // Starts playing the file (a path) once; false when it cannot be opened
  // or decoded or no sound server answers. A player that plays already
  // ignores the call.
  virtual bool Play(const std::string& path) = 0;
  // Stops the sound under way; nothing when none plays.
  virtual void Stop() = 0;
  virtual bool playing() const = 0;
};

}  // namespace platform

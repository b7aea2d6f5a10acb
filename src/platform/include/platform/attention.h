#pragma once
// Asks for the user's attention the way a desktop can: a device without a
// vibrator marks the app's window as urgent instead (the window manager
// flashes its entry). The window program puts its own in place.
#include <cstdint>
#include <memory>

namespace platform {

class Attention {
 public:
  virtual ~Attention() = default;
  // One request (one "vibration").
  virtual void RequestAttention() = 0;
  // How many requests were made since start.
  virtual uint64_t requests() const = 0;
};

// Counts the requests and does nothing else: where there is no window.
class CountingAttention : public Attention {
 public:
  void RequestAttention() override { ++requests_; }
  uint64_t requests() const override { return requests_; }

 private:
  uint64_t requests_ = 0;
};

// The process's attention (a CountingAttention until the window program
// sets its own). Main thread.
Attention& CurrentAttention();
void SetAttention(std::shared_ptr<Attention> attention);

}  // namespace platform

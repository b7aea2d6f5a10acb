#pragma once
// Keyboard, pointer and clipboard input going to the server.
#include <cstdint>

#include "rfb/rect.h"

namespace rfb {

class InputHandler {
 public:
  virtual ~InputHandler() = default;
  virtual void keyEvent(uint32_t key, bool down) {}
  virtual void pointerEvent(const Point& pos, int buttonMask) {}
  virtual void clientCutText(const char* text, int length) {}
};

}  // namespace rfb

#pragma once
// A cursor shape: pixels, a transparency mask (one bit per pixel, rows of
// (width + 7) / 8 bytes, most significant bit first, set = visible) and a
// hotspot.
#include "rfb/pixelbuffer.h"

namespace rfb {

class Cursor : public ManagedPixelBuffer {
 public:
  Cursor() = default;
  ~Cursor() override;

  // Replaces the mask by a larger block when the new size needs one (its
  // contents are the caller's to fill).
  void setSize(int width, int height) override;
  int maskLen() const { return (width_ + 7) / 8 * height_; }
  // Shrinks the cursor to the smallest rectangle holding every visible pixel
  // and the hotspot; a hotspot outside the cursor leaves it unchanged (and
  // is logged).
  void crop();

  uint8_t* mask = nullptr;
  Point hotspot;

 private:
  int maskSize_ = 0;
};

}  // namespace rfb

#pragma once
// Hextile (encoding 5): 16 x 16 tiles, each solid, two-colour or
// coloured subrectangles, or raw when its subrectangles would be bigger.
#include "rfb/encoder.h"

namespace rfb {

class HextileEncoder : public Encoder {
 public:
  explicit HextileEncoder(SMsgWriter* writer) : writer_(writer) {}
  bool encodeRect(const Rect& r, ImageGetter* ig, Rect* actual) override;

 private:
  SMsgWriter* writer_;
};

}  // namespace rfb

#pragma once
// Raw (encoding 0): the pixels row by row, fetched in bands that fit the
// writer's image buffer.
#include "rfb/encoder.h"

namespace rfb {

class RawEncoder : public Encoder {
 public:
  explicit RawEncoder(SMsgWriter* writer) : writer_(writer) {}
  bool encodeRect(const Rect& r, ImageGetter* ig, Rect* actual) override;

 private:
  SMsgWriter* writer_;
};

}  // namespace rfb

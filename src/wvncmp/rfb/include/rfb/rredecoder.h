#pragma once
// RRE (encoding 2): a background and solid subrectangles; subrectangles
// reaching outside the rectangle are clipped to it.
#include "rfb/decoder.h"

namespace rfb {

class RREDecoder : public Decoder {
 public:
  explicit RREDecoder(CMsgReader* reader) : reader_(reader) {}
  void decodeRect(const Rect& r, CMsgHandler* handler) override;

 private:
  CMsgReader* reader_;
};

}  // namespace rfb

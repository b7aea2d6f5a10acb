#pragma once
// Hextile (encoding 5): 16 x 16 tiles, each raw or a background with solid
// subrectangles; subrectangles reaching outside their tile are clipped to it.
#include "rfb/decoder.h"

namespace rfb {

class HextileDecoder : public Decoder {
 public:
  explicit HextileDecoder(CMsgReader* reader) : reader_(reader) {}
  void decodeRect(const Rect& r, CMsgHandler* handler) override;

 private:
  CMsgReader* reader_;
};

}  // namespace rfb

#pragma once
// Raw (encoding 0): the pixels row by row, delivered in bands that fit the
// reader's image buffer.
#include "rfb/decoder.h"

namespace rfb {

class RawDecoder : public Decoder {
 public:
  explicit RawDecoder(CMsgReader* reader) : reader_(reader) {}
  void decodeRect(const Rect& r, CMsgHandler* handler) override;

 private:
  CMsgReader* reader_;
};

}  // namespace rfb

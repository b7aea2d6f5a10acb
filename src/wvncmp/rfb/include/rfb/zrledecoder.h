#pragma once
// ZRLE (encoding 16): 64 x 64 tiles of zlib-compressed, palette- and
// run-length-coded compact pixels. One inflate state serves every ZRLE
// rectangle of the connection. A run past the end of its tile is refused
// (rdr::BadDataException).
#include "rdr/zlibinstream.h"
#include "rfb/decoder.h"

namespace rfb {

class ZRLEDecoder : public Decoder {
 public:
  explicit ZRLEDecoder(CMsgReader* reader);
  ~ZRLEDecoder() override;
  void decodeRect(const Rect& r, CMsgHandler* handler) override;

 private:
  CMsgReader* reader_;
  rdr::ZlibInStream zis_;
};

}  // namespace rfb

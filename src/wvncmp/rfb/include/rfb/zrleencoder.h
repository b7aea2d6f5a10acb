#pragma once
// ZRLE (encoding 16): 64 x 64 tiles, each the cheapest of solid, packed
// palette, palette runs, plain runs or raw, deflated on one stream that
// lives as long as the encoder.
#include "rdr/memoutstream.h"
#include "rdr/zliboutstream.h"
#include "rfb/encoder.h"

namespace rfb {

class IntParameter;
// "ZlibLevel": the ZRLE encoder's zlib level (default 9), read when an
// encoder is made.
extern IntParameter zlibLevel;

class ZRLEEncoder : public Encoder {
 public:
  // The most compressed bytes one rectangle may take; rows of tiles past it
  // are left for another rectangle.
  static constexpr size_t kMaxLength = 4195328;

  explicit ZRLEEncoder(SMsgWriter* writer);
  ~ZRLEEncoder() override;
  // Throws rdr::Exception "ZRLE: not enough space for first line?" when not
  // even the first row of tiles can fit.
  bool encodeRect(const Rect& r, ImageGetter* ig, Rect* actual) override;

 private:
  SMsgWriter* writer_;
  rdr::ZlibOutStream zos_;
  rdr::MemOutStream mos_;
};

}  // namespace rfb

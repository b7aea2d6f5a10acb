#pragma once
// RRE (encoding 2): a background and solid subrectangles. A rectangle whose
// subrectangles would take more bytes than it has pixels goes as Raw.
#include "rdr/memoutstream.h"
#include "rfb/encoder.h"

namespace rfb {

class RREEncoder : public Encoder {
 public:
  explicit RREEncoder(SMsgWriter* writer) : writer_(writer) {}
  bool encodeRect(const Rect& r, ImageGetter* ig, Rect* actual) override;

 private:
  SMsgWriter* writer_;
  rdr::MemOutStream mos_{1024};
};

}  // namespace rfb

#pragma once
// The server side of framebuffer updates, for the encoders: update headers,
// rectangle headers, and the byte length this system puts before every
// rectangle's payload. An encoder writes a payload into getOutStream()
// between startRect and endRect; endRect sends the length, then the payload.
// The image buffer, pixel size and connection parameters are the message
// writer's.
#include "rdr/memoutstream.h"
#include "rfb/cmsgwriter.h"

namespace rfb {

class Encoder;
class ImageGetter;

namespace detail {
// Made before the writer base, which keeps a pointer to it.
struct PayloadStream {
  rdr::MemOutStream payload{4096};
};
}  // namespace detail

class SMsgWriter : private detail::PayloadStream, public CMsgWriter {
 public:
  // Neither is owned; out receives the messages.
  SMsgWriter(ConnectionParams* cp, rdr::OutStream* out);
  ~SMsgWriter() override;

  // Type 0, padding, the rectangle count (0xFFFF when not known ahead: the
  // list then ends with a LastRect rectangle, written by the end call).
  void writeFramebufferUpdateStart(int nRects);
  void writeFramebufferUpdateEnd();
  // The rectangle header; the payload follows through getOutStream().
  void startRect(const Rect& r, int encoding);
  // The payload's U32 length and the payload.
  void endRect();
  // Encodes r with the encoder of that encoding (made on first use);
  // false when none is registered or it did not write all of r.
  bool writeRect(const Rect& r, int encoding, ImageGetter* ig, Rect* actual = nullptr);
  // The header of a pseudo-rectangle that carries no payload and no length
  // (desktop size, LastRect).
  void writePseudoRect(const Rect& r, int encoding);

  rdr::OutStream* getFinalStream() { return out_; }
  // Rectangles written since the update started.
  int rectsWritten() const { return rectsWritten_; }

 private:
  rdr::OutStream* out_;
  Encoder* encoders_[256] = {};
  bool lastRectNeeded_ = false;
  int rectsWritten_ = 0;
};

}  // namespace rfb

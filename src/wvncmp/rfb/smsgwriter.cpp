/*
 * Frames rectangles into framebuffer updates and hands each one to the encoder for its encoding.
 * Headers go straight to out_, while an encoder's body collects in payload, because endRect must
 * send its length first. The order is update start, then startRect, body and endRect for each
 * rectangle, then update end.
 */
#include "rfb/smsgwriter.h"

#include "rdr/exception.h"
#include "rfb/encoder.h"
#include "rfb/encodings.h"

namespace rfb {

SMsgWriter::SMsgWriter(ConnectionParams* cp, rdr::OutStream* out) : CMsgWriter(cp, &payload), out_(out) {}

SMsgWriter::~SMsgWriter() {
  for (Encoder* e : encoders_) delete e;
}

void SMsgWriter::writeFramebufferUpdateStart(int nRects) {
  // A count that is unknown or does not fit is sent as 0xffff, and the update is then closed by a
  // LastRect pseudo-rectangle. So 3 is sent as 3, but 0 as 0xffff.
  lastRectNeeded_ = nRects <= 0 || nRects >= 0xffff;
  rectsWritten_ = 0;
  out_->writeU8(0);
  out_->pad(1);
  out_->writeU16(lastRectNeeded_ ? 0xffff : static_cast<rdr::U16>(nRects));
}

void SMsgWriter::writeFramebufferUpdateEnd() {
  if (lastRectNeeded_) writePseudoRect(Rect(), pseudoEncodingLastRect);
  lastRectNeeded_ = false;
  out_->flush();
}

void SMsgWriter::startRect(const Rect& r, int encoding) {
  payload.clear();
  out_->writeU16(static_cast<rdr::U16>(r.tl.x));
  out_->writeU16(static_cast<rdr::U16>(r.tl.y));
  out_->writeU16(static_cast<rdr::U16>(r.width()));
  out_->writeU16(static_cast<rdr::U16>(r.height()));
  out_->writeS32(encoding);
}

void SMsgWriter::endRect() {
  out_->writeU32(static_cast<rdr::U32>(payload.length()));
  out_->writeBytes(payload.data(), payload.length());
  payload.clear();
  rectsWritten_++;
}

// A pseudo-rectangle is a bare header: without endRect, no payload length follows it.
void SMsgWriter::writePseudoRect(const Rect& r, int encoding) {
  startRect(r, encoding);
  rectsWritten_++;
}

bool SMsgWriter::writeRect(const Rect& r, int encoding, ImageGetter* ig, Rect* actual) {
  if (encoding < 0 || encoding > encodingMax) return false;
  // Encoders are made on first use and kept until the destructor, so their state carries over
  // between updates. An encoding without a factory leaves the slot null and returns false.
  if (!encoders_[encoding]) encoders_[encoding] = Encoder::createEncoder(encoding, this);
  if (!encoders_[encoding]) return false;
  Rect done;
  const bool all = encoders_[encoding]->encodeRect(r, ig, &done);
  if (actual) *actual = done;
  return all;
}

}  // namespace rfb

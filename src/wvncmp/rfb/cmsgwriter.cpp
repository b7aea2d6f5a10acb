/*
 * Encodes client messages onto the output stream. A message is a type byte, its fields and
 * padding, and then a flush, so it leaves as one unit; the client init message alone has no type
 * byte. The connection parameters supply the encoding list, the bounds for pointer positions and
 * the pixel size for the image buffer.
 */
#include "rfb/cmsgwriter.h"

#include <algorithm>

#include "rdr/exception.h"
#include "rdr/outstream.h"
#include "rfb/connparams.h"
#include "rfb/pixelformat.h"

namespace rfb {

namespace {

constexpr int msgSetPixelFormat = 0;
constexpr int msgSetEncodings = 2;
constexpr int msgUpdateRequest = 3;
constexpr int msgKeyEvent = 4;
constexpr int msgPointerEvent = 5;
constexpr int msgCutText = 6;

}  // namespace

CMsgWriter::CMsgWriter(ConnectionParams* c, rdr::OutStream* o) : cp(c), os(o) {}

CMsgWriter::~CMsgWriter() = default;

void CMsgWriter::beginMessage(int type) { os->writeU8(static_cast<rdr::U8>(type)); }

void CMsgWriter::finishMessage() { os->flush(); }

void CMsgWriter::writeClientInitMsg(bool shared) {
  os->writeU8(shared ? 1 : 0);
  finishMessage();
}

void CMsgWriter::writePixelFormatMsg(const PixelFormat& pf) {
  beginMessage(msgSetPixelFormat);
  os->pad(3);
  pf.write(os);
  finishMessage();
}

void CMsgWriter::writeEncodingsMsg(int nEncodings, const int32_t* encodings) {
  // The count travels in 16 bits. Clamping it before use keeps the header and the loop in step:
  // 70000 encodings would be sent as a count of 65535 followed by exactly that many entries.
  nEncodings = std::clamp(nEncodings, 0, 0xffff);
  beginMessage(msgSetEncodings);
  os->pad(1);
  os->writeU16(static_cast<rdr::U16>(nEncodings));
  for (int i = 0; i < nEncodings; i++) os->writeS32(encodings[i]);
  finishMessage();
}

void CMsgWriter::writeEncodingListMsg() { writeEncodingsMsg(cp->nEncodings(), cp->encodings()); }

void CMsgWriter::writeUpdateRequestMsg(const Rect& r, bool incremental) {
  beginMessage(msgUpdateRequest);
  os->writeU8(incremental ? 1 : 0);
  os->writeU16(static_cast<rdr::U16>(r.tl.x));
  os->writeU16(static_cast<rdr::U16>(r.tl.y));
  os->writeU16(static_cast<rdr::U16>(r.width()));
  os->writeU16(static_cast<rdr::U16>(r.height()));
  finishMessage();
}

void CMsgWriter::writeKeyEventMsg(uint32_t key, bool down) {
  beginMessage(msgKeyEvent);
  os->writeU8(down ? 1 : 0);
  os->pad(2);
  os->writeU32(key);
  finishMessage();
}

void CMsgWriter::writePointerEventMsg(const Point& pos, int buttonMask) {
  // The inner max keeps the upper bound from falling below 0 while the size is still 0, since
  // std::clamp needs low <= high. With a width of 800, x = 900 is sent as 799 and x = -5 as 0.
  const int x = std::clamp(pos.x, 0, std::max(cp->width - 1, 0));
  const int y = std::clamp(pos.y, 0, std::max(cp->height - 1, 0));
  beginMessage(msgPointerEvent);
  os->writeU8(static_cast<rdr::U8>(buttonMask));
  os->writeU16(static_cast<rdr::U16>(x));
  os->writeU16(static_cast<rdr::U16>(y));
  finishMessage();
}

void CMsgWriter::writeCutTextMsg(const char* text, int length) {
  // A negative length would become a huge unsigned count in the casts below, so it is sent as an
  // empty text, as is a null pointer with a length.
  if (length < 0 || (length > 0 && text == nullptr)) length = 0;
  beginMessage(msgCutText);
  os->pad(3);
  os->writeU32(static_cast<rdr::U32>(length));
  os->writeBytes(text, static_cast<size_t>(length));
  finishMessage();
}

int CMsgWriter::bpp() const { return cp->pf().bitsPerPixel; }

uint8_t* CMsgWriter::getImageBuf(int required, int requested, int* nPixels) {
  return imageBuf_.get(bpp() / 8, required, requested, imageBufIdealSize, nPixels);
}

}  // namespace rfb

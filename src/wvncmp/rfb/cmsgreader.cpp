/*
 * Reads the bodies of server messages from the stream and passes each decoded result to the
 * handler. Rectangle data goes through a decoder chosen by encoding number; it is built on first
 * use and kept, so its state can carry over to later rectangles until dropDecoder discards it. The
 * pixel size comes from the handler's cp at each call, so a changed format counts from the next
 * read on.
 */
#include "rfb/cmsgreader.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "rdr/exception.h"
#include "rdr/instream.h"
#include "rfb/cmsghandler.h"
#include "rfb/decoder.h"
#include "rfb/encodings.h"

namespace rfb {

CMsgReader::CMsgReader(CMsgHandler* h, rdr::InStream* s) : handler(h), is(s) {}

CMsgReader::~CMsgReader() {
  for (Decoder*& d : decoders_) {
    delete d;
    d = nullptr;
  }
}

int CMsgReader::bpp() const { return handler->cp.pf().bitsPerPixel; }

uint8_t* CMsgReader::getImageBuf(int required, int requested, int* nPixels) {
  return imageBuf_.get(bpp() / 8, required, requested, imageBufIdealSize, nPixels);
}

Decoder* CMsgReader::decoderFor(int encoding) {
  // As unsigned, a negative encoding becomes a huge number (-1 turns into 4294967295), so this one
  // comparison guards both ends of the array.
  if (static_cast<unsigned>(encoding) > static_cast<unsigned>(encodingMax)) return nullptr;
  if (!decoders_[encoding]) decoders_[encoding] = Decoder::makeDecoder(encoding, this);
  return decoders_[encoding];
}

void CMsgReader::dropDecoder(int encoding) {
  if (static_cast<unsigned>(encoding) > static_cast<unsigned>(encodingMax)) return;
  delete decoders_[encoding];
  // The empty slot makes decoderFor build a fresh decoder at the next rectangle of this encoding.
  decoders_[encoding] = nullptr;
}

void CMsgReader::readColourMapMsg() {
  is->skip(1);
  const int first = is->readU16();
  const int count = is->readU16();
  // A colour map has 256 entries: entries for indexes from 256 on are read
  // and dropped, so they can never reach past a view's map.
  uint16_t rgbs[256 * 3];
  int kept = 0;
  for (int i = 0; i < count; i++) {
    const uint16_t r = is->readU16();
    const uint16_t g = is->readU16();
    const uint16_t b = is->readU16();
    // Indexes rise by one, so the kept entries are contiguous from first. With first = 250 and
    // count = 10, entries 250 to 255 are stored and kept ends at 6, while the other four are still
    // read to keep the stream aligned.
    if (first + i < 256) {
      rgbs[kept * 3] = r;
      rgbs[kept * 3 + 1] = g;
      rgbs[kept * 3 + 2] = b;
      kept++;
    }
  }
  if (kept > 0) handler->setColourMapEntries(first, kept, rgbs);
}

void CMsgReader::readBellMsg() { handler->ringBell(); }

void CMsgReader::readCutTextMsg() {
  is->skip(3);
  const uint32_t len = is->readU32();
  if (len > kMaxCutText) {
    // The text must still be consumed, or its bytes would be taken for the next message.
    is->skip(len);
    std::fprintf(stderr, "cut text too long (%u bytes) - ignoring\n", len);
    return;
  }
  // One byte more than the text for the terminator added below; the limit above also bounds this
  // allocation.
  std::unique_ptr<char[]> text(new char[len + 1]);
  is->readBytes(text.get(), len);
  text[len] = '\0';
  handler->showServerCutText(text.get(), static_cast<int>(len));
}

void CMsgReader::readUpdateStart() { handler->updateStart(); }

void CMsgReader::readUpdateEnd() { handler->updateEnd(); }

void CMsgReader::readRect(const Rect& r, int encoding) {
  if (encoding == pseudoEncodingLastRect) return;
  if (r.br.x > handler->cp.width || r.br.y > handler->cp.height) throw rdr::BadDataException("Rect too big");
  if (!handler->beginRectangle(r, encoding)) {
    handler->endRectangle(r, encoding);
    return;
  }
  if (encoding == encodingCopyRect) {
    readCopyRectData(r);
  } else {
    Decoder* d = decoderFor(encoding);
    if (!d) throw rdr::BadDataException("Unknown rect encoding");
    d->decodeRect(r, handler);
  }
  handler->endRectangle(r, encoding);
}

void CMsgReader::readCopyRectData(const Rect& r) {
  const int srcX = is->readU16();
  const int srcY = is->readU16();
  handler->copyArea(r, srcX, srcY);
}

void CMsgReader::readCursorMsg(int width, int height, const Point& hotspot) {
  const size_t dataLen = static_cast<size_t>(width) * height * static_cast<size_t>(bpp() / 8);
  // The mask has one bit per pixel and each row is padded to whole bytes: a width of 10 gives (10
  // + 7) / 8 = 2 bytes a row.
  const size_t maskLen = static_cast<size_t>((width + 7) / 8) * height;
  // The whole shape must be at hand before anything is allocated for it, so
  // a header claiming a huge cursor cannot make a huge allocation.
  if (dataLen + maskLen > 0) is->check(dataLen + maskLen);
  std::unique_ptr<uint8_t[]> data(new uint8_t[dataLen ? dataLen : 1]);
  std::unique_ptr<uint8_t[]> mask(new uint8_t[maskLen ? maskLen : 1]);
  is->readBytes(data.get(), dataLen);
  is->readBytes(mask.get(), maskLen);
  handler->setCursorShape(width, height, hotspot, data.get(), mask.get());
}

}  // namespace rfb

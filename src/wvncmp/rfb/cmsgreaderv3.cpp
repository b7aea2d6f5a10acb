/*
 * Splits the server's byte stream into messages and dispatches them by type. One readMsg call
 * handles either a message or a single rectangle of an update in progress; nUpdateRectsLeft
 * remembers between calls which of the two comes next. A rectangle is either a pseudo-encoding
 * that changes the cursor or desktop size, or goes on to readRect.
 */
#include "rfb/cmsgreaderv3.h"

#include <cstdio>
#include <memory>

#include "rdr/exception.h"
#include "rdr/instream.h"
#include "rfb/cmsghandler.h"
#include "rfb/encodings.h"
#include "rfb/pixelformat.h"

namespace rfb {

CMsgReaderV3::CMsgReaderV3(CMsgHandler* h, rdr::InStream* s) : CMsgReader(h, s) {}

void CMsgReaderV3::readServerInitialisation() {
  const int width = is->readU16();
  const int height = is->readU16();
  PixelFormat pf;
  pf.read(is);
  std::unique_ptr<char[]> name(is->readString());
  // Size, format and name are handed over before serverInit, so that it can rely on them being
  // set.
  handler->setDesktopSize(width, height);
  handler->setServerPixelFormat(pf);
  handler->setServerName(name.get());
  handler->serverInit();
}

void CMsgReaderV3::readMsg() {
  if (nUpdateRectsLeft > 0) {
    readRectangleStep();
    return;
  }
  const int type = is->readU8();
  switch (type) {
    case 0:
      is->skip(1);
      nUpdateRectsLeft = is->readU16();
      readUpdateStart();
      break;
    case 1: readColourMapMsg(); break;
    case 2: readBellMsg(); break;
    case 3: readCutTextMsg(); break;
    default: readOtherMsg(type); break;
  }
}

void CMsgReaderV3::readOtherMsg(int type) {
  std::fprintf(stderr, "unknown message type %d\n", type);
  throw rdr::Exception("unknown message type");
}

void CMsgReaderV3::readRectangleStep() {
  const int x = is->readU16();
  const int y = is->readU16();
  const int w = is->readU16();
  const int h = is->readU16();
  const int encoding = is->readS32();
  switch (encoding) {
    case pseudoEncodingCursor: readCursorMsg(w, h, Point(x, y)); break;
    case pseudoEncodingDesktopSize: handler->setDesktopSize(w, h); break;
    default: readRect(Rect(x, y, x + w, y + h), encoding); break;
  }
  // This marker ends the update at once, however many rectangles the header announced; other
  // encodings count down by one.
  if (encoding == pseudoEncodingLastRect)
    nUpdateRectsLeft = 0;
  else
    nUpdateRectsLeft--;
  if (nUpdateRectsLeft == 0) readUpdateEnd();
}

}  // namespace rfb

/*
 * Supplies default reactions to decoded server messages: size, pixel format and name go into cp, a
 * cursor shape is ignored, and serverInit and setColourMapEntries throw, so a subclass expecting
 * those two must override them.
 */
#include "rfb/cmsghandler.h"

#include "rdr/exception.h"

namespace rfb {

void CMsgHandler::setDesktopSize(int width, int height) {
  cp.width = width;
  cp.height = height;
}

void CMsgHandler::setCursorShape(int, int, const Point&, const void*, const void*) {}

void CMsgHandler::setServerPixelFormat(const PixelFormat& pf) { cp.setPF(pf); }

void CMsgHandler::setServerName(const char* name) { cp.setName(name); }

void CMsgHandler::serverInit() { throw rdr::Exception("CMsgHandler::serverInit called"); }

void CMsgHandler::setColourMapEntries(int, int, const uint16_t*) {
  throw rdr::Exception("CMsgHandler::setColourMapEntries called");
}

}  // namespace rfb

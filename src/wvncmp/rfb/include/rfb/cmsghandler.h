#pragma once
// What the message reader and the decoders call on the client side of a
// connection. The base keeps the connection parameters and does nothing (or
// refuses) elsewhere; the viewer connection overrides it.
#include <cstdint>

#include "rfb/connparams.h"
#include "rfb/rect.h"

namespace rfb {

class PixelFormat;

// Handed along with every block of pixels: the rectangle's encoding and a
// byte count whose meaning each decoder gives (for byte statistics).
struct RectDataInfo {
  uint32_t encoding = 0;
  uint32_t bytes = 0;
};

class CMsgHandler {
 public:
  CMsgHandler() = default;
  virtual ~CMsgHandler() = default;
  CMsgHandler(const CMsgHandler&) = delete;
  CMsgHandler& operator=(const CMsgHandler&) = delete;

  virtual void setDesktopSize(int width, int height);
  // data: width x height pixels in the connection's format; mask: rows of
  // (width + 7) / 8 bytes, most significant bit first.
  virtual void setCursorShape(int width, int height, const Point& hotspot, const void* data, const void* mask);
  // Throws "setPF: not 8, 16 or 32 bpp?" for other pixel sizes.
  virtual void setServerPixelFormat(const PixelFormat& pf);
  virtual void setServerName(const char* name);
  // Throws rdr::Exception "CMsgHandler::serverInit called".
  virtual void serverInit();

  virtual void updateStart() {}
  virtual void updateEnd() {}
  // False: the rectangle's payload is not decoded (the reader skips it).
  virtual bool beginRectangle(const Rect& r, int encoding) { return true; }
  virtual void endRectangle(const Rect& r, int encoding) {}

  // rgbs: count entries of red, green, blue (16 bits each). Throws
  // rdr::Exception "CMsgHandler::setColourMapEntries called".
  virtual void setColourMapEntries(int firstColour, int count, const uint16_t* rgbs);
  virtual void ringBell() {}
  // text is NUL-terminated; length excludes the NUL.
  virtual void showServerCutText(const char* text, int length) {}

  // Drawing: a rectangle in one pixel value; width x height pixels packed
  // row by row in the connection's format; a copy from (srcX, srcY).
  virtual void fillSolid(const Rect& r, uint32_t pixel) {}
  virtual void putImage(const Rect& r, const void* pixels, const RectDataInfo& info) {}
  virtual void copyArea(const Rect& r, int srcX, int srcY) {}

  ConnectionParams cp;
};

}  // namespace rfb

#pragma once
// The picture formats encoding 8 converts between: the coded I420 picture
// and the connection's RGB layout.
#include "mediacommon/mediaformats.h"
#include "rfb/pixelformat.h"

namespace rfb::videoformat {

inline BITMAPINFOHEADER i420(int width, int height) {
  BITMAPINFOHEADER f;
  f.biWidth = width;
  f.biHeight = height;
  f.biPlanes = 1;
  f.biBitCount = 12;
  f.biCompression = kFourCCI420;
  f.biSizeImage = static_cast<uint32_t>(width) * height * 12 / 8;
  return f;
}

// The RGB picture of a 16- or 32-bit format. 16 bits: 5-6-5 when green has
// six bits, else 5-5-5. 32 bits: B, G, R, X in memory (shifts 16, 8, 0), or
// R, G, B, X (shifts 0, 8, 16). The first kind is a bottom-up bitmap, the
// second top-down: flipFor() evens that out, so a false "upright" flips
// every layout alike.
inline BITMAPINFOHEADER rgb(const PixelFormat& pf, int width, int height) {
  BITMAPINFOHEADER f;
  f.biWidth = width;
  f.biHeight = height;
  f.biPlanes = 1;
  f.biBitCount = static_cast<uint16_t>(pf.bitsPerPixel);
  if (pf.bitsPerPixel == 16) f.biCompression = pf.greenMax == 63 ? kFourCCRGB6 : kFourCCRGB5;
  else if (pf.redShift == 0 && pf.greenShift == 8 && pf.blueShift == 16 && !pf.bigEndian) f.biCompression = kFourCCRGBA;
  else f.biCompression = kBiRGB;
  f.biSizeImage = static_cast<uint32_t>(width) * height * (pf.bitsPerPixel / 8);
  return f;
}

inline int flipFor(const BITMAPINFOHEADER& rgbFormat, bool upright) {
  const bool topDown = rgbFormat.biCompression == kFourCCRGBA;
  return (topDown ? !upright : upright) ? 1 : 0;
}

}  // namespace rfb::videoformat

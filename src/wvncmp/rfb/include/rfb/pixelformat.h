#pragma once
// How a pixel value is laid out: the RFB PIXEL_FORMAT record (RFC 6143).
#include <cstddef>

namespace rdr {
class InStream;
class OutStream;
}  // namespace rdr

namespace rfb {

class PixelFormat {
 public:
  // 8 bits per pixel, depth 8, little-endian true colour, maxima 7, 7, 3,
  // shifts 0, 3, 6 (bgr233).
  PixelFormat() = default;
  PixelFormat(int bpp, int depth, bool bigEndian, bool trueColour, int redMax = 0, int greenMax = 0,
              int blueMax = 0, int redShift = 0, int greenShift = 0, int blueShift = 0);

  // Byte order is not compared at 8 bits per pixel, maxima and shifts only
  // for true colour.
  bool operator==(const PixelFormat& other) const;
  bool operator!=(const PixelFormat& other) const { return !(*this == other); }

  // The 16-byte wire form.
  void read(rdr::InStream* is);
  void write(rdr::OutStream* os) const;

  // One-line text form ("depth 16 (16bpp) little-endian rgb565") into buf,
  // at most size - 1 characters and a NUL; size 0 or less writes nothing.
  void print(char* buf, int size) const;

  // Bytes one pixel occupies.
  int bytesPerPixel() const { return bitsPerPixel / 8; }

  int bitsPerPixel = 8;
  int depth = 8;
  bool bigEndian = false;
  bool trueColour = true;
  int redMax = 7;
  int greenMax = 7;
  int blueMax = 3;
  int redShift = 0;
  int greenShift = 3;
  int blueShift = 6;
};

}  // namespace rfb

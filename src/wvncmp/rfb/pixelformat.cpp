/*
 * Describes how colours are packed into a pixel, compares two such descriptions, carries them over
 * a stream and prints them. On the stream a format takes 16 bytes: four single bytes, three 16-bit
 * maxima, three shifts and three bytes of padding. The read and write methods go through the
 * fields in the same order and must be changed together.
 */
#include "rfb/pixelformat.h"

#include <cstdio>
#include <cstring>

#include "rdr/instream.h"
#include "rdr/outstream.h"

namespace rfb {

PixelFormat::PixelFormat(int bpp, int d, bool be, bool tc, int rm, int gm, int bm, int rs, int gs, int bs)
    : bitsPerPixel(bpp), depth(d), bigEndian(be), trueColour(tc), redMax(rm), greenMax(gm), blueMax(bm),
      redShift(rs), greenShift(gs), blueShift(bs) {}

bool PixelFormat::operator==(const PixelFormat& o) const {
  if (bitsPerPixel != o.bitsPerPixel || depth != o.depth) return false;
  // A one-byte pixel has no byte order, so a differing flag does not matter at 8 bits.
  if (bitsPerPixel != 8 && bigEndian != o.bigEndian) return false;
  if (trueColour != o.trueColour) return false;
  // Without true colour, pixels are colour map indices, and the maxima and shifts are not
  // compared.
  if (!trueColour) return true;
  return redMax == o.redMax && greenMax == o.greenMax && blueMax == o.blueMax && redShift == o.redShift &&
         greenShift == o.greenShift && blueShift == o.blueShift;
}

void PixelFormat::read(rdr::InStream* is) {
  bitsPerPixel = is->readU8();
  depth = is->readU8();
  // Any nonzero byte counts as true; write sends exactly 1.
  bigEndian = is->readU8() != 0;
  trueColour = is->readU8() != 0;
  redMax = is->readU16();
  greenMax = is->readU16();
  blueMax = is->readU16();
  redShift = is->readU8();
  greenShift = is->readU8();
  blueShift = is->readU8();
  // Consumes the padding so the next read starts behind the format.
  is->skip(3);
}

void PixelFormat::write(rdr::OutStream* os) const {
  os->writeU8(static_cast<rdr::U8>(bitsPerPixel));
  os->writeU8(static_cast<rdr::U8>(depth));
  os->writeU8(bigEndian ? 1 : 0);
  os->writeU8(trueColour ? 1 : 0);
  os->writeU16(static_cast<rdr::U16>(redMax));
  os->writeU16(static_cast<rdr::U16>(greenMax));
  os->writeU16(static_cast<rdr::U16>(blueMax));
  os->writeU8(static_cast<rdr::U8>(redShift));
  os->writeU8(static_cast<rdr::U8>(greenShift));
  os->writeU8(static_cast<rdr::U8>(blueShift));
  os->pad(3);
}

namespace {

// 2^bits - 1 without overflow for any bit count the wire can carry.
bool isMaxOf(int max, int bits) {
  // Beyond 30 bits the shift below could overflow int. For 5 bits the maximum is 32 - 1 = 31.
  if (bits <= 0 || bits > 30) return false;
  return max == (1 << bits) - 1;
}

}  // namespace

void PixelFormat::print(char* buf, int size) const {
  if (size <= 0) return;
  // The text is built at full length here and cut to the caller's size at the end, so buf is
  // terminated for any positive size.
  char text[256];
  int n = std::snprintf(text, sizeof(text), "depth %d (%dbpp)", depth, bitsPerPixel);
  if (bitsPerPixel != 8) {
    n += std::snprintf(text + n, sizeof(text) - n, bigEndian ? " big-endian" : " little-endian");
  }
  // The short names need the three fields to lie next to each other from bit 0, each maximum
  // filling its field. Depth 16 with shifts 11, 5, 0 and maxima 31, 63, 31 prints rgb565; the
  // mirrored order prints bgr, and other layouts list the raw numbers.
  if (!trueColour) {
    n += std::snprintf(text + n, sizeof(text) - n, " colour-map");
  } else if (blueShift == 0 && greenShift > 0 && redShift > greenShift && isMaxOf(blueMax, greenShift) &&
             isMaxOf(greenMax, redShift - greenShift) && isMaxOf(redMax, depth - redShift)) {
    n += std::snprintf(text + n, sizeof(text) - n, " rgb%d%d%d", depth - redShift, redShift - greenShift, greenShift);
  } else if (redShift == 0 && greenShift > 0 && blueShift > greenShift && isMaxOf(redMax, greenShift) &&
             isMaxOf(greenMax, blueShift - greenShift) && isMaxOf(blueMax, depth - blueShift)) {
    n += std::snprintf(text + n, sizeof(text) - n, " bgr%d%d%d", depth - blueShift, blueShift - greenShift,
                       greenShift);
  } else {
    n += std::snprintf(text + n, sizeof(text) - n, " rgb max %d,%d,%d shift %d,%d,%d", redMax, greenMax, blueMax,
                       redShift, greenShift, blueShift);
  }
  const size_t len = std::strlen(text);
  const size_t keep = len < static_cast<size_t>(size - 1) ? len : static_cast<size_t>(size - 1);
  std::memcpy(buf, text, keep);
  buf[keep] = '\0';
}

}  // namespace rfb

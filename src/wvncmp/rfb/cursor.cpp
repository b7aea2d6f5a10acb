/*
 * Manages a cursor image with its one-bit-per-pixel mask and hotspot. setSize grows the mask
 * buffer when needed, and crop shrinks the picture to the smallest box holding the visible pixels
 * and the hotspot. Image, mask, size and hotspot describe the same box, so crop replaces them
 * together.
 */
#include "rfb/cursor.h"

#include <algorithm>
#include <cstring>

#include "rfb/logchannel.h"

namespace rfb {

static LogChannel vlog("Cursor");

Cursor::~Cursor() { delete[] mask; }

void Cursor::setSize(int width, int height) {
  ManagedPixelBuffer::setSize(width, height);
  const int needed = maskLen();
  if (needed > maskSize_) {
    delete[] mask;
    // Cleared before the allocation, so that if new throws the destructor does not free the old
    // mask a second time.
    mask = nullptr;
    maskSize_ = 0;
    mask = new uint8_t[needed];
    maskSize_ = needed;
  }
}

void Cursor::crop() {
  const int w = width_;
  const int h = height_;
  const int maskBytesPerRow = (w + 7) / 8;

  // The box starts as the hotspot's own pixel, so cropping cannot cut it off: hotspot (3, 4) gives
  // x 3 to 4 and y 4 to 5, with the far edges exclusive.
  Rect busy;
  busy.tl.x = std::max(hotspot.x, 0);
  busy.tl.y = std::max(hotspot.y, 0);
  busy.br.x = std::max(busy.tl.x, std::min(w, hotspot.x + 1));
  busy.br.y = std::max(busy.tl.y, std::min(h, hotspot.y + 1));
  if (mask) {
    for (int y = 0; y < h; y++) {
      for (int x = 0; x < w; x++) {
        // The leftmost pixel is the highest bit of its byte: x = 10 lies in byte 1, shifted right
        // by 7 - 2 = 5.
        if (!((mask[y * maskBytesPerRow + x / 8] >> (7 - x % 8)) & 1)) continue;
        busy.tl.x = std::min(busy.tl.x, x);
        busy.tl.y = std::min(busy.tl.y, y);
        busy.br.x = std::max(busy.br.x, x + 1);
        busy.br.y = std::max(busy.br.y, y + 1);
      }
    }
  }

  if (busy.width() == w && busy.height() == h) return;
  if (busy.tl.x < 0 || busy.tl.y < 0 || busy.br.x > w || busy.br.y > h) {
    vlog.error("Cursor not cropped: its hotspot lies outside it (area x = %d, y = %d, width = %d, height = %d)",
               busy.tl.x, busy.tl.y, busy.width(), busy.height());
    return;
  }

  const int bpp = format.bitsPerPixel / 8;
  const int nw = busy.width();
  const int nh = busy.height();
  const size_t newDataSize = static_cast<size_t>(nw) * nh * (bpp > 0 ? bpp : 0);
  uint8_t* newData = new uint8_t[newDataSize ? newDataSize : 1];
  // Must run before the size and data members change, as it takes the pixels from the old image.
  readImage(newData, busy);

  const int newMaskBytesPerRow = (nw + 7) / 8;
  const int newMaskLen = newMaskBytesPerRow * nh;
  uint8_t* newMask = new uint8_t[newMaskLen ? newMaskLen : 1];
  std::memset(newMask, 0, static_cast<size_t>(newMaskLen ? newMaskLen : 1));
  if (mask) {
    for (int y = 0; y < nh; y++) {
      for (int x = 0; x < nw; x++) {
        const int sx = busy.tl.x + x;
        const int sy = busy.tl.y + y;
        if ((mask[sy * maskBytesPerRow + sx / 8] >> (7 - sx % 8)) & 1) {
          newMask[y * newMaskBytesPerRow + x / 8] |= static_cast<uint8_t>(0x80 >> (x % 8));
        }
      }
    }
  }

  width_ = nw;
  height_ = nh;
  // The hotspot is relative to the image corner: (5, 6) in a box starting at (3, 4) becomes (2,
  // 2).
  hotspot = hotspot.translate(busy.tl.negate());
  if (ownsData) delete[] data;
  data = newData;
  ownsData = 1;
  dataSize = newDataSize;
  delete[] mask;
  mask = newMask;
  maskSize_ = newMaskLen;
}

}  // namespace rfb

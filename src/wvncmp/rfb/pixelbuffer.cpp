/*
 * Holds a framebuffer in memory and reads, fills, copies, moves and masks rectangles in it. The
 * operations clip their rectangle to the buffer, ask pixelsForRead or pixelsForWrite for the first
 * clipped pixel and then go row by row; strides are counted in pixels and turned into bytes there.
 * The managed variant allocates its own block: a change of size or format ends in checkDataSize,
 * which replaces the block only when it is too small.
 */
#include "rfb/pixelbuffer.h"

#include <cstdio>
#include <cstring>

#include "rdr/exception.h"

#include "rfb/colourmap.h"
#include "rfb/desktoplimits.h"
#include "rfb/logchannel.h"

namespace rfb {

static LogChannel vlog("PixelBuffer");

namespace {

// Writes one pixel value of size bytes (1 to 4) at p.
inline void storePixel(uint8_t* p, uint32_t pixel, int size) {
  // Copies through memcpy because p need not be aligned for the pixel's type.
  switch (size) {
    case 4:
      std::memcpy(p, &pixel, 4);
      break;
    case 2: {
      const uint16_t v = static_cast<uint16_t>(pixel);
      std::memcpy(p, &v, 2);
      break;
    }
    case 1:
      *p = static_cast<uint8_t>(pixel);
      break;
    default:
      std::memcpy(p, &pixel, static_cast<size_t>(size));
      break;
  }
}

// Mask rows are whole bytes with the leftmost pixel in the highest bit: x = 10 lies in byte 1 and
// is shifted down by 5.
inline bool maskBit(const uint8_t* mask, int maskBytesPerRow, int x, int y) {
  return (mask[y * maskBytesPerRow + x / 8] >> (7 - x % 8)) & 1;
}

}  // namespace

// PixelBuffer

void PixelBuffer::setPF(const PixelFormat& pf) { format = pf; }

void PixelBuffer::readImage(void* dst, const Rect& r, int stride) {
  // Only the part inside the buffer is read; it lands where it lies
  // within r.
  const Rect cr = r.intersect(getRect());
  if (cr.is_empty()) return;
  int srcStride = 0;
  const uint8_t* src = pixelsForRead(cr, &srcStride);
  if (!src || !dst) return;
  const int bpp = format.bitsPerPixel / 8;
  // A stride of 0 means the rows of dst are packed at the width of r, not at the clipped width.
  if (stride == 0) stride = r.width();
  const size_t dstRowBytes = static_cast<size_t>(stride) * bpp;
  const size_t srcRowBytes = static_cast<size_t>(srcStride) * bpp;
  const size_t rowBytes = static_cast<size_t>(cr.width()) * bpp;
  // If r starts at x = -2, the clipped part starts at 0 and lands two pixels into each row of dst;
  // the margin outside the buffer is left untouched.
  uint8_t* out = static_cast<uint8_t*>(dst) + static_cast<size_t>(cr.tl.y - r.tl.y) * dstRowBytes +
                 static_cast<size_t>(cr.tl.x - r.tl.x) * bpp;
  for (int y = 0; y < cr.height(); y++) {
    std::memcpy(out, src, rowBytes);
    out += dstRowBytes;
    src += srcRowBytes;
  }
}

// FullFramePixelBuffer

FullFramePixelBuffer::~FullFramePixelBuffer() {
  // The block may belong to someone else, so it is freed only when marked as owned.
  if (ownsData) delete[] data;
}

// Gives null unless r lies wholly inside the buffer, so callers clip first. The stride is set even
// then. With a stride of 100 pixels, a corner at (5, 2) and 32 bits, the offset is (200 + 5) * 4 =
// 820 bytes.
uint8_t* FullFramePixelBuffer::pixelsForWrite(const Rect& r, int* stride) {
  const int s = rowStride();
  if (stride) *stride = s;
  if (!data || !r.enclosed_by(getRect()) || r.tl.x < 0 || r.tl.y < 0) return nullptr;
  return data + (static_cast<size_t>(r.tl.y) * s + r.tl.x) * (format.bitsPerPixel / 8);
}

void FullFramePixelBuffer::fillSolid(const Rect& r, uint32_t pixel) {
  const Rect cr = r.intersect(getRect());
  const int bpp = bytesPerPixel();
  // The value holds four bytes, so a larger pixel size could not be stored from it.
  if (cr.is_empty() || bpp < 1 || bpp > 4) return;
  int stride = 0;
  uint8_t* row = pixelsForWrite(cr, &stride);
  if (!row) return;
  const int w = cr.width();
  const size_t rowBytes = static_cast<size_t>(stride) * bpp;
  for (int y = 0; y < cr.height(); y++, row += rowBytes) {
    // In this switch, continue finishes the row, while break drops to the pixel-by-pixel loop
    // below, which copes with unaligned rows and 3-byte pixels.
    switch (bpp) {
      case 4: {
        uint32_t* p = reinterpret_cast<uint32_t*>(row);
        if (reinterpret_cast<uintptr_t>(p) % alignof(uint32_t) == 0) {
          for (int x = 0; x < w; x++) p[x] = pixel;
          continue;
        }
        break;
      }
      case 2: {
        uint16_t* p = reinterpret_cast<uint16_t*>(row);
        if (reinterpret_cast<uintptr_t>(p) % alignof(uint16_t) == 0) {
          const uint16_t v = static_cast<uint16_t>(pixel);
          for (int x = 0; x < w; x++) p[x] = v;
          continue;
        }
        break;
      }
      case 1:
        std::memset(row, static_cast<uint8_t>(pixel), static_cast<size_t>(w));
        continue;
      default:
        break;
    }
    for (int x = 0; x < w; x++) storePixel(row + static_cast<size_t>(x) * bpp, pixel, bpp);
  }
}

void FullFramePixelBuffer::putImage(const Rect& r, const void* pixels, int srcStride) {
  if (!data || !pixels) return;
  const Rect cr = r.intersect(getRect());
  const int bpp = bytesPerPixel();
  if (cr.is_empty() || bpp < 1) return;
  int stride = 0;
  uint8_t* dst = pixelsForWrite(cr, &stride);
  if (!dst) return;
  // As in readImage, 0 stands for rows packed at the width of r.
  if (srcStride == 0) srcStride = r.width();
  const size_t srcRowBytes = static_cast<size_t>(srcStride) * bpp;
  const size_t dstRowBytes = static_cast<size_t>(stride) * bpp;
  const size_t rowBytes = static_cast<size_t>(cr.width()) * bpp;
  // Steps over the source rows and columns that clipping cut off, so the remaining pixels keep
  // their place.
  const uint8_t* src = static_cast<const uint8_t*>(pixels) + static_cast<size_t>(cr.tl.y - r.tl.y) * srcRowBytes +
                       static_cast<size_t>(cr.tl.x - r.tl.x) * bpp;
  for (int y = 0; y < cr.height(); y++) {
    std::memcpy(dst, src, rowBytes);
    dst += dstRowBytes;
    src += srcRowBytes;
  }
}

// The delta leads from source to destination. In a buffer 100 wide, with delta.x = 10 and r
// covering x 0 to 50, the destination shrinks to 10 to 50 and is read from 0 to 40.
void FullFramePixelBuffer::copyArea(const Rect& r, const Point& delta) {
  const int bpp = bytesPerPixel();
  if (!data || bpp < 1) return;
  // Destination pixels inside the buffer whose source is inside it too.
  const Rect cr = r.intersect(getRect()).intersect(getRect().translate(delta));
  if (cr.is_empty()) return;
  int stride = 0;
  uint8_t* dst0 = pixelsForWrite(cr, &stride);
  const uint8_t* src0 = pixelsForRead(cr.translate(delta.negate()), &stride);
  if (!dst0 || !src0) return;
  const size_t rowBytes = static_cast<size_t>(cr.width()) * bpp;
  const ptrdiff_t step = static_cast<ptrdiff_t>(stride) * bpp;
  const int h = cr.height();
  if (delta.y >= 1) {
    // Moving down: bottom row first, so no source row is overwritten before
    // it is read.
    for (int y = h - 1; y >= 0; y--) std::memmove(dst0 + y * step, src0 + y * step, rowBytes);
  } else {
    // Moving up goes top row first for the same reason. When delta.y is 0, source and destination
    // share a row, and memmove handles that overlap.
    for (int y = 0; y < h; y++) std::memmove(dst0 + y * step, src0 + y * step, rowBytes);
  }
}

// Copies only the pixels whose mask bit is set. Pixels and mask are both laid out for the whole of
// r, so they are indexed from its corner and not from the clipped one: with r at x = -3, the first
// visible column uses mask column 3.
void FullFramePixelBuffer::maskImage(const Rect& r, const void* pixels, const void* mask) {
  const int bpp = bytesPerPixel();
  if (!data || !pixels || !mask || bpp < 1) return;
  const Rect cr = r.intersect(getRect());
  if (cr.is_empty()) return;
  int stride = 0;
  uint8_t* dst = pixelsForWrite(cr, &stride);
  if (!dst) return;
  const uint8_t* src = static_cast<const uint8_t*>(pixels);
  const uint8_t* m = static_cast<const uint8_t*>(mask);
  const int rw = r.width();
  // Rounds up to whole bytes: a width of 17 takes 3 bytes per mask row.
  const int maskBytesPerRow = (rw + 7) / 8;
  for (int y = cr.tl.y; y < cr.br.y; y++) {
    uint8_t* row = dst + static_cast<size_t>(y - cr.tl.y) * stride * bpp;
    for (int x = cr.tl.x; x < cr.br.x; x++) {
      const int mx = x - r.tl.x;
      const int my = y - r.tl.y;
      if (!maskBit(m, maskBytesPerRow, mx, my)) continue;
      std::memcpy(row + static_cast<size_t>(x - cr.tl.x) * bpp,
                  src + (static_cast<size_t>(my) * rw + static_cast<size_t>(mx)) * bpp, static_cast<size_t>(bpp));
    }
  }
}

// Like maskImage, but stores one pixel value wherever the mask bit is set.
void FullFramePixelBuffer::maskSolid(const Rect& r, uint32_t pixel, const void* mask) {
  const int bpp = bytesPerPixel();
  if (!data || !mask || bpp < 1 || bpp > 4) return;
  const Rect cr = r.intersect(getRect());
  if (cr.is_empty()) return;
  int stride = 0;
  uint8_t* dst = pixelsForWrite(cr, &stride);
  if (!dst) return;
  const uint8_t* m = static_cast<const uint8_t*>(mask);
  const int maskBytesPerRow = (r.width() + 7) / 8;
  for (int y = cr.tl.y; y < cr.br.y; y++) {
    uint8_t* row = dst + static_cast<size_t>(y - cr.tl.y) * stride * bpp;
    for (int x = cr.tl.x; x < cr.br.x; x++) {
      if (maskBit(m, maskBytesPerRow, x - r.tl.x, y - r.tl.y)) {
        storePixel(row + static_cast<size_t>(x - cr.tl.x) * bpp, pixel, bpp);
      }
    }
  }
}

// ManagedPixelBuffer

ManagedPixelBuffer::ManagedPixelBuffer(const PixelFormat& pf, int width, int height) {
  checkDesktopSize(width, height);
  // Both sizes must be set before setPF, which ends in checkDataSize and allocates from them.
  width_ = width;
  height_ = height;
  setPF(pf);
}

ManagedPixelBuffer::~ManagedPixelBuffer() {
  if (ownsColourMap) delete colourmap;
}

void ManagedPixelBuffer::setPF(const PixelFormat& pf) {
  // Pixels are at most 4 bytes; a larger size from the wire would multiply
  // the block beyond what the desktop limits allow for.
  if (pf.bitsPerPixel < 0 || pf.bitsPerPixel > 32) {
    char msg[64];
    std::snprintf(msg, sizeof(msg), "Pixel size of %d bits not supported", pf.bitsPerPixel);
    throw rdr::BadDataException(msg);
  }
  format = pf;
  checkDataSize();
}

// May replace the block, so pointers obtained earlier from pixelsForWrite must not be kept across
// this call. The picture is not rearranged for the new width.
void ManagedPixelBuffer::setSize(int width, int height) {
  checkDesktopSize(width, height);
  width_ = width;
  height_ = height;
  checkDataSize();
}

void ManagedPixelBuffer::setColourMap(ColourMap* cm, bool own) {
  // Setting the same map again must not delete it; only the ownership flag changes then.
  if (colourmap && ownsColourMap && colourmap != cm) delete colourmap;
  colourmap = cm;
  ownsColourMap = own;
}

// The block grows but does not shrink: 1920x1080 at 32 bits needs 8294400 bytes, and a change to
// 16 bits needs 4147200 and keeps it. A new block does not take over the old pixels.
void ManagedPixelBuffer::checkDataSize() {
  const int bpp = format.bitsPerPixel > 0 ? format.bitsPerPixel / 8 : 0;
  // Multiplied in 64 bits so the product does not overflow int; negative sizes count as 0.
  const uint64_t needed = static_cast<uint64_t>(width_ > 0 ? width_ : 0) * static_cast<uint64_t>(height_ > 0 ? height_ : 0) *
                          static_cast<uint64_t>(bpp);
  if (dataSize >= needed) return;
  if (ownsData) delete[] data;
  // Cleared before the allocation, so if new throws the buffer is left empty and not pointing at
  // freed memory.
  data = nullptr;
  ownsData = 0;
  dataSize = 0;
  if (needed == 0) return;
  data = new uint8_t[needed];
  dataSize = needed;
  ownsData = 1;
  vlog.debug("allocated %llu bytes for %dx%d", static_cast<unsigned long long>(needed), width_, height_);
}

}  // namespace rfb

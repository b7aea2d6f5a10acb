#pragma once
// Arrays of pixels the decoders draw into and the views read: the abstract
// buffer, the contiguous buffer and the self-allocating one. Pixels are
// moved as opaque 1-, 2- or 4-byte units. Rectangles reaching outside the
// buffer are clipped: no operation writes or reads outside it.
#include <cstdint>

#include "rfb/pixelformat.h"
#include "rfb/rect.h"

namespace rfb {

class ColourMap;

class ImageGetter {
 public:
  virtual ~ImageGetter() = default;
  // Copies the rectangle into dst, rows stride pixels apart (0: the
  // rectangle's width).
  virtual void readImage(void* dst, const Rect& r, int stride = 0) = 0;
};

class PixelBuffer : public ImageGetter {
 public:
  ~PixelBuffer() override = default;
  PixelBuffer(const PixelBuffer&) = delete;
  PixelBuffer& operator=(const PixelBuffer&) = delete;

  void readImage(void* dst, const Rect& r, int stride = 0) override;
  virtual void setPF(const PixelFormat& pf);
  virtual const PixelFormat& getPF() const { return format; }
  virtual ColourMap* getColourMap() const { return colourmap; }
  // The rectangle's first pixel, its row stride in pixels in stride; null
  // when there are no pixels or the rectangle is not inside the buffer.
  virtual const uint8_t* pixelsForRead(const Rect& r, int* stride) = 0;

  Rect getRect() const { return Rect(0, 0, width_, height_); }

 protected:
  PixelBuffer() = default;
  PixelFormat format;
  int width_ = 0;
  int height_ = 0;
  ColourMap* colourmap = nullptr;
};

class FullFramePixelBuffer : public PixelBuffer {
 public:
  ~FullFramePixelBuffer() override;

  const uint8_t* pixelsForRead(const Rect& r, int* stride) override { return pixelsForWrite(r, stride); }
  virtual int rowStride() const { return width_; }
  virtual int getWidth() const { return width_; }
  virtual int getHeight() const { return height_; }
  virtual uint8_t* pixelsForWrite(const Rect& r, int* stride);
  virtual void fillSolid(const Rect& r, uint32_t pixel);
  // Copies the rectangle's rows from pixels (srcStride pixels apart; 0: the
  // rectangle's width). The part outside the buffer is left out.
  virtual void putImage(const Rect& r, const void* pixels, int srcStride = 0);
  // Every pixel (x, y) of r takes the pixel at (x - dx, y - dy); overlap-safe.
  // Pixels whose source or destination lies outside the buffer are left out.
  virtual void copyArea(const Rect& r, const Point& delta);
  // Writes the source pixels whose mask bit is set; the mask has rows of
  // (width + 7) / 8 bytes, most significant bit first, relative to r.
  virtual void maskImage(const Rect& r, const void* pixels, const void* mask);
  virtual void maskSolid(const Rect& r, uint32_t pixel, const void* mask);

  int bytesPerPixel() const { return format.bitsPerPixel / 8; }

 protected:
  FullFramePixelBuffer() = default;
  // The pixels, rowStride() pixels per row; freed with delete[] when owned.
  uint8_t* data = nullptr;
  int ownsData = 0;
};

class ManagedPixelBuffer : public FullFramePixelBuffer {
 public:
  ManagedPixelBuffer() = default;
  // Checks the size against the desktop limits (rdr::BadDataException).
  ManagedPixelBuffer(const PixelFormat& pf, int width, int height);
  ~ManagedPixelBuffer() override;

  // Pixels above 32 bits are refused (rdr::BadDataException).
  void setPF(const PixelFormat& pf) override;
  // Checks the size against the desktop limits (rdr::BadDataException
  // before anything changes), then makes sure the block holds it.
  virtual void setSize(int width, int height);
  virtual void setColourMap(ColourMap* cm, bool own);

  uint64_t getDataSize() const { return dataSize; }

 protected:
  // Makes sure the block holds width x height pixels; it never shrinks.
  void checkDataSize();

  uint64_t dataSize = 0;
  bool ownsColourMap = false;
};

}  // namespace rfb

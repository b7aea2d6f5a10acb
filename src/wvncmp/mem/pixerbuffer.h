#pragma once
// The framebuffer of the screen-share views: a full-frame pixel buffer that
// stores pixels in its own format (the out format, RGB 5-6-5 in both views)
// and translates everything drawn into it from the connection's format (the
// in format) once, as it arrives. It is also the colour map of a colour-map
// in format: 256 entries, indexes from 256 up are ignored and pixels from 256
// up draw black.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "rfb/colourmap.h"
#include "rfb/logchannel.h"
#include "rfb/pixelbuffer.h"
#include "rfb/pixelformat.h"

namespace WImageFilter {
class CImgConverterBase;
}

namespace vncview {

// The pixel format a bitmap header with this bit count (and compression 0 or
// 3) describes: 15 -> rgb555 in 16 bits, 16 -> rgb565, 24 or 32 -> rgb888
// in 32 bits, little-endian; 8 and below an 8-bit colour-map format. Other
// bit counts or compressions give zero maxima and shifts.
rfb::PixelFormat PixelFormatFromBitmap(int bitCount, uint32_t compression);

// RGB 5-6-5, little-endian: the native format of both views.
rfb::PixelFormat NativeRgb565();

class PixerBuffer : public rfb::FullFramePixelBuffer, public rfb::ColourMap {
 public:
  static constexpr int kColourMapSize = 256;

  // log: the RFB log channel of the buffer's messages (must outlive it).
  // keepSizeOnEmpty: a size with a zero side keeps the current size and only
  // clears the pixels.
  PixerBuffer(rfb::LogChannel& log, bool keepSizeOnEmpty);
  ~PixerBuffer() override;
  PixerBuffer(const PixerBuffer&) = delete;
  PixerBuffer& operator=(const PixerBuffer&) = delete;

  rfb::ColourMap* getColourMap() const override { return const_cast<PixerBuffer*>(this); }
  // Entry index of the colour map (zeros for an index outside it).
  void lookup(int index, int* r, int* g, int* b) override { getColourMapEntry(index, r, g, b); }
  int rowStride() const override { return stride_; }
  // The pixel (or pixels) come in the in format.
  void fillSolid(const rfb::Rect& r, uint32_t pixel) override;
  void maskImage(const rfb::Rect& r, const void* pixels, const void* mask) override;
  void maskSolid(const rfb::Rect& r, uint32_t pixel, const void* mask) override;
  // A new out format with the current in format.
  void setPF(const rfb::PixelFormat& out) override { setPF(inPF_, out); }

  // The connection's format; builds the translation for it.
  void setInPF(const rfb::PixelFormat& in);
  // Both formats. An out format other than 16 or 32 bits per pixel is
  // refused; a new out format replaces the pixels by a cleared block. Throws
  // rdr::Exception "Internal error: inPF is not native endian" for a
  // big-endian in format wider than 8 bits.
  void setPF(const rfb::PixelFormat& in, const rfb::PixelFormat& out);
  const rfb::PixelFormat& getInPF() const { return inPF_; }
  // Keeps the top-left pixels that still fit and clears the rest; the row
  // stride becomes the width. Sizes beyond the desktop limits throw
  // rdr::BadDataException before anything changes.
  void setSize(int width, int height);
  // Pixels in the in format, rows stride pixels apart (0: the rectangle's
  // width); the part outside the buffer is left out. The bytes are always
  // pixels, whatever they begin with.
  void putImageTranslated(const rfb::Rect& r, const void* pixels, int stride);
  // A planar 4:2:0 picture (Y, then U, then V) of the rectangle's size, of
  // length bytes, converted into the rectangle. False (nothing drawn) when
  // the rectangle is not inside the buffer, its sides are odd, the picture
  // is short or the conversion fails.
  bool putImageI420(const rfb::Rect& r, const uint8_t* picture, size_t length);
  void getColourMapEntry(int index, int* r, int* g, int* b) const;
  // Indexes outside 0 to 255 are ignored.
  void setColourMapEntry(int index, int r, int g, int b);

  bool translating() const { return translate_; }
  // The stored pixels (width x height in the out format), null when none.
  const uint8_t* pixels() const { return data; }
  size_t pixelBytes() const {
    return static_cast<size_t>(width_) * static_cast<size_t>(height_) * static_cast<size_t>(bytesPerPixel());
  }
  bool hasData() const { return data != nullptr && pixelBytes() != 0; }

 protected:
  rfb::LogChannel& log() { return vlog_; }

 private:
  enum class Kind { None, Full, Components, Indexed32 };
  using RowFn = void (*)(const PixerBuffer& self, const uint8_t* src, uint8_t* dst, int width);

  void storeInPF(const rfb::PixelFormat& in);
  void setupTranslation();
  void buildTable();
  uint32_t outComponent(uint32_t value, uint32_t inMax, int outMax, int outShift) const;
  uint32_t translatePixel(uint32_t pixel) const;
  void translateRows(const uint8_t* src, size_t srcRowBytes, uint8_t* dst, size_t dstRowBytes, int width,
                     int height) const;
  void reallocate(int width, int height, bool keep);

  template <typename InT, typename OutT>
  static void RowFull(const PixerBuffer& self, const uint8_t* src, uint8_t* dst, int width);
  template <typename OutT>
  static void RowComponents(const PixerBuffer& self, const uint8_t* src, uint8_t* dst, int width);
  template <typename OutT>
  static void RowIndexed32(const PixerBuffer& self, const uint8_t* src, uint8_t* dst, int width);

  rfb::LogChannel& vlog_;
  const bool keepSizeOnEmpty_;
  int colourMap_[kColourMapSize][3] = {};
  int stride_ = 0;
  rfb::PixelFormat inPF_;
  bool translate_ = false;
  Kind kind_ = Kind::None;
  // Out pixel values in storage byte order: the whole-pixel table, or the
  // red, green and blue tables one after another.
  std::vector<uint32_t> table_;
  size_t greenOffset_ = 0, blueOffset_ = 0;
  uint32_t redMask_ = 0, greenMask_ = 0, blueMask_ = 0;
  int redShift_ = 0, greenShift_ = 0, blueShift_ = 0;
  RowFn row_ = nullptr;
  std::vector<uint8_t> scratch_;
  WImageFilter::CImgConverterBase* i420_ = nullptr;
  rfb::Rect lastI420Rect_;
  bool i420Ready_ = false;
};

}  // namespace vncview

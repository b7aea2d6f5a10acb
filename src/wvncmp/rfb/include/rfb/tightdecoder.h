#pragma once
// Tight (encoding 7): a compression-control byte, then a fill colour, a JPEG
// image, or filtered pixels (copy, palette, gradient) sent raw when short and
// otherwise deflated on one of four persistent zlib streams.
//
// Refused without drawing: gradient rectangles wider than 2048 pixels (their
// compressed data is still inflated so the stream stays in step), JPEG
// rectangles wider than 8256 pixels, and any JPEG the library cannot decode
// (the rest of that rectangle is dropped; the process goes on).
#include <cstddef>
#include <cstdint>
#include <memory>

#include "rfb/decoder.h"

struct z_stream_s;

namespace rdr {
class InStream;
}

namespace rfb {

class PixelFormat;

class vncDecodeTight : public Decoder {
 public:
  static constexpr int kMaxGradientWidth = 2048;
  static constexpr int kMaxJpegWidth = 8256;

  explicit vncDecodeTight(CMsgReader* reader);
  ~vncDecodeTight() override;
  vncDecodeTight(const vncDecodeTight&) = delete;
  vncDecodeTight& operator=(const vncDecodeTight&) = delete;

  void decodeRect(const Rect& r, CMsgHandler* handler) override;

  // The bytes a TPIXEL or JPEG colour (R, G, B) becomes in pf: for a 32-bit
  // little-endian format with shifts 16, 8, 0 the form 0x02RRGGBB, otherwise
  // each component scaled to the format's maximum and placed at its shift
  // (byte-swapped for big-endian formats).
  static uint32_t rgbToPixel(const PixelFormat& pf, int r, int g, int b);

 private:
  enum class Filter { Copy, Palette, Gradient };
  struct Jpeg;

  // Sets up the filter; gives the bits per pixel of the transmitted data,
  // 0 when nothing is to be drawn.
  int setupFilter(Filter filter, rdr::InStream* is, int width);
  // Filters rows of width pixels from src into dst.
  void filterRows(const uint8_t* src, uint8_t* dst, int rows);
  template <typename T, bool threeBytes>
  void filterGradient(const uint8_t* src, uint8_t* dst, int rows);
  void decodeJpeg(const Rect& r, rdr::InStream* is);
  // Makes the colour tables for pf unless they are for it already.
  void prepareColours(const PixelFormat& pf);

  void growData(size_t n);
  void growOutput(size_t n);

  CMsgReader* reader_;
  CMsgHandler* handler_ = nullptr;
  uint8_t* data_ = nullptr;
  size_t dataSize_ = 0;
  uint8_t* output_ = nullptr;
  size_t outputSize_ = 0;
  uint8_t zlibIn_[512];
  z_stream_s* streams_[4] = {};
  bool active_[4] = {};

  // The rectangle's filter.
  Filter filter_ = Filter::Copy;
  bool cutZeros_ = false;
  int bytesPerPixel_ = 0;
  int width_ = 0;
  int paletteSize_ = 0;
  const PixelFormat* pf_ = nullptr;
  uint32_t palette_[256] = {};
  uint16_t prevRow_[kMaxGradientWidth * 3] = {};

  // rgbToPixel as three tables, one per colour byte, whose entries are ORed;
  // made for the format they were last made for.
  struct ColourKey {
    int bitsPerPixel;
    bool bigEndian;
    int redMax, greenMax, blueMax;
    int redShift, greenShift, blueShift;
    bool operator==(const ColourKey&) const = default;
  };
  uint32_t colours_[3][256] = {};
  ColourKey colourKey_{};
  bool coloursReady_ = false;
  // The tables give the 0x02RRGGBB form.
  bool coloursDirect_ = false;

  std::unique_ptr<Jpeg> jpeg_;
};

}  // namespace rfb

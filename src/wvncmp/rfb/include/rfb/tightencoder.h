#pragma once
// Tight (encoding 7): solid areas are found and sent as fills; the rest is
// cut into subrectangles, each sent as a fill, a two-colour bitmap, an
// indexed palette, JPEG (smooth pictures) or full colour, deflated on the
// four persistent streams.
#include <cstddef>
#include <cstdint>
#include <memory>

#include "rfb/encoder.h"

struct z_stream_s;

namespace rfb {

class PixelFormat;

class vncEncodeTight : public Encoder {
 public:
  explicit vncEncodeTight(SMsgWriter* writer);
  ~vncEncodeTight() override;
  vncEncodeTight(const vncEncodeTight&) = delete;
  vncEncodeTight& operator=(const vncEncodeTight&) = delete;

  // False when the writer cannot give a framebuffer-sized image buffer.
  bool encodeRect(const Rect& r, ImageGetter* ig, Rect* actual) override;
  int countRects(const Rect& r) override;

 private:
  struct Palette;
  struct Jpeg;

  bool sendRect(int x, int y, int w, int h);
  bool sendRectSimple(int x, int y, int w, int h);
  bool sendSubrect(int x, int y, int w, int h);
  bool sendSolid();
  bool sendMono(int w, int h);
  bool sendIndexed(int w, int h);
  bool sendFullColour(int w, int h);
  bool sendJpeg(int w, int h);
  bool compress(int streamId, const uint8_t* src, size_t length, int level, int strategy);
  bool detectSmooth(int w, int h);

  uint32_t fbPixel(int x, int y) const;
  uint32_t dataPixel(int i) const;
  bool solidArea(int x, int y, int w, int h, uint32_t* colour, bool needSame) const;
  void findBestSolidArea(int x, int y, int w, int h, uint32_t colour, int* wBest, int* hBest) const;
  void extendSolidArea(int x, int y, int w, int h, uint32_t colour, int* xBest, int* yBest, int* wBest,
                       int* hBest) const;
  void fillPalette(int count);
  // A colour as it travels: three bytes R, G, B in the 24-bit layout, else
  // the pixel's bytes.
  void writeColour(uint8_t* out, size_t* n, uint32_t pixel) const;
  void rgbOf(uint32_t pixel, uint8_t* rgb) const;

  static void grow(uint8_t*& buf, size_t& size, size_t n);

  SMsgWriter* writer_;
  int compressLevel_ = 9;
  int qualityLevel_ = 6;
  bool lastRect_ = true;
  const PixelFormat* pf_ = nullptr;
  int bytesPerPixel_ = 0;
  bool pack24_ = false;

  const uint8_t* fb_ = nullptr;
  int fbStride_ = 0;
  uint8_t* data_ = nullptr;
  size_t dataSize_ = 0;
  uint8_t* work_ = nullptr;
  size_t workSize_ = 0;
  uint8_t* comp_ = nullptr;
  size_t compSize_ = 0;

  z_stream_s* streams_[4] = {};
  bool active_[4] = {};
  int levels_[4] = {};

  std::unique_ptr<Palette> palette_;
  std::unique_ptr<Jpeg> jpeg_;
};

}  // namespace rfb

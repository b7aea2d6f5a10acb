#pragma once
// Pixels for the screen-share test server: the server pixel formats it can
// announce, a seeded synthetic desktop (text-like edges, gradients, a
// photo-like area and solid blocks) and rectangle payloads made by
// libvncserver's encoders, each rectangle written as our wire form has it:
// the 12-byte rectangle header, a big-endian U32 payload length, the payload.
#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

namespace servers::screenshare {

// An RFB pixel format (16 bytes on the wire).
struct PixelFormat {
  uint8_t bpp = 32;
  uint8_t depth = 24;
  uint8_t bigEndian = 0;
  uint8_t trueColour = 1;
  uint16_t redMax = 255;
  uint16_t greenMax = 255;
  uint16_t blueMax = 255;
  uint8_t redShift = 16;
  uint8_t greenShift = 8;
  uint8_t blueShift = 0;
};

// The server formats the test server can announce. kColourMap is 8 bits
// through a colour map whose entry i is the bgr233 colour i.
enum class Format : uint8_t { kBgr233, kColourMap, kRgb565, kRgb555, kRgb888, kBgr888 };

PixelFormat FormatOf(Format format);
const char* FormatName(Format format);
// The 16 wire bytes of a pixel format.
void WritePixelFormat(const PixelFormat& pf, uint8_t out[16]);
// Whether Tight sends this format's pixels as 3 bytes R, G, B.
bool TightCutsZeros(const PixelFormat& pf);
// Entry `index` of the colour map used with kColourMap (16-bit components).
void ColourMapEntry(uint32_t index, uint16_t* r, uint16_t* g, uint16_t* b);
// One colour (8-bit components) as a pixel value of the format. A
// colour-map format takes the bgr233 value (its map's index).
uint32_t PixelValue(const PixelFormat& pf, uint8_t r, uint8_t g, uint8_t b);

// A synthetic desktop, R, G, B bytes per pixel, top row first.
class Desktop {
 public:
  Desktop(uint16_t width, uint16_t height, uint32_t seed);
  uint16_t Width() const { return width_; }
  uint16_t Height() const { return height_; }
  const uint8_t* Rgb() const { return rgb_.data(); }
  const uint8_t* At(int x, int y) const { return rgb_.data() + (static_cast<size_t>(y) * width_ + x) * 3; }
  // Redraws a rectangle (clipped) with new seeded content.
  void Change(int x, int y, int w, int h, uint32_t seed);
  // Copies a rectangle within the desktop, as CopyRect shows it.
  void Copy(int srcX, int srcY, int w, int h, int dstX, int dstY);
  // A new size, drawn afresh.
  void Resize(uint16_t width, uint16_t height, uint32_t seed);
  // The rectangle's pixels in the format, bpp/8 bytes each (little-endian
  // unless the format says big-endian), row by row.
  std::vector<uint8_t> Pixels(const PixelFormat& pf, int x, int y, int w, int h) const;

 private:
  void Draw(int x0, int y0, int w, int h, uint32_t seed);
  uint16_t width_;
  uint16_t height_;
  std::vector<uint8_t> rgb_;
};

// Tight settings for libvncserver's Tight encoder.
struct TightOptions {
  int quality = -1;  // JPEG quality level 0..9; -1: no JPEG
  int compress = 6;  // zlib level 1..9
};

// libvncserver's encoders for one stream of rectangles. Its zlib streams
// (Tight, ZRLE) run on from rectangle to rectangle, as a server's do for one
// client; Reset starts them afresh (a pixel-format change does that).
class RectEncoder {
 public:
  RectEncoder();
  ~RectEncoder();
  RectEncoder(const RectEncoder&) = delete;
  RectEncoder& operator=(const RectEncoder&) = delete;
  // Encodes a rectangle of the desktop in the format with encoding 0 (Raw),
  // 2 (RRE), 4 (CoRRE), 5 (Hextile), 6 (Zlib), 7 (Tight) or 16 (ZRLE);
  // appends each rectangle
  // libvncserver wrote (Tight may write several, RRE may fall back to Raw)
  // in our wire form to `out`. Returns the number of rectangles, -1 on
  // failure. ZRLE at 15-bit depth, which libvncserver writes short, is
  // written here (solid and raw tiles).
  int Encode(const Desktop& desktop, const PixelFormat& pf, int32_t encoding, int x, int y, int w, int h,
             std::vector<uint8_t>* out, const TightOptions& tight = TightOptions());
  void Reset();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The length of one rectangle payload as RFB sends it (without our length
// in front), for encodings 0, 2, 4, 5, 6, 7 and 16; 0 when `avail` bytes do not
// hold it.
size_t PayloadLength(int32_t encoding, uint16_t w, uint16_t h, const PixelFormat& pf, const uint8_t* data,
                     size_t avail);

// Writes a rectangle header (x, y, w, h, encoding; big-endian).
void PutRectHeader(std::vector<uint8_t>* out, int x, int y, int w, int h, int32_t encoding);
void PutU16(std::vector<uint8_t>* out, uint16_t v);
void PutU32(std::vector<uint8_t>* out, uint32_t v);
// Appends a Tight compact length (1 to 3 bytes).
void PutCompactLength(std::vector<uint8_t>* out, uint32_t n);

// Tight rectangles libvncserver does not write, built here: the gradient
// filter (16 and 32 bits per pixel; zlib stream 3, reset first) and the copy
// filter with less than 12 data bytes (sent without zlib). Each appends the
// payload only (no header, no length). False when the format does not allow
// it.
bool TightGradientPayload(const Desktop& desktop, const PixelFormat& pf, int x, int y, int w, int h,
                          std::vector<uint8_t>* out);
bool TightSmallRawPayload(const Desktop& desktop, const PixelFormat& pf, int x, int y, int w, int h,
                          std::vector<uint8_t>* out);

}  // namespace servers::screenshare

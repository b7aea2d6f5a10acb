/*
 * Draws a repeatable desktop from a seed, converts its R, G, B bytes to a pixel format and encodes
 * rectangles of it for the wire. RectEncoder copies a rectangle into a framebuffer that
 * libvncserver reads, lets the library write to one end of a socket pair, reads the other end, and
 * uses PayloadLength to find where each rectangle stops so that a length can go in front. The
 * Tight forms and the 15-bit ZRLE built by hand bypass that path and append their bytes directly.
 * Zlib streams live on between Encode calls, so rectangles must reach the viewer in the order they
 * were encoded. One process-wide lock covers the work with libvncserver.
 */
#include "servers/screenshare/screensharepixels.h"

#include <fcntl.h>
#include <poll.h>
#include <rfb/rfb.h>
#include <sys/socket.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <mutex>
#include <thread>

namespace servers::screenshare {

namespace {

// Mixes three values into one with wrapping unsigned arithmetic, so the same cell and seed give
// the same picture on every run. The added constants keep three zero inputs from hashing to zero.
uint32_t Hash(uint32_t a, uint32_t b, uint32_t c) {
  uint32_t h = a * 0x9E3779B1u ^ (b + 0x7F4A7C15u) * 0x85EBCA77u ^ (c + 0x165667B1u) * 0xC2B2AE3Du;
  h ^= h >> 15;
  h *= 0x2C1B3C6Du;
  h ^= h >> 12;
  h *= 0x297A2D39u;
  h ^= h >> 15;
  return h;
}

uint8_t Clamp8(double v) { return static_cast<uint8_t>(v < 0 ? 0 : (v > 255 ? 255 : v)); }

// Maps 0..255 onto 0..max, rounded to nearest by the added 127: c = 128 with max 31 gives (3968 +
// 127) / 255 = 16. 255 always lands exactly on max, and a max of 0 gives 0.
uint32_t Scale(uint8_t c, uint16_t max) { return (static_cast<uint32_t>(c) * max + 127) / 255; }

// libvncserver keeps process-wide state (its log hooks, thread-local Tight
// buffers): one encoder at a time.
std::mutex g_vncLock;

}  // namespace

PixelFormat FormatOf(Format format) {
  // Starts from the struct's defaults, which already are rgb888; the cases set only what differs.
  PixelFormat pf;
  switch (format) {
    case Format::kBgr233:
    case Format::kColourMap:
      pf.bpp = 8;
      pf.depth = 8;
      pf.trueColour = format == Format::kBgr233 ? 1 : 0;
      pf.redMax = 7;
      pf.greenMax = 7;
      pf.blueMax = 3;
      pf.redShift = 0;
      pf.greenShift = 3;
      pf.blueShift = 6;
      // The pixels are indexes here, so the maxima and shifts carry no meaning and go out as zero.
      // PixelValue therefore cannot use them and has the 7, 7, 3 split built in.
      if (format == Format::kColourMap) {
        pf.redMax = pf.greenMax = pf.blueMax = 0;
        pf.redShift = pf.greenShift = pf.blueShift = 0;
      }
      break;
    case Format::kRgb565:
      pf.bpp = 16;
      pf.depth = 16;
      pf.redMax = 31;
      pf.greenMax = 63;
      pf.blueMax = 31;
      pf.redShift = 11;
      pf.greenShift = 5;
      pf.blueShift = 0;
      break;
    case Format::kRgb555:
      pf.bpp = 16;
      pf.depth = 15;
      pf.redMax = 31;
      pf.greenMax = 31;
      pf.blueMax = 31;
      pf.redShift = 10;
      pf.greenShift = 5;
      pf.blueShift = 0;
      break;
    case Format::kRgb888:
      break;
    case Format::kBgr888:
      pf.redShift = 0;
      pf.greenShift = 8;
      pf.blueShift = 16;
      break;
  }
  return pf;
}

const char* FormatName(Format format) {
  switch (format) {
    case Format::kBgr233: return "bgr233";
    case Format::kColourMap: return "colourmap";
    case Format::kRgb565: return "rgb565";
    case Format::kRgb555: return "rgb555";
    case Format::kRgb888: return "rgb888";
    case Format::kBgr888: return "bgr888";
  }
  return "?";
}

// The maxima are big-endian whatever pf.bigEndian says: that flag describes the pixels, not this
// structure. The last three bytes are padding.
void WritePixelFormat(const PixelFormat& pf, uint8_t out[16]) {
  out[0] = pf.bpp;
  out[1] = pf.depth;
  out[2] = pf.bigEndian;
  out[3] = pf.trueColour;
  out[4] = static_cast<uint8_t>(pf.redMax >> 8);
  out[5] = static_cast<uint8_t>(pf.redMax);
  out[6] = static_cast<uint8_t>(pf.greenMax >> 8);
  out[7] = static_cast<uint8_t>(pf.greenMax);
  out[8] = static_cast<uint8_t>(pf.blueMax >> 8);
  out[9] = static_cast<uint8_t>(pf.blueMax);
  out[10] = pf.redShift;
  out[11] = pf.greenShift;
  out[12] = pf.blueShift;
  out[13] = out[14] = out[15] = 0;
}

bool TightCutsZeros(const PixelFormat& pf) {
  // Neither the shifts nor the byte order count, since the three bytes go out as R, G, B in any
  // case. A format that fails this test keeps its full bpp/8 bytes per pixel in Tight.
  return pf.trueColour && pf.bpp == 32 && pf.depth == 24 && pf.redMax == 255 && pf.greenMax == 255 &&
         pf.blueMax == 255;
}

void ColourMapEntry(uint32_t index, uint16_t* r, uint16_t* g, uint16_t* b) {
  *r = static_cast<uint16_t>((index & 7) * 65535 / 7);
  *g = static_cast<uint16_t>(((index >> 3) & 7) * 65535 / 7);
  *b = static_cast<uint16_t>(((index >> 6) & 3) * 65535 / 3);
}

uint32_t PixelValue(const PixelFormat& pf, uint8_t r, uint8_t g, uint8_t b) {
  // Red sits in bits 0-2, green in 3-5 and blue in 6-7, the same split that ColourMapEntry undoes.
  // White becomes 7 | 56 | 192 = 255.
  if (!pf.trueColour) return Scale(r, 7) | (Scale(g, 7) << 3) | (Scale(b, 3) << 6);
  return (Scale(r, pf.redMax) << pf.redShift) | (Scale(g, pf.greenMax) << pf.greenShift) |
         (Scale(b, pf.blueMax) << pf.blueShift);
}

// ---- desktop ---------------------------------------------------------------

Desktop::Desktop(uint16_t width, uint16_t height, uint32_t seed)
    : width_(width), height_(height), rgb_(static_cast<size_t>(width) * height * 3) {
  Draw(0, 0, width, height, seed);
}

void Desktop::Resize(uint16_t width, uint16_t height, uint32_t seed) {
  // The size must be set and the buffer refilled before Draw, which takes its quadrants and row
  // offsets from them. Nothing of the old picture is kept.
  width_ = width;
  height_ = height;
  rgb_.assign(static_cast<size_t>(width) * height * 3, 0);
  Draw(0, 0, width, height, seed);
}

void Desktop::Change(int x, int y, int w, int h, uint32_t seed) {
  // The size shrinks by the part cut off before the edge moves to 0: x = -10 with w = 30 becomes x
  // = 0, w = 20. A rectangle wholly outside ends with a size of zero or less and draws nothing.
  if (x < 0) w += x, x = 0;
  if (y < 0) h += y, y = 0;
  if (x + w > width_) w = width_ - x;
  if (y + h > height_) h = height_ - y;
  if (w > 0 && h > 0) Draw(x, y, w, h, seed);
}

void Desktop::Copy(int srcX, int srcY, int w, int h, int dstX, int dstY) {
  // Goes through a temporary copy so that source and destination may overlap. Nothing is clipped:
  // the caller must keep both rectangles inside the desktop.
  std::vector<uint8_t> tmp(static_cast<size_t>(w) * h * 3);
  for (int row = 0; row < h; ++row)
    std::memcpy(tmp.data() + static_cast<size_t>(row) * w * 3, At(srcX, srcY + row), static_cast<size_t>(w) * 3);
  for (int row = 0; row < h; ++row)
    std::memcpy(rgb_.data() + (static_cast<size_t>(dstY + row) * width_ + dstX) * 3,
                tmp.data() + static_cast<size_t>(row) * w * 3, static_cast<size_t>(w) * 3);
}

// Four kinds of content by quadrant: text-like glyphs on a light ground,
// gradients, a photo-like area and solid blocks.
void Desktop::Draw(int x0, int y0, int w, int h, uint32_t seed) {
  // The quadrants come from the whole desktop, not from the rectangle being drawn, so a partial
  // redraw keeps the kind of content of its place and only the seed changes it.
  const int midX = width_ / 2;
  const int midY = height_ / 2;
  // The remainder keeps the phase below about 369 for any seed.
  const double phase = static_cast<double>(seed % 997) * 0.37;
  for (int y = y0; y < y0 + h; ++y) {
    for (int x = x0; x < x0 + w; ++x) {
      uint8_t* p = rgb_.data() + (static_cast<size_t>(y) * width_ + x) * 3;
      if (x < midX && y < midY) {
        // Glyph cells of 8 x 12 with 6 x 10 strokes.
        const int cx = x / 8, cy = y / 12, gx = x % 8, gy = y % 12;
        // Hashed from the cell and not the pixel, so all pixels of one glyph agree even when only
        // part of the cell is redrawn.
        const uint32_t glyph = Hash(static_cast<uint32_t>(cx), static_cast<uint32_t>(cy), seed);
        bool on = false;
        // The outer pixels of a cell stay blank as spacing, and a glyph whose low three bits are
        // zero is an empty cell, about one in eight.
        if (gx >= 1 && gx <= 6 && gy >= 1 && gy <= 10 && (glyph & 7) != 0) {
          // Each of the nine strokes takes one hash bit from 3 to 11, clear of the three bits
          // tested above. gx = 4, gy = 6 gives 1 + 1 * 3 = 4, so bit 7 decides.
          const int stroke = (gx - 1) / 2 + ((gy - 1) / 4) * 3;  // 3 x 3 stroke grid
          on = ((glyph >> (3 + stroke)) & 1) != 0;
        }
        if (on) {
          p[0] = 16;
          p[1] = 24;
          p[2] = static_cast<uint8_t>(64 + (glyph >> 24) % 96);
        } else {
          p[0] = p[1] = p[2] = 250;
        }
      } else if (x >= midX && y < midY) {
        const int gx = x - midX;
        // On a desktop 320 wide gx runs 0..159 and is divided by 159, which gives 0..255. The
        // divisor falls back to 1 on very small desktops to avoid dividing by zero. Red and green
        // do not depend on the seed; in this quadrant only blue does.
        p[0] = static_cast<uint8_t>(gx * 255 / (midX > 1 ? midX - 1 : 1));
        p[1] = static_cast<uint8_t>(y * 255 / (midY > 1 ? midY - 1 : 1));
        p[2] = static_cast<uint8_t>((gx + y + seed) & 0xFF);
      } else if (x < midX) {
        const double fx = x * 0.045 + phase, fy = y * 0.06 - phase;
        // Grain from -8 to 8, added equally to all three components so that it changes brightness
        // more than hue.
        const int noise = static_cast<int>(Hash(static_cast<uint32_t>(x), static_cast<uint32_t>(y), seed) % 17) - 8;
        p[0] = Clamp8(128 + 90 * std::sin(fx) * std::cos(fy * 0.7) + noise);
        p[1] = Clamp8(120 + 80 * std::sin(fx * 0.6 + fy) + noise);
        p[2] = Clamp8(110 + 70 * std::cos(fx * 1.3 - fy * 0.4) + noise);
      } else {
        // Blocks of 32 x 32 counted from the desktop's corner, so a redraw that covers part of a
        // block recolours only that part.
        const uint32_t c = Hash(static_cast<uint32_t>(x / 32), static_cast<uint32_t>(y / 32), seed + 11);
        p[0] = static_cast<uint8_t>(c);
        p[1] = static_cast<uint8_t>(c >> 8);
        p[2] = static_cast<uint8_t>(c >> 16);
      }
    }
  }
}

std::vector<uint8_t> Desktop::Pixels(const PixelFormat& pf, int x, int y, int w, int h) const {
  // The rectangle must lie inside the desktop, as nothing is clipped here.
  const int bytes = pf.bpp / 8;
  std::vector<uint8_t> out(static_cast<size_t>(w) * h * bytes);
  uint8_t* o = out.data();
  for (int row = 0; row < h; ++row) {
    for (int col = 0; col < w; ++col) {
      const uint8_t* p = At(x + col, y + row);
      const uint32_t v = PixelValue(pf, p[0], p[1], p[2]);
      // Picks the byte to write by its place: the 16-bit value 0xF800 goes out as 00 F8 in a
      // little-endian format and as F8 00 in a big-endian one.
      for (int i = 0; i < bytes; ++i) o[i] = static_cast<uint8_t>(v >> (8 * (pf.bigEndian ? bytes - 1 - i : i)));
      o += bytes;
    }
  }
  return out;
}

// ---- wire helpers ----------------------------------------------------------

void PutU16(std::vector<uint8_t>* out, uint16_t v) {
  out->push_back(static_cast<uint8_t>(v >> 8));
  out->push_back(static_cast<uint8_t>(v));
}

void PutU32(std::vector<uint8_t>* out, uint32_t v) {
  out->push_back(static_cast<uint8_t>(v >> 24));
  out->push_back(static_cast<uint8_t>(v >> 16));
  out->push_back(static_cast<uint8_t>(v >> 8));
  out->push_back(static_cast<uint8_t>(v));
}

void PutRectHeader(std::vector<uint8_t>* out, int x, int y, int w, int h, int32_t encoding) {
  PutU16(out, static_cast<uint16_t>(x));
  PutU16(out, static_cast<uint16_t>(y));
  PutU16(out, static_cast<uint16_t>(w));
  PutU16(out, static_cast<uint16_t>(h));
  // The cast keeps the two's complement bits, so a negative pseudo-encoding such as -239 goes out
  // as FF FF FF 11.
  PutU32(out, static_cast<uint32_t>(encoding));
}

void PutCompactLength(std::vector<uint8_t>* out, uint32_t n) {
  // Seven bits a byte, lowest first, with the top bit meaning that more follows: 300 becomes AC
  // 02. The third byte has no such bit and carries eight, so n must not exceed 4194303.
  out->push_back(static_cast<uint8_t>((n & 0x7F) | (n > 0x7F ? 0x80 : 0)));
  if (n > 0x7F) {
    out->push_back(static_cast<uint8_t>(((n >> 7) & 0x7F) | (n > 0x3FFF ? 0x80 : 0)));
    if (n > 0x3FFF) out->push_back(static_cast<uint8_t>(n >> 14));
  }
}

namespace {

uint32_t GetU32(const uint8_t* p) {
  return (static_cast<uint32_t>(p[0]) << 24) | (static_cast<uint32_t>(p[1]) << 16) |
         (static_cast<uint32_t>(p[2]) << 8) | p[3];
}

// Reads a compact length at data[*pos]; false when it runs past avail.
bool CompactLength(const uint8_t* data, size_t avail, size_t* pos, size_t* value) {
  size_t v = 0;
  for (int i = 0; i < 3; ++i) {
    if (*pos >= avail) return false;
    const uint8_t b = data[(*pos)++];
    // The reverse of PutCompactLength: the third byte counts in full because it has no
    // continuation bit.
    v |= static_cast<size_t>(i < 2 ? (b & 0x7F) : b) << (7 * i);
    if (i < 2 && (b & 0x80) == 0) break;
  }
  *value = v;
  return true;
}

size_t HextileLength(uint16_t w, uint16_t h, size_t bytes, const uint8_t* data, size_t avail) {
  // Hextile has no overall length, so the tiles must be walked one by one. pos may pass avail when
  // a field is skipped; the check before each read and the one at the end catch that.
  size_t pos = 0;
  for (int ty = 0; ty < h; ty += 16) {
    for (int tx = 0; tx < w; tx += 16) {
      // Tiles at the right and bottom edges are smaller: a width of 20 gives tiles of 16 and 4.
      const size_t tw = static_cast<size_t>(w - tx < 16 ? w - tx : 16);
      const size_t th = static_cast<size_t>(h - ty < 16 ? h - ty : 16);
      if (pos >= avail) return 0;
      const uint8_t sub = data[pos++];
      // A raw tile is only its pixels; the other flag bits do not count then.
      if (sub & 1) {
        pos += tw * th * bytes;
        continue;
      }
      // Background and foreground colours are present only when flagged; a tile without them
      // reuses earlier ones and takes no bytes for them.
      if (sub & 2) pos += bytes;
      if (sub & 4) pos += bytes;
      if (sub & 8) {
        if (pos >= avail) return 0;
        const size_t n = data[pos++];
        // A subrectangle is two bytes of position and size, with a pixel in front when they are
        // coloured: three coloured ones at 4 bytes per pixel take 3 * 6 = 18 bytes.
        pos += n * ((sub & 16) ? bytes + 2 : 2);
      }
    }
  }
  return pos <= avail ? pos : 0;
}

size_t TightLength(uint16_t w, uint16_t h, const PixelFormat& pf, const uint8_t* data, size_t avail) {
  const size_t tpixel = TightCutsZeros(pf) ? 3 : pf.bpp / 8;
  if (avail < 1) return 0;
  // Only the high four bits choose the form. The low four ask for zlib stream resets and do not
  // change the length.
  const uint8_t ctl = data[0] >> 4;
  size_t pos = 1;
  size_t n = 0;
  // A fill: one pixel and no length field.
  if (ctl == 8) return 1 + tpixel <= avail ? 1 + tpixel : 0;
  // JPEG: a compact length, then the image data.
  if (ctl == 9) {
    if (!CompactLength(data, avail, &pos, &n)) return 0;
    return pos + n <= avail ? pos + n : 0;
  }
  if (ctl > 9) return 0;
  uint8_t filter = 0;
  if (ctl & 4) {
    if (pos >= avail) return 0;
    filter = data[pos++];
  }
  size_t rowSize = w * tpixel;
  if (filter == 1) {
    if (pos >= avail) return 0;
    // The palette size is sent less one. With two colours the pixels are packed one bit each and
    // rows are padded to whole bytes, so w = 20 takes 3 bytes a row; other palettes use one byte
    // per pixel.
    const size_t colours = static_cast<size_t>(data[pos++]) + 1;
    pos += colours * tpixel;
    rowSize = colours == 2 ? (w + 7u) / 8u : w;
  } else if (filter > 2) {
    return 0;
  }
  const size_t dataSize = rowSize * h;
  // The size before compression decides the form: under 12 bytes the data follows as it is,
  // without a length. A 3 x 1 rectangle at 3 bytes per pixel has 9 data bytes, 10 in all with the
  // control byte.
  if (dataSize < 12) return pos + dataSize <= avail ? pos + dataSize : 0;
  if (!CompactLength(data, avail, &pos, &n)) return 0;
  return pos + n <= avail ? pos + n : 0;
}

}  // namespace

size_t PayloadLength(int32_t encoding, uint16_t w, uint16_t h, const PixelFormat& pf, const uint8_t* data,
                     size_t avail) {
  const size_t bytes = pf.bpp / 8;
  size_t n = 0;
  switch (encoding) {
    case 0:
      n = static_cast<size_t>(w) * h * bytes;
      break;
    case 2:
      if (avail < 4) return 0;
      // The subrectangle count, the background pixel, then a pixel and 8 bytes of position and
      // size for each. Two of them at 4 bytes per pixel make 4 + 4 + 2 * 12 = 32.
      n = 4 + bytes + static_cast<size_t>(GetU32(data)) * (bytes + 8);
      break;
    case 5:
      return HextileLength(w, h, bytes, data, avail);
    // ZRLE has the same outer form as Zlib, a U32 length and the compressed data, so it shares
    // that case.
    case 16:
    case 6:  // Zlib: the length of the compressed data, the data
      if (avail < 4) return 0;
      n = 4 + static_cast<size_t>(GetU32(data));
      break;
    case 4:  // CoRRE: RRE with one-byte positions and sizes
      if (avail < 4) return 0;
      n = 4 + bytes + static_cast<size_t>(GetU32(data)) * (bytes + 4);
      break;
    case 7:
      return TightLength(w, h, pf, data, avail);
    default:
      return 0;
  }
  // 0 stands for an unknown encoding as well as for data that is cut short; Encode takes either as
  // a failure.
  return n <= avail ? n : 0;
}

// ---- Tight forms built here ----------------------------------------------------

namespace {

// Components of the rectangle's pixels (as the format holds them).
void Components(const Desktop& d, const PixelFormat& pf, int x, int y, uint16_t c[3]) {
  const uint8_t* p = d.At(x, y);
  // The same scaling as PixelValue, so the filter predicts from the very component values the
  // viewer will hold.
  c[0] = static_cast<uint16_t>(Scale(p[0], pf.redMax));
  c[1] = static_cast<uint16_t>(Scale(p[1], pf.greenMax));
  c[2] = static_cast<uint16_t>(Scale(p[2], pf.blueMax));
}

}  // namespace

bool TightGradientPayload(const Desktop& desktop, const PixelFormat& pf, int x, int y, int w, int h,
                          std::vector<uint8_t>* out) {
  if (!pf.trueColour || (pf.bpp != 16 && pf.bpp != 32) || w <= 0 || h <= 0) return false;
  const bool cut = TightCutsZeros(pf);
  // At 32 bits only the form cut to three bytes per pixel is built.
  if (pf.bpp == 32 && !cut) return false;
  const uint16_t max[3] = {pf.redMax, pf.greenMax, pf.blueMax};
  const uint8_t shift[3] = {pf.redShift, pf.greenShift, pf.blueShift};
  std::vector<uint8_t> filtered;
  filtered.reserve(static_cast<size_t>(w) * h * 3);
  // prev starts at zero because the row above the first counts as black in the prediction.
  std::vector<uint16_t> prev(static_cast<size_t>(w) * 3, 0), cur(static_cast<size_t>(w) * 3, 0);
  for (int row = 0; row < h; ++row) {
    for (int col = 0; col < w; ++col) {
      uint16_t c[3];
      Components(desktop, pf, x + col, y + row, c);
      uint32_t value = 0;
      for (int k = 0; k < 3; ++k) {
        const int left = col > 0 ? cur[(col - 1) * 3 + k] : 0;
        const int up = prev[col * 3 + k];
        const int upLeft = col > 0 ? prev[(col - 1) * 3 + k] : 0;
        // Predicts each component from its neighbours and clamps the result: left 200, up 100,
        // upper left 20 give 280, cut to 255. The viewer must make the same guess from decoded
        // pixels, so the clamp is part of the format.
        int pred = left + up - upLeft;
        if (pred < 0) pred = 0;
        if (pred > max[k]) pred = max[k];
        cur[col * 3 + k] = c[k];
        // The difference wraps within the component's bits, which works because max is one less
        // than a power of two. With c = 10, pred = 12 and max = 31 it is 30, and (12 + 30) & 31
        // gives 10 back.
        const uint32_t diff = static_cast<uint32_t>(c[k] - pred) & max[k];
        if (cut)
          filtered.push_back(static_cast<uint8_t>(diff));
        else
          value |= diff << shift[k];
      }
      if (!cut) {
        filtered.push_back(static_cast<uint8_t>(value));
        filtered.push_back(static_cast<uint8_t>(value >> 8));
      }
    }
    // The finished row becomes the row above. The old values left in cur do no harm, as each is
    // overwritten before a pixel to its right reads it.
    prev.swap(cur);
  }
  // In 0x78 the high four bits hold the explicit-filter flag (4) and stream number 3; the low four
  // have the bit that resets stream 3.
  out->push_back(0x78);  // basic, stream 3 reset first, explicit filter
  out->push_back(2);     // gradient
  if (filtered.size() < 12) {
    out->insert(out->end(), filtered.begin(), filtered.end());
    return true;
  }
  // A new deflate stream for each rectangle, which is why the control byte has to reset the
  // viewer's stream 3.
  z_stream zs{};
  if (deflateInit(&zs, 6) != Z_OK) return false;
  // Room beyond deflateBound for the marker that a sync flush adds.
  std::vector<uint8_t> packed(deflateBound(&zs, static_cast<uLong>(filtered.size())) + 64);
  zs.next_in = filtered.data();
  zs.avail_in = static_cast<uInt>(filtered.size());
  zs.next_out = packed.data();
  zs.avail_out = static_cast<uInt>(packed.size());
  // A sync flush ends on a byte boundary without finishing the stream, so the viewer can decode
  // everything sent so far.
  const int rc = deflate(&zs, Z_SYNC_FLUSH);
  const size_t n = packed.size() - zs.avail_out;
  deflateEnd(&zs);
  if (rc != Z_OK || zs.avail_in != 0) return false;
  PutCompactLength(out, static_cast<uint32_t>(n));
  out->insert(out->end(), packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(n));
  return true;
}

bool TightSmallRawPayload(const Desktop& desktop, const PixelFormat& pf, int x, int y, int w, int h,
                          std::vector<uint8_t>* out) {
  const size_t tpixel = TightCutsZeros(pf) ? 3 : pf.bpp / 8;
  // 12 bytes or more would have to be compressed, so they are refused. That leaves at most 3
  // pixels of 3 bytes, 5 of 2 bytes or 11 of 1 byte.
  if (w <= 0 || h <= 0 || static_cast<size_t>(w) * h * tpixel >= 12) return false;
  out->push_back(0x00);  // basic, stream 0, copy filter
  if (TightCutsZeros(pf)) {
    for (int row = 0; row < h; ++row)
      for (int col = 0; col < w; ++col) {
        const uint8_t* p = desktop.At(x + col, y + row);
        out->insert(out->end(), p, p + 3);
      }
  } else {
    const std::vector<uint8_t> px = desktop.Pixels(pf, x, y, w, h);
    out->insert(out->end(), px.begin(), px.end());
  }
  return true;
}

// ---- libvncserver ----------------------------------------------------------------

namespace {
void Quiet(const char*, ...) {}
}  // namespace

// What lasts between Encode calls, in two independent parts: libvncserver's screen and client,
// ended by Close, and the ZRLE stream written here, ended by CloseZrle. Reset ends both.
struct RectEncoder::Impl {
  // Our own ZRLE stream, for the formats libvncserver gets wrong.
  z_stream zrle{};
  bool zrleOpen = false;
  void CloseZrle() {
    if (zrleOpen) deflateEnd(&zrle);
    zrleOpen = false;
  }
  ~Impl() { CloseZrle(); }

  rfbScreenInfoPtr screen = nullptr;
  rfbClientPtr client = nullptr;
  int fd = -1;  // our end of the client's socket
  uint16_t width = 0;
  uint16_t height = 0;
  // The screen holds a bare pointer into this vector, so it must not be resized while the screen
  // is open.
  std::vector<uint8_t> frame;  // the screen's framebuffer, R, G, B, X

  void Close() {
    // The client belongs to the screen and goes with it, so both pointers are cleared together.
    // The zero size and null client make the next Encode that needs libvncserver open a new one.
    if (screen != nullptr) rfbScreenCleanup(screen);  // also lets the client go
    screen = nullptr;
    client = nullptr;
    if (fd >= 0) close(fd);
    fd = -1;
    width = height = 0;
  }

  void DrainNow(std::vector<uint8_t>* into) {
    uint8_t buf[65536];
    for (;;) {
      const ssize_t n = read(fd, buf, sizeof(buf));
      // Our end does not block, so an empty socket ends the loop with an error result instead of
      // waiting. A null `into` throws the bytes away.
      if (n <= 0) return;
      if (into != nullptr) into->insert(into->end(), buf, buf + n);
    }
  }

  bool Open(uint16_t w, uint16_t h) {
    Close();
    rfbLog = Quiet;
    rfbErr = Quiet;
    int argc = 0;
    // 8 bits per sample, 3 samples and 4 bytes per pixel, which is the R, G, B, X layout of frame.
    screen = rfbGetScreen(&argc, nullptr, w, h, 8, 3, 4);
    if (screen == nullptr) return false;
    frame.assign(static_cast<size_t>(w) * h * 4, 0);
    screen->frameBuffer = reinterpret_cast<char*>(frame.data());
    int sv[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
      Close();
      return false;
    }
    fd = sv[0];
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    client = rfbNewClient(screen, sv[1]);
    if (client == nullptr) {
      Close();
      return false;
    }
    // Left in the socket, this text would be taken for the header of the first rectangle.
    DrainNow(nullptr);  // the version text it greets with
    // Set last, so that a failed open keeps the size at zero.
    width = w;
    height = h;
    return true;
  }
};

RectEncoder::RectEncoder() : impl_(std::make_unique<Impl>()) {}

RectEncoder::~RectEncoder() {
  // Close calls libvncserver and needs the lock; the ZRLE stream is ended later by Impl's
  // destructor and is plain zlib.
  std::lock_guard<std::mutex> g(g_vncLock);
  impl_->Close();
}

void RectEncoder::Reset() {
  std::lock_guard<std::mutex> g(g_vncLock);
  impl_->Close();
  impl_->CloseZrle();
}

namespace {

// ZRLE written here: each 64 x 64 tile solid (1) or raw (0), through one
// zlib stream.
bool OwnZrle(z_stream* zs, bool* open, const Desktop& desktop, const PixelFormat& pf, int x, int y, int w, int h,
             std::vector<uint8_t>* out) {
  // Opened on first use and kept, since the viewer inflates all ZRLE rectangles as one continuing
  // stream.
  if (!*open) {
    *zs = z_stream{};
    if (deflateInit(zs, 6) != Z_OK) return false;
    *open = true;
  }
  const size_t bytes = pf.bpp / 8;
  std::vector<uint8_t> plain;
  for (int ty = y; ty < y + h; ty += 64) {
    for (int tx = x; tx < x + w; tx += 64) {
      const int tw = std::min(64, x + w - tx), th = std::min(64, y + h - ty);
      const std::vector<uint8_t> px = desktop.Pixels(pf, tx, ty, tw, th);
      bool solid = true;
      // Compares every byte with the same byte of the first pixel. A tile of a single pixel counts
      // as solid.
      for (size_t i = bytes; i < px.size() && solid; ++i) solid = px[i] == px[i % bytes];
      plain.push_back(solid ? 1 : 0);
      plain.insert(plain.end(), px.begin(), solid ? px.begin() + static_cast<std::ptrdiff_t>(bytes) : px.end());
    }
  }
  std::vector<uint8_t> packed(deflateBound(zs, static_cast<uLong>(plain.size())) + 64);
  zs->next_in = plain.data();
  zs->avail_in = static_cast<uInt>(plain.size());
  zs->next_out = packed.data();
  zs->avail_out = static_cast<uInt>(packed.size());
  if (deflate(zs, Z_SYNC_FLUSH) != Z_OK || zs->avail_in != 0) return false;
  const size_t n = packed.size() - zs->avail_out;
  PutRectHeader(out, x, y, w, h, 16);
  // Two lengths follow each other: ours, which covers ZRLE's own four-byte length, and then
  // ZRLE's. For 100 compressed bytes they are 104 and 100.
  PutU32(out, static_cast<uint32_t>(4 + n));
  PutU32(out, static_cast<uint32_t>(n));
  out->insert(out->end(), packed.begin(), packed.begin() + static_cast<std::ptrdiff_t>(n));
  return true;
}

}  // namespace

int RectEncoder::Encode(const Desktop& desktop, const PixelFormat& format, int32_t encoding, int x, int y, int w,
                        int h, std::vector<uint8_t>* out, const TightOptions& tight) {
  // A rectangle that is empty or reaches outside is refused, not clipped, before any stream has
  // moved.
  if (w <= 0 || h <= 0 || x < 0 || y < 0 || x + w > desktop.Width() || y + h > desktop.Height()) return -1;
  std::lock_guard<std::mutex> g(g_vncLock);
  Impl& d = *impl_;
  // libvncserver's ZRLE for 15-bit depth loses bytes: that form is written
  // here.
  if (encoding == 16 && format.trueColour && format.bpp == 16 && format.greenMax <= 31)
    return OwnZrle(&d.zrle, &d.zrleOpen, desktop, format, x, y, w, h, out) ? 1 : -1;
  // A new desktop size needs a new screen and client, and that starts libvncserver's zlib streams
  // afresh.
  if ((d.width != desktop.Width() || d.height != desktop.Height() || d.client == nullptr) &&
      !d.Open(desktop.Width(), desktop.Height()))
    return -1;
  // Only the rectangle is refreshed; the rest of frame may still show an older desktop.
  for (int row = y; row < y + h; ++row) {
    for (int col = x; col < x + w; ++col) {
      const uint8_t* p = desktop.At(col, row);
      uint8_t* q = d.frame.data() + (static_cast<size_t>(row) * d.width + col) * 4;
      q[0] = p[0];
      q[1] = p[1];
      q[2] = p[2];
      q[3] = 0;
    }
  }
  // A colour-map format is encoded as the true-colour bgr233 that its map
  // holds: the pixel values are the same.
  PixelFormat pf = format;
  if (!pf.trueColour) pf = FormatOf(Format::kBgr233);
  rfbClientPtr cl = d.client;
  cl->format.bitsPerPixel = pf.bpp;
  cl->format.depth = pf.depth;
  cl->format.bigEndian = pf.bigEndian;
  cl->format.trueColour = 1;
  cl->format.redMax = pf.redMax;
  cl->format.greenMax = pf.greenMax;
  cl->format.blueMax = pf.blueMax;
  cl->format.redShift = pf.redShift;
  cl->format.greenShift = pf.greenShift;
  cl->format.blueShift = pf.blueShift;
  // Chooses the pixel conversion from the client's format, so it must come after the fields above
  // are filled in.
  if (!rfbSetTranslateFunction(cl)) return -1;
  cl->preferredEncoding = encoding;
  cl->tightEncoding = rfbEncodingTight;
  // JPEG (quality 0..9, as the Tight quality pseudo-encodings give it) only
  // where the client's pixels have 16 or 32 bits.
  static const int kJpegQuality[10] = {15, 29, 41, 42, 62, 77, 79, 86, 92, 100};
  // A level outside 0..9 means no JPEG. Level 6, for example, becomes JPEG quality 79 in the
  // table.
  const int quality = pf.bpp == 8 || tight.quality < 0 || tight.quality > 9 ? -1 : tight.quality;
  cl->tightQualityLevel = quality;
  cl->turboQualityLevel = quality < 0 ? -1 : kJpegQuality[quality];
  cl->turboSubsampLevel = TURBO_DEFAULT_SUBSAMP;
  cl->tightCompressLevel = tight.compress;
  // Empties the client's output buffer, so that the rectangle starts at its first byte.
  cl->ublen = 0;

  rfbBool (*fn)(rfbClientPtr, int, int, int, int) = nullptr;
  switch (encoding) {
    case 0: fn = rfbSendRectEncodingRaw; break;
    case 2: fn = rfbSendRectEncodingRRE; break;
    case 5: fn = rfbSendRectEncodingHextile; break;
    case 7: fn = rfbSendRectEncodingTight; break;
    case 16: fn = rfbSendRectEncodingZRLE; break;
    // Two that the viewer does not read, for the tests of a share it
    // cannot show.
    case 6: fn = rfbSendRectEncodingZlib; break;
    case 4: fn = rfbSendRectEncodingCoRRE; break;
    default: return -1;
  }
  // The encoder writes into its socket, which holds far less than a large
  // rectangle: it runs on a thread of its own while this one reads.
  std::atomic<bool> done{false};
  bool ok = false;
  std::thread worker([&] {
    // The encoders leave their last bytes in the client's buffer; the extra call flushes them to
    // the socket.
    ok = fn(cl, x, y, w, h) && rfbSendUpdateBuf(cl);
    done = true;
  });
  std::vector<uint8_t> bytes;
  for (;;) {
    pollfd p{d.fd, POLLIN, 0};
    // The short timeout lets the loop notice that the worker is done even when no more bytes
    // arrive.
    poll(&p, 1, 5);
    const size_t before = bytes.size();
    d.DrainNow(&bytes);
    if (bytes.size() == before && done.load()) break;
  }
  worker.join();
  // The worker may write its last bytes and set done between the drain and the test above; this
  // read picks those up.
  d.DrainNow(&bytes);
  if (!ok) {
    // After a failure the streams are in an unknown state, so the client is dropped and the next
    // call opens a new one.
    d.Close();
    return -1;
  }
  // Split what it wrote into rectangles and put our length in front of each
  // payload.
  int rects = 0;
  size_t pos = 0;
  while (pos < bytes.size()) {
    if (bytes.size() - pos < 12) return -1;
    const uint8_t* hd = bytes.data() + pos;
    const uint16_t rw = static_cast<uint16_t>((hd[4] << 8) | hd[5]);
    const uint16_t rh = static_cast<uint16_t>((hd[6] << 8) | hd[7]);
    // The encoding comes from the header and not from the argument, because an RRE request may
    // come back as Raw.
    const int32_t enc = static_cast<int32_t>(GetU32(hd + 8));
    const size_t len = PayloadLength(enc, rw, rh, pf, hd + 12, bytes.size() - pos - 12);
    if (len == 0) return -1;
    out->insert(out->end(), hd, hd + 12);
    // A Raw rectangle of 64 x 16 at 16 bits has 2048 payload bytes, so 00 00 08 00 goes between
    // header and pixels.
    PutU32(out, static_cast<uint32_t>(len));
    out->insert(out->end(), hd + 12, hd + 12 + len);
    pos += 12 + len;
    ++rects;
  }
  return rects;
}

}  // namespace servers::screenshare

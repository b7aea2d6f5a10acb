// The standard decodings: payloads built byte by byte as RFC 6143 lays them
// out (ZRLE tile data compressed with zlib), decoded through the client
// reader into a pixel buffer and compared pixel for pixel with the source.
#include <gtest/gtest.h>
#include <zlib.h>

#include <algorithm>
#include <functional>
#include <map>
#include <random>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "rdr/exception.h"
#include "rfb/decoder.h"
#include "rfb/encoder.h"
#include "rfb/encodings.h"
#include "rfbtestutil.h"
#include "vncview/cvncclientmsgreader.h"

using rfbtest::Bytes;
using rfbtest::DrawingHandler;
using rfbtest::Frame;

namespace {

// A picture in one pixel format: pixel values row by row.
struct Image {
  int w = 0;
  int h = 0;
  std::vector<uint32_t> px;
  uint32_t at(int x, int y) const { return px[static_cast<size_t>(y) * w + x]; }
};

uint32_t compose(const rfb::PixelFormat& pf, int r, int g, int b) {
  if (!pf.trueColour) return static_cast<uint32_t>((r * 7 + g * 3 + b) & 255);
  return (static_cast<uint32_t>(r % (pf.redMax + 1)) << pf.redShift) |
         (static_cast<uint32_t>(g % (pf.greenMax + 1)) << pf.greenShift) |
         (static_cast<uint32_t>(b % (pf.blueMax + 1)) << pf.blueShift);
}

// A desktop-like picture: text-like glyphs in two colours on the left, a
// gradient in the middle, solid blocks on the right. seed changes it.
Image desktop(const rfb::PixelFormat& pf, int w, int h, int seed) {
  Image im{w, h, std::vector<uint32_t>(static_cast<size_t>(w) * h)};
  const uint32_t paper = compose(pf, 250, 250, 250);
  const uint32_t ink = compose(pf, 10 + seed, 20, 30);
  for (int y = 0; y < h; y++) {
    for (int x = 0; x < w; x++) {
      uint32_t p;
      if (x < w / 3) {
        const bool stroke = ((x * 3 + y * 5 + seed) % 7 == 0) || (x % 6 == 2 && y % 9 < 6);
        p = stroke ? ink : paper;
      } else if (x < 2 * w / 3) {
        p = compose(pf, x * 4 + seed, y * 6, (x + y) * 3);
      } else {
        p = compose(pf, ((x / 9) * 50 + seed) & 255, ((y / 7) * 70) & 255, 128);
      }
      im.px[static_cast<size_t>(y) * w + x] = p;
    }
  }
  return im;
}

int bytesOf(const rfb::PixelFormat& pf) { return pf.bitsPerPixel / 8; }

// How ZRLE sends a pixel of this format: 3 bytes for the 32-bit formats of
// these tests (depth 24, every colour within the low three bytes).
void cpixel(Bytes& b, const rfb::PixelFormat& pf, uint32_t p) {
  if (pf.bitsPerPixel == 32 && pf.depth <= 24)
    b.pixel(3, p);
  else
    b.pixel(bytesOf(pf), p);
}

// ---- Payloads written from RFC 6143 ----

Bytes rawPayload(const rfb::PixelFormat& pf, const Image& im, const rfb::Rect& r) {
  Bytes b;
  for (int y = r.tl.y; y < r.br.y; y++)
    for (int x = r.tl.x; x < r.br.x; x++) b.pixel(bytesOf(pf), im.at(x, y));
  return b;
}

// Background: the top-left pixel; every row's runs of another colour are
// 1-row subrectangles.
Bytes rrePayload(const rfb::PixelFormat& pf, const Image& im, const rfb::Rect& r) {
  const uint32_t bg = im.at(r.tl.x, r.tl.y);
  Bytes subs;
  uint32_t n = 0;
  for (int y = r.tl.y; y < r.br.y; y++) {
    for (int x = r.tl.x; x < r.br.x;) {
      const uint32_t p = im.at(x, y);
      int e = x + 1;
      while (e < r.br.x && im.at(e, y) == p) e++;
      if (p != bg) {
        subs.pixel(bytesOf(pf), p).u16(x - r.tl.x).u16(y - r.tl.y).u16(e - x).u16(1);
        n++;
      }
      x = e;
    }
  }
  Bytes b;
  b.u32(n).pixel(bytesOf(pf), bg).raw(subs.v);
  return b;
}

// Per tile: solid tiles send a background (only when it changed); two-colour
// tiles a background, a foreground and plain subrectangles; tiles of a few
// colours coloured subrectangles; the rest raw.
Bytes hextilePayload(const rfb::PixelFormat& pf, const Image& im, const rfb::Rect& r) {
  Bytes b;
  const int bpp = bytesOf(pf);
  bool haveBg = false;
  uint32_t lastBg = 0;
  for (int ty = r.tl.y; ty < r.br.y; ty += 16) {
    const int th = std::min(16, r.br.y - ty);
    for (int tx = r.tl.x; tx < r.br.x; tx += 16) {
      const int tw = std::min(16, r.br.x - tx);
      std::map<uint32_t, int> colours;
      for (int y = ty; y < ty + th; y++)
        for (int x = tx; x < tx + tw; x++) colours[im.at(x, y)]++;
      uint32_t bg = colours.begin()->first;
      for (const auto& [c, k] : colours)
        if (k > colours[bg]) bg = c;
      // Runs of non-background pixels, at most 16 wide, one row high.
      struct Run {
        int x, y, w;
        uint32_t p;
      };
      std::vector<Run> runs;
      for (int y = ty; y < ty + th; y++) {
        for (int x = tx; x < tx + tw;) {
          const uint32_t p = im.at(x, y);
          int e = x + 1;
          while (e < tx + tw && im.at(e, y) == p) e++;
          if (p != bg) runs.push_back({x - tx, y - ty, e - x, p});
          x = e;
        }
      }
      const bool twoColour = colours.size() == 2;
      if (colours.size() > 4 || runs.size() > 255) {
        b.u8(1);
        for (int y = ty; y < ty + th; y++)
          for (int x = tx; x < tx + tw; x++) b.pixel(bpp, im.at(x, y));
        continue;  // raw: the background carries over unchanged
      }
      int sub = 0;
      if (!haveBg || bg != lastBg) sub |= 2;
      if (!runs.empty()) sub |= 8 | (twoColour ? 4 : 16);
      b.u8(sub);
      if (sub & 2) b.pixel(bpp, bg);
      if (sub & 4) b.pixel(bpp, runs[0].p);
      haveBg = true;
      lastBg = bg;
      if (sub & 8) {
        b.u8(static_cast<uint32_t>(runs.size()));
        for (const Run& run : runs) {
          if (sub & 16) b.pixel(bpp, run.p);
          b.u8((run.x << 4) | run.y).u8(((run.w - 1) << 4) | 0);
        }
      }
    }
  }
  return b;
}

// One deflate stream per connection, as the server keeps it.
class Deflater {
 public:
  Deflater() {
    zs_ = {};
    deflateInit(&zs_, 6);
  }
  ~Deflater() { deflateEnd(&zs_); }
  std::vector<uint8_t> compress(const std::vector<uint8_t>& in) {
    std::vector<uint8_t> out(in.size() + in.size() / 100 + 1024);
    zs_.next_in = const_cast<Bytef*>(in.data());
    zs_.avail_in = static_cast<uInt>(in.size());
    zs_.next_out = out.data();
    zs_.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(deflate(&zs_, Z_SYNC_FLUSH), Z_OK);
    out.resize(out.size() - zs_.avail_out);
    return out;
  }

 private:
  z_stream zs_;
};

// Per tile, in turn by colour count: one colour (palette of 1), up to 16
// (packed palette), up to 127 (palette runs), otherwise plain runs or raw
// pixels on alternate tiles.
std::vector<uint8_t> zrleTiles(const rfb::PixelFormat& pf, const Image& im, const rfb::Rect& r) {
  Bytes b;
  int tileNo = 0;
  for (int ty = r.tl.y; ty < r.br.y; ty += 64) {
    const int th = std::min(64, r.br.y - ty);
    for (int tx = r.tl.x; tx < r.br.x; tx += 64, tileNo++) {
      const int tw = std::min(64, r.br.x - tx);
      std::vector<uint32_t> order;
      std::map<uint32_t, int> index;
      for (int y = ty; y < ty + th; y++)
        for (int x = tx; x < tx + tw; x++)
          if (!index.count(im.at(x, y))) {
            index[im.at(x, y)] = static_cast<int>(order.size());
            order.push_back(im.at(x, y));
          }
      const int n = static_cast<int>(order.size());
      auto runs = [&](const std::function<void(uint32_t, int)>& emit) {
        uint32_t cur = im.at(tx, ty);
        int len = 0;
        for (int y = ty; y < ty + th; y++)
          for (int x = tx; x < tx + tw; x++) {
            if (im.at(x, y) == cur) {
              len++;
              continue;
            }
            emit(cur, len);
            cur = im.at(x, y);
            len = 1;
          }
        emit(cur, len);
      };
      auto runLength = [&](int len) {
        len -= 1;
        while (len >= 255) {
          b.u8(255);
          len -= 255;
        }
        b.u8(len);
      };
      if (n == 1) {
        b.u8(1);
        cpixel(b, pf, order[0]);
      } else if (n <= 16) {
        b.u8(n);
        for (uint32_t c : order) cpixel(b, pf, c);
        const int bits = n == 2 ? 1 : n <= 4 ? 2 : 4;
        for (int y = ty; y < ty + th; y++) {
          int acc = 0, nb = 0;
          for (int x = tx; x < tx + tw; x++) {
            acc = (acc << bits) | index[im.at(x, y)];
            nb += bits;
            if (nb == 8) {
              b.u8(acc);
              acc = nb = 0;
            }
          }
          if (nb) b.u8(acc << (8 - nb));
        }
      } else if (n <= 127) {
        b.u8(128 | n);
        for (uint32_t c : order) cpixel(b, pf, c);
        runs([&](uint32_t p, int len) {
          if (len == 1) {
            b.u8(index[p]);
          } else {
            b.u8(128 | index[p]);
            runLength(len);
          }
        });
      } else if (tileNo % 2 == 0) {
        b.u8(128);
        runs([&](uint32_t p, int len) {
          cpixel(b, pf, p);
          runLength(len);
        });
      } else {
        b.u8(0);
        for (int y = ty; y < ty + th; y++)
          for (int x = tx; x < tx + tw; x++) cpixel(b, pf, im.at(x, y));
      }
    }
  }
  return b.v;
}

Bytes zrlePayload(Deflater& z, const std::vector<uint8_t>& tiles) {
  const std::vector<uint8_t> c = z.compress(tiles);
  Bytes b;
  b.u32(static_cast<uint32_t>(c.size())).raw(c);
  return b;
}

// A framebuffer update of one rectangle, its payload behind its length.
Bytes update(const rfb::Rect& r, int encoding, const Bytes& payload) {
  Bytes b;
  b.u8(0).pad(1).u16(1).rect(r.tl.x, r.tl.y, r.width(), r.height(), encoding);
  b.u32(static_cast<uint32_t>(payload.size())).raw(payload.v);
  return b;
}

struct Session {
  Session(const rfb::PixelFormat& pf, int w, int h) : handler(pf, w, h) {
    rfb::registerEncodings();
    reader = std::make_unique<vncview::CVNCClientMsgReader>(&handler, &handler, &is);
  }
  // Reads every message of the bytes as one frame.
  void feed(const Bytes& b) {
    kept.push_back(b.v);
    is.SetData(kept.back().data(), kept.back().size());
    while (is.HasData()) reader->readMsg();
  }
  bool matches(const Image& im) {
    for (int y = 0; y < im.h; y++)
      for (int x = 0; x < im.w; x++)
        if (handler.at(x, y) != im.at(x, y)) {
          ADD_FAILURE() << "first difference at (" << x << ", " << y << "): " << handler.at(x, y) << " for "
                        << im.at(x, y);
          return false;
        }
    return handler.only("outside").empty();
  }
  DrawingHandler handler;
  std::vector<std::vector<uint8_t>> kept;
  vnchost::CVNCHostInStream is;
  std::unique_ptr<vncview::CVNCClientMsgReader> reader;
};

}  // namespace

namespace {

struct FormatCase {
  const char* name;
  rfb::PixelFormat pf;
};

const FormatCase kFormats[] = {
    {"bgr233", rfbtest::bgr233()}, {"colourMap", rfbtest::colourMap8()}, {"rgb565", rfbtest::rgb565()},
    {"rgb555", rfbtest::rgb555()}, {"rgb888", rfbtest::rgb888()},         {"bgr888", rfbtest::bgr888()},
};

enum class Enc { Raw, RRE, Hextile, ZRLE, CopyRect };

struct TableCase {
  Enc enc;
  FormatCase format;
};

std::string encName(Enc e) {
  switch (e) {
    case Enc::Raw: return "Raw";
    case Enc::RRE: return "RRE";
    case Enc::Hextile: return "Hextile";
    case Enc::ZRLE: return "ZRLE";
    case Enc::CopyRect: return "CopyRect";
  }
  return "";
}

class EncodingByFormat : public ::testing::TestWithParam<TableCase> {
 protected:
  Bytes payload(Enc e, const Image& im, const rfb::Rect& r) {
    const rfb::PixelFormat& pf = GetParam().format.pf;
    switch (e) {
      case Enc::Raw: return rawPayload(pf, im, r);
      case Enc::RRE: return rrePayload(pf, im, r);
      case Enc::Hextile: return hextilePayload(pf, im, r);
      case Enc::ZRLE: return zrlePayload(z, zrleTiles(pf, im, r));
      case Enc::CopyRect: break;
    }
    return Bytes();
  }
  int number(Enc e) {
    switch (e) {
      case Enc::Raw: return rfb::encodingRaw;
      case Enc::RRE: return rfb::encodingRRE;
      case Enc::Hextile: return rfb::encodingHextile;
      case Enc::ZRLE: return rfb::encodingZRLE;
      case Enc::CopyRect: return rfb::encodingCopyRect;
    }
    return -1;
  }
  Deflater z;
};

// A full update, then incremental ones of a changed area (ZRLE goes on with
// the same inflate state), leave the framebuffer equal to the source.
TEST_P(EncodingByFormat, FullAndIncrementalUpdatesReproduceTheSource) {
  const rfb::PixelFormat& pf = GetParam().format.pf;
  const Enc enc = GetParam().enc;
  constexpr int W = 83;
  constexpr int H = 37;
  Session s(pf, W, H);
  Image im = desktop(pf, W, H, 0);
  const rfb::Rect full(0, 0, W, H);
  if (enc == Enc::CopyRect) {
    // The picture goes raw; then its left half is copied down-right over
    // itself, which must read every source pixel before it is overwritten.
    s.feed(update(full, rfb::encodingRaw, rawPayload(pf, im, full)));
    ASSERT_TRUE(s.matches(im));
    const rfb::Rect dst(3, 2, 3 + 40, 2 + 30);
    Image want = im;
    for (int y = dst.tl.y; y < dst.br.y; y++)
      for (int x = dst.tl.x; x < dst.br.x; x++) want.px[y * W + x] = im.at(x - 3, y - 2);
    s.feed(update(dst, rfb::encodingCopyRect, Bytes().u16(0).u16(0)));
    EXPECT_TRUE(s.matches(want));
    return;
  }
  s.feed(update(full, number(enc), payload(enc, im, full)));
  ASSERT_TRUE(s.matches(im));
  // Incremental: two changed areas, one of them with edge tiles.
  const Image next = desktop(pf, W, H, 3);
  for (const rfb::Rect& r : {rfb::Rect(5, 4, 5 + 70, 4 + 20), rfb::Rect(66, 17, W, H)}) {
    for (int y = r.tl.y; y < r.br.y; y++)
      for (int x = r.tl.x; x < r.br.x; x++) im.px[y * W + x] = next.at(x, y);
    s.feed(update(r, number(enc), payload(enc, im, r)));
  }
  EXPECT_TRUE(s.matches(im));
}

std::vector<TableCase> allCases() {
  std::vector<TableCase> out;
  for (Enc e : {Enc::Raw, Enc::CopyRect, Enc::RRE, Enc::Hextile, Enc::ZRLE})
    for (const FormatCase& f : kFormats) out.push_back({e, f});
  return out;
}

INSTANTIATE_TEST_SUITE_P(Table, EncodingByFormat, ::testing::ValuesIn(allCases()), [](const auto& info) {
  return encName(info.param.enc) + "_" + info.param.format.name;
});

// ---- Literal payloads and the edge cases ----

TEST(RawDecoding, LiteralBytes) {
  Session s(rfbtest::rgb565(), 4, 4);
  // 2 x 2 at (1, 1): 0xF800 (red), 0x07E0 (green), 0x001F (blue), 0xFFFF.
  Bytes p;
  p.u8(0x00).u8(0xF8).u8(0xE0).u8(0x07).u8(0x1F).u8(0x00).u8(0xFF).u8(0xFF);
  s.feed(update(rfb::Rect(1, 1, 3, 3), rfb::encodingRaw, p));
  EXPECT_EQ(s.handler.at(1, 1), 0xF800u);
  EXPECT_EQ(s.handler.at(2, 1), 0x07E0u);
  EXPECT_EQ(s.handler.at(1, 2), 0x001Fu);
  EXPECT_EQ(s.handler.at(2, 2), 0xFFFFu);
  const auto images = s.handler.only("putImage");
  ASSERT_EQ(images.size(), 2u);  // bands of one row: the buffer holds 2 pixels
  EXPECT_EQ(images[0].info.encoding, 0u);
  EXPECT_EQ(images[0].info.bytes, 4u);
}

TEST(RawDecoding, BandsFollowTheImageBufferSize) {
  Session s(rfbtest::rgb888(), 200, 400);
  s.feed(update(rfb::Rect(0, 0, 100, 3), rfb::encodingRaw, Bytes().pad(100 * 3 * 4)));
  auto images = s.handler.only("putImage");
  ASSERT_EQ(images.size(), 3u);  // a 400-byte buffer: one row per band
  EXPECT_EQ(images[0].r, rfb::Rect(0, 0, 100, 1));
  EXPECT_EQ(images[0].info.bytes, 400u);
  // A ZRLE rectangle grows the buffer to 64 KiB.
  Deflater z;
  s.feed(update(rfb::Rect(0, 0, 1, 1), rfb::encodingZRLE, zrlePayload(z, Bytes().u8(1).pixel(3, 5).v)));
  s.handler.calls.clear();
  s.feed(update(rfb::Rect(0, 0, 100, 200), rfb::encodingRaw, Bytes().pad(100 * 200 * 4)));
  images = s.handler.only("putImage");
  ASSERT_EQ(images.size(), 2u);
  EXPECT_EQ(images[0].r, rfb::Rect(0, 0, 100, 163));
  EXPECT_EQ(images[1].r, rfb::Rect(0, 163, 100, 200));
}

TEST(RreDecoding, LiteralBytes) {
  Session s(rfbtest::bgr233(), 8, 8);
  Bytes p;
  p.u32(2).u8(0x11);                                  // 2 subrectangles on 0x11
  p.u8(0x22).u16(1).u16(0).u16(2).u16(1);             // (1,0) 2 x 1
  p.u8(0x33).u16(0).u16(2).u16(1).u16(1);             // (0,2) 1 x 1
  s.feed(update(rfb::Rect(2, 2, 6, 5), rfb::encodingRRE, p));
  EXPECT_EQ(s.handler.ops(), (std::vector<std::string>{"updateStart", "beginRectangle", "fillSolid", "fillSolid",
                                                       "fillSolid", "endRectangle", "updateEnd"}));
  EXPECT_EQ(s.handler.at(2, 2), 0x11u);
  EXPECT_EQ(s.handler.at(3, 2), 0x22u);
  EXPECT_EQ(s.handler.at(4, 2), 0x22u);
  EXPECT_EQ(s.handler.at(5, 2), 0x11u);
  EXPECT_EQ(s.handler.at(2, 4), 0x33u);
  EXPECT_EQ(s.handler.at(1, 1), 0xABu);  // outside: untouched
}

TEST(RreDecoding, SubrectanglesOutsideTheRectangleAreClipped) {
  Session s(rfbtest::rgb888(), 16, 16);
  Bytes p;
  p.u32(2).pixel(4, 0x010101);
  p.pixel(4, 0x020202).u16(2).u16(2).u16(10).u16(10);  // reaches past the 4 x 4 rectangle
  p.pixel(4, 0x030303).u16(300).u16(0).u16(1).u16(1);  // wholly outside
  s.feed(update(rfb::Rect(4, 4, 8, 8), rfb::encodingRRE, p));
  for (const auto& c : s.handler.only("fillSolid")) EXPECT_TRUE(c.r.enclosed_by(rfb::Rect(4, 4, 8, 8)));
  EXPECT_EQ(s.handler.at(7, 7), 0x020202u);
  EXPECT_EQ(s.handler.at(8, 8), 0xABABABABu);  // past the rectangle: untouched
  EXPECT_EQ(s.handler.at(9, 6), 0xABABABABu);
}

TEST(HextileDecoding, RawTileKeepsTheBackgroundForTheNextTile) {
  Session s(rfbtest::bgr233(), 48, 16);
  Bytes p;
  p.u8(2).u8(0x40);             // tile 1: background 0x40
  p.u8(1 | 2 | 4 | 8);          // tile 2: raw, the other bits ignored
  for (int i = 0; i < 256; i++) p.u8(i);
  p.u8(0);                      // tile 3: no new background
  s.feed(update(rfb::Rect(0, 0, 48, 16), rfb::encodingHextile, p));
  EXPECT_EQ(s.handler.at(5, 5), 0x40u);
  EXPECT_EQ(s.handler.at(16 + 3, 2), 35u);
  EXPECT_EQ(s.handler.at(32 + 15, 15), 0x40u);
  EXPECT_TRUE(s.handler.only("fillSolid").empty());
  const auto images = s.handler.only("putImage");
  ASSERT_EQ(images.size(), 3u);
  EXPECT_EQ(images[0].info.encoding, 5u);
  EXPECT_EQ(images[0].info.bytes, 256u);
}

TEST(HextileDecoding, ColouredSubrectangleColourCarriesOver) {
  Session s(rfbtest::bgr233(), 32, 16);
  Bytes p;
  // Tile 1: background 1, one coloured subrectangle of colour 9 at (0,0) 1 x 1.
  p.u8(2 | 8 | 16).u8(1).u8(1).u8(9).u8(0x00).u8(0x00);
  // Tile 2: subrectangles, no foreground: the last colour (9) paints them.
  p.u8(8).u8(1).u8(0x23).u8(0x10);  // at (2,3), 2 x 1
  s.feed(update(rfb::Rect(0, 0, 32, 16), rfb::encodingHextile, p));
  EXPECT_EQ(s.handler.at(0, 0), 9u);
  EXPECT_EQ(s.handler.at(1, 0), 1u);
  EXPECT_EQ(s.handler.at(16 + 2, 3), 9u);
  EXPECT_EQ(s.handler.at(16 + 3, 3), 9u);
  EXPECT_EQ(s.handler.at(16 + 4, 3), 1u);
}

TEST(HextileDecoding, SubrectanglesPastTheTileAreClipped) {
  // A 6 x 4 rectangle is one narrow tile; a subrectangle at x 4, 4 wide, and
  // one at row 3, 3 high, must not wrap into the next rows.
  Session s(rfbtest::bgr233(), 6, 4);
  Bytes p;
  p.u8(2 | 4 | 8).u8(1).u8(7).u8(2);
  p.u8(0x40).u8(0x30);  // (4,0) 4 x 1
  p.u8(0x03).u8(0x02);  // (0,3) 1 x 3
  s.feed(update(rfb::Rect(0, 0, 6, 4), rfb::encodingHextile, p));
  EXPECT_EQ(s.handler.at(4, 0), 7u);
  EXPECT_EQ(s.handler.at(5, 0), 7u);
  EXPECT_EQ(s.handler.at(0, 1), 1u);  // not wrapped
  EXPECT_EQ(s.handler.at(1, 1), 1u);
  EXPECT_EQ(s.handler.at(0, 3), 7u);
}

TEST(ZrleDecoding, LiteralTiles) {
  Session s(rfbtest::rgb888(), 80, 4);
  Deflater z;
  Bytes t;
  t.u8(129).u8(0x33).u8(0x22).u8(0x11);  // tile 1 (64 x 4): single colour, as 129
  // Tile 2 (16 x 4): palette of 17 colours, one index byte per pixel.
  t.u8(17);
  for (int i = 0; i < 17; i++) t.u8(i).u8(0).u8(0);
  for (int i = 0; i < 64; i++) t.u8(i % 17);
  s.feed(update(rfb::Rect(0, 0, 80, 4), rfb::encodingZRLE, zrlePayload(z, t.v)));
  EXPECT_EQ(s.handler.at(10, 3), 0x112233u);
  EXPECT_EQ(s.handler.at(64, 0), 0u);
  EXPECT_EQ(s.handler.at(64 + 5, 0), 5u);
  EXPECT_EQ(s.handler.at(64 + 15, 3), static_cast<uint32_t>(63 % 17));
  ASSERT_EQ(s.handler.only("fillSolid").size(), 1u);
  const auto images = s.handler.only("putImage");
  ASSERT_EQ(images.size(), 1u);
  EXPECT_EQ(images[0].info.encoding, 16u);
}

TEST(ZrleDecoding, UnusedCompressedBytesAreConsumedAndTheStreamStaysInStep) {
  Session s(rfbtest::rgb888(), 8, 8);
  Deflater z;
  // The tiles need one byte less than what is compressed: the rest is
  // inflated and dropped, and the next rectangle continues the stream.
  Bytes t;
  t.u8(1).pixel(3, 0x0000AA).u8(0xEE);
  Bytes payload = zrlePayload(z, t.v);
  Bytes b = update(rfb::Rect(0, 0, 8, 8), rfb::encodingZRLE, payload);
  b.raw(update(rfb::Rect(0, 0, 2, 2), rfb::encodingZRLE, zrlePayload(z, Bytes().u8(1).pixel(3, 0x0000BB).v)).v);
  s.feed(b);
  EXPECT_EQ(s.handler.at(7, 7), 0xAAu);
  EXPECT_EQ(s.handler.at(1, 1), 0xBBu);
}

TEST(ZrleDecoding, RunPastTheEndOfItsTileIsRefused) {
  Session s(rfbtest::rgb888(), 4, 4);
  Deflater z;
  Bytes t;
  t.u8(128).pixel(3, 0x123456);
  for (int i = 0; i < 100; i++) t.u8(255);  // a run of far more than 16 pixels
  t.u8(0);
  EXPECT_THROW(s.feed(update(rfb::Rect(0, 0, 4, 4), rfb::encodingZRLE, zrlePayload(z, t.v))), rdr::BadDataException);
  // A palette run likewise.
  Session s2(rfbtest::rgb888(), 4, 4);
  Deflater z2;
  Bytes t2;
  t2.u8(128 | 2).pixel(3, 1).pixel(3, 2).u8(128 | 1).u8(16).u8(0);  // 17 pixels
  EXPECT_THROW(s2.feed(update(rfb::Rect(0, 0, 4, 4), rfb::encodingZRLE, zrlePayload(z2, t2.v))),
               rdr::BadDataException);
}

TEST(ZrleDecoding, RunThatEndsTheTileExactlyIsAccepted) {
  Session s(rfbtest::rgb888(), 4, 4);
  Deflater z;
  Bytes t;
  t.u8(128).pixel(3, 0x123456).u8(14).pixel(3, 0x654321).u8(0);  // 15 + 1 pixels
  s.feed(update(rfb::Rect(0, 0, 4, 4), rfb::encodingZRLE, zrlePayload(z, t.v)));
  EXPECT_EQ(s.handler.at(2, 3), 0x123456u);
  EXPECT_EQ(s.handler.at(3, 3), 0x654321u);
}

struct CompactCase {
  const char* name;
  rfb::PixelFormat pf;
  std::vector<uint8_t> bytes;  // one compact pixel
  uint32_t pixel;
};

TEST(ZrleDecoding, CompactPixelFollowsTheFormat) {
  const CompactCase cases[] = {
      {"rgb888 little-endian: low three", rfbtest::rgb888(), {0x11, 0x22, 0x33}, 0x332211},
      {"shifts 24,16,8 little-endian: high three",
       rfb::PixelFormat(32, 24, false, true, 255, 255, 255, 24, 16, 8),
       {0x11, 0x22, 0x33},
       0x33221100},
      {"rgb888 big-endian: high three",
       rfb::PixelFormat(32, 24, true, true, 255, 255, 255, 16, 8, 0),
       {0x11, 0x22, 0x33},
       0x33221100},
      {"shifts 24,16,8 big-endian: low three",
       rfb::PixelFormat(32, 24, true, true, 255, 255, 255, 24, 16, 8),
       {0x11, 0x22, 0x33},
       0x332211},
      {"maxima 1023 shifts 20,10,0: whole pixel",
       rfb::PixelFormat(32, 30, false, true, 1023, 1023, 1023, 20, 10, 0),
       {0x11, 0x22, 0x33, 0x04},
       0x04332211},
      {"rgb565: two bytes", rfbtest::rgb565(), {0x1F, 0xF8}, 0xF81F},
  };
  for (const CompactCase& c : cases) {
    Session s(c.pf, 2, 2);
    Deflater z;
    Bytes t;
    t.u8(1).raw(c.bytes);
    s.feed(update(rfb::Rect(0, 0, 2, 2), rfb::encodingZRLE, zrlePayload(z, t.v)));
    ASSERT_EQ(s.handler.only("fillSolid").size(), 1u) << c.name;
    EXPECT_EQ(s.handler.only("fillSolid")[0].pixel, c.pixel) << c.name;
  }
}

TEST(ZrleDecoding, NewServerPixelFormatStartsAFreshInflateState) {
  Session s(rfbtest::rgb888(), 4, 4);
  {
    Deflater z;
    s.feed(update(rfb::Rect(0, 0, 4, 4), rfb::encodingZRLE, zrlePayload(z, Bytes().u8(1).pixel(3, 0xAA).v)));
  }
  // The server's new format comes with a new deflate stream.
  s.feed(Bytes().u8(10).pad(3).u8(32).u8(24).u8(0).u8(1).u16(255).u16(255).u16(255).u8(0).u8(8).u8(16).pad(3));
  Deflater z;
  s.feed(update(rfb::Rect(0, 0, 4, 4), rfb::encodingZRLE, zrlePayload(z, Bytes().u8(1).pixel(3, 0xBB).v)));
  EXPECT_EQ(s.handler.only("fillSolid").back().pixel, 0xBBu);
}

TEST(ZrleDecoding, CorruptCompressedDataRaisesAnException) {
  Session s(rfbtest::rgb888(), 4, 4);
  Bytes payload;
  payload.u32(6).u8(0x78).u8(0x9C).u8(0xFF).u8(0xFF).u8(0xFF).u8(0xFF);
  EXPECT_THROW(s.feed(update(rfb::Rect(0, 0, 4, 4), rfb::encodingZRLE, payload)), rdr::Exception);
}

}  // namespace

namespace {

// Mutated updates (seeded): every one either decodes or raises an
// rdr::Exception; nothing is drawn outside the framebuffer.
TEST(MalformedUpdates, NeverCrashOrDrawOutside) {
  std::mt19937 rng(20261215);
  for (const FormatCase& f : {kFormats[0], kFormats[2], kFormats[4]}) {
    const Image im = desktop(f.pf, 40, 24, 1);
    const rfb::Rect r(0, 0, 40, 24);
    std::vector<std::pair<int, Bytes>> valid;
    valid.push_back({rfb::encodingRaw, rawPayload(f.pf, im, r)});
    valid.push_back({rfb::encodingRRE, rrePayload(f.pf, im, r)});
    valid.push_back({rfb::encodingHextile, hextilePayload(f.pf, im, r)});
    Deflater z;
    valid.push_back({rfb::encodingZRLE, zrlePayload(z, zrleTiles(f.pf, im, r))});
    for (const auto& [enc, payload] : valid) {
      for (int round = 0; round < 150; round++) {
        Bytes msg = update(r, enc, payload);
        const int flips = 1 + static_cast<int>(rng() % 6);
        for (int i = 0; i < flips; i++) {
          const size_t at = rng() % msg.v.size();
          msg.v[at] = static_cast<uint8_t>(rng());
        }
        if (rng() % 4 == 0) msg.v.resize(rng() % msg.v.size());
        Session s(f.pf, 40, 24);
        try {
          s.feed(msg);
        } catch (const rdr::Exception&) {
        }
        EXPECT_TRUE(s.handler.only("outside").empty()) << f.name << " encoding " << enc << " round " << round;
      }
    }
  }
}

}  // namespace

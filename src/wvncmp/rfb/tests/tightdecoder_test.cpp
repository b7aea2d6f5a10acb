// Tight decoding: payloads written by hand from the Tight protocol (fill
// colours, palettes, raw and gradient-filtered rows; zlib data compressed
// with zlib, JPEG images made with libjpeg-turbo), decoded through the client
// reader into a pixel buffer and compared with the source pixel for pixel.
// A JPEG's reference is libjpeg-turbo's own decoding of the same payload.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdio>
#include <jpeglib.h>

#include <algorithm>
#include <array>
#include <functional>
#include <map>
#include <random>
#include <memory>
#include <string>
#include <vector>

#include "rdr/exception.h"
#include "rfb/decoder.h"
#include "rfb/encoder.h"
#include "rfb/encodings.h"
#include "rfb/tightdecoder.h"
#include "countingnew.h"
#include "rfbtestutil.h"
#include "vncview/cvncclientmsgreader.h"

using rfbtest::g_news;

using rfbtest::Bytes;
using rfbtest::DrawingHandler;
using rfbtest::RecordingHandler;

namespace {

using Comp = std::array<int, 3>;

// A picture as colour components: within the format's maxima, or 0..255
// where the format sends colours as three bytes (and for JPEG); for a
// colour-map format the first component is the index.
struct Image {
  int w = 0;
  int h = 0;
  std::vector<Comp> px;
  Comp& at(int x, int y) { return px[static_cast<size_t>(y) * w + x]; }
  const Comp& at(int x, int y) const { return px[static_cast<size_t>(y) * w + x]; }
};

bool threeByteColours(const rfb::PixelFormat& pf) {
  return pf.bitsPerPixel == 32 && pf.depth == 24 && pf.redMax == 255 && pf.greenMax == 255 && pf.blueMax == 255;
}
int bytesOf(const rfb::PixelFormat& pf) { return pf.bitsPerPixel / 8; }
Comp maxima(const rfb::PixelFormat& pf) {
  if (!pf.trueColour) return {255, 0, 0};
  return {pf.redMax, pf.greenMax, pf.blueMax};
}

// A pixel value as it lies in memory (and on the wire): byte-swapped for a
// big-endian format.
uint32_t inMemory(const rfb::PixelFormat& pf, uint32_t v) {
  if (!pf.bigEndian) return v;
  if (pf.bitsPerPixel == 16) return ((v & 0xff) << 8) | ((v >> 8) & 0xff);
  if (pf.bitsPerPixel == 32) return __builtin_bswap32(v);
  return v;
}

uint32_t compose(const rfb::PixelFormat& pf, const Comp& c) {
  if (!pf.trueColour) return static_cast<uint32_t>(c[0]);
  return inMemory(pf, (static_cast<uint32_t>(c[0]) << pf.redShift) | (static_cast<uint32_t>(c[1]) << pf.greenShift) |
                          (static_cast<uint32_t>(c[2]) << pf.blueShift));
}

// What the framebuffer must hold for 8-bit colour bytes: the 0x02RRGGBB form
// in the little-endian 32-bit format with shifts 16, 8, 0, else scaled and
// placed by the format's shifts.
uint32_t fromRgb8(const rfb::PixelFormat& pf, int r, int g, int b) {
  if (pf.bitsPerPixel == 32 && !pf.bigEndian && pf.redShift == 16 && pf.greenShift == 8 && pf.blueShift == 0)
    return 0x02000000u | (r << 16) | (g << 8) | b;
  return compose(pf, {r * pf.redMax / 255, g * pf.greenMax / 255, b * pf.blueMax / 255});
}

uint32_t expected(const rfb::PixelFormat& pf, const Comp& c) {
  return threeByteColours(pf) ? fromRgb8(pf, c[0], c[1], c[2]) : compose(pf, c);
}

// A colour as Tight sends it: three bytes, or the pixel's bytes lowest first.
void tpixel(Bytes& b, const rfb::PixelFormat& pf, const Comp& c) {
  if (threeByteColours(pf))
    b.u8(c[0]).u8(c[1]).u8(c[2]);
  else
    b.pixel(bytesOf(pf), compose(pf, c));
}

void compactLength(Bytes& b, size_t n) {
  b.u8((n & 0x7f) | (n > 0x7f ? 0x80 : 0));
  if (n > 0x7f) {
    b.u8(((n >> 7) & 0x7f) | (n > 0x3fff ? 0x80 : 0));
    if (n > 0x3fff) b.u8(n >> 14);
  }
}

// One deflate stream per Tight stream id, as a server keeps them.
class Deflater {
 public:
  Deflater() { reset(); }
  ~Deflater() { deflateEnd(&zs_); }
  void reset() {
    if (init_) deflateEnd(&zs_);
    zs_ = {};
    deflateInit(&zs_, 6);
    init_ = true;
  }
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
  bool init_ = false;
};

// Filtered data: raw below 12 bytes, else the compact length and the
// stream's compressed bytes.
void tightData(Bytes& b, Deflater& z, const std::vector<uint8_t>& data) {
  if (data.size() < 12) {
    b.raw(data);
    return;
  }
  const std::vector<uint8_t> c = z.compress(data);
  compactLength(b, c.size());
  b.raw(c);
}

// ---- Payloads written from the Tight protocol ----

Bytes fillPayload(const rfb::PixelFormat& pf, const Image& im, const rfb::Rect& r) {
  Bytes b;
  b.u8(0x80);
  tpixel(b, pf, im.at(r.tl.x, r.tl.y));
  return b;
}

// Copy filter, stream 0, no explicit filter.
Bytes copyPayload(const rfb::PixelFormat& pf, Deflater& z, const Image& im, const rfb::Rect& r) {
  Bytes data;
  for (int y = r.tl.y; y < r.br.y; y++)
    for (int x = r.tl.x; x < r.br.x; x++) tpixel(data, pf, im.at(x, y));
  Bytes b;
  b.u8(0x00);
  tightData(b, z, data.v);
  return b;
}

// Palette filter; two colours on stream 1 as bitmaps, more on stream 2 as
// index bytes.
Bytes palettePayload(const rfb::PixelFormat& pf, Deflater& z, const Image& im, const rfb::Rect& r) {
  std::vector<Comp> colours;
  std::map<Comp, int> index;
  auto indexOf = [&](const Comp& c) {
    const auto [it, added] = index.emplace(c, static_cast<int>(colours.size()));
    if (added) colours.push_back(c);
    return it->second;
  };
  std::vector<int> idx;
  for (int y = r.tl.y; y < r.br.y; y++)
    for (int x = r.tl.x; x < r.br.x; x++) idx.push_back(indexOf(im.at(x, y)));
  EXPECT_GE(colours.size(), 2u);
  EXPECT_LE(colours.size(), 256u);
  const bool two = colours.size() == 2;
  Bytes b;
  b.u8(two ? 0x50 : 0x60).u8(1).u8(static_cast<uint32_t>(colours.size() - 1));
  for (const Comp& c : colours) tpixel(b, pf, c);
  Bytes data;
  const int w = r.width();
  if (two) {
    for (int y = 0; y < r.height(); y++) {
      for (int x0 = 0; x0 < w; x0 += 8) {
        int byte = 0;
        for (int x = x0; x < x0 + 8; x++) byte = (byte << 1) | (x < w ? idx[y * w + x] : 0);
        data.u8(byte);
      }
    }
  } else {
    for (int i : idx) data.u8(i);
  }
  tightData(b, z, data.v);
  return b;
}

// Gradient filter on stream 3: each component less its prediction from the
// pixels above, left and above-left, modulo the component's range.
Bytes gradientPayload(const rfb::PixelFormat& pf, Deflater& z, const Image& im, const rfb::Rect& r) {
  const Comp mx = threeByteColours(pf) ? Comp{255, 255, 255} : maxima(pf);
  Bytes data;
  for (int y = r.tl.y; y < r.br.y; y++) {
    for (int x = r.tl.x; x < r.br.x; x++) {
      Comp err;
      for (int c = 0; c < 3; c++) {
        const int above = y > r.tl.y ? im.at(x, y - 1)[c] : 0;
        const int left = x > r.tl.x ? im.at(x - 1, y)[c] : 0;
        const int aboveLeft = x > r.tl.x && y > r.tl.y ? im.at(x - 1, y - 1)[c] : 0;
        int p = above + left - aboveLeft;
        p = p < 0 ? 0 : p > mx[c] ? mx[c] : p;
        err[c] = (im.at(x, y)[c] - p) & mx[c];
      }
      tpixel(data, pf, err);
    }
  }
  Bytes b;
  b.u8(0x70).u8(2);
  tightData(b, z, data.v);
  return b;
}

std::vector<uint8_t> jpegOf(const Image& im, const rfb::Rect& r, int quality = 85) {
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* out = nullptr;
  unsigned long outSize = 0;
  jpeg_mem_dest(&c, &out, &outSize);
  c.image_width = static_cast<JDIMENSION>(r.width());
  c.image_height = static_cast<JDIMENSION>(r.height());
  c.input_components = 3;
  c.in_color_space = JCS_RGB;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, quality, TRUE);
  jpeg_start_compress(&c, TRUE);
  std::vector<uint8_t> row(static_cast<size_t>(r.width()) * 3);
  for (int y = r.tl.y; y < r.br.y; y++) {
    for (int x = r.tl.x; x < r.br.x; x++)
      for (int k = 0; k < 3; k++) row[(x - r.tl.x) * 3 + k] = static_cast<uint8_t>(im.at(x, y)[k]);
    JSAMPROW p = row.data();
    jpeg_write_scanlines(&c, &p, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  std::vector<uint8_t> v(out, out + outSize);
  free(out);
  return v;
}

// libjpeg-turbo's own decoding of a payload, as R, G, B rows.
std::vector<uint8_t> jpegDecoded(const std::vector<uint8_t>& jpeg, int* w, int* h) {
  jpeg_decompress_struct d;
  jpeg_error_mgr err;
  d.err = jpeg_std_error(&err);
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, jpeg.data(), static_cast<unsigned long>(jpeg.size()));
  jpeg_read_header(&d, TRUE);
  d.out_color_space = JCS_RGB;
  jpeg_start_decompress(&d);
  *w = static_cast<int>(d.output_width);
  *h = static_cast<int>(d.output_height);
  std::vector<uint8_t> rgb(static_cast<size_t>(*w) * *h * 3);
  while (d.output_scanline < d.output_height) {
    JSAMPROW p = rgb.data() + static_cast<size_t>(d.output_scanline) * *w * 3;
    jpeg_read_scanlines(&d, &p, 1);
  }
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
  return rgb;
}

Bytes jpegPayload(const std::vector<uint8_t>& jpeg) {
  Bytes b;
  b.u8(0x90);
  compactLength(b, jpeg.size());
  b.raw(jpeg);
  return b;
}

// A framebuffer update of one rectangle, its payload behind its length.
Bytes update(const rfb::Rect& r, const Bytes& payload) {
  Bytes b;
  b.u8(0).pad(1).u16(1).rect(r.tl.x, r.tl.y, r.width(), r.height(), rfb::encodingTight);
  b.u32(static_cast<uint32_t>(payload.size())).raw(payload.v);
  return b;
}

template <typename Handler>
struct Session {
  Session(const rfb::PixelFormat& pf, int w, int h) : handler(pf, w, h) {
    rfb::registerEncodings();
    reader = std::make_unique<vncview::CVNCClientMsgReader>(&handler, &handler, &is);
  }
  void feed(const Bytes& b) {
    kept.push_back(b.v);
    is.SetData(kept.back().data(), kept.back().size());
    while (is.HasData()) reader->readMsg();
  }
  Handler handler;
  std::vector<std::vector<uint8_t>> kept;
  vnchost::CVNCHostInStream is;
  std::unique_ptr<vncview::CVNCClientMsgReader> reader;
};

using DrawSession = Session<DrawingHandler>;

// ---- Pictures ----

enum class Kind { Fill, CopyRaw, CopyZlib, Palette2, PaletteN, Gradient, Jpeg };

std::string kindName(Kind k) {
  switch (k) {
    case Kind::Fill: return "Fill";
    case Kind::CopyRaw: return "CopyRaw";
    case Kind::CopyZlib: return "CopyZlib";
    case Kind::Palette2: return "Palette2";
    case Kind::PaletteN: return "PaletteN";
    case Kind::Gradient: return "Gradient";
    case Kind::Jpeg: return "Jpeg";
  }
  return "";
}

// Pictures that suit each sub-encoding; seed varies them.
Image picture(Kind k, const rfb::PixelFormat& pf, int w, int h, int seed) {
  const Comp mx = (threeByteColours(pf) || k == Kind::Jpeg) ? Comp{255, 255, 255} : maxima(pf);
  auto scaled = [&](int r, int g, int b) {  // from 0..255
    return Comp{r * mx[0] / 255, g * mx[1] / 255, b * mx[2] / 255};
  };
  Image im{w, h, std::vector<Comp>(static_cast<size_t>(w) * h)};
  for (int y = 0; y < h; y++) {
    for (int x = 0; x < w; x++) {
      Comp c{};
      switch (k) {
        case Kind::Fill: c = scaled(40 + seed * 50, 200 - seed * 30, 90); break;
        case Kind::Palette2: {
          const bool ink = ((x + seed) * 3 + y * 5) % 7 < 2 || x % 5 == 1;
          c = ink ? scaled(10, 20 + seed * 40, 30) : scaled(250, 240, 230);
          break;
        }
        case Kind::PaletteN: {
          const int i = ((x / 3) * 7 + (y / 2) * 3 + seed) % 20;
          c = pf.trueColour ? scaled((i * 53) & 255, (i * 97) & 255, (i * 31 + 40) & 255) : Comp{i * 11 + 3, 0, 0};
          break;
        }
        case Kind::Gradient:
          c = scaled((x * 255 / (w > 1 ? w - 1 : 1) + seed * 20) & 255, y * 255 / (h > 1 ? h - 1 : 1),
                     ((x + y) * 4 + seed) & 255);
          break;
        case Kind::Jpeg:
          c = {(x * 5 + seed * 9) & 255, (y * 7 + ((x * y) & 15)) & 255, ((x + y) * 3 + seed) & 255};
          break;
        case Kind::CopyRaw:
        case Kind::CopyZlib:
          if (!pf.trueColour) {
            c = {(x * 7 + y * 13 + seed * 5) & 255, 0, 0};
          } else {
            c = scaled((x * 37 + seed * 11) & 255, (y * 59 + x) & 255, (x * y * 3 + seed) & 255);
          }
          break;
      }
      im.at(x, y) = c;
    }
  }
  return im;
}

struct FormatCase {
  const char* name;
  rfb::PixelFormat pf;
};

const FormatCase kFormats[] = {
    {"bgr233", rfbtest::bgr233()},
    {"colourMap", rfbtest::colourMap8()},
    {"rgb565", rfbtest::rgb565()},
    {"rgb555", rfbtest::rgb555()},
    {"rgb888", rfbtest::rgb888()},
    {"bgr888", rfbtest::bgr888()},
    {"rgb565be", rfb::PixelFormat(16, 16, true, true, 31, 63, 31, 11, 5, 0)},
    {"rgb888be", rfb::PixelFormat(32, 24, true, true, 255, 255, 255, 16, 8, 0)},
    // Depth 32: colours travel as whole four-byte pixels.
    {"xrgb32", rfb::PixelFormat(32, 32, false, true, 255, 255, 255, 16, 8, 0)},
};

struct TableCase {
  Kind kind;
  FormatCase format;
};

class TightByFormat : public ::testing::TestWithParam<TableCase> {
 protected:
  const rfb::PixelFormat& pf() const { return GetParam().format.pf; }

  Bytes payload(Kind k, const Image& im, const rfb::Rect& r) {
    switch (k) {
      case Kind::Fill: return fillPayload(pf(), im, r);
      case Kind::CopyRaw:
      case Kind::CopyZlib: return copyPayload(pf(), z[0], im, r);
      case Kind::Palette2: return palettePayload(pf(), z[1], im, r);
      case Kind::PaletteN: return palettePayload(pf(), z[2], im, r);
      case Kind::Gradient: return gradientPayload(pf(), z[3], im, r);
      case Kind::Jpeg: return jpegPayload(jpegOf(im, r));
    }
    return Bytes();
  }

  // What the framebuffer must hold over r after the rectangle was sent.
  void expect(std::vector<uint32_t>& want, int fbw, Kind k, const Image& im, const rfb::Rect& r, const Bytes& p) {
    if (k != Kind::Jpeg) {
      for (int y = r.tl.y; y < r.br.y; y++)
        for (int x = r.tl.x; x < r.br.x; x++) want[y * fbw + x] = expected(pf(), im.at(x, y));
      return;
    }
    // The reference: libjpeg-turbo's decoding of the same bytes.
    const std::vector<uint8_t> jpeg(p.v.begin() + static_cast<long>(p.size() - jpegLength(p)), p.v.end());
    int w = 0, h = 0;
    const std::vector<uint8_t> rgb = jpegDecoded(jpeg, &w, &h);
    ASSERT_EQ(w, r.width());
    ASSERT_EQ(h, r.height());
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) {
        const uint8_t* c = &rgb[(static_cast<size_t>(y) * w + x) * 3];
        want[(r.tl.y + y) * fbw + r.tl.x + x] = fromRgb8(pf(), c[0], c[1], c[2]);
      }
  }
  static size_t jpegLength(const Bytes& p) {
    size_t n = p.v[1] & 0x7f;
    if (p.v[1] & 0x80) {
      n |= (p.v[2] & 0x7f) << 7;
      if (p.v[2] & 0x80) n |= static_cast<size_t>(p.v[3]) << 14;
    }
    return n;
  }

  Deflater z[4];
};

// The size the cases use: raw copies need fewer than 12 data bytes.
rfb::Rect fullRect(Kind k, const rfb::PixelFormat& pf) {
  if (k != Kind::CopyRaw) return rfb::Rect(0, 0, 83, 37);
  if (threeByteColours(pf)) return rfb::Rect(0, 0, 3, 1);  // 9 bytes
  if (pf.bitsPerPixel == 32) return rfb::Rect(0, 0, 2, 1);  // 8 bytes
  if (pf.bitsPerPixel == 16) return rfb::Rect(0, 0, 2, 2);  // 8 bytes
  return rfb::Rect(0, 0, 3, 3);                               // 9 bytes
}

TEST_P(TightByFormat, FullAndIncrementalUpdatesReproduceTheSource) {
  const Kind k = GetParam().kind;
  const rfb::Rect full = fullRect(k, pf());
  const int W = full.width();
  const int H = full.height();
  DrawSession s(pf(), W, H);
  std::vector<uint32_t> want(static_cast<size_t>(W) * H);

  Image im = picture(k, pf(), W, H, 0);
  Bytes p = payload(k, im, full);
  s.feed(update(full, p));
  expect(want, W, k, im, full, p);

  // Incremental: changed areas, decoded on the same zlib streams.
  const Image next = picture(k, pf(), W, H, 3);
  const std::vector<rfb::Rect> areas =
      k == Kind::CopyRaw ? std::vector<rfb::Rect>{rfb::Rect(1, 0, 2, 1)}
                         : std::vector<rfb::Rect>{rfb::Rect(5, 4, 5 + 61, 4 + 20), rfb::Rect(60, 17, W, H)};
  for (const rfb::Rect& r : areas) {
    for (int y = r.tl.y; y < r.br.y; y++)
      for (int x = r.tl.x; x < r.br.x; x++) im.at(x, y) = next.at(x, y);
    if (k == Kind::Palette2 || k == Kind::PaletteN) {
      // Keep every area in more than one colour.
      im.at(r.tl.x, r.tl.y) = picture(k, pf(), W, H, 1).at(0, 0);
    }
    p = payload(k, im, r);
    s.feed(update(r, p));
    expect(want, W, k, im, r, p);
  }

  for (int y = 0; y < H; y++)
    for (int x = 0; x < W; x++)
      ASSERT_EQ(s.handler.at(x, y), want[y * W + x]) << "at (" << x << ", " << y << ")";
  EXPECT_TRUE(s.handler.only("outside").empty());
}

std::vector<TableCase> allCases() {
  std::vector<TableCase> out;
  for (Kind k : {Kind::Fill, Kind::CopyRaw, Kind::CopyZlib, Kind::Palette2, Kind::PaletteN, Kind::Gradient, Kind::Jpeg})
    for (const FormatCase& f : kFormats) {
      // A colour-map format has no colour components to predict from or to
      // convert a JPEG's colours into.
      if (!f.pf.trueColour && (k == Kind::Gradient || k == Kind::Jpeg)) continue;
      out.push_back({k, f});
    }
  return out;
}

INSTANTIATE_TEST_SUITE_P(Table, TightByFormat, ::testing::ValuesIn(allCases()), [](const auto& info) {
  return kindName(info.param.kind) + "_" + info.param.format.name;
});

// ---- Literal payloads and the edge cases ----

// A picture of exactly n colours, all distinct in the format: the index is
// written as digits in the components' ranges.
Image paletteOf(int n, const rfb::PixelFormat& pf, int w, int h) {
  const Comp mx = threeByteColours(pf) ? Comp{255, 255, 255} : maxima(pf);
  Image im{w, h, std::vector<Comp>(static_cast<size_t>(w) * h)};
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      int i = (x / 2 * 7 + y * 13 + (x * y) % 5) % n;
      Comp c{};
      for (int k = 0; k < 3; k++) {
        c[k] = i % (mx[k] + 1);
        i /= mx[k] + 1;
      }
      im.at(x, y) = c;
    }
  return im;
}

struct WideCase {
  const char* name;
  int colours;  // 0: copy filter, -1: gradient filter
};

// Rectangles wider and taller than one band of the working buffer, touching
// the framebuffer's right and bottom edges, with odd widths: every row must
// come out as sent whatever band or inflate call it falls into.
TEST(TightDecoding, LargeEdgeRectanglesInEveryFilterAndFormat) {
  const WideCase cases[] = {{"copy", 0}, {"gradient", -1}, {"palette2", 2}, {"palette3", 3},
                            {"palette16", 16}, {"palette256", 256}};
  for (const FormatCase& f : kFormats) {
    const rfb::PixelFormat& pf = f.pf;
    for (const WideCase& c : cases) {
      if (!pf.trueColour && c.colours < 0) continue;
      SCOPED_TRACE(std::string(f.name) + " " + c.name);
      const int W = 400, H = 302;
      DrawSession s(pf, W, H);
      Deflater z[4];
      const rfb::Rect big(1, 1, W, H);  // 399 x 301: two or three bands
      const rfb::Rect small(W - 9, H - 3, W, H);  // continues the same stream
      const Image im = c.colours > 0    ? paletteOf(c.colours, pf, W, H)
                       : c.colours == 0 ? picture(Kind::CopyZlib, pf, W, H, 2)
                                        : picture(Kind::Gradient, pf, W, H, 2);
      for (const rfb::Rect& r : {big, small}) {
        // Two colours travel on stream 1, more on stream 2.
        std::vector<Comp> seen;
        for (int y = r.tl.y; y < r.br.y && seen.size() < 3; y++)
          for (int x = r.tl.x; x < r.br.x; x++)
            if (std::find(seen.begin(), seen.end(), im.at(x, y)) == seen.end()) seen.push_back(im.at(x, y));
        const Bytes p = c.colours > 0    ? palettePayload(pf, z[seen.size() == 2 ? 1 : 2], im, r)
                        : c.colours == 0 ? copyPayload(pf, z[0], im, r)
                                         : gradientPayload(pf, z[3], im, r);
        s.feed(update(r, p));
      }
      EXPECT_EQ(s.handler.at(0, 0), inMemory(pf, pf.bitsPerPixel == 8 ? 0xABu : pf.bitsPerPixel == 16 ? 0xABABu : 0xABABABABu));
      const int bytes = pf.bitsPerPixel / 8;
      int stride = 0;
      const uint8_t* fb = s.handler.fb.pixelsForRead(s.handler.fb.getRect(), &stride);
      for (int y = 1; y < H; y++)
        for (int x = 1; x < W; x++) {
          uint32_t got = 0;
          std::memcpy(&got, fb + (static_cast<size_t>(y) * stride + x) * bytes, static_cast<size_t>(bytes));
          ASSERT_EQ(got, expected(pf, im.at(x, y))) << x << "," << y;
        }
      EXPECT_TRUE(s.handler.only("outside").empty());
    }
  }
}

// Draws into a pixel buffer and records nothing: the decoder's own
// allocations are all that is counted.
class PlainDrawing : public rfb::CMsgHandler, public vncview::CMsgHandlerEx {
 public:
  PlainDrawing(const rfb::PixelFormat& pf, int w, int h) {
    cp.setPF(pf);
    cp.width = w;
    cp.height = h;
    fb.setPF(pf);
    fb.setSize(w, h);
  }
  void fillSolid(const rfb::Rect& r, uint32_t pixel) override { fb.fillSolid(r, pixel); }
  void putImage(const rfb::Rect& r, const void* pixels, const rfb::RectDataInfo&) override { fb.putImage(r, pixels); }
  void onServerPixelFormat(const rfb::PixelFormat&) override {}
  rfb::ManagedPixelBuffer fb;
};

TEST(TightDecoding, SteadyStateDecodingAllocatesNothing) {
  for (const FormatCase& f : kFormats) {
    const rfb::PixelFormat& pf = f.pf;
    if (!pf.trueColour) continue;
    SCOPED_TRACE(f.name);
    const int W = 300, H = 200;
    Session<PlainDrawing> s(pf, W, H);
    Deflater z[4];
    // Every kind of rectangle, twice over on the same streams: the second
    // round must find every buffer and table in place.
    std::vector<Bytes> rounds[2];
    for (int round = 0; round < 2; round++) {
      const rfb::Rect big(0, 0, W, H);
      const rfb::Rect r(7, 5, 7 + 90, 5 + 40);
      const Image copy = picture(Kind::CopyZlib, pf, W, H, round);
      const Image two = picture(Kind::Palette2, pf, W, H, round);
      const Image many = picture(Kind::PaletteN, pf, W, H, round);
      const Image grad = picture(Kind::Gradient, pf, W, H, round);
      const Image jpeg = picture(Kind::Jpeg, pf, W, H, round);
      rounds[round] = {update(big, copyPayload(pf, z[0], copy, big)), update(r, palettePayload(pf, z[1], two, r)),
                       update(r, palettePayload(pf, z[2], many, r)), update(r, gradientPayload(pf, z[3], grad, r)),
                       update(r, fillPayload(pf, copy, r)), update(r, jpegPayload(jpegOf(jpeg, r)))};
    }
    for (const Bytes& b : rounds[0]) s.feed(b);
    // The session keeps what it is fed: room for it is made beforehand.
    s.kept.reserve(s.kept.size() + rounds[1].size());
    for (Bytes& b : rounds[1]) {
      std::vector<uint8_t> bytes = std::move(b.v);
      s.kept.push_back(std::move(bytes));
    }
    const size_t first = s.kept.size() - rounds[1].size();
    for (size_t i = first; i < s.kept.size(); i++) {
      s.is.SetData(s.kept[i].data(), s.kept[i].size());
      const long before = g_news.load();
      while (s.is.HasData()) s.reader->readMsg();
      // libjpeg makes its own image pools (malloc, not new); nothing else
      // may allocate.
      EXPECT_EQ(g_news.load(), before) << "update " << i - first;
    }
  }
}

TEST(TightDecoding, LiteralFillAndCopyBytes) {
  DrawSession s(rfbtest::rgb565(), 4, 4);
  // Fill of 0xF800 (red), then a 2 x 2 raw copy: 8 data bytes, below 12.
  s.feed(update(rfb::Rect(0, 0, 4, 4), Bytes().u8(0x80).u8(0x00).u8(0xF8)));
  Bytes p;
  p.u8(0x00).u8(0xE0).u8(0x07).u8(0x1F).u8(0x00).u8(0xFF).u8(0xFF).u8(0x00).u8(0x00);
  s.feed(update(rfb::Rect(1, 1, 3, 3), p));
  EXPECT_EQ(s.handler.at(0, 0), 0xF800u);
  EXPECT_EQ(s.handler.at(1, 1), 0x07E0u);
  EXPECT_EQ(s.handler.at(2, 1), 0x001Fu);
  EXPECT_EQ(s.handler.at(1, 2), 0xFFFFu);
  EXPECT_EQ(s.handler.at(2, 2), 0x0000u);
  EXPECT_EQ(s.handler.at(3, 3), 0xF800u);
}

TEST(TightDecoding, ThreeByteColoursBecomeTheFormatsPixels) {
  struct Case {
    rfb::PixelFormat pf;
    uint32_t want;
  };
  // R 0x11, G 0x22, B 0x33.
  for (const Case& c : {Case{rfbtest::rgb888(), 0x02112233u}, Case{rfbtest::bgr888(), 0x00332211u},
                        Case{rfb::PixelFormat(32, 24, false, true, 255, 255, 255, 24, 16, 8), 0x11223300u}}) {
    DrawSession s(c.pf, 2, 1);
    s.feed(update(rfb::Rect(0, 0, 1, 1), Bytes().u8(0x80).u8(0x11).u8(0x22).u8(0x33)));
    // A 1 x 1 raw copy: 3 data bytes.
    s.feed(update(rfb::Rect(1, 0, 2, 1), Bytes().u8(0x00).u8(0x11).u8(0x22).u8(0x33)));
    EXPECT_EQ(s.handler.at(0, 0), c.want);
    EXPECT_EQ(s.handler.at(1, 0), c.want);
  }
}

TEST(TightDecoding, ShortCopyIsReadRawAndCountedAtFourBytesAPixel) {
  DrawSession s(rfbtest::rgb888(), 2, 1);
  s.feed(update(rfb::Rect(0, 0, 2, 1), Bytes().u8(0x00).u8(1).u8(2).u8(3).u8(4).u8(5).u8(6)));
  const auto images = s.handler.only("putImage");
  ASSERT_EQ(images.size(), 1u);
  EXPECT_EQ(images[0].info.encoding, 7u);
  EXPECT_EQ(images[0].info.bytes, 8u);
  EXPECT_EQ(s.handler.at(1, 0), 0x02040506u);
}

TEST(TightDecoding, PaletteOfOneColourReadsNothingMoreAndDrawsNothing) {
  DrawSession s(rfbtest::rgb888(), 4, 4);
  // Count byte 0, then the next message: a bell. It must be read as such.
  Bytes b = update(rfb::Rect(0, 0, 4, 4), Bytes().u8(0x60).u8(1).u8(0));
  b.u8(2);
  s.feed(b);
  EXPECT_TRUE(s.handler.only("putImage").empty());
  EXPECT_EQ(s.handler.only("ringBell").size(), 1u);
}

TEST(TightDecoding, TwoColourRowsIgnoreTheirPaddingBits) {
  DrawSession s(rfbtest::bgr233(), 10, 2);
  // 10 pixels: 2 bytes a row; set padding bits must not matter.
  Bytes p;
  p.u8(0x50).u8(1).u8(1).u8(0x11).u8(0x22);
  p.u8(0xA0).u8(0x7F).u8(0x01).u8(0xFF);  // 4 bytes: raw (below 12)
  s.feed(update(rfb::Rect(0, 0, 10, 2), p));
  const uint32_t want0[10] = {0x22, 0x11, 0x22, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x22};
  const uint32_t want1[10] = {0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x11, 0x22, 0x22, 0x22};
  for (int x = 0; x < 10; x++) {
    EXPECT_EQ(s.handler.at(x, 0), want0[x]) << x;
    EXPECT_EQ(s.handler.at(x, 1), want1[x]) << x;
  }
}

TEST(TightDecoding, ResetBitsEndOnlyTheActiveStreamsNamed) {
  const rfb::PixelFormat pf = rfbtest::rgb888();
  DrawSession s(pf, 40, 40);
  Deflater z0, z1, z2;
  const Image im = picture(Kind::CopyZlib, pf, 40, 40, 0);
  const Image two = picture(Kind::Palette2, pf, 40, 40, 0);
  const Image many = picture(Kind::PaletteN, pf, 40, 40, 0);
  const rfb::Rect a(0, 0, 20, 20);
  s.feed(update(a, copyPayload(pf, z0, im, a)));        // stream 0
  s.feed(update(a, palettePayload(pf, z1, two, a)));    // stream 1
  s.feed(update(a, palettePayload(pf, z2, many, a)));   // stream 2
  // Control 0x05: streams 0 and 2 end; the rectangle itself goes on stream
  // 0, which starts afresh, as the server's does.
  z0.reset();
  z2.reset();
  const rfb::Rect b(20, 20, 40, 40);
  Bytes p = copyPayload(pf, z0, im, b);
  p.v[0] = 0x05;
  s.feed(update(b, p));
  // Stream 1 kept its state; stream 2 starts afresh too.
  const rfb::Rect c(0, 20, 20, 40);
  s.feed(update(c, palettePayload(pf, z1, two, c)));
  const rfb::Rect d(20, 0, 40, 20);
  s.feed(update(d, palettePayload(pf, z2, many, d)));
  for (int y = 0; y < 40; y++)
    for (int x = 0; x < 40; x++) {
      const rfb::Point pt(x, y);
      if (a.contains(pt)) continue;
      const Image& src = b.contains(pt) ? im : c.contains(pt) ? two : many;
      ASSERT_EQ(s.handler.at(x, y), expected(pf, src.at(x, y))) << x << "," << y;
    }
  EXPECT_EQ(s.handler.at(5, 5), expected(pf, many.at(5, 5)));
}

TEST(TightDecoding, RowsBeyondTheRectangleAreNotDrawn) {
  const rfb::PixelFormat pf = rfbtest::rgb888();
  Session<RecordingHandler> s(pf, 16, 16);
  Deflater z;
  // An 8 x 2 rectangle at the bottom edge whose data holds 6 rows.
  Bytes data;
  for (int i = 0; i < 8 * 6; i++) data.u8(i).u8(i).u8(i);
  Bytes p;
  p.u8(0x00);
  tightData(p, z, data.v);
  s.feed(update(rfb::Rect(0, 14, 8, 16), p));
  EXPECT_TRUE(s.handler.only("outside").empty());
  int rows = 0;
  for (const auto& c : s.handler.only("putImage")) {
    EXPECT_TRUE(c.r.enclosed_by(rfb::Rect(0, 14, 8, 16)));
    rows += c.r.height();
  }
  EXPECT_EQ(rows, 2);
}

TEST(TightDecoding, GradientWiderThan2048IsRefusedAndItsStreamStaysInStep) {
  const rfb::PixelFormat pf = rfbtest::rgb565();
  DrawSession s(pf, 2100, 4);
  Deflater z;
  const Image im = picture(Kind::Gradient, pf, 2100, 4, 0);
  s.feed(update(rfb::Rect(0, 0, 2049, 2), gradientPayload(pf, z, im, rfb::Rect(0, 0, 2049, 2))));
  EXPECT_TRUE(s.handler.only("putImage").empty());
  // The next gradient rectangle continues the same stream.
  const rfb::Rect r(10, 2, 2058, 4);
  s.feed(update(r, gradientPayload(pf, z, im, r)));
  for (int y = r.tl.y; y < r.br.y; y++)
    for (int x = r.tl.x; x < r.br.x; x++) ASSERT_EQ(s.handler.at(x, y), expected(pf, im.at(x, y))) << x << "," << y;
  EXPECT_EQ(s.handler.at(0, 0), 0xABABu);
}

TEST(TightDecoding, JpegWiderThan8256IsRefused) {
  const rfb::PixelFormat pf = rfbtest::rgb888();
  // No framebuffer of that width is allowed: record the calls only.
  Session<RecordingHandler> s(pf, 8300, 2);
  const Image im = picture(Kind::Jpeg, pf, 8300, 1, 0);
  s.feed(update(rfb::Rect(0, 0, 8257, 1), jpegPayload(jpegOf(im, rfb::Rect(0, 0, 8257, 1)))));
  EXPECT_TRUE(s.handler.only("putImage").empty());
  s.feed(update(rfb::Rect(0, 1, 8256, 2), jpegPayload(jpegOf(im, rfb::Rect(0, 0, 8256, 1)))));
  const auto images = s.handler.only("putImage");
  ASSERT_EQ(images.size(), 1u);
  EXPECT_EQ(images[0].r, rfb::Rect(0, 1, 8256, 2));
}

// Damaged JPEG data abandons its rectangle; the process and the decoder go
// on, and the next JPEG rectangle decodes to its reference.
TEST(TightDecoding, CorruptJpegAbandonsOnlyItsRectangle) {
  const rfb::PixelFormat pf = rfbtest::rgb888();
  const Image im = picture(Kind::Jpeg, pf, 32, 16, 0);
  const rfb::Rect r(0, 0, 32, 16);
  const std::vector<uint8_t> good = jpegOf(im, r);
  std::vector<std::vector<uint8_t>> bad;
  bad.push_back(std::vector<uint8_t>(good.begin(), good.begin() + static_cast<long>(good.size() / 2)));  // cut short
  bad.push_back(std::vector<uint8_t>(good.size(), 0x5A));                                                  // no JPEG at all
  std::vector<uint8_t> scrambled = good;
  for (size_t i = 20; i < scrambled.size(); i += 7) scrambled[i] ^= 0xFF;  // tables and data damaged
  bad.push_back(scrambled);
  std::vector<uint8_t> huge = good;  // a frame header claiming 65500 x 65500
  for (size_t i = 0; i + 8 < huge.size(); i++)
    if (huge[i] == 0xFF && huge[i + 1] == 0xC0) {
      huge[i + 5] = huge[i + 7] = 0xFF;
      huge[i + 6] = huge[i + 8] = 0xDC;
    }
  bad.push_back(huge);
  bad.push_back({0xFF, 0xD8});  // only the start marker
  for (const auto& b : bad) {
    DrawSession s(pf, 32, 16);
    s.feed(update(r, jpegPayload(b)));
    s.handler.calls.clear();
    s.feed(update(r, jpegPayload(good)));
    int w = 0, h = 0;
    const std::vector<uint8_t> rgb = jpegDecoded(good, &w, &h);
    for (int y = 0; y < 16; y++)
      for (int x = 0; x < 32; x++) {
        const uint8_t* c = &rgb[(y * 32 + x) * 3];
        ASSERT_EQ(s.handler.at(x, y), fromRgb8(pf, c[0], c[1], c[2]));
      }
    EXPECT_EQ(s.handler.only("putImage").size(), 16u);
  }
}

// A handler that, while its own JPEG rectangle is being decoded, has a second
// viewer decode another one: each decoder must keep its own JPEG state.
class InterleavingHandler : public DrawingHandler {
 public:
  using DrawingHandler::DrawingHandler;
  void putImage(const rfb::Rect& r, const void* pixels, const rfb::RectDataInfo& info) override {
    DrawingHandler::putImage(r, pixels, info);
    if (other && r.tl.y == 3) {
      const std::function<void()> once = std::move(other);
      other = nullptr;
      once();
    }
  }
  std::function<void()> other;
};

TEST(TightDecoding, JpegStateBelongsToEachDecoder) {
  const rfb::PixelFormat pf = rfbtest::rgb565();
  const rfb::Rect r(0, 0, 48, 32);
  const Image imA = picture(Kind::Jpeg, pf, 48, 32, 0);
  const Image imB = picture(Kind::Jpeg, pf, 48, 32, 7);
  const std::vector<uint8_t> a = jpegOf(imA, r, 90);
  const std::vector<uint8_t> b = jpegOf(imB, r, 40);
  Session<InterleavingHandler> sa(pf, 48, 32);
  DrawSession sb(pf, 48, 32);
  sa.handler.other = [&] { sb.feed(update(r, jpegPayload(b))); };
  sa.feed(update(r, jpegPayload(a)));
  for (const auto& [jpeg, session] : {std::pair{&a, static_cast<DrawingHandler*>(&sa.handler)}, std::pair{&b, &sb.handler}}) {
    int w = 0, h = 0;
    const std::vector<uint8_t> rgb = jpegDecoded(*jpeg, &w, &h);
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++) {
        const uint8_t* c = &rgb[(y * w + x) * 3];
        ASSERT_EQ(session->at(x, y), fromRgb8(pf, c[0], c[1], c[2])) << x << "," << y;
      }
  }
}

TEST(TightDecoding, JpegPixelsInSixteenAndThirtyTwoBits) {
  // A white 8 x 8 JPEG: (255, 255, 255) in each format.
  Image white{8, 8, std::vector<Comp>(64, Comp{255, 255, 255})};
  const std::vector<uint8_t> j = jpegOf(white, rfb::Rect(0, 0, 8, 8), 100);
  struct Case {
    rfb::PixelFormat pf;
    uint32_t want;
  };
  for (const Case& c : {Case{rfbtest::rgb565(), 0xFFFFu}, Case{rfbtest::rgb555(), 0x7FFFu},
                        Case{rfbtest::rgb888(), 0x02FFFFFFu}, Case{rfbtest::bgr888(), 0x00FFFFFFu}}) {
    DrawSession s(c.pf, 8, 8);
    s.feed(update(rfb::Rect(0, 0, 8, 8), jpegPayload(j)));
    EXPECT_EQ(s.handler.at(4, 4), c.want);
  }
}

TEST(TightDecoding, JpegOfAnotherSizeDrawsNothing) {
  const rfb::PixelFormat pf = rfbtest::rgb888();
  DrawSession s(pf, 16, 16);
  const Image im = picture(Kind::Jpeg, pf, 16, 16, 0);
  s.feed(update(rfb::Rect(0, 0, 16, 16), jpegPayload(jpegOf(im, rfb::Rect(0, 0, 15, 16)))));
  EXPECT_TRUE(s.handler.only("putImage").empty());
}

TEST(TightDecoding, MalformedPayloadsNeverReachOutsideTheRectangle) {
  // Subencodings above 9, unknown filters, zero lengths and garbage zlib
  // data: nothing is drawn outside, nothing crashes.
  const rfb::PixelFormat pf = rfbtest::rgb888();
  const std::vector<Bytes> payloads = {
      Bytes().u8(0xA0), Bytes().u8(0xF0), Bytes().u8(0x40).u8(7), Bytes().u8(0x00).u8(0),
      Bytes().u8(0x00).u8(20).pad(20), Bytes().u8(0x60).u8(1).u8(255).pad(3 * 256).u8(30).pad(30),
      Bytes().u8(0x90).u8(0),
  };
  for (const Bytes& p : payloads) {
    Session<RecordingHandler> s(pf, 16, 16);
    try {
      s.feed(update(rfb::Rect(4, 4, 12, 12), p));
    } catch (const rdr::Exception&) {
    }
    for (const auto& c : s.handler.calls) {
      if (c.op == "putImage" || c.op == "fillSolid") {
        EXPECT_TRUE(c.r.enclosed_by(rfb::Rect(4, 4, 12, 12)));
      }
    }
  }
}

}  // namespace

namespace {

// Valid payloads of every sub-encoding with seeded random damage: every
// rectangle is decoded or refused, nothing is drawn outside it, nothing
// crashes or hangs.
TEST(TightDecoding, DamagedPayloadsAreDecodedOrRefused) {
  std::mt19937 rng(20261215);
  for (const FormatCase& f : kFormats) {
    const rfb::PixelFormat& pf = f.pf;
    for (Kind k : {Kind::Fill, Kind::CopyZlib, Kind::Palette2, Kind::PaletteN, Kind::Gradient, Kind::Jpeg}) {
      if (!pf.trueColour && (k == Kind::Gradient || k == Kind::Jpeg)) continue;
      const rfb::Rect r(3, 2, 3 + 40, 2 + 24);
      const Image im = picture(k, pf, 48, 32, 1);
      Deflater z[4];
      Bytes p;
      switch (k) {
        case Kind::Fill: p = fillPayload(pf, im, r); break;
        case Kind::CopyZlib: p = copyPayload(pf, z[0], im, r); break;
        case Kind::Palette2: p = palettePayload(pf, z[1], im, r); break;
        case Kind::PaletteN: p = palettePayload(pf, z[2], im, r); break;
        case Kind::Gradient: p = gradientPayload(pf, z[3], im, r); break;
        default: p = jpegPayload(jpegOf(im, r)); break;
      }
      for (int round = 0; round < 20; round++) {
        Bytes d = p;
        const int hits = 1 + static_cast<int>(rng() % 4);
        for (int i = 0; i < hits; i++) d.v[rng() % d.v.size()] ^= static_cast<uint8_t>(1 + rng() % 255);
        if (round % 5 == 4) d.v.resize(rng() % d.v.size());  // cut short
        Session<RecordingHandler> s(pf, 48, 32);
        try {
          s.feed(update(r, d));
        } catch (const rdr::Exception&) {
        }
        for (const auto& c : s.handler.calls) {
          if (c.op == "putImage" || c.op == "fillSolid" || c.op == "outside") {
            ASSERT_TRUE(c.r.enclosed_by(r)) << kindName(k) << " " << f.name << " round " << round;
          }
        }
      }
    }
  }
}

}  // namespace

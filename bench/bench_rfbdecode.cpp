// Decoding speed of the standard RFB encodings on a 1920 x 1080 desktop
// (text-like and photo-like) and of Tight on the text-like one, through the
// viewer's message reader into a pixel buffer, beside a copy of the
// framebuffer and beside bare zlib inflating the same ZRLE payload or the
// same Tight update's zlib data and drawing the same rectangles into a
// framebuffer (fills and copies, as the decoders draw). The ZRLE and Tight
// rows time that reference in the same rounds as the decoder: x_ref, the
// median of the rounds' decoder time over reference time; the reference's
// rows alone give its own speed.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <random>
#include <vector>

#include "rfb/encoder.h"
#include "rfb/encodings.h"
#include "rfb/pixelbuffer.h"
#include "vncview/cvncclientmsgreader.h"
#include "vnchost/cvnchostinstream.h"
#include "rfbupdates.h"

namespace {

constexpr int W = 1920;
constexpr int H = 1080;

const rfb::PixelFormat kPF(32, 24, false, true, 255, 255, 255, 16, 8, 0);

struct Desktop {
  std::vector<uint32_t> px;
  uint32_t at(int x, int y) const { return px[static_cast<size_t>(y) * W + x]; }
};

Desktop textLike() {
  Desktop d{std::vector<uint32_t>(static_cast<size_t>(W) * H, 0xFFFFFF)};
  for (int y = 0; y < H; y++)
    for (int x = 0; x < W; x++) {
      if (y % 18 < 12 && ((x * 7 + y * 3) % 11 == 0 || (x % 8 == 1 && y % 18 < 10))) d.px[y * W + x] = 0x202020;
      if (x < 200) d.px[y * W + x] = 0x304060;  // a side bar
    }
  return d;
}

Desktop photoLike() {
  std::mt19937 rng(7);
  Desktop d{std::vector<uint32_t>(static_cast<size_t>(W) * H)};
  for (int y = 0; y < H; y++)
    for (int x = 0; x < W; x++) {
      const uint32_t n = rng() % 24;
      const uint32_t r = (x * 255 / W + n) & 255, g = (y * 255 / H + n) & 255, b = ((x + y) / 12 + n) & 255;
      d.px[y * W + x] = (r << 16) | (g << 8) | b;
    }
  return d;
}

struct Bytes {
  std::vector<uint8_t> v;
  void u8(uint32_t x) { v.push_back(static_cast<uint8_t>(x)); }
  void u16(uint32_t x) { u8(x >> 8), u8(x); }
  void u32(uint32_t x) { u16(x >> 16), u16(x); }
  void px(uint32_t p, int n = 4) {
    for (int i = 0; i < n; i++) u8(p >> (8 * i));
  }
};

std::vector<uint8_t> rawPayload(const Desktop& d) {
  Bytes b;
  b.v.reserve(static_cast<size_t>(W) * H * 4);
  for (uint32_t p : d.px) b.px(p);
  return b.v;
}

// Runs of one row as subrectangles on the most common colour.
std::vector<uint8_t> rrePayload(const Desktop& d) {
  Bytes subs;
  uint32_t n = 0;
  const uint32_t bg = d.at(W - 1, 0);
  for (int y = 0; y < H; y++)
    for (int x = 0; x < W;) {
      int e = x + 1;
      while (e < W && d.at(e, y) == d.at(x, y)) e++;
      if (d.at(x, y) != bg) {
        subs.px(d.at(x, y));
        subs.u16(x), subs.u16(y), subs.u16(e - x), subs.u16(1);
        n++;
      }
      x = e;
    }
  Bytes b;
  b.u32(n);
  b.px(bg);
  b.v.insert(b.v.end(), subs.v.begin(), subs.v.end());
  return b.v;
}

// Solid tiles as a background, two-colour tiles as subrectangles, the rest raw.
std::vector<uint8_t> hextilePayload(const Desktop& d) {
  Bytes b;
  for (int ty = 0; ty < H; ty += 16)
    for (int tx = 0; tx < W; tx += 16) {
      const int tw = std::min(16, W - tx), th = std::min(16, H - ty);
      std::map<uint32_t, int> c;
      for (int y = ty; y < ty + th; y++)
        for (int x = tx; x < tx + tw; x++) c[d.at(x, y)]++;
      if (c.size() == 1) {
        b.u8(2);
        b.px(c.begin()->first);
        continue;
      }
      Bytes runs;
      int nRuns = 0;
      uint32_t bg = c.begin()->first, fg = 0;
      for (auto& [k, v] : c)
        if (v > c[bg]) bg = k;
      for (int y = ty; y < ty + th; y++)
        for (int x = tx; x < tx + tw;) {
          int e = x + 1;
          while (e < tx + tw && d.at(e, y) == d.at(x, y)) e++;
          if (d.at(x, y) != bg) {
            fg = d.at(x, y);
            runs.u8(((x - tx) << 4) | (y - ty));
            runs.u8((e - x - 1) << 4);
            nRuns++;
          }
          x = e;
        }
      if (c.size() == 2 && nRuns < 256) {
        b.u8(2 | 4 | 8);
        b.px(bg);
        b.px(fg);
        b.u8(nRuns);
        b.v.insert(b.v.end(), runs.v.begin(), runs.v.end());
      } else {
        b.u8(1);
        for (int y = ty; y < ty + th; y++)
          for (int x = tx; x < tx + tw; x++) b.px(d.at(x, y));
      }
    }
  return b.v;
}

// Tiles: one colour, a packed palette of up to 16, else raw 3-byte pixels.
std::vector<uint8_t> zrleTiles(const Desktop& d) {
  Bytes b;
  for (int ty = 0; ty < H; ty += 64)
    for (int tx = 0; tx < W; tx += 64) {
      const int tw = std::min(64, W - tx), th = std::min(64, H - ty);
      std::map<uint32_t, int> index;
      std::vector<uint32_t> order;
      for (int y = ty; y < ty + th && order.size() <= 16; y++)
        for (int x = tx; x < tx + tw; x++)
          if (!index.count(d.at(x, y))) {
            index[d.at(x, y)] = static_cast<int>(order.size());
            order.push_back(d.at(x, y));
          }
      if (order.size() == 1) {
        b.u8(1);
        b.px(order[0], 3);
      } else if (order.size() <= 16) {
        const int n = static_cast<int>(order.size());
        b.u8(n);
        for (uint32_t p : order) b.px(p, 3);
        const int bits = n == 2 ? 1 : n <= 4 ? 2 : 4;
        for (int y = ty; y < ty + th; y++) {
          int acc = 0, nb = 0;
          for (int x = tx; x < tx + tw; x++) {
            acc = (acc << bits) | index[d.at(x, y)];
            if ((nb += bits) == 8) b.u8(acc), acc = nb = 0;
          }
          if (nb) b.u8(acc << (8 - nb));
        }
      } else {
        b.u8(0);
        for (int y = ty; y < ty + th; y++)
          for (int x = tx; x < tx + tw; x++) b.px(d.at(x, y), 3);
      }
    }
  return b.v;
}

std::vector<uint8_t> deflateAll(const std::vector<uint8_t>& in) {
  uLongf n = compressBound(static_cast<uLong>(in.size()));
  std::vector<uint8_t> out(n);
  compress2(out.data(), &n, in.data(), static_cast<uLong>(in.size()), 6);
  out.resize(n);
  return out;
}

// The server's pixel-format message: the reader starts its decoders afresh,
// so each run inflates its freshly compressed payload with a fresh state.
void pixelFormatMessage(Bytes& b) {
  b.u8(10), b.u8(0), b.u8(0), b.u8(0);
  b.u8(32), b.u8(24), b.u8(0), b.u8(1), b.u16(255), b.u16(255), b.u16(255), b.u8(16), b.u8(8), b.u8(0);
  b.u8(0), b.u8(0), b.u8(0);
}

// A whole-screen update, the payload behind its length; ZRLE gets the
// pixel-format message first.
std::vector<uint8_t> message(int encoding, const std::vector<uint8_t>& payload) {
  Bytes b;
  if (encoding == rfb::encodingZRLE) pixelFormatMessage(b);
  b.u8(0), b.u8(0), b.u16(1);
  b.u16(0), b.u16(0), b.u16(W), b.u16(H), b.u32(static_cast<uint32_t>(encoding));
  b.u32(static_cast<uint32_t>(payload.size()));
  b.v.insert(b.v.end(), payload.begin(), payload.end());
  return b.v;
}

// A Tight update of the desktop from our encoder.
std::vector<uint8_t> tightUpdate(const Desktop& d) {
  rfb::ManagedPixelBuffer pb(kPF, W, H);
  int stride = 0;
  uint8_t* p = pb.pixelsForWrite(pb.getRect(), &stride);
  for (int y = 0; y < H; y++)
    std::memcpy(p + static_cast<size_t>(y) * stride * 4, &d.px[static_cast<size_t>(y) * W], static_cast<size_t>(W) * 4);
  return rfbbench::EncodeUpdates(rfb::encodingTight, kPF, W, H, {&pb})[0];
}

// The update behind the pixel-format message; payload_bytes counts both.
std::vector<uint8_t> tightMessage(const Desktop& d) {
  Bytes b;
  pixelFormatMessage(b);
  const std::vector<uint8_t> update = tightUpdate(d);
  b.v.insert(b.v.end(), update.begin(), update.end());
  return b.v;
}

// The drawing a decoder does beside its decoding: each rectangle of an update
// filled with one colour or copied row by row into a framebuffer of the
// desktop's size, from a buffer of the rectangle's size that stays in the
// cache as the decoders' tile and output buffers do (what it holds does not
// change the cost of the copy).
class BareDrawing {
 public:
  explicit BareDrawing(const std::vector<rfbbench::DrawnRect>& rects) : rects_(rects), fb_(static_cast<size_t>(W) * H) {
    size_t largest = 0;
    for (const auto& r : rects) largest = std::max(largest, static_cast<size_t>(r.w) * r.h);
    pixels_.assign(largest, 0x808080);
  }
  void Draw() {
    for (const auto& r : rects_)
      for (int y = r.y; y < r.y + r.h; y++) {
        uint32_t* row = fb_.data() + static_cast<size_t>(y) * W + r.x;
        if (r.solid)
          std::fill_n(row, r.w, r.pixel);
        else
          std::memcpy(row, pixels_.data() + static_cast<size_t>(y - r.y) * r.w, static_cast<size_t>(r.w) * 4);
      }
    benchmark::DoNotOptimize(fb_.data());
  }

 private:
  std::vector<rfbbench::DrawnRect> rects_;
  std::vector<uint32_t> fb_;
  std::vector<uint32_t> pixels_;
};

// The 64 x 64 tiles of a ZRLE update as the decoder draws them: a tile of one
// colour filled, every other one copied.
std::vector<rfbbench::DrawnRect> zrleTileRects(const Desktop& d) {
  std::vector<rfbbench::DrawnRect> rects;
  for (int ty = 0; ty < H; ty += 64)
    for (int tx = 0; tx < W; tx += 64) {
      const int tw = std::min(64, W - tx), th = std::min(64, H - ty);
      bool solid = true;
      for (int y = ty; y < ty + th && solid; y++)
        for (int x = tx; x < tx + tw && solid; x++) solid = d.at(x, y) == d.at(tx, ty);
      rects.push_back({tx, ty, tw, th, solid, d.at(tx, ty)});
    }
  return rects;
}

// The ZRLE decoder's zlib stream inflates into a buffer of this size,
// portion by portion (zlib then copies every portion into its window, which
// one whole-payload inflate skips); its reference does the same.
constexpr size_t kZrleInflatePortion = 16384;

// The references: bare zlib inflating the update's zlib data, then drawing
// its rectangles. What a decoder does beyond them is reading its encoding's
// tiles (ZRLE) or filtering rows (Tight).
class BareReference {
 public:
  virtual ~BareReference() = default;
  // Whether the data inflated whole in the first run (made here).
  bool Ready() const { return ready_; }
  void Run() {
    for (const auto& z : zlib_) benchmark::DoNotOptimize(rfbbench::InflateAll(z, out_));
    drawing_.Draw();
    benchmark::ClobberMemory();
  }

 protected:
  BareReference(std::vector<std::vector<uint8_t>> zlib, size_t portion, const std::vector<rfbbench::DrawnRect>& rects,
                size_t inflatedBytes)
      : zlib_(std::move(zlib)), out_(portion), drawing_(rects) {
    size_t made = 0;
    for (const auto& z : zlib_) made += rfbbench::InflateAll(z, out_);
    ready_ = made == inflatedBytes || inflatedBytes == 0;
    drawing_.Draw();
  }

 private:
  std::vector<std::vector<uint8_t>> zlib_;
  std::vector<uint8_t> out_;
  BareDrawing drawing_;
  bool ready_ = false;
};

// The ZRLE payload of a desktop and its tiles.
class ZrleReference : public BareReference {
 public:
  explicit ZrleReference(const Desktop& d) : ZrleReference(d, zrleTiles(d)) {}

 private:
  ZrleReference(const Desktop& d, const std::vector<uint8_t>& tiles)
      : BareReference({deflateAll(tiles)}, kZrleInflatePortion, zrleTileRects(d), tiles.size()) {}
};

// The Tight update of a desktop, stream by stream, and its rectangles, in
// portions no smaller than the Tight decoder's (a band of rows of at most a
// few hundred kilobytes).
class TightReference : public BareReference {
 public:
  explicit TightReference(const rfbbench::TightParts& parts)
      : BareReference(std::vector<std::vector<uint8_t>>(parts.zlib, parts.zlib + 4), size_t{1} << 20, parts.rects, 0) {}
};

// The reference rows alone, for their own speed.
void referenceAlone(benchmark::State& state, BareReference& ref) {
  if (!ref.Ready()) {
    state.SkipWithError("the reference's data did not inflate whole");
    return;
  }
  for (auto _ : state) ref.Run();
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(W) * H * 4);
}
void BM_Zlib_InflateDraw_ZRLE_Text(benchmark::State& s) {
  ZrleReference ref(textLike());
  referenceAlone(s, ref);
}
void BM_Zlib_InflateDraw_ZRLE_Photo(benchmark::State& s) {
  ZrleReference ref(photoLike());
  referenceAlone(s, ref);
}
void BM_Zlib_InflateDraw_Tight_Text(benchmark::State& s) {
  const rfbbench::TightParts parts = rfbbench::SplitTight(tightUpdate(textLike()));
  TightReference ref(parts);
  referenceAlone(s, ref);
  s.counters["jpegs"] = static_cast<double>(parts.jpegs.size());
  s.counters["rects"] = static_cast<double>(parts.rects.size());
}

// Seconds that one run of f takes.
template <class F>
double timed(F&& f) {
  const auto t0 = std::chrono::steady_clock::now();
  f();
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// Decodes the whole-screen update of a desktop, round after round. ZRLE and
// Tight rows also run their bare reference in the same rounds, the two
// taking turns at going first, so that a slow spell of a shared machine
// falls on both: x_ref is the median of the rounds' ratios (decoder time
// over reference time).
void decode(benchmark::State& state, int encoding, bool photo) {
  rfb::registerEncodings();
  const Desktop d = photo ? photoLike() : textLike();
  std::vector<uint8_t> payload;
  std::unique_ptr<BareReference> ref;
  switch (encoding) {
    case rfb::encodingTight:
      payload = tightMessage(d);
      ref = std::make_unique<TightReference>(rfbbench::SplitTight(tightUpdate(d)));
      break;
    case rfb::encodingRaw: payload = rawPayload(d); break;
    case rfb::encodingRRE: payload = rrePayload(d); break;
    case rfb::encodingHextile: payload = hextilePayload(d); break;
    default: {
      const std::vector<uint8_t> z = deflateAll(zrleTiles(d));
      Bytes b;
      b.u32(static_cast<uint32_t>(z.size()));
      b.v.insert(b.v.end(), z.begin(), z.end());
      payload = b.v;
      ref = std::make_unique<ZrleReference>(d);
    }
  }
  if (ref && !ref->Ready()) {
    state.SkipWithError("the reference's data did not inflate whole");
    return;
  }
  const std::vector<uint8_t> msg = encoding == rfb::encodingTight ? payload : message(encoding, payload);
  rfbbench::Drawing handler(kPF, W, H);
  vnchost::CVNCHostInStream is;
  vncview::CVNCClientMsgReader reader(&handler, &handler, &is);
  auto decodeOnce = [&] {
    is.SetData(msg.data(), msg.size());
    while (is.HasData()) reader.readMsg();
    benchmark::ClobberMemory();
  };
  // One untimed pass: the framebuffer's pages and the decoders' buffers
  // are then in place, as they are on a running connection.
  decodeOnce();
  std::vector<double> ratios;
  for (auto _ : state) {
    const bool decoderFirst = ratios.size() % 2 == 0;
    double refSecs = ref && !decoderFirst ? timed([&] { ref->Run(); }) : 0;
    const double secs = timed(decodeOnce);
    if (ref && decoderFirst) refSecs = timed([&] { ref->Run(); });
    state.SetIterationTime(secs);
    if (ref) ratios.push_back(secs / refSecs);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(W) * H * 4);
  state.counters["payload_bytes"] = static_cast<double>(payload.size());
  if (!ratios.empty()) {
    std::sort(ratios.begin(), ratios.end());
    state.counters["x_ref"] = ratios[ratios.size() / 2];
  }
}
void BM_Decode_Raw_Text(benchmark::State& s) { decode(s, rfb::encodingRaw, false); }
void BM_Decode_Raw_Photo(benchmark::State& s) { decode(s, rfb::encodingRaw, true); }
void BM_Decode_RRE_Text(benchmark::State& s) { decode(s, rfb::encodingRRE, false); }
void BM_Decode_Hextile_Text(benchmark::State& s) { decode(s, rfb::encodingHextile, false); }
void BM_Decode_Hextile_Photo(benchmark::State& s) { decode(s, rfb::encodingHextile, true); }
void BM_Decode_ZRLE_Text(benchmark::State& s) { decode(s, rfb::encodingZRLE, false); }
void BM_Decode_ZRLE_Photo(benchmark::State& s) { decode(s, rfb::encodingZRLE, true); }
// The text-like desktop only: its Tight update holds no JPEG images, so
// bare zlib is the whole of the compressed work (photo-like desktops, JPEG
// included, are in bench_rfbtight).
void BM_Decode_Tight_Text(benchmark::State& s) { decode(s, rfb::encodingTight, false); }

// The floor: copying the framebuffer once.
void BM_Memcpy_Framebuffer(benchmark::State& state) {
  std::vector<uint8_t> a(static_cast<size_t>(W) * H * 4, 1), b(a.size());
  for (auto _ : state) {
    std::memcpy(b.data(), a.data(), a.size());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(a.size()));
}

}  // namespace

BENCHMARK(BM_Memcpy_Framebuffer);
BENCHMARK(BM_Decode_Raw_Text)->UseManualTime();
BENCHMARK(BM_Decode_Raw_Photo)->UseManualTime();
BENCHMARK(BM_Decode_RRE_Text)->UseManualTime();
BENCHMARK(BM_Decode_Hextile_Text)->UseManualTime();
BENCHMARK(BM_Decode_Hextile_Photo)->UseManualTime();
BENCHMARK(BM_Decode_ZRLE_Text)->UseManualTime();
BENCHMARK(BM_Zlib_InflateDraw_ZRLE_Text);
BENCHMARK(BM_Decode_ZRLE_Photo)->UseManualTime();
BENCHMARK(BM_Zlib_InflateDraw_ZRLE_Photo);
BENCHMARK(BM_Decode_Tight_Text)->UseManualTime();
BENCHMARK(BM_Zlib_InflateDraw_Tight_Text);

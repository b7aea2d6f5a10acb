// The RFB core on a 1920x1080 32-bit framebuffer: inflating through the zlib
// input stream (as the ZRLE decoder reads) beside bare zlib inflate of the
// same bytes, and pixel-buffer fills and copies beside memcpy.
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstring>
#include <random>
#include <vector>

#include "rdr/zlibinstream.h"
#include "rfb/pixelbuffer.h"
#include "vnchost/cvnchostinstream.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
// Four bytes per pixel make 8,294,400 bytes; the cast makes the product a size_t from the first
// step.
constexpr size_t kFrameBytes = static_cast<size_t>(kWidth) * kHeight * 4;

// 32 bits per pixel, 24 of them colour, little endian, with red, green and blue at shifts 16, 8
// and 0, the same packing MakeFrame uses.
const rfb::PixelFormat kRgb888(32, 24, false, true, 255, 255, 255, 16, 8, 0);

// 0: text-like (flat background, short runs of glyph colours); 1: photo-like
// (smooth gradients with noise).
std::vector<uint8_t> MakeFrame(int kind) {
  std::vector<uint8_t> f(kFrameBytes);
  // The fixed seed gives the same noise on every run, so compressed sizes and timings can be
  // compared.
  std::mt19937 rng(7);
  for (int y = 0; y < kHeight; y++) {
    for (int x = 0; x < kWidth; x++) {
      uint32_t px;
      if (kind == 0) {
        // Dark cells are 3 pixels wide and 5 high, one in 11 along a row, and the last 4 of every
        // 18 rows stay blank like line spacing.
        const bool glyph = ((x / 3 + y / 5) % 11 == 0) && (y % 18 < 14);
        px = glyph ? 0x00202020u : 0x00f0f0f0u;
      } else {
        const uint32_t n = rng() & 7;
        // The masks keep noise from carrying into the next channel: at x = 1919 red is 254, and
        // with n = 7 the sum 261 wraps to 5.
        px = ((x * 255 / kWidth + n) & 0xff) << 16 | ((y * 255 / kHeight + n) & 0xff) << 8 | ((x + y) & 0xff);
      }
      std::memcpy(&f[(static_cast<size_t>(y) * kWidth + x) * 4], &px, 4);
    }
  }
  return f;
}

// One persistent deflate stream ended with a sync flush, as a server sends
// a rectangle.
std::vector<uint8_t> Deflate(const std::vector<uint8_t>& in) {
  // Zeroed fields select zlib's default allocator, which deflateInit reads from the structure.
  z_stream zs{};
  deflateInit(&zs, 6);
  // One deflate call has to take the whole frame, so the buffer starts at the worst-case size plus
  // some room for the flush marker.
  std::vector<uint8_t> out(compressBound(in.size()) + 64);
  zs.next_in = const_cast<uint8_t*>(in.data());
  zs.avail_in = static_cast<uInt>(in.size());
  zs.next_out = out.data();
  zs.avail_out = static_cast<uInt>(out.size());
  // A sync flush puts out all pending data up to a byte boundary but writes no final block, so the
  // stream stays open as in a running connection.
  deflate(&zs, Z_SYNC_FLUSH);
  // avail_out holds the unused space, so the difference is the compressed length.
  out.resize(out.size() - zs.avail_out);
  deflateEnd(&zs);
  return out;
}

void BM_ZlibInStreamInflate(benchmark::State& state) {
  const std::vector<uint8_t> z = Deflate(MakeFrame(static_cast<int>(state.range(0))));
  std::vector<uint8_t> out(kFrameBytes);
  for (auto _ : state) {
    // A fresh stream each time: the compressed frame starts a stream.
    rdr::ZlibInStream zis;
    vnchost::CVNCHostInStream is;
    is.SetData(z.data(), z.size());
    // The stream is told how many compressed bytes belong to it, here the whole frame.
    zis.setUnderlying(&is, z.size());
    zis.readBytes(out.data(), out.size());
    // is was declared after zis and is destroyed first, so the reset happens while the underlying
    // stream still exists.
    zis.reset();
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kFrameBytes));
  state.counters["compressed"] = static_cast<double>(z.size());
}
BENCHMARK(BM_ZlibInStreamInflate)->Arg(0)->Arg(1)->ArgName("photo")->Unit(benchmark::kMillisecond);

void BM_BareZlibInflate(benchmark::State& state) {
  const std::vector<uint8_t> z = Deflate(MakeFrame(static_cast<int>(state.range(0))));
  std::vector<uint8_t> out(kFrameBytes);
  for (auto _ : state) {
    z_stream zs{};
    inflateInit(&zs);
    zs.next_in = const_cast<uint8_t*>(z.data());
    zs.avail_in = static_cast<uInt>(z.size());
    zs.next_out = out.data();
    zs.avail_out = static_cast<uInt>(out.size());
    // A single call is enough because the input is complete and the output buffer holds a whole
    // frame.
    inflate(&zs, Z_SYNC_FLUSH);
    inflateEnd(&zs);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kFrameBytes));
}
BENCHMARK(BM_BareZlibInflate)->Arg(0)->Arg(1)->ArgName("photo")->Unit(benchmark::kMillisecond);

// The floor for BM_PixelBufferPutImage, which moves the same photo-like frame.
void BM_MemcpyFramebuffer(benchmark::State& state) {
  const std::vector<uint8_t> src = MakeFrame(1);
  std::vector<uint8_t> dst(kFrameBytes);
  for (auto _ : state) {
    std::memcpy(dst.data(), src.data(), kFrameBytes);
    benchmark::DoNotOptimize(dst.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kFrameBytes));
}
BENCHMARK(BM_MemcpyFramebuffer)->Unit(benchmark::kMillisecond);

void BM_PixelBufferPutImage(benchmark::State& state) {
  const std::vector<uint8_t> src = MakeFrame(1);
  rfb::ManagedPixelBuffer pb(kRgb888, kWidth, kHeight);
  for (auto _ : state) {
    pb.putImage(pb.getRect(), src.data());
    // Makes the compiler treat the buffer's memory as read, so the stores cannot be dropped.
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kFrameBytes));
}
BENCHMARK(BM_PixelBufferPutImage)->Unit(benchmark::kMillisecond);

// Whole frame in one call, or in 16x16 tiles as Hextile fills them.
void BM_PixelBufferFillSolid(benchmark::State& state) {
  // Tile size 0 stands for the whole frame in one call.
  const int tile = static_cast<int>(state.range(0));
  rfb::ManagedPixelBuffer pb(kRgb888, kWidth, kHeight);
  uint32_t pixel = 0x00123456;
  for (auto _ : state) {
    if (tile == 0) {
      pb.fillSolid(pb.getRect(), pixel);
    } else {
      for (int y = 0; y < kHeight; y += tile)
        for (int x = 0; x < kWidth; x += tile) pb.fillSolid(rfb::Rect(x, y, x + tile, y + tile), pixel);
    }
    // Switches between 0x00123456 and 0x00edcba9, so each pass writes a value the buffer does not
    // already hold.
    pixel ^= 0x00ffffff;
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kFrameBytes));
}
BENCHMARK(BM_PixelBufferFillSolid)->Arg(0)->Arg(16)->ArgName("tile")->Unit(benchmark::kMillisecond);

void BM_MemsetFramebuffer(benchmark::State& state) {
  std::vector<uint8_t> dst(kFrameBytes);
  int v = 0;
  for (auto _ : state) {
    // The byte changes on each pass and runs through 0 to 255 again and again.
    std::memset(dst.data(), v++ & 0xff, kFrameBytes);
    benchmark::DoNotOptimize(dst.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kFrameBytes));
}
BENCHMARK(BM_MemsetFramebuffer)->Unit(benchmark::kMillisecond);

// A scroll: the frame less one row moved down by one row (bottom up) or up.
void BM_PixelBufferCopyArea(benchmark::State& state) {
  const int dy = static_cast<int>(state.range(0));
  rfb::ManagedPixelBuffer pb(kRgb888, kWidth, kHeight);
  const std::vector<uint8_t> src = MakeFrame(1);
  pb.putImage(pb.getRect(), src.data());
  // r is the destination. For dy = 1 it is rows 1 to 1079, filled from rows 0 to 1078; for dy = -1
  // it is rows 0 to 1078, filled from 1 to 1079. Source and destination overlap, so the copying
  // order matters.
  const rfb::Rect r = dy > 0 ? rfb::Rect(0, dy, kWidth, kHeight) : rfb::Rect(0, 0, kWidth, kHeight + dy);
  for (auto _ : state) {
    pb.copyArea(r, rfb::Point(0, dy));
    benchmark::ClobberMemory();
  }
  // Counts only the rows moved: 1920 * 1079 * 4 = 8,286,720 bytes, one row less than a frame.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(r.area()) * 4);
}
BENCHMARK(BM_PixelBufferCopyArea)->Arg(1)->Arg(-1)->ArgName("dy")->Unit(benchmark::kMillisecond);

}  // namespace

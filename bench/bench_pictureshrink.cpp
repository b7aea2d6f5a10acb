// Shrinking a received 12-megapixel whiteboard picture (4000 x 3000 JPEG to
// the 3000-pixel limit, written back over the file) beside the same library
// calls alone: libjpeg decoding from memory, swscale, libjpeg encoding to
// memory, no file work.
#include <benchmark/benchmark.h>

#include <jpeglib.h>
extern "C" {
#include <libswscale/swscale.h>
}

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "services/pictureshrink.h"

namespace {

constexpr int kWidth = 4000;
constexpr int kHeight = 3000;
// Bounds the longer side, so the 4000 x 3000 source comes out as 3000 x 2250.
constexpr int kLimit = 3000;

// A picture with gradients and edges, so the codec has real work.
const std::string& BenchJpeg() {
  // The static lambda encodes the picture once, on the first call, and both benchmarks then work
  // from identical bytes.
  static const std::string bytes = [] {
    services::RgbPicture p;
    p.width = kWidth;
    p.height = kHeight;
    p.pixels.resize(static_cast<size_t>(kWidth) * kHeight * 3);
    for (int y = 0; y < kHeight; ++y)
      for (int x = 0; x < kWidth; ++x) {
        uint8_t* px = &p.pixels[(static_cast<size_t>(y) * kWidth + x) * 3];
        px[0] = static_cast<uint8_t>(x * 255 / kWidth);
        px[1] = static_cast<uint8_t>(y * 255 / kHeight);
        // Blue is a checkerboard of 40-pixel squares: x = 40, y = 0 gives 1 ^ 0 = 1 and 220, while
        // x = 40, y = 40 gives 1 ^ 1 = 0 and 30.
        px[2] = static_cast<uint8_t>(((x / 40) ^ (y / 40)) & 1 ? 220 : 30);
      }
    std::string out, why;
    if (!services::EncodeJpeg(p, 90, &out, &why)) std::abort();
    return out;
  }();
  return bytes;
}

void BM_ShrinkPictureFile(benchmark::State& state) {
  // The process id in the name keeps two runs at the same time from writing over each other's
  // picture.
  const std::string dir = std::filesystem::temp_directory_path() / ("korvana_bench_shrink_" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string path = dir + "/picture.jpg";
  for (auto _ : state) {
    // Shrinking overwrites the file, so the large picture has to be put back before each
    // iteration, with the clock stopped.
    state.PauseTiming();
    // The unnamed stream is destroyed at the end of this statement, which flushes and closes the
    // file before timing resumes.
    std::ofstream(path, std::ios::binary | std::ios::trunc) << BenchJpeg();
    state.ResumeTiming();
    std::string why;
    if (services::ShrinkPictureFile(path, kLimit, &why) != services::ShrinkResult::kShrunk)
      state.SkipWithError(why.c_str());
  }
  std::filesystem::remove_all(dir);
}
BENCHMARK(BM_ShrinkPictureFile)->Unit(benchmark::kMillisecond);

void BM_LibraryCallsAlone(benchmark::State& state) {
  const std::string& jpeg = BenchJpeg();
  // Multiplying before dividing keeps the integer result exact: 3000 * 3000 / 4000 = 2250.
  const int outW = kLimit, outH = kLimit * kHeight / kWidth;
  // Both pixel buffers are allocated once outside the loop, so their allocation is not part of the
  // figure.
  std::vector<uint8_t> rgb(static_cast<size_t>(kWidth) * kHeight * 3), scaled(static_cast<size_t>(outW) * outH * 3);
  for (auto _ : state) {
    jpeg_decompress_struct d;
    jpeg_error_mgr derr;
    d.err = jpeg_std_error(&derr);
    jpeg_create_decompress(&d);
    jpeg_mem_src(&d, reinterpret_cast<const unsigned char*>(jpeg.data()), jpeg.size());
    jpeg_read_header(&d, TRUE);
    // jpeg_read_header fills in default output settings, so the colour space must be set after it
    // and before decompression starts.
    d.out_color_space = JCS_RGB;
    jpeg_start_decompress(&d);
    while (d.output_scanline < d.output_height) {
      // Each row is decoded straight into its place in rgb; output_scanline moves on by the rows
      // read, which also ends the loop.
      JSAMPROW row = rgb.data() + static_cast<size_t>(d.output_scanline) * kWidth * 3;
      jpeg_read_scanlines(&d, &row, 1);
    }
    jpeg_finish_decompress(&d);
    jpeg_destroy_decompress(&d);

    SwsContext* sws = sws_getContext(kWidth, kHeight, AV_PIX_FMT_RGB24, outW, outH, AV_PIX_FMT_RGB24, SWS_BICUBIC,
                                     nullptr, nullptr, nullptr);
    const uint8_t* src[1] = {rgb.data()};
    const int srcStride[1] = {kWidth * 3};
    uint8_t* dst[1] = {scaled.data()};
    const int dstStride[1] = {outW * 3};
    sws_scale(sws, src, srcStride, 0, kHeight, dst, dstStride);
    sws_freeContext(sws);

    jpeg_compress_struct c;
    jpeg_error_mgr cerr;
    c.err = jpeg_std_error(&cerr);
    jpeg_create_compress(&c);
    // A null buffer with size 0 makes libjpeg allocate the output itself; the caller owns it and
    // frees it below.
    unsigned char* out = nullptr;
    unsigned long outSize = 0;
    jpeg_mem_dest(&c, &out, &outSize);
    c.image_width = outW;
    c.image_height = outH;
    c.input_components = 3;
    c.in_color_space = JCS_RGB;
    // The defaults depend on in_color_space, so that is set first, and the quality comes
    // afterwards because this call would reset it.
    jpeg_set_defaults(&c);
    jpeg_set_quality(&c, 100, TRUE);
    jpeg_start_compress(&c, TRUE);
    while (c.next_scanline < c.image_height) {
      JSAMPROW row = scaled.data() + static_cast<size_t>(c.next_scanline) * outW * 3;
      jpeg_write_scanlines(&c, &row, 1);
    }
    // Finishing flushes the last bytes and stores the final pointer and size, so outSize is read
    // only after this.
    jpeg_finish_compress(&c);
    jpeg_destroy_compress(&c);
    benchmark::DoNotOptimize(outSize);
    std::free(out);
  }
}
BENCHMARK(BM_LibraryCallsAlone)->Unit(benchmark::kMillisecond);

}  // namespace

// Screen-share decoding on a 1920x1080 32-bit desktop, text-like and
// photo-like: Tight updates (made by our encoders) decoded by the client
// reader into a pixel buffer, beside bare zlib inflate and libjpeg-turbo
// decoding of the same compressed bytes (the other encodings are in
// bench_rfbdecode); codec-video
// (encoding 8) frames decoded by our decoder beside bare libavcodec on the
// same frames, alone and followed by libyuv's conversion to RGB and the copy
// into the framebuffer (the same work as ours).
#include <benchmark/benchmark.h>
#include <zlib.h>

#include <cstdio>
#include <jpeglib.h>

extern "C" {
#include <libavcodec/avcodec.h>
}
#include <libyuv/convert_argb.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

#include "rfb/encodings.h"
#include "rfb/pixelbuffer.h"
#include "rfbupdates.h"
#include "vnchost/cvnchostinstream.h"
#include "vncview/cvncclientmsgreader.h"
#include "wvideo/videocodec.h"

namespace {

constexpr int kWidth = 1920;
constexpr int kHeight = 1080;
constexpr size_t kFrameBytes = static_cast<size_t>(kWidth) * kHeight * 4;

const rfb::PixelFormat kRgb888(32, 24, false, true, 255, 255, 255, 16, 8, 0);

// 0: text-like (flat background, glyph strokes, a few coloured blocks);
// 1: photo-like (smooth shading with grain).
std::unique_ptr<rfb::ManagedPixelBuffer> MakeDesktop(int kind, int frame = 0) {
  auto pb = std::make_unique<rfb::ManagedPixelBuffer>(kRgb888, kWidth, kHeight);
  int stride = 0;
  uint8_t* p = pb->pixelsForWrite(pb->getRect(), &stride);
  std::mt19937 rng(7 + frame);
  for (int y = 0; y < kHeight; y++) {
    for (int x = 0; x < kWidth; x++) {
      uint32_t px;
      if (kind == 0) {
        const bool glyph = ((x / 3 + y / 5 + frame) % 11 == 0) && (y % 18 < 14) && (x % 600 < 500);
        px = glyph ? 0x00202020u : (x / 600) % 2 ? 0x00f0f0f0u : 0x00d0e0f0u;
      } else {
        const uint32_t n = rng() % 20;
        px = std::min(255u, (x * 200 / kWidth + n + frame)) << 16 | std::min(255u, (y * 200 / kHeight + n)) << 8 |
             std::min(255u, static_cast<uint32_t>((x + y) / 16 + n));
      }
      std::memcpy(p + (static_cast<size_t>(y) * stride + x) * 4, &px, 4);
    }
  }
  return pb;
}

std::vector<std::vector<uint8_t>> EncodeUpdates(int encoding, const std::vector<rfb::ImageGetter*>& desktops) {
  if (encoding == rfb::encodingVideo) WVideo::VideoCodecLoader().Load(nullptr);
  return rfbbench::EncodeUpdates(encoding, kRgb888, kWidth, kHeight, desktops);
}

std::vector<uint8_t> EncodeUpdate(int encoding, rfb::ImageGetter* desktop) {
  return EncodeUpdates(encoding, {desktop})[0];
}

// The viewer's side, drawing into a framebuffer of the desktop's size.
struct DrawingHandler : rfbbench::Drawing {
  DrawingHandler() : Drawing(kRgb888, kWidth, kHeight) {}
};

// Decodes the updates in turn with a fresh reader (fresh zlib streams and
// codec decoder, as the first update starts them).
void DecodeUpdates(DrawingHandler& handler, const std::vector<std::vector<uint8_t>>& updates) {
  vnchost::CVNCHostInStream is;
  vncview::CVNCClientMsgReader reader(&handler, &handler, &is);
  for (const auto& u : updates) {
    is.SetData(u.data(), u.size());
    while (is.HasData()) reader.readMsg();
  }
}

void DecodeLoop(benchmark::State& state, const std::vector<uint8_t>& update) {
  DrawingHandler handler;
  const std::vector<std::vector<uint8_t>> updates{update};
  for (auto _ : state) DecodeUpdates(handler, updates);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kFrameBytes));
  state.counters["compressed"] = static_cast<double>(update.size());
}


void DecodeJpeg(jpeg_decompress_struct* d, const std::vector<uint8_t>& j, std::vector<uint8_t>& row) {
  jpeg_mem_src(d, j.data(), static_cast<unsigned long>(j.size()));
  jpeg_read_header(d, TRUE);
  d->out_color_space = JCS_RGB;
  jpeg_start_decompress(d);
  while (d->output_scanline < d->output_height) {
    JSAMPROW r = row.data();
    jpeg_read_scanlines(d, &r, 1);
  }
  jpeg_finish_decompress(d);
}

void BM_TightDecode(benchmark::State& state) {
  auto desk = MakeDesktop(static_cast<int>(state.range(0)));
  DecodeLoop(state, EncodeUpdate(rfb::encodingTight, desk.get()));
}
BENCHMARK(BM_TightDecode)->Arg(0)->Arg(1)->ArgName("photo")->Unit(benchmark::kMillisecond);

// The same Tight update's zlib data inflated and its JPEG images decoded
// with nothing else done.
void BM_TightBareZlibAndJpeg(benchmark::State& state) {
  auto desk = MakeDesktop(static_cast<int>(state.range(0)));
  const rfbbench::TightParts parts = rfbbench::SplitTight(EncodeUpdate(rfb::encodingTight, desk.get()));
  std::vector<uint8_t> out(1 << 20);
  std::vector<uint8_t> row(kWidth * 3);
  jpeg_decompress_struct d;
  jpeg_error_mgr err;
  d.err = jpeg_std_error(&err);
  jpeg_create_decompress(&d);
  for (auto _ : state) {
    for (const auto& z : parts.zlib) benchmark::DoNotOptimize(rfbbench::InflateAll(z, out));
    for (const auto& j : parts.jpegs) DecodeJpeg(&d, j, row);
  }
  jpeg_destroy_decompress(&d);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(kFrameBytes));
  state.counters["jpegs"] = static_cast<double>(parts.jpegs.size());
}
BENCHMARK(BM_TightBareZlibAndJpeg)->Arg(0)->Arg(1)->ArgName("photo")->Unit(benchmark::kMillisecond);

// Encoding-8 frames of the photo-like desktop, moving, from our encoder.
std::vector<std::vector<uint8_t>> VideoUpdates(int n) {
  std::vector<std::unique_ptr<rfb::ManagedPixelBuffer>> desks;
  std::vector<rfb::ImageGetter*> frames;
  for (int i = 0; i < n; i++) {
    desks.push_back(MakeDesktop(1, i));
    frames.push_back(desks.back().get());
  }
  return EncodeUpdates(rfb::encodingVideo, frames);
}

// The video rows run each pass of the frames on a fresh decoder (warm:0) or
// on one decoder for all passes, as a running connection does (warm:1; the
// first frame is a key frame, so each pass starts the picture afresh).
void BM_VideoDecode(benchmark::State& state) {
  const auto updates = VideoUpdates(8);
  DrawingHandler handler;
  if (state.range(0) == 0) {
    for (auto _ : state) DecodeUpdates(handler, updates);
  } else {
    vnchost::CVNCHostInStream is;
    vncview::CVNCClientMsgReader reader(&handler, &handler, &is);
    for (auto _ : state)
      for (const auto& u : updates) {
        is.SetData(u.data(), u.size());
        while (is.HasData()) reader.readMsg();
      }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(updates.size()));
}
BENCHMARK(BM_VideoDecode)->Arg(0)->Arg(1)->ArgName("warm")->Unit(benchmark::kMillisecond);

// The coded frames of the updates, with libavcodec's zeroed padding behind.
std::vector<std::vector<uint8_t>> CodedFrames(const std::vector<std::vector<uint8_t>>& updates) {
  std::vector<std::vector<uint8_t>> frames;
  for (const auto& u : updates) {
    // update header 4, rectangle header 12, payload length 4, L 4, codec byte.
    std::vector<uint8_t> f(u.begin() + 25, u.end());
    f.resize(f.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    frames.push_back(std::move(f));
  }
  return frames;
}

// Decodes the frames with bare libavcodec, a fresh decoder per pass or one
// for all as the reader's decoder is (warm), and hands each picture to `use`.
template <typename Use>
void BareLibavcodec(benchmark::State& state, Use use) {
  auto frames = CodedFrames(VideoUpdates(8));
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  const bool warm = state.range(0) != 0;
  AVCodecContext* ctx = nullptr;
  for (auto _ : state) {
    if (!ctx) {
      ctx = avcodec_alloc_context3(codec);
      avcodec_open2(ctx, codec, nullptr);
    }
    for (auto& f : frames) {
      pkt->data = f.data();
      pkt->size = static_cast<int>(f.size() - AV_INPUT_BUFFER_PADDING_SIZE);
      avcodec_send_packet(ctx, pkt);
      while (avcodec_receive_frame(ctx, frame) == 0) use(frame);
    }
    if (!warm) avcodec_free_context(&ctx);
  }
  avcodec_free_context(&ctx);
  av_frame_free(&frame);
  av_packet_free(&pkt);
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(frames.size()));
}

// The same frames through bare libavcodec (no conversion to RGB).
void BM_VideoBareLibavcodec(benchmark::State& state) {
  BareLibavcodec(state, [](AVFrame* frame) { benchmark::DoNotOptimize(frame->data[0]); });
}
BENCHMARK(BM_VideoBareLibavcodec)->Arg(0)->Arg(1)->ArgName("warm")->Unit(benchmark::kMillisecond);

// The same work as the viewer's: bare libavcodec, then libyuv's I420 to
// 32-bit RGB conversion (rows bottom-up, as our RGB pictures are) into a
// picture that is copied into the framebuffer.
void BM_VideoBareLibavcodecToRgb(benchmark::State& state) {
  DrawingHandler handler;
  std::vector<uint8_t> rgb(kFrameBytes);
  const rfb::RectDataInfo info;
  BareLibavcodec(state, [&](AVFrame* f) {
    libyuv::I420ToARGB(f->data[0], f->linesize[0], f->data[1], f->linesize[1], f->data[2], f->linesize[2],
                       rgb.data() + (kHeight - 1) * kWidth * 4, -kWidth * 4, kWidth, kHeight);
    handler.putImage(rfb::Rect(0, 0, kWidth, kHeight), rgb.data(), info);
  });
}
BENCHMARK(BM_VideoBareLibavcodecToRgb)->Arg(0)->Arg(1)->ArgName("warm")->Unit(benchmark::kMillisecond);

}  // namespace

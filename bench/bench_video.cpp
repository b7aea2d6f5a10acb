// Video stages beside the bare library calls doing the same work: picture
// conversion through the image converter vs libyuv; conversion, rotation and
// scaling through the video processor vs the same libyuv calls; and 720p30
// H.264 through the x264 encoder wrapper vs bare x264 on the same I420
// pictures. Nothing is allocated per picture after the first (the processor
// rows count it).
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

extern "C" {
#include <x264.h>
}

#include "libyuv/convert.h"
#include "libyuv/convert_from.h"
#include "libyuv/rotate.h"
#include "libyuv/scale.h"
#include "testing/allocationcounter.h"
#include "vcodecwrapper/x264encoder.h"
#include "videobench.h"
#include "wvideo/imageconverter.h"
#include "wvideo/videoprocessor.h"

namespace {

using namespace videobench;

// Times the same picture work twice, once through a project class and once through direct library
// calls, so the gap between two rows is what the class costs. Pictures, buffers, formats and
// encoders are made before the timed loops. The processor row and its libyuv twin share the
// kProcCases table, and the libyuv row first asks a processor for its sizes so that both make
// pictures of the same dimensions. Formats come from hand-filled headers, with an image size of
// 1,382,400 bytes for 12-bit I420 and 3,686,400 for 32-bit BGRA.
BITMAPINFOHEADER Bmi(uint32_t compression, uint16_t bits) {
  BITMAPINFOHEADER b;
  b.biWidth = kW;
  b.biHeight = kH;
  b.biPlanes = 1;
  b.biBitCount = bits;
  b.biCompression = compression;
  b.biSizeImage = static_cast<uint32_t>(kW) * kH * bits / 8;
  return b;
}

std::vector<uint8_t> Bgra() {
  std::vector<uint8_t> p(static_cast<size_t>(kW) * kH * 4);
  // The bytes change along a row and again with each 512-byte block, so the picture is not flat,
  // yet it is the same in every run.
  for (size_t i = 0; i < p.size(); ++i) p[i] = static_cast<uint8_t>((i * 7) ^ (i >> 9));
  return p;
}


void BM_ConverterBgraToI420(benchmark::State& state) {
  const std::vector<uint8_t> src = Bgra();
  std::vector<uint8_t> dst(static_cast<size_t>(kW) * kH * 3 / 2);
  WImageFilter::TlibyuvConverter c;
  const BITMAPINFOHEADER in = Bmi(kFourCCBGRA, 32);
  const BITMAPINFOHEADER out = Bmi(kFourCCI420, 12);
  c.SetBmpInfo(&in, &out, 0);
  for (auto _ : state) {
    benchmark::DoNotOptimize(c.Convert(src.data(), static_cast<uint32_t>(src.size()), kW * 4, dst.data(), kW));
  }
}
BENCHMARK(BM_ConverterBgraToI420);

void BM_LibyuvArgbToI420(benchmark::State& state) {
  const std::vector<uint8_t> src = Bgra();
  std::vector<uint8_t> dst(static_cast<size_t>(kW) * kH * 3 / 2);
  uint8_t* y = dst.data();
  // The planes lie back to back: Y takes 921,600 bytes, so U starts there and V starts 230,400
  // bytes later, at 1,152,000.
  uint8_t* u = y + kW * kH;
  uint8_t* v = u + kW * kH / 4;
  for (auto _ : state) {
    benchmark::DoNotOptimize(libyuv::ARGBToI420(src.data(), kW * 4, y, kW, u, kW / 2, v, kW / 2, kW, kH));
  }
}
BENCHMARK(BM_LibyuvArgbToI420);

void BM_ConverterI420ToBgraFlipped(benchmark::State& state) {
  const std::vector<uint8_t> src = I420Frames(1)[0];
  std::vector<uint8_t> dst(static_cast<size_t>(kW) * kH * 4);
  WImageFilter::TlibyuvConverter c;
  const BITMAPINFOHEADER in = Bmi(kFourCCI420, 12);
  const BITMAPINFOHEADER out = Bmi(kFourCCBGRA, 32);
  c.SetBmpInfo(&in, &out, 1);
  for (auto _ : state) {
    benchmark::DoNotOptimize(c.Convert(src.data(), static_cast<uint32_t>(src.size()), kW, dst.data(), kW * 4));
  }
}
BENCHMARK(BM_ConverterI420ToBgraFlipped);

void BM_LibyuvI420ToArgbFlipped(benchmark::State& state) {
  const std::vector<uint8_t> src = I420Frames(1)[0];
  std::vector<uint8_t> dst(static_cast<size_t>(kW) * kH * 4);
  const uint8_t* y = src.data();
  const uint8_t* u = y + kW * kH;
  const uint8_t* v = u + kW * kH / 4;
  for (auto _ : state) {
    // A negative height makes libyuv turn the picture upside down while converting, to match the
    // converter being set up with 1 as its last argument.
    benchmark::DoNotOptimize(libyuv::I420ToARGB(y, kW, u, kW / 2, v, kW / 2, dst.data(), kW * 4, kW, -kH));
  }
}
BENCHMARK(BM_LibyuvI420ToArgbFlipped);

EncParam Params() {
  EncParam p;
  p.nEncoderID = kVideoCodecH264;
  p.nEncoderMode = 1;
  p.nFrameRate = kFps;
  p.nVBRQuality = 80;
  p.nBitRate = kBitRate;
  p.nKeyFrameInterval = 60;
  p.nEncoderProfile = 2;
  return p;
}

// The processor's work on one 1280 x 720 camera picture, without its
// threads: what a case asks of it (colour conversion, a quarter turn, a
// scale-down for a lower bit rate) against the same libyuv calls.
struct ProcCase {
  uint32_t compression;
  uint16_t bits;
  uint32_t rotation;
  uint32_t scaledBitRate;  // 0: no scaling
};
// Both picture benchmarks index this table with state.range(0), so a row added here is measured
// only once their DenseRange(0, 2) grows too.
constexpr ProcCase kProcCases[] = {
    {kFourCCBGRA, 32, 90, 300000},  // conversion, rotation and scaling
    {kFourCCI420, 12, 90, 0},       // rotation alone
    {kFourCCI420, 12, 0, 300000},   // scaling alone
};

// The processor at 2 Mbit/s with the case's input, rotation and scaling.
void SetUpProcessor(WVideo::CVideoProcessor& proc, const ProcCase& c) {
  const BITMAPINFOHEADER in = Bmi(c.compression, c.bits);
  EncParam p;
  p.nEncoderID = kVideoCodecH264;
  p.nFrameRate = 30;
  p.nBitRate = 2000000;
  p.nRotation = c.rotation;
  proc.SetParam(1, &in, 30, 0, 0, 0, &p);
  // The lower rate is applied as a change on top of the 2,000,000 record, so it has to come after
  // SetParam.
  if (c.scaledBitRate != 0) proc.SetVideoBitRate(c.scaledBitRate);
}

void BM_ProcessorPicture(benchmark::State& state) {
  const ProcCase& c = kProcCases[state.range(0)];
  WVideo::CVideoProcessor proc(1, nullptr, nullptr);
  SetUpProcessor(proc, c);
  std::vector<uint8_t> picture = c.compression == kFourCCBGRA ? Bgra() : I420Frames(1)[0];
  proc.ProcessData(picture.data(), static_cast<uint32_t>(picture.size()));  // warm-up
  // Taken after the warm-up picture, so that allocations made once, on the first picture, stay out
  // of the count.
  const long before = testing_support::HeapAllocations();
  for (auto _ : state) {
    proc.ProcessData(picture.data(), static_cast<uint32_t>(picture.size()));
    benchmark::ClobberMemory();
  }
  const BITMAPINFOHEADER out = proc.EncoderFormat();
  state.counters["allocs/picture"] =
      static_cast<double>(testing_support::HeapAllocations() - before) / static_cast<double>(state.iterations());
  state.SetLabel(std::to_string(out.biWidth) + "x" + std::to_string(out.biHeight));
}
BENCHMARK(BM_ProcessorPicture)->DenseRange(0, 2);

void BM_LibyuvPicture(benchmark::State& state) {
  const ProcCase& c = kProcCases[state.range(0)];
  // The sizes the processor chose for the same case.
  WVideo::CVideoProcessor proc(1, nullptr, nullptr);
  SetUpProcessor(proc, c);
  // mid is the picture size before scaling and out the size after it. This processor is never
  // given a picture; it is here for these two sizes.
  const BITMAPINFOHEADER mid = proc.EncodeInputFormat();
  const BITMAPINFOHEADER out = proc.EncoderFormat();

  std::vector<uint8_t> picture = c.compression == kFourCCBGRA ? Bgra() : I420Frames(1)[0];
  const size_t cap = static_cast<size_t>(kW) * kH * 3;
  std::vector<uint8_t> a(cap), b(cap);
  // Splits a packed I420 picture into its planes. The halves round down, so w and h have to be
  // even; for 720 x 1280 U starts at 921,600 and V at 1,152,000.
  auto planes = [](uint8_t* base, int w, int h, uint8_t** y, uint8_t** u, uint8_t** v) {
    *y = base;
    *u = base + static_cast<size_t>(w) * h;
    *v = *u + static_cast<size_t>(w / 2) * (h / 2);
  };
  const long before = testing_support::HeapAllocations();
  for (auto _ : state) {
    // cur follows the newest picture from step to step. With all three steps it goes from the
    // input to a, then to b, then back to a; with a single step the result lands in a. The input
    // is never written, so each iteration starts from the same data.
    uint8_t* cur = picture.data();
    uint8_t *y, *u, *v, *dy, *du, *dv;
    if (c.compression == kFourCCBGRA) {
      planes(a.data(), kW, kH, &y, &u, &v);
      libyuv::ARGBToI420(picture.data(), kW * 4, y, kW, u, kW / 2, v, kW / 2, kW, kH);
      cur = a.data();
    }
    if (c.rotation != 0) {
      // Takes the scratch picture that cur is not in, so source and destination never overlap. If
      // cur is still the input picture, a is taken.
      uint8_t* target = cur == a.data() ? b.data() : a.data();
      planes(cur, kW, kH, &y, &u, &v);
      planes(target, mid.biWidth, mid.biHeight, &dy, &du, &dv);
      // A quarter turn swaps the sides, so the destination strides come from mid and not from kW.
      // The cast holds because libyuv's RotationMode values are the angles in degrees.
      libyuv::I420Rotate(y, kW, u, kW / 2, v, kW / 2, dy, mid.biWidth, du, mid.biWidth / 2, dv, mid.biWidth / 2, kW,
                         kH, static_cast<libyuv::RotationMode>(c.rotation));
      cur = target;
    }
    if (out.biWidth != mid.biWidth || out.biHeight != mid.biHeight) {
      uint8_t* target = cur == a.data() ? b.data() : a.data();
      planes(cur, mid.biWidth, mid.biHeight, &y, &u, &v);
      planes(target, out.biWidth, out.biHeight, &dy, &du, &dv);
      libyuv::I420Scale(y, mid.biWidth, u, mid.biWidth / 2, v, mid.biWidth / 2, mid.biWidth, mid.biHeight, dy,
                        out.biWidth, du, out.biWidth / 2, dv, out.biWidth / 2, out.biWidth, out.biHeight,
                        libyuv::kFilterBox);
      cur = target;
    }
    benchmark::DoNotOptimize(cur);
    benchmark::ClobberMemory();
  }
  state.counters["allocs/picture"] =
      static_cast<double>(testing_support::HeapAllocations() - before) / static_cast<double>(state.iterations());
  state.SetLabel(std::to_string(out.biWidth) + "x" + std::to_string(out.biHeight));
}
BENCHMARK(BM_LibyuvPicture)->DenseRange(0, 2);


void BM_X264Wrapper720p30(benchmark::State& state) {
  auto frames = I420Frames(30);
  std::vector<uint8_t> out(1 << 20);
  CVideoEncoderX264 enc;
  if (!enc.Open(Bmi(kFourCCI420, 12), Params())) {
    state.SkipWithError("x264 did not open");
    return;
  }
  size_t i = 0;
  for (auto _ : state) {
    VideoCodecFrame f;
    // The index wraps over the 30 pictures, so a long run encodes the same ones again. f is filled
    // anew each time, with nOutLen set to the full 1,048,576 bytes of room.
    f.pIn = frames[i++ % frames.size()].data();
    f.nInLen = static_cast<uint32_t>(frames[0].size());
    f.pOut = out.data();
    f.nOutLen = static_cast<uint32_t>(out.size());
    benchmark::DoNotOptimize(enc.Compress(&f));
  }
}
BENCHMARK(BM_X264Wrapper720p30)->Unit(benchmark::kMillisecond);

// Bare x264 with the parameters the wrapper builds for the same record.
void BM_BareX264720p30(benchmark::State& state) {
  auto frames = I420Frames(30);
  x264_t* h = videobench::OpenBareX264();
  if (h == nullptr) {
    state.SkipWithError("x264 did not open");
    return;
  }
  std::vector<uint8_t> out(1 << 20);
  size_t i = 0;
  for (auto _ : state) {
    uint8_t* data = frames[i++ % frames.size()].data();
    // i has already moved on in the line above, so the first picture is passed 1, and the number
    // keeps growing when the picture index wraps.
    videobench::EncodeBareX264(h, data, static_cast<int64_t>(i), out);
    benchmark::DoNotOptimize(out.data());
  }
  x264_encoder_close(h);
}
BENCHMARK(BM_BareX264720p30)->Unit(benchmark::kMillisecond);

}  // namespace

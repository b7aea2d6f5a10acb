// OpenH264: the parameter mapping of layered encoding, layers laid out base
// first with each layer decodable on its own, libavcodec decoding every
// frame with the SPS the mapping names, output that never passes the
// caller's buffer, and a decoder that writes no file of its own.
#include "openh264/openh264codec.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

#include "codectestutil.h"

namespace {

using codectest::CheckI420;
using codectest::CheckI420Scaled;
using codectest::LogCapture;
using codectest::PatternI420;

EncParam Params(uint32_t mode, uint32_t bitRate, uint8_t spatial = 0, uint32_t quality = 80) {
  EncParam p;
  p.nEncoderID = kVideoCodecH264;
  p.nEncoderMode = mode;
  p.nFrameRate = 15;
  p.nVBRQuality = quality;
  p.nQuality = 100;
  p.nBitRate = bitRate;
  p.nKeyFrameInterval = 30;
  if (spatial > 0) {
    p.cSvc = 1;
    p.cTemporalLayerNum = 1;
    p.cSpatialLayerNum = spatial;
  }
  return p;
}

TEST(OpenH264EncoderTest, ParameterMapping) {
  struct Layer {
    int w, h, rate;
  };
  struct Case {
    int w, h;
    EncParam p;
    int maxRate, target, minQp, maxQp, layerQp;
    std::vector<Layer> layers;
  } cases[] = {
      // One layer in bit-rate mode.
      {640, 480, Params(1, 500000), 500000, 500000, 16, 40, 26, {{640, 480, 500000}}},
      // Two spatial layers: M = 1 100 000, B = M / 2.
      {1280, 720, Params(1, 1000000, 2), 1100000, 1210000, 16, 40, 26, {{848, 480, 550000}, {1280, 720, 660000}}},
      // Three: 2/10, 3/10, 5/10 of M = 1 200 000.
      {1280, 720, Params(1, 1000000, 3), 1200000, 1200000, 16, 40, 26,
       {{560, 320, 240000}, {848, 480, 360000}, {1280, 720, 600000}}},
      // Four: M = 1 300 000, B = M / 5.
      {1280, 720, Params(1, 1000000, 4), 1300000, 260000 + 312000 + 374400 + 449280, 16, 40, 26,
       {{368, 208, 260000}, {560, 320, 312000}, {848, 480, 374400}, {1280, 720, 449280}}},
      // Quality mode: q = 15, clamped from 6.
      {320, 240, Params(0, 300000, 0, 90), 300000, 300000, 7, 23, 15, {{320, 240, 300000}}},
      // Quality mode at quality 20: q = 41.
      {320, 240, Params(0, 300000, 0, 20), 300000, 300000, 33, 49, 41, {{320, 240, 300000}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " layers " << c.layers.size());
    SEncParamExt e{};
    ASSERT_TRUE(CVideoEncoderOpenH264::BuildParams(c.w, c.h, c.p, &e));
    EXPECT_EQ(c.maxRate, e.iMaxBitrate);
    EXPECT_EQ(c.target, e.iTargetBitrate);
    EXPECT_EQ(c.minQp, e.iMinQp);
    EXPECT_EQ(c.maxQp, e.iMaxQp);
    EXPECT_EQ(c.p.nEncoderMode == 0 ? RC_QUALITY_MODE : RC_BITRATE_MODE, e.iRCMode);
    EXPECT_EQ(static_cast<int>(c.layers.size()), e.iSpatialLayerNum);
    EXPECT_EQ(c.p.nEncoderMode == 0, e.bEnableAdaptiveQuant);
    EXPECT_TRUE(e.bPrefixNalAddingCtrl);
    EXPECT_TRUE(e.bEnableDenoise);
    EXPECT_FALSE(e.bEnableFrameSkip);
    EXPECT_EQ(30u, e.uiIntraPeriod);
    EXPECT_EQ(c.w * c.h > 307200 ? 2 : 1, e.iMultipleThreadIdc);
    for (size_t i = 0; i < c.layers.size(); ++i) {
      const SSpatialLayerConfig& l = e.sSpatialLayers[i];
      EXPECT_EQ(c.layers[i].w, l.iVideoWidth) << i;
      EXPECT_EQ(c.layers[i].h, l.iVideoHeight) << i;
      EXPECT_EQ(c.layers[i].rate, l.iSpatialBitrate) << i;
      EXPECT_EQ(2 * c.layers[i].rate, l.iMaxSpatialBitrate) << i;
      EXPECT_EQ(i == 0 ? PRO_HIGH : PRO_SCALABLE_HIGH, l.uiProfileIdc) << i;
      EXPECT_EQ(c.layerQp, l.iDLayerQp) << i;
    }
  }
  SEncParamExt e{};
  EXPECT_FALSE(CVideoEncoderOpenH264::BuildParams(1280, 720, Params(1, 1000000, 5), &e));
}

TEST(OpenH264EncoderTest, RefusesFormatsOtherThanI420) {
  LogCapture log;
  CVideoEncoderOpenH264 enc;
  EXPECT_FALSE(enc.Open(Yuv420Format(320, 240, kFourCCYV12), Params(1, 300000)));
  EXPECT_TRUE(log.Contains("not supprot format,biCompression="));
  EXPECT_FALSE(enc.Open(Yuv420Format(320, 240, kFourCCNV12), Params(1, 300000)));
  EXPECT_FALSE(enc.Open(Yuv420Format(321, 240), Params(1, 300000)));
  EXPECT_TRUE(enc.Open(Yuv420Format(320, 240), Params(1, 300000)));
}

// The NAL units of an Annex-B stream.
std::vector<std::pair<const uint8_t*, size_t>> NalUnits(const std::vector<uint8_t>& s) {
  std::vector<size_t> starts;
  for (size_t i = 0; i + 3 <= s.size(); ++i)
    if (s[i] == 0 && s[i + 1] == 0 && s[i + 2] == 1) {
      starts.push_back(i + 3);
      i += 2;
    }
  std::vector<std::pair<const uint8_t*, size_t>> units;
  for (size_t k = 0; k < starts.size(); ++k) {
    size_t end = k + 1 < starts.size() ? starts[k + 1] - 3 : s.size();
    while (end > starts[k] && s[end - 1] == 0) --end;  // the next start code's leading zero
    units.emplace_back(s.data() + starts[k], end - starts[k]);
  }
  return units;
}

// The dependency (spatial) id of a unit: from the SVC extension of prefix
// (14) and extension (20) units; SPS, PPS and base slices belong to layer 0,
// subset SPS (15) to no layer (-1).
int DependencyId(const uint8_t* u, size_t n) {
  const int type = u[0] & 0x1F;
  if ((type == 14 || type == 20) && n >= 4) return (u[2] >> 4) & 7;
  if (type == 15) return -1;
  return 0;
}

// Keeps the units of layers up to `top` as an Annex-B stream.
std::vector<uint8_t> KeepLayers(const std::vector<uint8_t>& s, int top) {
  std::vector<uint8_t> out;
  for (auto [u, n] : NalUnits(s)) {
    if (DependencyId(u, n) > top) continue;
    if (top == 0 && ((u[0] & 0x1F) == 15 || (u[0] & 0x1F) == 14)) continue;
    out.insert(out.end(), {0, 0, 0, 1});
    out.insert(out.end(), u, u + n);
  }
  return out;
}

std::vector<std::vector<uint8_t>> EncodeLayered(int w, int h, uint8_t spatial, int count) {
  CVideoEncoderOpenH264 enc;
  EXPECT_TRUE(enc.Open(Yuv420Format(w, h), Params(1, 1500000, spatial)));
  std::vector<std::vector<uint8_t>> frames;
  std::vector<uint8_t> out(static_cast<size_t>(w) * h * 3);
  for (int i = 0; i < count; ++i) {
    auto pic = PatternI420(w, h, static_cast<uint64_t>(i));
    VideoCodecFrame f;
    f.pIn = pic.data();
    f.nInLen = static_cast<uint32_t>(pic.size());
    f.pOut = out.data();
    f.nOutLen = static_cast<uint32_t>(out.size());
    f.bKeyFrame = i == 0;
    EXPECT_TRUE(enc.Compress(&f)) << i;
    EXPECT_EQ(i == 0 ? 1 : 0, f.bKeyFrame) << i;
    frames.emplace_back(out.begin(), out.begin() + f.nOutLen);
  }
  return frames;
}

// Three spatial layers: each picture's units run from layer 0 up, and every
// layer decodes on its own (the base through libavcodec, the others through
// the OpenH264 decoder) to the pattern at its own size.
TEST(OpenH264EncoderTest, LayersComeInSpatialOrderAndEachDecodes) {
  const int w = 640, h = 480;
  const int sizes[3][2] = {{280, 208}, {424, 320}, {640, 480}};
  auto frames = EncodeLayered(w, h, 3, 5);
  ASSERT_EQ(5u, frames.size());
  for (size_t i = 0; i < frames.size(); ++i) {
    int last = 0;
    std::vector<int> seen(3, 0);
    for (auto [u, n] : NalUnits(frames[i])) {
      const int d = DependencyId(u, n);
      if (d < 0) continue;
      EXPECT_GE(d, last) << "frame " << i;
      last = d;
      if (d < 3) seen[static_cast<size_t>(d)]++;
    }
    for (int d = 0; d < 3; ++d) EXPECT_GT(seen[static_cast<size_t>(d)], 0) << "frame " << i << " layer " << d;
  }

  // Base layer through libavcodec: a plain H.264 stream of High profile.
  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  AVCodecContext* ctx = avcodec_alloc_context3(codec);
  ctx->flags |= AV_CODEC_FLAG_LOW_DELAY;
  ASSERT_EQ(0, avcodec_open2(ctx, codec, nullptr));
  AVPacket* pkt = av_packet_alloc();
  AVFrame* pic = av_frame_alloc();
  for (size_t i = 0; i < frames.size(); ++i) {
    std::vector<uint8_t> base = KeepLayers(frames[i], 0);
    base.resize(base.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    pkt->data = base.data();
    pkt->size = static_cast<int>(base.size() - AV_INPUT_BUFFER_PADDING_SIZE);
    ASSERT_EQ(0, avcodec_send_packet(ctx, pkt)) << i;
    ASSERT_EQ(0, avcodec_receive_frame(ctx, pic)) << i;
    ASSERT_EQ(sizes[0][0], pic->width);
    ASSERT_EQ(sizes[0][1], pic->height);
    std::vector<uint8_t> i420(static_cast<size_t>(pic->width) * pic->height * 3 / 2);
    const int pw = pic->width, ph = pic->height;
    for (int y = 0; y < ph; ++y) std::memcpy(&i420[static_cast<size_t>(y * pw)], pic->data[0] + y * pic->linesize[0], pw);
    for (int y = 0; y < ph / 2; ++y) {
      std::memcpy(&i420[static_cast<size_t>(pw * ph + y * pw / 2)], pic->data[1] + y * pic->linesize[1], pw / 2);
      std::memcpy(&i420[static_cast<size_t>(pw * ph * 5 / 4 + y * pw / 2)], pic->data[2] + y * pic->linesize[2], pw / 2);
    }
    const auto r = CheckI420Scaled(i420.data(), pw, ph, w, h);
    EXPECT_TRUE(r.pass) << "base layer frame " << i << ": " << r.reason;
  }
  EXPECT_EQ(FF_PROFILE_H264_HIGH, ctx->profile);
  av_frame_free(&pic);
  av_packet_free(&pkt);
  avcodec_free_context(&ctx);

  // Layers 1 and 2 through the OpenH264 decoder, which hands each picture
  // out one call late (it holds pictures of a High-profile stream back for
  // reordering).
  for (int top = 1; top <= 2; ++top) {
    CVideoDecoderOpenH264 dec;
    ASSERT_TRUE(dec.Open(Yuv420Format(sizes[top][0], sizes[top][1])));
    std::vector<uint8_t> out(static_cast<size_t>(w) * h * 3 / 2);
    for (size_t i = 0; i < frames.size(); ++i) {
      std::vector<uint8_t> s = KeepLayers(frames[i], top);
      VideoCodecFrame f;
      f.pIn = s.data();
      f.nInLen = static_cast<uint32_t>(s.size());
      f.pOut = out.data();
      f.nOutLen = static_cast<uint32_t>(out.size());
      const bool ok = dec.Decompress(&f);
      if (i == 0) continue;
      ASSERT_TRUE(ok) << "layer " << top << " frame " << i;
      ASSERT_EQ(static_cast<uint32_t>(sizes[top][0] * sizes[top][1] * 3 / 2), f.nOutLen);
      const auto r = CheckI420Scaled(out.data(), sizes[top][0], sizes[top][1], w, h);
      EXPECT_TRUE(r.pass) << "layer " << top << " frame " << i << ": " << r.reason;
    }
  }
}

// A capacity below the encoded frame fails the frame; nothing is written.
TEST(OpenH264EncoderTest, OutputLargerThanTheCapacityFailsTheFrame) {
  CVideoEncoderOpenH264 enc;
  ASSERT_TRUE(enc.Open(Yuv420Format(320, 240), Params(1, 500000)));
  auto pic = PatternI420(320, 240, 0);
  std::vector<uint8_t> out(64, 0x77);
  VideoCodecFrame f;
  f.pIn = pic.data();
  f.nInLen = static_cast<uint32_t>(pic.size());
  f.pOut = out.data();
  f.nOutLen = 16;
  f.bKeyFrame = 1;
  EXPECT_FALSE(enc.Compress(&f));
  EXPECT_EQ(0u, f.nOutLen);
  for (uint8_t b : out) ASSERT_EQ(0x77, b);
  // A picture shorter than the format is refused, not read past.
  VideoCodecFrame s;
  s.pIn = pic.data();
  s.nInLen = static_cast<uint32_t>(pic.size() - 1);
  s.pOut = out.data();
  s.nOutLen = static_cast<uint32_t>(out.size());
  EXPECT_FALSE(enc.Compress(&s));
}

// The decoder row: I420 and YV12, a buffer too small fails without writing,
// and decoding leaves no file in the working directory.
TEST(OpenH264DecoderTest, DecodesThroughItsRowAndWritesNoFile) {
  char tmpl[] = "/tmp/korvana_oh264_XXXXXX";
  ASSERT_NE(nullptr, mkdtemp(tmpl));
  char old[4096];
  ASSERT_NE(nullptr, getcwd(old, sizeof old));
  ASSERT_EQ(0, chdir(tmpl));

  const int w = 320, h = 240;
  auto frames = EncodeLayered(w, h, 0, 5);
  VCodecEntry row = OpenH264CodecEntry();
  for (uint32_t fourcc : {kFourCCI420, kFourCCYV12}) {
    const BITMAPINFOHEADER fmt = Yuv420Format(w, h, fourcc);
    VCodecHandle dec = row.DecOpen(nullptr, &fmt);
    ASSERT_NE(nullptr, dec);
    std::vector<uint8_t> out(fmt.biSizeImage + 16, 0x42);
    for (size_t i = 0; i < frames.size(); ++i) {
      VideoCodecFrame f;
      f.pIn = frames[i].data();
      f.nInLen = static_cast<uint32_t>(frames[i].size());
      f.pOut = out.data();
      f.nOutLen = i == 2 ? fmt.biSizeImage - 1 : fmt.biSizeImage;
      if (i == 0) {
        // Held back for reordering: comes out with the next frame.
        EXPECT_FALSE(row.DecDecompress(dec, &f, true));
        EXPECT_EQ(0u, f.nOutLen);
        continue;
      }
      if (i == 2) {
        EXPECT_FALSE(row.DecDecompress(dec, &f, true));
        EXPECT_EQ(0u, f.nOutLen);
        for (size_t k = 0; k < out.size(); ++k) ASSERT_EQ(0x42, out[k]) << k;
        continue;
      }
      ASSERT_TRUE(row.DecDecompress(dec, &f, true)) << i;
      EXPECT_EQ(fmt.biSizeImage, f.nOutLen);
      const auto r = CheckI420(out.data(), w, h, fourcc == kFourCCYV12);
      EXPECT_TRUE(r.pass) << i << ": " << r.reason;
      for (size_t k = fmt.biSizeImage; k < out.size(); ++k) ASSERT_EQ(0x42, out[k]);
      if (i == 1) std::fill(out.begin(), out.end(), 0x42);
    }
    row.DecClose(dec);
  }
  LogCapture log;
  BITMAPINFOHEADER rgb = Yuv420Format(w, h, kFourCCBGRA);
  EXPECT_EQ(nullptr, row.DecOpen(nullptr, &rgb));
  EXPECT_EQ(1, log.Count("Invalid input format.\n"));

  std::vector<std::string> names;
  DIR* d = opendir(".");
  ASSERT_NE(nullptr, d);
  while (dirent* e = readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(n);
  }
  closedir(d);
  ASSERT_EQ(0, chdir(old));
  rmdir(tmpl);
  EXPECT_TRUE(names.empty()) << names.front();
}

}  // namespace

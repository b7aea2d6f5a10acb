// The libavcodec hardware encoder: without a DRM render node the VAAPI
// back-ends fail to open and leave nothing behind; the picture layouts are
// handed over with the right chroma order (checked through libx264 standing
// in for a hardware encoder, then libavcodec's decoder); output never passes
// the caller's buffer.
#include "ffmpeg/h264encoder.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdarg>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/drmnode.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace {

std::vector<std::string> g_log;
void CaptureLog(const char*, int, int, const char* text) { g_log.emplace_back(text); }
bool Logged(const std::string& s) {
  for (const auto& l : g_log)
    if (l.find(s) != std::string::npos) return true;
  return false;
}

constexpr int kW = 64;
constexpr int kH = 48;


EncParam Params(uint32_t mode = 1) {
  EncParam p = VCodecTrialEncParam();
  p.nEncoderMode = mode;
  return p;
}

class NoRenderNode : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() / ("korvana-nodri-ff-" + std::to_string(getpid()));
    std::filesystem::create_directories(dir_);
    setenv("KORVANA_DRI_DIR", dir_.c_str(), 1);
    g_log.clear();
    VCodecWrapper_SetLogCallback(CaptureLog);
  }
  void TearDown() override {
    VCodecWrapper_SetLogCallback(nullptr);
    unsetenv("KORVANA_DRI_DIR");
    std::filesystem::remove_all(dir_);
  }
  std::filesystem::path dir_;
};

TEST_F(NoRenderNode, VaapiBackEndsFailToOpenCleanly) {
  EXPECT_EQ("", platform::FindDrmRenderNode());
  for (int backend : {kFFBackendVaapiH264, kFFBackendVaapiH265}) {
    CH264Encoder enc;
    EXPECT_FALSE(enc.Open(VCodecTrialFormat(), VCodecTrialEncParam(), backend)) << backend;
    EXPECT_FALSE(enc.IsOpen());
    EXPECT_EQ(nullptr, enc.Context());
    VideoCodecFrame f;
    EXPECT_FALSE(enc.Compress(&f));
    enc.Close();  // safe twice
  }
  EXPECT_TRUE(Logged("configure ret is not ok"));
  // The codec-library rows: the trial open fails, so EncOpen gives nothing.
  const EncParam p = VCodecTrialEncParam();
  const BITMAPINFOHEADER f = VCodecTrialFormat();
  EXPECT_EQ(nullptr, FFVaapiH264CodecEntry().EncOpen(&p, &f));
  EXPECT_EQ(nullptr, FFVaapiH265CodecEntry().EncOpen(&p, &f));
}

TEST_F(NoRenderNode, ARenderNodeThatCannotBeOpenedDoesNotCount) {
  // A name like a render node that leads nowhere, and a folder of that name.
  std::filesystem::create_symlink(dir_ / "missing", dir_ / "renderD128");
  std::filesystem::create_directory(dir_ / "renderD129");
  EXPECT_EQ("", platform::FindDrmRenderNode());
  // Something that opens counts, and the lowest name wins.
  { FILE* f = std::fopen((dir_ / "renderD131").c_str(), "w"); ASSERT_NE(nullptr, f); std::fclose(f); }
  { FILE* f = std::fopen((dir_ / "renderD130").c_str(), "w"); ASSERT_NE(nullptr, f); std::fclose(f); }
  EXPECT_EQ((dir_ / "renderD130").string(), platform::FindDrmRenderNode());
  // A node that is no GPU: VAAPI cannot start on it and the open fails cleanly.
  CH264Encoder enc;
  EXPECT_FALSE(enc.Open(VCodecTrialFormat(), VCodecTrialEncParam(), kFFBackendVaapiH264));
  EXPECT_FALSE(enc.IsOpen());
  EXPECT_TRUE(Logged("CH264Encoder: can't create VAAPI device on"));
}

TEST_F(NoRenderNode, OpenRefusesBadFormatsSizesAndBackEnds) {
  CH264Encoder enc;
  EXPECT_FALSE(enc.Open(Yuv420Format(kW, kH, kFourCCYUYV), Params(), kFFBackendVaapiH264));
  EXPECT_TRUE(Logged("CH264Encoder: only FOURCC_I420 is supported currently."));
  EXPECT_FALSE(enc.Open(Yuv420Format(641, 480), Params(), kFFBackendVaapiH264));
  EXPECT_FALSE(enc.Open(Yuv420Format(kW, kH, kFourCCI420), Params(), 7));
  EXPECT_TRUE(Logged("CH264Encoder: can't find codec name, maybe invalid codec id 7."));
  EXPECT_FALSE(enc.Open(Yuv420Format(kW, kH, kFourCCI420), Params(), kFFBackendVideoToolboxH264));
  EXPECT_TRUE(Logged("CH264Encoder: can't find encoder for codec h264_videotoolbox"));
  EXPECT_FALSE(enc.IsOpen());
}

TEST(FFQuantisers, QualityModeBounds) {
  struct Case {
    uint32_t quality;
    int qmin, qmax;
  };
  for (const Case& k : {Case{80, 8, 14}, Case{100, 1, 4}, Case{0, 48, 51}, Case{96, 3, 6}, Case{94, 1, 7}}) {
    const FFQuantiserRange r = FFQuantisersForQuality(k.quality);
    EXPECT_EQ(k.qmin, r.qmin) << k.quality;
    EXPECT_EQ(k.qmax, r.qmax) << k.quality;
  }
  EXPECT_STREQ("h264_vaapi", FFEncoderNameForBackend(kFFBackendVaapiH264));
  EXPECT_STREQ("hevc_vaapi", FFEncoderNameForBackend(kFFBackendVaapiH265));
  EXPECT_EQ(nullptr, FFEncoderNameForBackend(8));
}

// A picture of a grey ramp with U = 60 and V = 200 everywhere, in each layout.
std::vector<uint8_t> Picture(uint32_t fourcc) {
  std::vector<uint8_t> p(kW * kH * 3 / 2);
  for (int i = 0; i < kW * kH; ++i) p[i] = static_cast<uint8_t>(16 + (i % kW) * 3);
  uint8_t* c = p.data() + kW * kH;
  const int n = kW * kH / 4;
  for (int i = 0; i < n; ++i) {
    if (fourcc == kFourCCI420 || fourcc == kFourCCIYUV) {
      c[i] = 60, c[n + i] = 200;
    } else if (fourcc == kFourCCYV12) {
      c[i] = 200, c[n + i] = 60;
    } else if (fourcc == kFourCCNV12) {
      c[2 * i] = 60, c[2 * i + 1] = 200;
    } else {  // NV21
      c[2 * i] = 200, c[2 * i + 1] = 60;
    }
  }
  return p;
}

struct LayoutCase {
  const char* name;
  uint32_t fourcc;
  int backend;  // 11: planar 4:2:0 handed over; 3: NV12 handed over
};

class FFLayouts : public ::testing::TestWithParam<LayoutCase> {};

// Each layout reaches the encoder with U and V in their places: the decoded
// picture has U 60 and V 200.
TEST_P(FFLayouts, ChromaReachesTheEncoderInItsPlace) {
  const LayoutCase k = GetParam();
  CH264Encoder enc;
  enc.SetEncoderNameForTesting("libx264");
  ASSERT_TRUE(enc.Open(Yuv420Format(kW, kH, k.fourcc), Params(0), k.backend));
  std::vector<uint8_t> pic = Picture(k.fourcc);
  std::vector<uint8_t> out(1 << 16);

  const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_H264);
  AVCodecContext* dec = avcodec_alloc_context3(codec);
  ASSERT_EQ(0, avcodec_open2(dec, codec, nullptr));
  AVPacket* pkt = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  int empty = 0;
  int decoded = 0;
  for (int i = 0; i < 80 && decoded == 0; ++i) {
    VideoCodecFrame f;
    f.pIn = pic.data();
    f.nInLen = static_cast<uint32_t>(pic.size());
    f.pOut = out.data();
    f.nOutLen = static_cast<uint32_t>(out.size());
    f.bKeyFrame = i == 0;
    ASSERT_TRUE(enc.Compress(&f));
    if (f.nOutLen == 0) {
      ++empty;  // the encoder fills its pipeline first
      continue;
    }
    std::vector<uint8_t> unit(out.begin(), out.begin() + f.nOutLen);
    unit.resize(f.nOutLen + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    pkt->data = unit.data();
    pkt->size = static_cast<int>(f.nOutLen);
    ASSERT_EQ(0, avcodec_send_packet(dec, pkt));
    while (avcodec_receive_frame(dec, frame) == 0) {
      ++decoded;
      EXPECT_EQ(kW, frame->width);
      EXPECT_NEAR(60, frame->data[1][frame->linesize[1] * 5 + 5], 4) << k.name;
      EXPECT_NEAR(200, frame->data[2][frame->linesize[2] * 5 + 5], 4) << k.name;
      EXPECT_NEAR(16 + 10 * 3, frame->data[0][frame->linesize[0] * 7 + 10], 6) << k.name;
      av_frame_unref(frame);
    }
  }
  EXPECT_GT(decoded, 0);
  av_frame_free(&frame);
  av_packet_free(&pkt);
  avcodec_free_context(&dec);
}

INSTANTIATE_TEST_SUITE_P(Layouts, FFLayouts,
                         ::testing::Values(LayoutCase{"I420_planar", kFourCCI420, kFFBackendAmfH264},
                                           LayoutCase{"IYUV_planar", kFourCCIYUV, kFFBackendAmfH264},
                                           LayoutCase{"YV12_planar", kFourCCYV12, kFFBackendAmfH264},
                                           LayoutCase{"NV12_planar", kFourCCNV12, kFFBackendAmfH264},
                                           LayoutCase{"NV21_planar", kFourCCNV21, kFFBackendAmfH264},
                                           LayoutCase{"I420_nv12", kFourCCI420, kFFBackendQsvH264},
                                           LayoutCase{"YV12_nv12", kFourCCYV12, kFFBackendQsvH264},
                                           LayoutCase{"NV12_nv12", kFourCCNV12, kFFBackendQsvH264},
                                           LayoutCase{"NV21_nv12", kFourCCNV21, kFFBackendQsvH264}),
                         [](const ::testing::TestParamInfo<LayoutCase>& i) { return std::string(i.param.name); });

// A packet larger than the caller's buffer fails the picture and nothing is
// written past the buffer.
TEST(FFEncoder, OversizePacketFailsThePictureAndNeverOverruns) {
  CH264Encoder enc;
  enc.SetEncoderNameForTesting("libx264");
  ASSERT_TRUE(enc.Open(Yuv420Format(kW, kH, kFourCCI420), Params(0), kFFBackendAmfH264));
  std::vector<uint8_t> pic = Picture(kFourCCI420);
  auto tiny = std::make_unique<uint8_t[]>(8);
  bool failed = false;
  for (int i = 0; i < 80 && !failed; ++i) {
    VideoCodecFrame f;
    f.pIn = pic.data();
    f.nInLen = static_cast<uint32_t>(pic.size());
    f.pOut = tiny.get();
    f.nOutLen = 8;
    if (!enc.Compress(&f)) {
      failed = true;
      EXPECT_EQ(0u, f.nOutLen);
    } else {
      EXPECT_EQ(0u, f.nOutLen);
    }
  }
  EXPECT_TRUE(failed);
  // A short picture is refused before it reaches the encoder.
  VideoCodecFrame f;
  f.pIn = pic.data();
  f.nInLen = static_cast<uint32_t>(pic.size() - 1);
  EXPECT_FALSE(enc.Compress(&f));
}

}  // namespace

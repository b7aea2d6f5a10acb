// The x264 encoder: libavcodec decodes every frame it makes, its SPS carries
// the profile and level the speed steps name, output never passes the
// caller's buffer, and bit-rate changes show in the encoded sizes.
#include "vcodecwrapper/x264encoder.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <memory>
#include <numeric>
#include <string>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
}

namespace {


EncParam Mode1(uint32_t bitRate, uint32_t fps = 15, uint32_t profile = 2) {
  EncParam p;
  p.nEncoderID = kVideoCodecH264;
  p.nEncoderMode = 1;
  p.nFrameRate = fps;
  p.nVBRQuality = 80;
  p.nQuality = 100;
  p.nBitRate = bitRate;
  p.nKeyFrameInterval = 50;
  p.nEncoderProfile = profile;
  return p;
}

// A moving picture: a gradient that slides, plus (when noisy) seeded noise
// that no encoder can predict, so that the rate limits bite.
class PictureSource {
 public:
  PictureSource(int w, int h, bool noisy) : w_(w), h_(h), noisy_(noisy), pic_(static_cast<size_t>(w * h * 3 / 2)) {}
  std::vector<uint8_t>& Next() {
    for (int y = 0; y < h_; ++y)
      for (int x = 0; x < w_; ++x) {
        int v = (x + y + 3 * frame_) & 0xff;
        if (noisy_) v = (v + static_cast<int>(Rand() % 64)) & 0xff;
        pic_[static_cast<size_t>(y * w_ + x)] = static_cast<uint8_t>(v);
      }
    for (size_t i = static_cast<size_t>(w_ * h_); i < pic_.size(); ++i)
      pic_[i] = static_cast<uint8_t>(128 + ((static_cast<int>(i) + frame_) % 32));
    ++frame_;
    return pic_;
  }

 private:
  uint32_t Rand() {
    seed_ = seed_ * 1103515245u + 12345u;
    return seed_ >> 16;
  }
  int w_, h_;
  bool noisy_;
  int frame_ = 0;
  uint32_t seed_ = 42;
  std::vector<uint8_t> pic_;
};

struct Encoded {
  std::vector<uint8_t> bytes;
  bool key = false;
};

Encoded EncodeOne(CVideoEncoderX264& enc, std::vector<uint8_t>& pic, bool key = false) {
  Encoded e;
  std::vector<uint8_t> out(1 << 20);
  VideoCodecFrame f;
  f.pIn = pic.data();
  f.nInLen = static_cast<uint32_t>(pic.size());
  f.pOut = out.data();
  f.nOutLen = static_cast<uint32_t>(out.size());
  f.bKeyFrame = key ? 1 : 0;
  EXPECT_TRUE(enc.Compress(&f));
  e.bytes.assign(out.begin(), out.begin() + f.nOutLen);
  e.key = f.bKeyFrame != 0;
  return e;
}

// libavcodec's H.264 decoder, fed one access unit at a time.
class Decoder {
 public:
  Decoder() {
    const AVCodec* c = avcodec_find_decoder(AV_CODEC_ID_H264);
    ctx_ = avcodec_alloc_context3(c);
    ctx_->flags |= AV_CODEC_FLAG_LOW_DELAY;
    ctx_->thread_count = 1;
    EXPECT_EQ(0, avcodec_open2(ctx_, c, nullptr));
    pkt_ = av_packet_alloc();
    frame_ = av_frame_alloc();
  }
  ~Decoder() {
    av_frame_free(&frame_);
    av_packet_free(&pkt_);
    avcodec_free_context(&ctx_);
  }
  // Decodes one unit; answers the pictures it gave (errors fail the test).
  int Decode(const std::vector<uint8_t>& unit) {
    std::vector<uint8_t> padded(unit);
    padded.resize(unit.size() + AV_INPUT_BUFFER_PADDING_SIZE, 0);
    pkt_->data = padded.data();
    pkt_->size = static_cast<int>(unit.size());
    EXPECT_EQ(0, avcodec_send_packet(ctx_, pkt_));
    return Drain();
  }
  int Flush() {
    avcodec_send_packet(ctx_, nullptr);
    return Drain();
  }
  int width = 0, height = 0;

 private:
  int Drain() {
    int n = 0;
    while (avcodec_receive_frame(ctx_, frame_) == 0) {
      EXPECT_EQ(0, frame_->decode_error_flags);
      width = frame_->width;
      height = frame_->height;
      ++n;
      av_frame_unref(frame_);
    }
    return n;
  }
  AVCodecContext* ctx_ = nullptr;
  AVPacket* pkt_ = nullptr;
  AVFrame* frame_ = nullptr;
};

// profile_idc and level_idc of the first SPS, read from the Annex B bytes.
struct SpsHead {
  int profile = -1;
  int level = -1;
};
SpsHead FindSps(const std::vector<uint8_t>& b) {
  for (size_t i = 0; i + 6 < b.size(); ++i) {
    if (b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1 && (b[i + 3] & 0x1f) == 7) return {b[i + 4], b[i + 6]};
  }
  return {};
}

// pic_init_qp of the first PPS (26 + pic_init_qp_minus26), read by hand from
// the Annex B bytes: pps_id ue, sps_id ue, entropy_coding_mode u1,
// bottom_field_pic_order u1, num_slice_groups_minus1 ue (0 here),
// num_ref_idx_l0/l1_default_minus1 ue ue, weighted_pred u1,
// weighted_bipred_idc u2, pic_init_qp_minus26 se.
int FindPicInitQp(const std::vector<uint8_t>& b) {
  for (size_t i = 0; i + 4 < b.size(); ++i) {
    if (!(b[i] == 0 && b[i + 1] == 0 && b[i + 2] == 1 && (b[i + 3] & 0x1f) == 8)) continue;
    std::vector<uint8_t> rbsp;
    for (size_t j = i + 4; j < b.size(); ++j) {
      if (j + 2 < b.size() && b[j] == 0 && b[j + 1] == 0 && b[j + 2] == 1) break;  // next start code
      if (rbsp.size() >= 2 && rbsp[rbsp.size() - 1] == 0 && rbsp[rbsp.size() - 2] == 0 && b[j] == 3) continue;
      rbsp.push_back(b[j]);
    }
    size_t pos = 0;
    auto bit = [&]() -> int {
      if (pos / 8 >= rbsp.size()) return 0;
      const int v = (rbsp[pos / 8] >> (7 - pos % 8)) & 1;
      ++pos;
      return v;
    };
    auto ue = [&]() {
      int zeros = 0;
      while (bit() == 0 && zeros < 32) ++zeros;
      int v = 0;
      for (int k = 0; k < zeros; ++k) v = (v << 1) | bit();
      return (1 << zeros) - 1 + v;
    };
    auto se = [&]() {
      const int k = ue();
      return (k & 1) ? (k + 1) / 2 : -(k / 2);
    };
    ue(), ue(), bit(), bit();
    if (ue() != 0) return -1;
    ue(), ue(), bit(), bit(), bit();
    return 26 + se();
  }
  return -1;
}

struct StepCase {
  uint32_t step;
  int profileIdc;  // the highest the step's x264 profile allows for 8-bit 4:2:0
};

class X264Steps : public ::testing::TestWithParam<StepCase> {};

TEST_P(X264Steps, EveryFrameDecodesAndTheSpsNamesTheStepsProfile) {
  const StepCase k = GetParam();
  CVideoEncoderX264 enc;
  ASSERT_TRUE(enc.Open(Yuv420Format(640, 480), Mode1(250000, 15, k.step)));
  PictureSource src(640, 480, false);
  Decoder dec;
  int decoded = 0;
  SpsHead sps;
  for (int i = 0; i < 8; ++i) {
    Encoded e = EncodeOne(enc, src.Next());
    ASSERT_FALSE(e.bytes.empty()) << "zero latency gives every picture's output at once";
    if (i == 0) {
      EXPECT_TRUE(e.key);
      sps = FindSps(e.bytes);
    }
    decoded += dec.Decode(e.bytes);
  }
  decoded += dec.Flush();
  EXPECT_EQ(8, decoded);
  EXPECT_EQ(640, dec.width);
  EXPECT_EQ(480, dec.height);
  EXPECT_EQ(k.profileIdc, sps.profile) << "step " << k.step;
  EXPECT_EQ(22, sps.level);
}

INSTANTIATE_TEST_SUITE_P(AllSteps, X264Steps,
                         ::testing::Values(StepCase{0, 77}, StepCase{1, 66}, StepCase{2, 77}, StepCase{3, 77},
                                           StepCase{4, 77}, StepCase{5, 77}, StepCase{6, 77}, StepCase{7, 100},
                                           StepCase{8, 100}, StepCase{9, 100}, StepCase{10, 100},
                                           StepCase{11, 77}),
                         [](const ::testing::TestParamInfo<StepCase>& i) {
                           return "step" + std::to_string(i.param.step);
                         });

TEST(X264Encoder, LevelFollowsPictureSizeAndRateAndYV12Decodes) {
  struct Case {
    int w, h;
    uint32_t fps;
    uint32_t fourcc;
    int level;
  };
  for (const Case& k : {Case{320, 240, 15, kFourCCI420, 12}, Case{1280, 720, 30, kFourCCIYUV, 31},
                        Case{352, 288, 15, kFourCCYV12, 12}}) {
    CVideoEncoderX264 enc;
    ASSERT_TRUE(enc.Open(Yuv420Format(k.w, k.h, k.fourcc), Mode1(300000, k.fps)));
    PictureSource src(k.w, k.h, false);
    Decoder dec;
    Encoded e = EncodeOne(enc, src.Next());
    EXPECT_EQ(k.level, FindSps(e.bytes).level) << k.w << "x" << k.h;
    EXPECT_EQ(1, dec.Decode(e.bytes) + dec.Flush());
    EXPECT_EQ(k.w, dec.width);
    EXPECT_EQ(k.h, dec.height);
  }
}

// Output larger than the caller's buffer fails the picture without writing
// past the buffer; the next picture starts afresh with an IDR picture so the
// decoder is not left referring to the lost one.
TEST(X264Encoder, OversizeOutputFailsThePictureAndNeverOverruns) {
  CVideoEncoderX264 enc;
  ASSERT_TRUE(enc.Open(Yuv420Format(320, 240), Mode1(250000)));
  PictureSource src(320, 240, true);
  auto small = std::make_unique<uint8_t[]>(64);  // exact size: the address sanitizer sees any overrun
  std::vector<uint8_t>& pic = src.Next();
  VideoCodecFrame f;
  f.pIn = pic.data();
  f.nInLen = static_cast<uint32_t>(pic.size());
  f.pOut = small.get();
  f.nOutLen = 64;
  f.bKeyFrame = 1;
  EXPECT_FALSE(enc.Compress(&f));
  EXPECT_EQ(0u, f.nOutLen);

  Decoder dec;
  Encoded next = EncodeOne(enc, src.Next());
  EXPECT_TRUE(next.key);
  EXPECT_NE(-1, FindSps(next.bytes).profile);
  EXPECT_EQ(1, dec.Decode(next.bytes) + dec.Flush());
}

TEST(X264Encoder, RefusesWhatItCannotEncode) {
  CVideoEncoderX264 enc;
  EXPECT_FALSE(enc.Open(Yuv420Format(640, 480, kFourCCNV12), Mode1(250000)));
  EXPECT_FALSE(enc.Open(Yuv420Format(641, 480), Mode1(250000)));
  EXPECT_FALSE(enc.Open(Yuv420Format(0, 480), Mode1(250000)));
  EXPECT_FALSE(enc.Reconfigure(Mode1(250000)));  // nothing open
  ASSERT_TRUE(enc.Open(Yuv420Format(320, 240), Mode1(250000)));
  std::vector<uint8_t> shortPic(320 * 240 * 3 / 2 - 1, 0);
  std::vector<uint8_t> out(1 << 16);
  VideoCodecFrame f;
  f.pIn = shortPic.data();
  f.nInLen = static_cast<uint32_t>(shortPic.size());
  f.pOut = out.data();
  f.nOutLen = static_cast<uint32_t>(out.size());
  EXPECT_FALSE(enc.Compress(&f));
  EXPECT_EQ(0u, f.nOutLen);
}

size_t AverageSize(CVideoEncoderX264& enc, PictureSource& src, int pictures) {
  size_t total = 0;
  for (int i = 0; i < pictures; ++i) total += EncodeOne(enc, src.Next()).bytes.size();
  return total / static_cast<size_t>(pictures);
}

TEST(X264Encoder, ALowerBitRateGivesSmallerPicturesInTheBitRateMode) {
  CVideoEncoderX264 enc;
  ASSERT_TRUE(enc.Open(Yuv420Format(320, 240), Mode1(1000000)));
  PictureSource src(320, 240, true);
  const size_t high = AverageSize(enc, src, 20);
  VCodecEntry row = X264CodecEntry();
  EncParam low = Mode1(100000);
  ASSERT_TRUE(row.EncSetParam(&enc, 0, &low));
  AverageSize(enc, src, 5);  // the rate control settles
  const size_t after = AverageSize(enc, src, 20);
  EXPECT_LT(after * 3, high) << "high " << high << " after " << after;
}

// A congestion target changes the bit rate every second or so: in the bit-rate
// mode the running encoder takes it, so the stream goes on without a key
// frame and decodes on; any other change opens x264 again. At 60 fps x264
// itself puts no key frame before the 60th picture.
TEST(X264Encoder, ANewBitRateAloneGoesOnWithoutAKeyFrame) {
  CVideoEncoderX264 enc;
  ASSERT_TRUE(enc.Open(Yuv420Format(320, 240), Mode1(1000000, 60)));
  PictureSource src(320, 240, true);
  Decoder decoder;
  int decoded = 0;
  auto encode = [&] {
    const Encoded e = EncodeOne(enc, src.Next());
    decoded += decoder.Decode(e.bytes);
    return e;
  };
  EXPECT_TRUE(encode().key);
  size_t high = 0;
  for (int i = 0; i < 10; ++i) high += encode().bytes.size();
  const VCodecEntry row = X264CodecEntry();
  int frames = 11;
  for (const uint32_t rate : {100000u, 80000u, 100000u}) {
    EncParam lower = Mode1(rate, 60);
    ASSERT_TRUE(row.EncSetParam(&enc, 0, &lower));
    EXPECT_EQ(rate, enc.Params().nBitRate);
    for (int i = 0; i < 5; ++i, ++frames) EXPECT_FALSE(encode().key) << rate << " picture " << i;
  }
  size_t low = 0;
  for (int i = 0; i < 10; ++i, ++frames) low += encode().bytes.size();
  EXPECT_LT(low * 3, high) << "high " << high << " low " << low;
  // A new frame rate is a new stream.
  EncParam slower = Mode1(100000, 30);
  ASSERT_TRUE(row.EncSetParam(&enc, 0, &slower));
  EXPECT_TRUE(encode().key);
  ++frames;
  decoded += decoder.Flush();
  EXPECT_EQ(frames, decoded) << "every picture decodes, the stream unbroken";
}

// In the adaptive mode a caller's new bit rate re-targets the quality
// controller (the quality in the caller's copy of the parameters is stale).
TEST(X264Encoder, ALowerBitRateGivesSmallerPicturesInTheAdaptiveMode) {
  CVideoEncoderX264 enc;
  EncParam p = Mode1(2000000);
  p.nEncoderMode = 2;
  ASSERT_TRUE(enc.Open(Yuv420Format(320, 240), p));
  const uint32_t highQuality = enc.Params().nVBRQuality;
  PictureSource src(320, 240, true);
  const size_t high = AverageSize(enc, src, 10);
  p.nBitRate = 100000;  // the caller's copy keeps nVBRQuality 80
  ASSERT_TRUE(enc.Reconfigure(p));
  EXPECT_LT(enc.Params().nVBRQuality, highQuality);
  EXPECT_EQ(100000u, enc.Controller()->TargetBitRate());
  const size_t after = AverageSize(enc, src, 10);
  EXPECT_LT(after * 2, high) << "high " << high << " after " << after;
}

TEST(X264Encoder, AdaptiveModeStartsFromTheQualityTable) {
  CVideoEncoderX264 enc;
  EncParam p = Mode1(400000);
  p.nEncoderMode = 2;
  ASSERT_TRUE(enc.Open(Yuv420Format(640, 480), p));
  ASSERT_NE(nullptr, enc.Controller());
  EXPECT_EQ(100000, enc.Controller()->NormalisedRate());
  EXPECT_EQ(43u, enc.Params().nVBRQuality);
}

// The adaptive mode's constant quantiser, (100 - quality) / 2 + 1 with the
// quality from the table (not the caller's), reaches the stream.
TEST(X264Encoder, ModesSetTheQuantiserOfTheStream) {
  struct Case {
    uint32_t mode;
    uint32_t bitRate;
    uint32_t vbrQuality;
    int picInitQp;
  };
  // 640 x 480 at 15 frames/s: 400 000 bit/s normalise to 100 000 (quality 43),
  // 2 048 000 to 512 000 (70), 100 000 to 25 000 (12).
  for (const Case& k : {Case{2, 400000, 80, 29}, Case{2, 2048000, 0, 16}, Case{2, 100000, 90, 45}}) {
    CVideoEncoderX264 enc;
    EncParam p = Mode1(k.bitRate);
    p.nEncoderMode = k.mode;
    p.nVBRQuality = k.vbrQuality;
    ASSERT_TRUE(enc.Open(Yuv420Format(640, 480), p));
    PictureSource src(640, 480, false);
    EXPECT_EQ(k.picInitQp, FindPicInitQp(EncodeOne(enc, src.Next()).bytes)) << "mode " << k.mode;
  }
}

TEST(X264QualityController, QualityTable) {
  struct Case {
    int64_t rate;
    uint32_t quality;
  };
  for (const Case& k : {Case{0, 10}, Case{20000, 10}, Case{42000, 22}, Case{64000, 35}, Case{100000, 43},
                        Case{768000, 75}, Case{1024000, 80}, Case{5120000, 95}, Case{9000000, 95}}) {
    EXPECT_EQ(k.quality, CX264QualityController::QualityForRate(k.rate)) << k.rate;
  }
}

// Pictures at three times the target: once a window's bits pass twice the
// target the rest of it is dropped, and the quality falls at the end of the
// second such window.
TEST(X264QualityController, OverTargetWindowsDropPicturesThenLowerTheQuality) {
  CX264QualityController c(640, 480, 400000, 15);
  ASSERT_EQ(43u, c.Quality());
  const uint32_t picture = 3 * 400000 / 15 / 8;  // 10000 bytes
  for (int window = 0; window < 2; ++window) {
    int dropped = 0;
    for (int i = 0; i < 15; ++i) {
      const bool drop = c.DropNext();
      dropped += drop ? 1 : 0;
      const bool changed = c.Feed(drop ? 0 : picture);
      if (i < 14) {
        EXPECT_FALSE(changed);
      }
      if (i == 14) {
        EXPECT_EQ(window == 1, changed) << "window " << window;
      }
    }
    // 11 pictures pass 2 x 800 000 bits; the other 4 are dropped.
    EXPECT_EQ(4, dropped) << "window " << window;
  }
  // Pictures 8..15 of both windows ran over 1.5 x target: 16 of 30.
  EXPECT_EQ(46666, c.NormalisedRate());
  EXPECT_EQ(25u, c.Quality());
}

TEST(X264QualityController, TenUnderTargetWindowsRaiseTheQuality) {
  CX264QualityController c(640, 480, 400000, 15);
  bool changed = false;
  int windows = 0;
  while (!changed && windows < 20) {
    for (int i = 0; i < 15; ++i) changed = c.Feed(1000) || changed;  // 120 000 bits a window
    ++windows;
  }
  EXPECT_EQ(10, windows);
  // min(1.5, (280000 - 120000) / 120000 + 1) = 1.5
  EXPECT_EQ(150000, c.NormalisedRate());
  EXPECT_GT(c.Quality(), 43u);
}

std::vector<std::string> g_lines;
void KeepLine(const char* file, int line, int zero, const char* text) {
  g_lines.push_back(std::string(file).empty() ? "" : std::to_string(line) + "|" + std::to_string(zero) + "|" + text);
}

// The wrappers log through the callback of the codec library, one formatted
// text per line with the line number 23 and 0; a null callback stops it.
TEST(X264Encoder, LogsThroughTheCodecLibraryCallback) {
  g_lines.clear();
  VCodecWrapper_SetLogCallback(KeepLine);
  {
    CVideoEncoderX264 enc;
    ASSERT_TRUE(enc.Open(Yuv420Format(320, 240), Mode1(250000)));
  }
  VCodecWrapper_SetLogCallback(nullptr);
  {
    CVideoEncoderX264 enc;
    ASSERT_TRUE(enc.Open(Yuv420Format(320, 240), Mode1(250000)));
  }
  ASSERT_EQ(1u, g_lines.size());
  EXPECT_EQ("23|0|Open X264 Encoder,Width = 320,Height = 240,BitCount = 12,Compression = 808596553,EncoderMode = 1,"
            "Bitrate = 250000,VBRQuality = 80.\n",
            g_lines[0]);
}

TEST(X264Encoder, ThreadsFollowTheWidthAndTheProcessorCount) {
  EXPECT_EQ(1, CVideoEncoderX264::ThreadsForWidth(320, 8));
  EXPECT_EQ(4, CVideoEncoderX264::ThreadsForWidth(321, 8));
  EXPECT_EQ(2, CVideoEncoderX264::ThreadsForWidth(640, 2));
  EXPECT_EQ(0, CVideoEncoderX264::ThreadsForWidth(640, -1));
  CVideoEncoderX264 enc;
  ASSERT_TRUE(enc.Open(Yuv420Format(640, 480), Mode1(250000)));
  const long cpus = sysconf(_SC_NPROCESSORS_ONLN);
  EXPECT_EQ(static_cast<int>(std::min<long>(cpus, 4)), enc.Threads());
}

}  // namespace

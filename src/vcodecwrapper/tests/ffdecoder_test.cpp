// The libavcodec decoder rows: x264 and OpenH264 streams come out as the
// picture that went in, in the plane order asked for; a picture that is not
// the size opened for, or does not fit the caller's buffer, fails without
// writing; WMV9 frames carry their codec private data in front.
#include "ffmpeg/ffdecoder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "codectestutil.h"
#include "openh264/openh264codec.h"
#include "vcodecwrapper/x264encoder.h"

namespace {

using codectest::CheckI420;
using codectest::LogCapture;
using codectest::PatternI420;

EncParam Params(uint32_t bitRate = 600000, uint32_t fps = 15) {
  EncParam p;
  p.nEncoderID = kVideoCodecH264;
  p.nEncoderMode = 1;
  p.nFrameRate = fps;
  p.nVBRQuality = 80;
  p.nQuality = 100;
  p.nBitRate = bitRate;
  p.nKeyFrameInterval = 30;
  p.nEncoderProfile = 2;
  return p;
}

enum class Source { kX264, kOpenH264 };

// Encodes `count` pattern pictures; every one must give output.
std::vector<std::vector<uint8_t>> EncodeStream(Source src, int w, int h, int count) {
  std::vector<std::vector<uint8_t>> frames;
  CVideoEncoderX264 x264;
  CVideoEncoderOpenH264 oh;
  const BITMAPINFOHEADER fmt = Yuv420Format(w, h);
  const bool opened = src == Source::kX264 ? x264.Open(fmt, Params()) : oh.Open(fmt, Params());
  EXPECT_TRUE(opened);
  if (!opened) return frames;
  std::vector<uint8_t> out(static_cast<size_t>(w) * h * 2);
  for (int i = 0; i < count; ++i) {
    std::vector<uint8_t> pic = PatternI420(w, h, static_cast<uint64_t>(i));
    VideoCodecFrame f;
    f.pIn = pic.data();
    f.nInLen = static_cast<uint32_t>(pic.size());
    f.pOut = out.data();
    f.nOutLen = static_cast<uint32_t>(out.size());
    f.bKeyFrame = i == 0;
    const bool ok = src == Source::kX264 ? x264.Compress(&f) : oh.Compress(&f);
    EXPECT_TRUE(ok) << i;
    EXPECT_GT(f.nOutLen, 0u) << i;
    frames.emplace_back(out.begin(), out.begin() + f.nOutLen);
  }
  return frames;
}

struct Decoder {
  explicit Decoder(const BITMAPINFOHEADER& fmt, uint32_t codec = kVideoCodecH264)
      : h(FFMPEG_DEC::DecOpen(codec, &fmt)) {}
  ~Decoder() {
    if (h != nullptr) FFMPEG_DEC::DecClose(h);
  }
  bool Decode(std::vector<uint8_t>& in, std::vector<uint8_t>& out, bool copyOut = true, uint32_t* outLen = nullptr) {
    VideoCodecFrame f;
    f.pIn = in.data();
    f.nInLen = static_cast<uint32_t>(in.size());
    f.pOut = out.data();
    f.nOutLen = static_cast<uint32_t>(out.size());
    const bool ok = FFMPEG_DEC::DecDecompress(h, &f, copyOut);
    if (outLen != nullptr) *outLen = f.nOutLen;
    return ok;
  }
  VCodecHandle h;
};

// Every frame of an x264 and of an OpenH264 stream decodes, at once, to the
// pattern it was made from, in both plane orders.
TEST(FFDecoderTest, DecodesEveryFrameOfX264AndOpenH264StreamsToTheSourcePicture) {
  struct Case {
    Source src;
    uint32_t fourcc;
  } cases[] = {{Source::kX264, kFourCCI420},
               {Source::kX264, kFourCCYV12},
               {Source::kOpenH264, kFourCCI420},
               {Source::kOpenH264, kFourCCYV12}};
  const int w = 320, h = 240;
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "source " << static_cast<int>(c.src) << " yv12 " << (c.fourcc == kFourCCYV12));
    auto stream = EncodeStream(c.src, w, h, 8);
    ASSERT_EQ(8u, stream.size());
    const BITMAPINFOHEADER fmt = Yuv420Format(w, h, c.fourcc);
    VCodecEntry row = FFH264DecoderCodecEntry();
    VCodecHandle dec = row.DecOpen(nullptr, &fmt);
    ASSERT_NE(nullptr, dec);
    std::vector<uint8_t> out(fmt.biSizeImage);
    for (size_t i = 0; i < stream.size(); ++i) {
      VideoCodecFrame f;
      f.pIn = stream[i].data();
      f.nInLen = static_cast<uint32_t>(stream[i].size());
      f.pOut = out.data();
      f.nOutLen = static_cast<uint32_t>(out.size());
      ASSERT_TRUE(row.DecDecompress(dec, &f, true)) << i;
      ASSERT_EQ(fmt.biSizeImage, f.nOutLen);
      const auto r = CheckI420(out.data(), w, h, c.fourcc == kFourCCYV12);
      EXPECT_TRUE(r.pass) << i << ": " << r.reason;
    }
    row.DecClose(dec);
  }
}

TEST(FFDecoderTest, Yv12HasTheVPlaneBeforeTheUPlane) {
  const int w = 160, h = 120;
  auto stream = EncodeStream(Source::kX264, w, h, 1);
  ASSERT_EQ(1u, stream.size());
  Decoder i420(Yuv420Format(w, h));
  Decoder yv12(Yuv420Format(w, h, kFourCCYV12));
  std::vector<uint8_t> a(w * h * 3 / 2), b(w * h * 3 / 2);
  ASSERT_TRUE(i420.Decode(stream[0], a));
  ASSERT_TRUE(yv12.Decode(stream[0], b));
  const size_t y = w * h, c = y / 4;
  EXPECT_EQ(0, std::memcmp(a.data(), b.data(), y));
  EXPECT_EQ(0, std::memcmp(a.data() + y, b.data() + y + c, c));  // U
  EXPECT_EQ(0, std::memcmp(a.data() + y + c, b.data() + y, c));  // V
  EXPECT_NE(0, std::memcmp(a.data() + y, a.data() + y + c, c));  // the planes differ at all
}

// A picture of another size than the decoder was opened for fails; the
// decoder is not resized.
TEST(FFDecoderTest, PictureOfAnotherSizeFails) {
  auto stream = EncodeStream(Source::kX264, 320, 240, 2);
  ASSERT_EQ(2u, stream.size());
  Decoder dec(Yuv420Format(160, 120));
  ASSERT_NE(nullptr, dec.h);
  std::vector<uint8_t> out(320 * 240 * 3 / 2, 0xAB);
  for (auto& f : stream) EXPECT_FALSE(dec.Decode(f, out));
  for (uint8_t b : out) ASSERT_EQ(0xAB, b);
}

TEST(FFDecoderTest, WithoutCopyOutTheOutputIsUntouched) {
  auto stream = EncodeStream(Source::kX264, 160, 120, 2);
  Decoder dec(Yuv420Format(160, 120));
  std::vector<uint8_t> out(160 * 120 * 3 / 2, 0x5A);
  for (auto& f : stream) EXPECT_TRUE(dec.Decode(f, out, false));
  for (uint8_t b : out) ASSERT_EQ(0x5A, b);
}

// A caller's buffer smaller than the picture fails the frame and nothing is
// written into or past it.
TEST(FFDecoderTest, OutputBufferSmallerThanThePictureFailsWithoutWriting) {
  const int w = 160, h = 120;
  auto stream = EncodeStream(Source::kX264, w, h, 2);
  Decoder dec(Yuv420Format(w, h));
  const size_t picture = w * h * 3 / 2;
  std::vector<uint8_t> buf(picture, 0x11);
  for (auto& f : stream) {
    VideoCodecFrame fr;
    fr.pIn = f.data();
    fr.nInLen = static_cast<uint32_t>(f.size());
    fr.pOut = buf.data();
    fr.nOutLen = static_cast<uint32_t>(picture - 1);
    EXPECT_FALSE(FFMPEG_DEC::DecDecompress(dec.h, &fr, true));
    EXPECT_EQ(0u, fr.nOutLen);
  }
  for (uint8_t b : buf) ASSERT_EQ(0x11, b);
  // The same decoder with room enough decodes the next frame.
  auto more = EncodeStream(Source::kX264, w, h, 1);
  std::vector<uint8_t> out(picture);
  EXPECT_TRUE(dec.Decode(more[0], out));
}

TEST(FFDecoderTest, OpenRefusesOtherCodecsAndFormats) {
  LogCapture log;
  const BITMAPINFOHEADER i420 = Yuv420Format(320, 240);
  for (uint32_t codec : {0u, 1u, 4u, 5u, 8u, 10u, 255u}) {
    VCodecHandle h = FFMPEG_DEC::DecOpen(codec, &i420);
    EXPECT_EQ(nullptr, h) << codec;
    if (h != nullptr) FFMPEG_DEC::DecClose(h);
  }
  BITMAPINFOHEADER rgb = i420;
  rgb.biCompression = kFourCCBGRA;
  rgb.biBitCount = 32;
  EXPECT_EQ(nullptr, FFMPEG_DEC::DecOpen(kVideoCodecH264, &rgb));
  EXPECT_EQ(1, log.Count("Not support csp converter.\n"));
  EXPECT_EQ(nullptr, FFMPEG_DEC::DecOpen(kVideoCodecH264, nullptr));
  for (uint32_t codec : {kVideoCodecWMV9, kVideoCodecH264, kVideoCodecVP8, kVideoCodecVP9, kVideoCodecH265}) {
    VCodecHandle h = FFMPEG_DEC::DecOpen(codec, &i420);
    EXPECT_NE(nullptr, h) << codec;
    FFMPEG_DEC::DecClose(h);
  }
}

TEST(FFDecoderTest, GarbageAndEmptyFramesFailWithoutHarm) {
  Decoder dec(Yuv420Format(160, 120));
  std::vector<uint8_t> out(160 * 120 * 3 / 2);
  uint32_t seed = 1;
  for (int n = 0; n < 50; ++n) {
    std::vector<uint8_t> junk(static_cast<size_t>(1 + n * 37));
    for (auto& b : junk) {
      seed = seed * 1103515245u + 12345u;
      b = static_cast<uint8_t>(seed >> 16);
    }
    if (n % 3 == 0 && junk.size() > 4) junk[0] = junk[1] = junk[2] = 0, junk[3] = 1;
    dec.Decode(junk, out);
  }
  std::vector<uint8_t> empty;
  EXPECT_FALSE(dec.Decode(empty, out));
  // Still decodes a real stream afterwards.
  auto stream = EncodeStream(Source::kX264, 160, 120, 1);
  EXPECT_TRUE(dec.Decode(stream[0], out));
  EXPECT_TRUE(CheckI420(out.data(), 160, 120).pass);
}

// WMV9 frames as the sender writes them: marker "I", a u32 length and the
// WMV3 sequence header, or any other marker and no private data.
std::vector<uint8_t> Wmv9Frame(const std::vector<uint8_t>& priv, const std::vector<uint8_t>& body, bool marker = true,
                               uint32_t claimed = UINT32_MAX) {
  std::vector<uint8_t> f;
  if (!marker) {
    f.push_back(0x00);
  } else {
    const uint32_t n = claimed == UINT32_MAX ? static_cast<uint32_t>(priv.size()) : claimed;
    f = {'I', static_cast<uint8_t>(n), static_cast<uint8_t>(n >> 8), static_cast<uint8_t>(n >> 16),
         static_cast<uint8_t>(n >> 24)};
    f.insert(f.end(), priv.begin(), priv.end());
  }
  f.insert(f.end(), body.begin(), body.end());
  return f;
}

// Main profile, no loop filter, fast transform and UV motion, RTM flag set.
const std::vector<uint8_t> kSeqHeaderA = {0x40, 0x01, 0x80, 0x01};
// The same with another DQUANT.
const std::vector<uint8_t> kSeqHeaderB = {0x40, 0x01, 0x90, 0x01};
// The reserved RES_TRANSTAB bit set: the codec refuses it.
const std::vector<uint8_t> kSeqHeaderBad = {0x40, 0x01, 0x84, 0x01};

TEST(FFDecoderTest, Wmv9PrefixParsesHandWrittenFrames) {
  struct Case {
    std::vector<uint8_t> bytes;
    bool ok;
    bool hasPrivate;
    uint32_t privateLen;
    uint32_t headerLen;
  } cases[] = {
      {{'I', 4, 0, 0, 0, 0x40, 0x01, 0x80, 0x01, 0xAA}, true, true, 4, 9},
      {{'I', 0, 0, 0, 0, 0xAA}, true, true, 0, 5},
      {{'I', 16, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16}, true, true, 16, 21},
      {{'I', 17, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17}, false, false, 0, 0},
      {{'I', 0, 0, 0, 1, 0}, false, false, 0, 0},  // 2^24 bytes claimed
      {{'I', 4, 0, 0, 0, 0x40, 0x01}, false, false, 0, 0},  // shorter than its claim
      {{'I', 4, 0}, false, false, 0, 0},
      {{'P', 0xAA, 0xBB}, true, false, 0, 1},
      {{0x00}, true, false, 0, 1},
      {{}, false, false, 0, 0},
  };
  for (const Case& c : cases) {
    FFMPEG_DEC::Wmv9Prefix p;
    EXPECT_EQ(c.ok, FFMPEG_DEC::ParseWmv9Prefix(c.bytes.data(), static_cast<uint32_t>(c.bytes.size()), &p))
        << c.bytes.size();
    if (!c.ok) continue;
    EXPECT_EQ(c.hasPrivate, p.hasPrivate);
    EXPECT_EQ(c.privateLen, p.privateLen);
    EXPECT_EQ(c.headerLen, p.headerLen);
    if (c.hasPrivate) {
      EXPECT_EQ(c.bytes.data() + 5, p.privateData);
    }
  }
}

TEST(FFDecoderTest, Wmv9OpensOnItsPrivateDataAndReopensWhenItChanges) {
  LogCapture log;
  const std::string changed = "wmv9 codec private data changed.\n";
  const std::string failed = "Failed to open wmv9 codec.\n";
  Decoder dec(Yuv420Format(176, 144), kVideoCodecWMV9);
  ASSERT_NE(nullptr, dec.h);
  std::vector<uint8_t> out(176 * 144 * 3 / 2, 0x33);
  const std::vector<uint8_t> body = {0x12, 0x34, 0x56, 0x78, 0x9A};

  // Without private data the codec cannot be opened yet.
  auto plain = Wmv9Frame({}, body, false);
  EXPECT_FALSE(dec.Decode(plain, out));
  EXPECT_EQ(0, log.Count(failed));

  // 17 bytes claimed: refused before anything else.
  auto tooLong = Wmv9Frame(std::vector<uint8_t>(17, 1), body);
  EXPECT_FALSE(dec.Decode(tooLong, out));

  // The body is no real picture: the decoder conceals it into one, which
  // shows that the codec is open.
  auto a = Wmv9Frame(kSeqHeaderA, body);
  EXPECT_TRUE(dec.Decode(a, out));
  EXPECT_EQ(0, log.Count(failed));
  EXPECT_EQ(0, log.Count(changed));
  EXPECT_TRUE(dec.Decode(a, out));
  EXPECT_TRUE(dec.Decode(plain, out));
  EXPECT_EQ(0, log.Count(changed));
  EXPECT_EQ(0, log.Count(failed));

  auto b = Wmv9Frame(kSeqHeaderB, body);
  dec.Decode(b, out);
  EXPECT_EQ(1, log.Count(changed));
  EXPECT_EQ(0, log.Count(failed));

  // A sequence header the codec refuses leaves a decoder that fails every call.
  auto bad = Wmv9Frame(kSeqHeaderBad, body);
  EXPECT_FALSE(dec.Decode(bad, out));
  EXPECT_EQ(1, log.Count(failed));
  EXPECT_FALSE(dec.Decode(a, out));
  EXPECT_FALSE(dec.Decode(plain, out));
  EXPECT_EQ(2, log.Count(changed));
  EXPECT_EQ(1, log.Count(failed));
}

// The library's rows: names, codecs, kinds and directions.
TEST(FFDecoderTest, CodecLibraryRowsDescribeTheirImplementations) {
  struct Row {
    const char* name;
    uint32_t codec, kind;
    bool enc, dec, svc;
    uint32_t version;
  } rows[] = {
      {"H264 Codec", 3, 38, true, true, true, 18},       {"H264 Codec", 3, 35, true, false, false, 103},
      {nullptr, 3, 0, true, false, false, 2},            {nullptr, 9, 0, true, false, false, 2},
      {"FFMPEG H264 Decoder", 3, 4, false, true, false, 2}, {"FFMPEG H265 Decoder", 9, 4, false, true, false, 2},
      {"FFMPEG WMV9 Decoder", 2, 4, false, true, false, 2}, {"FFMPEG VP8 Decoder", 6, 4, false, true, false, 2},
      {"FFMPEG VP9 Decoder", 7, 4, false, true, false, 2},
  };
  int count = 0;
  VCodec_GetCodecCount(&count);
  ASSERT_EQ(9, count);
  for (int i = 0; i < count; ++i) {
    VCodecEntry e;
    ASSERT_EQ(0, VCodec_GetCodecInfo(i, &e));
    ASSERT_NE(nullptr, e.GetInfo) << i;
    VCodecInfo info;
    e.GetInfo(&info);
    if (rows[i].name != nullptr) {
      EXPECT_STREQ(rows[i].name, info.szName) << i;
    }
    EXPECT_EQ(rows[i].codec, info.nCodecID) << i;
    if (rows[i].kind != 0) {
      EXPECT_EQ(rows[i].kind, info.nImplType) << i;
    }
    EXPECT_EQ(rows[i].enc, info.bEncoder != 0) << i;
    EXPECT_EQ(rows[i].dec, info.bDecoder != 0) << i;
    EXPECT_EQ(rows[i].svc, info.bSVC != 0) << i;
    EXPECT_EQ(rows[i].version, info.nVersion) << i;
    if (rows[i].dec) {
      EXPECT_NE(nullptr, e.DecOpen) << i;
      EXPECT_NE(nullptr, e.DecDecompress) << i;
      EXPECT_NE(nullptr, e.DecClose) << i;
    }
  }
}

}  // namespace

// The encode processor: a picture encodes through the codec selection to a
// frame with the 8-byte header that libavcodec decodes; a hardware encoder
// that keeps failing is given up for another; no encoder output ever passes
// the caller's buffer.
#include "wvideo/videoencprocessor.h"

#include <gtest/gtest.h>
#include <libyuv/convert.h>

#include <memory>
#include <vector>

#include "encodetestsupport.h"
#include "platform/camera/testpattern.h"
#include "servers/videopattern/videopattern.h"

namespace {

using enc_testing::FakeMode;
using enc_testing::HeaderWord;
using enc_testing::ParseHeader;
using WVideo::CHWAccController;
using WVideo::CVideoEncProcessor;

// Runs CVideoEncProcessor through Open, Process and Close, with either the software H.264 encoder
// or a scripted fake hardware encoder behind the codec table. Each test calls Make, opens a
// format, hands pictures in through Encode and then judges the frame fields, the header bytes in
// the output buffer, the captured log and the fake's call counter. The fake's behaviour is
// switched through the global g_fakeMode, so a test sets it after Open and before the picture it
// is meant for. Real output is also decoded and compared with the seeded test pattern, which ties
// header, stream and picture content together.
constexpr int kW = 320;
constexpr int kH = 240;
constexpr uint32_t kSeed = 41;


// Starts from the library's trial parameters and overrides just the codec and the rate, so a test
// that depends on any other parameter has to set it itself.
EncParam Params(uint32_t codec) {
  EncParam p = VCodecTrialEncParam();
  p.nEncoderID = codec;
  p.nBitRate = 600000;
  return p;
}

// Frame `index` of the test pattern as I420.
std::vector<uint8_t> PatternI420(uint64_t index, int w = kW, int h = kH) {
  std::vector<uint8_t> bgra(static_cast<size_t>(w) * h * 4);
  // The seed is shared with CheckTestPattern; a picture drawn with another seed could not be
  // matched after decoding.
  EXPECT_TRUE(platform::camera::RenderTestPattern(kSeed, index, bgra.data(), w, h, w * 4));
  std::vector<uint8_t> yuv(static_cast<size_t>(w) * h * 3 / 2);
  // The planes lie back to back: for 320x240 that is 76800 bytes of Y, then 19200 of U and 19200
  // of V, 115200 in all. The halving needs an even width and height.
  uint8_t* y = yuv.data();
  uint8_t* u = y + w * h;
  uint8_t* v = u + (w / 2) * (h / 2);
  // libyuv names its formats by word order, so its ARGB is B,G,R,A in memory and the rendered
  // picture goes in without a swap.
  libyuv::ARGBToI420(bgra.data(), w * 4, y, w, u, w / 2, v, w / 2, w, h);
  return yuv;
}

// Holds the codec environment, a settable clock and the processor. The processor is not built in
// SetUp because each test first decides whether the fake hardware encoder is on offer.
class EncProcessor : public ::testing::Test {
 protected:
  void SetUp() override {
    enc_testing::ClearLog();
    WVideo_SetLogCallback(enc_testing::CaptureLog);
  }
  void TearDown() override {
    // The processor goes before the environment it was opened in, and the log callback goes last
    // so that lines written during teardown are still captured.
    proc_.reset();
    env_.TearDown();
    WVideo_SetLogCallback(nullptr);
  }
  void Make(bool fakeHardware, uint32_t fakeCodec = kVideoCodecH264) {
    // The environment must stand before the processor is built and initialised, since the choice
    // of encoder depends on what it offers.
    env_.SetUp(fakeHardware, fakeCodec);
    proc_ = std::make_unique<CVideoEncProcessor>();
    ASSERT_EQ(1, proc_->Init());
    proc_->SetClock(clock_.WallClock());
  }
  // Builds a fresh frame around the two vectors and processes it. The length and key fields are
  // both input and output: the caller reads the encoded size and the key flag from frame_
  // afterwards. An outLen of 0 means the whole vector; any other value tells the processor about a
  // smaller room than there is, so a length of 0 itself cannot be tested through this helper.
  bool Encode(std::vector<uint8_t>& picture, std::vector<uint8_t>& out, uint8_t key = 0, uint32_t outLen = 0) {
    frame_ = VideoCodecFrame{};
    frame_.pIn = picture.data();
    frame_.nInLen = static_cast<uint32_t>(picture.size());
    frame_.pOut = out.data();
    frame_.nOutLen = outLen != 0 ? outLen : static_cast<uint32_t>(out.size());
    frame_.bKeyFrame = key;
    return proc_->Process(&frame_);
  }

  enc_testing::CodecEnvironment env_;
  enc_testing::FakeClock clock_;
  std::unique_ptr<CVideoEncProcessor> proc_;
  // Result of the last Encode. Its pointers refer to that call's vectors, so only the plain fields
  // are of use once those are gone.
  VideoCodecFrame frame_;
};

TEST_F(EncProcessor, X264FramesCarryTheHeaderAndDecodeToThePattern) {
  Make(false);
  const BITMAPINFOHEADER format = Yuv420Format(kW, kH);
  const EncParam param = Params(kVideoCodecH264);
  uint32_t codec = 0;
  ASSERT_TRUE(proc_->Open(&format, &param, &codec));
  EXPECT_EQ(kVideoCodecH264, codec);
  EXPECT_FALSE(proc_->IsHWAccel());
  EXPECT_EQ(kVideoCodecH264, proc_->Param().nEncoderID);
  // At 25 frames a second the interval is 1000 / 25 = 40 ms, which is why the header time below is
  // 123456 - 40 = 123416.
  proc_->SetFrameRate(25);
  clock_.now = 123456;

  enc_testing::H264Decoder decoder;
  // The non-zero fill makes a header field that is expected to read 0, such as ext, prove that it
  // was written.
  std::vector<uint8_t> out(1 << 20, 0xEE);
  int decoded = 0;
  for (int i = 0; i < 5; ++i) {
    std::vector<uint8_t> picture = PatternI420(i);
    ASSERT_TRUE(Encode(picture, out, i == 0 ? 1 : 0)) << i;
    ASSERT_GT(frame_.nOutLen, 8u);
    const HeaderWord h = ParseHeader(out.data());
    EXPECT_EQ(kVideoCodecH264, h.codec);
    EXPECT_EQ(1u, h.version);
    EXPECT_EQ(static_cast<uint32_t>(kW), h.width);
    EXPECT_EQ(static_cast<uint32_t>(kH), h.height);
    EXPECT_EQ(123456u - 40u, h.time);
    EXPECT_EQ(0u, h.ext);
    // The flag handed back to the caller and the bit in the header must agree, whichever kind of
    // frame the encoder chose.
    EXPECT_EQ(frame_.bKeyFrame, h.key);
    if (i == 0) {
      EXPECT_EQ(1u, h.key) << "a requested key frame";
    }
    // The header is read back by the shared parser as well.
    VideoFrameHeader parsed;
    ASSERT_TRUE(ReadVideoFrameHeader(out.data(), frame_.nOutLen, &parsed));
    EXPECT_EQ(kVideoCodecH264, parsed.codec);
    // The decoder gets the bare stream, so the 8 header bytes are skipped.
    decoded += decoder.Decode(out.data() + 8, frame_.nOutLen - 8);
  }
  // A decoder may hold pictures back, so the count is complete only after the flush.
  decoded += decoder.Flush();
  ASSERT_GT(decoded, 0);
  EXPECT_EQ(kW, decoder.width);
  EXPECT_EQ(kH, decoder.height);
  // Checks the last decoded picture; the pattern is identified by its seed, not compared byte for
  // byte, as the coding is lossy.
  const auto check = servers::videopattern::CheckTestPattern(kSeed, decoder.bgra.data(), kW, kH, kW * 4);
  EXPECT_TRUE(check.pass) << check.reason;
}

// A new bit rate alone reaches the open encoder; its stream goes on without a
// key frame. A new size opens the encoder anew.
TEST_F(EncProcessor, ANewBitRateAloneKeepsTheOpenEncoder) {
  Make(false);
  const BITMAPINFOHEADER format = Yuv420Format(kW, kH);
  EncParam param = Params(kVideoCodecH264);
  param.nEncoderMode = 1;
  // Five pictures are encoded at this size, far fewer than 300, so a key frame after the first
  // would mean a restarted encoder and not the regular interval.
  param.nKeyFrameInterval = 300;
  ASSERT_TRUE(proc_->Open(&format, &param, nullptr));
  std::vector<uint8_t> out(1 << 20);
  uint64_t index = 0;
  // Encodes the next pattern picture at the format's size without asking for a key frame, and
  // answers whether one came out anyway.
  auto encode = [&](const BITMAPINFOHEADER& f) {
    std::vector<uint8_t> picture = PatternI420(index++, f.biWidth, f.biHeight);
    EXPECT_TRUE(Encode(picture, out));
    return frame_.bKeyFrame != 0;
  };
  EXPECT_TRUE(encode(format));
  EXPECT_FALSE(encode(format));
  // From 600000 the rate goes down, up and down again, so changes in both directions are covered.
  for (const uint32_t rate : {55800u, 61194u, 55800u}) {
    param.nBitRate = rate;
    uint32_t codec = 0;
    ASSERT_TRUE(proc_->Open(&format, &param, &codec));
    EXPECT_EQ(kVideoCodecH264, codec);
    EXPECT_EQ(rate, proc_->Param().nBitRate);
    EXPECT_EQ(kVideoCodecH264, proc_->Param().nEncoderID);
    // A re-opened encoder would have to begin its stream with a key frame; its absence shows that
    // the old one carried on.
    EXPECT_FALSE(encode(format)) << rate;
  }
  const BITMAPINFOHEADER smaller = Yuv420Format(kW / 2, kH / 2);
  ASSERT_TRUE(proc_->Open(&smaller, &param, nullptr));
  // The key frame comes without being requested, because a stream of a new size cannot refer to
  // earlier pictures.
  EXPECT_TRUE(encode(smaller));
}

TEST_F(EncProcessor, ThePictureSizeMustMatchAndTheEncoderIsNotCalledOtherwise) {
  Make(true);
  const BITMAPINFOHEADER format = Yuv420Format(kW, kH);
  const EncParam param = Params(kVideoCodecH264);
  ASSERT_TRUE(proc_->Open(&format, &param, nullptr));
  ASSERT_TRUE(proc_->IsHWAccel());
  // One byte short of 320 * 240 * 3 / 2 = 115200, the smallest possible mismatch.
  std::vector<uint8_t> picture(format.biSizeImage - 1);
  std::vector<uint8_t> out(4096);
  EXPECT_FALSE(Encode(picture, out));
  // The size is checked before the encoder is reached; a short picture passed on would be read
  // past its end.
  EXPECT_EQ(0, enc_testing::g_fakeCompressCalls.load());
  EXPECT_EQ(1, enc_testing::LogCount("ERR:CVideoEncProcessor::Process,Invalid frame size 115199,correct size = "
                                     "115200."));
}

// The time field lags the clock by the frame interval, modulo 2^27.
TEST_F(EncProcessor, TheTimeFieldLagsTheClockByTheFrameInterval) {
  Make(true);
  const BITMAPINFOHEADER format = Yuv420Format(kW, kH);
  const EncParam param = Params(kVideoCodecH264);
  ASSERT_TRUE(proc_->Open(&format, &param, nullptr));
  // The order of the rows matters: a rate once set stays set, so the row that never sets one has
  // to come first. Intervals are whole milliseconds, 1000 / 60 giving 16. Rates 0 and 61 both give
  // 66, the interval of 15 frames a second. With the clock at 10 and a lag of 40, the result -30
  // wraps to 2^27 - 30.
  struct Case {
    int fps;  // -1: never set
    uint32_t now;
    uint32_t time;
  } cases[] = {
      {-1, 5000, 5000},
      {0, 5000, 5000 - 66},
      {61, 5000, 5000 - 66},
      {25, 5000, 5000 - 40},
      {60, 5000, 5000 - 16},
      {1, 5000, 4000},
      {30, (1u << 27) + 100, 100 - 33},
      {25, 10, (1u << 27) - 30},
  };
  std::vector<uint8_t> picture(format.biSizeImage);
  std::vector<uint8_t> out(4096);
  for (const Case& c : cases) {
    // A negative rate skips the call, leaving the processor with no frame rate given.
    if (c.fps >= 0) {
      EXPECT_EQ(1, proc_->SetFrameRate(c.fps));
    }
    clock_.now = c.now;
    ASSERT_TRUE(Encode(picture, out));
    EXPECT_EQ(c.time, ParseHeader(out.data()).time) << "fps " << c.fps << " now " << c.now;
  }
}

TEST_F(EncProcessor, AnEncoderThatAnswersWithoutOutputGivesTheHeaderAloneWithoutKey) {
  Make(true);
  const BITMAPINFOHEADER format = Yuv420Format(kW, kH);
  const EncParam param = Params(kVideoCodecH264);
  ASSERT_TRUE(proc_->Open(&format, &param, nullptr));
  // Set after Open, so the encoder opens normally and only the answer to the picture is empty.
  enc_testing::g_fakeMode = FakeMode::kEmpty;
  std::vector<uint8_t> picture(format.biSizeImage);
  // All bits set beforehand: the two reserved bits must still read 3, while key and ext must have
  // been cleared.
  std::vector<uint8_t> out(4096, 0xFF);
  // A key frame is requested, yet the flag must come back as 0, since no key frame was produced.
  ASSERT_TRUE(Encode(picture, out, 1));
  EXPECT_EQ(8u, frame_.nOutLen);
  EXPECT_EQ(0, frame_.bKeyFrame);
  const HeaderWord h = ParseHeader(out.data());
  EXPECT_EQ(0u, h.key);
  EXPECT_EQ(kVideoCodecH264, h.codec);
  // Bits 59 and 60 are the caller's: left as they were.
  EXPECT_EQ(3u, h.reserved);
  EXPECT_EQ(0u, h.ext);
}

// Six failures in a row of a hardware encoder: the first five fail the
// picture; the sixth marks the codec unsupported, re-opens and encodes the
// picture with the new encoder under a header naming the new codec.
TEST_F(EncProcessor, ARepeatedlyFailingHardwareEncoderFallsBackOnTheSixthPicture) {
  struct Case {
    uint32_t fakeCodec;
    uint32_t requested;
  } cases[] = {{kVideoCodecH265, kVideoCodecH265}, {kVideoCodecH264, kVideoCodecH264}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fakeCodec);
    // Each pass needs a new environment, because the unsupported mark and the call counter left by
    // the first would spoil the second, which again expects five calls.
    Make(true, c.fakeCodec);
    const BITMAPINFOHEADER format = Yuv420Format(kW, kH);
    const EncParam param = Params(c.requested);
    uint32_t codec = 0;
    ASSERT_TRUE(proc_->Open(&format, &param, &codec));
    ASSERT_TRUE(proc_->IsHWAccel());
    ASSERT_EQ(c.fakeCodec, codec);
    // A step of 0 reads the counter without moving it: one hardware encoder is in use.
    EXPECT_EQ(1, env_.Config()->IncreaseCounter("nerova.video.gpu.enc.num", 0));
    enc_testing::g_fakeMode = FakeMode::kFail;

    std::vector<uint8_t> out(1 << 20);
    for (int i = 1; i <= 5; ++i) {
      std::vector<uint8_t> picture = PatternI420(i);
      EXPECT_FALSE(Encode(picture, out)) << i;
      // Five failures are tolerated without giving up the hardware encoder.
      EXPECT_TRUE(proc_->IsHWAccel());
    }
    EXPECT_EQ(5, enc_testing::g_fakeCompressCalls.load());
    EXPECT_EQ(0, enc_testing::LogCount("fall back"));
    EXPECT_EQ(5, enc_testing::LogCount("ERR:CVideoEncProcessor::Process Compress failed"));

    std::vector<uint8_t> picture = PatternI420(6);
    ASSERT_TRUE(Encode(picture, out, 1));
    // The sixth picture went to the hardware encoder too; only after that failure was it encoded
    // again by the replacement.
    EXPECT_EQ(6, enc_testing::g_fakeCompressCalls.load());
    EXPECT_TRUE(CHWAccController::Instance().IsUnSupportedEncCodecID(c.fakeCodec));
    EXPECT_FALSE(proc_->IsHWAccel());
    EXPECT_EQ(kVideoCodecH264, proc_->CodecID());
    EXPECT_EQ(1, enc_testing::LogCount("INF:CVideoEncProcessor::Process fall back to codeID[3], isHWAccel[0] !"));
    EXPECT_EQ(0, env_.Config()->IncreaseCounter("nerova.video.gpu.enc.num", 0)) << "hardware slot given back";
    const HeaderWord h = ParseHeader(out.data());
    EXPECT_EQ(kVideoCodecH264, h.codec);
    EXPECT_EQ(1u, h.key);
    enc_testing::H264Decoder decoder;
    // A new decoder starts from this frame alone, so the replacement's first output has to be
    // complete in itself.
    EXPECT_GE(decoder.Decode(out.data() + 8, frame_.nOutLen - 8) + decoder.Flush(), 1);
    EXPECT_EQ(kW, decoder.width);

    // The same order as in TearDown, which still runs after the loop; it then finds no processor
    // and takes the environment down a second time.
    proc_->Close();
    proc_.reset();
    env_.TearDown();
    enc_testing::ClearLog();
  }
}

// Eight failures are more than the six that make a hardware encoder fall back, yet a software
// encoder stays open and its failures are not counted.
TEST_F(EncProcessor, ASoftwareEncoderFailureNeverReopens) {
  Make(false);
  const BITMAPINFOHEADER format = Yuv420Format(kW, kH);
  const EncParam param = Params(kVideoCodecH264);
  ASSERT_TRUE(proc_->Open(&format, &param, nullptr));
  ASSERT_FALSE(proc_->IsHWAccel());
  std::vector<uint8_t> out(1 << 20);
  // Room for the header and 16 bytes: no x264 key frame fits.
  for (int i = 0; i < 8; ++i) {
    std::vector<uint8_t> picture = PatternI420(i);
    // The buffer itself is 1 MiB; only the stated length of 24 bytes is small.
    EXPECT_FALSE(Encode(picture, out, 1, 8 + 16)) << i;
  }
  EXPECT_EQ(0, enc_testing::LogCount("fall back"));
  EXPECT_TRUE(proc_->IsOpen());
  EXPECT_EQ(0u, proc_->FailureCount());
  // With room again it encodes.
  std::vector<uint8_t> picture = PatternI420(9);
  EXPECT_TRUE(Encode(picture, out, 1));
}

// An output buffer smaller than the header fails the frame; nothing is
// written (under AddressSanitizer a write past the 4 bytes would abort).
TEST_F(EncProcessor, AnOutputBufferSmallerThanTheHeaderFailsTheFrame) {
  Make(true);
  const BITMAPINFOHEADER format = Yuv420Format(kW, kH);
  const EncParam param = Params(kVideoCodecH264);
  ASSERT_TRUE(proc_->Open(&format, &param, nullptr));
  std::vector<uint8_t> picture(format.biSizeImage);
  // The header needs 8 bytes, so 7 is the largest size that must still be refused.
  for (uint32_t size : {0u, 4u, 7u}) {
    // Allocated at the exact size so that a write past it is detectable; a vector with spare room
    // would hide it.
    auto out = std::make_unique<uint8_t[]>(size ? size : 1);
    // The frame is filled by hand because Encode would take a length of 0 as the whole buffer.
    VideoCodecFrame f;
    f.pIn = picture.data();
    f.nInLen = static_cast<uint32_t>(picture.size());
    f.pOut = out.get();
    f.nOutLen = size;
    EXPECT_FALSE(proc_->Process(&f)) << size;
  }
  EXPECT_EQ(0, enc_testing::g_fakeCompressCalls.load());
}

// An encoder that claims more bytes than the room it was given fails the
// frame instead of handing out a length past the caller's buffer.
TEST_F(EncProcessor, AnEncoderClaimingMoreThanItsRoomFailsTheFrame) {
  Make(true);
  const BITMAPINFOHEADER format = Yuv420Format(kW, kH);
  const EncParam param = Params(kVideoCodecH264);
  ASSERT_TRUE(proc_->Open(&format, &param, nullptr));
  enc_testing::g_fakeMode = FakeMode::kOversize;
  std::vector<uint8_t> picture(format.biSizeImage);
  // Of the 64 bytes 56 remain for the encoder after the header.
  std::vector<uint8_t> out(64);
  EXPECT_FALSE(Encode(picture, out));
  // The encoder did run, so it is its claimed length that was refused.
  EXPECT_EQ(1, enc_testing::g_fakeCompressCalls.load());
}

TEST_F(EncProcessor, NothingIsEncodedBeforeOpenOrAfterClose) {
  Make(true);
  std::vector<uint8_t> picture(Yuv420Format(kW, kH).biSizeImage);
  std::vector<uint8_t> out(4096);
  EXPECT_FALSE(Encode(picture, out)) << "no format yet: the size check refuses";
  const BITMAPINFOHEADER format = Yuv420Format(kW, kH);
  const EncParam param = Params(kVideoCodecH264);
  ASSERT_TRUE(proc_->Open(&format, &param, nullptr));
  EXPECT_TRUE(Encode(picture, out));
  proc_->Close();
  EXPECT_FALSE(Encode(picture, out));
  // Of the three pictures only the one between Open and Close reached the encoder.
  EXPECT_EQ(1, enc_testing::g_fakeCompressCalls.load());
  EXPECT_EQ(0, env_.Config()->IncreaseCounter("nerova.video.gpu.enc.num", 0));
}

// The fake hardware row alone: no software encoder to fall back on.
int OnlyFakeCount(int* count) {
  *count = 1;
  return 0;
}
// Presents the fake encoder as the single row 0. FakeGetInfo expects its own row right behind the
// built-in ones, so the built-in count is passed as its index: with three built-in codecs row 0 is
// asked for as 3. Other indexes get a negative error code.
int OnlyFakeGetInfo(int index, VCodecEntry* out) {
  int builtIn = 0;
  VCodec_GetCodecCount(&builtIn);
  return index == 0 ? enc_testing::FakeGetInfo(builtIn, out) : static_cast<int>(0x80070057u);
}

// When the re-open finds no encoder, the processor is left without one and
// every later picture fails until the next Open.
TEST_F(EncProcessor, AFailedReopenLeavesNoEncoder) {
  Make(true);
  WVideo::VCodecLibrary lib = WVideo::BuiltInCodecLibrary();
  lib.GetCodecCount = OnlyFakeCount;
  lib.GetCodecInfo = OnlyFakeGetInfo;
  // Must follow Make, which sets up the table replaced here, and precede Open, which chooses from
  // it. Only the count and info functions differ from the built-in library.
  WVideo::VideoCodecLoader().LoadFrom(nullptr, lib);
  const BITMAPINFOHEADER format = Yuv420Format(kW, kH);
  const EncParam param = Params(kVideoCodecH264);
  ASSERT_TRUE(proc_->Open(&format, &param, nullptr));
  ASSERT_TRUE(proc_->IsHWAccel());
  enc_testing::g_fakeMode = FakeMode::kFail;
  std::vector<uint8_t> picture(format.biSizeImage);
  std::vector<uint8_t> out(4096);
  // The first five fail as tolerated failures; the sixth marks the codec unsupported and the
  // re-open then finds no encoder, so it fails as well.
  for (int i = 1; i <= 6; ++i) EXPECT_FALSE(Encode(picture, out)) << i;
  EXPECT_TRUE(CHWAccController::Instance().IsUnSupportedEncCodecID(kVideoCodecH264));
  EXPECT_FALSE(proc_->IsOpen());
  EXPECT_EQ(0, enc_testing::LogCount("fall back"));
  // The fake would now succeed, so the next failure can only come from the processor having no
  // encoder; the call count stays at 6.
  enc_testing::g_fakeMode = FakeMode::kOk;
  EXPECT_FALSE(Encode(picture, out));
  EXPECT_EQ(6, enc_testing::g_fakeCompressCalls.load());
  EXPECT_EQ(0, env_.Config()->IncreaseCounter("nerova.video.gpu.enc.num", 0));
}

}  // namespace

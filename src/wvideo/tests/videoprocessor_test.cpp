// The video processor: camera pictures are converted, rotated and scaled
// and reach the encoder intact (the decoded frames still show the test
// pattern); a picture whose conversion fails is dropped, never passed on
// with whatever the work buffer held.
#include "wvideo/videoprocessor.h"

#include <gtest/gtest.h>
#include <libyuv/convert.h>
#include <libyuv/convert_argb.h>
#include <libyuv/convert_from_argb.h>
#include <libyuv/planar_functions.h>
#include <libyuv/rotate_argb.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "encodetestsupport.h"
#include "platform/camera/testpattern.h"
#include "testing/proxyservers.h"
#include "servers/videopattern/videopattern.h"

namespace {

using WVideo::CVideoProcessor;

// Puts pattern pictures into a CVideoProcessor and looks at them at two points: the tap, which
// sees the converted and turned picture, and the encoded-data callback, whose frames are decoded
// again with a real H.264 decoder. The callbacks run on the processor's threads and store into a
// shared Outputs under its mutex, while the test thread advances a fake clock, writes a picture
// and waits for its outcome. The order is Start, SetParam, SetEncodeFlag, Feed, Stop. Other tests
// check sizes, rates and formats worked out by the parameter calls, the thread count, the text
// entries and the statistics.
constexpr uint32_t kSeed = 77;

// Fills a header whose image size is derived from the other fields. A negative height is kept as
// given, but the size uses its absolute value.
BITMAPINFOHEADER Format(uint32_t compression, int w, int h, int bits) {
  BITMAPINFOHEADER f;
  f.biWidth = w;
  f.biHeight = h;
  f.biPlanes = 1;
  f.biBitCount = static_cast<uint16_t>(bits);
  f.biCompression = compression;
  // Multiplies in 64 bits and divides by 8 last, so 12 bits a pixel comes out exact: 320 * 240 *
  // 12 / 8 = 115200.
  f.biSizeImage = static_cast<uint32_t>(static_cast<int64_t>(w) * std::abs(h) * bits / 8);
  return f;
}

// Frame `index` of the pattern in the given format (B,G,R,A; R,G,B,A; I420).
std::vector<uint8_t> Picture(uint32_t compression, int w, int h, uint64_t index) {
  std::vector<uint8_t> bgra(static_cast<size_t>(w) * h * 4);
  EXPECT_TRUE(platform::camera::RenderTestPattern(kSeed, index, bgra.data(), w, h, w * 4));
  // The pattern is rendered in this byte order already, so nothing is converted.
  if (compression == kFourCCBGRA) return bgra;
  if (compression == kFourCCRGBA) {
    std::vector<uint8_t> rgba(bgra.size());
    // In libyuv's word-order names ARGB is B,G,R,A in memory and ABGR is R,G,B,A, so this swaps
    // red and blue.
    libyuv::ARGBToABGR(bgra.data(), w * 4, rgba.data(), w * 4, w, h);
    return rgba;
  }
  // Any compression other than the two above ends up here as I420, which needs an even width and
  // height.
  std::vector<uint8_t> yuv(static_cast<size_t>(w) * h * 3 / 2);
  uint8_t* y = yuv.data();
  uint8_t* u = y + w * h;
  uint8_t* v = u + (w / 2) * (h / 2);
  libyuv::ARGBToI420(bgra.data(), w * 4, y, w, u, w / 2, v, w / 2, w, h);
  return yuv;
}

// An I420 picture as B,G,R,A, turned by `rotation` (degrees clockwise) and
// flipped upside down when asked.
std::vector<uint8_t> ToBgra(const uint8_t* yuv, int w, int h, int rotation, bool flip, int* outW, int* outH) {
  std::vector<uint8_t> bgra(static_cast<size_t>(w) * h * 4);
  const uint8_t* y = yuv;
  const uint8_t* u = y + w * h;
  const uint8_t* v = u + (w / 2) * (h / 2);
  // A negative height makes libyuv write the picture upside down. The flip comes before the turn;
  // the cases below use one or the other, not both.
  libyuv::I420ToARGB(y, w, u, w / 2, v, w / 2, bgra.data(), w * 4, w, flip ? -h : h);
  if (rotation == 0) {
    *outW = w;
    *outH = h;
    return bgra;
  }
  // A quarter turn exchanges width and height: 320x240 becomes 240x320.
  const bool swap = rotation == 90 || rotation == 270;
  *outW = swap ? h : w;
  *outH = swap ? w : h;
  std::vector<uint8_t> turned(bgra.size());
  // The target stride comes from the turned width. The cast works because libyuv's rotation values
  // are the degrees themselves; only 90, 180 and 270 may get here.
  libyuv::ARGBRotate(bgra.data(), w * 4, turned.data(), *outW * 4, w, h,
                     static_cast<libyuv::RotationMode>(rotation));
  return turned;
}

// Collects what the processor hands out. Both callbacks receive this object as their user pointer
// and write under mu, so a test reads the fields under mu as well, or after Stop has joined the
// threads.
struct Outputs {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::vector<uint8_t>> frames;
  int taps = 0;
  BITMAPINFOHEADER tapFormat{};
  std::vector<uint8_t> lastTap;

  static void OnData(void* user, const uint8_t* data, uint32_t len, int) {
    auto* o = static_cast<Outputs*>(user);
    std::lock_guard<std::mutex> g(o->mu);
    // Copied, because the test looks at the frames long after the callback has returned.
    o->frames.emplace_back(data, data + len);
    o->cv.notify_all();
  }
  static void OnTap(void* user, const BITMAPINFOHEADER* f, const uint8_t* p, uint32_t len) {
    auto* o = static_cast<Outputs*>(user);
    std::lock_guard<std::mutex> g(o->mu);
    ++o->taps;
    o->tapFormat = *f;
    // Keeps the latest tapped picture only; earlier ones are counted but not stored.
    o->lastTap.assign(p, p + len);
    o->cv.notify_all();
  }
  // Waits for the outcome (taps and frames notify; the processor's drop
  // count is looked at every few milliseconds), at most 20 seconds.
  template <class Pred>
  bool WaitUntil(Pred pred) {
    // The condition runs with mu held, so it may read the fields directly but must not lock mu
    // itself.
    std::unique_lock<std::mutex> g(mu);
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!pred()) {
      if (std::chrono::steady_clock::now() >= end) return false;
      // The short timeout is needed because a dropped picture notifies nobody; without it a wait
      // for a drop would sleep on.
      cv.wait_for(g, std::chrono::milliseconds(5));
    }
    return true;
  }
};

// Wires a processor with stream id 21, the number seen in the log lines, to the outputs, a fake
// monitor and two views of one fake clock. Start is left to the tests, because some need a
// processor without its threads.
class VideoProcessor : public ::testing::Test {
 protected:
  void SetUp() override {
    enc_testing::ClearLog();
    WVideo_SetLogCallback(enc_testing::CaptureLog);
    // Set before the processor exists and cleared only after it is gone, so no report goes to a
    // removed monitor.
    WVideo::SetReportMonitor(&monitor_);
    // No fake hardware here: these tests need a real stream that can be decoded.
    env_.SetUp(false);
    proc_ = std::make_unique<CVideoProcessor>(21, &out_, &Outputs::OnData);
    proc_->SetClock(clock_.Clock());
    proc_->SetWallClock(clock_.WallClock());
    proc_->SetOption(&out_, &Outputs::OnTap);
  }
  void TearDown() override {
    // Destroying the processor joins its threads, so it has to come first; after that nothing
    // calls into the outputs, the monitor or the log.
    proc_.reset();
    WVideo::SetReportMonitor(nullptr);
    env_.TearDown();
    WVideo_SetLogCallback(nullptr);
  }
  // Writes `count` pictures 100 ms apart; each one that the pacing lets
  // through is waited for at the tap.
  void Feed(uint32_t compression, int w, int h, int count) {
    for (int i = 0; i < count; ++i) {
      // The index moves the pattern on, so successive pictures differ.
      const std::vector<uint8_t> pic = Picture(compression, w, h, static_cast<uint64_t>(i));
      int taps = 0;
      {
        std::lock_guard<std::mutex> g(out_.mu);
        taps = out_.taps;
      }
      clock_.Advance(100);
      // Read before the write, like the tap count, so that an outcome arriving at once still
      // counts as new.
      const uint32_t droppedBefore = proc_->DroppedPictures();
      proc_->WriteVideoSample(pic.data(), static_cast<uint32_t>(pic.size()));
      if (i == 0) continue;  // the first picture only opens the pacing window
      // A drop ends the wait as well, so a lost picture does not cost the full 20 seconds. A fatal
      // failure leaves only this helper, which is why callers wrap it in ASSERT_NO_FATAL_FAILURE.
      ASSERT_TRUE(out_.WaitUntil([&] { return out_.taps > taps || proc_->DroppedPictures() > droppedBefore; }))
          << "picture " << i;
    }
  }
  // Decodes every encoded frame; answers the last picture as B,G,R,A.
  std::vector<uint8_t> DecodeAll(int* w, int* h) {
    // One decoder takes the frames in order, as later ones may depend on earlier ones.
    enc_testing::H264Decoder decoder;
    std::lock_guard<std::mutex> g(out_.mu);
    for (const auto& f : out_.frames) {
      EXPECT_GE(f.size(), 8u);
      // A frame of just 8 bytes is a bare header with no stream to decode.
      if (f.size() > 8) decoder.Decode(f.data() + 8, f.size() - 8);
    }
    // Brings out pictures the decoder still holds; without it the last one could be missing.
    decoder.Flush();
    *w = decoder.width;
    *h = decoder.height;
    return decoder.bgra;
  }

  enc_testing::CodecEnvironment env_;
  enc_testing::FakeMonitor monitor_;
  enc_testing::FakeClock clock_;
  Outputs out_;
  std::unique_ptr<CVideoProcessor> proc_;
};

// Trial parameters with a fixed H.264 codec, so that DecodeAll can read the stream whichever test
// made it.
EncParam Params(uint32_t rotation = 0, uint32_t bps = 500000) {
  EncParam p = VCodecTrialEncParam();
  p.nEncoderID = kVideoCodecH264;
  p.nBitRate = bps;
  p.nRotation = rotation;
  return p;
}

// One way through the processor: an input format with its bits per pixel, a clockwise turn in
// degrees and a vertical flip. The name becomes part of the test's name, so it has to be unique
// and fit for an identifier.
struct RoadCase {
  const char* name;
  uint32_t compression;
  int bits;
  int rotation;
  int vflip;
};

class ProcessorRoad : public VideoProcessor, public ::testing::WithParamInterface<RoadCase> {};

// Undoes the turn and flip on both the tapped and the decoded picture and looks for the original
// pattern, so a wrong direction, swapped colours or a bad stride would fail it.
TEST_P(ProcessorRoad, ThePatternReachesTheEncoderIntact) {
  const RoadCase& c = GetParam();
  constexpr int kW = 320, kH = 240;
  ASSERT_EQ(1, proc_->Start());
  const BITMAPINFOHEADER in = Format(c.compression, kW, kH, c.bits);
  const EncParam p = Params(static_cast<uint32_t>(c.rotation));
  // Ten frames a second matches the 100 ms steps of Feed, so the pacing does not thin out the
  // pictures.
  ASSERT_EQ(1, proc_->SetParam(0, &in, 10, 0, 0, c.vflip, &p));
  proc_->SetEncodeFlag(1);
  const bool swap = c.rotation == 90 || c.rotation == 270;
  const BITMAPINFOHEADER encodeInput = proc_->EncodeInputFormat();
  EXPECT_EQ(kFourCCI420, encodeInput.biCompression);
  // The size announced to the encoder must already be the turned one, since turning comes before
  // encoding.
  EXPECT_EQ(swap ? kH : kW, encodeInput.biWidth);
  EXPECT_EQ(swap ? kW : kH, encodeInput.biHeight);

  ASSERT_NO_FATAL_FAILURE(Feed(c.compression, kW, kH, 8));
  // The encoder works on its own thread, behind the tap, so the frames need a wait of their own.
  ASSERT_TRUE(out_.WaitUntil([&] { return out_.frames.size() >= 3; }));
  proc_->Stop();

  // The tap saw the picture after conversion and rotation.
  {
    std::lock_guard<std::mutex> g(out_.mu);
    int w = 0, h = 0;
    // The turn that completes the circle: 90 gives 270, and for 0 the remainder makes 360 into 0.
    const int back = (360 - c.rotation) % 360;
    std::vector<uint8_t> tapped =
        ToBgra(out_.lastTap.data(), out_.tapFormat.biWidth, out_.tapFormat.biHeight, back, c.vflip != 0, &w, &h);
    // Turned back, the picture must have its original width again; otherwise the check below would
    // read it with a wrong layout.
    ASSERT_EQ(kW, w);
    const auto check = servers::videopattern::CheckTestPattern(kSeed, tapped.data(), w, h, w * 4, 35.0);
    EXPECT_TRUE(check.pass) << c.name << " tap: " << check.reason;
  }
  int dw = 0, dh = 0;
  std::vector<uint8_t> decoded = DecodeAll(&dw, &dh);
  ASSERT_EQ(swap ? kH : kW, dw);
  ASSERT_EQ(swap ? kW : kH, dh);
  // Back to I420 and turned back, as the far end would show it upright.
  std::vector<uint8_t> yuv(static_cast<size_t>(dw) * dh * 3 / 2);
  // The decoder answers B,G,R,A while ToBgra takes I420, hence the step back before turning.
  libyuv::ARGBToI420(decoded.data(), dw * 4, yuv.data(), dw, yuv.data() + dw * dh, dw / 2,
                     yuv.data() + dw * dh + (dw / 2) * (dh / 2), dw / 2, dw, dh);
  int w = 0, h = 0;
  std::vector<uint8_t> upright = ToBgra(yuv.data(), dw, dh, (360 - c.rotation) % 360, c.vflip != 0, &w, &h);
  const auto check = servers::videopattern::CheckTestPattern(kSeed, upright.data(), w, h, w * 4);
  EXPECT_TRUE(check.pass) << c.name << ": " << check.reason;
}

// Rows cover both four-byte orders, each turn, I420 that needs no format change, and the flip on
// packed and planar input. Bits must suit the format, 32 for the packed ones and 12 for I420, as
// the buffer size is worked out from them.
INSTANTIATE_TEST_SUITE_P(Formats, ProcessorRoad,
                         ::testing::Values(RoadCase{"BGRA", kFourCCBGRA, 32, 0, 0},
                                           RoadCase{"RGBA", kFourCCRGBA, 32, 0, 0},
                                           RoadCase{"BGRA_rot90", kFourCCBGRA, 32, 90, 0},
                                           RoadCase{"BGRA_rot180", kFourCCBGRA, 32, 180, 0},
                                           RoadCase{"RGBA_rot270", kFourCCRGBA, 32, 270, 0},
                                           RoadCase{"I420_rot90", kFourCCI420, 12, 90, 0},
                                           RoadCase{"I420_vflip", kFourCCI420, 12, 0, 1},
                                           RoadCase{"BGRA_vflip", kFourCCBGRA, 32, 0, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

// A lower bit rate makes the scaler pick a smaller size: the processor
// scales the pictures down and the encoder gets the pattern at that size.
TEST_F(VideoProcessor, ABitRateCutScalesThePictureDown) {
  ASSERT_EQ(1, proc_->Start());
  const BITMAPINFOHEADER in = Format(kFourCCBGRA, 640, 480, 32);
  const EncParam p = Params(0, 300000);
  // With 300000 bits a second the full 640x480 is still kept, which gives the cut below a known
  // starting point.
  ASSERT_EQ(1, proc_->SetParam(1, &in, 15, 0, 0, 0, &p));
  proc_->SetEncodeFlag(1);
  EXPECT_EQ(640, proc_->EncoderFormat().biWidth);
  // Half the rate leads to half the width and half the height. It happens before the first
  // picture, so every encoded frame must have the small size.
  ASSERT_EQ(1, proc_->SetVideoBitRate(150000));
  const BITMAPINFOHEADER enc = proc_->EncoderFormat();
  EXPECT_EQ(320, enc.biWidth);
  EXPECT_EQ(240, enc.biHeight);
  EXPECT_EQ(320u * 240u * 3 / 2, enc.biSizeImage);
  EncParam now;
  ASSERT_EQ(1, proc_->GetParam(&now));
  EXPECT_EQ(150000u, now.nBitRate);
  EXPECT_EQ(1u, now.nEncoderMode);
  EXPECT_EQ(1, enc_testing::LogCount("INF:CVideoProcessor::SetVideoBitRate stmid[21] input w[640] h[480],resize "
                                     "w[320] h[240]."));

  // The camera still delivers 640x480; only the encoder's side has changed.
  ASSERT_NO_FATAL_FAILURE(Feed(kFourCCBGRA, 640, 480, 8));
  ASSERT_TRUE(out_.WaitUntil([&] { return out_.frames.size() >= 3; }));
  proc_->Stop();
  // Read without the lock, as Stop has joined the threads that write here.
  for (const auto& f : out_.frames) {
    const auto h = enc_testing::ParseHeader(f.data());
    EXPECT_EQ(320u, h.width);
    EXPECT_EQ(240u, h.height);
  }
  int dw = 0, dh = 0;
  std::vector<uint8_t> decoded = DecodeAll(&dw, &dh);
  ASSERT_EQ(320, dw);
  ASSERT_EQ(240, dh);
  const auto check = servers::videopattern::CheckTestPattern(kSeed, decoded.data(), dw, dh, dw * 4);
  EXPECT_TRUE(check.pass) << check.reason;
}

// A picture that does not convert never reaches the tap or the encoder:
// the work buffer would hold an earlier picture or nothing at all.
TEST_F(VideoProcessor, AFailedConversionDropsThePicture) {
  // Both formats carry an image size that fits their own dimensions, so the pictures pass the size
  // check in WriteVideoSample and fail only at the conversion.
  struct Case {
    const char* name;
    BITMAPINFOHEADER format;
  } cases[] = {
      {"odd width", Format(kFourCCBGRA, 321, 240, 32)},
      {"unknown compression", Format(MakeFourCC('M', 'J', 'P', 'G'), 320, 240, 32)},
  };
  ASSERT_EQ(1, proc_->Start());
  proc_->SetEncodeFlag(1);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A good picture first, so that the work buffer holds something stale.
    const BITMAPINFOHEADER good = Format(kFourCCBGRA, 320, 240, 32);
    const EncParam p = Params();
    ASSERT_EQ(1, proc_->SetParam(0, &good, 10, 0, 0, 0, &p));
    // The first of the three opens the pacing window and the other two are waited for, so there
    // has been at least one tap.
    ASSERT_NO_FATAL_FAILURE(Feed(kFourCCBGRA, 320, 240, 3));
    int taps = 0;
    {
      std::lock_guard<std::mutex> g(out_.mu);
      taps = out_.taps;
    }
    ASSERT_GE(taps, 1);

    // Changes the format while the threads run, leaving the buffers as the good pictures left
    // them.
    ASSERT_EQ(1, proc_->SetParam(0, &c.format, 10, 0, 0, 0, &p));
    EXPECT_TRUE(proc_->NeedsConversion());
    // Taken as a baseline because the counter runs on from the previous case.
    const uint32_t dropped = proc_->DroppedPictures();
    std::vector<uint8_t> pic(c.format.biSizeImage, 0x80);
    // One at a time: pictures written faster than the processor takes them
    // would find its pool full, which is not what this test is about.
    for (uint32_t i = 1; i <= 4; ++i) {
      clock_.Advance(100);
      proc_->WriteVideoSample(pic.data(), static_cast<uint32_t>(pic.size()));
      // An unexpected tap also ends the wait, so a fault shows up in the checks below and not as a
      // timeout.
      ASSERT_TRUE(out_.WaitUntil([&] { return proc_->DroppedPictures() >= dropped + i || out_.taps > taps; }));
    }
    std::lock_guard<std::mutex> g(out_.mu);
    EXPECT_EQ(taps, out_.taps) << "a picture that did not convert reached the tap";
    // Exactly four: each picture written was let through by the pacing and then dropped once. The
    // window is already open from the good pictures, so the first counts too.
    EXPECT_EQ(dropped + 4, proc_->DroppedPictures());
  }
  proc_->Stop();
}

// A processor runs two threads of its own. Stop must join them, Start must work again after it,
// and the destructor must join them when nobody has called Stop.
TEST_F(VideoProcessor, StartsTwoThreadsAndJoinsThem) {
  const int before = testing_support::CountThreads();
  ASSERT_EQ(1, proc_->Start());
  EXPECT_EQ(before + 2, testing_support::CountThreads());
  proc_->Stop();
  EXPECT_EQ(before, testing_support::CountThreads());
  ASSERT_EQ(1, proc_->Start());
  proc_.reset();
  EXPECT_EQ(before, testing_support::CountThreads());
  // One line for each of the two runs, the second of which was ended by the destructor.
  EXPECT_EQ(2, enc_testing::LogCount("INF:CVideoProcessor::ThreadProcEx,Leave Video Process stmid[21]"));
}

// Without the processor thread nothing is taken from the pool: three
// pictures wait and the fourth is dropped.
TEST_F(VideoProcessor, WriteVideoSampleDropsWrongSizesAndAFourthWaitingPicture) {
  const BITMAPINFOHEADER in = Format(kFourCCBGRA, 64, 48, 32);
  const EncParam p = Params();
  ASSERT_EQ(1, proc_->SetParam(0, &in, 15, 0, 0, 0, &p));
  std::vector<uint8_t> pic(in.biSizeImage);
  // One byte short of 64 * 48 * 4 = 12288; it is refused before it takes a place in the pool.
  proc_->WriteVideoSample(pic.data(), static_cast<uint32_t>(pic.size() - 1));
  EXPECT_EQ(1, enc_testing::LogCount("ERR:CVideoProcessor::WriteVideoSample stmid[21] Invalid video sample size "
                                     "12287,correct size = 12288."));
  // Of the five, the first opens the window, the next three fill the pool and the fifth finds no
  // free buffer, hence a single log line.
  for (int i = 0; i < 5; ++i) {  // the first only opens the pacing window
    clock_.Advance(100);
    proc_->WriteVideoSample(pic.data(), static_cast<uint32_t>(pic.size()));
  }
  EXPECT_EQ(1, enc_testing::LogCount("ERR:CVideoProcessor::WriteVideoSample stmid[21] GetFreeBuffer Fail."));
}

TEST_F(VideoProcessor, SetParamWorksOutConversionRotationAndFormats) {
  const EncParam p = Params();
  BITMAPINFOHEADER i420 = Format(kFourCCI420, 320, 240, 12);
  EXPECT_EQ(0, proc_->SetParam(0, &i420, 0, 0, 0, 0, &p)) << "frame rate below 1";
  // A width of 0 also makes the image size 0, and SetParam must refuse it.
  BITMAPINFOHEADER empty = Format(kFourCCI420, 0, 240, 12);
  EXPECT_EQ(0, proc_->SetParam(0, &empty, 15, 0, 0, 0, &p));

  ASSERT_EQ(1, proc_->SetParam(0, &i420, 15, 0, 0, 0, &p));
  // I420 without turn or flip is what the encoder takes, so no converter is built.
  EXPECT_FALSE(proc_->NeedsConversion());
  EXPECT_FALSE(proc_->HasConverter());
  ASSERT_EQ(1, proc_->SetParam(0, &i420, 15, 0, 0, 1, &p));
  EXPECT_TRUE(proc_->NeedsConversion()) << "a flip alone needs the converter";
  EXPECT_TRUE(proc_->HasConverter());
  // A negative height flips too, and vflip cancels it.
  BITMAPINFOHEADER topDown = i420;
  topDown.biHeight = -240;
  // Two flips cancel out, so the picture can go straight through and the converter from the call
  // before must be gone.
  ASSERT_EQ(1, proc_->SetParam(0, &topDown, 15, 0, 0, 1, &p));
  EXPECT_FALSE(proc_->NeedsConversion());
  EXPECT_FALSE(proc_->HasConverter());
  // The sign is consumed as a flip, and the stored height is positive.
  EXPECT_EQ(240, proc_->InputFormat().biHeight);

  const BITMAPINFOHEADER bgra = Format(kFourCCBGRA, 320, 240, 32);
  const EncParam rot90 = Params(90);
  ASSERT_EQ(1, proc_->SetParam(0, &bgra, 15, 0, 0, 0, &rot90));
  BITMAPINFOHEADER e = proc_->EncodeInputFormat();
  EXPECT_EQ(kFourCCI420, e.biCompression);
  EXPECT_EQ(12, e.biBitCount);
  EXPECT_EQ(240, e.biWidth);
  EXPECT_EQ(320, e.biHeight);
  EXPECT_EQ(320u * 240u * 3 / 2, e.biSizeImage);

  // An angle that is not a quarter turn is accepted but treated as 0: the size stays 320x240 and
  // GetParam reports no rotation.
  const EncParam rot45 = Params(45);
  ASSERT_EQ(1, proc_->SetParam(0, &bgra, 15, 0, 0, 0, &rot45));
  e = proc_->EncodeInputFormat();
  EXPECT_EQ(320, e.biWidth);
  EXPECT_EQ(240, e.biHeight);
  EncParam now;
  ASSERT_EQ(1, proc_->GetParam(&now));
  EXPECT_EQ(0u, now.nRotation);
  EXPECT_EQ(0, now.cSvc);
  // A null target is answered with 0, the failure value, not written to.
  EXPECT_EQ(0, proc_->GetParam(nullptr));

  // YV12 with a rotation is converted to I420 first.
  const BITMAPINFOHEADER yv12 = Format(kFourCCYV12, 320, 240, 12);
  ASSERT_EQ(1, proc_->SetParam(0, &yv12, 15, 0, 0, 0, &rot90));
  // YV12 has the two chroma planes in the opposite order to I420, so even this planar input needs
  // the converter.
  EXPECT_TRUE(proc_->NeedsConversion());
  EXPECT_EQ(kFourCCI420, proc_->ConvertedFormat().biCompression);
}

TEST_F(VideoProcessor, BitRateAndWindowChangesReachTheEncoderParameters) {
  ASSERT_EQ(1, proc_->Start());
  const BITMAPINFOHEADER in = Format(kFourCCI420, 1280, 720, 12);
  EncParam p = Params(0, 2000000);
  p.nEncoderMode = 0;
  ASSERT_EQ(1, proc_->SetParam(1, &in, 30, 0, 0, 0, &p));
  EncParam now;
  proc_->GetParam(&now);
  // The 2000000 asked for comes back as 1400000, so the parameters in force have to be read with
  // GetParam and not assumed from the request.
  EXPECT_EQ(1400000u, now.nBitRate);
  EXPECT_EQ(30u, now.nFrameRate);
  EXPECT_EQ(0u, now.nEncoderMode);

  // Moves the stream away from its starting settings first, so that the next call differs from it
  // in the bit rate alone.
  ASSERT_EQ(1, proc_->SetVideoBitRate(1200000));
  ASSERT_EQ(1, proc_->SetVideoBitRate(1150000));  // only the bit rate moves
  proc_->GetParam(&now);
  EXPECT_EQ(1150000u, now.nBitRate);
  // The frame rate is now 25 and no longer 30, and the mode has gone from 0 to 1, although the
  // caller set only bit rates.
  EXPECT_EQ(25u, now.nFrameRate);
  EXPECT_EQ(1u, now.nEncoderMode);
  EXPECT_EQ(1280, proc_->EncoderFormat().biWidth);

  // The same size: nothing changes.
  const int setEncoder = enc_testing::LogCount("INF:CVideoProcessor::SetEncoderParam");
  // A window as large as the picture gives no reason to scale. The unchanged count of
  // SetEncoderParam lines shows that the encoder was not set up again.
  ASSERT_EQ(1, proc_->AdjustVideoParamByWndSize(1280, 720));
  EXPECT_EQ(setEncoder, enc_testing::LogCount("INF:CVideoProcessor::SetEncoderParam"));
  // A small window: a smaller size.
  ASSERT_EQ(1, proc_->AdjustVideoParamByWndSize(640, 360));
  // The exact size is the scaler's choice, so the test asks only that it shrinks and that the
  // image size follows from it.
  const BITMAPINFOHEADER enc = proc_->EncoderFormat();
  EXPECT_LT(enc.biWidth, 1280);
  EXPECT_EQ(static_cast<uint32_t>(enc.biWidth * enc.biHeight * 3 / 2), enc.biSizeImage);
  EXPECT_EQ(1, enc_testing::LogCount("INF:CVideoProcessor::AdjustVideoParamByWndSize stmid[21] input w[1280] "
                                     "h[720],resize"));
}

TEST_F(VideoProcessor, TheTextOverlayKeepsItsEntries) {
  // A reference into the processor, valid only while proc_ lives.
  WVideo::CVideoTextWriter& tw = proc_->TextWriter();
  EXPECT_EQ(0, tw.GetCount());
  // The short form writes entry 0 and fills in the colour, the position and the ratio of 0.1
  // itself.
  proc_->SetText("hello");
  ASSERT_EQ(1, tw.GetCount());
  WVideo::CVideoTextWriter::Entry e;
  ASSERT_TRUE(tw.GetEntry(0, &e));
  EXPECT_EQ("hello", e.text);
  EXPECT_EQ(0xFF8000u, e.colour);
  EXPECT_EQ(0, e.x);
  EXPECT_EQ(0, e.y);
  EXPECT_FLOAT_EQ(0.1f, e.ratio);
  EXPECT_EQ(nullptr, e.renderer) << "no text renderer on this platform";
  // The ratio is given as a fraction, 1 / 4 = 0.25. Entries are addressed by index and may leave
  // gaps: 3 is filled while 1 and 2 are not.
  proc_->SetTextAt(3, "three", 0x00FF00, 1, 4, 10, 20);
  ASSERT_TRUE(tw.GetEntry(3, &e));
  EXPECT_FLOAT_EQ(0.25f, e.ratio);
  EXPECT_EQ(10, e.x);
  EXPECT_EQ(20, e.y);
  // Replaces entry 0 in place, with a ratio of 1 / 2.
  proc_->SetTextEx("again", 0x123456, 1, 2, 5, 6);
  ASSERT_TRUE(tw.GetEntry(0, &e));
  EXPECT_EQ("again", e.text);
  EXPECT_FLOAT_EQ(0.5f, e.ratio);
  // A null text removes the entry.
  proc_->SetTextAt(0, nullptr, 0, 1, 1, 0, 0);
  // Called with no target, this only asks whether the entry exists.
  EXPECT_FALSE(tw.GetEntry(0, nullptr));
  // Removing an entry that was never there is harmless; entry 3 is the one still counted.
  proc_->SetTextAt(7, nullptr, 0, 1, 1, 0, 0);
  EXPECT_EQ(1, tw.GetCount());
  // Stop empties the overlay, even though the threads were never started here.
  proc_->Stop();
  EXPECT_EQ(0, tw.GetCount());
}

// Statistics: a "vidproc" record every five seconds, and a frame-rate
// deviation episode reported when the rate recovers.
TEST_F(VideoProcessor, RecordsAndTheLowRateEpisode) {
  ASSERT_EQ(1, proc_->Start());
  const BITMAPINFOHEADER in = Format(kFourCCI420, 64, 48, 12);
  const EncParam p = Params();
  ASSERT_EQ(1, proc_->SetParam(0, &in, 20, 0, 0, 0, &p));
  std::vector<uint8_t> pic(in.biSizeImage, 16);
  // 10 a second against 20 (deviation 0.5), then 20 a second.
  for (uint32_t t = 0; t < 10100; t += 100) {
    std::unique_lock<std::mutex> g(out_.mu);
    const int taps = out_.taps;
    // Unlocked before the write, because OnTap needs the same mutex and the wait below takes it
    // again.
    g.unlock();
    clock_.Advance(100);
    proc_->WriteVideoSample(pic.data(), static_cast<uint32_t>(pic.size()));
    // The first picture only opens the pacing window, so no tap follows it.
    if (t == 0) continue;
    ASSERT_TRUE(out_.WaitUntil([&] { return out_.taps > taps; }));
  }
  // Steps of 50 ms match the 20 frames a second that were set. The recovery ends the deviation
  // episode, and only then is it reported.
  for (uint32_t t = 0; t < 10100; t += 50) {
    std::unique_lock<std::mutex> g(out_.mu);
    const int taps = out_.taps;
    g.unlock();
    clock_.Advance(50);
    proc_->WriteVideoSample(pic.data(), static_cast<uint32_t>(pic.size()));
    ASSERT_TRUE(out_.WaitUntil([&] { return out_.taps > taps; }));
  }
  // Joins the threads before the log and the monitor are examined.
  proc_->Stop();
  const auto records = enc_testing::LogLines("\"title\":\"vidproc\"");
  // The two loops advance the clock by 10100 ms each, 20200 in all, which holds four periods of
  // five seconds; three are required.
  ASSERT_GE(records.size(), 3u);
  // The first record falls wholly in the slow phase, so it shows 10 pictures a second against the
  // 20 set.
  EXPECT_EQ("{\"title\":\"vidproc\",\"stmid\":21,\"encw\":64,\"ench\":48,\"enccsp\":808596553,\"bctlencfr\":20,"
            "\"actlencfr\":10}",
            records[0]);
  std::lock_guard<std::mutex> g(monitor_.mu);
  // A single report: the slow phase is one episode, not a report for each period within it.
  ASSERT_EQ(1u, monitor_.procDev.size());
  EXPECT_EQ(21u, monitor_.procDev[0].id);
  // The slow phase lasts about 100 steps of 100 ms. The margin of 200 ms allows for where the
  // episode's start and end are noticed.
  EXPECT_NEAR(10000, monitor_.procDev[0].dur, 200);
  // The deviation is the missing share of the set rate: (20 - 10) / 20 = 0.5.
  EXPECT_NEAR(0.5, monitor_.procDev[0].dev, 0.02);
}

}  // namespace

// After warm-up, a picture's way from WriteVideoSample through conversion,
// rotation, scaling and the encoder thread to the encoded-data callback
// allocates nothing.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "encodetestsupport.h"
#include "testing/allocationcounter.h"
#include "wvideo/videoprocessor.h"

namespace {

// Sends BGRA pictures through a CVideoProcessor that converts, turns and scales them and passes
// them to the fake hardware encoder, and counts heap allocations over a stretch of 20 pictures.
// Two callbacks raise atomic counters, which the test thread polls to know how far a picture has
// come. The baseline is taken only after a warm-up, so buffers that grow once are not counted.
std::atomic<int> g_encoded{0};
std::atomic<int> g_taps{0};
// Only counts: storing the data here would allocate within the measured stretch.
void OnData(void*, const uint8_t*, uint32_t, int) { g_encoded.fetch_add(1); }
void OnTap(void*, const BITMAPINFOHEADER*, const uint8_t*, uint32_t) { g_taps.fetch_add(1); }

// Polls every millisecond against real time, not the fake clock, and gives up after 20 seconds.
template <class Pred>
bool WaitFor(Pred pred) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!pred()) {
    if (std::chrono::steady_clock::now() >= end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

TEST(VideoProcessorAllocation, APictureAllocatesNothingAfterWarmUp) {
  enc_testing::CodecEnvironment env;
  env.SetUp(true);  // the fake hardware encoder: quick, and nothing of x264's own
  enc_testing::FakeClock clock;
  {
    WVideo::CVideoProcessor proc(5, nullptr, &OnData);
    proc.SetClock(clock.Clock());
    proc.SetWallClock(clock.WallClock());
    proc.SetOption(nullptr, &OnTap);
    ASSERT_EQ(1, proc.Start());
    BITMAPINFOHEADER in;
    in.biWidth = 640;
    in.biHeight = 480;
    in.biPlanes = 1;
    in.biBitCount = 32;
    in.biCompression = kFourCCBGRA;
    in.biSizeImage = 640 * 480 * 4;
    EncParam p = VCodecTrialEncParam();
    p.nBitRate = 300000;
    p.nRotation = 90;
    ASSERT_EQ(1, proc.SetParam(1, &in, 15, 0, 0, 0, &p));
    ASSERT_EQ(1, proc.SetVideoBitRate(150000));  // scaled down as well
    const BITMAPINFOHEADER enc = proc.EncoderFormat();
    // The turn by 90 degrees makes 640x480 into 480x640, so a width below 480 proves that the
    // scaler takes part too.
    ASSERT_LT(enc.biWidth, 480);
    proc.SetEncodeFlag(1);
    std::vector<uint8_t> picture(in.biSizeImage, 0x60);

    auto write = [&] {
      // Moves the processor's clock on between pictures, since its pacing decides by that clock
      // which ones pass.
      clock.Advance(100);
      proc.WriteVideoSample(picture.data(), static_cast<uint32_t>(picture.size()));
    };
    // Warm-up: the pool buffers grow to the picture's size.
    write();
    for (int i = 0; i < 8; ++i) {
      // Read before the write, so a tap that comes at once is not missed.
      const int taps = g_taps.load();
      write();
      ASSERT_TRUE(WaitFor([&] { return g_taps.load() > taps; }));
    }
    ASSERT_TRUE(WaitFor([&] { return g_encoded.load() >= 5; }));

    const long before = testing_support::HeapAllocations();
    for (int i = 0; i < 20; ++i) {
      const int encoded = g_encoded.load();
      write();
      // Waiting for the encoded callback keeps one picture under way at a time, so each has made
      // the whole journey before the count is read.
      ASSERT_TRUE(WaitFor([&] { return g_encoded.load() > encoded; })) << i;
    }
    EXPECT_EQ(0, testing_support::HeapAllocations() - before);
    // The threads stop and the processor leaves its scope before the codec environment is taken
    // down.
    proc.Stop();
  }
  env.TearDown();
}

}  // namespace

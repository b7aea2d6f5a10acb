// Once warm, the per-frame paths of the renders allocate nothing: queueing
// and releasing coded frames, taking and drawing raw pictures, and the
// decoding render's decode-and-draw step.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "testing/renderbuffertestutil.h"
#include "testing/allocationcounter.h"
#include "wvideo/render/renderproxycodec.h"
#include "wvideo/render/renderproxyraw.h"
#include "wvideo/render/videorenderbuffer.h"

namespace {

using namespace std::chrono_literals;

TEST(RenderAllocationTest, QueueingAndReleasingCodedFrames) {
  rendertest::FakeClock clock;
  wvideo::RenderFrameAllocator alloc;
  wvideo::CVideoRenderBuffer buffer(&alloc, 1, clock.Source(), nullptr);
  std::vector<std::vector<uint8_t>> frames;
  // All frames are built before the measuring starts, so their own vectors are not counted.
  for (int i = 0; i < 600; ++i) frames.push_back(rendertest::CodedFrame(3, i % 30 == 0, 320, 240, 10000 + 40 * i, 900));
  auto run = [&](int from, int to) {
    for (int i = from; i < to; ++i) {
      // The clock moves by the same 40 ms as the time stamps, so frames fall due as fast as they
      // are pushed.
      clock.now += 40;
      const auto& f = frames[i];
      ASSERT_TRUE(buffer.Push(f.data(), static_cast<uint32_t>(f.size()), 10000 + 40 * i, i % 30 == 0));
      // Pop hands out what is due until it returns no buffer. Each one goes back through Free, so
      // the queue does not keep growing.
      for (;;) {
        uint32_t wait = 10;
        auto out = buffer.Pop(&wait);
        if (!out.buffer) break;
        buffer.Free(out.buffer);
      }
    }
  };
  // The first 300 frames are the warm-up; their allocations are left out by taking the count
  // afterwards.
  run(0, 300);
  const long before = testing_support::HeapAllocations();
  run(300, 600);
  EXPECT_EQ(testing_support::HeapAllocations() - before, 0);
}

// Counts its draws and keeps nothing.
class CountingRenderer : public wvideo::CNullRender {
 public:
  explicit CountingRenderer(std::atomic<int>* draws) : draws_(draws) {}
  void Draw(const uint8_t*, uint32_t) override { draws_->fetch_add(1); }

 private:
  std::atomic<int>* draws_;
};

// Global because the factory below is a plain function and can't capture a counter. Each test that
// uses it sets it to zero first.
std::atomic<int> g_draws{0};
std::unique_ptr<wvideo::RenderBase> Counting(int32_t, void*) { return std::make_unique<CountingRenderer>(&g_draws); }

// Polls for up to 20 seconds. It runs inside the measured stretch, so it must not allocate either.
bool WaitDraws(int n) {
  const auto end = std::chrono::steady_clock::now() + 20s;
  while (g_draws.load() < n) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

TEST(RenderAllocationTest, TakingAndDrawingRawPictures) {
  g_draws = 0;
  rendertest::FakeClock clock;
  WBASE_NOTIFY n{};
  wvideo::RenderProxyRawVideo render(1, nullptr, &n, clock.Source(), &Counting, nullptr);
  ASSERT_EQ(render.Open(), 1);
  BITMAPINFOHEADER f = Yuv420Format(320, 240);
  std::vector<uint8_t> pic(f.biSizeImage, 100);
  for (int i = 1; i <= 20; ++i) {
    render.WriteRenderSample(pic.data(), f.biSizeImage, &f);
    // Waiting for each draw keeps one picture in flight at a time and makes sure its work is
    // finished before the allocations are compared.
    ASSERT_TRUE(WaitDraws(i));
  }
  const long before = testing_support::HeapAllocations();
  for (int i = 21; i <= 60; ++i) {
    clock.now += 33;
    render.WriteRenderSample(pic.data(), f.biSizeImage, &f);
    ASSERT_TRUE(WaitDraws(i));
  }
  EXPECT_EQ(testing_support::HeapAllocations() - before, 0);
  // Closed only after the comparison, so shutting down is not measured.
  render.Close();
}

TEST(RenderAllocationTest, DecodeAndDrawStep) {
  g_draws = 0;
  auto frames = rendertest::EncodePattern(320, 240, 30, 10000, 33, 30);
  ASSERT_EQ(frames.size(), 30u);
  wvideo::RenderFrameAllocator alloc;
  WBASE_NOTIFY n{};
  wvideo::RenderProxyCodecVideo render(1, nullptr, &n, &alloc, 1, nullptr, wvideo::RenderTickSource{}, &Counting,
                                       nullptr);
  // Called directly without Open; the draws are complete when the calls return, so the count is
  // checked without waiting.
  for (const auto& f : frames) render.DecAndDraw(f.data(), static_cast<uint32_t>(f.size()));
  ASSERT_EQ(g_draws.load(), 30);
  const long before = testing_support::HeapAllocations();
  for (const auto& f : frames) render.DecAndDraw(f.data(), static_cast<uint32_t>(f.size()));
  EXPECT_EQ(testing_support::HeapAllocations() - before, 0);
  // Shows that the second pass really drew its 30 frames; zero allocations would also result from
  // doing nothing.
  EXPECT_EQ(g_draws.load(), 60);
}

}  // namespace

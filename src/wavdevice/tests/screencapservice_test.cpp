// The screen capture service: one source, many sinks, each at its own rate;
// the source is asked for the highest rate and detached with the last sink.
#include "wavdevice/screencapservice.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <utility>
#include <vector>

#include "testing/proxyservers.h"
#include "testing/temphome.h"

namespace {

using screen_capture_lib::ScreenCapServiceImpl;

constexpr HRESULT kPointer = static_cast<HRESULT>(0x80004003);

// A clock the test moves by hand, so that rates are counted without waiting.
std::atomic<uint32_t> g_nowMs{0};
uint32_t FakeNow() { return g_nowMs.load(); }

struct CountingSink : IScreenDataSink {
  void OnScreenData(const uint8_t* data, uint32_t length, uint32_t width, uint32_t height,
                    uint32_t timestamp) override {
    ++frames;
    lastData = data;
    lastLength = length;
    lastWidth = width;
    lastHeight = height;
    lastTimestamp = timestamp;
  }
  std::atomic<int> frames{0};
  const uint8_t* lastData = nullptr;
  uint32_t lastLength = 0, lastWidth = 0, lastHeight = 0, lastTimestamp = 0;
};

// Records what the service asks of the source, in order.
struct RecordingSource : IScreenCaptureSrc {
  void SetDataSink(IScreenDataSink* s) override {
    sink = s;
    calls.emplace_back(s ? "attach" : "detach", 0);
  }
  void SetFrameRate(IScreenDataSink*, uint32_t rate) override { calls.emplace_back("rate", rate); }
  IScreenDataSink* sink = nullptr;
  std::vector<std::pair<const char*, uint32_t>> calls;
  uint32_t LastRate() const {
    for (auto it = calls.rbegin(); it != calls.rend(); ++it)
      if (std::string(it->first) == "rate") return it->second;
    return 0;
  }
};

// Feeds one second of frames, one every 10 ms on the fake clock.
void FeedOneSecond(ScreenCapServiceImpl& service) {
  static const uint8_t pixels[16] = {};
  for (int i = 0; i < 100; ++i) {
    g_nowMs += 10;
    service.OnScreenData(pixels, sizeof pixels, 4, 1, g_nowMs.load());
  }
}

class ScreenCapServiceTest : public ::testing::Test {
 protected:
  void SetUp() override { g_nowMs = 100000; }
  RecordingSource source_;  // outlives the service, which detaches it when it goes
  ScreenCapServiceImpl service_{&FakeNow};
};

TEST_F(ScreenCapServiceTest, FirstSinkAttachesTheSourceAtTheHighestWantedRate) {
  ASSERT_EQ(S_OK, service_.SetScreenCaptureSrc(&source_));
  EXPECT_TRUE(source_.calls.empty());  // no sink yet: the source is left alone
  CountingSink a, b;
  ASSERT_EQ(S_OK, service_.AddScreenDataSink(&a));
  ASSERT_EQ(2u, source_.calls.size());
  EXPECT_STREQ("attach", source_.calls[0].first);
  EXPECT_EQ(&service_, source_.sink);
  EXPECT_EQ(10u, source_.LastRate());

  ASSERT_EQ(S_OK, service_.AddScreenDataSink(&b));
  EXPECT_EQ(S_OK, service_.AddScreenDataSink(&a));  // already listed: nothing changes
  EXPECT_EQ(2u, source_.calls.size());
  EXPECT_EQ(S_OK, service_.AddScreenDataSink(&a, 5));
  EXPECT_EQ(S_OK, service_.AddScreenDataSink(&b, 25));
  EXPECT_EQ(25u, source_.LastRate());
  EXPECT_EQ(25u, service_.SourceFrameRate());

  // Removing the 25 sink asks for 5; removing the last detaches and resets.
  EXPECT_EQ(S_OK, service_.RemoveScreenDataSink(&b));
  EXPECT_EQ(5u, source_.LastRate());
  EXPECT_EQ(S_OK, service_.RemoveScreenDataSink(&a));
  EXPECT_STREQ("detach", source_.calls.back().first);
  EXPECT_EQ(nullptr, source_.sink);
  EXPECT_EQ(10u, service_.SourceFrameRate());

  EXPECT_EQ(kPointer, service_.AddScreenDataSink(nullptr));
  EXPECT_EQ(kPointer, service_.AddScreenDataSink(nullptr, 5));
  EXPECT_EQ(kPointer, service_.RemoveScreenDataSink(nullptr));
}

TEST_F(ScreenCapServiceTest, EachSinkReceivesFramesAtItsOwnRateAndNoMoreThanThirty) {
  CountingSink slow, fast, greedy;
  ASSERT_EQ(S_OK, service_.AddScreenDataSink(&slow));
  ASSERT_EQ(S_OK, service_.AddScreenDataSink(&fast));
  ASSERT_EQ(S_OK, service_.AddScreenDataSink(&greedy));
  service_.AddScreenDataSink(&slow, 5);
  service_.AddScreenDataSink(&fast, 25);
  service_.AddScreenDataSink(&greedy, 50);
  ASSERT_EQ(S_OK, service_.SetScreenCaptureSrc(&source_));
  EXPECT_EQ(50u, source_.LastRate());  // the wanted rate is asked for as it is

  FeedOneSecond(service_);  // the first frame of each gate only opens its window
  slow.frames = fast.frames = greedy.frames = 0;
  FeedOneSecond(service_);
  FeedOneSecond(service_);
  // 100 frames a second offered to each for two seconds; the gates count in
  // whole frames per second and round down, so a little more may pass.
  EXPECT_GE(slow.frames.load(), 10);
  EXPECT_LE(slow.frames.load(), 12);
  EXPECT_GE(fast.frames.load(), 50);
  EXPECT_LE(fast.frames.load(), 54);
  EXPECT_GE(greedy.frames.load(), 60);
  EXPECT_LE(greedy.frames.load(), 64);

  // The frame arguments reach the sink unchanged.
  EXPECT_EQ(16u, greedy.lastLength);
  EXPECT_EQ(4u, greedy.lastWidth);
  EXPECT_EQ(1u, greedy.lastHeight);
  EXPECT_EQ(g_nowMs.load(), greedy.lastTimestamp);
}

TEST_F(ScreenCapServiceTest, ANewSourceReplacesTheOldOneAndDestructionDetachesIt) {
  RecordingSource second;
  CountingSink sink;
  auto* service = new ScreenCapServiceImpl(&FakeNow);
  service->NonDelegatingAddRef();
  service->AddScreenDataSink(&sink);
  service->SetScreenCaptureSrc(&source_);
  EXPECT_EQ(service, source_.sink);
  service->SetScreenCaptureSrc(&second);
  EXPECT_EQ(nullptr, source_.sink);  // the old source was detached
  EXPECT_EQ(service, second.sink);
  EXPECT_EQ(10u, second.LastRate());
  service->NonDelegatingRelease();
  EXPECT_EQ(nullptr, second.sink);  // destruction detached the source
}

TEST_F(ScreenCapServiceTest, RemovingSinksWhileFramesFlowStopsCleanly) {
  // A source thread delivers while sinks come and go; once a sink is removed
  // it is never called again, and nothing is left running.
  const int threadsBefore = testing_support::CountThreads();
  CountingSink a, b;
  service_.AddScreenDataSink(&a);
  service_.AddScreenDataSink(&b);
  service_.AddScreenDataSink(&a, 30);
  service_.AddScreenDataSink(&b, 30);
  std::atomic<bool> stop{false};
  std::thread source([&] {
    static const uint8_t pixels[4] = {};
    while (!stop.load()) {
      g_nowMs += 5;
      service_.OnScreenData(pixels, sizeof pixels, 1, 1, 0);
    }
  });
  ASSERT_TRUE(testing_support::WaitUntil([&] { return a.frames > 5 && b.frames > 5; }));
  service_.RemoveScreenDataSink(&a);
  const int afterRemoval = a.frames.load();
  const int bBefore = b.frames.load();
  ASSERT_TRUE(testing_support::WaitUntil([&] { return b.frames > bBefore + 5; }));
  EXPECT_EQ(afterRemoval, a.frames.load());
  stop = true;
  source.join();
  EXPECT_EQ(threadsBefore, testing_support::CountThreads());
}

}  // namespace

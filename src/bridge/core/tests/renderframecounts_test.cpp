// The figures of a render that its events do not carry: frames taken in
// and pictures decoded, against the engine's own render manager and its
// decoding thread, and against a render manager that counts nothing.
#include "bridge/renderframecounts.h"

#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "framework/wtime.h"
#include "mediaadaptorfixture.h"
#include "testing/renderbuffertestutil.h"

namespace bridge {
namespace {

class RenderFrameCountsEngine : public bridge_media_test::EngineMediaRoomFixture {
 protected:
  void SetUp() override {
    engineRender_ = true;
    ASSERT_NO_FATAL_FAILURE(EngineMediaRoomFixture::SetUp());
    ASSERT_NO_FATAL_FAILURE(EnterRoom());
  }
};

TEST_F(RenderFrameCountsEngine, FramesTakenInAndPicturesDecodedAreCountedPerRender) {
  const auto frames = rendertest::EncodePattern(320, 240, 3, WBASELIB::GetTickMs() & 0x7FFFFFFu, 33);
  ASSERT_EQ(frames.size(), 3u);
  VideoRenderManagerAdaptor renders;
  ASSERT_TRUE(renders.setForRemoteRenderManager());
  const uint64_t counted = renders.addRender(nullptr, {});
  const uint64_t other = renders.addRender(nullptr, {});
  ASSERT_NE(counted, 0u);
  ASSERT_NE(other, 0u);
  std::mutex lock;
  std::vector<uint64_t> told;
  std::vector<std::thread::id> threads;
  {
    DecodedPictureCounter counter([&](uint64_t n) {
      std::lock_guard<std::mutex> g(lock);
      told.push_back(n);
      threads.push_back(std::this_thread::get_id());
    });
    ASSERT_TRUE(counter.attach(renders, counted));
    for (const auto& frame : frames) ASSERT_EQ(renders.write(counted, frame.data(), frame.size()), 0);
    ASSERT_EQ(renders.write(other, frames[0].data(), frames[0].size()), 0);
    EXPECT_TRUE(testing_support::WaitUntil([&] { return counter.count() == 3; })) << counter.count();
    EXPECT_EQ(framesReceived(renders, counted), 3u);
    EXPECT_EQ(framesReceived(renders, other), 1u);
    EXPECT_EQ(framesReceived(renders, 0xFFFFu), 0u);
    // The counter goes after its render.
    EXPECT_EQ(renders.removeRender(counted), 0);
  }
  std::lock_guard<std::mutex> g(lock);
  EXPECT_EQ(told, (std::vector<uint64_t>{1, 2, 3}));
  for (std::thread::id id : threads) EXPECT_NE(id, std::this_thread::get_id());
  EXPECT_EQ(renders.removeRender(other), 0);
}

class RenderFrameCountsFake : public bridge_media_test::MediaRoomFixture {};

TEST_F(RenderFrameCountsFake, ARenderManagerThatCountsNothingOrNoneAnswersZeroAndRefuses) {
  VideoRenderManagerAdaptor renders;
  DecodedPictureCounter counter;
  // Outside a room there is no render manager.
  EXPECT_FALSE(counter.attach(renders, 1));
  EXPECT_EQ(framesReceived(renders, 1), 0u);
  ASSERT_NO_FATAL_FAILURE(EnterRoom());
  ASSERT_TRUE(renders.setForRemoteRenderManager());
  const uint64_t renderId = renders.addRender(nullptr, {});
  ASSERT_NE(renderId, 0u);
  // The recording render manager offers no raw pictures and no counts.
  EXPECT_FALSE(counter.attach(renders, renderId));
  EXPECT_EQ(framesReceived(renders, renderId), 0u);
  EXPECT_EQ(counter.count(), 0u);
}

}  // namespace
}  // namespace bridge

// The media link watch against the process's conference data container
// whose media processor is the recording one, which keeps the listener it
// was given: the changes the processor tells on its own threads reach the
// receiver on the main loop, in order; a stopped watch gives the slot back
// and drops what was still on its way; a processor the container no longer
// holds is not called.
#include "bridge/medialinkwatch.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "mediaadaptorfixture.h"

namespace bridge {
namespace {

class MediaLinkWatchTest : public bridge_media_test::MediaRoomFixture {
 protected:
  bridge_media_test::RecordingMediaProcessor* Processor() { return factory_.Processor(); }
  std::vector<bool> seen_;
};

TEST_F(MediaLinkWatchTest, ChangesToldOnTheProcessorsThreadsReachTheReceiverOnTheMainLoopInOrder) {
  ASSERT_NO_FATAL_FAILURE(EnterRoom());
  MediaLinkWatch watch;
  const std::thread::id mainThread = std::this_thread::get_id();
  bool onMain = true;
  ASSERT_TRUE(watch.start([&](bool back) {
    onMain = onMain && std::this_thread::get_id() == mainThread;
    seen_.push_back(back);
  }));
  EXPECT_TRUE(watch.running());
  IMediaLinkNotify* listener = Processor()->linkListener;
  ASSERT_NE(listener, nullptr);
  std::thread session([listener] {
    listener->OnMediaLinkLost();
    listener->OnMediaLinkBack();
    listener->OnMediaLinkLost();
  });
  session.join();
  EXPECT_TRUE(seen_.empty());  // nothing is delivered on the session's thread
  ASSERT_TRUE(platform::MainLoop::Main().RunUntil([&] { return seen_.size() == 3; }, kWaitMs));
  EXPECT_EQ(seen_, (std::vector<bool>{false, true, false}));
  EXPECT_TRUE(onMain);
}

TEST_F(MediaLinkWatchTest, AStoppedWatchGivesTheSlotBackAndDropsWhatWasOnItsWay) {
  ASSERT_NO_FATAL_FAILURE(EnterRoom());
  auto watch = std::make_unique<MediaLinkWatch>();
  ASSERT_TRUE(watch->start([&](bool back) { seen_.push_back(back); }));
  bridge_media_test::RecordingMediaProcessor* processor = Processor();
  ASSERT_NE(processor->linkListener, nullptr);
  const size_t before = platform::MainLoop::Main().Pending();
  processor->linkListener->OnMediaLinkLost();
  ASSERT_EQ(platform::MainLoop::Main().Pending(), before + 1);  // on its way
  watch.reset();  // stops
  EXPECT_EQ(processor->linkListener, nullptr);
  Drain();
  EXPECT_TRUE(seen_.empty());
}

TEST_F(MediaLinkWatchTest, StartsOnlyOnAProcessorThatTakesTheListenerAndOnlyOnce) {
  MediaLinkWatch watch;
  // Outside a room there is no processor.
  EXPECT_FALSE(watch.start([](bool) {}));
  EXPECT_FALSE(watch.running());
  ASSERT_NO_FATAL_FAILURE(EnterRoom());
  Processor()->refuseLinkListener = true;
  EXPECT_FALSE(watch.start([](bool) {}));
  EXPECT_EQ(Processor()->linkSlotCalls, 1);
  EXPECT_FALSE(watch.running());
  Processor()->refuseLinkListener = false;
  ASSERT_TRUE(watch.start([](bool) {}));
  EXPECT_FALSE(watch.start([](bool) {}));  // the slot is this watch's already
  EXPECT_EQ(Processor()->linkSlotCalls, 2);
}

TEST_F(MediaLinkWatchTest, AProcessorTheContainerLetGoOfIsNotCalledAtTheStop) {
  ASSERT_NO_FATAL_FAILURE(EnterRoom());
  MediaLinkWatch watch;
  ASSERT_TRUE(watch.start([&](bool back) { seen_.push_back(back); }));
  bridge_media_test::RecordingMediaProcessor* old = Processor();
  Box()->ExitRoom();
  ASSERT_EQ(Box()->GetMultiAVMP(), nullptr);
  watch.stop();
  EXPECT_EQ(old->linkSlotCalls, 1);
  EXPECT_FALSE(watch.running());
  // A new room's processor is free for a new watch.
  ASSERT_NO_FATAL_FAILURE(EnterRoom());
  EXPECT_TRUE(watch.start([&](bool back) { seen_.push_back(back); }));
  EXPECT_NE(Processor()->linkListener, nullptr);
}

}  // namespace
}  // namespace bridge

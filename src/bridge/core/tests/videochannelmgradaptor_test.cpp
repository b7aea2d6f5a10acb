// A user's video channels through the adaptor: without a manager it answers
// as an empty manager; with one each call reaches the manager it owns.
#include "bridge/videochannelmgradaptor.h"

#include <gtest/gtest.h>

namespace bridge {
namespace {

// Only the id, state and name vary between callers. bHasVideo is fixed at 1, so a channel built
// here counts for hasVideo(), and every field not named keeps the record's default.
VideoChannelObj ChannelAdaptorTestObj(uint8_t id, uint8_t state, const char* name) {
  VideoChannelObj c;
  c.bID = id;
  c.bState = state;
  c.bHasVideo = 1;
  c.strName = name;
  return c;
}

TEST(VideoChannelMgrAdaptorEmpty, WithoutAManagerItAnswersAsAnEmptyOne) {
  VideoChannelMgrAdaptor adaptor;
  VideoChannelObj channel = ChannelAdaptorTestObj(1, 2, "cam");
  adaptor.addChannel(&channel);
  adaptor.setCurVirtualDev(4);
  adaptor.rmvChannel(1);
  adaptor.clear();
  adaptor.clearStateDone(1);
  // No map at all differs from an empty one: with a fresh manager the answer has a value and that
  // map is empty.
  EXPECT_FALSE(adaptor.getChannelMap().has_value());
  // 255 stands for a state that cannot be read. An unknown channel of an existing manager answers
  // the same, so a caller cannot tell the two cases apart by it.
  EXPECT_EQ(adaptor.getChannelState(1), 255);
  // The 4 given above was not kept anywhere: the device index lives in the manager.
  EXPECT_EQ(adaptor.getCurVirtualDev(), -1);
  EXPECT_EQ(adaptor.getChannelCount(), 0u);
  EXPECT_FALSE(adaptor.hasVideo());
  EXPECT_FALSE(adaptor.hasStateDone());
  EXPECT_FALSE(adaptor.isRecvVideo());
  EXPECT_FALSE(adaptor.isRecvVideo(1));
  EXPECT_FALSE(adaptor.setChannelState(1, 2));
  EXPECT_FALSE(adaptor.setChannelDevIndex(1, 2));
  EXPECT_FALSE(adaptor.motifyChannel(1, &channel));
  EXPECT_FALSE(adaptor.getChannel(1, &channel));
  EXPECT_EQ(channel.strName, "cam");
  EXPECT_EQ(adaptor.videoChannelManager(), nullptr);
}

class VideoChannelMgrAdaptorTest : public ::testing::Test {
 protected:
  // The adaptor takes ownership, so each test starts with a manager of its own.
  void SetUp() override { adaptor_.setVideoChannelManager(std::make_unique<CVideoChannelManager>()); }
  VideoChannelMgrAdaptor adaptor_;
};

TEST_F(VideoChannelMgrAdaptorTest, AFreshManagerHasNoVirtualDeviceAndNoChannel) {
  EXPECT_EQ(adaptor_.getCurVirtualDev(), -1);
  EXPECT_EQ(adaptor_.getChannelState(1), 255);
  ASSERT_TRUE(adaptor_.getChannelMap().has_value());
  EXPECT_TRUE(adaptor_.getChannelMap()->empty());
  adaptor_.setCurVirtualDev(3);
  EXPECT_EQ(adaptor_.getCurVirtualDev(), 3);
  // Read from the manager itself, which shows that the adaptor wrote through to it.
  EXPECT_EQ(adaptor_.videoChannelManager()->nCurVirtualDevice, 3);
}

TEST_F(VideoChannelMgrAdaptorTest, ChannelsAreAddedReplacedReadAndRemoved) {
  VideoChannelObj first = ChannelAdaptorTestObj(1, 0, "front");
  adaptor_.addChannel(&first);
  // A null channel is ignored: the count below is 2, from the two real ones.
  adaptor_.addChannel(nullptr);
  VideoChannelObj second = ChannelAdaptorTestObj(2, 2, "back");
  second.nCapDevIndex = -1;
  adaptor_.addChannel(&second);
  EXPECT_EQ(adaptor_.getChannelCount(), 2u);
  EXPECT_TRUE(adaptor_.hasVideo());
  // Rests on the second channel alone, whose state is 2; the first has state 0. That is why
  // removing channel 2 further down turns it false, although channel 1 then has state 1.
  EXPECT_TRUE(adaptor_.hasStateDone());

  // The id decides between adding and replacing: id 1 is known, so the count stays at 2 and the
  // record changes.
  VideoChannelObj replaced = ChannelAdaptorTestObj(1, 1, "front2");
  adaptor_.addChannel(&replaced);
  EXPECT_EQ(adaptor_.getChannelCount(), 2u);
  VideoChannelObj out;
  EXPECT_TRUE(adaptor_.getChannel(1, &out));
  EXPECT_EQ(out.strName, "front2");
  EXPECT_EQ(out.bState, 1);

  // An absent channel answers false; the default answer record's empty name
  // leaves the object's name.
  EXPECT_FALSE(adaptor_.getChannel(9, &out));
  EXPECT_EQ(out.strName, "front2");
  // The other fields are overwritten even on failure: bID goes from 1 to 0. Without a manager, by
  // contrast, the caller's name is checked to survive a failed read.
  EXPECT_EQ(out.bID, 0);

  auto map = adaptor_.getChannelMap();
  ASSERT_TRUE(map.has_value());
  ASSERT_EQ(map->size(), 2u);
  EXPECT_EQ(map->at(2).strName, "back");
  EXPECT_EQ(map->at(2).nCapDevIndex, -1);

  adaptor_.rmvChannel(2);
  EXPECT_FALSE(adaptor_.hasStateDone());
  EXPECT_EQ(adaptor_.getChannelState(2), 255);
  adaptor_.clear();
  EXPECT_FALSE(adaptor_.hasVideo());
}

TEST_F(VideoChannelMgrAdaptorTest, StatesFlagsAndDeviceIndexesOfExistingChannelsOnly) {
  VideoChannelObj channel = ChannelAdaptorTestObj(1, 0, "cam");
  adaptor_.addChannel(&channel);
  EXPECT_TRUE(adaptor_.setChannelState(1, 2));
  // The setters do not create channels: id 4 was never added, so the call fails and the count at
  // the end is still 1.
  EXPECT_FALSE(adaptor_.setChannelState(4, 2));
  EXPECT_EQ(adaptor_.getChannelState(1), 2);
  EXPECT_TRUE(adaptor_.setChannelDevIndex(1, 6));
  EXPECT_FALSE(adaptor_.setChannelDevIndex(4, 6));
  VideoChannelObj out;
  ASSERT_TRUE(adaptor_.getChannel(1, &out));
  EXPECT_EQ(out.nCapDevIndex, 6);

  EXPECT_FALSE(adaptor_.isRecvVideo());
  channel.bRecvVideo = 1;
  // The whole record is handed over again under its id, which is how the receive flag gets into
  // the manager.
  EXPECT_TRUE(adaptor_.motifyChannel(1, &channel));
  EXPECT_TRUE(adaptor_.isRecvVideo(1));
  EXPECT_FALSE(adaptor_.isRecvVideo(2));
  EXPECT_TRUE(adaptor_.isRecvVideo());
  EXPECT_FALSE(adaptor_.motifyChannel(2, &channel));
  EXPECT_EQ(adaptor_.getChannelCount(), 1u);
}

TEST_F(VideoChannelMgrAdaptorTest, ANewManagerReplacesTheOldOne) {
  VideoChannelObj channel = ChannelAdaptorTestObj(1, 0, "cam");
  adaptor_.addChannel(&channel);
  auto next = std::make_unique<CVideoChannelManager>();
  // Taken before the move, since next is null afterwards.
  CVideoChannelManager* raw = next.get();
  adaptor_.setVideoChannelManager(std::move(next));
  EXPECT_EQ(adaptor_.videoChannelManager(), raw);
  // The channel belonged to the old manager and went with it; nothing is carried over.
  EXPECT_EQ(adaptor_.getChannelCount(), 0u);
  adaptor_.setVideoChannelManager(nullptr);
  EXPECT_EQ(adaptor_.getCurVirtualDev(), -1);
}

}  // namespace
}  // namespace bridge

// The room and user objects as they start: defaults, sub-objects of their
// own, an absent member dictionary, copies that share nothing.
#include "bridge/roomobjects.h"

#include <gtest/gtest.h>

namespace bridge {
namespace {

TEST(RoomObjects, NewUserHasNoDefaultVideoDeviceNoChannelManagerAndAnEmptyAudioChannel) {
  RoomUserInfoObj user;
  EXPECT_EQ(user.nDefVideoDevID, -1);
  EXPECT_EQ(user.vclMgr.videoChannelManager(), nullptr);
  EXPECT_EQ(user.audioChannel.strName, "");
  EXPECT_EQ(user.TerminalType, 0);
}

TEST(RoomObjects, TwoNewRoomsShareNoList) {
  RoomInfoObj a;
  RoomInfoObj b;
  // Only a is written to, so anything that turns up in b could only come from storage the two
  // objects share.
  a.lsService.push_back({"addr", "name"});
  a.strRoomName = "x";
  EXPECT_TRUE(b.lsService.empty());
  EXPECT_EQ(b.strRoomName, "");
  EXPECT_FALSE(a.templateCode.has_value());
}

TEST(RoomObjects, NewGroupRoomHasNoMemberDictionary) {
  GroupRoomInfoObj room;
  // An absent dictionary is a different state from a present but empty one, and has_value() tells
  // them apart.
  EXPECT_FALSE(room.mapUser.has_value());
}

TEST(RoomObjects, ACopiedUserOwnsItsOwnChannelManager) {
  RoomUserInfoObj user;
  user.vclMgr.setVideoChannelManager(std::make_unique<CVideoChannelManager>());
  VideoChannelObj channel;
  channel.bID = 1;
  user.vclMgr.addChannel(&channel);

  RoomUserInfoObj copy = user;
  ASSERT_NE(copy.vclMgr.videoChannelManager(), nullptr);
  EXPECT_NE(copy.vclMgr.videoChannelManager(), user.vclMgr.videoChannelManager());
  // Distinct pointers alone don't prove distinct contents, so channel 1 is removed from the copy:
  // its count drops to 0 while the source stays at 1.
  copy.vclMgr.rmvChannel(1);
  EXPECT_EQ(copy.vclMgr.getChannelCount(), 0u);
  EXPECT_EQ(user.vclMgr.getChannelCount(), 1u);

  // Assignment onto an object that already holds a manager must replace its contents, taking the
  // count from 0 back to 1.
  copy = user;
  EXPECT_EQ(copy.vclMgr.getChannelCount(), 1u);
  RoomUserInfoObj empty;
  // Assigning from a user without a manager must clear the one held, not keep it.
  copy = empty;
  EXPECT_EQ(copy.vclMgr.videoChannelManager(), nullptr);
}

}  // namespace
}  // namespace bridge

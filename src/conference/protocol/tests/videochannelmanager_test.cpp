/*
 * Tests CVideoChannelManager, which maps channel ids to VideoChannel records and is carried by
 * each RoomUserInfo as vclMgr. Channels are made by a helper, stored with AddChannel and read back
 * as copies or through getters for single fields. Closing channels goes through a
 * CConfMsgProcessor, for which a recording class stands in so that the commands can be compared as
 * tuples.
 */
#include "conference/videochannelmanager.h"

#include <gtest/gtest.h>

#include <tuple>
#include <vector>

#include "conference/confmsgprocessor.h"
#include "conference/roomuserinfo.h"

namespace {

// Records the user video state commands instead of sending them.
class RecordingWriter : public CConfMsgProcessor {
 public:
  // Keeps the calls in the order they arrive, so a test checks order as well as values.
  HRESULT WriteUserVideoState(uint32_t userId, uint32_t channelId, int32_t state) override {
    sent.emplace_back(userId, channelId, state);
    return S_OK;
  }
  std::vector<std::tuple<uint32_t, uint32_t, int32_t>> sent;
};

VideoChannel Channel(uint8_t id, uint8_t state, const char* name = "cam") {
  VideoChannel c;
  c.bID = id;
  c.bState = state;
  c.strName = name;
  return c;
}

TEST(VideoChannelManagerTest, UnknownChannels) {
  CVideoChannelManager m;
  VideoChannel out = Channel(9, 9, "untouched");
  EXPECT_EQ(m.nCurVirtualDevice, -1);
  // An unknown channel reports state 255, while the setters, ModifyChannel and RemoveChannel
  // answer 0.
  EXPECT_EQ(m.GetChannelState(3), 255);
  EXPECT_EQ(m.SetChannelState(3, 2), 0);
  EXPECT_EQ(m.SetChannelDevIndex(3, 1), 0);
  EXPECT_EQ(m.ModifyChannel(3, Channel(3, 1)), 0);
  EXPECT_EQ(m.GetChannel(3, out), 0);
  EXPECT_EQ(out.strName, "untouched");
  EXPECT_EQ(m.RemoveChannel(3), 0);
  EXPECT_EQ(m.IsRecvVideo(3), 0);
  EXPECT_EQ(m.HasRecvVideo(), 0);
  EXPECT_EQ(m.HasStateDone(), 0);
  EXPECT_EQ(m.GetChannelCount(), 0u);  // none of the above added a channel
}

TEST(VideoChannelManagerTest, AddReplacesAndModifies) {
  CVideoChannelManager m;
  m.AddChannel(Channel(1, 0, "first"));
  VideoChannel second = Channel(1, 2, "second");
  second.nCapDevIndex = 4;
  second.nOperation = 7;
  second.bHasVideo = 1;
  second.bRecvVideo = 1;
  second.strExtra = "x";
  // The id is already in use, so the whole record is replaced and the count stays 1.
  m.AddChannel(second);
  ASSERT_EQ(m.GetChannelCount(), 1u);
  VideoChannel out;
  ASSERT_EQ(m.GetChannel(1, out), 1);
  EXPECT_EQ(out.strName, "second");
  EXPECT_EQ(out.nCapDevIndex, 4u);
  EXPECT_EQ(out.nOperation, 7u);
  EXPECT_EQ(out.bHasVideo, 1);
  EXPECT_EQ(out.strExtra, "x");
  EXPECT_EQ(m.IsRecvVideo(1), 1);
  EXPECT_EQ(m.HasStateDone(), 1);

  EXPECT_EQ(m.ModifyChannel(1, Channel(1, 0, "third")), 1);
  EXPECT_EQ(m.GetChannelState(1), 0);
  // The new record did not set the receive flag, and nothing of the old one is merged in.
  EXPECT_EQ(m.IsRecvVideo(1), 0);
  EXPECT_EQ(m.SetChannelDevIndex(1, 3), 1);
  EXPECT_EQ(m.SetChannelState(1, 2), 1);
  m.GetChannel(1, out);
  EXPECT_EQ(out.nCapDevIndex, 3u);
  EXPECT_EQ(out.bState, 2);
  EXPECT_EQ(m.RemoveChannel(1), 1);
  EXPECT_EQ(m.GetChannelCount(), 0u);
}

TEST(VideoChannelManagerTest, MapIsInIdOrder) {
  CVideoChannelManager m;
  for (uint8_t id : {5, 200, 0, 17}) m.AddChannel(Channel(id, 0));
  std::vector<uint32_t> ids;
  for (const auto& [id, ch] : m.GetChannelMap()) ids.push_back(id);
  EXPECT_EQ(ids, (std::vector<uint32_t>{0, 5, 17, 200}));
  m.Clear();
  EXPECT_EQ(m.GetChannelCount(), 0u);
}

TEST(VideoChannelManagerTest, ClearStateDoneAsksServerOnlyForOpenChannels) {
  CVideoChannelManager m;
  m.AddChannel(Channel(0, 0));
  m.AddChannel(Channel(1, 2));
  m.AddChannel(Channel(3, 2));
  RecordingWriter writer;
  // Channel 0 has state 0 and is passed over. Channels 1 and 3 have state 2, and for each a
  // request for state 0 goes out for user 42.
  m.ClearStateDone(&writer, 42);
  using Sent = std::tuple<uint32_t, uint32_t, int32_t>;
  EXPECT_EQ(writer.sent, (std::vector<Sent>{{42, 1, 0}, {42, 3, 0}}));
  // Local states stay until the server answers.
  EXPECT_EQ(m.GetChannelState(0), 0);
  EXPECT_EQ(m.GetChannelState(1), 2);
  EXPECT_EQ(m.GetChannelState(3), 2);
  m.ClearStateDone(nullptr, 42);  // no writer: nothing to do, no crash
}

TEST(VideoChannelManagerTest, CopiedWithTheUserRecord) {
  RoomUserInfo a;
  a.vclMgr.nCurVirtualDevice = 3;
  a.vclMgr.AddChannel(Channel(1, 2, "front"));
  RoomUserInfo b = a;
  // Changes to the copy must not reach the channels of a, which is checked before the assignment
  // carries them over.
  b.vclMgr.SetChannelState(1, 0);
  b.vclMgr.AddChannel(Channel(2, 0));
  EXPECT_EQ(b.vclMgr.nCurVirtualDevice, 3);
  EXPECT_EQ(a.vclMgr.GetChannelState(1), 2);
  EXPECT_EQ(a.vclMgr.GetChannelCount(), 1u);
  a = b;
  EXPECT_EQ(a.vclMgr.GetChannelCount(), 2u);
  EXPECT_EQ(a.vclMgr.GetChannelState(1), 0);
}

}  // namespace

// The video polling state from the engine's record, and the media
// parameter objects at creation.
#include "bridge/mediaobjects.h"

#include <gtest/gtest.h>

#include "conference/notifyrecords.h"

namespace bridge {
namespace {

// Each row seeds the object with an earlier operation and converts a record over it. Operations 1
// and 2 overwrite the seed. With 3 over 1 the object still reads 1, and 0 over 2 leaves 2.
TEST(VideoPollingStateCrossing, OnlyTheTwoKnownOperationsReplaceTheLastOne) {
  struct Case {
    uint8_t operation;
    int64_t before;
    int64_t after;
  } cases[] = {{1, 0, 1}, {2, 0, 2}, {2, 1, 2}, {1, 2, 1}, {0, 2, 2}, {3, 0, 0}, {3, 1, 1}, {15, 2, 2}};
  for (const Case& c : cases) {
    ::VideoPollingState record;
    record.Operation = c.operation;
    VideoPollingStateObj obj;
    obj.operate = c.before;
    // The result is true even when the operation was not taken over, so a caller cannot learn from
    // it that the old one was kept.
    EXPECT_TRUE(ToAppVideoPollingState(record, &obj));
    EXPECT_EQ(obj.operate, c.after) << int(c.operation) << " over " << c.before;
  }
}

TEST(VideoPollingStateCrossing, EveryValueArrivesWidenedAndTheMediaIdStays) {
  ::VideoPollingState record;
  // Values near the top of eight bits would show a sign mistake: 255 read as signed would arrive
  // as a huge unsigned number.
  record.PollingState = 255, record.Operation = 2, record.Screen = 254, record.Window = 253;
  record.Interval = -1;  // the record's signed 32 bits read as the unsigned count they are
  record.CurrentUserID = 0xFFFFFFFEu, record.NextUserID = 4000000000u;
  VideoPollingStateObj obj;
  // The conversion must leave this preset 3 alone; a converter that reset the object first would
  // fail below.
  obj.mediaID = 3;
  ASSERT_TRUE(ToAppVideoPollingState(record, &obj));
  // Interval -1 is expected as 0xFFFFFFFF, not as 64 set bits, so it has to pass through an
  // unsigned 32-bit value before widening.
  EXPECT_EQ(std::tie(obj.stateID, obj.operate, obj.screen, obj.position, obj.interval, obj.current_user,
                     obj.next_user, obj.mediaID),
            std::make_tuple(255ull, 2ll, 254ull, 253ull, 0xFFFFFFFFull, 0xFFFFFFFEull, 4000000000ull, 3ull));

  // A new object has everything 0; a missing one receives nothing.
  const VideoPollingStateObj fresh;
  EXPECT_EQ(std::tie(fresh.stateID, fresh.operate, fresh.screen, fresh.position, fresh.interval,
                     fresh.current_user, fresh.next_user, fresh.mediaID),
            std::make_tuple(0ull, 0ll, 0ull, 0ull, 0ull, 0ull, 0ull, 0ull));
  // A null target counts as success here, the same answer as for a filled object.
  EXPECT_TRUE(ToAppVideoPollingState(record, nullptr));
}

TEST(MediaParameterObjects, StartEmptyWithTheirOwnParts) {
  // A const object without an initializer compiles only when its class sets its own defaults, so
  // the zeros below never depend on leftover memory.
  const RemoteVideoParamObj video;
  EXPECT_TRUE(video.lsVideoParam.empty());
  EXPECT_EQ(std::tie(video.nMaxVideoWidth, video.nMaxVideoHeight, video.nMaxQuality, video.nMaxBitrate,
                     video.nMaxFrameRate, video.nIndexCur, video.bEnableQos),
            std::make_tuple(0, 0, 0, 0, 0, 0, false));

  const RemoteAudioParamObj audio;
  EXPECT_TRUE(audio.lsPlayDevice.empty() && audio.lsCapDevice.empty());
  EXPECT_TRUE(audio.param.strLastCapDevName.empty() && audio.param.strLastPlayDevName.empty());

  const RemoteVideoParamItemObj item;
  EXPECT_TRUE(item.szCapDevice.empty() && item.lsInput.empty());
  EXPECT_EQ(item.param.nWidth, 0);

  const RemoteCameraParamObj camera;
  EXPECT_EQ(camera.nMediaID, 0);
  EXPECT_TRUE(camera.strName.empty());
  EXPECT_EQ(camera.param.nBaudRate, 0);

  const AudioMixParamObj audioMix;
  EXPECT_EQ(std::tie(audioMix.nEncoderID, audioMix.nFecType), std::make_tuple(0, 0));
  const VideoMixParamObj videoMix;
  EXPECT_EQ(std::tie(videoMix.nWidth, videoMix.nHeight, videoMix.nFrameRate, videoMix.nEncoderID,
                     videoMix.nEncoderMode, videoMix.nBitrate, videoMix.nVBRQuality, videoMix.nKeyFrameInterval),
            std::make_tuple(0, 0, 0, 0, 0, 0, 0, 0));
}

}  // namespace
}  // namespace bridge

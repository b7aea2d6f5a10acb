// The local camera's parameter rules: target bitrates, the adjustment for a
// new room, the bitrate band and camera fit of room-set parameters, the
// parameters saved per room in the user defaults, and the rotation of the
// sent video.
#include "screens/room/videoparams.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "platform/userdefaults.h"
#include "testing/temphome.h"

namespace videoparams_test {

using bridge::VideoParamObj;
using namespace room;

// The four arguments share one type, so a swapped pair still compiles. The cases pass the short
// side first, as in 480, 640.
VideoParamObj Param(int32_t w, int32_t h, int32_t fps, int32_t bitrate) {
  VideoParamObj p;
  p.nWidth = w;
  p.nHeigth = h;
  p.nFrameRate = fps;
  p.nBitrate = bitrate;
  return p;
}

// At a fixed size the target is proportional to the frame rate: 480x640 gives 359706 at 15 and two
// thirds of that, 239804, at 10. It does not follow the pixel count: 720x1280 has three times the
// pixels of 480x640 but gets about twice the bitrate, 719413.
TEST(VideoParamsTest, TargetBitrates) {
  struct Case {
    int32_t w, h, fps;
    int32_t whole;  // cut to a whole number
  };
  const Case cases[] = {
      {240, 320, 15, 150000}, {360, 640, 15, 300000},   {480, 640, 15, 359706},
      {288, 352, 15, 178716}, {720, 1280, 15, 719413},  {480, 640, 10, 239804},
      {720, 1280, 30, 1438827},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(c.whole, static_cast<int32_t>(TargetBitrate(c.w, c.h, c.fps))) << c.w << "x" << c.h << "@" << c.fps;
  }
  // Exactly, not merely after the cut.
  EXPECT_DOUBLE_EQ(300000.0, TargetBitrate(360, 640, 15));
  EXPECT_DOUBLE_EQ(150000.0, TargetBitrate(240, 320, 15));
}

// Sizes above 480x640 come down to it, the frame rate becomes 15, or 10 with audio only, and the
// bitrate is then capped at the target for the new size and rate. The cap does not raise a value:
// 360x640 at 250000 stays below its target of 300000.
TEST(VideoParamsTest, ANewRoomAdjustsTheConfiguredParameters) {
  struct Case {
    const char* name;
    VideoParamObj in;
    bool audioOnly;
    int32_t w, h, fps, bitrate;
  };
  const Case cases[] = {
      {"480x640 at 719000", Param(480, 640, 25, 719000), false, 480, 640, 15, 359706},
      {"720x1280 at 1000000", Param(720, 1280, 30, 1000000), false, 480, 640, 15, 359706},
      {"1080x1920", Param(1080, 1920, 30, 2000000), false, 480, 640, 15, 359706},
      {"576x720", Param(576, 720, 25, 800000), false, 480, 640, 15, 359706},
      {"288x352 at 400000", Param(288, 352, 15, 400000), false, 288, 352, 15, 178716},
      {"360x640 at 500000", Param(360, 640, 15, 500000), false, 360, 640, 15, 300000},
      {"240x320 at 200000", Param(240, 320, 15, 200000), false, 240, 320, 15, 150000},
      {"below the target stays", Param(360, 640, 15, 250000), false, 360, 640, 15, 250000},
      {"288x352 below both", Param(288, 352, 15, 100000), false, 288, 352, 15, 100000},
      {"audio only: 10 frames", Param(480, 640, 15, 719000), true, 480, 640, 10, 239804},
  };
  for (const Case& c : cases) {
    VideoParamObj p = c.in;
    AdjustVideoParam(&p, c.audioOnly);
    EXPECT_EQ(c.w, p.nWidth) << c.name;
    EXPECT_EQ(c.h, p.nHeigth) << c.name;
    EXPECT_EQ(c.fps, p.nFrameRate) << c.name;
    EXPECT_EQ(c.bitrate, p.nBitrate) << c.name;
  }
}

// The band runs from half the target to 1.3 times the target, cut to whole numbers. For 480x640 at
// 15 the target is about 359706, so 100000 rises to 179853 and 500000 falls to 467617. The size is
// reduced before the band is applied: 1080x1920 ends at 935236, which is 1.3 times the target of
// 720x1280.
TEST(VideoParamsTest, RoomSetBitratesStayInTheirBand) {
  struct Case {
    const char* name;
    VideoParamObj in;
    int32_t w, h, bitrate;
  };
  const Case cases[] = {
      {"raised to half the target", Param(480, 640, 15, 100000), 480, 640, 179853},
      {"at the low edge", Param(480, 640, 15, 179853), 480, 640, 179853},
      {"just above the low edge", Param(480, 640, 15, 179854), 480, 640, 179854},
      {"kept", Param(480, 640, 15, 300000), 480, 640, 300000},
      {"just below the high edge", Param(480, 640, 15, 467616), 480, 640, 467616},
      {"lowered to 1.3 times", Param(480, 640, 15, 500000), 480, 640, 467617},
      {"1080x1920 becomes 720x1280", Param(1080, 1920, 15, 2000000), 720, 1280, 935236},
      {"360x640 band", Param(360, 640, 15, 100000), 360, 640, 150000},
      // Nonsense from the room gives nothing to send, not a fault.
      {"no frame rate", Param(480, 640, 0, 300000), 480, 640, 0},
      {"negative width", Param(-480, 640, 15, 300000), -480, 640, 0},
      {"huge size", Param(2000000000, 2000000000, 2000000000, 300000), 2000000000, 2000000000, 1073741823},
  };
  for (const Case& c : cases) {
    VideoParamObj p = c.in;
    // A frame rate of 0 or a negative width gives a bitrate of 0 and leaves the size as it was.
    // The huge size ends at 1073741823, half of the largest int32_t with the fraction cut, so the
    // result still fits its field.
    InMeetingAdjustVideoParam(&p);
    EXPECT_EQ(c.w, p.nWidth) << c.name;
    EXPECT_EQ(c.h, p.nHeigth) << c.name;
    EXPECT_EQ(c.bitrate, p.nBitrate) << c.name;
  }
}

// Presets are named long side first and parameters short side first, so k640x480 matches 480x640.
// A size too large for the preset takes the preset's size even if the shape changes (360x640 on
// k352x288 becomes 288x352); a smaller one, such as 240x320, is not enlarged.
TEST(VideoParamsTest, RoomSetSizesAreFittedToTheCamera) {
  struct Case {
    VideoParamObj in;
    CapturePreset largest;
    int32_t w, h;
  };
  const Case cases[] = {
      {Param(1080, 1920, 15, 0), CapturePreset::k1280x720, 720, 1280},
      {Param(720, 1280, 15, 0), CapturePreset::k1280x720, 720, 1280},
      {Param(720, 1280, 15, 0), CapturePreset::k640x480, 480, 640},
      {Param(480, 640, 15, 0), CapturePreset::k640x480, 480, 640},
      {Param(480, 640, 15, 0), CapturePreset::k352x288, 288, 352},
      {Param(360, 640, 15, 0), CapturePreset::k352x288, 288, 352},
      {Param(288, 352, 15, 0), CapturePreset::k352x288, 288, 352},
      {Param(240, 320, 15, 0), CapturePreset::k352x288, 240, 320},
  };
  for (const Case& c : cases) {
    VideoParamObj p = c.in;
    FitVideoParamToCamera(&p, c.largest);
    EXPECT_EQ(c.w, p.nWidth) << c.in.nWidth << "x" << c.in.nHeigth << " on " << static_cast<int>(c.largest);
    EXPECT_EQ(c.h, p.nHeigth) << c.in.nWidth << "x" << c.in.nHeigth << " on " << static_cast<int>(c.largest);
  }
  EXPECT_EQ(CapturePreset::k1280x720, PresetFromName("1280x720"));
  EXPECT_EQ(CapturePreset::k640x480, PresetFromName("640x480"));
  EXPECT_EQ(CapturePreset::k352x288, PresetFromName("352x288"));
  EXPECT_EQ(CapturePreset::k352x288, PresetFromName(""));
}

// File() reads home_ while defaults_ is being initialised, and members are initialised in
// declaration order, so home_ has to stay above defaults_. Destruction runs in reverse, so
// defaults_ goes while the home still exists.
class SavedVideoParamTest : public ::testing::Test {
 protected:
  std::string File() const { return home_.path() + "userdefaults.json"; }
  testing_support::TempHome home_;
  std::unique_ptr<platform::UserDefaults> defaults_ = std::make_unique<platform::UserDefaults>(File());
};

TEST_F(SavedVideoParamTest, SavedPerRoomUsedOnReturnAndDroppedForAnother) {
  // First time in room 1001: adjusted, nothing saved.
  VideoParamObj p = Param(720, 1280, 30, 1000000);
  EnterMeetingRoomJudgeVideoParam(&p, 1001, *defaults_, false);
  EXPECT_EQ(480, p.nWidth);
  EXPECT_EQ(640, p.nHeigth);
  EXPECT_EQ(359706, p.nBitrate);
  EXPECT_FALSE(defaults_->Get(kVideoParamKey).has_value());

  // The room sets 720x1280; saved under the room's number.
  VideoParamObj set = Param(720, 1280, 15, 935236);
  ASSERT_TRUE(SaveVideoParamForRoom(*defaults_, set, 1001));
  EXPECT_EQ(1001, defaults_->GetInteger(kSavedVideoParamRoomIDKey));
  const auto dict = defaults_->GetDictionary(kVideoParamKey);
  ASSERT_TRUE(dict.has_value());
  EXPECT_EQ(720, *dict->at("nWidth").AsInteger());
  // The stored key is nHeight although the struct's field is nHeigth. Changing the key to match
  // the field would make records already on disk unreadable.
  EXPECT_EQ(1280, *dict->at("nHeight").AsInteger());
  EXPECT_EQ(15, *dict->at("nFrameRate").AsInteger());
  EXPECT_EQ(935236, *dict->at("nBitrate").AsInteger());

  // The saved record outlives the process.
  defaults_ = std::make_unique<platform::UserDefaults>(File());
  // Back in the same room: 720x1280 becomes 480x640 at 360000; the saved
  // frame rate wins over the configured one.
  VideoParamObj again = Param(360, 640, 25, 500000);
  // The record was stored as the room set it and is reduced when it is read back. The reduced
  // bitrate is 360000, not the 359706 that a new room gets for the same size and rate.
  EnterMeetingRoomJudgeVideoParam(&again, 1001, *defaults_, false);
  EXPECT_EQ(480, again.nWidth);
  EXPECT_EQ(640, again.nHeigth);
  EXPECT_EQ(15, again.nFrameRate);
  EXPECT_EQ(360000, again.nBitrate);

  // Another room: the saved parameters are removed and never used.
  VideoParamObj other = Param(360, 640, 25, 500000);
  EnterMeetingRoomJudgeVideoParam(&other, 1002, *defaults_, false);
  EXPECT_EQ(360, other.nWidth);
  EXPECT_EQ(15, other.nFrameRate);
  EXPECT_EQ(300000, other.nBitrate);
  EXPECT_FALSE(defaults_->Get(kVideoParamKey).has_value());
  EXPECT_FALSE(defaults_->Get(kSavedVideoParamRoomIDKey).has_value());
}

TEST_F(SavedVideoParamTest, RoomNumbersCompareAsThirtyTwoBits) {
  // The lower 32 bits of 2^32 + 77 are 77, so room 77 counts as the saved room.
  ASSERT_TRUE(SaveVideoParamForRoom(*defaults_, Param(480, 640, 15, 300000), (uint64_t{1} << 32) + 77));
  VideoParamObj p = Param(360, 640, 15, 500000);
  EnterMeetingRoomJudgeVideoParam(&p, 77, *defaults_, false);
  // The width is what proves the match: treated as a new room, 360x640 would also end at 300000,
  // its target.
  EXPECT_EQ(480, p.nWidth);
  EXPECT_EQ(300000, p.nBitrate);
}

TEST_F(SavedVideoParamTest, TheSameRoomWithoutAUsableRecordKeepsTheConfiguredParameters) {
  ASSERT_TRUE(defaults_->SetInteger(kSavedVideoParamRoomIDKey, 5));
  // Variant 0 has a room number but no record, 1 a string in the record's place, 2 a dictionary
  // with the width alone. The defaults carry over between rounds, so the room number set before
  // the loop has to survive the earlier entries.
  for (int variant = 0; variant < 3; ++variant) {
    if (variant == 1) {
      ASSERT_TRUE(defaults_->SetString(kVideoParamKey, "not a record"));
    }
    if (variant == 2) {
      ASSERT_TRUE(defaults_->SetDictionary(kVideoParamKey, {{"nWidth", platform::Value(480)}}));
    }
    VideoParamObj p = Param(720, 1280, 30, 1000000);
    EnterMeetingRoomJudgeVideoParam(&p, 5, *defaults_, false);
    // Nothing changes, not even by the new-room adjustment, which would give 480x640 at 15 frames
    // and 359706. A record with the width alone is ignored as a whole.
    EXPECT_EQ(720, p.nWidth) << variant;
    EXPECT_EQ(1280, p.nHeigth) << variant;
    EXPECT_EQ(30, p.nFrameRate) << variant;
    EXPECT_EQ(1000000, p.nBitrate) << variant;
  }
}

// In landscape the two cameras need opposite rotations: landscape right is 90 for the front and
// 270 for the back, and landscape left swaps them. Upside-down portrait gives 0, not 180.
TEST(VideoParamsTest, RotationAndPictureFollowTheOrientationAndCamera) {
  struct Case {
    int64_t orientation;
    bool front;
    int32_t rotation;
    const char* picture;
  };
  const Case cases[] = {
      {kOrientationPortrait, true, 0, "disable"},
      {kOrientationPortrait, false, 0, "disable"},
      {kOrientationPortraitUpsideDown, true, 0, "disable"},
      {kOrientationLandscapeRight, true, 90, "disable_left"},
      {kOrientationLandscapeRight, false, 270, "disable_right"},
      {kOrientationLandscapeLeft, true, 270, "disable_right"},
      {kOrientationLandscapeLeft, false, 90, "disable_left"},
      {0, true, 0, "disable"},
  };
  for (const Case& c : cases) {
    const int32_t r = RotationForOrientation(c.orientation, c.front);
    EXPECT_EQ(c.rotation, r) << c.orientation << " " << c.front;
    // The picture depends on the rotation alone, so landscape right in front and landscape left at
    // the back share disable_left.
    EXPECT_STREQ(c.picture, SubstitutePictureName(r)) << c.orientation << " " << c.front;
  }
}

}  // namespace videoparams_test

#pragma once
// The rules by which the local camera's video parameters are chosen: the
// target bitrate of a picture size and frame rate, the adjustment of the
// configured parameters for a new room, the bitrate band and the camera fit
// of parameters the room sets, the parameters saved for one room in the user
// defaults, and the rotation of the sent video for a device orientation.
//
// Sizes are in portrait order (width the smaller side), as the parameter
// records hold them.
#include <cstdint>
#include <optional>
#include <string>

#include "bridge/configmedia.h"

namespace platform {
class UserDefaults;
}

namespace room {

// User-defaults keys: the room number for which "VideoParam" holds, and the
// saved parameters of that room (a dictionary of the four keys below).
inline constexpr const char* kSavedVideoParamRoomIDKey = "SavedVideoParamRoomID";
inline constexpr const char* kVideoParamKey = "VideoParam";

// The parameters saved for one room.
struct SavedVideoParam {
  int32_t nWidth = 0;
  int32_t nHeight = 0;
  int32_t nFrameRate = 0;
  int32_t nBitrate = 0;
  bool operator==(const SavedVideoParam&) const = default;
};

// The target bitrate (bits per second) of a picture size at a frame rate:
// q = (width x height) / 76800 in single precision, x = 2 raised to
// (ln q / ln 3) in double precision, target = x x 10000 x frame rate. Not cut
// to a whole number. 240 x 320 gives 10000 per frame a second, 360 x 640
// twice that.
double TargetBitrate(int32_t width, int32_t height, int32_t frameRate);

// The configured parameters adjusted for a room entered for the first time:
// frame rate 10 for audio-only, else 15; 720 x 1280, 1080 x 1920 and
// 576 x 720 become 480 x 640 with at most 719000; 288 x 352 at most 357000;
// then at most the target bitrate, cut to a whole number.
void AdjustVideoParam(bridge::VideoParamObj* param, bool isAudioOnly);

// Parameters the room set, kept in the bitrate band of their size and frame
// rate: 1080 x 1920 becomes 720 x 1280; t = the target cut to a whole
// number; a bitrate at or below t x 0.5 becomes that, at or above t x 1.3
// becomes that (each cut to a whole number); one strictly between stays.
void InMeetingAdjustVideoParam(bridge::VideoParamObj* param);

// The capture presets a camera may offer, largest first.
enum class CapturePreset { k1280x720, k640x480, k352x288 };
// The preset of the capture layer's name ("1280x720", "640x480", anything
// else the smallest).
CapturePreset PresetFromName(const std::string& name);
// Parameters the room set, fitted to the camera: when width x height exceeds
// the pixels of the camera's largest preset, the size becomes that preset's
// in portrait order (720 x 1280, 480 x 640, 288 x 352).
void FitVideoParamToCamera(bridge::VideoParamObj* param, CapturePreset largest);

// The parameters saved for the room: "SavedVideoParamRoomID" and
// "VideoParam". Nothing when no dictionary with the four whole numbers is
// stored.
std::optional<SavedVideoParam> LoadSavedVideoParam(const platform::UserDefaults& defaults);
// Saves the parameters' size, frame rate and bitrate for the room (the room
// number as a whole number); false when the defaults could not be written.
bool SaveVideoParamForRoom(platform::UserDefaults& defaults, const bridge::VideoParamObj& param, uint64_t roomId);
// The room number under "SavedVideoParamRoomID" (0 when absent).
int64_t SavedVideoParamRoomId(const platform::UserDefaults& defaults);
// Removes both keys.
void ForgetSavedVideoParam(platform::UserDefaults& defaults);

// The parameters on entering a room: the same room (its number and the saved
// one compared as 32-bit integers) takes the saved size, frame rate and
// bitrate (a saved 720 x 1280 becomes 480 x 640 at 360000; nothing saved
// keeps the configured ones); another room drops the saved parameters and
// adjusts the configured ones (AdjustVideoParam).
void EnterMeetingRoomJudgeVideoParam(bridge::VideoParamObj* param, uint64_t roomId, platform::UserDefaults& defaults,
                                     bool isAudioOnly);

// Device orientations (as the status bar gives them).
inline constexpr int64_t kOrientationPortrait = 1;
inline constexpr int64_t kOrientationPortraitUpsideDown = 2;
inline constexpr int64_t kOrientationLandscapeRight = 3;  // the home button on the right
inline constexpr int64_t kOrientationLandscapeLeft = 4;

// The rotation of the sent video: landscape right 90 with the front camera,
// 270 with the back one; landscape left the reverse; any other orientation
// 0.
int32_t RotationForOrientation(int64_t orientation, bool frontCamera);
// The substitute picture for a rotation: "disable_right" for 270,
// "disable_left" for 90, "disable" otherwise.
const char* SubstitutePictureName(int32_t rotation);

}  // namespace room

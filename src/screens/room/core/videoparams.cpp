/*
 * Chooses the size, frame rate and bitrate of the local video and keeps them between visits to a
 * room. EnterMeetingRoomJudgeVideoParam is the entry step: it restores the saved record when the
 * room is the same, and otherwise forgets it and lets AdjustVideoParam cut the room's values down.
 * Both adjusting functions measure the bitrate against TargetBitrate, which grows with picture
 * area and frame rate. The record and its room number live under two keys in the user defaults and
 * are written and removed together. The last two functions map the device orientation to a
 * rotation and to a substitute picture.
 */
#include "screens/room/videoparams.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "platform/userdefaults.h"

namespace room {

namespace {

// ln 3, as the target formula has always used it.
constexpr double kLn3 = 1.0986122886681098;

// A bitrate cut to a whole number. Sizes and rates from the room can be
// anything: a result that is no number or beyond 32 bits is kept in range
// rather than converted with undefined behaviour.
int32_t Whole(double v) {
  // The negated test also catches NaN, for which every ordering comparison is false.
  if (!(v > 0)) return 0;
  if (v >= static_cast<double>(INT32_MAX)) return INT32_MAX;
  return static_cast<int32_t>(v);
}

// Width and height must match in this order, so 1280 by 720 is not taken for 720 by 1280.
bool IsSize(const bridge::VideoParamObj& p, int32_t w, int32_t h) { return p.nWidth == w && p.nHeigth == h; }

// A whole number of a saved record, within 32 bits.
std::optional<int32_t> SavedField(const platform::Value::Dictionary& d, const char* key) {
  auto it = d.find(key);
  if (it == d.end() || it->second.AsInteger() == nullptr) return std::nullopt;
  const int64_t v = *it->second.AsInteger();
  if (v < INT32_MIN || v > INT32_MAX) return std::nullopt;
  return static_cast<int32_t>(v);
}

}  // namespace

// Three times the pixels double the target, and the frame rate scales it linearly. A 320 by 240
// picture gives a ratio of 1 and 150000 at 15 frames; 480 by 640 gives a ratio of 4 and about
// 359700. The product is formed in 64 bits so that large sizes do not overflow.
double TargetBitrate(int32_t width, int32_t height, int32_t frameRate) {
  const float q = static_cast<float>(static_cast<int64_t>(width) * height) / 76800.0f;
  const double x = std::pow(2.0, std::log(static_cast<double>(q)) / kLn3);
  return x * 10000.0 * frameRate;
}

void AdjustVideoParam(bridge::VideoParamObj* param, bool isAudioOnly) {
  if (param == nullptr) return;
  // The frame rate is set first because the target at the end depends on it.
  param->nFrameRate = isAudioOnly ? 10 : 15;
  // Large sizes drop to 480 by 640. A 720 by 1280 picture at 1000000 is first limited to 719000
  // and then, at 15 frames, to the target of about 359700.
  if (IsSize(*param, 720, 1280) || IsSize(*param, 1080, 1920) || IsSize(*param, 576, 720)) {
    param->nWidth = 480;
    param->nHeigth = 640;
    param->nBitrate = std::min(param->nBitrate, 719000);
  }
  if (IsSize(*param, 288, 352)) param->nBitrate = std::min(param->nBitrate, 357000);
  const double target = TargetBitrate(param->nWidth, param->nHeigth, param->nFrameRate);
  // The bitrate is only ever lowered here. A negative area makes the target NaN, and std::min then
  // returns its first argument, the bitrate as it stands.
  const double capped = std::min(static_cast<double>(param->nBitrate), target);
  if (!std::isnan(capped)) {
    param->nBitrate = static_cast<int32_t>(std::clamp(capped, static_cast<double>(INT32_MIN), static_cast<double>(INT32_MAX)));
  }
}

// Keeps the bitrate between half and 1.3 times the target, raising it as well as lowering it. For
// 480 by 640 at 15 frames that is about 179850 to 467600. The frame rate is taken as given, and an
// empty picture ends with a bitrate of 0.
void InMeetingAdjustVideoParam(bridge::VideoParamObj* param) {
  if (param == nullptr) return;
  if (IsSize(*param, 1080, 1920)) {
    param->nWidth = 720;
    param->nHeigth = 1280;
  }
  const int32_t t = Whole(TargetBitrate(param->nWidth, param->nHeigth, param->nFrameRate));
  const int32_t low = Whole(t * 0.5);
  const int32_t high = Whole(t * 1.3);
  if (param->nBitrate <= low) {
    param->nBitrate = low;
  } else if (param->nBitrate >= high) {
    param->nBitrate = high;
  }
}

// A name that is not listed falls back to the smallest preset.
CapturePreset PresetFromName(const std::string& name) {
  if (name == "1280x720") return CapturePreset::k1280x720;
  if (name == "640x480") return CapturePreset::k640x480;
  return CapturePreset::k352x288;
}

// Compares pixel counts and not sides, so 640 by 480 passes a 480 by 640 limit unchanged. 576 by
// 720 has 414720 pixels, more than 307200, and becomes 480 by 640. The bitrate stays as it was.
void FitVideoParamToCamera(bridge::VideoParamObj* param, CapturePreset largest) {
  if (param == nullptr) return;
  int64_t limit = 101376;
  int32_t w = 288, h = 352;
  if (largest == CapturePreset::k1280x720) {
    limit = 921600, w = 720, h = 1280;
  } else if (largest == CapturePreset::k640x480) {
    limit = 307200, w = 480, h = 640;
  }
  if (static_cast<int64_t>(param->nWidth) * param->nHeigth > limit) {
    param->nWidth = w;
    param->nHeigth = h;
  }
}

// All four numbers must be present and within range, or there is no record at all. The stored key
// is nHeight although the parameter's field is nHeigth; loading and saving have to use the same
// key.
std::optional<SavedVideoParam> LoadSavedVideoParam(const platform::UserDefaults& defaults) {
  const auto stored = defaults.GetDictionary(kVideoParamKey);
  if (!stored) return std::nullopt;
  const auto w = SavedField(*stored, "nWidth");
  const auto h = SavedField(*stored, "nHeight");
  const auto fps = SavedField(*stored, "nFrameRate");
  const auto bitrate = SavedField(*stored, "nBitrate");
  if (!w || !h || !fps || !bitrate) return std::nullopt;
  return SavedVideoParam{*w, *h, *fps, *bitrate};
}

bool SaveVideoParamForRoom(platform::UserDefaults& defaults, const bridge::VideoParamObj& param, uint64_t roomId) {
  platform::Value::Dictionary saved{
      {"nWidth", platform::Value(static_cast<int64_t>(param.nWidth))},
      {"nHeight", platform::Value(static_cast<int64_t>(param.nHeigth))},
      {"nFrameRate", platform::Value(static_cast<int64_t>(param.nFrameRate))},
      {"nBitrate", platform::Value(static_cast<int64_t>(param.nBitrate))},
  };
  const bool ok = defaults.SetDictionary(kVideoParamKey, std::move(saved));
  // Room numbers beyond 63 bits are kept by their low bits: they are
  // compared as 32-bit numbers anyway.
  return defaults.SetInteger(kSavedVideoParamRoomIDKey, static_cast<int64_t>(roomId)) && ok;
}

int64_t SavedVideoParamRoomId(const platform::UserDefaults& defaults) {
  return defaults.GetInteger(kSavedVideoParamRoomIDKey);
}

void ForgetSavedVideoParam(platform::UserDefaults& defaults) {
  defaults.Remove(kSavedVideoParamRoomIDKey);
  defaults.Remove(kVideoParamKey);
}

void EnterMeetingRoomJudgeVideoParam(bridge::VideoParamObj* param, uint64_t roomId, platform::UserDefaults& defaults,
                                     bool isAudioOnly) {
  if (param == nullptr) return;
  // Only the low 32 bits of both room numbers are compared, which fits the way they are saved.
  const auto savedRoom = static_cast<int32_t>(SavedVideoParamRoomId(defaults));
  if (static_cast<int32_t>(roomId) == savedRoom) {
    auto saved = LoadSavedVideoParam(defaults);
    // An incomplete record leaves the parameters as the caller passed them, without any
    // adjustment.
    if (!saved) return;
    // A saved 720 by 1280 is not restored at full size: it becomes 480 by 640 at 360000, while the
    // saved frame rate is kept.
    if (saved->nWidth == 720 && saved->nHeight == 1280) {
      saved->nWidth = 480;
      saved->nHeight = 640;
      saved->nBitrate = 360000;
    }
    param->nFrameRate = saved->nFrameRate;
    param->nBitrate = saved->nBitrate;
    param->nHeigth = saved->nHeight;
    param->nWidth = saved->nWidth;
    return;
  }
  ForgetSavedVideoParam(defaults);
  AdjustVideoParam(param, isAudioOnly);
}

// The two cameras turn opposite ways in landscape, so their 90 and 270 are exchanged. Any other
// orientation counts as upright.
int32_t RotationForOrientation(int64_t orientation, bool frontCamera) {
  if (orientation == kOrientationLandscapeRight) return frontCamera ? 90 : 270;
  if (orientation == kOrientationLandscapeLeft) return frontCamera ? 270 : 90;
  return 0;
}

// Takes the degrees that RotationForOrientation gives; a rotation other than 90 or 270 gets the
// upright picture.
const char* SubstitutePictureName(int32_t rotation) {
  if (rotation == 270) return "disable_right";
  if (rotation == 90) return "disable_left";
  return "disable";
}

}  // namespace room

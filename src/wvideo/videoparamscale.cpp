/*
 * Picks the picture size, frame rate and bit rate for an encoder from the user's settings, the
 * window size and a bit-rate target. The setters store their input, UpdateCaps derives the class
 * limits and the maximum bit rate, and ChooseSize followed by ChooseFrameRate moves along the
 * ladders to suit outBitRate_. Profile 0 goes another way: it keeps the user's frame rate and
 * works out a bit rate from the pixel count. GetParam reads the result. Nothing here takes a lock,
 * so callers must not overlap.
 */
#include <algorithm>
#include <cmath>

#include "wvideo/videoencoderthread.h"
#include "wvideo/videolog.h"

namespace WVideo {

namespace {

struct Size {
  uint16_t w, h;
};
// The areas of these sizes are the limits in ResolutionClassOf, so a resolution class is also an
// index here; change both together.
constexpr Size kResolutionLadder[7] = {{320, 240}, {480, 360},  {640, 480},  {800, 600},
                                       {1280, 720}, {1440, 900}, {1920, 1080}};
// Indexed by frame-rate class, with the same values as the limits in FrameRateClassOf.
constexpr uint16_t kFrameRateLadder[7] = {5, 10, 15, 18, 20, 25, 30};

// Rows are resolution classes and columns frame-rate classes: 640 x 480 at 15 fps is [2][2], 360
// kbps.
constexpr uint32_t kBitRateKbps[7][7] = {
    {50, 100, 150, 180, 200, 250, 300},          {87, 173, 261, 314, 346, 434, 521},
    {120, 240, 360, 432, 460, 600, 720},         {187, 375, 563, 675, 700, 900, 1125},
    {239, 479, 719, 863, 900, 1100, 1400},       {384, 768, 1153, 1383, 1537, 1921, 2305},
    {480, 960, 1440, 1728, 1920, 2400, 3000},
};
constexpr uint32_t kH265BitRateKbps[7][7] = {
    {130, 180, 220, 230, 240, 260, 290},         {157, 233, 277, 304, 336, 366, 431},
    {220, 270, 330, 372, 392, 450, 520},         {230, 305, 393, 483, 505, 610, 725},
    {229, 339, 489, 613, 630, 730, 910},         {294, 498, 653, 823, 927, 1151, 1355},
    {370, 670, 870, 1058, 1150, 1410, 1530},
};
// Ratio of an H.265 bit rate to the general one. SetUserEncParam divides by it and BitRateForSize
// multiplies by it.
constexpr double kH265Factor[7][7] = {
    {2.6, 1.8, 1.46, 1.27, 1.2, 1.04, 0.96},     {1.8, 1.34, 1.06, 0.96, 0.97, 0.84, 0.82},
    {1.83, 1.12, 0.91, 0.86, 0.85, 0.75, 0.72},  {1.22, 0.81, 0.69, 0.71, 0.72, 0.67, 0.64},
    {0.95, 0.7, 0.68, 0.71, 0.7, 0.66, 0.65},    {0.76, 0.64, 0.56, 0.59, 0.6, 0.59, 0.58},
    {0.77, 0.69, 0.6, 0.61, 0.59, 0.58, 0.51},
};

constexpr int32_t kH265 = 9;

}  // namespace

VideoParamScale::VideoParamScale(uint32_t streamId) : streamId_(streamId) {
  UpdateCaps();
}

// An area between two limits takes the higher class: 704 x 576 is 405504 pixels, class 3. Anything
// above 1296000 is class 6.
int VideoParamScale::ResolutionClassOf(uint64_t p) {
  if (p <= 76800) return 0;
  if (p <= 172800) return 1;
  if (p <= 307200) return 2;
  if (p <= 480000) return 3;
  if (p <= 921600) return 4;
  if (p <= 1296000) return 5;
  return 6;
}

int VideoParamScale::FrameRateClassOf(uint32_t f) {
  if (f <= 5) return 0;
  if (f <= 10) return 1;
  if (f <= 15) return 2;
  if (f <= 18) return 3;
  if (f <= 20) return 4;
  if (f <= 25) return 5;
  return 6;
}

int VideoParamScale::FrameRateClassLogged(uint32_t fps) const {
  if (fps > 30) WVIDEO_LOG("unsupport fps ,stmid[%d] wFps[%d].", static_cast<int>(streamId_), static_cast<int>(fps));
  return FrameRateClassOf(fps);
}

uint32_t VideoParamScale::TableKbps(int32_t codecId, int resClass, int fpsClass) {
  resClass = std::clamp(resClass, 0, 6);
  fpsClass = std::clamp(fpsClass, 0, 6);
  return codecId == kH265 ? kH265BitRateKbps[resClass][fpsClass] : kBitRateKbps[resClass][fpsClass];
}

// Finds a size with the source's shape and about the target's area, rounded up to eighths of the
// source. For a 640 x 480 target and a 1280 x 720 source the exact size is 739 x 415; steps of 160
// and 90 make it 800 x 450, and the last rounding 800 x 448. The result can therefore exceed the
// target's area. A zero side gives 0 x 0.
void VideoParamScale::FitSize(uint32_t tw, uint32_t th, uint32_t sw, uint32_t sh, uint16_t* outW, uint16_t* outH) {
  uint32_t w = 0;
  uint32_t h = 0;
  if (sw > 0 && sh > 0 && tw > 0 && th > 0) {
    const double area = static_cast<double>(tw) * static_cast<double>(th);
    const double s = std::sqrt(static_cast<double>(sw) / static_cast<double>(sh) * area);
    const double fw = std::trunc(s);
    const double fh = std::trunc(area / s);
    // A source narrower than 8 pixels has no eighth to step in: step by one.
    const double stepW = std::max<uint32_t>(sw / 8, 1);
    const double stepH = std::max<uint32_t>(sh / 8, 1);
    const double width = stepW * std::ceil(fw / stepW);
    const double height = stepH * std::ceil(fh / stepH);
    w = static_cast<uint32_t>(std::min(width, 65535.0));
    h = static_cast<uint32_t>(std::min(height, 65535.0));
  }
  w = std::min<uint32_t>(w & ~7u, kMaxDimension);
  h = std::min<uint32_t>(h & ~7u, kMaxDimension);
  *outW = static_cast<uint16_t>(w);
  *outH = static_cast<uint16_t>(h);
}

void VideoParamScale::Notify() {
  if (listener_ != nullptr) listener_->OnBitRateRange(minBitRate_, maxBitRate_, outBitRate_);
}

void VideoParamScale::UpdateCaps() {
  if (profile_ > 3) {
    WVIDEO_LOG("invalid profile,stmid[%d] prfile[%d].", static_cast<int>(streamId_), static_cast<int>(profile_));
    return;
  }
  const int userClass = std::min(FrameRateClassLogged(userFps_), 6);
  // The profiles from 1 up start at class 1, 10 fps. Profile 2 tops out at class 4, 20 fps, and
  // profile 3 at class 2, 15 fps, or lower if the user's rate is lower.
  switch (profile_) {
    case 0: bottomFpsClass_ = 0; topFpsClass_ = 6; break;
    case 1: bottomFpsClass_ = 1; topFpsClass_ = userClass; break;
    case 2: bottomFpsClass_ = 1; topFpsClass_ = std::min(userClass, 4); break;
    default: bottomFpsClass_ = 1; topFpsClass_ = std::min(userClass, 2); break;
  }
  const uint64_t wnd = static_cast<uint64_t>(wndWidth_) * wndHeight_;
  const uint64_t user = static_cast<uint64_t>(userWidth_) * userHeight_;
  // The smaller of window and user picture sets the limit, as more pixels than either holds would
  // gain nothing.
  topResClass_ = ResolutionClassOf(std::min(wnd, user));
  const uint32_t oldMax = maxBitRate_;
  maxBitRate_ = T(topResClass_, topFpsClass_);
  if (curResClass_ > topResClass_) curResClass_ = topResClass_;
  if (maxBitRate_ != oldMax) Notify();
}

uint32_t VideoParamScale::BitRateForSize() const {
  const double p = static_cast<double>(outWidth_) * outHeight_;
  if (p <= 0) return 0;
  // With this exponent three times the pixels cost twice the bits.
  const double k = std::log(2.0) / std::log(3.0);
  // Allows 10000 bits a frame at 320 x 240, so 150000 bps at 15 fps.
  const uint64_t a = static_cast<uint64_t>(std::trunc(std::pow(p / 76800.0, k) * 10000.0)) * outFps_;
  const double userPixels = static_cast<double>(userWidth_) * userHeight_;
  // The user's rate scaled down to the output size: 2000000 bps for 1280 x 720 becomes about
  // 1000000 at 640 x 480, a third of the pixels. It is the floor of the result, so an unscaled
  // picture keeps the user's full rate.
  const uint64_t b = static_cast<uint64_t>(std::trunc(userBitRate_ / std::pow(userPixels / p, k)));
  uint64_t result = std::max<uint64_t>(std::min<uint64_t>(a, userBitRate_), b);
  if (codecId_ == kH265) {
    const int rc = ResolutionClassOf(static_cast<uint64_t>(p));
    const int fc = FrameRateClassOf(outFps_);
    result = static_cast<uint64_t>(std::trunc(static_cast<double>(result) * kH265Factor[rc][fc]));
  }
  return static_cast<uint32_t>(std::min<uint64_t>(result, UINT32_MAX));
}

uint32_t VideoParamScale::ProfileZeroBitRate() const {
  const uint32_t forSize = BitRateForSize();
  // Zero means that no bandwidth target has been set yet.
  return targetBitRate_ != 0 ? std::min(forSize, targetBitRate_) : forSize;
}

void VideoParamScale::ChooseSize() {
  const uint32_t br = outBitRate_;
  int r = std::clamp(curResClass_, 0, 6);
  const int lo = bottomFpsClass_;
  const int hi = std::min(topFpsClass_, 5);
  // Below T(r, lo) the class steps down, above T(r, hi) it steps up as far as topResClass_. In
  // between it stays, so small moves of the bit rate do not flip the picture size.
  if (br < T(r, lo)) {
    while (r > 0 && T(r, lo) > br) --r;
  } else if (T(r, hi) < br && r < 6 && r < topResClass_) {
    while (r < 6 && r < topResClass_ && T(r, hi) < br) ++r;
  }
  curResClass_ = r;
  uint32_t tw = kResolutionLadder[r].w;
  uint32_t th = kResolutionLadder[r].h;
  // A user picture smaller than the ladder size is used as it is, so that it is not enlarged.
  if (static_cast<uint64_t>(userWidth_) * userHeight_ < static_cast<uint64_t>(tw) * th) {
    tw = userWidth_;
    th = userHeight_;
  }
  FitSize(tw, th, userWidth_, userHeight_, &outWidth_, &outHeight_);
}

void VideoParamScale::ChooseFrameRate() {
  const int r = std::clamp(curResClass_, 0, 6);
  const int lo = bottomFpsClass_;
  // Stays at the lowest class if no T(r, i) fits the bit rate; otherwise the last one that fits
  // wins.
  int chosen = lo;
  for (int i = lo; i <= topFpsClass_; ++i)
    if (T(r, i) <= outBitRate_) chosen = i;
  outFps_ = kFrameRateLadder[chosen];
}

void VideoParamScale::SetProfile(uint32_t profile) {
  WVIDEO_LOG("set profile,stmid[%d] prfile[%d].", static_cast<int>(streamId_), static_cast<int>(profile));
  if (profile > 3 || profile == profile_) return;
  profile_ = profile;
  // Told once below, whether or not the maximum moved.
  IVideoBitRateListener* l = listener_;
  listener_ = nullptr;
  UpdateCaps();
  listener_ = l;
  Notify();
}

void VideoParamScale::SetUserEncParam(const VideoScaleParam& user, int32_t codecId) {
  userWidth_ = user.nWidth;
  userHeight_ = user.nHeight;
  userFps_ = user.nFrameRate;
  userBitRate_ = user.nBitRate;
  codecId_ = codecId;
  const uint32_t oldBitRate = outBitRate_;
  if (codecId == kH265) {
    const int rc = ResolutionClassOf(static_cast<uint64_t>(user.nWidth) * user.nHeight);
    const int fc = FrameRateClassOf(user.nFrameRate);
    // Brings an H.265 rate to the general scale: 1000000 at class [2][2] is divided by 0.91 and
    // stored as 1098901. BitRateForSize multiplies it back.
    userBitRate_ = static_cast<uint32_t>(std::trunc(user.nBitRate / kH265Factor[rc][fc]));
  }
  WVIDEO_LOG("userEncParam,stmid[%d] w[%d] h[%d] fps[%d].", static_cast<int>(streamId_), userWidth_, userHeight_,
             userFps_);
  userWidth_ &= static_cast<uint16_t>(~7u);
  userHeight_ &= static_cast<uint16_t>(~7u);
  if (profile_ == 0) {
    UpdateCaps();
    outWidth_ = userWidth_;
    outHeight_ = userHeight_;
    outFps_ = userFps_;
    outBitRate_ = userBitRate_;
    uint32_t tw = userWidth_;
    uint32_t th = userHeight_;
    if (static_cast<uint64_t>(userWidth_) * userHeight_ > static_cast<uint64_t>(wndWidth_) * wndHeight_) {
      tw = wndWidth_;
      th = wndHeight_;
    }
    FitSize(tw, th, userWidth_, userHeight_, &outWidth_, &outHeight_);
    // Has to follow FitSize, because the rate is worked out from outWidth_ and outHeight_.
    outBitRate_ = ProfileZeroBitRate();
    return;
  }
  UpdateCaps();
  // In these profiles the start value is the maximum for the classes, not the user's bit rate.
  outBitRate_ = maxBitRate_;
  ChooseSize();
  // FitSize can cross a class limit: 800 x 448 fitted from the 640 x 480 step is class 3, not 2.
  // ChooseFrameRate needs the class of the real size.
  curResClass_ = ResolutionClassOf(static_cast<uint64_t>(outWidth_) * outHeight_);
  ChooseFrameRate();
  if (outBitRate_ != oldBitRate) Notify();
}

void VideoParamScale::SetWndSize(uint16_t w, uint16_t h) {
  // A window with a smaller area than 320 x 240 counts as that size, so a tiny or closed window
  // does not push the limits to nothing.
  if (static_cast<uint32_t>(w) * h < 76800) {
    w = 320;
    h = 240;
  }
  if (w == wndWidth_ && h == wndHeight_) return;
  WVIDEO_LOG("SetWndSize stmid[%d] w[%d] h[%d]\n", static_cast<int>(streamId_), w, h);
  wndWidth_ = w;
  wndHeight_ = h;
  if (profile_ == 0) {
    UpdateCaps();
    uint32_t tw = wndWidth_;
    uint32_t th = wndHeight_;
    if (static_cast<uint64_t>(userWidth_) * userHeight_ < static_cast<uint64_t>(wndWidth_) * wndHeight_) {
      outWidth_ = userWidth_;
      outHeight_ = userHeight_;
      outFps_ = userFps_;
      outBitRate_ = userBitRate_;
      tw = userWidth_;
      th = userHeight_;
    }
    FitSize(tw, th, userWidth_, userHeight_, &outWidth_, &outHeight_);
    outBitRate_ = ProfileZeroBitRate();
    return;
  }
  const uint32_t oldMax = maxBitRate_;
  const uint32_t oldBitRate = outBitRate_;
  UpdateCaps();
  // A rate that stood at the old maximum follows the new one up or down. One held lower by
  // SetBitRate stays unless the new maximum is below it.
  if (maxBitRate_ < outBitRate_ || outBitRate_ == oldMax) {
    outBitRate_ = maxBitRate_;
    ChooseSize();
    ChooseFrameRate();
  }
  if (outBitRate_ != oldBitRate) Notify();
}

void VideoParamScale::SetBitRate(uint32_t bps) {
  if (profile_ == 0) {
    // The user's size and frame rate stay; the bandwidth target only holds
    // the bit rate down, or the congestion controller's target would never
    // reach the encoder of a camera set up in this profile.
    if (bps == 0) return;
    targetBitRate_ = bps;
    outBitRate_ = ProfileZeroBitRate();
    return;
  }
  const uint32_t n = std::min(bps, maxBitRate_);
  if (n == outBitRate_) return;
  outBitRate_ = n;
  ChooseSize();
  ChooseFrameRate();
}

void VideoParamScale::SetVideoMinBitRate(uint32_t bps) {
  WVIDEO_LOG("SetVideoMinBitRate,dwVideMinBitRate = %d", static_cast<int>(bps));
  if (bps == minBitRate_) return;
  // Goes into the range told to the listener; the choice of size and frame rate does not read it.
  minBitRate_ = bps;
  Notify();
}

void VideoParamScale::SetListener(IVideoBitRateListener* listener) {
  listener_ = listener;
  Notify();
}

void VideoParamScale::SetCodecID(int32_t codecId) {
  if (codecId == codecId_) return;
  codecId_ = codecId;
  // The H.265 factor comes or goes with the codec, so the profile 0 rate is worked out again.
  if (profile_ == 0) outBitRate_ = ProfileZeroBitRate();
}

void VideoParamScale::GetParam(VideoScaleParam* out) const {
  if (out == nullptr) return;
  out->nWidth = outWidth_;
  out->nHeight = outHeight_;
  out->nFrameRate = outFps_;
  out->nBitRate = outBitRate_;
}

}  // namespace WVideo

#pragma once
// Helpers shared by the codec wrapper tests: pictures of the pattern camera's
// test pattern as I420, the check that a decoded I420 picture still shows
// it, and a capture of the codec library's log lines.
#include <libyuv.h>

#include <algorithm>
#include <mutex>
#include <string>
#include <vector>

#include "mediacommon/mediaformats.h"
#include "platform/camera/testpattern.h"
#include "servers/videopattern/videopattern.h"
#include "vcodecwrapper/vcodec.h"

namespace codectest {

inline constexpr uint32_t kSeed = 7;

// Frame `index` of the pattern as a tightly packed I420 picture.
inline std::vector<uint8_t> PatternI420(int w, int h, uint64_t index, uint32_t seed = kSeed) {
  return servers::videopattern::PatternI420(seed, w, h, index);
}

// Whether a tightly packed I420 (or, with yv12, YV12) picture shows the pattern.
inline servers::videopattern::PatternCheckResult CheckI420(const uint8_t* pic, int w, int h, bool yv12 = false,
                                                     uint32_t seed = kSeed) {
  return servers::videopattern::CheckI420Pattern(seed, pic, w, h, yv12);
}

// The same for a picture that holds the whole w0 x h0 source scaled down with
// its aspect ratio kept, at the top left, as OpenH264 makes its lower layers:
// the stripe it pads the rest with is left out. Its plain down-scaling
// blurs more than the camera's box filter, hence the lower PSNR bound.
inline servers::videopattern::PatternCheckResult CheckI420Scaled(const uint8_t* pic, int w, int h, int w0, int h0,
                                                           double minPsnr = 27.0) {
  std::vector<uint8_t> bgra(static_cast<size_t>(w) * h * 4);
  const uint8_t* y = pic;
  const uint8_t* u = y + w * h;
  const uint8_t* v = u + (w / 2) * (h / 2);
  libyuv::I420ToARGB(y, w, u, w / 2, v, w / 2, bgra.data(), w * 4, w, h);
  const double scale = std::min(static_cast<double>(w) / w0, static_cast<double>(h) / h0);
  const double cw = w0 * scale, ch = h0 * scale;
  const int usedW = static_cast<int>(cw) & ~1, usedH = static_cast<int>(ch) & ~1;
  servers::videopattern::PatternWindow window;
  window.right = usedW / cw;
  window.bottom = usedH / ch;
  return servers::videopattern::CheckTestPattern(kSeed, bgra.data(), usedW, usedH, w * 4, minPsnr, window);
}

// Collects the codec library's log lines while alive.
class LogCapture {
 public:
  LogCapture() {
    std::lock_guard<std::mutex> l(Mu());
    Lines().clear();
    VCodecWrapper_SetLogCallback(&LogCapture::Callback);
  }
  ~LogCapture() { VCodecWrapper_SetLogCallback(nullptr); }
  int Count(const std::string& text) const {
    std::lock_guard<std::mutex> l(Mu());
    int n = 0;
    for (const auto& s : Lines())
      if (s == text) ++n;
    return n;
  }
  bool Contains(const std::string& part) const {
    std::lock_guard<std::mutex> l(Mu());
    for (const auto& s : Lines())
      if (s.find(part) != std::string::npos) return true;
    return false;
  }
  void Clear() {
    std::lock_guard<std::mutex> l(Mu());
    Lines().clear();
  }

 private:
  static void Callback(const char*, int, int, const char* text) {
    std::lock_guard<std::mutex> l(Mu());
    Lines().emplace_back(text);
  }
  static std::mutex& Mu() {
    static std::mutex m;
    return m;
  }
  static std::vector<std::string>& Lines() {
    static std::vector<std::string> v;
    return v;
  }
};

}  // namespace codectest

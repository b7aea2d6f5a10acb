#pragma once
// Shared by the video view tests: a log sink that keeps the lines, and I420
// pictures of a 4 x 4 grid of distinct colours whose expected RGB follows the
// view's conversion.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <string>
#include <vector>

#include "wvideo/render/renderlog.h"

namespace rendertest {

class LogCapture {
 public:
  LogCapture() { wvideo::SetRenderViewLogSink(&LogCapture::Sink, this); }
  ~LogCapture() { wvideo::SetRenderViewLogSink(nullptr, nullptr); }
  int Count(const std::string& text) const {
    std::lock_guard<std::mutex> g(mu_);
    return static_cast<int>(std::count_if(lines_.begin(), lines_.end(),
                                          [&](const std::string& l) { return l.find(text) != std::string::npos; }));
  }
  std::string All() const {
    std::lock_guard<std::mutex> g(mu_);
    std::string s;
    for (const auto& l : lines_) s += l + "\n";
    return s;
  }

 private:
  static void Sink(const char* line, void* user) {
    auto* self = static_cast<LogCapture*>(user);
    std::lock_guard<std::mutex> g(self->mu_);
    self->lines_.emplace_back(line);
  }
  mutable std::mutex mu_;
  std::vector<std::string> lines_;
};

struct Yuv {
  uint8_t y, u, v;
};
struct Rgb {
  int r, g, b;
};

// Block (column c, row r) of the grid: rows differ in brightness, columns in
// colour.
inline Yuv GridColour(int c, int r) {
  static const uint8_t ys[4] = {60, 110, 160, 210};
  static const uint8_t us[4] = {128, 90, 200, 60};
  static const uint8_t vs[4] = {128, 200, 90, 60};
  return {ys[r], us[c], vs[c]};
}

// The conversion the view's shader makes, as 8-bit values.
inline Rgb ToRgb(Yuv p) {
  double y = 1.1643 * (p.y / 255.0 - 0.0625), u = p.u / 255.0 - 0.5, v = p.v / 255.0 - 0.5;
  auto c = [](double x) { return static_cast<int>(std::lround(std::clamp(x, 0.0, 1.0) * 255)); };
  return {c(y + 1.5958 * v), c(y - 0.39173 * u - 0.81290 * v), c(y + 2.017 * u)};
}

// A w x h I420 picture of the grid: block of a luma pixel by its column and
// row quarter, chroma by the luma pixel at the chroma sample's top-left.
inline std::vector<uint8_t> GridPicture(int w, int h) {
  int cw = w / 2, ch = h / 2;
  std::vector<uint8_t> pic(static_cast<size_t>(w) * h + 2 * static_cast<size_t>(cw) * ch);
  uint8_t* Y = pic.data();
  uint8_t* U = Y + static_cast<size_t>(w) * h;
  uint8_t* V = U + static_cast<size_t>(cw) * ch;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) Y[y * w + x] = GridColour(x * 4 / w, y * 4 / h).y;
  for (int y = 0; y < ch; ++y)
    for (int x = 0; x < cw; ++x) {
      Yuv p = GridColour(2 * x * 4 / w, 2 * y * 4 / h);
      U[y * cw + x] = p.u;
      V[y * cw + x] = p.v;
    }
  return pic;
}

}  // namespace rendertest

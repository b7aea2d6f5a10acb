#pragma once
// Shared by the video view tests: a log sink that keeps the lines, I420
// pictures of a 4 x 4 grid of distinct colours whose expected RGB follows the
// view's conversion, and what a headless view last presented.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <mutex>
#include <cstdlib>
#include <string>
#include <vector>

#include "platform/video/nativeview.h"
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

inline bool Near(Rgb a, Rgb b, int tol = 10) {
  return std::abs(a.r - b.r) <= tol && std::abs(a.g - b.g) <= tol && std::abs(a.b - b.b) <= tol;
}

inline std::string Str(Rgb c) {
  return "(" + std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b) + ")";
}

// A view's last presented picture, RGBA, top row first.
struct Readback {
  std::vector<uint8_t> px;
  int w = 0, h = 0;
  uint64_t count = 0;
  Rgb at(int x, int y) const {
    const uint8_t* p = px.data() + (static_cast<size_t>(y) * w + x) * 4;
    return {p[0], p[1], p[2]};
  }
  // Mean colour of grid block (c, r) away from its edges.
  Rgb Block(int c, int r) const {
    int x0 = c * w / 4 + w / 16, x1 = (c + 1) * w / 4 - w / 16;
    int y0 = r * h / 4 + h / 16, y1 = (r + 1) * h / 4 - h / 16;
    long sr = 0, sg = 0, sb = 0, n = 0;
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) {
        Rgb p = at(x, y);
        sr += p.r, sg += p.g, sb += p.b, ++n;
      }
    return {static_cast<int>(sr / n), static_cast<int>(sg / n), static_cast<int>(sb / n)};
  }
};

inline Readback Read(const platform::video::NativeView& v) {
  Readback r;
  v.layer().ReadBack(&r.px, &r.w, &r.h, &r.count);
  return r;
}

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

/*
 * Does the integer geometry for clipping and moving pixel areas: a rectangle is two corner points,
 * and every operation except setXYWH leaves its operands alone and returns a new value.
 */
#pragma once
// Points and rectangles of the framebuffer; a rectangle's right and bottom
// edges are exclusive.
#include <algorithm>

namespace rfb {

struct Point {
  constexpr Point() = default;
  constexpr Point(int x_, int y_) : x(x_), y(y_) {}
  constexpr bool operator==(const Point&) const = default;
  constexpr Point translate(const Point& d) const { return Point(x + d.x, y + d.y); }
  constexpr Point negate() const { return Point(-x, -y); }
  int x = 0;
  int y = 0;
};

struct Rect {
  constexpr Rect() = default;
  constexpr Rect(int x1, int y1, int x2, int y2) : tl(x1, y1), br(x2, y2) {}
  constexpr Rect(Point tl_, Point br_) : tl(tl_), br(br_) {}
  constexpr bool operator==(const Rect&) const = default;

  void setXYWH(int x, int y, int w, int h) {
    tl = Point(x, y);
    br = Point(x + w, y + h);
  }
  // Goes negative when the corners are inverted, so test is_empty() before using it as a size.
  constexpr int width() const { return br.x - tl.x; }
  constexpr int height() const { return br.y - tl.y; }
  // The cast widens before multiplying: 65536 x 65536 gives 4294967296, which a 32-bit int cannot
  // hold.
  constexpr long long area() const { return is_empty() ? 0 : (long long)width() * height(); }
  constexpr bool is_empty() const { return br.x <= tl.x || br.y <= tl.y; }
  constexpr bool contains(const Point& p) const { return p.x >= tl.x && p.y >= tl.y && p.x < br.x && p.y < br.y; }
  // Whether this rectangle lies within r.
  constexpr bool enclosed_by(const Rect& r) const {
    return tl.x >= r.tl.x && tl.y >= r.tl.y && br.x <= r.br.x && br.y <= r.br.y;
  }
  // The part shared with r (empty when none).
  Rect intersect(const Rect& r) const {
    Rect out(std::max(tl.x, r.tl.x), std::max(tl.y, r.tl.y), std::min(br.x, r.br.x), std::min(br.y, r.br.y));
    // Rectangles that only touch, such as x 0 to 10 and 10 to 20, share nothing; the result is
    // then all zeros, with no position kept.
    if (out.is_empty()) return Rect();
    return out;
  }
  constexpr Rect translate(const Point& d) const { return Rect(tl.translate(d), br.translate(d)); }

  Point tl;
  Point br;
};

}  // namespace rfb

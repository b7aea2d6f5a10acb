#include "screens/data/wbpagegeometry.h"

#include <algorithm>
#include <cmath>

namespace dataarea {

namespace {

double Distance(WBDrawPoint p, WBDrawPoint q) { return std::hypot(p.x - q.x, p.y - q.y); }

const std::vector<std::string>* PointTexts(const bridge::WBGraphicsObj& object) {
  const auto* points = dynamic_cast<const bridge::WBPointGraphics*>(&object);
  return points != nullptr ? &points->m_point : nullptr;
}

}  // namespace

bool WBPointIsInLine(WBDrawPoint p, WBDrawPoint a, WBDrawPoint b) {
  const double dx = b.x - a.x;
  const double dy = b.y - a.y;
  const double length2 = dx * dx + dy * dy;
  if (!std::isfinite(length2)) return false;
  // A repeated point of a stroke (or a one-point stroke) is a dot.
  if (length2 == 0) return Distance(p, a) <= kWBEraserRadius;
  // Where the foot of the perpendicular falls along the segment, 0 at a and
  // 1 at b; beyond either end the nearer end counts.
  const double t = ((p.x - a.x) * dx + (p.y - a.y) * dy) / length2;
  if (!std::isfinite(t)) return false;
  if (t > 1) return Distance(p, b) <= kWBEraserRadius;
  if (t < 0) return Distance(p, a) <= kWBEraserRadius;
  const double d = std::fabs(dy * p.x - dx * p.y + (a.y * b.x - a.x * b.y)) / std::sqrt(length2);
  return d <= kWBEraserRadius;
}

namespace {

double Cross(WBDrawPoint o, WBDrawPoint a, WBDrawPoint b) { return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x); }

// Whether the segments p-q and a-b cross or touch.
bool SegmentsCross(WBDrawPoint p, WBDrawPoint q, WBDrawPoint a, WBDrawPoint b) {
  const double d1 = Cross(a, b, p);
  const double d2 = Cross(a, b, q);
  const double d3 = Cross(p, q, a);
  const double d4 = Cross(p, q, b);
  if (!std::isfinite(d1) || !std::isfinite(d2) || !std::isfinite(d3) || !std::isfinite(d4)) return false;
  return ((d1 > 0 && d2 < 0) || (d1 < 0 && d2 > 0)) && ((d3 > 0 && d4 < 0) || (d3 < 0 && d4 > 0));
}

// Whether the eraser's step p-q passes within the radius of the segment a-b:
// the two cross, or one end of either lies within the radius of the other.
bool StepTouchesSegment(WBDrawPoint p, WBDrawPoint q, WBDrawPoint a, WBDrawPoint b) {
  return WBPointIsInLine(p, a, b) || WBPointIsInLine(q, a, b) || WBPointIsInLine(a, p, q) ||
         WBPointIsInLine(b, p, q) || SegmentsCross(p, q, a, b);
}

bool InBox(WBDrawPoint p, const WBDrawRect& box) {
  return p.x >= box.x && p.y >= box.y && p.x < box.x + box.width && p.y < box.y + box.height;
}

// Whether the eraser's step p-q passes through the box (left and top edges
// in, right and bottom edges out): the step is clipped to the closed box and
// the middle of what is left is tested, so a step that only runs along the
// right or bottom edge, or only grazes a far corner, stays out.
bool StepCrossesBox(WBDrawPoint p, WBDrawPoint q, const WBDrawRect& box) {
  if (InBox(p, box) || InBox(q, box)) return true;
  double t0 = 0;
  double t1 = 1;
  const double dx = q.x - p.x;
  const double dy = q.y - p.y;
  const double edges[4][2] = {{-dx, p.x - box.x}, {dx, box.x + box.width - p.x}, {-dy, p.y - box.y}, {dy, box.y + box.height - p.y}};
  for (const auto& e : edges) {
    const double num = e[1];
    const double den = e[0];
    if (!std::isfinite(num) || !std::isfinite(den)) return false;
    if (den == 0) {
      if (num < 0) return false;
      continue;
    }
    const double t = num / den;
    if (den < 0) {
      t0 = std::max(t0, t);
    } else {
      t1 = std::min(t1, t);
    }
    if (t0 > t1) return false;
  }
  const double mid = (t0 + t1) / 2;
  return InBox({p.x + dx * mid, p.y + dy * mid}, box);
}

}  // namespace

bool WBEraserHits(const bridge::WBGraphicsObj& object, const std::vector<WBDrawPoint>& eraser) {
  const auto* texts = PointTexts(object);
  if (texts == nullptr || texts->empty() || eraser.empty()) return false;
  const std::vector<WBDrawPoint> points = WBPointsFromTexts(*texts);
  // The eraser's path is its points and the steps between them: a mouse
  // reports a fast movement in few, far-apart points, and the line it crosses
  // between two of them is still rubbed out.
  const size_t steps = eraser.size() > 1 ? eraser.size() - 1 : 0;
  if (object.m_obj_type >= 1 && object.m_obj_type <= 4) {
    if (points.size() == 1) {
      if (std::any_of(eraser.begin(), eraser.end(), [&](WBDrawPoint p) { return WBPointIsInLine(p, points[0], points[0]); })) {
        return true;
      }
      for (size_t j = 0; j < steps; ++j) {
        if (WBPointIsInLine(points[0], eraser[j], eraser[j + 1])) return true;
      }
      return false;
    }
    for (size_t i = 0; i + 1 < points.size(); ++i) {
      for (const WBDrawPoint& p : eraser) {
        if (WBPointIsInLine(p, points[i], points[i + 1])) return true;
      }
      for (size_t j = 0; j < steps; ++j) {
        if (StepTouchesSegment(eraser[j], eraser[j + 1], points[i], points[i + 1])) return true;
      }
    }
    return false;
  }
  const WBDrawRect box = WBPointsBoundingBox(points);
  if (std::any_of(eraser.begin(), eraser.end(), [&](WBDrawPoint p) { return InBox(p, box); })) return true;
  for (size_t j = 0; j < steps; ++j) {
    if (StepCrossesBox(eraser[j], eraser[j + 1], box)) return true;
  }
  return false;
}

WBPageZoom WBPageFitZoom(double boundsWidth, double boundsHeight, double pageWidth, double pageHeight) {
  WBPageZoom zoom;
  if (!(boundsWidth > 0) || !(boundsHeight > 0) || !(pageWidth > 0) || !(pageHeight > 0)) return zoom;
  const double xs = boundsWidth / pageWidth;
  const double ys = boundsHeight / pageHeight;
  if (!std::isfinite(xs) || !std::isfinite(ys)) return zoom;
  zoom.maximum = 2.0;
  zoom.minimum = xs > 1 && ys > 1 ? 1.0 : std::min(xs, ys);
  // The scroll view holds a scale between its bounds.
  zoom.current = std::clamp(xs, std::min(zoom.minimum, zoom.maximum), zoom.maximum);
  zoom.fitted = true;
  return zoom;
}

WBDrawPoint WBPageCentredOrigin(double boundsWidth, double boundsHeight, double frameWidth, double frameHeight) {
  WBDrawPoint origin;
  if (boundsWidth > frameWidth) origin.x = std::floor(static_cast<float>((boundsWidth - frameWidth) * 0.5));
  if (boundsHeight > frameHeight) origin.y = std::floor(static_cast<float>((boundsHeight - frameHeight) * 0.5));
  return origin;
}

bool WBPageSetsPenArea(uint64_t wbId, std::optional<uint64_t> activeBlockId, double areaWidth, double areaHeight,
                       double pageWidth, double pageHeight) {
  if (!activeBlockId || *activeBlockId != wbId) return false;
  return areaWidth != pageWidth || areaHeight != pageHeight;
}

}  // namespace dataarea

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

bool WBEraserHits(const bridge::WBGraphicsObj& object, const std::vector<WBDrawPoint>& eraser) {
  const auto* texts = PointTexts(object);
  if (texts == nullptr || texts->empty() || eraser.empty()) return false;
  const std::vector<WBDrawPoint> points = WBPointsFromTexts(*texts);
  if (object.m_obj_type >= 1 && object.m_obj_type <= 4) {
    if (points.size() == 1) {
      return std::any_of(eraser.begin(), eraser.end(), [&](WBDrawPoint p) { return WBPointIsInLine(p, points[0], points[0]); });
    }
    for (size_t i = 0; i + 1 < points.size(); ++i) {
      for (const WBDrawPoint& p : eraser) {
        if (WBPointIsInLine(p, points[i], points[i + 1])) return true;
      }
    }
    return false;
  }
  const WBDrawRect box = WBPointsBoundingBox(points);
  return std::any_of(eraser.begin(), eraser.end(), [&](WBDrawPoint p) {
    return p.x >= box.x && p.y >= box.y && p.x < box.x + box.width && p.y < box.y + box.height;
  });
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

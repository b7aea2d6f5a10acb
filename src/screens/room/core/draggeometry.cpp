/*
 * Pure calculations for a floating tool bar: the frames of its first button and strip, and how far
 * a drag may move it.
 */
#include "screens/room/draggeometry.h"

#include <cmath>
#include <limits>

namespace room {

ToolBarMetrics ToolBarMetricsFor(double screenWidth) {
  if (screenWidth < 375.0) return {"wb_toolBarBackground_5s", 0, 7, 12, 0};
  return {"wb_toolBarBackground", 8, 15, 19, 0};
}

// The first button stands outside the strip, so n buttons give n-1 widths and n-2 gaps: 4 buttons
// of 50 with gaps of 10 give 170.
double ToolStripWidth(int buttonCount, double toolWidth, double buttonCap) {
  if (buttonCount < 2) return 0;
  // Single precision, as the view's geometry is kept.
  return static_cast<float>(toolWidth * (buttonCount - 1) + (buttonCount - 2) * buttonCap);
}

LayoutRect ToolStripFrame(double firstWidth, double firstHeight, double firstBtnCap, double topCap, double stripWidth) {
  return {firstWidth + firstBtnCap, topCap, stripWidth, firstHeight};
}

double ToolButtonX(int i, double toolWidth, double buttonCap) { return i * (toolWidth + buttonCap); }

LayoutRect FloatingViewFrame(DragPoint start, double firstWidth, double firstHeight) {
  return {start.x, start.y - firstHeight, firstWidth, firstHeight};
}

DragPoint DraggablePosition(DragPoint p, double viewHeight) { return {p.x, p.y - viewHeight - 30}; }

LayoutRect DragMoveRange(const LayoutRect& r) { return {r.x, 40, r.width, r.height - 30}; }

int DragHomeX(const LayoutRect& r) {
  // Truncated towards zero; a value beyond the integer range is clamped.
  if (!std::isfinite(r.x)) return 0;
  // The limits are checked before the cast, which is undefined for values outside int's range;
  // -3.7 becomes -3.
  const double t = std::trunc(r.x);
  if (t >= std::numeric_limits<int>::max()) return std::numeric_limits<int>::max();
  if (t <= std::numeric_limits<int>::min()) return std::numeric_limits<int>::min();
  return static_cast<int>(t);
}

bool TakesMoveRange(const LayoutRect& r) { return !(r.width == 0 && r.height == 0); }

std::optional<DragPoint> DragStep(DragPoint origin, DragPoint translation, double width, double height,
                                  const LayoutRect& moveRange) {
  const DragPoint to{origin.x + translation.x, origin.y + translation.y};
  // Width and height of the range serve as right and lower limits, not as extents. With a lower
  // limit of 637, a view 50 high may reach y 587; a step to 590 is refused whole, not shortened.
  if (to.x >= 0 && to.y >= moveRange.y && to.x + width <= moveRange.width && to.y + height <= moveRange.height)
    return to;
  return std::nullopt;
}

DragPoint SlideBackOrigin(DragPoint origin, int homeX) { return {static_cast<double>(homeX), origin.y}; }

bool NeedResetPosition(DragPoint origin) { return origin.x <= 0 || origin.y <= 0; }

}  // namespace room

#pragma once
// The arithmetic of the floating whiteboard button and its tool bar: the
// bar's metrics per screen class, where the strip and its buttons sit, the
// drag limits and the column the button slides back to. Logical pixels.
#include <optional>
#include <string>

#include "shell/globalmethods.h"

namespace room {

using shell::LayoutRect;

struct DragPoint {
  double x = 0, y = 0;
  bool operator==(const DragPoint&) const = default;
};

// The bar's background picture and gaps for a screen of that width: below
// 375 the narrow picture with no gap between tools, 7 from the button to
// the strip and 12 at the right; else the wide one with 8, 15 and 19. The
// strip's top offset is 0 in both.
struct ToolBarMetrics {
  std::string backgroundImage;
  double buttonCap = 0;    // between tool buttons
  double firstBtnCap = 0;  // from the first button to the strip
  double rightCap = 0;     // right margin (the picture's own; the layout does not use it)
  double topCap = 0;       // the strip's top offset
  bool operator==(const ToolBarMetrics&) const = default;
};
ToolBarMetrics ToolBarMetricsFor(double screenWidth);

// The strip of the tool buttons (every button but the first): buttonCount
// buttons in all, each toolWidth wide, buttonCap apart. None for fewer than
// two buttons.
double ToolStripWidth(int buttonCount, double toolWidth, double buttonCap);
// The strip's frame in the floating view (before it is shifted out of
// sight): right of the first button and the gap.
LayoutRect ToolStripFrame(double firstWidth, double firstHeight, double firstBtnCap, double topCap, double stripWidth);
// The x of tool button i (0 for the first tool) inside the strip.
double ToolButtonX(int i, double toolWidth, double buttonCap);

// The closed view's frame for a start point: the first button's size, its
// bottom edge at the point.
LayoutRect FloatingViewFrame(DragPoint start, double firstWidth, double firstHeight);
// Where the view goes for a position p: its bottom edge 30 above p.
DragPoint DraggablePosition(DragPoint p, double viewHeight);
// The drag limits for an area r: x and y lower bounds (r.x, 40), width
// and height upper bounds of the right and bottom edges (r.width,
// r.height - 30).
LayoutRect DragMoveRange(const LayoutRect& r);
// The column the button returns to after a drag: r.x truncated.
int DragHomeX(const LayoutRect& r);
// A range of zero size is not taken.
bool TakesMoveRange(const LayoutRect& r);

// One drag step: the origin moved by the translation when the button
// (width x height) stays inside the range: x >= 0, y >= range.y,
// x + width <= range.width, y + height <= range.height. None when it would
// leave it (the button stays where it is).
std::optional<DragPoint> DragStep(DragPoint origin, DragPoint translation, double width, double height,
                                  const LayoutRect& moveRange);
// Where the button slides to when the finger lifts: its home column, at
// the height where it was let go.
DragPoint SlideBackOrigin(DragPoint origin, int homeX);
// The view needs placing again when its x or y is 0 or less.
bool NeedResetPosition(DragPoint origin);

}  // namespace room

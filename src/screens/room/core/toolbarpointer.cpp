/*
 * Turns pointer moves, pointer exits and key presses into requests to hold the bars or to show
 * them and count, with holding_ remembering that the pointer is on a shown bar.
 */
#include "screens/room/toolbarpointer.h"

namespace room {

BarsRequest ToolBarPointer::moved(double x, double y, bool barsShown, bool overBar) {
  const std::pair<double, double> at{x, y};
  // Widgets coming and going under a resting pointer report it again.
  if (last_ && *last_ == at) return BarsRequest::kNothing;
  last_ = at;
  if (barsShown && overBar) {
    if (holding_) return BarsRequest::kNothing;
    holding_ = true;
    return BarsRequest::kHold;
  }
  holding_ = false;
  return BarsRequest::kShowAndCount;
}

BarsRequest ToolBarPointer::left(bool barsShown) {
  // Forgotten so that coming back at the very same point counts as a move.
  last_.reset();
  if (!holding_) return BarsRequest::kNothing;
  holding_ = false;
  return barsShown ? BarsRequest::kShowAndCount : BarsRequest::kNothing;
}

BarsRequest ToolBarPointer::keyPressed(bool barsShown) {
  // A key neither brings back hidden bars nor ends a hold.
  if (!barsShown || holding_) return BarsRequest::kNothing;
  return BarsRequest::kShowAndCount;
}

// Uses the shown layout, so the answer is the same while the bars are hidden.
bool InBarPlace(double x, double y, double width, double height, bool landscape, bool notched, int buttonCount) {
  const ToolBarLayout l = ToolBarFrames(width, height, landscape, notched, true, buttonCount);
  auto in = [x, y](const SheetRect& r) { return x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height; };
  return in(l.head) || in(l.bottom);
}

}  // namespace room

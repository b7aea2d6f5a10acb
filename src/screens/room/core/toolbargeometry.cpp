/*
 * Works out where the room's two tool bars and their buttons lie, as plain arithmetic on the
 * screen size and a few flags. ToolBarFrames builds the layout, with the bars either in place or
 * moved just off screen. SlideToolBars derives a partly slid position from the shown layout, and
 * ToolBarsInPlace compares the two after rounding to pixels.
 */
#include "screens/room/toolbargeometry.h"

#include <algorithm>
#include <cmath>

namespace room {

namespace {

// The title bar's own row: the room name centred, 30 high, its top 35 above
// the bar's bottom; the 40-point buttons 5 above the name's top.
constexpr double kNameHeight = 30;
constexpr double kNameTopFromBottom = 35;
constexpr double kButtonSide = 40;
constexpr double kNameSideMargin = 110;

}  // namespace

double ToolBarHeadHeight(bool landscape, bool notched) {
  if (landscape) return 40;
  return notched ? 88 : 64;
}

double ToolBarBottomHeight(bool notched) { return notched ? 74 : 54; }

std::vector<ToolButton> ToolBarButtons(int64_t productType) {
  if (productType == 2)
    return {ToolButton::Audio, ToolButton::Share, ToolButton::Participant, ToolButton::Chat, ToolButton::More};
  return {ToolButton::Audio, ToolButton::Video, ToolButton::Share, ToolButton::Participant, ToolButton::Chat,
          ToolButton::More};
}

ToolButtonFrames ToolBarButtonContent(double buttonWidth) {
  const double cx = buttonWidth / 2;
  return {{cx - 27.0 / 2, 8, 27, 27}, {cx - 55.0 / 2, 35, 55, 14}};
}

ToolBarLayout ToolBarFrames(double width, double height, bool landscape, bool notched, bool shown, int buttonCount) {
  ToolBarLayout l;
  const double hh = ToolBarHeadHeight(landscape, notched);
  const double bh = ToolBarBottomHeight(notched);
  l.head = {0, shown ? 0 : -hh, width, hh};
  l.bottom = {0, height - bh + (shown ? 0 : bh), width, bh};
  // With the bars hidden this spans the full height, from 0 to height. The max keeps it from going
  // negative on a screen shorter than both bars.
  l.endShow = {0, l.head.y + hh, width, std::max(0.0, l.bottom.y - (l.head.y + hh))};

  // Measured from the head's own top, not the screen's, so these frames hold while the head
  // slides. At hh 64 the name starts at 29 and the buttons run from 24 to 64, flush with the bar's
  // bottom.
  const double nameTop = hh - kNameTopFromBottom;
  l.roomName = {kNameSideMargin, nameTop, std::max(0.0, width - 2 * kNameSideMargin), kNameHeight};
  const double side = notched && landscape ? 50 : 15;
  l.silence = {side, nameTop - 5, kButtonSide, kButtonSide};
  l.changeCamera = {side + kButtonSide, nameTop - 5, kButtonSide, kButtonSide};
  l.exit = {width - side - kButtonSide, nameTop - 5, kButtonSide, kButtonSide};

  const int n = std::max(buttonCount, 0);
  for (int i = 0; i < n; ++i) {
    // Fill equally: each button's edges on the row's width divided by n.
    const double x0 = width * i / n;
    // Computed like the next button's x0, so neighbours share an edge and leave no gap.
    const double x1 = width * (i + 1) / n;
    l.buttons.push_back({x0, 0, x1 - x0, bh});
  }
  return l;
}

SlidToolBars SlideToolBars(const ToolBarLayout& shownLayout, double shown) {
  const double out = 1 - std::clamp(shown, 0.0, 1.0);
  SlidToolBars s{shownLayout.head, shownLayout.bottom};
  s.head.y -= s.head.height * out;
  s.bottom.y += s.bottom.height * out;
  return s;
}

bool ToolBarsInPlace(const ToolBarLayout& shownLayout, double shown) {
  const SlidToolBars now = SlideToolBars(shownLayout, shown);
  // The edges as the view places them: rounded to the nearest pixel.
  auto sameEdges = [](const SheetRect& a, const SheetRect& b) {
    return std::lround(a.y) == std::lround(b.y) && std::lround(a.y + a.height) == std::lround(b.y + b.height);
  };
  return sameEdges(now.head, shownLayout.head) && sameEdges(now.bottom, shownLayout.bottom);
}

}  // namespace room

#pragma once
// Where the meeting room tool bar's pieces sit, without widgets: the title
// bar at the top (room name, silence, change-camera and exit buttons), the
// bottom bar with its row of equal buttons, the open area between them, and
// the offsets that slide both bars out of sight.
#include <vector>

#include "screens/room/popsheetmodel.h"

namespace room {

// Title bar height: 40 in landscape, else 88 on a notched phone, else 64.
double ToolBarHeadHeight(bool landscape, bool notched);
// Bottom bar height: 74 on a notched phone, else 54.
double ToolBarBottomHeight(bool notched);

// The bottom buttons, in display order.
enum class ToolButton { Audio, Video, Share, Participant, Chat, More };
// Audio-only rooms (product type 2) have no camera button.
std::vector<ToolButton> ToolBarButtons(int64_t productType);

// A button's image and title frames: image (14, 8, 27, 27), title
// (0, 35, 55, 14), each then moved so that its centre is at half the
// button's width (its vertical place kept).
struct ToolButtonFrames {
  SheetRect image;
  SheetRect title;
};
ToolButtonFrames ToolBarButtonContent(double buttonWidth);

struct ToolBarLayout {
  SheetRect head;          // title bar
  SheetRect bottom;        // bottom bar (the row of buttons fills it)
  SheetRect endShow;       // the open area from the title bar's bottom to the row's top
  SheetRect roomName;      // room name label (title bar coordinates)
  SheetRect silence;       // title bar coordinates
  SheetRect changeCamera;  // title bar coordinates
  SheetRect exit;          // title bar coordinates
  std::vector<SheetRect> buttons;  // bottom bar coordinates, one per button
};

// The layout in a view width x height; hidden bars sit just outside the
// view (the title bar above its top, the bottom bar below its bottom).
ToolBarLayout ToolBarFrames(double width, double height, bool landscape, bool notched, bool shown, int buttonCount);

// The bars `shown` of the way in (0 out of sight, 1 in place) of a layout
// of shown bars: the title bar moved up, the bottom bar down, by the part
// of their height still to come.
struct SlidToolBars {
  SheetRect head;
  SheetRect bottom;
};
SlidToolBars SlideToolBars(const ToolBarLayout& shownLayout, double shown);
// Whether bars `shown` of the way in stand, on whole pixels, where they
// rest: the last steps of the slide move them by less than a pixel, so a
// user sees them at rest and their buttons take clicks.
bool ToolBarsInPlace(const ToolBarLayout& shownLayout, double shown);

}  // namespace room

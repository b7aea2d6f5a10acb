#pragma once
// What a desktop's pointer and keys ask of the room's title and tool bars,
// the way a tap on the room asks on a phone: a movement shows them and
// starts their hide countdown anew (so it counts from the last movement), a
// pointer resting on a bar keeps them up, and a press where a hidden bar
// stands only brings them back instead of reaching what lies under it.
// Qt-free; the screen feeds it the pointer's events and carries out what it
// answers with the view model's countdown.
#include <optional>

#include "screens/room/toolbargeometry.h"

namespace room {

enum class BarsRequest {
  kNothing,
  // As a tap: the bars show (when hidden) and the countdown starts from now.
  kShowAndCount,
  // The countdown stops: the bars stay until the pointer goes.
  kHold,
};

class ToolBarPointer {
 public:
  // The pointer is at (x, y) of the room; barsShown: the bars are in (or
  // coming in); overBar: the point lies on the title bar or the tool bar.
  // A report at the place of the last one is no movement.
  BarsRequest moved(double x, double y, bool barsShown, bool overBar);
  // The pointer left the room: a hold ends, the countdown starts.
  BarsRequest left(bool barsShown);
  // A key pressed in the room counts as a movement off the bars.
  BarsRequest keyPressed(bool barsShown);
  // A button goes down over the room at a place a bar takes when shown:
  // true when the press only shows the bars (it goes no further).
  bool takesPress(bool barsShown, bool inBarPlace) const { return !barsShown && inBarPlace; }
  // The bars are held: the countdown's end leaves them up.
  bool holding() const { return holding_; }
  // Where the pointer was last reported (none before the first report and
  // after it left).
  const std::optional<std::pair<double, double>>& lastPlace() const { return last_; }

 private:
  std::optional<std::pair<double, double>> last_;
  bool holding_ = false;
};

// Whether a point of the room lies where a bar stands while the bars are
// shown (the room's width x height; the same rules as ToolBarFrames).
bool InBarPlace(double x, double y, double width, double height, bool landscape, bool notched, int buttonCount);

}  // namespace room

#pragma once
// What the window's keys do, decided without Qt: Esc closes the topmost
// layer before it goes back a screen, and Tab walks the controls in the
// order the screen shows them (rows from the top, each row from the left).
#include <cstddef>
#include <optional>
#include <vector>

namespace shell {

// What lies on the window when Esc reaches it (after the layer that has the
// keyboard, an alert or a sheet, let it pass).
struct EscapeScene {
  // A wait with a Cancel shows (a busy overlay, the enter-meeting view).
  bool cancellableWait = false;
  // The meeting room is the screen on top.
  bool roomOnTop = false;
  // One of its videos fills the room.
  bool roomFullScreen = false;
  // Screens on the current navigation stack.
  size_t stackDepth = 0;
};

enum class EscapeStep {
  kCancelWait,      // the wait's Cancel
  kLeaveFullScreen, // the video goes back to its place
  kAskToLeaveRoom,  // the room is left only through its question
  kGoBack,          // the screen on top goes
  kNothing,
};

EscapeStep EscapeStepFor(const EscapeScene& scene);

// A control's frame in one coordinate system.
struct FocusFrame {
  double x = 0, y = 0, width = 0, height = 0;
};

// The controls' indexes in the screen's order: rows from the top, a control
// joining the row whose first control's height holds its middle; each row
// from the left. Equal places keep the given order.
std::vector<size_t> ScreenTabOrder(const std::vector<FocusFrame>& frames);

// The control Tab (next) or Shift+Tab moves to from the current one (an
// index into frames; none when no control has the focus): around the order
// of ScreenTabOrder. None when there is no control.
std::optional<size_t> NextInTabOrder(const std::vector<FocusFrame>& frames, std::optional<size_t> current, bool next);

}  // namespace shell

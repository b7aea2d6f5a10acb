#pragma once
// The room's desktop pointer and keyboard, as the phone's taps are: the
// pointer's movement over the room shows the title and tool bars (and their
// hide countdown counts from the last movement), a pointer resting on a bar
// keeps them, a press where a hidden bar stands only brings them back, Tab
// walks the room's controls in the order the screen shows them, and the
// control with the keyboard's focus wears a ring. The decisions are
// room::ToolBarPointer's and shell::NextInTabOrder's; this object only
// watches the events of the room's widgets. Main thread only.
#include <QObject>
#include <QPoint>
#include <QPointer>
#include <functional>

#include "screens/room/toolbarpointer.h"

class QWidget;

namespace room::views {

class MeetingRoomToolView;

class RoomDesktopInput : public QObject {
 public:
  // root: the room's view; tools: its bars (may be none). request: what the
  // pointer asks of the bars; tap: a tap on the room (the bars show, as
  // the room service's showToolsBar asks).
  RoomDesktopInput(QWidget* root, MeetingRoomToolView* tools, std::function<void(BarsRequest)> request,
                   std::function<void()> tap);
  ~RoomDesktopInput() override;

  // Tab (next) or Shift+Tab inside the room: hidden bars come first (when
  // showBars: a key, not the focus leaving a control that hid), then the
  // focus moves on in the screen's order; with no control in sight the room
  // itself keeps the keyboard.
  bool moveFocus(bool next, bool showBars);
  bool holding() const { return pointer_.holding(); }
  // Whether the pointer's last movement over the room was reported at p
  // (room coordinates).
  bool pointerSeenAt(QPoint p) const {
    const auto& at = pointer_.lastPlace();
    return at && at->first == p.x() && at->second == p.y();
  }
  // The ring around the control with the keyboard's focus (none while no
  // control of the room has it).
  QWidget* focusRing() const;

  static constexpr const char* kFocusRingColour = "0a84ff";

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  bool inRoom(QObject* o) const;
  bool barsShown() const;
  void showRing(QWidget* on);
  void hideRing();

  QPointer<QWidget> root_;
  QPointer<MeetingRoomToolView> tools_;
  std::function<void(BarsRequest)> request_;
  std::function<void()> tap_;
  ToolBarPointer pointer_;
  bool swallowRelease_ = false;
  QPointer<QWidget> ring_;
};

}  // namespace room::views

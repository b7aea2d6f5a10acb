/*
 * Paints a checkable button as a sliding switch: the checked state kept by QAbstractButton picks
 * the track's fill and the knob's side.
 */
#include "shell/views/roomformswitch.h"

#include <QPainter>

#include "shell/views/viewhelpers.h"

namespace shell::views {

namespace {

// The track's colour while on.
constexpr char kSwitchOnHex[] = "3290F6";

}  // namespace

RoomFormSwitch::RoomFormSwitch(QWidget* parent) : QAbstractButton(parent) {
  setCheckable(true);
  setCursor(Qt::PointingHandCursor);
  setFocusPolicy(Qt::TabFocus);
  resize(sizeHint());
}

void RoomFormSwitch::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // The half-pixel inset keeps the 1-pixel outline sharp and inside the widget.
  const QRectF track = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  const double r = track.height() / 2;
  p.setPen(isChecked() ? Qt::NoPen : QPen(ColorFromHex("E1E3E6"), 1));
  p.setBrush(isChecked() ? ColorFromHex(kSwitchOnHex) : QColor(Qt::white));
  p.drawRoundedRect(track, r, r);
  // The knob stays 2 pixels clear of the track: 25 across in a track 29 high.
  const double d = track.height() - 4;
  const double x = isChecked() ? track.right() - 2 - d : track.left() + 2;
  p.setPen(QPen(QColor(0, 0, 0, 40), 0.5));
  p.setBrush(Qt::white);
  p.drawEllipse(QRectF(x, track.top() + 2, d, d));
  if (hasFocus()) {
    p.setPen(QPen(ColorFromHex(kSwitchOnHex), 1, Qt::DotLine));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(track, r, r);
  }
}

}  // namespace shell::views

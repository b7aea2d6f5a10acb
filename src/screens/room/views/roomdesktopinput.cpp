#include "screens/room/views/roomdesktopinput.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QFocusEvent>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPainter>
#include <QWidget>
#include <vector>

#include "screens/room/views/meetingroomtoolview.h"
#include "shell/views/viewhelpers.h"
#include "shell/windowkeys.h"

namespace room::views {

namespace {

// Two pixels of the ring's colour inside the control's edge, with a white
// line within, so that it shows on the white title bar, the dark tool bar
// and over video alike. It takes no clicks.
class FocusRing : public QWidget {
 public:
  explicit FocusRing(QWidget* parent) : QWidget(parent) {
    setObjectName("roomFocusRing");
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setFocusPolicy(Qt::NoFocus);
  }

 protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    const QRectF outer = QRectF(rect()).adjusted(1, 1, -1, -1);
    p.setPen(QPen(shell::views::ColorFromHex(RoomDesktopInput::kFocusRingColour), 2));
    p.setBrush(Qt::NoBrush);
    p.drawRoundedRect(outer, 6, 6);
    p.setPen(QPen(Qt::white, 1));
    p.drawRoundedRect(outer.adjusted(1.5, 1.5, -1.5, -1.5), 5, 5);
  }
};

bool KeyboardReason(Qt::FocusReason r) {
  return r == Qt::TabFocusReason || r == Qt::BacktabFocusReason || r == Qt::ShortcutFocusReason;
}

}  // namespace

RoomDesktopInput::RoomDesktopInput(QWidget* root, MeetingRoomToolView* tools, std::function<void(BarsRequest)> request,
                                   std::function<void()> tap)
    : QObject(root), root_(root), tools_(tools), request_(std::move(request)), tap_(std::move(tap)) {
  qApp->installEventFilter(this);
  // The pointer's movement keeps the bars up while it works the room: the
  // open area between them lets its clicks, double clicks and drags reach
  // the videos under it (the bars go with their countdown).
  if (tools_) tools_->setOpenAreaPassesClicks(true);
}

RoomDesktopInput::~RoomDesktopInput() {
  if (qApp) qApp->removeEventFilter(this);
  if (ring_) delete ring_.data();
}

QWidget* RoomDesktopInput::focusRing() const { return ring_ && ring_->isVisible() ? ring_.data() : nullptr; }

bool RoomDesktopInput::inRoom(QObject* o) const {
  auto* w = qobject_cast<QWidget*>(o);
  return w && root_ && (w == root_ || root_->isAncestorOf(w));
}

bool RoomDesktopInput::barsShown() const { return tools_ && tools_->isShowingToolsBar(); }

bool RoomDesktopInput::moveFocus(bool next, bool showBars) {
  if (!root_) return false;
  if (showBars && tools_ && !barsShown() && tap_) tap_();
  // The controls in sight: the bars' (coming in) and those no video
  // filling the room covers.
  std::vector<QWidget*> controls;
  std::vector<shell::FocusFrame> frames;
  for (QWidget* w : root_->findChildren<QWidget*>()) {
    if (!w->isVisible() || !w->isEnabled() || !(w->focusPolicy() & Qt::TabFocus) || w->window() != root_->window())
      continue;
    const QRect r(w->mapTo(root_, QPoint(0, 0)), w->size());
    const bool onBars = tools_ && tools_->isAncestorOf(w);
    if (!onBars) {
      QWidget* top = root_->childAt(r.center());
      if (!top || (top != w && !w->isAncestorOf(top))) continue;
    }
    controls.push_back(w);
    frames.push_back({double(r.x()), double(r.y()), double(r.width()), double(r.height())});
  }
  std::optional<size_t> current;
  for (size_t i = 0; i < controls.size(); ++i)
    if (controls[i]->hasFocus()) current = i;
  const auto to = shell::NextInTabOrder(frames, current, next);
  if (!to) {
    // Nothing in sight takes the keyboard: the room keeps it.
    root_->setFocus(Qt::OtherFocusReason);
    return true;
  }
  controls[*to]->setFocus(next ? Qt::TabFocusReason : Qt::BacktabFocusReason);
  return true;
}

void RoomDesktopInput::showRing(QWidget* on) {
  if (!ring_) ring_ = new FocusRing(on);
  if (ring_->parentWidget() != on) ring_->setParent(on);
  ring_->setGeometry(on->rect());
  ring_->show();
  ring_->raise();
}

void RoomDesktopInput::hideRing() {
  if (!ring_) return;
  ring_->hide();
  // Kept by the room, not by a control that may go first.
  if (root_ && ring_->parentWidget() != root_) ring_->setParent(root_);
}

bool RoomDesktopInput::eventFilter(QObject* watched, QEvent* e) {
  switch (e->type()) {
    case QEvent::FocusIn:
      if (inRoom(watched) && watched != root_ && KeyboardReason(static_cast<QFocusEvent*>(e)->reason()))
        showRing(static_cast<QWidget*>(watched));
      break;
    case QEvent::FocusOut:
      if (ring_ && watched == ring_->parentWidget()) hideRing();
      break;
    case QEvent::Resize:
      if (ring_ && ring_->isVisible() && watched == ring_->parentWidget())
        ring_->setGeometry(static_cast<QWidget*>(watched)->rect());
      break;
    case QEvent::MouseMove: {
      if (!inRoom(watched) || !root_->isVisible()) break;
      const QPoint at = root_->mapFromGlobal(static_cast<QMouseEvent*>(e)->globalPosition().toPoint());
      const bool overBar = tools_ && tools_->isVisible() &&
                           (tools_->headView()->geometry().contains(at) ||
                            tools_->bottomContainerView()->geometry().contains(at));
      const BarsRequest r = pointer_.moved(at.x(), at.y(), barsShown(), overBar);
      if (r != BarsRequest::kNothing && request_) request_(r);
      break;
    }
    case QEvent::Leave:
      if (watched == root_ && request_) {
        const BarsRequest r = pointer_.left(barsShown());
        if (r != BarsRequest::kNothing) request_(r);
      }
      break;
    case QEvent::KeyPress: {
      if (!inRoom(watched)) break;
      auto* key = static_cast<QKeyEvent*>(e);
      if (request_) {
        const BarsRequest r = pointer_.keyPressed(barsShown());
        if (r != BarsRequest::kNothing) request_(r);
      }
      // Tab and Shift+Tab walk the room (hidden bars come first).
      const bool plain = !(key->modifiers() & ~(Qt::ShiftModifier | Qt::KeypadModifier));
      if (plain && (key->key() == Qt::Key_Tab || key->key() == Qt::Key_Backtab))
        return moveFocus(key->key() == Qt::Key_Tab && !(key->modifiers() & Qt::ShiftModifier), true);
      break;
    }
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: {
      if (!inRoom(watched) || !tools_) break;
      const QPoint at = root_->mapFromGlobal(static_cast<QMouseEvent*>(e)->globalPosition().toPoint());
      const bool inPlace = InBarPlace(at.x(), at.y(), root_->width(), root_->height(), tools_->model().landscape(),
                                      tools_->model().notched(), static_cast<int>(tools_->toolsButtons().size()));
      // Until the bars have slid in, their place is theirs.
      if (!pointer_.takesPress(tools_->barsIn(), inPlace)) break;
      // The press only brings the bars back: what lies under them never
      // sees it, nor its release.
      swallowRelease_ = true;
      if (tap_) tap_();
      return true;
    }
    case QEvent::MouseButtonRelease:
      if (swallowRelease_ && inRoom(watched)) {
        swallowRelease_ = false;
        return true;
      }
      break;
    default:
      break;
  }
  return false;
}

}  // namespace room::views

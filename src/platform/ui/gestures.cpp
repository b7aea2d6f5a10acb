/*
 * Turns the mouse, touch, wheel and native gesture events of one widget into GestureEvent
 * callbacks. Events come in through eventFilter(), which hands a pinch recogniser's to
 * pinchEvent() and sends the others to press(), move(), release() or cancel(). Those four share
 * the state of one touch, which press() resets and the later calls rely on. Reports go out through
 * fire(), which can refuse a beginning, and the callers remember its answer so that a refused
 * gesture gets no later reports.
 */
#include "platform/ui/gestures.h"

#include <QDateTime>
#include <QEvent>
#include <QMouseEvent>
#include <QNativeGestureEvent>
#include <QWheelEvent>
#include <QTimer>
#include <QTouchEvent>
#include <QWidget>

#include <cmath>

namespace platform::ui {

namespace {
qint64 NowMs() { return QDateTime::currentMSecsSinceEpoch(); }
double Distance(QPointF a, QPointF b) { return std::hypot(a.x() - b.x(), a.y() - b.y()); }
bool IsTouch(QEvent::Type t) {
  return t == QEvent::TouchBegin || t == QEvent::TouchUpdate || t == QEvent::TouchEnd || t == QEvent::TouchCancel;
}
}  // namespace

// Every recogniser of a widget watches the same fingers. The widget's
// filters run newest first, so a touch is only consumed by the oldest
// recogniser, the last to see it; the others let it pass on to it.
bool GestureRecognizer::seesTouchLast() const {
  // children() keeps the order in which objects were added, so the first recogniser found is the
  // oldest.
  for (QObject* child : widget_->children())
    if (auto* g = dynamic_cast<GestureRecognizer*>(child)) return g == this;
  return true;
}

GestureRecognizer::GestureRecognizer(QWidget* widget, GestureKind kind,
                                     std::function<void(const GestureEvent&)> action)
    : QObject(widget), widget_(widget), kind_(kind), action_(std::move(action)) {
  // Without this attribute Qt sends the widget no touch events, only mouse events made from them.
  widget_->setAttribute(Qt::WA_AcceptTouchEvents);
  widget_->installEventFilter(this);
  pressTimer_ = new QTimer(this);
  pressTimer_->setSingleShot(true);
  QObject::connect(pressTimer_, &QTimer::timeout, this, [this] {
    if (!down_ || moved_ || kind_ != GestureKind::LongPress) return;
    // fire() returns false when shouldBegin_ refuses; release() then sends no Ended for a press
    // that never began.
    longFired_ = fire({GestureKind::LongPress, GestureState::Began, start_, {}, SwipeDirection::Right, 1});
  });
}

bool GestureRecognizer::pinchEvent(QEvent* e) {
  switch (e->type()) {
    case QEvent::Wheel: {
      // Ctrl with the wheel: each notch scales by 10%.
      auto* w = static_cast<QWheelEvent*>(e);
      if (!(w->modifiers() & Qt::ControlModifier)) return false;
      // Qt reports 120 units for one ordinary wheel notch. A delta of 240 is 2 notches and scales
      // by 1.1 * 1.1 = 1.21; -120 gives about 0.91.
      const double notches = w->angleDelta().y() / 120.0;
      if (notches == 0) return true;
      const double scale = std::pow(1.1, notches);
      // The wheel has no end event, so each wheel event is a whole gesture: Began at scale 1, then
      // Ended with the result.
      if (fire({GestureKind::Pinch, GestureState::Began, w->position(), {}, SwipeDirection::Right, 1, 1.0}))
        fire({GestureKind::Pinch, GestureState::Ended, w->position(), {}, SwipeDirection::Right, 1, scale});
      return true;
    }
    case QEvent::NativeGesture: {
      auto* g = static_cast<QNativeGestureEvent*>(e);
      if (g->gestureType() == Qt::BeginNativeGesture) {
        pinchScale_ = 1.0;
        pinching_ = fire({GestureKind::Pinch, GestureState::Began, g->position(), {}, SwipeDirection::Right, 1, 1.0});
      } else if (g->gestureType() == Qt::ZoomNativeGesture && pinching_) {
        // Each zoom event carries only its own change, so the changes are multiplied up: 0.1 twice
        // gives 1.21 since the beginning.
        pinchScale_ *= 1.0 + g->value();
        fire({GestureKind::Pinch, GestureState::Changed, g->position(), {}, SwipeDirection::Right, 1, pinchScale_});
      } else if (g->gestureType() == Qt::EndNativeGesture && pinching_) {
        pinching_ = false;
        fire({GestureKind::Pinch, GestureState::Ended, g->position(), {}, SwipeDirection::Right, 1, pinchScale_});
      }
      return true;
    }
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd: {
      auto* t = static_cast<QTouchEvent*>(e);
      const auto& points = t->points();
      if (points.size() >= 2 && e->type() != QEvent::TouchEnd) {
        const double d = Distance(points[0].position(), points[1].position());
        const QPointF mid = (points[0].position() + points[1].position()) / 2;
        // After a refusal pinching_ stays false, so the next update with two fingers measures a
        // new start distance and asks again.
        if (!pinching_) {
          // At least 1, so that fingers starting on the same point cannot cause a division by
          // zero. From a start of 100, a distance of 150 gives scale 1.5.
          pinchStartDistance_ = std::max(d, 1.0);
          pinchScale_ = 1.0;
          pinching_ = fire({GestureKind::Pinch, GestureState::Began, mid, {}, SwipeDirection::Right, 1, 1.0});
        } else {
          pinchScale_ = d / pinchStartDistance_;
          fire({GestureKind::Pinch, GestureState::Changed, mid, {}, SwipeDirection::Right, 1, pinchScale_});
        }
      } else if (pinching_ && (e->type() == QEvent::TouchEnd || points.size() < 2)) {
        // Two fingers may no longer be there to measure, so Ended repeats the last scale and
        // leaves the position at (0, 0).
        pinching_ = false;
        fire({GestureKind::Pinch, GestureState::Ended, QPointF(), {}, SwipeDirection::Right, 1, pinchScale_});
      }
      e->accept();
      return seesTouchLast();
    }
    default:
      return false;
  }
}

bool GestureRecognizer::eventFilter(QObject* watched, QEvent* e) {
  if (watched != widget_) return false;
  if (!enabled_) {
    // Still the touches' last stop when it is the oldest, so that the
    // fingers are not also turned into mouse presses for the others.
    if (!IsTouch(e->type()) || !seesTouchLast()) return false;
    e->accept();
    return true;
  }
  if (kind_ == GestureKind::Pinch) return pinchEvent(e);
  switch (e->type()) {
    case QEvent::MouseButtonPress: {
      auto* m = static_cast<QMouseEvent*>(e);
      if (m->button() != Qt::LeftButton) return false;
      press(m->position());
      // Mouse events are watched but not consumed, so the widget and its other recognisers still
      // get them.
      return false;
    }
    case QEvent::MouseMove: {
      auto* m = static_cast<QMouseEvent*>(e);
      if (down_) move(m->position());
      return false;
    }
    case QEvent::MouseButtonRelease: {
      auto* m = static_cast<QMouseEvent*>(e);
      if (m->button() == Qt::LeftButton && down_) release(m->position());
      return false;
    }
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd: {
      auto* t = static_cast<QTouchEvent*>(e);
      // With no point there is no position to read, and first() needs a non-empty list.
      if (t->points().isEmpty()) return false;
      const QPointF at = t->points().first().position();
      if (e->type() == QEvent::TouchBegin)
        press(at);
      else if (e->type() == QEvent::TouchUpdate)
        move(at);
      else
        release(at);
      e->accept();
      return seesTouchLast();
    }
    case QEvent::TouchCancel:
      cancel();
      return false;
    default:
      return false;
  }
}

// Returns false only when shouldBegin_ refuses a Began. The question comes before the tap
// recognisers are told to let go, so a refused long press or pan leaves their taps alone.
bool GestureRecognizer::fire(GestureEvent e) {
  if (e.state == GestureState::Began && shouldBegin_ && !shouldBegin_(e)) return false;
  // A finger held or dragged is not also a tap: once a long press or a pan
  // has begun, the widget's tap recognisers let this touch go.
  if (e.state == GestureState::Began && (kind_ == GestureKind::LongPress || kind_ == GestureKind::Pan))
    for (QObject* child : widget_->children())
      if (auto* g = dynamic_cast<GestureRecognizer*>(child); g != nullptr && g != this && g->kind_ == GestureKind::Tap)
        g->dropTouch();
  if (action_) action_(e);
  return true;
}

// With down_ cleared, release() returns at once. This matters because a tap has no time limit of
// its own: a long hold without movement would otherwise count on release. Clearing taps_ also
// keeps an earlier tap from pairing with a later one.
void GestureRecognizer::dropTouch() {
  down_ = false;
  taps_ = 0;
}

void GestureRecognizer::press(QPointF at) {
  down_ = true;
  moved_ = false;
  panning_ = false;
  longFired_ = false;
  start_ = at;
  startMs_ = NowMs();
  if (kind_ == GestureKind::LongPress) pressTimer_->start(pressMs_);
}

void GestureRecognizer::move(QPointF at) {
  // moved_ stays set until the next press, even if the pointer comes back within the slop. Exactly
  // 10 pixels is not yet a move.
  if (Distance(at, start_) > kSlop) moved_ = true;
  // This only stops a press still waiting; one that has already begun goes on and gets its Ended
  // from release().
  if (kind_ == GestureKind::LongPress && moved_) pressTimer_->stop();
  if (kind_ == GestureKind::Pan && moved_) {
    // start_ stays at the press point, so the translation is the total travel, not the step since
    // the last report. The first report already holds more than the slop.
    const QPointF d = at - start_;
    if (!panning_) {
      panning_ = fire({GestureKind::Pan, GestureState::Began, at, d, SwipeDirection::Right, 1});
      if (!panning_) {
        down_ = false;
        return;
      }
    } else {
      fire({GestureKind::Pan, GestureState::Changed, at, d, SwipeDirection::Right, 1});
    }
  }
}

void GestureRecognizer::release(QPointF at) {
  if (!down_) return;
  down_ = false;
  pressTimer_->stop();
  const QPointF d = at - start_;
  switch (kind_) {
    case GestureKind::Tap: {
      // The release point is checked too, as it can lie beyond the slop without a move reported
      // before it.
      if (moved_ || Distance(at, start_) > kSlop) {
        taps_ = 0;
        return;
      }
      const qint64 now = NowMs();
      // The interval runs from release to release. With two taps required, releases 300 ms apart
      // count 1, 2 and fire; at 400 ms the second starts again at 1.
      taps_ = (taps_ > 0 && now - lastTapMs_ <= kTapIntervalMs) ? taps_ + 1 : 1;
      lastTapMs_ = now;
      if (taps_ >= tapsRequired_) {
        fire({GestureKind::Tap, GestureState::Began, at, {}, SwipeDirection::Right, taps_});
        // Starts a new count, so a third quick tap does not fire a double tap again.
        taps_ = 0;
      }
      return;
    }
    case GestureKind::LongPress:
      if (longFired_) fire({GestureKind::LongPress, GestureState::Ended, at, d, SwipeDirection::Right, 1});
      return;
    case GestureKind::Pan:
      if (panning_) fire({GestureKind::Pan, GestureState::Ended, at, d, SwipeDirection::Right, 1});
      panning_ = false;
      return;
    case GestureKind::Pinch:
      return;
    case GestureKind::Swipe: {
      if (NowMs() - startMs_ > kSwipeMaxMs) return;
      // The longer axis decides, and a tie counts as horizontal. Travel of (60, -40) is a swipe
      // right of 60; (-20, -70) is a swipe up, since y grows downwards.
      const bool horizontal = std::abs(d.x()) >= std::abs(d.y());
      const double travel = horizontal ? std::abs(d.x()) : std::abs(d.y());
      if (travel < kSwipeDistance) return;
      SwipeDirection dir = horizontal ? (d.x() > 0 ? SwipeDirection::Right : SwipeDirection::Left)
                                      : (d.y() > 0 ? SwipeDirection::Down : SwipeDirection::Up);
      // Each direction is one bit: a mask of 3 answers left (1) and right (2), and the default 15
      // answers all four.
      if (!(directions_ & static_cast<int>(dir))) return;
      fire({GestureKind::Swipe, GestureState::Began, at, d, dir, 1});
      return;
    }
  }
}

void GestureRecognizer::cancel() {
  pressTimer_->stop();
  // Must run before panning_ is cleared below. A pan that began is told of the cancellation at its
  // start point with no travel.
  if (panning_) fire({GestureKind::Pan, GestureState::Cancelled, start_, {}, SwipeDirection::Right, 1});
  down_ = panning_ = longFired_ = false;
}

}  // namespace platform::ui

#pragma once
// Gestures from the mouse and touch screens, recognised on one widget: tap
// (with a tap count), long press, pan (with its travel), swipe (a quick
// drag in one direction) and pinch (two fingers, a touchpad's zoom, or
// Ctrl with the wheel). The recogniser is a child of the widget and goes
// with it. A pinch recogniser takes the widget's touches.
#include <functional>

#include <QObject>
#include <QPointF>

class QWidget;
class QTimer;

namespace platform::ui {

enum class GestureKind { Tap, LongPress, Pan, Swipe, Pinch };
enum class GestureState { Began, Changed, Ended, Cancelled };
enum class SwipeDirection { Left = 1, Right = 2, Up = 4, Down = 8 };

struct GestureEvent {
  GestureKind kind;
  GestureState state;
  QPointF position;     // in the widget
  QPointF translation;  // pan: travel since the start
  SwipeDirection direction = SwipeDirection::Right;
  int taps = 1;
  // Pinch: the scale since the gesture began (1: unchanged).
  double scale = 1.0;
};

class GestureRecognizer : public QObject {
 public:
  GestureRecognizer(QWidget* widget, GestureKind kind, std::function<void(const GestureEvent&)> action);

  void setEnabled(bool enabled) { enabled_ = enabled; }
  bool isEnabled() const { return enabled_; }
  // Tap: how many taps make the gesture (1 by default).
  void setTapsRequired(int taps) { tapsRequired_ = taps; }
  // Swipe: the directions it answers (bits of SwipeDirection; all by default).
  void setDirections(int mask) { directions_ = mask; }
  // Long press: how long the press must be held.
  void setMinimumPressMs(int ms) { pressMs_ = ms; }
  // Asked before the gesture begins; false keeps it from beginning.
  void setShouldBegin(std::function<bool(const GestureEvent&)> ask) { shouldBegin_ = std::move(ask); }

  // Distances in logical pixels.
  static constexpr double kSlop = 10;
  static constexpr double kSwipeDistance = 50;
  static constexpr int kSwipeMaxMs = 500;
  static constexpr int kTapIntervalMs = 350;

 protected:
  bool eventFilter(QObject* watched, QEvent* e) override;

 private:
  void press(QPointF at);
  void move(QPointF at);
  void release(QPointF at);
  void cancel();
  // Forgets the touch in progress (another recogniser of the widget took it).
  void dropTouch();
  bool fire(GestureEvent e);
  bool pinchEvent(QEvent* e);
  bool seesTouchLast() const;

  QWidget* widget_;
  GestureKind kind_;
  std::function<void(const GestureEvent&)> action_;
  std::function<bool(const GestureEvent&)> shouldBegin_;
  bool enabled_ = true;
  int tapsRequired_ = 1;
  int directions_ = 15;
  int pressMs_ = 500;
  bool down_ = false;
  bool moved_ = false;
  bool panning_ = false;
  bool longFired_ = false;
  QPointF start_;
  qint64 startMs_ = 0;
  int taps_ = 0;
  qint64 lastTapMs_ = 0;
  QTimer* pressTimer_ = nullptr;
  double pinchStartDistance_ = 0;
  double pinchScale_ = 1.0;
  bool pinching_ = false;
};

}  // namespace platform::ui

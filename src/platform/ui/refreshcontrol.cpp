/*
 * Turns a pull past the top or bottom edge of a scroll area into a refresh. An application-wide
 * event filter measures how far mouse drags and wheel turns go beyond the edge and feeds that to
 * Pull, which switches between idle and pulling. Release then either starts the refresh through
 * setState, which calls the handler, or drops the pull. The owner ends the refresh with
 * endRefreshing. The height follows pull and state at the top edge and stays fixed at the bottom.
 */
#include "platform/ui/refreshcontrol.h"

#include <QAbstractScrollArea>
#include <QApplication>
#include <QLabel>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTimer>
#include <QVBoxLayout>
#include <QWheelEvent>
#include <algorithm>

namespace platform::ui {

namespace {
// A wheel pull that stops turning for this long is let go.
constexpr int kWheelRestMs = 400;
}  // namespace

RefreshControl::RefreshControl(Edge edge, QAbstractScrollArea* list, QWidget* parent)
    : QWidget(parent), edge_(edge), list_(list) {
  label_ = new QLabel(this);
  label_->setAlignment(Qt::AlignCenter);
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(label_);
  wheelRest_ = new QTimer(this);
  wheelRest_->setSingleShot(true);
  wheelRest_->setInterval(kWheelRestMs);
  QObject::connect(wheelRest_, &QTimer::timeout, this, [this] {
    // The sum of turns ends with the rest, so the next turn starts from zero. While the mouse
    // button is down the pull belongs to the drag, and Release waits for the button.
    wheelPull_ = 0;
    if (!dragging_) Release();
  });
  collapse_ = new QTimer(this);
  collapse_->setSingleShot(true);
  collapse_->setInterval(kCollapseMs);
  QObject::connect(collapse_, &QTimer::timeout, this, [this] { UpdateHeight(); });
  // Rows inside the list take the mouse first; the pull is watched on the
  // way there, for the viewport and everything in it.
  if (qApp) qApp->installEventFilter(this);
  UpdateHeight();
}

RefreshControl::~RefreshControl() {
  if (qApp) qApp->removeEventFilter(this);
}

void RefreshControl::setTitle(const QString& title, RefreshState state) {
  titles_[Index(state)] = title;
  if (state == state_) label_->setText(title);
}

void RefreshControl::setTitleColor(const QColor& color) {
  QPalette p = label_->palette();
  p.setColor(QPalette::WindowText, color);
  label_->setPalette(p);
}

void RefreshControl::setTitleFont(const QFont& font) { label_->setFont(font); }

void RefreshControl::setState(RefreshState state) {
  if (edge_ == Edge::Top && state == RefreshState::NoMoreData) return;
  // Taken before state_ changes: setting Refreshing a second time must not run the handler again.
  const bool starts = state == RefreshState::Refreshing && state_ != RefreshState::Refreshing;
  state_ = state;
  label_->setText(titles_[Index(state)]);
  if (state != RefreshState::Pulling && state != RefreshState::Idle) pull_ = 0;
  UpdateHeight();
  // Last, because the handler may call endRefreshing at once and must find state, title and height
  // already settled.
  if (starts && handler_) handler_();
}

void RefreshControl::endRefreshing() {
  if (state_ == RefreshState::NoMoreData) return;
  const bool wasOpen = state_ == RefreshState::Refreshing || state_ == RefreshState::WillRefresh;
  pull_ = 0;
  setState(RefreshState::Idle);
  if (wasOpen && edge_ == Edge::Top) {
    // setState has just set the height to 0 and stopped the timer, so the control is opened again
    // after it and shows the idle title until the timer closes it.
    setFixedHeight(kTriggerDistance);
    collapse_->start();
  }
}

void RefreshControl::resetNoMoreData() {
  if (state_ != RefreshState::NoMoreData) return;
  pull_ = 0;
  setState(RefreshState::Idle);
}

bool RefreshControl::AtEdge() const {
  if (!list_) return false;
  const QScrollBar* bar = list_->verticalScrollBar();
  // A list shorter than its viewport has a minimum equal to its maximum, so it is at both edges at
  // once.
  return edge_ == Edge::Top ? bar->value() <= bar->minimum() : bar->value() >= bar->maximum();
}

bool RefreshControl::Watches(QObject* object) const {
  if (!list_ || !list_->isVisible()) return false;
  auto* w = qobject_cast<QWidget*>(object);
  QWidget* viewport = list_->viewport();
  return w && (w == viewport || viewport->isAncestorOf(w));
}

void RefreshControl::Pull(int distance) {
  if (state_ == RefreshState::Refreshing || state_ == RefreshState::NoMoreData || state_ == RefreshState::WillRefresh) {
    return;
  }
  pull_ = std::max(0, distance);
  const RefreshState next = pull_ >= kTriggerDistance ? RefreshState::Pulling : RefreshState::Idle;
  if (next != state_) {
    state_ = next;
    label_->setText(titles_[Index(state_)]);
  }
  UpdateHeight();
}

void RefreshControl::Release() {
  if (state_ == RefreshState::Pulling) {
    setState(RefreshState::Refreshing);
  } else if (state_ == RefreshState::Idle && pull_ != 0) {
    pull_ = 0;
    UpdateHeight();
  }
}

bool RefreshControl::eventFilter(QObject* watched, QEvent* event) {
  // A mouse event travels from the widget under the pointer up to the
  // viewport; each step sees the same global position, so handling it at
  // every step changes nothing further.
  switch (event->type()) {
    case QEvent::MouseButtonPress: {
      auto* e = static_cast<QMouseEvent*>(event);
      if (e->button() == Qt::LeftButton && Watches(watched) && !dragging_) {
        dragging_ = true;
        dragStartY_ = e->globalPosition().y();
      }
      break;
    }
    case QEvent::MouseMove: {
      auto* e = static_cast<QMouseEvent*>(event);
      if (!dragging_ || !(e->buttons() & Qt::LeftButton)) break;
      const double y = e->globalPosition().y();
      if (!AtEdge()) {
        // The start moves along until the list reaches its edge, so the part before it does not
        // count. At the top, a press at 100, the edge reached at 180 and the pointer at 230 give a
        // pull of 50, not 130.
        dragStartY_ = y;
        break;
      }
      const double moved = edge_ == Edge::Top ? y - dragStartY_ : dragStartY_ - y;
      Pull(static_cast<int>(moved));
      break;
    }
    case QEvent::MouseButtonRelease: {
      auto* e = static_cast<QMouseEvent*>(event);
      if (e->button() == Qt::LeftButton && dragging_) {
        dragging_ = false;
        Release();
      }
      break;
    }
    case QEvent::Wheel: {
      // Rows leave the wheel to the viewport, which sees each turn once.
      if (!list_ || watched != list_->viewport() || !list_->isVisible()) break;
      auto* e = static_cast<QWheelEvent*>(event);
      const int dy = e->angleDelta().y();  // > 0: towards the top
      const bool past = AtEdge() && (edge_ == Edge::Top ? dy > 0 : dy < 0);
      if (!past) {
        if (dy != 0 && wheelPull_ != 0) {
          wheelPull_ = 0;
          Pull(0);
        }
        break;
      }
      // 120 is one notch of a usual wheel. Multiplying before dividing lets finer turns count: a
      // delta of 60 adds half of kWheelNotchDistance.
      wheelPull_ += std::abs(dy) * kWheelNotchDistance / 120;
      Pull(wheelPull_);
      // A wheel has no button to let go, so reaching the trigger distance releases at once; short
      // of it, each further turn starts the rest timer anew.
      if (state_ == RefreshState::Pulling) {
        wheelPull_ = 0;
        wheelRest_->stop();
        Release();
      } else {
        wheelRest_->start();
      }
      break;
    }
    default:
      break;
  }
  return false;
}

void RefreshControl::UpdateHeight() {
  // A pull or state change while the control is held open sets the height itself, so the waiting
  // collapse is dropped.
  collapse_->stop();
  if (edge_ == Edge::Bottom) {
    setFixedHeight(kFooterHeight);
    return;
  }
  int h = 0;
  if (state_ == RefreshState::Refreshing || state_ == RefreshState::WillRefresh) {
    h = kTriggerDistance;
  } else {
    h = std::min(pull_, kTriggerDistance);
  }
  setFixedHeight(h);
}

}  // namespace platform::ui

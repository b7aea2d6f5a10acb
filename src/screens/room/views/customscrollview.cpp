#include "screens/room/views/customscrollview.h"

#include <QEvent>
#include <QResizeEvent>
#include <QScrollEvent>
#include <QScrollPrepareEvent>
#include <QScroller>
#include <QScrollerProperties>
#include <QTimer>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <optional>

#include "platform/ui/animation.h"
#include "services/fileutil.h"
#include "shell/views/viewhelpers.h"

namespace room::views {

namespace {

// One wheel notch, in eighths of a degree, moves the strip by one tile.
constexpr int kWheelNotch = 120;

QRect ToQRect(const LayoutRect& r) {
  const PixelRect p = ToPixels(r);
  return QRect(p.x, p.y, p.width, p.height);
}

// A widget the owner hid on purpose stays hidden when the strip takes it.
bool HiddenByOwner(const QWidget* w) {
  return w->isHidden() && w->testAttribute(Qt::WA_WState_ExplicitShowHide);
}

}  // namespace

CustomScrollView::CustomScrollView(QWidget* parent) : QWidget(parent) {
  setObjectName("CustomScrollView");
  scrollView_ = new QWidget(this);
  scrollView_->setObjectName("scrollView");
  scrollView_->setGeometry(rect());
  content_ = new QWidget(scrollView_);
  content_->setObjectName("scrollContent");
  scrollView_->installEventFilter(this);

  QScroller::grabGesture(scrollView_, QScroller::LeftMouseButtonGesture);
  QScroller* s = QScroller::scroller(scrollView_);
  // The strip does not bounce past its ends.
  QScrollerProperties props = s->scrollerProperties();
  props.setScrollMetric(QScrollerProperties::HorizontalOvershootPolicy,
                        QVariant::fromValue(QScrollerProperties::OvershootAlwaysOff));
  props.setScrollMetric(QScrollerProperties::VerticalOvershootPolicy,
                        QVariant::fromValue(QScrollerProperties::OvershootAlwaysOff));
  s->setScrollerProperties(props);
  connect(s, &QScroller::stateChanged, this, [this](QScroller::State state) { scrollerStateChanged(state); });
  readScreen();
}

CustomScrollView::~CustomScrollView() {
  stopAnimation();
  // The gesture's recognizer is registered with the application: handed
  // back here, or it outlives the strip.
  QScroller::ungrabGesture(scrollView_);
  if (watchedWindow_) watchedWindow_->removeEventFilter(this);
  // The tiles are the owner's: handed back, never deleted with the strip.
  const QObjectList children = content_->children();
  for (QObject* child : children) {
    auto* w = qobject_cast<QWidget*>(child);
    if (w != nullptr && dynamic_cast<StripTile*>(w) != nullptr) w->setParent(nullptr);
  }
  KORVANA_WB_PRINT("CustomScrollView dealloc");
}

QScroller* CustomScrollView::scroller() const { return QScroller::scroller(scrollView_); }

void CustomScrollView::setVideoSubviews(const std::vector<StripTile*>& tiles) {
  tiles_.clear();
  tiles_.reserve(tiles.size());
  for (StripTile* t : tiles) {
    if (t != nullptr) tiles_.emplace_back(t);
  }
}

std::vector<StripTile*> CustomScrollView::videoSubviews() const {
  std::vector<StripTile*> live;
  for (const auto& t : tiles_) {
    if (t) live.push_back(t.data());
  }
  return live;
}

void CustomScrollView::readScreen() {
  const QSize s = shell::views::ScreenSize();
  pager_.setScreenSize(s.width(), s.height());
}

double CustomScrollView::viewportLength() const {
  return pager_.isLandscape ? scrollView_->height() : scrollView_->width();
}

int64_t CustomScrollView::scrollTotalIndex(int64_t total, int64_t first) const {
  return ScrollTotalIndex(total, first, pager_.scrollCount);
}

void CustomScrollView::arrangeScrollView() {
  // Tiles that left the list leave the view; the listed ones stay where
  // they are until placed again, so their video is not re-hosted.
  const std::vector<StripTile*> live = videoSubviews();
  const QObjectList children = content_->children();
  for (QObject* child : children) {
    auto* w = qobject_cast<QWidget*>(child);
    auto* tile = w != nullptr ? dynamic_cast<StripTile*>(w) : nullptr;
    if (tile != nullptr && std::find(live.begin(), live.end(), tile) == live.end()) tile->setParent(nullptr);
  }
  setSubViewsFrame();
  scrollViewContentSize();
  displayScrollerView(false);
  centerCurrentView(false);
}

void CustomScrollView::setSubViewsFrame() {
  readScreen();
  const std::vector<StripTile*> live = videoSubviews();
  for (size_t i = 0; i < live.size(); ++i) {
    StripTile* tile = live[i];
    if (tile->parentWidget() != content_) {
      const bool keepHidden = HiddenByOwner(tile);
      tile->setParent(content_);
      if (!keepHidden) tile->show();
    }
    const LayoutRect frame =
        StripTileFrame(static_cast<int64_t>(i), pager_.screenWidth(), pager_.screenHeight(), pager_.isLandscape);
    tile->setGeometry(ToQRect(frame));
  }
  placeContent();
}

void CustomScrollView::scrollViewContentSize() {
  readScreen();
  const LayoutSize s = StripContentSize(static_cast<int64_t>(videoSubviews().size()), pager_.screenWidth(),
                                        pager_.screenHeight(), pager_.isLandscape);
  contentSize_ = QSizeF(s.width, s.height);
  placeContent();
}

void CustomScrollView::displayScrollerView(bool remove) {
  const std::vector<StripTile*> live = videoSubviews();
  const std::vector<bool> inSight = pager_.tilesInSight(live.size());
  for (size_t i = 0; i < live.size(); ++i) {
    // A tile's call may delete a later tile; that one is skipped.
    QPointer<StripTile> tile = live[i];
    if (!tile) continue;
    if (inSight[i]) {
      tile->showView();
    } else {
      tile->hideView(remove);
    }
  }
}

void CustomScrollView::centerCurrentView(bool recompute) {
  readScreen();
  const std::optional<double> target = pager_.snap(recompute, along(offset_), contentLength());
  if (!target) return;
  // While the user holds the strip the drag decides; it snaps at rest.
  const QScroller::State state = scroller()->state();
  if (state == QScroller::Pressed || state == QScroller::Dragging) return;
  setContentOffset(pager_.isLandscape ? QPointF(0, *target) : QPointF(*target, 0), true);
}

void CustomScrollView::orientationDidChange() {
  QTimer::singleShot(kOrientationSnapDelayMs, this, [this] { centerCurrentView(true); });
}

void CustomScrollView::scrollViewDidEndDecelerating() {
  centerCurrentView(true);
  displayScrollerView(false);
}

void CustomScrollView::scrollViewDidEndDragging(bool willDecelerate) {
  if (willDecelerate) return;
  centerCurrentView(true);
  displayScrollerView(false);
}

void CustomScrollView::setContentOffset(QPointF offset, bool animated) {
  stopAnimation();
  if (!animated || offset == offset_) {
    offset_ = offset;
    placeContent();
    return;
  }
  const QPointF from = offset_;
  const uint64_t generation = animationGeneration_;
  animating_ = true;
  QPointer<CustomScrollView> self(this);
  platform::ui::Animate(
      this, platform::ui::kTransitionMs,
      [self, generation, from, offset](double progress) {
        if (!self || self->animationGeneration_ != generation) return;
        self->offset_ = from + (offset - from) * progress;
        self->placeContent();
      },
      [self, generation, offset](bool finished) {
        if (!finished || !self || self->animationGeneration_ != generation) return;
        self->animating_ = false;
        self->offset_ = offset;
        self->placeContent();
      });
}

void CustomScrollView::stopAnimation() {
  ++animationGeneration_;
  animating_ = false;
}

void CustomScrollView::placeContent() {
  // The content widget covers the content, every tile (whose margins lie
  // across the content's edge) and the view at the current offset.
  double width = std::max(contentSize_.width(), offset_.x() + scrollView_->width());
  double height = std::max(contentSize_.height(), offset_.y() + scrollView_->height());
  for (const auto& t : tiles_) {
    if (t && t->parentWidget() == content_) {
      width = std::max<double>(width, t->geometry().right() + 1);
      height = std::max<double>(height, t->geometry().bottom() + 1);
    }
  }
  const int x = static_cast<int>(std::lround(-offset_.x()));
  const int y = static_cast<int>(std::lround(-offset_.y()));
  content_->setGeometry(x, y, static_cast<int>(std::ceil(width)), static_cast<int>(std::ceil(height)));
}

void CustomScrollView::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  scrollView_->setGeometry(rect());
  placeContent();
}

void CustomScrollView::showEvent(QShowEvent* e) {
  QWidget::showEvent(e);
  watchWindow();
}

void CustomScrollView::watchWindow() {
  QWidget* w = window();
  if (w == this) w = nullptr;
  if (w == watchedWindow_.data()) return;
  if (watchedWindow_) watchedWindow_->removeEventFilter(this);
  watchedWindow_ = w;
  windowLandscape_ = -1;
  if (w != nullptr) {
    w->installEventFilter(this);
    windowLandscape_ = w->width() > w->height() ? 1 : 0;
  }
}

bool CustomScrollView::eventFilter(QObject* watched, QEvent* e) {
  if (watched == scrollView_) {
    switch (e->type()) {
      case QEvent::ScrollPrepare: {
        // The user takes the strip: the strip's own scroll gives way, and a
        // snap cut short is made good when the user lets go, even after a
        // mere click.
        if (animating_) userScrolling_ = true;
        stopAnimation();
        auto* se = static_cast<QScrollPrepareEvent*>(e);
        const double range = std::max(0.0, contentLength() - viewportLength());
        se->setViewportSize(scrollView_->size());
        se->setContentPosRange(pager_.isLandscape ? QRectF(0, 0, 0, range) : QRectF(0, 0, range, 0));
        se->setContentPos(offset_);
        se->accept();
        return true;
      }
      case QEvent::Scroll: {
        auto* se = static_cast<QScrollEvent*>(e);
        offset_ = se->contentPos() + se->overshootDistance();
        placeContent();
        return true;
      }
      case QEvent::Wheel: {
        // Ctrl with the wheel is a pinch, which the strip does not take.
        auto* we = static_cast<QWheelEvent*>(e);
        if (we->modifiers() & Qt::ControlModifier) break;
        wheel(we);
        return true;
      }
      default:
        break;
    }
  } else if (watched == watchedWindow_.data() && e->type() == QEvent::Resize) {
    const QSize s = static_cast<QResizeEvent*>(e)->size();
    const int landscape = s.width() > s.height() ? 1 : 0;
    const bool turned = windowLandscape_ != -1 && landscape != windowLandscape_;
    windowLandscape_ = landscape;
    if (turned) orientationDidChange();
  }
  return QWidget::eventFilter(watched, e);
}

void CustomScrollView::wheel(QWheelEvent* e) {
  e->accept();
  const QPoint a = e->angleDelta();
  wheelAngle_ += std::abs(a.x()) > std::abs(a.y()) ? a.x() : a.y();
  const int notches = wheelAngle_ / kWheelNotch;
  if (notches == 0) return;
  wheelAngle_ -= notches * kWheelNotch;
  readScreen();
  const double u = pager_.step();
  if (!(u > 0)) return;
  // Turning the wheel down (or right) moves on along the strip, one tile a
  // notch, within the content; then the strip comes to rest as after a drag.
  const double range = std::max(0.0, contentLength() - viewportLength());
  const double target = std::clamp(along(offset_) - notches * u, 0.0, range);
  setContentOffset(pager_.isLandscape ? QPointF(0, target) : QPointF(target, 0));
  scrollViewDidEndDragging(false);
}

void CustomScrollView::scrollerStateChanged(int state) {
  switch (static_cast<QScroller::State>(state)) {
    case QScroller::Dragging:
      userScrolling_ = true;
      decelerating_ = false;
      break;
    case QScroller::Scrolling:
      // A drag let go with speed: it decelerates before it rests.
      if (userScrolling_) {
        decelerating_ = true;
        scrollViewDidEndDragging(true);
      }
      break;
    case QScroller::Inactive:
      if (userScrolling_) {
        userScrolling_ = false;
        const bool decelerated = decelerating_;
        decelerating_ = false;
        if (decelerated) {
          scrollViewDidEndDecelerating();
        } else {
          scrollViewDidEndDragging(false);
        }
      }
      break;
    case QScroller::Pressed:
      break;
  }
}

}  // namespace room::views

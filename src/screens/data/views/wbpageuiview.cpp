/*
 * Hosts one whiteboard page inside a fixed view and handles fitting, zooming, scrolling and
 * turning it. Strokes and painting are left to the inner view; this class decides the inner view's
 * zoom and frame. Changes of page size, view size or turn refit the page through
 * setMaxMinZoomScalesForCurrentBounds, while pinch and wheel adjust zoom_ and offset_ within the
 * current limits. These paths meet in LayoutCanvas, which clamps the offset and places the inner
 * view.
 */
#include "screens/data/views/wbpageuiview.h"

#include <QResizeEvent>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

#include "platform/ui/gestures.h"
#include "screens/data/views/wbpageinneruiview.h"
#include "screens/data/wbpagegeometry.h"
#include "services/peripheralservice.h"

namespace dataarea::views {

WBPageUIView::WBPageUIView(QWidget* parent) : PageView(parent) { Init(WBPageScreenLinks()); }

WBPageUIView::WBPageUIView(WBPageCanvasLinks links, QWidget* parent) : PageView(parent) { Init(std::move(links)); }

WBPageUIView::~WBPageUIView() = default;

void WBPageUIView::Init(WBPageCanvasLinks links) {
  // Copied out before links is moved into the inner view below.
  activeDataBlockId_ = links.activeDataBlockId;
  // A clear page view over a white canvas.
  setAttribute(Qt::WA_NoSystemBackground);
  innerView_ = new WBPageInnerUIView(std::move(links), this);
  innerView_->setBackgroundColor(Qt::white);
  innerView_->setGeometry(0, 0, width(), height());
  pinch_ = new platform::ui::GestureRecognizer(this, platform::ui::GestureKind::Pinch,
                                               [this](const platform::ui::GestureEvent& e) { Pinch(e); });
}

void WBPageUIView::setWbid(uint64_t wbId) {
  wbid_ = wbId;
  // The inner view gets the low 32 bits; wbid_ keeps the full value for the pen area check.
  innerView_->setWbid(static_cast<uint32_t>(wbId));
}

void WBPageUIView::setPageIndex(int32_t index) {
  pageIndex_ = index;
  innerView_->setPageIndex(index);
}

void WBPageUIView::setWbPageData(std::shared_ptr<bridge::WBPageData> data) {
  wbPageData_ = data;
  innerView_->setWbPageData(std::move(data));
}

void WBPageUIView::setPageSize(bridge::WBSizeValue size) {
  // An equal size returns early, so setting it again does not throw away the user's zoom and
  // scroll position.
  if (size == pageSize_) return;
  pageSize_ = size;
  innerView_->setPageSize(QSizeF(size.width, size.height));
  setMaxMinZoomScalesForCurrentBounds(size);
}

// Refits the page from scratch. Zoom and both limits fall back to 1 first, and stay there if the
// view has no area yet or no fit is found; resizeEvent calls this again once there is a size.
void WBPageUIView::setMaxMinZoomScalesForCurrentBounds(bridge::WBSizeValue size) {
  zoom_ = minimumZoom_ = maximumZoom_ = 1;
  innerView_->setZoomScale(1);
  if (width() == 0 || height() == 0) {
    LayoutCanvas();
    return;
  }
  innerView_->setPageSize(QSizeF(size.width, size.height));
  auto pen = services::PeripheralService::sharedInstance();
  const services::PenAreaSize area = pen->areaSize();
  const auto active = activeDataBlockId_ ? activeDataBlockId_() : std::nullopt;
  if (WBPageSetsPenArea(wbid_, active, area.width, area.height, size.width, size.height)) {
    pen->setAreaSize({size.width, size.height});
  }
  // A page turned a quarter is fitted as it shows.
  const bool turned = innerView_->quarterTurns() % 2 != 0;
  // A 400 by 300 page with one or three turns is fitted as 300 by 400.
  const WBPageZoom fit = WBPageFitZoom(width(), height(), turned ? size.height : size.width,
                                       turned ? size.width : size.height);
  if (fit.fitted) {
    minimumZoom_ = fit.minimum;
    maximumZoom_ = fit.maximum;
    zoom_ = fit.current;
    innerView_->setZoomScale(zoom_);
  }
  offset_ = QPointF(0, 0);
  LayoutCanvas();
}

QSizeF WBPageUIView::ZoomedSize() const { return innerView_->displayPageSize() * zoom_; }

// Example: going from zoom 1 to 2 around (100, 50) with the canvas at (0, 0), the page point is
// (100, 50), now drawn at (200, 100), so the offset becomes (100, 50) before LayoutCanvas clamps
// it.
void WBPageUIView::setZoomScale(double scale, QPointF around) {
  if (!std::isfinite(scale)) return;
  // std::clamp needs a low bound no greater than the high one, hence the inner min. NaN would pass
  // through it, so it is refused above.
  scale = std::clamp(scale, std::min(minimumZoom_, maximumZoom_), maximumZoom_);
  // A negative coordinate stands for no given point, and the view's centre is used.
  if (around.x() < 0 || around.y() < 0) around = QPointF(width() / 2.0, height() / 2.0);
  // The page point under `around` stays there.
  const QPointF canvasAt = innerView_->geometry().topLeft();
  const QPointF pagePoint = (around - canvasAt) / zoom_;
  zoom_ = scale;
  innerView_->setZoomScale(zoom_);
  offset_ = pagePoint * zoom_ - around;
  LayoutCanvas();
}

void WBPageUIView::setContentOffset(QPointF offset) {
  offset_ = offset;
  LayoutCanvas();
}

// Callers may leave any offset in offset_; it is brought into range here. With a view 300 wide and
// a page zoomed to 500, x is held within 0 to 200; a page that fits gets 0 and is centred.
void WBPageUIView::LayoutCanvas() {
  const QSizeF zoomed = ZoomedSize();
  const WBDrawPoint centred = WBPageCentredOrigin(width(), height(), zoomed.width(), zoomed.height());
  // Along a side where the page is larger it scrolls, within its edges.
  const double maxX = std::max(0.0, zoomed.width() - width());
  const double maxY = std::max(0.0, zoomed.height() - height());
  offset_.setX(maxX > 0 ? std::clamp(offset_.x(), 0.0, maxX) : 0.0);
  offset_.setY(maxY > 0 ? std::clamp(offset_.y(), 0.0, maxY) : 0.0);
  const QRect frame(qRound(centred.x - offset_.x()), qRound(centred.y - offset_.y()), qRound(zoomed.width()),
                    qRound(zoomed.height()));
  if (innerView_->geometry() != frame) innerView_->setGeometry(frame);
}

void WBPageUIView::resizeEvent(QResizeEvent* event) {
  PageView::resizeEvent(event);
  // The page is fitted to the new bounds, which drops the current zoom and offset.
  setMaxMinZoomScalesForCurrentBounds(pageSize_);
}

void WBPageUIView::Pinch(const platform::ui::GestureEvent& e) {
  if (!isScrollEnabled()) return;
  switch (e.state) {
    case platform::ui::GestureState::Began:
      // The first finger may already have begun a stroke, which must not continue during the
      // pinch.
      innerView_->abandonGraphics();
      pinchStartZoom_ = zoom_;
      break;
    case platform::ui::GestureState::Changed:
      // The gesture's scale is applied to the zoom at its start, not to the current one, so
      // successive changes do not multiply up.
      setZoomScale(pinchStartZoom_ * e.scale, e.position);
      break;
    case platform::ui::GestureState::Ended:
    case platform::ui::GestureState::Cancelled:
      setZoomScale(pinchStartZoom_ * e.scale, e.position);
      innerView_->abandonGraphics();
      break;
  }
}

void WBPageUIView::wheelEvent(QWheelEvent* event) {
  const QSizeF zoomed = ZoomedSize();
  // Half a pixel of slack keeps rounding from making a fitted page look scrollable.
  const bool scrolls = zoomed.width() > width() + 0.5 || zoomed.height() > height() + 0.5;
  if (!isScrollEnabled() || !scrolls || (event->modifiers() & Qt::ControlModifier)) return event->ignore();
  QPoint delta = event->pixelDelta();
  // Devices without pixel deltas report angles: a usual notch of 120 moves the page by 60.
  if (delta.isNull()) delta = event->angleDelta() / 2;
  const QPointF before = offset_;
  if (event->modifiers() & Qt::ShiftModifier) delta = QPoint(delta.y(), delta.x());
  setContentOffset(offset_ - QPointF(delta));
  // At the page's edge the wheel goes on to the paging view.
  if (offset_ == before) return event->ignore();
  event->accept();
}

void WBPageUIView::setRotationAngle(double degrees) {
  PageView::setRotationAngle(degrees);
  // Rounds to the nearest quarter: 450 degrees leaves 90 and gives 1, -90 gives -1, which counts
  // as 3 in the comparison below. A value that is not finite means no turn.
  const int turns = std::isfinite(degrees) ? static_cast<int>(std::lround(std::fmod(degrees, 360.0) / 90.0)) : 0;
  if (((turns % 4) + 4) % 4 == innerView_->quarterTurns()) return;
  innerView_->setQuarterTurns(turns);
  // An odd turn swaps the shown width and height, so the old fit no longer holds.
  setMaxMinZoomScalesForCurrentBounds(pageSize_);
}

void WBPageUIView::prepareForReuse() {
  PageView::prepareForReuse();
  innerView_->removeCurrentDraw();
}

}  // namespace dataarea::views

/*
 * Turns resizes, pinches and pans into calls on a ShareZoomArea, which works out the frame of the
 * content, and puts the content widget there. Gestures report their totals since they began, so
 * both handlers keep the last total and pass on the difference. Content that was lent out is left
 * alone, and gets the current frame when it is set again.
 */
#include "screens/data/views/sharezoomview.h"

#include <cmath>

#include <QResizeEvent>

#include "platform/ui/gestures.h"

namespace dataarea::views {

using platform::ui::GestureEvent;
using platform::ui::GestureKind;
using platform::ui::GestureRecognizer;
using platform::ui::GestureState;

ShareZoomView::ShareZoomView(ShareZoomArea* area, QWidget* parent) : QWidget(parent), area_(area) {
  setObjectName("ShareZoomView");
  // What lies outside the viewport is clipped by the widget itself.
  new GestureRecognizer(this, GestureKind::Pinch, [this](const GestureEvent& e) { OnPinch(e); });
  new GestureRecognizer(this, GestureKind::Pan, [this](const GestureEvent& e) { OnPan(e); });
}

void ShareZoomView::setContent(QWidget* content) {
  content_ = content;
  if (content_ == nullptr) return;
  content_->setParent(this);
  content_->show();
  apply();
}

void ShareZoomView::apply() {
  if (!holdsContent()) return;
  const ZoomRect f = area_->contentFrame();
  content_->setGeometry(static_cast<int>(std::lround(f.x)), static_cast<int>(std::lround(f.y)),
                        static_cast<int>(std::lround(f.width)), static_cast<int>(std::lround(f.height)));
}

void ShareZoomView::resizeEvent(QResizeEvent* e) {
  QWidget::resizeEvent(e);
  const ZoomSize size{static_cast<double>(width()), static_cast<double>(height())};
  // With a layout handler set, the handler is the one to give the area its size; otherwise it is
  // set here. Either way apply() must follow, as it reads the new frame.
  if (onLayout_)
    onLayout_(size);
  else
    area_->setViewport(size);
  apply();
}

void ShareZoomView::OnPinch(const GestureEvent& e) {
  if (e.state == GestureState::Began) {
    pinchScale_ = 1.0;
    pinchAnchor_ = {e.position.x(), e.position.y()};
    return;
  }
  if (e.state == GestureState::Cancelled) return;
  // A touch's end carries no place: the last one holds.
  if (e.state == GestureState::Changed || !e.position.isNull()) pinchAnchor_ = {e.position.x(), e.position.y()};
  // Written as a negated comparison so that a NaN is turned away as well as zero and negative
  // scales.
  if (!(e.scale > 0) || !(pinchScale_ > 0)) return;
  // Totals of 1.5 and then 1.8 give the factors 1.5 and 1.2, whose product is the total again.
  const double factor = e.scale / pinchScale_;
  pinchScale_ = e.scale;
  if (area_->pinch(factor, pinchAnchor_)) {
    apply();
    if (onZoomed_) onZoomed_();
  }
}

void ShareZoomView::OnPan(const GestureEvent& e) {
  if (e.state == GestureState::Began) {
    // Began does not return, so a distance already covered in the first event counts.
    panStart_ = {0, 0};
  }
  // panStart_ holds the previous total and not the starting point: totals of 10 and then 25 give
  // steps of 10 and 15.
  const ZoomPoint delta{e.translation.x() - panStart_.x, e.translation.y() - panStart_.y};
  panStart_ = {e.translation.x(), e.translation.y()};
  if (area_->pan(delta)) {
    apply();
    if (onZoomed_) onZoomed_();
  }
}

}  // namespace dataarea::views

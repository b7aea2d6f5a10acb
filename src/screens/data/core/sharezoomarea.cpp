/*
 * Keeps the scale and scroll offset of content that is zoomed inside a viewport. Each change of
 * viewport, scale or offset ends in clampOffset, which holds the offset between zero and the
 * amount by which the content exceeds the viewport.
 */
#include "screens/data/sharezoomarea.h"

#include <algorithm>
#include <cmath>

namespace dataarea {

// An infinite, NaN or too small maximum falls back to kMinimumScale, which keeps the bounds given
// to std::clamp in order.
ShareZoomArea::ShareZoomArea(double maximumScale)
    : maximum_(std::isfinite(maximumScale) && maximumScale > kMinimumScale ? maximumScale : kMinimumScale) {}

ZoomRect ShareZoomArea::contentFrame() const {
  const ZoomSize size = contentSize();
  return {-offset_.x, -offset_.y, size.width, size.height};
}

ZoomPoint ShareZoomArea::contentCentre() const {
  if (scale_ > kMinimumScale) {
    const ZoomSize size = contentSize();
    return {size.width / 2, size.height / 2};
  }
  return {viewport_.width / 2, viewport_.height / 2};
}

void ShareZoomArea::setViewport(ZoomSize size) {
  if (!std::isfinite(size.width) || !std::isfinite(size.height)) return;
  viewport_ = {std::max(0.0, size.width), std::max(0.0, size.height)};
  clampOffset();
}

ZoomPoint ShareZoomArea::maximumOffset() const {
  const ZoomSize size = contentSize();
  return {std::max(0.0, size.width - viewport_.width), std::max(0.0, size.height - viewport_.height)};
}

void ShareZoomArea::clampOffset() {
  const ZoomPoint most = maximumOffset();
  offset_.x = std::clamp(offset_.x, 0.0, most.x);
  offset_.y = std::clamp(offset_.y, 0.0, most.y);
}

void ShareZoomArea::setScale(double scale) {
  if (std::isnan(scale)) return;
  const double next = std::clamp(scale, kMinimumScale, maximum_);
  const ZoomPoint centre{viewport_.width / 2, viewport_.height / 2};
  const double ratio = next / scale_;
  // Keeps the content under the viewport's centre in place: with a width of 100, an offset of 0
  // and a ratio of 2, x becomes (0 + 50) * 2 - 50 = 50.
  offset_ = {(offset_.x + centre.x) * ratio - centre.x, (offset_.y + centre.y) * ratio - centre.y};
  scale_ = next;
  clampOffset();
}

void ShareZoomArea::setOffset(ZoomPoint offset) {
  // Infinity may pass, since the clamp turns it into an edge, but NaN would come through the clamp
  // unchanged.
  if (std::isnan(offset.x) || std::isnan(offset.y)) return;
  offset_ = offset;
  clampOffset();
}

bool ShareZoomArea::pinch(double factor, ZoomPoint anchor) {
  if (!interactive_ || !std::isfinite(factor) || factor <= 0 || std::isnan(anchor.x) || std::isnan(anchor.y))
    return false;
  const double next = std::clamp(scale_ * factor, kMinimumScale, maximum_);
  // The ratio uses the limited scale, so a further pinch at the maximum gives 1 and does not shift
  // the content.
  const double ratio = next / scale_;
  offset_ = {(offset_.x + anchor.x) * ratio - anchor.x, (offset_.y + anchor.y) * ratio - anchor.y};
  scale_ = next;
  clampOffset();
  return true;
}

bool ShareZoomArea::pan(ZoomPoint delta) {
  if (!interactive_ || std::isnan(delta.x) || std::isnan(delta.y)) return false;
  // Dragging right by 10 lowers the offset by 10, which uncovers what lies to the left.
  offset_ = {offset_.x - delta.x, offset_.y - delta.y};
  clampOffset();
  return true;
}

}  // namespace dataarea

/*
 * Gives pages their base behaviour: preparing for reuse does nothing here, and a new rotation
 * angle schedules a repaint.
 */
#include "screens/data/views/paginatorview.h"

namespace dataarea::views {

PageView::PageView(QWidget* parent) : QWidget(parent) {}

PageView::~PageView() = default;

void PageView::prepareForReuse() {}

void PageView::setRotationAngle(double degrees) {
  rotationAngle_ = degrees;
  update();
}

}  // namespace dataarea::views

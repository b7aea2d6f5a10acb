/*
 * Shows one whiteboard page at a given zoom and quarter turn, and turns mouse drags and one-finger
 * touches into strokes on it. The layers live in a WBPageCanvas, which calls back for a repaint
 * when they change; PaintPage draws background, picture and layers in page coordinates for both
 * the screen and pageImage. Input runs through Begin, Move and End, which tracking_ gates and
 * PagePoint maps from the widget to the page. Page size, zoom and turns together fix the widget's
 * size, so their setters end in Resize.
 */
#include "screens/data/views/wbpageinneruiview.h"

#include <QGuiApplication>
#include <QMouseEvent>
#include <QScreen>
#include <QPainter>
#include <QPointer>
#include <QTouchEvent>
#include <cmath>

#include "screens/data/views/paginatorview.h"

namespace dataarea::views {

// Screen scale and size are read once, here, and captured by value, so layers made later use the
// same figures. Without a primary screen they stay at scale 1 and 1920 by 1080.
WBPageCanvasLinks WBPageScreenLinks() {
  WBPageCanvasLinks links = WBPageCanvasServiceLinks();
  double scale = 1, width = 1920, height = 1080;
  if (const QScreen* screen = QGuiApplication::primaryScreen()) {
    scale = screen->devicePixelRatio();
    width = screen->size().width();
    height = screen->size().height();
  }
  // The whiteboard folder is looked up for each layer: it may appear later.
  links.makeLayer = [scale, width, height](const bridge::WBGraphicsObj& object) {
    return MakeWBDrawLayer(object, MakeWBDrawContext(scale, width, height));
  };
  return links;
}

WBPageInnerUIView::WBPageInnerUIView(QWidget* parent) : WBPageInnerUIView(WBPageScreenLinks(), parent) {}

WBPageInnerUIView::WBPageInnerUIView(WBPageCanvasLinks links, QWidget* parent) : QWidget(parent) {
  canvas_ = WBPageCanvas::create(std::move(links));
  canvas_->bindServices();
  // The canvas can outlive this widget, so the callback holds a guarded pointer that turns null
  // when the widget is deleted.
  QPointer<WBPageInnerUIView> self(this);
  canvas_->onLayersChanged = [self] {
    if (self) self->update();
  };
  setAttribute(Qt::WA_AcceptTouchEvents);
  // Qt does not erase the background under this attribute, so paintEvent has to cover the whole
  // widget; its first fill does that.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

WBPageInnerUIView::~WBPageInnerUIView() {
  // Queued render operations may still hold the canvas; they must not
  // reach this widget.
  canvas_->onLayersChanged = nullptr;
  canvas_->setWbPageData(nullptr);
}

void WBPageInnerUIView::setWbPageData(std::shared_ptr<bridge::WBPageData> data) {
  canvas_->setWbPageData(std::move(data));
  update();
}

void WBPageInnerUIView::drawStrokesArrToCanvas() {
  canvas_->drawStrokesArrToCanvas();
  update();
}

// Tries every path and keeps the last picture that decodes. When none does, the picture already
// shown stays.
void WBPageInnerUIView::drawPicture() {
  QImage found;
  for (const std::string& path : canvas_->backgroundPicturePaths()) {
    // Decoded within the services' picture bounds (4096 pixels a side is
    // more than any page a whiteboard sends).
    QImage image = LoadWBPicture(path, 4096);
    if (!image.isNull()) found = std::move(image);
  }
  if (found.isNull()) return;
  picture_ = std::move(found);
  update();
}

void WBPageInnerUIView::abandonGraphics() {
  canvas_->abandonGraphics();
  // The rest of the gesture is dropped: Move and End do nothing until a Begin starts tracking
  // again.
  tracking_ = false;
}

void WBPageInnerUIView::removeCurrentDraw() {
  canvas_->removeCurrentDraw();
  tracking_ = false;
}

void WBPageInnerUIView::setBackgroundColor(const QColor& color) {
  background_ = color;
  update();
}

void WBPageInnerUIView::setPageSize(const QSizeF& size) {
  pageSize_ = size;
  Resize();
}

void WBPageInnerUIView::setZoomScale(double scale) {
  // Written as a negation so that NaN is refused too. PagePoint divides by zoom_, which must stay
  // above zero.
  if (!(scale > 0) || !std::isfinite(scale)) return;
  zoom_ = scale;
  Resize();
}

void WBPageInnerUIView::setQuarterTurns(int turns) {
  // Folds any count into 0 to 3, negative ones included: -1 gives (-1 + 4) % 4 = 3.
  quarterTurns_ = ((turns % 4) + 4) % 4;
  Resize();
}

QSizeF WBPageInnerUIView::displayPageSize() const { return quarterTurns_ % 2 == 0 ? pageSize_ : pageSize_.transposed(); }

void WBPageInnerUIView::Resize() {
  const QSizeF shown = displayPageSize();
  resize(qRound(shown.width() * zoom_), qRound(shown.height() * zoom_));
  update();
}

bool WBPageInnerUIView::PagingScrolls() const {
  // A supplied callback wins over the walk up the parents. With neither a callback nor a paginator
  // above, the answer is false.
  if (pagingScrolls_) return pagingScrolls_();
  for (QWidget* up = parentWidget(); up != nullptr; up = up->parentWidget()) {
    if (auto* paging = dynamic_cast<PaginatorView*>(up)) return paging->isScrollEnabled();
  }
  return false;
}

// Example: a 400 by 300 page at zoom 2 with one turn fills 600 by 800. The widget's top right
// corner (600, 0) is (300, -400) from the centre, turns back to (-400, -300), shrinks to (-200,
// -150) and lands on page point (0, 0).
WBDrawPoint WBPageInnerUIView::PagePoint(const QPointF& at) const {
  // Undo the painting's transform: about the centre, turned, then zoomed.
  QPointF p = at - QPointF(width() / 2.0, height() / 2.0);
  for (int i = 0; i < quarterTurns_; ++i) p = QPointF(p.y(), -p.x());
  p /= zoom_;
  return {p.x() + pageSize_.width() / 2.0, p.y() + pageSize_.height() / 2.0};
}

void WBPageInnerUIView::PaintPage(QPainter& painter) const {
  const QRectF page(QPointF(0, 0), pageSize_);
  painter.fillRect(page, background_);
  if (!picture_.isNull()) painter.drawImage(page, picture_);
  // Set before the layers so that strokes running past the page's edge are cut off there.
  painter.setClipRect(page);
  for (const WBLayerPtr& layer : canvas_->sublayers()) {
    if (layer) painter_.paint(painter, *layer);
  }
}

void WBPageInnerUIView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), background_);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  // A point goes through these calls from the last to the first: page centre to the origin, zoom,
  // turn, then out to the widget's centre. PagePoint is the inverse, so a change here needs its
  // counterpart there.
  painter.translate(width() / 2.0, height() / 2.0);
  painter.rotate(90.0 * quarterTurns_);
  painter.scale(zoom_, zoom_);
  painter.translate(-pageSize_.width() / 2.0, -pageSize_.height() / 2.0);
  PaintPage(painter);
}

QImage WBPageInnerUIView::pageImage(double pixelRatio) const {
  // The image shows the page unturned and unzoomed. At least one pixel a side keeps it paintable
  // when the page size is still empty.
  const QSize size(qMax(1, qRound(pageSize_.width() * pixelRatio)), qMax(1, qRound(pageSize_.height() * pixelRatio)));
  QImage image(size, QImage::Format_ARGB32_Premultiplied);
  // With the ratio set, the painter works in page units, so PaintPage needs no scaling of its own.
  image.setDevicePixelRatio(pixelRatio);
  image.fill(background_);
  QPainter painter(&image);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  PaintPage(painter);
  return image;
}

// Whether this gesture draws is decided once, at its start, and tracking_ holds the answer until
// it ends or is abandoned.
void WBPageInnerUIView::Begin(const QPointF& at) {
  tracking_ = canvas_->fingerTouchesMark(PagingScrolls());
  if (tracking_) canvas_->touchesBegan(PagePoint(at), false);
}

void WBPageInnerUIView::Move(const QPointF& at) {
  if (tracking_) canvas_->touchesMoved(PagePoint(at), false);
}

void WBPageInnerUIView::End() {
  if (!tracking_) return;
  tracking_ = false;
  canvas_->touchesEnded(false);
}

void WBPageInnerUIView::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return QWidget::mousePressEvent(event);
  Begin(event->position());
  // Not marking: the press belongs to the paging view's swipe.
  if (!tracking_) event->ignore();
}

void WBPageInnerUIView::mouseMoveEvent(QMouseEvent* event) {
  if (!tracking_) return event->ignore();
  Move(event->position());
}

void WBPageInnerUIView::mouseReleaseEvent(QMouseEvent* event) {
  if (!tracking_ || event->button() != Qt::LeftButton) return event->ignore();
  End();
}

bool WBPageInnerUIView::event(QEvent* event) {
  switch (event->type()) {
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd: {
      auto* touch = static_cast<QTouchEvent*>(event);
      // Two fingers are the page view's pinch.
      if (touch->points().size() != 1) {
        if (tracking_) abandonGraphics();
        event->ignore();
        return false;
      }
      const QPointF at = touch->points().front().position();
      if (event->type() == QEvent::TouchBegin) {
        // A TouchBegin left unaccepted goes on to the parent, and Qt then sends this widget no
        // updates for that touch.
        Begin(at);
        if (!tracking_) {
          event->ignore();
          return false;
        }
      } else if (event->type() == QEvent::TouchUpdate) {
        Move(at);
      } else {
        End();
      }
      event->accept();
      return true;
    }
    case QEvent::TouchCancel:
      // A cancelled touch sends nothing; its unsent stroke goes, so that
      // the next touch can draw.
      if (tracking_) abandonGraphics();
      event->accept();
      return true;
    default:
      return QWidget::event(event);
  }
}

}  // namespace dataarea::views

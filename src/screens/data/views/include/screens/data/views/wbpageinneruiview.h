#pragma once
// The canvas widget of one whiteboard page: the page's background picture
// and one layer per object, painted in order with QPainter, and the mouse
// and touch input that draws strokes and erases (the rules live in
// dataarea::WBPageCanvas). Its coordinates are the page's; the page view's
// zoom is the painter's transform, and input is mapped back through it.
// Main thread only.
#include <QColor>
#include <QImage>
#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>

#include "screens/data/views/wbgraphicspainter.h"
#include "screens/data/wbpagecanvas.h"

namespace dataarea::views {

// The meeting's links (WBPageCanvasServiceLinks) with layers made for the
// primary screen's size and pixel ratio.
WBPageCanvasLinks WBPageScreenLinks();

class WBPageInnerUIView : public QWidget {
 public:
  // The meeting's services by default; tests give their own links.
  explicit WBPageInnerUIView(QWidget* parent = nullptr);
  WBPageInnerUIView(WBPageCanvasLinks links, QWidget* parent);
  ~WBPageInnerUIView() override;

  WBPageCanvas& canvas() const { return *canvas_; }
  const std::shared_ptr<WBPageCanvas>& canvasModel() const { return canvas_; }

  uint32_t wbid() const { return canvas_->wbid(); }
  void setWbid(uint32_t wbId) { canvas_->setWbid(wbId); }
  int32_t pageIndex() const { return canvas_->pageIndex(); }
  void setPageIndex(int32_t index) { canvas_->setPageIndex(index); }
  int32_t angle() const { return canvas_->angle(); }
  void setAngle(int32_t angle) { canvas_->setAngle(angle); }
  const std::shared_ptr<bridge::WBPageData>& wbPageData() const { return canvas_->wbPageData(); }
  void setWbPageData(std::shared_ptr<bridge::WBPageData> data);

  // The full render of the page's objects.
  void drawStrokesArrToCanvas();
  // Loads the page's background picture (the last readable entry of the
  // picture cache for this page); an unreadable one leaves it as it was.
  void drawPicture();
  void setStrokeColor(const bridge::Color& color) { canvas_->setStrokeColor(color); }
  void abandonGraphics();
  void removeCurrentDraw();

  QColor backgroundColor() const { return background_; }
  void setBackgroundColor(const QColor& color);
  const QImage& backgroundPicture() const { return picture_; }

  // The page size in page units (the canvas's frame at zoom 1).
  QSizeF pageSize() const { return pageSize_; }
  void setPageSize(const QSizeF& size);
  // The page view's zoom: the widget is the page size times it.
  double zoomScale() const { return zoom_; }
  void setZoomScale(double scale);

  // The page's rotation on screen in quarter turns clockwise (0 to 3); the
  // widget shows the turned page, input is turned back to the page's.
  int quarterTurns() const { return quarterTurns_; }
  void setQuarterTurns(int turns);
  // The page size as shown (width and height swapped for a quarter turn).
  QSizeF displayPageSize() const;

  // Whether the paging view that holds this page scrolls (finger input then
  // leaves the page alone). By default the nearest PaginatorView above.
  void setPagingScrolls(std::function<bool()> ask) { pagingScrolls_ = std::move(ask); }

  // The page as drawn at zoom 1 (background and layers), for saving.
  QImage pageImage(double pixelRatio = 1) const;

 protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  bool event(QEvent* event) override;

 private:
  bool PagingScrolls() const;
  WBDrawPoint PagePoint(const QPointF& at) const;
  void PaintPage(QPainter& painter) const;
  void Begin(const QPointF& at);
  void Move(const QPointF& at);
  void End();
  void Resize();

  std::shared_ptr<WBPageCanvas> canvas_;
  mutable WBGraphicsPainter painter_;
  QColor background_ = Qt::white;
  QImage picture_;
  QSizeF pageSize_;
  double zoom_ = 1;
  int quarterTurns_ = 0;
  std::function<bool()> pagingScrolls_;
  // A touch that the canvas took (pressed while marking).
  bool tracking_ = false;
};

}  // namespace dataarea::views

#pragma once
// One page of a whiteboard document in the paging view: a zoomable page
// holding exactly one page canvas. The page opens fitted to the view's
// width; Ctrl+wheel and pinch zoom it between the scale that shows it
// whole (never below 1 when it is smaller both ways) and twice its size;
// the wheel scrolls a page larger than the view; the canvas sits centred
// where it is smaller. For the active data block's whiteboard it gives the
// smart pen its writing area (the page size). Main thread only.
#include <QPointF>
#include <QSizeF>
#include <cstdint>
#include <memory>

#include "bridge/wbobjects.h"
#include "screens/data/views/paginatorview.h"
#include "screens/data/wbpagecanvas.h"

namespace platform::ui {
class GestureRecognizer;
struct GestureEvent;
}  // namespace platform::ui

namespace dataarea::views {

class WBPageInnerUIView;

class WBPageUIView : public PageView {
 public:
  static constexpr const char* kReuseIdentifier = "wbpage";

  // The meeting's services by default; tests give the canvas its links.
  explicit WBPageUIView(QWidget* parent = nullptr);
  WBPageUIView(WBPageCanvasLinks links, QWidget* parent);
  ~WBPageUIView() override;

  WBPageInnerUIView* innerView() const { return innerView_; }

  uint64_t wbid() const { return wbid_; }
  void setWbid(uint64_t wbId);
  int32_t pageIndex() const { return pageIndex_; }
  void setPageIndex(int32_t index);
  const std::shared_ptr<bridge::WBPageData>& wbPageData() const { return wbPageData_; }
  // Passes the page to the canvas, which renders all objects anew.
  void setWbPageData(std::shared_ptr<bridge::WBPageData> data);
  bridge::WBSizeValue pageSize() const { return pageSize_; }
  // An equal size is ignored; otherwise the canvas takes it and the zoom
  // is fitted again.
  void setPageSize(bridge::WBSizeValue size);
  // Fits the zoom for a page size to the view's present size.
  void setMaxMinZoomScalesForCurrentBounds(bridge::WBSizeValue size);

  double zoomScale() const { return zoom_; }
  double minimumZoomScale() const { return minimumZoom_; }
  double maximumZoomScale() const { return maximumZoom_; }
  // Held between the minimum and the maximum; the point stays put under
  // the given place of the view.
  void setZoomScale(double scale, QPointF around = QPointF(-1, -1));
  // How far the page is scrolled (zoomed page units from its top left).
  QPointF contentOffset() const { return offset_; }
  void setContentOffset(QPointF offset);

  void prepareForReuse() override;
  // The page turns by whole quarter turns (the nearest one); the turned
  // page is fitted anew.
  void setRotationAngle(double degrees) override;

 protected:
  void resizeEvent(QResizeEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;

 private:
  void Init(WBPageCanvasLinks links);
  void Pinch(const platform::ui::GestureEvent& e);
  // Places the canvas: centred where smaller, else scrolled by offset_.
  void LayoutCanvas();
  QSizeF ZoomedSize() const;

  WBPageInnerUIView* innerView_ = nullptr;
  platform::ui::GestureRecognizer* pinch_ = nullptr;
  std::function<std::optional<uint64_t>()> activeDataBlockId_;
  uint64_t wbid_ = 0;
  int32_t pageIndex_ = 0;
  std::shared_ptr<bridge::WBPageData> wbPageData_;
  bridge::WBSizeValue pageSize_;
  double zoom_ = 1;
  double minimumZoom_ = 1;
  double maximumZoom_ = 1;
  double pinchStartZoom_ = 1;
  QPointF offset_;
};

}  // namespace dataarea::views

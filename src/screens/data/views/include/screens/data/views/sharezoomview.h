#pragma once
// The scroll view of a share view: it shows its content (the video widget)
// at the zoom area's scale and offset, zooms it by pinch and Ctrl+wheel and
// pans it by dragging while the area is interactive, and tells its owner of
// each new size (the owner's layout pass) before it places the content.
#include <functional>

#include <QPointer>
#include <QWidget>

#include "screens/data/sharezoomarea.h"

namespace platform::ui {
class GestureRecognizer;
struct GestureEvent;
}  // namespace platform::ui

namespace dataarea::views {

class ShareZoomView : public QWidget {
 public:
  ShareZoomView(ShareZoomArea* area, QWidget* parent = nullptr);

  // The zoomed widget; it becomes a child of this view.
  void setContent(QWidget* content);
  QWidget* content() const { return content_; }
  // Whether the content is here (not lent to another view).
  bool holdsContent() const { return content_ != nullptr && content_->parentWidget() == this; }
  // Places the content as the area says (after the area changed).
  void apply();
  // Called with the new size on each resize, before the content is placed.
  void setLayoutHandler(std::function<void(ZoomSize)> handler) { onLayout_ = std::move(handler); }
  // Called after each user zoom or pan step.
  void setZoomedHandler(std::function<void()> handler) { onZoomed_ = std::move(handler); }
  ShareZoomArea* area() const { return area_; }

 protected:
  void resizeEvent(QResizeEvent* e) override;

 private:
  void OnPinch(const platform::ui::GestureEvent& e);
  void OnPan(const platform::ui::GestureEvent& e);

  ShareZoomArea* area_;
  QPointer<QWidget> content_;
  std::function<void(ZoomSize)> onLayout_;
  std::function<void()> onZoomed_;
  double pinchScale_ = 1.0;
  ZoomPoint pinchAnchor_;
  ZoomPoint panStart_;
};

}  // namespace dataarea::views

/*
 * Joins a VncViewModel to the widgets that show a shared screen: a video widget inside a zoom
 * area, a placeholder picture and a progress overlay. The model reports each change through a
 * handler, and Render() then copies its state to the widgets. The video widget can be lent to
 * another place and taken back, and the model is told both times. The calls that start, stop, lend
 * or return load the view first, because they work on widgets that loadView() makes.
 */
#include "screens/data/views/vncviewcontroller.h"

#include <QEvent>
#include <QLabel>

#include "platform/ui/progressoverlay.h"
#include "platform/ui/videowidget.h"
#include "screens/data/views/shareviewcommon.h"
#include "screens/data/views/sharezoomview.h"
#include "shell/views/viewhelpers.h"

namespace dataarea::views {

using Overlay = VncViewModel::Overlay;

VncViewController::VncViewController(ShareViewLinks links, std::unique_ptr<ScreenShareViewer> viewer)
    : vncView_(new platform::ui::VideoWidget()) {
  // With no viewer given it makes its own. adaptor_ points into that viewer, which moves on into
  // the model, so the pointer is good for as long as the model lives.
  if (viewer == nullptr) {
    auto own = std::make_unique<VncViewMPAdaptorViewer>();
    adaptor_ = &own->adaptor();
    viewer = std::move(own);
  }
  vncView_->setObjectName("vncView");
  vncView_->setBackgroundColor(Qt::black);
  model_ = std::make_unique<VncViewModel>(std::move(viewer), std::move(links), vncView_->nativeView().get());
  model_->setChangedHandler([this] { Render(); });
  model_->setReturnViewHandler([this] {
    // Back from a tile: into the zoom area, at the size of the view.
    if (zoom_ != nullptr && vncView_ != nullptr && !zoom_->holdsContent()) zoom_->setContent(vncView_);
  });
}

VncViewController::~VncViewController() {
  // The viewer stops with its owner before the widget it drew on goes.
  if (model_) model_->viewer().stopView();
  model_.reset();
  // Under a parent the video widget is deleted by Qt; lent out or not yet placed it may have none,
  // and then it is deleted here.
  if (vncView_ != nullptr && vncView_->parentWidget() == nullptr) delete vncView_.data();
}

QWidget* VncViewController::loadView() {
  QWidget* root = MakeShareRoot(
      "VncView", &model_->zoom(), [this](ZoomSize size) { model_->layoutPass(size); }, vncView_, &zoom_,
      [this](const QRect& r) {
        // The placeholder is made after the root, so a layout call may come before it exists.
        if (placeholder_ != nullptr) placeholder_->setGeometry(r);
      });
  placeholder_ = MakeSharePlaceholder(root);
  placeholder_->setPixmap(shell::views::ImageNamed(VncViewModel::kPicture));
  return root;
}

void VncViewController::viewDidLoad() {
  model_->viewDidLoad();
  Render();
}

void VncViewController::startVncView() {
  view();
  model_->startVncView();
}

void VncViewController::stopVncView() {
  view();
  model_->stopVncView();
}

platform::ui::VideoWidget* VncViewController::vncView() const { return vncView_; }
QLabel* VncViewController::noVideoView() const { return placeholder_; }
ShareZoomView* VncViewController::contentView() const { return zoom_; }

platform::ui::ProgressOverlay* VncViewController::hud() const {
  return ShowingShareOverlay(hud_);
}

void VncViewController::ShowOverlay(bool titled) {
  HideShareOverlay(&hud_, false);
  // Titled over the screen view; untitled over the whole view.
  QWidget* over = titled && vncView_ != nullptr && zoom_ != nullptr && zoom_->holdsContent() ? zoom_.data() : view();
  hud_ = ShowShareOverlay(over, "VncViewHUD", titled ? VncViewModel::kOverlayTitleKey : nullptr);
}

void VncViewController::Render() {
  // The model may report a change before the view is loaded; viewDidLoad() renders again, so
  // nothing is lost by returning here.
  if (!isViewLoaded()) return;
  if (model_->placeholderShown()) {
    placeholder_->setGeometry(view()->rect());
    placeholder_->show();
    placeholder_->raise();
  } else {
    placeholder_->hide();
  }
  const Overlay overlay = model_->overlay();
  // Compared with the overlay last shown, so that other changes of the model do not take down and
  // rebuild a running overlay.
  if (overlay != shownOverlay_) {
    shownOverlay_ = overlay;
    if (overlay == Overlay::None) {
      HideShareOverlay(&hud_, true);
    } else {
      ShowOverlay(overlay == Overlay::Titled);
    }
  }
  if (zoom_ != nullptr) zoom_->apply();
}

platform::ui::VideoWidget* VncViewController::lendShareView() {
  view();
  return LendShareContent(zoom_, vncView_, [this] {
    model_->zoom().setScale(1.0);
    model_->setVncViewInContent(false);
  });
}

void VncViewController::returnShareView() {
  view();
  // When nothing was taken back, the model's state and the zoom stay as they are.
  if (!ReturnShareContent(zoom_, vncView_)) return;
  model_->setVncViewInContent(true);
  model_->zoom().setScale(1.0);
  Render();
}

}  // namespace dataarea::views

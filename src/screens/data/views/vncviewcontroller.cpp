#include "screens/data/views/vncviewcontroller.h"

#include <QEvent>
#include <QLabel>

#include "platform/ui/progressoverlay.h"
#include "platform/ui/videowidget.h"
#include "screens/data/views/sharezoomview.h"
#include "shell/views/viewhelpers.h"

namespace dataarea::views {

using Overlay = VncViewModel::Overlay;

VncViewController::VncViewController(ShareViewLinks links, std::unique_ptr<ScreenShareViewer> viewer)
    : vncView_(new platform::ui::VideoWidget()) {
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
  if (vncView_ != nullptr && vncView_->parentWidget() == nullptr) delete vncView_.data();
}

QWidget* VncViewController::loadView() {
  auto* root = new QWidget();
  root->setObjectName("VncView");
  root->setAutoFillBackground(true);
  QPalette p = root->palette();
  p.setColor(QPalette::Window, Qt::black);
  root->setPalette(p);
  zoom_ = new ShareZoomView(&model_->zoom(), root);
  zoom_->setLayoutHandler([this](ZoomSize size) { model_->layoutPass(size); });
  zoom_->setContent(vncView_);
  placeholder_ = new QLabel(root);
  placeholder_->setObjectName("noVideoView");
  placeholder_->setAlignment(Qt::AlignCenter);
  placeholder_->setAutoFillBackground(true);
  placeholder_->setStyleSheet("background: black");
  placeholder_->setPixmap(shell::views::ImageNamed(VncViewModel::kPicture));
  placeholder_->hide();
  struct Fill : QObject {
    VncViewController* owner;
    Fill(QWidget* root, VncViewController* o) : QObject(root), owner(o) { root->installEventFilter(this); }
    bool eventFilter(QObject* o, QEvent* e) override {
      if (e->type() == QEvent::Resize) {
        const QRect r = static_cast<QWidget*>(o)->rect();
        if (owner->zoom_ != nullptr) owner->zoom_->setGeometry(r);
        if (owner->placeholder_ != nullptr) owner->placeholder_->setGeometry(r);
      }
      return false;
    }
  };
  new Fill(root, this);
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
  return hud_ != nullptr && hud_->isShowing() ? hud_.data() : nullptr;
}

void VncViewController::ShowOverlay(bool titled) {
  if (hud_ != nullptr) {
    platform::ui::ProgressOverlay* old = hud_;
    hud_ = nullptr;
    old->hideAnimated(false);
  }
  // Titled over the screen view; untitled over the whole view.
  QWidget* over = titled && vncView_ != nullptr && zoom_ != nullptr && zoom_->holdsContent() ? zoom_.data() : view();
  hud_ = new platform::ui::ProgressOverlay(over);
  hud_->setObjectName("VncViewHUD");
  hud_->setMode(platform::ui::ProgressOverlay::Mode::Busy);
  if (titled) hud_->setLabelText(shell::views::Localized(VncViewModel::kOverlayTitleKey));
  hud_->setRemoveFromSuperviewOnHide(true);
  hud_->raise();
  hud_->showAnimated(true);
}

void VncViewController::Render() {
  if (!isViewLoaded()) return;
  if (model_->placeholderShown()) {
    placeholder_->setGeometry(view()->rect());
    placeholder_->show();
    placeholder_->raise();
  } else {
    placeholder_->hide();
  }
  const Overlay overlay = model_->overlay();
  if (overlay != shownOverlay_) {
    shownOverlay_ = overlay;
    if (overlay == Overlay::None) {
      if (hud_ != nullptr) {
        platform::ui::ProgressOverlay* gone = hud_;
        hud_ = nullptr;
        gone->hideAnimated(true);
      }
    } else {
      ShowOverlay(overlay == Overlay::Titled);
    }
  }
  if (zoom_ != nullptr) zoom_->apply();
}

platform::ui::VideoWidget* VncViewController::lendShareView() {
  view();
  if (zoom_ == nullptr || !zoom_->holdsContent()) return nullptr;
  model_->zoom().setScale(1.0);
  model_->setVncViewInContent(false);
  vncView_->setParent(nullptr);
  return vncView_;
}

void VncViewController::returnShareView() {
  view();
  if (zoom_ == nullptr || vncView_ == nullptr || zoom_->holdsContent()) return;
  zoom_->setContent(vncView_);
  model_->setVncViewInContent(true);
  model_->zoom().setScale(1.0);
  Render();
}

}  // namespace dataarea::views

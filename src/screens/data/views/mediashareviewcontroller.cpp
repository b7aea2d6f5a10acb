#include "screens/data/views/mediashareviewcontroller.h"

#include <QEvent>
#include <QLabel>

#include "platform/ui/progressoverlay.h"
#include "platform/ui/videowidget.h"
#include "screens/data/views/sharezoomview.h"
#include "shell/views/viewhelpers.h"
#include "shell/views/windowhelpers.h"

namespace dataarea::views {

namespace {

// The app's foreground state as the adaptor asks for it.
class AppState : public bridge::AppActiveState {
 public:
  explicit AppState(std::function<bool()> active) : active_(std::move(active)) {}
  bool isAppActived() override { return !active_ || active_(); }

 private:
  std::function<bool()> active_;
};

}  // namespace

MediaShareViewController::MediaShareViewController(ShareViewLinks links, std::unique_ptr<MediaShareReceiver> receiver)
    : video_(new platform::ui::VideoWidget()) {
  if (receiver == nullptr) receiver = std::make_unique<MediaShareAdaptorReceiver>(std::make_shared<AppState>(links.isAppActived));
  video_->setObjectName("mediaSharingView");
  video_->setBackgroundColor(Qt::black);
  model_ = std::make_unique<MediaShareViewModel>(std::move(receiver), std::move(links), video_->nativeView().get());
  placeholder_ = new QLabel(video_);
  placeholder_->setObjectName("noVideoView");
  placeholder_->setAlignment(Qt::AlignCenter);
  placeholder_->setAutoFillBackground(true);
  placeholder_->setStyleSheet("background: black");
  placeholder_->hide();
  model_->setChangedHandler([this] { Render(); });
  model_->setTipHandler([this](const std::string& key) {
    shell::views::AppAdditions::showHUDAddTo(view(), shell::views::Localized(key));
  });
}

MediaShareViewController::~MediaShareViewController() {
  // The model stops the share first; then the widget whose view it drew on.
  model_.reset();
  if (video_ != nullptr && video_->parentWidget() == nullptr) delete video_.data();
}

QWidget* MediaShareViewController::loadView() {
  auto* root = new QWidget();
  root->setObjectName("MediaShareView");
  root->setAutoFillBackground(true);
  QPalette p = root->palette();
  p.setColor(QPalette::Window, Qt::black);
  root->setPalette(p);
  zoom_ = new ShareZoomView(&model_->zoom(), root);
  zoom_->setLayoutHandler([this](ZoomSize size) { model_->layoutPass(size); });
  zoom_->setContent(video_);
  // Filling the view, as the layout of the view's own resize places it.
  struct Fill : QObject {
    ShareZoomView* zoom;
    explicit Fill(QWidget* root, ShareZoomView* z) : QObject(root), zoom(z) { root->installEventFilter(this); }
    bool eventFilter(QObject* o, QEvent* e) override {
      if (e->type() == QEvent::Resize) zoom->setGeometry(static_cast<QWidget*>(o)->rect());
      return false;
    }
  };
  new Fill(root, zoom_);
  return root;
}

void MediaShareViewController::viewDidLoad() {
  model_->viewDidLoad();
  Render();
}

void MediaShareViewController::OnUserMediaShareWithDwStateUserID(int64_t userId, uint8_t audioShareId,
                                                                 uint8_t videoShareId, uint8_t mediaShareState) {
  view();  // the view is made before the first event shows on it
  model_->OnUserMediaShareWithDwStateUserID(userId, audioShareId, videoShareId, mediaShareState);
}

platform::ui::VideoWidget* MediaShareViewController::mediaSharingView() const { return video_; }
QLabel* MediaShareViewController::noVideoView() const { return placeholder_; }
ShareZoomView* MediaShareViewController::contentScrollview() const { return zoom_; }

platform::ui::ProgressOverlay* MediaShareViewController::hud() const {
  return hud_ != nullptr && hud_->isShowing() ? hud_.data() : nullptr;
}

void MediaShareViewController::Render() {
  if (!isViewLoaded() || video_ == nullptr) return;
  // The placeholder lies inside the video widget, above the video.
  if (model_->placeholderShown()) {
    if (shownPicture_ != model_->placeholderPicture()) {
      shownPicture_ = model_->placeholderPicture();
      placeholder_->setPixmap(shell::views::ImageNamed(QString::fromStdString(shownPicture_)));
    }
    placeholder_->setGeometry(video_->rect());
    placeholder_->show();
    placeholder_->raise();
  } else {
    placeholder_->hide();
  }
  if (model_->overlayShown()) {
    if (hud_ == nullptr) {
      hud_ = new platform::ui::ProgressOverlay(view());
      hud_->setObjectName("MediaShareHUD");
      hud_->setMode(platform::ui::ProgressOverlay::Mode::Busy);
      hud_->setLabelText(shell::views::Localized(MediaShareViewModel::kOverlayTextKey));
      hud_->setRemoveFromSuperviewOnHide(true);
      hud_->raise();
      hud_->showAnimated(true);
    }
  } else if (hud_ != nullptr) {
    platform::ui::ProgressOverlay* gone = hud_;
    hud_ = nullptr;
    gone->hideAnimated(true);
  }
  if (zoom_ != nullptr) zoom_->apply();
}

platform::ui::VideoWidget* MediaShareViewController::lendShareView() {
  view();
  if (zoom_ == nullptr || !zoom_->holdsContent()) return nullptr;
  model_->zoom().setScale(1.0);
  video_->setParent(nullptr);
  return video_;
}

void MediaShareViewController::returnShareView() {
  view();
  if (zoom_ == nullptr || video_ == nullptr || zoom_->holdsContent()) return;
  zoom_->setContent(video_);
  Render();
}

}  // namespace dataarea::views

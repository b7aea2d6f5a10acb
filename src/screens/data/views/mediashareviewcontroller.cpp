/*
 * Shows a shared media stream in a video widget inside a zoomable root, and leaves the decisions
 * about state to the view model. Share events go to the model, which calls back when something
 * changed, and Render then copies its state onto the placeholder picture, the busy overlay and the
 * zoom area. The video widget can be lent out and taken back, so its parent tells who owns it at a
 * given moment.
 */
#include "screens/data/views/mediashareviewcontroller.h"

#include <QEvent>
#include <QLabel>

#include "platform/ui/progressoverlay.h"
#include "platform/ui/videowidget.h"
#include "screens/data/views/shareviewcommon.h"
#include "screens/data/views/sharezoomview.h"
#include "shell/views/viewhelpers.h"
#include "shell/views/windowhelpers.h"

namespace dataarea::views {

namespace {

// The app's foreground state as the adaptor asks for it.
class AppState : public bridge::AppActiveState {
 public:
  explicit AppState(std::function<bool()> active) : active_(std::move(active)) {}
  // An empty callback counts as active.
  bool isAppActived() override { return !active_ || active_(); }

 private:
  std::function<bool()> active_;
};

}  // namespace

MediaShareViewController::MediaShareViewController(ShareViewLinks links, std::unique_ptr<MediaShareReceiver> receiver)
    : video_(new platform::ui::VideoWidget()) {
  // The activity callback is copied out of links here, because links itself is moved into the
  // model further down.
  if (receiver == nullptr) receiver = std::make_unique<MediaShareAdaptorReceiver>(std::make_shared<AppState>(links.isAppActived));
  video_->setObjectName("mediaSharingView");
  video_->setBackgroundColor(Qt::black);
  model_ = std::make_unique<MediaShareViewModel>(std::move(receiver), std::move(links), video_->nativeView().get());
  placeholder_ = MakeSharePlaceholder(video_);
  model_->setChangedHandler([this] { Render(); });
  model_->setTipHandler([this](const std::string& key) {
    shell::views::AppAdditions::showHUDAddTo(view(), shell::views::Localized(key));
  });
}

MediaShareViewController::~MediaShareViewController() {
  // The model stops the share first; then the widget whose view it drew on.
  model_.reset();
  // A widget that still has a parent is deleted by that parent. This covers the one without: not
  // yet placed in the root, or lent out and not put anywhere.
  if (video_ != nullptr && video_->parentWidget() == nullptr) delete video_.data();
}

QWidget* MediaShareViewController::loadView() {
  return MakeShareRoot("MediaShareView", &model_->zoom(), [this](ZoomSize size) { model_->layoutPass(size); },
                       video_, &zoom_);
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
  return ShowingShareOverlay(hud_);
}

void MediaShareViewController::Render() {
  // The model can report a change before the view exists. Nothing is lost by returning, since
  // viewDidLoad renders again.
  if (!isViewLoaded() || video_ == nullptr) return;
  // The placeholder lies inside the video widget, above the video.
  if (model_->placeholderShown()) {
    // The picture is loaded again only when its name differs from the one on the label, as Render
    // runs for unrelated changes too.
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
    // An overlay already up is kept, so repeated renders do not stack new ones.
    if (hud_ == nullptr) hud_ = ShowShareOverlay(view(), "MediaShareHUD", MediaShareViewModel::kOverlayTextKey);
  } else {
    HideShareOverlay(&hud_, true);
  }
  if (zoom_ != nullptr) zoom_->apply();
}

platform::ui::VideoWidget* MediaShareViewController::lendShareView() {
  view();
  // The zoom goes back to 1.0 on the way out, and only if the loan really happens.
  return LendShareContent(zoom_, video_, [this] { model_->zoom().setScale(1.0); });
}

void MediaShareViewController::returnShareView() {
  view();
  // The placeholder is laid out from the video widget's size, which may have changed while it was
  // away.
  if (ReturnShareContent(zoom_, video_)) Render();
}

}  // namespace dataarea::views

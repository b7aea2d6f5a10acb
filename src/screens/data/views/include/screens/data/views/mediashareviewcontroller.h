#pragma once
// The media-share view: a participant's shared video in a zoomable video
// widget (1 to 4 once a frame came), its placeholder picture while no video
// shows, its own "mediasharing" overlay, and the "pauseScreenShare" tip.
// The data area shows its view as a media-share block and drives it; the
// switcher may borrow the video widget for a tile (lendShareView) and give
// it back (returnShareView).
#include <cstdint>
#include <memory>

#include <QPointer>

#include "platform/ui/viewcontroller.h"
#include "screens/data/mediashareviewmodel.h"

class QLabel;

namespace platform::ui {
class ProgressOverlay;
class VideoWidget;
}  // namespace platform::ui

namespace dataarea::views {

class ShareZoomView;

class MediaShareViewController : public platform::ui::ViewController {
 public:
  // A missing receiver is the bridge's adaptor.
  explicit MediaShareViewController(ShareViewLinks links = ShareViewLinks::Default(),
                                    std::unique_ptr<MediaShareReceiver> receiver = nullptr);
  ~MediaShareViewController() override;

  bool isOnMedia() const { return model_->isOnMedia(); }
  uint64_t mediaShareUserId() const { return model_->mediaShareUserId(); }
  void setMediaShareUserId(uint64_t id) { model_->setMediaShareUserId(id); }
  void OnUserMediaShareWithDwStateUserID(int64_t userId, uint8_t audioShareId, uint8_t videoShareId,
                                         uint8_t mediaShareState);
  void stopMediaShare() { model_->stopMediaShare(); }
  void stopVideoShare() { model_->stopVideoShare(); }
  void saveCurrentZoom() { model_->saveCurrentZoom(); }
  void resetZoom() { model_->resetZoom(); }

  // Hands the video widget (unzoomed) to a tile, which parents it; the
  // placeholder goes with it. Null while lent already.
  platform::ui::VideoWidget* lendShareView();
  // Takes it back into the zoom area.
  void returnShareView();

  MediaShareViewModel& model() { return *model_; }
  platform::ui::VideoWidget* mediaSharingView() const;
  QLabel* noVideoView() const;
  ShareZoomView* contentScrollview() const;
  // The overlay when one shows, else null.
  platform::ui::ProgressOverlay* hud() const;

 protected:
  QWidget* loadView() override;
  void viewDidLoad() override;

 private:
  void Render();

  QPointer<platform::ui::VideoWidget> video_;
  std::unique_ptr<MediaShareViewModel> model_;
  QPointer<ShareZoomView> zoom_;
  QPointer<QLabel> placeholder_;
  QPointer<platform::ui::ProgressOverlay> hud_;
  std::string shownPicture_;
};

}  // namespace dataarea::views

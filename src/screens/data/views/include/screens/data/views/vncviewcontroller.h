#pragma once
// The screen-share view: the shared screen drawn by the engine's viewer
// into a zoomable video widget (1 to 3), its "VNCDefault" placeholder, and
// its own busy overlay until the first drawn update (titled "screensharing"
// after a start, untitled after any other viewer event). The data area
// shows its view as a screen-share block and drives it; the switcher may
// borrow the screen widget for a tile (lendShareView), and the next start
// or returnShareView takes it back.
#include <cstdint>
#include <memory>

#include <QPointer>

#include "platform/ui/viewcontroller.h"
#include "screens/data/vncviewmodel.h"

class QLabel;

namespace platform::ui {
class ProgressOverlay;
class VideoWidget;
}  // namespace platform::ui

namespace dataarea::views {

class ShareZoomView;

class VncViewController : public platform::ui::ViewController {
 public:
  // A missing viewer is the bridge's adaptor.
  explicit VncViewController(ShareViewLinks links = ShareViewLinks::Default(),
                             std::unique_ptr<ScreenShareViewer> viewer = nullptr);
  ~VncViewController() override;

  uint64_t dwVncHostUserId() const { return model_->dwVncHostUserId(); }
  void setDwVncHostUserId(uint64_t id) { model_->setDwVncHostUserId(id); }
  bool screenSharing() const { return model_->screenSharing(); }
  bool isStartVnc() const { return model_->isStartVnc(); }
  void setIsStartVnc(bool start) { model_->setIsStartVnc(start); }
  // The bridge's adaptor when the viewer is the default one, else null.
  bridge::VncViewMPAdaptor* vncViewMPAdaptor() const { return adaptor_; }
  void startVncView();
  void stopVncView();
  void onUserVNCAudioStateWithDwStateUserID(int64_t userId, uint8_t audioShareId) {
    model_->onUserVNCAudioStateWithDwStateUserID(userId, audioShareId);
  }

  // Hands the screen widget (unzoomed) to a tile, which parents it. Null
  // while lent already.
  platform::ui::VideoWidget* lendShareView();
  void returnShareView();

  VncViewModel& model() { return *model_; }
  platform::ui::VideoWidget* vncView() const;
  QLabel* noVideoView() const;
  ShareZoomView* contentView() const;
  // The overlay when one shows, else null.
  platform::ui::ProgressOverlay* hud() const;

 protected:
  QWidget* loadView() override;
  void viewDidLoad() override;

 private:
  void Render();
  void ShowOverlay(bool titled);

  QPointer<platform::ui::VideoWidget> vncView_;
  bridge::VncViewMPAdaptor* adaptor_ = nullptr;
  std::unique_ptr<VncViewModel> model_;
  QPointer<ShareZoomView> zoom_;
  QPointer<QLabel> placeholder_;
  QPointer<platform::ui::ProgressOverlay> hud_;
  VncViewModel::Overlay shownOverlay_ = VncViewModel::Overlay::None;
};

}  // namespace dataarea::views

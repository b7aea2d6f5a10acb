/*
 * Keeps the state of a shared-screen view: whether the share is running, which overlay covers it,
 * and its zoom. Events subscribed in viewDidLoad start and stop the viewer, whose callbacks come
 * back through a shared delegate and are posted before they touch the state. Starting shows the
 * titled overlay; the callback then either removes it and marks the screen as sharing, or switches
 * to the untitled one. Each such step ends by notifying the view.
 */
#include "screens/data/vncviewmodel.h"

#include <utility>

namespace dataarea {

// The adaptor keeps its receiver weakly; this one forwards to the model
// while the model lives.
class VncViewModel::Delegate : public bridge::VNCViewDelegate {
 public:
  explicit Delegate(VncViewModel* model) : model_(model) {}
  void onVNCCallBack(bridge::SizeValue size, bridge::SizeValue realSize, bool vncViewChange) override {
    if (model_ != nullptr) model_->onVNCCallBack(size, realSize, vncViewChange);
  }
  void forget() { model_ = nullptr; }

 private:
  VncViewModel* model_;
};

VncViewModel::VncViewModel(std::unique_ptr<ScreenShareViewer> viewer, ShareViewLinks links,
                           bridge::NativeViewHandle* vncView)
    : viewer_(std::move(viewer)),
      links_(std::move(links)),
      vncView_(vncView),
      delegate_(std::make_shared<Delegate>(this)) {
  // The shared screen may be zoomed whenever it shows.
  zoom_.setInteractive(true);
}

VncViewModel::~VncViewModel() {
  *alive_ = false;
  // The viewer was handed shared ownership of the delegate and may outlast this model, so its raw
  // back pointer has to be cleared here.
  delegate_->forget();
  dispose_.Dispose();
  session_.Dispose();
}

void VncViewModel::viewDidLoad() {
  std::weak_ptr<bool> alive = alive_;
  if (links_.subscribeReceiveData)
    dispose_ = links_.subscribeReceiveData([this, alive](int value) {
      if (alive.lock()) receiveDataChanged(value);
    });
  if (links_.subscribeSession)
    session_ = links_.subscribeSession([this, alive](int32_t state) {
      if (alive.lock()) sessionChanged(state);
    });
}

void VncViewModel::receiveDataChanged(int value) {
  if (!isStartVnc_) return;
  if (value != 0) {
    startVncView();
  } else {
    stopVncView();
    // stopVncView has just cleared this flag. Without setting it again, the guard above would
    // ignore the next non-zero value and the share would not resume.
    isStartVnc_ = true;
  }
}

void VncViewModel::sessionChanged(int32_t state) {
  if (state != kSessionReconnected) return;
  // Stopping first clears screenSharing_, which would otherwise make startVncView return at once.
  stopVncView();
  startVncView();
}

void VncViewModel::startVncView() {
  if (screenSharing_ || dwVncHostUserId_ == 0) return;
  isStartVnc_ = true;
  bridge::VNCViewConfigObj config;
  config.bEnableMouseAutoScroll = false;
  config.nZoomPercent = 100;
  config.hWndParent = vncView_;
  if (links_.isAppActived && links_.isAppActived()) {
    // Only this view hears its viewer.
    viewer_->makeCurrent();
    viewer_->startView(dwVncHostUserId_, config, delegate_);
  }
  placeholderShown_ = false;
  // The view is put into the content only once; later starts find vncViewInContent_ set and leave
  // the zoom alone.
  Post([this] {
    if (vncViewInContent_) return;
    if (onReturnView_) onReturnView_();
    vncViewInContent_ = true;
    zoom_.setScale(1.0);
    Changed();
  });
  overlay_ = Overlay::Titled;
  Changed();
}

void VncViewModel::stopVncView() {
  placeholderShown_ = true;
  viewer_->stopView();
  overlay_ = Overlay::None;
  screenSharing_ = false;
  isStartVnc_ = false;
  Changed();
}

void VncViewModel::onUserVNCAudioStateWithDwStateUserID(int64_t userId, uint8_t audioShareId) {
  viewer_->setUserAudioState(userId, audioShareId);
}

void VncViewModel::onVNCCallBack(bridge::SizeValue, bridge::SizeValue, bool vncViewChange) {
  Post([this, vncViewChange] {
    if (vncViewChange) {
      screenSharing_ = true;
      overlay_ = Overlay::None;
    } else {
      overlay_ = Overlay::Untitled;
    }
    Changed();
  });
}

void VncViewModel::layoutPass(ZoomSize viewport) {
  zoom_.setViewport(viewport);
  zoom_.setOffset({0, 0});
  if (screenSharing_) {
    bridge::VNCViewConfigObj config;
    // The current configuration is read first so that only the rectangle and parent change and the
    // other fields keep their values.
    viewer_->getConfig(&config);
    config.rcView = bridge::RectValue{};
    config.hWndParent = vncView_;
    viewer_->setConfig(config);
  }
  zoom_.setScale(1.0);
  Changed();
}

void VncViewModel::Changed() {
  if (onChanged_) onChanged_();
}

void VncViewModel::Post(std::function<void()> fn) { links_.postWhileAlive(alive_, std::move(fn)); }

}  // namespace dataarea

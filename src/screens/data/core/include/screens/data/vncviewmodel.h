#pragma once
// The screen-share view's state: the engine's viewer of the sharing user's
// screen started and stopped through the screen-share adaptor (made the
// current one, so that only this view hears its viewer), a placeholder
// while nothing shows, the view's own busy overlay until the first drawn
// update, zoom from 1 to 3, reception that follows the receive signal, a
// restart after the room session reconnects, and the share's audio. The
// widgets draw what this holds.
//
// Main thread only. Deferred steps go through the links' main-loop posts
// and run only while the model lives.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "bridge/screenshareviewadaptor.h"
#include "platform/reactive/disposable.h"
#include "screens/data/shareviewlinks.h"
#include "screens/data/sharezoomarea.h"

namespace dataarea {

// What the model drives: the screen-share adaptor's operations (a seam, so
// that the states are tested without a room).
class ScreenShareViewer {
 public:
  virtual ~ScreenShareViewer() = default;
  // This viewer's notifications are the ones the screen hears.
  virtual void makeCurrent() = 0;
  virtual bool startView(uint64_t userId, const bridge::VNCViewConfigObj& config,
                         std::weak_ptr<bridge::VNCViewDelegate> receiver) = 0;
  virtual int64_t stopView() = 0;
  virtual bool getConfig(bridge::VNCViewConfigObj* config) = 0;
  virtual int64_t setConfig(const bridge::VNCViewConfigObj& config) = 0;
  virtual int64_t setUserAudioState(int64_t userId, uint8_t audioShareId) = 0;
};

// The viewer over the bridge's adaptor.
class VncViewMPAdaptorViewer : public ScreenShareViewer {
 public:
  void makeCurrent() override { bridge::VncViewMPAdaptor::setCurrentAdaptor(&adaptor_); }
  bool startView(uint64_t userId, const bridge::VNCViewConfigObj& config,
                 std::weak_ptr<bridge::VNCViewDelegate> receiver) override {
    return adaptor_.startView(userId, &config, std::move(receiver));
  }
  int64_t stopView() override { return adaptor_.stopView(); }
  bool getConfig(bridge::VNCViewConfigObj* config) override { return adaptor_.getConfig(config); }
  int64_t setConfig(const bridge::VNCViewConfigObj& config) override { return adaptor_.setConfig(&config); }
  int64_t setUserAudioState(int64_t userId, uint8_t audioShareId) override {
    return adaptor_.setUserAudioState(userId, audioShareId);
  }
  bridge::VncViewMPAdaptor& adaptor() { return adaptor_; }

 private:
  bridge::VncViewMPAdaptor adaptor_;
};

class VncViewModel {
 public:
  static constexpr double kMaximumZoom = 3.0;
  static constexpr const char* kPicture = "VNCDefault";
  static constexpr const char* kOverlayTitleKey = "screensharing";
  // The room session's "reconnected".
  static constexpr int32_t kSessionReconnected = 1;

  enum class Overlay { None, Titled, Untitled };

  // vncView: where the viewer draws (its parent window).
  VncViewModel(std::unique_ptr<ScreenShareViewer> viewer, ShareViewLinks links, bridge::NativeViewHandle* vncView);
  // Leaves the subscriptions.
  ~VncViewModel();
  VncViewModel(const VncViewModel&) = delete;
  VncViewModel& operator=(const VncViewModel&) = delete;

  // Subscribes to the receive signal and the room session (the view has
  // loaded).
  void viewDidLoad();

  void startVncView();
  void stopVncView();
  void onUserVNCAudioStateWithDwStateUserID(int64_t userId, uint8_t audioShareId);
  // A viewer notification (the adaptor's callback, on the main thread).
  void onVNCCallBack(bridge::SizeValue size, bridge::SizeValue realSize, bool vncViewChange);
  // The view was laid out at this size: unzoomed, and a running viewer
  // reconfigured with the screen view as its parent.
  void layoutPass(ZoomSize viewport);
  void receiveDataChanged(int value);
  void sessionChanged(int32_t state);

  // The screen view was lent to a switcher tile, or is back.
  void setVncViewInContent(bool inside) { vncViewInContent_ = inside; }
  bool vncViewInContent() const { return vncViewInContent_; }

  // ---- state for the widgets and the data area
  uint64_t dwVncHostUserId() const { return dwVncHostUserId_; }
  void setDwVncHostUserId(uint64_t id) { dwVncHostUserId_ = id; }
  bool screenSharing() const { return screenSharing_; }
  bool isStartVnc() const { return isStartVnc_; }
  void setIsStartVnc(bool start) { isStartVnc_ = start; }
  bool placeholderShown() const { return placeholderShown_; }
  Overlay overlay() const { return overlay_; }
  ShareZoomArea& zoom() { return zoom_; }
  const ShareZoomArea& zoom() const { return zoom_; }
  ScreenShareViewer& viewer() { return *viewer_; }

  // Called after each change of what shows; and when the screen view is to
  // come back from a tile into the zoom area (before the change).
  void setChangedHandler(std::function<void()> handler) { onChanged_ = std::move(handler); }
  void setReturnViewHandler(std::function<void()> handler) { onReturnView_ = std::move(handler); }

 private:
  class Delegate;
  void Changed();
  void Post(std::function<void()> fn);

  std::unique_ptr<ScreenShareViewer> viewer_;
  ShareViewLinks links_;
  bridge::NativeViewHandle* vncView_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  std::shared_ptr<Delegate> delegate_;
  uint64_t dwVncHostUserId_ = 0;
  bool screenSharing_ = false;
  bool isStartVnc_ = false;
  bool placeholderShown_ = false;
  bool vncViewInContent_ = true;
  Overlay overlay_ = Overlay::None;
  ShareZoomArea zoom_{kMaximumZoom};
  platform::reactive::Disposable dispose_;
  platform::reactive::Disposable session_;
  std::function<void()> onChanged_;
  std::function<void()> onReturnView_;
};

}  // namespace dataarea

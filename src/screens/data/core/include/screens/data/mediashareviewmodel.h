#pragma once
// The media-share view's state: a participant's shared audio and video as
// the room reports them, received through the media-share adaptor, with a
// placeholder picture while no video shows, the view's own "mediasharing"
// overlay until the first frame (or 12 s), a "pauseScreenShare" tip when
// the share pauses, zoom from 1 to 4 once a frame came, and reception that
// follows the receive signal. The widgets draw what this holds.
//
// Main thread only. Deferred steps go through the links' main-loop posts
// and run only while the model lives.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "bridge/mediashareadaptor.h"
#include "platform/reactive/disposable.h"
#include "screens/data/shareviewlinks.h"
#include "screens/data/sharezoomarea.h"

namespace dataarea {

// What the model drives: the media-share adaptor's operations (a seam, so
// that the states are tested without a room).
class MediaShareReceiver {
 public:
  virtual ~MediaShareReceiver() = default;
  virtual int64_t OnMediaShareInfo(const bridge::MediaShareInfo& info, bool isStart) = 0;
  virtual int64_t startVideoShare() = 0;
  virtual void stopVideoShare() = 0;
  virtual void stopMediaShare() = 0;
  virtual bool isGetMediaData() const = 0;
  virtual uint64_t int_AudioSourceID() const = 0;
  virtual int64_t nVideoRenderID() const = 0;
  virtual void setGetDataBlock(std::function<void()> block) = 0;
};

// The receiver over the bridge's adaptor.
class MediaShareAdaptorReceiver : public MediaShareReceiver {
 public:
  explicit MediaShareAdaptorReceiver(std::shared_ptr<bridge::AppActiveState> app = nullptr) : adaptor_(std::move(app)) {}
  int64_t OnMediaShareInfo(const bridge::MediaShareInfo& info, bool isStart) override {
    return adaptor_.OnMediaShareInfo(info, isStart);
  }
  int64_t startVideoShare() override { return adaptor_.startVideoShare(); }
  void stopVideoShare() override { adaptor_.stopVideoShare(); }
  void stopMediaShare() override { adaptor_.stopMediaShare(); }
  bool isGetMediaData() const override { return adaptor_.isGetMediaData(); }
  uint64_t int_AudioSourceID() const override { return adaptor_.int_AudioSourceID(); }
  int64_t nVideoRenderID() const override { return adaptor_.nVideoRenderID(); }
  void setGetDataBlock(std::function<void()> block) override { adaptor_.setGetDataBlock(std::move(block)); }
  bridge::MediaShareAdaptor& adaptor() { return adaptor_; }

 private:
  bridge::MediaShareAdaptor adaptor_;
};

class MediaShareViewModel {
 public:
  static constexpr double kMaximumZoom = 4.0;
  static constexpr uint32_t kOverlayTimeoutMs = 12000;
  static constexpr uint32_t kOffsetRestoreMs = 100;
  static constexpr const char* kPictureDefault = "mediaDefault";
  static constexpr const char* kPicturePureAudio = "mediaPureAudio";
  static constexpr const char* kOverlayTextKey = "mediasharing";
  static constexpr const char* kPausedTipKey = "pauseScreenShare";
  // Media-share states.
  static constexpr uint8_t kStateNone = 0;
  static constexpr uint8_t kStatePaused = 1;
  static constexpr uint8_t kStateRunning = 2;

  // videoView: where the shared video is drawn (the share's hWndParent).
  MediaShareViewModel(std::unique_ptr<MediaShareReceiver> receiver, ShareViewLinks links,
                      bridge::NativeViewHandle* videoView);
  // Stops the share and the video and leaves the receive signal.
  ~MediaShareViewModel();
  MediaShareViewModel(const MediaShareViewModel&) = delete;
  MediaShareViewModel& operator=(const MediaShareViewModel&) = delete;

  // Subscribes to the receive signal (the view has loaded).
  void viewDidLoad();

  // One media-share state event of the room.
  void OnUserMediaShareWithDwStateUserID(int64_t userId, uint8_t audioShareId, uint8_t videoShareId,
                                         uint8_t mediaShareState);
  void stopMediaShare();
  void stopVideoShare();
  void saveCurrentZoom();
  void resetZoom();
  // The view was laid out at this size: the offset goes back to the origin,
  // the scale stays.
  void layoutPass(ZoomSize viewport);
  // The receive signal's value (also reached through the links).
  void receiveDataChanged(int value);

  // ---- state for the widgets
  bool isOnMedia() const { return isOnMedia_; }
  uint64_t mediaShareUserId() const { return mediaShareUserId_; }
  void setMediaShareUserId(uint64_t id) { mediaShareUserId_ = id; }
  const bridge::MediaShareInfo& lastMediaInfo() const { return lastMediaInfo_; }
  bool isStart() const { return isStart_; }
  bool placeholderShown() const { return placeholderShown_; }
  const std::string& placeholderPicture() const { return placeholderPicture_; }
  bool overlayShown() const { return overlayShown_; }
  ShareZoomArea& zoom() { return zoom_; }
  const ShareZoomArea& zoom() const { return zoom_; }
  bool needResetZoom() const { return needResetZoom_; }
  MediaShareReceiver& receiver() { return *receiver_; }

  // Called after each change of what shows (placeholder, picture, overlay,
  // zoom) and for each tip (a text key shown for 3 s).
  void setChangedHandler(std::function<void()> handler) { onChanged_ = std::move(handler); }
  void setTipHandler(std::function<void(const std::string& key)> handler) { onTip_ = std::move(handler); }
  // The first frame came (the adaptor's block; public for the view's tests).
  void firstFrame();

 private:
  bool IsZero(const bridge::MediaShareInfo& info) const;
  void ClearLastInfo();
  void ShowPlaceholder();
  void HidePlaceholder();
  void Refresh();
  void ShowOverlay();
  void HideOverlayLater();
  void StopVideoPart();
  void Changed();
  // Runs fn on the main loop while this model lives.
  void Post(std::function<void()> fn);
  void PostDelayed(uint32_t ms, std::function<void()> fn);

  std::unique_ptr<MediaShareReceiver> receiver_;
  ShareViewLinks links_;
  bridge::NativeViewHandle* videoView_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  bool isOnMedia_ = false;
  uint64_t mediaShareUserId_ = 0;
  bridge::MediaShareInfo lastMediaInfo_;
  bool isStart_ = false;
  bool placeholderShown_ = false;
  std::string placeholderPicture_ = kPictureDefault;
  bool overlayShown_ = false;
  uint64_t overlayTimeout_ = 0;  // the current time-out's number
  ShareZoomArea zoom_{kMaximumZoom};
  double lastZoom_ = 1.0;
  ZoomPoint lastOffset_;
  bool needResetZoom_ = false;
  platform::reactive::Disposable dispose_;
  std::function<void()> onChanged_;
  std::function<void(const std::string&)> onTip_;
};

}  // namespace dataarea

/*
 * Turns media share events into receiver calls and into the state a screen paints: placeholder,
 * waiting overlay and zoom. An event is compared with the last one and handed to the receiver, and
 * the outcome sets isOnMedia_, which says whether video is being received. The receive setting
 * later starts or stops the video part alone. The first frame removes the placeholder and enables
 * zooming. Deferred work is tied to alive_, and onChanged_ tells the screen that the state has
 * moved.
 */
#include "screens/data/mediashareviewmodel.h"

#include <utility>

namespace dataarea {

MediaShareViewModel::MediaShareViewModel(std::unique_ptr<MediaShareReceiver> receiver, ShareViewLinks links,
                                         bridge::NativeViewHandle* videoView)
    : receiver_(std::move(receiver)), links_(std::move(links)), videoView_(videoView) {
  ClearLastInfo();
  // The adaptor calls it on the main thread once per reception start.
  std::weak_ptr<bool> alive = alive_;
  receiver_->setGetDataBlock([this, alive] {
    if (alive.lock()) firstFrame();
  });
}

// Nothing here calls Changed, so the screen is not told of the teardown. The first-frame callback
// holds a raw this and is therefore emptied before the members go.
MediaShareViewModel::~MediaShareViewModel() {
  *alive_ = false;
  isOnMedia_ = false;
  receiver_->stopMediaShare();
  ClearLastInfo();
  receiver_->stopVideoShare();
  receiver_->setGetDataBlock({});
  dispose_.Dispose();
}

void MediaShareViewModel::viewDidLoad() {
  isOnMedia_ = false;
  if (!links_.subscribeReceiveData) return;
  std::weak_ptr<bool> alive = alive_;
  dispose_ = links_.subscribeReceiveData([this, alive](int value) {
    if (alive.lock()) receiveDataChanged(value);
  });
}

bool MediaShareViewModel::IsZero(const bridge::MediaShareInfo& info) const {
  return info.nShareUserID == 0 && info.bAudioShareID == 0 && info.bVideoShareID == 0 && info.bMediaShareState == 0;
}

void MediaShareViewModel::ClearLastInfo() { lastMediaInfo_ = bridge::MediaShareInfo{}; }

void MediaShareViewModel::OnUserMediaShareWithDwStateUserID(int64_t userId, uint8_t audioShareId,
                                                            uint8_t videoShareId, uint8_t mediaShareState) {
  const uint64_t user = static_cast<uint64_t>(userId);
  // A repeated event changes nothing at all.
  if (user == lastMediaInfo_.nShareUserID && audioShareId == lastMediaInfo_.bAudioShareID &&
      videoShareId == lastMediaInfo_.bVideoShareID && mediaShareState == lastMediaInfo_.bMediaShareState)
    return;
  // Read before the fields below are overwritten: a share starts when the remembered one is all
  // zero. After a clear, user 7 with video 5 and state 1 is a start; the same share with state 2
  // is not.
  isStart_ = IsZero(lastMediaInfo_);
  if (user != 0) {
    const bool pureAudio = audioShareId != 0 && videoShareId == 0;
    Post([this, pureAudio] {
      placeholderPicture_ = pureAudio ? kPicturePureAudio : kPictureDefault;
      Changed();
    });
  }
  lastMediaInfo_.nShareUserID = user;
  lastMediaInfo_.bAudioShareID = audioShareId;
  lastMediaInfo_.bVideoShareID = videoShareId;
  lastMediaInfo_.bMediaShareState = mediaShareState;
  lastMediaInfo_.hWndParent = videoView_;
  const bridge::MediaShareInfo info = lastMediaInfo_;
  const int64_t result = receiver_->OnMediaShareInfo(info, isStart_);
  // The app state is read only after an accepted share, the setting only
  // while the app is active.
  isOnMedia_ = result == 0 && links_.isAppActived && links_.isAppActived() && links_.networkSettingReceive &&
               links_.networkSettingReceive();
  // The end of a share forgets its user too, so the next event counts as a start. This precedes
  // Refresh, which then finds no video id and raises no overlay.
  if (audioShareId == 0 && videoShareId == 0 && mediaShareState == 0) ClearLastInfo();
  if (isStart_ || receiver_->int_AudioSourceID() == 0 || receiver_->nVideoRenderID() == 0) Refresh();
  if (mediaShareState == kStatePaused && !isStart_ &&
      (receiver_->int_AudioSourceID() != 0 || receiver_->nVideoRenderID() != 0) && onTip_)
    onTip_(kPausedTipKey);
  if (!isOnMedia_) StopVideoPart();
  Changed();
}

void MediaShareViewModel::StopVideoPart() {
  ShowPlaceholder();
  isOnMedia_ = false;
  receiver_->stopVideoShare();
  // A share that stops (or loses reception) before its first frame takes
  // its overlay with it: nothing would hide it until the next share's
  // first frame.
  HideOverlayLater();
}

void MediaShareViewModel::receiveDataChanged(int value) {
  if (value != 0) {
    // Reception already running is left alone, without a second start or a notification.
    if (isOnMedia_) return;
    isOnMedia_ = receiver_->startVideoShare() == 0;
    Refresh();
  } else {
    // The shared audio goes on.
    StopVideoPart();
  }
  Changed();
}

void MediaShareViewModel::stopMediaShare() {
  isOnMedia_ = false;
  receiver_->stopMediaShare();
  ClearLastInfo();
  HideOverlayLater();
  Changed();
}

void MediaShareViewModel::stopVideoShare() {
  isOnMedia_ = false;
  receiver_->stopVideoShare();
  Changed();
}

void MediaShareViewModel::ShowPlaceholder() {
  zoom_.setInteractive(false);
  placeholderShown_ = true;
}

void MediaShareViewModel::HidePlaceholder() { placeholderShown_ = false; }

void MediaShareViewModel::Refresh() {
  if (!receiver_->isGetMediaData()) ShowPlaceholder();
  if (isOnMedia_ && lastMediaInfo_.bVideoShareID != 0) ShowOverlay();
}

void MediaShareViewModel::ShowOverlay() {
  overlayShown_ = true;
  // Each showing takes a new number, and its timer acts only while that number is current. Shown
  // as 1 and again as 2, the first timer finds 2 and leaves the overlay to the second.
  const uint64_t timeout = ++overlayTimeout_;
  PostDelayed(kOverlayTimeoutMs, [this, timeout] {
    if (timeout != overlayTimeout_ || !isOnMedia_) return;
    overlayShown_ = false;
    Changed();
  });
}

void MediaShareViewModel::HideOverlayLater() {
  // An overlay shown after this request (a newer one) stays.
  const uint64_t shown = overlayTimeout_;
  Post([this, shown] {
    if (shown != overlayTimeout_ || !overlayShown_) return;
    overlayShown_ = false;
    Changed();
  });
}

void MediaShareViewModel::firstFrame() {
  HideOverlayLater();
  zoom_.setInteractive(true);
  HidePlaceholder();
  Changed();
}

void MediaShareViewModel::saveCurrentZoom() {
  // Keeps the first saved view: with 2.5 stored and the scale now 1.0, a second call would
  // overwrite the 2.5 with 1.0.
  if (needResetZoom_) return;
  lastZoom_ = zoom_.scale();
  lastOffset_ = zoom_.offset();
  needResetZoom_ = true;
  zoom_.setScale(1.0);
  Changed();
}

void MediaShareViewModel::resetZoom() {
  if (!needResetZoom_) return;
  zoom_.setScale(lastZoom_);
  Changed();
  // The offset is restored later than the scale, so it also overrides the (0, 0) of a layoutPass
  // in between. Until then needResetZoom_ stays set and keeps saveCurrentZoom from storing a
  // half-restored view.
  PostDelayed(kOffsetRestoreMs, [this] {
    zoom_.setOffset(lastOffset_);
    needResetZoom_ = false;
    Changed();
  });
}

void MediaShareViewModel::layoutPass(ZoomSize viewport) {
  zoom_.setViewport(viewport);
  zoom_.setOffset({0, 0});
  Changed();
}

void MediaShareViewModel::Changed() {
  if (onChanged_) onChanged_();
}

// The posted functions hold a raw this, so alive_ travels with them to tie them to this object's
// life.
void MediaShareViewModel::Post(std::function<void()> fn) { links_.postWhileAlive(alive_, std::move(fn)); }

void MediaShareViewModel::PostDelayed(uint32_t ms, std::function<void()> fn) {
  links_.postDelayedWhileAlive(ms, alive_, std::move(fn));
}

}  // namespace dataarea

#pragma once
// The view model of one video tile: it starts, pauses and stops receiving
// one user's video stream and rendering it into the tile, sets how the
// picture fits the tile, and turns the tile's taps into requests on the
// video area's subjects. The tile's user, name and loading state are
// observable for the tile's view. Main thread only.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "bridge/videorenderadaptor.h"
#include "platform/reactive/behaviorsubject.h"
#include "platform/reactive/disposable.h"
#include "platform/reactive/observable.h"
#include "platform/reactive/property.h"
#include "platform/reactive/subject.h"
#include "screens/room/avviewmodel.h"

namespace platform::video {
class NativeView;
}
namespace services {
class BaseUser;
}

namespace room {

// The release line of the room screens' objects on standard output:
// "\n\n\n<file | line:N | method:M> Print: text\n\n\n" (file without its
// folders).
void PrintReleaseLine(const char* file, int line, const char* method, const std::string& text);
#define KORVANA_RELEASE_LINE(text) ::room::PrintReleaseLine(__FILE__, __LINE__, __func__, (text))

// How a render fits the picture into its view.
inline constexpr int32_t kDisplayModeFill = 2;  // fills the view, the overflow cropped
inline constexpr int32_t kDisplayModeFit = 3;   // the whole picture, bars where the aspects differ

// What a tile asks of the media engine: the renders of received video and
// the media processor's receiving of a stream. Results as the bridge's.
class SingleVideoMedia {
 public:
  virtual ~SingleVideoMedia() = default;
  // A render drawing into the view; its id, 0 when none was made.
  virtual uint64_t addRender(platform::video::NativeView* view, std::weak_ptr<bridge::VideoRenderTarget> target) = 0;
  virtual int64_t removeRender(uint64_t renderId) = 0;
  virtual int64_t pauseRender(uint64_t renderId, bool pause) = 0;
  virtual int64_t setDisplayMode(uint64_t renderId, int32_t mode) = 0;
  virtual int64_t startRecvMedia(uint32_t userId, int32_t mediaType, int32_t mediaId, uint64_t renderId) = 0;
  virtual int64_t stopRecvMedia(uint32_t userId, int32_t mediaType, int32_t mediaId) = 0;
  virtual int64_t pauseRecvMedia(uint32_t userId, int32_t mediaType, int32_t mediaId, bool pause) = 0;
};

// The bridge's: one render adaptor bound to the render manager of received
// video, made with the object; a new media-processor adaptor for each
// receiving request (none is sent while the room has no media processor).
class BridgeSingleVideoMedia : public SingleVideoMedia {
 public:
  BridgeSingleVideoMedia();
  uint64_t addRender(platform::video::NativeView* view, std::weak_ptr<bridge::VideoRenderTarget> target) override;
  int64_t removeRender(uint64_t renderId) override;
  int64_t pauseRender(uint64_t renderId, bool pause) override;
  int64_t setDisplayMode(uint64_t renderId, int32_t mode) override;
  int64_t startRecvMedia(uint32_t userId, int32_t mediaType, int32_t mediaId, uint64_t renderId) override;
  int64_t stopRecvMedia(uint32_t userId, int32_t mediaType, int32_t mediaId) override;
  int64_t pauseRecvMedia(uint32_t userId, int32_t mediaType, int32_t mediaId, bool pause) override;

 private:
  bridge::VideoRenderManagerAdaptor renders_;
};

class SingleVideoViewModel : public bridge::VideoRenderTarget,
                             public std::enable_shared_from_this<SingleVideoViewModel> {
 public:
  using Unit = platform::reactive::Unit;
  using UserPtr = std::shared_ptr<services::BaseUser>;
  using MediaFactory = std::function<std::shared_ptr<SingleVideoMedia>()>;

  // A new view model, bound (bindViewModel).
  static std::shared_ptr<SingleVideoViewModel> Create();
  // What new view models talk to; an empty factory restores the bridge's.
  static void SetMediaFactory(MediaFactory factory);

  // Use Create.
  SingleVideoViewModel();
  // Completes the double-tap and loading subjects, lets the media go and
  // writes the release line.
  ~SingleVideoViewModel() override;
  SingleVideoViewModel(const SingleVideoViewModel&) = delete;
  SingleVideoViewModel& operator=(const SingleVideoViewModel&) = delete;

  // Follows double taps and the large-view flag.
  void bindViewModel();

  // The user shown; none for an empty tile. Every set is told.
  UserPtr user() const { return user_.Get(); }
  void setUser(UserPtr user) { user_.Set(std::move(user)); }
  // The user now, then each set.
  platform::reactive::Observable<UserPtr> userSignal() const { return user_.Signal(); }
  // The nick name of the user held ("" without one) now, then again each
  // time the user is set or the user's record replaced.
  platform::reactive::Observable<std::string> nickNameSignal() const { return nickName_->Signal(); }

  uint64_t mediaID() const { return mediaID_; }
  void setMediaID(uint64_t id) { mediaID_ = id; }
  // The render that draws the stream into the tile; 0 before the first.
  uint64_t renderID() const { return renderID_; }
  void setRenderID(uint64_t id) { renderID_ = id; }
  // From the start of receiving until it stops (pausing keeps it).
  bool videoDidReceive() const { return videoDidReceive_; }
  void setVideoDidReceive(bool receiving) { videoDidReceive_ = receiving; }
  // A change of the large-view flag sets the display mode again.
  bool isLargeView() const { return isLargeView_; }
  void setIsLargeView(bool large);
  bool isFull() const { return isFull_; }
  void setIsFull(bool full) { isFull_ = full; }

  SingleVideoMedia& videoRenderManager() { return *media_; }

  // The view's double taps; no value. bindViewModel follows the subject
  // held at that moment.
  const SubjectPtr<Unit>& doubleTapGestureSignal() const { return doubleTapGestureSignal_; }
  void setDoubleTapGestureSignal(SubjectPtr<Unit> s) { doubleTapGestureSignal_ = std::move(s); }
  // Receiving started: the view shows its loading indicator.
  const SubjectPtr<Unit>& startLoadingSignal() const { return startLoadingSignal_; }
  // The render reported: the view hides it.
  const SubjectPtr<Unit>& stopLoadingSignal() const { return stopLoadingSignal_; }
  void setStopLoadingSignal(SubjectPtr<Unit> s) { stopLoadingSignal_ = std::move(s); }
  // The video area's subjects (AVViewModel); none until the area sets them.
  const SubjectPtr<VideoTileTap>& singleTapGestureSignal() const { return singleTapGestureSignal_; }
  void setSingleTapGestureSignal(SubjectPtr<VideoTileTap> s) { singleTapGestureSignal_ = std::move(s); }
  const SubjectPtr<VideoTileIds>& singleViewFullScreenSignal() const { return singleViewFullScreenSignal_; }
  void setSingleViewFullScreenSignal(SubjectPtr<VideoTileIds> s) { singleViewFullScreenSignal_ = std::move(s); }
  const SubjectPtr<VideoTileIds>& singleViewExitFullScreenSignal() const { return singleViewExitFullScreenSignal_; }
  void setSingleViewExitFullScreenSignal(SubjectPtr<VideoTileIds> s) { singleViewExitFullScreenSignal_ = std::move(s); }

  // Sends (large-view flag, user id, media id) on the area's tap subject;
  // both ids 0 without a user.
  void singleTapGesture();
  // For a remote user's tile: the whole picture (3) on a big tile, else
  // the filled tile (2).
  void setVideoDisplayModel();
  // Starts receiving the stream into a new render on the view.
  void startReceiveVideo(platform::video::NativeView* view);
  // Removes the render and stops receiving; renderID keeps its value.
  void stopReceiveVideo();
  // Pauses (true) or resumes the render and the stream.
  void pauseReceiveVideo(bool pause);
  // The render reported: the loading ends.
  void renderNotifyCallback();

  // bridge::VideoRenderTarget: each report of the tile's render.
  void onRenderNotify(const bridge::RenderNotification& notification) override;

 private:
  // The user's id as the media processor takes it; 0 without a user.
  uint32_t StreamUserID() const;
  void FollowNickName(const UserPtr& user);

  std::shared_ptr<SingleVideoMedia> media_;
  platform::reactive::Property<UserPtr> user_;
  std::shared_ptr<platform::reactive::BehaviorSubject<std::string>> nickName_;
  uint64_t mediaID_ = 0;
  uint64_t renderID_ = 0;
  bool videoDidReceive_ = false;
  bool isLargeView_ = false;
  bool isFull_ = false;
  SubjectPtr<Unit> doubleTapGestureSignal_;
  SubjectPtr<Unit> startLoadingSignal_;
  SubjectPtr<Unit> stopLoadingSignal_;
  SubjectPtr<VideoTileTap> singleTapGestureSignal_;
  SubjectPtr<VideoTileIds> singleViewFullScreenSignal_;
  SubjectPtr<VideoTileIds> singleViewExitFullScreenSignal_;
  platform::reactive::Disposable doubleTaps_;
  platform::reactive::Disposable userWatch_;
  platform::reactive::Disposable recordWatch_;
};

}  // namespace room

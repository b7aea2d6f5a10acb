/*
 * Drives one video tile: it receives a user's stream into a view, follows the user's name, and
 * turns taps into signals for the owner. Calls go down through a replaceable media interface, by
 * default a thin pass to the bridge's render manager and media adaptor. Render notifications come
 * back up to end the loading state that startReceiveVideo began. The current user, media id and
 * render id are shared by these steps, so start must come before pause or stop.
 */
#include "screens/room/singlevideoviewmodel.h"

#include <cstdio>
#include <cstring>
#include <mutex>
#include <utility>

#include "bridge/mediaprocessoradaptor.h"
#include "services/usersservice.h"

namespace room {

using platform::reactive::Subject;
using platform::reactive::Unit;

void PrintReleaseLine(const char* file, int line, const char* method, const std::string& text) {
  // Only the part after the last slash is printed, so "a/b.cpp" shows as "b.cpp". A null file or
  // method prints as empty text.
  const char* base = file != nullptr ? std::strrchr(file, '/') : nullptr;
  base = base != nullptr ? base + 1 : (file != nullptr ? file : "");
  std::fprintf(stdout, "\n\n\n<%s | line:%d | method:%s> Print: %s\n\n\n", base, line, method != nullptr ? method : "",
               text.c_str());
  std::fflush(stdout);
}

// ---- BridgeSingleVideoMedia

BridgeSingleVideoMedia::BridgeSingleVideoMedia() { renders_.setForRemoteRenderManager(); }

uint64_t BridgeSingleVideoMedia::addRender(platform::video::NativeView* view,
                                           std::weak_ptr<bridge::VideoRenderTarget> target) {
  return renders_.addRender(view, std::move(target));
}
int64_t BridgeSingleVideoMedia::removeRender(uint64_t renderId) { return renders_.removeRender(renderId); }
int64_t BridgeSingleVideoMedia::pauseRender(uint64_t renderId, bool pause) {
  return renders_.pauseRender(renderId, pause);
}
int64_t BridgeSingleVideoMedia::setDisplayMode(uint64_t renderId, int32_t mode) {
  return renders_.setDisplayMode(renderId, mode);
}
int64_t BridgeSingleVideoMedia::startRecvMedia(uint32_t userId, int32_t mediaType, int32_t mediaId, uint64_t renderId) {
  return bridge::MultiAVMPAdaptor().startRecvMedia(userId, mediaType, mediaId, renderId);
}
int64_t BridgeSingleVideoMedia::stopRecvMedia(uint32_t userId, int32_t mediaType, int32_t mediaId) {
  return bridge::MultiAVMPAdaptor().stopRecvMedia(userId, mediaType, mediaId);
}
int64_t BridgeSingleVideoMedia::pauseRecvMedia(uint32_t userId, int32_t mediaType, int32_t mediaId, bool pause) {
  return bridge::MultiAVMPAdaptor().pauseRecvMedia(userId, mediaType, mediaId, pause);
}

// ---- SingleVideoViewModel

namespace {

std::mutex& FactoryMutex() {
  static std::mutex mu;
  return mu;
}
SingleVideoViewModel::MediaFactory& Factory() {
  static SingleVideoViewModel::MediaFactory factory;
  return factory;
}

// The factory is copied under the lock and run after it is released, so a factory that itself
// calls SetMediaFactory doesn't deadlock. If none is set, or it returns null, the bridge
// implementation is used.
std::shared_ptr<SingleVideoMedia> MakeMedia() {
  SingleVideoViewModel::MediaFactory factory;
  {
    std::lock_guard<std::mutex> g(FactoryMutex());
    factory = Factory();
  }
  std::shared_ptr<SingleVideoMedia> media = factory ? factory() : nullptr;
  return media ? media : std::make_shared<BridgeSingleVideoMedia>();
}

}  // namespace

std::shared_ptr<SingleVideoViewModel> SingleVideoViewModel::Create() {
  auto vm = std::make_shared<SingleVideoViewModel>();
  // Binding can't move into the constructor: weak_from_this() is empty until a shared pointer owns
  // the object, and the handlers would then do nothing.
  vm->bindViewModel();
  return vm;
}

// Affects models created afterwards; existing ones keep their media. An empty factory brings back
// the default.
void SingleVideoViewModel::SetMediaFactory(MediaFactory factory) {
  std::lock_guard<std::mutex> g(FactoryMutex());
  Factory() = std::move(factory);
}

SingleVideoViewModel::SingleVideoViewModel()
    : media_(MakeMedia()),
      nickName_(std::make_shared<platform::reactive::BehaviorSubject<std::string>>(std::string())),
      doubleTapGestureSignal_(std::make_shared<Subject<Unit>>()),
      startLoadingSignal_(std::make_shared<Subject<Unit>>()),
      stopLoadingSignal_(std::make_shared<Subject<Unit>>()) {}

SingleVideoViewModel::~SingleVideoViewModel() {
  // The model's own subscriptions go first, so completing the signals below reaches outside
  // subscribers only.
  doubleTaps_.Dispose();
  userWatch_.Dispose();
  recordWatch_.Dispose();
  if (doubleTapGestureSignal_) doubleTapGestureSignal_->OnCompleted();
  if (startLoadingSignal_) startLoadingSignal_->OnCompleted();
  if (stopLoadingSignal_) stopLoadingSignal_->OnCompleted();
  nickName_->OnCompleted();
  media_.reset();
  KORVANA_RELEASE_LINE("SingleVideoViewModel dealloc");
}

void SingleVideoViewModel::bindViewModel() {
  std::weak_ptr<SingleVideoViewModel> weak = weak_from_this();
  // A repeated call replaces the double-tap subscription, so one tap isn't handled twice. The user
  // watch is kept if it is still active.
  doubleTaps_.Dispose();
  if (doubleTapGestureSignal_) {
    doubleTaps_ = doubleTapGestureSignal_->Subscribe([weak](const Unit&) {
      auto self = weak.lock();
      if (!self) return;
      const UserPtr user = self->user();
      // A tile without a user ignores double taps.
      if (!user || user->userInfo.dwUserID == 0) return;
      const VideoTileIds ids{user->userInfo.dwUserID, self->mediaID_};
      // The same gesture enters or leaves full screen depending on isFull_, which is read at the
      // tap and not changed here.
      const SubjectPtr<VideoTileIds>& out =
          self->isFull_ ? self->singleViewExitFullScreenSignal_ : self->singleViewFullScreenSignal_;
      if (out) out->OnNext(ids);
    });
  }
  if (!userWatch_.Active()) {
    userWatch_ = user_.Signal().Subscribe([weak](const UserPtr& user) {
      if (auto self = weak.lock()) self->FollowNickName(user);
    });
  }
}

void SingleVideoViewModel::FollowNickName(const UserPtr& user) {
  // The previous user's watch ends first, or a late change to that record could overwrite the new
  // name.
  recordWatch_.Dispose();
  if (!user) {
    nickName_->OnNext(std::string());
    return;
  }
  // Each of the record's signals ticks once now and again on each
  // replacement of the user's record: the name is read afresh each time.
  std::weak_ptr<services::BaseUser> weakUser = user;
  // The handler captures the name subject and a weak user, not the model. A strong user pointer
  // held by a subscription to that user's own signal could keep the user alive.
  std::shared_ptr<platform::reactive::BehaviorSubject<std::string>> name = nickName_;
  recordWatch_ = user->isApplyingPresenter().Subscribe([weakUser, name](const bool&) {
    if (auto u = weakUser.lock()) name->OnNext(u->userInfo.strNickName);
  });
}

void SingleVideoViewModel::setIsLargeView(bool large) {
  if (large == isLargeView_) return;
  isLargeView_ = large;
  setVideoDisplayModel();
}

// A tap on a tile without a user is still reported, with both ids 0, unlike a double tap.
void SingleVideoViewModel::singleTapGesture() {
  const UserPtr u = user();
  const uint64_t userID = u ? u->userInfo.dwUserID : 0;
  const uint64_t mediaID = u ? mediaID_ : 0;
  if (singleTapGestureSignal_) singleTapGestureSignal_->OnNext(VideoTileTap{isLargeView_, userID, mediaID});
}

void SingleVideoViewModel::setVideoDisplayModel() {
  const UserPtr u = user();
  // Remote streams only: the local user and an empty tile have no received render to adjust.
  if (!u || u->userInfo.dwUserID == 0 || u->isLocalUser()) return;
  media_->setDisplayMode(renderID_, isLargeView_ || isFull_ ? kDisplayModeFit : kDisplayModeFill);
}

uint32_t SingleVideoViewModel::StreamUserID() const {
  const UserPtr u = user();
  return u ? static_cast<uint32_t>(u->userInfo.dwUserID) : 0;
}

// addRender comes first because the id it returns ties the stream and the display mode to this
// view. The target is passed weakly, so the render doesn't keep the model alive. videoDidReceive_
// turns true here, before a frame has arrived.
void SingleVideoViewModel::startReceiveVideo(platform::video::NativeView* view) {
  videoDidReceive_ = true;
  renderID_ = media_->addRender(view, weak_from_this());
  media_->startRecvMedia(StreamUserID(), bridge::kMediaTypeVideo, static_cast<int32_t>(mediaID_), renderID_);
  media_->setDisplayMode(renderID_, isLargeView_ || isFull_ ? kDisplayModeFit : kDisplayModeFill);
  startLoadingSignal_->OnNext(Unit{});
}

// Pauses or resumes both the drawing and the incoming stream with the same flag.
void SingleVideoViewModel::pauseReceiveVideo(bool pause) {
  media_->pauseRender(renderID_, pause);
  media_->pauseRecvMedia(StreamUserID(), bridge::kMediaTypeVideo, static_cast<int32_t>(mediaID_), pause);
}

// The stream is named by the current user and mediaID_, so call this before either is changed, or
// the stop will go to a different stream from the one started.
void SingleVideoViewModel::stopReceiveVideo() {
  videoDidReceive_ = false;
  media_->removeRender(renderID_);
  media_->stopRecvMedia(StreamUserID(), bridge::kMediaTypeVideo, static_cast<int32_t>(mediaID_));
}

// Runs on every render notification without looking at its content, so stopLoadingSignal_ may fire
// more than once per start.
void SingleVideoViewModel::renderNotifyCallback() {
  if (stopLoadingSignal_) stopLoadingSignal_->OnNext(Unit{});
}

void SingleVideoViewModel::onRenderNotify(const bridge::RenderNotification&) { renderNotifyCallback(); }

}  // namespace room

/*
 * Plays a user's media share: the audio goes into a playback source and the video into a render,
 * each fed by its own receiver. OnMediaShareInfo() decides whether a share starts, stops or goes
 * on, and info_ describes the share in progress. A nonzero audioSourceId_ or videoRenderId_ means
 * that the source or render is held. Streams are stopped with the user and ids in info_, so
 * stopping has to come before info_ is replaced or cleared. Render notifications carry only the
 * adaptor's number and come back through the main loop.
 */
#include "bridge/mediashareadaptor.h"

#include "bridge/confdatacontaineradaptor.h"
#include "bridge/roomobjects.h"
#include "conference/confdatacontainer.h"
#include "framework/wnotify.h"
#include "mainthreadtargets.h"
#include "mediacommon/videodevice.h"
#include "mediaengine.h"
#include "platform/mainloop.h"

namespace bridge {
namespace {

CConfDataContainer* Box() { return CConfDataContainer::GetInstance(); }

// The live adaptors by the number their render notifications carry; main
// thread only.
MainThreadTargets<MediaShareAdaptor>& Targets() {
  static MainThreadTargets<MediaShareAdaptor> targets;
  return targets;
}

}  // namespace

MediaShareAdaptor::MediaShareAdaptor(std::shared_ptr<AppActiveState> app)
    : app_(app ? std::move(app) : std::make_shared<AppActiveStateStandIn>()), targetId_(Targets().add(this)) {}

MediaShareAdaptor::~MediaShareAdaptor() {
  // Whatever the first picture did, the streams, the source and the render
  // are let go: nothing else would release them.
  stopRecvMedia();
  clearInfo();
  getDataBlock_ = nullptr;
  // A render notification posted earlier but not yet run finds no adaptor from here on.
  Targets().remove(targetId_);
}

// Looks the manager up again from the index set at the last video start. The index must not change
// while a render is held, or stopVideoShare() would ask the wrong manager to remove it.
IVideoRenderManager* MediaShareAdaptor::renderManager() const {
  if (renderManagerIndex_ == kRemoteRenders) return Box()->GetRemoteRenderManager();
  return Box()->GetVideoRenderManager(renderManagerIndex_);
}

int64_t MediaShareAdaptor::OnMediaShareInfo(const MediaShareInfo& info, bool isStart) {
  // State 0 ends the share only when isStart is false; with isStart set the call goes on to
  // startMediaShare() whatever the state.
  if (info.bMediaShareState == 0 && !isStart) {
    stopMediaShare();
    return -1;
  }
  // A state change while the audio plays changes nothing.
  if (!isStart && audioSourceId_ != 0) {
    // States 1 and 2 answer 0. Another state, such as 3, answers -1 but leaves the audio playing.
    return info.bMediaShareState == 1 || info.bMediaShareState == 2 ? 0 : -1;
  }
  return startMediaShare(info);
}

int64_t MediaShareAdaptor::startMediaShare(const MediaShareInfo& info) {
  // The old share is stopped while info_ still names its user and ids; after the assignment the
  // stop calls would name the new share's streams.
  if (info_.nShareUserID != 0) stopMediaShare();
  info_ = info;
  return startRecvMedia();
}

void MediaShareAdaptor::stopMediaShare() {
  stopRecvMedia();
  clearInfo();
}

int64_t MediaShareAdaptor::startRecvMedia() {
  stopRecvMedia();
  const bool audio = info_.nShareUserID != 0 && info_.bAudioShareID != 0;
  const bool video = info_.nShareUserID != 0 && info_.bVideoShareID != 0;
  if (!audio && !video) return -1;
  const int64_t a = audio ? startRecvShareAudio() : -1;
  bool videoStarted = false;
  // Video is started only while the app is active; otherwise it takes a later startVideoShare().
  if (video && app_->isAppActived()) videoStarted = startRecvShareVideo() == 0;
  // One started stream is enough for 0. When neither started, the audio's result is the answer: a
  // share with video alone whose render fails with -3 answers -1, because a was never changed from
  // -1.
  return a == 0 || videoStarted ? 0 : a;
}

void MediaShareAdaptor::stopRecvMedia() {
  isGetData_ = false;
  stopVideoShare();
  stopAudioShare();
}

int64_t MediaShareAdaptor::startAudioShare() {
  if (info_.nShareUserID == 0 || info_.bAudioShareID == 0) return -1;
  return startRecvShareAudio();
}

int64_t MediaShareAdaptor::startVideoShare() {
  if (info_.nShareUserID == 0 || info_.bVideoShareID == 0) return -1;
  return startRecvShareVideo();
}

int64_t MediaShareAdaptor::startRecvShareAudio() {
  // A source still held (a second start) is let go before a new one is made.
  if (audioSourceId_ != 0) stopAudioShare();
  // The source comes first because the receiver is told which source to play into. If the receiver
  // then fails, the source stays held until stopAudioShare() removes it.
  audioSourceId_ = mediaengine::AddPlaySource();
  if (audioSourceId_ == 0) return -1;
  return mediaengine::StartRecvMedia(static_cast<uint32_t>(info_.nShareUserID), mediaengine::kAudio,
                                     info_.bAudioShareID, static_cast<uint32_t>(audioSourceId_));
}

// Answers -1 when the sharing user is not found, -2 without a render manager, -3 when no render
// was made, and otherwise the receiver's result.
int64_t MediaShareAdaptor::startRecvShareVideo() {
  ConfDataContainerAdaptor* core = ConfDataContainerAdaptor::getInstance();
  RoomUserInfoObj user;
  if (!core->userMgr || !core->userMgr->getUser(info_.nShareUserID, &user)) return -1;
  // A render still held (a second start) goes before a new one is made.
  if (videoRenderId_ != 0) stopVideoShare();
  // The local user's own share is drawn by the manager numbered like its video share id, anyone
  // else's by the remote one. The index is set after the old render is gone, since removing that
  // needed the old index.
  renderManagerIndex_ =
      info_.nShareUserID == core->userMgr->getLocalUserID() ? static_cast<int32_t>(info_.bVideoShareID) : kRemoteRenders;
  IVideoRenderManager* renders = renderManager();
  if (renders == nullptr) return -2;
  WBASE_NOTIFY notify{};
  notify.kind = WBASE_NOTIFY_FUNCTION;
  WBASELIB::SetNotifyFunction(&notify, &MediaShareAdaptor::RenderNotify);
  notify.msgId = kRenderNotifyMsgId;
  notify.user = TargetContext(targetId_);
  uint32_t renderId = 0;
  if (FAILED(renders->AddRender(info_.hWndParent, &notify, &renderId)) || renderId == 0) return -3;
  // Recorded before the receiver starts, so that a render whose receiver fails is still removed by
  // stopVideoShare().
  videoRenderId_ = renderId;
  // The share is drawn in its display mode, and the stored settings keep
  // that mode from now on.
  if (core->config) {
    AVParamObj av;
    if (core->config->ReadAVParam(&av) && av.nVideoDispMode != kShareDisplayMode) {
      av.nVideoDispMode = kShareDisplayMode;
      core->config->WriteAVParam(&av);
    }
  }
  renders->SetDisplayMode(renderId, kShareDisplayMode);
  return mediaengine::StartRecvMedia(static_cast<uint32_t>(info_.nShareUserID), mediaengine::kVideo,
                                     info_.bVideoShareID, renderId);
}

void MediaShareAdaptor::stopAudioShare() {
  if (audioSourceId_ == 0) return;
  if (info_.nShareUserID != 0) {
    mediaengine::StopRecvMedia(static_cast<uint32_t>(info_.nShareUserID), mediaengine::kAudio, info_.bAudioShareID);
  }
  mediaengine::RemovePlaySource(static_cast<uint32_t>(audioSourceId_));
  // The zero makes a second stop return at once.
  audioSourceId_ = 0;
}

void MediaShareAdaptor::stopVideoShare() {
  if (videoRenderId_ == 0) return;
  if (info_.nShareUserID != 0) {
    mediaengine::StopRecvMedia(static_cast<uint32_t>(info_.nShareUserID), mediaengine::kVideo, info_.bVideoShareID);
  }
  // The receiver is stopped before the render it draws into is removed.
  if (IVideoRenderManager* renders = renderManager()) renders->RemoveRender(static_cast<uint32_t>(videoRenderId_));
  videoRenderId_ = 0;
  isGetData_ = false;
}

bool MediaShareAdaptor::mediavideoDataCallback() {
  if (!isGetData_ && getDataBlock_) {
    // The callback runs once per video start. The flag is set before the call, so a notification
    // handled inside the callback does not run it again, and stopping the video clears it. While
    // no callback is set the flag stays false, so one set later still gets the next notification.
    isGetData_ = true;
    getDataBlock_();
  }
  return true;
}

// Forgets the ids without releasing what they stand for, so stopRecvMedia() has to run first.
void MediaShareAdaptor::clearInfo() {
  info_ = MediaShareInfo{};
  audioSourceId_ = 0;
  videoRenderId_ = 0;
  isGetData_ = false;
}

bool MediaShareAdaptor::RenderNotify(uint32_t msgId, uint32_t /*event*/, uint64_t /*param*/, uint64_t /*reserved*/,
                                     void* context) {
  if (msgId != kRenderNotifyMsgId) return true;
  const uint64_t id = TargetId(context);
  platform::MainLoop::Main().Post([id] {
    if (MediaShareAdaptor* adaptor = Targets().find(id)) adaptor->mediavideoDataCallback();
  });
  return true;
}

}  // namespace bridge

#pragma once
// Receives a shared media stream: a participant plays a media file into the
// meeting and its audio and video arrive as that participant's ordinary
// streams under the media ids of the room's media-share state. The adaptor
// plays the audio through a playback source of the audio device, draws the
// video on the app's view through a render, and tells the app once when the
// first picture of each start has been drawn.
//
// Main thread only. The render's notifications arrive on the render thread
// and are scheduled onto the main loop; they reach the adaptor only while it
// is alive.
#include <cstdint>
#include <functional>
#include <memory>

#include "bridge/nativeviewhandle.h"

struct IVideoRenderManager;

namespace bridge {

// Whether the app is in the foreground (video is drawn only then).
class AppActiveState {
 public:
  virtual ~AppActiveState() = default;
  virtual bool isAppActived() { return true; }
};

// Answers "active" until the app shell is set up.
class AppActiveStateStandIn : public AppActiveState {};

// The share being received, also the room's report of a share.
struct MediaShareInfo {
  uint64_t nShareUserID = 0;  // 0: no share
  uint8_t bAudioShareID = 0;  // 0: no audio
  uint8_t bVideoShareID = 0;  // 0: no video
  uint8_t bMediaShareState = 0;  // 0: ended
  NativeViewHandle* hWndParent = nullptr;  // the view the video is drawn on
};

class MediaShareAdaptor {
 public:
  // Message id of the render's notifications.
  static constexpr uint32_t kRenderNotifyMsgId = 200;
  // Display mode the shared video is drawn (and stored) with.
  static constexpr int32_t kShareDisplayMode = 3;

  // A missing app state is its stand-in.
  explicit MediaShareAdaptor(std::shared_ptr<AppActiveState> app = nullptr);
  // Releases what is still received (streams, source, render).
  ~MediaShareAdaptor();
  MediaShareAdaptor(const MediaShareAdaptor&) = delete;
  MediaShareAdaptor& operator=(const MediaShareAdaptor&) = delete;

  // A change of the room's share: -1 after an end (everything stopped); 0
  // for a state change while the audio plays; else startMediaShare's result.
  int64_t OnMediaShareInfo(const MediaShareInfo& info, bool isStart);
  // Stops a share being received, keeps the new one, starts receiving it.
  int64_t startMediaShare(const MediaShareInfo& info);
  // Stops receiving and forgets the share.
  void stopMediaShare();
  // 0 when the audio or the video started; -1 with nothing to receive, else
  // the audio's result.
  int64_t startRecvMedia();
  // Releases the streams, the source and the render; keeps the share.
  void stopRecvMedia();
  int64_t startAudioShare();
  int64_t startVideoShare();
  // -1 without a playback source, else the media processor's result.
  int64_t startRecvShareAudio();
  // -1 unknown user, -2 no render manager, -3 no render, else the media
  // processor's result.
  int64_t startRecvShareVideo();
  void stopAudioShare();
  void stopVideoShare();
  // A render notification on the main thread: runs getDataBlock for the
  // first one after a start. Always true.
  bool mediavideoDataCallback();
  bool isGetMediaData() const { return isGetData_; }
  void clearInfo();

  const MediaShareInfo& info() const { return info_; }
  void setInfo(const MediaShareInfo& info) { info_ = info; }
  uint64_t int_AudioSourceID() const { return audioSourceId_; }
  void setInt_AudioSourceID(uint64_t id) { audioSourceId_ = id; }
  int64_t nVideoRenderID() const { return videoRenderId_; }
  void setNVideoRenderID(int64_t id) { videoRenderId_ = id; }
  const std::function<void()>& getDataBlock() const { return getDataBlock_; }
  void setGetDataBlock(std::function<void()> block) { getDataBlock_ = std::move(block); }

 private:
  static bool RenderNotify(uint32_t msgId, uint32_t event, uint64_t param, uint64_t reserved, void* context);

  std::shared_ptr<AppActiveState> app_;
  uint64_t targetId_;  // what the render's notifications carry
  bool isGetData_ = false;
  MediaShareInfo info_;
  // Which render manager holds the render: the local one of this index
  // for the local user's share, kRemoteRenders for the remote one. Asked
  // of the container again when the render goes, so that nothing dangles
  // past a room.
  static constexpr int32_t kRemoteRenders = -1;
  int32_t renderManagerIndex_ = kRemoteRenders;
  IVideoRenderManager* renderManager() const;
  uint64_t audioSourceId_ = 0;
  int64_t videoRenderId_ = 0;
  std::function<void()> getDataBlock_;
};

}  // namespace bridge

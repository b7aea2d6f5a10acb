#pragma once
// The app's handle on one of the engine's video render managers: the
// container's render manager for remote video (index 0) or the render
// manager of a local video index (the camera's preview). A render is added
// on a native view and gets an id; the media processor feeds a received
// stream into it by that id.
//
// The engine reports each render's events by calling a plain function on
// its render thread. The adaptor finds itself by its id in a process-wide
// registry of live adaptors (under a lock) and hands the event to the main
// loop without waiting; there it reaches the adaptor's target, unless the
// adaptor has gone in the meantime. The notification path allocates nothing
// once its queues have grown to the burst they meet.
//
// Every render operation reads the render manager afresh (it follows the
// container when the container recreates its render managers) and answers
// 0 without an engine call while there is none. Otherwise the answer is
// the engine's 32-bit result widened with its sign. Main thread only.
#include <cstdint>
#include <memory>
#include <string>

struct IVideoRenderManager;
class IPlaySyncTime;
namespace platform::video {
class NativeView;
}

namespace bridge {

// One render event, as the engine reported it.
struct RenderNotification {
  uint64_t nMsgID = 0;      // 200 for a render
  uint64_t wParam = 0;      // the event (32 bits)
  uint64_t lParam = 0;      // its parameter (32 bits)
  uint64_t dwReserved = 0;  // the reserved word (64 bits)
};

// Receives the render events of the renders added through an adaptor, on
// the main loop. Held weakly.
class VideoRenderTarget {
 public:
  virtual ~VideoRenderTarget() = default;
  virtual void onRenderNotify(const RenderNotification& /*notification*/) {}
};

// Supplies the engine's play-time clock for setSyncTime; the default
// supplies none.
class PlaySyncTimeAdaptor {
 public:
  virtual ~PlaySyncTimeAdaptor() = default;
  virtual IPlaySyncTime* getPlaySyncTimePtr() const { return nullptr; }
};

// The state of one render.
struct VideoRender_StateObj {
  int32_t nFrameRate = 0;  // frames per second
  int32_t nBitrate = 0;
  int32_t nEncoderID = 0;  // the codec of the stream
  uint64_t dwWidth = 0;    // pixels
  uint64_t dwHeight = 0;   // pixels
};

// A rectangle of a view in points.
struct RenderViewRect {
  double x = 0;
  double y = 0;
  double width = 0;
  double height = 0;
};

class VideoRenderManagerAdaptor {
 public:
  // The message id of a render's events.
  static constexpr uint32_t kRenderNotifyMsgId = 200;
  // Texts reach the engine cut to this many characters.
  static constexpr size_t kTextMaxChars = 255;

  // Registers the adaptor; index 0, no render manager yet.
  VideoRenderManagerAdaptor();
  // Unregisters it: events still on their way are dropped. Renders added
  // through it stay; their owner removes them.
  ~VideoRenderManagerAdaptor();
  VideoRenderManagerAdaptor(const VideoRenderManagerAdaptor&) = delete;
  VideoRenderManagerAdaptor& operator=(const VideoRenderManagerAdaptor&) = delete;

  // Chooses the container's remote render manager; true when there is one.
  bool setForRemoteRenderManager();
  // Chooses the render manager of that local video index (0: the remote
  // one); true when there is one.
  bool setLocalRenderManagerWithIndex(uint64_t index);
  // Follows the container (index 0: its remote render manager; a positive
  // index: its render manager of that index; a negative index keeps what
  // was set), then answers the render manager in use.
  IVideoRenderManager* videoRenderManager();
  void checkCurrentVideoRender();
  void setVideoRenderManager(IVideoRenderManager* manager) { videoRenderManager_ = manager; }
  int64_t index() const { return index_; }
  void setIndex(int64_t index) { index_ = index; }
  std::weak_ptr<VideoRenderTarget> target() const;
  void setTarget(std::weak_ptr<VideoRenderTarget> target);

  // Adds a render on the view; the events of every render added through
  // this adaptor go to the target of the latest addRender. The render id,
  // 0 when none was made.
  uint64_t addRender(platform::video::NativeView* view, std::weak_ptr<VideoRenderTarget> target);
  // These three also answer 0 without an engine call while the container
  // has no remote render manager, whichever render manager is in use.
  int64_t removeRender(uint64_t renderId);
  int64_t pauseRender(uint64_t renderId, bool pause);
  int64_t setDisplayMode(uint64_t renderId, int32_t mode);
  int64_t setSyncTime(uint64_t renderId, const PlaySyncTimeAdaptor* syncTime);
  int64_t write(uint64_t renderId, const uint8_t* data, uint64_t dataLen);
  // Left = x, top = y, right = x + width, bottom = y + height, each cut
  // toward zero to 32 bits (a value that is not a number counts as 0, one
  // beyond the 32-bit range as its nearest end).
  int64_t setRenderPos(uint64_t renderId, const RenderViewRect& rect);
  int64_t show(uint64_t renderId, bool showOrNot);
  // Texts: at most kTextMaxChars characters; malformed UTF-8 is cut where
  // it goes wrong.
  int64_t showText(uint64_t renderId, const std::string& text);
  int64_t showText2(uint64_t renderId, const std::string& text, uint64_t color, int32_t num, int32_t den,
                    int32_t xPos, int32_t yPos);
  int64_t showText3(uint64_t renderId, int32_t textIndex, const std::string& text, uint64_t color, int32_t num,
                    int32_t den, int32_t xPos, int32_t yPos);
  // The render managers have no redraw of their own: answers "not
  // implemented" (0x80004001) when there is a render manager.
  int64_t onDraw(uint64_t renderId);
  int64_t savePicture(uint64_t renderId, const std::string& filePath);
  // The engine is asked even without an object; with one, its five values
  // are set from the answer whatever the result.
  int64_t getState(uint64_t renderId, VideoRender_StateObj* state);
  // The last key frame of the render into buffer; *size: in the buffer's
  // capacity, out the frame's size (a missing size is the engine's error).
  int64_t readLastFrame(uint64_t renderId, uint8_t* buffer, uint64_t* size);
  int64_t setRenderWnd(uint64_t renderId, platform::video::NativeView* view);
  // Registers nothing; 0.
  int64_t setRawDataCallback(uint64_t renderId, std::weak_ptr<VideoRenderTarget> target);

  // The engine's notification function (a render thread calls it with the
  // context of the adaptor's record): false when no live adaptor has that
  // context, else the event is on its way to the main loop.
  static bool OnRenderNotify(uint32_t msgId, uint32_t event, uint64_t param, uint64_t reserved, void* context);

  struct Channel;

 private:
  IVideoRenderManager* videoRenderManager_ = nullptr;
  int64_t index_ = 0;
  std::shared_ptr<Channel> channel_;
};

}  // namespace bridge

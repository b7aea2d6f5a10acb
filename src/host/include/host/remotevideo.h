#pragma once
// The other participants' cameras on screen: one view per received stream
// (a window of its own under an X display, else an off-screen view whose
// pictures can be read back and dumped), a decoding render of the room's
// remote render manager (through the bridge's render adaptor) drawing into
// it, and the room receiving the stream into that render. Also counts, per
// stream, the frames received, decoded and drawn.
//
// Used on the main thread only; the counts are updated by the renders' own
// threads.
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <utility>
#include <vector>

#include "bridge/videorenderadaptor.h"

namespace platform::video {
class NativeView;
}

namespace host {

class RemoteVideo {
 public:
  // How the room starts and stops receiving a user's camera into a render.
  using StartReceiving = std::function<bool(uint32_t userId, uint32_t renderId, uint32_t channelId)>;
  using StopReceiving = std::function<void(uint32_t userId, uint32_t channelId)>;

  // The size of each stream's view, in pixels.
  static constexpr int kViewWidth = 640;
  static constexpr int kViewHeight = 480;

  // Works on the room's remote render manager of the moment.
  RemoteVideo(StartReceiving start, StopReceiving stop);
  ~RemoteVideo();
  RemoteVideo(const RemoteVideo&) = delete;
  RemoteVideo& operator=(const RemoteVideo&) = delete;

  // Whether the room has a render manager for the others' video.
  bool HasRenders();

  // Shows a user's camera: makes its view and render and starts receiving.
  // Nothing when it is shown already; false when it could not be set up
  // (nothing is left behind then).
  bool Show(uint32_t userId, uint32_t channelId);
  // Stops receiving a camera and removes its render and view.
  void Hide(uint32_t userId, uint32_t channelId);
  void HideUser(uint32_t userId);
  void HideAll();

  struct Counts {
    uint64_t received = 0;  // frames written into the render
    uint64_t decoded = 0;   // pictures decoded
    uint64_t drawn = 0;     // decoded pictures the view presented
  };
  struct Stream {
    uint32_t userId = 0;
    uint32_t channelId = 0;
    uint32_t renderId = 0;
  };
  // The streams shown, ordered by user and camera.
  std::vector<Stream> Streams() const;
  // A shown stream's counts (zero when not shown).
  Counts CountsOf(uint32_t userId, uint32_t channelId) const;
  // A shown stream's render (0 when not shown).
  uint32_t RenderOf(uint32_t userId, uint32_t channelId) const;

 private:
  struct Shown;
  using Key = std::pair<uint32_t, uint32_t>;
  void Remove(std::map<Key, std::unique_ptr<Shown>>::iterator it);

  // Mutable: reading a render's figures follows the container.
  mutable bridge::VideoRenderManagerAdaptor renders_;
  StartReceiving start_;
  StopReceiving stop_;
  std::map<Key, std::unique_ptr<Shown>> shown_;
  int viewsMade_ = 0;
};

}  // namespace host

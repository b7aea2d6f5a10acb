#pragma once
// What a render of a video render manager adaptor has taken in and
// decoded: figures that its events do not carry, for a client that reports
// per stream how many frames arrived, were decoded and were drawn.
#include <atomic>
#include <cstdint>
#include <functional>

#include "bridge/videorenderadaptor.h"

struct BITMAPINFOHEADER;

namespace bridge {

// Frames written into the render since it was added; 0 for an unknown
// render, without a render manager, or for one that does not count them.
// Main thread.
uint64_t framesReceived(VideoRenderManagerAdaptor& renders, uint64_t renderId);

// Counts the pictures one render decodes. Attached on the main thread;
// counted on the render's own thread. Must outlive the render it is
// attached to (remove the render first).
class DecodedPictureCounter {
 public:
  // onPicture: called on the render's thread with the count so far, for
  // each decoded picture before it is drawn; must return quickly.
  explicit DecodedPictureCounter(std::function<void(uint64_t count)> onPicture = {})
      : onPicture_(std::move(onPicture)) {}
  DecodedPictureCounter(const DecodedPictureCounter&) = delete;
  DecodedPictureCounter& operator=(const DecodedPictureCounter&) = delete;

  // False without a render manager or when it refuses the render.
  bool attach(VideoRenderManagerAdaptor& renders, uint64_t renderId);
  uint64_t count() const { return count_.load(std::memory_order_relaxed); }

 private:
  static void OnPicture(void* user, const BITMAPINFOHEADER* format, const uint8_t* picture, uint32_t length);

  std::function<void(uint64_t)> onPicture_;
  std::atomic<uint64_t> count_{0};
};

}  // namespace bridge

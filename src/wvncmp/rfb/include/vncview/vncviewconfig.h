#pragma once
// The viewer's configuration record, as the app fills it, and the sink the
// owner may give the viewer for pictures and coded data it takes itself.
#include <cstdint>

namespace vncview {

// A rectangle in the parent view: left, top, right, bottom.
struct ViewRect {
  int32_t left = 0;
  int32_t top = 0;
  int32_t right = 0;
  int32_t bottom = 0;
  bool operator==(const ViewRect&) const = default;
};

struct VNCViewConfig {
  void* hWndParent = nullptr;  // the view the view window attaches to; null for none
  ViewRect rcView;             // the view rectangle in the parent
  uint8_t bSendKeyboardEvent = 0;
  uint8_t bSendPointerEvent = 0;
  uint8_t bSendClipboard = 0;
  uint8_t bServerCutText = 0;
  void* hWndViewer = nullptr;  // the viewer's own view, filled in by GetConfig
  uint8_t bEnableMouseAutoScroll = 0;
  uint32_t nZoomPercent = 0;
  uint8_t bViewExtraFlag = 0;
  bool operator==(const VNCViewConfig&) const = default;
};

// Render modes given with the data sink.
inline constexpr uint32_t kRenderPassThrough = 1;  // nothing drawn; coded data to the sink
inline constexpr uint32_t kRenderMemory = 2;       // the memory view hands pictures to the sink

class IVncViewDataSink {
 public:
  // One refreshed picture of the memory view: I420, width x height.
  virtual int OnPicture(int width, int height, uint32_t byteCount, const uint8_t* i420) = 0;
  // One coded video frame behind its 8-byte header (pass-through mode).
  virtual int OnVideoFrame(const uint8_t* data, uint32_t length) = 0;
  // One block of decoded pixels behind its 18-byte header (pass-through mode).
  virtual int OnPixels(const uint8_t* data, uint32_t length) = 0;

 protected:
  ~IVncViewDataSink() = default;
};

}  // namespace vncview

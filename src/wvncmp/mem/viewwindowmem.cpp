/*
 * Ties the stored framebuffer to the renderer and answers questions about size and visible area.
 * startOutput and resizeOutput give the renderer the picture format, and refresh then pushes the
 * stored pixels through it to sink_. Reported sizes are the renderer's output, so they can be one
 * less than the desktop's.
 */
#include "viewwindowmem.h"

#include "viewlog.h"

namespace vncview::mem {

CViewWindowMem::CViewWindowMem(CViewWindow::Callback* callback, void* window, IVncViewDataSink* sink)
    : FramebufferViewWindow(callback, "CViewWindowMem"), window_(window), sink_(sink) {
  VNCVIEW_LOG("Construct CViewWindowMem object.\n");
}

CViewWindowMem::~CViewWindowMem() { VNCVIEW_LOG("Deconstruct CViewWindowMem object.\n"); }

void CViewWindowMem::startOutput(int width, int height) {
  // The reset comes first because it reapplies the renderer's earlier format; the new size must be
  // set last to win.
  renderer_.resetForWindow(window_);
  renderer_.SetVideoFormat(Rgb565Picture(BITMAPINFOHEADER{}, width, height));
}

void CViewWindowMem::resizeOutput(int width, int height) {
  renderer_.SetVideoFormat(Rgb565Picture(BITMAPINFOHEADER{}, width, height));
}

void CViewWindowMem::setViewRect(const ViewRect& r) {
  if (started()) {
    refresh();
  } else {
    pendingRect_ = r;
  }
}

ViewRect CViewWindowMem::getViewRect() { return started() ? renderer_.getVisibleRect() : pendingRect_; }

void CViewWindowMem::setParentWindow(void* parent, uint32_t, IVncViewDataSink*) {
  if (parent == window_) return;
  window_ = parent;
  renderer_.resetForWindow(parent);
  if (buffer_.hasData()) refresh();
}

void CViewWindowMem::getDisplaySize(int* width, int* height) {
  int w = 0, h = 0;
  if (started()) renderer_.getOutputSize(&w, &h);
  if (width) *width = w;
  if (height) *height = h;
}

bool CViewWindowMem::View(uint32_t* wParam, uint32_t* lParam) {
  if (!started()) return false;
  const ViewRect rect = renderer_.getVisibleRect();
  // A change is reported once: lastViewRect_ remembers the rectangle, so the next call returns
  // false until it differs again.
  if (rect == lastViewRect_) return false;
  lastViewRect_ = rect;
  int w = 0, h = 0;
  renderer_.getOutputSize(&w, &h);
  const uint32_t rw = static_cast<uint32_t>(rect.right - rect.left);
  const uint32_t rh = static_cast<uint32_t>(rect.bottom - rect.top);
  // Width goes in the high 16 bits and height in the low ones, so 1280x720 gives 0x050002D0.
  if (wParam) *wParam = (static_cast<uint32_t>(w) << 16) | static_cast<uint32_t>(h);
  if (lParam) *lParam = (rw << 16) | (rh & 0xFFFF);
  VNCVIEW_LOG("CViewWindowMem::View Size Changed,w = %d %d,h = %d %d.\n", static_cast<int>(rw), w,
              static_cast<int>(rh), h);
  return true;
}

void CViewWindowMem::refresh() {
  if (!started() || !buffer_.hasData()) return;
  // The renderer reads a whole picture of its input size.
  if (buffer_.pixelBytes() < renderer_.inputFormat().biSizeImage) return;
  renderer_.drawFrame(buffer_.pixels(), sink_);
}

}  // namespace vncview::mem

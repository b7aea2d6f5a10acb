/*
 * Passes a framebuffer's pictures and the wanted view rectangle on to the render object. Nothing
 * reaches a GL view until startOutput runs; a rectangle or parent set earlier is kept in
 * pendingDstRect_ or parentWnd_ and applied there. Afterwards new rectangles, parent changes and
 * refreshes all end in drawBuffer, which sends the whole picture again.
 */
#include "viewwindowios.h"

#include "viewlog.h"

namespace vncview::ios {

CViewWindowIos::CViewWindowIos(CViewWindow::Callback* callback, void* parent, platform::MainLoop* loop)
    : FramebufferViewWindow(callback, "CViewWindowIos"), parentWnd_(parent), render_(loop) {
  VNCVIEW_LOG("Construct CViewWindowIOS object.\n");
}

CViewWindowIos::~CViewWindowIos() {
  render_.ReleaseNativeWindow();
  VNCVIEW_LOG("Deconstruct CViewWindowIos object.\n");
}

// The order matters: creating the window clears the render object's format, and setting the format
// resets its rectangle to the whole drawable. The pending rectangle must therefore go in last.
void CViewWindowIos::startOutput(int width, int height) {
  render_.CreateNativeWindow(parentWnd_);
  render_.SetVideoFormat(Rgb565Picture(render_.GetRenderFormat(), width, height));
  render_.SetDstRect(&pendingDstRect_);
}

void CViewWindowIos::resizeOutput(int width, int height) {
  render_.SetVideoFormat(Rgb565Picture(render_.GetRenderFormat(), width, height));
}

void CViewWindowIos::drawBuffer() {
  // The render object reads a whole picture of its input size.
  if (!buffer_.hasData() || buffer_.pixelBytes() < render_.inputFormat().biSizeImage) return;
  render_.Draw(buffer_.pixels());
}

void CViewWindowIos::setViewRect(const ViewRect& r) {
  if (!started()) {
    pendingDstRect_ = r;
    return;
  }
  render_.SetDstRect(&r);
  drawBuffer();
}

ViewRect CViewWindowIos::getViewRect() { return started() ? render_.GetDstRect() : pendingDstRect_; }

void CViewWindowIos::setParentWindow(void* parent, uint32_t, IVncViewDataSink*) {
  parentWnd_ = parent;
  if (started()) render_.SetParentWnd(parent);
  if (buffer_.hasData()) {
    refresh();
    VNCVIEW_LOG("change parent wnd %d, redraw it.\n", parent != nullptr ? 1 : 0);
  }
}

void CViewWindowIos::getDisplaySize(int* width, int* height) {
  int w = 0, h = 0;
  // Without an output or a GL view the caller gets 0 x 0 rather than stale numbers.
  if (started() && !render_.GetWindowSize(&w, &h)) w = h = 0;
  if (width) *width = w;
  if (height) *height = h;
}

// Polls for a changed layout and returns true once per change. CheckWindowSize comes first because
// it may lay out again and so alter the rectangle read next.
bool CViewWindowIos::View(uint32_t* wParam, uint32_t* lParam) {
  if (!started()) return false;
  int W = 0, H = 0;
  if (!render_.CheckWindowSize(&W, &H)) return false;
  const ViewRect dst = render_.GetDstRect();
  if (dst == lastDstRect_) return false;
  lastDstRect_ = dst;
  const uint32_t dw = static_cast<uint32_t>(dst.right - dst.left);
  const uint32_t dh = static_cast<uint32_t>(dst.bottom - dst.top);
  // Width goes in the high half and height in the low half: 1024 x 768 gives 0x04000300.
  if (wParam) *wParam = (static_cast<uint32_t>(W) << 16) | static_cast<uint32_t>(H);
  if (lParam) *lParam = (dw << 16) | (dh & 0xFFFF);
  VNCVIEW_LOG("CViewWindowIos::View Size Changed,w = %d %d,h = %d %d.\n", static_cast<int>(dw), W,
              static_cast<int>(dh), H);
  return true;
}

void CViewWindowIos::refresh() {
  if (started()) drawBuffer();
}

}  // namespace vncview::ios

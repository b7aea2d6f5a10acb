#include "viewwindowios.h"

#include <cstring>

#include "viewlog.h"

namespace vncview::ios {

namespace {

BITMAPINFOHEADER Rgb565Format(const BITMAPINFOHEADER& render, int width, int height) {
  BITMAPINFOHEADER f = render;
  f.biSize = 40;
  f.biPlanes = 1;
  f.biBitCount = 16;
  f.biCompression = kBiRGB;
  f.biWidth = width;
  f.biHeight = height;
  f.biSizeImage = static_cast<uint32_t>(static_cast<uint64_t>(width > 0 ? width : 0) * (height > 0 ? height : 0) * 2);
  return f;
}

}  // namespace

CViewWindowIos::CViewWindowIos(CViewWindow::Callback* callback, void* parent, platform::MainLoop* loop)
    : callback_(callback), parentWnd_(parent), render_(loop) {
  VNCVIEW_LOG("Construct CViewWindowIOS object.\n");
}

CViewWindowIos::~CViewWindowIos() {
  render_.ReleaseNativeWindow();
  VNCVIEW_LOG("Deconstruct CViewWindowIos object.\n");
}

rfb::PixelFormat CViewWindowIos::getNativePixelFormat() { return NativeRgb565(); }

void CViewWindowIos::firstDrawing() {
  if (initialised_) return;
  initialised_ = true;
  render_.CreateNativeWindow(parentWnd_);
  render_.SetVideoFormat(Rgb565Format(render_.GetRenderFormat(), pendingWidth_, pendingHeight_));
  render_.SetDstRect(&pendingDstRect_);
  buffer_.setPF(buffer_.getInPF(), getNativePixelFormat());
}

void CViewWindowIos::drawBuffer() {
  // The render object reads a whole picture of its input size.
  if (!buffer_.hasData() || buffer_.pixelBytes() < render_.inputFormat().biSizeImage) return;
  render_.Draw(buffer_.pixels());
}

void CViewWindowIos::setPF(const rfb::PixelFormat& pf) {
  if (pf != buffer_.getInPF()) setCursorShape(0, 0, rfb::Point(), nullptr, nullptr);
  if (initialised_) {
    buffer_.setPF(pf, getNativePixelFormat());
  } else {
    buffer_.setInPF(pf);
  }
}

void CViewWindowIos::setSize(int width, int height) {
  buffer_.setSize(width, height);
  if (initialised_) {
    render_.SetVideoFormat(Rgb565Format(render_.GetRenderFormat(), width, height));
  } else {
    pendingWidth_ = width;
    pendingHeight_ = height;
  }
  VNCVIEW_LOG("CViewWindowIos::setSize,w = %d,h = %d.\n", width, height);
}

void CViewWindowIos::setColourMapEntry(int index, uint16_t red, uint16_t green, uint16_t blue) {
  buffer_.setColourMapEntry(index, red, green, blue);
}

void CViewWindowIos::setCursorShape(int width, int height, const rfb::Point& hotspot, const void* data,
                                    const void* mask) {
  cursor_.hotspot = hotspot;
  cursor_.setSize(width, height);
  cursor_.setPF(buffer_.getInPF());
  if (data) cursor_.putImage(cursor_.getRect(), data, 0);
  if (mask && cursor_.mask && cursor_.maskLen() > 0)
    std::memcpy(cursor_.mask, mask, static_cast<size_t>(cursor_.maskLen()));
  cursor_.crop();
}

void CViewWindowIos::fillSolid(const rfb::Rect& r, uint32_t pixel) {
  firstDrawing();
  buffer_.fillSolid(r, pixel);
}

int CViewWindowIos::putImage(const rfb::Rect& r, const void* pixels, const rfb::RectDataInfo&) {
  firstDrawing();
  buffer_.putImageTranslated(r, pixels, 0);
  return 0;
}

void CViewWindowIos::copyArea(const rfb::Rect& r, int srcX, int srcY) {
  firstDrawing();
  buffer_.copyArea(r, rfb::Point(r.tl.x - srcX, r.tl.y - srcY));
}

void CViewWindowIos::setViewRect(const ViewRect& r) {
  if (!initialised_) {
    pendingDstRect_ = r;
    return;
  }
  render_.SetDstRect(&r);
  drawBuffer();
}

ViewRect CViewWindowIos::getViewRect() { return initialised_ ? render_.GetDstRect() : pendingDstRect_; }

void CViewWindowIos::setParentWindow(void* parent, uint32_t, IVncViewDataSink*) {
  parentWnd_ = parent;
  if (initialised_) render_.SetParentWnd(parent);
  if (buffer_.hasData()) {
    refresh();
    VNCVIEW_LOG("change parent wnd %d, redraw it.\n", parent != nullptr ? 1 : 0);
  }
}

void CViewWindowIos::getDisplaySize(int* width, int* height) {
  int w = 0, h = 0;
  if (initialised_ && !render_.GetWindowSize(&w, &h)) w = h = 0;
  if (width) *width = w;
  if (height) *height = h;
}

bool CViewWindowIos::View(uint32_t* wParam, uint32_t* lParam) {
  if (!initialised_) return false;
  int W = 0, H = 0;
  if (!render_.CheckWindowSize(&W, &H)) return false;
  const ViewRect dst = render_.GetDstRect();
  if (dst == lastDstRect_) return false;
  lastDstRect_ = dst;
  const uint32_t dw = static_cast<uint32_t>(dst.right - dst.left);
  const uint32_t dh = static_cast<uint32_t>(dst.bottom - dst.top);
  if (wParam) *wParam = (static_cast<uint32_t>(W) << 16) | static_cast<uint32_t>(H);
  if (lParam) *lParam = (dw << 16) | (dh & 0xFFFF);
  VNCVIEW_LOG("CViewWindowIos::View Size Changed,w = %d %d,h = %d %d.\n", static_cast<int>(dw), W,
              static_cast<int>(dh), H);
  return true;
}

void CViewWindowIos::refresh() {
  if (initialised_) drawBuffer();
}

}  // namespace vncview::ios

#include "viewwindowmem.h"

#include <cstring>

#include "viewlog.h"

namespace vncview::mem {

namespace {

BITMAPINFOHEADER Rgb16Format(int width, int height) {
  BITMAPINFOHEADER f{};
  f.biSize = 40;
  f.biWidth = width;
  f.biHeight = height;
  f.biPlanes = 1;
  f.biBitCount = 16;
  f.biCompression = kBiRGB;
  f.biSizeImage = static_cast<uint32_t>(static_cast<uint64_t>(width > 0 ? width : 0) * (height > 0 ? height : 0) * 2);
  return f;
}

}  // namespace

CViewWindowMem::CViewWindowMem(CViewWindow::Callback* callback, void* window, IVncViewDataSink* sink)
    : callback_(callback), window_(window), sink_(sink) {
  VNCVIEW_LOG("Construct CViewWindowMem object.\n");
}

CViewWindowMem::~CViewWindowMem() { VNCVIEW_LOG("Deconstruct CViewWindowMem object.\n"); }

rfb::PixelFormat CViewWindowMem::getNativePixelFormat() { return NativeRgb565(); }

void CViewWindowMem::start() {
  if (started_) return;
  started_ = true;
  renderer_.resetForWindow(window_);
  renderer_.SetVideoFormat(Rgb16Format(pendingWidth_, pendingHeight_));
  buffer_.setPF(buffer_.getInPF(), getNativePixelFormat());
}

void CViewWindowMem::setPF(const rfb::PixelFormat& pf) {
  if (pf != buffer_.getInPF()) setCursorShape(0, 0, rfb::Point(), nullptr, nullptr);
  if (started_) {
    buffer_.setPF(pf, getNativePixelFormat());
  } else {
    buffer_.setInPF(pf);
  }
}

void CViewWindowMem::setSize(int width, int height) {
  buffer_.setSize(width, height);
  if (started_) {
    renderer_.SetVideoFormat(Rgb16Format(width, height));
  } else {
    pendingWidth_ = width;
    pendingHeight_ = height;
  }
  VNCVIEW_LOG("CViewWindowMem::setSize,w = %d,h = %d.\n", width, height);
}

void CViewWindowMem::setColourMapEntry(int index, uint16_t red, uint16_t green, uint16_t blue) {
  buffer_.setColourMapEntry(index, red, green, blue);
}

void CViewWindowMem::setCursorShape(int width, int height, const rfb::Point& hotspot, const void* data,
                                    const void* mask) {
  cursor_.hotspot = hotspot;
  cursor_.setSize(width, height);
  cursor_.setPF(buffer_.getInPF());
  if (data) cursor_.putImage(cursor_.getRect(), data, 0);
  if (mask && cursor_.mask && cursor_.maskLen() > 0)
    std::memcpy(cursor_.mask, mask, static_cast<size_t>(cursor_.maskLen()));
  cursor_.crop();
}

void CViewWindowMem::fillSolid(const rfb::Rect& r, uint32_t pixel) {
  start();
  buffer_.fillSolid(r, pixel);
}

int CViewWindowMem::putImage(const rfb::Rect& r, const void* pixels, const rfb::RectDataInfo&) {
  start();
  buffer_.putImageTranslated(r, pixels, 0);
  return 0;
}

void CViewWindowMem::copyArea(const rfb::Rect& r, int srcX, int srcY) {
  start();
  buffer_.copyArea(r, rfb::Point(r.tl.x - srcX, r.tl.y - srcY));
}

void CViewWindowMem::setViewRect(const ViewRect& r) {
  if (started_) {
    refresh();
  } else {
    pendingRect_ = r;
  }
}

ViewRect CViewWindowMem::getViewRect() { return started_ ? renderer_.getVisibleRect() : pendingRect_; }

void CViewWindowMem::setParentWindow(void* parent, uint32_t, IVncViewDataSink*) {
  if (parent == window_) return;
  window_ = parent;
  renderer_.resetForWindow(parent);
  if (buffer_.hasData()) refresh();
}

void CViewWindowMem::getDisplaySize(int* width, int* height) {
  int w = 0, h = 0;
  if (started_) renderer_.getOutputSize(&w, &h);
  if (width) *width = w;
  if (height) *height = h;
}

bool CViewWindowMem::View(uint32_t* wParam, uint32_t* lParam) {
  if (!started_) return false;
  const ViewRect rect = renderer_.getVisibleRect();
  if (rect == lastViewRect_) return false;
  lastViewRect_ = rect;
  int w = 0, h = 0;
  renderer_.getOutputSize(&w, &h);
  const uint32_t rw = static_cast<uint32_t>(rect.right - rect.left);
  const uint32_t rh = static_cast<uint32_t>(rect.bottom - rect.top);
  if (wParam) *wParam = (static_cast<uint32_t>(w) << 16) | static_cast<uint32_t>(h);
  if (lParam) *lParam = (rw << 16) | (rh & 0xFFFF);
  VNCVIEW_LOG("CViewWindowMem::View Size Changed,w = %d %d,h = %d %d.\n", static_cast<int>(rw), w,
              static_cast<int>(rh), h);
  return true;
}

void CViewWindowMem::refresh() {
  if (!started_ || !buffer_.hasData()) return;
  // The renderer reads a whole picture of its input size.
  if (buffer_.pixelBytes() < renderer_.inputFormat().biSizeImage) return;
  renderer_.drawFrame(buffer_.pixels(), sink_);
}

}  // namespace vncview::mem

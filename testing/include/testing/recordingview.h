#pragma once
// A screen-share view window for tests: it keeps the framebuffer in the
// connection's format, packed row by row, as the test server keeps its own,
// and hands out the connection's input callback so that a test can act as
// the user at the view. The newest view is the current one (one viewer per
// test at a time). Header-only; tests that use it link the viewer module.
#include <cstdint>
#include <cstring>
#include <mutex>
#include <vector>

#include "vncview/viewwindow.h"

namespace testing_support {

class RecordingView : public vncview::CViewWindow {
 public:
  using Bytes = std::vector<uint8_t>;

  explicit RecordingView(Callback* cb) : cb_(cb) {
    std::lock_guard<std::mutex> lock(Mu());
    Current() = this;
  }
  ~RecordingView() override {
    std::lock_guard<std::mutex> lock(Mu());
    if (Current() == this) Current() = nullptr;
  }
  static Bytes Pixels() {
    std::lock_guard<std::mutex> lock(Mu());
    return Current() ? Current()->fb_ : Bytes{};
  }
  static int Updates() {
    std::lock_guard<std::mutex> lock(Mu());
    return Current() ? Current()->updates_ : 0;
  }
  // The current view's input callback (the connection), or null. The
  // caller keeps the view alive (does not stop the viewer) while using it.
  static Callback* Input() {
    std::lock_guard<std::mutex> lock(Mu());
    return Current() ? Current()->cb_ : nullptr;
  }

  void setZoomPercent(uint32_t) override {}
  void setAutoScroll(bool) override {}
  rfb::PixelFormat getNativePixelFormat() override { return pf_; }
  void* getViewerWindow() override { return this; }
  void setTitle(const char*) override {}
  void setViewParam(int) override {}
  void setPF(const rfb::PixelFormat& pf) override {
    std::lock_guard<std::mutex> lock(Mu());
    pf_ = pf;
    Resize();
  }
  rfb::PixelFormat getPF() override { return pf_; }
  void setSize(int w, int h) override {
    std::lock_guard<std::mutex> lock(Mu());
    w_ = w;
    h_ = h;
    sizeChanged_ = true;
    Resize();
  }
  void setColourMapEntry(int, uint16_t, uint16_t, uint16_t) override {}
  void setCursorShape(int, int, const rfb::Point&, const void*, const void*) override {}
  void updateDone() override {
    std::lock_guard<std::mutex> lock(Mu());
    ++updates_;
  }
  void showServerCutText(const char*, int) override {}
  void fillSolid(const rfb::Rect& r, uint32_t pixel) override {
    std::lock_guard<std::mutex> lock(Mu());
    const int bpp = pf_.bytesPerPixel();
    for (int y = r.tl.y; y < r.br.y; ++y)
      for (int x = r.tl.x; x < r.br.x; ++x) std::memcpy(At(x, y), &pixel, bpp);  // little-endian formats
  }
  int putImage(const rfb::Rect& r, const void* pixels, const rfb::RectDataInfo&) override {
    std::lock_guard<std::mutex> lock(Mu());
    const int bpp = pf_.bytesPerPixel();
    const auto* src = static_cast<const uint8_t*>(pixels);
    for (int y = r.tl.y; y < r.br.y; ++y) {
      std::memcpy(At(r.tl.x, y), src, static_cast<size_t>(r.width()) * bpp);
      src += static_cast<size_t>(r.width()) * bpp;
    }
    return 0;
  }
  void copyArea(const rfb::Rect& r, int srcX, int srcY) override {
    std::lock_guard<std::mutex> lock(Mu());
    const Bytes before = fb_;
    const int bpp = pf_.bytesPerPixel();
    for (int y = 0; y < r.height(); ++y)
      std::memcpy(At(r.tl.x, r.tl.y + y), before.data() + ((static_cast<size_t>(srcY + y) * w_) + srcX) * bpp,
                  static_cast<size_t>(r.width()) * bpp);
  }
  void updateColourMap(int, int) override {}
  void setViewRect(const vncview::ViewRect&) override {}
  vncview::ViewRect getViewRect() override { return {}; }
  void setParentWindow(void*, uint32_t, vncview::IVncViewDataSink*) override {}
  void getDisplaySize(int* w, int* h) override {
    *w = w_;
    *h = h_;
  }
  bool View(uint32_t* wParam, uint32_t* lParam) override {
    std::lock_guard<std::mutex> lock(Mu());
    if (!sizeChanged_) return false;
    sizeChanged_ = false;
    *wParam = (static_cast<uint32_t>(w_) << 16) | static_cast<uint32_t>(h_);
    *lParam = *wParam;
    return true;
  }
  void refresh() override {}
  void setViewExtraFlag(uint8_t) override {}

 private:
  static std::mutex& Mu() {
    static std::mutex mu;
    return mu;
  }
  static RecordingView*& Current() {
    static RecordingView* current = nullptr;
    return current;
  }
  void Resize() { fb_.assign(static_cast<size_t>(w_) * h_ * pf_.bytesPerPixel(), 0); }
  uint8_t* At(int x, int y) { return fb_.data() + (static_cast<size_t>(y) * w_ + x) * pf_.bytesPerPixel(); }

  Callback* cb_;
  rfb::PixelFormat pf_;
  int w_ = 0;
  int h_ = 0;
  bool sizeChanged_ = false;
  int updates_ = 0;
  Bytes fb_;
};

// Fits vncview::SetViewWindowMaker.
inline vncview::CViewWindow* MakeRecordingView(uint32_t, void*, vncview::IVncViewDataSink*,
                                               vncview::CViewWindow::Callback* cb) {
  return new RecordingView(cb);
}

}  // namespace testing_support

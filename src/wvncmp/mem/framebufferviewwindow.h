#pragma once
// What the memory view and the GL view share: an RGB 5-6-5 framebuffer the
// decoded rectangles are translated into, the cursor shape, and the output
// that is only made at the first drawing call (sizes before it are recorded
// and handed over then). Each view supplies its output through startOutput
// and resizeOutput.
#include <cstdint>
#include <cstring>

#include "mediacommon/mediaformats.h"
#include "pixerbuffer.h"
#include "rfb/cursor.h"
#include "viewlog.h"
#include "vncview/viewwindow.h"

namespace vncview {

// The picture format of a framebuffer of the given size, over base (the
// output's own format, or zeros): RGB, 16 bits per pixel, bottom-up rows.
inline BITMAPINFOHEADER Rgb565Picture(const BITMAPINFOHEADER& base, int width, int height) {
  BITMAPINFOHEADER f = base;
  f.biSize = 40;
  f.biPlanes = 1;
  f.biBitCount = 16;
  f.biCompression = kBiRGB;
  f.biWidth = width;
  f.biHeight = height;
  f.biSizeImage = static_cast<uint32_t>(static_cast<uint64_t>(width > 0 ? width : 0) * (height > 0 ? height : 0) * 2);
  return f;
}

template <class Buffer>
class FramebufferViewWindow : public CViewWindow {
 public:
  void setZoomPercent(uint32_t) override {}
  void setAutoScroll(bool) override {}
  rfb::PixelFormat getNativePixelFormat() override { return NativeRgb565(); }
  void* getViewerWindow() override { return nullptr; }
  void setTitle(const char*) override {}
  void setViewParam(int) override {}
  void updateDone() override {}
  void showServerCutText(const char*, int) override {}
  void updateColourMap(int, int) override {}
  void setViewExtraFlag(uint8_t) override {}

  rfb::PixelFormat getPF() override { return buffer_.getInPF(); }
  void setPF(const rfb::PixelFormat& pf) override {
    // The cursor's pixels are in the old format.
    if (pf != buffer_.getInPF()) setCursorShape(0, 0, rfb::Point(), nullptr, nullptr);
    if (started_) {
      buffer_.setPF(pf, getNativePixelFormat());
    } else {
      buffer_.setInPF(pf);
    }
  }
  void setSize(int width, int height) override {
    buffer_.setSize(width, height);
    if (started_) {
      resizeOutput(width, height);
    } else {
      pendingWidth_ = width;
      pendingHeight_ = height;
    }
    VNCVIEW_LOG("%s::setSize,w = %d,h = %d.\n", name_, width, height);
  }
  void setColourMapEntry(int index, uint16_t red, uint16_t green, uint16_t blue) override {
    buffer_.setColourMapEntry(index, red, green, blue);
  }
  void setCursorShape(int width, int height, const rfb::Point& hotspot, const void* data,
                      const void* mask) override {
    cursor_.hotspot = hotspot;
    cursor_.setSize(width, height);
    cursor_.setPF(buffer_.getInPF());
    if (data) cursor_.putImage(cursor_.getRect(), data, 0);
    if (mask && cursor_.mask && cursor_.maskLen() > 0)
      std::memcpy(cursor_.mask, mask, static_cast<size_t>(cursor_.maskLen()));
    cursor_.crop();
  }
  void fillSolid(const rfb::Rect& r, uint32_t pixel) override {
    start();
    buffer_.fillSolid(r, pixel);
  }
  int putImage(const rfb::Rect& r, const void* pixels, const rfb::RectDataInfo&) override {
    start();
    buffer_.putImageTranslated(r, pixels, 0);
    return 0;
  }
  void copyArea(const rfb::Rect& r, int srcX, int srcY) override {
    start();
    buffer_.copyArea(r, rfb::Point(r.tl.x - srcX, r.tl.y - srcY));
  }

  // For tests and the owner.
  Buffer& buffer() { return buffer_; }
  rfb::Cursor& cursor() { return cursor_; }
  // Whether the first drawing call has made the output.
  bool started() const { return started_; }

 protected:
  // name: the class name its log lines carry.
  FramebufferViewWindow(CViewWindow::Callback* callback, const char* name) : callback_(callback), name_(name) {}

  // Makes the output at the first drawing call, for the size recorded so far.
  virtual void startOutput(int width, int height) = 0;
  // A new framebuffer size once the output is made.
  virtual void resizeOutput(int width, int height) = 0;

  CViewWindow::Callback* callback_;
  rfb::Cursor cursor_;
  Buffer buffer_;

 private:
  void start() {
    if (started_) return;
    started_ = true;
    startOutput(pendingWidth_, pendingHeight_);
    buffer_.setPF(buffer_.getInPF(), getNativePixelFormat());
  }

  const char* name_;
  bool started_ = false;
  int pendingWidth_ = 0;
  int pendingHeight_ = 0;
};

}  // namespace vncview

#pragma once
// The memory view: keeps the shared screen in memory and, at the end of
// every framebuffer update, hands the whole picture to the data sink as an
// I420 picture (of the desktop's size rounded down to even sides). It starts
// at the first drawing call; before that, sizes and rectangles are only
// recorded.
#include <cstdint>

#include "pixerbuffermem.h"
#include "rfb/cursor.h"
#include "vncvideorendermem.h"
#include "vncview/viewwindow.h"

namespace vncview::mem {

class CViewWindowMem : public CViewWindow {
 public:
  // window: an opaque handle handed on to the renderer. sink: receives the
  // pictures (may be null).
  CViewWindowMem(CViewWindow::Callback* callback, void* window, IVncViewDataSink* sink);
  ~CViewWindowMem() override;

  void setZoomPercent(uint32_t) override {}
  void setAutoScroll(bool) override {}
  rfb::PixelFormat getNativePixelFormat() override;
  void* getViewerWindow() override { return nullptr; }
  void setTitle(const char*) override {}
  void setViewParam(int) override {}
  void setPF(const rfb::PixelFormat& pf) override;
  rfb::PixelFormat getPF() override { return buffer_.getInPF(); }
  void setSize(int width, int height) override;
  void setColourMapEntry(int index, uint16_t red, uint16_t green, uint16_t blue) override;
  void setCursorShape(int width, int height, const rfb::Point& hotspot, const void* data, const void* mask) override;
  void updateDone() override {}
  void showServerCutText(const char*, int) override {}
  void fillSolid(const rfb::Rect& r, uint32_t pixel) override;
  int putImage(const rfb::Rect& r, const void* pixels, const rfb::RectDataInfo& info) override;
  void copyArea(const rfb::Rect& r, int srcX, int srcY) override;
  void updateColourMap(int, int) override {}
  void setViewRect(const ViewRect& r) override;
  ViewRect getViewRect() override;
  void setParentWindow(void* parent, uint32_t renderMode, IVncViewDataSink* sink) override;
  void getDisplaySize(int* width, int* height) override;
  bool View(uint32_t* wParam, uint32_t* lParam) override;
  void refresh() override;
  void setViewExtraFlag(uint8_t) override {}

  // For tests and the owner.
  PixerBufferMem& buffer() { return buffer_; }
  CVncVideoRenderMem& renderer() { return renderer_; }
  rfb::Cursor& cursor() { return cursor_; }
  bool started() const { return started_; }

 private:
  void start();

  CViewWindow::Callback* callback_;
  void* window_;
  rfb::Cursor cursor_;
  PixerBufferMem buffer_;
  CVncVideoRenderMem renderer_;
  ViewRect lastViewRect_;
  bool started_ = false;
  int pendingWidth_ = 0;
  int pendingHeight_ = 0;
  ViewRect pendingRect_;
  IVncViewDataSink* sink_;
};

}  // namespace vncview::mem

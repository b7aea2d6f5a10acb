#pragma once
// The view window that shows a shared screen in the app's view: decoded
// rectangles go into an RGB 5-6-5 framebuffer, and each framebuffer update
// ends with the whole picture handed to a GL video view inside the parent
// view. The GL view is made at the first drawing call; before that, sizes
// and rectangles are only recorded.
#include <cstdint>

#include "pixerbufferios.h"
#include "rfb/cursor.h"
#include "vncvideorenderios.h"
#include "vncview/viewwindow.h"

namespace platform {
class MainLoop;
}

namespace vncview::ios {

class CViewWindowIos : public CViewWindow {
 public:
  // parent: the app's platform::video::NativeView* (not owned; may be null).
  // Pictures are drawn by steps posted to loop (the main loop when null).
  CViewWindowIos(CViewWindow::Callback* callback, void* parent, platform::MainLoop* loop = nullptr);
  ~CViewWindowIos() override;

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
  PixerBufferIOS& buffer() { return buffer_; }
  CVncVideoRenderIOS& render() { return render_; }
  rfb::Cursor& cursor() { return cursor_; }
  bool initialised() const { return initialised_; }

 private:
  void firstDrawing();
  void drawBuffer();

  CViewWindow::Callback* callback_;
  void* parentWnd_;
  rfb::Cursor cursor_;
  PixerBufferIOS buffer_;
  CVncVideoRenderIOS render_;
  ViewRect lastDstRect_;
  bool initialised_ = false;
  int pendingWidth_ = 0;
  int pendingHeight_ = 0;
  ViewRect pendingDstRect_;
};

}  // namespace vncview::ios

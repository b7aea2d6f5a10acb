#pragma once
// The view window: what the viewer connection draws into and configures.
// Implementations: the platform view, the memory view and the null view.
#include <cstdint>

#include "rfb/cmsghandler.h"
#include "rfb/inputhandler.h"
#include "rfb/pixelformat.h"
#include "rfb/rect.h"
#include "vncview/vncviewconfig.h"

namespace vncview {

class CViewWindow {
 public:
  // What a view window calls on its connection (from whatever thread the
  // view's input arrives on).
  class Callback : public rfb::InputHandler {
   public:
    virtual void sendKeyEvent(uint32_t key, bool down) = 0;
    virtual void sendPointerEvent(const rfb::Point& pos, int buttonMask) = 0;
    virtual void sendClientCutText(const char* text, int length) = 0;
    // Asks for the next framebuffer update (when the last one is done).
    virtual void requestRefresh() = 0;
    virtual void windowClosed() = 0;

   protected:
    ~Callback() override = default;
  };

  virtual ~CViewWindow() = default;

  virtual void setZoomPercent(uint32_t percent) = 0;
  virtual void setAutoScroll(bool enable) = 0;
  virtual rfb::PixelFormat getNativePixelFormat() = 0;
  virtual void* getViewerWindow() = 0;
  virtual void setTitle(const char* title) = 0;
  // Every view ignores it.
  virtual void setViewParam(int value) = 0;
  virtual void setPF(const rfb::PixelFormat& pf) = 0;
  virtual rfb::PixelFormat getPF() = 0;
  virtual void setSize(int width, int height) = 0;
  virtual void setColourMapEntry(int index, uint16_t red, uint16_t green, uint16_t blue) = 0;
  virtual void setCursorShape(int width, int height, const rfb::Point& hotspot, const void* data,
                              const void* mask) = 0;
  // The end of a framebuffer update.
  virtual void updateDone() = 0;
  virtual void showServerCutText(const char* text, int length) = 0;
  virtual void fillSolid(const rfb::Rect& r, uint32_t pixel) = 0;
  // width x height pixels packed row by row in the connection's format.
  virtual int putImage(const rfb::Rect& r, const void* pixels, const rfb::RectDataInfo& info) = 0;
  virtual void copyArea(const rfb::Rect& r, int srcX, int srcY) = 0;
  virtual void updateColourMap(int first, int count) = 0;
  virtual void setViewRect(const ViewRect& r) = 0;
  virtual ViewRect getViewRect() = 0;
  virtual void setParentWindow(void* parent, uint32_t renderMode, IVncViewDataSink* sink) = 0;
  virtual void getDisplaySize(int* width, int* height) = 0;
  // Whether the view's size changed since the last call; the two values
  // (each two 16-bit sizes) go to the owner.
  virtual bool View(uint32_t* wParam, uint32_t* lParam) = 0;
  // Shows what was drawn since the last refresh.
  virtual void refresh() = 0;
  // Every view ignores it.
  virtual void setViewExtraFlag(uint8_t flag) = 0;
};

namespace mem {

// Draws nothing: used when the owner takes the coded data itself. Keeps one
// pixel format for getPF and getNativePixelFormat.
class CViewWindowNull : public CViewWindow {
 public:
  explicit CViewWindowNull(CViewWindow::Callback* = nullptr) {}

  void setZoomPercent(uint32_t) override {}
  void setAutoScroll(bool) override {}
  rfb::PixelFormat getNativePixelFormat() override { return pf_; }
  void* getViewerWindow() override { return nullptr; }
  void setTitle(const char*) override {}
  void setViewParam(int) override {}
  void setPF(const rfb::PixelFormat& pf) override { pf_ = pf; }
  rfb::PixelFormat getPF() override { return pf_; }
  void setSize(int, int) override {}
  void setColourMapEntry(int, uint16_t, uint16_t, uint16_t) override {}
  void setCursorShape(int, int, const rfb::Point&, const void*, const void*) override {}
  void updateDone() override {}
  void showServerCutText(const char*, int) override {}
  void fillSolid(const rfb::Rect&, uint32_t) override {}
  int putImage(const rfb::Rect&, const void*, const rfb::RectDataInfo&) override { return 0; }
  void copyArea(const rfb::Rect&, int, int) override {}
  void updateColourMap(int, int) override {}
  void setViewRect(const ViewRect&) override {}
  ViewRect getViewRect() override { return {}; }
  void setParentWindow(void*, uint32_t, IVncViewDataSink*) override {}
  void getDisplaySize(int*, int*) override {}
  bool View(uint32_t*, uint32_t*) override { return false; }
  void refresh() override {}
  void setViewExtraFlag(uint8_t) override {}

 private:
  rfb::PixelFormat pf_;
};

}  // namespace mem

}  // namespace vncview

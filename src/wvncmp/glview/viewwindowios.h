#pragma once
// The view window that shows a shared screen in the app's view: decoded
// rectangles go into an RGB 5-6-5 framebuffer, and each framebuffer update
// ends with the whole picture handed to a GL video view inside the parent
// view. The GL view is made at the first drawing call; before that, sizes
// and rectangles are only recorded.
#include <cstdint>

#include "framebufferviewwindow.h"
#include "pixerbufferios.h"
#include "vncvideorenderios.h"

namespace platform {
class MainLoop;
}

namespace vncview::ios {

class CViewWindowIos : public FramebufferViewWindow<PixerBufferIOS> {
 public:
  // parent: the app's platform::video::NativeView* (not owned; may be null).
  // Pictures are drawn by steps posted to loop (the main loop when null).
  CViewWindowIos(CViewWindow::Callback* callback, void* parent, platform::MainLoop* loop = nullptr);
  ~CViewWindowIos() override;

  void setViewRect(const ViewRect& r) override;
  ViewRect getViewRect() override;
  void setParentWindow(void* parent, uint32_t renderMode, IVncViewDataSink* sink) override;
  void getDisplaySize(int* width, int* height) override;
  bool View(uint32_t* wParam, uint32_t* lParam) override;
  void refresh() override;

  // For tests and the owner.
  CVncVideoRenderIOS& render() { return render_; }

 private:
  void startOutput(int width, int height) override;
  void resizeOutput(int width, int height) override;
  void drawBuffer();

  void* parentWnd_;
  CVncVideoRenderIOS render_;
  ViewRect lastDstRect_;
  ViewRect pendingDstRect_;
};

}  // namespace vncview::ios

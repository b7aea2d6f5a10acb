#pragma once
// The memory view: keeps the shared screen in memory and, at the end of
// every framebuffer update, hands the whole picture to the data sink as an
// I420 picture (of the desktop's size rounded down to even sides). It starts
// at the first drawing call; before that, sizes and rectangles are only
// recorded.
#include <cstdint>

#include "framebufferviewwindow.h"
#include "pixerbuffermem.h"
#include "vncvideorendermem.h"

namespace vncview::mem {

class CViewWindowMem : public FramebufferViewWindow<PixerBufferMem> {
 public:
  // window: an opaque handle handed on to the renderer. sink: receives the
  // pictures (may be null).
  CViewWindowMem(CViewWindow::Callback* callback, void* window, IVncViewDataSink* sink);
  ~CViewWindowMem() override;

  void setViewRect(const ViewRect& r) override;
  ViewRect getViewRect() override;
  void setParentWindow(void* parent, uint32_t renderMode, IVncViewDataSink* sink) override;
  void getDisplaySize(int* width, int* height) override;
  bool View(uint32_t* wParam, uint32_t* lParam) override;
  void refresh() override;

  // For tests and the owner.
  CVncVideoRenderMem& renderer() { return renderer_; }

 private:
  void startOutput(int width, int height) override;
  void resizeOutput(int width, int height) override;

  void* window_;
  CVncVideoRenderMem renderer_;
  ViewRect lastViewRect_;
  ViewRect pendingRect_;
  IVncViewDataSink* sink_;
};

}  // namespace vncview::mem

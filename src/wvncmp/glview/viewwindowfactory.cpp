/*
 * Chooses the view window class for a render mode; the caller owns the new object and must expect
 * null for pass-through.
 */
#include "viewwindowfactory.h"

#include "viewwindowios.h"
#include "viewwindowmem.h"

namespace vncview {

CViewWindow* MakeViewWindow(uint32_t renderMode, void* parent, IVncViewDataSink* sink,
                            CViewWindow::Callback* callback) {
  if (renderMode == kRenderPassThrough) return nullptr;
  if (renderMode == kRenderMemory) return new mem::CViewWindowMem(callback, parent, sink);
  return new ios::CViewWindowIos(callback, parent);
}

}  // namespace vncview

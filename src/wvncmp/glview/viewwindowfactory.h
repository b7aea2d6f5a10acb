#pragma once
// Makes the view window of a render mode: 2 the memory view (pictures to
// sink), 1 none (the connection keeps its null view), anything else the GL
// view inside parent (a platform::video::NativeView*). Fits the connection's
// view-window factory.
#include <cstdint>

#include "vncview/viewwindow.h"

namespace vncview {

CViewWindow* MakeViewWindow(uint32_t renderMode, void* parent, IVncViewDataSink* sink,
                            CViewWindow::Callback* callback);

}  // namespace vncview

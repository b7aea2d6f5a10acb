#pragma once
// What the viewer uses of its RFB client connection, so that the viewer's
// own behaviour can be driven with a stand-in connection in tests. The
// module's connection is the RFB client over the screen-share framing.
#include <cstdint>

#include "vncview/viewwindow.h"
#include "vncview/vncviewconfig.h"

namespace vnchost {
class IVncDataSink;
}

struct VncVideoStatus;

namespace vncview {

class IViewerConnection {
 public:
  virtual ~IViewerConnection() = default;
  // Starts the protocol with out as the destination of what it sends.
  virtual int Start(vnchost::IVncDataSink* out) = 0;
  virtual void Close(const char* reason) = 0;
  virtual void ApplyConfig(const VNCViewConfig& config, uint32_t renderMode, IVncViewDataSink* sink) = 0;
  virtual void RefreshView() = 0;
  virtual void GetConfig(VNCViewConfig* out) = 0;
  // One complete frame of the server's bytes; rdr exceptions pass through.
  virtual void PutData(const uint8_t* data, uint32_t length) = 0;
  virtual void SetLate(bool late) = 0;
  virtual bool IsLate() const = 0;
  virtual bool CheckViewSizeChanged(uint32_t* wParam, uint32_t* lParam) = 0;
  virtual void GetVideoStatus(VncVideoStatus* out) = 0;
  // Whether coded video arrives upside down (this viewer's own setting).
  virtual void SetNetImageUpright(bool upright) = 0;
};

// The view windows of the module's connections (the GL view, or the memory
// view for render mode 2, unless a test sets another maker; null restores
// them). Fits the connection's view-window factory.
using ViewWindowMaker = CViewWindow* (*)(uint32_t renderMode, void* parent, IVncViewDataSink* sink,
                                         CViewWindow::Callback* callback);
void SetViewWindowMaker(ViewWindowMaker maker);

// The connection every new viewer makes; null restores the module's own.
using ViewerConnectionMaker = IViewerConnection* (*)();
void SetViewerConnectionMaker(ViewerConnectionMaker maker);
IViewerConnection* MakeViewerConnection();

}  // namespace vncview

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

// Where a connection sends the input of its view window. The view calls the
// input callbacks on its own thread; the viewer posts each to its worker,
// which hands it back to the connection (the Send operations below), so that
// the RFB writer and the framing are used on the worker only. False when the
// input could not be posted (the viewer is stopping); it is then dropped.
class IViewerInputTarget {
 public:
  virtual bool PostPointer(int x, int y, int buttonMask) = 0;
  virtual bool PostKey(uint32_t key, bool down) = 0;
  // Copies the text.
  virtual bool PostCutText(const char* text, int length) = 0;
  virtual bool PostRefresh() = 0;

 protected:
  ~IViewerInputTarget() = default;
};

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
  // Where view input goes from now on; null: it is written at once on the
  // view's thread (a connection used without a viewer).
  virtual void SetInputTarget(IViewerInputTarget* target) { (void)target; }
  // View input, on the worker thread, written as the view asked.
  virtual void SendPointer(int x, int y, int buttonMask) { (void)x, (void)y, (void)buttonMask; }
  virtual void SendKey(uint32_t key, bool down) { (void)key, (void)down; }
  virtual void SendCutText(const char* text, int length) { (void)text, (void)length; }
  virtual void SendRefresh() {}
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

#pragma once
// The screen-share viewer's RFB client connection: speaks RFB over the
// screen-share framing instead of a socket and turns the server's updates
// into drawing calls on a view window. Used on its viewer's thread, except
// the view window's input callbacks.
#include <cstdint>
#include <mutex>
#include <vector>

#include "rfb/cconnection.h"
#include "vncview/cmsghandlerex.h"
#include "vncview/viewwindow.h"
#include "vncview/vncviewconfig.h"

namespace vnchost {
class CVNCHostSocket;
class IVncDataSink;
}  // namespace vnchost

namespace vncview {

// Makes the view window of a render mode (not the pass-through mode, which
// always uses the null view). The module supplies the memory and platform
// views through it.
using ViewWindowFactory = CViewWindow* (*)(uint32_t renderMode, void* parent, IVncViewDataSink* sink,
                                           CViewWindow::Callback* callback);

// Reception figures (GetVideoStatus); the third word is left alone.
struct VideoStatus {
  uint32_t framesPerSecond;
  uint32_t bitsPerSecond;
  uint32_t reserved;
  uint32_t width;
  uint32_t height;
};

class CVNCViewConnection : public rfb::CConnection, public CViewWindow::Callback, public CMsgHandlerEx {
 public:
  CVNCViewConnection();
  ~CVNCViewConnection() override;

  // Where view windows of render modes other than pass-through come from;
  // without one, every mode gets the null view.
  void SetViewWindowFactory(ViewWindowFactory factory) { viewFactory_ = factory; }

  // Makes the host socket over out (the framing), takes its peer text as the
  // server address, enables security None and waits for the version. 1.
  int Start(vnchost::IVncDataSink* out);
  // Logs the reason; drops the socket, the view window and the pass-through
  // buffer.
  void Close(const char* reason);
  void ApplyConfig(const VNCViewConfig& config, uint32_t renderMode, IVncViewDataSink* sink);
  // Applies the configuration to an existing view window.
  void RefreshView();
  void GetConfig(VNCViewConfig* out);
  // One complete frame of the server's bytes, read in place.
  void PutData(const uint8_t* data, uint32_t length);
  // Late: the viewer's queue is behind; pictures are not drawn and no update
  // is asked for. Clearing it (the queue has caught up) sends the update
  // request a late update end owed, for the whole picture when drawing was
  // skipped. The viewer clears it with each timely message and whenever its
  // queue runs empty.
  void SetLate(bool late);
  bool IsLate() const { return late_; }
  bool CheckViewSizeChanged(uint32_t* wParam, uint32_t* lParam);
  void GetVideoStatus(VideoStatus* out);

  CViewWindow* viewWindow() { return view_; }
  vnchost::CVNCHostSocket* hostSocket() { return socket_; }

  // rfb::CMsgHandler
  // Sizes beyond the desktop limits throw rdr::BadDataException before
  // anything is allocated for them.
  void setDesktopSize(int width, int height) override;
  void setCursorShape(int width, int height, const rfb::Point& hotspot, const void* data,
                      const void* mask) override;
  void setServerName(const char* name) override;
  void serverInit() override;
  void updateEnd() override;
  bool beginRectangle(const rfb::Rect& r, int encoding) override;
  void setColourMapEntries(int firstColour, int count, const uint16_t* rgbs) override;
  void showServerCutText(const char* text, int length) override;
  void fillSolid(const rfb::Rect& r, uint32_t pixel) override;
  void putImage(const rfb::Rect& r, const void* pixels, const rfb::RectDataInfo& info) override;
  void copyArea(const rfb::Rect& r, int srcX, int srcY) override;

  // CViewWindow::Callback
  void sendKeyEvent(uint32_t key, bool down) override;
  void sendPointerEvent(const rfb::Point& pos, int buttonMask) override;
  void sendClientCutText(const char* text, int length) override;
  void requestRefresh() override;
  void windowClosed() override;

  // CMsgHandlerEx
  void onServerPixelFormat(const rfb::PixelFormat& pf) override;

 protected:
  vncview::CMsgHandlerEx* pixelFormatTarget() override { return this; }

 private:
  // FramebufferUpdateRequest for the whole framebuffer once the last update
  // is done (incremental unless the whole picture is wanted).
  void requestUpdate();
  void recordFrameTime();
  void passThroughVideo(const rfb::Rect& r);
  void passThroughPixels(const rfb::Rect& r, const void* pixels);
  uint8_t* passBuffer(size_t size);

  VNCViewConfig config_;
  VNCViewConfig prevConfig_;
  vnchost::CVNCHostSocket* socket_ = nullptr;
  CViewWindow* view_ = nullptr;
  ViewWindowFactory viewFactory_ = nullptr;
  uint32_t renderMode_ = 0;
  IVncViewDataSink* sink_ = nullptr;

  bool updateDone_ = false;
  bool fullUpdateWanted_ = false;
  bool late_ = false;
  bool requestOwed_ = false;

  uint8_t* passBuf_ = nullptr;
  size_t passBufSize_ = 0;

  // Video statistics (encoding 8 and Tight bytes).
  uint32_t videoWindowStart_ = 0;
  uint64_t videoBytes_ = 0;
  uint32_t videoFrames_ = 0;
  uint32_t videoFps_ = 0;
  uint32_t videoBps_ = 0;
  uint32_t videoWidth_ = 0;
  uint32_t videoHeight_ = 0;

  // Frame statistics ("rcvframeinf") and the reception report.
  std::vector<uint32_t> frameTimes_;
  uint32_t frameWindowStart_ = 0;
  uint32_t lastReportMs_;
  uint32_t requestsSinceReport_ = 0;

  // Input callbacks come from the view's thread: the writer is used under
  // this lock.
  std::recursive_mutex writeLock_;
};

}  // namespace vncview

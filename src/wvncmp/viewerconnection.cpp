/*
 * Builds the viewer's connection object and lets a caller swap in its own maker for the connection
 * or for the view window. The default connection forwards the public interface straight to the RFB
 * client. Input from the view window takes another path: it goes to an input target when one is
 * set, which is expected to hand it back through the Send calls, and otherwise directly to the
 * client.
 */
#include "wvncmp/viewerconnection.h"

#include <atomic>

#include "rfb/videodecoder.h"
#include "vncview/cvncviewconnection.h"
#include "viewwindowfactory.h"
#include "wvncmp/vncviewmp.h"

namespace vncview {

namespace {

std::atomic<ViewerConnectionMaker> g_maker{nullptr};
std::atomic<ViewWindowMaker> g_viewMaker{nullptr};

// The module's connection: the RFB client over the framing, with this
// viewer's own codec-video setting (the decoders ask the handler for it).
class ModuleConnection final : public CVNCViewConnection, public rfb::VideoViewSettings, public IViewerConnection {
 public:
  ModuleConnection() {
    // The window maker is read once, at construction, so a maker set later affects only
    // connections made after it. Null selects the built-in window.
    const ViewWindowMaker maker = g_viewMaker.load();
    SetViewWindowFactory(maker ? maker : &MakeViewWindow);
  }

  int Start(vnchost::IVncDataSink* out) override { return CVNCViewConnection::Start(out); }
  void Close(const char* reason) override { CVNCViewConnection::Close(reason); }
  void ApplyConfig(const VNCViewConfig& config, uint32_t renderMode, IVncViewDataSink* sink) override {
    CVNCViewConnection::ApplyConfig(config, renderMode, sink);
  }
  void RefreshView() override { CVNCViewConnection::RefreshView(); }
  void GetConfig(VNCViewConfig* out) override { CVNCViewConnection::GetConfig(out); }
  void PutData(const uint8_t* data, uint32_t length) override { CVNCViewConnection::PutData(data, length); }
  void SetLate(bool late) override { CVNCViewConnection::SetLate(late); }
  bool IsLate() const override { return CVNCViewConnection::IsLate(); }
  bool CheckViewSizeChanged(uint32_t* wParam, uint32_t* lParam) override {
    return CVNCViewConnection::CheckViewSizeChanged(wParam, lParam);
  }
  void GetVideoStatus(VncVideoStatus* out) override {
    // The two status structs are separate types, so the fields are carried across by hand. The
    // caller's values seed the copy, so a field the client leaves alone comes back unchanged;
    // reserved goes in but is not copied back.
    VideoStatus status{out->framesPerSecond, out->bitsPerSecond, out->reserved, out->width, out->height};
    CVNCViewConnection::GetVideoStatus(&status);
    out->framesPerSecond = status.framesPerSecond;
    out->bitsPerSecond = status.bitsPerSecond;
    out->width = status.width;
    out->height = status.height;
  }
  void SetNetImageUpright(bool upright) override { upright_ = upright; }
  bool netImageUpright() const override { return upright_; }

  // The target is borrowed, not owned: nothing here deletes it. Null returns input to the direct
  // path.
  void SetInputTarget(IViewerInputTarget* target) override { input_.store(target); }
  void SendPointer(int x, int y, int buttonMask) override {
    // The class-qualified call bypasses virtual dispatch. A plain sendPointerEvent would land in
    // the override below and post the event to the target again instead of sending it. The other
    // Send methods rely on the same thing.
    CVNCViewConnection::sendPointerEvent(rfb::Point(x, y), buttonMask);
  }
  void SendKey(uint32_t key, bool down) override { CVNCViewConnection::sendKeyEvent(key, down); }
  void SendCutText(const char* text, int length) override { CVNCViewConnection::sendClientCutText(text, length); }
  void SendRefresh() override { CVNCViewConnection::requestRefresh(); }

  // The view window's input (its own thread): to the viewer's worker.
  void sendPointerEvent(const rfb::Point& pos, int buttonMask) override {
    // Loading once into a local makes the null test and the call use the same pointer, even if
    // another thread changes the target in between.
    if (IViewerInputTarget* t = input_.load()) {
      t->PostPointer(pos.x, pos.y, buttonMask);
    } else {
      CVNCViewConnection::sendPointerEvent(pos, buttonMask);
    }
  }
  void sendKeyEvent(uint32_t key, bool down) override {
    if (IViewerInputTarget* t = input_.load()) {
      t->PostKey(key, down);
    } else {
      CVNCViewConnection::sendKeyEvent(key, down);
    }
  }
  void sendClientCutText(const char* text, int length) override {
    if (IViewerInputTarget* t = input_.load()) {
      t->PostCutText(text, length);
    } else {
      CVNCViewConnection::sendClientCutText(text, length);
    }
  }
  void requestRefresh() override {
    if (IViewerInputTarget* t = input_.load()) {
      t->PostRefresh();
    } else {
      CVNCViewConnection::requestRefresh();
    }
  }

 private:
  bool upright_ = false;
  std::atomic<IViewerInputTarget*> input_{nullptr};
};

}  // namespace

void SetViewerConnectionMaker(ViewerConnectionMaker maker) { g_maker.store(maker); }
void SetViewWindowMaker(ViewWindowMaker maker) { g_viewMaker.store(maker); }

IViewerConnection* MakeViewerConnection() {
  const ViewerConnectionMaker maker = g_maker.load();
  // A set maker replaces the default entirely, and its result is returned as is, null included. No
  // reference is kept here, so the caller holds the only pointer to a default connection.
  return maker ? maker() : new ModuleConnection();
}

}  // namespace vncview

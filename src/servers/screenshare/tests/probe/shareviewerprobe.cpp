// One screen-share viewer in a process of its own, for tests that watch a
// share with several viewers at once: it logs in to the screen-share server
// named on its command line, draws into a recording view and, after every
// framebuffer update it drew, writes one line to its standard output:
//   "drawn N WxH HASH\n"
// (N updates so far, the view's size, and the FNV-1a 64-bit hash of the
// view's pixels in the connection's format, as 16 hex digits). It stops its
// viewer and leaves with status 0 when its standard input closes; a viewer
// that could not start leaves with status 2.
//
// Usage: korvana_shareviewer_probe TCP-LINK APP-ID LOCAL-USER-ID REMOTE-USER-ID
#include <unistd.h>

#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "sessionmanager/wsessionmanager.h"
#include "testing/pixelhash.h"
#include "testing/recordingview.h"
#include "testing/servicefactory.h"
#include "vncview/viewwindow.h"
#include "wvncmp/cvncviewmp.h"
#include "wvncmp/viewerconnection.h"
#include "wvncmp/vncmodule.h"

namespace {

std::mutex g_out;

// The recording view, telling each update it drew.
class ReportingView : public testing_support::RecordingView {
 public:
  using RecordingView::RecordingView;
  void setSize(int w, int h) override {
    RecordingView::setSize(w, h);
    w_ = w;
    h_ = h;
  }
  void updateDone() override {
    RecordingView::updateDone();
    const std::vector<uint8_t> pixels = Pixels();
    std::lock_guard<std::mutex> lock(g_out);
    std::printf("drawn %d %dx%d %016" PRIx64 "\n", Updates(), w_, h_, testing_support::PixelHash(pixels));
    std::fflush(stdout);
  }

 private:
  int w_ = 0;
  int h_ = 0;
};

vncview::CViewWindow* MakeReportingView(uint32_t, void*, vncview::IVncViewDataSink*,
                                        vncview::CViewWindow::Callback* cb) {
  return new ReportingView(cb);
}

bool Ignore(uint32_t, uint32_t, uint64_t, uint64_t, void*) { return true; }

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::fprintf(stderr, "usage: %s TCP-LINK APP-ID LOCAL-USER-ID REMOTE-USER-ID\n", argv[0]);
    return 2;
  }
  const uint16_t appId = static_cast<uint16_t>(std::strtoul(argv[2], nullptr, 10));
  const uint32_t localUser = static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10));
  const uint32_t remoteUser = static_cast<uint32_t>(std::strtoul(argv[4], nullptr, 10));
  int status = 0;
  {
    testing_support::ServiceFactory factory;
    if (!factory.ok()) return 2;
    vncview::ModuleFirstCreate(&factory);
    vncview::SetViewWindowMaker(&MakeReportingView);
    auto* sm = new CWSessionManager(nullptr, nullptr);
    sm->NonDelegatingAddRef();
    vncview::CVncViewMP* viewer = nullptr;
    if (static_cast<ISessionManager2*>(sm)->Start(&factory, 0) == S_OK) {
      HRESULT hr = S_OK;
      if (auto* obj = vncview::CVncViewMP::CreateInstance(nullptr, &factory, &hr)) {
        obj->NonDelegatingAddRef();
        viewer = dynamic_cast<vncview::CVncViewMP*>(obj);
      }
    }
    WBASE_NOTIFY notify{};
    notify.kind = WBASE_NOTIFY_FUNCTION;
    WBASELIB::SetNotifyFunction(&notify, &Ignore);
    notify.msgId = 207;
    const GUID share = {0xA4A3A2A1, 0xA6A5, 0xA8A7, {0xA9, 0xAA, 0xAB, 0xAC, 0xAD, 0xAE, 0xAF, 0xB0}};
    vncview::VNCViewConfig config;
    if (viewer == nullptr || viewer->Initialize(static_cast<ISessionManager*>(sm), &notify) != S_OK ||
        viewer->StartView(share, localUser, remoteUser, 0x3130, appId, argv[1], &config) != S_OK) {
      status = 2;
    } else {
      // Runs until the test closes our input.
      char buffer[256];
      while (read(STDIN_FILENO, buffer, sizeof(buffer)) > 0) {
      }
    }
    if (viewer != nullptr) {
      viewer->StopView();
      viewer->NonDelegatingRelease();
    }
    static_cast<ISessionManager2*>(sm)->Stop();
    sm->NonDelegatingRelease();
    vncview::SetViewWindowMaker(nullptr);
    vncview::ModuleFrameworkReleased(&factory);
  }
  return status;
}

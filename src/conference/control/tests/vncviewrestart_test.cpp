// Conference control with the real screen-share viewer over loopback: the
// container starts the viewer on the room's screen-share server entry, and
// when the viewer reports its stream unusable (event 6) the container
// restarts it for the same user with the same configuration.
#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <string>

#include "conference/confdatacontainer.h"
#include "conference/msgmgr.h"
#include "framework/componentids.h"
#include "framework/configcenter.h"
#include "platform/mainloop.h"
#include "sessionmanager/wsessionmanager.h"
#include "servers/screenshare/screenshareserver.h"
#include "testing/servicefactory.h"
#include "testing/temphome.h"
#include "vncview/viewwindow.h"
#include "wvncmp/cvncviewmp.h"
#include "wvncmp/viewerconnection.h"
#include "wvncmp/vncmodule.h"

namespace {

using servers::screenshare::ScreenShareServer;
using testing_support::WaitUntil;

constexpr uint16_t kAppId = 61;

// Counts what the viewers draw, and what the newest view drew: the restarted
// viewer may draw before the test looks, so a count taken after its login
// would miss it.
std::atomic<int> g_drawn{0};
std::atomic<int> g_views{0};
std::atomic<int> g_newestDrawn{0};

class CountingView : public vncview::mem::CViewWindowNull {
 public:
  explicit CountingView(Callback* cb) : CViewWindowNull(cb) {
    g_newestDrawn = 0;
    id_ = ++g_views;
  }
  int putImage(const rfb::Rect&, const void*, const rfb::RectDataInfo&) override {
    ++g_drawn;
    if (id_ == g_views.load()) ++g_newestDrawn;
    return 0;
  }

 private:
  int id_ = 0;
};

vncview::CViewWindow* MakeCounting(uint32_t, void*, vncview::IVncViewDataSink*, vncview::CViewWindow::Callback* cb) {
  return new CountingView(cb);
}

// The framework's services, and the viewer component.
class ViewerServices : public testing_support::ServiceFactory {
 public:
  HRESULT CreateComponent(REFCLSID clsid, REFIID iid, IUnknown* outer, void** out) override {
    if (out) *out = nullptr;
    if (!(clsid == CLSID_VncViewMP)) return E_FAIL;
    HRESULT hr = S_OK;
    auto* obj = vncview::CVncViewMP::CreateInstance(outer, this, &hr);
    if (obj == nullptr) return hr;
    obj->NonDelegatingAddRef();
    hr = obj->NonDelegatingQueryInterface(iid, out);
    obj->NonDelegatingRelease();
    return hr;
  }
};

// The framework's services, the viewer module, the screen-share server and a
// session manager, around one room container per test.
class VncViewRestart : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(factory_.ok());
    // What the module does at its first creation (decoders, log channels).
    vncview::ModuleFirstCreate(&factory_);
    vncview::SetViewWindowMaker(&MakeCounting);
    ASSERT_TRUE(server_.Start(kAppId));
    sm_ = new CWSessionManager(nullptr, nullptr);
    sm_->NonDelegatingAddRef();
    ASSERT_EQ(S_OK, static_cast<ISessionManager2*>(sm_)->Start(&factory_, 0));
  }
  void TearDown() override {
    if (sm_ != nullptr) {
      static_cast<ISessionManager2*>(sm_)->Stop();
      sm_->NonDelegatingRelease();
    }
    server_.Stop();
    vncview::SetViewWindowMaker(nullptr);
    vncview::ModuleFrameworkReleased(&factory_);
  }
  // Points the container's screen-share server entry at the test server.
  void Attach(CConfDataContainer& container) {
    container.AttachServices(&factory_, nullptr, static_cast<ISessionManager2*>(sm_));
    RoomServerEntry& entry = container.GetCurrentRoomInfo().servers.VNCServer;
    entry.AppID = kAppId;
    entry.CheckCode = 0x3130;
    entry.Addr = server_.TcpLink();
  }

  testing_support::TempHome home_;
  ViewerServices factory_;
  servers::screenshare::ScreenShareServer server_{&factory_};
  CWSessionManager* sm_ = nullptr;
};

TEST_F(VncViewRestart, BadDataRestartsTheViewerThroughConferenceControl) {
  servers::screenshare::ScreenShareServer& server = server_;
  {
    platform::MainLoop loop;
    MsgMgr hub(&loop);
    CConfDataContainer container(&hub);
    Attach(container);

    VNCViewConfig config;
    config.nZoomPercent = 125;
    config.bSendPointerEvent = 1;
    IVncViewMP* first = container.StartVncView(0x20, 0, config);
    ASSERT_NE(first, nullptr);
    ASSERT_TRUE(server.WaitForUpdateRequests(1));
    ASSERT_TRUE(WaitUntil([&] { return g_drawn.load() > 0; }));
    EXPECT_EQ(server.Logins().back().remoteUserId, 0x20u);
    const int viewsBefore = g_views.load();

    // Bytes that fit no message: the viewer gives up and asks for a restart.
    ASSERT_TRUE(server.SendFrame({200, 1, 2, 3}));
    ASSERT_TRUE(loop.RunUntil([&] { return container.GetVncViewer() != first; }, 20000));
    IVncViewMP* second = container.GetVncViewer();
    ASSERT_NE(second, nullptr);
    ASSERT_TRUE(server.WaitForLogins(2));
    EXPECT_EQ(server.Logins().back().remoteUserId, 0x20u);
    // The new viewer draws the desktop again with the configuration given.
    ASSERT_TRUE(WaitUntil([&] { return g_views.load() > viewsBefore && g_newestDrawn.load() > 0; },
                          std::chrono::milliseconds(20000)));
    VNCViewConfig now;
    ASSERT_EQ(S_OK, second->GetConfig(&now));
    EXPECT_EQ(now.nZoomPercent, 125u);
    EXPECT_EQ(now.bSendPointerEvent, 1);

    container.StopVncView();
    EXPECT_EQ(container.GetVncViewer(), nullptr);
    EXPECT_TRUE(WaitUntil([&] { return server.OpenSessions() == 0; }, std::chrono::milliseconds(20000)));
    // Both viewers are released (on the release worker) before their
    // services go.
    ASSERT_TRUE(WaitUntil([&] { return vncview::CVncViewMP::LiveCount() == 0; }, std::chrono::milliseconds(20000)));
  }
}

// A viewer stopped as the room is left stops on the release worker; the
// container's release waits for it, so the session manager it uses is not
// stopped (and its events freed) while the viewer still handles them.
TEST_F(VncViewRestart, ReleaseWaitsForTheViewersItHandedToTheReleaseWorker) {
  {
    platform::MainLoop loop;
    MsgMgr hub(&loop);
    CConfDataContainer container(&hub);
    Attach(container);
    const int drawnBefore = g_drawn.load();
    ASSERT_NE(container.StartVncView(0x21, 0, VNCViewConfig{}), nullptr);
    ASSERT_TRUE(WaitUntil([&] { return g_drawn.load() > drawnBefore; }));
    // Leaving hands the viewer over; the release returns once it is gone.
    container.Release();
    EXPECT_EQ(0, vncview::CVncViewMP::LiveCount());
    EXPECT_TRUE(container.WaitForViewerReleases(0));
  }
}

// A share in encodings the viewer does not read (Zlib, CoRRE) breaks every
// viewer before it shows anything: the room restarts it once at once, then
// after waits that double up to the longest (set small here), not as fast
// as the server answers; hiding the share drops the restart that waits.
TEST_F(VncViewRestart, AShareTheViewerCannotReadIsRestartedAfterGrowingWaits) {
  servers::screenshare::ScreenShareServer& server = server_;
  servers::screenshare::ScreenShareServer::Script script;
  script.width = 200;
  script.height = 120;
  script.encodings = {6, 4};
  server.SetScript(script);
  void* out = nullptr;
  ASSERT_EQ(S_OK, factory_.QueryInterface(IID_IConfigCenter, &out));
  auto* config = static_cast<IConfigCenter*>(out);
  config->Set("nerova.vnc.restart.firstms", "100");
  config->Set("nerova.vnc.restart.maxms", "400");
  config->Release();
  {
    platform::MainLoop loop;
    MsgMgr hub(&loop);
    CConfDataContainer container(&hub);
    Attach(container);
    const int drawnBefore = g_drawn.load();
    ASSERT_NE(container.StartVncView(0x23, 0, VNCViewConfig{}), nullptr);
    ASSERT_TRUE(loop.RunUntil([&] { return server.Logins().size() >= 6; }, 20000)) << server.Logins().size();
    const std::vector<servers::screenshare::ScreenShareServer::Login> logins = server.Logins();
    // Nothing was drawn: every update was in an encoding the viewer lacks.
    EXPECT_EQ(g_drawn.load(), drawnBefore);
    auto gap = [&](size_t i) {
      return std::chrono::duration_cast<std::chrono::milliseconds>(logins[i].at - logins[i - 1].at).count();
    };
    // Logins 2 to 6: at once, then after 100, 200, 400 and 400 ms at least.
    const long long least[] = {0, 0, 100, 200, 400, 400};
    for (size_t i = 2; i < 6; ++i) EXPECT_GE(gap(i), least[i]) << "login " << i + 1;
    for (const auto& l : logins) EXPECT_EQ(l.remoteUserId, 0x23u);

    // Hidden while a restart waits: the restart does not come.
    ASSERT_TRUE(loop.RunUntil([&] { return container.GetVncViewer() == nullptr; }, 20000));
    const size_t seen = server.Logins().size();
    container.StopVncView();
    loop.RunFor(1200);  // three longest waits
    EXPECT_EQ(server.Logins().size(), seen);
    EXPECT_EQ(container.GetVncViewer(), nullptr);
    EXPECT_TRUE(WaitUntil([&] { return server.OpenSessions() == 0; }, std::chrono::milliseconds(20000)));
    ASSERT_TRUE(WaitUntil([&] { return vncview::CVncViewMP::LiveCount() == 0; }, std::chrono::milliseconds(20000)));
  }
}

}  // namespace

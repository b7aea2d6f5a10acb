// The conference data container's life cycle and session routes.
#include <gtest/gtest.h>

#include <filesystem>

#include <string>
#include <vector>

#include "conference/confdatacontainer.h"
#include "conference/msgmgr.h"
#include "framework/componentids.h"
#include "framework/componentmodule.h"
#include "platform/mainloop.h"
#include "sessionmanager/sessionevent.h"
#include "sessionmanager/sessionmanager.h"
#include "testing/proxyservers.h"
#include "testing/temphome.h"
#include "mediacommon/audiodevice.h"
#include "wavdevice/standindevices.h"
#include "wmultiavmp/multiavmpimpl.h"
#include "wvncmp/vncviewmp.h"

#include <atomic>
#include <memory>

namespace {


class ClosedSink : public IConfEventCallback {
 public:
  std::vector<uint16_t> closed;
  void OnSessionClosed(uint16_t id) override { closed.push_back(id); }
};

// Hands out the stand-in components by class id, as the framework's class
// tables do.
class StandinFactory : public IComponentFactory {
 public:
  std::vector<std::string> made;
  HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  uint32_t AddRef() override { return 1; }
  uint32_t Release() override { return 1; }
  HRESULT CreateComponent(REFCLSID clsid, REFIID iid, IUnknown* outer, void** out) override {
    static const COMPONENT_CLASS_ENTRY kTable[] = {
        {"AudioDevice", &CLSID_AudioDevice, nullptr, &CreateStandinAudioDevice},
        {"VideoDevice", &CLSID_VideoDevice, nullptr, &CreateStandinVideoDevice},
        {"VideoRenderManager", &CLSID_VideoRenderManager, nullptr, &CreateStandinVideoRenderManager},
        {"MultiAVMP", &CLSID_MultiAVMP, nullptr, &wmultiavmp::CMultiAVMPImpl::CreateInstance},
    };
    const HRESULT hr = ModuleCreateObject(clsid, iid, outer, this, out, kTable, 4);
    if (SUCCEEDED(hr)) made.push_back(std::to_string(clsid.Data1));
    return hr;
  }
  HRESULT EnumComponents(REFGUID, ENUM_COMPONENT_CALLBACK, void*) override { return S_OK; }
};

// A screen-share viewer that counts its stops and releases (the release
// may come from the release worker's thread).
class FakeViewer : public IVncViewMP {
 public:
  std::atomic<int> refs{1};
  std::atomic<int> stops{0};
  VNCViewConfig config;
  WBASE_NOTIFY notify{};
  std::vector<uint32_t> started;
  HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  uint32_t AddRef() override { return ++refs; }
  uint32_t Release() override { return --refs; }
  HRESULT Initialize(IUnknown*, const WBASE_NOTIFY* n) override {
    notify = *n;
    return S_OK;
  }
  HRESULT StartView(const GUID&, uint32_t, uint32_t shared, uint32_t, uint16_t, const char*,
                    const VNCViewConfig* p) override {
    started.push_back(shared);
    config = *p;
    return S_OK;
  }
  HRESULT GetConfig(VNCViewConfig* c) override {
    *c = config;
    return S_OK;
  }
  HRESULT SetConfig(const VNCViewConfig* c) override {
    config = *c;
    return S_OK;
  }
  HRESULT StopView() override {
    ++stops;
    return S_OK;
  }
  HRESULT SetCallback(uint32_t, vncview::IVncViewDataSink*) override { return S_OK; }
  HRESULT StartNoNetView(const VNCViewConfig*) override { return E_FAIL; }
  HRESULT WriteVncData(const uint8_t*, uint32_t) override { return E_FAIL; }
  HRESULT AttachNoNetSink(ICommonDataSink*) override { return E_FAIL; }
  // Fires an owner event as the viewer does.
  void Fire(uint32_t event, uint32_t wParam, uint64_t lParam) {
    WBASELIB::NotifyFunction(notify)(notify.msgId, wParam, lParam, event, notify.user);
  }
};

class ViewerFactory : public IComponentFactory {
 public:
  std::vector<std::unique_ptr<FakeViewer>> viewers;
  HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  uint32_t AddRef() override { return 1; }
  uint32_t Release() override { return 1; }
  HRESULT CreateComponent(REFCLSID clsid, REFIID, IUnknown*, void** out) override {
    *out = nullptr;
    if (!(clsid == CLSID_VncViewMP)) return E_FAIL;
    viewers.push_back(std::make_unique<FakeViewer>());
    *out = static_cast<IVncViewMP*>(viewers.back().get());
    return S_OK;
  }
  HRESULT EnumComponents(REFGUID, ENUM_COMPONENT_CALLBACK, void*) override { return S_OK; }
};

class ContainerTest : public ::testing::Test {
 protected:
  testing_support::TempHome home;
  platform::MainLoop loop;
  MsgMgr hub{&loop};
};

TEST_F(ContainerTest, RoutesOfStates789AreTheRouteOf6) {
  CConfDataContainer container(&hub);
  SessionDispatcher* six = container.GetSessionDispatcher(6);
  ASSERT_NE(six, nullptr);
  for (int key : {7, 8, 9}) EXPECT_EQ(container.GetSessionDispatcher(key), six) << key;
  SessionDispatcher* entrance = container.GetSessionDispatcher(kEntranceRouteKey);
  ASSERT_NE(entrance, nullptr);
  EXPECT_NE(entrance, six);
  EXPECT_EQ(container.GetSessionDispatcher(kEntranceRouteKey), entrance);
  EXPECT_NE(container.GetSessionDispatcher(2), six);
  EXPECT_NE(container.GetSessionDispatcher(2), entrance);
}

TEST_F(ContainerTest, LateEventOfAClosedSessionReachesNoPhase) {
  CConfDataContainer container(&hub);
  ClosedSink sink;
  SessionDispatcher* route = container.GetSessionDispatcher(4);
  route->SetSink(&sink);
  route->SetSessionID(12);
  container.SetLoginSessionID(12);
  container.GetConfMsgProcessor()->SetSessionID(12);

  container.CloseLoginSession();
  EXPECT_EQ(container.GetLoginSessionID(), 0);
  EXPECT_EQ(container.GetConfMsgProcessor()->GetSessionID(), 0);

  SESSION_EVENT2 event{};
  event.event = SESSION_EVENT_CLOSED;
  event.sessionId = 12;
  route->DispatchEvent(event, container.GetKeptMainSessionID());
  EXPECT_TRUE(sink.closed.empty());

  // A new login session on the same route is heard again.
  route->SetSessionID(13);
  event.sessionId = 13;
  route->DispatchEvent(event, 0);
  EXPECT_EQ(sink.closed, std::vector<uint16_t>{13});
}

TEST_F(ContainerTest, ExitRoomWithoutSessionsClearsTheRoom) {
  CConfDataContainer container(&hub);
  RoomUserInfo user;
  user.dwUserID = 3;
  container.GetUserManager()->AddUser(user);
  container.GetMainRoomUserManager()->AddUser(user);
  container.AddGroupRoom({GroupRoomInfo{}});
  container.ExitRoom();
  EXPECT_EQ(container.GetUserManager()->GetUserCount(), 0u);
  EXPECT_EQ(container.GetMainRoomUserManager()->GetUserCount(), 0u);
  EXPECT_TRUE(container.GetGroupRoomList().empty());
  EXPECT_FALSE(container.IsInGroupRoom());
  EXPECT_EQ(container.GetDevPriorIndex(kDevKindNone), -1);
}

TEST_F(ContainerTest, InitStartsTheFrameworkAndReleaseLeavesNothing) {
  const int threadsBefore = testing_support::CountThreads();
  const int fdsBefore = testing_support::CountOpenDescriptors();
  {
    CConfDataContainer container(&hub);
    const std::string logPath = home.path() + "log";
    ASSERT_TRUE(container.Init("", logPath.c_str()));
    EXPECT_NE(container.GetComponentFactory(), nullptr);
    EXPECT_NE(container.GetNetwork(), nullptr);
    EXPECT_NE(container.GetSessionManager(), nullptr);
    EXPECT_NE(container.GetSessionMsgHandler(), nullptr);
    EXPECT_NE(container.GetCommonMsgHandler(), nullptr);
    EXPECT_GT(testing_support::CountThreads(), threadsBefore);

    // The media processor starts on the framework's session manager and
    // the connection of the meeting tunnel chosen first (the gateway's,
    // without the platform switches); components that are not built yet
    // leave their slots empty.
    EXPECT_EQ(container.SelectMeetingTunnel(), 2u);
    EXPECT_EQ(container.CreateComponent(), 1);
    EXPECT_TRUE(container.LoginMediaAVMP());
    EXPECT_EQ(container.InitFileComponent(), 0);
    EXPECT_EQ(container.InitWBComponent(), 1);

    container.Release();
    EXPECT_EQ(container.GetSessionManager(), nullptr);
    EXPECT_EQ(container.GetSessionMsgHandler(), nullptr);
  }
  EXPECT_TRUE(testing_support::WaitUntil([&] { return testing_support::CountThreads() <= threadsBefore; }))
      << testing_support::CountThreads() << " threads, " << threadsBefore << " before";
  EXPECT_TRUE(testing_support::WaitUntil([&] { return testing_support::CountOpenDescriptors() <= fdsBefore; }))
      << testing_support::CountOpenDescriptors() << " descriptors, " << fdsBefore << " before";
  EXPECT_EQ(hub.HandlerCount(), 0u);
}

// Paths on this system are UTF-8 bytes: a data folder whose name is not
// plain ASCII is the folder the framework writes into, not a look-alike.
TEST_F(ContainerTest, InitTakesItsFoldersAsUtf8) {
  const std::string logPath = home.path() + "Pr\xc3\xbc" "fung-\xe4\xbc\x9a\xe8\xae\xae/log";
  std::filesystem::create_directories(logPath);
  {
    CConfDataContainer container(&hub);
    ASSERT_TRUE(container.Init("", logPath.c_str()));
    container.Release();
  }
  std::vector<std::string> made;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(home.path())) {
    made.push_back(entry.path().string());
  }
  EXPECT_FALSE(std::filesystem::is_empty(logPath)) << testing::PrintToString(made);
}

TEST_F(ContainerTest, ANewViewerStopsAndReleasesTheRunningOne) {
  ViewerFactory factory;
  CConfDataContainer container(&hub);
  container.AttachServices(&factory, nullptr, nullptr);
  int parent = 0;
  VNCViewConfig info;
  info.hWndParent = &parent;
  ASSERT_NE(container.StartVncView(5, 0, info), nullptr);
  ASSERT_NE(container.StartVncView(6, 0, info), nullptr);
  ASSERT_EQ(factory.viewers.size(), 2u);
  FakeViewer& first = *factory.viewers[0];
  EXPECT_TRUE(testing_support::WaitUntil([&] { return first.refs.load() == 0; }));
  EXPECT_EQ(first.stops.load(), 1);
  EXPECT_EQ(first.config.hWndParent, nullptr);  // detached from its view first
  EXPECT_EQ(container.GetVncViewer(), factory.viewers[1].get());
  EXPECT_EQ(factory.viewers[1]->started, std::vector<uint32_t>{6});

  // The restart event of kind 6 starts the running viewer again; other
  // kinds, and a restart for a user whose viewer is not running, do nothing.
  container.OnScreenShareView(6, &info, 5);
  EXPECT_EQ(factory.viewers.size(), 2u);
  container.OnScreenShareView(7, &info, 6);
  EXPECT_EQ(factory.viewers.size(), 2u);
  container.OnScreenShareView(6, &info, 6);
  ASSERT_EQ(factory.viewers.size(), 3u);
  EXPECT_EQ(factory.viewers[2]->started, std::vector<uint32_t>{6});

  container.StopVncView();
  EXPECT_EQ(container.GetVncViewer(), nullptr);
  EXPECT_TRUE(testing_support::WaitUntil([&] {
    return factory.viewers[1]->refs.load() == 0 && factory.viewers[2]->refs.load() == 0;
  }));
}

// The viewer's event 6 reaches the container through the hub and restarts the
// viewer with the configuration the event pointed to, even though that
// record is gone by the time the main thread handles the message.
TEST_F(ContainerTest, BadDataEventRestartsTheViewerWithACopiedConfiguration) {
  ViewerFactory factory;
  CConfDataContainer container(&hub);
  container.AttachServices(&factory, nullptr, nullptr);
  CommonMsgHandler handler(&container, &hub);
  VNCViewConfig info;
  info.nZoomPercent = 150;
  ASSERT_NE(container.StartVncView(8, 0, info), nullptr);
  ASSERT_EQ(factory.viewers.size(), 1u);
  FakeViewer& first = *factory.viewers[0];
  ASSERT_EQ(first.notify.msgId, hubmsg::kVncEvent);

  // Events other than 6 carry no configuration and restart nothing.
  first.Fire(5, 0x01000200, 0x03000400);
  {
    auto record = std::make_unique<VNCViewConfig>();
    record->nZoomPercent = 75;
    record->bSendPointerEvent = 1;
    first.Fire(6, 8, reinterpret_cast<uintptr_t>(record.get()));
    // The viewer's record changes and goes before the hub delivers.
    record->nZoomPercent = 1;
  }
  loop.RunUntil([&] { return factory.viewers.size() == 2; }, 10000);
  ASSERT_EQ(factory.viewers.size(), 2u);
  EXPECT_EQ(factory.viewers[1]->started, std::vector<uint32_t>{8});
  EXPECT_EQ(factory.viewers[1]->config.nZoomPercent, 75u);
  EXPECT_EQ(factory.viewers[1]->config.bSendPointerEvent, 1);
  container.StopVncView();
  EXPECT_TRUE(testing_support::WaitUntil([&] {
    return first.refs.load() == 0 && factory.viewers[1]->refs.load() == 0;
  }));
}

TEST_F(ContainerTest, StandinsLetTheRoomStartWithoutMedia) {
  StandinFactory factory;
  CConfDataContainer container(&hub);
  container.AttachServices(&factory, nullptr, nullptr);
  EXPECT_EQ(container.CreateComponent(), 1);
  // Without a session manager the media processor refuses to start: the slot stays empty.
  EXPECT_FALSE(container.LoginMediaAVMP());
  EXPECT_EQ(container.GetMultiAVMP(), nullptr);
  // A machine without sound cards: a device, but nothing to start.
  IAudioDevice* audio = container.GetAudioDevice();
  ASSERT_NE(audio, nullptr);
  EXPECT_EQ(audio->GetCapDevicesCount(), 0u);
  EXPECT_TRUE(FAILED(audio->StartCapture(0)));
  EXPECT_TRUE(container.AddAudioDevice());
  EXPECT_FALSE(container.StartRecvVideo(4, 1, 0));
  EXPECT_EQ(container.StartRecvUserAudio(4), 0);
  EXPECT_EQ(container.UpdateMeetingOnlineStatus(true), 0);
  container.ExitRoom();
  EXPECT_EQ(container.GetAudioDevice(), nullptr);
  container.Release();
}

}  // namespace

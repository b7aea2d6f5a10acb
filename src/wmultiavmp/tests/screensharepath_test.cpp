// A screen share carried by the media transport, end to end over loopback:
// the sharer's media processor publishes a media-type-0 stream whose source
// writes the test screen-share server's framing messages, the loopback media
// server relays them, and the viewer's media processor receives the stream
// into a render of the real screen-share render manager (made by the
// framework), whose viewer draws the desktop. The viewer's input goes back
// up the same road to the sharer.
#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "framework/componentids.h"
#include "engine/frameworkobject.h"
#include "mediacommon/videodevice.h"
#include "testing/capturinglog.h"
#include "servers/media/fakeencoders.h"
#include "testing/fakekvp.h"
#include "servers/media/mediaserver.h"
#include "testing/recordingview.h"
#include "servers/screenshare/screenshareserver.h"
#include "testing/temphome.h"
#include "wmultiavmp/mediainterfaces.h"
#include "wmultiavmp/multiavmp.h"
#include "wmultiavmp/multiavmpimpl.h"
#include "wmultiavmp/sessionexecutor.h"
#include "wvncmp/viewerconnection.h"
#include "wvncmp/vncrendermanager.h"

namespace wmultiavmp {
namespace {

using testing_support::FakeKvpConnection;
using testing_support::RecordingView;
using servers::screenshare::ScreenShareServer;
using servers::media::MediaServer;
using testing_support::WaitUntil;
using Bytes = std::vector<uint8_t>;

constexpr auto kBound = std::chrono::milliseconds(30000);
constexpr uint32_t kSourceEventData = 4100;
// The stream's channel (the media server's key in the raw login form).
constexpr uint32_t kChannel = 77;
constexpr uint32_t kCheckCode = 9;

std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// The sharer's screen as the media sender sees it: an encoded-video source
// whose frames are the framing messages the screen-share server sends (one
// message a frame), and which takes what the stream brings back from the
// viewer (session event 4100) into the server.
class ShareSource : public servers::media::FakeVideoEncSource {
 public:
  explicit ShareSource(servers::screenshare::ScreenShareServer* server) : server_(server) {}
  HRESULT OnSessionEvent(const uint8_t* data, uint32_t length, uint32_t event) override {
    servers::media::FakeVideoEncSource::OnSessionEvent(data, length, event);
    if (event == kSourceEventData && data != nullptr && length > 0) {
      {
        std::lock_guard<std::mutex> g(mu_);
        upstream_.emplace_back(data, data + length);
      }
      server_->LinkPacket(data, length);
    }
    return S_OK;
  }
  std::vector<Bytes> Upstream() {
    std::lock_guard<std::mutex> g(mu_);
    return upstream_;
  }

 private:
  servers::screenshare::ScreenShareServer* server_;
  std::mutex mu_;
  std::vector<Bytes> upstream_;
};

// The render's owner: the viewer's events.
struct RenderOwner {
  std::mutex mu;
  std::vector<uint32_t> events;
  static bool Callback(uint32_t, uint32_t, uint64_t, uint64_t event, void* user) {
    auto* self = static_cast<RenderOwner*>(user);
    std::lock_guard<std::mutex> g(self->mu);
    self->events.push_back(static_cast<uint32_t>(event));
    return true;
  }
  bool Has(uint32_t event) {
    std::lock_guard<std::mutex> g(mu);
    for (uint32_t e : events)
      if (e == event) return true;
    return false;
  }
};

// The session type of both streams (0 TCP, 1 UDP, 2 KCP) and the data bytes
// per sub-packet the sharer cuts its messages into: a plain UDP session
// carries one datagram a packet, and the socket layer reads datagrams of
// 1500 bytes at most, while TCP and KCP take the largest sub-packet.
struct Carrier {
  const char* name;
  uint32_t sessionType;
  uint32_t subPacketData;
};

class ScreenSharePathTest : public ::testing::TestWithParam<Carrier> {
 protected:
  void SetUp() override {
    ASSERT_EQ(S_OK, InitFrameWork(0, nullptr, Wide(home_.path()).c_str(), &factory_));
    vncview::SetViewWindowMaker(&testing_support::MakeRecordingView);
    media_ = std::make_unique<servers::media::MediaServer>(factory_);
    ASSERT_TRUE(media_->Start());
    for (FakeKvpConnection* c : {&sharerConn_, &viewerConn_}) {
      c->SetStatus(nerova::kKvpStatusLoggedIn);
      c->SetServerAddr(media_->AddrLink());
      c->SetDestAppId(media_->AppId());
    }
    sharerConn_.SetUserId("1000");
    viewerConn_.SetUserId("2000");

    // The viewer side as the conference container builds it: the
    // screen-share render manager from the framework, handed to the media
    // processor.
    void* out = nullptr;
    ASSERT_EQ(S_OK, factory_->CreateComponent(CLSID_VNCRenderManager, IID_IVideoRenderManager, nullptr, &out));
    renders_ = static_cast<IVideoRenderManager*>(out);
    ASSERT_EQ(S_OK, renders_->QueryInterface(IID_IScreenRenderManager, &out));
    screens_ = static_cast<IScreenRenderManager*>(out);
    viewer_ = MakeProcessor(&viewerConn_, renders_);
    sharer_ = MakeProcessor(&sharerConn_, nullptr);
    ASSERT_NE(viewer_, nullptr);
    ASSERT_NE(sharer_, nullptr);
    // The module's log, kept for a failure's report (the module sets its
    // handle when the framework first creates one of its components).
    savedLog_ = g_avNetLog;
    g_avNetLog.mgr = &log_;
    g_avNetLog.id = 1;
  }
  void TearDown() override {
    // In the room's order: the share ends, the media processors go (their
    // receivers let go of the render), then the render and its manager.
    share_.CloseLink();
    for (IMultiAVMP** p : {&viewer_, &sharer_}) {
      if (*p) (*p)->Release();
      *p = nullptr;
    }
    if (renderId_ != 0) screens_->DestroyRender(renderId_);
    if (screens_) screens_->Release();
    if (renders_) renders_->Release();
    if (media_) media_->Stop();
    media_.reset();
    vncview::SetViewWindowMaker(nullptr);
    if (g_avNetLog.mgr == &log_) g_avNetLog = savedLog_;
    if (HasFailure()) {
      std::lock_guard<std::mutex> lock(log_.mu);
      for (const auto& l : log_.lines) printf("LOG %s", l.c_str());
    }
    CSessionExecutorCenter::GetInstance().Uninitialize();
    EXPECT_EQ(S_OK, ReleaseFrameWork());
  }

  IMultiAVMP* MakeProcessor(FakeKvpConnection* conn, IVideoRenderManager* screen) {
    void* out = nullptr;
    if (FAILED(factory_->CreateComponent(CLSID_MultiAVMP, IID_IMultiAVMP, nullptr, &out)) || out == nullptr) {
      return nullptr;
    }
    auto* avmp = static_cast<IMultiAVMP*>(out);
    EXPECT_EQ(S_OK, avmp->Initialize(conn, nullptr, nullptr, screen, nullptr));
    return avmp;
  }

  // The sharer publishes; the viewer adds a render and receives the stream;
  // once both are in at the media server the share begins.
  void StartShare(const servers::screenshare::ScreenShareServer::Script& script) {
    share_.SetScript(script);
    share_.SetSubPacketData(GetParam().subPacketData);
    ASSERT_EQ(S_OK, sharer_->AddSource(0, "1", static_cast<IVideoEncSource*>(&source_), GetParam().sessionType));
    sharerConn_.FireSendEnable(0, "1", kChannel, kCheckCode, true);
    ASSERT_TRUE(media_->WaitForPublishers(std::to_string(kChannel), 1));
    ASSERT_TRUE(WaitUntil([&] { return source_.Attached(); }, kBound));

    WBASE_NOTIFY notify{};
    notify.kind = WBASE_NOTIFY_FUNCTION;
    WBASELIB::SetNotifyFunction(&notify, &RenderOwner::Callback);
    notify.user = &owner_;
    VNCViewConfig config;
    config.bSendPointerEvent = 1;
    ASSERT_EQ(S_OK, screens_->AddRender2(nullptr, &notify, &renderId_, &config));
    ASSERT_EQ(S_OK, viewer_->StartRecvMedia("1000", 0, "1", renderId_, GetParam().sessionType));
    viewerConn_.FireRecvRep(0, "1000", 0, "1", kChannel, kCheckCode, true);
    ASSERT_TRUE(media_->WaitForSubscribers(std::to_string(kChannel), 1));
    // The viewer's login event comes when the render gets its sink.
    ASSERT_TRUE(WaitUntil([&] { return owner_.Has(1); }, kBound));
    ASSERT_TRUE(share_.OpenLink([this](const uint8_t* p, uint32_t n) {
      if (!source_.Deliver(p, n, false)) ++undelivered_;
    }));
  }

  bool Shows(const Bytes& expected) {
    if (WaitUntil([&] { return RecordingView::Pixels() == expected; }, kBound)) return true;
    const auto stats = media_->Stats(std::to_string(kChannel));
    ADD_FAILURE() << "view has " << RecordingView::Pixels().size() << " bytes, expected " << expected.size()
                  << "; updates drawn " << RecordingView::Updates() << ", sent " << share_.UpdatesSent()
                  << "; relayed down " << stats.dataRelayed << ", up " << stats.toPublisher
                  << "; client messages " << share_.ClientMessages().size();
    return false;
  }

  testing_support::TempHome home_;
  testing_support::CapturingLog log_;
  ModuleLogHandle savedLog_;
  IComponentFactory* factory_ = nullptr;
  std::unique_ptr<servers::media::MediaServer> media_;
  FakeKvpConnection sharerConn_;
  FakeKvpConnection viewerConn_;
  IVideoRenderManager* renders_ = nullptr;
  IScreenRenderManager* screens_ = nullptr;
  IMultiAVMP* viewer_ = nullptr;
  IMultiAVMP* sharer_ = nullptr;
  servers::screenshare::ScreenShareServer share_{nullptr};
  ShareSource source_{&share_};
  RenderOwner owner_;
  uint32_t renderId_ = 0;
  std::atomic<int> undelivered_{0};
};

TEST_P(ScreenSharePathTest, TheDesktopCrossesTheMediaServerAndThePointerComesBack) {
  servers::screenshare::ScreenShareServer::Script s;
  s.width = 240;
  s.height = 160;
  s.encodings = {0, 5, 16};
  StartShare(s);
  ASSERT_TRUE(Shows(share_.ExpectedPixels()));
  EXPECT_EQ(share_.ViewerVersion(), "RFB 003.008\n");
  // A change reaches the view as an incremental update.
  ASSERT_TRUE(share_.Change(30, 40, 90, 50, 5));
  ASSERT_TRUE(Shows(share_.ExpectedPixels()));

  // The user at the view moves the pointer: the sharer gets an RFB pointer
  // event, carried as one framing message through the receiver's upstream.
  const size_t before = share_.ClientMessages().size();
  vncview::CViewWindow::Callback* input = RecordingView::Input();
  ASSERT_NE(input, nullptr);
  input->sendPointerEvent(rfb::Point(200, 21), 0x05);
  ASSERT_TRUE(WaitUntil(
      [&] {
        for (const auto& m : share_.ClientMessages())
          if (m.type == 5) return true;
        return false;
      },
      kBound));
  const auto messages = share_.ClientMessages();
  ASSERT_GT(messages.size(), before);
  bool pointer = false;
  for (const auto& m : messages) {
    if (m.type != 5) continue;
    EXPECT_EQ(m.bytes, (Bytes{5, 0x05, 0x00, 0xC8, 0x00, 0x15}));
    pointer = true;
  }
  EXPECT_TRUE(pointer);
  // On the stream: a data sub-packet (type 0x1304, little-endian) of a
  // one-piece frame whose data is that message.
  bool framed = false;
  for (const Bytes& p : source_.Upstream()) {
    if (p.size() == 12 && p[6] == 5) {
      EXPECT_EQ(Bytes(p.begin(), p.begin() + 2), (Bytes{0x04, 0x13}));
      EXPECT_EQ(p[4], 1);
      EXPECT_EQ(p[5], 0);
      EXPECT_EQ(Bytes(p.begin() + 6, p.end()), (Bytes{5, 0x05, 0x00, 0xC8, 0x00, 0x15}));
      framed = true;
    }
  }
  EXPECT_TRUE(framed);
  const auto stats = media_->Stats(std::to_string(kChannel));
  EXPECT_GT(stats.dataRelayed, 0u);
  EXPECT_GT(stats.toPublisher, 0u);
  EXPECT_EQ(undelivered_.load(), 0);
  EXPECT_FALSE(owner_.Has(6));

  // The viewer stops receiving: the render loses its upstream and its owner
  // hears that the view ended; the render stays until it is destroyed.
  ASSERT_EQ(S_OK, viewer_->StopRecvMedia("1000", 0, "1"));
  EXPECT_TRUE(WaitUntil([&] { return owner_.Has(3); }, kBound));
  VNCViewConfig config;
  EXPECT_EQ(S_OK, screens_->GetRenderConfig(renderId_, &config));
  EXPECT_TRUE(media_->WaitForSubscribers(std::to_string(kChannel), 0));
}

INSTANTIATE_TEST_SUITE_P(Carriers, ScreenSharePathTest,
                         ::testing::Values(Carrier{"Tcp", 0, 64512}, Carrier{"Kcp", 2, 64512},
                                           Carrier{"Udp", 1, 1400}),
                         [](const ::testing::TestParamInfo<Carrier>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace wmultiavmp

// The online manager component over a factory of recording connections:
// creation, what Initialize creates, which connection and tunnel it hands
// out by tunnel type, and that Destroy leaves nothing behind.
#include "onlinemanager/onlinemanagerimp.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fakeplatform.h"
#include "onlinemanager/onlinelog.h"
#include "recorders.h"
#include "testing/capturinglog.h"
#include "testing/temphome.h"

namespace onlinemanager {
namespace {

using testfakes::FakeFactory;
using testfakes::PaasRecorder;
using testfakes::TunnelRecorder;
using testing_support::WaitUntil;
using Strings = std::vector<std::string>;

class OnlineManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    log_.level = 0;
    // The log handle is global and will point at this fixture's log_, so the earlier one is kept
    // and put back in TearDown before log_ is destroyed.
    savedLog_ = g_onlineManagerLog;
    g_onlineManagerLog = ModuleLogHandle(&log_, 1);
    HRESULT hr = E_FAIL;
    unknown_ = OnlineManager::CreateInstance(nullptr, &factory_, &hr);
    ASSERT_EQ(S_OK, hr);
    ASSERT_NE(nullptr, unknown_);
    // The fixture's own reference, given back in TearDown; the one from the query below is
    // separate and belongs to manager_.
    unknown_->NonDelegatingAddRef();
    void* out = nullptr;
    ASSERT_EQ(S_OK, unknown_->NonDelegatingQueryInterface(IID_IOnlineManager, &out));
    // A void pointer carries no type, so it is cast to exactly the interface that was asked for.
    manager_ = static_cast<IOnlineManager*>(out);
  }
  void TearDown() override {
    // Both pointers are tested because TearDown also runs after a fatal failure in SetUp, and one
    // test releases the component itself.
    if (manager_ != nullptr) {
      manager_->Destroy();
      manager_->Release();
    }
    if (unknown_ != nullptr) unknown_->NonDelegatingRelease();
    // Checked only after both references are given up, since the component may hold its
    // connections until its last release.
    EXPECT_EQ(0, factory_.alive.load());
    g_onlineManagerLog = savedLog_;
  }

  testing_support::TempHome home_;
  testing_support::CapturingLog log_;
  ModuleLogHandle savedLog_;
  FakeFactory factory_;
  FRAMEWORKSDK::INonDelegatingUnknown* unknown_ = nullptr;
  IOnlineManager* manager_ = nullptr;
};

TEST(OnlineManagerCreateTest, CreateInstanceRefusesWithoutResultOrFactory) {
  FakeFactory factory;
  EXPECT_EQ(nullptr, OnlineManager::CreateInstance(nullptr, &factory, nullptr));
  // Starts as S_OK so that E_FAIL below shows the value was written by CreateInstance.
  HRESULT hr = S_OK;
  EXPECT_EQ(nullptr, OnlineManager::CreateInstance(nullptr, nullptr, &hr));
  EXPECT_EQ(E_FAIL, hr);
}

TEST_F(OnlineManagerTest, AnswersItsInterfaceOnly) {
  void* out = nullptr;
  EXPECT_EQ(E_POINTER, manager_->QueryInterface(IID_IOnlineManager, nullptr));
  EXPECT_EQ(E_NOINTERFACE, manager_->QueryInterface(nerova::IID_IKvpConnection, &out));
  EXPECT_EQ(nullptr, out);
}

TEST_F(OnlineManagerTest, InitializeCreatesBothConnectionsOnce) {
  ASSERT_EQ(S_OK, manager_->Initialize(nullptr));
  // The first connection created is the platform one, the second the gateway one; the other tests
  // index created by this order.
  ASSERT_EQ(2u, factory_.created.size());
  // The login object listens to the platform connection (itself and its
  // tunnel), the gateway tunnel to the gateway connection.
  EXPECT_EQ(2u, factory_.created[0]->ListenerCount());
  EXPECT_EQ(1u, factory_.created[1]->ListenerCount());
  EXPECT_EQ(1u, factory_.created[0]->online.Listeners().size());  // the presence object

  ASSERT_EQ(S_OK, manager_->Initialize(nullptr));
  // Still two after the second Initialize, which answers S_OK and creates nothing.
  EXPECT_EQ(2, factory_.creations);
}

TEST_F(OnlineManagerTest, FailedCreationStopsInitializeAndALaterOneGoesOn) {
  factory_.failAt = 2;  // the gateway connection
  EXPECT_EQ(E_FAIL, manager_->Initialize(nullptr));
  EXPECT_TRUE(log_.Contains("OnlineManager::GetMeetingTunnel Create Gw Connection Component Fail.\n"));
  IPaasOnline* paas = nullptr;
  EXPECT_EQ(S_OK, manager_->GetPaasOnline(&paas));
  EXPECT_NE(nullptr, paas);
  IMeetingTunnel* tunnel = nullptr;
  // 1 is not an error by the HRESULT sign rule, so a caller has to compare with S_OK, not use
  // SUCCEEDED, to know that it got a tunnel.
  EXPECT_EQ(1, manager_->GetMeetingTunnel(kTunnelGateway, &tunnel));

  ASSERT_EQ(S_OK, manager_->Initialize(nullptr));
  // The platform connection, the failed gateway attempt and the gateway retry make three; the
  // platform connection from the first try is kept.
  EXPECT_EQ(3, factory_.creations);
  EXPECT_EQ(S_OK, manager_->GetMeetingTunnel(kTunnelGateway, &tunnel));
  EXPECT_NE(nullptr, tunnel);
}

TEST_F(OnlineManagerTest, ConnectionForTheMediaFollowsTheTunnelType) {
  ASSERT_EQ(S_OK, manager_->Initialize(nullptr));
  nerova::IKvpConnection* platform = factory_.created[0];
  nerova::IKvpConnection* gateway = factory_.created[1];

  nerova::IKvpConnection* connection = platform;
  // No tunnel has been asked for yet, so there is no type to choose a connection by; the out value
  // is set to null instead of keeping platform.
  EXPECT_EQ(E_FAIL, manager_->GetKvpConnectionForAVMP(&connection));
  EXPECT_EQ(nullptr, connection);
  EXPECT_EQ(1, manager_->GetKvpConnectionForAVMP(nullptr));

  IMeetingTunnel* gwTunnel = nullptr;
  IMeetingTunnel* paasTunnel = nullptr;
  IMeetingTunnel* otherTunnel = nullptr;
  struct Step {
    int32_t type;
    IMeetingTunnel** out;
    HRESULT connectionResult;
    nerova::IKvpConnection* expected;
  };
  const std::vector<Step> steps = {
      {kTunnelGateway, &gwTunnel, S_OK, gateway},
      {kTunnelPlatform, &paasTunnel, S_OK, platform},
      {7, &otherTunnel, E_FAIL, nullptr},
  };
  // Each GetMeetingTunnel stores its type, and the connection lookup after it uses that type, so
  // the order within a step matters. Type 7 gets the gateway tunnel but no connection: E_FAIL and
  // null.
  for (const Step& s : steps) {
    SCOPED_TRACE(s.type);
    ASSERT_EQ(S_OK, manager_->GetMeetingTunnel(s.type, s.out));
    ASSERT_NE(nullptr, *s.out);
    connection = reinterpret_cast<nerova::IKvpConnection*>(&connection);  // something not null
    EXPECT_EQ(s.connectionResult, manager_->GetKvpConnectionForAVMP(&connection));
    EXPECT_EQ(s.expected, connection);
  }
  EXPECT_NE(gwTunnel, paasTunnel);
  EXPECT_EQ(gwTunnel, otherTunnel);  // any type but 1 is the gateway tunnel
  IPaasOnline* paas = nullptr;
  ASSERT_EQ(S_OK, manager_->GetPaasOnline(&paas));
  IMeetingTunnel* fromPaas = nullptr;
  ASSERT_EQ(S_OK, paas->GetMeetingTunnel(&fromPaas));
  EXPECT_EQ(paasTunnel, fromPaas);

  // A null out keeps the stored type.
  EXPECT_EQ(1, manager_->GetMeetingTunnel(kTunnelPlatform, nullptr));
  // The last step stored 7; had the refused call stored its type, this would read the platform
  // type.
  EXPECT_EQ(7, static_cast<OnlineManager*>(manager_)->TunnelType());
}

TEST_F(OnlineManagerTest, GatewayReconnectionReachesTheLoginObjectsNotifyObjects) {
  ASSERT_EQ(S_OK, manager_->Initialize(nullptr));
  IPaasOnline* paas = nullptr;
  ASSERT_EQ(S_OK, manager_->GetPaasOnline(&paas));
  PaasRecorder notify;
  paas->AddNotify(&notify);
  IMeetingTunnel* tunnel = nullptr;
  ASSERT_EQ(S_OK, manager_->GetMeetingTunnel(kTunnelGateway, &tunnel));
  TunnelRecorder tunnelNotify;
  tunnel->AddNotify(&tunnelNotify);
  MeetingJoinInfo info;
  info.userId = 5;
  info.serverAddr = "TCP:127.0.0.1:9100;";
  ASSERT_TRUE(tunnel->JoinMeeting(&info));
  testfakes::FakeConnection* gateway = factory_.created[1];
  ASSERT_EQ(1u, gateway->GwLogins().size());
  gateway->Fire([](nerova::IKvpConnectionListener* l) { l->OnLoginResult(0, nullptr, nullptr, nullptr); });
  EXPECT_EQ(Strings{"join:0"}, tunnelNotify.Take());
  // One vote because the gateway connection has a single listener, the gateway tunnel. Its outage
  // is then reported through the login object, with 2 as the tunnel type.
  EXPECT_EQ(std::vector<int32_t>{1}, gateway->Vote());
  EXPECT_EQ((Strings{"ready:2", "start:2"}), notify.Take());
  // The platform connection heard nothing of it.
  EXPECT_TRUE(factory_.created[0]->Logins().empty());
}

TEST_F(OnlineManagerTest, DestroyLogsOutAndLeavesNothingRunning) {
  ASSERT_EQ(S_OK, manager_->Initialize(nullptr));
  IPaasOnline* paas = nullptr;
  ASSERT_EQ(S_OK, manager_->GetPaasOnline(&paas));
  PaasRecorder notify;
  paas->AddNotify(&notify);
  ASSERT_TRUE(paas->TriggerNotify());
  testfakes::FakeConnection* platform = factory_.created[0];
  testfakes::FakeConnection* gateway = factory_.created[1];
  // Keep both alive past Destroy to see what it did to them.
  platform->AddRef();
  gateway->AddRef();

  // TearDown calls Destroy again, so a second call after a finished one has to be harmless.
  ASSERT_EQ(S_OK, manager_->Destroy());
  // TriggerNotify's thread has ended: its notification came before Destroy
  // returned.
  EXPECT_TRUE(notify.Has("offline:30"));
  // One logout although this test never logged in, so Destroy does not depend on an earlier login.
  EXPECT_EQ(1, platform->logouts.load());
  EXPECT_EQ(0u, platform->ListenerCount());
  EXPECT_EQ(0u, gateway->ListenerCount());
  EXPECT_TRUE(platform->online.Listeners().empty());
  EXPECT_EQ(1u, platform->refs.load());  // the component's reference is gone
  EXPECT_EQ(1u, gateway->refs.load());
  platform->Release();
  gateway->Release();
  EXPECT_EQ(0, factory_.alive.load());

  // After Destroy the getters find nothing.
  IPaasOnline* after = reinterpret_cast<IPaasOnline*>(&after);
  // S_OK comes back even though there is no object and the out value is not written, so a caller
  // must start with null and test the pointer.
  EXPECT_EQ(S_OK, manager_->GetPaasOnline(&after));
  EXPECT_EQ(reinterpret_cast<IPaasOnline*>(&after), after);  // untouched
  EXPECT_TRUE(log_.Contains("OnlineManager::GetPaasOnline m_pass_online = nullptr.\n"));
  IMeetingTunnel* tunnel = nullptr;
  EXPECT_EQ(1, manager_->GetMeetingTunnel(kTunnelPlatform, &tunnel));
  EXPECT_EQ(1, manager_->GetMeetingTunnel(kTunnelGateway, &tunnel));
}

TEST_F(OnlineManagerTest, ReleasedWithoutDestroyLeavesNothingBehind) {
  ASSERT_EQ(S_OK, manager_->Initialize(nullptr));
  // The pointers are cleared as they are released so that TearDown skips them; the last release
  // alone must free the connections.
  manager_->Release();
  manager_ = nullptr;
  unknown_->NonDelegatingRelease();
  unknown_ = nullptr;
  EXPECT_EQ(0, factory_.alive.load());
}

}  // namespace
}  // namespace onlinemanager

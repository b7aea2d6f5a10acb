// The presence adaptors as the conference core makes them: installed
// through the core's factory, created by initDataContainer over the
// container's online manager, and let go of their engine objects before
// releaseDataContainer destroys them.
#include <gtest/gtest.h>

#include <cstdlib>

#include "bridge/confdatacontaineradaptor.h"
#include "bridge/configchanneladapter.h"
#include "bridge/paasonlineadaptor.h"
#include "testing/temphome.h"

namespace bridge {
namespace {

class OnlineMgrInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    // The repository's own bundle.
    if (const char* old = std::getenv("KORVANA_RESOURCES")) {
      hadResources_ = true;
      resources_ = old;
    }
    unsetenv("KORVANA_RESOURCES");
    ConfDataContainerAdaptor::getInstance()->str_localDirPath = home_.path();
  }
  void TearDown() override {
    ConfDataContainerAdaptor::setOnlineMgrFactory({});
    ConfDataContainerAdaptor* core = ConfDataContainerAdaptor::getInstance();
    core->config.reset();
    core->userMgr.reset();
    core->msgWriter.reset();
    core->onlineMgr.reset();
    if (hadResources_) setenv("KORVANA_RESOURCES", resources_.c_str(), 1);
  }
  testing_support::TempHome home_;
  bool hadResources_ = false;
  std::string resources_;
};

TEST_F(OnlineMgrInstall, TheCoreMakesThePresenceAdaptorAndDetachesItOnRelease) {
  ConfDataContainerAdaptor* core = ConfDataContainerAdaptor::getInstance();
  // Without the factory the core keeps its stand-in.
  ASSERT_TRUE(core->initDataContainer());
  EXPECT_EQ(nullptr, PresenceOnlineMgr());
  core->releaseDataContainer();

  InstallPresenceOnlineMgrAdaptor();
  ASSERT_TRUE(core->initDataContainer());
  ASSERT_TRUE(core->lastStart().engineStarted);
  std::shared_ptr<PresenceOnlineMgrAdaptor> online = PresenceOnlineMgr();
  ASSERT_NE(nullptr, online);
  ASSERT_NE(nullptr, online->onlineManager());
  std::shared_ptr<PaasOnlineAdaptor> paas = online->paasOnlineAdaptor();
  ASSERT_NE(nullptr, paas->paasOnline());
  std::shared_ptr<UserOnlineAdaptor> user = paas->userOnlineAdaptor();
  ASSERT_NE(nullptr, user->userOnline());
  std::shared_ptr<MeetingTunnelAdaptor> tunnel = paas->meetingTunnelAdaptor();
  ASSERT_NE(nullptr, tunnel->meetingTunnel());
  // Reaches the engine, which refuses a login without a user.
  EXPECT_FALSE(paas->login(PaasLoginParamObj{}, false));
  EXPECT_EQ(0, online->getMeetingTunnel(1));

  // The configuration channel adapter reaches the container's channel.
  ConfigChannelAdapter* channel = ConfigChannelAdapter::getInstance();
  ASSERT_TRUE(channel->set("kvp.login.enable", "1"));
  EXPECT_EQ(std::optional<std::string>("True"), channel->get("kvp.login.enable"));
  ASSERT_TRUE(channel->clear());

  core->releaseDataContainer();
  // The engine objects are gone: the kept adaptors no longer reach them.
  EXPECT_EQ(nullptr, online->onlineManager());
  EXPECT_EQ(nullptr, paas->paasOnline());
  EXPECT_EQ(nullptr, user->userOnline());
  EXPECT_EQ(nullptr, tunnel->meetingTunnel());
  EXPECT_EQ(-1, online->getMeetingTunnel(1));
  std::string state;
  EXPECT_FALSE(paas->getConnectProperty(0, &state));
  EXPECT_EQ(-1, user->setSelfCustomInfoWithCustomInfo("1"));
  tunnel->leaveMeeting();
}

}  // namespace
}  // namespace bridge

// The conference core adaptor against the process's real conference data
// container: the engine started from the bundled configuration into a fresh
// documents folder and released without leftovers, the app steps, the
// group-room table, the room list and the current room, and the last room's
// node id remembered in the user defaults.
#include "bridge/confdatacontaineradaptor.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "conference/confdatacontainer.h"
#include "conference/confstate.h"
#include "bridge/roomstateadaptors.h"
#include "bridge/stateadaptor.h"
#include "conference/msgmgr.h"
#include "platform/linelog.h"
#include "platform/userdefaults.h"
#include "stateadaptorfixture.h"
#include "testing/capturedlines.h"
#include "testing/proxyservers.h"
#include "testing/temphome.h"

namespace {

using bridge::ConfDataContainerAdaptor;
using testing_support::TempHome;

ConfDataContainerAdaptor* Core() { return ConfDataContainerAdaptor::getInstance(); }
CConfDataContainer* CoreBox() { return CConfDataContainer::GetInstance(); }

// Points KORVANA_RESOURCES at folder ("" keeps the repository's resources)
// for the guard's life.
class ResourcesAt {
 public:
  explicit ResourcesAt(const std::string& folder) {
    if (const char* old = std::getenv("KORVANA_RESOURCES")) previous_ = old;
    if (folder.empty())
      unsetenv("KORVANA_RESOURCES");
    else
      setenv("KORVANA_RESOURCES", folder.c_str(), 1);
  }
  ~ResourcesAt() {
    if (previous_)
      setenv("KORVANA_RESOURCES", previous_->c_str(), 1);
    else
      unsetenv("KORVANA_RESOURCES");
  }
  ResourcesAt(const ResourcesAt&) = delete;
  ResourcesAt& operator=(const ResourcesAt&) = delete;

 private:
  std::optional<std::string> previous_;
};

// The shared adaptor's sub-adaptors go back to empty between tests.
void ForgetSubAdaptors() {
  Core()->config.reset();
  Core()->userMgr.reset();
  Core()->msgWriter.reset();
  Core()->onlineMgr.reset();
}

// The standard user defaults keep the documents folder of their first use;
// writes need that folder to exist.
platform::UserDefaults& CoreDefaults() {
  platform::UserDefaults& defaults = platform::UserDefaults::Standard();
  std::error_code error;
  std::filesystem::create_directories(std::filesystem::path(defaults.Path()).parent_path(), error);
  return defaults;
}

class ConfDataContainerAdaptorEngine : public ::testing::Test {
 protected:
  void SetUp() override { Core()->str_localDirPath = home_.path(); }
  void TearDown() override { ForgetSubAdaptors(); }
  TempHome home_;
};

TEST_F(ConfDataContainerAdaptorEngine, StartsFromTheBundleAndReleasesWithoutLeftovers) {
  ResourcesAt bundle("");
  const int threadsBefore = testing_support::CountThreads();
  const int descriptorsBefore = testing_support::CountOpenDescriptors();

  ASSERT_TRUE(Core()->initDataContainer());
  EXPECT_TRUE(Core()->lastStart().configLoaded);
  EXPECT_TRUE(Core()->lastStart().engineStarted);
  ASSERT_NE(nullptr, Core()->config);
  ASSERT_NE(nullptr, Core()->userMgr);
  ASSERT_NE(nullptr, Core()->msgWriter);
  ASSERT_NE(nullptr, Core()->onlineMgr);
  EXPECT_EQ(CoreBox()->GetOnlineManager(), Core()->onlineMgr->onlineManager());
  // The bundled configuration is what the engine reads.
  bridge::ClientConfigObj client;
  ASSERT_TRUE(Core()->config->ReadClientConfig(&client));
  EXPECT_EQ("Korvana Meeting", client.strProductName);
  EXPECT_NE(nullptr, CoreBox()->GetSessionManager());
  // The engine did start threads of its own, so their end below means something.
  EXPECT_GT(testing_support::CountThreads(), threadsBefore);

  Core()->releaseDataContainer();
  EXPECT_EQ(nullptr, CoreBox()->GetSessionManager());
  EXPECT_EQ(nullptr, CoreBox()->GetOnlineManager());
  // No adaptor is left over the released components.
  EXPECT_EQ(nullptr, Core()->config);
  EXPECT_EQ(nullptr, Core()->userMgr);
  EXPECT_EQ(nullptr, Core()->msgWriter);
  EXPECT_EQ(nullptr, Core()->onlineMgr);
  EXPECT_TRUE(testing_support::WaitUntil([&] { return testing_support::CountThreads() <= threadsBefore; }))
      << testing_support::CountThreads() << " threads, " << threadsBefore << " before";
  EXPECT_TRUE(
      testing_support::WaitUntil([&] { return testing_support::CountOpenDescriptors() <= descriptorsBefore; }))
      << testing_support::CountOpenDescriptors() << " descriptors, " << descriptorsBefore << " before";
}

TEST_F(ConfDataContainerAdaptorEngine, WithoutBundledConfigurationNothingStarts) {
  TempHome emptyBundle;
  ResourcesAt bundle(emptyBundle.path());
  EXPECT_FALSE(Core()->initDataContainer());
  EXPECT_EQ(nullptr, Core()->config);
  EXPECT_EQ(nullptr, Core()->userMgr);
  EXPECT_EQ(nullptr, Core()->msgWriter);
  EXPECT_EQ(nullptr, Core()->onlineMgr);
  EXPECT_EQ(nullptr, CoreBox()->GetSessionManager());
}

// A configuration the engine cannot read still gives the sub-adaptors, and
// the failure is there for the app to report.
TEST_F(ConfDataContainerAdaptorEngine, UnreadableConfigurationIsReported) {
  TempHome badBundle;
  ASSERT_TRUE(testing_support::WriteFile(badBundle.path() + "config.xml", "<root><Version>1</Ver"));
  ResourcesAt bundle(badBundle.path());
  testing_support::CapturedLines::Clear();
  bridge::StateAdaptorLog().Set(&testing_support::CapturedLines::Add);
  ASSERT_TRUE(Core()->initDataContainer());
  bridge::StateAdaptorLog().Set(nullptr);
  EXPECT_FALSE(Core()->lastStart().configLoaded);
  EXPECT_TRUE(testing_support::CapturedLines::Contains("config.xml could not be loaded"))
      << testing_support::CapturedLines::Text();
  EXPECT_NE(nullptr, Core()->config);
  EXPECT_NE(nullptr, Core()->onlineMgr);
  Core()->releaseDataContainer();
}

TEST(ConfDataContainerAdaptorShared, OneInstanceAcrossThreads) {
  std::vector<ConfDataContainerAdaptor*> seen(8, nullptr);
  std::vector<std::thread> threads;
  for (size_t n = 0; n < seen.size(); ++n)
    threads.emplace_back([&seen, n] { seen[n] = ConfDataContainerAdaptor::getInstance(); });
  for (std::thread& t : threads) t.join();
  for (ConfDataContainerAdaptor* p : seen) EXPECT_EQ(Core(), p);
}

TEST(ConfDataContainerAdaptorSteps, StateIdsMapToAppSteps) {
  ConfStateController* control = CoreBox()->GetStateController();
  ASSERT_NE(nullptr, control);
  const int previous = control->GetCurrentStateID();
  const struct {
    int state;
    int step;
  } cases[] = {{-1, 0}, {0, 0}, {1, 0}, {confstate::kLogin, 1}, {confstate::kSelectRoom, 2},
               {confstate::kLoginFrontServer, 0}, {confstate::kStartupRoom, 3}, {confstate::kMainRoom, 4},
               {confstate::kGroupRoom, 0}, {confstate::kSwitchGroup, 0}, {confstate::kSwitchMain, 0}, {10, 0},
               {0x7fffffff, 0}};
  for (const auto& c : cases) {
    control->SetCurrentStateID(c.state);
    EXPECT_EQ(c.step, Core()->getAppStep()) << "state " << c.state;
  }
  control->SetCurrentStateID(previous);
}

TEST(ConfDataContainerAdaptorGroups, TableTakesIdsCutTo32Bits) {
  bridge::GroupRoomInfoObj first;
  first.dwRoomID = 71001;
  first.strTheme = "One";
  bridge::GroupRoomInfoObj second;
  second.dwRoomID = 71002;
  second.strTheme = "Two";
  Core()->addGroupRoom({first, second});
  const bridge::GroupRoomInfoObj probe;
  EXPECT_TRUE(Core()->getGroupRoomInfo(71001, &probe));
  EXPECT_TRUE(Core()->getGroupRoomInfo((1ull << 32) + 71002, &probe));
  EXPECT_FALSE(Core()->getGroupRoomInfo(71003, &probe));

  // An update brings the room's server address.
  second.strSrvAddr = "TCP:group:1;";
  second.strRoomSrvNodeID = "group-node";
  Core()->updateGroupRoomInfo(&second);
  GroupRoomInfo record;
  // Without an object nothing is added.
  Core()->updateGroupRoomInfo(nullptr);
  EXPECT_EQ(0, CoreBox()->GetGroupRoomInfo(0, &record));
  ASSERT_EQ(1, CoreBox()->GetGroupRoomInfo(71002, &record));
  EXPECT_EQ("TCP:group:1;", record.strSrvAddr);
  EXPECT_EQ("group-node", record.strRoomSrvNodeID);

  // No main session: nothing to switch from.
  EXPECT_FALSE(Core()->readySwitchGroupRoom(71001));
  EXPECT_FALSE(Core()->isGroupRoomMode());
  EXPECT_FALSE(Core()->readySwitchMainRoom());

  Core()->delGroupRoom({(7ull << 32) + 71001, 71002});
  EXPECT_FALSE(Core()->getGroupRoomInfo(71001, &probe));
  EXPECT_FALSE(Core()->getGroupRoomInfo(71002, &probe));
}

TEST(ConfDataContainerAdaptorRooms, RoomListAndCurrentRoom) {
  bridge::RoomInfoObj room;
  room.dwRoomID = 72001;
  room.strRoomName = "Harbour";
  room.strRoomNodeID = "node-72";
  bridge::RoomServiceInfoObj service;
  service.strSrvAddr = "TCP:a:1;";
  room.lsService = {service};
  const size_t before = CoreBox()->GetRoomList().size();
  Core()->addRoomListInfo({room});
  ASSERT_EQ(before + 1, CoreBox()->GetRoomList().size());
  EXPECT_EQ("Harbour", CoreBox()->GetRoomList().back().strRoomName);

  platform::UserDefaults& defaults = CoreDefaults();
  defaults.Remove(ConfDataContainerAdaptor::kLastRoomNodeIdKey);
  Core()->setCurrentRoomInfoByID(72001, "node-72");
  EXPECT_EQ(std::optional<std::string>("node-72"), defaults.GetString(ConfDataContainerAdaptor::kLastRoomNodeIdKey));
  bridge::RoomInfoObj current;
  ASSERT_TRUE(Core()->getCurrentRoomInfo(&current));
  EXPECT_EQ(72001u, current.dwRoomID);
  EXPECT_EQ("Harbour", current.strRoomName);
  ASSERT_EQ(1u, current.lsService.size());
  EXPECT_EQ("TCP:a:1;", current.lsService[0].strSrvAddr);

  // A room without an id is no room.
  bridge::RoomInfoObj none;
  none.strRoomName = "Nowhere";
  Core()->setCurrentRoomInfo(&none);
  Core()->setCurrentRoomInfo(nullptr);
  ASSERT_TRUE(Core()->getCurrentRoomInfo(&current));
  EXPECT_EQ("Harbour", current.strRoomName);
  EXPECT_FALSE(Core()->getCurrentRoomInfo(nullptr));

  room.dwRoomID = 72002;
  room.strRoomName = "Lighthouse";
  Core()->setCurrentRoomInfo(&room);
  EXPECT_EQ("Lighthouse", CoreBox()->GetCurrentRoomInfo().strRoomName);
  CoreBox()->GetCurrentRoomInfo() = ConfRoomInfo{};
}

class ConfDataContainerAdaptorInRoom : public bridge_states_test::StateAdaptorFixture {};

// In a room entered on the loopback conference server, a group room known
// with its node and address can be prepared once; the way back once too.
TEST_F(ConfDataContainerAdaptorInRoom, GroupRoomSwitchIsPreparedOnceEachWay) {
  server_.AddRoom({74001, "Pier", 16, false, ""});
  Core()->setCurrentRoomInfoByID(74001, server_.GetOptions().roomNodeId);
  ASSERT_EQ(std::vector<int32_t>{0}, EnterCurrentRoom());
  ASSERT_NE(0, Box()->GetMainSessionID());

  bridge::GroupRoomInfoObj bare;
  bare.dwRoomID = 74101;
  bridge::GroupRoomInfoObj group;
  group.dwRoomID = 74102;
  group.strRoomSrvNodeID = "group-node";
  group.strSrvAddr = server_.AddrLink();
  Core()->addGroupRoom({bare, group});
  EXPECT_FALSE(Core()->readySwitchGroupRoom(74101));  // no node or address
  EXPECT_FALSE(Core()->readySwitchGroupRoom(74103));  // unknown
  EXPECT_FALSE(Core()->isGroupRoomMode());
  const uint16_t mainSession = Box()->GetMainSessionID();
  EXPECT_TRUE(Core()->readySwitchGroupRoom((1ull << 32) + 74102));
  EXPECT_TRUE(Core()->isGroupRoomMode());
  // The main session is kept aside for the way back.
  EXPECT_EQ(mainSession, Box()->GetMainRoomSessionID());
  EXPECT_FALSE(Core()->readySwitchGroupRoom(74102));
  EXPECT_TRUE(Core()->readySwitchMainRoom());
  EXPECT_FALSE(Core()->isGroupRoomMode());
  EXPECT_FALSE(Core()->readySwitchMainRoom());
  Core()->delGroupRoom({74101, 74102});

  // The kept main-room session is still open until it is closed.
  ASSERT_NE(0, Box()->GetMainRoomSessionID());
  Core()->closeMainRoomSessionID();
  EXPECT_EQ(0, Box()->GetMainRoomSessionID());
  Box()->SetDeviceErrorCode(5);
  Core()->resetErrorCode();
  EXPECT_EQ(0u, Box()->GetDeviceErrorCode());
  Core()->exitRoom();
}

}  // namespace

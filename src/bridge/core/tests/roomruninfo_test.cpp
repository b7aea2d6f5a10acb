// The run information and the meeting login marks: the texts stored in the
// standard user defaults for a room entered on the loopback conference
// server and cleared on leaving it, the texts of hand-made rooms and users,
// and the marks put into the front service's records.
#include "bridge/roomruninfo.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "bridge/confdatacontaineradaptor.h"
#include "bridge/roomconvert.h"
#include "bridge/roomstateadaptors.h"
#include "conference/confdatacontainer.h"
#include "conference/msgmgr.h"
#include "conference/usermanager.h"
#include "platform/userdefaults.h"
#include "stateadaptorfixture.h"

namespace {

using bridge::ConfDataContainerAdaptor;
using bridge::MeetingLoginFrontStandIn;
using bridge::RoomRunInfo;

// The standard user defaults keep the documents folder of their first use;
// writes need that folder to exist.
platform::UserDefaults& RunInfoDefaults() {
  platform::UserDefaults& defaults = platform::UserDefaults::Standard();
  // Passing an error code keeps a failed creation from throwing. The result is dropped here, so
  // such a failure can only show up in the later reads and writes. A folder that already exists is
  // no error.
  std::error_code error;
  std::filesystem::create_directories(std::filesystem::path(defaults.Path()).parent_path(), error);
  return defaults;
}

// The optional keeps a missing key apart from a stored empty text: the expectations for "" fail if
// the key is absent.
std::optional<std::string> RunInfoText(const char* key) { return RunInfoDefaults().GetString(key); }

// The values of no room, key by key.
void ExpectNoRoomRunInfo() {
  // These are not the values saveRunInfo stores for an empty room: that gives "0" for the data
  // state and "" for the addresses, where a cleared state has "" and ";".
  EXPECT_EQ(std::optional<std::string>(""), RunInfoText(RoomRunInfo::kDataStateKey));
  EXPECT_EQ(std::optional<std::string>("0"), RunInfoText(RoomRunInfo::kUserRightKey));
  EXPECT_EQ(std::optional<std::string>("0"), RunInfoText(RoomRunInfo::kRoomIdKey));
  EXPECT_EQ(std::optional<std::string>(";"), RunInfoText(RoomRunInfo::kRoomNameKey));
  EXPECT_EQ(std::optional<std::string>(";"), RunInfoText(RoomRunInfo::kRoomSrvAddrKey));
  EXPECT_EQ(std::optional<std::string>(""), RunInfoText(RoomRunInfo::kAudioStateKey));
}

// Answers the three questions about how the app was opened from one number, so at most one is
// true. With 0 all three are false, which stands for the app being opened by itself.
class AppOpenedBy : public bridge::AppOpenSource {
 public:
  explicit AppOpenedBy(int how) : how_(how) {}
  bool openWithUrl() override { return how_ == 1; }
  bool openByLink() override { return how_ == 2; }
  bool openByApps() override { return how_ == 3; }

 private:
  int how_;
};

class RoomRunInfoInRoom : public bridge_states_test::StateAdaptorFixture {
 protected:
  // The container adaptor is a singleton that outlives the test, and its userMgr wraps a raw
  // pointer to the box's user manager. It is dropped before the base fixture tears down so that it
  // can't be left dangling.
  void TearDown() override {
    ConfDataContainerAdaptor::getInstance()->userMgr.reset();
    bridge_states_test::StateAdaptorFixture::TearDown();
  }
};

TEST_F(RoomRunInfoInRoom, EnteringStoresTheRoomAndLeavingClearsIt) {
  constexpr uint32_t kQuay = 73001;
  server_.AddRoom({kQuay, "Quay", 16, false, ""});
  platform::UserDefaults& defaults = RunInfoDefaults();
  // The defaults are shared by the process, so values left by another test could satisfy the
  // checks below. With the keys gone, setMissingRunInfo has to supply each run information value
  // itself.
  for (const char* key : {RoomRunInfo::kDataStateKey, RoomRunInfo::kUserRightKey, RoomRunInfo::kRoomIdKey,
                          RoomRunInfo::kRoomNameKey, RoomRunInfo::kRoomSrvAddrKey, RoomRunInfo::kAudioStateKey,
                          ConfDataContainerAdaptor::kLastRoomNodeIdKey})
    ASSERT_TRUE(defaults.Remove(key));
  RoomRunInfo::setMissingRunInfo();
  ExpectNoRoomRunInfo();

  ConfDataContainerAdaptor* core = ConfDataContainerAdaptor::getInstance();
  // saveRunInfo takes the local user's values through userMgr, so it must be set before the save.
  core->userMgr = std::make_shared<bridge::UserMgrAdaptor>(Box()->GetUserManager());
  const std::string node = server_.GetOptions().roomNodeId;
  // The node id is stored by choosing the room, before the room is entered.
  core->setCurrentRoomInfoByID(kQuay, node);
  EXPECT_EQ(std::optional<std::string>(node), RunInfoText(ConfDataContainerAdaptor::kLastRoomNodeIdKey));

  ASSERT_EQ(std::vector<int32_t>{0}, EnterCurrentRoom());

  auto front = std::make_shared<MeetingLoginFrontStandIn>();
  front->publicLogin = true;
  front->configParam.bExitNormalOnMeetingRoom = true;
  // A null open source counts as the app having opened itself: the login marks are still written
  // below.
  RoomRunInfo runInfo(front, nullptr);
  runInfo.saveRunInfo();
  runInfo.writeLoginState();
  EXPECT_EQ(std::optional<std::string>("73001"), RunInfoText(RoomRunInfo::kRoomIdKey));
  EXPECT_EQ(std::optional<std::string>("Quay"), RunInfoText(RoomRunInfo::kRoomNameKey));
  EXPECT_EQ(std::optional<std::string>("3"), RunInfoText(RoomRunInfo::kUserRightKey));  // ana chairs
  std::string addresses;
  // The stored text is the services' addresses joined in list order with nothing added between
  // them.
  for (const auto& service : Box()->GetCurrentRoomInfo().lsService) addresses += service.strSrvAddr;
  EXPECT_EQ(std::optional<std::string>(addresses), RunInfoText(RoomRunInfo::kRoomSrvAddrKey));
  EXPECT_EQ(2, front->meetingStep);
  EXPECT_FALSE(front->configParam.bExitNormalOnMeetingRoom);
  EXPECT_EQ("Quay", front->configParam.strLastLoginRoomName);

  core->exitRoom();
  // Leaving the room alone is not relied on to clear the texts; the static reset does it without a
  // RoomRunInfo object.
  RoomRunInfo::resetRunInfo();
  runInfo.deleteLoginState();
  ExpectNoRoomRunInfo();
  EXPECT_EQ(1, front->meetingStep);
  EXPECT_TRUE(front->configParam.bExitNormalOnMeetingRoom);
  EXPECT_EQ("", front->configParam.strLastLoginRoomName);
  EXPECT_EQ(2, front->changes);
}

// A hand-made room and local user, through an adaptor over a user manager
// of the test's own.
TEST(RoomRunInfoTexts, RoomAndUserValuesAsText) {
  // Called only for its side effect: the folder must exist before saveRunInfo writes.
  RunInfoDefaults();
  CUserManager users;
  RoomUserInfo local;
  local.dwUserID = 4500;
  local.bDataState = 2;
  local.bUserRight = 3;
  users.AddUser(local);
  users.SetLocalUserID(4500);
  ConfDataContainerAdaptor* core = ConfDataContainerAdaptor::getInstance();
  // The adaptor points at a user manager on this test's stack, so userMgr has to be reset before
  // the test returns.
  core->userMgr = std::make_shared<bridge::UserMgrAdaptor>(&users);
  // A copy, not a reference: the current room record belongs to the process and is put back at the
  // end.
  const ConfRoomInfo kept = CConfDataContainer::GetInstance()->GetCurrentRoomInfo();

  bridge::RoomInfoObj room;
  room.dwRoomID = 4021;
  room.strRoomName = "Atrium";
  bridge::RoomServiceInfoObj tcp;
  tcp.strSrvAddr = "TCP:a:1;";
  bridge::RoomServiceInfoObj udp;
  udp.strSrvAddr = "UDP:b:2;";
  room.lsService = {tcp, udp};
  ConfRoomInfo record;
  ASSERT_TRUE(bridge::ToEngineRoomInfo(&room, &record));
  CConfDataContainer::GetInstance()->GetCurrentRoomInfo() = record;

  // Saving the texts needs neither a front service nor an open source; those matter to the login
  // marks.
  RoomRunInfo(nullptr, nullptr).saveRunInfo();
  EXPECT_EQ(std::optional<std::string>("2"), RunInfoText(RoomRunInfo::kDataStateKey));
  EXPECT_EQ(std::optional<std::string>("3"), RunInfoText(RoomRunInfo::kUserRightKey));
  EXPECT_EQ(std::optional<std::string>("4021"), RunInfoText(RoomRunInfo::kRoomIdKey));
  EXPECT_EQ(std::optional<std::string>("Atrium"), RunInfoText(RoomRunInfo::kRoomNameKey));
  EXPECT_EQ(std::optional<std::string>("TCP:a:1;UDP:b:2;"), RunInfoText(RoomRunInfo::kRoomSrvAddrKey));

  // Without a current room and a local user: a new object's values.
  core->userMgr.reset();
  CConfDataContainer::GetInstance()->GetCurrentRoomInfo() = ConfRoomInfo{};
  RoomRunInfo(nullptr, nullptr).saveRunInfo();
  EXPECT_EQ(std::optional<std::string>("0"), RunInfoText(RoomRunInfo::kDataStateKey));
  EXPECT_EQ(std::optional<std::string>("0"), RunInfoText(RoomRunInfo::kRoomIdKey));
  EXPECT_EQ(std::optional<std::string>(""), RunInfoText(RoomRunInfo::kRoomSrvAddrKey));
  CConfDataContainer::GetInstance()->GetCurrentRoomInfo() = kept;
}

TEST(RoomRunInfoMarks, WhoOpenedTheAppAndWhichLoginDecide) {
  const struct {
    int openedBy;  // 0 the app itself, 1 URL, 2 link, 3 another app
    bool publicLogin;
    bool unregistered;
    // True only when the app opened itself and the login is public; either condition failing
    // leaves the parameters alone.
    bool paramsMarked;          // writeLoginState touched the saved parameters
    // Only the first row gives false. The second row is marked too and gets the room name, but its
    // unregistered login keeps the normal-exit mark true.
    bool exitNormalAfterWrite;  // their mark after writeLoginState
    // Follows the login alone: 0 when unregistered, otherwise 1, whoever opened the app.
    int stepAfterDelete;
  } cases[] = {
      {0, true, false, true, false, 1}, {0, true, true, true, true, 0},   {2, true, false, false, true, 1},
      {1, true, true, false, true, 0},  {3, true, false, false, true, 1}, {0, false, false, false, true, 1},
  };
  // A reference, so the assignments below change the process's current room, from which
  // writeLoginState takes the name "Cove".
  ConfRoomInfo& current = CConfDataContainer::GetInstance()->GetCurrentRoomInfo();
  const ConfRoomInfo kept = current;
  current.dwRoomID = 4022;
  current.strRoomName = "Cove";
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "opened by " << c.openedBy << ", public " << c.publicLogin
                                    << ", unregistered " << c.unregistered);
    auto front = std::make_shared<MeetingLoginFrontStandIn>();
    front->publicLogin = c.publicLogin;
    front->configParam.bLoginWithUnRegister = c.unregistered;
    // The starting values differ from what marking or clearing would leave, so an untouched field
    // can be told from a written one.
    front->configParam.bExitNormalOnMeetingRoom = true;
    front->configParam.bMainSpeakerWhenException = true;
    front->configParam.strLastLoginRoomName = "before";
    // The flag is set in both parameter records so that they agree about the login.
    front->cachedParam.bLoginWithUnRegister = c.unregistered;
    RoomRunInfo runInfo(front, std::make_shared<AppOpenedBy>(c.openedBy));

    runInfo.writeLoginState();
    // The step moves to 2 in every row, even where the saved parameters stay untouched.
    EXPECT_EQ(2, front->meetingStep);
    EXPECT_EQ(c.exitNormalAfterWrite, front->configParam.bExitNormalOnMeetingRoom);
    EXPECT_EQ(c.paramsMarked ? "Cove" : "before", front->configParam.strLastLoginRoomName);
    EXPECT_TRUE(front->configParam.bMainSpeakerWhenException);

    runInfo.deleteLoginState();
    EXPECT_EQ(c.stepAfterDelete, front->meetingStep);
    // Clearing has the same condition as marking and ignores the unregistered flag. For the link
    // row (2, public) nothing is cleared: the name stays "before" and the speaker mark stays true.
    const bool cleared = c.openedBy == 0 && c.publicLogin;
    EXPECT_TRUE(front->configParam.bExitNormalOnMeetingRoom);
    EXPECT_EQ(!cleared, front->configParam.bMainSpeakerWhenException);
    EXPECT_EQ(cleared ? "" : "before", front->configParam.strLastLoginRoomName);
    // Two changes are counted in every row, including those whose parameters were neither marked
    // nor cleared.
    EXPECT_EQ(2, front->changes);
  }
  current = kept;
}

}  // namespace

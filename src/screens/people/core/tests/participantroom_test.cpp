// The participant list's commands in a room of the loopback conference
// server, with the local user as chair and a participant the server plays:
// the sheet's presenter award and withdrawal, and a row's camera and
// microphone taps, each arriving at the server as its room command; the
// room's answer reaches the list's subjects after the user list has it.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bridge/confdatacontaineradaptor.h"
#include "bridge/meetinginsidemanager.h"
#include "bridge/meetingroomadaptor.h"
#include "bridge/roomstateadaptors.h"
#include "bridge/usermanageradaptor.h"
#include "conference/confdatacontainer.h"
#include "conference/msgmgr.h"
#include "conference/startuproomaction.h"
#include "conference/usermanager.h"
#include "platform/mainloop.h"
#include "screens/people/participantitemviewmodel.h"
#include "screens/people/participantservices.h"
#include "screens/people/participantviewmodel.h"
#include "servers/conference/confserver.h"
#include "services/networkuse.h"
#include "services/roomservice.h"
#include "services/roomservices.h"
#include "services/usersservice.h"
#include "sessionmanager/sessionmanager.h"
#include "sessionmanager/wsessionmanager.h"
#include "testing/servicefactory.h"
#include "testing/temphome.h"

namespace {

constexpr uint32_t kPeopleRoom = 1611;
constexpr uint32_t kPeopleGuest = 7611;

void PeopleDrain() {
  platform::MainLoop::Main().RunUntil([] { return platform::MainLoop::Main().Pending() == 0; }, 20000);
}

class PeopleStartupReceiver : public bridge::StartupRoomStateDelegate {
 public:
  void OnState(int32_t state) override {
    if (state == startupstage::kRoomSetUp) MsgMgr::GetInstance()->Post(hubmsg::kJoinMeeting, 0, 0, nullptr);
  }
  void OnActionResult(int32_t result) override { results.push_back(result); }
  std::vector<int32_t> results;
};

class ParticipantRoomTest : public ::testing::Test {
 protected:
  static CConfDataContainer* Box() { return CConfDataContainer::GetInstance(); }
  bool Pump(const std::function<bool()>& until) { return platform::MainLoop::Main().RunUntil(until, 20000); }

  void SetUp() override {
    ASSERT_TRUE(factory_.ok());
    ASSERT_TRUE(server_.Start(servers::conference::ConfServer::Options{}));
    chairId_ = server_.AddAccount({"ana", "pw-a", 0, "Ana", 3});
    server_.AddRoom({kPeopleRoom, "People", 16, false, ""});
    sessions_ = new CWSessionManager(nullptr, nullptr);
    sessions_->NonDelegatingAddRef();
    ASSERT_EQ(S_OK, static_cast<ISessionManager2*>(sessions_)->Start(&factory_, 0));
    Box()->AttachServices(&factory_, factory_.network(), static_cast<ISessionManager2*>(sessions_));
    attached_ = true;

    LoginParam login;
    Box()->GetLoginInfoFromCache(&login);
    login.LastUserName = "ana";
    login.UserPwd = "pw-a";
    login.UnRegister = 0;
    login.LoginAddrLink = server_.AddrLink();
    Box()->SetLoginInfoToCache(login);
    ConfRoomInfo& room = Box()->GetCurrentRoomInfo();
    room.dwRoomID = kPeopleRoom;
    room.strRoomNodeID = server_.GetOptions().roomNodeId;
    auto receiver = std::make_shared<PeopleStartupReceiver>();
    {
      bridge::StartUpRoomStateAdaptor startup(receiver);
      startup.StartupMeetingRoom();
      ASSERT_TRUE(Pump([&] { return !receiver->results.empty(); }));
      ASSERT_EQ(std::vector<int32_t>{0}, receiver->results);
      startup.StartupSuccess();
      PeopleDrain();
    }
    bridge::ConfDataContainerAdaptor::getInstance()->userMgr =
        std::make_shared<bridge::UserMgrAdaptor>(Box()->GetUserManager());
    services::InstallRoomServices(hub_);
    bridge::RoomUserInfoObj local = services::UsersService::shareInstance()->localUserInfo();
    services::UsersService::shareInstance()->addUser(&local);
    services::MeetingRoomService::shareInstance()->adaptor_MeetingRoomState()->startMeetingRoom();
    PeopleDrain();

    servers::conference::ScriptedUser guest;
    guest.userId = kPeopleGuest;
    guest.name = "guest";
    guest.displayName = "Guest";
    guest.videoIds = {3};
    ASSERT_TRUE(server_.EnterScripted(kPeopleRoom, guest));
    ASSERT_TRUE(Pump([] { return services::UsersService::shareInstance()->queryUserByUserId(kPeopleGuest) != nullptr; }));
  }

  void TearDown() override {
    if (services::MeetingRoomService::existing())
      services::MeetingRoomService::existing()->adaptor_MeetingRoomState()->exitMeetingRoom();
    PeopleDrain();
    services::UsersService::destroy();
    services::MeetingRoomService::destroy();
    services::NetworkUseService::shareInstance()->destroy();
    services::InstallRoomServices(bridge::MeetingInsideManager::instance());
    bridge::ConfDataContainerAdaptor::getInstance()->userMgr.reset();
    PeopleDrain();
    if (attached_) Box()->Release();
    if (sessions_ != nullptr) {
      static_cast<ISessionManager2*>(sessions_)->Stop();
      sessions_->NonDelegatingRelease();
    }
    server_.Stop();
  }

  bool Received(const std::string& command) {
    return Pump([&] {
      const std::vector<std::string> sent = server_.RoomCommands(kPeopleRoom);
      return std::find(sent.begin(), sent.end(), command) != sent.end();
    });
  }
  std::shared_ptr<services::BaseUser> Guest() {
    return services::UsersService::shareInstance()->queryUserByUserId(kPeopleGuest);
  }

  testing_support::TempHome home_;
  testing_support::ServiceFactory factory_;
  servers::conference::ConfServer server_{&factory_};
  CWSessionManager* sessions_ = nullptr;
  bool attached_ = false;
  uint32_t chairId_ = 0;
  std::shared_ptr<bridge::MeetingInsideManager> hub_ = std::make_shared<bridge::MeetingInsideManager>();
};

TEST_F(ParticipantRoomTest, TheChairAwardsAndWithdrawsThePresenterRoleFromTheSheet) {
  std::shared_ptr<people::ParticipantServices> services = people::RoomParticipantServices();
  auto vm = people::ParticipantViewModel::Make(services);
  vm->subscribeMeetingInside();
  std::vector<std::string> heard;
  platform::reactive::CompositeDisposable subs;
  subs.Add(vm->userDataStateSubject->Subscribe([&](const people::ParticipantViewModel::DataState& d) {
    // The list already holds the new state when the subject sends.
    auto guest = services::UsersService::shareInstance()->queryUserByUserId(d.first);
    heard.push_back(std::to_string(d.first) + " " + std::to_string(d.second) + " listed " +
                    std::to_string(guest ? guest->userInfo.bDataState : 255));
  }));
  const std::string guest = std::to_string(kPeopleGuest);
  struct Step {
    const char* name;
    uint8_t after;
  };
  for (const Step& step : {Step{"award", 2}, Step{"withdraw", 0}}) {
    SCOPED_TRACE(step.name);
    std::optional<int64_t> kind;
    vm->initCommandWithSelectViewMode(Guest());
    platform::reactive::Disposable values =
        vm->cellDidSelectCommand->values.Subscribe([&](const std::optional<int64_t>& v) { kind = v; });
    ASSERT_TRUE(vm->cellDidSelectCommand->execute({}));
    EXPECT_EQ(kind, people::kSheetRenameAndPresenter);
    vm->selectUserSheetMainSpeakerAction();
    EXPECT_TRUE(Received("<cmd id=\"6509\"><UserID val=\"" + guest + "\" /><DataState val=\"" +
                         std::to_string(step.after) + "\" /></cmd>"))
        << ::testing::PrintToString(server_.RoomCommands(kPeopleRoom));
    EXPECT_TRUE(Pump([&] { return Guest()->userInfo.bDataState == step.after; }));
  }
  EXPECT_EQ(heard, (std::vector<std::string>{guest + " 2 listed 2", guest + " 0 listed 0"}));
}

TEST_F(ParticipantRoomTest, TheChairSwitchesAParticipantsCameraAndMicrophoneFromTheRow) {
  std::shared_ptr<people::ParticipantServices> services = people::RoomParticipantServices();
  people::ParticipantItemViewModel row(services);
  row.setUser(Guest());
  std::optional<bool> enabled;
  platform::reactive::Disposable watch = row.videoAndAudioEnableSignal().Subscribe([&](const bool& v) { enabled = v; });
  EXPECT_EQ(enabled, true);
  const std::string guest = std::to_string(kPeopleGuest);
  ASSERT_TRUE(row.videoCommand().execute({}));
  EXPECT_TRUE(Received("<cmd id=\"6509\"><UserID val=\"" + guest + "\" /><Video><ID val=\"3\" /><State val=\"2\" /></Video></cmd>"))
      << ::testing::PrintToString(server_.RoomCommands(kPeopleRoom));
  ASSERT_TRUE(row.audioCommand().execute({}));
  EXPECT_TRUE(Received("<cmd id=\"6509\"><UserID val=\"" + guest + "\" /><Audio><ID val=\"0\" /><State val=\"2\" /></Audio></cmd>"))
      << ::testing::PrintToString(server_.RoomCommands(kPeopleRoom));
}

}  // namespace

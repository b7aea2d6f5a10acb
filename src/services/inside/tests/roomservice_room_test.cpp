// Two clients in a room of the loopback conference server, end to end: this
// process and a second one (the same test program, started as the peer
// client; one engine per process) each run the room, users and room
// services over their own engine. The server also plays a chair, an
// attender and a listener.
//
// This client sees the participants in order by role once the peer is made
// presenter through a room command; it sends the room's first window state,
// which the peer applies to its layout; the peer, now presenter, edits its
// tabs, active tab, main view and videos, and each edit reaches this client
// as a window state applied to its own layout. A chat line tells the peer
// to leave; its exit status carries its own checks.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "bridge/confdatacontaineradaptor.h"
#include "bridge/eventobjects.h"
#include "bridge/meetinginsidemanager.h"
#include "bridge/meetingroomadaptor.h"
#include "bridge/roomstateadaptors.h"
#include "bridge/usermanageradaptor.h"
#include "conference/confdatacontainer.h"
#include "conference/confstate.h"
#include "conference/msgmgr.h"
#include "conference/startuproomaction.h"
#include "servers/conference/confserver.h"
#include "platform/mainloop.h"
#include "services/roomservice.h"
#include "services/roomservices.h"
#include "services/usersservice.h"
#include "sessionmanager/sessionmanager.h"
#include "sessionmanager/wsessionmanager.h"
#include "testing/servicefactory.h"
#include "testing/temphome.h"

extern char** environ;

namespace {

using bridge::DataBlockObj;
using services::BlockList;
using services::MeetingRoomService;
using services::UsersService;

constexpr uint32_t kTwoRoom = 1207;
constexpr uint32_t kTwoWaitMs = 30000;
constexpr uint32_t kTwoChair = 7101;
constexpr uint32_t kTwoAttender = 7102;
constexpr uint32_t kTwoListener = 7103;
constexpr char kTwoDone[] = "peer may leave";
// The environment that makes the program the peer client.
constexpr char kTwoPeerLink[] = "KORVANA_ROOMPEER_LINK";
constexpr char kTwoPeerNode[] = "KORVANA_ROOMPEER_NODE";

DataBlockObj TwoBlock(int32_t type, uint64_t id, uint32_t userData = 0) {
  DataBlockObj block;
  block.dataType = type;
  block.dataID = id;
  block.userData = userData;
  return block;
}

class TwoStartupReceiver : public bridge::StartupRoomStateDelegate {
 public:
  void OnState(int32_t state) override {
    if (state == startupstage::kRoomSetUp) MsgMgr::GetInstance()->Post(hubmsg::kJoinMeeting, 0, 0, nullptr);
  }
  void OnActionResult(int32_t result) override { results.push_back(result); }
  std::vector<int32_t> results;
};

// One engine client: the process's conference container on a session
// manager of its own, logged in to the server's front and entered into the
// room, with the room services on a hub of the test's own.
class TwoClientBase : public ::testing::Test {
 protected:
  static CConfDataContainer* Box() { return CConfDataContainer::GetInstance(); }
  bool Pump(const std::function<bool()>& until) { return platform::MainLoop::Main().RunUntil(until, kTwoWaitMs); }
  void Drain() {
    Pump([] { return platform::MainLoop::Main().Pending() == 0; });
  }

  void StartEngine() {
    ASSERT_TRUE(factory_.ok());
    sessions_ = new CWSessionManager(nullptr, nullptr);
    sessions_->NonDelegatingAddRef();
    ASSERT_EQ(S_OK, static_cast<ISessionManager2*>(sessions_)->Start(&factory_, 0));
    Box()->AttachServices(&factory_, factory_.network(), static_cast<ISessionManager2*>(sessions_));
    attached_ = true;
  }

  // Logs in with the account and enters the room; then the room services
  // start the room as the room screen would: the local user first.
  void EnterWithServices(const std::string& link, const std::string& node, const std::string& user,
                         const std::string& password) {
    LoginParam login;
    Box()->GetLoginInfoFromCache(&login);
    login.LastUserName = user;
    login.UserPwd = password;
    login.UnRegister = 0;
    login.LoginAddrLink = link;
    Box()->SetLoginInfoToCache(login);
    ConfRoomInfo& room = Box()->GetCurrentRoomInfo();
    room.dwRoomID = kTwoRoom;
    room.strRoomNodeID = node;

    auto receiver = std::make_shared<TwoStartupReceiver>();
    {
      bridge::StartUpRoomStateAdaptor startup(receiver);
      startup.StartupMeetingRoom();
      ASSERT_TRUE(Pump([&] { return !receiver->results.empty(); }));
      ASSERT_EQ(std::vector<int32_t>{0}, receiver->results);
      startup.StartupSuccess();
      Drain();
    }
    bridge::ConfDataContainerAdaptor::getInstance()->userMgr =
        std::make_shared<bridge::UserMgrAdaptor>(Box()->GetUserManager());
    services::InstallRoomServices(hub_);
    std::shared_ptr<UsersService> users = UsersService::shareInstance();
    bridge::RoomUserInfoObj local = users->localUserInfo();
    ASSERT_NE(0u, local.dwUserID);
    users->addUser(&local);
    room_ = MeetingRoomService::shareInstance();
    room_->adaptor_MeetingRoomState()->startMeetingRoom();
    Drain();
  }

  void TearDown() override {
    if (room_) {
      room_->adaptor_MeetingRoomState()->exitMeetingRoom();
      Drain();
    }
    room_.reset();
    // The room screen's order: users service, then room service.
    UsersService::destroy();
    MeetingRoomService::destroy();
    services::InstallRoomServices(bridge::MeetingInsideManager::instance());
    bridge::ConfDataContainerAdaptor::getInstance()->userMgr.reset();
    Drain();
    if (attached_) Box()->Release();
    if (sessions_ != nullptr) {
      static_cast<ISessionManager2*>(sessions_)->Stop();
      sessions_->NonDelegatingRelease();
      sessions_ = nullptr;
    }
  }

  uint64_t LocalId() { return UsersService::shareInstance()->localUserInfo().dwUserID; }

  testing_support::TempHome home_;
  testing_support::ServiceFactory factory_;
  CWSessionManager* sessions_ = nullptr;
  bool attached_ = false;
  std::shared_ptr<bridge::MeetingInsideManager> hub_ = std::make_shared<bridge::MeetingInsideManager>();
  std::shared_ptr<MeetingRoomService> room_;
};

// The peer client: started by the test below with the server's address in
// its environment; never run on its own.
class TwoClientPeer : public TwoClientBase {};

TEST_F(TwoClientPeer, DISABLED_PeerClient) {
  const char* link = std::getenv(kTwoPeerLink);
  const char* node = std::getenv(kTwoPeerNode);
  ASSERT_NE(nullptr, link);
  ASSERT_NE(nullptr, node);
  ASSERT_NO_FATAL_FAILURE(StartEngine());
  ASSERT_NO_FATAL_FAILURE(EnterWithServices(link, node, "bo", "pw-b"));
  bool done = false;
  platform::reactive::Disposable chat = hub_->signalChatMsg.Subscribe(
      [&](const bridge::insideOnChatMsgState& msg) { done = done || msg.chatMsg.msg == kTwoDone; });
  services::LocalLayoutModel& model = room_->layoutModel();

  // The room's first window state (videos only, one whiteboard tab) and the
  // presenter role, in either order.
  ASSERT_TRUE(Pump([&] {
    std::shared_ptr<services::BaseUser> local = UsersService::shareInstance()->localUser();
    return room_->needBroadcastLayout() && local && local->isMainSpeaker();
  })) << "no window state or no presenter role";
  EXPECT_EQ(0, model.mainViewLayout.get());
  ASSERT_EQ(1u, room_->roomWndModel().tabArea.dataBlockList.size());

  // The presenter's edits, each by assignment.
  BlockList tabs = {TwoBlock(1, 11), TwoBlock(5, 40)};
  model.dataBlockList.set(tabs);
  model.dataActiveBlockObj.set(TwoBlock(5, 40));
  BlockList videos = model.videoBlockList.get();
  videos.push_back(TwoBlock(6, LocalId(), 0));
  model.videoBlockList.set(videos);
  model.mainViewLayout.set(1);
  EXPECT_EQ(1, room_->roomWndModel().tabArea.userData);

  ASSERT_TRUE(Pump([&] { return done; })) << "the test never let the peer go";
}

class TwoClientRoom : public TwoClientBase {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(StartEngine());
    servers::conference::ConfServer::Options options;
    ASSERT_TRUE(server_.Start(options));
    anaId_ = server_.AddAccount({"ana", "pw-a", 0, "Ana", 2});
    boId_ = server_.AddAccount({"bo", "pw-b", 0, "Bo", 2});
    server_.AddRoom({kTwoRoom, "Two", 16, false, ""});
  }
  void TearDown() override {
    if (peer_ > 0) {
      // A peer still running is stopped; its status no longer counts.
      if (waitpid(peer_, nullptr, WNOHANG) == 0) {
        kill(peer_, SIGKILL);
        waitpid(peer_, nullptr, 0);
      }
    }
    TwoClientBase::TearDown();
    server_.Stop();
  }

  // Starts this program as the peer client.
  void StartPeer() {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e) {
      const std::string entry = *e;
      if (entry.rfind("GTEST_", 0) == 0) continue;
      env.push_back(entry);
    }
    env.push_back(std::string(kTwoPeerLink) + "=" + server_.AddrLink());
    env.push_back(std::string(kTwoPeerNode) + "=" + server_.GetOptions().roomNodeId);
    std::vector<std::string> args = {"roompeer", "--gtest_also_run_disabled_tests",
                                     "--gtest_filter=TwoClientPeer.DISABLED_PeerClient"};
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (std::string& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    ASSERT_EQ(0, posix_spawn(&peer_, "/proc/self/exe", nullptr, nullptr, argv.data(), envp.data()));
  }
  // The peer's exit status once it ended, or -1 when it did not in time.
  int PeerStatus() {
    int status = 0;
    bool ended = Pump([&] { return waitpid(peer_, &status, WNOHANG) == peer_; });
    if (!ended) return -1;
    peer_ = 0;
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  }

  std::vector<uint64_t> Order() {
    std::vector<uint64_t> ids;
    for (const auto& user : UsersService::shareInstance()->usersList()) ids.push_back(user->userInfo.dwUserID);
    return ids;
  }

  servers::conference::ConfServer server_{&factory_};
  uint32_t anaId_ = 0;
  uint32_t boId_ = 0;
  pid_t peer_ = 0;
};

TEST_F(TwoClientRoom, OrderByRoleWindowStatesAndAPresentersBroadcast) {
  ASSERT_NO_FATAL_FAILURE(EnterWithServices(server_.AddrLink(), server_.GetOptions().roomNodeId, "ana", "pw-a"));
  std::shared_ptr<UsersService> users = UsersService::shareInstance();
  // The participant list is shown: sorting on.
  users->setNeedSort(true);
  users->sortUserList();

  // Arrivals in an order the list does not keep.
  auto scripted = [&](uint32_t id, const char* name, uint8_t right) {
    servers::conference::ScriptedUser user;
    user.userId = id;
    user.name = name;
    user.displayName = name;
    user.right = right;
    return server_.EnterScripted(kTwoRoom, user);
  };
  ASSERT_TRUE(scripted(kTwoListener, "lu", 1));
  ASSERT_TRUE(scripted(kTwoAttender, "at", 2));
  ASSERT_NO_FATAL_FAILURE(StartPeer());
  ASSERT_TRUE(Pump([&] { return users->queryUserByUserId(boId_) != nullptr; })) << "the peer never entered";
  ASSERT_TRUE(scripted(kTwoChair, "ch", 3));

  // This client's local layout holds the tabs its data area opened.
  services::LocalLayoutModel& model = room_->layoutModel();
  model.dataBlockList.set({TwoBlock(1, 11), TwoBlock(5, 40)});

  // The room's first window state goes out (as a chair's client sends it):
  // videos only, the whiteboard tab.
  bridge::RoomWndStateObj first;
  first.layoutMode = 3;
  first.tabArea.dataBlockList.push_back(std::make_shared<DataBlockObj>(TwoBlock(1, 11)));
  first.tabArea.userData = 0;
  room_->adaptor_MeetingRoomState()->OnWndState(&first, true, true);

  // The peer becomes presenter through the room command on its record.
  std::shared_ptr<services::BaseUser> bo = users->queryUserByUserId(boId_);
  ASSERT_NE(nullptr, bo);
  bo->awardUserMainSpeaker();

  // Local user, presenter, chair, attender, listener.
  const std::vector<uint64_t> expected = {anaId_, boId_, kTwoChair, kTwoAttender, kTwoListener};
  EXPECT_TRUE(Pump([&] { return Order() == expected; }))
      << "order: " << ::testing::PrintToString(Order());
  EXPECT_TRUE(users->queryUserByUserId(boId_)->isMainSpeaker());
  EXPECT_EQ(5u, users->currentUserNumber());

  // The presenter's edits arrive as window states applied here: the main
  // view with the data area, the vote tab active at its position, the
  // peer's video tile.
  EXPECT_TRUE(Pump([&] {
    const BlockList& videos = model.videoBlockList.get();
    return model.mainViewLayout.get() == 1 && model.activeDataType.get() == 5 && videos.size() == 1 &&
           videos[0].dataID == boId_;
  })) << "main view " << model.mainViewLayout.get() << ", active type " << model.activeDataType.get()
      << ", videos " << model.videoBlockList.get().size();
  const services::OptionalBlock& active = model.dataActiveBlockObj.get();
  ASSERT_TRUE(active.has_value());
  EXPECT_EQ(40u, active->dataID);
  EXPECT_EQ(1, active->pos);
  EXPECT_EQ(2u, room_->roomWndModel().tabArea.dataBlockList.size());
  bridge::Color black{};
  room_->adaptor_MeetingRoomState()->ChatMsg(anaId_, 0, &black, kTwoDone);
  EXPECT_EQ(0, PeerStatus()) << "the peer's own checks failed or it did not end";
}

}  // namespace

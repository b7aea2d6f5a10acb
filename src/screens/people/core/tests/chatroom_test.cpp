// The chat view model over the room's own services in a room of the
// loopback conference server, with a participant the server plays: the
// local user may chat with the switches the core writes (1, not 2); a line
// reaches the server with the colour 0x1E1E1E and emoticons as codes; a
// private line carries the target's id and not the mention; the
// participant's lines arrive with pictures for their codes.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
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
#include "screens/people/chatviewmodel.h"
#include "screens/people/emoticon.h"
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

constexpr uint32_t kChatRoomId = 1621;
constexpr uint32_t kChatGuestId = 7621;

void ChatRoomDrain() {
  platform::MainLoop::Main().RunUntil([] { return platform::MainLoop::Main().Pending() == 0; }, 20000);
}

class ChatStartupReceiver : public bridge::StartupRoomStateDelegate {
 public:
  void OnState(int32_t state) override {
    if (state == startupstage::kRoomSetUp) MsgMgr::GetInstance()->Post(hubmsg::kJoinMeeting, 0, 0, nullptr);
  }
  void OnActionResult(int32_t result) override { results.push_back(result); }
  std::vector<int32_t> results;
};

class ChatRoomTest : public ::testing::Test {
 protected:
  static CConfDataContainer* Box() { return CConfDataContainer::GetInstance(); }
  bool Pump(const std::function<bool()>& until) { return platform::MainLoop::Main().RunUntil(until, 20000); }

  void SetUp() override {
    ASSERT_TRUE(factory_.ok());
    ASSERT_TRUE(server_.Start(servers::conference::ConfServer::Options{}));
    server_.AddAccount({"ana", "pw-a", 0, "Ana", 3});
    server_.AddRoom({kChatRoomId, "Chat", 16, false, ""});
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
    room.dwRoomID = kChatRoomId;
    room.strRoomNodeID = server_.GetOptions().roomNodeId;
    auto receiver = std::make_shared<ChatStartupReceiver>();
    {
      bridge::StartUpRoomStateAdaptor startup(receiver);
      startup.StartupMeetingRoom();
      ASSERT_TRUE(Pump([&] { return !receiver->results.empty(); }));
      ASSERT_EQ(std::vector<int32_t>{0}, receiver->results);
      startup.StartupSuccess();
      ChatRoomDrain();
    }
    bridge::ConfDataContainerAdaptor::getInstance()->userMgr =
        std::make_shared<bridge::UserMgrAdaptor>(Box()->GetUserManager());
    services::InstallRoomServices(bridge::MeetingInsideManager::instance());
    bridge::RoomUserInfoObj local = services::UsersService::shareInstance()->localUserInfo();
    services::UsersService::shareInstance()->addUser(&local);
    services::MeetingRoomService::shareInstance()->adaptor_MeetingRoomState()->startMeetingRoom();
    ChatRoomDrain();

    servers::conference::ScriptedUser guest;
    guest.userId = kChatGuestId;
    guest.name = "guest";
    guest.displayName = "Guest";
    ASSERT_TRUE(server_.EnterScripted(kChatRoomId, guest));
    ASSERT_TRUE(
        Pump([] { return services::UsersService::shareInstance()->queryUserByUserId(kChatGuestId) != nullptr; }));
  }

  void TearDown() override {
    vm_.reset();
    if (services::MeetingRoomService::existing())
      services::MeetingRoomService::existing()->adaptor_MeetingRoomState()->exitMeetingRoom();
    ChatRoomDrain();
    services::UsersService::destroy();
    services::MeetingRoomService::destroy();
    services::NetworkUseService::shareInstance()->destroy();
    bridge::ConfDataContainerAdaptor::getInstance()->userMgr.reset();
    ChatRoomDrain();
    if (attached_) Box()->Release();
    if (sessions_ != nullptr) {
      static_cast<ISessionManager2*>(sessions_)->Stop();
      sessions_->NonDelegatingRelease();
    }
    server_.Stop();
  }

  // The chat command the server received holding all the parts, if any.
  bool ReceivedChat(const std::vector<std::string>& parts) {
    return Pump([&] {
      for (const std::string& cmd : server_.RoomCommands(kChatRoomId)) {
        bool all = true;
        for (const std::string& p : parts) all = all && cmd.find(p) != std::string::npos;
        if (all) return true;
      }
      return false;
    });
  }
  // Types as the screen does: asked first, then reported.
  void Type(const people::AttributedText& what) {
    people::AttributedText text = vm_->content();
    const people::CharRange at{static_cast<int64_t>(text.length()), 0};
    ASSERT_TRUE(vm_->changeTextInRange(at, what));
    text.append(what);
    vm_->setContent(text);
  }

  testing_support::TempHome home_;
  testing_support::ServiceFactory factory_;
  servers::conference::ConfServer server_{&factory_};
  CWSessionManager* sessions_ = nullptr;
  bool attached_ = false;
  std::shared_ptr<people::ChatViewModel> vm_;
};

TEST_F(ChatRoomTest, LinesGoToTheRoomWithTheirColourTargetAndCodes) {
  vm_ = shell::ViewModel::Create<people::ChatViewModel>(people::ServiceChatSources());
  EXPECT_TRUE(vm_->isCanChat.Get()) << "the core writes the user's switch as 1";
  const uint64_t local = vm_->localUserID();
  ASSERT_NE(local, 0u);

  Type(people::AttributedText::FromUtf8("hello "));
  Type(people::EmoticonPackage::AttributedStrWithStr("/:E12(SMILE)"));
  ASSERT_EQ(vm_->content().length(), 7u) << "the code is one picture";
  vm_->send();
  EXPECT_TRUE(ReceivedChat({"<SrcUserID val=\"" + std::to_string(local) + "\" />", "<DstUserID val=\"0\" />",
                            "<Color val=\"1973790\" />", "<Text val=\"hello /:E12(SMILE)\" />"}))
      << ::testing::PrintToString(server_.RoomCommands(kChatRoomId));

  Type(people::AttributedText(u"@"));
  ASSERT_NE(vm_->insertIndex.Get(), -1);
  vm_->setInsertIndex(-1);
  vm_->setChatToUserID(kChatGuestId);
  vm_->setInsertIndex(0);
  EXPECT_EQ(vm_->content().utf8(), "@Guest");
  Type(people::AttributedText::FromUtf8(" just you"));
  vm_->send();
  EXPECT_TRUE(ReceivedChat({"<DstUserID val=\"" + std::to_string(kChatGuestId) + "\" />", "<Color val=\"1973790\" />",
                            "<Text val=\" just you\" />"}))
      << ::testing::PrintToString(server_.RoomCommands(kChatRoomId));
  const std::vector<std::string> texts = server_.ChatTexts(kChatRoomId);
  EXPECT_EQ(std::count_if(texts.begin(), texts.end(), [](const std::string& t) { return t.find("@Guest") != std::string::npos; }), 0)
      << "the mention is never sent";
  ASSERT_EQ(vm_->dataSource.Get().size(), 2u);
  EXPECT_EQ(vm_->dataSource.Get()[1]->toUserId, kChatGuestId);
}

TEST_F(ChatRoomTest, TheParticipantsLinesArriveWithPicturesAndCountWhileAway) {
  vm_ = shell::ViewModel::Create<people::ChatViewModel>(people::ServiceChatSources());
  ASSERT_TRUE(server_.ScriptedChat(kChatRoomId, kChatGuestId, "hi /:e12(smile)"));
  ASSERT_TRUE(server_.ScriptedChat(kChatRoomId, kChatGuestId, "just you", static_cast<uint32_t>(vm_->localUserID())));
  ASSERT_TRUE(Pump([&] { return vm_->dataSource.Get().size() == 2; }));
  const auto list = vm_->dataSource.Get();
  EXPECT_EQ(list[0]->fromUserId, kChatGuestId);
  EXPECT_EQ(list[0]->type, 1);
  EXPECT_EQ(list[0]->content.length(), 4u);
  ASSERT_NE(list[0]->content.attachmentAt(3), nullptr);
  EXPECT_EQ(list[0]->content.attachmentAt(3)->serverStr.value_or(""), "/:E12(SMILE)");
  EXPECT_EQ(list[0]->title.Get().utf8().substr(0, 6), "Guest ");
  EXPECT_EQ(list[1]->toUserId, vm_->localUserID());
  EXPECT_EQ(vm_->unreadMessageCount.Get(), 2);
}

}  // namespace

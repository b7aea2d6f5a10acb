// The participant list screen in a room of the loopback conference server,
// on a private X server, with the local user as chair and a participant the
// server plays with two open cameras: the sheet's rename reaching the
// server with the new nick name, and the participant's second camera
// closed from the camera list, whose row turns to the closed picture once
// the room reports the new state.
#include <gtest/gtest.h>

#include <QApplication>
#include <QInputMethodEvent>
#include <QPushButton>
#include <QTest>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "bridge/confdatacontaineradaptor.h"
#include "bridge/configadaptor.h"
#include "bridge/meetinginsidemanager.h"
#include "bridge/meetingroomadaptor.h"
#include "bridge/roomstateadaptors.h"
#include "bridge/usermanageradaptor.h"
#include "conference/confdatacontainer.h"
#include "conference/msgmgr.h"
#include "conference/startuproomaction.h"
#include "conference/usermanager.h"
#include "platform/mainloop.h"
#include "platform/ui/alertcontroller.h"
#include "platform/ui/animation.h"
#include "platform/ui/appwindow.h"
#include "screens/people/views/participantrowcell.h"
#include "screens/people/views/participantviewcontroller.h"
#include "screens/people/views/videodevicecell.h"
#include "screens/people/views/videolistviewcontroller.h"
#include "servers/conference/confserver.h"
#include "services/networkuse.h"
#include "services/roomservice.h"
#include "services/roomservices.h"
#include "services/usersservice.h"
#include "sessionmanager/sessionmanager.h"
#include "sessionmanager/wsessionmanager.h"
#include "shell/localizedstrings.h"
#include "shell/views/basescreens.h"
#include "testing/qtwidgets.h"
#include "testing/servicefactory.h"
#include "testing/temphome.h"

namespace {

constexpr uint32_t kLoopRoom = 1633;
constexpr uint32_t kLoopBot = 7633;

std::string LoopText(const std::string& key) { return shell::LocalizedStrings::CommonString(key); }

class LoopStartupReceiver : public bridge::StartupRoomStateDelegate {
 public:
  void OnState(int32_t state) override {
    if (state == startupstage::kRoomSetUp) MsgMgr::GetInstance()->Post(hubmsg::kJoinMeeting, 0, 0, nullptr);
  }
  void OnActionResult(int32_t result) override { results.push_back(result); }
  std::vector<int32_t> results;
};

class ParticipantScreenLoopbackTest : public testing_support::QtWidgetsTest {
 protected:
  static CConfDataContainer* Box() { return CConfDataContainer::GetInstance(); }
  static bool Pump(const std::function<bool()>& until) { return testing_support::PumpUntil(until, 20000); }

  void SetUp() override {
    platform::ui::SetAnimationDurationScale(0);
    shell::LocalizedStrings::Instance().OnLanguage("en");
    shell::views::SetTextLookup([](const std::string& key) { return LoopText(key); });
    ASSERT_TRUE(factory_.ok());
    ASSERT_TRUE(server_.Start(servers::conference::ConfServer::Options{}));
    server_.AddAccount({"ana", "pw-a", 0, "Ana", 3});
    server_.AddRoom({kLoopRoom, "People", 16, false, ""});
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
    room.dwRoomID = kLoopRoom;
    room.strRoomNodeID = server_.GetOptions().roomNodeId;
    auto receiver = std::make_shared<LoopStartupReceiver>();
    {
      bridge::StartUpRoomStateAdaptor startup(receiver);
      startup.StartupMeetingRoom();
      ASSERT_TRUE(Pump([&] { return !receiver->results.empty(); }));
      ASSERT_EQ(std::vector<int32_t>{0}, receiver->results);
      startup.StartupSuccess();
      testing_support::PumpEvents();
    }
    bridge::ConfDataContainerAdaptor::getInstance()->userMgr =
        std::make_shared<bridge::UserMgrAdaptor>(Box()->GetUserManager());
    // The client configuration the room service reads (video on).
    bridge::ConfDataContainerAdaptor::getInstance()->config =
        std::make_shared<bridge::ConfConfigAdaptor>(Box()->GetConfConfig());
    services::InstallRoomServices(hub_);
    bridge::RoomUserInfoObj local = services::UsersService::shareInstance()->localUserInfo();
    services::UsersService::shareInstance()->addUser(&local);
    services::MeetingRoomService::shareInstance()->adaptor_MeetingRoomState()->startMeetingRoom();
    testing_support::PumpEvents();

    servers::conference::ScriptedUser bot;
    bot.userId = kLoopBot;
    bot.name = "bot";
    bot.displayName = "Bot";
    bot.videoIds = {3, 4};
    bot.videoState = 2;
    ASSERT_TRUE(server_.EnterScripted(kLoopRoom, bot));
    ASSERT_TRUE(Pump([] { return services::UsersService::shareInstance()->queryUserByUserId(kLoopBot) != nullptr; }));

    window_ = std::make_unique<platform::ui::AppWindow>();
    window_->resize(375, 667);
    home_ = std::make_shared<shell::views::BaseViewController>();
    nav_ = std::make_shared<shell::views::StyledNavigationController>(home_);
    window_->setRootViewController(nav_);
    window_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
    screen_ = people::views::ParticipantViewController::Create();
    nav_->pushViewController(screen_, false);
    nav_->endTransitions();
    ASSERT_TRUE(Pump([&] { return BotRow() >= 0; }));
  }

  void TearDown() override {
    if (auto list = people::views::VideoListViewController::Shared()) list->dismissViewController(false);
    screen_.reset();
    nav_.reset();
    window_.reset();
    home_.reset();
    shell::views::BaseViewController::ClearTopVC();
    if (services::MeetingRoomService::existing())
      services::MeetingRoomService::existing()->adaptor_MeetingRoomState()->exitMeetingRoom();
    testing_support::PumpEvents();
    services::UsersService::destroy();
    services::MeetingRoomService::destroy();
    services::NetworkUseService::shareInstance()->destroy();
    services::InstallRoomServices(bridge::MeetingInsideManager::instance());
    bridge::ConfDataContainerAdaptor::getInstance()->userMgr.reset();
    bridge::ConfDataContainerAdaptor::getInstance()->config.reset();
    platform::MainLoop::Main().RunUntil([] { return platform::MainLoop::Main().Pending() == 0; }, 20000);
    if (attached_) Box()->Release();
    if (sessions_ != nullptr) {
      static_cast<ISessionManager2*>(sessions_)->Stop();
      sessions_->NonDelegatingRelease();
    }
    server_.Stop();
    shell::views::SetTextLookup(nullptr);
    platform::ui::SetAnimationDurationScale(1);
  }

  // The row the bot is shown in, or -1.
  int BotRow() const {
    for (int i = 0; i < screen_->numberOfRows(); ++i)
      if (screen_->activeList()[size_t(i)]->userInfo.dwUserID == kLoopBot && screen_->cellForRow(i)) return i;
    return -1;
  }
  bool Received(const std::function<bool(const std::string&)>& match) {
    return Pump([&] {
      const std::vector<std::string> sent = server_.RoomCommands(kLoopRoom);
      return std::any_of(sent.begin(), sent.end(), match);
    });
  }
  void Tap(const std::string& title) {
    auto alert = std::dynamic_pointer_cast<platform::ui::AlertController>(screen_->presentedViewController());
    ASSERT_NE(alert, nullptr) << title;
    for (QPushButton* b : alert->buttons())
      if (b->text().toStdString() == title) {
        QTest::mouseClick(b, Qt::LeftButton);
        testing_support::PumpEvents();
        return;
      }
    FAIL() << "no button " << title;
  }

  testing_support::TempHome home_folder_;
  testing_support::ServiceFactory factory_;
  servers::conference::ConfServer server_{&factory_};
  CWSessionManager* sessions_ = nullptr;
  bool attached_ = false;
  std::shared_ptr<bridge::MeetingInsideManager> hub_ = std::make_shared<bridge::MeetingInsideManager>();
  std::unique_ptr<platform::ui::AppWindow> window_;
  std::shared_ptr<shell::views::BaseViewController> home_;
  std::shared_ptr<shell::views::StyledNavigationController> nav_;
  std::shared_ptr<people::views::ParticipantViewController> screen_;
};

TEST_F(ParticipantScreenLoopbackTest, TheChairRenamesAnotherUserFromTheSheet) {
  const int row = BotRow();
  auto* cell = screen_->cellForRow(row);
  QTest::mouseClick(cell, Qt::LeftButton, {}, QPoint(60, cell->height() / 2));
  testing_support::PumpEvents();
  Tap(LoopText("Change nickname"));
  auto dialog = screen_->changeNicknameAlert();
  ASSERT_NE(dialog, nullptr);
  QLineEdit* field = dialog->textFields().front();
  EXPECT_EQ(field->text(), "Bot");
  field->selectAll();
  QInputMethodEvent commit;
  commit.setCommitString("Robot Ron");
  QApplication::sendEvent(field, &commit);
  Tap(LoopText("Ok"));
  EXPECT_TRUE(Received([](const std::string& c) {
    return c.find(std::to_string(kLoopBot)) != std::string::npos && c.find("Robot Ron") != std::string::npos;
  })) << ::testing::PrintToString(server_.RoomCommands(kLoopRoom));
}

TEST_F(ParticipantScreenLoopbackTest, TheChairClosesABotsSecondCameraFromItsList) {
  auto* cell = screen_->cellForRow(BotRow());
  ASSERT_TRUE(cell->videoButton()->isVisible());
  ASSERT_TRUE(cell->videoButton()->isEnabled());
  QTest::mouseClick(cell->videoButton(), Qt::LeftButton);
  ASSERT_TRUE(Pump([] { return people::views::VideoListViewController::Shared() != nullptr; }));
  auto list = people::views::VideoListViewController::Shared();
  ASSERT_EQ(list->cells().size(), 2u);
  EXPECT_EQ(list->title(), "Bot");
  EXPECT_TRUE(list->cells()[1]->isOn());
  EXPECT_EQ(list->cells()[1]->tag(), 4);
  QTest::mouseClick(list->cells()[1]->btnVideo(), Qt::LeftButton);
  const std::string bot = std::to_string(kLoopBot);
  EXPECT_TRUE(Received([&](const std::string& c) {
    return c == "<cmd id=\"6509\"><UserID val=\"" + bot + "\" /><Video><ID val=\"4\" /><State val=\"0\" /></Video></cmd>";
  })) << ::testing::PrintToString(server_.RoomCommands(kLoopRoom));
  // The room's answer reaches the list: the second camera shows closed, the
  // first stays open.
  EXPECT_TRUE(Pump([&] {
    auto now = people::views::VideoListViewController::Shared();
    return now && now->cells().size() == 2 && !now->cells()[1]->isOn();
  }));
  ASSERT_NE(people::views::VideoListViewController::Shared(), nullptr);
  EXPECT_TRUE(people::views::VideoListViewController::Shared()->cells()[0]->isOn());
  EXPECT_EQ(people::views::VideoListViewController::Shared()->cells()[1]->images().normal, "confParterCamera_black");
  testing_support::SaveScreenshot(window_.get(), "participant_cameras_loopback_375x667");
}

}  // namespace

#pragma once
// The window program over the demo meeting as the program runs it, in the
// test's process: its servers, web service and configuration centre
// in-process, its account signed in through a login link, the window's
// screens showing the room. Each test program that includes it runs its
// suites each as a process of its own.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "bridge/configchanneladapter.h"
#include "bridge/paasonlineadaptor.h"
#include "conference/confdatacontainer.h"
#include "servers/conference/confserver.h"
#include "demo/demoweb.h"
#include "platform/documents.h"
#include "platform/mainloop.h"
#include "platform/reactive/behaviorsubject.h"
#include "platform/ui/appwindow.h"
#include "platform/ui/textfield.h"
#include "platform/ui/videowidget.h"
#include "platform/ui/viewcontroller.h"
#include "platform/userdefaults.h"
#include "servers/platform/platformserver.h"
#include "screens/home/roomlistviewmodel.h"
#include "screens/home/views/joinmeetingviewcontroller.h"
#include "screens/home/views/roomlistcell.h"
#include "screens/home/views/roomlistviewcontroller.h"
#include "screens/room/singlevideoviewmodel.h"
#include "screens/room/views/meetingmainviewcontroller.h"
#include "screens/room/views/meetingroomtoolview.h"
#include "screens/room/views/myvideoview.h"
#include "screens/room/views/singlevideoview.h"
#include "screens/signin/privateserverstore.h"
#include "screens/signin/views/privateserverviewcontroller.h"
#include "screens/signin/views/signinviewcontroller.h"
#include "services/features.h"
#include "services/frontservice.h"
#include "services/usersservice.h"
#include "shell/app/programoptions.h"
#include "shell/appdelegate.h"
#include "shell/localizedstrings.h"
#include "shell/router.h"
#include "shell/views/basescreens.h"
#include "shell/views/windowhelpers.h"
#include "shell/window/standins.h"
#include "shell/window/windowmeeting.h"
#include "shell/window/windowports.h"
#include "testing/qtwidgets.h"
#include "testing/temphome.h"
#include "windowtest_support.h"

namespace window_demo_test {

using shell::window::WindowMeeting;

constexpr uint32_t kDemoRoom = WindowMeeting::kDemoRoomId;
constexpr uint32_t kDemoBob = 9001;
constexpr uint32_t kDemoEmptyRoom = 1001;
// Waits for what crosses the demo's servers and media.
constexpr int kDemoWaitMs = 60000;

inline std::string DemoText(const std::string& key) { return shell::LocalizedStrings::Instance().LocalizedString(key); }

// A visible button of the window with the text; null when none shows.
inline QPushButton* DemoButton(QWidget* window, const std::string& text) {
  for (auto* button : window->findChildren<QPushButton*>())
    if (button->isVisible() && button->text().toStdString() == text) return button;
  return nullptr;
}

// A visible label of the window with the text.
inline bool DemoLabelShows(QWidget* window, const std::string& text) {
  for (auto* label : window->findChildren<QLabel*>())
    if (label->isVisible() && label->text().toStdString() == text) return true;
  return false;
}

// Clicks a button of the room's bars as a desktop user does. The pointer
// goes onto the room, which brings the bars, then onto the button, which
// holds them; the click comes once they are in and the button is what lies
// under the pointer. Clicked at once, a button of bars that are sliding out
// is missed: a press there only brings the bars back.
inline bool DemoClickBarButton(QWidget* window, room::views::MeetingRoomToolView* tools, QAbstractButton* button) {
  int nudge = 0;
  const bool reachable = testing_support::PumpUntil(
      [&] {
        const QPoint at = button->mapTo(window, button->rect().center());
        const bool shown = tools->barsIn() && button->isVisible() && window->rect().contains(at);
        if (shown && button->isEnabled() && window->childAt(at) == button) return true;
        // A pixel either way, so that each look is a movement of its own.
        nudge ^= 1;
        QTest::mouseMove(window, (shown ? at : window->rect().center()) + QPoint(nudge, 0));
        return false;
      },
      kDemoWaitMs);
  if (!reachable) return false;
  QTest::mouseClick(button, Qt::LeftButton);
  return true;
}

// One documents folder for the whole program, whichever of its suites run:
// the process's settings are bound to the folder of their first use, and a
// folder removed after one suite would leave the next suites' joins unable
// to store what they fetch.
class WindowDemoHome : public ::testing::Environment {
 public:
  void SetUp() override { home_ = std::make_unique<testing_support::TempHome>(); }
  void TearDown() override { home_.reset(); }

 private:
  std::unique_ptr<testing_support::TempHome> home_;
};
[[maybe_unused]] ::testing::Environment* const kWindowDemoHome =
    ::testing::AddGlobalTestEnvironment(new WindowDemoHome());

// The window program's ports as the launch makes them, the meeting under
// the launch's engine with the window's screens showing the video, and the
// demo's far side started as the program starts it without arguments.
class WindowDemoTest : public testing_support::QtWidgetsTest {
 protected:
  void SetUp() override {
    setenv("KORVANA_TEST", "1", 1);
    shell::views::SetTextLookup(DemoText);
    shell::AppDelegate::Shared() = shell::AppDelegate();
    shell::AppDelegate::Shared().signalActive = std::make_shared<platform::reactive::BehaviorSubject<bool>>(true);
    services::SetFrontConfigServices({});
    shell::window::InstallWindowServices();
    ports_ = window_test_support::OpenSignInWindow(meeting_);
    ASSERT_NE(ports_, nullptr);
    std::string error;
    ASSERT_TRUE(window_test_support::StartLaunchedMeeting(*ports_, meeting_, &error)) << error;
    ASSERT_TRUE(meeting_.StartDemo(&host_, &port_, &error)) << error;
  }

  void TearDown() override {
    if (ports_) ports_->exitMeetingRoom();
    shell::views::BaseViewController::ClearTopVC();
    testing_support::PumpEvents();
    if (elsewhere_) elsewhere_->Stop();
    elsewhere_.reset();
    if (ports_) ports_->releaseDataContainer();
    ports_.reset();
    testing_support::PumpEvents();
    window_test_support::EndRoomServices();
  }

  platform::ui::AppWindow* window() { return ports_->window(); }
  platform::ui::NavigationController* meetings() { return window_test_support::Meetings(*ports_); }
  home::views::RoomListViewController* roomList() { return window_test_support::RoomList(*ports_); }
  std::shared_ptr<platform::ui::ViewController> meetingsTop() {
    auto* nav = meetings();
    return nav ? nav->topViewController() : nullptr;
  }
  // The room's screen on top of the given stack (the meetings tab's when
  // none is given).
  std::shared_ptr<room::views::MeetingMainViewController> roomScreen(
      platform::ui::NavigationController* nav = nullptr) {
    if (!nav) nav = meetings();
    return nav ? std::dynamic_pointer_cast<room::views::MeetingMainViewController>(nav->topViewController()) : nullptr;
  }
  bool demoAccountOnline() {
    servers::platform::PlatformServer* platform = meeting_.DemoPlatform();
    return platform && platform->IsLoggedIn(std::to_string(demo::DemoWebService::kDemoUserId));
  }
  std::vector<uint32_t> demoRoomUsers() {
    servers::conference::ConfServer* server = meeting_.DemoServer();
    return server ? server->RoomUsers(kDemoRoom) : std::vector<uint32_t>{};
  }

  // The demo's account signs in through the login link the program makes
  // (naming the demo room or none), until the home tabs list its rooms.
  void SignInToDemo(bool naming) {
    shell::ProgramOptions demo;
    demo.servers.push_back({host_, std::to_string(port_)});
    demo.user = meeting_.demoAccount().user;
    demo.password = meeting_.demoAccount().password;
    demo.hasPassword = true;
    if (naming) demo.room = std::to_string(kDemoRoom);
    std::string url, error;
    ASSERT_TRUE(shell::LoginUrlFromOptions(demo, &url, &error)) << error;
    shell::views::BaseViewController::ApplicationOpenedURL();
    ASSERT_TRUE(ports_->urlLogin().openURL(url));
    ASSERT_TRUE(testing_support::PumpUntil([&] { return roomList() && roomList()->rows().size() == 4u; }, kDemoWaitMs))
        << "the demo account's four rooms";
  }

  // In the demo room with Bob: the server has both in the room, the room
  // lists him, and his camera's pictures reach his tile.
  void ExpectInTheDemoRoomWithBob(platform::ui::NavigationController* nav = nullptr) {
    ASSERT_TRUE(
        testing_support::PumpUntil([&] { return meeting_.inRoom() && roomScreen(nav) != nullptr; }, kDemoWaitMs))
        << "the room's screen";
    EXPECT_TRUE(testing_support::PumpUntil(
        [&] {
          const std::vector<uint32_t> users = demoRoomUsers();
          return users.size() == 2u && std::count(users.begin(), users.end(), kDemoBob) == 1;
        },
        kDemoWaitMs))
        << "the user and Bob in the demo room";
    EXPECT_TRUE(testing_support::PumpUntil(
        [&] {
          const std::vector<std::string> names = meeting_.Participants();
          return std::find(names.begin(), names.end(), "Bob") != names.end();
        },
        kDemoWaitMs))
        << "the room lists Bob";
    EXPECT_TRUE(testing_support::PumpUntil([&] { return bobsPictures(nav) > 0; }, kDemoWaitMs))
        << "Bob's camera shows in his tile";
  }
  uint64_t bobsPictures(platform::ui::NavigationController* nav = nullptr) {
    auto room = roomScreen(nav);
    if (!room || !room->avController()) return 0;
    for (room::views::SingleVideoView* tile : room->avController()->videos()) {
      const auto& model = tile->viewModel();
      if (model && model->user() && model->user()->userInfo.dwUserID == kDemoBob && tile->videoView())
        return tile->videoView()->picturesTaken();
    }
    return 0;
  }

  // The exit question of the room on top of the stack, answered "Exit";
  // the room is left and its screen goes.
  void Leave(platform::ui::NavigationController* nav = nullptr) {
    auto room = roomScreen(nav);
    ASSERT_TRUE(room) << "in a room";
    room->flow().presentExitAlert();
    room.reset();
    QPushButton* exit = nullptr;
    ASSERT_TRUE(testing_support::PumpUntil([&] { return (exit = DemoButton(window(), DemoText("v2_Exit"))); }))
        << "the exit question";
    QTest::mouseClick(exit, Qt::LeftButton);
    ASSERT_TRUE(testing_support::PumpUntil([&] { return !meeting_.inRoom() && !roomScreen(nav); }, kDemoWaitMs))
        << "out of the room";
    if (nav) nav->endTransitions();
    if (auto* tabs = meetings()) tabs->endTransitions();
    testing_support::PumpEvents();
  }

  // Taps the list's row of the room.
  void TapRoom(const std::string& name) {
    home::views::RoomListViewController* list = nullptr;
    home::views::RoomListCell* row = nullptr;
    ASSERT_TRUE(testing_support::PumpUntil(
        [&] {
          list = roomList();
          row = nullptr;
          if (!list || meetingsTop().get() != list) return false;
          for (auto* cell : list->rows())
            if (cell->isVisible() && cell->roomNameLabel()->text().toStdString() == name) row = cell;
          return row != nullptr;
        },
        kDemoWaitMs))
        << "the list shows " << name;
    QTest::mouseClick(row, Qt::LeftButton);
  }

  // The join screen on top of the stack, its fields typed, Join pressed.
  void JoinByNumber(platform::ui::NavigationController* nav, uint32_t roomId, const std::string& nick) {
    std::shared_ptr<home::views::JoinMeetingViewController> join;
    ASSERT_TRUE(testing_support::PumpUntil([&] {
      join = std::dynamic_pointer_cast<home::views::JoinMeetingViewController>(nav->topViewController());
      return join && join->roomIdTextField() && join->roomIdTextField()->isVisible();
    })) << "the join screen";
    nav->endTransitions();
    testing_support::PumpEvents();
    for (auto [field, text] :
         {std::pair(join->roomIdTextField(), std::to_string(roomId)), std::pair(join->nickNameTextField(), nick)}) {
      field->setFocus();
      QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
      QTest::keyClick(field, Qt::Key_Backspace);
      QTest::keyClicks(field, QString::fromStdString(text));
    }
    testing_support::PumpEvents();
    QTest::mouseClick(join->joinMeetingBtn(), Qt::LeftButton);
  }

  WindowMeeting meeting_;
  std::unique_ptr<shell::window::WindowLaunchPorts> ports_;
  std::string host_;
  uint16_t port_ = 0;
  std::unique_ptr<servers::conference::ConfServer> elsewhere_;
};

}  // namespace window_demo_test

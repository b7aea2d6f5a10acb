// The home screens of the window program in this process, over the real
// services and a loopback conference server: an account signs in through
// the sign-in screen, the room list shows the server's rooms, its search
// and refresh work on them, and a room with a password is entered through
// the prompt (a wrong password first).
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollArea>
#include <QTest>
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "bridge/meetingfrontmanager.h"
#include "conference/confdatacontainer.h"
#include "servers/conference/confserver.h"
#include "platform/documents.h"
#include "platform/mainloop.h"
#include "platform/reactive/behaviorsubject.h"
#include "platform/ui/alertcontroller.h"
#include "platform/ui/appwindow.h"
#include "platform/ui/progressoverlay.h"
#include "platform/ui/textfield.h"
#include "platform/ui/viewcontroller.h"
#include "screens/home/roomlistviewmodel.h"
#include "screens/home/views/roomlistcell.h"
#include "screens/home/views/roomlistviewcontroller.h"
#include "screens/room/views/meetingmainviewcontroller.h"
#include "screens/signin/views/signinlook.h"
#include "screens/signin/views/signinviewcontroller.h"
#include "services/avservice.h"
#include "services/frontservice.h"
#include "services/networkuse.h"
#include "services/peripheralservice.h"
#include "services/roomservice.h"
#include "services/usersservice.h"
#include "shell/appdelegate.h"
#include "shell/localizedstrings.h"
#include "shell/router.h"
#include "shell/views/basescreens.h"
#include "shell/views/windowhelpers.h"
#include "shell/window/windowmeeting.h"
#include "shell/window/windowports.h"
#include "testing/qtwidgets.h"
#include "windowtest_support.h"
#include "testing/temphome.h"

namespace {

std::string WindowHomeTestText(const std::string& key) {
  return shell::LocalizedStrings::Instance().LocalizedString(key);
}

// The visible button of a box whose label shows text; null when no such
// box shows.
QPushButton* WindowHomeTestBoxButton(QWidget* window, const std::string& text) {
  for (auto* label : window->findChildren<QLabel*>()) {
    if (!label->isVisible() || label->text().toStdString() != text) continue;
    for (QWidget* box = label->parentWidget(); box; box = box->parentWidget()) {
      for (auto* button : box->findChildren<QPushButton*>())
        if (button->isVisible()) return button;
    }
  }
  return nullptr;
}

// The window program's ports with their window, routes and sign-in root, as
// the launch makes them, and the meeting started by itself (engine, web
// client, app services), beside a loopback conference server with one
// account. The suite keeps one documents folder: the process's settings
// are bound to the folder of their first use.
class WindowHomeTest : public window_test_support::WindowSuite {
 protected:
  static constexpr uint32_t kPasswordRoom = 820;


  void SetUp() override {
    shell::views::SetTextLookup(WindowHomeTestText);
    FreshApp();
    ports_ = window_test_support::OpenSignInWindow(meeting_);
    ASSERT_NE(ports_, nullptr);
    std::string error;
    ASSERT_TRUE(window_test_support::StartLaunchedMeeting(*ports_, meeting_, &error)) << error;
    // The server shares the engine's socket layer (one per process).
    server_ = std::make_unique<servers::conference::ConfServer>(CConfDataContainer::GetInstance()->GetComponentFactory());
    ASSERT_TRUE(server_->Start());
    ana_ = server_->AddAccount({"ana", "pw-a", 0, "Ana", 2});
    // No newer version: the sign-in goes on without the update prompt.
    server_->SetUpdateAnswer(servers::conference::UpdateAnswer::Failure());
  }

  void TearDown() override {
    // Out of the room first (its screen off while the engine still runs),
    // then the server, then what the launch started.
    if (ports_) ports_->exitMeetingRoom();
    shell::views::BaseViewController::ClearTopVC();
    testing_support::PumpEvents();
    if (server_) server_->Stop();
    server_.reset();
    if (ports_) ports_->releaseDataContainer();
    ports_.reset();
    testing_support::PumpEvents();
    window_test_support::EndRoomServices();
  }

  platform::ui::AppWindow* window() { return ports_->window(); }

  // Signs the account in on the sign-in screen (the server entered as a
  // private server beforehand), until the home tabs are the window's root.
  void SignIn(const std::string& user, const std::string& password) {
    ASSERT_NO_FATAL_FAILURE(PressSignIn(user, password));
    ASSERT_TRUE(testing_support::PumpUntil([&] { return ports_->home() != nullptr; }, 60000))
        << "the home tabs after the sign-in";
  }

  // Types the account into the sign-in screen (the server entered as a
  // private server beforehand) and presses its button.
  void PressSignIn(const std::string& user, const std::string& password) {
    services::MeetingFrontService::instance()->updateCurrentServerAddr("127.0.0.1", std::to_string(server_->Port()));
    ASSERT_TRUE(shell::Router::instance().open(shell::routes::kPushSignIn));
    std::shared_ptr<signin::views::SignInViewController> screen;
    ASSERT_TRUE(testing_support::PumpUntil([&] {
      screen = std::dynamic_pointer_cast<signin::views::SignInViewController>(
          ports_->signInNavigation()->topViewController());
      return screen != nullptr;
    }));
    ports_->signInNavigation()->endTransitions();
    testing_support::PumpEvents();
    // The fields may hold the last sign-in's account: typed over.
    for (auto [field, text] :
         {std::pair(screen->userIDTextField(), user), std::pair(screen->pwdTextField(), password)}) {
      field->setFocus();
      QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
      QTest::keyClick(field, Qt::Key_Backspace);
      QTest::keyClicks(field, QString::fromStdString(text));
      EXPECT_EQ(field->text().toStdString(), text);
    }
    testing_support::PumpEvents();
    QTest::mouseClick(screen->loginButton(), Qt::LeftButton);
    screen.reset();
  }

  // The meetings tab's stack, the room list on it and its rows.
  platform::ui::NavigationController* meetings() { return window_test_support::Meetings(*ports_); }
  home::views::RoomListViewController* roomList() { return window_test_support::RoomList(*ports_); }
  std::vector<std::string> rowNames() { return window_test_support::RowNames(*ports_); }
  bool busy() { return window_test_support::Busy(window()); }

  std::unique_ptr<servers::conference::ConfServer> server_;
  uint32_t ana_ = 0;
  shell::window::WindowMeeting meeting_;
  std::unique_ptr<shell::window::WindowLaunchPorts> ports_;
};


// The room list over the server's rooms: typing in the search bar keeps the
// rows whose names hold the text whatever its case and accents; F5 asks the
// server again and a room it has gained since shows.
TEST_F(WindowHomeTest, TheRoomListSearchesAndRefreshesTheServersRooms) {
  server_->AddRoom({801, "Daily Standup", 16, false, ""});
  server_->AddRoom({802, "Caf\xc3\xa9 Talk", 16, false, ""});
  server_->AddRoom({803, "Review", 16, false, ""});
  server_->AddRoom({804, "CAFE corner", 16, false, ""});
  ASSERT_NO_FATAL_FAILURE(SignIn("ana", "pw-a"));
  ASSERT_TRUE(testing_support::PumpUntil([&] { return roomList() && roomList()->rows().size() == 4u; }, 30000))
      << "the server's four rooms";
  home::views::RoomListViewController* list = roomList();
  EXPECT_EQ(rowNames(), (std::vector<std::string>{"CAFE corner", "Caf\xc3\xa9 Talk", "Daily Standup", "Review"}));
  EXPECT_TRUE(testing_support::PumpUntil([&] { return !busy(); }, 5000)) << "the busy indicator goes once listed";
  testing_support::SaveScreenshot(window(), "window_home_server_rooms_375x667");

  window()->activateWindow();
  ASSERT_TRUE(testing_support::PumpUntil([&] { return window()->isActiveWindow(); }));
  list->searchField()->setFocus();
  QTest::keyClicks(list->searchField(), "cafe");
  ASSERT_TRUE(testing_support::PumpUntil([&] { return list->rows().size() == 2u; }));
  EXPECT_EQ(rowNames(), (std::vector<std::string>{"CAFE corner", "Caf\xc3\xa9 Talk"}));
  testing_support::SaveScreenshot(window(), "window_home_server_search_375x667");
  QTest::keyClicks(list->searchField(), " T");
  ASSERT_TRUE(testing_support::PumpUntil([&] { return list->rows().size() == 1u; }));
  EXPECT_EQ(rowNames(), (std::vector<std::string>{"Caf\xc3\xa9 Talk"}));
  QTest::mouseClick(list->searchCancelButton(), Qt::LeftButton);
  ASSERT_TRUE(testing_support::PumpUntil([&] { return list->rows().size() == 4u; }));
  // The search looks at names: a room's number, which its row shows, finds
  // nothing, and the list says so in the words of a name search.
  list->searchField()->setFocus();
  QTest::keyClicks(list->searchField(), "801");
  // No row matches: the table hides (its rows are reloaded only when some
  // match) and the label shows.
  EXPECT_TRUE(testing_support::PumpUntil(
      [&] { return list->searchResultLabel()->isVisible() && !list->tableView()->isVisible(); }));
  EXPECT_EQ(list->searchResultLabel()->text().toStdString(), "Nothing matches your search.");
  EXPECT_EQ(list->searchField()->placeholderText().toStdString(), "Search rooms you can join by name");
  testing_support::SaveScreenshot(window(), "window_home_server_search_number_375x667");
  QTest::mouseClick(list->searchCancelButton(), Qt::LeftButton);
  ASSERT_TRUE(testing_support::PumpUntil([&] { return list->rows().size() == 4u; }));

  // A room added on the server shows only once the list is asked again.
  server_->AddRoom({805, "Planning", 16, false, ""});
  testing_support::PumpEvents();
  QTest::qWait(300);
  EXPECT_EQ(list->rows().size(), 4u) << "nothing asks the server by itself";
  list->searchField()->setFocus();
  QTest::keyClick(list->searchField(), Qt::Key_F5);
  ASSERT_TRUE(testing_support::PumpUntil([&] { return list->rows().size() == 5u; }, 20000))
      << "F5 asks the server again";
  EXPECT_TRUE(testing_support::PumpUntil([&] { return !busy(); }, 5000)) << "the busy indicator goes once listed";
  EXPECT_EQ(rowNames(),
            (std::vector<std::string>{"CAFE corner", "Caf\xc3\xa9 Talk", "Daily Standup", "Planning", "Review"}));
  testing_support::SaveScreenshot(window(), "window_home_server_refreshed_375x667");
}

// A wrong password on the private server reaches the user as the words of
// the server's code in a message box, never as the code's key.
TEST_F(WindowHomeTest, AWrongPasswordOnThePrivateServerIsSaidInWords) {
  shell::LocalizedStrings::Instance().OnLanguage("en");
  const std::string words = WindowHomeTestText("Protocol_Error_6145");
  ASSERT_EQ(words, "The user name or the password is wrong.");
  ASSERT_NO_FATAL_FAILURE(PressSignIn("ana", "not-pw-a"));
  ASSERT_TRUE(testing_support::PumpUntil([&] { return WindowHomeTestBoxButton(window(), words) != nullptr; }, 60000))
      << "the message box with the words";
  for (auto* label : window()->findChildren<QLabel*>())
    if (label->isVisible()) EXPECT_EQ(label->text().toStdString().find("_Error_"), std::string::npos);
  EXPECT_EQ(ports_->home(), nullptr);
  testing_support::SaveScreenshot(window(), "window_home_wrong_password_375x667");
  QTest::mouseClick(WindowHomeTestBoxButton(window(), words), Qt::LeftButton);
  EXPECT_TRUE(testing_support::PumpUntil([&] { return WindowHomeTestBoxButton(window(), words) == nullptr; }));
}

// Tapping a room with a password on the list asks for it; a wrong one says
// so and asks again; the right one enters the room: the room's screen is
// pushed and the server has the account in the room.
TEST_F(WindowHomeTest, APasswordRoomOfTheListAsksAgainAfterAWrongPasswordThenEnters) {
  server_->AddRoom({kPasswordRoom, "Board", 16, false, "s3cret"});
  ASSERT_NO_FATAL_FAILURE(SignIn("ana", "pw-a"));
  ASSERT_TRUE(testing_support::PumpUntil([&] { return roomList() && roomList()->rows().size() == 1u; }, 30000))
      << "the server's room";
  home::views::RoomListViewController* list = roomList();
  ASSERT_EQ(list->rows()[0]->roomNameLabel()->text().toStdString(), "Board");
  EXPECT_EQ(list->passwordAlert(), nullptr);
  testing_support::PumpEvents();
  QTest::mouseClick(list->rows()[0], Qt::LeftButton);
  ASSERT_TRUE(testing_support::PumpUntil(
      [&] {
        auto alert = list->passwordAlert();
        return alert && !alert->textFields().empty() && alert->textFields()[0]->isVisible();
      },
      30000))
      << "the password prompt";
  auto typeAndConfirm = [&](const std::string& password) {
    auto alert = list->passwordAlert();
    QLineEdit* field = alert->textFields()[0];
    EXPECT_EQ(field->text(), "");
    EXPECT_EQ(field->echoMode(), QLineEdit::Password);
    QTest::keyClicks(field, QString::fromStdString(password));
    const std::vector<QPushButton*> buttons = alert->buttons();
    ASSERT_EQ(buttons.size(), 2u);
    EXPECT_EQ(buttons[1]->text().toStdString(), WindowHomeTestText("confirm"));
    QTest::mouseClick(buttons[1], Qt::LeftButton);
  };
  testing_support::SaveScreenshot(window(), "window_home_room_password_375x667");
  std::weak_ptr<platform::ui::AlertController> first = list->passwordAlert();
  typeAndConfirm("not-it");
  const std::string wrong = WindowHomeTestText("WrongMeetingPassword");
  ASSERT_TRUE(testing_support::PumpUntil([&] { return WindowHomeTestBoxButton(window(), wrong) != nullptr; }, 30000))
      << "the wrong-password box";
  testing_support::SaveScreenshot(window(), "window_home_room_wrong_password_375x667");
  EXPECT_TRUE(server_->RoomUsers(kPasswordRoom).empty());
  QTest::mouseClick(WindowHomeTestBoxButton(window(), wrong), Qt::LeftButton);
  // A fresh prompt, its field empty.
  ASSERT_TRUE(testing_support::PumpUntil(
      [&] {
        auto alert = list->passwordAlert();
        return alert && alert != first.lock() && !alert->textFields().empty() && alert->textFields()[0]->isVisible();
      },
      10000))
      << "the prompt again";
  EXPECT_EQ(WindowHomeTestBoxButton(window(), wrong), nullptr);
  typeAndConfirm("s3cret");
  ASSERT_TRUE(testing_support::PumpUntil(
      [&] {
        auto* nav = meetings();
        if (!nav) return false;
        auto routable = std::dynamic_pointer_cast<shell::RoutableController>(nav->topViewController());
        return routable && routable->controllerClassName() == "MeetingMainViewController";
      },
      60000))
      << "the room's screen";
  EXPECT_TRUE(std::dynamic_pointer_cast<room::views::MeetingMainViewController>(meetings()->topViewController()));
  EXPECT_TRUE(testing_support::PumpUntil(
      [&] {
        const std::vector<uint32_t> users = server_->RoomUsers(kPasswordRoom);
        return std::find(users.begin(), users.end(), ana_) != users.end();
      },
      30000))
      << "the server has the account in the room";
  meetings()->endTransitions();
  testing_support::PumpEvents();
  testing_support::SaveScreenshot(window(), "window_home_password_room_entered_375x667");
}

// Leaving a room entered from a private server's list marks the list for a
// new login and signs in to the server again (the account's password from
// the cached login), which then lists the rooms again; the platform's
// presence is not logged out, since the user is still signed in.
TEST_F(WindowHomeTest, LeavingARoomOfAPrivateServersListSignsInAgain) {
  constexpr uint32_t kPlainRoom = 821;
  server_->AddRoom({kPlainRoom, "Plain", 16, false, ""});
  ASSERT_NO_FATAL_FAILURE(SignIn("ana", "pw-a"));
  ASSERT_FALSE(services::MeetingFrontService::instance()->bPublicLogin()) << "a private server";
  ASSERT_TRUE(testing_support::PumpUntil([&] { return roomList() && roomList()->rows().size() == 1u; }, 30000));
  std::shared_ptr<home::RoomListViewModel> model = roomList()->viewModel();
  int lists = 0;
  auto counting = model->dataSourceChanged().Subscribe([&](const platform::reactive::Unit&) { ++lists; });
  testing_support::PumpEvents();
  QTest::mouseClick(roomList()->rows()[0], Qt::LeftButton);
  auto room = [&] {
    auto* nav = meetings();
    return nav ? std::dynamic_pointer_cast<room::views::MeetingMainViewController>(nav->topViewController()) : nullptr;
  };
  ASSERT_TRUE(testing_support::PumpUntil([&] { return meeting_.inRoom() && room() != nullptr; }, 60000));
  ASSERT_TRUE(testing_support::PumpUntil(
      [&] {
        const std::vector<uint32_t> users = server_->RoomUsers(kPlainRoom);
        return std::find(users.begin(), users.end(), ana_) != users.end();
      },
      30000));
  std::shared_ptr<bridge::MeetingFrontManager> web = bridge::MeetingFrontManager::instance();
  ASSERT_TRUE(web->isPrivateLoginSuccess());
  lists = 0;
  // What the exit question's Exit runs: the teardown runs at once, marking
  // the list; its new login starts once the room is left in the core.
  room()->flow().exitActionClick();
  EXPECT_TRUE(model->isRelogin) << "the list waits for its new login";
  EXPECT_TRUE(web->isPrivateLoginSuccess()) << "no new login before the room is left";
  ASSERT_TRUE(testing_support::PumpUntil([&] { return !meeting_.inRoom() && !room(); }, 30000));
  EXPECT_EQ(meetings()->topViewController().get(), roomList()) << "back at the list";
  // Once the new login succeeded (only it clears the mark), the list loads
  // again.
  EXPECT_TRUE(testing_support::PumpUntil([&] { return web->isPrivateLoginSuccess(); }, 30000))
      << "signed in to the front server again";
  EXPECT_TRUE(testing_support::PumpUntil([&] { return !model->isRelogin && lists > 0; }, 30000))
      << "the relogin ended and the list loaded";
  EXPECT_EQ(rowNames(), std::vector<std::string>{"Plain"});
  EXPECT_FALSE(shell::AppDelegate::Shared().isLogOut);
  EXPECT_TRUE(server_->RoomUsers(kPlainRoom).empty()) << "the room is left";
  EXPECT_EQ(ports_->home() != nullptr, true) << "still signed in";
  counting.Dispose();
  // The list's room is entered again over the new login, which the room's
  // exit did not end.
  testing_support::PumpEvents();
  QTest::mouseClick(roomList()->rows()[0], Qt::LeftButton);
  ASSERT_TRUE(testing_support::PumpUntil([&] { return meeting_.inRoom() && room() != nullptr; }, 60000))
      << "in the room again";
  EXPECT_TRUE(testing_support::PumpUntil(
      [&] {
        const std::vector<uint32_t> users = server_->RoomUsers(kPlainRoom);
        return std::find(users.begin(), users.end(), ana_) != users.end();
      },
      30000))
      << "the server has the account in the room again";
}

// A list load the private server cannot answer (its front-server login is
// gone and nothing is cached) ends at once: the busy indicator goes, a tip
// says the list could not be loaded, the rows stay, and the join button
// still opens the join screen.
TEST_F(WindowHomeTest, AListLoadThatFailsSaysSoAndJoinStaysUsable) {
  server_->AddRoom({822, "Kept", 16, false, ""});
  ASSERT_NO_FATAL_FAILURE(SignIn("ana", "pw-a"));
  ASSERT_TRUE(testing_support::PumpUntil([&] { return roomList() && roomList()->rows().size() == 1u; }, 30000));
  ASSERT_TRUE(testing_support::PumpUntil([&] { return !busy(); }, 5000));
  // The front-server login and its cached rooms go (as a sign-out of the
  // web client does); the user is still at the list.
  bridge::MeetingFrontManager::instance()->loginout();
  const std::string failed = WindowHomeTestText("RoomListLoadFailed");
  ASSERT_NE(failed, "RoomListLoadFailed") << "the tip has words";
  roomList()->headerRefresh();
  EXPECT_TRUE(testing_support::PumpUntil(
      [&] {
        for (auto* label : window()->findChildren<QLabel*>())
          if (label->isVisible() && label->text().toStdString() == failed) return true;
        return false;
      },
      10000))
      << "the tip";
  EXPECT_TRUE(testing_support::PumpUntil([&] { return !busy(); }, 5000)) << "the busy indicator goes";
  EXPECT_FALSE(roomList()->viewModel()->loadRoomListCommand().isExecuting());
  EXPECT_EQ(rowNames(), std::vector<std::string>{"Kept"});
  ASSERT_TRUE(roomList()->joinMeetingBarButton());
  QTest::mouseClick(roomList()->joinMeetingBarButton(), Qt::LeftButton);
  EXPECT_TRUE(testing_support::PumpUntil([&] {
    auto routable = std::dynamic_pointer_cast<shell::RoutableController>(meetings()->topViewController());
    return routable && routable->controllerClassName() == "JoinMeetingViewController";
  })) << "the join screen";
}

}  // namespace

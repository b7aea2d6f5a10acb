#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QKeyEvent>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <QToolButton>
#include <map>
#include <set>
#include <string>

#include "bridge/meetinginsidemanager.h"
#include "platform/mainloop.h"
#include "platform/notificationcenter.h"
#include "platform/reactive/behaviorsubject.h"
#include "platform/ui/appwindow.h"
#include "platform/ui/viewcontroller.h"
#include "platform/userdefaults.h"
#include "screens/home/views/joinmeetingviewcontroller.h"
#include "screens/home/views/moretableviewcontroller.h"
#include "screens/home/views/roomlistviewcontroller.h"
#include "screens/people/views/chatviewcontroller.h"
#include "screens/room/views/conferenceinfoviewcontroller.h"
#include "screens/room/views/customscrollview.h"
#include "screens/room/views/meetingmainviewcontroller.h"
#include "screens/room/views/meetingroomloadingview.h"
#include "screens/room/views/meetingroomtoolview.h"
#include "screens/room/views/myvideoview.h"
#include "screens/room/watermarkmanager.h"
#include "screens/settings/views/settingscells.h"
#include "screens/settings/views/settingsviewcontroller.h"
#include "screens/signin/views/loginrootviewcontroller.h"
#include "screens/signin/views/signinlook.h"
#include "screens/signin/views/signinviewcontroller.h"
#include "services/avservice.h"
#include "services/configlist.h"
#include "services/features.h"
#include "services/frontservice.h"
#include "services/networkuse.h"
#include "services/peripheralservice.h"
#include "services/roomservice.h"
#include "services/usersservice.h"
#include "screens/settings/views/guideviewcontroller.h"
#include "shell/app/launch.h"
#include "shell/appdelegate.h"
#include "shell/globalmethods.h"
#include "shell/localizedstrings.h"
#include "shell/router.h"
#include "shell/views/basescreens.h"
#include "shell/views/customtoolbarbutton.h"
#include "shell/views/loadingviews.h"
#include "shell/views/windowhelpers.h"
#include "shell/window/standins.h"
#include "shell/window/windowmeeting.h"
#include "screens/settings/views/guideviewcontroller.h"
#include "shell/window/windowports.h"
#include "shell/window/windowprogram.h"
#include "shell/window/windowroom.h"
#include "testing/pulseserver.h"
#include "testing/qtwidgets.h"
#include "windowtest_support.h"
#include "testing/temphome.h"

namespace {

using shell::window::WindowLaunchPorts;

std::string WindowTestText(const std::string& key) { return shell::LocalizedStrings::Instance().LocalizedString(key); }

// The window program's ports with their window, routes and sign-in root, as
// the launch makes them, over a meeting that never starts.
class WindowPortsTest : public testing_support::QtWidgetsTest {
 protected:
  void SetUp() override {
    shell::views::SetTextLookup(WindowTestText);
    shell::AppDelegate::Shared() = shell::AppDelegate();
    // The front service learns its main thread as the program's start makes
    // it do (else its calls from here would wait for a main loop that this
    // very thread pumps).
    services::SetFrontConfigServices({});
    ports_ = window_test_support::OpenSignInWindow(meeting_);
    ASSERT_NE(ports_, nullptr);
    testing_support::PumpEvents();
  }
  void TearDown() override {
    shell::views::BaseViewController::ClearTopVC();
    ports_.reset();
    testing_support::PumpEvents();
    window_test_support::EndRoomServices();
  }
  platform::ui::AppWindow* window() { return ports_->window(); }
  size_t depth() { return ports_->signInNavigation()->viewControllers().size(); }
  std::shared_ptr<platform::ui::ViewController> top() { return ports_->signInNavigation()->topViewController(); }
  void Resize(const QSize& size) { window_test_support::ResizeWindow(window(), size); }

  testing_support::TempHome home_;
  shell::window::WindowMeeting meeting_;
  std::unique_ptr<WindowLaunchPorts> ports_;
};

// The first screen fills the whole window (no bar) at both sizes, with its
// two buttons on its picture.
TEST_F(WindowPortsTest, TheFirstScreenFillsTheWindowAtBothSizes) {
  const std::string signIn = WindowTestText("LoginRootTitle");
  ASSERT_EQ(signIn, "Sign in");
  EXPECT_EQ(window()->windowTitle().toStdString(), "Korvana - " + signIn);
  EXPECT_EQ(window()->rootViewController().get(), ports_->signInNavigation());
  EXPECT_EQ(top().get(), static_cast<platform::ui::ViewController*>(ports_->signInRoot()));
  EXPECT_EQ(shell::AppDelegate::Shared().loginRootViewController.get(), ports_->signInNavigation());
  for (const QSize& size : {QSize(375, 667), QSize(667, 375)}) {
    Resize(size);
    EXPECT_EQ(window()->size(), size);
    QWidget* view = ports_->signInRoot()->view();
    EXPECT_TRUE(testing_support::PumpUntil(
        [&] { return QRect(view->mapTo(window(), QPoint(0, 0)), view->size()) == QRect(QPoint(0, 0), size); }));
    EXPECT_TRUE(ports_->signInNavigation()->isNavigationBarHidden());
    QWidget* join = ports_->signInRoot()->joinMeetingBtn();
    QWidget* login = ports_->signInRoot()->userLoginBtn();
    ASSERT_TRUE(join->isVisible() && login->isVisible());
    EXPECT_LE(login->mapTo(window(), QPoint(0, login->height())).y(), size.height());
    testing_support::SaveScreenshot(
        window(), "window_first_screen_" + std::to_string(size.width()) + "x" + std::to_string(size.height()));
  }
}

// Signed in, the home screen is the window's root; its sign-out puts the
// first screen back. Settings' one row opens the private server's screen.
TEST_F(WindowPortsTest, HomeAfterSignInAndSettingsReachThePrivateServerScreen) {
  ports_->showHome();
  ASSERT_TRUE(ports_->home());
  EXPECT_NE(window()->rootViewController().get(), ports_->signInNavigation());
  EXPECT_FALSE(shell::AppDelegate::Shared().isLogOut);
  ASSERT_TRUE(testing_support::PumpUntil([&] { return ports_->home()->view()->isVisible(); }));
  // The home tabs: the meetings with the room list, and the settings (no
  // service platform here, so no contacts).
  ASSERT_EQ(ports_->home()->viewControllers().size(), 2u);
  auto meetings = std::dynamic_pointer_cast<platform::ui::NavigationController>(ports_->home()->viewControllers()[0]);
  ASSERT_TRUE(meetings);
  EXPECT_TRUE(std::dynamic_pointer_cast<home::views::RoomListViewController>(meetings->topViewController()));
  testing_support::PumpEvents();
  testing_support::SaveScreenshot(window(), "window_home_375x667");
  // The settings' sign-out reaches the room list, whose sign-out puts the
  // first screen back.
  ports_->roomListLoginOut();
  EXPECT_TRUE(
      testing_support::PumpUntil([&] { return window()->rootViewController().get() == ports_->signInNavigation(); }));
  EXPECT_TRUE(shell::AppDelegate::Shared().isLogOut);
  EXPECT_EQ(ports_->home(), nullptr);

  ASSERT_TRUE(shell::Router::instance().open(shell::routes::kPushSettings));
  ASSERT_TRUE(testing_support::PumpUntil([&] { return depth() == 2u; }));
  // Signed out: the sign-in's list, with the private server's row.
  auto settings = std::dynamic_pointer_cast<settings::views::SettingsViewController>(top());
  ASSERT_TRUE(settings);
  EXPECT_EQ(settings->style(), 1);
  testing_support::PumpEvents();
  ASSERT_TRUE(settings->cellOf(settings::SettingsItem::PrivateServer));
  QTest::mouseClick(settings->cellOf(settings::SettingsItem::PrivateServer), Qt::LeftButton);
  ASSERT_TRUE(testing_support::PumpUntil([&] { return depth() == 3u; }));
  auto routable = std::dynamic_pointer_cast<shell::RoutableController>(top());
  ASSERT_TRUE(routable);
  EXPECT_EQ(routable->controllerClassName(), "PrivateServerViewController");
  // Once the push has slid in.
  ports_->signInNavigation()->endTransitions();
  QWidget* screen = top()->view();
  EXPECT_TRUE(testing_support::PumpUntil([&] { return screen->mapTo(window(), QPoint(0, 0)).x() == 0; }));
  testing_support::PumpEvents();
  testing_support::SaveScreenshot(window(), "window_private_server_375x667");
}

TEST_F(WindowPortsTest, EveryWayBackPopsAScreenNotBuiltYet) {
  auto& router = shell::Router::instance();
  auto push = [&] {
    ASSERT_TRUE(router.open("/push/DocumentViewModel"));
    ASSERT_TRUE(testing_support::PumpUntil([&] { return depth() == 2u; }));
    testing_support::PumpEvents();
  };
  auto backAtRoot = [&] {
    return testing_support::PumpUntil([&] { return depth() == 1u; }) &&
           testing_support::PumpUntil([&] { return window()->windowTitle() == "Korvana - Sign in"; });
  };
  push();
  // Screens not built yet answer a plain screen with a readable title and
  // a line saying what is not there yet.
  EXPECT_EQ(top()->title(), WindowTestText("DocumentsStandInTitle"));
  auto* text = top()->view()->findChild<QLabel*>("NotBuiltText");
  ASSERT_TRUE(text);
  EXPECT_EQ(text->text().toStdString(), WindowTestText("DocumentsStandInLine"));
  testing_support::SaveScreenshot(window(), "window_not_built_375x667");
  window()->activateWindow();
  QTest::keyClick(window(), Qt::Key_Escape);
  EXPECT_TRUE(backAtRoot()) << "Esc";
  push();
  QTest::keyClick(top()->view(), Qt::Key_Left, Qt::AltModifier);
  EXPECT_TRUE(backAtRoot()) << "Alt+Left";
  push();
  QTest::mouseClick(top()->view(), Qt::BackButton, Qt::NoModifier, QPoint(100, 300));
  EXPECT_TRUE(backAtRoot()) << "the mouse's back button";
  push();
  auto* back = ports_->signInNavigation()->navigationBar()->backButton();
  ASSERT_TRUE(back && back->isVisible());
  QTest::mouseClick(back, Qt::LeftButton);
  EXPECT_TRUE(backAtRoot()) << "the back button";
  QTest::keyClick(window(), Qt::Key_Escape);
  testing_support::PumpEvents();
  EXPECT_EQ(depth(), 1u) << "the root stays";
}

// A suite of its own (ctest runs each suite as one process): the sign-in's
// and the join's screens start the meeting's services, which the room
// route's tests must find not started yet.
class WindowPortsSettingsTest : public WindowPortsTest {};

// The sign-in's and the join's settings buttons open the list of their
// place: before signing in, before joining, each with its private-server row.
TEST_F(WindowPortsSettingsTest, SignInAndJoinOpenTheSettingsOfTheirPlace) {
  struct Case {
    const char* route;
    int style;
    const char* prefix;
  };
  auto& router = shell::Router::instance();
  for (const Case& c : std::vector<Case>{{shell::routes::kPushSignIn, 1, "before_login"},
                                         {shell::routes::kPushJoinMeeting, 0, "before_join"}}) {
    ASSERT_TRUE(router.open(c.route)) << c.route;
    ASSERT_TRUE(testing_support::PumpUntil([&] { return depth() == 2u; })) << c.route;
    ports_->signInNavigation()->endTransitions();
    QToolButton* button = nullptr;
    if (auto signIn = std::dynamic_pointer_cast<signin::views::SignInViewController>(top())) button = signIn->settingButton();
    if (auto join = std::dynamic_pointer_cast<home::views::JoinMeetingViewController>(top())) button = join->settingButton();
    ASSERT_NE(button, nullptr) << c.route;
    button->click();
    std::shared_ptr<settings::views::SettingsViewController> list;
    ASSERT_TRUE(testing_support::PumpUntil([&] {
      list = std::dynamic_pointer_cast<settings::views::SettingsViewController>(top());
      return list != nullptr;
    })) << c.route;
    EXPECT_EQ(list->style(), c.style);
    EXPECT_EQ(list->prefix(), c.prefix);
    EXPECT_NE(list->cellOf(settings::SettingsItem::PrivateServer), nullptr);
    EXPECT_EQ(list->cellOf(settings::SettingsItem::CallSetting), nullptr);
    list.reset();
    ports_->signInNavigation()->popToRootViewController(false);
    ASSERT_TRUE(testing_support::PumpUntil([&] { return depth() == 1u; }));
  }
}

// The room's route makes the meeting's own screen: it fills the window with
// no navigation bar, may turn, and no way back drops it: Esc asks whether to
// leave, with the tables' texts. Its tool bar's Chat opens its stand-in,
// More the More page, whose first row opens the meeting information.
TEST_F(WindowPortsTest, TheRoomRouteShowsTheMeetingScreenWhichAsksBeforeLeaving) {
  shell::window::InstallWindowServices();
  auto& router = shell::Router::instance();
  ASSERT_TRUE(router.open(shell::routes::kPushMeetingMain));
  ASSERT_TRUE(testing_support::PumpUntil([&] { return depth() == 2u; }));
  auto room = std::dynamic_pointer_cast<room::views::MeetingMainViewController>(top());
  ASSERT_TRUE(room);
  auto routable = std::dynamic_pointer_cast<shell::RoutableController>(top());
  ASSERT_TRUE(routable);
  EXPECT_EQ(routable->controllerClassName(), "MeetingMainViewController");
  EXPECT_TRUE(shell::AppDelegate::Shared().shouldRotate);
  for (const QSize& size : {QSize(667, 375), QSize(375, 667)}) {
    Resize(size);
    QWidget* view = room->view();
    // Once the push has slid in.
    testing_support::PumpUntil(
        [&] { return QRect(view->mapTo(window(), QPoint(0, 0)), view->size()) == QRect(QPoint(0, 0), size); });
    EXPECT_EQ(QRect(view->mapTo(window(), QPoint(0, 0)), view->size()), QRect(QPoint(0, 0), size));
    EXPECT_TRUE(ports_->signInNavigation()->isNavigationBarHidden());
    ASSERT_TRUE(room->smallVideoAreaView());
    EXPECT_TRUE(room->smallVideoAreaView()->isVisible());
    testing_support::SaveScreenshot(
        window(), "window_room_" + std::to_string(size.width()) + "x" + std::to_string(size.height()));
  }
  auto visibleButton = [&](const std::string& key) -> QPushButton* {
    for (auto* button : window()->findChildren<QPushButton*>())
      if (button->isVisible() && button->text().toStdString() == WindowTestText(key)) return button;
    return nullptr;
  };
  window()->activateWindow();
  QTest::keyClick(window(), Qt::Key_Escape);
  ASSERT_TRUE(testing_support::PumpUntil([&] { return visibleButton("v2_Exit") != nullptr; })) << "the exit question";
  EXPECT_EQ(depth(), 2u);
  testing_support::SaveScreenshot(window(), "window_room_exit_375x667");
  QLabel* question = nullptr;
  for (auto* label : window()->findChildren<QLabel*>())
    if (label->isVisible() && label->text().toStdString() == WindowTestText("ConfirmExitConf")) question = label;
  EXPECT_TRUE(question);
  QTest::mouseClick(visibleButton("Cancel"), Qt::LeftButton);
  EXPECT_TRUE(testing_support::PumpUntil([&] { return visibleButton("v2_Exit") == nullptr; }));
  QTest::keyClick(room->view(), Qt::Key_Left, Qt::AltModifier);
  QTest::mouseClick(room->view(), Qt::BackButton, Qt::NoModifier, QPoint(100, 300));
  testing_support::PumpEvents();
  EXPECT_EQ(depth(), 2u) << "the room stays";

  // Chat: the room's one chat screen, with its box to type into; a second
  // tap shows the same screen again.
  ASSERT_TRUE(room->toolsView());
  std::shared_ptr<platform::ui::ViewController> firstChat;
  for (int tap = 0; tap < 2; ++tap) {
    room->toolsView()->chatButton()->click();
    ASSERT_TRUE(testing_support::PumpUntil([&] { return depth() == 3u; }));
    EXPECT_EQ(top()->title(), WindowTestText("Chat"));
    auto chat = std::dynamic_pointer_cast<people::views::ChatViewController>(top());
    ASSERT_TRUE(chat);
    EXPECT_TRUE(chat->inputBoxTextView());
    EXPECT_TRUE(chat->sendButton());
    if (tap == 0) {
      firstChat = chat;
      testing_support::SaveScreenshot(window(), "window_room_chat_375x667");
    } else {
      EXPECT_EQ(chat, firstChat);
    }
    ports_->signInNavigation()->popViewController(false);
    ASSERT_TRUE(testing_support::PumpUntil([&] { return depth() == 2u; }));
  }
  firstChat.reset();
  // More: its first row, the meeting information.
  room->toolsView()->moreButton()->click();
  ASSERT_TRUE(testing_support::PumpUntil([&] { return depth() == 3u; }));
  auto* more = dynamic_cast<home::views::MoreTableViewController*>(top().get());
  ASSERT_TRUE(more);
  more->view();
  // Signed out: information, telephone and settings, no invitation.
  ASSERT_EQ(more->rowButtons().size(), 3u);
  EXPECT_EQ(more->rowButtons()[0]->text().toStdString(), WindowTestText("meetinginfo"));
  ports_->signInNavigation()->endTransitions();
  testing_support::PumpEvents();
  testing_support::SaveScreenshot(window(), "window_room_more_375x667");
  QTest::mouseClick(more->rowButtons()[0], Qt::LeftButton);
  ASSERT_TRUE(testing_support::PumpUntil([&] { return depth() == 4u; }));
  EXPECT_TRUE(std::dynamic_pointer_cast<room::views::ConferenceInfoViewController>(top()));
  ports_->signInNavigation()->popToViewController(room.get(), false);
  ASSERT_TRUE(testing_support::PumpUntil([&] { return depth() == 2u; }));
  ports_->signInNavigation()->popToRootViewController(false);
  std::weak_ptr<room::views::MeetingMainViewController> left = room;
  routable.reset();
  room.reset();
  // Once the transitions that keep a screen until they end have ended.
  EXPECT_TRUE(testing_support::PumpUntil([&] { return left.expired(); })) << "nothing holds the left screen";
}

// The room tells what the network-use setting and the pen's Bluetooth say:
// with the setting "never" the tip comes on entering; Bluetooth switched
// off after having been on is a passing tip.
TEST_F(WindowPortsTest, TheNetworkSettingsTipAndBluetoothGoingOffShowInTheRoom) {
  // The setting as the user left it in the settings, in a file of this test.
  platform::UserDefaults defaults(home_.path() + "network.json");
  ASSERT_TRUE(defaults.SetInteger(services::kNetworkUseSettingKey, services::kNetworkUseNever));
  services::NetworkConfigUtils::useSources(nullptr, &defaults);
  auto shows = [&](const std::string& key) {
    for (auto* label : window()->findChildren<QLabel*>())
      if (label->isVisible() && label->text().toStdString() == WindowTestText(key)) return true;
    return false;
  };
  shell::window::InstallWindowServices();
  ASSERT_TRUE(shell::Router::instance().open(shell::routes::kPushMeetingMain));
  ASSERT_TRUE(testing_support::PumpUntil([&] { return depth() == 2u; }));
  // The push slides no more.
  ports_->signInNavigation()->endTransitions();
  QWidget* room = top()->view();
  EXPECT_EQ(room->mapTo(window(), QPoint(0, 0)), QPoint(0, 0));
  EXPECT_TRUE(testing_support::PumpUntil([&] { return shows("NetworkConfig_NeverHint"); })) << "the setting's tip";
  // The alert and the tips have come to rest.
  QTest::qWait(700);
  testing_support::SaveScreenshot(window(), "window_room_network_never_375x667");
  for (auto* button : window()->findChildren<QPushButton*>())
    if (button->isVisible() && button->text().toStdString() == WindowTestText("Ok")) {
      QTest::mouseClick(button, Qt::LeftButton);
      break;
    }
  EXPECT_TRUE(testing_support::PumpUntil([&] { return !shows("NetworkConfig_NeverHint"); })) << "its Ok closes it";
  auto pen = services::PeripheralService::sharedInstance();
  pen->bluetoothState.Set(services::kBluetoothOn);
  testing_support::PumpEvents();
  EXPECT_FALSE(shows("BluetoothDisconnected"));
  pen->bluetoothState.Set(services::kBluetoothSwitchedOff);
  EXPECT_TRUE(testing_support::PumpUntil([&] { return shows("BluetoothDisconnected"); })) << "Bluetooth's tip";
  QTest::qWait(700);
  testing_support::SaveScreenshot(window(), "window_room_bluetooth_off_375x667");
  // The room goes as leaving takes it: the network-use service that follows
  // this test's setting goes before the setting's file does.
  std::weak_ptr<platform::ui::ViewController> left = top();
  ports_->signInNavigation()->popToRootViewController(false);
  EXPECT_TRUE(testing_support::PumpUntil([&] { return left.expired(); }));
  services::NetworkUseService::shareInstance()->destroy();
  services::NetworkConfigUtils::useSources(nullptr, nullptr);
  pen->destory();
}

// Headphones unplugged silence the room's received audio and plugging them
// in again brings the silence state back: on the desktop the sound server's
// default sink in use going away and a new one coming. The server is a
// private PulseAudio whose default the test moves.
TEST_F(WindowPortsTest, TheDefaultSinkGoingAndComingSilencesTheRoomAndRestoresIt) {
  ASSERT_TRUE(testing_support::PulseServer::Installed()) << "Debian packages pulseaudio and pulseaudio-utils";
  testing_support::PulseServer server;
  ASSERT_TRUE(server.Start()) << server.error();
  server.ExportServer();
  int headset = server.LoadNullSink("korvana_headset");
  ASSERT_GT(headset, 0);
  ASSERT_EQ(0, server.Pactl({"set-default-sink", "korvana_headset"}));
  shell::window::InstallWindowServices();
  ASSERT_TRUE(shell::Router::instance().open(shell::routes::kPushMeetingMain));
  ASSERT_TRUE(testing_support::PumpUntil([&] { return depth() == 2u; }));
  auto room = std::dynamic_pointer_cast<room::views::MeetingMainViewController>(top());
  ASSERT_TRUE(room && room->toolsView());
  ASSERT_TRUE(testing_support::PumpUntil([&] { return shell::window::RoomFollowsAudioRoutes(room.get()); }, 20000));
  auto service = services::MeetingRoomService::shareInstance();
  auto image = [&] { return room->toolsView()->slienceButton()->objectName().toStdString(); };
  EXPECT_FALSE(service->isSlience.get());
  EXPECT_EQ(image(), "voice_open");
  // Unplugged: the headset's sink goes, the server falls back to the speaker.
  ASSERT_EQ(0, server.Pactl({"unload-module", std::to_string(headset)}));
  EXPECT_TRUE(testing_support::PumpUntil([&] { return service->isSlience.get(); }, 20000)) << "silenced";
  EXPECT_EQ(image(), "voice_close");
  // Plugged in again: the room's silence before the unplugging comes back.
  headset = server.LoadNullSink("korvana_headset");
  ASSERT_GT(headset, 0);
  ASSERT_EQ(0, server.Pactl({"set-default-sink", "korvana_headset"}));
  EXPECT_TRUE(testing_support::PumpUntil([&] { return !service->isSlience.get(); }, 20000)) << "restored";
  EXPECT_EQ(image(), "voice_open");
  ports_->signInNavigation()->popToRootViewController(false);
  std::weak_ptr<room::views::MeetingMainViewController> left = room;
  room.reset();
  EXPECT_TRUE(testing_support::PumpUntil([&] { return left.expired(); }));
}

// A link arriving in a room goes back to the first screen, whose automatic
// routing opens the sign-in screen for a link that is no anonymous join; its
// automatic sign-in finds no account name and waits for the user.
TEST_F(WindowPortsTest, AnArrivingLinkGoesBackToTheRootsAutomaticSignIn) {
  ASSERT_TRUE(shell::Router::instance().open(shell::routes::kPushMeetingMain));
  ASSERT_TRUE(testing_support::PumpUntil([&] { return depth() == 2u; }));
  testing_support::PumpEvents();
  shell::AppDelegate& delegate = shell::AppDelegate::Shared();
  EXPECT_TRUE(ports_->urlLogin().openURL("korvana://svrAddress(h)roomID(12)roomID(34)nickName(Ann%20B)userPwd(pw)"));
  ASSERT_TRUE(delegate.url.has_value());
  EXPECT_TRUE(delegate.openWithUrl);
  auto signInOnTop = [&] {
    auto routable = std::dynamic_pointer_cast<shell::RoutableController>(top());
    return routable && routable->controllerClassName() == "SignInViewController";
  };
  EXPECT_TRUE(testing_support::PumpUntil(signInOnTop)) << "the sign-in screen over the first screen";
  EXPECT_EQ(depth(), 2u);
  EXPECT_TRUE(platform::MainLoop::Main().RunUntil([&] { return delegate.cleanedDataBeforeURLLogin; }, 5000));
  // What the URL login applied.
  ASSERT_TRUE(ports_->urlLogin().info().roomID.has_value());
  EXPECT_EQ(*ports_->urlLogin().info().roomID, "34");
  // The link names no account: the empty form waits for the user, nothing
  // is said before anything could be typed, and the link's sign-in stays
  // pending for the filled form.
  QTest::qWait(300);
  testing_support::PumpEvents();
  EXPECT_TRUE(signInOnTop());
  EXPECT_EQ(top()->presentedViewController(), nullptr) << "no message over the empty form";
  EXPECT_FALSE(window_test_support::Busy(window()));
  EXPECT_NE(services::MeetingFrontService::instance()->meetingStep, 0u);
  testing_support::SaveScreenshot(window(), "window_link_375x667");
}

TEST_F(WindowPortsTest, TheGuideShowsItsPagesAndItsButtonRunsTheBlock) {
  shell::app::GuideModel model;
  model.pages = {{"LauncherGuide0", WindowTestText("newFeature_title0"), ""},
                 {"LauncherGuide1", WindowTestText("newFeature_title1"), ""}};
  model.pageCount = 2;
  model.buttonTitle = WindowTestText("start");
  int pressed = 0;
  model.buttonBlock = [&] {
    ++pressed;
    ports_->showSignInRoot();
  };
  ports_->showGuide(model);
  EXPECT_TRUE(ports_->windowShowsGuide());
  auto guide = std::dynamic_pointer_cast<settings::views::NewFeaturesViewController>(window()->rootViewController());
  ASSERT_TRUE(guide);
  testing_support::PumpEvents();
  ASSERT_EQ(guide->model().nFeaturesModelCount, 2);
  ASSERT_NE(guide->titleLabel(0), nullptr);
  EXPECT_EQ(guide->titleLabel(0)->text().toStdString(), "Meet from your desktop");
  EXPECT_EQ(guide->model().arr_newFeatureDics[1].at("image"), "LauncherGuide1");
  EXPECT_FALSE(guide->pictureView(0)->pixmap().isNull()) << "the picture is one of the app's images";
  QPushButton* start = guide->experienceButton();
  ASSERT_NE(start, nullptr);
  auto inWindow = [&](QWidget* w) { return QRect(w->mapTo(window(), QPoint(0, 0)), w->size()); };
  EXPECT_FALSE(inWindow(start).intersects(window()->rect())) << "the button is on the second page";
  testing_support::SaveScreenshot(window(), "window_guide_page0_375x667");
  QTest::keyClick(guide->scrollView(), Qt::Key_Right);
  EXPECT_EQ(guide->pageControl()->currentPage(), 1);
  ASSERT_TRUE(testing_support::PumpUntil([&] { return window()->rect().contains(inWindow(start)); }));
  EXPECT_EQ(start->text().toStdString(), WindowTestText("start"));
  const QImage shot = testing_support::GrabImage(window());
  testing_support::SaveScreenshot(window(), "window_guide_page1_375x667");
  EXPECT_TRUE(testing_support::ColorNear(testing_support::PixelAt(shot, 4, 4), QColor(0xff, 0xff, 0xff)));
  // The block runs at the press; the guide's widgets outlive the turn that
  // replaced it, so the release still finds its button.
  QTest::mousePress(start, Qt::LeftButton, {}, start->rect().center());
  EXPECT_EQ(pressed, 1);
  QTest::mouseRelease(start, Qt::LeftButton, {}, start->rect().center());
  EXPECT_EQ(pressed, 1);
  EXPECT_FALSE(ports_->windowShowsGuide());
  EXPECT_EQ(window()->rootViewController().get(), ports_->signInNavigation());
  guide.reset();
  testing_support::PumpEvents();
  // A link while the guide shows goes to the sign-in root as well.
  ports_->showGuide(model);
  ports_->urlLogin().openURL("korvana://roomID(5)");
  EXPECT_FALSE(ports_->windowShowsGuide());
  EXPECT_EQ(window()->rootViewController().get(), ports_->signInNavigation());
}

TEST_F(WindowPortsTest, MinimisingAndFocusReachTheLifecycle) {
  platform::UserDefaults defaults(home_.path() + "lifecycle.plist");
  shell::AppDelegate& delegate = shell::AppDelegate::Shared();
  delegate.signalActive = std::make_shared<platform::reactive::BehaviorSubject<bool>>(true);
  shell::app::AppLaunch launch(delegate, *ports_, defaults);
  ports_->attachLifecycle(launch);
  std::vector<std::string> posted;
  auto& centre = platform::NotificationCenter::Default();
  const auto background =
      centre.AddObserver(shell::app::kChangeToBackground, [&](const auto&) { posted.push_back("bg"); });
  const auto foreground =
      centre.AddObserver(shell::app::kChangeToForeground, [&](const auto&) { posted.push_back("fg"); });
  std::vector<bool> signal;
  auto sub = delegate.signalActive->Subscribe([&](bool active) { signal.push_back(active); });
  window()->setWindowState(Qt::WindowMinimized);
  EXPECT_TRUE(testing_support::PumpUntil([&] { return !posted.empty(); }));
  EXPECT_FALSE(delegate.isAppActived);
  window()->setWindowState(Qt::WindowNoState);
  EXPECT_TRUE(testing_support::PumpUntil([&] { return posted.size() >= 2; }));
  EXPECT_TRUE(delegate.isAppActived);
  EXPECT_EQ(posted, (std::vector<std::string>{"bg", "fg"}));
  EXPECT_EQ(signal, (std::vector<bool>{true, false, true}));
  sub.Dispose();
  centre.RemoveObserver(background);
  centre.RemoveObserver(foreground);
  window()->setLifecycleCallbacks({});
}

TEST_F(WindowPortsTest, TheGlobalMethodsAlertInTheWindowWithTheTablesTexts) {
  shell::window::InstallWindowServices();
  auto& environment = shell::GlobalMethods::Shared().environment();
  auto alerts = std::dynamic_pointer_cast<shell::views::WindowAlertPresenter>(environment.alerts);
  ASSERT_TRUE(alerts);
  EXPECT_TRUE(std::dynamic_pointer_cast<shell::views::DesktopLinkOpener>(environment.links));
  EXPECT_TRUE(std::dynamic_pointer_cast<shell::views::DesktopClipboard>(environment.clipboard));
  ASSERT_TRUE(environment.localize);
  EXPECT_EQ(environment.localize("Agree"), "Agree");
  EXPECT_EQ(shell::views::LocalizedText("LoginRootTitle"), "Sign in");
  // The language code follows the tables' language ("en" here), whatever
  // the desktop's first language is.
  setenv("LANGUAGE", "zh_TW", 1);
  EXPECT_EQ(shell::GlobalMethods::Shared().getCurrentLanguage(), "en");
  unsetenv("LANGUAGE");
  // The room's watermark timer listens on the room's events; entering a
  // meeting shows the loading view with its card and message in the window.
  EXPECT_EQ(bridge::MeetingInsideManager::instance()->waterMarkManager(), room::WaterMarkManager::instance());
  shell::views::AppAdditions::showEnterInfomation(nullptr, "Entering the room");
  ASSERT_TRUE(testing_support::PumpUntil([] { return room::views::MeetingRoomLoadingView::isLoading(); }));
  auto* loading = room::views::MeetingRoomLoadingView::instance();
  EXPECT_EQ(loading->window(), window());
  EXPECT_TRUE(loading->isVisible());
  EXPECT_EQ(loading->contentMessage()->text().toStdString(), "Entering the room");
  testing_support::SaveScreenshot(window(), "window_enter_loading_375x667");
  shell::views::AppAdditions::stopEnterInfo();
  EXPECT_TRUE(testing_support::PumpUntil([] { return !room::views::MeetingRoomLoadingView::isLoading(); }));
  // The message box's title and button are the tables' texts, not keys.
  EXPECT_EQ(shell::views::LocalizedText("AlertViewTitleInfo"), "Information");
  EXPECT_EQ(shell::views::LocalizedText("iknow"), "OK");
  shell::AlertContent alert;
  alert.title = environment.localize("RegistrationAgreementPrivacyStatement");
  alert.message = environment.localize("RegistrationAgreementPrivacyStatementDetail");
  bool agreed = false;
  alert.actions.push_back(
      {environment.localize("Agree"), shell::AlertAction::Style::kDefault, false, [&] { agreed = true; }});
  const uint64_t id = alerts->presentAlert(alert);
  ASSERT_TRUE(testing_support::PumpUntil([&] { return alerts->shownAlert(id) != nullptr; }));
  testing_support::PumpEvents();
  QPushButton* agree = nullptr;
  for (auto* button : window()->findChildren<QPushButton*>())
    if (button->text() == "Agree" && button->isVisible()) agree = button;
  testing_support::SaveScreenshot(window(), "window_privacy_alert_375x667");
  ASSERT_TRUE(agree) << "the alert shows inside the window";
  QTest::mouseClick(agree, Qt::LeftButton);
  EXPECT_TRUE(testing_support::PumpUntil([&] { return agreed; }));
}

TEST_F(WindowPortsTest, ClosingTheWindowEndsTheProgramOnce) {
  int closes = 0;
  ports_->setOnClose([&] { ++closes; });
  window()->close();
  window()->close();
  EXPECT_EQ(closes, 1);
}

// Every stand-in a route or a screen can make reads as words: a title and a
// line of the "en" table, never its class name or a key.
TEST_F(WindowPortsTest, StandInsAreTitledInWords) {
  shell::LocalizedStrings::Instance().OnLanguage("en");
  std::set<std::string> names = {"ContactsViewController", "PhoneCallViewController",
                                 "PhoneCallPlaceholderViewController", "SomeLaterViewController"};
  for (const auto& [viewModel, controller] : shell::Router::viewModelViewMappings()) names.insert(controller);
  for (const std::string& name : shell::window::StandInClassNames()) names.insert(name);
  const std::vector<std::string> enKeys = shell::LocalizedStrings::Instance().KeysOf("en");
  const std::set<std::string> en(enKeys.begin(), enKeys.end());
  std::set<std::string> titles;
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const shell::window::StandInTextKeys keys = shell::window::StandInTextKeysOf(name);
    auto screen = std::make_shared<shell::window::NotBuiltStandIn>(name);
    EXPECT_EQ(screen->controllerClassName(), name);
    EXPECT_EQ(screen->title(), WindowTestText(keys.title));
    auto* line = screen->view()->findChild<QLabel*>("NotBuiltText");
    ASSERT_TRUE(line);
    EXPECT_EQ(line->text().toStdString(), WindowTestText(keys.line));
    EXPECT_TRUE(en.count(keys.title)) << keys.title;
    EXPECT_TRUE(en.count(keys.line)) << keys.line;
    for (const std::string& shown : {screen->title(), line->text().toStdString()}) {
      EXPECT_FALSE(shown.empty());
      EXPECT_EQ(shown.find("ViewController"), std::string::npos) << shown;
    }
    titles.insert(screen->title());
  }
  // The ones the issue saw by class name have titles of their own.
  EXPECT_EQ(shell::window::NotBuiltStandIn("SettingsViewController").title(), "Settings");
  EXPECT_EQ(shell::window::NotBuiltStandIn("PhoneCallPlaceholderViewController").title(), "Phone call");
  EXPECT_GT(titles.size(), 10u);
}

// The configuration store's busy views are the shell's own once the window's
// services are in place.
TEST_F(WindowPortsTest, TheConfigurationStoreMakesTheShellsBusyViews) {
  shell::window::InstallWindowServices();
  auto views = services::ConfigListStore::busyViews();
  ASSERT_TRUE(views);
  views->createBusyViews();
  EXPECT_TRUE(shell::views::BusyAnimation::box());
  EXPECT_TRUE(shell::views::BusyAnimation::promptLabel());
  shell::views::BusyAnimation::startBusyAnimationWithString(QStringLiteral("x"));
  EXPECT_EQ(shell::views::BusyAnimation::promptLabel()->text(), QStringLiteral("x"));
  shell::views::BusyAnimation::stopActivityIndicatorViewAnimation();
}

// "--window 5000x5000" on a 1280x800 screen: the window takes the screen's
// available area, its top left on the screen, its first screen laid out to
// it; a size that fits stays as asked.
class WindowSizeTest : public testing_support::QtWidgetsTest {};

TEST_F(WindowSizeTest, AnAskedSizeIsLimitedToTheScreensAvailableArea) {
  shell::views::SetTextLookup(WindowTestText);
  shell::AppDelegate::Shared() = shell::AppDelegate();
  services::SetFrontConfigServices({});
  QScreen* screen = QGuiApplication::primaryScreen();
  ASSERT_NE(screen, nullptr);
  const QRect area = screen->availableGeometry();
  ASSERT_EQ(screen->geometry().size(), QSize(1280, 800));
  struct Case {
    QSize asked;
    QSize want;
  } cases[] = {
      {{5000, 5000}, area.size()},
      {{2000, 600}, {area.width(), 600}},
      {{375, 667}, {375, 667}},
  };
  testing_support::TempHome home;
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.asked.width()) + "x" + std::to_string(c.asked.height()));
    shell::window::WindowMeeting meeting;
    shell::window::WindowPortsOptions options;
    options.width = c.asked.width();
    options.height = c.asked.height();
    auto ports = std::make_unique<WindowLaunchPorts>(shell::AppDelegate::Shared(), meeting,
                                                     shell::app::SystemPortsOptions{}, options);
    ports->createWindow("ffffff");
    ports->registerRoutes();
    ports->createSignInRoot();
    ports->showSignInRoot();
    ASSERT_TRUE(testing_support::PumpUntil([&] { return ports->window()->isVisible(); }));
    testing_support::PumpEvents();
    QWidget* w = ports->window();
    EXPECT_EQ(w->size(), c.want);
    EXPECT_TRUE(area.contains(w->frameGeometry())) << w->frameGeometry().x() << "," << w->frameGeometry().y() << " "
                                                   << w->frameGeometry().width() << "x"
                                                   << w->frameGeometry().height();
    // The first screen fills the window, its buttons inside it.
    QWidget* view = ports->signInRoot()->view();
    EXPECT_TRUE(testing_support::PumpUntil([&] { return view->size() == c.want; }));
    QWidget* login = ports->signInRoot()->userLoginBtn();
    EXPECT_LE(login->mapTo(w, QPoint(0, login->height())).y(), c.want.height());
    shell::views::BaseViewController::ClearTopVC();
    ports.reset();
    testing_support::PumpEvents();
    window_test_support::EndRoomServices();
  }
}

TEST(WindowUrlTest, ItemsAndTheirMaskedForm) {
  const std::map<std::string, std::string> masked = {
      {"korvana://userName(u1)userPwd(p1)", "korvana://userName(u1)userPwd(***)"},
      {"launcher.tovex://roomPwd(r)roomID(5)", "launcher.tovex://roomID(5)roomPwd(***)"},
      {"korvana://user%50wd(p)", "korvana://userPwd(***)"},
      {"korvana://adminPWD(x)roomID(2)", "korvana://adminPWD(***)roomID(2)"},
      {"korvana://userName(u)Password(x)", "korvana://Password(***)userName(u)"},
      {"korvana://nickName(a(b)tail", "korvana://nickName(a(b)"},
      {"korvana://bad%zz", "korvana://(undecodable)"},
      {"korvana://roomID(1)/path?x=y", "korvana://roomID(1)"},
      {"nothing", "(no URL)"},
  };
  for (const auto& [url, shown] : masked) EXPECT_EQ(shell::window::MaskedLoginUrl(url), shown) << url;
}

}  // namespace

// Waits on a server in the window program, in this process: the sign-in
// against a closed port says the server refused; against a server that
// accepts the connection and never answers, the busy overlay's Esc and its
// Cancel end the wait at once (nothing shown, the screen stays), and left
// alone it ends after the login server's time-out (shortened through its
// user default) saying that no answer came. The join's loading view ends by
// Esc too.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <memory>
#include <string>

#include "platform/documents.h"
#include "platform/mainloop.h"
#include "platform/reactive/behaviorsubject.h"
#include "platform/ui/appwindow.h"
#include "platform/ui/progressoverlay.h"
#include "platform/ui/textfield.h"
#include "platform/userdefaults.h"
#include "screens/home/roomlistviewmodel.h"
#include "screens/home/views/joinmeetingviewcontroller.h"
#include "screens/room/views/meetingroomloadingview.h"
#include "screens/signin/views/signinlook.h"
#include "screens/signin/views/signinviewcontroller.h"
#include "services/frontservice.h"
#include "shell/appdelegate.h"
#include "shell/localizedstrings.h"
#include "shell/router.h"
#include "shell/views/basescreens.h"
#include "shell/views/windowhelpers.h"
#include "shell/window/windowmeeting.h"
#include "shell/window/windowports.h"
#include "servers/sessionhost/netlayer.h"
#include "testing/qtwidgets.h"
#include "testing/temphome.h"
#include "windowtest_support.h"

namespace {

constexpr char kWindowWaitsTimeOutKey[] = "entranceConfigTimeOutMs";

std::string WindowWaitsText(const std::string& key) { return shell::LocalizedStrings::Instance().LocalizedString(key); }

// A loopback port that takes connections and never reads nor answers.
class WindowWaitsSilentPort {
 public:
  WindowWaitsSilentPort() {
    fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd_ < 0 || bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || listen(fd_, 16) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0)
      return;
    port_ = ntohs(addr.sin_port);
  }
  ~WindowWaitsSilentPort() {
    if (fd_ >= 0) close(fd_);
  }
  uint16_t port() const { return port_; }

 private:
  int fd_ = -1;
  uint16_t port_ = 0;
};

// Esc as a user presses it: to the widget with the keyboard focus.
void WindowWaitsEsc(QWidget* window) {
  QWidget* focus = QApplication::focusWidget();
  QTest::keyClick(focus ? focus : window, Qt::Key_Escape);
}

// A visible label of the window whose text holds the words.
bool WindowWaitsShows(QWidget* window, const std::string& words) {
  for (auto* label : window->findChildren<QLabel*>())
    if (label->isVisible() && label->text().toStdString().find(words) != std::string::npos) return true;
  return false;
}

// The showing busy overlay with a Cancel button, or none.
platform::ui::ProgressOverlay* WindowWaitsCancellableHud(QWidget* window) {
  // The overlay declares no meta-object of its own: the widgets are told
  // apart by their type, not by Qt's cast.
  for (auto* widget : window->findChildren<QWidget*>()) {
    auto* hud = dynamic_cast<platform::ui::ProgressOverlay*>(widget);
    if (hud && hud->isVisible() && hud->isShowing() && hud->cancelButton() && hud->cancelButton()->isVisible())
      return hud;
  }
  return nullptr;
}

// The window program's ports as the launch makes them, with the engine and
// the web client, and no server: the tests point the login at closed and
// silent ports.
class WindowWaitsTest : public window_test_support::WindowSuite {
 protected:

  void SetUp() override {
    shell::views::SetTextLookup(WindowWaitsText);
    FreshApp();
    // The window's own views: the join's loading view with its Cancel.
    shell::window::InstallWindowServices();
    platform::UserDefaults::Standard().Remove(kWindowWaitsTimeOutKey);
    // The tests point the sign-in at servers of their own: the process's
    // list of servers is put back after each, so that the suites run after
    // these in one program still see the public service.
    servers_ = services::MeetingFrontService::instance()->loginInfoArray;
    ports_ = window_test_support::OpenSignInWindow(meeting_);
    ASSERT_NE(ports_, nullptr);
    std::string error;
    ASSERT_TRUE(window_test_support::StartLaunchedMeeting(*ports_, meeting_, &error)) << error;
  }

  void TearDown() override {
    platform::UserDefaults::Standard().Remove(kWindowWaitsTimeOutKey);
    shell::views::BaseViewController::ClearTopVC();
    testing_support::PumpEvents();
    if (ports_) ports_->releaseDataContainer();
    ports_.reset();
    testing_support::PumpEvents();
    window_test_support::EndRoomServices();
    services::MeetingFrontService::instance()->loginInfoArray = servers_;
    services::MeetingFrontService::instance()->loginInfoDidChange();
  }

  platform::ui::AppWindow* window() { return ports_->window(); }

  // The sign-in screen for the login server at the port, its fields filled.
  std::shared_ptr<signin::views::SignInViewController> OpenSignIn(uint16_t port) {
    services::MeetingFrontService::instance()->updateCurrentServerAddr("127.0.0.1", std::to_string(port));
    EXPECT_TRUE(shell::Router::instance().open(shell::routes::kPushSignIn));
    std::shared_ptr<signin::views::SignInViewController> screen;
    EXPECT_TRUE(testing_support::PumpUntil([&] {
      screen = std::dynamic_pointer_cast<signin::views::SignInViewController>(
          ports_->signInNavigation()->topViewController());
      return screen != nullptr;
    }));
    if (!screen) return nullptr;
    ports_->signInNavigation()->endTransitions();
    testing_support::PumpEvents();
    for (auto [field, text] : {std::pair(screen->userIDTextField(), std::string("ana")),
                               std::pair(screen->pwdTextField(), std::string("pw-ana"))}) {
      field->setFocus();
      QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
      QTest::keyClick(field, Qt::Key_Backspace);
      QTest::keyClicks(field, QString::fromStdString(text));
    }
    testing_support::PumpEvents();
    return screen;
  }

  bool SignInTopOfStack() {
    return std::dynamic_pointer_cast<signin::views::SignInViewController>(
               ports_->signInNavigation()->topViewController()) != nullptr;
  }

  shell::window::WindowMeeting meeting_;
  std::unique_ptr<shell::window::WindowLaunchPorts> ports_;
  std::vector<services::LoginServerInfo> servers_;
};


TEST_F(WindowWaitsTest, ASignInAgainstAClosedPortSaysTheServerRefused) {
  const uint16_t closed = servers::sessionhost::FreePort(SOCK_STREAM);
  auto screen = OpenSignIn(closed);
  ASSERT_TRUE(screen);
  QTest::mouseClick(screen->loginButton(), Qt::LeftButton);
  const std::string server = "127.0.0.1:" + std::to_string(closed);
  EXPECT_TRUE(testing_support::PumpUntil([&] { return WindowWaitsShows(window(), server + " refused"); }, 30000))
      << "the message names the server and says it refused";
  EXPECT_TRUE(testing_support::PumpUntil([&] { return !window_test_support::Busy(window()); }, 5000));
  EXPECT_FALSE(WindowWaitsShows(window(), "network is not"));
  testing_support::SaveScreenshot(window(), "window_waits_refused_375x667");
}

// The login server takes the connection and says nothing: Esc, then the
// overlay's Cancel, end the wait at once with nothing to read and the sign-in
// screen still there; left alone the wait ends by the time-out, saying so.
TEST_F(WindowWaitsTest, ASignInToASilentServerEndsByEscByCancelOrByItsTimeOut) {
  WindowWaitsSilentPort silent;
  ASSERT_NE(silent.port(), 0);
  auto screen = OpenSignIn(silent.port());
  ASSERT_TRUE(screen);
  window()->activateWindow();
  ASSERT_TRUE(testing_support::PumpUntil([&] { return window()->isActiveWindow(); }));
  for (const char* how : {"Esc", "Cancel"}) {
    SCOPED_TRACE(how);
    QTest::mouseClick(screen->loginButton(), Qt::LeftButton);
    platform::ui::ProgressOverlay* hud = nullptr;
    ASSERT_TRUE(testing_support::PumpUntil([&] { return (hud = WindowWaitsCancellableHud(window())) != nullptr; }))
        << "the busy overlay with its Cancel";
    EXPECT_EQ(hud->labelText(), WindowWaitsText("v2_Logining"));
    EXPECT_EQ(hud->cancelButton()->text().toStdString(), WindowWaitsText("Cancel"));
    if (std::string(how) == "Esc") {
      testing_support::SaveScreenshot(window(), "window_waits_signing_in_375x667");
      WindowWaitsEsc(window());
    } else {
      QTest::mouseClick(hud->cancelButton(), Qt::LeftButton);
    }
    EXPECT_TRUE(testing_support::PumpUntil([&] { return !window_test_support::Busy(window()); }, 5000))
        << "the wait ended";
    EXPECT_TRUE(SignInTopOfStack()) << "the screen stays: only the wait ended";
    EXPECT_FALSE(WindowWaitsShows(window(), "did not answer"));
    EXPECT_TRUE(screen->loginButton()->isEnabled());
  }

  // Alone: the login server's time-out ends it, saying what happened.
  ASSERT_TRUE(platform::UserDefaults::Standard().SetInteger(kWindowWaitsTimeOutKey, 1500));
  QTest::mouseClick(screen->loginButton(), Qt::LeftButton);
  const std::string words = "127.0.0.1:" + std::to_string(silent.port()) + " did not answer within 2 s";
  EXPECT_TRUE(testing_support::PumpUntil([&] { return WindowWaitsShows(window(), words); }, 30000)) << words;
  EXPECT_TRUE(testing_support::PumpUntil([&] { return !window_test_support::Busy(window()); }, 5000));
  testing_support::SaveScreenshot(window(), "window_waits_no_answer_375x667");
}

// The join by number's loading view over the same silent server: Esc ends
// it as its Cancel does, and the join screen stays.
TEST_F(WindowWaitsTest, AJoinWaitingOnASilentServerEndsByEsc) {
  WindowWaitsSilentPort silent;
  ASSERT_NE(silent.port(), 0);
  services::MeetingFrontService::instance()->updateCurrentServerAddr("127.0.0.1", std::to_string(silent.port()));
  ASSERT_TRUE(shell::Router::instance().open(shell::routes::kPushJoinMeeting));
  std::shared_ptr<home::views::JoinMeetingViewController> screen;
  ASSERT_TRUE(testing_support::PumpUntil([&] {
    screen = std::dynamic_pointer_cast<home::views::JoinMeetingViewController>(
        ports_->signInNavigation()->topViewController());
    return screen != nullptr;
  }));
  ports_->signInNavigation()->endTransitions();
  testing_support::PumpEvents();
  for (auto [field, text] :
       {std::pair(screen->roomIdTextField(), std::string("800")), std::pair(screen->nickNameTextField(), std::string("Ann"))}) {
    field->setFocus();
    QTest::keyClick(field, Qt::Key_A, Qt::ControlModifier);
    QTest::keyClick(field, Qt::Key_Backspace);
    QTest::keyClicks(field, QString::fromStdString(text));
  }
  testing_support::PumpEvents();
  window()->activateWindow();
  ASSERT_TRUE(testing_support::PumpUntil([&] { return window()->isActiveWindow(); }));
  QTest::keyClick(screen->nickNameTextField(), Qt::Key_Return);
  ASSERT_TRUE(testing_support::PumpUntil([&] { return room::views::MeetingRoomLoadingView::isLoading(); }))
      << "the join's loading view";
  WindowWaitsEsc(window());
  EXPECT_TRUE(testing_support::PumpUntil([&] { return !room::views::MeetingRoomLoadingView::isLoading(); }, 5000));
  EXPECT_EQ(std::dynamic_pointer_cast<home::views::JoinMeetingViewController>(
                ports_->signInNavigation()->topViewController()),
            screen)
      << "the join screen stays";
  EXPECT_FALSE(WindowWaitsShows(window(), "did not answer"));
}

// The room list's relogin to a private server that takes the connection and
// says nothing: the window's busy overlay has Cancel, and Esc ends the wait
// at once; the user is signed out without the failure's alert.
TEST_F(WindowWaitsTest, TheRoomListsReloginToASilentServerEndsByEsc) {
  WindowWaitsSilentPort silent;
  ASSERT_NE(silent.port(), 0);
  services::MeetingFrontService::instance()->updateCurrentServerAddr("127.0.0.1", std::to_string(silent.port()));
  ASSERT_FALSE(services::MeetingFrontService::instance()->bPublicLogin());
  const bool cleaned = shell::AppDelegate::Shared().cleanedDataBeforeURLLogin;
  shell::AppDelegate::Shared().cleanedDataBeforeURLLogin = true;
  home::RoomListSeam seam = home::RoomListProductSeam();
  bool rootShown = false;
  seam.showLoginRoot = [&rootShown] { rootShown = true; };
  seam.cachedAccount = [] { return std::pair<std::string, std::string>("ana", "pw-ana"); };
  auto vm = shell::ViewModel::Create<home::RoomListViewModel>(seam);
  window()->activateWindow();
  ASSERT_TRUE(testing_support::PumpUntil([&] { return window()->isActiveWindow(); }));
  vm->isRelogin = true;
  vm->relogin();
  platform::ui::ProgressOverlay* hud = nullptr;
  ASSERT_TRUE(testing_support::PumpUntil([&] { return (hud = WindowWaitsCancellableHud(window())) != nullptr; }))
      << "the busy overlay with its Cancel";
  EXPECT_EQ(hud->cancelButton()->text().toStdString(), WindowWaitsText("Cancel"));
  EXPECT_TRUE(vm->isRelogging());
  testing_support::SaveScreenshot(window(), "window_waits_relogin_375x667");
  WindowWaitsEsc(window());
  EXPECT_TRUE(testing_support::PumpUntil([&] { return !window_test_support::Busy(window()); }, 5000))
      << "the wait ended";
  EXPECT_FALSE(vm->isRelogging());
  EXPECT_TRUE(testing_support::PumpUntil([&] { return rootShown; }, 5000)) << "signed out to the first screen";
  EXPECT_FALSE(WindowWaitsShows(window(), WindowWaitsText("theNetworkIsAbnormalPleaseCheckAndTryAgain")));
  shell::AppDelegate::Shared().cleanedDataBeforeURLLogin = cleaned;
  vm.reset();
  testing_support::PumpEvents();
}

}  // namespace

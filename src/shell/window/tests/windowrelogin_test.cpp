// The room list's relogin to a private server in the window program, in
// this process, against the demo's login server: a refusal is told in the
// login server's own words, as the sign-in tells them, not as a network
// fault.
#include <gtest/gtest.h>

#include <QLabel>
#include <memory>
#include <string>
#include <utility>

#include "bridge/configclient.h"
#include "platform/documents.h"
#include "platform/mainloop.h"
#include "platform/ui/appwindow.h"
#include "screens/home/roomlistviewmodel.h"
#include "services/frontservice.h"
#include "shell/appdelegate.h"
#include "shell/localizedstrings.h"
#include "shell/views/basescreens.h"
#include "shell/views/windowhelpers.h"
#include "shell/window/windowmeeting.h"
#include "shell/window/windowports.h"
#include "testing/qtwidgets.h"
#include "windowtest_support.h"

namespace {

std::string WindowReloginText(const std::string& key) {
  return shell::LocalizedStrings::Instance().LocalizedString(key);
}

// A visible label of the window that shows exactly the text.
bool WindowReloginShows(QWidget* window, const std::string& text) {
  for (auto* label : window->findChildren<QLabel*>())
    if (label->isVisible() && label->text().toStdString() == text) return true;
  return false;
}

class WindowReloginTest : public window_test_support::WindowSuite {
 protected:
  void SetUp() override {
    shell::views::SetTextLookup(WindowReloginText);
    FreshApp();
    ports_ = window_test_support::OpenSignInWindow(meeting_);
    ASSERT_NE(ports_, nullptr);
    std::string error;
    ASSERT_TRUE(window_test_support::StartLaunchedMeeting(*ports_, meeting_, &error)) << error;
  }

  void TearDown() override {
    shell::views::BaseViewController::ClearTopVC();
    testing_support::PumpEvents();
    meeting_.Stop();
    if (ports_) ports_->releaseDataContainer();
    ports_.reset();
    testing_support::PumpEvents();
    window_test_support::EndRoomServices();
  }

  shell::window::WindowMeeting meeting_;
  std::unique_ptr<shell::window::WindowLaunchPorts> ports_;
};

// The demo's login server, taken as a private server, refuses the account's
// password at the relogin: the alert says so in the words the sign-in uses
// for that refusal, the general network text does not show, and the user is
// signed out to the first screen.
TEST_F(WindowReloginTest, ARefusedReloginSaysTheLoginServersWords) {
  std::string host;
  uint16_t port = 0;
  std::string error;
  ASSERT_TRUE(meeting_.StartDemo(&host, &port, &error)) << error;
  std::shared_ptr<services::MeetingFrontService> front = services::MeetingFrontService::instance();
  front->updateCurrentServerAddr(host, std::to_string(port));
  ASSERT_FALSE(front->bPublicLogin());
  // The cached sign-in, which the login server's relogin uses: the demo's
  // account with a password the server refuses.
  bridge::LoginParamObj param;
  front->getCachedLoginParam(&param);
  param.nUserLoginType = 1;
  param.bLoginWithUnRegister = false;
  param.strLastUserName = meeting_.demoAccount().user;
  param.strUserPassword = meeting_.demoAccount().password + "-not";
  front->saveLoginParam2Cache(param);
  const bool cleaned = shell::AppDelegate::Shared().cleanedDataBeforeURLLogin;
  shell::AppDelegate::Shared().cleanedDataBeforeURLLogin = true;

  home::RoomListSeam seam = home::RoomListProductSeam();
  bool rootShown = false;
  seam.showLoginRoot = [&rootShown] { rootShown = true; };
  auto vm = shell::ViewModel::Create<home::RoomListViewModel>(seam);
  vm->isRelogin = true;
  vm->relogin();
  const std::string words = WindowReloginText("Protocol_Error_6145");
  ASSERT_NE(words, "Protocol_Error_6145") << "the refusal has words";
  EXPECT_TRUE(testing_support::PumpUntil([&] { return WindowReloginShows(ports_->window(), words); }, 30000))
      << "the alert with the login server's words";
  EXPECT_FALSE(WindowReloginShows(ports_->window(), WindowReloginText("theNetworkIsAbnormalPleaseCheckAndTryAgain")));
  EXPECT_TRUE(testing_support::PumpUntil([&] { return rootShown; }, 5000)) << "signed out to the first screen";
  shell::AppDelegate::Shared().cleanedDataBeforeURLLogin = cleaned;
  vm.reset();
  testing_support::PumpEvents();
}

}  // namespace

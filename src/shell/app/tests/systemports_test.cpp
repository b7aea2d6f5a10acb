// The program's ports: what they do without a window or a running engine.
#include "shell/app/systemports.h"

#include <gtest/gtest.h>

#include "platform/mainloop.h"
#include "platform/notificationcenter.h"
#include "services/roomservice.h"
#include "shell/appdelegate.h"
#include "testing/temphome.h"

namespace {

// Screens that do nothing and report neither a guide nor a sign-in root on top; the ports only
// need an object to refer to.
class AppSystemScreens : public shell::app::URLLoginScreens {
 public:
  bool windowShowsGuide() override { return false; }
  void showSignInRoot() override {}
  void cancelLogin() override {}
  void cancelEnter() override {}
  void cancelStartupRoom() override {}
  void roomListLoginOut() override {}
  void route(const std::string&) override {}
  bool topIsSignInRoot() override { return false; }
  void autoSignUp() override {}
};

// The window program's part, empty.
class AppSystemPorts : public shell::app::SystemLaunchPorts {
 public:
  using SystemLaunchPorts::SystemLaunchPorts;
  void setStatusBarPortrait() override {}
  void createWindow(const std::string&) override {}
  void registerRoutes() override {}
  void createSignInRoot() override {}
  void showSignInRoot() override {}
  void showGuide(shell::app::GuideModel) override {}
  void pushPrivacyHint() override {}
  void styleLoadingView(const shell::app::LoadingViewStyle&) override {}
  void setIdleTimerDisabled(bool) override {}
  void cancelLogin() override {}
  void cancelEnter() override {}
  void cancelStartupRoom() override {}
  bool supportCurrentLanguage() override { return true; }
  void switchLanguage(const std::string&) override {}
  std::string localizedString(const std::string& key) override { return key; }
  bool readOemInfo(bridge::tagOEMInfoObj*) override { return false; }
  std::string appKey() override { return {}; }
  std::string analyticsLink() override { return {}; }
  std::string productVersion() override { return {}; }
  void removeDeliveredNotifications() override {}
  void initFrontManager() override {}
};

// Keeps the test's own stdout and stderr where they are and discards the URL login's log lines.
// The version is an arbitrary value that bundleVersion() must hand back.
shell::app::SystemPortsOptions AppSystemOptions() {
  shell::app::SystemPortsOptions o;
  o.version = "9.9";
  o.redirectOutput = false;
  o.urlLogin.log = [](const std::string&) {};
  return o;
}

TEST(AppSystemPorts, TheIdleTimerRepeatsOnTheMainLoopWhileThePortsLive) {
  testing_support::TempHome home;
  shell::AppDelegate delegate;
  AppSystemScreens screens;
  // Declared outside the block because the repeating callback writes to it and the test reads it
  // after the ports are gone.
  int ticks = 0;
  {
    AppSystemPorts ports(delegate, screens, AppSystemOptions());
    ports.scheduleRepeating(0.01, [&] { ++ticks; });
    // Ends as soon as three ticks have come; the 10000 ms is only a limit for a slow machine.
    EXPECT_TRUE(platform::MainLoop::Main().RunUntil([&] { return ticks >= 3; }, 10000));
  }
  const int atEnd = ticks;
  // At a period of 0.01 s, a timer that outlived the ports would tick about five times in these 50
  // ms, and the count would move.
  platform::MainLoop::Main().RunFor(50);
  EXPECT_EQ(ticks, atEnd);
}

TEST(AppSystemPorts, TransitionsPostTheirNotificationsAndARoomExitNeedsARoom) {
  testing_support::TempHome home;
  shell::AppDelegate delegate;
  AppSystemScreens screens;
  AppSystemPorts ports(delegate, screens, AppSystemOptions());
  int seen = 0;
  // The observer sits in the process-wide centre and captures a local by reference, so it has to
  // be removed before the test returns.
  const uint64_t id = platform::NotificationCenter::Default().AddObserver(
      "changeToBackground", [&](const platform::Notification&) { ++seen; });
  shell::app::AppLaunch launch(delegate, ports, platform::UserDefaults::Standard());
  // The fake overrides no background transition, so the notification seen here comes from
  // SystemLaunchPorts itself, reached through AppLaunch.
  launch.didEnterBackground();
  EXPECT_EQ(seen, 1);
  platform::NotificationCenter::Default().RemoveObserver(id);
  EXPECT_EQ(ports.bundleVersion(), "9.9");
  // No room service: the exit makes none.
  ports.exitMeetingRoom();
  // existing() is used because it lets the test look for the service without asking for one; null
  // shows that the exit did not create it either.
  EXPECT_EQ(services::MeetingRoomService::existing(), nullptr);
}

}  // namespace

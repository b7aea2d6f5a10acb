// The launch as a recorded call list; the transitions and the termination
// table.
#include "shell/app/launch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "bridge/configother.h"
#include "platform/reactive/behaviorsubject.h"
#include "platform/reactive/subject.h"
#include "platform/userdefaults.h"
#include "shell/appdelegate.h"
#include "testing/temphome.h"

namespace {

using shell::app::ReachabilityStatus;

// Writes the calls of the launch into one flat list, so a single comparison checks the order
// across different ports. Plain getters such as appKey, bundleVersion and appStep answer without
// adding an entry; giving one of them an Add would change the expected lists.
class AppLaunchRecorder : public shell::app::LaunchPorts {
 public:
  std::vector<std::string> calls;
  void Add(std::string c) { calls.push_back(std::move(c)); }

  void setStatusBarPortrait() override { Add("setStatusBarPortrait"); }
  void createWindow(const std::string& colour) override { Add("createWindow " + colour); }
  void registerRoutes() override { Add("registerRoutes"); }
  void createSignInRoot() override { Add("createSignInRoot"); }
  void showSignInRoot() override { Add("showSignInRoot"); }
  // The model is kept so that a test can press the guide's button later through buttonBlock.
  void showGuide(shell::app::GuideModel model) override {
    Add("showGuide");
    guide = std::move(model);
  }
  void pushPrivacyHint() override { Add("pushPrivacyHint"); }
  void styleLoadingView(const shell::app::LoadingViewStyle& s) override {
    Add("styleLoadingView");
    style = s;
  }
  void setIdleTimerDisabled(bool d) override { Add(d ? "idleTimerDisabled YES" : "idleTimerDisabled NO"); }
  void cancelLogin() override { Add("cancelLogin"); }
  void cancelEnter() override { Add("cancelEnter"); }
  void cancelStartupRoom() override { Add("cancelStartupRoom"); }
  bool supportCurrentLanguage() override {
    Add("supportCurrentLanguage");
    return languageSupported;
  }
  void switchLanguage(const std::string& code) override { Add("switchLanguage " + code); }
  // The brackets show that a text went through the lookup: the key start comes back as <start>.
  std::string localizedString(const std::string& key) override { return "<" + key + ">"; }
  // The name filled in here turns up again in the syncOemInfo entry, which shows that the launch
  // passes on what it read.
  bool readOemInfo(bridge::tagOEMInfoObj* oem) override {
    Add("readOemInfo");
    oem->sProductName = "Korvana";
    return true;
  }
  std::string appKey() override { return "key1"; }
  std::string analyticsLink() override { return "https://collect.example/"; }
  std::string productVersion() override { return "2.10"; }
  uint32_t appLogLevel() override { return 7; }
  void setLogLevel(uint32_t level) override { Add("setLogLevel " + std::to_string(level)); }
  void registerNotification() override { Add("registerNotification"); }
  void removeDeliveredNotifications() override { Add("removeDeliveredNotifications"); }
  void postNotification(const std::string& name) override { Add("post " + name); }
  std::string documentsFolder() override { return "/docs/"; }
  void setLocalDirPath(const std::string& p) override { Add("setLocalDirPath " + p); }
  bool initDataContainer() override {
    Add("initDataContainer");
    return false;  // a missing configuration: the launch goes on
  }
  std::string analyticsDeviceId() override { return "udid-1"; }
  void setDeviceID(const std::string& id) override { Add("setDeviceID " + id); }
  // The launch gets a null adaptor from this port and must still run to its end.
  std::shared_ptr<bridge::NoneStateAdaptor> makeNoneStateAdaptor() override {
    Add("makeNoneStateAdaptor");
    return nullptr;
  }
  void redirectLogToDocumentFolder() override { Add("redirectLog"); }
  // The function is stored and not run; a test fires it by hand instead of waiting. The cast to
  // int keeps the entry short: 15.0 is written as 15, not 15.000000.
  void scheduleRepeating(double s, std::function<void()> fn) override {
    Add("scheduleRepeating " + std::to_string(static_cast<int>(s)));
    timer = std::move(fn);
  }
  std::string bundleVersion() override { return version; }
  void syncOemInfo(const bridge::tagOEMInfoObj& oem) override { Add("syncOemInfo " + oem.sProductName); }
  void initFrontManager() override { Add("initFrontManager"); }
  void checkLocalConfig() override { Add("checkLocalConfig"); }
  void setNetState(bool r) override { Add(r ? "setNetState YES" : "setNetState NO"); }
  // Nothing is reported at this point; a test plays the network changes by calling the stored
  // function.
  void startReachability(std::function<void(ReachabilityStatus)> fn) override {
    Add("startReachability");
    reachability = std::move(fn);
  }
  // Folds the fields into one entry, so a changed key, policy, server, version or exception flag
  // shows up in the comparison of the call list.
  void startAnalytics(const shell::app::AnalyticsStart& s) override {
    Add("startAnalytics " + s.appKey + " " + std::to_string(s.policy) + " " + s.serverUrl + " " + s.appVersion +
        (s.handleException ? " YES" : " NO"));
  }
  void startCrashReporter() override { Add("startCrashReporter"); }
  void stopCrashReporter() override { Add("stopCrashReporter"); }
  void postEvent(const std::string& name) override { Add("event " + name); }
  void crashUpload() override { Add("crashUpload"); }
  int appStep() override { return step; }
  void exitMeetingRoom() override { Add("exitMeetingRoom"); }
  void frontManagerExit() override { Add("frontManagerExit"); }
  void presenceLogout() override { Add("presenceLogout"); }
  void releaseDataContainer() override { Add("releaseDataContainer"); }

  // The answers a test may change before it launches or terminates. As they stand they give a
  // supported language, a known version and step 0.
  bool languageSupported = true;
  std::string version = "1.0.0";
  int step = 0;
  shell::app::GuideModel guide;
  shell::app::LoadingViewStyle style;
  // Both functions stay empty until the launch hands them over, so tests assert on them before
  // calling.
  std::function<void()> timer;
  std::function<void(ReachabilityStatus)> reachability;
};

class AppLaunchTest : public ::testing::Test {
 protected:
  // The launch is built from delegate, ports and defaults, so it has to be declared after them.
  AppLaunchTest() : defaults(home.path() + "defaults.json"), launch(delegate, ports, defaults) {}
  testing_support::TempHome home;
  platform::UserDefaults defaults;
  shell::AppDelegate delegate;
  AppLaunchRecorder ports;
  shell::app::AppLaunch launch;
};

TEST_F(AppLaunchTest, FirstLaunchRunsTheStepsInOrderAndShowsTheGuide) {
  EXPECT_TRUE(launch.didFinishLaunching());
  // The comparison is exact: a step added, dropped or moved in the launch has to be changed here
  // too. initDataContainer reports failure, yet setDeviceID and the rest follow. The network state
  // is set to YES before startReachability, so the launch does not wait for a first report.
  const std::vector<std::string> expected = {
      "setStatusBarPortrait",
      "setLogLevel 7",
      "registerNotification",
      "setLocalDirPath /docs/",
      "initDataContainer",
      "setDeviceID udid-1",
      "makeNoneStateAdaptor",
      "supportCurrentLanguage",
      "redirectLog",
      "scheduleRepeating 15",
      "createWindow ffffff",
      "registerRoutes",
      "createSignInRoot",
      "showGuide",
      "pushPrivacyHint",
      "styleLoadingView",
      "readOemInfo",
      "syncOemInfo Korvana",
      "initFrontManager",
      "checkLocalConfig",
      "setNetState YES",
      "startReachability",
      "startAnalytics key1 0 https://collect.example/ 2.10 NO",
      "startCrashReporter",
      "event launch",
      "crashUpload",
  };
  EXPECT_EQ(ports.calls, expected);
  // The version is stored by the launch itself; this is what makes the next launch skip the guide.
  EXPECT_EQ(defaults.GetString("CFBundleVersion"), "1.0.0");
  ASSERT_EQ(ports.guide.pages.size(), 2u);
  EXPECT_EQ(ports.guide.pageCount, 2);
  EXPECT_EQ(ports.guide.pages[0].image, "LauncherGuide0");
  EXPECT_EQ(ports.guide.pages[0].title, "<newFeature_title0>");
  EXPECT_EQ(ports.guide.pages[1].image, "LauncherGuide1");
  EXPECT_EQ(ports.guide.pages[1].title, "<newFeature_title1>");
  EXPECT_EQ(ports.guide.pages[1].detail, "");
  EXPECT_EQ(ports.guide.buttonTitle, "<start>");
  ports.calls.clear();
  // The list was cleared just before, so the one entry left must come from the button: leaving the
  // guide leads to the sign-in root.
  ports.guide.buttonBlock();
  EXPECT_EQ(ports.calls, std::vector<std::string>{"showSignInRoot"});
  // The loading view's look.
  EXPECT_EQ(ports.style.showMode, 1);
  // The colour is held as a fraction of 1: 211 / 255 is about 0.827, and multiplying by 255 gives
  // the 8-bit value back.
  EXPECT_DOUBLE_EQ(ports.style.blue * 255, 211);
  EXPECT_DOUBLE_EQ(ports.style.bubbleWidth, 8);
  EXPECT_DOUBLE_EQ(ports.style.animationDuration, 2.5);
  EXPECT_DOUBLE_EQ(ports.style.loadingRadius, 16);
}

TEST_F(AppLaunchTest, TheSecondLaunchOfAVersionOpensTheSignInRoot) {
  launch.didFinishLaunching();
  ports.calls.clear();
  shell::AppDelegate second;
  // A new delegate and a new AppLaunch play a fresh process. Only defaults links the two launches,
  // and there the stored version 1.0.0 equals the current one.
  shell::app::AppLaunch again(second, ports, defaults);
  again.didFinishLaunching();
  EXPECT_NE(std::find(ports.calls.begin(), ports.calls.end(), "showSignInRoot"), ports.calls.end());
  EXPECT_EQ(std::find(ports.calls.begin(), ports.calls.end(), "showGuide"), ports.calls.end());
  // A new version shows the guide again.
  ports.calls.clear();
  ports.version = "1.0.1";
  shell::AppDelegate third;
  // Now 1.0.1 meets the stored 1.0.0, and the difference brings the guide back.
  shell::app::AppLaunch newer(third, ports, defaults);
  newer.didFinishLaunching();
  EXPECT_NE(std::find(ports.calls.begin(), ports.calls.end(), "showGuide"), ports.calls.end());
}

TEST_F(AppLaunchTest, WithoutAVersionTheGuideShowsEveryTime) {
  ports.version = "";
  // Two passes are needed: the first would show the guide anyway, as nothing is stored. The second
  // shows that the first left no mark.
  for (int i = 0; i < 2; ++i) {
    ports.calls.clear();
    shell::AppDelegate d;
    shell::app::AppLaunch l(d, ports, defaults);
    l.didFinishLaunching();
    EXPECT_NE(std::find(ports.calls.begin(), ports.calls.end(), "showGuide"), ports.calls.end());
  }
  // An empty version must not be stored, or the next launch would find it equal to its own and
  // skip the guide.
  EXPECT_FALSE(defaults.Get("CFBundleVersion").has_value());
}

TEST_F(AppLaunchTest, AnUnsupportedLanguageSwitchesToEnglishBeforeAnyScreen) {
  ports.languageSupported = false;
  launch.didFinishLaunching();
  auto at = [&](const std::string& c) { return std::find(ports.calls.begin(), ports.calls.end(), c); };
  ASSERT_NE(at("switchLanguage en"), ports.calls.end());
  // Iterators into the same vector compare by position, so the smaller one is the earlier call.
  // The switch has to come first because screens take their texts in the language of the moment.
  EXPECT_LT(at("switchLanguage en"), at("createWindow ffffff"));
}

TEST_F(AppLaunchTest, TheLaunchSetsTheFlagsAndSubjects) {
  // These four start with the opposite of what the launch must leave, so the checks below pass
  // only if the launch really writes them.
  delegate.isLogOut = false;
  delegate.doNotDisturbInMeeting = false;
  delegate.openByLink = true;
  delegate.isSignInNotification = true;
  launch.didFinishLaunching();
  EXPECT_TRUE(delegate.isLogOut);
  EXPECT_TRUE(delegate.isAppActived);
  EXPECT_FALSE(delegate.shouldRotate);
  EXPECT_FALSE(delegate.isSignInNotification);
  EXPECT_FALSE(delegate.isOnMeetingRoom);
  EXPECT_TRUE(delegate.doNotDisturbInMeeting);
  EXPECT_FALSE(delegate.openByLink);
  EXPECT_FALSE(delegate.openWithUrl);
  EXPECT_FALSE(delegate.openByApps);
  EXPECT_TRUE(delegate.cleanedDataBeforeURLLogin);
  // The subjects are asserted first because they are dereferenced further down.
  ASSERT_TRUE(delegate.signalActive);
  ASSERT_TRUE(delegate.signInActive);
  std::vector<bool> seen;
  // A behavior subject hands its latest value to a new subscriber at once. So seen holds true
  // without any event after the launch, and a late subscriber still learns that the application is
  // active.
  auto sub = delegate.signalActive->Subscribe([&](const bool& v) { seen.push_back(v); });
  EXPECT_EQ(seen, std::vector<bool>{true});
}

TEST_F(AppLaunchTest, ReachabilityAndTheIdleTimerAreWired) {
  launch.didFinishLaunching();
  ASSERT_TRUE(ports.reachability);
  ASSERT_TRUE(ports.timer);
  struct Case {
    ReachabilityStatus status;
    const char* call;
  };
  // Only kNotReachable counts as offline. An unknown status is taken as online, the same as the
  // state set during the launch.
  const Case cases[] = {{ReachabilityStatus::kUnknown, "setNetState YES"},
                        {ReachabilityStatus::kNotReachable, "setNetState NO"},
                        {ReachabilityStatus::kMobile, "setNetState YES"},
                        {ReachabilityStatus::kWiFi, "setNetState YES"}};
  for (const Case& c : cases) {
    ports.calls.clear();
    ports.reachability(c.status);
    // Each report leads to exactly one call, with no other step of the launch repeated.
    EXPECT_EQ(ports.calls, std::vector<std::string>{c.call});
  }
  ports.calls.clear();
  ports.timer();
  // One tick switches the setting off and then on again, in this order. The last call decides, so
  // the idle timer is disabled after each tick.
  EXPECT_EQ(ports.calls, (std::vector<std::string>{"idleTimerDisabled NO", "idleTimerDisabled YES"}));
}

TEST_F(AppLaunchTest, BackgroundAndForeground) {
  launch.didFinishLaunching();
  std::vector<bool> active;
  int signIns = 0;
  auto a = delegate.signalActive->Subscribe([&](const bool& v) { active.push_back(v); });
  auto b = delegate.signInActive->Subscribe([&](const platform::reactive::Unit&) { ++signIns; });
  ports.calls.clear();
  launch.didEnterBackground();
  EXPECT_FALSE(delegate.isAppActived);
  launch.willEnterForeground();
  EXPECT_TRUE(delegate.isAppActived);
  // The first true is the value replayed on subscribing; false comes from the background and the
  // second true from the foreground.
  EXPECT_EQ(active, (std::vector<bool>{true, false, true}));
  // Coming to the foreground alone does not fire signInActive; that takes the pending flag set
  // further down. Subscribing did not count either, so this subject replays nothing.
  EXPECT_EQ(signIns, 0);
  EXPECT_EQ(ports.calls, (std::vector<std::string>{"post changeToBackground", "post changeToForeground"}));
  // A pending roll-call: its notifications go and signInActive fires.
  ports.calls.clear();
  delegate.isSignInNotification = true;
  launch.willEnterForeground();
  EXPECT_EQ(signIns, 1);
  // The flag is cleared once it has been used, so a later return to the foreground does not
  // announce the same roll-call again.
  EXPECT_FALSE(delegate.isSignInNotification);
  EXPECT_EQ(ports.calls, (std::vector<std::string>{"post changeToForeground", "removeDeliveredNotifications"}));
}

TEST_F(AppLaunchTest, TerminationUnwindsTheApplicationStep) {
  // These calls close each termination in this order, whatever the step was. The crash reporter
  // stops last, so it still covers the calls before it.
  const std::vector<std::string> tail = {"frontManagerExit", "presenceLogout", "releaseDataContainer",
                                         "stopCrashReporter"};
  struct Case {
    int step;
    std::vector<std::string> first;
  };
  // Steps 1, 3 and 4 have something of their own to undo first. For 0 and 2, and for 9 as a value
  // outside the table, only the common tail runs.
  const Case cases[] = {{1, {"cancelLogin", "cancelEnter"}}, {3, {"cancelStartupRoom"}}, {4, {"exitMeetingRoom"}},
                        {0, {}},
                        {2, {}},
                        {9, {}}};
  for (const Case& c : cases) {
    ports.calls.clear();
    ports.step = c.step;
    launch.willTerminate();
    std::vector<std::string> expected = c.first;
    // For step 3 this gives cancelStartupRoom followed by the four calls of the tail.
    expected.insert(expected.end(), tail.begin(), tail.end());
    EXPECT_EQ(ports.calls, expected) << c.step;
  }
  ports.calls.clear();
  delegate.isSignInNotification = true;
  launch.willTerminate();
  // A pending roll-call adds one call after the tail. The exact lists in the loop show that it is
  // left out when the flag is not set.
  EXPECT_EQ(ports.calls.back(), "removeDeliveredNotifications");
}

}  // namespace

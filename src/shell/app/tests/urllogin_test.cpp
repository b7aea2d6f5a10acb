// URL-scheme login into recording fakes of the screens and the services.
#include "shell/app/urllogin.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "bridge/configclient.h"
#include "platform/mainloop.h"
#include "platform/notificationcenter.h"
#include "platform/userdefaults.h"
#include "shell/appdelegate.h"
#include "testing/temphome.h"

namespace {

using shell::app::URLItems;

// Records every call, in one list shared by screens and services.
struct AppUrlCalls {
  // Calls in the order they arrive. Both fakes append to the same list, so a test can compare the
  // order of screen calls against service calls with one vector.
  std::vector<std::string> list;
  bool Has(const std::string& call) const {
    for (const auto& c : list)
      if (c == call) return true;
    return false;
  }
};

class AppUrlScreens : public shell::app::URLLoginScreens {
 public:
  explicit AppUrlScreens(AppUrlCalls& calls) : calls_(calls) {}
  bool windowShowsGuide() override { return guide; }
  // Clears the guide flag too, so windowShowsGuide() answers as it would once the root has
  // replaced the guide.
  void showSignInRoot() override {
    guide = false;
    calls_.list.push_back("showSignInRoot");
  }
  void cancelLogin() override { calls_.list.push_back("cancelLogin"); }
  void cancelEnter() override { calls_.list.push_back("cancelEnter"); }
  void cancelStartupRoom() override { calls_.list.push_back("cancelStartupRoom"); }
  void roomListLoginOut() override { calls_.list.push_back("roomListLoginOut"); }
  // Runs the continuation at once, or parks it in pendingAfterSignOut when deferSignOut is set,
  // and then the test decides when the sign-out is finished. The call is recorded first, so it
  // precedes whatever the continuation records.
  void afterSignOut(std::function<void()> next) override {
    calls_.list.push_back("afterSignOut");
    if (deferSignOut)
      pendingAfterSignOut = std::move(next);
    else
      next();
  }
  void route(const std::string& path) override { calls_.list.push_back("route " + path); }
  bool topIsSignInRoot() override { return signInRootOnTop; }
  // The hook runs inside the call, so a test can apply the URL or sample the delegate's state at
  // exactly this point of openURL.
  void autoSignUp() override {
    calls_.list.push_back("autoSignUp");
    if (onAutoSignUp) onAutoSignUp();
  }

  bool guide = false;
  bool signInRootOnTop = true;
  // A sign-out that runs later: what comes after it waits here.
  bool deferSignOut = false;
  std::function<void()> pendingAfterSignOut;
  std::function<void()> onAutoSignUp;

 private:
  AppUrlCalls& calls_;
};

class AppUrlServices : public shell::app::URLLoginServices {
 public:
  explicit AppUrlServices(AppUrlCalls& calls) : calls_(calls) {}
  uint64_t meetingStep() override { return step; }
  int appStep() override { return applicationStep; }
  void exitMeetingRoom() override { calls_.list.push_back("exitMeetingRoom"); }
  void frontManagerLoginout() override { calls_.list.push_back("frontManagerLoginout"); }
  // On failure the caller's object is left untouched, as for parameters that cannot be read.
  bool readNetParam(bridge::NetworkParamObj* p) override {
    if (!netReadable) return false;
    *p = net;
    return true;
  }
  // What is written becomes what the next read returns. The counter lets a test tell a skipped
  // write from one that stored equal values.
  bool writeNetParam(const bridge::NetworkParamObj& p) override {
    net = p;
    ++netWrites;
    return true;
  }
  bool getConfigLoginParam(bridge::LoginParamObj* p) override {
    *p = saved;
    return true;
  }
  // cached stays null until the first save, so a test can tell "nothing was saved" from "empty
  // parameters were saved".
  void saveLoginParam2Cache(const bridge::LoginParamObj& p) override {
    cached = std::make_unique<bridge::LoginParamObj>(p);
  }
  void insertURLLoginInfoWithDic(const URLItems& items, uint64_t type) override {
    inserted = items;
    serverType = type;
  }
  void updateCurrentServerAddr(const std::string& a, const std::string& p) override {
    calls_.list.push_back("updateCurrentServerAddr " + a + ":" + p);
  }
  void savePrivateServerWithAddress(const std::string& a, const std::string& p) override {
    calls_.list.push_back("savePrivateServer " + a + ":" + p);
  }

  uint64_t step = 0;
  int applicationStep = 0;
  bool netReadable = true;
  bridge::NetworkParamObj net;
  int netWrites = 0;
  bridge::LoginParamObj saved;
  std::unique_ptr<bridge::LoginParamObj> cached;
  URLItems inserted;
  // Starts at a value no test expects, so a login that never inserts its items cannot pass as type
  // 0.
  uint64_t serverType = 99;

 private:
  AppUrlCalls& calls_;
};

// Wires one URLLogin to recording fakes, with its own defaults file, notification centre and loop
// instead of the shared ones, so tests do not see each other's state. A test sets the fakes'
// fields, sends a URL through openURL, and reads the call list, the saved parameters and the
// delegate's flags.
class AppUrlLoginTest : public ::testing::Test {
 protected:
  AppUrlLoginTest()
      : defaults(home.path() + "defaults.json"),
        screens(calls),
        services(calls),
        login(delegate, screens, services, defaults, center, loop, Options()) {}

  // Called while login is being constructed. The log callback captures this and appends to
  // logLines, so logLines must be declared before login.
  shell::app::URLLoginOptions Options() {
    shell::app::URLLoginOptions o;
    o.defaultPrivateHost = "private.example";
    o.socialCallbackMarkers = {"wxapp123"};
    o.log = [this](const std::string& line) { logLines.push_back(line); };
    return o;
  }

  // The URL arrives; the sign-in root's automatic sign-in applies it.
  void SignInWith(const std::string& url) {
    // openURL calls autoSignUp when the sign-in root is on top, and the hook applies the URL from
    // within that call. With a sign-out that is not deferred, the results are ready when openURL
    // returns.
    screens.onAutoSignUp = [this] { login.handleURLLoginParam(); };
    login.openURL(url);
  }

  // Members are initialised in declaration order: the path of defaults comes from home, so home
  // stays first, and being destroyed last it outlives the defaults kept in it.
  testing_support::TempHome home;
  platform::UserDefaults defaults;
  platform::NotificationCenter center;
  platform::MainLoop loop;
  shell::AppDelegate delegate;
  AppUrlCalls calls;
  AppUrlScreens screens;
  AppUrlServices services;
  std::vector<std::string> logLines;
  // Stays last, because its constructor takes the members above and calls Options().
  shell::app::URLLogin login;
};

TEST(AppUrlItems, ParseAsTheItemSyntaxSays) {
  struct Case {
    const char* text;
    URLItems items;
  };
  // The first "(" ends a name and the next ")" ends its value, so "nick(a(b)" gives nick the value
  // "a(b". A repeated name keeps its last value, a stray ")" discards the text before it, and text
  // without a complete item gives nothing.
  const Case cases[] = {
      {"userName(u1)roomID(123456)", {{"userName", "u1"}, {"roomID", "123456"}}},
      {"roomID(12)roomID(34)", {{"roomID", "34"}}},
      {"a(1)trailing", {{"a", "1"}}},
      {"junk)a(1)", {{"a", "1"}}},
      {"nick(a(b)", {{"nick", "a(b"}}},
      {"empty()", {{"empty", ""}}},
      {"", {}},
      {"no items at all", {}},
      {"svrAddress(1.2.3.4,5.6.7.8)svrPort(5000,6000)", {{"svrAddress", "1.2.3.4,5.6.7.8"}, {"svrPort", "5000,6000"}}},
  };
  for (const Case& c : cases) {
    URLItems items;
    shell::app::getURLItemArray(c.text, items);
    EXPECT_EQ(items, c.items) << c.text;
  }
}

TEST(AppUrlItems, HostDecodingAndNumbers) {
  EXPECT_EQ(shell::app::SplitURL("korvana://userName(u1)/path?q#f").host, "userName(u1)");
  EXPECT_EQ(shell::app::SplitURL("launcher.tovex://x(1)").scheme, "launcher.tovex");
  // Without "//" there is no host, which is a different answer from an empty one.
  EXPECT_FALSE(shell::app::SplitURL("korvana:userName(u1)").host.has_value());
  EXPECT_EQ(shell::app::PercentDecodeUTF8("nickName(%E6%9D%8E)"), "nickName(\xE6\x9D\x8E)");
  // A broken escape or bytes that are not valid UTF-8 fail the whole string; no partly decoded
  // text comes back.
  EXPECT_FALSE(shell::app::PercentDecodeUTF8("a(%zz)").has_value());
  EXPECT_FALSE(shell::app::PercentDecodeUTF8("a(%4").has_value());
  EXPECT_FALSE(shell::app::PercentDecodeUTF8("a(%FF)").has_value());  // no UTF-8
  EXPECT_EQ(shell::app::PercentDecodeUTF8("n(%F0%9F%98%80)"), "n(\xF0\x9F\x98\x80)");
  EXPECT_FALSE(shell::app::PercentDecodeUTF8("n(%C0%AF)").has_value());     // overlong
  EXPECT_FALSE(shell::app::PercentDecodeUTF8("n(%ED%A0%80)").has_value());  // surrogate
  EXPECT_FALSE(shell::app::PercentDecodeUTF8("n(%E6%9D)").has_value());     // cut short
  struct Num {
    const char* text;
    int32_t value;
  };
  // Leading blanks and a sign are accepted, reading stops at the first other character, and no
  // digits give 0. A number too large for 32 bits is held at INT32_MAX instead of wrapping.
  const Num nums[] = {{"5000", 5000}, {"12abc", 12}, {"abc", 0}, {"", 0}, {"-3", -3}, {" 7", 7},
                      {"99999999999", INT32_MAX}};
  for (const Num& n : nums) EXPECT_EQ(shell::app::LeadingInteger(n.text), n.value) << n.text;
}

TEST(AppUrlItems, LoggedURLsHidePasswords) {
  EXPECT_EQ(shell::app::URLForLog("korvana://userName(u1)userPwd(secret)roomPwd(r%201)roomID(5)"),
            "korvana://userName(u1)userPwd(***)roomPwd(***)roomID(5)");
  // When the host cannot be decoded its items cannot be told apart, so all of it is hidden rather
  // than risking a password in the log.
  EXPECT_EQ(shell::app::URLForLog("korvana://userPwd(%zz)"), "korvana://***");
}

TEST_F(AppUrlLoginTest, SchemeSelectsTheServerType) {
  struct Case {
    const char* url;
    uint64_t type;
  };
  // The scheme is compared with its case: the upper-case spelling gets type 0, like any other
  // scheme here.
  const Case cases[] = {{"launcher.tovex://userName(u1)userPwd(p1)", 2},
                        {"korvana://userName(u1)userPwd(p1)", 0},
                        {"LAUNCHER.TOVEX://userName(u1)userPwd(p1)", 0}};
  for (const Case& c : cases) {
    SignInWith(c.url);
    EXPECT_EQ(services.serverType, c.type) << c.url;
    ASSERT_TRUE(services.cached) << c.url;
    EXPECT_EQ(services.cached->strLastUserName, "u1");
    EXPECT_EQ(services.cached->strUserPassword, "p1");
    EXPECT_TRUE(services.cached->bRunFromCmdLine);
    EXPECT_EQ(services.inserted, (URLItems{{"userName", "u1"}, {"userPwd", "p1"}}));
  }
  // No log line holds the password.
  for (const auto& line : logLines) EXPECT_EQ(line.find("p1"), std::string::npos) << line;
  // Without a logged line the loop above would pass without checking anything.
  EXPECT_FALSE(logLines.empty());
}

TEST_F(AppUrlLoginTest, ItemsFillTheLoginAndNetworkParameters) {
  // The saved login supplies whatever the URL leaves out. The room password is the exception: the
  // URL gives none, and the old one must not be carried into another room.
  services.saved.strLastUserName = "saved-user";
  services.saved.strLastNickName = "saved-nick";
  services.saved.strUserPassword = "saved-pwd";
  services.saved.strRoomPassword = "old-room-pwd";
  // roomID is repeated to show that the last one wins, and svrPort is a list of which the first
  // port, 5000, is used.
  SignInWith("korvana://roomID(12)roomID(34)svrPort(5000,6000)userType(1026)auto(1)umd5pwd(YES)openByLink(1)");
  ASSERT_TRUE(services.cached);
  const bridge::LoginParamObj& p = *services.cached;
  EXPECT_EQ(p.dwLoginRoomID, 34u);
  EXPECT_EQ(p.nUserLoginType, 2);  // 1026's low 10 bits
  EXPECT_TRUE(p.bLoginWithUnRegister);
  EXPECT_TRUE(p.bAutoLogin);
  EXPECT_EQ(p.strRoomPassword, "");
  // Absent items keep the saved values (no server named).
  EXPECT_EQ(p.strLastUserName, "saved-user");
  EXPECT_EQ(p.strLastNickName, "saved-nick");
  EXPECT_EQ(p.strUserPassword, "saved-pwd");
  EXPECT_TRUE(services.net.bSetServerPort);
  EXPECT_EQ(services.net.dwServerPort, 5000u);
  EXPECT_TRUE(login.urlLoginWithUnregister());
  EXPECT_TRUE(delegate.openByLinkMD5);
  EXPECT_EQ(login.info().openByLink, 1);
  EXPECT_EQ(defaults.GetInteger("localFeatureVersion"), 0);
  // GetInteger's 0 could also stand for a missing key, so the key's presence is checked on its
  // own.
  EXPECT_TRUE(defaults.Get("localFeatureVersion").has_value());
}

TEST_F(AppUrlLoginTest, UserTypeKeepsTheLowTenBitsWithSign) {
  struct Case {
    const char* value;
    int32_t type;
  };
  // The ten bits are read as a signed number. 1023 has all of them set and gives -1, 512 has only
  // the top one and gives -512, and 1025 is 1024 + 1, so it gives 1. Text that is no number reads
  // as 0.
  const Case cases[] = {{"1", 1}, {"2", 2}, {"1023", -1}, {"512", -512}, {"1025", 1}, {"x", 0}};
  for (const Case& c : cases) {
    SignInWith(std::string("korvana://userType(") + c.value + ")");
    EXPECT_EQ(login.info().userType, c.type) << c.value;
  }
}

TEST_F(AppUrlLoginTest, AURLNamingAServerNeverGetsTheSavedPassword) {
  // A link can name any server, so filling in the saved password would send it to a host the
  // link's writer chose. It is left empty unless the URL brings its own userPwd.
  services.saved.strUserPassword = "saved-pwd";
  SignInWith("korvana://svrAddress(evil.example)userName(victim)");
  ASSERT_TRUE(services.cached);
  EXPECT_EQ(services.cached->strUserPassword, "");
  SignInWith("korvana://svrAddress(other.example)userName(u)userPwd(own)");
  EXPECT_EQ(services.cached->strUserPassword, "own");
}

TEST_F(AppUrlLoginTest, NoPortClearsTheExplicitPortAndUnreadableParametersAreNotWritten) {
  // An explicit port is set beforehand so that its clearing can be seen.
  services.net.bSetServerPort = true;
  services.net.dwServerPort = 7;
  SignInWith("korvana://roomID(1)");
  EXPECT_FALSE(services.net.bSetServerPort);
  EXPECT_EQ(services.netWrites, 1);
  // Parameters that could not be read would be written back with made-up contents, so the write is
  // skipped and the count stays at 1 although this URL names a port.
  services.netReadable = false;
  SignInWith("korvana://roomID(1)svrPort(9)");
  EXPECT_EQ(services.netWrites, 1);
}

TEST_F(AppUrlLoginTest, TearDownFollowsTheMeetingStep) {
  struct Case {
    uint64_t step;
    std::vector<std::string> calls;
  };
  // Step 0 cancels a sign-in under way; steps 1 and 2 leave the room and then wait for the
  // sign-out through afterSignOut. Step 7 stands for a step without a tear-down: the route and the
  // automatic sign-in still follow.
  const Case cases[] = {
      {0, {"cancelLogin", "cancelEnter", "frontManagerLoginout", "route /popToRoot", "autoSignUp"}},
      {1, {"cancelStartupRoom", "roomListLoginOut", "afterSignOut", "route /popToRoot", "autoSignUp"}},
      {2, {"exitMeetingRoom", "roomListLoginOut", "afterSignOut", "route /popToRoot", "autoSignUp"}},
      {7, {"route /popToRoot", "autoSignUp"}},
  };
  for (const Case& c : cases) {
    calls.list.clear();
    services.step = c.step;
    // Both flags are raised again for each case, so every step has to clear them itself.
    delegate.isOnMeetingRoom = delegate.shouldRotate = true;
    EXPECT_TRUE(login.openURL("korvana://roomID(5)"));
    EXPECT_EQ(calls.list, c.calls) << c.step;
    EXPECT_FALSE(delegate.isOnMeetingRoom);
    EXPECT_FALSE(delegate.shouldRotate);
    EXPECT_EQ(delegate.url, "korvana://roomID(5)");
  }
}

// A sign-out of the screens that runs on a later turn (it drops the URL
// marks as it signs out): the link's marks, the first screen's route and the
// automatic sign-in come after it, so the link is followed as at a launch.
TEST_F(AppUrlLoginTest, AfterASignOutThatRunsLaterTheLinkIsFollowedOnceItIsDone) {
  // Only these two steps go through afterSignOut, so only they can be held up by a sign-out that
  // finishes later.
  for (uint64_t step : {1u, 2u}) {
    SCOPED_TRACE(step);
    calls.list.clear();
    services.step = step;
    screens.deferSignOut = true;
    delegate.openWithUrl = false;
    EXPECT_TRUE(login.openURL("korvana://roomID(5)nickName(Zed)userType(2)auto(1)"));
    EXPECT_FALSE(calls.Has("route /popToRoot"));
    EXPECT_FALSE(calls.Has("autoSignUp"));
    EXPECT_FALSE(delegate.openWithUrl) << "not yet: the sign-out would drop it";
    ASSERT_TRUE(screens.pendingAfterSignOut);
    // The sign-out's own work, then what follows it.
    delegate.openWithUrl = delegate.openByLink = false;
    auto next = std::move(screens.pendingAfterSignOut);
    // Stands for the end of the sign-out. The marks were dropped just before, so a true
    // openWithUrl afterwards can only come from the continuation.
    next();
    EXPECT_TRUE(delegate.openWithUrl);
    EXPECT_EQ(calls.list.back(), "autoSignUp");
    // Exactly one call: the sign-in must not run both during openURL and again in the
    // continuation.
    EXPECT_EQ(std::count(calls.list.begin(), calls.list.end(), "autoSignUp"), 1);
  }
}

TEST_F(AppUrlLoginTest, AutoSignUpOnlyWhenTheSignInRootIsOnTop) {
  screens.signInRootOnTop = false;
  login.openURL("korvana://roomID(5)");
  EXPECT_FALSE(calls.Has("autoSignUp"));
  // Only the automatic sign-in depends on what is on top; the return to the first screen happens
  // regardless.
  EXPECT_TRUE(calls.Has("route /popToRoot"));
}

TEST_F(AppUrlLoginTest, AURLWithoutItemsOnlyLeavesAnOpenRoom) {
  struct Case {
    const char* url;
    uint64_t step;
    std::vector<std::string> calls;
  };
  // An empty host, no host, a broken escape and a host without parentheses all yield no items. The
  // only effect left is leaving a room at step 2; there is no sign-out, route or sign-in.
  const Case cases[] = {
      {"korvana://", 2, {"exitMeetingRoom"}},   {"korvana://", 1, {}},
      {"korvana:nothing", 2, {"exitMeetingRoom"}}, {"korvana://%zz(1)", 2, {"exitMeetingRoom"}},
      {"korvana://plain", 2, {"exitMeetingRoom"}}, {"korvana://plain", 0, {}},
  };
  for (const Case& c : cases) {
    calls.list.clear();
    services.step = c.step;
    login.openURL(c.url);
    EXPECT_EQ(calls.list, c.calls) << c.url;
  }
  // Applying such a URL leaves the room only when the core is in one.
  calls.list.clear();
  // The last case left the meeting step at 0, so the exit recorded below comes from the
  // application step, which is what handleURLLoginParam checks.
  services.applicationStep = 4;
  login.handleURLLoginParam();
  EXPECT_EQ(calls.list, std::vector<std::string>{"exitMeetingRoom"});
  // Nothing was saved, so the login parameters kept from before are not replaced by empty ones.
  EXPECT_FALSE(services.cached);
}

TEST_F(AppUrlLoginTest, AURLArrivingOverTheGuideReplacesItFirst) {
  screens.guide = true;
  // A room is open as well, so there are tear-down calls that the guide's replacement has to come
  // before.
  services.step = 2;
  login.openURL("korvana://roomID(5)");
  ASSERT_FALSE(calls.list.empty());
  EXPECT_EQ(calls.list.front(), "showSignInRoot");
}

TEST_F(AppUrlLoginTest, TheArrivingURLDecidesOpenByLink) {
  // The two marks exclude each other: a link with openByLink(1) sets openByLink, and one without
  // it sets openWithUrl.
  login.openURL("korvana://roomID(5)openByLink(1)");
  EXPECT_TRUE(delegate.openByLink);
  EXPECT_FALSE(delegate.openWithUrl);
  delegate.openByLink = false;
  login.openURL("korvana://roomID(5)");
  EXPECT_TRUE(delegate.openWithUrl);
  EXPECT_FALSE(delegate.openByLink);
}

TEST_F(AppUrlLoginTest, SocialCallbackMarksTheAppOpening) {
  // Set beforehand to show that the callback clears it. The scheme matches the marker given in
  // Options(), so the URL is taken as a social app's answer and not as a login link.
  delegate.openWithUrl = true;
  login.openURL("wxapp123://oauth?code=1");
  EXPECT_TRUE(delegate.openByApps);
  EXPECT_FALSE(delegate.openWithUrl);
}

TEST_F(AppUrlLoginTest, CleanUpIsMarkedDoneOnlyOnTheNextTurnOfTheLoop) {
  // Starts true, so the false expected below also proves that the hook ran.
  bool duringTearDown = true;
  screens.onAutoSignUp = [&] { duringTearDown = delegate.cleanedDataBeforeURLLogin; };
  login.openURL("korvana://roomID(5)");
  EXPECT_FALSE(duringTearDown);
  EXPECT_FALSE(delegate.cleanedDataBeforeURLLogin);
  // The flag is set by work queued on the fixture's loop, which runs only when the test turns it;
  // that is why it is still false after openURL has returned.
  EXPECT_TRUE(loop.RunUntil([&] { return delegate.cleanedDataBeforeURLLogin; }, 5000));
}

TEST_F(AppUrlLoginTest, LocalConfigDefaultsNeverOverwriteAndTheFirstRunSetsThePrivateServer) {
  // Stored before the first run to show that a default is written only where the key is absent.
  defaults.SetString("configRoomName", "mine");
  int styleChanges = 0;
  center.AddObserver("ServerLoginStyleChange", [&](const platform::Notification&) { ++styleChanges; });
  login.checkLocalConfig();
  EXPECT_EQ(defaults.GetString("configRoomName"), "mine");
  EXPECT_EQ(defaults.GetString("configLastUserName"), "");
  EXPECT_EQ(defaults.GetString("configRoomSrvAddr"), ";");
  EXPECT_EQ(defaults.GetString("configRoomID"), "0");
  EXPECT_EQ(defaults.GetString("configlastStrRoomNodeID"), "1");
  EXPECT_EQ(defaults.GetInteger("configNetWorkSwith"), 1);
  // Presence and value are checked apart, because a stored false and a missing key can read the
  // same.
  EXPECT_TRUE(defaults.Get("configTipWWANSwith").has_value());
  EXPECT_FALSE(defaults.GetBool("configTipWWANSwith"));
  EXPECT_TRUE(defaults.Get("PrivateServerLoginInfos").has_value());
  EXPECT_EQ(defaults.GetInteger("config_PrivateNetworkState"), 0);
  EXPECT_EQ(defaults.GetString("config_HasFirstInit"), "1");
  EXPECT_EQ(defaults.GetInteger("config_BeforeUrlLoginPrivateNetworkState"), 1);
  // The host is the one from Options(), which sets no port, so 1089 is the default.
  EXPECT_EQ(calls.list, (std::vector<std::string>{"updateCurrentServerAddr private.example:1089",
                                                  "savePrivateServer private.example:1089"}));
  EXPECT_EQ(styleChanges, 1);
  // A second run writes nothing new and sets up no private server again.
  calls.list.clear();
  // Replaces the empty default from the first run. The second run has to keep it, and with
  // config_HasFirstInit already "1" it makes no server calls and posts no style change.
  defaults.SetString("configLastUserName", "u9");
  login.checkLocalConfig();
  EXPECT_TRUE(calls.list.empty());
  EXPECT_EQ(styleChanges, 1);
  EXPECT_EQ(defaults.GetString("configLastUserName"), "u9");
}

}  // namespace

// The meeting screen's room events and leaving, as recorded call lists: the
// silence, presenter, permission and network reactions, the reconnecting
// alert against the foreground state, the failure after a closed session,
// and every way out of the room with its one teardown.
#include "screens/room/meetingmainflow.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/userdefaults.h"
#include "screens/room/quickrollcall.h"
#include "shell/appdelegate.h"
#include "testing/faketicks.h"
#include "testing/temphome.h"

namespace {

using room::MeetingMainFlow;
using shell::AlertContent;

// One object serves both the flow's ports and the roll call's, so effects from either side land in
// a single ordered list and their relative order can be compared. The two `presentAlert` and the
// two `dismissAlert` overloads differ by signature: the ones with an `AlertContent` or an id
// belong to the flow.
class FlowPorts : public MeetingMainFlow::Ports, public room::QuickRollCall::Ports {
 public:
  // Effects are logged here as text in call order. Plain queries such as `hasRoomList` or
  // `publicLogin` leave no trace, so expected lists contain actions alone.
  std::vector<std::string> calls;
  std::vector<AlertContent> alerts;
  // Shared by both kinds of alert and incremented before use, so the first alert is 1. Clearing
  // `calls` does not reset it.
  uint64_t nextId = 0;
  bool roomList = true;
  bool isPublic = false;
  std::optional<int64_t> loginType = 1;
  bool unregister = false;

  std::string localize(const std::string& key) override {
    // One text keeps its `%@` placeholder so that a test can see the user name put in. Other keys
    // come back in angle brackets, `Ok` as `<Ok>`, which shows that a text went through
    // localization.
    return key == "paasDisconnectedTips" ? "<%@ was disconnected>" : "<" + key + ">";
  }
  uint64_t presentAlert(AlertContent a) override { return Shown("alert", std::move(a)); }
  uint64_t presentAlertOnTop(AlertContent a) override { return Shown("alert on top", std::move(a)); }
  void dismissAlert(uint64_t id) override { calls.push_back("dismiss " + std::to_string(id)); }
  void showHUD(const std::string& t) override { calls.push_back("hud " + t); }
  // The duration is cut to whole seconds for the log, so 3.0 is recorded as `3`.
  void showTip(const std::string& t, double s) override { calls.push_back("tip " + t + " " + std::to_string(int(s))); }
  void showWindowTip(const std::string& t) override { calls.push_back("window tip " + t); }
  void postEvent(const std::string& n) override { calls.push_back("event " + n); }
  void startSilence() override { calls.push_back("startSilence"); }
  void stopSilence() override { calls.push_back("stopSilence"); }
  void setSilenceImage(const std::string& n) override { calls.push_back("image " + n); }
  void applyMaster() override { calls.push_back("applyMaster"); }
  void sendExit() override { calls.push_back("sendExit"); }
  void setNetworkSettingReceive(bool r) override { calls.push_back(std::string("receive ") + (r ? "YES" : "NO")); }
  // The permission test expects this very text in the user defaults after Cancel.
  std::string bundleVersion() override { return "7.1.2"; }
  void openSettings() override { calls.push_back("openSettings"); }
  void clearRunData() override { calls.push_back("clearRunData"); }
  void stopCapture() override { calls.push_back("stopCapture"); }
  bool hasRoomList() override { return roomList; }
  void roomListSetIsRelogin() override { calls.push_back("setIsRelogin"); }
  void roomListRelogin() override { calls.push_back("relogin"); }
  bool publicLogin() override { return isPublic; }
  void route(const std::string& url) override { calls.push_back("route " + url); }
  void presenceLogout() override { calls.push_back("presenceLogout"); }
  void popToPushController() override { calls.push_back("pop"); }
  std::optional<int64_t> cachedLoginType() override { return loginType; }
  void restoreNetFeature() override { calls.push_back("restoreNetFeature"); }
  void exitMeetingRoom() override { calls.push_back("exitMeetingRoom"); }
  void destroyMeetingInsideServices() override { calls.push_back("destroyServices"); }
  void forcePortrait() override { calls.push_back("portrait"); }
  bool urlLoginWithUnregister() override { return unregister; }
  void clearMark() override { calls.push_back("clearMark"); }
  std::string userName() override { return "Ann"; }

  // The roll call's side (its alert is the one a teardown dismisses).
  void presentAlert(const std::string& m, const std::string& t, std::function<void()>,
                    std::function<void()> presented) override {
    // The roll call's alert takes no id and does not enter `alerts`, so `Press` and the alert
    // counts concern the flow's alerts alone.
    calls.push_back("rollcall alert");
    // Presentation is not reported by itself: a test has to call the stored function to make the
    // roll call regard its alert as shown.
    rollCallPresented = std::move(presented);
  }
  void setAlertButtonTitle(const std::string&) override {}
  void dismissAlert() override { calls.push_back("rollcall dismiss"); }
  void ackQuickRollCall(int64_t, int64_t, const std::string&) override {}
  int64_t localUserId() override { return 1; }
  bool notificationsAllowed() override { return false; }
  void postNotification(const std::string&, const std::string&) override {}
  void removeSignInNotifications() override {}
  double now() override { return 0; }
  // Empty until the roll call has asked for its alert; calling an empty `std::function` throws, so
  // start the roll call first.
  std::function<void()> rollCallPresented;

  // Chooses the button of the last alert with that title.
  void Press(const std::string& buttonKey) {
    // Needs at least one recorded alert. Alerts stay in the list after a press or a dismissal, so
    // a test can press Cancel and then another button of the same alert.
    for (auto& a : alerts[alerts.size() - 1].actions)
      if (a.title == "<" + buttonKey + ">") {
        // A button without a handler counts as pressed and does nothing. Returning straight after
        // the handler matters: a handler that shows another alert grows `alerts` and invalidates
        // the references this loop holds.
        if (a.handler) a.handler();
        return;
      }
    // A wrong key fails the test instead of passing as a press without effect.
    ADD_FAILURE() << "no button " << buttonKey;
  }
  // Flattens an alert to title, message and buttons, with a comma after each button: an alert
  // without a message reads `<ConfirmExitConf>||<v2_Exit>,<Cancel>,`. Styles and the Esc flag are
  // not included and are checked separately.
  std::string Text(size_t i) const {
    std::string s = alerts[i].title + "|" + alerts[i].message + "|";
    for (auto& a : alerts[i].actions) s += a.title + ",";
    return s;
  }

 private:
  uint64_t Shown(const std::string& how, AlertContent a) {
    alerts.push_back(std::move(a));
    // The id handed back is the alert's position plus one, so `alert 2` in the log is `alerts[1]`.
    calls.push_back(how + " " + std::to_string(++nextId));
    return nextId;
  }
};

// Members are built in declaration order and destroyed in reverse, so the flow goes first, then
// the roll call, while the ports, delegate, defaults and clock they were given still exist. Keep
// that order when adding members.
class MeetingMainFlowTest : public ::testing::Test {
 protected:
  MeetingMainFlowTest()
      : defaults(home.path() + "defaults.json"),
        rollCall(ports, delegate, defaults, ticks),
        flow(std::make_unique<MeetingMainFlow>(ports, delegate, defaults, &rollCall, ticks)) {
    // The delegate starts as it would inside a room. The teardown has to turn the first two flags
    // off, which would not be visible if they began false.
    delegate.isOnMeetingRoom = true;
    delegate.shouldRotate = true;
    delegate.isLogOut = false;
  }
  using Calls = std::vector<std::string>;

  testing_support::TempHome home;
  platform::UserDefaults defaults;
  shell::AppDelegate delegate;
  FlowPorts ports;
  testing_support::FakeTicks ticks;
  room::QuickRollCall rollCall;
  // Held by pointer so that a test can replace it: a flow tears down once, and the table of
  // teardown cases needs a new one for each case.
  std::unique_ptr<MeetingMainFlow> flow;
};

TEST_F(MeetingMainFlowTest, SilenceFollowsEveryAssignmentWithItsImage) {
  flow->onSilence(true);
  flow->onSilence(false);
  // The second `false` in a row is deliberate: the expected list holds `stopSilence` and its image
  // twice, so repeated values are not filtered.
  flow->onSilence(false);
  EXPECT_EQ(ports.calls, (Calls{"startSilence", "image voice_close", "stopSilence", "image voice_open", "stopSilence",
                                "image voice_open"}));
}

TEST_F(MeetingMainFlowTest, ThePresenterApplicationsOutcomes) {
  // Five values yield three calls, listed in the order of the inputs; the other two values must
  // leave no trace.
  for (int64_t v : {3, -1, 1, 0, 2}) flow->onApplyMaster(v);
  EXPECT_EQ(ports.calls, (Calls{"hud <waitformainspeakerright>", "hud <noapplicationforpermission>", "alert 1"}));
  EXPECT_EQ(ports.Text(0), "<AlertViewTitleInfo>|<askformainspeakerMessage>|<Cancel>,<Presenter>,");
  // Both keep the default style; Esc is the Cancel.
  ASSERT_EQ(ports.alerts[0].actions.size(), 2u);
  EXPECT_EQ(ports.alerts[0].actions[0].style, shell::AlertAction::Style::kDefault);
  EXPECT_TRUE(ports.alerts[0].actions[0].escapes);
  EXPECT_FALSE(ports.alerts[0].actions[1].escapes);
  ports.Press("Presenter");
  EXPECT_EQ(ports.calls.back(), "applyMaster");
}

TEST_F(MeetingMainFlowTest, ALostPermissionsCancelKeepsThisVersionFromAskingAgain) {
  flow->onCameraAccessLost();
  flow->onMicrophoneAccessLost();
  // The camera alert goes on top of whatever is shown, the microphone alert is presented the
  // ordinary way, and both draw from the same id counter.
  EXPECT_EQ(ports.calls, (Calls{"alert on top 1", "alert 2"}));
  EXPECT_EQ(ports.Text(0), "<AppCannotAccessYourCamera>||<Cancel>,<go to settings>,");
  EXPECT_EQ(ports.Text(1), "<cannot assess to mic>||<Cancel>,<go to settings>,");
  // Both keep the default style; Esc is the Cancel.
  for (const auto& alert : ports.alerts) {
    ASSERT_EQ(alert.actions.size(), 2u);
    EXPECT_EQ(alert.actions[0].style, shell::AlertAction::Style::kDefault);
    EXPECT_EQ(alert.actions[1].style, shell::AlertAction::Style::kDefault);
    EXPECT_TRUE(alert.actions[0].escapes);
    EXPECT_FALSE(alert.actions[1].escapes);
  }
  // Showing the alerts writes nothing; the key appears only once Cancel is pressed.
  EXPECT_FALSE(defaults.GetString(MeetingMainFlow::kShouldTipAccessKey));
  // `Press` works on the last alert, here the microphone's. Its Cancel stores the bundle version,
  // `7.1.2`.
  ports.Press("Cancel");
  EXPECT_EQ(defaults.GetString(MeetingMainFlow::kShouldTipAccessKey), "7.1.2");
  ports.Press("go to settings");
  EXPECT_EQ(ports.calls.back(), "openSettings");
}

TEST_F(MeetingMainFlowTest, NetworkTipsByValue) {
  // Six values give two alerts and two tips; the remaining two do nothing.
  for (int64_t v : {1, 2, 3, 5, 0, 6}) flow->onNetworkSettingTips(v);
  EXPECT_EQ(ports.calls, (Calls{"alert 1", "tip <WiFi&WWANSwitchToWWAN> 3", "alert 2", "tip <WWANSwithToWiFi> 3"}));
  EXPECT_EQ(ports.Text(0), "|<NetworkConfig_NeverHint>|<Ok>,");
  EXPECT_EQ(ports.Text(1), "|<WiFiEnterWithWWAN>|<Ok>,");
  EXPECT_EQ(ports.alerts[0].actions[0].style, shell::AlertAction::Style::kCancel);

  // Value 4: Ok allows mobile data, Cancel stops receiving video on it.
  flow->onNetworkSettingTips(4);
  // Index 2, because the loop above has already recorded two alerts.
  EXPECT_EQ(ports.Text(2), "|<WiFiSwitchToWWAN>|<Ok>,<Cancel>,");
  ports.Press("Ok");
  // Ok is remembered in the user defaults, whereas Cancel acts through the
  // `setNetworkSettingReceive` port.
  EXPECT_EQ(defaults.GetInteger(MeetingMainFlow::kNetworkSettingKey), 1);
  ports.Press("Cancel");
  EXPECT_EQ(ports.calls.back(), "receive NO");

  // Not while the room is being left for a closed room.
  flow->needLeaveMeetingRoomTips("ConfRoomIsClosed");
  // Counted after the leaving alert, which is itself recorded, so the comparison below isolates
  // what value 4 adds: nothing.
  const size_t shown = ports.alerts.size();
  flow->onNetworkSettingTips(4);
  EXPECT_EQ(ports.alerts.size(), shown);
}

TEST_F(MeetingMainFlowTest, TheReconnectingAlertFollowsTheSessionInTheForegroundOnly) {
  flow->onSession(0);
  flow->onSession(0);  // no second alert
  EXPECT_EQ(ports.calls, (Calls{"alert on top 1"}));
  EXPECT_EQ(ports.Text(0), "<AlertViewTitleInfo>|<NetworkReconnecting>|<Ok>,");
  flow->onSession(1);
  EXPECT_EQ(ports.calls.back(), "dismiss 1");
  // Besides dismissing the alert, the flow must forget it, or the next session value 0 would be
  // taken for a repeat and show nothing.
  EXPECT_FALSE(flow->hasSessionAlert());
  // Well past the 500 after which a closed session shows its failure alert, so a wrongly started
  // delay would surface here.
  ticks.Advance(1000);
  EXPECT_EQ(ports.alerts.size(), 1u);  // reconnected: no failure alert

  // In the background the event waits for the return.
  ports.calls.clear();
  // While inactive, value 0 is held back without any call; becoming active again shows the alert
  // that was due.
  flow->onActive(false);
  flow->onSession(0);
  EXPECT_TRUE(ports.calls.empty());
  flow->onActive(true);
  EXPECT_EQ(ports.calls, (Calls{"alert on top 2"}));
  // The user's Ok forgets the alert; the next reconnecting shows one again.
  ports.Press("Ok");
  // Ok cleared the flow's record of its alert, so this value 0 is not treated as a repeat and gets
  // id 3.
  flow->onSession(0);
  EXPECT_EQ(ports.calls.back(), "alert on top 3");
}

TEST_F(MeetingMainFlowTest, AClosedSessionShowsTheFailureAlertHalfASecondLaterAndItLeaves) {
  flow->onSession(0);
  // Value -1 takes the reconnecting alert down at once, but the failure alert comes only after the
  // delay.
  flow->onSession(-1);
  EXPECT_EQ(ports.calls, (Calls{"alert on top 1", "dismiss 1"}));
  // The two steps pin the delay exactly: nothing at 499, the alert at 500.
  ticks.Advance(499);
  EXPECT_EQ(ports.alerts.size(), 1u);
  ticks.Advance(1);
  ASSERT_EQ(ports.alerts.size(), 2u);
  EXPECT_EQ(ports.Text(1), "<AlertViewTitleInfo>|<NetworkFailedMsg>|<iknow>,");
  ticks.Advance(5000);
  EXPECT_EQ(ports.alerts.size(), 2u);  // once
  ports.Press("iknow");
  EXPECT_EQ(ports.calls.back(), "sendExit");
}

TEST_F(MeetingMainFlowTest, TheLeavingAlertSuppressesTheSessionAlerts) {
  flow->needLeaveMeetingRoomTips("UserHasKicked");
  EXPECT_EQ(ports.Text(0), "<AlertViewTitleInfo>|<UserHasKicked>|<iknow>,");
  // Neither value adds an alert while the leaving alert is up, and the advance below covers the
  // failure alert's delay too.
  flow->onSession(0);
  flow->onSession(-1);
  ticks.Advance(1000);
  EXPECT_EQ(ports.alerts.size(), 1u);
  // The alert itself does not leave: its button does.
  EXPECT_FALSE(flow->left());
  ports.Press("iknow");
  EXPECT_TRUE(flow->left());
}

TEST_F(MeetingMainFlowTest, TheExitConfirmationPostsItsEventWhicheverButton) {
  flow->presentExitAlert();
  // The event is logged with the presentation, before a button is chosen. Cancel then adds
  // nothing, so the count stays at 2.
  EXPECT_EQ(ports.calls, (Calls{"alert 1", "event quit_meeting"}));
  EXPECT_EQ(ports.Text(0), "<ConfirmExitConf>||<v2_Exit>,<Cancel>,");
  EXPECT_EQ(ports.alerts[0].actions[0].style, shell::AlertAction::Style::kDestructive);
  ports.Press("Cancel");
  EXPECT_EQ(ports.calls.size(), 2u);
  ports.Press("v2_Exit");
  EXPECT_EQ(ports.calls.back(), "sendExit");
}

// The teardown's order for each place the room was entered from.
TEST_F(MeetingMainFlowTest, TheTeardownsOrder) {
  // `middle` holds the steps that vary; the steps before and after it are the same in every case.
  struct Case {
    const char* name;
    bool roomList, isPublic, logOut;
    std::optional<int64_t> loginType;
    std::vector<std::string> middle;
  };
  // With a room list the way back is a pop, and a private server adds the two relogin steps around
  // it. Logging out replaces the pop by the route and the presence logout, though the relogin
  // steps stay. Login type 2 adds `restoreNetFeature` after a pop but, as the last case shows, not
  // after the route.
  const std::vector<Case> cases = {
      {"room list, private server", true, false, false, 1, {"setIsRelogin", "pop", "relogin"}},
      {"room list, public service", true, true, false, 1, {"pop"}},
      {"room number without an account", true, true, false, 2, {"pop", "restoreNetFeature"}},
      {"logged out", true, false, true, 1, {"setIsRelogin", "route /popTo/JoinMeetingViewModel", "presenceLogout",
                                            "relogin"}},
      {"no room list", false, false, false, 2, {"route /popTo/JoinMeetingViewModel", "presenceLogout"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ports.calls.clear();
    ports.roomList = c.roomList;
    ports.isPublic = c.isPublic;
    ports.loginType = c.loginType;
    delegate.isLogOut = c.logOut;
    // The previous case's teardown cleared both flags, so they are raised again for this one.
    delegate.isOnMeetingRoom = true;
    delegate.shouldRotate = true;
    flow = std::make_unique<MeetingMainFlow>(ports, delegate, defaults, &rollCall, ticks);
    flow->quitMeetingRoom();
    Calls expected = {"clearRunData", "stopCapture"};
    expected.insert(expected.end(), c.middle.begin(), c.middle.end());
    expected.insert(expected.end(), {"exitMeetingRoom", "destroyServices", "portrait"});
    EXPECT_EQ(ports.calls, expected);
    EXPECT_FALSE(delegate.isOnMeetingRoom);
    EXPECT_FALSE(delegate.shouldRotate);
  }
}

// Going back from the room may close the room's screen itself (it sits
// below a screen pushed over it, the More page say): the screen, its ports
// and the flow it owns stay until the teardown has run every step.
TEST_F(MeetingMainFlowTest, AScreenClosedByGoingBackStillFinishesItsTeardown) {
  // A screen that loses its owner in the middle of its own teardown. It owns the flow, so its
  // destruction would also destroy the object whose `quitMeetingRoom` is still running.
  struct ClosingScreen : FlowPorts {
    std::shared_ptr<ClosingScreen>* owner = nullptr;
    // Weak, so that the screen does not keep itself alive and the test notices if nobody else
    // holds it.
    std::weak_ptr<ClosingScreen> self;
    Calls* log = nullptr;
    std::unique_ptr<MeetingMainFlow> flow;
    void route(const std::string& url) override {
      // Logged before the owner lets go; without a holder elsewhere, `this` would be gone after
      // the reset.
      FlowPorts::route(url);
      owner->reset();
    }
    void popToPushController() override {
      FlowPorts::popToPushController();
      owner->reset();
    }
    // Turns the weak reference into a strong one for the length of the teardown. This is what lets
    // the steps after the pop or the route still reach a living screen and flow.
    std::shared_ptr<void> holdForTeardown() override { return self.lock(); }
    // The log is handed out at destruction, since the screen cannot be asked afterwards. A screen
    // destroyed too early would leave a list lacking its last steps.
    ~ClosingScreen() override { *log = calls; }
  };
  for (bool roomList : {false, true}) {
    SCOPED_TRACE(roomList ? "back to the room list" : "routed to the join screen");
    Calls log;
    auto screen = std::make_shared<ClosingScreen>();
    screen->owner = &screen;
    screen->self = screen;
    screen->log = &log;
    screen->roomList = roomList;
    screen->isPublic = true;
    // The roll call is optional: a null pointer is passed and the teardown still runs through.
    screen->flow = std::make_unique<MeetingMainFlow>(*screen, delegate, defaults, nullptr, ticks);
    MeetingMainFlow* flow = screen->flow.get();
    flow->quitMeetingRoom();
    // The owner was reset during the call, and the filled `log` shows that the temporary hold has
    // ended as well.
    EXPECT_EQ(screen, nullptr);
    Calls expected = {"clearRunData", "stopCapture"};
    if (roomList)
      expected.push_back("pop");
    else
      expected.insert(expected.end(), {"route /popTo/JoinMeetingViewModel", "presenceLogout"});
    expected.insert(expected.end(), {"exitMeetingRoom", "destroyServices", "portrait"});
    EXPECT_EQ(log, expected);
    EXPECT_FALSE(delegate.shouldRotate);
  }
}

TEST_F(MeetingMainFlowTest, TheTeardownRunsOnceAndStopsTheRollCallAndTheFailureAlert) {
  rollCall.OnStartQuickRollCall({{5, "g"}, 30, 0});
  // Reports the roll call's alert as presented, which gives the teardown something to dismiss.
  ports.rollCallPresented();
  // Starts the delayed failure alert, so that the quit below happens with the delay still running.
  flow->onSession(-1);
  ports.calls.clear();
  flow->quitMeetingRoom();
  // The second call must add nothing: the counts below stay at 1.
  flow->quitMeetingRoom();
  EXPECT_EQ(std::count(ports.calls.begin(), ports.calls.end(), "exitMeetingRoom"), 1);
  EXPECT_EQ(std::count(ports.calls.begin(), ports.calls.end(), "rollcall dismiss"), 1);
  // Both the failure delay and the roll call's timing are stopped, not merely ignored when they
  // fire.
  EXPECT_EQ(ticks.running(), 0u);
  ticks.Advance(60000);
  EXPECT_TRUE(ports.alerts.empty());
  EXPECT_FALSE(rollCall.alertShown());
}

TEST_F(MeetingMainFlowTest, ExitAfterAnUnregisteredUrlLoginClearsTheMarksAfterTheTeardown) {
  for (bool unregister : {false, true}) {
    ports.calls.clear();
    ports.unregister = unregister;
    // Set in both rounds, so that they differ in `unregister` alone.
    delegate.openByLink = true;
    flow->exitActionClick();
    // `clearMark` has to be the last call, after the teardown's own steps. In the other round the
    // exit is only requested through `sendExit`.
    EXPECT_EQ(ports.calls.back(), unregister ? "clearMark" : "sendExit");
  }
}

TEST_F(MeetingMainFlowTest, AReconnectFailureLeavesAndTellsTheUserOnceTheScreenIsGone) {
  flow->needLeaveMeetingRoomTips("ConfRoomIsClosed");
  flow->onSession(0);  // suppressed by the leaving alert
  ports.calls.clear();
  // Only the later block runs.
  bool first = false;
  flow->quitMeetingRoomWithComplete([&] { first = true; });
  flow->paasOnlineReconnectFail();
  // Each of the two leaving calls dismisses the leaving alert, id 1, and sends the exit; they are
  // not merged.
  EXPECT_EQ(std::count(ports.calls.begin(), ports.calls.end(), "dismiss 1"), 2);
  EXPECT_EQ(std::count(ports.calls.begin(), ports.calls.end(), "sendExit"), 2);
  const size_t before = ports.alerts.size();
  // The stored block runs here and not when the exit is sent. The reconnect failure replaced the
  // first block, so `first` stays false.
  flow->screenDestroyed();
  EXPECT_FALSE(first);
  ASSERT_EQ(ports.alerts.size(), before + 1);
  EXPECT_EQ(ports.alerts.back().title, "<AlertViewTitleInfo>");
  // The user name `Ann` has taken the place of `%@` in the localized text.
  EXPECT_EQ(ports.alerts.back().message, "<Ann was disconnected>");
  // The block is used up by its first run, so a second notice shows no further alert.
  flow->screenDestroyed();
  EXPECT_EQ(ports.alerts.size(), before + 1);
}

TEST_F(MeetingMainFlowTest, BluetoothSwitchedOffShowsATip) {
  // Of the four values one gives the tip and the other three are silent.
  for (int64_t v : {0, 1, 2, 3}) flow->onBluetoothState(v);
  EXPECT_EQ(ports.calls, (Calls{"window tip <BluetoothDisconnected>"}));
}

}  // namespace

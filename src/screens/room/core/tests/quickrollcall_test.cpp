// The quick roll call on a fake clock: the countdown in the alert's button,
// the answer to the room, the stop, the background notification and the
// return to the foreground, and the teardown.
#include "screens/room/quickrollcall.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/userdefaults.h"
#include "shell/appdelegate.h"
#include "testing/faketicks.h"
#include "testing/temphome.h"

namespace {

using room::QuickRollCall;

// Stands in for the alert, the room and the notifications. Outgoing calls are logged as text in
// one list, so a test checks their order as well as their content. The alert's two callbacks are
// only stored: nothing is pressed or presented until the test runs them.
class RollCallPorts : public QuickRollCall::Ports {
 public:
  std::vector<std::string> calls;
  std::string buttonTitle;
  std::function<void()> press;
  std::function<void()> presented;
  bool allowed = true;
  // In seconds. Tests that simulate time away move it directly, without advancing the ticks.
  double clock = 1000.0;

  std::string localize(const std::string& key) override { return "<" + key + ">"; }
  void presentAlert(const std::string& message, const std::string& title, std::function<void()> onPress,
                    std::function<void()> onPresented) override {
    calls.push_back("present " + message + " " + title);
    buttonTitle = title;
    press = std::move(onPress);
    presented = std::move(onPresented);
  }
  // Kept out of the call log, which would otherwise gain an entry whenever the countdown changes
  // the title.
  void setAlertButtonTitle(const std::string& title) override { buttonTitle = title; }
  void dismissAlert() override { calls.push_back("dismiss"); }
  void postEvent(const std::string& name) override { calls.push_back("event " + name); }
  void ackQuickRollCall(int64_t local, int64_t startedBy, const std::string& guid) override {
    calls.push_back("ack " + std::to_string(local) + " " + std::to_string(startedBy) + " " + guid);
  }
  int64_t localUserId() override { return 7; }
  bool notificationsAllowed() override { return allowed; }
  void postNotification(const std::string& title, const std::string& body) override {
    calls.push_back("notify " + title + " " + body);
  }
  void removeSignInNotifications() override { calls.push_back("remove notifications"); }
  double now() override { return clock; }
};

bridge::insideOnStartQuickRollCall Start(int64_t by, const std::string& guid, int64_t duration, int64_t passed) {
  bridge::insideOnStartQuickRollCall s;
  s.quickRollCall.dwUserID = by;
  s.quickRollCall.guid = guid;
  s.dwDuration = duration;
  s.passTime = passed;
  return s;
}

std::string Title(int64_t n) { return "<SignInAlertBtnTitle>\xEF\xBC\x88" + std::to_string(n) + "\xEF\xBC\x89"; }

// The roll call is declared last, so it is destroyed first, while the ports, delegate, defaults
// and ticks it was built on still exist.
class QuickRollCallTest : public ::testing::Test {
 protected:
  void SetUp() override {
    defaults = std::make_unique<platform::UserDefaults>(dir.path() + "defaults.json");
    rollCall = std::make_unique<QuickRollCall>(ports, delegate, *defaults, ticks);
  }
  // The alert comes up: its presentation completes.
  void Presented() {
    ASSERT_TRUE(ports.presented);
    // Moved to a local first, so a callback that led to another presentAlert could store a new
    // function without destroying the one still running.
    auto p = std::move(ports.presented);
    p();
  }
  // Moves the wall clock and the tick source together; the ticks take milliseconds.
  void Seconds(double s) {
    ports.clock += s;
    ticks.Advance(static_cast<uint64_t>(s * 1000));
  }

  testing_support::TempHome dir;
  std::unique_ptr<platform::UserDefaults> defaults;
  shell::AppDelegate delegate;
  RollCallPorts ports;
  testing_support::FakeTicks ticks;
  std::unique_ptr<QuickRollCall> rollCall;
};

// The alert opens at one less than the time left, 30 - 0 - 1 = 29. The tick on presentation makes
// it 28, and after 27 more seconds it is 1. The next tick reaches zero, dismisses the alert and
// resets the countdown to -1.
TEST_F(QuickRollCallTest, InTheForegroundTheButtonCountsDownAndTheAlertClosesItselfAtZero) {
  rollCall->OnStartQuickRollCall(Start(3, "g1", 30, 0));
  EXPECT_EQ(ports.calls, (std::vector<std::string>{"event Sign_in_PV", "present <SignInAlertHint> " + Title(29)}));
  Presented();
  // The first tick comes at once.
  EXPECT_EQ(ports.buttonTitle, Title(28));
  Seconds(1);
  EXPECT_EQ(ports.buttonTitle, Title(27));
  Seconds(26);
  EXPECT_EQ(ports.buttonTitle, Title(1));
  EXPECT_TRUE(rollCall->alertShown());
  ports.calls.clear();
  Seconds(1);
  // Closed without an answer, and nothing keeps ticking.
  EXPECT_EQ(ports.calls, (std::vector<std::string>{"dismiss"}));
  EXPECT_FALSE(rollCall->alertShown());
  EXPECT_EQ(rollCall->signInCountDown(), -1);
  EXPECT_EQ(ticks.running(), 0u);
}

TEST_F(QuickRollCallTest, AnsweringSendsTheRollCallOfTheMomentOfThePress) {
  rollCall->OnStartQuickRollCall(Start(3, "g1", 30, 0));
  Presented();
  Seconds(2);
  // A second start while the alert is up opens no second alert; the answer
  // goes to the new roll call.
  ports.calls.clear();
  rollCall->OnStartQuickRollCall(Start(4, "g2", 60, 10));
  EXPECT_EQ(ports.calls, (std::vector<std::string>{"event Sign_in_PV"}));
  // The new roll call replaces the running count: 60 - 10 - 1 = 49.
  EXPECT_EQ(rollCall->signInCountDown(), 49);
  Seconds(1);
  EXPECT_EQ(ports.buttonTitle, Title(48));
  ports.calls.clear();
  ports.press();
  // The press logs no dismiss, unlike a countdown that runs out or a stop from the room.
  EXPECT_EQ(ports.calls, (std::vector<std::string>{"event Sign_in_Button_click", "ack 7 4 g2"}));
  EXPECT_FALSE(rollCall->alertShown());
  EXPECT_EQ(ticks.running(), 0u);
}

// The opening counts are 0, -1 and -16, so the closing check has to accept values below zero too.
// The same object serves all three rounds, which also shows that closing leaves it ready to open
// again.
TEST_F(QuickRollCallTest, ARollCallAlmostOverOpensAndClosesAtTheFirstTick) {
  for (int64_t passed : {29, 30, 45}) {
    SCOPED_TRACE(passed);
    ports.calls.clear();
    rollCall->OnStartQuickRollCall(Start(3, "g", 30, passed));
    EXPECT_EQ(ports.calls.size(), 2u);
    Presented();
    EXPECT_EQ(ports.calls.back(), "dismiss");
    EXPECT_FALSE(rollCall->alertShown());
    EXPECT_EQ(ticks.running(), 0u);
  }
}

TEST_F(QuickRollCallTest, AStopFromTheRoomClosesTheAlertAndTheCountdown) {
  rollCall->OnStartQuickRollCall(Start(3, "g1", 30, 0));
  Presented();
  ports.calls.clear();
  // Another roll call's id still closes the shown one.
  rollCall->OnStopQuickRollCall(9, "other");
  EXPECT_EQ(ports.calls, (std::vector<std::string>{"dismiss"}));
  EXPECT_EQ(ticks.running(), 0u);
  EXPECT_EQ(rollCall->signInCountDown(), -1);
  EXPECT_FALSE(delegate.isSignInNotification);
}

// Away from the foreground no alert opens and no Sign_in_PV event is sent. The stored time is what
// jumpToForeground later needs to work out how long the app was away.
TEST_F(QuickRollCallTest, InTheBackgroundANotificationIsPostedAndTheTimeStored) {
  delegate.isAppActived = false;
  rollCall->OnStartQuickRollCall(Start(3, "g1", 30, 0));
  EXPECT_EQ(ports.calls, (std::vector<std::string>{
                             "notify <SignInNotificationContentTitle> <SignInNotificationContentBody>"}));
  EXPECT_TRUE(delegate.isSignInNotification);
  EXPECT_DOUBLE_EQ(defaults->GetDouble(QuickRollCall::kCurrentTimeKey), 1000.0);

  // A stop while still away removes the notification.
  ports.calls.clear();
  rollCall->OnStopQuickRollCall(3, "g1");
  EXPECT_EQ(ports.calls, (std::vector<std::string>{"remove notifications"}));
}

TEST_F(QuickRollCallTest, WithNotificationsOffTheBackgroundRollCallIsMissed) {
  delegate.isAppActived = false;
  ports.allowed = false;
  rollCall->OnStartQuickRollCall(Start(3, "g1", 30, 0));
  EXPECT_TRUE(ports.calls.empty());
  EXPECT_FALSE(delegate.isSignInNotification);
  EXPECT_FALSE(defaults->Get(QuickRollCall::kCurrentTimeKey).has_value());
}

// Back in the foreground the alert counts what the room had used before it
// told us as well as the time away.
TEST_F(QuickRollCallTest, BackInTheForegroundTheAlertShowsWhatIsLeft) {
  // The alert opens with the whole seconds left: 30 - 5 - 10.2 = 14.8 gives 14. Unlike a start in
  // the foreground, no extra second is taken off, so 30 - 20 - 9 opens with 1, and when less than
  // one second is left no alert opens at all.
  struct Case {
    int64_t passed;
    double away;
    int64_t opensWith;  // 0: no alert
  };
  for (const Case& c : {Case{0, 10.2, 19}, Case{5, 10.2, 14}, Case{0, 29.5, 0}, Case{0, 30, 0}, Case{0, 45, 0},
                        Case{20, 10.0, 0}, Case{20, 9.0, 1}}) {
    SCOPED_TRACE(std::to_string(c.passed) + " " + std::to_string(c.away));
    // Run again by hand for a new roll call in each case. The ports and the delegate carry over,
    // so the log and the active flag have to be set again below.
    SetUp();
    delegate.isAppActived = false;
    rollCall->OnStartQuickRollCall(Start(3, "g", 30, c.passed));
    ports.calls.clear();
    ports.clock += c.away;
    delegate.isAppActived = true;
    rollCall->jumpToForeground();
    if (c.opensWith == 0) {
      EXPECT_TRUE(ports.calls.empty());
      EXPECT_FALSE(rollCall->alertShown());
    } else {
      EXPECT_EQ(ports.calls, (std::vector<std::string>{"event Sign_in_PV",
                                                       "present <SignInAlertHint> " + Title(c.opensWith)}));
    }
  }
}

// The stored time is 1000 and the clock now says 500. The difference of -500 counts as 0,
// otherwise the countdown would start at 530.
TEST_F(QuickRollCallTest, AClockThatWentBackCountsNoTimeAway) {
  delegate.isAppActived = false;
  rollCall->OnStartQuickRollCall(Start(3, "g", 30, 0));
  ports.clock -= 500;
  delegate.isAppActived = true;
  rollCall->jumpToForeground();
  EXPECT_EQ(rollCall->signInCountDown(), 30);
}

TEST_F(QuickRollCallTest, TheTeardownClosesTheAlertAndStopsTheCountdownAtOnce) {
  rollCall->OnStartQuickRollCall(Start(3, "g1", 30, 0));
  Presented();
  ports.calls.clear();
  rollCall->teardown();
  EXPECT_EQ(ports.calls, (std::vector<std::string>{"dismiss"}));
  EXPECT_EQ(ticks.running(), 0u);
  // Longer than the whole roll call, so a countdown still running would have reached zero and
  // logged a second dismiss.
  Seconds(40);
  EXPECT_EQ(ports.calls.size(), 1u);
  // A press or a presentation that arrives after the roll call is gone
  // does nothing.
  auto press = ports.press;
  // The ports still hold the press callback after this, so it must cope with its roll call being
  // destroyed. The unchanged log also shows that destruction sends no second dismiss.
  rollCall.reset();
  press();
  EXPECT_EQ(ports.calls.size(), 1u);
}

// The stop arrives while the alert is still coming up, and the completion runs afterwards. It has
// to notice that the alert is closed, or it would start ticks for an alert that is gone.
TEST_F(QuickRollCallTest, AnAlertClosedBeforeItsPresentationEndedStartsNoCountdown) {
  rollCall->OnStartQuickRollCall(Start(3, "g1", 30, 0));
  rollCall->OnStopQuickRollCall(3, "g1");
  Presented();
  EXPECT_EQ(ticks.running(), 0u);
}

}  // namespace

/*
 * Checks the state kept by the app delegate and the app globals: starting values, values derived
 * from flags, and how observers fare when a state object is replaced or destroyed. The delegate's
 * subjects are assigned by the tests themselves. Completion callbacks and recorded value lists
 * show what subscribers were told.
 */
#include "shell/appdelegate.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "platform/reactive/behaviorsubject.h"
#include "platform/reactive/subject.h"
#include "shell/appglobals.h"

namespace {

using platform::reactive::BehaviorSubject;
using platform::reactive::Subject;
using platform::reactive::Unit;

TEST(ShellAppDelegate, StartsWithTheLaunchValues) {
  // A fresh local object is used, so values set by other tests cannot leak in.
  shell::AppDelegate d;
  EXPECT_FALSE(d.url.has_value());
  EXPECT_FALSE(d.openWithUrl);
  EXPECT_FALSE(d.openByLink);
  EXPECT_FALSE(d.openByLinkMD5);
  EXPECT_FALSE(d.openByApps);
  EXPECT_TRUE(d.isAppActived);
  EXPECT_TRUE(d.cleanedDataBeforeURLLogin);
  EXPECT_FALSE(d.shouldRotate);
  EXPECT_TRUE(d.isLogOut);
  EXPECT_FALSE(d.isSignInNotification);
  EXPECT_FALSE(d.isOnMeetingRoom);
  EXPECT_TRUE(d.isDoNotDisturbInMeeting());
  EXPECT_EQ(d.contactCallViewModel, nullptr);
}

TEST(ShellAppDelegate, OrientationsFollowShouldRotate) {
  shell::AppDelegate d;
  EXPECT_EQ(d.supportedOrientations(), 2u);
  // The same object is asked again, so the answer has to follow the flag and not be fixed at
  // construction.
  d.shouldRotate = true;
  EXPECT_EQ(d.supportedOrientations(), 26u);
}

TEST(ShellAppDelegate, SignalActiveGivesTheLatestValueToANewSubscriber) {
  shell::AppDelegate d;
  d.signalActive = std::make_shared<BehaviorSubject<bool>>();
  // Sent before anyone subscribes; the subscriber below must still receive it.
  d.signalActive->OnNext(true);
  std::vector<bool> seen;
  auto sub = d.signalActive->Subscribe([&](const bool& v) { seen.push_back(v); });
  EXPECT_EQ(seen, std::vector<bool>{true});
}

TEST(ShellAppDelegate, SubjectsCompleteWhenTheDelegateGoes) {
  bool activeDone = false, signInDone = false;
  // Declared outside the block so that the subscriptions outlive the delegate; completion must
  // then come from its destruction.
  platform::reactive::Disposable a, b;
  {
    shell::AppDelegate d;
    d.signalActive = std::make_shared<BehaviorSubject<bool>>(true);
    d.signInActive = std::make_shared<Subject<Unit>>();
    a = d.signalActive->Subscribe([](const bool&) {}, [&] { activeDone = true; });
    b = d.signInActive->Subscribe([](const Unit&) {}, [&] { signInDone = true; });
    // Shows that subscribing alone does not complete the subject.
    EXPECT_FALSE(activeDone);
  }
  EXPECT_TRUE(activeDone);
  EXPECT_TRUE(signInDone);
}

TEST(ShellAppDelegate, AssigningANewStateEndsTheOldSubjectsAndResetsFlags) {
  shell::AppDelegate d;
  d.signalActive = std::make_shared<BehaviorSubject<bool>>(true);
  bool done = false;
  auto sub = d.signalActive->Subscribe([](const bool&) {}, [&] { done = true; });
  d.isLogOut = false;
  d.openByLink = true;
  // Replacing the whole state must do three things: complete the old subject, restore the flag
  // defaults and leave signalActive null.
  d = shell::AppDelegate{};
  EXPECT_TRUE(done);
  EXPECT_TRUE(d.isLogOut);
  EXPECT_FALSE(d.openByLink);
  EXPECT_EQ(d.signalActive, nullptr);
}

TEST(ShellAppGlobals, FirstLayoutReadsAsTheLargestValueUntilSet) {
  shell::AppGlobals g;
  // The largest value stands for "not set yet", so zero remains usable as a real value.
  EXPECT_EQ(g.firstMainViewLayout, UINT64_MAX);
  EXPECT_TRUE(g.isShowSettingUserInfoView());
  // Two calls must return the same object, hence the comparison of addresses.
  EXPECT_EQ(&shell::AppGlobals::shareInstance(), &shell::AppGlobals::shareInstance());
}

}  // namespace

namespace {

TEST(ShellAppGlobals, TheUserInfoSwitchIsWatchedAcrossAssignment) {
  shell::AppGlobals g;
  std::vector<bool> seen;
  {
    auto watch = g.watchShowSettingUserInfoView([&](bool v) { seen.push_back(v); });
    g.setShowSettingUserInfoView(false);
    shell::AppGlobals fresh;
    // Assignment takes over the value but must keep the watcher, which is told of the change back
    // to true.
    g = fresh;
    EXPECT_TRUE(g.isShowSettingUserInfoView());
  }
  // The watch ended with the block, so this change must not be recorded.
  g.setShowSettingUserInfoView(false);
  // The first true arrives on watching, false comes from the setter, and the last true from the
  // assignment.
  EXPECT_EQ(seen, (std::vector<bool>{true, false, true}));
  shell::AppGlobals copy(g);
  // A copy takes the current value, not the default.
  EXPECT_FALSE(copy.isShowSettingUserInfoView());
}

}  // namespace

#pragma once
// The quick roll call of the meeting screen: another user asks every
// participant to confirm presence within a number of seconds. In the
// foreground an alert shows whose one button counts the seconds left down
// and answers the roll call to the room; in the background a notification is
// posted instead (when the desktop allows notifications) and, back in time,
// the alert shows with what is left.
//
// The screen owns one and forwards the room's start and stop, the return to
// the foreground with a pending roll-call notification, and its teardown.
// The alert, the notification, the answer and the analytics go through
// Ports. Main thread only; the countdown ticks on the given tick source.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "bridge/eventobjects.h"
#include "shell/timers.h"

namespace platform {
class UserDefaults;
}

namespace shell {
class AppDelegate;
}

namespace room {

class QuickRollCall {
 public:
  // The user-defaults key of the time a background notification was posted
  // (seconds since 1970, a real number).
  static constexpr const char* kCurrentTimeKey = "CurrentTime";

  class Ports {
   public:
    virtual ~Ports() = default;
    // The text of a key in the app's language.
    virtual std::string localize(const std::string& key) = 0;
    // Presents the alert, animated, from the top-most screen: a message, no
    // title, one default button. Pressing the button closes the alert and
    // then calls onPress; onPresented is called once the alert is up.
    virtual void presentAlert(const std::string& message, const std::string& buttonTitle,
                              std::function<void()> onPress, std::function<void()> onPresented) = 0;
    virtual void setAlertButtonTitle(const std::string& title) = 0;
    // Closes the alert without animation (nothing when none is up).
    virtual void dismissAlert() = 0;
    virtual void postEvent(const std::string& name) = 0;
    // The room's answer: the local user, the user who started the roll
    // call and its guid.
    virtual void ackQuickRollCall(int64_t localUserId, int64_t startedBy, const std::string& guid) = 0;
    virtual int64_t localUserId() = 0;
    // Whether the desktop lets the app post notifications at all.
    virtual bool notificationsAllowed() = 0;
    virtual void postNotification(const std::string& title, const std::string& body) = 0;
    // Clears the pending mark and removes the delivered notifications.
    virtual void removeSignInNotifications() = 0;
    // Seconds since 1970.
    virtual double now() = 0;
  };

  // Everything given outlives the roll call.
  QuickRollCall(Ports& ports, shell::AppDelegate& delegate, platform::UserDefaults& defaults,
                shell::TickSource& ticks = shell::MainLoopTickSource::Main());
  ~QuickRollCall();
  QuickRollCall(const QuickRollCall&) = delete;
  QuickRollCall& operator=(const QuickRollCall&) = delete;

  // The room started a roll call (it replaces any earlier one).
  void OnStartQuickRollCall(const bridge::insideOnStartQuickRollCall& start);
  // The room ended a roll call; which one is not compared.
  void OnStopQuickRollCall(int64_t userId, const std::string& guid);
  // The app came back to the foreground while a roll-call notification was
  // pending.
  void jumpToForeground();
  // The screen's teardown: the countdown stops and the alert goes at once.
  void teardown();

  void popupSignInAlert();
  void startSignInTimer();
  void stopSignInTimer();
  void stopSignIn();
  void sendSignInNotification();

  // The button's title for a count: "<title>（<count>）".
  std::string buttonTitle(int64_t count);

  const bridge::insideOnStartQuickRollCall& startQuickRollCall() const { return startQuickRollCall_; }
  int64_t signInCountDown() const { return signInCountDown_; }
  bool alertShown() const { return signInAlert_; }
  bool counting() const { return signInTimer_ != 0; }

 private:
  void tick();

  Ports& ports_;
  shell::AppDelegate& delegate_;
  platform::UserDefaults& defaults_;
  shell::TickSource& ticks_;
  bridge::insideOnStartQuickRollCall startQuickRollCall_;
  int64_t signInCountDown_ = 0;
  bool signInAlert_ = false;
  uint64_t signInTimer_ = 0;
  // Told to the ticks and the alert's blocks, so that one arriving after
  // the roll call is gone does nothing.
  std::shared_ptr<QuickRollCall*> self_;
};

}  // namespace room

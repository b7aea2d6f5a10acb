#include "screens/room/quickrollcall.h"

#include <cmath>
#include <limits>

#include "platform/userdefaults.h"
#include "shell/appdelegate.h"

namespace room {

namespace {
constexpr uint32_t kTickMs = 1000;
}  // namespace

QuickRollCall::QuickRollCall(Ports& ports, shell::AppDelegate& delegate, platform::UserDefaults& defaults,
                             shell::TickSource& ticks)
    : ports_(ports), delegate_(delegate), defaults_(defaults), ticks_(ticks),
      self_(std::make_shared<QuickRollCall*>(this)) {}

QuickRollCall::~QuickRollCall() {
  *self_ = nullptr;
  if (signInTimer_ != 0) ticks_.Stop(signInTimer_);
}

void QuickRollCall::OnStartQuickRollCall(const bridge::insideOnStartQuickRollCall& start) {
  startQuickRollCall_ = start;
  if (delegate_.isAppActived) {
    signInCountDown_ = start.dwDuration - start.passTime - 1;
    popupSignInAlert();
    return;
  }
  // With notifications off the roll call is missed: nothing would tell the
  // user before the time is over.
  if (!ports_.notificationsAllowed()) return;
  delegate_.isSignInNotification = true;
  sendSignInNotification();
  defaults_.SetDouble(kCurrentTimeKey, ports_.now());
}

void QuickRollCall::OnStopQuickRollCall(int64_t, const std::string&) { stopSignIn(); }

std::string QuickRollCall::buttonTitle(int64_t count) {
  return ports_.localize("SignInAlertBtnTitle") + "\xEF\xBC\x88" + std::to_string(count) + "\xEF\xBC\x89";
}

void QuickRollCall::popupSignInAlert() {
  ports_.postEvent("Sign_in_PV");
  // An alert that is up keeps going; the caller has set the new count,
  // which its next tick shows.
  if (signInAlert_) return;
  signInAlert_ = true;
  std::weak_ptr<QuickRollCall*> weak = self_;
  auto onPress = [weak] {
    auto self = weak.lock();
    if (!self || !*self) return;
    QuickRollCall& rc = **self;
    rc.ports_.postEvent("Sign_in_Button_click");
    // The roll call of the moment of the press: a later start replaces the
    // one the alert was opened for.
    rc.ports_.ackQuickRollCall(rc.ports_.localUserId(), rc.startQuickRollCall_.quickRollCall.dwUserID,
                               rc.startQuickRollCall_.quickRollCall.guid);
    rc.stopSignInTimer();
  };
  auto onPresented = [weak] {
    auto self = weak.lock();
    if (!self || !*self) return;
    // An alert closed before its presentation ended has no countdown.
    if ((*self)->signInAlert_) (*self)->startSignInTimer();
  };
  ports_.presentAlert(ports_.localize("SignInAlertHint"), buttonTitle(signInCountDown_), std::move(onPress),
                      std::move(onPresented));
}

void QuickRollCall::startSignInTimer() {
  if (signInTimer_ != 0) ticks_.Stop(signInTimer_);
  std::weak_ptr<QuickRollCall*> weak = self_;
  signInTimer_ = ticks_.StartRepeating(kTickMs, [weak] {
    auto self = weak.lock();
    if (self && *self) (*self)->tick();
  });
  // The first tick comes at once.
  tick();
}

void QuickRollCall::tick() {
  if (signInTimer_ == 0) return;
  signInCountDown_ -= 1;
  if (signInCountDown_ <= 0) {
    stopSignIn();
    return;
  }
  ports_.setAlertButtonTitle(buttonTitle(signInCountDown_));
}

void QuickRollCall::stopSignInTimer() {
  if (signInTimer_ != 0) {
    ticks_.Stop(signInTimer_);
    signInTimer_ = 0;
  }
  signInAlert_ = false;
}

void QuickRollCall::stopSignIn() {
  if (delegate_.isAppActived || signInAlert_) {
    signInCountDown_ = -1;
    delegate_.isSignInNotification = false;
    if (signInAlert_) ports_.dismissAlert();
    stopSignInTimer();
    return;
  }
  ports_.removeSignInNotifications();
}

void QuickRollCall::sendSignInNotification() {
  ports_.postNotification(ports_.localize("SignInNotificationContentTitle"),
                          ports_.localize("SignInNotificationContentBody"));
}

void QuickRollCall::jumpToForeground() {
  const double elapsed = ports_.now() - defaults_.GetDouble(kCurrentTimeKey);
  if (!std::isfinite(elapsed)) return;
  // What the room had already used when it told us counts as well as the
  // time away, as it does for a roll call met in the foreground.
  const double left = static_cast<double>(startQuickRollCall_.dwDuration - startQuickRollCall_.passTime) -
                      std::ceil(elapsed < 0 ? 0 : elapsed);
  if (left <= 0) return;
  signInCountDown_ = left > static_cast<double>(std::numeric_limits<int32_t>::max())
                         ? std::numeric_limits<int32_t>::max()
                         : static_cast<int64_t>(left);
  popupSignInAlert();
}

void QuickRollCall::teardown() {
  if (signInAlert_) ports_.dismissAlert();
  stopSignInTimer();
}

}  // namespace room

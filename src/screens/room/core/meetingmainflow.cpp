#include "screens/room/meetingmainflow.h"

#include <utility>

#include "platform/userdefaults.h"
#include "screens/room/quickrollcall.h"
#include "shell/appdelegate.h"

namespace room {

using shell::AlertAction;
using shell::AlertContent;

MeetingMainFlow::MeetingMainFlow(Ports& ports, shell::AppDelegate& delegate, platform::UserDefaults& defaults,
                                 QuickRollCall* rollCall, shell::TickSource& ticks)
    : ports_(ports), delegate_(delegate), defaults_(defaults), rollCall_(rollCall), ticks_(ticks),
      self_(std::make_shared<MeetingMainFlow*>(this)) {}

MeetingMainFlow::~MeetingMainFlow() {
  *self_ = nullptr;
  stopFailureTimer();
}

std::function<void()> MeetingMainFlow::WhileAlive(std::function<void(MeetingMainFlow&)> fn) {
  std::weak_ptr<MeetingMainFlow*> weak = self_;
  return [weak, fn = std::move(fn)] {
    auto self = weak.lock();
    if (self && *self) fn(**self);
  };
}

AlertAction MeetingMainFlow::Button(const std::string& key, AlertAction::Style style, std::function<void()> fn) {
  AlertAction a;
  a.title = ports_.localize(key);
  a.style = style;
  a.handler = std::move(fn);
  return a;
}

// ---- room events

void MeetingMainFlow::onSilence(bool silent) {
  if (silent) {
    ports_.startSilence();
    ports_.setSilenceImage("voice_close");
  } else {
    ports_.stopSilence();
    ports_.setSilenceImage("voice_open");
  }
}

void MeetingMainFlow::onApplyMaster(int64_t value) {
  switch (value) {
    case 2:
      onAskforMainSpeakerMessageBox("askformainspeakerMessage");
      break;
    case 1:
      ports_.showHUD(ports_.localize("waitformainspeakerright"));
      break;
    case 0:
      ports_.showHUD(ports_.localize("noapplicationforpermission"));
      break;
    default:
      break;
  }
}

void MeetingMainFlow::onAskforMainSpeakerMessageBox(const std::string& key) {
  AlertContent alert;
  alert.title = ports_.localize("AlertViewTitleInfo");
  alert.message = ports_.localize(key);
  alert.actions.push_back(Button("Cancel", AlertAction::Style::kDefault, nullptr));
  // Both buttons keep the default style; Esc is the Cancel, which does nothing.
  alert.actions.back().escapes = true;
  alert.actions.push_back(Button("Presenter", AlertAction::Style::kDefault,
                                 WhileAlive([](MeetingMainFlow& f) { f.ports_.applyMaster(); })));
  ports_.presentAlert(std::move(alert));
}

namespace {

// A text with its one "%@" filled in (a text without one stays as it is).
std::string FillIn(std::string format, const std::string& argument) {
  const size_t at = format.find("%@");
  if (at != std::string::npos) format.replace(at, 2, argument);
  return format;
}

}  // namespace

shell::AlertContent MeetingMainFlow::AccessAlert(const std::string& titleKey) {
  AlertContent alert;
  alert.title = ports_.localize(titleKey);
  // Cancel: this version of the app does not check again.
  alert.actions.push_back(Button("Cancel", AlertAction::Style::kDefault, WhileAlive([](MeetingMainFlow& f) {
                                   f.defaults_.SetString(kShouldTipAccessKey, f.ports_.bundleVersion());
                                 })));
  // Both buttons keep the default style; Esc is the Cancel.
  alert.actions.back().escapes = true;
  alert.actions.push_back(Button("go to settings", AlertAction::Style::kDefault,
                                 WhileAlive([](MeetingMainFlow& f) { f.ports_.openSettings(); })));
  return alert;
}

void MeetingMainFlow::onMicrophoneAccessLost() { ports_.presentAlert(AccessAlert("cannot assess to mic")); }

// Over whatever the screen presents (which goes first).
void MeetingMainFlow::onCameraAccessLost() { ports_.presentAlertOnTop(AccessAlert("AppCannotAccessYourCamera")); }

void MeetingMainFlow::onUserDataStateText(const std::optional<std::string>& text) {
  if (text) ports_.showHUD(*text);
}

void MeetingMainFlow::onNetworkSettingTips(int64_t value) {
  auto okAlert = [this](const std::string& key) {
    AlertContent alert;
    alert.message = ports_.localize(key);
    alert.actions.push_back(Button("Ok", AlertAction::Style::kCancel, nullptr));
    ports_.presentAlert(std::move(alert));
  };
  switch (value) {
    case 1:
      okAlert("NetworkConfig_NeverHint");
      break;
    case 2:
      ports_.showTip(ports_.localize("WiFi&WWANSwitchToWWAN"), 3.0);
      break;
    case 3:
      okAlert("WiFiEnterWithWWAN");
      break;
    case 4: {
      // The leaving alert stands: the room is being left anyway.
      if (leaveMeetingRoomAlert_ != 0) break;
      AlertContent alert;
      alert.message = ports_.localize("WiFiSwitchToWWAN");
      alert.actions.push_back(Button("Ok", AlertAction::Style::kDefault, WhileAlive([](MeetingMainFlow& f) {
                                       f.defaults_.SetInteger(kNetworkSettingKey, 1);
                                     })));
      alert.actions.push_back(Button("Cancel", AlertAction::Style::kCancel,
                                     WhileAlive([](MeetingMainFlow& f) { f.ports_.setNetworkSettingReceive(false); })));
      ports_.presentAlert(std::move(alert));
      break;
    }
    case 5:
      ports_.showTip(ports_.localize("WWANSwithToWiFi"), 3.0);
      break;
    default:
      break;
  }
}

void MeetingMainFlow::onSession(int32_t state) {
  session_ = state;
  evaluateSession();
}

void MeetingMainFlow::onActive(bool active) {
  active_ = active;
  evaluateSession();
}

void MeetingMainFlow::evaluateSession() {
  // Acted on only in the foreground and while the room is not being left
  // for a closed room or a removal; the next change of the foreground state
  // looks at the latest session value again.
  if (!session_ || !active_ || leaveMeetingRoomAlert_ != 0 || left_) return;
  const int32_t s = *session_;
  if (s == 0) {
    if (sessionAlert_ != 0) return;
    AlertContent alert;
    alert.title = ports_.localize("AlertViewTitleInfo");
    alert.message = ports_.localize("NetworkReconnecting");
    alert.actions.push_back(
        Button("Ok", AlertAction::Style::kDefault, WhileAlive([](MeetingMainFlow& f) { f.sessionAlert_ = 0; })));
    sessionAlert_ = ports_.presentAlertOnTop(std::move(alert));
    return;
  }
  if (s != 1 && s != -1) return;
  if (sessionAlert_ != 0) {
    ports_.dismissAlert(sessionAlert_);
    sessionAlert_ = 0;
  }
  if (s == -1) {
    stopFailureTimer();
    failureTimer_ = ticks_.StartRepeating(kFailureAlertDelayMs, WhileAlive([](MeetingMainFlow& f) {
                                            f.stopFailureTimer();
                                            f.networkIsNotAvailabeleTips();
                                          }));
  }
}

void MeetingMainFlow::stopFailureTimer() {
  if (failureTimer_ == 0) return;
  ticks_.Stop(failureTimer_);
  failureTimer_ = 0;
}

void MeetingMainFlow::networkIsNotAvailabeleTips() {
  if (left_) return;
  AlertContent alert;
  alert.title = ports_.localize("AlertViewTitleInfo");
  alert.message = ports_.localize("NetworkFailedMsg");
  alert.actions.push_back(
      Button("iknow", AlertAction::Style::kDefault, WhileAlive([](MeetingMainFlow& f) { f.sendExit(); })));
  ports_.presentAlert(std::move(alert));
}

void MeetingMainFlow::onBluetoothState(int64_t state) {
  if (state == 2) ports_.showWindowTip(ports_.localize("BluetoothDisconnected"));
}

// ---- leaving

void MeetingMainFlow::presentExitAlert() {
  AlertContent alert;
  alert.title = ports_.localize("ConfirmExitConf");
  alert.actions.push_back(
      Button("v2_Exit", AlertAction::Style::kDestructive, WhileAlive([](MeetingMainFlow& f) { f.exitActionClick(); })));
  alert.actions.push_back(Button("Cancel", AlertAction::Style::kCancel, nullptr));
  ports_.presentAlert(std::move(alert));
  ports_.postEvent("quit_meeting");
}

void MeetingMainFlow::sendExit() { ports_.sendExit(); }

void MeetingMainFlow::exitActionClick() {
  ports_.sendExit();
  urlLoginCleanUp();
}

void MeetingMainFlow::urlLoginCleanUp() {
  if ((delegate_.openWithUrl || delegate_.openByLink) && ports_.urlLoginWithUnregister()) ports_.clearMark();
}

void MeetingMainFlow::needLeaveMeetingRoomTips(const std::string& key) {
  AlertContent alert;
  alert.title = ports_.localize("AlertViewTitleInfo");
  alert.message = ports_.localize(key);
  alert.actions.push_back(Button("iknow", AlertAction::Style::kCancel, WhileAlive([](MeetingMainFlow& f) {
                                   f.quitMeetingRoom();
                                   f.urlLoginCleanUp();
                                 })));
  leaveMeetingRoomAlert_ = ports_.presentAlert(std::move(alert));
  // An alert that could not be shown still suppresses the others: the room
  // is being left.
  if (leaveMeetingRoomAlert_ == 0) leaveMeetingRoomAlert_ = UINT64_MAX;
}

void MeetingMainFlow::quitMeetingRoomWithComplete(std::function<void()> complete) {
  quitMeetingRoomComplete_ = std::move(complete);
  if (sessionAlert_ != 0) {
    ports_.dismissAlert(sessionAlert_);
    sessionAlert_ = 0;
  }
  if (rollCall_) rollCall_->teardown();
  if (leaveMeetingRoomAlert_ != 0 && leaveMeetingRoomAlert_ != UINT64_MAX) ports_.dismissAlert(leaveMeetingRoomAlert_);
  exitActionClick();
}

void MeetingMainFlow::paasOnlineReconnectFail() {
  // The names are read now: the message is shown after the screen is gone.
  const std::string title = ports_.localize("AlertViewTitleInfo");
  const std::string format = ports_.localize("paasDisconnectedTips");
  const std::string iknow = ports_.localize("iknow");
  // Run from screenDestroyed, while the ports still stand.
  Ports* ports = &ports_;
  quitMeetingRoomWithComplete([ports, title, format, iknow, name = ports_.userName()] {
    AlertContent alert;
    alert.title = title;
    alert.message = FillIn(format, name);
    AlertAction cancel;
    cancel.title = iknow;
    cancel.style = AlertAction::Style::kCancel;
    alert.actions.push_back(std::move(cancel));
    ports->presentAlertOnTop(std::move(alert));
  });
}

void MeetingMainFlow::quitMeetingRoom() {
  // One teardown per screen: a second exit value (a leaving alert's button
  // after a network failure's, say) would leave the room and destroy the
  // services a second time.
  if (left_) return;
  left_ = true;
  // Released as this returns, when nothing of the flow is read any more.
  const std::shared_ptr<void> hold = ports_.holdForTeardown();
  stopFailureTimer();
  if (sessionAlert_ != 0) {
    ports_.dismissAlert(sessionAlert_);
    sessionAlert_ = 0;
  }
  delegate_.isOnMeetingRoom = false;
  ports_.clearRunData();
  ports_.stopCapture();
  const bool roomList = ports_.hasRoomList();
  const bool reloginList = roomList && !ports_.publicLogin();
  if (reloginList) ports_.roomListSetIsRelogin();
  if (delegate_.isLogOut || !roomList) {
    ports_.route(kJoinRoute);
    ports_.presenceLogout();
  } else {
    ports_.popToPushController();
    if (ports_.cachedLoginType() == 2) ports_.restoreNetFeature();
  }
  if (reloginList) ports_.roomListRelogin();
  ports_.exitMeetingRoom();
  // The roll call's alert and countdown go with the room, so that nothing
  // holds the left screen.
  if (rollCall_) rollCall_->teardown();
  ports_.destroyMeetingInsideServices();
  ports_.forcePortrait();
  delegate_.shouldRotate = false;
}

void MeetingMainFlow::screenDestroyed() {
  if (!quitMeetingRoomComplete_) return;
  auto complete = std::move(quitMeetingRoomComplete_);
  quitMeetingRoomComplete_ = nullptr;
  complete();
}

}  // namespace room

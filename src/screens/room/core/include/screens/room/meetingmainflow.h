#pragma once
// The meeting screen's reactions that are neither layout nor roll call: the
// silence switch, the presenter application, lost device permissions, the
// network tips, the reconnecting alert and the network failure that follows
// a closed session, and every way out of the room from the request to the
// moment the screen is gone (the exit confirmation, the leaving alert of a
// closed room or a removed user, a reconnect failure of the service
// platform, the teardown and the completion run when the screen goes).
//
// The screen subscribes to the room, the app and the devices and forwards
// each value here; what the user sees and what reaches the room and the
// services goes through Ports. Main thread only; the 0.5 s wait after a
// closed session ticks on the given tick source.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "shell/globalmethods.h"
#include "shell/timers.h"

namespace platform {
class UserDefaults;
}

namespace shell {
class AppDelegate;
}

namespace room {

class QuickRollCall;

class MeetingMainFlow {
 public:
  // User-defaults keys.
  static constexpr const char* kShouldTipAccessKey = "shouldTipAccessInMainframe";
  static constexpr const char* kNetworkSettingKey = "configNetWorkSwith";
  // Where the teardown goes when there is no room list to go back to.
  static constexpr const char* kJoinRoute = "/popTo/JoinMeetingViewModel";
  // The wait between a closed session and the network-failure alert.
  static constexpr uint32_t kFailureAlertDelayMs = 500;

  class Ports {
   public:
    virtual ~Ports() = default;
    virtual std::string localize(const std::string& key) = 0;
    // Presents an alert on the screen, animated (the screen first closes an
    // alert it is already presenting); answers an id for dismissAlert.
    virtual uint64_t presentAlert(shell::AlertContent alert) = 0;
    // Presents an alert from the top-most visible screen, first closing
    // (without animation) whatever that screen presents.
    virtual uint64_t presentAlertOnTop(shell::AlertContent alert) = 0;
    // Closes a presented alert without animation; an id no longer shown
    // does nothing.
    virtual void dismissAlert(uint64_t id) = 0;
    // A transient tip over the screen's navigation view.
    virtual void showHUD(const std::string& text) = 0;
    // The base screen's timed tip.
    virtual void showTip(const std::string& text, double seconds) = 0;
    // A transient tip over the main window.
    virtual void showWindowTip(const std::string& text) = 0;
    virtual void postEvent(const std::string& name) = 0;

    // The room and its services.
    virtual void startSilence() = 0;
    virtual void stopSilence() = 0;
    // The tool bar's silence button's normal image.
    virtual void setSilenceImage(const std::string& name) = 0;
    // Sends the local user's presenter application to the room.
    virtual void applyMaster() = 0;
    // The room service's exit subject sends (the screen's subscription
    // runs quitMeetingRoom).
    virtual void sendExit() = 0;
    virtual void setNetworkSettingReceive(bool receive) = 0;
    // The running program's version text.
    virtual std::string bundleVersion() = 0;
    // The desktop has no per-app settings page: the alert only closes.
    virtual void openSettings() = 0;

    // Leaving.
    // The view model's clearing of the run information.
    virtual void clearRunData() = 0;
    // The video area stops the local camera.
    virtual void stopCapture() = 0;
    // The room list screen in the navigation stacks.
    virtual bool hasRoomList() = 0;
    virtual void roomListSetIsRelogin() = 0;
    virtual void roomListRelogin() = 0;
    // The signed-in server is the public service.
    virtual bool publicLogin() = 0;
    virtual void route(const std::string& url) = 0;
    virtual void presenceLogout() = 0;
    // Pops the navigation stack back to the screen the room was opened
    // from, animated; nothing when there is none.
    virtual void popToPushController() = 0;
    // The cached login's user login type (2: a join by room number without
    // an account); none when nothing is cached.
    virtual std::optional<int64_t> cachedLoginType() = 0;
    virtual void restoreNetFeature() = 0;
    virtual void exitMeetingRoom() = 0;
    // Destroys the room services (data area, audio and video, users, room,
    // network use, peripherals).
    virtual void destroyMeetingInsideServices() = 0;
    virtual void forcePortrait() = 0;
    // The URL login was made without registration.
    virtual bool urlLoginWithUnregister() = 0;
    // Clears the URL-login marks and records.
    virtual void clearMark() = 0;
    // The signed-in user's name.
    virtual std::string userName() = 0;
    // Holds the screen (and so these ports and the flow) for the length of
    // the teardown: going back closes the screens above the one gone back
    // to, this one among them, while the teardown still has steps to run.
    virtual std::shared_ptr<void> holdForTeardown() { return nullptr; }
  };

  // Everything given outlives the flow. rollCall may be null.
  MeetingMainFlow(Ports& ports, shell::AppDelegate& delegate, platform::UserDefaults& defaults,
                  QuickRollCall* rollCall, shell::TickSource& ticks = shell::MainLoopTickSource::Main());
  ~MeetingMainFlow();
  MeetingMainFlow(const MeetingMainFlow&) = delete;
  MeetingMainFlow& operator=(const MeetingMainFlow&) = delete;

  // ---- room events
  // Each later value of the room's silence (every assignment, also of the
  // value it had).
  void onSilence(bool silent);
  // The outcome of a presenter request: 2 may apply, 1 pending, 0 may not.
  void onApplyMaster(int64_t value);
  void onAskforMainSpeakerMessageBox(const std::string& key);
  // A permission turned off.
  void onMicrophoneAccessLost();
  void onCameraAccessLost();
  // A presenter-state text of a user of the room (none: nothing).
  void onUserDataStateText(const std::optional<std::string>& text);
  // The network service's tip value.
  void onNetworkSettingTips(int64_t value);
  // The session (0 reconnecting, 1 reconnected, -1 closed) and the app's
  // foreground state (true until told otherwise).
  void onSession(int32_t state);
  void onActive(bool active);
  void networkIsNotAvailabeleTips();
  // The Bluetooth state (2: switched off after having been on).
  void onBluetoothState(int64_t state);

  // ---- leaving
  void presentExitAlert();
  void exitActionClick();
  // The teardown, for each value of the room's exit subject; it runs once.
  void quitMeetingRoom();
  // The room was closed ("ConfRoomIsClosed") or the user removed
  // ("UserHasKicked"): the room is left once the user has read why.
  void needLeaveMeetingRoomTips(const std::string& key);
  // Leaves and runs complete once the screen is gone (a later request
  // replaces an earlier block).
  void quitMeetingRoomWithComplete(std::function<void()> complete);
  // The service platform gave up reconnecting.
  void paasOnlineReconnectFail();
  // The screen is going: runs the completion, if any.
  void screenDestroyed();

  bool hasSessionAlert() const { return sessionAlert_ != 0; }
  bool hasLeaveAlert() const { return leaveMeetingRoomAlert_ != 0; }
  bool left() const { return left_; }
  bool failureAlertPending() const { return failureTimer_ != 0; }

 private:
  void evaluateSession();
  void sendExit();
  shell::AlertContent AccessAlert(const std::string& titleKey);
  void urlLoginCleanUp();
  void stopFailureTimer();
  shell::AlertAction Button(const std::string& key, shell::AlertAction::Style style, std::function<void()> fn);
  // A block that runs fn on this flow while it lives and does nothing
  // after it is gone (alert buttons and ticks may outlive it).
  std::function<void()> WhileAlive(std::function<void(MeetingMainFlow&)> fn);

  Ports& ports_;
  shell::AppDelegate& delegate_;
  platform::UserDefaults& defaults_;
  QuickRollCall* rollCall_;
  shell::TickSource& ticks_;
  std::optional<int32_t> session_;
  bool active_ = true;
  uint64_t sessionAlert_ = 0;
  uint64_t leaveMeetingRoomAlert_ = 0;
  uint64_t failureTimer_ = 0;
  bool left_ = false;
  std::function<void()> quitMeetingRoomComplete_;
  std::shared_ptr<MeetingMainFlow*> self_;
};

}  // namespace room

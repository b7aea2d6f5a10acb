// The foreground and background transitions and the termination.
#include "platform/reactive/behaviorsubject.h"
#include "platform/reactive/subject.h"
#include "shell/app/launch.h"
#include "shell/appdelegate.h"

namespace shell::app {

void AppLaunch::didEnterBackground() {
  delegate_.isAppActived = false;
  ports_.postNotification(kChangeToBackground);
  // signalActive is created in didFinishLaunching, hence the test.
  if (delegate_.signalActive) delegate_.signalActive->OnNext(false);
}

void AppLaunch::willEnterForeground() {
  delegate_.isAppActived = true;
  ports_.postNotification(kChangeToForeground);
  if (delegate_.signalActive) delegate_.signalActive->OnNext(true);
  // removeSignInNotifications clears this flag, so it is tested first and the signal goes out once
  // for each time the flag was set.
  if (delegate_.isSignInNotification) {
    removeSignInNotifications();
    // The room screen then shows its roll-call prompt.
    if (delegate_.signInActive) delegate_.signInActive->OnNext(platform::reactive::Unit{});
  }
}

void AppLaunch::willTerminate() {
  // Undoes the stage the session has reached before the shared parts are shut down; other steps
  // have nothing to cancel here.
  switch (ports_.appStep()) {
    case 1:  // logging in
      ports_.cancelLogin();
      ports_.cancelEnter();
      break;
    case 3:  // starting up a room
      ports_.cancelStartupRoom();
      break;
    case 4:  // in a room
      ports_.exitMeetingRoom();
      break;
    default:
      break;
  }
  ports_.frontManagerExit();
  ports_.presenceLogout();
  // presenceLogout reaches the online manager through the data container, so the release comes
  // after it.
  ports_.releaseDataContainer();
  ports_.stopCrashReporter();
  removeSignInNotifications();
}

void AppLaunch::removeSignInNotifications() {
  // With no sign-in notification pending, the delivered notifications are left alone.
  if (!delegate_.isSignInNotification) return;
  delegate_.isSignInNotification = false;
  ports_.removeDeliveredNotifications();
}

void AppLaunch::disableIdleTimer() {
  ports_.setIdleTimerDisabled(false);
  ports_.setIdleTimerDisabled(true);
}

}  // namespace shell::app

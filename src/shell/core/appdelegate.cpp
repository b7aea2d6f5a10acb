/*
 * Controls how the app-wide delegate is created, moved and ended, so that subscribers of
 * signalActive and signInActive are told when their subject goes away. The destructor and the move
 * assignment both go through CompleteSubjects. Shared hands out a single instance that is never
 * deleted, so its destructor does not run at exit.
 */
#include "shell/appdelegate.h"

#include <utility>

#include "bridge/loginstateadaptors.h"
#include "shell/contactcallport.h"
#include "platform/reactive/behaviorsubject.h"
#include "platform/reactive/subject.h"

namespace shell {

AppDelegate::AppDelegate() = default;

AppDelegate::~AppDelegate() { CompleteSubjects(); }

AppDelegate::AppDelegate(AppDelegate&&) noexcept = default;

// Members are moved one by one, so a new field has to be added here too or assignment will drop
// it. Without the self-assignment test, the delegate would complete subjects it goes on using.
AppDelegate& AppDelegate::operator=(AppDelegate&& other) noexcept {
  if (this == &other) return *this;
  // The replaced subjects end as they would with their delegate.
  CompleteSubjects();
  window = std::move(other.window);
  loginRootViewController = std::move(other.loginRootViewController);
  url = std::move(other.url);
  openWithUrl = other.openWithUrl;
  openByLink = other.openByLink;
  openByLinkMD5 = other.openByLinkMD5;
  openByApps = other.openByApps;
  isAppActived = other.isAppActived;
  cleanedDataBeforeURLLogin = other.cleanedDataBeforeURLLogin;
  shouldRotate = other.shouldRotate;
  isLogOut = other.isLogOut;
  isSignInNotification = other.isSignInNotification;
  isOnMeetingRoom = other.isOnMeetingRoom;
  doNotDisturbInMeeting = other.doNotDisturbInMeeting;
  contactCallViewModel = std::move(other.contactCallViewModel);
  noneConfStateAdaptor = std::move(other.noneConfStateAdaptor);
  signalActive = std::move(other.signalActive);
  signInActive = std::move(other.signInActive);
  return *this;
}

void AppDelegate::CompleteSubjects() {
  if (signalActive) signalActive->OnCompleted();
  if (signInActive) signInActive->OnCompleted();
}

AppDelegate& AppDelegate::Shared() {
  static AppDelegate* delegate = new AppDelegate();  // lives for the process
  return *delegate;
}

}  // namespace shell

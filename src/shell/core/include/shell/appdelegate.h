#pragma once
// The application delegate's state: the process-wide flags that tell
// whether a user is signed in, whether the app is in the foreground, whether
// it is in a room and how it was opened, and the two subjects screens follow
// for the foreground state and a pending roll-call. The launch fills it, the
// transitions change it, the services and screens read and set it directly.
// Nothing here is persisted. Main thread only.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

namespace platform::reactive {
template <typename T>
class BehaviorSubject;
template <typename T>
class Subject;
struct Unit;
}  // namespace platform::reactive

namespace bridge {
class NoneStateAdaptor;
}

namespace shell {

class ContactCallPort;

// The window's interface orientations, as masks.
enum InterfaceOrientationMask : uint32_t {
  kOrientationMaskPortrait = 2,
  // Portrait, landscape left and landscape right.
  kOrientationMaskAllButUpsideDown = 26,
};

class AppDelegate {
 public:
  AppDelegate();
  // Completes signalActive and signInActive.
  ~AppDelegate();
  // Moving hands over the subjects (the moved-from delegate completes
  // nothing); a whole new state is made by assigning a new delegate.
  AppDelegate(AppDelegate&&) noexcept;
  AppDelegate& operator=(AppDelegate&&) noexcept;
  AppDelegate(const AppDelegate&) = delete;
  AppDelegate& operator=(const AppDelegate&) = delete;

  // The delegate of the process, made on first use.
  static AppDelegate& Shared();

  // The app's one window and the navigation controller whose root is the
  // sign-in root screen: opaque handles the window program sets.
  std::shared_ptr<void> window;
  std::shared_ptr<void> loginRootViewController;

  // The last URL the app was opened with.
  std::optional<std::string> url;
  bool openWithUrl = false;
  bool openByLink = false;
  // The URL login's user password is in digest form.
  bool openByLinkMD5 = false;
  // Opened from a social sign-in callback.
  bool openByApps = false;
  bool isAppActived = true;
  // The clean-up before a URL-scheme login has finished.
  bool cleanedDataBeforeURLLogin = true;
  // In-room screens may rotate.
  bool shouldRotate = false;
  bool isLogOut = true;
  // A roll-call local notification is pending.
  bool isSignInNotification = false;
  bool isOnMeetingRoom = false;
  // Refuse contact calls while in a room (memory only).
  bool doNotDisturbInMeeting = true;
  bool isDoNotDisturbInMeeting() const { return doNotDisturbInMeeting; }

  // The contact-call view model of the process (the calls screens
  // implement it); set by the service-platform login, null otherwise.
  std::shared_ptr<ContactCallPort> contactCallViewModel;
  // The adaptor of conference state 0, made by the launch.
  std::shared_ptr<bridge::NoneStateAdaptor> noneConfStateAdaptor;

  // The foreground state; a new subscriber gets the latest value at once.
  // Made (and sent YES) by the launch; null before.
  std::shared_ptr<platform::reactive::BehaviorSubject<bool>> signalActive;
  // Fires when the app returns to the foreground while a roll-call
  // notification is pending. Made by the launch; null before.
  std::shared_ptr<platform::reactive::Subject<platform::reactive::Unit>> signInActive;

  // Portrait, landscape left and right while shouldRotate, else portrait.
  uint32_t supportedOrientations() const {
    return shouldRotate ? kOrientationMaskAllButUpsideDown : kOrientationMaskPortrait;
  }

 private:
  void CompleteSubjects();
};

}  // namespace shell

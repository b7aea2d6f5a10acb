#pragma once
// The application's launch, its foreground and background transitions and
// its termination. AppLaunch runs the steps in their fixed order over
// LaunchPorts, everything outside it; SystemLaunchPorts gives the parts the
// bridge, the services and diagnostics provide, and the window program
// derives from it for the parts of its window and screens. Main thread
// only.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace bridge {
class NoneStateAdaptor;
class NoneStateDelegate;
struct tagOEMInfoObj;
}  // namespace bridge

namespace platform {
class MainLoop;
class NotificationCenter;
class UserDefaults;
}  // namespace platform

namespace shell {
class AppDelegate;
}

namespace shell::app {

class URLLogin;

// Notifications of the transitions.
inline constexpr char kChangeToBackground[] = "changeToBackground";
inline constexpr char kChangeToForeground[] = "changeToForeground";
// The user default of the version whose guide was shown.
inline constexpr char kBundleVersionKey[] = "CFBundleVersion";
// The analytics event of each launch.
inline constexpr char kLaunchEvent[] = "launch";
// The idle timer's period.
inline constexpr double kIdleTimerSeconds = 15.0;

// One page of the new-version guide.
struct GuidePage {
  std::string image;
  std::string title;
  std::string detail;
};

struct GuideModel {
  std::vector<GuidePage> pages;
  int pageCount = 0;
  std::string buttonTitle;
  // Run when the guide's button is pressed.
  std::function<void()> buttonBlock;
};

// The shared loading view's look.
struct LoadingViewStyle {
  int showMode = 1;
  double red = 15 / 255.0, green = 126 / 255.0, blue = 211 / 255.0, alpha = 1;
  double bubbleWidth = 8, bubbleHeight = 8;
  double animationDuration = 2.5;
  double loadingRadius = 16;
};

// What the analytics agent is started with.
struct AnalyticsStart {
  std::string appKey;
  int32_t policy = 0;
  std::string serverUrl;
  std::string appVersion;
  bool handleException = false;
};

enum class ReachabilityStatus { kUnknown, kNotReachable, kMobile, kWiFi };
// Not reachable is the only status without network.
inline bool NetStateForReachability(ReachabilityStatus s) { return s != ReachabilityStatus::kNotReachable; }

// Everything the launch, the transitions and the termination reach.
class LaunchPorts {
 public:
  virtual ~LaunchPorts() = default;

  // ---- the window and its screens (the window program)
  virtual void setStatusBarPortrait() = 0;
  virtual void createWindow(const std::string& backgroundColour) = 0;
  virtual void registerRoutes() = 0;
  virtual void createSignInRoot() = 0;
  // Makes the sign-in navigation controller the window's root; shows the
  // window.
  virtual void showSignInRoot() = 0;
  // Hides the sign-in controller's bar, makes a guide screen with the model
  // the window's root; shows the window.
  virtual void showGuide(GuideModel model) = 0;
  virtual void pushPrivacyHint() = 0;
  virtual void styleLoadingView(const LoadingViewStyle& style) = 0;
  virtual void setIdleTimerDisabled(bool disabled) = 0;
  // The screen instances the termination unwinds (skipped when absent).
  virtual void cancelLogin() = 0;
  virtual void cancelEnter() = 0;
  virtual void cancelStartupRoom() = 0;

  // ---- strings and global methods
  // Whether a preferred language is one of the supported ones.
  virtual bool supportCurrentLanguage() = 0;
  virtual void switchLanguage(const std::string& code) = 0;
  virtual std::string localizedString(const std::string& key) = 0;
  virtual bool readOemInfo(bridge::tagOEMInfoObj* oem) = 0;
  virtual std::string appKey() = 0;
  virtual std::string analyticsLink() = 0;
  virtual std::string productVersion() = 0;

  // ---- the platform, the bridge, the services and diagnostics
  virtual uint32_t appLogLevel() = 0;
  virtual void setLogLevel(uint32_t level) = 0;
  virtual void registerNotification() = 0;
  virtual void removeDeliveredNotifications() = 0;
  virtual void postNotification(const std::string& name) = 0;
  virtual std::string documentsFolder() = 0;
  virtual void setLocalDirPath(const std::string& path) = 0;
  virtual bool initDataContainer() = 0;
  virtual std::string analyticsDeviceId() = 0;
  virtual void setDeviceID(const std::string& id) = 0;
  virtual std::shared_ptr<bridge::NoneStateAdaptor> makeNoneStateAdaptor() = 0;
  virtual void redirectLogToDocumentFolder() = 0;
  // Calls fn every period for the life of the ports.
  virtual void scheduleRepeating(double seconds, std::function<void()> fn) = 0;
  // The running program's version text (empty when unknown).
  virtual std::string bundleVersion() = 0;
  // Writes the OEM record into the client configuration unless it is equal.
  virtual void syncOemInfo(const bridge::tagOEMInfoObj& oem) = 0;
  virtual void initFrontManager() = 0;
  virtual void checkLocalConfig() = 0;
  virtual void setNetState(bool reachable) = 0;
  virtual void startReachability(std::function<void(ReachabilityStatus)> onChange) = 0;
  virtual void startAnalytics(const AnalyticsStart& start) = 0;
  virtual void startCrashReporter() = 0;
  virtual void stopCrashReporter() = 0;
  virtual void postEvent(const std::string& name) = 0;
  virtual void crashUpload() = 0;
  // The conference core's application step.
  virtual int appStep() = 0;
  virtual void exitMeetingRoom() = 0;
  virtual void frontManagerExit() = 0;
  virtual void presenceLogout() = 0;
  virtual void releaseDataContainer() = 0;
};

class AppLaunch {
 public:
  // Both outlive the object.
  AppLaunch(AppDelegate& delegate, LaunchPorts& ports, platform::UserDefaults& defaults);

  // The launch sequence; answers true.
  bool didFinishLaunching();
  void didEnterBackground();
  void willEnterForeground();
  // Unwinds the conference step in progress and releases the core.
  void willTerminate();
  // Only while a roll-call notification is pending: clears the mark and
  // removes the delivered notifications.
  void removeSignInNotifications();
  // Off and at once on again.
  void disableIdleTimer();

 private:
  void CheckNewVersion();

  AppDelegate& delegate_;
  LaunchPorts& ports_;
  platform::UserDefaults& defaults_;
};

}  // namespace shell::app

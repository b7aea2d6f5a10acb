#pragma once
// The launch's ports of the window program: the system's parts (the
// engine, the services, diagnostics) with the window and its screens on the
// UI layer, and the screens the URL login reaches.
#include <functional>
#include <memory>
#include <string>

#include "shell/app/systemports.h"
#include "shell/app/urllogin.h"

namespace platform::ui {
class ViewController;
}  // namespace platform::ui

namespace platform::ui {
class AppWindow;
class NavigationController;
class TabBarController;
}  // namespace platform::ui

namespace signin::views {
class LoginRootViewController;
}

namespace shell::window {

class WindowMeeting;

struct WindowPortsOptions {
  // The window's size (0: the default size for the screen).
  int width = 0;
  int height = 0;
  // The window's icon file (none when empty).
  std::string iconPath;
  // CA certificates (PEM) the web client trusts besides the system's.
  std::string webCa;
};

// The shared utilities reach the window: the global methods' alerts in it,
// links and the clipboard through the desktop, texts (theirs and the
// screens') from the string tables; the room watermark's configurator.
void InstallWindowServices();

// URLLoginScreens comes first: the system ports take this object as their
// screens while they are made.
class WindowLaunchPorts : public app::URLLoginScreens, public app::SystemLaunchPorts {
 public:
  // Every reference outlives the object.
  WindowLaunchPorts(AppDelegate& delegate, WindowMeeting& meeting, app::SystemPortsOptions options,
                    WindowPortsOptions window);
  ~WindowLaunchPorts() override;

  // The window once createWindow ran (null before).
  platform::ui::AppWindow* window() const;
  // The sign-in navigation controller and its root, once createSignInRoot ran.
  platform::ui::NavigationController* signInNavigation() const;
  signin::views::LoginRootViewController* signInRoot() const;
  // The home tab bar once an account signed in (null otherwise).
  platform::ui::TabBarController* home() const;
  // Makes the home screen the window's root (a sign-in succeeded).
  void showHome();
  // A screen the routes know by its controller's class name (none when no
  // factory makes it), as the screens that push it make it.
  std::shared_ptr<platform::ui::ViewController> makeScreen(const std::string& controllerClassName);
  // The window is being closed by the user or the program (once).
  void setOnClose(std::function<void()> onClose);
  // Brings the window forward (a later `korvana` without a URL).
  void raiseWindow();
  // The window's transitions go to the launch: minimised to the
  // background, restored to the foreground, focus to the delegate's active
  // flag. Call once the window exists (after didFinishLaunching).
  void attachLifecycle(app::AppLaunch& launch);
  // Runs once, on the main loop, after the new-version guide's button has
  // taken the window to the sign-in root (not when a link replaced the
  // guide).
  void setOnGuideStarted(std::function<void()> next);
  // Drops the window and its screens (before the application goes).
  void closeWindow();

  // ---- LaunchPorts: the window and its screens
  void setStatusBarPortrait() override {}
  void createWindow(const std::string& backgroundColour) override;
  void registerRoutes() override;
  void createSignInRoot() override;
  void showSignInRoot() override;
  void showGuide(app::GuideModel model) override;
  void styleLoadingView(const app::LoadingViewStyle& style) override;
  void setIdleTimerDisabled(bool disabled) override;
  void cancelLogin() override;
  void cancelEnter() override;
  void cancelStartupRoom() override;
  void removeDeliveredNotifications() override;
  void initFrontManager() override;
  bool initDataContainer() override;
  void releaseDataContainer() override;
  // Leaving the room also leaves the stand-in's meeting.
  void exitMeetingRoom() override;
  uint64_t meetingStep() override;

  // ---- URLLoginScreens
  bool windowShowsGuide() override;
  void roomListLoginOut() override;
  void afterSignOut(std::function<void()> next) override;
  void route(const std::string& path) override;
  bool topIsSignInRoot() override;
  void autoSignUp() override;

 private:
  // Takes the meeting's screen off the stack at once (its video device and
  // renders go while the engine still runs): before the meeting stops
  // without the screen's own leaving.
  void dropRoomScreen();
  // Leaves the room the window is in (its screen off first), told as "left
  // the room"; nothing out of a room.
  void leaveRoom();

  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace shell::window

#pragma once
// The questions every screen asks of the window: which window and which
// controller to show something on, and the app's one progress overlay
// (busy and transient text), the enter-meeting loading view and the screen
// the user sees.
#include <functional>
#include <memory>
#include <string>

#include "platform/reactive/observable.h"
#include "platform/reactive/subject.h"

class QColor;
class QLabel;
class QWidget;

namespace platform::ui {
class AppWindow;
class ProgressOverlay;
class ViewController;
}  // namespace platform::ui

namespace shell::views {

class BaseViewController;

// The enter-meeting loading view (the room screen's): shown over a view
// with a text while a room is entered.
class EnterLoadingView {
 public:
  virtual ~EnterLoadingView() = default;
  virtual void startLoading(const std::string& content, QWidget* inView) = 0;
  virtual void stopLoading() = 0;
  // Turns the view's Cancel off until it is stopped or shown afresh (once
  // the start-up can no longer be cancelled).
  virtual void disableCancel() = 0;
  // One value each time Cancel is touched; lives as long as the process.
  virtual platform::reactive::Subject<platform::reactive::Unit>& onCancel() = 0;
  // Esc's way: touches Cancel while the view shows with Cancel on; false
  // otherwise.
  virtual bool cancelIfShowing() { return false; }
};

// Until the room screen gives its own: a busy overlay with the text.
class EnterLoadingViewStandIn : public EnterLoadingView {
 public:
  EnterLoadingViewStandIn();
  ~EnterLoadingViewStandIn() override;
  void startLoading(const std::string& content, QWidget* inView) override;
  void stopLoading() override;
  // The stand-in has no Cancel button: the flag only records the request,
  // and tests send on onCancel themselves.
  void disableCancel() override;
  platform::reactive::Subject<platform::reactive::Unit>& onCancel() override;
  bool loading() const;
  bool cancelDisabled() const;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

class AppAdditions {
 public:
  // The app's window: the active one, else the first (the main window).
  static platform::ui::AppWindow* mainWindow();
  // The root of the app delegate's window.
  static std::shared_ptr<platform::ui::ViewController> windowRoot();
  // What the root presents, else the root; without a root, mainWindow's.
  static platform::ui::ViewController* alertWindowVC();

  // The one progress overlay, or none.
  static platform::ui::ProgressOverlay* hud();
  // Any thread: the interface work runs on the main thread and is waited
  // for (at most 5 s from another thread).
  static void showBusyHUD(QWidget* view = nullptr, const std::string& title = std::string());
  // The busy overlay of a wait the user may end: its Cancel button and Esc
  // run onCancel (on the main thread, once); the caller then stops it.
  static void showBusyHUD(QWidget* view, const std::string& title, std::function<void()> onCancel);
  // Esc's way: runs the cancel of a showing busy overlay that has one;
  // false when none shows.
  static bool cancelBusyHUD();
  static void stopBusyHUD(bool animated = true);
  static void hideHUD(bool animated);
  // A transient text overlay (main thread): white text on black at 70%,
  // margin 10, takes no clicks, hides itself after 3 s.
  static void showHUDAddTo(QWidget* view, const std::string& tip);
  static constexpr double kTipSeconds = 3.0;

  // Remembers topVC as the enter screen, stops the busy overlay and shows
  // the enter-meeting loading view over the view (default: alertWindowVC's).
  static void showEnterInfomation(QWidget* view, const std::string& content);
  // Stops it and shows the enter screen's status bar again.
  static void stopEnterInfo();
  static void SetEnterLoadingView(std::shared_ptr<EnterLoadingView> view);
  static EnterLoadingView& enterLoadingView();
  static std::shared_ptr<BaseViewController> enterScreen();

  // The controller the user sees (the presented chain's end, a tab
  // container's selection, a navigation controller's visible screen).
  static std::shared_ptr<platform::ui::ViewController> currentController();
  // The global methods' variant: from the window's root through presented
  // screens, navigation stacks and selected tabs; under an alert, the
  // screen presenting it; a screen reached that has children answers its
  // last child.
  static std::shared_ptr<platform::ui::ViewController> currentViewController();

  // A label in the system font of that size (pixels) and colour.
  static QLabel* createLabel(double fontSize, const QColor& textColor);
};

}  // namespace shell::views

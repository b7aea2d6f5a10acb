#pragma once
// The app's one window: its client area is the screen the screens are laid
// out for (logical pixels), holding the root controller's view; presented
// screens, alerts and overlays are layers inside it. Titled "Korvana" with
// the current screen's title after it, with the app's icon and the desktop
// class "korvana"; 480x800 (less on small screens), resizable. It tells a
// lifecycle receiver when it is minimised (background) and focused (active).
#include <functional>
#include <memory>
#include <string>

#include <QSize>
#include <QWidget>

namespace platform::ui {

class ViewController;

// What the app's lifecycle receives from the window.
struct LifecycleCallbacks {
  std::function<void(bool background)> backgroundChanged;
  std::function<void(bool active)> activeChanged;
};

class AppWindow : public QWidget {
 public:
  AppWindow();
  ~AppWindow() override;

  // Application-wide settings of the window app: name and desktop file
  // "korvana", the icon, the default font (DejaVu Sans, 14 px). Call once
  // after the QApplication exists.
  static void ConfigureApplication();
  // The window's size on a screen of the given available size: 480x800,
  // scaled down (keeping the ratio) to fit 90% of the screen.
  static QSize DefaultSize(const QSize& available);
  // The latest window made (the app's main window), or none.
  static AppWindow* Main();

  void setRootViewController(const std::shared_ptr<ViewController>& root);
  const std::shared_ptr<ViewController>& rootViewController() const { return root_; }

  void setLifecycleCallbacks(LifecycleCallbacks callbacks) { lifecycle_ = std::move(callbacks); }
  bool isBackground() const { return background_; }
  bool isActive() const { return active_; }

  // Re-reads the current screen's title.
  void updateTitle();
  // "Korvana" or "Korvana - <title>".
  static std::string TitleFor(const std::string& screenTitle);

 protected:
  void resizeEvent(QResizeEvent* e) override;
  void changeEvent(QEvent* e) override;
  void showEvent(QShowEvent* e) override;

 private:
  std::shared_ptr<ViewController> root_;
  LifecycleCallbacks lifecycle_;
  bool background_ = false;
  bool active_ = false;
  bool rootShown_ = false;
};

// The screen the user sees, from a root: the chain of presented screens to
// its end, then a tab container's selected screen, then a navigation
// container's visible screen.
std::shared_ptr<ViewController> CurrentController(const std::shared_ptr<ViewController>& root);

}  // namespace platform::ui

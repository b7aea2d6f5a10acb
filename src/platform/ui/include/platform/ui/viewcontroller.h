#pragma once
// Screens of the one window: a view controller owns a widget tree (its view,
// made on first use), goes through load and appearance steps, may embed
// child controllers, and presents other controllers as layers inside the
// window (never as top-level windows). Navigation and tab containers are
// controllers too. Main thread only.
#include <QColor>
#include <QPixmap>
#include <QPointer>
#include <QRect>
#include <QWidget>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QAbstractButton;
class QFont;

namespace platform::ui {

class NavigationController;
class TabBarController;
class NavigationBar;
class PresentationLayer;

// How a presented controller is placed: by default over the whole window
// with no mask; a caller may give the frame (window coordinates) and a mask
// colour drawn over the rest, and what a tap on the mask does.
struct PresentOptions {
  bool hasFrame = false;
  QRect frame;
  QColor mask = QColor(0, 0, 0, 0);
  std::function<void()> onMaskTap;
};

class ViewController : public std::enable_shared_from_this<ViewController> {
 public:
  ViewController();
  virtual ~ViewController();
  ViewController(const ViewController&) = delete;
  ViewController& operator=(const ViewController&) = delete;

  // The view, loaded on first use: loadView, viewDidLoad, then the
  // after-load step (viewDidLoadFinished) of the class families.
  QWidget* view();
  bool isViewLoaded() const;

  const std::string& title() const { return title_; }
  void setTitle(const std::string& title);
  // What the back button of the next screen pushed over this one shows;
  // unset: this screen's title.
  void setBackButtonTitle(const std::string& title);
  const std::string& backButtonTitle() const;
  // A widget at the right (or left) of the navigation bar while this screen
  // is on top; the controller keeps it.
  void setRightBarWidget(QWidget* widget);
  void setLeftBarWidget(QWidget* widget);
  QWidget* rightBarWidget() const { return rightBar_; }
  QWidget* leftBarWidget() const { return leftBar_; }

  bool hidesBottomBarWhenPushed() const { return hidesBottomBar_; }
  void setHidesBottomBarWhenPushed(bool hides) { hidesBottomBar_ = hides; }

  // The containing controller (navigation, tabs, or an embedding screen).
  ViewController* parent() const { return parent_; }
  // The nearest navigation / tab container above this controller.
  NavigationController* navigationController() const;
  TabBarController* tabBarController() const;
  const std::vector<std::shared_ptr<ViewController>>& children() const { return children_; }

  // Embeds a child: its view becomes part of this one (the caller places
  // it); its appearance steps follow this controller's.
  void addChild(const std::shared_ptr<ViewController>& child);
  void removeFromParent();

  // Presents vc as a layer over the window this controller's view is in;
  // completion runs once it is shown. A controller that already presents
  // one refuses (completion not run), as the base screens' own rule replaces
  // the old one first.
  // (A subclass overriding it adds `using ViewController::presentViewController;`.)
  void presentViewController(const std::shared_ptr<ViewController>& vc, bool animated,
                             std::function<void()> completion = {});
  virtual void presentViewController(const std::shared_ptr<ViewController>& vc, const PresentOptions& options,
                                     bool animated, std::function<void()> completion = {});
  // Dismisses what this controller presents (with everything presented on
  // it), or, when it presents nothing, itself from its presenter.
  virtual void dismissViewController(bool animated, std::function<void()> completion = {});
  const std::shared_ptr<ViewController>& presentedViewController() const { return presented_; }
  ViewController* presentingViewController() const { return presenting_; }

  // Appearance steps as containers call them (balanced; repeated calls of
  // the same direction are ignored).
  void beginAppearanceTransition(bool appearing, bool animated);
  void endAppearanceTransition();
  bool isVisible() const { return visible_; }

  // Hooks of the whole process: a screen appeared or its title changed (the
  // window follows the current screen's title).
  static void SetScreenChangedHook(std::function<void()> hook);
  static void NotifyScreenChanged();

 protected:
  // Makes the view; the default is an empty widget.
  virtual QWidget* loadView();
  virtual void viewDidLoad() {}
  // Runs right after viewDidLoad returned.
  virtual void viewDidLoadFinished() {}
  virtual void viewWillAppear(bool animated) {}
  virtual void viewDidAppear(bool animated) {}
  virtual void viewWillDisappear(bool animated) {}
  virtual void viewDidDisappear(bool animated) {}

 private:
  friend class NavigationController;
  friend class TabBarController;
  friend class PresentationLayer;
  void setParent(ViewController* parent) { parent_ = parent; }
  void finishDismissal();

  // Owned (deleted with the controller); a pointer that clears itself if
  // Qt deletes the widget with a parent first.
  QPointer<QWidget> view_;
  bool loading_ = false;
  std::string title_;
  std::string backTitle_;
  bool hasBackTitle_ = false;
  QPointer<QWidget> rightBar_;
  QPointer<QWidget> leftBar_;
  bool hidesBottomBar_ = false;
  ViewController* parent_ = nullptr;
  std::vector<std::shared_ptr<ViewController>> children_;
  std::shared_ptr<ViewController> presented_;
  ViewController* presenting_ = nullptr;
  // The layer showing this controller when presented (the window deletes it
  // if it goes first).
  QPointer<PresentationLayer> layer_;
  int appearing_ = 0;                   // 0 none, 1 appearing, -1 disappearing
  bool visible_ = false;
  bool animatedTransition_ = false;
};

// The edge-swipe back gesture of a navigation controller: Alt+Left, the
// mouse's back button and a rightward drag from the left edge. When enabled
// it asks its delegate whether to begin; without a delegate it pops.
struct BackGesture {
  bool enabled = true;
  std::function<bool()> shouldBegin;
};

// A stack of screens under our navigation bar (back button, title, side
// widgets, bottom line). Push, pop, popTo and popToRoot keep the stack
// and run the appearance steps of the screens that come and go.
class NavigationController : public ViewController {
 public:
  NavigationController();
  explicit NavigationController(const std::shared_ptr<ViewController>& root);
  ~NavigationController() override;

  virtual void pushViewController(const std::shared_ptr<ViewController>& vc, bool animated);
  // Answers the popped screen (none on the root).
  std::shared_ptr<ViewController> popViewController(bool animated);
  // Pops down to vc (which stays); answers the popped screens, none when vc
  // is not on the stack.
  std::vector<std::shared_ptr<ViewController>> popToViewController(const ViewController* vc, bool animated);
  std::vector<std::shared_ptr<ViewController>> popToRootViewController(bool animated);
  void setViewControllers(const std::vector<std::shared_ptr<ViewController>>& stack, bool animated);
  const std::vector<std::shared_ptr<ViewController>>& viewControllers() const { return stack_; }
  std::shared_ptr<ViewController> topViewController() const;
  // The top screen, or what it presents.
  std::shared_ptr<ViewController> visibleViewController() const;

  NavigationBar* navigationBar();
  bool isNavigationBarHidden() const;
  void setNavigationBarHidden(bool hidden, bool animated);

  BackGesture& interactivePopGesture() { return gesture_; }
  // What the back gesture does (Alt+Left, mouse back, edge drag): asks the
  // gesture and pops when it says so; answers whether it began.
  bool handleBackGesture();

  // Brings the push and pop transitions under way to their end now: their
  // screens finish appearing and disappearing, and the popped ones are let
  // go (when nothing else holds them).
  void endTransitions();

  // Called after every change of the stack (the tab container hides its bar).
  void setStackChangedHook(std::function<void()> hook) { stackChanged_ = std::move(hook); }
  // Shows the top screen's title, side widgets and the back button anew.
  void refreshBar();

 protected:
  QWidget* loadView() override;
  void viewDidLoad() override;

 private:
  struct Impl;
  void show(const std::shared_ptr<ViewController>& incoming, const std::shared_ptr<ViewController>& outgoing,
            bool forward, bool animated);
  void layoutContent();

  std::vector<std::shared_ptr<ViewController>> stack_;
  BackGesture gesture_;
  std::function<void()> stackChanged_;
  std::unique_ptr<Impl> impl_;
};

// What a tab's button shows: its title (the tab controller's title when
// empty), its picture and its picture while selected (none: the plain one),
// each drawn in its own colours, never tinted.
struct TabBarItem {
  std::string title;
  QPixmap image;
  QPixmap selectedImage;
};

// Screens as tabs with our tab bar at the bottom.
class TabBarController : public ViewController {
 public:
  TabBarController();
  ~TabBarController() override;

  // A tab's button look (kept until the tabs are set anew); an index out of
  // range is ignored.
  void setTabBarItem(int index, TabBarItem item);
  TabBarItem tabBarItem(int index) const;
  // The buttons' title colours, normal and selected (every tab).
  void setTabTitleColors(const QColor& normal, const QColor& selected);
  // Told after each click on a tab's button, with whether that tab was
  // already the selected one (a click on it then changes nothing else).
  void setTabClickedHook(std::function<void(int index, bool wasSelected)> hook);
  // A tab's button (none out of range).
  QAbstractButton* tabButton(int index);

  void setViewControllers(const std::vector<std::shared_ptr<ViewController>>& tabs);
  const std::vector<std::shared_ptr<ViewController>>& viewControllers() const { return tabs_; }
  int selectedIndex() const { return selected_; }
  void setSelectedIndex(int index);
  std::shared_ptr<ViewController> selectedViewController() const;
  // Whether the bar shows (a pushed screen may hide it).
  bool isTabBarVisible() const;
  QWidget* tabBar();

 protected:
  QWidget* loadView() override;

 private:
  struct Impl;
  void layoutContent();
  void refreshTabs();
  std::vector<std::shared_ptr<ViewController>> tabs_;
  int selected_ = -1;
  std::unique_ptr<Impl> impl_;
};

// The bar's look.
class NavigationBar {
 public:
  virtual ~NavigationBar() = default;
  virtual void setBarColor(const QColor& color) = 0;
  virtual void setTintColor(const QColor& color) = 0;
  virtual void setTitleStyle(const QColor& color, const QFont& font) = 0;
  // The bottom line: colour and height in logical pixels (0.25 draws a thin
  // line), and whether it is hidden.
  virtual void setShadow(const QColor& color, double height) = 0;
  virtual void setLineHidden(bool hidden) = 0;
  virtual bool isLineHidden() const = 0;
  virtual QWidget* widget() = 0;
  // The title shown, the back button's text ("" when there is none).
  virtual std::string titleText() const = 0;
  virtual bool backButtonVisible() const = 0;
  virtual std::string backButtonText() const = 0;
  virtual QWidget* backButton() = 0;
};

// The bar's and the tab bar's heights.
constexpr int kNavigationBarHeight = 44;
constexpr int kTabBarHeight = 49;

}  // namespace platform::ui

// View controllers and their containers: load and appearance steps, the
// navigation stack with its back button and back gestures, tabs, and
// presented screens as layers inside the window.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <QWidget>

#include <memory>
#include <string>
#include <vector>

#include "platform/ui/animation.h"
#include "platform/ui/appwindow.h"
#include "platform/ui/viewcontroller.h"
#include "testing/qtwidgets.h"

namespace {

using platform::ui::NavigationController;
using platform::ui::PresentOptions;
using platform::ui::TabBarController;
using platform::ui::ViewController;

// Records its steps into a shared log as "<name>:<step>".
class UiVcRecorder : public ViewController {
 public:
  // The name doubles as the screen's title, so the bar and window title checks can look for the
  // same short strings that the log uses.
  UiVcRecorder(std::string name, std::shared_ptr<std::vector<std::string>> log)
      : name_(std::move(name)), log_(std::move(log)) {
    setTitle(name_);
  }
  QWidget* loadView() override {
    // Logged before the widget is built, so the log also shows when loading happened relative to
    // the steps of other screens.
    log_->push_back(name_ + ":load");
    auto* w = new QWidget;
    w->setAutoFillBackground(true);
    button = new QPushButton("hit", w);
    // The button covers x 10 to 109 and y 10 to 39 of the view. Tests that click elsewhere, such
    // as at (200, 200), depend on missing it.
    button->setGeometry(10, 10, 100, 30);
    QObject::connect(button, &QPushButton::clicked, [this] { ++hits; });
    return w;
  }
  void viewDidLoad() override { log_->push_back(name_ + ":didLoad"); }
  void viewWillAppear(bool) override { log_->push_back(name_ + ":willAppear"); }
  void viewDidAppear(bool) override { log_->push_back(name_ + ":didAppear"); }
  void viewWillDisappear(bool) override { log_->push_back(name_ + ":willDisappear"); }
  void viewDidDisappear(bool) override { log_->push_back(name_ + ":didDisappear"); }

  // Null until loadView has run, so a test has to show the screen or call view() before it touches
  // the button.
  QPushButton* button = nullptr;
  int hits = 0;

 private:
  std::string name_;
  // One vector is shared by all recorders of a test, which is what makes the order between two
  // screens visible. Shared ownership keeps it valid for a screen that logs a late step.
  std::shared_ptr<std::vector<std::string>> log_;
};

// Gives each test a 375 by 667 window and an empty log. Make builds recorders that write to that
// log, and ShowWith puts a root on screen and then clears the log, so a test sees the steps that
// follow the first showing and not those of the showing itself.
class UiVcTest : public testing_support::QtWidgetsTest {
 protected:
  void SetUp() override {
    // The scale is global to the process. Tests that need a slide to take time set it back to 1
    // themselves.
    platform::ui::SetAnimationDurationScale(0);
    log = std::make_shared<std::vector<std::string>>();
    window = std::make_unique<platform::ui::AppWindow>();
    window->resize(375, 667);
  }
  void TearDown() override {
    // The window goes while the scale is still 0, then the scale is restored for later tests, and
    // the last pump runs deletions that were deferred while the window came down.
    window.reset();
    platform::ui::SetAnimationDurationScale(1);
    testing_support::PumpEvents();
  }
  std::shared_ptr<UiVcRecorder> Make(const std::string& name) { return std::make_shared<UiVcRecorder>(name, log); }
  void ShowWith(const std::shared_ptr<ViewController>& root) {
    window->setRootViewController(root);
    window->show();
    // ASSERT leaves only this helper when it fails, not the calling test, so a test would go on
    // with a window that was never exposed.
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    testing_support::PumpEvents();
    log->clear();
  }

  std::shared_ptr<std::vector<std::string>> log;
  std::unique_ptr<platform::ui::AppWindow> window;
};

TEST_F(UiVcTest, ViewLoadsOnceOnFirstUse) {
  auto vc = Make("a");
  EXPECT_FALSE(vc->isViewLoaded());
  QWidget* v = vc->view();
  // The second call has to return the stored widget. A second load would show up as two more
  // entries in the log below.
  EXPECT_EQ(v, vc->view());
  EXPECT_EQ(*log, (std::vector<std::string>{"a:load", "a:didLoad"}));
}

TEST_F(UiVcTest, PushAndPopRunTheAppearanceStepsInOrder) {
  auto a = Make("a");
  auto b = Make("b");
  auto nav = std::make_shared<NavigationController>(a);
  ShowWith(nav);
  // The new screen is loaded and told first, then the old one. At the end the order turns round:
  // the old screen has disappeared before the new one has appeared.
  nav->pushViewController(b, false);
  EXPECT_EQ(*log, (std::vector<std::string>{"b:load", "b:didLoad", "b:willAppear", "a:willDisappear",
                                            "a:didDisappear", "b:didAppear"}));
  log->clear();
  // The pop hands back the removed screen. This time the log has no load entries, because a kept
  // its widget while b covered it.
  EXPECT_EQ(nav->popViewController(false), b);
  EXPECT_EQ(*log, (std::vector<std::string>{"a:willAppear", "b:willDisappear", "b:didDisappear", "a:didAppear"}));
  EXPECT_EQ(nav->viewControllers().size(), 1u);
  // The root is never popped.
  EXPECT_EQ(nav->popViewController(false), nullptr);
  EXPECT_EQ(window->windowTitle().toStdString(), "Korvana - a");
}

// A shown screen replaces its bar buttons (the old ones are deleted): the
// bar shows the new ones and never touches the deleted ones (ASan reads a
// freed widget otherwise).
TEST_F(UiVcTest, AShownScreenReplacesItsBarButtons) {
  auto a = Make("a");
  auto nav = std::make_shared<NavigationController>(a);
  ShowWith(nav);
  // From the second round on, each setter deletes the widget of the round before while the bar is
  // still showing it.
  for (int round = 0; round < 3; ++round) {
    auto* left = new QPushButton(QStringLiteral("L%1").arg(round));
    auto* right = new QPushButton(QStringLiteral("R%1").arg(round));
    a->setLeftBarWidget(left);
    a->setRightBarWidget(right);
    testing_support::PumpEvents();
    EXPECT_TRUE(left->isVisible());
    EXPECT_TRUE(right->isVisible());
    // Both widgets are children of the bar, so their geometries share one coordinate system and
    // can be compared directly.
    EXPECT_GT(right->geometry().left(), left->geometry().right());
  }
  // Null takes the last pair away: the setter deletes the widget and the bar is refreshed with
  // nothing on that side.
  a->setRightBarWidget(nullptr);
  a->setLeftBarWidget(nullptr);
  testing_support::PumpEvents();
}

// A popped screen that nobody else holds still hears that it disappeared,
// also at the end of an animated pop, and goes only then.
TEST_F(UiVcTest, APoppedScreenHeldByTheStackAloneHearsItDisappeared) {
  platform::ui::SetAnimationDurationScale(1);
  auto nav = std::make_shared<NavigationController>(Make("a"));
  ShowWith(nav);
  for (bool animated : {false, true}) {
    SCOPED_TRACE(animated);
    // A weak reference can watch the screen without keeping it alive, so its expiry shows that the
    // stack and the transition have both let go.
    std::weak_ptr<ViewController> weak;
    {
      // The inner scope drops the test's own reference to b, which leaves the stack as its holder.
      auto b = Make("b");
      weak = b;
      nav->pushViewController(b, false);
    }
    log->clear();
    // The returned pointer is discarded at once. From here on only the running transition can keep
    // b alive.
    nav->popViewController(animated);
    ASSERT_TRUE(testing_support::PumpUntil([&] { return weak.expired(); }));
    EXPECT_EQ(*log, (std::vector<std::string>{"a:willAppear", "b:willDisappear", "b:didDisappear", "a:didAppear"}));
  }
}

// A push of a screen that is already on the stack returns before it changes a parent link or
// starts a transition, so both the stack and the log stay as they were.
TEST_F(UiVcTest, PushingTheSameScreenTwiceIsIgnored) {
  auto a = Make("a");
  auto nav = std::make_shared<NavigationController>(a);
  ShowWith(nav);
  nav->pushViewController(a, false);
  EXPECT_EQ(nav->viewControllers().size(), 1u);
  EXPECT_TRUE(log->empty());
}

TEST_F(UiVcTest, AnimatedPushFinishesWithTheScreenInPlace) {
  platform::ui::SetAnimationDurationScale(1);
  auto a = Make("a");
  auto b = Make("b");
  auto nav = std::make_shared<NavigationController>(a);
  ShowWith(nav);
  nav->pushViewController(b, true);
  // The steps finish when the slide does.
  EXPECT_FALSE(b->isVisible());
  // The controller's isVisible turns true at the end of the appearance steps, not when its widget
  // is first shown, so waiting for it means waiting for the slide.
  ASSERT_TRUE(testing_support::PumpUntil([&] { return b->isVisible(); }));
  // The origin is (0, 0) because the screen sits in the content area, which itself starts below
  // the bar. Only the height loses the bar.
  EXPECT_EQ(b->view()->geometry(), QRect(0, 0, 375, 667 - platform::ui::kNavigationBarHeight));
  EXPECT_FALSE(a->view()->isVisible());
}

// Builds the stack a, b, c, d. Popping to b must return c and d in stack order, bottom first, and
// popping to the root must then remove b alone.
TEST_F(UiVcTest, PopToAndPopToRoot) {
  auto a = Make("a"), b = Make("b"), c = Make("c"), d = Make("d");
  auto nav = std::make_shared<NavigationController>(a);
  ShowWith(nav);
  for (auto& vc : {b, c, d}) nav->pushViewController(vc, false);
  auto popped = nav->popToViewController(b.get(), false);
  ASSERT_EQ(popped.size(), 2u);
  EXPECT_EQ(popped[0], c);
  EXPECT_EQ(popped[1], d);
  EXPECT_EQ(nav->topViewController(), b);
  EXPECT_TRUE(b->isVisible());
  EXPECT_FALSE(d->isVisible());
  // A screen not on the stack: nothing happens.
  EXPECT_TRUE(nav->popToViewController(d.get(), false).empty());
  EXPECT_EQ(nav->popToRootViewController(false).size(), 1u);
  EXPECT_EQ(nav->topViewController(), a);
  // A popped screen has its parent link cleared, so the walk up from d finds no navigation
  // controller even though the test still holds d.
  EXPECT_EQ(d->navigationController(), nullptr);
}

TEST_F(UiVcTest, BackButtonAltLeftAndMouseBackPop) {
  auto a = Make("a");
  auto nav = std::make_shared<NavigationController>(a);
  ShowWith(nav);
  // Set before the push, because the title is only stored here and the bar reads it when the push
  // refreshes it.
  a->setBackButtonTitle("Home");
  auto bar = nav->navigationBar();

  // The back button.
  nav->pushViewController(Make("b"), false);
  EXPECT_TRUE(bar->backButtonVisible());
  EXPECT_EQ(bar->backButtonText(), "Home");
  EXPECT_EQ(bar->titleText(), "b");
  QTest::mouseClick(bar->backButton(), Qt::LeftButton);
  // The stack shrinks before the slide starts, so the count is right immediately after the click.
  EXPECT_EQ(nav->viewControllers().size(), 1u);
  EXPECT_FALSE(bar->backButtonVisible());

  // Alt+Left with the focus inside the stack.
  auto c = Make("c");
  nav->pushViewController(c, false);
  // The shortcut works only while the keyboard focus is inside the stack's view, so the window has
  // to be active and the button focused before the key is sent.
  window->activateWindow();
  c->button->setFocus();
  ASSERT_TRUE(testing_support::PumpUntil([&] { return c->button->hasFocus(); }));
  QTest::keyClick(c->button, Qt::Key_Left, Qt::AltModifier);
  EXPECT_EQ(nav->viewControllers().size(), 1u);

  // The mouse's back button anywhere over the screen.
  auto d = Make("d");
  nav->pushViewController(d, false);
  // The point misses d's button. The plain view ignores the press, so it travels up through the
  // parents until the container takes it.
  QTest::mouseClick(d->view(), Qt::BackButton, Qt::NoModifier, QPoint(200, 200));
  EXPECT_EQ(nav->viewControllers().size(), 1u);
}

TEST_F(UiVcTest, BackGestureAsksItsDelegateAndCanBeDisabled) {
  auto a = Make("a");
  auto nav = std::make_shared<NavigationController>(a);
  ShowWith(nav);
  nav->pushViewController(Make("b"), false);
  // A disabled gesture returns false without consulting the delegate, and both screens stay on the
  // stack.
  nav->interactivePopGesture().enabled = false;
  EXPECT_FALSE(nav->handleBackGesture());
  EXPECT_EQ(nav->viewControllers().size(), 2u);
  nav->interactivePopGesture().enabled = true;
  int asked = 0;
  nav->interactivePopGesture().shouldBegin = [&] {
    ++asked;
    return false;
  };
  EXPECT_FALSE(nav->handleBackGesture());
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(nav->viewControllers().size(), 2u);
  // With the delegate gone, the gesture goes straight to the pop.
  nav->interactivePopGesture().shouldBegin = nullptr;
  // A drag from the left edge is the same gesture.
  QWidget* v = nav->view();
  // The press at x 5 lies within the 20 pixel edge zone, and the release at 150 is 145 pixels
  // further right, well past the 60 that are needed.
  QTest::mousePress(v, Qt::LeftButton, Qt::NoModifier, QPoint(5, 300));
  QTest::mouseRelease(v, Qt::LeftButton, Qt::NoModifier, QPoint(150, 300));
  EXPECT_EQ(nav->viewControllers().size(), 1u);
}

TEST_F(UiVcTest, TabsSwitchAndAPushedScreenCanHideTheBar) {
  auto homeRoot = Make("home");
  auto meRoot = Make("me");
  auto home = std::make_shared<NavigationController>(homeRoot);
  auto me = std::make_shared<NavigationController>(meRoot);
  auto tabs = std::make_shared<TabBarController>();
  // No tab items are set, so the tab labels come from the titles of the two navigation controllers
  // and not from their root screens.
  home->setTitle("Home");
  me->setTitle("Me");
  tabs->setViewControllers({home, me});
  ShowWith(tabs);
  EXPECT_TRUE(homeRoot->isVisible());
  EXPECT_TRUE(tabs->tabBar()->isVisible());
  tabs->setSelectedIndex(1);
  // A tab switch tells the outgoing screen first, unlike a push. The load entries show that the
  // second tab's screen is not built until it is selected.
  EXPECT_EQ(*log, (std::vector<std::string>{"home:willDisappear", "me:load", "me:didLoad", "me:willAppear",
                                            "home:didDisappear", "me:didAppear"}));
  // The search passes through the navigation controller between the screen and the tabs, so it has
  // to climb two levels.
  EXPECT_EQ(meRoot->tabBarController(), tabs.get());
  // Each size is checked on the same running window, which shows that the bars and the nested
  // screen follow a resize and not just the first layout.
  for (QSize size : {QSize(375, 667), QSize(667, 375)}) {
    window->resize(size);
    testing_support::PumpEvents();
    EXPECT_EQ(tabs->tabBar()->geometry(),
              QRect(0, size.height() - platform::ui::kTabBarHeight, size.width(), platform::ui::kTabBarHeight));
    EXPECT_EQ(meRoot->view()->geometry().size(),
              QSize(size.width(), size.height() - platform::ui::kTabBarHeight - platform::ui::kNavigationBarHeight));
    const QImage image = testing_support::GrabImage(window.get());
    const std::string tag = std::to_string(size.width()) + "x" + std::to_string(size.height());
    testing_support::SaveScreenshot(window.get(), "ui_tabs_" + tag);
    // The bar's face, and the selected tab's title in the tint colour.
    EXPECT_TRUE(testing_support::ColorNear(testing_support::PixelAt(image, 2, size.height() - 3), QColor(0xf7, 0xf7, 0xf7), 2));
    bool tint = false;
    // With two tabs the second one owns the right half of the bar, so the scan starts at half the
    // width. The wide tolerance of 40 lets smoothed glyph edges count as the tint colour.
    for (int x = size.width() / 2; x < size.width() && !tint; ++x)
      for (int y = size.height() - platform::ui::kTabBarHeight; y < size.height() && !tint; ++y)
        tint = testing_support::ColorNear(testing_support::PixelAt(image, x, y), QColor(0x00, 0x7a, 0xff), 40);
    EXPECT_TRUE(tint);
  }
  // Back to the starting size, since the height expected for the detail screen is worked out from
  // 667.
  window->resize(375, 667);
  testing_support::PumpEvents();
  auto detail = Make("detail");
  // The flag must be set before the push, because the push makes the tab controller lay itself out
  // and that is when the flag is read.
  detail->setHidesBottomBarWhenPushed(true);
  me->pushViewController(detail, false);
  EXPECT_FALSE(tabs->isTabBarVisible());
  EXPECT_FALSE(tabs->tabBar()->isVisible());
  // The room of the hidden tab bar goes to the screen, so only the navigation bar is taken off.
  EXPECT_EQ(detail->view()->height(), 667 - platform::ui::kNavigationBarHeight);
  me->popViewController(false);
  EXPECT_TRUE(tabs->tabBar()->isVisible());
  EXPECT_EQ(platform::ui::CurrentController(tabs), meRoot);
}

TEST_F(UiVcTest, PresentedScreenIsALayerInsideTheWindowThatBlocksInputBelow) {
  auto a = Make("a");
  auto nav = std::make_shared<NavigationController>(a);
  ShowWith(nav);
  // Counted before presenting, so the later comparison proves that no extra top-level window was
  // made.
  const auto topLevels = QApplication::topLevelWidgets().size();
  auto sheet = Make("sheet");
  PresentOptions options;
  options.hasFrame = true;
  // 467 plus 200 is 667, so the sheet rests on the bottom edge and leaves the upper part of the
  // mask free to click.
  options.frame = QRect(0, 467, 375, 200);
  // An alpha of 102 out of 255 is 40% black. White under it becomes 255 * 0.6 = 153, the grey
  // expected further down.
  options.mask = QColor(0, 0, 0, 102);
  int maskTaps = 0;
  options.onMaskTap = [&] { ++maskTaps; };
  bool done = false;
  a->presentViewController(sheet, options, false, [&] { done = true; });
  EXPECT_TRUE(done);
  EXPECT_EQ(a->presentedViewController(), sheet);
  EXPECT_EQ(sheet->presentingViewController(), a.get());
  EXPECT_EQ(sheet->view()->window(), window.get());
  EXPECT_EQ(QApplication::topLevelWidgets().size(), topLevels);
  EXPECT_EQ(sheet->view()->geometry(), options.frame);
  EXPECT_EQ(platform::ui::CurrentController(nav), sheet);
  EXPECT_EQ(window->windowTitle().toStdString(), "Korvana - sheet");

  // The mask darkens the screen under it: white becomes 60% white.
  const QImage image = testing_support::GrabImage(window.get());
  testing_support::SaveScreenshot(window.get(), "ui_present_frame_375x667");
  // The point (300, 300) is above the sheet, below the navigation bar and away from the button, so
  // it samples plain white under the mask.
  const QColor dimmed = testing_support::PixelAt(image, 300, 300);
  EXPECT_TRUE(testing_support::ColorNear(dimmed, QColor(153, 153, 153), 12)) << testing_support::ColorText(dimmed);

  // A click on the screen below reaches the mask, not the button.
  const QPoint onButton = a->button->mapTo(window.get(), QPoint(20, 10));
  // QTest sends a click straight to the widget it is given, so the test first looks up the topmost
  // widget at that point, as a real click would.
  QWidget* under = window->childAt(onButton);
  ASSERT_NE(under, nullptr);
  EXPECT_NE(under, a->button);
  QTest::mouseClick(under, Qt::LeftButton, Qt::NoModifier, under->mapFrom(window.get(), onButton));
  EXPECT_EQ(a->hits, 0);
  EXPECT_EQ(maskTaps, 1);

  // A second present while one is shown is refused.
  auto other = Make("other");
  // The refusal happens before any link is changed, so the first sheet remains the presented one.
  a->presentViewController(other, false);
  EXPECT_EQ(a->presentedViewController(), sheet);

  bool dismissed = false;
  // Called on the sheet itself, which presents nothing, so the request is passed to its presenter.
  sheet->dismissViewController(false, [&] { dismissed = true; });
  EXPECT_TRUE(dismissed);
  EXPECT_EQ(a->presentedViewController(), nullptr);
  testing_support::PumpEvents();
  QTest::mouseClick(a->button, Qt::LeftButton);
  EXPECT_EQ(a->hits, 1);
  EXPECT_EQ(window->windowTitle().toStdString(), "Korvana - a");
}

TEST_F(UiVcTest, LayerFollowsTheWindowSizeAndKeepsTabInside) {
  auto a = Make("a");
  ShowWith(a);
  auto layer = Make("layer");
  // Without a frame in the options the screen fills the layer, and the layer fills the window.
  a->presentViewController(layer, false);
  window->resize(667, 375);
  testing_support::PumpEvents();
  EXPECT_EQ(layer->view()->geometry(), QRect(0, 0, 667, 375));
  window->activateWindow();
  layer->button->setFocus();
  ASSERT_TRUE(testing_support::PumpUntil([&] { return layer->button->hasFocus(); }));
  // The key goes to the focused button, and the request to move the focus climbs to the layer. Its
  // only focusable control is this button, so the focus comes round to it again.
  QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
  EXPECT_TRUE(layer->button->hasFocus());
  EXPECT_FALSE(a->button->hasFocus());
}

TEST_F(UiVcTest, DismissingTheRootsPresentedScreenAlsoDismissesWhatItPresents) {
  auto a = Make("a");
  ShowWith(a);
  auto b = Make("b");
  auto c = Make("c");
  a->presentViewController(b, false);
  // b can present at once because its view already lives inside the window, which is where the
  // second layer is put.
  b->presentViewController(c, false);
  EXPECT_EQ(platform::ui::CurrentController(a), c);
  // Only the bottom screen is asked. It has b dismiss c first and then dismisses b, so neither
  // link may survive.
  a->dismissViewController(false);
  EXPECT_EQ(a->presentedViewController(), nullptr);
  EXPECT_EQ(b->presentedViewController(), nullptr);
  EXPECT_FALSE(c->isVisible());
  EXPECT_FALSE(b->isVisible());
}

// The wanted sizes keep the 3 to 5 shape of 480 by 800 and use at most 90% of the height: 800
// gives 720, and 720 * 0.6 = 432. For 1080 the limit would be 972, so the full 800 stays. An unset
// size gets the default.
TEST(UiAppWindowSize, DefaultSizeFitsTheScreen) {
  struct Case {
    QSize available;
    QSize want;
  } cases[] = {
      {{1920, 1080}, {480, 800}},
      {{1280, 800}, {432, 720}},
      {{800, 600}, {324, 540}},
      {{}, {480, 800}},
  };
  for (const auto& c : cases) EXPECT_EQ(platform::ui::AppWindow::DefaultSize(c.available), c.want);
}

TEST_F(UiVcTest, WindowTellsBackgroundAndActive) {
  std::vector<std::string> events;
  window->setLifecycleCallbacks({[&](bool bg) { events.push_back(bg ? "background" : "foreground"); },
                                 [&](bool active) { events.push_back(active ? "active" : "inactive"); }});
  ShowWith(Make("a"));
  window->showMinimized();
  // The window system reports a change of state in its own time, so the test pumps events until
  // the window has noticed it.
  ASSERT_TRUE(testing_support::PumpUntil([&] { return window->isBackground(); }));
  window->showNormal();
  ASSERT_TRUE(testing_support::PumpUntil([&] { return !window->isBackground(); }));
  // Searches for the entries and does not compare the whole list, since activation changes may be
  // mixed in between.
  EXPECT_NE(std::find(events.begin(), events.end(), "background"), events.end());
  EXPECT_NE(std::find(events.begin(), events.end(), "foreground"), events.end());
  EXPECT_EQ(window->windowTitle().toStdString(), "Korvana - a");
  EXPECT_FALSE(window->windowIcon().isNull());
}

}  // namespace

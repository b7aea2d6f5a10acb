// The base screens: errors shown by message type, busy state, appearance
// steps, the bar flags, the back gesture, the lookups of the current
// navigation controller and of screens, and the window helpers.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "platform/reactive/subject.h"
#include "platform/ui/alertcontroller.h"
#include "platform/ui/animation.h"
#include "platform/ui/appwindow.h"
#include "platform/ui/progressoverlay.h"
#include "shell/views/basescreens.h"
#include "shell/views/windowhelpers.h"
#include "testing/qtwidgets.h"

namespace {

using platform::reactive::Error;
using platform::ui::AlertController;
using platform::ui::ProgressOverlay;
using platform::ui::ViewController;
using shell::views::AppAdditions;
using shell::views::BaseViewController;
using shell::views::BoundViewController;
using shell::views::ErrorPresentation;
using shell::views::StyledNavigationController;

// A view model whose errors and busy state the test sends, recording the
// appearance steps.
class ViewsFakeModel : public shell::views::ScreenModel {
 public:
  // Both streams are cold wrappers round the subjects below: a test sends a value with OnNext and
  // whoever has subscribed by then receives it.
  platform::reactive::Observable<Error> errors() override { return Wrap(errorSubject); }
  platform::reactive::Observable<bool> executing() override { return Wrap(busySubject); }
  void sendWillAppear() override { steps.push_back("willAppear"); }
  void sendWillDisappear() override { steps.push_back("willDisappear"); }
  void sendDidAppear() override { steps.push_back("didAppear"); }

  platform::reactive::Subject<Error> errorSubject;
  platform::reactive::Subject<bool> busySubject;
  std::vector<std::string> steps;

 private:
  template <typename T>
  static platform::reactive::Observable<T> Wrap(platform::reactive::Subject<T>& subject) {
    // The subject is held by reference, so the model must be alive when something subscribes. The
    // cleanup ties the inner subscription to the subscriber, so forwarding ends with it.
    return platform::reactive::Observable<T>::Create([&subject](const platform::reactive::SubscriberPtr<T>& s) {
      s->AddCleanup(subject.Subscribe([s](const T& v) { s->SendNext(v); }));
    });
  }
};

// Counts bindings and writes its own steps into the model's list after each base call. The list
// then shows whether the base class told the model before or after the subclass ran.
class ViewsBoundScreen : public BoundViewController {
 public:
  using BoundViewController::BoundViewController;
  void bindViewModel() override {
    BoundViewController::bindViewModel();
    ++binds;
  }
  void viewDidLoad() override {
    BoundViewController::viewDidLoad();
    // The cast relies on the tests passing either a ViewsFakeModel or null; LookupsWithATabRoot
    // passes null, hence the check.
    if (viewModel()) static_cast<ViewsFakeModel*>(viewModel().get())->steps.push_back("didLoad");
  }
  void viewWillAppear(bool animated) override {
    BoundViewController::viewWillAppear(animated);
    if (viewModel()) static_cast<ViewsFakeModel*>(viewModel().get())->steps.push_back("subclassWillAppear");
  }
  int binds = 0;
};

// Adds nothing, but is a type of its own, so lookups by class can tell it from ViewsBoundScreen.
class ViewsOtherScreen : public BaseViewController {};

// The overlays under a widget (the overlay has no meta-object of its own,
// so Qt's findChildren cannot tell it from other widgets).
int ViewsOverlaysIn(QWidget* w) {
  int n = 0;
  // Searches children at any depth, and each successful cast adds 1. The widget itself is not
  // counted.
  for (QObject* o : w->findChildren<QObject*>()) n += dynamic_cast<ProgressOverlay*>(o) != nullptr;
  return n;
}

// Shows a bound screen as the root of a styled navigation controller in a 375 by 667 window. Tests
// drive it through the fake model's subjects or the controller, then read the results from the
// static helpers of AppAdditions and BaseViewController.
class ViewsBaseTest : public testing_support::QtWidgetsTest {
 protected:
  void SetUp() override {
    platform::ui::SetAnimationDurationScale(0);
    // Three keys have texts and any other key comes back unchanged. A test can thus tell a
    // looked-up text from a raw one: "net_error" turns into a sentence only if the lookup was
    // used.
    shell::views::SetTextLookup([](const std::string& key) {
      if (key == "AlertViewTitleInfo") return std::string("Information");
      if (key == "iknow") return std::string("I know");
      if (key == "net_error") return std::string("The network is down");
      return key;
    });
    window = std::make_unique<platform::ui::AppWindow>();
    window->resize(375, 667);
    model = std::make_shared<ViewsFakeModel>();
    screen = std::make_shared<ViewsBoundScreen>(model);
    screen->setTitle("Meetings");
    nav = std::make_shared<StyledNavigationController>(screen);
    window->setRootViewController(nav);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
    // Pending events run first, so each test starts from a screen that has finished appearing.
    testing_support::PumpEvents();
  }
  // The top screen, the overlay, the text lookup and the animation scale are kept outside the
  // fixture, so they are put back here or they would reach the next test. The overlay is stopped
  // while its window still exists.
  void TearDown() override {
    BaseViewController::ClearTopVC();
    AppAdditions::stopBusyHUD(false);
    window.reset();
    nav.reset();
    screen.reset();
    shell::views::SetTextLookup(nullptr);
    platform::ui::SetAnimationDurationScale(1);
    testing_support::PumpEvents();
  }
  std::shared_ptr<AlertController> ShownAlert() {
    // alertWindowVC gives a plain pointer, so the shared owner is taken from the object itself.
    // The result is null if the topmost controller is not an alert, but there must be a
    // controller.
    return std::dynamic_pointer_cast<AlertController>(AppAdditions::alertWindowVC()->shared_from_this());
  }
  std::string Tag() const { return std::to_string(window->width()) + "x" + std::to_string(window->height()); }

  std::unique_ptr<platform::ui::AppWindow> window;
  std::shared_ptr<ViewsFakeModel> model;
  std::shared_ptr<ViewsBoundScreen> screen;
  std::shared_ptr<StyledNavigationController> nav;
};

// An unknown type such as 5 falls back to a tip, while a missing type with a text falls back to a
// message box. An error without a description is not shown at all.
TEST(ViewsErrors, MessageTypeChoosesThePresentation) {
  struct Case {
    Error error;
    ErrorPresentation want;
  } cases[] = {
      {shell::views::DefaultError("text", 0), ErrorPresentation::MessageBox},
      {shell::views::DefaultError("text", 1), ErrorPresentation::Tip},
      {shell::views::DefaultError("text", 2), ErrorPresentation::TextOverlay},
      {shell::views::DefaultError("text", 5), ErrorPresentation::Tip},
      {Error{"QvDefaultErrorDomain", 0, "text without a type", std::nullopt}, ErrorPresentation::MessageBox},
      {shell::views::DefaultErrorWithoutDescription(), ErrorPresentation::NotShown},
  };
  for (const auto& c : cases) EXPECT_EQ(shell::views::PresentationFor(c.error), c.want) << c.error.description;
  // The second argument goes into messageType and not into the code, which stays 0.
  const Error e = shell::views::DefaultError("shown", 2);
  EXPECT_EQ(e.domain, "QvDefaultErrorDomain");
  EXPECT_EQ(e.code, 0);
  EXPECT_EQ(e.messageType, 2);
  EXPECT_EQ(shell::views::DefaultErrorWithoutDescription().messageType, std::nullopt);
}

// Follows one screen through load, appearance and being covered, reading the order from the
// model's step list.
TEST_F(ViewsBaseTest, BindsAfterLoadAndSendsAppearanceAfterTheBaseSteps) {
  EXPECT_EQ(screen->binds, 1);
  // willAppear is sent inside the base class's viewWillAppear, so it comes before the subclass's
  // own step. didLoad comes first, as loading precedes appearance.
  EXPECT_EQ(model->steps,
            (std::vector<std::string>{"didLoad", "willAppear", "subclassWillAppear", "didAppear"}));
  EXPECT_EQ(BaseViewController::topVC(), screen);
  auto next = std::make_shared<ViewsOtherScreen>();
  nav->pushViewController(next, false);
  // Covering the screen tells its model, without the screen being removed from the stack.
  EXPECT_EQ(model->steps.back(), "willDisappear");
  // The back button of the next screen shows no text.
  EXPECT_EQ(nav->navigationBar()->backButtonText(), "");
  EXPECT_EQ(BaseViewController::topVC(), next);
  nav->popViewController(false);
  // topVC is kept until another base screen appears.
  EXPECT_EQ(BaseViewController::topVC(), screen);
}

// Type 0 gives a box with one button. Its title, message and button text all come from the lookup,
// and a busy overlay that is up at the time is taken down.
TEST_F(ViewsBaseTest, MessageBoxForTypeZeroAtBothSizes) {
  for (QSize size : {QSize(375, 667), QSize(667, 375)}) {
    window->resize(size);
    testing_support::PumpEvents();
    // Put up beforehand so that there is an overlay for the error to remove.
    AppAdditions::showBusyHUD();
    model->errorSubject.OnNext(shell::views::DefaultError("net_error", 0));
    ASSERT_TRUE(testing_support::PumpUntil([&] { return nav->presentedViewController() != nullptr; }));
    // The busy overlay went first.
    EXPECT_EQ(AppAdditions::hud(), nullptr);
    auto alert = ShownAlert();
    ASSERT_TRUE(alert);
    EXPECT_EQ(alert->title(), "Information");
    EXPECT_EQ(alert->message(), "The network is down");
    ASSERT_EQ(alert->actions().size(), 1u);
    EXPECT_EQ(alert->actions()[0].title, "I know");
    EXPECT_EQ(alert->actions()[0].style, platform::ui::AlertActionStyle::Cancel);
    const QRect box = alert->box()->geometry();
    EXPECT_EQ(box.width(), AlertController::kAlertWidth);
    // Measured in halves because 375 is odd: the middle is 187.5, and a box on whole pixels may
    // miss it by up to 1.
    EXPECT_NEAR(box.left() + box.width() / 2.0, size.width() / 2.0, 1);
    const QImage image = testing_support::GrabImage(window.get());
    testing_support::SaveScreenshot(window.get(), "views_messagebox_" + Tag());
    // A point 5 pixels in from the left edge at mid-height, which shows the box's fill away from
    // its corners.
    EXPECT_TRUE(testing_support::ColorNear(testing_support::PixelAt(image, box.left() + 5, box.center().y()),
                                           QColor(255, 255, 255), 3));
    QTest::mouseClick(alert->buttons()[0], Qt::LeftButton);
    EXPECT_EQ(nav->presentedViewController(), nullptr);
  }
}

// Type 5 has no presentation of its own, so it stands for the fallback to a tip.
TEST_F(ViewsBaseTest, TipForOtherTypesClosesAfterItsDelay) {
  for (QSize size : {QSize(375, 667), QSize(667, 375)}) {
    window->resize(size);
    testing_support::PumpEvents();
    model->errorSubject.OnNext(shell::views::DefaultError("net_error", 5));
    ASSERT_TRUE(testing_support::PumpUntil([&] { return nav->presentedViewController() != nullptr; }));
    auto tip = ShownAlert();
    ASSERT_TRUE(tip);
    // A tip carries its looked-up text as the title and has neither message nor buttons, so the
    // user has nothing to press and it must close itself.
    EXPECT_EQ(tip->title(), "The network is down");
    EXPECT_TRUE(tip->message().empty());
    EXPECT_TRUE(tip->actions().empty());
    testing_support::SaveScreenshot(window.get(), "views_tip_" + Tag());
    // Gone after 1.4 s, on its own.
    ASSERT_TRUE(testing_support::PumpUntil([&] { return nav->presentedViewController() == nullptr; }));
  }
}

// The overlay for type 2 takes no input and goes by itself. The button beneath it is clicked once
// at each of the two sizes, which gives the two hits at the end.
TEST_F(ViewsBaseTest, TextOverlayForTypeTwoLetsClicksThroughAndHides) {
  auto* button = new QPushButton("under", screen->view());
  button->setGeometry(100, 250, 175, 60);
  button->show();
  int hits = 0;
  QObject::connect(button, &QPushButton::clicked, [&] { ++hits; });
  for (QSize size : {QSize(375, 667), QSize(667, 375)}) {
    window->resize(size);
    testing_support::PumpEvents();
    model->errorSubject.OnNext(shell::views::DefaultError("net_error", 2));
    ASSERT_TRUE(testing_support::PumpUntil([&] { return AppAdditions::hud() != nullptr; }));
    ProgressOverlay* hud = AppAdditions::hud();
    EXPECT_EQ(hud->mode(), ProgressOverlay::Mode::Text);
    // The description as it is, not looked up.
    EXPECT_EQ(hud->labelText(), "net_error");
    EXPECT_EQ(hud->margin(), 10);
    EXPECT_EQ(hud->bezelColor(), QColor(0, 0, 0, 178));
    // The overlay hangs on the window and not on the screen's view that holds the button.
    EXPECT_EQ(hud->parentWidget(), window.get());
    EXPECT_FALSE(hud->takesInput());
    ASSERT_TRUE(testing_support::PumpUntil([&] { return hud->isShowing(); }));
    platform::ui::SetAnimationDurationScale(1);
    // The condition is never true, so this call just runs the event loop for its full time. The
    // scale is 1 for that while and goes back to 0 afterwards.
    testing_support::PumpUntil([] { return false; }, 300);  // the fade-in's own time
    platform::ui::SetAnimationDurationScale(0);
    const QImage image = testing_support::GrabImage(window.get());
    testing_support::SaveScreenshot(window.get(), "views_textoverlay_" + Tag());
    const QRect bezel = hud->bezelFrame();
    // Sampled 2 pixels inside the bezel's corner, clear of the text. Alpha 178 of 255 over white
    // leaves 255 - 178 = 77 in each channel.
    const QColor inBezel = testing_support::PixelAt(image, bezel.left() + 2, bezel.top() + 2);
    // Black at 70% over white.
    EXPECT_TRUE(testing_support::ColorNear(inBezel, QColor(77, 77, 77), 10)) << testing_support::ColorText(inBezel);
    QTest::mouseClick(button, Qt::LeftButton);
    // The overlay deletes itself while the loop runs. QPointer turns null at that moment, where
    // the plain pointer would be left dangling.
    QPointer<ProgressOverlay> ref(hud);
    ASSERT_TRUE(testing_support::PumpUntil([&] { return ref.isNull(); }, 10000));
  }
  EXPECT_EQ(hits, 2);
}

// An error without a description brings up neither box, tip nor text, but it still ends the busy
// state. The second half shows the ordinary way out, with false sent on the busy stream.
TEST_F(ViewsBaseTest, ErrorWithoutUserInfoOnlyStopsTheBusyOverlay) {
  model->busySubject.OnNext(true);
  ASSERT_TRUE(testing_support::PumpUntil([&] { return AppAdditions::hud() != nullptr; }));
  EXPECT_EQ(AppAdditions::hud()->mode(), ProgressOverlay::Mode::Busy);
  testing_support::SaveScreenshot(window.get(), "views_busy_375x667");
  // No false was sent on the busy stream, so it is the error alone that takes the overlay down.
  model->errorSubject.OnNext(shell::views::DefaultErrorWithoutDescription());
  ASSERT_TRUE(testing_support::PumpUntil([&] { return AppAdditions::hud() == nullptr; }));
  EXPECT_EQ(nav->presentedViewController(), nullptr);
  model->busySubject.OnNext(true);
  ASSERT_TRUE(testing_support::PumpUntil([&] { return AppAdditions::hud() != nullptr; }));
  model->busySubject.OnNext(false);
  ASSERT_TRUE(testing_support::PumpUntil([&] { return AppAdditions::hud() == nullptr; }));
}

// The flags are set on the screen before the push and take effect on the controller as the screen
// appears. Each pop then applies the flags of the screen that comes back.
TEST_F(ViewsBaseTest, FlagsApplyToTheNavigationControllerWhenTheScreenAppears) {
  auto next = std::make_shared<ViewsOtherScreen>();
  next->popGestureEnabled = false;
  next->shouldBarLineHidden = false;
  nav->pushViewController(next, false);
  EXPECT_FALSE(nav->interactivePopGesture().enabled);
  EXPECT_FALSE(nav->navigationBar()->isLineHidden());
  auto bare = std::make_shared<ViewsOtherScreen>();
  bare->shouldNavigationBarHidden = true;
  nav->pushViewController(bare, false);
  EXPECT_TRUE(nav->isNavigationBarHidden());
  // With the bar hidden the view gets the full 667 and not the 623 left under a 44-pixel bar.
  EXPECT_EQ(bare->view()->geometry(), QRect(0, 0, 375, 667));
  nav->popViewController(false);
  // The bar returns because the uncovered screen did not ask for it to be hidden.
  EXPECT_FALSE(nav->isNavigationBarHidden());
  nav->popViewController(false);
  // The root screen never touched its flags, so these two checks also show their defaults: gesture
  // on, line hidden.
  EXPECT_TRUE(nav->interactivePopGesture().enabled);
  EXPECT_TRUE(nav->navigationBar()->isLineHidden());
}

// A false result does not mean that nothing happened: on the root the stack stays at 1, on a
// second screen it drops from 2 to 1. The count of screens tells the two apart.
TEST_F(ViewsBaseTest, BackSwipePopsTheSecondScreenAndNeverTheRoot) {
  // On the root: nothing.
  EXPECT_FALSE(nav->handleBackGesture());
  EXPECT_EQ(nav->viewControllers().size(), 1u);
  auto next = std::make_shared<ViewsOtherScreen>();
  nav->pushViewController(next, false);
  EXPECT_EQ(nav->viewControllers().size(), 2u);
  // The delegate answers no and pops the screen itself.
  EXPECT_FALSE(nav->handleBackGesture());
  EXPECT_EQ(nav->viewControllers().size(), 1u);
  // Alt+Left is the same gesture.
  auto third = std::make_shared<ViewsOtherScreen>();
  nav->pushViewController(third, false);
  third->view()->setFocusPolicy(Qt::StrongFocus);
  // A widget reports focus only in an active window, so the window is activated first and the
  // focus is waited for before the key is sent.
  window->activateWindow();
  third->view()->setFocus();
  ASSERT_TRUE(testing_support::PumpUntil([&] { return third->view()->hasFocus(); }));
  QTest::keyClick(third->view(), Qt::Key_Left, Qt::AltModifier);
  EXPECT_EQ(nav->viewControllers().size(), 1u);
}

// Covers the rules of pushing first, then the look of the bar in a grabbed image at both sizes.
TEST_F(ViewsBaseTest, StyledBarAndPushRulesAtBothSizes) {
  auto next = std::make_shared<ViewsOtherScreen>();
  next->setTitle("Details");
  nav->pushViewController(next, false);
  // The push sets this on the new screen; the root was not pushed on top of anything and stays
  // without it.
  EXPECT_TRUE(next->hidesBottomBarWhenPushed());
  EXPECT_FALSE(screen->hidesBottomBarWhenPushed());
  // Pushing the screen that is already on top is ignored, so the stack stays at 2.
  nav->pushViewController(next, false);
  EXPECT_EQ(nav->viewControllers().size(), 2u);
  // The flag is read when the screen appears, so the screen is popped and pushed again to make the
  // line visible.
  next->shouldBarLineHidden = false;
  nav->popViewController(false);
  nav->pushViewController(next, false);
  for (QSize size : {QSize(375, 667), QSize(667, 375)}) {
    window->resize(size);
    testing_support::PumpEvents();
    const QImage image = testing_support::GrabImage(window.get());
    testing_support::SaveScreenshot(window.get(), "views_navbar_" + Tag());
    EXPECT_EQ(nav->navigationBar()->widget()->geometry(), QRect(0, 0, size.width(), 44));
    // The bar's 44 pixels come off the height: 667 leaves 623 and 375 leaves 331.
    EXPECT_EQ(next->view()->geometry(), QRect(0, 0, size.width(), size.height() - 44));
    // The bar is white; its bottom line "DDDEE1".
    EXPECT_TRUE(testing_support::ColorNear(testing_support::PixelAt(image, size.width() - 3, 3), QColor("#ffffff"), 2));
    // The bar covers rows 0 to 43, so its bottom line is row 43.
    EXPECT_TRUE(testing_support::ColorNear(testing_support::PixelAt(image, size.width() / 2, 43), QColor("#dddee1"), 3))
        << testing_support::ColorText(testing_support::PixelAt(image, size.width() / 2, 43));
    // The title in "28282d", centred in the bar.
    bool titleInk = false;
    // Looks for one pixel near the title colour in a strip 60 wide round the middle, so the exact
    // shape of the letters does not matter.
    for (int x = size.width() / 2 - 30; x < size.width() / 2 + 30 && !titleInk; ++x)
      for (int y = 10; y < 34 && !titleInk; ++y)
        titleInk = testing_support::ColorNear(testing_support::PixelAt(image, x, y), QColor("#28282d"), 12);
    EXPECT_TRUE(titleInk);
    EXPECT_EQ(nav->navigationBar()->titleText(), "Details");
  }
  // The window title carries the top screen's title after a fixed prefix.
  EXPECT_EQ(window->windowTitle().toStdString(), "Korvana - Details");
}

// A second presentation dismisses the first instead of stacking on it or being refused. Without
// animation the completion has run by the time the call returns.
TEST_F(ViewsBaseTest, PresentingWhilePresentingReplacesTheFirst) {
  auto first = std::make_shared<ViewsOtherScreen>();
  auto second = std::make_shared<ViewsOtherScreen>();
  screen->presentViewController(first, false);
  bool done = false;
  screen->presentViewController(second, false, [&] { done = true; });
  EXPECT_TRUE(done);
  EXPECT_EQ(screen->presentedViewController(), second);
  // The replaced screen must also lose its link to the presenter, or it would still look
  // presented.
  EXPECT_EQ(first->presentingViewController(), nullptr);
}

// Closing the box this way is not an answer from the user, so its handler must not run.
TEST_F(ViewsBaseTest, AnArrivingLinkClosesOpenMessageBoxes) {
  bool handled = false;
  screen->messageBox("net_error", [&] { handled = true; });
  ASSERT_TRUE(nav->presentedViewController());
  BaseViewController::ApplicationOpenedURL();
  EXPECT_EQ(nav->presentedViewController(), nullptr);
  EXPECT_FALSE(handled);
}

// Builds two tabs: home holds one screen, and the other holds meRoot with bound on top. The
// lookups must find screens in a tab that is not selected, while the current navigation controller
// follows the selection.
TEST_F(ViewsBaseTest, LookupsWithATabRoot) {
  auto homeRoot = std::make_shared<ViewsOtherScreen>();
  auto meRoot = std::make_shared<ViewsOtherScreen>();
  auto bound = std::make_shared<ViewsBoundScreen>(nullptr);
  auto home = std::make_shared<StyledNavigationController>(homeRoot);
  auto me = std::make_shared<StyledNavigationController>(meRoot);
  me->pushViewController(bound, false);
  auto tabs = std::make_shared<platform::ui::TabBarController>();
  tabs->setViewControllers({home, me});
  window->setRootViewController(tabs);
  EXPECT_EQ(BaseViewController::getCurrentNavigationController(), home.get());
  // Every tab is searched, each stack from the bottom.
  EXPECT_EQ(BaseViewController::viewControllerInstanceForClass<ViewsBoundScreen>(), bound);
  // Asking for a base class also finds an instance of a derived one.
  EXPECT_EQ(BaseViewController::viewControllerInstanceForClass<BoundViewController>(), bound);
  // meRoot has the same class, but the home tab comes first in the search.
  EXPECT_EQ(BaseViewController::viewControllerInstanceForClass<ViewsOtherScreen>(), homeRoot);
  tabs->setSelectedIndex(1);
  EXPECT_EQ(BaseViewController::getCurrentNavigationController(), me.get());
  EXPECT_EQ(AppAdditions::currentController(), bound);
  // The root is now a bare screen with neither tabs nor a navigation controller round it.
  window->setRootViewController(screen);
  EXPECT_EQ(BaseViewController::getCurrentNavigationController(), nullptr);
  // Null although the root itself is of this class: the lookup does not find a screen that stands
  // outside a navigation stack.
  EXPECT_EQ(BaseViewController::viewControllerInstanceForClass<ViewsBoundScreen>(), nullptr);
}

// There is one current overlay at a time: the busy one takes the place of the text one, which is
// deleted once pending events have run. Calls from other threads have to end in the same state.
TEST_F(ViewsBaseTest, BusyOverlayReplacesTheTextOverlayAndStopsCleanly) {
  AppAdditions::stopBusyHUD();  // nothing to stop: nothing happens
  EXPECT_EQ(AppAdditions::hud(), nullptr);
  AppAdditions::showHUDAddTo(nullptr, "Copied");
  // A QPointer, so that the deletion of the replaced overlay can be seen further down.
  QPointer<ProgressOverlay> text(AppAdditions::hud());
  ASSERT_TRUE(text);
  AppAdditions::showBusyHUD(nullptr, "Joining");
  ProgressOverlay* busy = AppAdditions::hud();
  EXPECT_NE(busy, text.data());
  EXPECT_EQ(busy->labelText(), "Joining");
  // The busy overlay takes input, where the text overlay lets clicks through.
  EXPECT_TRUE(busy->takesInput());
  testing_support::PumpEvents();
  EXPECT_TRUE(text.isNull());
  AppAdditions::stopBusyHUD();
  testing_support::PumpEvents();
  // Counts the widgets left in the window, as hud() could be null while an old overlay still hangs
  // there.
  EXPECT_TRUE(ViewsOverlaysIn(window.get()) == 0);
  // From another thread: the work is done on the main thread.
  std::thread other([] { AppAdditions::showBusyHUD(); });
  // The event loop has to run before the join, because the overlay is made on this thread and not
  // on the other one.
  const bool shown = testing_support::PumpUntil([&] { return AppAdditions::hud() != nullptr; });
  other.join();
  EXPECT_TRUE(shown);
  std::thread stopper([] { AppAdditions::stopBusyHUD(false); });
  const bool stopped = testing_support::PumpUntil([&] { return ViewsOverlaysIn(window.get()) == 0; });
  stopper.join();
  EXPECT_TRUE(stopped);
}

// Compares three lookups with and without a message box. They agree on the screen or its stack at
// first and part once the box is up.
TEST_F(ViewsBaseTest, AlertWindowControllerAndCurrentController) {
  EXPECT_EQ(AppAdditions::alertWindowVC(), nav.get());
  EXPECT_EQ(AppAdditions::mainWindow(), window.get());
  EXPECT_EQ(AppAdditions::currentController(), screen);
  EXPECT_EQ(AppAdditions::currentViewController(), screen);
  // The screen asks for the box, but the navigation controller round it ends up as the presenter,
  // as the next line shows.
  screen->messageBox("net_error");
  auto alert = nav->presentedViewController();
  ASSERT_TRUE(alert);
  EXPECT_EQ(AppAdditions::alertWindowVC(), alert.get());
  EXPECT_EQ(AppAdditions::currentController(), alert);
  // The global methods' current screen: before the alert the screen on
  // top of the stack; with it, the screen that presents it.
  EXPECT_EQ(AppAdditions::currentViewController(), nav);
}

// Walks through entering a room: the loading view replaces the busy overlay, remembers the screen
// it was started from, changes its text and is stopped. Stopping must clear each state set on the
// way.
TEST_F(ViewsBaseTest, EnterMeetingLoadingViewRemembersTheScreen) {
  auto loading = std::make_shared<shell::views::EnterLoadingViewStandIn>();
  AppAdditions::SetEnterLoadingView(loading);
  AppAdditions::showBusyHUD();
  // Set here so that the check after stopEnterInfo can see it being cleared.
  screen->shouldStatusbarHidden = true;
  AppAdditions::showEnterInfomation(nullptr, "Entering the room");
  EXPECT_TRUE(loading->loading());
  EXPECT_EQ(AppAdditions::enterScreen(), screen);
  EXPECT_TRUE(testing_support::PumpUntil([] { return AppAdditions::hud() == nullptr; }));
  // The overlay class has no meta-object of its own, so it is the object name that picks out the
  // right widget.
  auto* shown = nav->view()->findChild<ProgressOverlay*>("enterLoadingStandIn");
  ASSERT_NE(shown, nullptr);
  EXPECT_EQ(shown->labelText(), "Entering the room");
  testing_support::SaveScreenshot(window.get(), "views_enterloading_375x667");
  // Cancel turned off stays off through the next texts, until the view stops.
  int cancels = 0;
  auto counting = loading->onCancel().Subscribe([&](const platform::reactive::Unit&) { ++cancels; });
  loading->disableCancel();
  AppAdditions::showEnterInfomation(nullptr, "Setting up the room");
  EXPECT_TRUE(loading->cancelDisabled());
  // The test sends the cancel itself, so it is counted although cancelling is disabled.
  loading->onCancel().OnNext(platform::reactive::Unit{});
  EXPECT_EQ(cancels, 1);
  counting.Dispose();
  // Stopping resets both the loading and the disabled cancel, so the next entry starts afresh, and
  // it forgets the remembered screen.
  AppAdditions::stopEnterInfo();
  EXPECT_FALSE(loading->cancelDisabled());
  EXPECT_FALSE(loading->loading());
  EXPECT_FALSE(screen->shouldStatusbarHidden);
  EXPECT_EQ(AppAdditions::enterScreen(), nullptr);
  // The view was handed to a static setter, so it is taken back before the next test.
  AppAdditions::SetEnterLoadingView(nullptr);
}

TEST_F(ViewsBaseTest, LabelFactory) {
  // The label comes without a parent, so the test owns it and deletes it through the pointer.
  std::unique_ptr<QLabel> label(AppAdditions::createLabel(15, QColor("#9aa0a6")));
  // The size is in pixels, not points, so it does not vary with the screen's resolution.
  EXPECT_EQ(label->font().pixelSize(), 15);
  EXPECT_EQ(label->palette().color(QPalette::WindowText), QColor("#9aa0a6"));
}

}  // namespace

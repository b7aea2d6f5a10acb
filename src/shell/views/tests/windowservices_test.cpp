// The window's side of the shell core's interfaces: routes' navigation,
// the global methods' alerts, and a view model bound through its subjects.
#include <gtest/gtest.h>

#include <QPushButton>
#include <QTest>

#include <memory>
#include <string>
#include <vector>

#include "platform/ui/alertcontroller.h"
#include "platform/ui/animation.h"
#include "platform/ui/appwindow.h"
#include "platform/ui/progressoverlay.h"
#include "shell/viewmodel.h"
#include "shell/views/windowhelpers.h"
#include "shell/views/windowservices.h"
#include "testing/qtwidgets.h"

namespace {

using shell::views::RoutableScreen;
using shell::views::StyledNavigationController;

// Adds no behaviour, so whatever reaches the screen comes from the base class's own subjects.
class ViewsServicesModel : public shell::ViewModel {
 public:
  ViewsServicesModel() = default;
};

// Each test starts with a shown window whose root is a navigation controller holding one screen,
// join. The services under test are built without arguments, so they have to find this window and
// its controllers by themselves.
class ViewsServicesTest : public testing_support::QtWidgetsTest {
 protected:
  void SetUp() override {
    // With durations scaled to zero, the tests can check the controllers right after a push, pop
    // or dismissal without waiting.
    platform::ui::SetAnimationDurationScale(0);
    window = std::make_unique<platform::ui::AppWindow>();
    window->resize(375, 667);
    join = std::make_shared<RoutableScreen>("JoinMeetingViewController");
    nav = std::make_shared<StyledNavigationController>(join);
    window->setRootViewController(nav);
    window->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window.get()));
  }
  void TearDown() override {
    // The top controller is remembered statically, so it is cleared before the screens it may
    // refer to are released.
    shell::views::BaseViewController::ClearTopVC();
    window.reset();
    nav.reset();
    join.reset();
    // The scale is process-wide and has to go back to 1 for the tests that follow.
    platform::ui::SetAnimationDurationScale(1);
    testing_support::PumpEvents();
  }
  // Lists class names from the root to the top, so one expectation covers both the content and the
  // order of a stack.
  static std::vector<std::string> Names(const std::vector<shell::ControllerPtr>& cs) {
    std::vector<std::string> out;
    for (auto& c : cs) out.push_back(c->controllerClassName());
    return out;
  }
  std::unique_ptr<platform::ui::AppWindow> window;
  std::shared_ptr<RoutableScreen> join;
  std::shared_ptr<StyledNavigationController> nav;
};

TEST_F(ViewsServicesTest, NavigatorActsOnTheCurrentNavigationController) {
  shell::views::WindowNavigator navigator;
  auto main = std::make_shared<RoutableScreen>("MeetingMainViewController");
  auto settings = std::make_shared<RoutableScreen>("SettingsViewController");
  navigator.push(main, false);
  navigator.push(settings, false);
  navigator.push(settings, false);  // already on the stack
  EXPECT_EQ(Names(navigator.controllers()), (std::vector<std::string>{"JoinMeetingViewController",
                                                                      "MeetingMainViewController",
                                                                      "SettingsViewController"}));
  EXPECT_EQ(navigator.findController("MeetingMainViewController"), main);
  EXPECT_EQ(navigator.findController("NoSuchViewController"), nullptr);
  // Popping to a controller keeps that controller: main is now on top and settings is gone. The
  // plain pop below then removes main and leaves join.
  navigator.popTo(navigator.findController("MeetingMainViewController"), false);
  EXPECT_EQ(nav->topViewController(), main);
  navigator.pop(false);
  EXPECT_EQ(nav->topViewController(), join);
  // Pushed again so that the pop to the root has something to remove.
  navigator.push(main, false);
  navigator.popToRoot(false);
  EXPECT_EQ(nav->viewControllers().size(), 1u);

  // Presented in a plain navigation controller, dismissed from the root's.
  auto edit = std::make_shared<RoutableScreen>("EditRoomInfoViewController");
  navigator.presentInPlainNavigation(edit, false);
  // The navigator makes the wrapping navigation controller itself; the test finds it on join, the
  // screen that was on top. currentController() looks through the wrapper and answers edit.
  auto presented = std::dynamic_pointer_cast<platform::ui::NavigationController>(join->presentedViewController());
  ASSERT_TRUE(presented);
  EXPECT_EQ(presented->topViewController(), edit);
  EXPECT_EQ(shell::views::AppAdditions::currentController(), edit);
  // True reports that the window's root was a navigation controller to dismiss from; the tab root
  // further down gives false.
  EXPECT_TRUE(navigator.dismissFromRootNavigation(false));
  EXPECT_EQ(join->presentedViewController(), nullptr);

  // A tab root has no root navigation controller to dismiss from.
  auto tabs = std::make_shared<platform::ui::TabBarController>();
  tabs->setViewControllers({std::make_shared<StyledNavigationController>(
      std::make_shared<RoutableScreen>("ContactsViewController"))});
  window->setRootViewController(tabs);
  EXPECT_FALSE(navigator.dismissFromRootNavigation(false));
  // The stack is still found through the tab bar: controllers() answers for the navigation
  // controller inside the tab, while dismissal looks at the root alone.
  EXPECT_EQ(Names(navigator.controllers()), std::vector<std::string>{"ContactsViewController"});
}

TEST_F(ViewsServicesTest, AlertPresenterShowsClosesAndRunsTheHandlerAfterwards) {
  shell::views::WindowAlertPresenter presenter;
  // Set by the handler itself. It turns true only if nothing is presented any more when the
  // handler runs, which proves the alert closes first.
  bool closedFirst = false;
  shell::AlertContent content;
  content.title = "New version";
  content.message = "Line one\nLine two";
  content.messageLeftAligned = true;
  content.messagePixelSize = 12;
  // The true given here is what blackTitle reports for the shown action below.
  content.actions.push_back({"Later", shell::AlertAction::Style::kCancel, true, nullptr});
  content.actions.push_back({"Update", shell::AlertAction::Style::kDefault, false,
                             [&] { closedFirst = nav->presentedViewController() == nullptr; }});
  // The id is the handle for looking the alert up and dismissing it later; 0 is not accepted as
  // the id of a shown alert.
  const uint64_t id = presenter.presentAlert(content);
  ASSERT_NE(id, 0u);
  auto alert = presenter.shownAlert(id);
  ASSERT_TRUE(alert);
  EXPECT_EQ(alert->title(), "New version");
  ASSERT_EQ(alert->actions().size(), 2u);
  EXPECT_TRUE(alert->actions()[0].blackTitle);
  testing_support::SaveScreenshot(window.get(), "views_presenter_alert_375x667");
  // Buttons follow the order in which the actions were added, so index 1 is "Update", the action
  // with the handler.
  QTest::mouseClick(alert->buttons()[1], Qt::LeftButton);
  EXPECT_TRUE(closedFirst);
  EXPECT_EQ(presenter.shownAlert(id), nullptr);

  // The same content is presented again, but this time the alert is closed by its id and no button
  // is pressed.
  const uint64_t second = presenter.presentAlert(content);
  ASSERT_TRUE(presenter.shownAlert(second));
  presenter.dismissAlert(second);
  EXPECT_EQ(nav->presentedViewController(), nullptr);
  presenter.dismissAlert(second);  // no longer shown: nothing
  presenter.dismissAlert(12345);
}

TEST_F(ViewsServicesTest, ViewModelErrorsAndBusyStateReachTheScreen) {
  auto vm = shell::ViewModel::Create<ViewsServicesModel>();
  int willAppear = 0;
  auto sub = vm->willAppearSignal()->Subscribe([&](const platform::reactive::Unit&) { ++willAppear; });
  auto screen = std::make_shared<RoutableScreen>("MeetingMainViewController");
  screen->setViewModel(vm);
  EXPECT_EQ(screen->shellViewModel(), vm);
  nav->pushViewController(screen, false);
  // The signal has fired once: setting the view model and pushing the screen together count as a
  // single appearance.
  EXPECT_EQ(willAppear, 1);
  // The overlay and the alert are waited for by pumping events, as they need not be there when
  // OnNext returns.
  vm->executing()->OnNext(true);
  ASSERT_TRUE(testing_support::PumpUntil([] { return shell::views::AppAdditions::hud() != nullptr; }));
  // The error arrives while the busy state is still true. No false is sent afterwards, so the
  // overlay that goes away at the end was closed by the error.
  vm->errors()->OnNext(shell::views::DefaultError("Wrong room number", 0));
  ASSERT_TRUE(testing_support::PumpUntil([&] { return nav->presentedViewController() != nullptr; }));
  auto box = std::dynamic_pointer_cast<platform::ui::AlertController>(nav->presentedViewController());
  ASSERT_TRUE(box);
  EXPECT_EQ(box->message(), "Wrong room number");
  EXPECT_TRUE(testing_support::PumpUntil([] { return shell::views::AppAdditions::hud() == nullptr; }));
}

// A scheme decides: "https:" and "mailto:" addresses pass, while the relative path
// "help/page.html" has none. canOpen() only answers, so the test launches nothing.
TEST(ViewsLinkOpener, OnlyAbsoluteUrlsCanOpen) {
  shell::views::DesktopLinkOpener opener;
  EXPECT_TRUE(opener.canOpen("https://example.org/help"));
  EXPECT_TRUE(opener.canOpen("mailto:someone@example.org"));
  EXPECT_FALSE(opener.canOpen("help/page.html"));
  EXPECT_FALSE(opener.canOpen(""));
}

}  // namespace

// The external-account sign-in result page under Xvfb: its title, tip and
// two buttons (the blue binding button, the green registration button with
// its green shadow) at 375x667 and 667x375; binding pushes the binding
// screen; registering asks first (Cancel leaves the page as it was, the
// event posted all the same; "keepRegister" pushes the registration
// screen); and the three pages' factories under their class names.
#include "screens/signin/views/loginsuccessviewcontroller.h"

#include <gtest/gtest.h>

#include <QTest>

#include "bindingviewstest_support.h"
#include "screens/signin/views/bindsuccessviewcontroller.h"
#include "screens/signin/views/signinlook.h"
#include "shell/router.h"
#include "shell/views/windowservices.h"

namespace {

using binding_views_test::QText;
using binding_views_test::Text;
using signin::views::BindingViewController;
using signin::views::BindSuccessViewController;
using signin::views::LoginSuccessViewController;
using testing_support::PixelAt;
using testing_support::PumpEvents;

class LoginSuccessViewTest : public binding_views_test::BindingWidgetTest {
 protected:
  // The page goes on top of the first and the sign-in screen, so each test starts with three
  // controllers on the stack and with the page's load event already in events.
  void SetUp() override {
    BindingWidgetTest::SetUp();
    page = std::make_shared<LoginSuccessViewController>(Links());
    nav->pushViewController(page, false);
    PumpEvents();
  }
  void TearDown() override {
    // The page is released before the base takes down the window and the stack it was pushed on.
    page.reset();
    BindingWidgetTest::TearDown();
  }
  std::shared_ptr<LoginSuccessViewController> page;
};

TEST_F(LoginSuccessViewTest, LayoutAndLookAtBothSizes) {
  EXPECT_EQ(nav->navigationBar()->titleText(), Text("loginSuccess"));
  EXPECT_EQ(page->tipsLabel()->text(), QText("thirdLoginTips_"));
  EXPECT_EQ(page->bindingBtn()->text(), QText("bindingAccount"));
  EXPECT_EQ(page->applyBtn()->text(), QText("applyTrial_"));
  EXPECT_EQ(page->applyBtn()->titleColour(), QColor("#FFFFFF"));
  // The title's colour follows the enabled state. The button is enabled again before the pictures,
  // which look for a white title, and before any click.
  page->applyBtn()->setEnabled(false);
  EXPECT_EQ(page->applyBtn()->titleColour(), QColor("#93C6FF"));
  page->applyBtn()->setEnabled(true);
  EXPECT_EQ(events, std::vector<std::string>{"bind_choose_load"});

  for (QSize size : {QSize(375, 667), QSize(667, 375)}) {
    Resize(size);
    SCOPED_TRACE(Tag());
    // Both sizes give a column of 315: 375 - 60 is just 315, and 667 - 60 = 607 is capped. The
    // left edge x is then 30 or 176.
    const int column = std::min(315, size.width() - 60);
    const int x = (size.width() - column) / 2;
    const QRect tips = page->tipsLabel()->geometry();
    const QRect bind = page->bindingBtn()->geometry();
    const QRect apply = page->applyBtn()->geometry();
    EXPECT_EQ(tips.left(), x);
    EXPECT_EQ(tips.top(), 40);
    EXPECT_EQ(tips.width(), column);
    // The tip may wrap, so its height depends on the language and the font; the label must be at
    // least tall enough for its text at this width.
    EXPECT_GE(tips.height(), page->tipsLabel()->heightForWidth(column));
    // bottom() is the last row inside the tip, so + 41 means a gap of 40 points. A tip at 40 with
    // height 50 ends at row 89, and the button starts at 130. The + 21 below is likewise a gap of
    // 20.
    EXPECT_EQ(bind, QRect(x, tips.bottom() + 41, column, 44));
    EXPECT_EQ(apply, QRect(x, bind.bottom() + 21, column, 44));
    EXPECT_LE(apply.bottom(), page->view()->height());

    const QImage img = SaveScreen("login_success_" + Tag());
    // The checks above used positions inside the page; the picture also contains the navigation
    // bar, so the buttons are placed again in window coordinates.
    const QRect b = InWindow(page->bindingBtn());
    const QRect a = InWindow(page->applyBtn());
    // White page; blue and green buttons with white titles.
    EXPECT_TRUE(Near(PixelAt(img, 4, b.center().y()), Qt::white));
    // 30 points in from the left edge at mid-height lies on the button's fill, beside the title.
    EXPECT_TRUE(Near(PixelAt(img, b.left() + 30, b.center().y()), QColor(47, 140, 245), 12));
    EXPECT_TRUE(Near(PixelAt(img, a.left() + 30, a.center().y()), QColor("#1DBF69"), 12));
    // Only the middle third, less 8 points at top and bottom, is searched, so that white from
    // outside the button's rounded edge cannot pass for the title.
    EXPECT_TRUE(HasColour(img, a.adjusted(a.width() / 3, 8, -a.width() / 3, -8), Qt::white, 30));
    // A green shadow below the green button, a blue one below the blue.
    const QColor under = PixelAt(img, a.center().x(), a.bottom() + 5);
    EXPECT_GT(under.green(), under.red() + 20) << testing_support::ColorText(under);
    // The gap between the buttons is 20 points, so this point is still above the green button.
    const QColor underBlue = PixelAt(img, b.center().x(), b.bottom() + 5);
    EXPECT_GT(underBlue.blue(), underBlue.red() + 10) << testing_support::ColorText(underBlue);
    // The tip's text in grey.
    EXPECT_TRUE(HasColour(img, InWindow(page->tipsLabel()), QColor("#5C6066"), 30));
  }
}

TEST_F(LoginSuccessViewTest, BindingPushesTheBindingScreen) {
  QTest::mouseClick(page->bindingBtn(), Qt::LeftButton);
  PumpEvents();
  auto binding = std::dynamic_pointer_cast<BindingViewController>(nav->topViewController());
  ASSERT_NE(binding, nullptr);
  // The first screen, the sign-in screen, this page and the binding screen: the page stays below,
  // so going back returns to it.
  EXPECT_EQ(nav->viewControllers().size(), 4u);
  EXPECT_EQ(events, (std::vector<std::string>{"bind_choose_load", "bind_choose_bind", "bind_load"}));
}

TEST_F(LoginSuccessViewTest, RegisteringAsksFirst) {
  QTest::mouseClick(page->applyBtn(), Qt::LeftButton);
  ASSERT_TRUE(WaitForAlert());
  auto alert = ShownAlert();
  EXPECT_EQ(alert->title(), Text("registerTips_"));
  EXPECT_EQ(alert->message(), "");
  ASSERT_EQ(alert->actions().size(), 2u);
  EXPECT_EQ(alert->actions()[0].title, Text("keepRegister"));
  EXPECT_EQ(alert->actions()[0].style, platform::ui::AlertActionStyle::Default);
  EXPECT_EQ(alert->actions()[1].title, Text("Cancel"));
  EXPECT_EQ(alert->actions()[1].style, platform::ui::AlertActionStyle::Cancel);
  // Posted when the question is asked, before any answer, so it counts presses of the button and
  // not registrations.
  EXPECT_EQ(events.back(), "bind_choose_register");
  for (QSize size : {QSize(375, 667), QSize(667, 375)}) {
    // The alert stays up through both sizes, and its box is located anew for each picture.
    Resize(size);
    const QImage img = SaveScreen("login_success_register_" + Tag());
    // Six points below the top of the box, in the middle, reads the box's own white and not the
    // page behind it.
    EXPECT_TRUE(
        Near(PixelAt(img, InWindow(alert->box()).center().x(), InWindow(alert->box()).top() + 6), Qt::white, 20));
  }

  // Cancel: the page as it was.
  Press(alert, Text("Cancel"));
  EXPECT_EQ(ShownAlert(), nullptr);
  EXPECT_EQ(nav->topViewController(), page);
  // The registration screen is not even made on Cancel, so the factory is called only after the
  // confirming answer.
  EXPECT_EQ(registerScreens, 0);

  // Register: the registration screen on the page's stack.
  QTest::mouseClick(page->applyBtn(), Qt::LeftButton);
  ASSERT_TRUE(WaitForAlert());
  // The first alert is gone, so the one from this second press has to be fetched again.
  Press(ShownAlert(), Text("keepRegister"));
  EXPECT_EQ(registerScreens, 1);
  auto top = std::dynamic_pointer_cast<binding_views_test::PlainScreen>(nav->topViewController());
  ASSERT_NE(top, nullptr);
  EXPECT_EQ(top->controllerClassName(), "RegisterUserViewController");
  // Two presses, one cancelled and one confirmed, give two events.
  EXPECT_EQ(std::count(events.begin(), events.end(), "bind_choose_register"), 2);
}

TEST_F(LoginSuccessViewTest, FactoriesMakeThePagesByClassName) {
  shell::ControllerFactories factories;
  // makeRegisterScreen is left unset, so the registration screen must be found through the
  // factories. postEvent is unset too, so no events are checked in this test.
  signin::views::BindingPageLinks links;
  links.sources.steps = front.Steps();
  links.sources.web = web.Web();
  signin::views::RegisterBindingPages(factories, links);
  // The registration screen comes from the same factories.
  int made = 0;
  // Registered after the binding pages on purpose for the check: the pages must look the screen up
  // when it is needed, not when they are registered.
  factories.registerController("RegisterUserViewController", [&made](std::shared_ptr<shell::ViewModel>) {
    ++made;
    return std::make_shared<binding_views_test::PlainScreen>("RegisterUserViewController");
  });
  struct Case {
    const char* name;
    // A plain function pointer is enough because the lambdas below capture nothing.
    bool (*is)(const shell::ControllerPtr&);
  } cases[] = {
      {"LoginSuccessViewController",
       [](const shell::ControllerPtr& c) {
         return std::dynamic_pointer_cast<LoginSuccessViewController>(c) != nullptr;
       }},
      {"BindingViewController",
       [](const shell::ControllerPtr& c) { return std::dynamic_pointer_cast<BindingViewController>(c) != nullptr; }},
      {"BindSuccessViewController",
       [](const shell::ControllerPtr& c) {
         return std::dynamic_pointer_cast<BindSuccessViewController>(c) != nullptr;
       }},
  };
  for (const Case& c : cases) {
    auto controller = factories.make(c.name, nullptr);
    ASSERT_NE(controller, nullptr) << c.name;
    EXPECT_TRUE(c.is(controller)) << c.name;
    EXPECT_EQ(controller->controllerClassName(), c.name);
  }
  // A new page on top of the fixture's own, which remains under it on the stack.
  auto made_page =
      std::dynamic_pointer_cast<LoginSuccessViewController>(factories.make("LoginSuccessViewController", nullptr));
  nav->pushViewController(made_page, false);
  PumpEvents();
  QTest::mouseClick(made_page->applyBtn(), Qt::LeftButton);
  ASSERT_TRUE(WaitForAlert());
  Press(ShownAlert(), Text("keepRegister"));
  // One press makes one screen; building the pages in the loop above did not make any.
  EXPECT_EQ(made, 1);
  // PlainScreen uses its class name as its title, so the title tells which screen is on top.
  EXPECT_EQ(nav->topViewController()->title(), "RegisterUserViewController");
}

// The route table's push of "LoginSuccessViewModel" makes the page through
// the factories, without a view model, on the current stack.
TEST_F(LoginSuccessViewTest, ThePushRouteOpensThePage) {
  shell::ControllerFactories factories;
  signin::views::BindingPageLinks links;
  links.sources.steps = front.Steps();
  links.sources.web = web.Web();
  signin::views::RegisterBindingPages(factories, links);
  shell::views::WindowNavigator navigator;
  shell::Router router;
  router.setNavigator(&navigator);
  router.setControllerFactories(&factories);
  router.registerRoutes();
  // Three here: the first screen, the sign-in screen and the fixture's page.
  const size_t before = nav->viewControllers().size();
  ASSERT_TRUE(router.open("/push/LoginSuccessViewModel"));
  PumpEvents();
  EXPECT_EQ(nav->viewControllers().size(), before + 1);
  auto top = std::dynamic_pointer_cast<LoginSuccessViewController>(nav->topViewController());
  ASSERT_NE(top, nullptr);
  // The fixture's page is of the same class, so the cast would succeed even if the route had
  // pushed nothing; the grown stack and this inequality show that a new page was opened.
  EXPECT_NE(top, page);
  EXPECT_EQ(nav->navigationBar()->titleText(), Text("loginSuccess"));
}

}  // namespace

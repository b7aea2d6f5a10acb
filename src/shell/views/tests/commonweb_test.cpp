/*
 * Checks a page screen that hands its address to the link opener each time it appears, and not
 * when it is made, covered or resized. The fixture swaps in an opener that records every address
 * in opened_, so the tests count appearances by that vector's size. Both tests root a navigation
 * controller in a real window and pump events before they count.
 */
#include "shell/views/commonweb.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QTest>

#include "platform/ui/animation.h"
#include "platform/ui/appwindow.h"
#include "platform/ui/viewcontroller.h"
#include "shell/views/viewhelpers.h"
#include "viewstest_support.h"

namespace {

using namespace shell::views;
using shell_views_test::Near;
using shell_views_test::SaveScreen;

class ViewsCommonWebTest : public shell_views_test::ViewsWidgetTest {
 protected:
  void SetUp() override {
    // With a scale of 0, pushes and pops need no animation time. The setting outlives the fixture,
    // so TearDown puts back 1.
    platform::ui::SetAnimationDurationScale(0);
    SetLinkOpener([this](const QUrl& u) {
      opened_.push_back(u);
      return true;
    });
    window_ = std::make_unique<platform::ui::AppWindow>();
    window_->resize(375, 667);
  }
  void TearDown() override {
    // The window and its screens go first, while the opener is still installed. The opener
    // captures this fixture, so it has to be cleared before the fixture is destroyed.
    window_.reset();
    SetLinkOpener(nullptr);
    platform::ui::SetAnimationDurationScale(1);
    testing_support::PumpEvents();
  }
  std::vector<QUrl> opened_;
  std::unique_ptr<platform::ui::AppWindow> window_;
};

TEST_F(ViewsCommonWebTest, EachAppearanceOpensThePageAgain) {
  auto home = std::make_shared<platform::ui::ViewController>();
  auto nav = std::make_shared<platform::ui::NavigationController>(home);
  window_->setRootViewController(nav);
  window_->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
  QUrl page("https://meet.example.org/mobileWeb/reset-password.html");
  auto web = CommonWebVC::initWithUrl(page);
  web->setTitle("Reset password");
  EXPECT_TRUE(opened_.empty());  // made, not shown yet
  nav->pushViewController(web, false);
  testing_support::PumpEvents();
  ASSERT_EQ(opened_.size(), 1u);
  EXPECT_EQ(opened_[0], page);
  EXPECT_EQ(web->titleLabel()->text(), "Reset password");
  EXPECT_EQ(web->addressLabel()->text(), page.toDisplayString());
  EXPECT_EQ(web->web()->geometry(), web->view()->rect());  // pinned to every edge
  EXPECT_EQ(web->view()->width(), 375);
  QImage img = SaveScreen(window_.get(), "commonweb");
  EXPECT_TRUE(Near(img.pixelColor(5, 600), Qt::white));
  // A screen pushed above and popped again: the page opens again.
  auto above = std::make_shared<platform::ui::ViewController>();
  nav->pushViewController(above, false);
  // Being covered is no appearance, so the count stays at 1 until the pop brings the page back.
  EXPECT_EQ(opened_.size(), 1u);
  nav->popViewController(false);
  testing_support::PumpEvents();
  EXPECT_EQ(opened_.size(), 2u);
  EXPECT_EQ(web->loads(), 2);
  window_->resize(667, 375);
  // The view may get its new width only after events run, so the test waits for 667 before it
  // counts again.
  ASSERT_TRUE(testing_support::PumpUntil([&] { return web->view()->width() == 667; }, 5000));
  SaveScreen(window_.get(), "commonweb_667x375");
  EXPECT_EQ(opened_.size(), 2u);  // a new size is no appearance
}

TEST_F(ViewsCommonWebTest, NoTitleAndAnInvalidAddress) {
  auto web = CommonWebVC::initWithUrl(QUrl("https://meet.example.org/plan"));
  window_->setRootViewController(std::make_shared<platform::ui::NavigationController>(web));
  window_->show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
  testing_support::PumpEvents();
  EXPECT_TRUE(web->titleLabel()->isHidden());
  EXPECT_EQ(opened_.size(), 1u);
  // The recording opener answers true to whatever it is given, so it is taken out before the
  // refusal of an invalid address is tested.
  SetLinkOpener(nullptr);
  EXPECT_FALSE(OpenLink(QUrl()));  // nothing to open
}

}  // namespace

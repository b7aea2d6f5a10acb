#include "shell/views/commonweb.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QStackedWidget>
#include <QTest>

#include "shell/views/viewhelpers.h"
#include "viewstest_support.h"

namespace {

using namespace shell::views;
using shell_views_test::Near;
using shell_views_test::SaveScreen;

class ViewsCommonWebTest : public ::testing::Test {
 protected:
  void SetUp() override {
    SetLinkOpener([this](const QUrl& u) {
      opened_.push_back(u);
      return true;
    });
  }
  void TearDown() override { SetLinkOpener(nullptr); }
  std::vector<QUrl> opened_;
};

TEST_F(ViewsCommonWebTest, EachAppearanceOpensThePageAgain) {
  // The page stack as a navigation controller: the web screen, then a
  // screen pushed above it and popped again.
  QStackedWidget stack;
  stack.resize(375, 667);
  QUrl page("https://meet.example.org/mobileWeb/reset-password.html");
  auto* web = new CommonWebVC(page);
  web->setTitle("Reset password");
  auto* above = new QWidget;
  stack.addWidget(web);
  stack.addWidget(above);
  EXPECT_TRUE(opened_.empty());  // made, not shown yet
  stack.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&stack));
  ASSERT_EQ(opened_.size(), 1u);
  EXPECT_EQ(opened_[0], page);
  EXPECT_EQ(web->titleLabel()->text(), "Reset password");
  EXPECT_EQ(web->title(), "Reset password");
  EXPECT_EQ(web->addressLabel()->text(), page.toDisplayString());
  EXPECT_EQ(web->web()->geometry(), QRect(0, 0, 375, 667));  // pinned to every edge
  QImage img = SaveScreen(&stack, "commonweb");
  EXPECT_TRUE(Near(img.pixelColor(5, 600), Qt::white));
  stack.setCurrentWidget(above);
  stack.setCurrentWidget(web);  // back from the screen above: a reload
  EXPECT_EQ(opened_.size(), 2u);
  stack.resize(667, 375);
  ASSERT_TRUE(QTest::qWaitFor([&] { return web->width() == 667; }, 5000));
  SaveScreen(&stack, "commonweb_667x375");
  EXPECT_EQ(opened_.size(), 2u);  // a new size is no appearance
}

TEST_F(ViewsCommonWebTest, NoTitleAndAnInvalidAddress) {
  CommonWebVC web{QUrl("https://meet.example.org/plan")};
  web.resize(375, 667);
  web.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&web));
  EXPECT_TRUE(web.titleLabel()->isHidden());
  EXPECT_EQ(opened_.size(), 1u);
  CommonWebVC broken{QUrl()};
  broken.show();
  EXPECT_EQ(opened_.size(), 1u);  // nothing to open
  EXPECT_EQ(broken.loads(), 0);
}

}  // namespace

// The binding success page under Xvfb, presented over the sign-in stack as
// the binding screen presents it: the tick, "bindingSuccess", the tip for
// QQ (4), WeChat (3) and none for another kind, the "iknow" button, at
// 375x667 and 667x375; "bind_ok_load" when it appears; the button (click or
// Enter) dismisses the page and only then makes the home screen the root.
#include "screens/signin/views/bindsuccessviewcontroller.h"

#include <gtest/gtest.h>

#include <QTest>

#include "bindingviewstest_support.h"
#include "screens/signin/views/signinlook.h"

namespace {

using binding_views_test::QText;
using binding_views_test::Text;
using signin::views::BindSuccessViewController;
using testing_support::PixelAt;
using testing_support::PumpEvents;
using testing_support::PumpUntil;

class BindSuccessViewTest : public binding_views_test::BindingWidgetTest {
 protected:
  void Present(uint64_t type) {
    web.values.type = type;
    page = std::make_shared<BindSuccessViewController>(Links());
    nav->presentViewController(page, false);
    PumpEvents();
  }
  void TearDown() override {
    page.reset();
    BindingWidgetTest::TearDown();
  }
  std::shared_ptr<BindSuccessViewController> page;
};

TEST_F(BindSuccessViewTest, TipByKindOfAccountAtBothSizes) {
  struct Case {
    uint64_t type;
    const char* name;
    std::string tipKey;
  } cases[] = {{4, "qq", "bindingQQSuccessTips"}, {3, "wechat", "bindingWechatSuccessTips"}, {7, "other", ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    events.clear();
    Present(c.type);
    EXPECT_EQ(events, std::vector<std::string>{"bind_ok_load"});
    EXPECT_EQ(page->bindLab()->text(), QText("bindingSuccess"));
    EXPECT_EQ(page->tipsLab()->text(), c.tipKey.empty() ? QString() : QText(c.tipKey));
    EXPECT_EQ(page->iKnowBtn()->text(), QText("iknow"));
    ASSERT_FALSE(page->gouImg()->pixmap().isNull());
    EXPECT_TRUE(page->iKnowBtn()->hasFocus());

    for (QSize size : {QSize(375, 667), QSize(667, 375)}) {
      Resize(size);
      SCOPED_TRACE(Tag());
      // The page covers the whole window.
      EXPECT_EQ(InWindow(page->view()), window->rect());
      const int column = std::min(315, size.width() - 60);
      const QRect icon = page->gouImg()->geometry();
      const QRect title = page->bindLab()->geometry();
      const QRect tips = page->tipsLab()->geometry();
      const QRect button = page->iKnowBtn()->geometry();
      EXPECT_EQ(icon.size(), QSize(80, 80));
      EXPECT_EQ(icon.left(), (size.width() - 80) / 2);
      EXPECT_GE(icon.top(), 24);
      EXPECT_EQ(title.top(), icon.bottom() + 21);
      EXPECT_EQ(tips.top(), title.bottom() + 13);
      EXPECT_EQ(button.top(), tips.bottom() + 41);
      EXPECT_EQ(button.width(), column);
      EXPECT_EQ(button.height(), 44);
      EXPECT_EQ(button.left(), (size.width() - column) / 2);
      EXPECT_LE(button.bottom(), size.height());

      const QImage img = SaveScreen(std::string("bind_success_") + c.name + "_" + Tag());
      const QRect i = InWindow(page->gouImg());
      // The green tick (the registration's success picture) on white.
      EXPECT_TRUE(HasColour(img, i, QColor(22, 183, 120), 12));
      EXPECT_TRUE(HasColour(img, i, Qt::white, 10));
      EXPECT_TRUE(Near(PixelAt(img, 4, 4), Qt::white));
      EXPECT_TRUE(HasColour(img, InWindow(page->bindLab()), QColor("#28282D"), 30));
      EXPECT_EQ(HasColour(img, InWindow(page->tipsLab()), QColor("#8A8F99"), 30), !c.tipKey.empty());
      const QRect b = InWindow(page->iKnowBtn());
      EXPECT_TRUE(Near(PixelAt(img, b.left() + 30, b.center().y()), QColor(47, 140, 245), 12));
    }
    Resize(QSize(375, 667));
    nav->dismissViewController(false);
    PumpEvents();
  }
}

TEST_F(BindSuccessViewTest, TheButtonDismissesThenShowsHome) {
  Present(4);
  QTest::mouseClick(page->iKnowBtn(), Qt::LeftButton);
  ASSERT_TRUE(PumpUntil([this] { return homeShown == 1; }));
  EXPECT_FALSE(homeShownWhilePresented);
  EXPECT_EQ(nav->presentedViewController(), nullptr);

  // Enter on the focused button does the same.
  Present(3);
  ASSERT_TRUE(page->iKnowBtn()->hasFocus());
  QTest::keyClick(page->iKnowBtn(), Qt::Key_Return);
  ASSERT_TRUE(PumpUntil([this] { return homeShown == 2; }));
  EXPECT_EQ(nav->presentedViewController(), nullptr);
}

}  // namespace

/*
 * Builds the heading strip and the two-row login panel on plain widgets, finds their parts by
 * object name and compares the geometry with numbers worked out in the test. Text widths are
 * measured with the platform's own text call instead of being written down, so the expected layout
 * follows the installed font. Where colours matter, the widget is filled with a known background,
 * shown and exposed before a picture is saved and sampled.
 */
#include "shell/views/globalviews.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>

#include <algorithm>
#include <cmath>

#include "platform/ui/uikit.h"
#include "shell/globalmethods.h"
#include "viewstest_support.h"

namespace {

using shell_views_test::Near;
using shell_views_test::SaveScreen;

class GlobalViewsTest : public shell_views_test::ViewsWidgetTest {};

// The heading sits centred at the top, a line at row 8 on either side with
// 30 points to the left edge and 5 to the text; the text is its grey.
TEST_F(GlobalViewsTest, NoticeViewCentresItsHeadingBetweenTwoLines) {
  for (int width : {375, 667}) {
    QWidget view;
    view.setAutoFillBackground(true);
    QPalette p = view.palette();
    p.setColor(QPalette::Window, Qt::white);
    view.setPalette(p);
    view.resize(width, 30);
    shell::views::noticeView(&view, "Recent meetings");
    view.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&view));
    auto* label = view.findChild<QLabel*>("NoticeViewLabel");
    auto* left = view.findChild<QWidget*>("NoticeViewLeftLine");
    auto* right = view.findChild<QWidget*>("NoticeViewRightLine");
    ASSERT_TRUE(label && left && right);
    const int m = platform::ui::TextSize("Recent meetings", platform::ui::SystemFontPx(15), 250).width();
    EXPECT_NEAR(label->geometry().center().x(), width / 2.0, 1);
    EXPECT_EQ(label->y(), 0);
    EXPECT_EQ(label->height(), 18);
    EXPECT_EQ(label->width(), m);
    // Both lines share what is left after the text, two margins of 30 and two gaps of 5, which is
    // the 70. With a text 111 wide in 375, each gets (375 - 111 - 70) / 2 = 97.
    const int o = static_cast<int>(std::lround((width - m - 70) / 2.0));
    EXPECT_EQ(left->geometry(), QRect(30, 8, o, 1));
    EXPECT_EQ(right->y(), 8);
    EXPECT_NEAR(right->x(), label->x() + m + 5, 1);
    const QImage shot = SaveScreen(&view, QString("globalviews_notice_%1").arg(width));
    EXPECT_TRUE(Near(testing_support::PixelAt(shot, 40, 8), QColor(221, 217, 222), 2));
    EXPECT_TRUE(Near(testing_support::PixelAt(shot, width - 40, 8), QColor(221, 217, 222), 2));
    // Row 20 is well below the line, so white here shows that the line is thin and that nothing
    // else is painted at the side.
    EXPECT_TRUE(Near(testing_support::PixelAt(shot, 40, 20), Qt::white, 2));
  }
}

TEST_F(GlobalViewsTest, NoticeViewShrinksATextWiderThanItsRoom) {
  QWidget view;
  view.resize(375, 30);
  // Eighty wide letters cannot fit in 250 points at 15 pixels, so the width must stop at the limit
  // and the font must give way.
  const std::string text(80, 'W');
  shell::views::noticeView(&view, text);
  auto* label = view.findChild<QLabel*>("NoticeViewLabel");
  ASSERT_TRUE(label);
  EXPECT_EQ(label->width(), 250);
  EXPECT_LT(label->font().pixelSize(), 15);
}

// Titles right-aligned in a common column of the wider title plus 6, the
// fields 20 beyond it to the panel's edge, rows of 44 split by a line.
TEST_F(GlobalViewsTest, LoginPanelLaysOutItsTwoRows) {
  QWidget screen;
  screen.resize(375, 667);
  // The fields start without a parent; the panel adopts them, and through it the screen on the
  // stack ends up owning and deleting them.
  auto* user = new QLineEdit;
  auto* pwd = new QLineEdit;
  pwd->setEchoMode(QLineEdit::Password);
  // The height passed in is 0, yet the panel comes out 88 high: two rows of 44.
  QWidget* panel = shell::views::CommonLoginPanel({15, 100, 345, 0}, "Account", "Password", user, pwd);
  panel->setParent(&screen);
  screen.setAutoFillBackground(true);
  QPalette p = screen.palette();
  p.setColor(QPalette::Window, QColor(0xef, 0xef, 0xf4));
  screen.setPalette(p);
  screen.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&screen));
  EXPECT_EQ(panel->geometry(), QRect(15, 100, 345, 88));
  const QFont font = platform::ui::SystemFontPx(16);
  const int l = std::max(platform::ui::TextSize("Account", font, 200).width(),
                         platform::ui::TextSize("Password", font, 200).width()) + 6;
  auto* title = panel->findChild<QLabel*>("CommonLoginPanelTitle");
  auto* subTitle = panel->findChild<QLabel*>("CommonLoginPanelSubTitle");
  ASSERT_TRUE(title && subTitle);
  EXPECT_EQ(title->geometry(), QRect(10, 0, l, 44));
  EXPECT_EQ(subTitle->geometry(), QRect(10, 44, l, 44));
  EXPECT_EQ(user->parentWidget(), panel);
  // With l at 80 the field starts at 10 + 80 + 20 = 110 and is 345 - 110 = 235 wide, ending
  // exactly at the panel's right edge.
  EXPECT_EQ(user->geometry(), QRect(10 + l + 20, 0, 345 - (10 + l + 20), 44));
  EXPECT_EQ(pwd->geometry(), QRect(10 + l + 20, 44, 345 - (10 + l + 20), 44));
  EXPECT_TRUE(title->alignment() & Qt::AlignRight);
  // Stacking order: separator, title, user, subtitle, password.
  QStringList order;
  // Qt keeps child widgets in stacking order, bottom first. The two fields are told apart by
  // pointer, as the test gives them no object name.
  for (QObject* child : panel->children())
    if (auto* w = qobject_cast<QWidget*>(child)) order << (w == user ? "user" : w == pwd ? "pwd" : w->objectName());
  EXPECT_EQ(order, (QStringList{"CommonLoginPanelSeparator", "CommonLoginPanelTitle", "user",
                                "CommonLoginPanelSubTitle", "pwd"}));
  const QImage shot = SaveScreen(&screen, "globalviews_login_panel_375x667");
  // Panel row 43 is the last row of the first 44, where the separator runs; column 5 lies left of
  // the titles, which start at 10.
  EXPECT_TRUE(Near(testing_support::PixelAt(shot, 15 + 5, 100 + 43), QColor(227, 229, 233), 2));
  EXPECT_TRUE(Near(testing_support::PixelAt(shot, 15 + 5, 100 + 20), Qt::white, 2));
  // The rounded corner shows the screen behind it.
  EXPECT_TRUE(Near(testing_support::PixelAt(shot, 15, 100), QColor(0xef, 0xef, 0xf4), 2));
}

}  // namespace

/*
 * Checks a button that lays out a picture and a title from given frames and picks its picture by
 * state. Resizing recentres both frames across the width, and a state without its own picture
 * falls back to the normal one.
 */
#include "shell/views/customtoolbarbutton.h"

#include <gtest/gtest.h>

#include <QLabel>

#include "viewstest_support.h"

namespace shell_button_test {

using shell::views::CustomToolBarButton;
using S = CustomToolBarButton::State;

class ShellToolBarButtonTest : public shell_views_test::ViewsWidgetTest {};

TEST_F(ShellToolBarButtonTest, FramesCentredAtHalfTheWidth) {
  QWidget bar;
  bar.resize(200, 60);
  auto& b = *new CustomToolBarButton(&bar);
  b.resize(55, 55);
  bar.show();  // a shown button lays out at each resize
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&bar));
  b.setImageViewFrame(QRectF(14, 8, 27, 27));
  b.setTitleViewFrame(QRectF(0, 35, 55, 14));
  EXPECT_EQ(b.imageView()->geometry(), QRect(14, 8, 27, 27));
  EXPECT_EQ(b.titleLabel()->geometry(), QRect(0, 35, 55, 14));
  // Only x follows the width: at 111 the middle is 55.5, so the 27 wide picture starts at 55.5 -
  // 13.5 = 42 and the 55 wide title at 55.5 - 27.5 = 28. Each y stays as given, although the
  // height changed too.
  b.resize(111, 54);  // the layout pass runs again with the new width
  EXPECT_EQ(b.imageView()->geometry(), QRect(42, 8, 27, 27));
  EXPECT_EQ(b.titleLabel()->geometry(), QRect(28, 35, 55, 14));
  EXPECT_TRUE(b.titleLabel()->alignment() & Qt::AlignHCenter);
}

TEST_F(ShellToolBarButtonTest, PictureOfEachState) {
  CustomToolBarButton b;
  b.resize(55, 55);
  b.setImageName(S::Normal, "mic_normal");
  b.setImageName(S::Highlighted, "mic_normal_focus");
  EXPECT_EQ(b.shownImageName(), "mic_normal");
  EXPECT_FALSE(b.imageView()->pixmap().isNull());  // the bundled picture
  b.setDown(true);
  // setDown() alone does not send pressed(), so the test sends it by hand, and released() likewise
  // below.
  emit b.pressed();
  EXPECT_EQ(b.shownImageName(), "mic_normal_focus");
  b.setDown(false);
  emit b.released();
  EXPECT_EQ(b.shownImageName(), "mic_normal");
  b.setEnabled(false);  // no disabled picture: the normal one
  EXPECT_EQ(b.shownImageName(), "mic_normal");
  // The button is already disabled here, so a picture set for the current state has to show
  // without a further state change.
  b.setImageName(S::Disabled, "mic_disable_icon");
  EXPECT_EQ(b.shownImageName(), "mic_disable_icon");
  b.setEnabled(true);
  b.setImageName(S::Highlighted, "");
  b.setDown(true);
  emit b.pressed();
  EXPECT_EQ(b.shownImageName(), "mic_normal");  // no highlighted picture: the normal one
}

}  // namespace shell_button_test

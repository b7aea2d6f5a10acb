/*
 * Tests the small widgets (badge, inset and aligned labels, frame rate label, search bars, drag
 * button) and the arithmetic beneath them. The first group calls free functions with tables of
 * inputs and needs no widget. The fixture group places widgets in a white 375 by 667 window,
 * drives them with ticks, keys or mouse events, and reads back geometry, text and the image from
 * SaveScreen. Several of these tests are sequences in which a step starts from the state the one
 * before left, so reordering calls changes the expected numbers.
 */
#include "shell/views/smallviews.h"

#include <gtest/gtest.h>

#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <QTimer>

#include <string>
#include <vector>

#include "shell/views/viewhelpers.h"
#include "viewstest_support.h"

namespace {

using namespace shell::views;
using shell_views_test::Near;
using shell_views_test::SaveScreen;

// The font shrinks as the text grows: 16 below ten, 13.5 for two digits, 11.5 once the count
// passes 99 and becomes "99+". Zero is still shown, and -3 keeps size 16 because the number
// decides, not the length of its text.
TEST(ViewsSmallArithmetic, BadgeTexts) {
  struct Row {
    long long count;
    const char* text;
    double size;
  } rows[] = {{9, "9", 16}, {10, "10", 13.5}, {99, "99", 13.5}, {100, "99+", 11.5},
              {250, "99+", 11.5}, {0, "0", 16}, {-3, "-3", 16}};
  for (const Row& r : rows) {
    BadgeText t = BadgeTextFor(r.count);
    EXPECT_EQ(t.text, r.text) << r.count;
    EXPECT_DOUBLE_EQ(t.fontSize, r.size) << r.count;
  }
}

// Hue stops at 0, red, for 12 frames and below instead of going negative, and reaches 0.216, a
// yellow green, at 60. The text rounds to the nearest whole number, so 59.5 goes up and 59.49 goes
// down.
TEST(ViewsSmallArithmetic, FrameRateColourAndText) {
  EXPECT_DOUBLE_EQ(FpsHue(12), 0);
  EXPECT_DOUBLE_EQ(FpsHue(5), 0);
  EXPECT_NEAR(FpsHue(60), 0.216, 1e-9);
  EXPECT_EQ(FpsText(59.5), "60 FPS");
  EXPECT_EQ(FpsText(59.49), "59 FPS");
}

TEST(ViewsSmallArithmetic, DragRangeAndSteps) {
  QRect range = DragMoveRange(QRect(0, 0, 375, 667));
  // The range keeps x and width, starts at y 40 and is 30 shorter than the given height: 667 - 30
  // = 637.
  EXPECT_EQ(range, QRect(0, 40, 375, 637));
  // The given point is the bottom right corner: x is 375 - 50 = 325 and y is 667 - 50 - 30 = 587.
  // That is also the lowest y that DragStep accepts, 637 - 50.
  EXPECT_EQ(DragButtonOrigin(QPoint(375, 667), QSize(50, 50)), QPoint(325, 587));
  QSize s(50, 50);
  struct Row {
    QPoint from, delta;
    // Empty means the whole step is refused; it is not cut back to the limit. From y 580 a step of
    // 7 lands on 587 and is taken, while 8 would give 588 and the button stays put.
    std::optional<QPoint> to;
  } rows[] = {
      {{100, 100}, {-10, 5}, QPoint(90, 105)},
      {{5, 100}, {-6, 0}, std::nullopt},     // past the left edge
      {{100, 45}, {0, -6}, std::nullopt},    // above y 40
      {{100, 580}, {0, 8}, std::nullopt},    // below the range's height less its own
      {{100, 580}, {0, 7}, QPoint(100, 587)},
      {{320, 100}, {6, 0}, std::nullopt},    // the width is the limit
  };
  for (const Row& r : rows) EXPECT_EQ(DragStep(r.from, s, r.delta, range), r.to) << r.from.x() << "," << r.from.y();
}

// Three conditions must hold together: not a tablet, version 11 or later, and an inset above 20.
// The rows sit on the limits: 21 passes and 20 fails, 11.0 passes and 10.3 fails.
TEST(ViewsSmallArithmetic, NotchedPhone) {
  EXPECT_TRUE(IsNotchedPhone(false, 11.0, 34));
  EXPECT_TRUE(IsNotchedPhone(false, 12.0, 21));
  EXPECT_FALSE(IsNotchedPhone(true, 12.0, 34));   // a tablet with a home indicator
  EXPECT_FALSE(IsNotchedPhone(false, 10.3, 34));  // iOS 10
  EXPECT_FALSE(IsNotchedPhone(false, 12.0, 20));
  EXPECT_FALSE(isiPhoneXDevice());  // the default profile: a phone without notch
  // The answer follows the variable within one process, so it must not be cached from the first
  // call. This test has no fixture to restore the variable, hence the unsetenv at its end.
  setenv("KORVANA_DEVICE", "notched-phone", 1);
  EXPECT_TRUE(isiPhoneXDevice());
  setenv("KORVANA_DEVICE", "tablet", 1);
  EXPECT_FALSE(isiPhoneXDevice());
  unsetenv("KORVANA_DEVICE");
}

class ViewsSmallTest : public shell_views_test::ViewsWidgetTest {
 protected:
  void SetUp() override {
    window_ = std::make_unique<QWidget>();
    QPalette pal = window_->palette();
    pal.setColor(QPalette::Window, Qt::white);
    window_->setPalette(pal);
    window_->setAutoFillBackground(true);
    window_->resize(375, 667);
    window_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
  }
  std::unique_ptr<QWidget> window_;
};

TEST_F(ViewsSmallTest, BadgeShowsCountsInARedCircle) {
  BadgeView* badge = BadgeView::badgeViewWithColor(QColor("#ff3b30"), Qt::white, window_.get());
  badge->setGeometry(40, 40, 30, 30);
  badge->setCount(7);
  BadgeView* big = BadgeView::badgeViewWithColor(QColor("#ff3b30"), Qt::white, window_.get());
  big->setGeometry(100, 40, 30, 30);
  big->setCount(250);
  badge->show();
  big->show();
  EXPECT_EQ(badge->textLabel()->text(), "7");
  EXPECT_EQ(big->textLabel()->text(), "99+");
  EXPECT_DOUBLE_EQ(big->fontSize(), 11.5);
  EXPECT_TRUE(big->textLabel()->font().bold());
  QImage img = SaveScreen(window_.get(), "small_badges");
  // At half height and 4 from the left edge the point is 11 from the centre, inside the radius of
  // 15 and left of the digit. The corner point below is almost 20 away, so the window shows
  // through.
  EXPECT_TRUE(Near(img.pixelColor(40 + 4, 40 + 15), QColor("#ff3b30"), 20));
  EXPECT_TRUE(Near(img.pixelColor(40 + 1, 40 + 1), Qt::white, 20));  // outside the circle
  // The scanned area lies wholly inside the second circle, so white found here comes from the
  // "99+" and not from the window behind.
  bool white = false;
  for (int x = 100 + 5; x < 125 && !white; ++x)
    for (int y = 50; y < 62 && !white; ++y) white = Near(img.pixelColor(x, y), Qt::white, 30);
  EXPECT_TRUE(white);
}

TEST_F(ViewsSmallTest, InsetAndAlignedLabels) {
  auto* inset = new EdgeInsetsLabel(EdgeInsets{5, 10, 5, 10}, window_.get());
  inset->setText("Feedback");
  QLabel plain("Feedback");
  // Compared with a plain label in the same font, since text size differs between machines; the
  // insets add 10 + 10 to the width and 5 + 5 to the height.
  EXPECT_EQ(inset->intrinsicContentSize(), plain.sizeHint() + QSize(20, 10));
  EXPECT_EQ(inset->textRectForBounds(QRect(0, 0, 120, 30)), QRect(10, 5, 100, 20));
  inset->move(20, 100);
  inset->resize(inset->intrinsicContentSize());
  inset->setStyleSheet("background: #f0f2f6");
  inset->show();

  auto* bottom = new VerticalAlignLabel(window_.get());
  bottom->setText("Page 2");
  bottom->setGeometry(20, 200, 200, 60);
  bottom->setVerticalAlignment(2);
  bottom->setBottomInterval(4);
  // Text height is measured, not fixed, for the same reason. It also serves the other label below,
  // which has one line in the same font.
  int th = bottom->fontMetrics().boundingRect(QRect(0, 0, 200, 60), Qt::AlignLeft, "Page 2").height();
  QRect r = bottom->textRectForBounds(QRect(0, 0, 200, 60));
  // QRect::bottom() is the last row inside the rectangle, so 1 is added to get the edge.
  EXPECT_EQ(r.bottom() + 1, 60 - 4);  // the text's bottom 4 points above the label's
  EXPECT_EQ(r.height(), th);
  bottom->setStyleSheet("background: #e3e5e9");
  bottom->show();
  auto* top = new VerticalAlignLabel(window_.get());
  top->setText("Whiteboard 1");
  top->setGeometry(20, 280, 200, 60);
  top->setVerticalAlignment(1);
  EXPECT_EQ(top->textRectForBounds(QRect(0, 0, 200, 60)).y(), 0);
  // Alignment 0 centres, 1 puts the text at the top and 2 at the bottom. With a text height of 17,
  // centring gives (60 - 17) / 2 = 21.5, rounded to 22.
  top->setVerticalAlignment(0);
  EXPECT_EQ(top->textRectForBounds(QRect(0, 0, 200, 60)).y(), std::lround((60 - th) / 2.0));
  // Back to the top before the image is taken, because the last ink check expects text in the
  // first rows.
  top->setVerticalAlignment(1);
  top->show();
  QImage img = SaveScreen(window_.get(), "small_labels");
  // Bottom-aligned text: ink in the band just above the interval, none at the top.
  auto ink = [&](int y0, int y1) {
    for (int y = y0; y < y1; ++y)
      for (int x = 20; x < 120; ++x)
        if (img.pixelColor(x, y).lightness() < 120) return true;
    return false;
  };
  EXPECT_TRUE(ink(200 + 60 - 4 - th, 200 + 60 - 4));
  EXPECT_FALSE(ink(200, 200 + 20));
  EXPECT_TRUE(ink(280, 280 + th));
}

TEST_F(ViewsSmallTest, FrameRateLabelWithAFakeClock) {
  // The last argument keeps the label's own timer off, so the ticks below are its sole clock and
  // the result does not depend on the machine's speed. An empty size is replaced by 55 by 20.
  auto* fps = new FPSLabel(QRect(300, 20, 0, 0), window_.get(), false);
  EXPECT_EQ(fps->geometry(), QRect(300, 20, 55, 20));
  fps->show();
  double t = 1000.0;
  // The first tick just starts the clock. The 59 in the loop and the one at 1001.0 make 60 frames
  // in one second.
  fps->tick(t);
  for (int i = 1; i < 60; ++i) fps->tick(t + i / 60.0);
  EXPECT_TRUE(fps->text().isEmpty());  // nothing before a second has passed
  fps->tick(t + 1.0);
  EXPECT_EQ(fps->text(), "60 FPS");
  QImage img = SaveScreen(window_.get(), "small_fps");
  EXPECT_TRUE(Near(img.pixelColor(301, 21), shell_views_test::Over(Qt::black, 0.7, Qt::white)));
  // 10 frames in the next second: red.
  for (int i = 1; i <= 10; ++i) fps->tick(t + 1.0 + i / 10.0);
  EXPECT_EQ(fps->text(), "10 FPS");
  EXPECT_EQ(fps->palette().color(QPalette::WindowText).hsvHueF(), 0.0f);
  EXPECT_FALSE(fps->link()->isActive());
  FPSLabel live(QRect(), nullptr);
  EXPECT_TRUE(live.link()->isActive());
}

TEST_F(ViewsSmallTest, SearchBars) {
  auto* plain = new PlainSearchBar(window_.get());
  plain->setGeometry(0, 0, 375, 56);
  auto* grouped = new GroupedSearchBar(window_.get());
  grouped->setGeometry(0, 60, 375, 56);
  plain->show();
  grouped->show();
  QImage img = SaveScreen(window_.get(), "small_searchbars");
  // The bars are 56 high, so y 28 hits the middle of the field and y 4 the strip above it.
  EXPECT_TRUE(Near(img.pixelColor(200, 28), ColorFromHex("F0F2F6"), 3));
  EXPECT_TRUE(Near(img.pixelColor(200, 4), Qt::white, 3));  // no bar background
  EXPECT_TRUE(Near(img.pixelColor(200, 60 + 28), QColor(0xef, 0xef, 0xf4), 3));
  EXPECT_TRUE(Near(img.pixelColor(200, 60), Qt::white, 3));  // the white border over the hairline
  QTest::keyClicks(grouped->searchField(), "ann");
  EXPECT_EQ(grouped->searchField()->text(), "ann");
}

// The plain bar tells its owner each event: editing begins, the user's
// text changes (the clear button too, program changes never), Return and
// its cancel button, which shows only on request and narrows the field.
TEST_F(ViewsSmallTest, PlainSearchBarTellsItsEventsAndShowsCancelOnRequest) {
  auto* bar = new PlainSearchBar(window_.get());
  bar->setGeometry(0, 0, 375, 56);
  bar->show();
  std::vector<std::string> events;
  bar->textDidBeginEditing = [&] { events.push_back("begin"); };
  bar->textDidChange = [&](const QString& t) { events.push_back("text " + t.toStdString()); };
  bar->searchButtonClicked = [&] { events.push_back("search"); };
  bar->cancelButtonClicked = [&] { events.push_back("cancel"); };
  EXPECT_FALSE(bar->cancelButton()->isVisible());
  // Kept to show that the field narrows for the cancel button and gets its full width back
  // afterwards.
  const int wide = bar->searchField()->width();
  // A field can take the focus only in an active window, and activation may come late, so the test
  // waits for the focus before it types.
  window_->activateWindow();
  bar->searchField()->setFocus(Qt::MouseFocusReason);
  ASSERT_TRUE(testing_support::PumpUntil([&] { return bar->searchField()->hasFocus(); }));
  bar->setShowsCancelButton(true);
  EXPECT_TRUE(bar->cancelButton()->isVisible());
  EXPECT_LT(bar->searchField()->width(), wide);
  EXPECT_LE(bar->searchField()->geometry().right(), bar->cancelButton()->geometry().left());
  QTest::keyClicks(bar->searchField(), "Bo");
  QTest::keyClick(bar->searchField(), Qt::Key_Return);
  bar->setText("program");
  QTest::mouseClick(bar->cancelButton(), Qt::LeftButton);
  // One list checks content and order together. A text event carries the whole text so far, not
  // the typed letter, and setText("program") leaves no entry.
  EXPECT_EQ(events, (std::vector<std::string>{"begin", "text B", "text Bo", "search", "cancel"}));
  bar->setShowsCancelButton(false);
  EXPECT_FALSE(bar->cancelButton()->isVisible());
  EXPECT_EQ(bar->searchField()->width(), wide);
  bar->resignFirstResponder();
  EXPECT_FALSE(bar->searchField()->hasFocus());
}

TEST_F(ViewsSmallTest, DragButtonMovesInsideItsRangeAndSnapsBack) {
  auto* button = new DragButton;
  button->setText("Chat");
  button->resize(50, 50);
  button->setDragBtnSuperView(window_.get());
  button->setButtonMoveRange(QRect(0, 0, 375, 667));
  // The far corner is turned into an origin by the arithmetic tested above, which gives (325,
  // 587).
  button->setButtonPosition(QPoint(375, 667));
  // The column the button returns to after a drag; its height is left where the drag ended.
  button->buttonOriginX = 325;
  EXPECT_EQ(button->pos(), QPoint(325, 587));
  QSignalSpy clicks(button, &QAbstractButton::clicked);
  // Mouse positions are relative to the button, which moves along, so a step counts from the grip
  // at (25, 25). Moving to (25, -75) is 100 up, from 587 to 487; (-75, 25) is then 100 left of the
  // new place.
  QTest::mousePress(button, Qt::LeftButton, {}, QPoint(25, 25));
  QTest::mouseMove(button, QPoint(25, -75));  // up 100
  EXPECT_TRUE(button->dragging());
  EXPECT_EQ(button->pos(), QPoint(325, 487));
  QTest::mouseMove(button, QPoint(-75, 25));  // left 100
  EXPECT_EQ(button->pos(), QPoint(225, 487));
  // This would put the button at 487 - 625 = -138, so it stays where the last accepted step left
  // it.
  QTest::mouseMove(button, QPoint(25, -600));  // above y 40: dropped
  EXPECT_EQ(button->pos(), QPoint(225, 487));
  QTest::mouseRelease(button, Qt::LeftButton, {}, QPoint(25, 25));
  // The return runs over time, so x is awaited; y is checked after it has ended.
  ASSERT_TRUE(QTest::qWaitFor([&] { return button->x() == 325; }, 5000));
  EXPECT_EQ(button->y(), 487);
  EXPECT_EQ(clicks.count(), 0);  // a drag is no tap
  SaveScreen(window_.get(), "small_dragbutton");
  // A press and release without movement must still click, which also shows that the drag state
  // was cleared.
  QTest::mouseClick(button, Qt::LeftButton);
  EXPECT_EQ(clicks.count(), 1);
}

}  // namespace

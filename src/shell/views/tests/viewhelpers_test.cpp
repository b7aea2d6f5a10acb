/*
 * Tests the free functions that work on plain widgets: frame edges and centres, positions within
 * the window, searches through the child tree, stacking order, bar buttons, resolution codes and
 * hex colours. Most tests build a small tree on the stack, call a helper and compare the resulting
 * geometry or child list. Stacking is read from the order of subviews, where the first child is at
 * the back and the last in front. The geometry and stacking tests chain their calls, so an
 * expected value includes the effect of the calls before it.
 */
#include "shell/views/viewhelpers.h"

#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QSignalSpy>
#include <QTest>

#include "viewstest_support.h"

namespace {

using namespace shell::views;

class ViewsHelpersTest : public shell_views_test::ViewsWidgetTest {};

TEST_F(ViewsHelpersTest, SettersKeepTheRestOfTheFrame) {
  QWidget parent;
  auto* v = new QWidget(&parent);
  v->setGeometry(5, 6, 30, 40);
  // Setting an edge or centre moves the widget and keeps its size: 100 - 30 = 70 here, then 50 -
  // 15 = 35 for the centre. Setting width or height keeps the top left corner instead.
  setRight(v, 100);
  EXPECT_EQ(v->geometry(), QRect(70, 6, 30, 40));
  setBottom(v, 100);
  EXPECT_EQ(v->geometry(), QRect(70, 60, 30, 40));
  setCenterX(v, 50);
  setCenterY(v, 50);
  EXPECT_EQ(v->geometry(), QRect(35, 30, 30, 40));
  setWidth(v, 10);
  setHeight(v, 12);
  EXPECT_EQ(v->geometry(), QRect(35, 30, 10, 12));
  // The edge lies just past the widget, 35 + 10 = 45, whereas QRect::right() would give 44.
  EXPECT_EQ(right(v), 45);
  EXPECT_EQ(bottom(v), 42);
}

TEST_F(ViewsHelpersTest, ScreenPositionsWithAndWithoutScrollOffsets) {
  QWidget window;
  window.resize(300, 300);
  auto* area = new QScrollArea(&window);
  // A frame would shift the viewport and spoil the sum 20 + 10 = 30 expected below.
  area->setFrameShape(QFrame::NoFrame);
  area->setGeometry(20, 0, 100, 100);
  // Hidden bars take no room from the viewport, yet can still be scrolled from code.
  area->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  area->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  auto* content = new QWidget;
  content->resize(400, 400);
  area->setWidget(content);
  auto* v = new QWidget(content);
  v->setGeometry(10, 0, 5, 5);
  // Wherever the desktop puts the window, positions are in its client area.
  window.move(200, 150);
  window.show();
  EXPECT_EQ(ttScreenX(v), 30);
  EXPECT_EQ(ttScreenY(v), 0);
  area->horizontalScrollBar()->setValue(5);
  QApplication::processEvents();
  // ttScreenX ignores scrolling and stays at 30, while screenViewX and screenFrame subtract the
  // offset of 5 and give 25.
  EXPECT_EQ(ttScreenX(v), 30);
  EXPECT_EQ(screenViewX(v), 25);
  EXPECT_EQ(screenFrame(v), QRect(25, 0, 5, 5));
  EXPECT_EQ(ttScreenX(&window), 0);
}

TEST_F(ViewsHelpersTest, TreeSearchesAndPreOrder) {
  QWidget a;
  auto* b = new QWidget(&a);
  auto* c = new QLabel(b);
  auto* d = new QLabel(&a);
  // A parent's child is listed together with its own children before the next sibling, hence c
  // before d.
  EXPECT_EQ(traverseSubViews(&a), (std::vector<QWidget*>{b, c, d}));
  EXPECT_EQ(descendantOrSelfWithClass<QLabel>(&a), c);  // deep first child before later sibling
  EXPECT_EQ(ancestorOrSelfWithClass<QLabel>(c), c);
  EXPECT_EQ(ancestorOrSelfWithClass<QScrollArea>(c), nullptr);
  EXPECT_TRUE(traverseSubViews(d).empty());
  // The pointers b, c and d are not used after this call.
  removeAllSubviews(&a);
  EXPECT_TRUE(subviews(&a).empty());
}

TEST_F(ViewsHelpersTest, StackingOrder) {
  QWidget p;
  auto* a = new QWidget(&p);
  auto* b = new QWidget(&p);
  auto* c = new QWidget(&p);
  // c is already in front and a at the back, so neither call may change anything.
  bringOneLevelUp(c);
  sendOneLevelDown(a);
  EXPECT_EQ(subviews(&p), (std::vector<QWidget*>{a, b, c}));
  bringOneLevelUp(a);
  EXPECT_EQ(subviews(&p), (std::vector<QWidget*>{b, a, c}));
  sendOneLevelDown(c);
  EXPECT_EQ(subviews(&p), (std::vector<QWidget*>{b, c, a}));
  // Swaps the two places and leaves what lies between: b, c, a becomes a, c, b.
  swapDepthsWithView(b, a);
  EXPECT_EQ(subviews(&p), (std::vector<QWidget*>{a, c, b}));
  EXPECT_TRUE(isInFront(b));
  EXPECT_TRUE(isAtBack(a));
  EXPECT_EQ(getSubviewIndex(c), 1);
  // Without a parent there is no order to be in, so both questions answer false.
  QWidget lone;
  EXPECT_FALSE(isAtBack(&lone));
  EXPECT_FALSE(isInFront(&lone));
  QWidget other;
  auto* stranger = new QWidget(&other);
  // Widgets with different parents share no order, so the swap must leave the list as it was.
  swapDepthsWithView(a, stranger);
  EXPECT_EQ(subviews(&p), (std::vector<QWidget*>{a, c, b}));
}

TEST_F(ViewsHelpersTest, BackButtonLayoutAndTextButton) {
  // Arrow 12, gap 8 and title 30 make the width 50, and the title starts at 12 + 8 = 20.
  BackButtonLayout l = ComputeBackButtonLayout(12, 30);
  EXPECT_EQ(l.width, 50);
  EXPECT_EQ(l.height, 40);
  EXPECT_EQ(l.titleLeft, 20);

  int taps = 0;
  QWidget bar;
  bar.resize(375, 44);
  bar.setStyleSheet("background: #3290f6");
  QAbstractButton* back = createBackBtnWithTitle("back", [&] { ++taps; }, &bar);
  EXPECT_EQ(back->text(), "back");  // the strings stand-in answers the key
  EXPECT_EQ(back->height(), 40);
  QLabel* arrow = back->findChild<QLabel*>("BackArrow");
  ASSERT_NE(arrow, nullptr);
  QFontMetricsF fm(back->font());
  // The expected width is measured with the button's own font and rounded up, so the check holds
  // for any font and the title is not cut off.
  int tw = static_cast<int>(std::ceil(fm.boundingRect(QRectF(0, 0, 200, 1), Qt::AlignLeft | Qt::TextWordWrap, "back").width()));
  EXPECT_EQ(back->width(), arrow->width() + 8 + tw);
  QAbstractButton* text = itemWithTitle("Done", QColor("#ffffff"), nullptr, &bar);
  text->move(300, 2);
  bar.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&bar));
  QTest::mouseClick(back, Qt::LeftButton);
  EXPECT_EQ(taps, 1);
  QSignalSpy spy(text, &QAbstractButton::clicked);
  QTest::mouseClick(text, Qt::LeftButton);  // no action given: nothing connected, nothing runs
  EXPECT_EQ(spy.count(), 1);
  EXPECT_EQ(taps, 1);
  QImage img = shell_views_test::SaveScreen(&bar, "viewhelpers_barbuttons");
  // x 200 lies between the back button and the text button at 300, so the bar's own colour shows.
  EXPECT_TRUE(shell_views_test::Near(img.pixelColor(200, 20), QColor("#3290f6")));
}

// The code depends on device kind, scale and length together; a combination outside the table,
// such as length 2436 at scale 3, gives 0.
TEST_F(ViewsHelpersTest, ResolutionCodes) {
  struct Row {
    bool tablet;
    double scale;
    int length;
    int code;
  } rows[] = {{true, 2, 2048, 7}, {true, 1, 1024, 6}, {false, 1, 480, 1}, {false, 2, 960, 2},
              {false, 2, 1136, 3}, {false, 2, 1334, 4}, {false, 3, 2208, 5}, {false, 3, 2436, 0}};
  for (const Row& r : rows) EXPECT_EQ(ResolutionCode(r.tablet, r.scale, r.length), r.code) << r.length;
}

// The leading "#" is optional, and unreadable or null input falls back to black.
TEST_F(ViewsHelpersTest, HexColours) {
  EXPECT_EQ(ColorFromHex("9aa0a6"), QColor(0x9a, 0xa0, 0xa6));
  EXPECT_EQ(ColorFromHex("#007aff"), QColor(0x00, 0x7a, 0xff));
  EXPECT_EQ(ColorFromHex("zz"), QColor(Qt::black));
  EXPECT_EQ(ColorFromHex(nullptr), QColor(Qt::black));
}

}  // namespace

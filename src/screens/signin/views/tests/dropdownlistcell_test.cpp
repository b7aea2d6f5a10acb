// The private-server history's row under Xvfb: its look (white, the grey
// "9aa0a6" title 10 points from the left, the 36-point "deleteServer"
// button 10 points inside the right edge, centred on the title), its delete
// action passing the button's tag, and the shell's drop-down list making
// its rows as these cells once they are installed.
#include "screens/signin/views/dropdownlistcell.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QTest>
#include <memory>
#include <vector>

#include "shell/views/viewhelpers.h"
#include "testing/qtwidgets.h"

namespace signin::views {
namespace {

using shell::views::ColorFromHex;
using testing_support::ColorNear;
using testing_support::PixelAt;

class DropDownListCellTest : public testing_support::QtWidgetsTest {
 protected:
  // The row factory is shared by the whole process; without this reset, the rows installed by one
  // test would carry over into the next.
  void TearDown() override { shell::views::SetDropDownRowFactory(nullptr); }
};

TEST_F(DropDownListCellTest, RowLookAtBothWidths) {
  for (int width : {335, 627}) {
    SCOPED_TRACE(width);
    QWidget holder;
    holder.resize(width, 36);
    // The holder owns the cell as its Qt parent and deletes it at the end of the scope, so the
    // test must not.
    auto* cell = new DropDownListCell(&holder);
    cell->setTitle("meet.example.org:1089");
    cell->setGeometry(0, 0, width, 36);
    holder.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&holder));
    EXPECT_EQ(cell->title(), "meet.example.org:1089");
    EXPECT_EQ(cell->titleLab->x(), 10);
    const QRect title = cell->titleLab->geometry();
    // The middle of a 36-point row is 18, but QRect's centre is rounded down for even sizes (rows
    // 0 to 35 give 17), hence the tolerance of 1.
    EXPECT_NEAR(title.center().y(), 18, 1);
    EXPECT_EQ(cell->deleteBtn->size(), QSize(36, 36));
    // right() is the last column inside the rectangle, so 1 is added to get the edge. At width 335
    // the edge is 325 and the button covers columns 289 to 324.
    EXPECT_EQ(cell->deleteBtn->geometry().right() + 1, width - 10);
    EXPECT_NEAR(cell->deleteBtn->geometry().center().y(), title.center().y(), 1);
    const QImage img = testing_support::GrabImage(cell);
    // At width 335 this is column 267, left of the button's first column 289, so it reads the
    // row's background.
    EXPECT_TRUE(ColorNear(PixelAt(img, width / 2 + 100, 4), Qt::white));
    // The title's grey, and the picture in the middle of the button.
    bool grey = false;
    // Glyph edges are blended with the background and their place depends on the font, so the
    // title's area is searched for one matching pixel instead of reading a fixed point.
    for (int x = 10; x < 150 && !grey; ++x)
      for (int y = title.top(); y <= title.bottom() && !grey; ++y)
        grey = ColorNear(PixelAt(img, x, y), ColorFromHex("9aa0a6"), 10);
    EXPECT_TRUE(grey);
    // 18 is half the button: at width 335 the point is column 307, the button's middle, and row
    // 24, six below the row's centre.
    EXPECT_TRUE(ColorNear(PixelAt(img, width - 10 - 18, 18 + 6), ColorFromHex("b4b9be"), 12));
  }
}

TEST_F(DropDownListCellTest, ALongTitleIsCutWithAnEllipsis) {
  QWidget holder;
  holder.resize(160, 36);
  auto* cell = new DropDownListCell(&holder);
  cell->setTitle("a-very-long-server-name.example.org:1089");
  cell->setGeometry(0, 0, 160, 36);
  holder.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&holder));
  EXPECT_EQ(cell->title(), "a-very-long-server-name.example.org:1089");
  // title() keeps the full string while the label holds only the shortened one, so code that needs
  // the server's name must read title() and not the label.
  const QString shown = cell->titleLab->text();
  EXPECT_TRUE(shown.endsWith(QChar(0x2026))) << shown.toStdString();
  EXPECT_LE(cell->titleLab->fontMetrics().horizontalAdvance(shown), cell->titleLab->width());
  // Wide enough again: the whole title.
  cell->resize(700, 36);
  // The text is worked out again on a resize and from the full title; cutting the already cut text
  // could not bring the end back.
  EXPECT_EQ(cell->titleLab->text(), cell->title());
}

TEST_F(DropDownListCellTest, DeleteButtonPassesItsTag) {
  QWidget holder;
  holder.resize(335, 36);
  auto* cell = new DropDownListCell(&holder);
  cell->setGeometry(0, 0, 335, 36);
  cell->setTag(2);
  holder.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&holder));
  QTest::mouseClick(cell->deleteBtn, Qt::LeftButton);  // no handler: nothing
  std::vector<int> deleted;
  cell->deleteHandle = [&](int tag) { deleted.push_back(tag); };
  QTest::mouseClick(cell->deleteBtn, Qt::LeftButton);
  // Exactly one entry also shows that the earlier click, made without a handler, left nothing
  // behind to be delivered later.
  EXPECT_EQ(deleted, std::vector<int>{2});
}

TEST_F(DropDownListCellTest, TheShellsListMakesItsRowsAsTheseCellsOnceInstalled) {
  // Has to come before the list is made, since the rows checked below are built through the
  // installed factory.
  InstallDropDownListCell();
  QWidget window;
  window.resize(375, 667);
  auto* anchor = new QLineEdit(&window);
  anchor->setGeometry(15, 84, 255, 36);
  window.show();
  ASSERT_TRUE(QTest::qWaitForWindowExposed(&window));
  std::vector<int> deleted;
  auto list = shell::views::DropDownList::addDropDownListTo(anchor, {"a.test:1", "b.test:2", "c.test:3"}, nullptr,
                                                            [&](int i) { deleted.push_back(i); });
  // This fixture leaves animations at their normal length, so the rows are measured only after the
  // list has finished opening.
  ASSERT_TRUE(QTest::qWaitFor([&] { return !list->animating(); }, 5000));
  std::vector<shell::views::DropDownListRow*> rows = list->cells();
  ASSERT_EQ(rows.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    // The list hands out base-class rows; the cast gives null if a row was not made by the
    // installed factory.
    auto* cell = dynamic_cast<DropDownListCell*>(rows[i]);
    ASSERT_NE(cell, nullptr);
    EXPECT_EQ(cell->title(), list->titles()[i]);
    // The tag is the row's index, and it is what the delete handler receives.
    EXPECT_EQ(cell->deleteBtn->tag, i);
    EXPECT_EQ(cell->height(), 36);
    // The row takes the anchor field's width, 255, not the window's 375.
    EXPECT_EQ(cell->width(), 255);
  }
  QTest::mouseClick(dynamic_cast<DropDownListCell*>(rows[1])->deleteBtn, Qt::LeftButton);
  EXPECT_EQ(deleted, std::vector<int>{1});
  // The handler got 1, the index before the removal, and the list dropped that title itself: the
  // handler here only records.
  EXPECT_EQ(list->titles(), QStringList({"a.test:1", "c.test:3"}));
}

}  // namespace
}  // namespace signin::views

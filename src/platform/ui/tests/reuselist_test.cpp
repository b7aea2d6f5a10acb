// The list with reused rows: 25,000 rows keep only a screenful of row
// widgets, scrolling rebinds the same widgets to the rows coming into view
// (each row told to drop its old binding first), section headers and the
// footer sit where the rows end, the empty view shows exactly while there
// are no rows, and a click, the context menu and the Delete key reach the
// row's index.
#include "platform/ui/reuselist.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QScrollBar>
#include <QTest>

#include <set>
#include <string>

#include "testing/qtwidgets.h"

namespace {

using platform::ui::IndexPath;
using platform::ui::ReuseList;
using platform::ui::ReuseListRow;

class CountingRow : public ReuseListRow {
 public:
  explicit CountingRow(int* reuses) : reuses_(reuses) { label = new QLabel(this); }
  void prepareForReuse() override {
    ++*reuses_;
    bound = -1;
  }
  void rowTapped() override { ++taps; }
  QLabel* label;
  int bound = -1;
  int taps = 0;

 private:
  int* reuses_;
};

class ReuseListTest : public testing_support::QtWidgetsTest {
 protected:
  void Build(int rows, int sections = 1, int headerHeight = 0) {
    rows_ = rows;
    list = std::make_unique<ReuseList>();
    list->resize(375, 667);
    list->setRowHeight(48);
    ReuseList::DataSource ds;
    ds.sectionCount = [this, sections] { return sections; };
    ds.rowCount = [this](int) { return rows_; };
    ds.headerHeight = [headerHeight](int) { return headerHeight; };
    ds.makeHeader = [](int s) { return new QLabel(QString("section %1").arg(s)); };
    ds.reuseIdentifier = [](IndexPath) { return std::string("Row"); };
    ds.makeRow = [this](const std::string&) { return new CountingRow(&reuses_); };
    ds.bindRow = [this](ReuseListRow* row, IndexPath index) {
      auto* r = static_cast<CountingRow*>(row);
      r->bound = index.section * 100000 + index.row;
      r->label->setText(QString::number(r->bound));
      ++binds_;
    };
    list->setDataSource(ds);
    list->show();
    testing_support::PumpEvents();
  }
  std::set<int> BoundRows() const {
    std::set<int> out;
    for (ReuseListRow* r : list->visibleRows()) out.insert(static_cast<CountingRow*>(r)->bound);
    return out;
  }
  std::unique_ptr<ReuseList> list;
  int rows_ = 0;
  int reuses_ = 0;
  int binds_ = 0;
};

TEST_F(ReuseListTest, TwentyFiveThousandRowsKeepAScreenfulOfWidgetsReboundOnScroll) {
  Build(25000);
  // 667 / 48 rounds up to 14 rows in view.
  EXPECT_EQ(list->visibleRows().size(), 14u);
  EXPECT_EQ(list->rowWidgetCount(), 14);
  EXPECT_EQ(BoundRows(), (std::set<int>{0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13}));
  EXPECT_EQ(list->contentHeight(), 25000 * 48);
  EXPECT_EQ(list->verticalScrollBar()->maximum(), 25000 * 48 - 667);

  // Far down: the same widgets, bound to the rows in view now.
  list->setScrollOffset(12000 * 48);
  testing_support::PumpEvents();
  EXPECT_EQ(list->rowWidgetCount(), 14);
  std::set<int> bound = BoundRows();
  EXPECT_EQ(*bound.begin(), 12000);
  EXPECT_EQ(*bound.rbegin(), 12013);
  for (ReuseListRow* r : list->visibleRows()) {
    EXPECT_EQ(list->rectForRow(r->indexPath()).top() - list->scrollOffset(), r->y());
    EXPECT_EQ(static_cast<CountingRow*>(r)->label->text().toInt(), r->indexPath().row);
  }
  EXPECT_GE(reuses_, 14);

  // Scrolling through the whole list makes no further widgets.
  for (int y = 0; y <= 25000 * 48; y += 300) list->setScrollOffset(y);
  EXPECT_LE(list->rowWidgetCount(), 15);
  bound = BoundRows();
  EXPECT_EQ(*bound.rbegin(), 24999);

  // A half-row step keeps the rows still in view bound as they were.
  list->setScrollOffset(100 * 48);
  const int before = binds_;
  list->setScrollOffset(100 * 48 + 24);
  EXPECT_EQ(binds_ - before, 1);  // only row 114 comes in
}

TEST_F(ReuseListTest, SectionHeadersFooterAndTheEmptyViewSitWhereTheRowsEnd) {
  Build(3, 2, 40);
  auto* footer = new QWidget;
  footer->resize(375, 100);
  list->setFooterView(footer);
  auto* empty = new QLabel("nothing");
  list->setEmptyView(empty);
  testing_support::PumpEvents();
  EXPECT_FALSE(list->isEmptyViewShown());
  ASSERT_NE(list->sectionHeader(1), nullptr);
  EXPECT_EQ(list->sectionHeader(0)->y(), 0);
  EXPECT_EQ(list->sectionHeader(1)->y(), 40 + 3 * 48);
  EXPECT_EQ(list->rectForRow({1, 0}).top(), 2 * 40 + 3 * 48);
  EXPECT_EQ(footer->y(), 2 * 40 + 6 * 48);
  EXPECT_EQ(list->contentHeight(), 2 * 40 + 6 * 48 + 100);

  rows_ = 0;
  list->reloadData();
  EXPECT_TRUE(list->isEmptyViewShown());
  EXPECT_TRUE(list->visibleRows().empty());
  rows_ = 1;
  list->reloadData();
  EXPECT_FALSE(list->isEmptyViewShown());
}

TEST_F(ReuseListTest, ClickContextMenuAndDeleteReachTheRowsIndex) {
  Build(30);
  std::vector<IndexPath> selected, menus, deleted;
  list->setSelectHandler([&](IndexPath i) { selected.push_back(i); });
  list->setContextMenuHandler([&](IndexPath i, QPoint) { menus.push_back(i); });
  list->setDeleteKeyHandler([&](IndexPath i) { deleted.push_back(i); });
  auto* row3 = static_cast<CountingRow*>(list->rowAt({0, 3}));
  ASSERT_NE(row3, nullptr);
  QTest::mouseClick(row3, Qt::LeftButton, {}, QPoint(100, 20));
  ASSERT_EQ(selected.size(), 1u);
  EXPECT_EQ(selected[0], (IndexPath{0, 3}));
  EXPECT_EQ(row3->taps, 1);
  QTest::keyClick(list.get(), Qt::Key_Delete);
  ASSERT_EQ(deleted.size(), 1u);
  EXPECT_EQ(deleted[0], (IndexPath{0, 3}));
  auto* row5 = list->rowAt({0, 5});
  QContextMenuEvent ce(QContextMenuEvent::Mouse, QPoint(10, 10), row5->mapToGlobal(QPoint(10, 10)));
  QCoreApplication::sendEvent(row5, &ce);
  ASSERT_EQ(menus.size(), 1u);
  EXPECT_EQ(menus[0], (IndexPath{0, 5}));
  // A press that drags scrolls instead of selecting.
  QTest::mousePress(row5, Qt::LeftButton, {}, QPoint(100, 30));
  QTest::mouseMove(row5, QPoint(100, 5));
  QTest::mouseRelease(row5, Qt::LeftButton, {}, QPoint(100, 5));
  EXPECT_EQ(selected.size(), 1u);
}

// The data changes between a press and its release (a presence update, a
// page of a load): the click still reaches the row pressed, and the reload
// comes once the press has ended. A drag ends the press too.
TEST_F(ReuseListTest, AReloadDuringAPressWaitsForItsEndAndTheClickLands) {
  Build(30);
  std::vector<IndexPath> selected;
  list->setSelectHandler([&](IndexPath i) { selected.push_back(i); });
  auto* row4 = static_cast<CountingRow*>(list->rowAt({0, 4}));
  ASSERT_NE(row4, nullptr);
  QTest::mousePress(row4, Qt::LeftButton, {}, QPoint(100, 20));
  rows_ = 10;
  const int binds = binds_;
  list->reloadData();
  EXPECT_EQ(binds_, binds) << "nothing rebound while pressed";
  QTest::mouseRelease(row4, Qt::LeftButton, {}, QPoint(100, 20));
  ASSERT_EQ(selected.size(), 1u) << "the click lands";
  EXPECT_EQ(selected[0], (IndexPath{0, 4}));
  EXPECT_EQ(list->numberOfRows(0), 10) << "the reload after the release";
  EXPECT_GT(binds_, binds);

  auto* row2 = list->rowAt({0, 2});
  ASSERT_NE(row2, nullptr);
  QTest::mousePress(row2, Qt::LeftButton, {}, QPoint(100, 30));
  rows_ = 5;
  list->reloadData();
  EXPECT_EQ(list->numberOfRows(0), 10);
  QTest::mouseMove(row2, QPoint(100, 5));
  EXPECT_EQ(list->numberOfRows(0), 5) << "the drag ended the press";
  QTest::mouseRelease(list->viewport(), Qt::LeftButton, {}, QPoint(100, 5));
  EXPECT_EQ(selected.size(), 1u);
}

}  // namespace

/*
 * Checks the list that drops down under a text field and the menu of stacked items. List tests
 * open a list on the fixture's anchor, wait until its animation has settled, then drive it by
 * mouse, keyboard or the rows' handles and compare the reported indexes with the remaining titles.
 * Rows come from a factory installed for the whole program, which the fixture sets to TestRow and
 * clears again. The menu reports through a delegate instead, and its test also covers the time
 * while a deleted item's gap is closing.
 */
#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPointer>
#include <QTest>

#include "shell/views/dropdownlists.h"
#include "shell/views/viewhelpers.h"
#include "viewstest_support.h"

namespace {

using namespace shell::views;
using shell_views_test::Near;
using shell_views_test::SaveScreen;

// Each row is 36 high and the table stops growing at five: 3 rows give 108, while 5 and 7 both
// give 180. The frame takes the anchor's x and width and starts at its bottom edge, 100 + 44 =
// 144.
TEST(ViewsDropDownGeometry, HeightsAndFrame) {
  struct Row {
    int rows, height;
  } rows[] = {{0, 0}, {1, 36}, {3, 108}, {5, 180}, {7, 180}};
  for (const Row& r : rows) EXPECT_EQ(DropDownTableHeight(r.rows), r.height) << r.rows;
  EXPECT_EQ(DropDownTableFrame(QRect(20, 100, 300, 44), 3), QRect(20, 144, 300, 108));
}

// The rows of these tests: white, the title 10 from the left, the delete
// button 10 inside the right edge (the program installs the sign-in
// screens' rows).
class TestRow : public DropDownListRow {
 public:
  explicit TestRow(QWidget* parent) : DropDownListRow(parent) {
    titleLab = new QLabel(this);
    // Lets a click on the title fall through to the row itself, which is what handles choosing.
    titleLab->setAttribute(Qt::WA_TransparentForMouseEvents);
    deleteBtn = new DropDownDeleteButton(this);
    QObject::connect(deleteBtn, &QAbstractButton::clicked, this, [this] {
      // The handle is copied before the call, so the running function stays alive even if the
      // deletion replaces or destroys this row's member. An empty handle is skipped.
      if (auto handle = deleteHandle) handle(deleteBtn->tag);
    });
  }
  void setTitle(const QString& title) override { titleLab->setText(title); }
  // The tag is the index that the delete click reports, so it has to be set anew whenever rows
  // above are removed.
  void setTag(int tag) override { deleteBtn->tag = tag; }
  QLabel* titleLab = nullptr;
  DropDownDeleteButton* deleteBtn = nullptr;

 protected:
  void resizeEvent(QResizeEvent*) override {
    // The 56 is the left margin of 10 plus the 46 taken by the button and its margin. At width 335
    // the title ends at 10 + 279 = 289, exactly where the button begins.
    titleLab->setGeometry(10, 0, width() - 56, height());
    deleteBtn->move(width() - 10 - 36, (height() - 36) / 2);
  }
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.fillRect(rect(), isCurrent() ? QColor(0xd9, 0xd9, 0xd9) : QColor(Qt::white));
  }
};

// Call this again after each deletion, as pointers from before it may no longer match the list. A
// row of another type comes back as null, which is why the tests check entries before relying on
// them.
std::vector<TestRow*> Rows(const std::shared_ptr<DropDownList>& list) {
  std::vector<TestRow*> rows;
  for (DropDownListRow* row : list->cells()) rows.push_back(dynamic_cast<TestRow*>(row));
  return rows;
}

class ViewsDropDownTest : public shell_views_test::ViewsWidgetTest {
 protected:
  void SetUp() override {
    // Has to be in place before a list is opened, since the list asks the factory for its rows.
    SetDropDownRowFactory([](QWidget* parent) { return new TestRow(parent); });
    window_ = std::make_unique<QWidget>();
    QPalette pal = window_->palette();
    pal.setColor(QPalette::Window, ColorFromHex("f0f2f6"));
    window_->setPalette(pal);
    window_->setAutoFillBackground(true);
    window_->resize(375, 667);
    anchor_ = new QLineEdit(window_.get());
    anchor_->setGeometry(20, 100, 335, 44);
    window_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window_.get()));
  }
  void TearDown() override {
    // The anchor belongs to the window and goes with it, so anchor_ must not be used after this.
    window_.reset();
    SetDropDownRowFactory(nullptr);
  }
  // Opening and shrinking are animated, so geometry is compared only once this is true.
  static bool Settled(const std::shared_ptr<DropDownList>& l) { return !l->animating(); }
  std::unique_ptr<QWidget> window_;
  QLineEdit* anchor_ = nullptr;
};

TEST_F(ViewsDropDownTest, OpensUnderTheAnchorAndChoosesARow) {
  std::vector<int> chosen;
  auto list = DropDownList::addDropDownListTo(anchor_, {"10.0.0.1:1089", "meet.example.org:1089", "192.168.1.20:443"},
                                              [&](int i) { chosen.push_back(i); }, [](int) {});
  EXPECT_TRUE(list->isShow());
  EXPECT_EQ(list->parentView(), window_.get());
  ASSERT_TRUE(QTest::qWaitFor([&] { return Settled(list); }, 5000));
  QWidget* table = list->tableView();
  EXPECT_EQ(table->geometry(), QRect(20, 144, 335, 108));
  std::vector<TestRow*> cells = Rows(list);
  ASSERT_EQ(cells.size(), 3u);
  ASSERT_NE(cells[1], nullptr);
  EXPECT_EQ(cells[1]->titleLab->text(), "meet.example.org:1089");
  EXPECT_EQ(cells[2]->deleteBtn->tag, 2);
  EXPECT_EQ(cells[1]->deleteBtn->geometry(), QRect(335 - 10 - 36, 0, 36, 36));
  EXPECT_EQ(cells[1]->titleLab->x(), 10);
  QImage img = SaveScreen(window_.get(), "dropdown_list_open");
  EXPECT_TRUE(Near(img.pixelColor(20 + 200, 144 + 36 + 5), Qt::white));
  QImage cell = cells[0]->grab().toImage();
  // The button's middle is at x 335 - 10 - 18 = 307 and y 18. Six below it lies on the grey
  // circle, clear of the white cross in the centre.
  EXPECT_TRUE(Near(cell.pixelColor(335 - 10 - 18, 18 + 6), ColorFromHex("b4b9be"), 12));
  QTest::mouseClick(cells[1], Qt::LeftButton, {}, QPoint(50, 18));
  EXPECT_EQ(chosen, std::vector<int>{1});
  EXPECT_FALSE(list->isShow());
  // isShow() turns false at once, but the table widget may live on while it closes, so its end is
  // watched through a QPointer.
  QPointer<QWidget> gone(table);
  ASSERT_TRUE(QTest::qWaitFor([&] { return gone.isNull(); }, 5000));
}

TEST_F(ViewsDropDownTest, DeletingShrinksFromTheSameTopAndTheLastDeleteCloses) {
  std::vector<int> deleted;
  std::shared_ptr<DropDownList> list;
  list = DropDownList::addDropDownListTo(anchor_, {"a", "b", "c", "d", "e", "f", "g"}, nullptr,
                                         [&](int i) { deleted.push_back(i); });
  ASSERT_TRUE(QTest::qWaitFor([&] { return Settled(list); }, 5000));
  EXPECT_EQ(list->tableView()->height(), 180);  // five rows show, the rest scroll
  // Each call removes the row that is first at that moment, so a, b, c and d go in turn. No wait
  // comes between them, so the later deletions arrive while the table may still be shrinking.
  for (int i = 0; i < 4; ++i) list->deleteRow(0);
  EXPECT_EQ(list->titles(), QStringList({"e", "f", "g"}));
  bool topMoved = false;
  ASSERT_TRUE(QTest::qWaitFor([&] {
    // Sampled at every poll, so a top edge that wanders during the animation and returns is
    // noticed too.
    topMoved = topMoved || list->tableView()->y() != 144;
    return Settled(list);
  }, 5000));
  EXPECT_FALSE(topMoved);
  EXPECT_EQ(list->tableView()->geometry(), QRect(20, 144, 335, 108));
  SaveScreen(window_.get(), "dropdown_list_after_delete");
  // From e, f, g this removes g at index 2; the next click removes e at index 0 and leaves f,
  // renumbered from 1 to 0. Rows are fetched afresh for every click. The four deleteRow() calls
  // reported to the handler as well, hence the four leading zeros below.
  QTest::mouseClick(Rows(list)[2]->deleteBtn, Qt::LeftButton);
  QTest::mouseClick(Rows(list)[0]->deleteBtn, Qt::LeftButton);
  EXPECT_EQ(list->titles(), QStringList({"f"}));
  QTest::mouseClick(Rows(list)[0]->deleteBtn, Qt::LeftButton);
  EXPECT_EQ(deleted, (std::vector<int>{0, 0, 0, 0, 2, 0, 0}));
  EXPECT_FALSE(list->isShow());  // the only row deleted: closed
  QPointer<QWidget> table(list->tableView());
  ASSERT_TRUE(QTest::qWaitFor([&] { return table.isNull(); }, 5000));
}

TEST_F(ViewsDropDownTest, LandscapeWindow) {
  window_->resize(667, 375);
  ASSERT_TRUE(QTest::qWaitFor([&] { return window_->width() == 667; }, 5000));
  anchor_->setGeometry(20, 60, 627, 44);
  auto list = DropDownList::addDropDownListTo(anchor_, {"a", "b", "c", "d", "e", "f"}, nullptr, nullptr);
  ASSERT_TRUE(QTest::qWaitFor([&] { return Settled(list); }, 5000));
  // The anchor ends at 60 + 44 = 104, and six rows would need 216, so the height is held at 180.
  EXPECT_EQ(list->tableView()->geometry(), QRect(20, 104, 627, 180));
  QImage img = SaveScreen(window_.get(), "dropdown_list_667x375");
  EXPECT_TRUE(Near(img.pixelColor(20 + 300, 104 + 36 + 18), Qt::white));
  // Ten points below the table's end the window's own background must show, so nothing is drawn
  // past the cap.
  EXPECT_TRUE(Near(img.pixelColor(20 + 300, 104 + 180 + 10), ColorFromHex("f0f2f6")));
  // Rows keep the full width: the delete button's grey 10 points inside the right edge.
  QImage cell = list->cells()[0]->grab().toImage();
  EXPECT_EQ(cell.width(), 627);
  EXPECT_TRUE(Near(cell.pixelColor(627 - 10 - 18, 18 + 6), ColorFromHex("b4b9be"), 12));
  // The sixth row scrolls into view from the keyboard.
  for (int i = 0; i < 6; ++i) QTest::keyClick(list->tableView(), Qt::Key_Down);
  QWidget* sixth = list->cells()[5];
  // Unscrolled, the sixth row would span 180 to 216, wholly below the visible part. Its top and
  // bottom, mapped into the table, must now both lie within 0 to 180.
  EXPECT_GE(sixth->mapTo(list->tableView(), QPoint(0, 0)).y(), 0);
  EXPECT_LE(sixth->mapTo(list->tableView(), QPoint(0, 36)).y(), 180);
}

TEST_F(ViewsDropDownTest, NoHandlers) {
  auto list = DropDownList::addDropDownListTo(anchor_, {"x", "y"}, nullptr, nullptr);
  ASSERT_TRUE(QTest::qWaitFor([&] { return Settled(list); }, 5000));
  QTest::mouseClick(Rows(list)[0]->deleteBtn, Qt::LeftButton);
  EXPECT_EQ(list->titles().size(), 2);  // no delete handler: the row stays
  EXPECT_TRUE(list->isShow());
  QTest::mouseClick(list->cells()[1], Qt::LeftButton, {}, QPoint(40, 18));
  EXPECT_FALSE(list->isShow());  // no select handler: still closes
  list->dismiss();               // closing already: nothing
  EXPECT_FALSE(list->isShow());
}

TEST_F(ViewsDropDownTest, RowsComeFromTheInstalledFactory) {
  SetDropDownRowFactory(nullptr);
  auto bare = DropDownList::addDropDownListTo(anchor_, {"a", "b"}, nullptr, nullptr);
  ASSERT_TRUE(QTest::qWaitFor([&] { return Settled(bare); }, 5000));
  EXPECT_TRUE(bare->cells().empty());  // no maker: no rows, the list still works
  // The height comes from the number of titles, 2 * 36 = 72, not from the rows that were made.
  EXPECT_EQ(bare->tableView()->geometry(), QRect(20, 144, 335, 72));
  bare.reset();
  int made = 0;
  SetDropDownRowFactory([&](QWidget* parent) {
    ++made;
    return new TestRow(parent);
  });
  std::vector<int> chosen, deleted;
  auto list = DropDownList::addDropDownListTo(
      anchor_, {"a", "b", "c"}, [&](int i) { chosen.push_back(i); }, [&](int i) { deleted.push_back(i); });
  ASSERT_TRUE(QTest::qWaitFor([&] { return Settled(list); }, 5000));
  // Only a lower bound, which leaves the list free to make rows more than once.
  EXPECT_GE(made, 3);
  std::vector<TestRow*> rows = Rows(list);
  ASSERT_EQ(rows.size(), 3u);
  for (int i = 0; i < 3; ++i) {
    ASSERT_NE(rows[i], nullptr);
    EXPECT_EQ(rows[i]->titleLab->text(), list->titles()[i]);
    EXPECT_EQ(rows[i]->deleteBtn->tag, i);
    EXPECT_EQ(rows[i]->geometry(), QRect(0, 36 * i, 335, 36));
  }
  // Calls the handle directly, as a row's own button would. With b gone, c moves up to index 1, so
  // the selection below reports 1 and not its former 2.
  rows[1]->deleteHandle(1);
  EXPECT_EQ(deleted, std::vector<int>{1});
  EXPECT_EQ(list->titles(), QStringList({"a", "c"}));
  Rows(list)[1]->selectHandle();
  EXPECT_EQ(chosen, std::vector<int>{1});
  EXPECT_FALSE(list->isShow());
}

TEST_F(ViewsDropDownTest, TheOwnerMayLetTheListGoWhenARowIsChosen) {
  std::shared_ptr<DropDownList> list;
  QPointer<QWidget> table;
  // The handler drops the test's only reference while the list is still dealing with the click.
  // The list has to get through its own callback, and its table must still go away afterwards.
  list = DropDownList::addDropDownListTo(
      anchor_, {"a", "b"}, [&](int) { list.reset(); }, nullptr);
  table = list->tableView();
  ASSERT_TRUE(QTest::qWaitFor([&] { return Settled(list); }, 5000));
  QTest::mouseClick(list->cells()[1], Qt::LeftButton, {}, QPoint(40, 18));
  EXPECT_EQ(list, nullptr);
  EXPECT_TRUE(QTest::qWaitFor([&] { return table.isNull(); }, 5000));
}

TEST_F(ViewsDropDownTest, KeyboardMovesChoosesAndCloses) {
  std::vector<int> chosen;
  auto list = DropDownList::addDropDownListTo(anchor_, {"a", "b", "c"}, [&](int i) { chosen.push_back(i); }, nullptr);
  ASSERT_TRUE(QTest::qWaitFor([&] { return Settled(list); }, 5000));
  QWidget* table = list->tableView();
  // Nothing is current at first: the first Down goes to row 0 and the second to row 1, which
  // Return then chooses.
  QTest::keyClick(table, Qt::Key_Down);
  QTest::keyClick(table, Qt::Key_Down);
  SaveScreen(window_.get(), "dropdown_list_keyboard");
  QTest::keyClick(table, Qt::Key_Return);
  EXPECT_EQ(chosen, std::vector<int>{1});
  EXPECT_FALSE(list->isShow());
  auto second = DropDownList::addDropDownListTo(anchor_, {"a"}, [&](int i) { chosen.push_back(i); }, nullptr);
  ASSERT_TRUE(QTest::qWaitFor([&] { return Settled(second); }, 5000));
  QTest::keyClick(second->tableView(), Qt::Key_Escape);
  EXPECT_FALSE(second->isShow());
  // Unchanged from the first list, so Escape closed the second one without choosing its row.
  EXPECT_EQ(chosen, std::vector<int>{1});
}

// Keeps the indexes in the order they are reported, each as it stood at the time of the tap.
class ViewsMenuRecorder : public DropDownMenuDelegate {
 public:
  void dropDownMenuDidSelectItemAtIndex(DropDownMenu*, int index) override { selected.push_back(index); }
  void dropDownMenuDidDeleteItemAtIndex(DropDownMenu*, int index) override { deleted.push_back(index); }
  std::vector<int> selected, deleted;
};

TEST_F(ViewsDropDownTest, MenuDeletesTheMiddleItemAndIgnoresTapsWhileClosingTheGap) {
  auto* menu = new DropDownMenu(window_.get());
  menu->setGeometry(20, 150, 335, 32);
  menu->itemSize = QSize(335, 32);
  auto rec = std::make_shared<ViewsMenuRecorder>();
  menu->delegate = rec;
  for (const char* a : {"10.0.0.1", "10.0.0.2", "10.0.0.3"}) menu->addItem(a);
  menu->setExpanding(true);
  menu->show();
  // Expanded, the menu is as high as all its items together: 3 * 32 = 96.
  EXPECT_EQ(menu->height(), 96);
  QImage img = SaveScreen(window_.get(), "dropdown_menu");
  EXPECT_TRUE(Near(img.pixelColor(20 + 100, 150 + 32 + 16), Qt::white));
  DropDownItem* third = menu->dropDownItems[2];
  QTest::mouseClick(third, Qt::LeftButton, {}, QPoint(40, 16));
  EXPECT_EQ(rec->selected, std::vector<int>{2});
  QTest::keyClick(menu->dropDownItems[0], Qt::Key_Return);  // Enter taps the item
  EXPECT_EQ(rec->selected, (std::vector<int>{2, 0}));
  // Set back to a known value, so the check after the dropped taps shows that nothing was added.
  rec->selected = {2};
  QTest::keyClick(menu->dropDownItems[1], Qt::Key_Delete);  // Delete taps its delete button
  EXPECT_EQ(rec->deleted, std::vector<int>{1});
  // The taps below prove something only while the gap is still closing, so no wait may come
  // between the deletion and them.
  ASSERT_TRUE(menu->relayouting());
  // Taps while the gap closes are dropped: the indexes are about to change.
  QTest::mouseClick(third->deleteBtn(), Qt::LeftButton);
  QTest::mouseClick(third, Qt::LeftButton, {}, QPoint(40, 16));
  EXPECT_EQ(rec->deleted, std::vector<int>{1});
  EXPECT_EQ(rec->selected, std::vector<int>{2});
  ASSERT_TRUE(QTest::qWaitFor([&] { return !menu->relayouting(); }, 5000));
  ASSERT_EQ(menu->dropDownItems.size(), 2u);
  // The same widget moves up rather than being made again: its y goes from 64 to 32, and both its
  // index and its button's tag from 2 to 1.
  EXPECT_EQ(menu->dropDownItems[1], third);
  EXPECT_EQ(third->y(), 32);
  EXPECT_EQ(third->index, 1);
  EXPECT_EQ(third->deleteBtn()->tag, 1);
  SaveScreen(window_.get(), "dropdown_menu_after_delete");
  QTest::mouseClick(third->deleteBtn(), Qt::LeftButton);  // the last: removed at once
  // The second 1 is the former third item, reported under its new index. No item lies below it, so
  // there is no gap to close and relayouting() stays false.
  EXPECT_EQ(rec->deleted, (std::vector<int>{1, 1}));
  EXPECT_EQ(menu->dropDownItems.size(), 1u);
  EXPECT_FALSE(menu->relayouting());
}

}  // namespace

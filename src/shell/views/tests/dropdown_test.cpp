#include "shell/views/dropdownlists.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <QLineEdit>
#include <QTest>

#include "shell/views/viewhelpers.h"
#include "viewstest_support.h"

namespace {

using namespace shell::views;
using shell_views_test::Near;
using shell_views_test::SaveScreen;

TEST(ViewsDropDownGeometry, HeightsAndFrame) {
  struct Row {
    int rows, height;
  } rows[] = {{0, 0}, {1, 36}, {3, 108}, {5, 180}, {7, 180}};
  for (const Row& r : rows) EXPECT_EQ(DropDownTableHeight(r.rows), r.height) << r.rows;
  EXPECT_EQ(DropDownTableFrame(QRect(20, 100, 300, 44), 3), QRect(20, 144, 300, 108));
}

class ViewsDropDownTest : public shell_views_test::ViewsWidgetTest {
 protected:
  void SetUp() override {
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
  void TearDown() override { window_.reset(); }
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
  std::vector<DropDownListCell*> cells = list->cells();
  ASSERT_EQ(cells.size(), 3u);
  EXPECT_EQ(cells[1]->titleLab->text(), "meet.example.org:1089");
  EXPECT_EQ(cells[2]->deleteBtn->tag, 2);
  EXPECT_EQ(cells[1]->deleteBtn->geometry(), QRect(335 - 10 - 36, 0, 36, 36));
  EXPECT_EQ(cells[1]->titleLab->x(), 10);
  QImage img = SaveScreen(window_.get(), "dropdown_list_open");
  EXPECT_TRUE(Near(img.pixelColor(20 + 200, 144 + 36 + 5), Qt::white));
  QImage cell = cells[0]->grab().toImage();
  EXPECT_TRUE(Near(cell.pixelColor(335 - 10 - 18, 18 + 6), ColorFromHex("b4b9be"), 12));
  // The title is drawn in the grey of the rows.
  bool grey = false;
  for (int x = 10; x < 120 && !grey; ++x)
    for (int y = 8; y < 28 && !grey; ++y) grey = Near(cell.pixelColor(x, y), ColorFromHex("9aa0a6"), 10);
  EXPECT_TRUE(grey);
  QTest::mouseClick(cells[1], Qt::LeftButton, {}, QPoint(50, 18));
  EXPECT_EQ(chosen, std::vector<int>{1});
  EXPECT_FALSE(list->isShow());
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
  for (int i = 0; i < 4; ++i) list->deleteRow(0);
  EXPECT_EQ(list->titles(), QStringList({"e", "f", "g"}));
  bool topMoved = false;
  ASSERT_TRUE(QTest::qWaitFor([&] {
    topMoved = topMoved || list->tableView()->y() != 144;
    return Settled(list);
  }, 5000));
  EXPECT_FALSE(topMoved);
  EXPECT_EQ(list->tableView()->geometry(), QRect(20, 144, 335, 108));
  SaveScreen(window_.get(), "dropdown_list_after_delete");
  QTest::mouseClick(list->cells()[2]->deleteBtn, Qt::LeftButton);
  QTest::mouseClick(list->cells()[0]->deleteBtn, Qt::LeftButton);
  EXPECT_EQ(list->titles(), QStringList({"f"}));
  QTest::mouseClick(list->cells()[0]->deleteBtn, Qt::LeftButton);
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
  EXPECT_EQ(list->tableView()->geometry(), QRect(20, 104, 627, 180));
  QImage img = SaveScreen(window_.get(), "dropdown_list_667x375");
  EXPECT_TRUE(Near(img.pixelColor(20 + 300, 104 + 36 + 18), Qt::white));
  EXPECT_TRUE(Near(img.pixelColor(20 + 300, 104 + 180 + 10), ColorFromHex("f0f2f6")));
  // Rows keep the full width: the delete button's grey 10 points inside the right edge.
  QImage cell = list->cells()[0]->grab().toImage();
  EXPECT_EQ(cell.width(), 627);
  EXPECT_TRUE(Near(cell.pixelColor(627 - 10 - 18, 18 + 6), ColorFromHex("b4b9be"), 12));
  // The sixth row scrolls into view from the keyboard.
  for (int i = 0; i < 6; ++i) QTest::keyClick(list->tableView(), Qt::Key_Down);
  QWidget* sixth = list->cells()[5];
  EXPECT_GE(sixth->mapTo(list->tableView(), QPoint(0, 0)).y(), 0);
  EXPECT_LE(sixth->mapTo(list->tableView(), QPoint(0, 36)).y(), 180);
}

TEST_F(ViewsDropDownTest, NoHandlers) {
  auto list = DropDownList::addDropDownListTo(anchor_, {"x", "y"}, nullptr, nullptr);
  ASSERT_TRUE(QTest::qWaitFor([&] { return Settled(list); }, 5000));
  QTest::mouseClick(list->cells()[0]->deleteBtn, Qt::LeftButton);
  EXPECT_EQ(list->titles().size(), 2);  // no delete handler: the row stays
  EXPECT_TRUE(list->isShow());
  QTest::mouseClick(list->cells()[1], Qt::LeftButton, {}, QPoint(40, 18));
  EXPECT_FALSE(list->isShow());  // no select handler: still closes
  list->dismiss();               // closing already: nothing
  EXPECT_FALSE(list->isShow());
}

TEST_F(ViewsDropDownTest, KeyboardMovesChoosesAndCloses) {
  std::vector<int> chosen;
  auto list = DropDownList::addDropDownListTo(anchor_, {"a", "b", "c"}, [&](int i) { chosen.push_back(i); }, nullptr);
  ASSERT_TRUE(QTest::qWaitFor([&] { return Settled(list); }, 5000));
  QWidget* table = list->tableView();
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
  EXPECT_EQ(chosen, std::vector<int>{1});
}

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
  EXPECT_EQ(menu->height(), 96);
  QImage img = SaveScreen(window_.get(), "dropdown_menu");
  EXPECT_TRUE(Near(img.pixelColor(20 + 100, 150 + 32 + 16), Qt::white));
  DropDownItem* third = menu->dropDownItems[2];
  QTest::mouseClick(third, Qt::LeftButton, {}, QPoint(40, 16));
  EXPECT_EQ(rec->selected, std::vector<int>{2});
  QTest::keyClick(menu->dropDownItems[0], Qt::Key_Return);  // Enter taps the item
  EXPECT_EQ(rec->selected, (std::vector<int>{2, 0}));
  rec->selected = {2};
  QTest::keyClick(menu->dropDownItems[1], Qt::Key_Delete);  // Delete taps its delete button
  EXPECT_EQ(rec->deleted, std::vector<int>{1});
  ASSERT_TRUE(menu->relayouting());
  // Taps while the gap closes are dropped: the indexes are about to change.
  QTest::mouseClick(third->deleteBtn(), Qt::LeftButton);
  QTest::mouseClick(third, Qt::LeftButton, {}, QPoint(40, 16));
  EXPECT_EQ(rec->deleted, std::vector<int>{1});
  EXPECT_EQ(rec->selected, std::vector<int>{2});
  ASSERT_TRUE(QTest::qWaitFor([&] { return !menu->relayouting(); }, 5000));
  ASSERT_EQ(menu->dropDownItems.size(), 2u);
  EXPECT_EQ(menu->dropDownItems[1], third);
  EXPECT_EQ(third->y(), 32);
  EXPECT_EQ(third->index, 1);
  EXPECT_EQ(third->deleteBtn()->tag, 1);
  SaveScreen(window_.get(), "dropdown_menu_after_delete");
  QTest::mouseClick(third->deleteBtn(), Qt::LeftButton);  // the last: removed at once
  EXPECT_EQ(rec->deleted, (std::vector<int>{1, 1}));
  EXPECT_EQ(menu->dropDownItems.size(), 1u);
  EXPECT_FALSE(menu->relayouting());
}

}  // namespace

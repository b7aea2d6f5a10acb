/*
 * Checks the two halves of the pop sheet: reading it from a loosely typed dictionary and working
 * out its geometry. The reading tests feed Value dictionaries to PopoverSheetModel and look at the
 * header and items that come out, wrong shapes included. The geometry tests call free functions
 * with screen sizes and item counts and compare the numbers, from table heights and item gaps to
 * the sheet's frame and rounded corners. The tests share no state.
 */
#include "screens/room/popsheetmodel.h"

#include <gtest/gtest.h>

namespace {

using platform::Value;
using namespace room;

// The flag is a Value, not a bool, so that a test can pass it in the text forms a sheet may carry.
Value::Dictionary Item(const char* img, const char* title, Value selected, const char* selector) {
  return {{"imgName", img}, {"title", title}, {"isSelected", std::move(selected)}, {"selector", selector}};
}

TEST(RoomPopSheetModel, ReadsTheSheetDictionaryInOrder) {
  Value::Dictionary sheet{{"headerTitle", "Share"},
                          {"dataSource", Value::List{Item("share_wb", "Whiteboard", "NO", "createWB"),
                                                     Item("share_doc", "Document", "1", "openFile"),
                                                     Item("share_pic", "Picture", "0", "openPicture"),
                                                     Item("share_photo", "Photo", "YES", "openPhoto")}}};
  PopoverSheetModel m(sheet);
  EXPECT_EQ(m.headerTitle, "Share");
  // Fatal on a wrong size, since the indexing below would run past the end of the vector.
  ASSERT_EQ(m.dataSource.size(), 4u);
  EXPECT_EQ(m.dataSource[0], (PopSheetItemData{"share_wb", "Whiteboard", false, "createWB"}));
  EXPECT_EQ(m.dataSource[1], (PopSheetItemData{"share_doc", "Document", true, "openFile"}));
  EXPECT_EQ(m.dataSource[2].selector, "openPicture");
  EXPECT_FALSE(m.dataSource[2].isSelected);
  EXPECT_TRUE(m.dataSource[3].isSelected);
}

// Text is selected when it is a yes or true word or a number other than zero: " 7" passes in spite
// of its leading space, while "00" is still zero. Real booleans and integers work too, and an
// empty Value reads as false.
TEST(RoomPopSheetModel, SelectedFlagReadsAsATextBoolean) {
  struct Case {
    Value v;
    bool selected;
  } cases[] = {{"1", true},   {"YES", true},  {"yes", true}, {"true", true}, {" 7", true}, {"0", false},
               {"NO", false}, {"no", false},  {"", false},   {"00", false},  {"abc", false}, {true, true},
               {false, false}, {int64_t(0), false}, {int64_t(3), true}, {Value(), false}};
  for (const Case& c : cases) {
    EXPECT_EQ(ReadSelectedFlag(c.v), c.selected) << (c.v.AsString() ? *c.v.AsString() : "non-text");
  }
}

// Of the four list entries the text and the integer are skipped, so the two dictionaries close up
// to indexes 0 and 1. A header title or item title of the wrong type reads as empty text.
TEST(RoomPopSheetModel, BadShapesReadAsMissingAndNonDictionariesAreDropped) {
  Value::Dictionary sheet{{"headerTitle", int64_t(5)},
                          {"dataSource", Value::List{"text", Item("a", "A", "1", "x"), int64_t(3),
                                                     Value::Dictionary{{"title", Value::List{}}}}}};
  PopoverSheetModel m(sheet);
  EXPECT_EQ(m.headerTitle, "");
  ASSERT_EQ(m.dataSource.size(), 2u);
  EXPECT_EQ(m.dataSource[0].imgName, "a");
  EXPECT_EQ(m.dataSource[1], PopSheetItemData{});  // an item with no usable key: no action

  EXPECT_TRUE(PopoverSheetModel(Value::Dictionary{{"dataSource", "none"}}).dataSource.empty());
  EXPECT_TRUE(PopoverSheetModel(Value::Dictionary{}).dataSource.empty());
}

TEST(RoomPopSheetGeometry, TableHeights) {
  PopSheetTableMetrics phone = PopSheetTable(false);
  EXPECT_EQ(phone.sections, 2);
  EXPECT_EQ(phone.header0, 38);
  EXPECT_EQ(phone.itemRow, 103);
  EXPECT_EQ(phone.cancelRow, 54);
  EXPECT_EQ(phone.footer, 7);
  EXPECT_EQ(phone.titleTop, 22);
  // The footer counts once for each section: 38 + 103 + 54 + 2 x 7 = 209.
  EXPECT_NEAR(phone.ContentHeight(), 209, 1e-6);  // the height the presenter gives the sheet
  PopSheetTableMetrics pad = PopSheetTable(true);
  EXPECT_EQ(pad.sections, 1);
  EXPECT_EQ(pad.header0, 50);
  EXPECT_EQ(pad.itemRow, 65);
  EXPECT_EQ(pad.footer, 0);
  EXPECT_EQ(pad.titleTop, 12);
  EXPECT_NEAR(pad.ContentHeight(), 115, 1e-6);
}

// The free width is split into one more gap than there are items: (355 - 4 x 64) / 5 = 19.8. With
// no items the whole row is one gap, and a negative result is held at 0.
TEST(RoomPopSheetGeometry, RowWidthAndGaps) {
  struct Case {
    bool tablet, landscape;
    double w, h;
    int n;
    double rowWidth, gap;
  } cases[] = {
      {false, false, 375, 667, 4, 355, 19.8},
      {true, false, 768, 1024, 4, 358, 20.4},
      {false, true, 667, 375, 4, 355, 19.8},  // landscape: the screen's height minus 20
      {false, false, 320, 568, 4, 300, 8.8},
      {false, false, 375, 667, 1, 355, 145.5},
      {false, false, 375, 667, 0, 355, 355},
      {false, false, 375, 667, 6, 355, 0},  // 6 x 64 > 355: side by side, the row scrolls
  };
  for (const Case& c : cases) {
    double W = PopSheetRowWidth(c.tablet, c.landscape, c.w, c.h);
    EXPECT_DOUBLE_EQ(W, c.rowWidth);
    EXPECT_NEAR(PopSheetItemGap(W, c.n), c.gap, 1e-9) << c.n << " items in " << W;
  }
  std::vector<SheetRect> frames = PopSheetItemFrames(355, 103, 4);
  ASSERT_EQ(frames.size(), 4u);
  for (int i = 0; i < 4; ++i) {
    EXPECT_NEAR(frames[i].x, 19.8 + i * 83.8, 1e-9);
    EXPECT_EQ(frames[i].y, 19);  // centred in the phone's 103-point row
    EXPECT_EQ(frames[i].width, 64);
    EXPECT_EQ(frames[i].height, 65);
  }
  EXPECT_NEAR(355 - (frames[3].x + 64), 19.8, 1e-9);  // the same gap at the end
  EXPECT_EQ(PopSheetItemFrames(358, 65, 2)[1].y, 0);     // the tablet's row is the item's height
}

// The phone's sheet is centred at the bottom edge: x = (375 - 355) / 2 = 10, y = 667 - 209 = 458.
// The tablet's is centred on bcx, 400 - 358 / 2 = 221, as long as that stays above 0; otherwise x
// and the direction both change.
TEST(RoomPopSheetGeometry, WhereThePresenterPutsTheSheet) {
  struct Case {
    bool tablet, notched, landscape;
    double w, h, bx, bcx;
    SheetRect frame;
    int64_t direction;
  } cases[] = {
      {false, false, false, 375, 667, 125, 150, {10, 458, 355, 209}, 0},
      {false, true, false, 375, 812, 125, 150, {10, 593, 355, 209}, 0},  // 10 higher when notched
      {false, false, true, 667, 375, 200, 300, {156, 166, 355, 209}, 0},
      {true, false, false, 768, 1024, 300, 400, {221, 794, 358, 176}, 1},
      {true, false, false, 768, 1024, 0, 100, {36, 794, 358, 176}, 0},  // 100 - 179 is not above 0
  };
  for (const Case& c : cases) {
    PopSheetPlacement p = PopSheetFrame(c.tablet, c.notched, c.landscape, c.w, c.h, c.bx, c.bcx);
    EXPECT_EQ(p.frame, c.frame) << p.frame.x << "," << p.frame.y << " " << p.frame.width << "x" << p.frame.height;
    EXPECT_EQ(p.ipadPopoverDirectionType, c.direction);
  }
}

// The header and the item row round opposite pairs of corners, so together they look like one
// card; the cancel row is a card of its own.
TEST(RoomPopSheetGeometry, CardCorners) {
  EXPECT_EQ(PopSheetCardCorners(SheetPart::Header), (CardCorners{true, true, false, false}));
  EXPECT_EQ(PopSheetCardCorners(SheetPart::ItemRow), (CardCorners{false, false, true, true}));
  EXPECT_EQ(PopSheetCardCorners(SheetPart::CancelRow), (CardCorners{true, true, true, true}));
}

}  // namespace

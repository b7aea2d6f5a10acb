// The window-state objects compare by value where they should and by block
// identity where a layout holder relies on it, and copy into their own
// sub-objects.
#include "bridge/areaobjects.h"

#include <gtest/gtest.h>

#include <functional>

namespace bridge {
namespace {

// Each call makes a separate object, so two blocks with the same values are still different blocks
// to an area's comparison.
std::shared_ptr<DataBlockObj> MakeAreaBlock(uint8_t pos, int32_t type, uint64_t id, uint32_t user) {
  auto block = std::make_shared<DataBlockObj>();
  block->pos = pos;
  block->dataType = type;
  block->dataID = id;
  block->userData = user;
  return block;
}

// These defaults are what an untouched state reports, so code that leaves a field unset depends on
// them. The tab and split areas differ from the start in both id and style.
TEST(AreaObjectsWndState, NewStateHasTheDefaultLayoutAndNoFullArea) {
  const RoomWndStateObj state;
  EXPECT_EQ(state.layoutMode, 1);
  EXPECT_EQ(state.tabArea.AreaDataid, 1);
  EXPECT_EQ(state.tabArea.style, 1);
  EXPECT_EQ(state.tabArea.userData, 0);
  EXPECT_EQ(state.splitArea.AreaDataid, 2);
  EXPECT_EQ(state.splitArea.style, 2);
  EXPECT_EQ(state.fullDataBlock.dataType, 6);
  EXPECT_EQ(state.fullArea.style, 0);
  EXPECT_FALSE(state.IsHaveFullArea());
  EXPECT_TRUE(state.isEqualTo(RoomWndStateObj()));
}

TEST(AreaObjectsWndState, EveryFieldOfTheStateCountsInEquality) {
  // Each entry changes one field of a fresh state, and its value must differ from the default to
  // count as a change: layoutMode 2 against 1, splitArea.style 7 against 2. The id 1ull << 40 has
  // no bit in its low 32, so a comparison of those alone would miss it.
  const std::function<void(RoomWndStateObj&)> changes[] = {
      [](RoomWndStateObj& s) { s.screenID = 1; },
      [](RoomWndStateObj& s) { s.layoutMode = 2; },
      [](RoomWndStateObj& s) { s.fullArea.style = 3; },
      [](RoomWndStateObj& s) { s.fullArea.userData = 3; },
      [](RoomWndStateObj& s) { s.fullArea.idSet.push_back(1); },
      [](RoomWndStateObj& s) { s.tabArea.AreaDataid = 9; },
      [](RoomWndStateObj& s) { s.tabArea.screenID = 1; },
      [](RoomWndStateObj& s) { s.splitArea.style = 7; },
      [](RoomWndStateObj& s) { s.splitArea.userData = -1; },
      [](RoomWndStateObj& s) { s.splitArea.dataBlockList.push_back(MakeAreaBlock(0, 1, 2, 3)); },
      [](RoomWndStateObj& s) { s.fullDataBlock.pos = 1; },
      [](RoomWndStateObj& s) { s.fullDataBlock.dataType = 1; },
      [](RoomWndStateObj& s) { s.fullDataBlock.dataID = 1ull << 40; },
      [](RoomWndStateObj& s) { s.fullDataBlock.userData = 5; },
  };
  for (size_t i = 0; i < std::size(changes); ++i) {
    RoomWndStateObj changed;
    changes[i](changed);
    // Equality is asked from both sides, so a comparison that looks at only one object's list
    // would be noticed.
    EXPECT_FALSE(changed.isEqualTo(RoomWndStateObj())) << "change " << i;
    EXPECT_FALSE(RoomWndStateObj().isEqualTo(changed)) << "change " << i;
    // Copying brings every part over, and the copy is equal again.
    RoomWndStateObj target;
    // The target starts with default values, so a field that copy left out would make the next
    // check fail for that change.
    target.copy(changed);
    EXPECT_TRUE(target.isEqualTo(changed)) << "change " << i;
  }
}

TEST(AreaObjectsArea, BlocksCompareByIdentityAndAreSharedByCopies) {
  AreaDataObj a;
  AreaDataObj b;
  a.dataBlockList.push_back(MakeAreaBlock(1, 2, 3, 4));
  b.dataBlockList.push_back(MakeAreaBlock(1, 2, 3, 4));
  // The two blocks hold the same values, yet the areas differ, because an area compares the block
  // pointers and not what they point to.
  EXPECT_TRUE(a.dataBlockList[0]->isEqualTo(*b.dataBlockList[0]));
  EXPECT_FALSE(a.isEqualTo(b));

  a.AreaDataid = 2;
  a.style = 5;
  // The copy replaces b's own block with a's pointer, and only this makes the two areas equal.
  b.copy(a);
  EXPECT_TRUE(b.isEqualTo(a));
  EXPECT_EQ(b.AreaDataid, 2);
  // The block is shared: a change through one area shows through the other.
  a.dataBlockList[0]->dataID = 77;
  EXPECT_EQ(b.dataBlockList[0]->dataID, 77u);
  // The lists themselves are separate.
  a.dataBlockList.push_back(MakeAreaBlock(0, 0, 0, 0));
  EXPECT_EQ(b.dataBlockList.size(), 1u);

  const AreaDataObj fresh = AreaDataObj::newCopy(b);
  EXPECT_TRUE(fresh.isEqualTo(b));
  EXPECT_EQ(fresh.dataBlockList[0].get(), b.dataBlockList[0].get());

  AreaDataObj empty;
  empty.style = 3;
  AreaDataObj copyOfEmpty = AreaDataObj::newCopy(empty);
  EXPECT_TRUE(copyOfEmpty.isEqualTo(empty));
  // Adding to the copy must not reach the source, so the list has to be separate even when it was
  // empty at the time of copying.
  copyOfEmpty.dataBlockList.push_back(MakeAreaBlock(0, 0, 0, 0));
  EXPECT_TRUE(empty.dataBlockList.empty());
}

TEST(AreaObjectsFullArea, IdSetsCompareByValueInOrder) {
  FullAreaObj a;
  FullAreaObj b;
  a.idSet = {1, 2};
  b.idSet = {1, 2};
  EXPECT_TRUE(a.isEqualTo(b));
  // The same ids in another order count as a different set.
  b.idSet = {2, 1};
  EXPECT_FALSE(a.isEqualTo(b));
  b.copy(a);
  EXPECT_TRUE(b.isEqualTo(a));
}

TEST(AreaObjectsWndState, CopyKeepsTheOwnSubObjectsAndOverwritesThem) {
  RoomWndStateObj source;
  source.screenID = 1;
  source.layoutMode = 4;
  source.fullArea.idSet = {3};
  source.tabArea.dataBlockList.push_back(MakeAreaBlock(1, 1, 10, 0));
  source.fullDataBlock.dataType = 2;

  RoomWndStateObj target;
  const AreaDataObj* tab = &target.tabArea;
  target.copy(source);
  EXPECT_EQ(&target.tabArea, tab);
  EXPECT_TRUE(target.isEqualTo(source));
  // The source's full area has one id but still the default style 0, and it counts as present.
  EXPECT_TRUE(target.IsHaveFullArea());
  // The copy must hold the same block object: blocks compare by pointer, so a copied block would
  // make the equality check above fail.
  EXPECT_EQ(target.tabArea.dataBlockList[0].get(), source.tabArea.dataBlockList[0].get());
}

}  // namespace
}  // namespace bridge

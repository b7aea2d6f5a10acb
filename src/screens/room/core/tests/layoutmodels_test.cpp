// The remote window state's model and view model: copyFromState assigns
// only the fields that differ by value, in field order, sharing the given
// areas' blocks; each signal gives the current value first, then every
// assignment, and ends with the view model or its model.
#include "screens/room/layoutmodels.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using bridge::AreaDataObj;
using bridge::DataBlockObj;
using bridge::RoomWndStateObj;
using platform::reactive::Disposable;
using room::LayoutModel;
using room::LayoutViewModel;

// Each call makes a new block on the heap, so two calls with the same arguments give blocks that
// are equal in value but different as pointers. The tests use this to tell comparison by value
// from comparison by identity.
std::shared_ptr<DataBlockObj> Block(int32_t type, uint64_t id, uint8_t pos = 0, uint32_t userData = 0) {
  auto block = std::make_shared<DataBlockObj>();
  block->dataType = type;
  block->dataID = id;
  block->pos = pos;
  block->userData = userData;
  return block;
}

// A window state built afresh each call: equal values, distinct blocks.
RoomWndStateObj SampleState() {
  RoomWndStateObj s;
  s.screenID = 1;
  s.layoutMode = 2;
  s.fullArea.style = 1;
  s.fullArea.idSet = {6};
  s.tabArea.userData = 1;
  s.tabArea.dataBlockList = {Block(1, 11, 0), Block(5, 40, 1)};
  s.splitArea.dataBlockList = {Block(6, 300, 0, 1), Block(6, 301, 1, 0)};
  s.fullDataBlock.dataType = 6;
  s.fullDataBlock.dataID = 300;
  s.fullDataBlock.userData = 1;
  return s;
}

// Which fields a view model's signals (and the model's screen id) told,
// in the order told; the values at subscription are left out.
class FieldLog {
 public:
  explicit FieldLog(LayoutViewModel& vm) {
    // The screen id has no signal on the view model, so it is followed on the model directly.
    // Following in field order doesn't influence the recorded order, which comes from the
    // assignments.
    Follow("screenID", vm.model()->screenIDValues());
    Follow("layoutMode", vm.signalLayoutMode);
    Follow("fullArea", vm.signalFullArea);
    Follow("tabArea", vm.signalTabArea);
    Follow("splitArea", vm.signalSplitArea);
    Follow("fullDataBlock", vm.signalFullDataBlock);
    // Each subscription reports the current value at once, so the six entries made above are
    // thrown away here; this has to come after the last Follow.
    told.clear();
  }
  std::vector<std::string> told;
  int completed = 0;

 private:
  template <typename T>
  void Follow(const std::string& name, const platform::reactive::Observable<T>& values) {
    // The name is captured by value because the parameter refers to a temporary that is gone when
    // the constructor moves on. Capturing this ties the callbacks to the log's address, so a log
    // must not be moved or copied.
    subscriptions_.push_back(
        values.Subscribe([this, name](const T&) { told.push_back(name); }, {}, [this] { ++completed; }));
  }
  // Declared last and therefore destroyed first, before the list and the counter that the
  // callbacks write to.
  std::vector<Disposable> subscriptions_;
};

TEST(LayoutModelTest, ANewModelHoldsAnEmptyStateForAValidFullModeOfTheOldProtocol) {
  LayoutModel model;
  EXPECT_TRUE(model.bValidFullMode);
  EXPECT_FALSE(model.isNewProtocol);
  EXPECT_TRUE(model.state.tabArea.dataBlockList.empty());
  EXPECT_TRUE(model.state.splitArea.dataBlockList.empty());
  EXPECT_EQ(0u, model.state.fullDataBlock.dataID);
}

TEST(LayoutModelTest, AStateEqualInEveryFieldAssignsNothing) {
  LayoutViewModel vm;
  vm.model()->copyFromState(SampleState());
  FieldLog log(vm);
  // Keeps the pointer held before the second copy. Had the equal area been assigned anyway, the
  // model would now hold the new block and the comparison below would fail.
  const std::shared_ptr<DataBlockObj> heldTab = vm.model()->state.tabArea.dataBlockList[0];
  // Distinct block objects with the same values are the same layout.
  vm.model()->copyFromState(SampleState());
  EXPECT_TRUE(log.told.empty());
  EXPECT_EQ(heldTab, vm.model()->state.tabArea.dataBlockList[0]);
}

TEST(LayoutModelTest, OnlyTheFieldsThatDifferAreAssignedInFieldOrder) {
  // Each change is applied to a fresh sample, so a case differs from the model's state only in
  // what its function touches.
  struct Case {
    std::string name;
    void (*change)(RoomWndStateObj&);
    std::vector<std::string> told;
  };
  const std::vector<Case> cases = {
      {"tab area only", [](RoomWndStateObj& s) { s.tabArea.userData = 0; }, {"tabArea"}},
      {"a tab block's position", [](RoomWndStateObj& s) { s.tabArea.dataBlockList[1]->pos = 4; }, {"tabArea"}},
      {"a tab more", [](RoomWndStateObj& s) { s.tabArea.dataBlockList.push_back(Block(2, 9)); }, {"tabArea"}},
      {"screen id", [](RoomWndStateObj& s) { s.screenID = 2; }, {"screenID"}},
      {"layout mode", [](RoomWndStateObj& s) { s.layoutMode = 3; }, {"layoutMode"}},
      {"full area", [](RoomWndStateObj& s) { s.fullArea.idSet.clear(); }, {"fullArea"}},
      {"split area", [](RoomWndStateObj& s) { s.splitArea.dataBlockList[0]->userData = 2; }, {"splitArea"}},
      {"full block", [](RoomWndStateObj& s) { s.fullDataBlock.dataID = 0; }, {"fullDataBlock"}},
      {"all, told in field order",
       [](RoomWndStateObj& s) {
         // The fields are written in the reverse of their order, so the order recorded can only
         // come from copyFromState.
         s.fullDataBlock.pos = 9;
         s.splitArea.style = 7;
         s.tabArea.style = 7;
         s.fullArea.userData = 7;
         s.layoutMode = 1;
         s.screenID = 5;
       },
       {"screenID", "layoutMode", "fullArea", "tabArea", "splitArea", "fullDataBlock"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LayoutViewModel vm;
    // The sample is loaded before the log is attached, so the log shows only what the second copy
    // assigns.
    vm.model()->copyFromState(SampleState());
    FieldLog log(vm);
    // It must be a newly built sample: areas share their blocks with the model, so changing a
    // block of the first one would change the held state too, and the two would compare equal.
    RoomWndStateObj next = SampleState();
    c.change(next);
    vm.model()->copyFromState(next);
    EXPECT_EQ(c.told, log.told);
    // The state now reads as the given one, field by field.
    EXPECT_EQ(next.screenID, vm.model()->state.screenID);
    EXPECT_EQ(next.layoutMode, vm.model()->state.layoutMode);
    EXPECT_TRUE(room::SameFullArea(next.fullArea, vm.model()->state.fullArea));
    EXPECT_TRUE(room::SameArea(next.tabArea, vm.model()->state.tabArea));
    EXPECT_TRUE(room::SameArea(next.splitArea, vm.model()->state.splitArea));
    EXPECT_TRUE(room::SameBlockValue(next.fullDataBlock, vm.model()->state.fullDataBlock));
  }
}

TEST(LayoutModelTest, AnAssignedAreaTakesTheGivenBlocksThemselves) {
  LayoutModel model;
  model.copyFromState(SampleState());
  // The state's address is compared afterwards, which shows that fields are assigned within the
  // same object.
  const RoomWndStateObj* held = &model.state;
  RoomWndStateObj next = SampleState();
  next.tabArea.userData = 0;
  model.copyFromState(next);
  EXPECT_EQ(held, &model.state);
  ASSERT_EQ(2u, model.state.tabArea.dataBlockList.size());
  // These compare pointers, not values: the model now shares the blocks with the given state, so a
  // later change to one of them is visible through both.
  EXPECT_EQ(next.tabArea.dataBlockList[0], model.state.tabArea.dataBlockList[0]);
  EXPECT_EQ(next.tabArea.dataBlockList[1], model.state.tabArea.dataBlockList[1]);
}

TEST(LayoutModelTest, AreasCompareByValueAndAMissingBlockOnlyEqualsAMissingBlock) {
  AreaDataObj a;
  AreaDataObj b;
  // A list may contain an empty entry, so the comparison has to check for null before looking at a
  // block's values.
  a.dataBlockList = {Block(1, 11), nullptr};
  b.dataBlockList = {Block(1, 11), nullptr};
  EXPECT_TRUE(room::SameArea(a, b));
  b.dataBlockList[1] = Block(1, 12);
  // Tested in both directions, so the empty entry appears once on the left and once on the right.
  EXPECT_FALSE(room::SameArea(a, b));
  EXPECT_FALSE(room::SameArea(b, a));
  // Copying the area copies the pointers as well, which leaves AreaDataid as the only difference.
  b = a;
  b.AreaDataid = 2;
  EXPECT_FALSE(room::SameArea(a, b));
}

TEST(LayoutViewModelTest, EachSignalGivesTheCurrentValueOnSubscription) {
  LayoutViewModel vm;
  RoomWndStateObj s = SampleState();
  vm.model()->copyFromState(s);
  // The lists are declared before the subscriptions that fill them by reference, so they outlive
  // those.
  std::vector<int32_t> modes;
  std::vector<size_t> tabs;
  std::vector<size_t> splits;
  std::vector<uint64_t> full;
  std::vector<size_t> fullIds;
  Disposable a = vm.layoutModeSignal().Subscribe([&](const int32_t& m) { modes.push_back(m); });
  Disposable b = vm.tabAreaSignal().Subscribe([&](const AreaDataObj& t) { tabs.push_back(t.dataBlockList.size()); });
  Disposable c =
      vm.splitAreaSignal().Subscribe([&](const AreaDataObj& t) { splits.push_back(t.dataBlockList.size()); });
  Disposable d = vm.fullDataBlockSignal().Subscribe([&](const DataBlockObj& f) { full.push_back(f.dataID); });
  Disposable e =
      vm.fullAreaSignal().Subscribe([&](const bridge::FullAreaObj& f) { fullIds.push_back(f.idSet.size()); });
  // One entry in each list, although nothing was assigned after subscribing, shows that the
  // current value is delivered at once.
  EXPECT_EQ(std::vector<int32_t>{2}, modes);
  EXPECT_EQ(std::vector<size_t>{2}, tabs);
  EXPECT_EQ(std::vector<size_t>{2}, splits);
  EXPECT_EQ(std::vector<uint64_t>{300}, full);
  EXPECT_EQ(std::vector<size_t>{1}, fullIds);
  // Rebuilt with new blocks and only the mode changed, so the mode's list grows to {2, 3} while
  // the tab list keeps its single entry.
  s = SampleState();
  s.layoutMode = 3;
  vm.model()->copyFromState(s);
  EXPECT_EQ((std::vector<int32_t>{2, 3}), modes);
  EXPECT_EQ(std::vector<size_t>{2}, tabs);
}

TEST(LayoutViewModelTest, TheSignalsEndWithTheViewModel) {
  int completed = 0;
  std::vector<Disposable> subscriptions;
  std::shared_ptr<LayoutModel> kept;
  {
    LayoutViewModel vm;
    // The model lives on elsewhere: the view model's end alone ends them.
    kept = vm.model();
    subscriptions.push_back(vm.signalLayoutMode.Subscribe({}, {}, [&] { ++completed; }));
    subscriptions.push_back(vm.signalTabArea.Subscribe({}, {}, [&] { ++completed; }));
    // Nothing may have completed while the view model is alive; leaving the scope must then end
    // both subscriptions although the model is still held by kept.
    EXPECT_EQ(0, completed);
  }
  EXPECT_EQ(2, completed);
  // A signal subscribed after its view model went ends at once.
  platform::reactive::Observable<int32_t> late;
  {
    LayoutViewModel vm;
    // The copied observable outlives its view model, and subscribing to it later must complete
    // instead of waiting for values that can't come.
    late = vm.signalLayoutMode;
  }
  bool ended = false;
  Disposable d = late.Subscribe({}, {}, [&] { ended = true; });
  EXPECT_TRUE(ended);
}

TEST(LayoutViewModelTest, TheSignalsEndWithTheirModel) {
  LayoutViewModel vm;
  int completed = 0;
  Disposable full = vm.signalFullDataBlock.Subscribe({}, {}, [&] { ++completed; });
  // The view model is the only owner of its model here, so replacing it with null destroys the
  // model. The signal ends although the view model itself lives on.
  vm.setModel(nullptr);
  EXPECT_EQ(1, completed);
}

TEST(LayoutViewModelTest, ASignalFollowsTheModelItWasMadeWith) {
  LayoutViewModel vm;
  // This pointer keeps the first model alive after it is replaced; otherwise its signals would end
  // at setModel, and nothing could be sent through it below.
  std::shared_ptr<LayoutModel> first = vm.model();
  std::vector<int32_t> modes;
  Disposable a = vm.signalLayoutMode.Subscribe([&](const int32_t& m) { modes.push_back(m); });
  auto second = std::make_shared<LayoutModel>();
  vm.setModel(second);
  RoomWndStateObj s;
  s.layoutMode = 4;
  second->copyFromState(s);
  // The single 1 is the mode a new model starts with, delivered on subscription. The 4 given to
  // the second model doesn't arrive, as the signal is still tied to the first.
  EXPECT_EQ(std::vector<int32_t>{1}, modes);
  // The same state given to the first model does arrive, so the subscription was alive all along
  // and merely bound to that model.
  first->copyFromState(s);
  EXPECT_EQ((std::vector<int32_t>{1, 4}), modes);
}

}  // namespace

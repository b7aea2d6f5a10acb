// The local layout model: its properties hold copies; an observer gets the
// current value first and then every assignment, an equal value included,
// while the change subject tells only assignments of a different value; an
// edit in place tells nobody, and assigning the edited value again is no
// change; the model's end completes its observers.
#include "services/layoutmodel.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

using bridge::DataBlockObj;
using services::BlockList;
using services::LocalLayoutModel;

DataBlockObj LayoutBlock(int32_t type, uint64_t id, uint8_t pos = 0) {
  DataBlockObj block;
  block.dataType = type;
  block.dataID = id;
  block.pos = pos;
  return block;
}

TEST(LocalLayoutModelTest, ANewModelIsEmpty) {
  LocalLayoutModel model;
  EXPECT_TRUE(model.videoBlockList.get().empty());
  EXPECT_TRUE(model.dataBlockList.get().empty());
  EXPECT_EQ(0, model.activeDataType.get());
  EXPECT_FALSE(model.isFullLocalVideo.get());
  EXPECT_EQ(0, model.mainViewLayout.get());
  EXPECT_EQ(0, model.videoAreaDisply.get());
  EXPECT_EQ(0, model.smallVideoShow.get());
  EXPECT_FALSE(model.fullVideoBlockObj.get());
  EXPECT_FALSE(model.dataActiveBlockObj.get());
  EXPECT_FALSE(model.wbActiveBlockObj.get());
}

TEST(LocalLayoutModelTest, EveryAssignmentIsToldAndOnlyDifferentValuesAreChanges) {
  LocalLayoutModel model;
  std::vector<size_t> sizes;
  std::vector<size_t> changes;
  platform::reactive::Disposable watch = model.dataBlockList.Observe([&](const BlockList& list) { sizes.push_back(list.size()); });
  platform::reactive::Disposable watchChanges =
      model.dataBlockList.changed().Subscribe([&](const BlockList& list) { changes.push_back(list.size()); });
  // A list read from the model is a copy: editing it leaves the model alone.
  BlockList tabs = model.dataBlockList.get();
  tabs.push_back(LayoutBlock(1, 11));
  EXPECT_TRUE(model.dataBlockList.get().empty());
  model.dataBlockList.set(tabs);
  // The same list again is told to observers but is no change; a field edit
  // of one block is both.
  model.dataBlockList.set(tabs);
  tabs[0].pos = 3;
  model.dataBlockList.set(tabs);
  EXPECT_EQ((std::vector<size_t>{0, 1, 1, 1}), sizes);
  EXPECT_EQ((std::vector<size_t>{1, 1}), changes);
  EXPECT_EQ(3, model.dataBlockList.get()[0].pos);

  std::vector<std::string> active;
  platform::reactive::Disposable watchActive = model.dataActiveBlockObj.Observe(
      [&](const services::OptionalBlock& b) { active.push_back(b ? std::to_string(b->dataID) : "none"); });
  model.dataActiveBlockObj.set(LayoutBlock(1, 11));
  model.dataActiveBlockObj.set(LayoutBlock(1, 11));
  model.dataActiveBlockObj.set(std::nullopt);
  EXPECT_EQ((std::vector<std::string>{"none", "11", "11", "none"}), active);

  // The same number again reaches its observers.
  std::vector<int64_t> layouts;
  int layoutChanges = 0;
  platform::reactive::Disposable watchLayout = model.mainViewLayout.Observe([&](const int64_t& v) { layouts.push_back(v); });
  platform::reactive::Disposable watchLayoutChanges = model.mainViewLayout.changed().Subscribe([&](const int64_t&) { ++layoutChanges; });
  model.mainViewLayout.set(0);
  model.mainViewLayout.set(1);
  model.mainViewLayout.set(1);
  EXPECT_EQ((std::vector<int64_t>{0, 0, 1, 1}), layouts);
  EXPECT_EQ(1, layoutChanges);
}

TEST(LocalLayoutModelTest, AnEditInPlaceTellsNobodyAndTravelsWithTheNextChange) {
  LocalLayoutModel model;
  model.dataBlockList.set({LayoutBlock(1, 11)});
  int told = 0;
  int changes = 0;
  platform::reactive::Disposable watch = model.dataBlockList.assigned().Subscribe([&](const BlockList&) { ++told; });
  platform::reactive::Disposable watchChanges =
      model.dataBlockList.changed().Subscribe([&](const BlockList&) { ++changes; });
  model.dataBlockList.edit([](BlockList& list) { list.push_back(LayoutBlock(5, 40, 1)); });
  EXPECT_EQ(0, told);
  ASSERT_EQ(2u, model.dataBlockList.get().size());
  EXPECT_EQ(40u, model.dataBlockList.get()[1].dataID);
  // Assigning the edited list again is told, but it is no change.
  model.dataBlockList.set(model.dataBlockList.get());
  EXPECT_EQ(1, told);
  EXPECT_EQ(0, changes);
  // An empty edit does nothing.
  model.dataBlockList.edit({});
  EXPECT_EQ(2u, model.dataBlockList.get().size());
}

TEST(LocalLayoutModelTest, TheModelsEndCompletesItsObservers) {
  int completed = 0;
  platform::reactive::Disposable watch;
  {
    LocalLayoutModel model;
    watch = model.videoBlockList.changed().Subscribe({}, [&] { ++completed; });
  }
  EXPECT_EQ(1, completed);
}

}  // namespace

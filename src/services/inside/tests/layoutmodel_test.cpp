// The local layout model: its properties hold copies, so an edit is seen
// only when the edited value is assigned, and every such assignment of a
// different value is told (an equal one is not); an observer gets the
// current value first; the model's end completes its observers.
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

TEST(LocalLayoutModelTest, EditsAreSeenWhenAssignedAndOnlyWhenTheyChangeSomething) {
  LocalLayoutModel model;
  std::vector<size_t> sizes;
  platform::reactive::Disposable watch = model.dataBlockList.Observe([&](const BlockList& list) { sizes.push_back(list.size()); });
  // A list read from the model is a copy: editing it leaves the model alone.
  BlockList tabs = model.dataBlockList.get();
  tabs.push_back(LayoutBlock(1, 11));
  EXPECT_TRUE(model.dataBlockList.get().empty());
  model.dataBlockList.set(tabs);
  // The same list again is no change; a field edit of one block is.
  model.dataBlockList.set(tabs);
  tabs[0].pos = 3;
  model.dataBlockList.set(tabs);
  EXPECT_EQ((std::vector<size_t>{0, 1, 1}), sizes);
  EXPECT_EQ(3, model.dataBlockList.get()[0].pos);

  std::vector<std::string> active;
  platform::reactive::Disposable watchActive = model.dataActiveBlockObj.Observe(
      [&](const services::OptionalBlock& b) { active.push_back(b ? std::to_string(b->dataID) : "none"); });
  model.dataActiveBlockObj.set(LayoutBlock(1, 11));
  model.dataActiveBlockObj.set(LayoutBlock(1, 11));
  model.dataActiveBlockObj.set(std::nullopt);
  EXPECT_EQ((std::vector<std::string>{"none", "11", "none"}), active);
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

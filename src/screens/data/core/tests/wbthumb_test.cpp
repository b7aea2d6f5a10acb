// The block switcher's rules: the grid's numbers, the tile crop, the
// active border, what a choice activates and sends, the close triggers,
// the refresh and a list that shrinks under the open grid.
#include "screens/data/wbthumb.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "screens/data/datablocktypes.h"
#include "services/dataareaservice.h"
#include "services/layoutmodel.h"
#include "testing/temphome.h"

namespace {

using dataarea::ThumbBlock;

// Fills only the type, id and position. Tests that need to know which list entry was picked give
// each entry its own position.
bridge::DataBlockObj ThumbLayoutBlock(int32_t type, uint64_t id, uint8_t pos = 0) {
  bridge::DataBlockObj b;
  b.dataType = type;
  b.dataID = id;
  b.pos = pos;
  return b;
}

// Tile width is what remains after two side insets and one gap, halved: (844 - 2 * 68 - 66) / 2 =
// 321. Height is 1.1 times the width, so 353.1. At width 100 the remainder is negative and both
// sizes are clamped to 0.
TEST(WBThumbGridTest, TilesAndInsetsFollowTheOrientation) {
  const struct {
    double width;
    bool landscape;
    double side, gap, tileW, tileH;
  } cases[] = {
      {844, true, 68, 66, 321, 353.1},
      {375, false, 15, 25, 160, 176},
      {667, true, 68, 66, 232.5, 255.75},
      {390, false, 15, 25, 167.5, 184.25},
      // Narrower than the insets: no negative tiles.
      {100, true, 68, 66, 0, 0},
  };
  for (const auto& c : cases) {
    const dataarea::ThumbGridGeometry g = dataarea::ThumbGrid(c.width, c.landscape);
    EXPECT_DOUBLE_EQ(g.sideInset, c.side) << c.width;
    EXPECT_DOUBLE_EQ(g.columnGap, c.gap) << c.width;
    // Tile sizes are compared with a tolerance because the factor 1.1 has no exact binary form.
    EXPECT_NEAR(g.tileWidth, c.tileW, 1e-9) << c.width;
    EXPECT_NEAR(g.tileHeight, c.tileH, 1e-9) << c.width;
    EXPECT_DOUBLE_EQ(g.topInset, 15);
    EXPECT_DOUBLE_EQ(g.bottomInset, 20);
    EXPECT_DOUBLE_EQ(g.lineSpacing, 20);
  }
}

// An even index falls in the left column and an odd one in the right, with a new row every two
// tiles. Three tiles therefore need two rows: 15 + 2 * 353.1 + 20 + 20 = 761.2. With no tiles only
// the top and bottom insets remain, 15 + 20 = 35.
TEST(WBThumbGridTest, TilesFillTwoColumnsRowByRow) {
  const dataarea::ThumbGridGeometry g = dataarea::ThumbGrid(844, true);
  EXPECT_DOUBLE_EQ(g.tileX(0), 68);
  EXPECT_DOUBLE_EQ(g.tileX(1), 68 + 321 + 66);
  EXPECT_DOUBLE_EQ(g.tileX(2), 68);
  EXPECT_DOUBLE_EQ(g.tileY(0), 15);
  EXPECT_DOUBLE_EQ(g.tileY(1), 15);
  EXPECT_NEAR(g.tileY(2), 15 + 353.1 + 20, 1e-9);
  EXPECT_NEAR(g.contentHeight(3), 15 + 2 * 353.1 + 20 + 20, 1e-9);
  EXPECT_DOUBLE_EQ(g.contentHeight(0), 35);
  // The right column's edge is the right inset away from the grid's edge.
  EXPECT_NEAR(g.tileX(1) + g.tileWidth, 844 - 68, 1e-9);

  // tileAt is the inverse of tileX and tileY, limited by the tile count passed last.
  EXPECT_EQ(g.tileAt(70, 20, 3), std::optional<size_t>(0));
  EXPECT_EQ(g.tileAt(68 + 321 + 66 + 1, 20, 3), std::optional<size_t>(1));
  EXPECT_EQ(g.tileAt(70, 15 + 353.1 + 21, 3), std::optional<size_t>(2));
  // The gap between the columns, and a tile past the count, are nobody's.
  EXPECT_EQ(g.tileAt(68 + 321 + 10, 20, 3), std::nullopt);
  // This point lies where tile 3 would be, but with a count of 3 the last valid index is 2.
  EXPECT_EQ(g.tileAt(68 + 321 + 66 + 1, 15 + 353.1 + 21, 3), std::nullopt);
}

// When the first flag is true the height is 42 whatever the second says; only when it is false
// does the second choose between 88 and 64.
TEST(WBThumbGridTest, TitleBarHeight) {
  EXPECT_EQ(dataarea::ThumbTitleBarHeight(true, true), 42);
  EXPECT_EQ(dataarea::ThumbTitleBarHeight(true, false), 42);
  EXPECT_EQ(dataarea::ThumbTitleBarHeight(false, true), 88);
  EXPECT_EQ(dataarea::ThumbTitleBarHeight(false, false), 64);
}

// The crop keeps the full picture width and takes a height of width * tile height / tile width, at
// most the picture's own: 640 * 176 / 160 = 704. Zero, negative or infinite sizes give no crop.
TEST(WBThumbGridTest, CropTakesThePicturesTopAtTheTilesAspect) {
  const struct {
    double pw, ph, tw, th;
    std::optional<double> w, h;
  } cases[] = {
      {1000, 2000, 300, 330, 1000, 1100},  // tall page: its top
      {1000, 500, 300, 330, 1000, 500},    // flatter than the tile: whole
      {100, 100, 300, 330, 100, 100},      // smaller than the tile
      {640, 1136, 160, 176, 640, 704},
      {0, 100, 300, 330, std::nullopt, std::nullopt},
      {100, 100, 0, 330, std::nullopt, std::nullopt},
      {100, 100, 300, -1, std::nullopt, std::nullopt},
      {1e308 * 10, 100, 300, 330, std::nullopt, std::nullopt},
  };
  for (const auto& c : cases) {
    const auto crop = dataarea::ThumbCropRect(c.pw, c.ph, c.tw, c.th);
    ASSERT_EQ(crop.has_value(), c.w.has_value()) << c.pw << "x" << c.ph;
    // Rows that expect no crop end here, which keeps the dereferences below valid.
    if (!crop) continue;
    EXPECT_DOUBLE_EQ(crop->x, 0);
    EXPECT_DOUBLE_EQ(crop->y, 0);
    EXPECT_DOUBLE_EQ(crop->width, *c.w);
    EXPECT_DOUBLE_EQ(crop->height, *c.h);
  }
}

// A choice must match both type and id; shares may also be matched by the user id in the third
// field. Only a whiteboard chosen by the presenter is sent on, while a local activation happens
// for anyone. A block missing from the list activates and sends nothing.
TEST(WBThumbChoiceTest, WhatAChoiceActivatesAndSends) {
  // Ids 42 and 7 each occur twice under different types, so a match on the id alone would return
  // two positions and fail the test.
  const std::vector<bridge::DataBlockObj> list = {
      ThumbLayoutBlock(dataarea::kBlockWhiteboard, 7, 0), ThumbLayoutBlock(dataarea::kBlockScreenShare, 42, 1),
      ThumbLayoutBlock(dataarea::kBlockMediaShare, 42, 2), ThumbLayoutBlock(dataarea::kBlockVote, 9, 3),
      ThumbLayoutBlock(dataarea::kBlockWhiteboard, 8, 4), ThumbLayoutBlock(dataarea::kBlockVote, 7, 5)};
  const struct {
    const char* what;
    ThumbBlock block;
    bool presenter;
    std::vector<uint8_t> activatedPositions;
    std::vector<uint64_t> sent;
  } cases[] = {
      {"presenter's whiteboard", {7, dataarea::kBlockWhiteboard, 0, "a"}, true, {0}, {7}},
      {"attender's whiteboard", {7, dataarea::kBlockWhiteboard, 0, "a"}, false, {0}, {}},
      // A screen share's block view answers the sharer's id; the type tells
      // the screen share from the same user's media share.
      {"screen share", {42, dataarea::kBlockScreenShare, 42, "s"}, true, {1}, {}},
      {"media share", {42, dataarea::kBlockMediaShare, 42, "m"}, false, {2}, {}},
      {"share by user id", {0, dataarea::kBlockScreenShare, 42, "s"}, true, {1}, {}},
      {"vote", {9, dataarea::kBlockVote, 3, "v"}, true, {3}, {}},
      {"unknown block", {99, dataarea::kBlockWhiteboard, 0, "x"}, true, {}, {}},
      // Vote 7 and whiteboard 7 are different blocks: choosing one never
      // brings the other to the front.
      {"whiteboard sharing a vote's id", {7, dataarea::kBlockWhiteboard, 0, "a"}, true, {0}, {7}},
      {"vote sharing a whiteboard's id", {7, dataarea::kBlockVote, 5, "v"}, true, {5}, {}},
  };
  for (const auto& c : cases) {
    const dataarea::ThumbChoice choice = dataarea::ChooseThumb(c.block, list, c.presenter);
    std::vector<uint8_t> positions;
    for (const auto& d : choice.activated) positions.push_back(d.pos);
    EXPECT_EQ(positions, c.activatedPositions) << c.what;
    EXPECT_EQ(choice.activateWhiteboards, c.sent) << c.what;
  }
}

// Type and id must both match the active block, and without an active block no tile is active.
TEST(WBThumbChoiceTest, OnlyTheShownBlocksTileIsActive) {
  const std::optional<bridge::DataBlockObj> active = ThumbLayoutBlock(dataarea::kBlockWhiteboard, 7);
  EXPECT_TRUE(dataarea::IsActiveThumb({7, dataarea::kBlockWhiteboard, 0, "a"}, active));
  EXPECT_FALSE(dataarea::IsActiveThumb({8, dataarea::kBlockWhiteboard, 0, "b"}, active));
  EXPECT_FALSE(dataarea::IsActiveThumb({7, dataarea::kBlockWhiteboard, 0, "a"}, std::nullopt));
  EXPECT_FALSE(dataarea::IsActiveThumb({7, dataarea::kBlockVote, 0, "v"}, active));
}

// Runs the view model against the real service and layout model, with recorders in place of the
// engine, the notices and the view. The links and callbacks read the fixture's members when
// called, so a test can change blocks_ or presenter_ before or after Open.
class WBThumbViewModelTest : public ::testing::Test {
 public:
  // The layout already holds values before any model exists, so each test opens onto a populated
  // layout and can check that those values alone do not close the switcher.
  void SetUp() override {
    service_ = services::DataAreaService::instance();
    layout_.dataBlockList.set({ThumbLayoutBlock(dataarea::kBlockWhiteboard, 7, 0), ThumbLayoutBlock(dataarea::kBlockScreenShare, 42, 1),
                               ThumbLayoutBlock(dataarea::kBlockWhiteboard, 8, 2)});
    layout_.dataActiveBlockObj.set(ThumbLayoutBlock(dataarea::kBlockWhiteboard, 7, 0));
    layout_.mainViewLayout.set(1);
    blocks_ = {{7, dataarea::kBlockWhiteboard, 0, "Bob's sketch"},
               {42, dataarea::kBlockScreenShare, 42, "Screen"},
               {8, dataarea::kBlockWhiteboard, 0, "Notes"}};
  }
  // The model goes first because it was given raw pointers to the service and to the layout.
  void TearDown() override {
    vm_.reset();
    if (auto s = services::DataAreaService::current()) s->destroy();
  }
  // The view callbacks must be assigned between construction and open(), since open() already
  // reports the empty tip and would otherwise find no receiver.
  void Open() {
    dataarea::WBThumbLinks links;
    links.layout = &layout_;
    links.service = service_.get();
    links.isPresenter = [this] { return presenter_; };
    // The local user is 5, which is what separates the two data state cases in CloseTriggers.
    links.localUserID = [] { return std::optional<uint64_t>(5); };
    links.userDataState = &dataState_;
    links.activateWhiteboard = [this](uint64_t id) { sent_.push_back(id); };
    links.post = [this](const std::string& n) { posted_.push_back(n); };
    vm_ = std::make_unique<dataarea::WBThumbViewModel>(links);
    vm_->blocks = [this] { return blocks_; };
    vm_->onReload = [this] { ++reloads_; };
    vm_->onExit = [this] { ++exits_; };
    vm_->onEmptyTip = [this](bool hidden) { tipHidden_.push_back(hidden); };
    vm_->open();
  }

  // The service's whiteboard cache lives under a home of the test's own.
  testing_support::TempHome home_;
  std::shared_ptr<services::DataAreaService> service_;
  services::LocalLayoutModel layout_;
  platform::reactive::Subject<bridge::insideOnUserDataState> dataState_;
  std::vector<ThumbBlock> blocks_;
  std::unique_ptr<dataarea::WBThumbViewModel> vm_;
  bool presenter_ = true;
  std::vector<uint64_t> sent_;
  std::vector<std::string> posted_;
  // One entry per evaluation of the tip: true means hidden because blocks exist, false means
  // shown.
  std::vector<bool> tipHidden_;
  int reloads_ = 0;
  int exits_ = 0;
};

// Closing has two steps: exitWBThumbView clears the service flag and asks the view to leave, and
// dismissed() posts the show notice once the view has gone.
TEST_F(WBThumbViewModelTest, OpeningAndClosingMarkTheServiceAndPostTheTitleNotices) {
  ASSERT_FALSE(service_->isThumbing);
  Open();
  EXPECT_TRUE(service_->isThumbing);
  EXPECT_EQ(posted_, std::vector<std::string>{"dataBlockNeedHideTitle"});
  EXPECT_EQ(tipHidden_, std::vector<bool>{true});
  EXPECT_EQ(vm_->numberOfItems(), 3u);
  EXPECT_TRUE(vm_->showsDeleteButton());

  vm_->exitWBThumbView();
  EXPECT_FALSE(service_->isThumbing);
  EXPECT_EQ(exits_, 1);
  // The show notice waits for the dismissal.
  EXPECT_EQ(posted_.size(), 1u);
  vm_->dismissed();
  EXPECT_EQ(posted_.back(), "dataBlockNeedShowTitle");
  // A second close does nothing.
  vm_->exitWBThumbView();
  EXPECT_EQ(exits_, 1);
}

TEST_F(WBThumbViewModelTest, NoBlocksShowTheEmptyTip) {
  blocks_.clear();
  Open();
  EXPECT_EQ(vm_->numberOfItems(), 0u);
  EXPECT_EQ(tipHidden_, std::vector<bool>{false});
  // Re-evaluated when the active block changes.
  presenter_ = true;
  blocks_ = {{7, dataarea::kBlockWhiteboard, 0, "a"}};
  // This sets the same block that SetUp set, and a second evaluation is still expected: setting
  // the value is the trigger, not a change in it.
  layout_.dataActiveBlockObj.set(ThumbLayoutBlock(dataarea::kBlockWhiteboard, 7, 0));
  EXPECT_EQ(tipHidden_, (std::vector<bool>{false, true}));
}

// Each row opens a fresh model, fires one event and checks whether it asks to exit. The active
// block closes the switcher for an attender or when it is cleared, but a presenter's move to
// another block does not. The data state closes it only for the local user's id.
TEST_F(WBThumbViewModelTest, CloseTriggers) {
  const struct {
    const char* what;
    bool presenter;
    std::function<void(WBThumbViewModelTest&)> act;
    bool closes;
  } cases[] = {
      {"main layout set", true, [](WBThumbViewModelTest& t) { t.layout_.mainViewLayout.set(1); }, true},
      {"attender's active block changes", false,
       [](WBThumbViewModelTest& t) { t.layout_.dataActiveBlockObj.set(ThumbLayoutBlock(dataarea::kBlockWhiteboard, 8, 2)); },
       true},
      {"presenter's active block changes", true,
       [](WBThumbViewModelTest& t) { t.layout_.dataActiveBlockObj.set(ThumbLayoutBlock(dataarea::kBlockWhiteboard, 8, 2)); },
       false},
      {"no block active", true, [](WBThumbViewModelTest& t) { t.layout_.dataActiveBlockObj.set(std::nullopt); },
       true},
      {"a video full size", true,
       [](WBThumbViewModelTest& t) { t.layout_.fullVideoBlockObj.set(ThumbLayoutBlock(6, 12)); }, true},
      {"full video cleared", true,
       [](WBThumbViewModelTest& t) { t.layout_.fullVideoBlockObj.set(ThumbLayoutBlock(0, 0)); }, false},
      {"local user's data state", true,
       [](WBThumbViewModelTest& t) { t.dataState_.OnNext({5, 0}); }, true},
      {"another user's data state", true,
       [](WBThumbViewModelTest& t) { t.dataState_.OnNext({6, 2}); }, false},
      {"thumbnails refreshed", true,
       [](WBThumbViewModelTest& t) { t.service_->signalUpdateThumbView.OnNext({}); }, false},
  };
  // layout_ is not reset between rows, so later rows open onto what earlier ones left. The row
  // that clears the full video opens with video 12 still set, and the assertion on exits_ proves
  // that such a leftover value does not close the switcher at opening.
  for (const auto& c : cases) {
    presenter_ = c.presenter;
    exits_ = 0;
    Open();
    ASSERT_EQ(exits_, 0) << c.what << ": the values at opening close nothing";
    c.act(*this);
    EXPECT_EQ(exits_, c.closes ? 1 : 0) << c.what;
    EXPECT_EQ(service_->isThumbing, !c.closes) << c.what;
    // Dropping the model ends this row before the next Open; the flag is then cleared by hand so
    // that rows which stayed open do not leak it.
    vm_.reset();
    service_->isThumbing = false;
  }
}

// The model is still alive at the last signal, so it is the close, not destruction, that stops the
// reloads.
TEST_F(WBThumbViewModelTest, RefreshReloadsUntilClosed) {
  Open();
  service_->signalUpdateThumbView.OnNext({});
  service_->signalUpdateThumbView.OnNext({});
  EXPECT_EQ(reloads_, 2);
  vm_->exitWBThumbView();
  service_->signalUpdateThumbView.OnNext({});
  EXPECT_EQ(reloads_, 2);
}

// The list is read again on every call. An index past its end yields no item and asks for one
// reload, so that the grid picks up the new count; numberOfItems itself triggers none.
TEST_F(WBThumbViewModelTest, ATileBeyondTheListIsEmptyAndTheGridReloads) {
  Open();
  ASSERT_TRUE(vm_->itemAt(2).has_value());
  EXPECT_EQ(reloads_, 0);
  // A block closed while the grid still counts three tiles.
  blocks_.pop_back();
  EXPECT_FALSE(vm_->itemAt(2).has_value());
  EXPECT_EQ(reloads_, 1);
  EXPECT_EQ(vm_->numberOfItems(), 2u);
  // Choosing the vanished tile only reloads; the switcher stays.
  vm_->select(2);
  EXPECT_EQ(reloads_, 2);
  EXPECT_EQ(exits_, 0);
  EXPECT_TRUE(sent_.empty());
}

// For a presenter the changed active block does not close the switcher by itself, so the single
// exit here comes from select().
TEST_F(WBThumbViewModelTest, ThePresentersWhiteboardChoiceActivatesItInTheEngine) {
  Open();
  EXPECT_TRUE(vm_->isActive(blocks_[0]));
  EXPECT_FALSE(vm_->isActive(blocks_[2]));
  vm_->select(2);
  ASSERT_TRUE(layout_.dataActiveBlockObj.get().has_value());
  EXPECT_EQ(layout_.dataActiveBlockObj.get()->dataID, 8u);
  EXPECT_EQ(sent_, std::vector<uint64_t>{8});
  EXPECT_EQ(exits_, 1);
  EXPECT_FALSE(service_->isThumbing);
}

// For an attender the changed active block is a close trigger too, yet only one exit may be
// reported, because closing twice has no further effect.
TEST_F(WBThumbViewModelTest, AnAttendersChoiceStaysLocal) {
  presenter_ = false;
  Open();
  EXPECT_FALSE(vm_->showsDeleteButton());
  vm_->select(2);
  EXPECT_EQ(layout_.dataActiveBlockObj.get()->dataID, 8u);
  EXPECT_TRUE(sent_.empty());
  EXPECT_EQ(exits_, 1);
}

// The presenter picks a share here, so the layout changes locally but nothing goes to the engine.
TEST_F(WBThumbViewModelTest, AScreenShareTileActivatesTheSharersBlock) {
  Open();
  vm_->select(1);
  ASSERT_TRUE(layout_.dataActiveBlockObj.get().has_value());
  EXPECT_EQ(layout_.dataActiveBlockObj.get()->dataType, dataarea::kBlockScreenShare);
  EXPECT_EQ(layout_.dataActiveBlockObj.get()->dataID, 42u);
  EXPECT_TRUE(sent_.empty());
}

// Destruction clears the service flag without calling onExit, so no callback reaches a view that
// may be going away as well.
TEST_F(WBThumbViewModelTest, ReleasedWhileOpenIsNoLongerThumbing) {
  Open();
  ASSERT_TRUE(service_->isThumbing);
  vm_.reset();
  EXPECT_FALSE(service_->isThumbing);
  EXPECT_EQ(exits_, 0);
}

}  // namespace

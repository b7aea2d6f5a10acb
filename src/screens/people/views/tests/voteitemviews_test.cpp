// One vote item's views over its frames: the option rows reused by index,
// the stored selections, the choice rules through the check boxes a user
// clicks, the locked list and the grey multiple-choice mark.
#include "screens/people/views/voteitemviews.h"

#include <gtest/gtest.h>

#include <QLabel>
#include <memory>
#include <string>
#include <vector>

#include "screens/people/views/qttextmeasurer.h"
#include "votetest_support.h"

namespace {

using people::views::VoteItemCell;
using people::views::VoteItemOptionListView;

// Builds an item in the order the options are given, which is also the order of the rows. Each
// pair is an option's text and whether it starts out ticked; type 1 is single choice and 2
// multiple choice.
std::shared_ptr<bridge::VoteItemObj> ItemOf(int32_t type, const std::string& question,
                                            const std::vector<std::pair<std::string, bool>>& options) {
  auto item = std::make_shared<bridge::VoteItemObj>();
  item->nType = type;
  item->strContent = question;
  for (const auto& [text, selected] : options) {
    bridge::VoteOptionObj option;
    option.strText = text;
    option.bLocalSel = selected;
    item->lsOption.push_back(option);
  }
  return item;
}

// One cell serves a whole test, so each Show() after the first reloads a cell that still has its
// earlier rows.
class VoteItemViewsTest : public testing_support::QtWidgetsTest {
 protected:
  void SetUp() override {
    vote_views_test::UseStringTables();
    window_ = std::make_unique<QWidget>();
    window_->resize(375, 400);
    cell_ = new VoteItemCell(window_.get());
    window_->show();
  }
  // Computes the frames for the width before the cell receives them, in the voting or the results
  // layout, and leaves the list unlocked. The item is kept in item_ so that Ticks() reads the same
  // object the rows change.
  void Show(std::shared_ptr<bridge::VoteItemObj> item, bool results = false, double width = 375) {
    item_ = std::move(item);
    frame_ = std::make_shared<people::VoteInfoItemFrame>(measurer_);
    frame_->setVoteItem(item_);
    if (results) {
      frame_->resetVoteResultFrameWithMaxWidth(width);
    } else {
      frame_->resetFrameWithMaxWidth(width);
    }
    cell_->setNumber(3);
    cell_->setNeedShowVoteResult(results);
    cell_->setItemFrame(frame_);
    cell_->setNeedStopVote(false);
    // maxHeight() is read only after the reset above has laid the item out for this width.
    cell_->setGeometry(0, 0, static_cast<int>(width), static_cast<int>(frame_->maxHeight()));
    testing_support::PumpEvents();
  }
  VoteItemOptionListView* List() { return cell_->listView(); }
  // Reads the selections from the item and not from the widgets, so a click counts only once it
  // has reached the stored data.
  std::vector<bool> Ticks() {
    std::vector<bool> t;
    for (const auto& o : item_->lsOption) t.push_back(o.bLocalSel);
    return t;
  }
  // Clicks the window at the centre of the row's action view, so the row must lie in sight; at()
  // throws for a row that was never made.
  void Click(size_t row) {
    vote_views_test::ClickAsUser(window_.get(), List()->voteItemBtnArray().at(row)->actionView());
  }

  // Declared first and so destroyed last, after the frames and the widgets that measure or show
  // text with it.
  people::views::QtTextMeasurer measurer_;
  std::unique_ptr<QWidget> window_;
  // Owned by window_ as its Qt parent, so it is never deleted here.
  VoteItemCell* cell_ = nullptr;
  std::shared_ptr<bridge::VoteItemObj> item_;
  std::shared_ptr<people::VoteInfoItemFrame> frame_;
};

TEST_F(VoteItemViewsTest, RowsSitAtTheirFramesAndShowTheStoredSelection) {
  Show(ItemOf(2, "Days?(" + vote_views_test::En("voteMulti-Choice") + ")",
              {{"A. Mon", false}, {"B. Tue", true}, {"", false}}));
  EXPECT_EQ(cell_->numberLabel()->text(), "03");
  const auto& rows = List()->voteItemBtnArray();
  ASSERT_EQ(rows.size(), 3u);
  for (size_t i = 0; i < rows.size(); ++i) {
    const auto& f = *frame_->optionFrames()[i];
    EXPECT_EQ(rows[i]->geometry().top(), static_cast<int>(std::lround(f.optionFrame().y))) << i;
    EXPECT_EQ(rows[i]->iconView()->geometry(), QRect(20, 5, 18, 18)) << i;
    EXPECT_EQ(rows[i]->actionView()->geometry().width(), 50) << i;
    // Comparing addresses proves that the row points into lsOption and holds no copy. Growing that
    // vector while rows are shown could leave such pointers dangling.
    EXPECT_EQ(rows[i]->option().get(), &item_->lsOption[i]) << "the item's own option";
  }
  EXPECT_FALSE(rows[0]->isSelected());
  EXPECT_TRUE(rows[1]->isSelected());
  EXPECT_EQ(rows[1]->iconView()->property("checkImage").toString(), "check_on");
  EXPECT_EQ(rows[2]->contentLabel()->text(), " ") << "an option without text shows one blank";
  // A stored tick's first tap in a multiple-choice item unticks it.
  Click(1);
  EXPECT_EQ(Ticks(), (std::vector<bool>{false, false, false}));
  Click(0);
  Click(2);
  EXPECT_EQ(Ticks(), (std::vector<bool>{true, false, true}));

  // Fewer frames: the surplus row stays, at the zero rectangle.
  Show(ItemOf(1, "Again?", {{"A. Yes", false}}));
  // The three rows of the first item are still there although the new item has one option; rows 1
  // and 2 are only collapsed.
  ASSERT_EQ(List()->voteItemBtnArray().size(), 3u);
  EXPECT_EQ(List()->voteItemBtnArray()[1]->geometry(), QRect());
  EXPECT_EQ(List()->voteItemBtnArray()[2]->actionView()->geometry(), QRect());
  EXPECT_FALSE(List()->voteItemBtnArray()[0]->geometry().isEmpty());
}

TEST_F(VoteItemViewsTest, TheMarkIsGreyOnlyWhenTheQuestionHoldsIt) {
  const std::string mark = vote_views_test::En("voteMulti-Choice");
  // Counted in QString characters, the unit of the label's tint positions, plus 2 for the
  // parentheses.
  const int marked = static_cast<int>(QString::fromStdString(mark).size()) + 2;
  const struct {
    const char* name;
    int32_t type;
    std::string question;
    int tintLength;
  } cases[] = {
      {"multiple choice", 2, "Days?(" + mark + ")", marked},
      {"only the mark", 2, "(" + mark + ")", marked},
      {"shorter than the mark", 2, "Days?", 0},
      {"single choice", 1, "Days?(" + mark + ")", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Show(ItemOf(c.type, c.question, {{"A. x", false}}));
    EXPECT_EQ(cell_->titleLabel()->text().toStdString(), c.question);
    EXPECT_EQ(cell_->titleLabel()->tintLength(), c.tintLength);
    // The tint runs to the end of the text: "Days?" has 5 characters, so it starts at 5, and at 0
    // when the question is only the mark.
    if (c.tintLength > 0)
      EXPECT_EQ(cell_->titleLabel()->tintStart(), cell_->titleLabel()->text().size() - c.tintLength);
    EXPECT_EQ(List()->isSingle(), c.type == 1);
  }
}

// The room's texts show as typed, never as markup.
TEST_F(VoteItemViewsTest, TextsArePlain) {
  Show(ItemOf(1, "<b>Bold?</b> &amp;", {{"A. <i>x</i>", false}}));
  EXPECT_EQ(cell_->titleLabel()->text(), "<b>Bold?</b> &amp;");
  EXPECT_EQ(List()->voteItemBtnArray()[0]->contentLabel()->text(), "A. <i>x</i>");
}

TEST_F(VoteItemViewsTest, ALockedListTakesNoTaps) {
  // One option starts ticked and one not, so a tap that got through on either would show: two
  // toggles would give false, true.
  Show(ItemOf(2, "Q", {{"A. x", true}, {"B. y", false}}));
  cell_->setNeedStopVote(true);
  Click(0);
  Click(1);
  EXPECT_EQ(Ticks(), (std::vector<bool>{true, false}));
  // Unlocking needs no reload: the same rows take the next tap, and A keeps its stored tick.
  cell_->setNeedStopVote(false);
  Click(1);
  EXPECT_EQ(Ticks(), (std::vector<bool>{true, true}));
}

}  // namespace

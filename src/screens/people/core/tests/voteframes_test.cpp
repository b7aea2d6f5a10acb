// The vote rows' geometry over a measurer of known sizes: the frames of
// both layouts, their edge cases, the sharing of the option records with
// the item list, and the reading position kept across a width change.
#include "screens/people/voteframes.h"

#include <gtest/gtest.h>

#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace {

using people::VoteInfoItemFrame;
using people::VoteRect;

// Ten points per character, lines of 20 at size 16 and 18 at size 15,
// wrapped at the box's width; a text listed in heights measures that.
class FakeVoteMeasurer : public people::TextMeasurer {
 public:
  people::TextSize Measure(std::string_view text, people::TextFont font, double maxWidth,
                           people::TextWrap wrap) const override {
    calls.push_back({std::string(text), font.pointSize, maxWidth, wrap});
    if (text.empty()) return {};
    auto it = heights.find(std::string(text));
    if (it != heights.end()) return {10, it->second};
    const double width = 10.0 * static_cast<double>(text.size());
    const double lines = maxWidth > 0 ? std::ceil(width / maxWidth) : 1;
    return {maxWidth > 0 ? std::min(width, maxWidth) : width, lines * (font.pointSize >= 16 ? 20 : 18)};
  }
  struct Call {
    std::string text;
    double size;
    double width;
    people::TextWrap wrap;
  };
  mutable std::vector<Call> calls;
  std::map<std::string, double> heights;
};

std::shared_ptr<bridge::VoteItemObj> VoteFrameItem(const std::string& question,
                                                   const std::vector<std::string>& options) {
  auto item = std::make_shared<bridge::VoteItemObj>();
  item->strContent = question;
  for (const std::string& text : options) {
    bridge::VoteOptionObj option;
    option.strText = text;
    item->lsOption.push_back(option);
  }
  return item;
}

std::string VoteRectText(const VoteRect& r) {
  return "(" + std::to_string(r.x) + ", " + std::to_string(r.y) + ", " + std::to_string(r.width) + ", " +
         std::to_string(r.height) + ")";
}

#define EXPECT_RECT(expected, actual) EXPECT_EQ(expected, actual) << VoteRectText(actual)

TEST(VoteFramesTest, TheWorkedExampleInBothLayouts) {
  FakeVoteMeasurer m;
  VoteInfoItemFrame frame(m);
  frame.setVoteItem(VoteFrameItem("Lunch?", {"A. Yes", "B. No"}));
  frame.resetFrameWithMaxWidth(375);
  EXPECT_RECT((VoteRect{20, 20, 30, 20}), frame.numFrame());
  EXPECT_RECT((VoteRect{50, 20, 305, 20}), frame.titleFrame());
  ASSERT_EQ(frame.optionFrames().size(), 2u);
  EXPECT_RECT((VoteRect{0, 0, 375, 28}), frame.optionFrames()[0]->optionFrame());
  EXPECT_RECT((VoteRect{0, 30, 375, 28}), frame.optionFrames()[1]->optionFrame());
  for (const auto& option : frame.optionFrames()) {
    EXPECT_RECT((VoteRect{20, 5, 18, 18}), option->checkBoxFrame());
    EXPECT_RECT((VoteRect{50, 5, 305, 18}), option->contentFrame());
    EXPECT_RECT((VoteRect{0, 0, 50, 28}), option->triggerFrame());
  }
  EXPECT_RECT((VoteRect{0, 55, 375, 60}), frame.listFrame());
  EXPECT_RECT((VoteRect{}), frame.resultListFrame());
  EXPECT_EQ(frame.maxHeight(), 120);

  frame.resetVoteResultFrameWithMaxWidth(375);
  EXPECT_RECT((VoteRect{0, 55, 375, 60}), frame.listFrame());
  EXPECT_RECT((VoteRect{0, 125, 375, 84}), frame.resultListFrame());
  EXPECT_EQ(frame.maxHeight(), 204);

  // Question at 16, options at 15, in the text column, wrapped anywhere.
  ASSERT_GE(m.calls.size(), 3u);
  EXPECT_EQ(m.calls[0].text, "Lunch?");
  EXPECT_EQ(m.calls[0].size, 16);
  EXPECT_EQ(m.calls[1].text, "A. Yes");
  EXPECT_EQ(m.calls[1].size, 15);
  for (const auto& call : m.calls) {
    EXPECT_EQ(call.width, 305);
    EXPECT_EQ(call.wrap, people::TextWrap::Character);
  }
}

TEST(VoteFramesTest, EdgeCases) {
  struct Case {
    const char* name;
    std::string question;
    std::vector<std::string> options;
    std::map<std::string, double> heights;
    double width;
    bool results;
    VoteRect title, list, result;
    std::vector<VoteRect> rows;
    double maxHeight;
  } cases[] = {
      {"no options", "Q", {}, {}, 375, false, {50, 20, 305, 20}, {0, 55, 375, 0}, {}, {}, 60},
      {"no options, results", "Q", {}, {}, 375, true, {50, 20, 305, 20}, {0, 55, 375, 0}, {0, 65, 375, 0}, {}, 60},
      {"empty question", "", {"A. x"}, {}, 375, false, {50, 20, 305, 0}, {0, 35, 375, 30}, {}, {{0, 0, 375, 28}}, 70},
      // A text taller than 28 adds 10 to its row; exactly 28 keeps 28.
      {"tall and exact options",
       "Q",
       {"A. tall", "B. exact", "C. short"},
       {{"A. tall", 36}, {"B. exact", 28}},
       375,
       false,
       {50, 20, 305, 20},
       {0, 55, 375, 48 + 40 + 30},
       {},
       {{0, 0, 375, 46}, {0, 48, 375, 28}, {0, 88, 375, 28}},
       20 + 20 + 118 + 20},
      // Result lines are 42 whatever the option's text.
      {"results of a tall option",
       "Q",
       {"A. tall", "B. x"},
       {{"A. tall", 54}},
       375,
       true,
       {50, 20, 305, 20},
       {0, 55, 375, 66 + 30},
       {0, 55 + 96 + 10, 375, 84},
       {{0, 0, 375, 64}, {0, 66, 375, 28}},
       20 + 20 + 96 + 20 + 84},
      // A row narrower than its margins has a text column of 0, measured
      // as an unbounded line, never a negative one.
      {"width below the margins",
       "Q",
       {"A. x"},
       {},
       50,
       false,
       {50, 20, 0, 20},
       {0, 55, 50, 30},
       {},
       {{0, 0, 50, 28}},
       20 + 20 + 30 + 20},
      {"width 0",
       "Q",
       {"A. x"},
       {},
       0,
       true,
       {50, 20, 0, 20},
       {0, 55, 0, 30},
       {0, 95, 0, 42},
       {{0, 0, 0, 28}},
       20 + 20 + 30 + 20 + 42},
      // An option without text measures as the blank it shows.
      {"empty option text",
       "Q",
       {"", "B. x"},
       {},
       375,
       false,
       {50, 20, 305, 20},
       {0, 55, 375, 60},
       {},
       {{0, 0, 375, 28}, {0, 30, 375, 28}},
       120},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeVoteMeasurer m;
    m.heights = c.heights;
    VoteInfoItemFrame frame(m);
    frame.setVoteItem(VoteFrameItem(c.question, c.options));
    if (c.results) {
      frame.resetVoteResultFrameWithMaxWidth(c.width);
    } else {
      frame.resetFrameWithMaxWidth(c.width);
    }
    EXPECT_RECT(c.title, frame.titleFrame());
    EXPECT_RECT(c.list, frame.listFrame());
    EXPECT_RECT(c.result, frame.resultListFrame());
    ASSERT_EQ(frame.optionFrames().size(), c.rows.size());
    for (size_t i = 0; i < c.rows.size(); ++i) {
      EXPECT_RECT(c.rows[i], frame.optionFrames()[i]->optionFrame());
      EXPECT_RECT((VoteRect{0, 0, 50, c.rows[i].height}), frame.optionFrames()[i]->triggerFrame());
      EXPECT_GE(frame.optionFrames()[i]->contentFrame().width, 0);
    }
    EXPECT_EQ(frame.maxHeight(), c.maxHeight);
    for (const auto& call : m.calls) EXPECT_GE(call.width, 0) << call.text;
  }
}

TEST(VoteFramesTest, TheChoosingLayoutAfterResultsKeepsTheResultBlock) {
  FakeVoteMeasurer m;
  VoteInfoItemFrame frame(m);
  frame.setVoteItem(VoteFrameItem("Lunch?", {"A. Yes", "B. No"}));
  frame.resetVoteResultFrameWithMaxWidth(375);
  frame.resetFrameWithMaxWidth(200);
  EXPECT_RECT((VoteRect{0, 125, 375, 84}), frame.resultListFrame());
  EXPECT_RECT((VoteRect{50, 20, 130, 20}), frame.titleFrame());
  EXPECT_EQ(frame.maxHeight(), 120);
}

// The frames hold the item list's own options: a tick through a frame is
// the list's; a new computation makes new option frames over the same
// options, and an old frame keeps its old rectangle.
TEST(VoteFramesTest, OptionFramesShareTheListsOptionsAndAreRemadeEachRun) {
  FakeVoteMeasurer m;
  auto item = VoteFrameItem("Lunch?", {"A. Yes, please, and a long answer", "B. No"});
  VoteInfoItemFrame frame(m);
  frame.setVoteItem(item);
  frame.resetFrameWithMaxWidth(375);
  const people::VoteOptionFrames before = frame.optionFrames();
  ASSERT_EQ(before.size(), 2u);
  EXPECT_EQ(before[0]->option().get(), &item->lsOption[0]);
  EXPECT_EQ(before[1]->option().get(), &item->lsOption[1]);
  before[1]->option()->bLocalSel = true;
  EXPECT_TRUE(item->lsOption[1].bLocalSel);

  frame.resetFrameWithMaxWidth(150);
  ASSERT_EQ(frame.optionFrames().size(), 2u);
  EXPECT_NE(frame.optionFrames()[0], before[0]);
  EXPECT_EQ(frame.optionFrames()[0]->option().get(), &item->lsOption[0]);
  // Two lines at 375, five at 150.
  EXPECT_RECT((VoteRect{0, 0, 375, 46}), before[0]->optionFrame());
  EXPECT_RECT((VoteRect{0, 0, 150, 100}), frame.optionFrames()[0]->optionFrame());

  // The option frame keeps its item alive.
  std::weak_ptr<bridge::VoteItemObj> weak = item;
  frame.setVoteItem(nullptr);
  item.reset();
  EXPECT_FALSE(weak.expired());
  EXPECT_EQ(before[1]->option()->strText, "B. No");
}

// Each question at 375 is one line (20), at 100 (a column of 30) it wraps
// to one line per three characters.
TEST(VoteFramesTest, AWidthChangeKeepsTheReadingPosition) {
  FakeVoteMeasurer m;
  std::vector<std::shared_ptr<bridge::VoteItemObj>> items = {
      VoteFrameItem("aaaaaa", {"A. x"}), VoteFrameItem("bbbbbbbbb", {"A. x"}), VoteFrameItem("cccccccccccc", {"A. x"}),
      VoteFrameItem("d", {})};
  people::VoteFrameList list(m);
  // Newly made frames restore nothing.
  EXPECT_EQ(list.compute(items, 375, false, 500), 0);
  ASSERT_EQ(list.frames().size(), 4u);
  const double old0 = list.frames()[0]->maxHeight(), old1 = list.frames()[1]->maxHeight(),
               old2 = list.frames()[2]->maxHeight();
  EXPECT_EQ(old0, 20 + 30 + 40);

  struct Case {
    const char* name;
    double offset;
    bool wholeFirstTwo;  // the first two items lie above
    double intoThird;    // the share of the third scrolled past
  } cases[] = {
      {"halfway into the third", old0 + old1 + old2 / 2, true, 0.5},
      {"at the third's top", old0 + old1, true, 0},
      {"inside the first", old0 / 4, false, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    list.compute(items, 375, false, 0);
    const double restored = list.compute(items, 100, false, c.offset);
    const auto& f = list.frames();
    // 100 wide: the questions wrap to 2, 3 and 4 lines, the option to 2.
    EXPECT_EQ(f[0]->maxHeight(), 40 + 36 + 12 + 40);
    EXPECT_EQ(f[2]->maxHeight(), 80 + 36 + 12 + 40);
    if (c.wholeFirstTwo) {
      EXPECT_DOUBLE_EQ(restored, f[0]->maxHeight() + f[1]->maxHeight() + c.intoThird * f[2]->maxHeight());
    } else {
      EXPECT_DOUBLE_EQ(restored, c.offset * f[0]->maxHeight() / old0);
    }
  }
  // Going back to the first width restores the old position.
  list.compute(items, 375, false, 0);
  const double narrow = list.compute(items, 100, false, old0 + old1 + old2 / 2);
  EXPECT_DOUBLE_EQ(list.compute(items, 375, false, narrow), old0 + old1 + old2 / 2);
  // Without items nothing is computed.
  people::VoteFrameList empty(m);
  EXPECT_EQ(empty.compute({}, 375, false, 100), 0);
  EXPECT_TRUE(empty.frames().empty());
}

// A newly added item ends the scan: with the first item known and the
// second new, only the first counts.
TEST(VoteFramesTest, ANewFrameEndsTheScan) {
  FakeVoteMeasurer m;
  std::vector<std::shared_ptr<bridge::VoteItemObj>> items = {VoteFrameItem("aaaaaa", {"A. x"})};
  people::VoteFrameList list(m);
  list.compute(items, 375, false, 0);
  const double old0 = list.frames()[0]->maxHeight();
  items.push_back(VoteFrameItem("b", {}));
  const double restored = list.compute(items, 100, false, old0 + 10);
  EXPECT_DOUBLE_EQ(restored, list.frames()[0]->maxHeight());
  EXPECT_NE(restored, old0);
  EXPECT_EQ(list.frames().size(), 2u);
}

}  // namespace

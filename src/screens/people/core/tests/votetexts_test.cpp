// The vote screen's widget-free rules: the countdown text, the shares and
// count texts of the results, the check boxes' tap rule and the answer.
#include "screens/people/votetexts.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace {

// Minutes are never carried into hours: 3600 seconds read 60:00, and 6000 widen the field to three
// digits. A negative remainder counts as zero.
TEST(VoteTextsTest, TheCountdownReadsMinutesAndSeconds) {
  const struct {
    int64_t seconds;
    const char* text;
  } cases[] = {
      {125, "Vote(02:05)"}, {3600, "Vote(60:00)"}, {59, "Vote(00:59)"},    {60, "Vote(01:00)"},
      {1, "Vote(00:01)"},   {0, "Vote(00:00)"},    {6000, "Vote(100:00)"}, {-5, "Vote(00:00)"},
  };
  for (const auto& c : cases) EXPECT_EQ(people::VoteCountdownTitle("Vote", c.seconds), c.text) << c.seconds;
  EXPECT_EQ(people::VoteCountdownTitle("投票", 125), "投票(02:05)");
}

// Each count goes through both functions, the share worked out by VoteOptionProgress being the one
// that VoteResultCountText prints. One of three is 33.3 and reads 33%, two of three is 66.7 and
// reads 67%. A count that makes no share still appears as given before the brackets.
TEST(VoteTextsTest, ResultSharesAndCountTexts) {
  const struct {
    int32_t count;
    int64_t total;
    float progress;
    const char* text;
  } cases[] = {
      {3, 4, 0.75f, "3(75%)"},
      {1, 4, 0.25f, "1(25%)"},
      {0, 0, 0, "0(0%)"},
      {0, 4, 0, "0(0%)"},
      {4, 4, 1, "4(100%)"},
      {1, 3, 1.0f / 3, "1(33%)"},
      {2, 3, 2.0f / 3, "2(67%)"},
      // Counts that cannot be shares read as none.
      {-1, 4, 0, "-1(0%)"},
      {5, 4, 0, "5(0%)"},
      {3, -4, 0, "3(0%)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.count) + " of " + std::to_string(c.total));
    const float progress = people::VoteOptionProgress(c.count, c.total);
    EXPECT_FLOAT_EQ(progress, c.progress);
    EXPECT_EQ(people::VoteResultCountText(c.count, progress), c.text);
  }
}

// A single choice can move its tick but not lose it, while a multiple choice toggles the tapped
// option alone. An index equal to the number of options is already out of range and leaves the
// ticks as they were.
TEST(VoteTextsTest, TheTapRule) {
  using Ticks = std::vector<bool>;
  const struct {
    const char* name;
    Ticks before;
    size_t tapped;
    bool single;
    Ticks after;
  } cases[] = {
      {"single: an unticked option becomes the only tick", {true, false, false}, 2, true, {false, false, true}},
      {"single: the first tick", {false, false}, 0, true, {true, false}},
      {"single: the ticked option stays ticked", {false, true}, 1, true, {false, true}},
      {"multiple: ticks one more", {true, false}, 1, false, {true, true}},
      {"multiple: unticks", {true, true}, 0, false, {false, true}},
      {"multiple: the last tick may go", {false, true}, 1, false, {false, false}},
      {"out of range", {true, false}, 2, true, {true, false}},
      {"no options", {}, 0, false, {}},
  };
  for (const auto& c : cases) EXPECT_EQ(people::VoteTapTicks(c.before, c.tapped, c.single), c.after) << c.name;
}

// Makes an item with one option per entry of ticks; the texts stay unset because the answer
// depends on bLocalSel alone.
std::shared_ptr<bridge::VoteItemObj> TickedVoteItem(std::vector<bool> ticks) {
  auto item = std::make_shared<bridge::VoteItemObj>();
  for (bool tick : ticks) {
    bridge::VoteOptionObj option;
    option.bLocalSel = tick;
    item->lsOption.push_back(option);
  }
  return item;
}

// An item without a tick still gets its entry, with an empty selection, so entries and items pair
// up by position. Selections are option indexes from 0: ticks at the first and third option give
// {0, 2}.
TEST(VoteTextsTest, TheAnswerHasAnEntryPerItem) {
  struct Entry {
    int32_t item;
    std::vector<int32_t> sel;
  };
  const struct {
    const char* name;
    std::vector<std::vector<bool>> ticks;
    std::vector<Entry> answer;
    bool any;
  } cases[] = {
      {"a tick only in the second item", {{false, false}, {true, false, true}}, {{0, {}}, {1, {0, 2}}}, true},
      {"nothing ticked", {{false}, {false, false}}, {{0, {}}, {1, {}}}, false},
      {"an item without options", {{}, {false, true}}, {{0, {}}, {1, {1}}}, true},
      {"no items", {}, {}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::shared_ptr<bridge::VoteItemObj>> items;
    for (const auto& t : c.ticks) items.push_back(TickedVoteItem(t));
    // Starts as the opposite of the expected value, so the check fails if VoteAnswers leaves the
    // flag unwritten.
    bool any = !c.any;
    const auto answers = people::VoteAnswers(items, &any);
    EXPECT_EQ(any, c.any);
    // Must stop the test on a mismatch, since the loop below uses one index for both lists.
    ASSERT_EQ(answers.size(), c.answer.size());
    for (size_t i = 0; i < answers.size(); ++i) {
      EXPECT_EQ(answers[i].nItem, c.answer[i].item);
      EXPECT_EQ(answers[i].lsSel, c.answer[i].sel);
    }
  }
}

}  // namespace

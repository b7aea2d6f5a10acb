// A vote as the app holds it: item texts with letters and the
// multiple-choice mark, the seconds left, the answers crossing to the
// engine, and answers or results from outside that name items or options
// the vote lacks, which are dropped without reaching past the vote (the
// library is built with AddressSanitizer in the test build).
#include "bridge/voteconvert.h"
#include "bridge/voteobjects.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <set>

#include "bridge/convert.h"

namespace bridge {
namespace {

// Both numbers of a new option start at 0, so a test sets only the counts or selections it checks.
VoteItem VoteTestItem(uint32_t type, const std::string& content, std::initializer_list<const char*> options) {
  VoteItem item;
  item.Type = type;
  item.Content = content;
  for (const char* text : options) item.Options.push_back(VoteOption{text, 0, 0});
  return item;
}

// Several tests rely on these sizes. Items 0 and 1 exist, with options 0 to 2 in the first and 0
// to 1 in the second, so item 2, option 3 of "When" and option 2 of "Days" are the first indexes
// out of range. Type 2 on "Days" is what earns the multiple-choice mark.
std::unique_ptr<CVoteInfo> VoteTestRecord() {
  auto info = std::make_unique<CVoteInfo>();
  info->Name = "Lunch";
  info->Items.push_back(VoteTestItem(1, "When", {"Yes", "No", "Later"}));
  info->Items.push_back(VoteTestItem(2, "Days", {"Mon", "Tue"}));
  return info;
}

// Restores the stand-in lookup when a test ends.
struct VoteLookupReset {
  // The lookup outlives a single test, and a failed ASSERT returns early. Resetting in a
  // destructor covers that exit too, so the next test does not inherit the lambda.
  ~VoteLookupReset() { SetVoteTextLookup(nullptr); }
};

TEST(VoteItems, OptionsGetLettersAndMultipleChoiceItemsTheirMark) {
  VoteLookupReset reset;
  // Any other key answers "?", so a conversion asking for the wrong text would show as "Days(?)"
  // instead of passing unnoticed.
  SetVoteTextLookup([](const std::string& key) { return key == "voteMulti-Choice" ? "Multiple" : "?"; });
  CVoteInfoObj vote;
  vote.setVoteInfo(VoteTestRecord());
  // The user count belongs to the whole vote, yet it comes out in every option as ntotalCount,
  // hence the 9 expected for each letter below.
  vote.voteInfo()->VoteUserCount = 9;
  vote.voteInfo()->Items[0].Options[1].LocalSelected = 1;
  vote.voteInfo()->Items[0].Options[2].Count = 4;

  std::vector<VoteItemObj> items;
  vote.getVoteItemList(&items);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_EQ(items[0].strContent, "When");
  EXPECT_EQ(items[1].strContent, "Days(Multiple)");
  EXPECT_EQ(items[1].nType, 2);
  const char* texts[] = {"A. Yes", "B. No", "C. Later"};
  const char* letters[] = {"A", "B", "C"};
  ASSERT_EQ(items[0].lsOption.size(), 3u);
  // The letter follows from the option's position: index 1 gives "B", and the shown text becomes
  // "B. No". The letter alone is handed over as well, in voteStrText.
  for (size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(items[0].lsOption[i].strText, texts[i]);
    EXPECT_EQ(items[0].lsOption[i].voteStrText, letters[i]);
    EXPECT_EQ(items[0].lsOption[i].ntotalCount, 9);
  }
  EXPECT_TRUE(items[0].lsOption[1].bLocalSel);
  EXPECT_EQ(items[0].lsOption[2].nVotedCount, 4);

  // With the flag given, every option takes it whatever the record says.
  std::vector<VoteItemObj> unselected;
  vote.getVoteItemList(&unselected, false);
  EXPECT_FALSE(unselected[0].lsOption[1].bLocalSel);

  // Without the app's strings the key stands in.
  SetVoteTextLookup(nullptr);
  VoteItemObj multi;
  ASSERT_TRUE(vote.VoteItemParam(vote.voteInfo()->Items[1], &multi));
  EXPECT_EQ(multi.strContent, "Days(voteMulti-Choice)");
}

TEST(VoteItems, ItemsGoBackToTheEngineAsTheyAreShown) {
  CVoteInfoObj vote;
  vote.setVoteInfo(VoteTestRecord());
  VoteItemObj obj;
  ASSERT_TRUE(vote.findItem(0, &obj));
  // Users 1 and 4294967297 share the same low 32 bits, so three entries go in and two come out.
  // User 1 is expected to keep {0}: the later entry {2} neither replaces it nor is added to it.
  obj.mapVoteRet[1] = {0};
  obj.mapVoteRet[(1ull << 32) + 1] = {2};  // the same user once cut to 32 bits
  obj.mapVoteRet[3] = {1, 2};
  obj.lsOption[0].bLocalSel = true;
  obj.lsOption[0].nVotedCount = 5;

  VoteItem item;
  ASSERT_TRUE(vote.VoteItemObject(&obj, &item));
  EXPECT_EQ(item.Type, 1u);
  EXPECT_EQ(item.Content, "When");
  ASSERT_EQ(item.Options.size(), 3u);
  EXPECT_EQ(item.Options[0].Text, "A. Yes");  // not an inverse: the letter stays
  EXPECT_EQ(item.Options[0].LocalSelected, 1);
  EXPECT_EQ(item.Options[0].Count, 5u);
  EXPECT_EQ(item.Answers.size(), 2u);
  EXPECT_EQ(item.Answers[1], std::vector<int32_t>{0});
  EXPECT_EQ(item.Answers[3], (std::vector<int32_t>{1, 2}));
  EXPECT_FALSE(vote.VoteItemObject(nullptr, &item));

  // Back to the app: answers per user in ascending order.
  VoteItemObj again;
  ASSERT_TRUE(vote.VoteItemParam(item, &again));
  EXPECT_EQ(again.mapVoteRet.size(), 2u);
  // The engine item already carries "A. Yes", and the conversion puts a letter in front
  // regardless. An item passed through both directions therefore grows by one letter per round.
  EXPECT_EQ(again.lsOption[0].strText, "A. A. Yes");

  // The list is replaced, not extended: the record had two items and has one afterwards.
  vote.setVoteItemList({obj});
  ASSERT_EQ(vote.voteInfo()->Items.size(), 1u);
  EXPECT_EQ(vote.voteInfo()->Items[0].Options[2].Text, "C. Later");
}

TEST(VoteItems, FindingItemsIsExactAndAnInvalidIndexGivesAnEmptyItem) {
  CVoteInfoObj vote;
  vote.setVoteInfo(VoteTestRecord());
  const std::string exact = "When";
  const std::string otherCase = "when";
  EXPECT_TRUE(vote.findItem(&exact));
  EXPECT_FALSE(vote.findItem(&otherCase));
  EXPECT_FALSE(vote.findItem(nullptr));

  // The indexes cover one below the range, the first one past two items, and one so large that
  // multiplying it by an element size would leave 32 bits. The output must look like a default
  // item in these cases.
  for (int32_t index : {-1, 2, 1 << 30}) {
    VoteItemObj obj;
    EXPECT_FALSE(vote.findItem(index, &obj)) << index;
    EXPECT_EQ(obj.nType, 0);
    EXPECT_EQ(obj.strContent, "");
    EXPECT_TRUE(obj.lsOption.empty());
  }
  VoteItemObj replacement;
  replacement.strContent = "New";
  // An update outside the range is ignored and does not append. The final size check depends on
  // this: two items, less the one removed at index 0, leave one.
  vote.updateItem(5, &replacement);
  vote.updateItem(1, &replacement);
  EXPECT_EQ(vote.voteInfo()->Items[1].Content, "New");
  vote.deleteItem(-3);
  vote.deleteItem(0);
  ASSERT_EQ(vote.voteInfo()->Items.size(), 1u);
}

TEST(VoteItems, OptionLettersStayDistinctAndWellFormedPastZ) {
  std::set<std::string> seen;
  // The range runs far past the 26 letters. Simply adding the index to 'A' in one byte would reach
  // 128 at index 63, which is not valid UTF-8 by itself. The set drops duplicates, so its size is
  // 3000 only if no two indexes share a text.
  for (size_t i = 0; i < 3000; ++i) {
    const std::string letter = VoteOptionLetter(i);
    EXPECT_TRUE(IsValidUtf8(letter)) << i;
    EXPECT_FALSE(letter.empty()) << i;
    seen.insert(letter);
  }
  EXPECT_EQ(seen.size(), 3000u);
  EXPECT_EQ(VoteOptionLetter(25), "Z");
}

TEST(VoteTime, TheEndIsFixedWhenTheRecordArrivesAndTheSecondsLeftNeverGoNegative) {
  auto info = std::make_unique<CVoteInfo>();
  // Duration counts minutes and PastTime seconds: 15 * 60 - 60 leaves 840 seconds from the moment
  // the record is set.
  info->Duration = 15;
  info->PastTime = 60;
  CVoteInfoObj vote;
  const auto before = std::chrono::system_clock::now();
  vote.setVoteInfo(std::move(info));
  const auto after = std::chrono::system_clock::now();
  const auto seconds = [](auto t) {
    return std::chrono::duration_cast<std::chrono::seconds>(t.time_since_epoch()).count();
  };
  // The clock is read on both sides of setVoteInfo, so the end must lie between the two readings
  // plus 840. The extra second above allows for rounding, and the 838 below for time passing while
  // the test runs.
  EXPECT_GE(static_cast<int64_t>(vote.endTime()), seconds(before) + 840);
  EXPECT_LE(static_cast<int64_t>(vote.endTime()), seconds(after) + 841);
  EXPECT_GE(vote.getVoteRemainSecond(), 838);
  EXPECT_LE(vote.getVoteRemainSecond(), 840);

  // One second after the epoch is long past, so the plain difference would be a large negative
  // number; the answer stops at 0.
  vote.setEndTime(1);
  EXPECT_EQ(vote.getVoteRemainSecond(), 0);

  // A past time from outside beyond the clock reading ends the vote at once.
  auto hostile = std::make_unique<CVoteInfo>();
  hostile->Duration = 0;
  // This is 4294967295 seconds, more than the clock has counted since 1970. Subtracting it would
  // go below zero, and in an unsigned end time that would wrap to a moment far ahead; 0 is
  // expected instead.
  hostile->PastTime = 0xFFFFFFFFu;
  vote.setVoteInfo(std::move(hostile));
  EXPECT_EQ(vote.endTime(), 0u);
  EXPECT_EQ(vote.getVoteRemainSecond(), 0);
}

TEST(VoteResults, AnswersCrossInOrderAndAppend) {
  CVoteInfoObj vote;
  vote.setVoteInfo(VoteTestRecord());
  // The entry already in the list must stay at index 0, so the two new answers land at 1 and 2.
  VoteResultList list{VoteResultEntry{9, {9}}};
  vote.ArrayVoteResult({VoteItemResultObj{0, {1, 2}}, VoteItemResultObj{1, {0}}}, &list);
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[1].item, 0);
  EXPECT_EQ(list[1].options, (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(list[2].item, 1);
  EXPECT_EQ(list[2].options, std::vector<int32_t>{0});
}

TEST(VoteResults, AnswersNamingItemsOrOptionsTheVoteLacksAreDropped) {
  CVoteInfoObj vote;
  vote.setVoteInfo(VoteTestRecord());
  // Of the five entries only the last two name an item that exists. In item 0 just option 1
  // survives, although it follows three invalid indexes, so a bad index is skipped and the rest
  // still count. In item 1 option 1 survives.
  const std::vector<VoteItemResultObj> hostile = {
      VoteItemResultObj{-1, {0}},
      VoteItemResultObj{2, {0}},
      VoteItemResultObj{INT32_MAX, {0}},
      VoteItemResultObj{0, {-1, 3, INT32_MAX, 1}},
      VoteItemResultObj{1, {1, 2, INT32_MIN}},
  };
  // The user counts once however many items the answers name, hence a VoteUserCount of 1.
  vote.addVoteResult(7, false, hostile);
  // This refers to the record inside the vote, so the checks after later calls see the changed
  // numbers without fetching it again.
  const CVoteInfo& info = *vote.voteInfo();
  EXPECT_EQ(info.VoteUserCount, 1u);
  EXPECT_EQ(info.Items[0].Options[0].Count, 0u);
  EXPECT_EQ(info.Items[0].Options[1].Count, 1u);
  EXPECT_EQ(info.Items[0].Options[2].Count, 0u);
  EXPECT_EQ(info.Items[1].Options[1].Count, 1u);
  // The same user again changes nothing.
  vote.addVoteResult(7, false, {VoteItemResultObj{0, {0}}});
  EXPECT_EQ(info.Items[0].Options[0].Count, 0u);
  // With the flag true the user is counted among those giving up.
  vote.addVoteResult(8, true, hostile);
  EXPECT_EQ(vote.getGiveupUserCount(), 1u);

  // Unlike addVoteResult, which steps over an invalid index, this stops at the first one within an
  // item: option 2 is marked, 99 ends the item, and option 0 behind it stays unmarked. Item 5 does
  // not exist and is dropped.
  vote.updateLocalResult({VoteItemResultObj{0, {2, 99, 0}}, VoteItemResultObj{5, {0}}});
  EXPECT_EQ(info.Items[0].Options[2].LocalSelected, 1);
  EXPECT_EQ(info.Items[0].Options[0].LocalSelected, 0);  // after the invalid index
  EXPECT_EQ(info.Items[1].Options[0].LocalSelected, 0);
}

TEST(VoteResults, ABroadcastResultOfAnotherShapeIsCopiedOnlyWhereBothVotesHaveItemsAndOptions) {
  CVoteInfoObj vote;
  vote.setVoteInfo(VoteTestRecord());

  // Fewer items, and fewer options in the one it has.
  auto smaller = std::make_unique<CVoteInfo>();
  smaller->VoteUserCount = 3;
  smaller->GiveupUserCount = 1;
  smaller->AllUserCount = 10;
  smaller->Items.push_back(VoteTestItem(1, "When", {"Yes"}));
  smaller->Items[0].Options[0].Count = 3;
  // Option 7 exists in neither vote, so this answer list holds an index that must not be used to
  // reach an option.
  smaller->Items[0].Answers[4] = {0, 7};
  CVoteInfoObj broadcast;
  broadcast.setVoteInfo(std::move(smaller));
  // Only item 0, option 0 exists on both sides and takes the count 3. The remaining options and
  // the item "Days" have no counterpart and keep their texts.
  vote.updateVoteResult(&broadcast);
  const CVoteInfo& info = *vote.voteInfo();
  EXPECT_EQ(vote.getVoteUserCount(), 3u);
  EXPECT_EQ(vote.getAllUserCount(), 10u);
  EXPECT_EQ(info.Items[0].Options[0].Count, 3u);
  EXPECT_EQ(info.Items[0].Options[2].Text, "Later");
  EXPECT_EQ(info.Items[1].Content, "Days");
  ASSERT_EQ(info.Items.size(), 2u);

  // More items and options than this vote: the extra ones stay outside.
  auto larger = VoteTestRecord();
  // The count is taken over with the result, so it is set to 3 again for the last check, which
  // expects 3 to survive the two calls without a record.
  larger->VoteUserCount = 3;
  larger->Items.push_back(VoteTestItem(1, "Extra", {"x"}));
  // "Wed" would be option 2 of "Days", which has two options here, so its count of 8 has nowhere
  // to go. The 6 at option 1 lies within both votes and is copied.
  larger->Items[1].Options.push_back(VoteOption{"Wed", 0, 8});
  larger->Items[1].Options[1].Count = 6;
  CVoteInfoObj bigger;
  bigger.setVoteInfo(std::move(larger));
  vote.updateVoteResult(&bigger);
  EXPECT_EQ(info.Items.size(), 2u);
  EXPECT_EQ(info.Items[1].Options.size(), 2u);
  EXPECT_EQ(info.Items[1].Options[1].Count, 6u);

  // A result object without a record, or none at all, changes nothing.
  CVoteInfoObj empty;
  vote.updateVoteResult(&empty);
  vote.updateVoteResult(nullptr);
  EXPECT_EQ(vote.getVoteUserCount(), 3u);
}

TEST(VoteObject, WithoutARecordEveryOperationAnswersNothing) {
  // No setVoteInfo follows, so the object holds no record. The setters and actions must return
  // quietly, and the getters must give 0, false or empty.
  CVoteInfoObj vote;
  const std::string text = "x";
  vote.setName(&text);
  vote.setVoteID(5);
  vote.startVote();
  vote.setVotedUserCount(3);
  vote.addVoteResult(1, false, {VoteItemResultObj{0, {0}}});
  vote.updateLocalResult({VoteItemResultObj{0, {0}}});
  vote.setVoteItemList({VoteItemObj()});
  vote.removeAll();
  EXPECT_FALSE(vote.isVoting());
  EXPECT_EQ(vote.getVoteID(), 0u);
  EXPECT_EQ(vote.getVoteUserCount(), 0u);
  // The old text shows that getName clears its output and still answers true, so its return value
  // does not tell whether a record is there. save does answer false.
  std::string name = "old";
  EXPECT_TRUE(vote.getName(&name));
  EXPECT_EQ(name, "");
  std::vector<VoteItemObj> items;
  vote.getVoteItemList(&items);
  EXPECT_TRUE(items.empty());
  EXPECT_FALSE(vote.findItem(&text));
  EXPECT_FALSE(vote.save(::testing::TempDir() + "/vote-none.xml"));
  EXPECT_EQ(vote.getVoteRemainSecond(), 0);
}

TEST(VoteObject, HeaderValuesAreCutToTheRecordAndTextsReplaced) {
  CVoteInfoObj vote;
  vote.setVoteInfo(VoteTestRecord());
  // The setters take 64 bits and the record keeps the low 32: 2^32 + 12 becomes 12, 0xFFFFFFFF + 3
  // is 2^32 + 2 and becomes 2, and 2^33 + 2 becomes 2 as well.
  vote.setVoteID((1ull << 32) + 12);
  vote.setCreateUserID(0xFFFFFFFFull + 3);
  vote.setDurationMinute(30);
  vote.setAllUserCnt(20);
  vote.setGiveupUserCount((1ull << 33) + 2);
  EXPECT_EQ(vote.getVoteID(), 12u);
  EXPECT_EQ(vote.getCreateUserID(), 2u);
  EXPECT_EQ(vote.getDurationMinute(), 30u);
  EXPECT_EQ(vote.getAllUserCount(), 20u);
  EXPECT_EQ(vote.getGiveupUserCount(), 2u);

  const std::string desc = "Where to eat";
  vote.setDesc(&desc);
  // A null text leaves the stored one alone, while an empty text, as given to setName below,
  // replaces it.
  vote.setDesc(nullptr);
  std::string out = "x";
  ASSERT_TRUE(vote.getDesc(&out));
  EXPECT_EQ(out, desc);
  const std::string empty;
  vote.setName(&empty);
  out = "x";
  ASSERT_TRUE(vote.getName(&out));
  EXPECT_EQ(out, "");
  vote.setRememNameVote(true);
  EXPECT_TRUE(vote.getRememNameVote());

  vote.startVote();
  EXPECT_TRUE(vote.isVoting());
  vote.stopVote();
  EXPECT_FALSE(vote.isVoting());
}

TEST(VoteObject, SavedVotesLoadBackAndResultsAreNeverSaved) {
  const std::string path = ::testing::TempDir() + "/bridge-vote-save.xml";
  const std::string resultPath = ::testing::TempDir() + "/bridge-vote-result.xml";
  // Files left by an earlier run would spoil the checks: an old result file would let fopen
  // succeed although saveResult wrote nothing.
  std::remove(path.c_str());
  std::remove(resultPath.c_str());
  CVoteInfoObj vote;
  vote.setVoteInfo(VoteTestRecord());
  ASSERT_TRUE(vote.save(path));
  EXPECT_FALSE(vote.saveResult(resultPath));
  EXPECT_EQ(std::fopen(resultPath.c_str(), "rb"), nullptr);

  CVoteInfoObj loaded;
  // The record starts out empty, so the name and items checked below can only come from the file.
  loaded.setVoteInfo(std::make_unique<CVoteInfo>());
  ASSERT_TRUE(loaded.load(path));
  std::string name;
  loaded.getName(&name);
  EXPECT_EQ(name, "Lunch");
  ASSERT_EQ(loaded.voteInfo()->Items.size(), 2u);
  EXPECT_EQ(loaded.voteInfo()->Items[0].Options[2].Text, "Later");
  std::remove(path.c_str());
}

}  // namespace
}  // namespace bridge

/*
 * Tests CVoteInfo, a vote made of items with options, from its definition through voting to saving
 * and loading it as XML. AddVoteResult adds one user's answers to the shared counts,
 * UpdateLocalResult marks the local user's own choices, and Assign takes over the results of
 * another vote. Results name items and options by position, counted from 0, so the helpers build
 * votes of a known shape and turn counts and marks into plain vectors. The file tests share a
 * fixture that supplies the path of the vote file.
 */
#include "conference/voteinfo.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/temphome.h"

namespace {

using testing_support::ReadFile;
using testing_support::TempHome;
using testing_support::WriteFile;

// Only type, content and option texts are set. Counts, answers and local marks start at their
// defaults, so whatever a test finds there was put in by the calls it makes.
VoteItem MakeItem(uint32_t type, const std::string& content, std::vector<std::string> options) {
  VoteItem item;
  item.Type = type;
  item.Content = content;
  for (auto& text : options) {
    VoteOption o;
    o.Text = text;
    item.Options.push_back(o);
  }
  return item;
}

// A vote of three items with 2, 3 and 2 options.
CVoteInfo ThreeItemVote() {
  CVoteInfo v;
  v.Items.push_back(MakeItem(1, "Q1", {"a", "b"}));
  v.Items.push_back(MakeItem(2, "Q2", {"x", "y", "z"}));
  v.Items.push_back(MakeItem(1, "Q3", {"yes", "no"}));
  return v;
}

// One number per option in option order: {0, 2, 0} means two votes for the second option.
std::vector<uint32_t> Counts(const VoteItem& item) {
  std::vector<uint32_t> out;
  for (const auto& o : item.Options) out.push_back(o.Count);
  return out;
}

// The marks are widened to int so that they compare with, and print as, plain numbers.
std::vector<int> Selected(const VoteItem& item) {
  std::vector<int> out;
  for (const auto& o : item.Options) out.push_back(o.LocalSelected);
  return out;
}

class VoteFileTest : public ::testing::Test {
 protected:
  // The name is joined on directly, so the path has to end with a separator.
  std::string File() const { return home.path() + "vote.xml"; }
  TempHome home;
};

TEST(VoteInfoTest, DefaultsAndDistinctIds) {
  CVoteInfo a;
  CVoteInfo b;
  EXPECT_EQ(a.Duration, 15u);
  EXPECT_EQ(a.RememName, 0);
  EXPECT_EQ(a.Voting, 0);
  EXPECT_TRUE(a.Items.empty());
  // Constructed back to back (most likely in the same millisecond): the
  // counter still tells them apart.
  EXPECT_NE(a.VoteID, b.VoteID);
}

// RemoveAll returns the settings, counts and items to their defaults and draws a new vote id.
// Name, description and the two user lists stay, so afterwards the counts are 0 while each list
// still holds one user. It is StartVote that empties the lists.
TEST(VoteInfoTest, RemoveAllKeepsTextsAndUserLists) {
  CVoteInfo v = ThreeItemVote();
  v.Name = "n";
  v.Desc = "d";
  v.Duration = 30;
  v.RememName = 1;
  v.CreatorID = 9;
  v.AllUserCount = 5;
  v.StartVote();
  v.AddVoteResult(1, false, {});
  v.AddVoteResult(2, true, {});
  uint32_t oldId = v.VoteID;
  v.RemoveAll();
  EXPECT_EQ(v.Name, "n");
  EXPECT_EQ(v.Desc, "d");
  EXPECT_EQ(v.Duration, 15u);
  EXPECT_EQ(v.RememName, 0);
  EXPECT_EQ(v.CreatorID, 0u);
  EXPECT_EQ(v.AllUserCount, 0u);
  EXPECT_EQ(v.Voting, 0);
  EXPECT_EQ(v.VoteUserCount, 0u);
  EXPECT_EQ(v.GiveupUserCount, 0u);
  EXPECT_EQ(v.VotedUsers.size(), 1u);
  EXPECT_EQ(v.GiveupUsers.size(), 1u);
  EXPECT_TRUE(v.Items.empty());
  EXPECT_NE(v.VoteID, oldId);
}

// One call removes a limited number of items from the front. Of 10005 items 10001 go, 4 are left,
// and the former item 10001 moves to position 0.
TEST(VoteInfoTest, RemoveAllItemRemovesAtMostTenThousandAndOne) {
  CVoteInfo v;
  v.Items.resize(10005);
  v.Items[10001].Content = "first kept";
  v.RemoveAllItem();
  ASSERT_EQ(v.Items.size(), 4u);
  EXPECT_EQ(v.Items[0].Content, "first kept");
}

TEST(VoteInfoTest, ItemIndexChecks) {
  struct Case {
    int index;
    bool inRange;
  };
  // With three items the valid positions are 0 to 2, and the cases sit on both edges and just
  // outside them.
  for (const Case& c : std::vector<Case>{{-1, false}, {0, true}, {2, true}, {3, false}}) {
    SCOPED_TRACE(c.index);
    CVoteInfo v = ThreeItemVote();
    VoteItem out;
    out.Content = "untouched";
    EXPECT_EQ(v.FindItemOption(c.index, out), c.inRange ? 1 : 0);
    // Items is indexed only for a valid position, because the other branch of the conditional is
    // not evaluated.
    EXPECT_EQ(out.Content, c.inRange ? v.Items[c.index].Content : "untouched");

    // A position out of range is ignored and no item is appended, so "new" cannot be found
    // afterwards.
    v.UpdateItem(c.index, MakeItem(7, "new", {"o"}));
    EXPECT_EQ(v.FindItem("new"), c.inRange ? 1 : 0);

    CVoteInfo d = ThreeItemVote();
    d.DeleteItem(c.index);
    EXPECT_EQ(d.Items.size(), c.inRange ? 2u : 3u);
  }
  CVoteInfo v = ThreeItemVote();
  v.DeleteItem(0);
  EXPECT_EQ(v.Items[0].Content, "Q2");  // later items move up
  EXPECT_EQ(v.FindItem(nullptr), 0);
  EXPECT_EQ(v.FindItem("Q"), 0);  // exact match only
  EXPECT_EQ(v.FindItem("Q3"), 1);
}

TEST(VoteInfoTest, StartVoteClearsResultsAndStopKeepsThem) {
  CVoteInfo v = ThreeItemVote();
  // A result is a list of pairs of an item and the options chosen in it: {{0, {1}}} is the second
  // option of the first item. It is accepted before StartVote, which gives StartVote something to
  // clear. The flag in the middle tells whether the user gave up.
  v.AddVoteResult(1, false, {{0, {1}}});
  v.AddVoteResult(2, true, {});
  v.UpdateLocalResult({{0, {0}}});
  v.StartVote();
  EXPECT_EQ(v.Voting, 1);
  EXPECT_EQ(v.VoteUserCount, 0u);
  EXPECT_EQ(v.GiveupUserCount, 0u);
  EXPECT_TRUE(v.VotedUsers.empty());
  EXPECT_TRUE(v.GiveupUsers.empty());
  EXPECT_EQ(Counts(v.Items[0]), (std::vector<uint32_t>{0, 0}));
  EXPECT_EQ(Selected(v.Items[0]), (std::vector<int>{0, 0}));
  EXPECT_TRUE(v.Items[0].Answers.empty());

  // User 3 picks the third option of the second item, which gives {0, 0, 1}. StopVote only ends
  // the voting, so this count must still be there afterwards.
  v.AddVoteResult(3, false, {{1, {2}}});
  v.StopVote();
  EXPECT_EQ(v.Voting, 0);
  EXPECT_EQ(v.VoteUserCount, 1u);
  EXPECT_EQ(Counts(v.Items[1]), (std::vector<uint32_t>{0, 0, 1}));
}

TEST(VoteInfoTest, AddVoteResultCountsOncePerUserAndList) {
  CVoteInfo v = ThreeItemVote();
  v.AddVoteResult(1, false, {{0, {1}}});
  v.AddVoteResult(1, false, {{0, {0}}});  // ignored: already voted
  v.AddVoteResult(1, true, {});            // the give-up list is separate
  v.AddVoteResult(1, true, {});
  EXPECT_EQ(v.VoteUserCount, 1u);
  EXPECT_EQ(v.GiveupUserCount, 1u);
  // Only the first call counted. Had the second one been taken as well, the counts would be {1,
  // 1}.
  EXPECT_EQ(Counts(v.Items[0]), (std::vector<uint32_t>{0, 1}));
  EXPECT_EQ(v.VotedUsers, (std::list<uint32_t>{1}));
  EXPECT_EQ(v.GiveupUsers, (std::list<uint32_t>{1}));
}

TEST(VoteInfoTest, AddVoteResultSkipsBadEntriesAndCountsDuplicates) {
  CVoteInfo v = ThreeItemVote();
  // Item 5 does not exist, item -1 neither; option 1 twice counts twice;
  // option 9 and -1 are out of range but still recorded as the answer; the
  // second entry for item 0 is skipped because the user already answered.
  v.AddVoteResult(4, false, {{5, {0}}, {-1, {0}}, {1, {1, 1, 9, -1}}, {0, {0}}, {0, {1}}});
  // A call counts as one voter, however many items and options it names and however many of them
  // are skipped.
  EXPECT_EQ(v.VoteUserCount, 1u);
  EXPECT_EQ(Counts(v.Items[1]), (std::vector<uint32_t>{0, 2, 0}));
  EXPECT_EQ(Counts(v.Items[0]), (std::vector<uint32_t>{1, 0}));
  EXPECT_EQ(v.Items[1].Answers.at(4), (std::vector<int32_t>{1, 1, 9, -1}));
  EXPECT_EQ(v.Items[0].Answers.at(4), (std::vector<int32_t>{0}));
  EXPECT_TRUE(v.Items[2].Answers.empty());
}

// AddVoteResult skips a bad entry and goes on, but UpdateLocalResult stops: a bad item position
// ends the whole list, a bad option position ends only its own entry. Marks made before that point
// remain.
TEST(VoteInfoTest, UpdateLocalResultStopsAtBadIndexes) {
  struct Case {
    const char* name;
    VoteResultList results;
    std::vector<std::vector<int>> expected;
  };
  // In "bad option ends entry" the options 0, 5, 2 of the second item mark option 0, stop at 5 and
  // never reach 2, so the item reads {1, 0, 0}. The entry for the third item is still carried out
  // and gives {0, 1}.
  const std::vector<Case> cases = {
      {"bad item ends all", {{0, {1}}, {7, {0}}, {1, {0}}}, {{0, 1}, {0, 0, 0}, {0, 0}}},
      {"negative item ends all", {{-1, {0}}, {1, {0}}}, {{0, 0}, {0, 0, 0}, {0, 0}}},
      {"bad option ends entry", {{1, {0, 5, 2}}, {2, {1}}}, {{0, 0}, {1, 0, 0}, {0, 1}}},
      {"negative option ends entry", {{1, {-1, 2}}, {0, {0}}}, {{1, 0}, {0, 0, 0}, {0, 0}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CVoteInfo v = ThreeItemVote();
    v.UpdateLocalResult(c.results);
    for (size_t i = 0; i < 3; ++i) EXPECT_EQ(Selected(v.Items[i]), c.expected[i]) << i;
  }
  CVoteInfo v = ThreeItemVote();
  v.UpdateLocalResult({{0, {0}}});
  v.UpdateLocalResult({{0, {1}}});
  EXPECT_EQ(Selected(v.Items[0]), (std::vector<int>{1, 1}));  // earlier marks stay
}

TEST(VoteInfoTest, AssignCopiesResultsNotDefinitionOrLocalMarks) {
  CVoteInfo other = ThreeItemVote();
  other.Name = "other";
  other.Duration = 99;
  other.AllUserCount = 10;
  other.AddVoteResult(1, false, {{0, {1}}, {1, {0, 2}}});
  other.AddVoteResult(2, true, {});
  other.Items[2].Content = "changed";
  other.Items[0].Options[0].LocalSelected = 1;

  CVoteInfo mine = ThreeItemVote();
  mine.Name = "mine";
  // Each vote marks a different option of the first item, so the expected {0, 1} can only be the
  // mark that was there before Assign.
  mine.Items[0].Options[1].LocalSelected = 1;
  uint32_t myId = mine.VoteID;
  mine.Assign(other);
  EXPECT_EQ(mine.Name, "mine");
  EXPECT_EQ(mine.Duration, 15u);
  EXPECT_EQ(mine.VoteID, myId);
  // The total number of users is copied along with the results, whereas name, duration and vote id
  // stay those of the receiving vote.
  EXPECT_EQ(mine.AllUserCount, 10u);
  EXPECT_EQ(mine.VoteUserCount, 1u);
  EXPECT_EQ(mine.GiveupUserCount, 1u);
  EXPECT_EQ(mine.VotedUsers, (std::list<uint32_t>{1}));
  EXPECT_EQ(mine.GiveupUsers, (std::list<uint32_t>{2}));
  EXPECT_EQ(mine.Items[2].Content, "changed");
  EXPECT_EQ(Counts(mine.Items[1]), (std::vector<uint32_t>{1, 0, 1}));
  EXPECT_EQ(mine.Items[1].Answers.at(1), (std::vector<int32_t>{0, 2}));
  EXPECT_EQ(Selected(mine.Items[0]), (std::vector<int>{0, 1}));

  // Another vote with fewer items or options: only what both have is copied.
  CVoteInfo small;
  small.Items.push_back(MakeItem(1, "S", {"only"}));
  small.Items[0].Options[0].Count = 3;
  CVoteInfo big = ThreeItemVote();
  big.Assign(small);
  EXPECT_EQ(big.Items[0].Content, "S");
  // The first option takes the 3 from the small vote. The second has no counterpart there and
  // keeps its own 0.
  EXPECT_EQ(Counts(big.Items[0]), (std::vector<uint32_t>{3, 0}));
  EXPECT_EQ(big.Items[1].Content, "Q2");
}

// Every text field with characters outside ASCII, and texts the XML layer
// would otherwise change (spaces, markup characters, character references).
TEST_F(VoteFileTest, RoundTripKeepsEveryTextUnchanged) {
  const std::vector<std::string> texts = {
      "会议投票",
      "😀 emoji 🎉",
      "Ünïcödé – ñ",
      "  leading and trailing  ",
      "two  spaces\tand tab\nnew line",
      "<tag> & \"quotes\" 'apos'",
      "&#x41; &amp; &lt;",
      "]]> not cdata",
      "plain ascii",
  };
  for (const std::string& t : texts) {
    SCOPED_TRACE(t);
    CVoteInfo v;
    v.Name = t;
    v.Desc = "说明: " + t;
    v.Duration = 42;
    v.RememName = 1;
    v.Items.push_back(MakeItem(2, t, {t, "选项二", "x"}));
    v.Items.push_back(MakeItem(1, "第二题", {"是", t}));
    ASSERT_EQ(v.Save(File().c_str()), 1);

    // Loading into a new vote makes sure that the values compared below come from the file.
    CVoteInfo back;
    ASSERT_EQ(back.Load(File().c_str()), 1);
    EXPECT_EQ(back.Name, v.Name);
    EXPECT_EQ(back.Desc, v.Desc);
    EXPECT_EQ(back.Duration, 42u);
    EXPECT_EQ(back.RememName, 1);
    // An ASSERT is needed here and for the options, because the loops index by these sizes and
    // would run past the end of a shorter list.
    ASSERT_EQ(back.Items.size(), 2u);
    for (size_t i = 0; i < 2; ++i) {
      EXPECT_EQ(back.Items[i].Type, v.Items[i].Type);
      EXPECT_EQ(back.Items[i].Content, v.Items[i].Content);
      ASSERT_EQ(back.Items[i].Options.size(), v.Items[i].Options.size());
      for (size_t k = 0; k < v.Items[i].Options.size(); ++k) {
        EXPECT_EQ(back.Items[i].Options[k].Text, v.Items[i].Options[k].Text);
      }
    }
  }
}

// Pins down the saved layout: the UTF-8 declaration, the order of the elements and the indentation
// by four spaces. The vote has a creator and an answer before it is saved, so their absence from
// the file shows that only the definition is written.
TEST_F(VoteFileTest, SavedFileHasTheDocumentedForm) {
  CVoteInfo v;
  v.Name = "N";
  v.Desc = "D";
  v.Duration = 5;
  v.RememName = 1;
  // No other field contains 77, so searching the whole text for it is enough to detect a saved
  // creator.
  v.CreatorID = 77;
  v.Items.push_back(MakeItem(2, "C", {"o1", "o2"}));
  v.AddVoteResult(3, false, {{0, {0}}});
  ASSERT_EQ(v.Save(File().c_str()), 1);
  const std::string text = ReadFile(File());
  EXPECT_NE(text.find("<?xml version=\"1.0\" encoding=\"UTF-8\" ?>"), std::string::npos);
  const std::string body =
      "<Vote>\n    <Name>N</Name>\n    <Desc>D</Desc>\n    <Duration>5</Duration>\n"
      "    <RememName>1</RememName>\n    <VoteItem>\n        <Type>2</Type>\n"
      "        <Content>C</Content>\n        <Option>o1</Option>\n"
      "        <Option>o2</Option>\n    </VoteItem>\n</Vote>";
  EXPECT_NE(text.find(body), std::string::npos) << text;
  EXPECT_EQ(text.find("77"), std::string::npos);  // no creator, counts or answers
}

TEST_F(VoteFileTest, LoadKeepsIdsAndCountsAndReplacesItems) {
  // The numbers are read leniently: "20 min" gives 20, and a RememName of 3 becomes 1. Of the
  // three items only the first has both a type and an option with text.
  ASSERT_TRUE(WriteFile(File(),
                        "<Vote><Name>n</Name><Duration>20 min</Duration><RememName>3</RememName>"
                        "<VoteItem><Type>2</Type><Content>c</Content><Option>a</Option>"
                        "<Option/><Option>b</Option></VoteItem>"
                        "<VoteItem><Content>no type</Content><Option>a</Option></VoteItem>"
                        "<VoteItem><Type>1</Type><Content>no options</Content></VoteItem>"
                        "</Vote>"));
  // Starting from a filled vote shows what Load replaces and what it leaves. The three old items
  // make way for the single one from the file, while creator, user count and vote id stay.
  CVoteInfo v = ThreeItemVote();
  v.CreatorID = 5;
  v.Desc = "kept without Desc element";
  v.AllUserCount = 8;
  uint32_t id = v.VoteID;
  ASSERT_EQ(v.Load(File().c_str()), 1);
  EXPECT_EQ(v.Name, "n");
  EXPECT_EQ(v.Duration, 20u);
  EXPECT_EQ(v.RememName, 1);
  EXPECT_EQ(v.Desc, "kept without Desc element");
  EXPECT_EQ(v.CreatorID, 5u);
  EXPECT_EQ(v.AllUserCount, 8u);
  EXPECT_EQ(v.VoteID, id);
  ASSERT_EQ(v.Items.size(), 1u);  // the item without Type and the one without options are dropped
  ASSERT_EQ(v.Items[0].Options.size(), 2u);  // the empty option is skipped
  EXPECT_EQ(v.Items[0].Options[1].Text, "b");
}

TEST_F(VoteFileTest, LoadCutsLongTextsAtCharacterBoundaries) {
  std::string longName;
  for (int i = 0; i < 300; ++i) longName += "中";
  CVoteInfo v;
  v.Name = longName;
  v.Items.push_back(MakeItem(1, longName, {longName}));
  ASSERT_EQ(v.Save(File().c_str()), 1);
  CVoteInfo back;
  ASSERT_EQ(back.Load(File().c_str()), 1);
  std::string expected;
  // The limit of 255 counts characters and not bytes. This character takes three bytes in UTF-8,
  // so the kept text is 765 bytes long, and a cut after 255 bytes would leave only 85 characters.
  for (int i = 0; i < 255; ++i) expected += "中";
  EXPECT_EQ(back.Name, expected);
  EXPECT_EQ(back.Items[0].Content, expected);
  EXPECT_EQ(back.Items[0].Options[0].Text, expected);
}

TEST_F(VoteFileTest, BadFilesAreRefused) {
  std::string deep;
  // None of these elements is closed. Handling them with one nested call per level could use up
  // the stack, so the test also shows that Load comes back at all.
  for (int i = 0; i < 100000; ++i) deep += "<a>";
  std::string deepInside = "<Vote><Name>n</Name><Duration>1</Duration><RememName>0</RememName>"
                           "<VoteItem><Type>1</Type><Content>c</Content><Option>o</Option>";
  // Here the nesting is closed properly and sits inside an item that has a type, a content and an
  // option, below a full header.
  for (int i = 0; i < 200; ++i) deepInside += "<x>";
  for (int i = 0; i < 200; ++i) deepInside += "</x>";
  deepInside += "</VoteItem></Vote>";
  std::string manyItems = "<Vote><Name>n</Name><Duration>1</Duration><RememName>0</RememName>";
  // Each item is valid by itself, so it is their number that makes Load refuse the file.
  for (int i = 0; i < 5000; ++i) {
    manyItems += "<VoteItem><Type>1</Type><Content>c</Content><Option>o</Option></VoteItem>";
  }
  manyItems += "</Vote>";
  std::string manyOptions = "<Vote><Name>n</Name><Duration>1</Duration><RememName>0</RememName>"
                            "<VoteItem><Type>1</Type><Content>c</Content>";
  // The same check for the options of a single item: each is fine, but 20000 of them are too many.
  for (int i = 0; i < 20000; ++i) manyOptions += "<Option>o</Option>";
  manyOptions += "</VoteItem></Vote>";
  std::string huge = "<Vote><Name>" + std::string(3 * 1024 * 1024, 'x') + "</Name></Vote>";

  struct Case {
    const char* name;
    std::string content;
  };
  // In the last case the header is full, but the only item is dropped because it has no options. A
  // file that leaves no usable item is refused like a damaged one.
  const std::vector<Case> cases = {
      {"empty file", ""},
      {"not well formed", "<Vote><Name>n</Name><Duration>1</Duration>"},
      {"garbage", "\xff\xfe\x00garbage<<<>>>"},
      {"wrong root", "<Poll><Name>n</Name><Duration>1</Duration><RememName>0</RememName>"
                     "<VoteItem><Type>1</Type><Content>c</Content><Option>o</Option>"
                     "</VoteItem></Poll>"},
      {"deep nesting", deep},
      {"deep nesting inside an item", deepInside},
      {"absurd item count", manyItems},
      {"absurd option count", manyOptions},
      {"huge file", huge},
      {"only item without options",
       "<Vote><Name>n</Name><Duration>1</Duration><RememName>0</RememName>"
       "<VoteItem><Type>1</Type><Content>c</Content></VoteItem></Vote>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(WriteFile(File(), c.content));
    CVoteInfo v = ThreeItemVote();
    v.Name = "before";
    EXPECT_EQ(v.Load(File().c_str()), 0);
  }
  CVoteInfo v;
  EXPECT_EQ(v.Load((home.path() + "missing.xml").c_str()), 0);
  EXPECT_EQ(v.Load(nullptr), 0);
  EXPECT_EQ(v.Save(nullptr), 0);
  // Save does not create missing folders; it reports failure.
  EXPECT_EQ(v.Save((home.path() + "no/such/folder/vote.xml").c_str()), 0);
  // Common file systems allow at most 255 bytes for a file name, so one of 300 characters cannot
  // be created, and Save answers 0.
  std::string longPath = home.path() + std::string(300, 'p');
  EXPECT_EQ(v.Save(longPath.c_str()), 0);
}

// Load reads the header in the order Name, Duration, RememName, stores each value at once and
// gives up at the first one missing. Nothing is put back, so after a failed Load the vote can hold
// a mix of old and new values.
TEST_F(VoteFileTest, MissingRequiredFieldKeepsEarlierFields) {
  struct Case {
    const char* name;
    const char* xml;
    const char* expectName;
    uint32_t expectDuration;
  };
  // Without a Name the duration stays at its default 15, although the file says 7, because reading
  // stopped before it. Without a RememName both earlier fields have already been replaced.
  const std::vector<Case> cases = {
      {"no Name", "<Vote><Duration>7</Duration><RememName>1</RememName></Vote>", "old", 15},
      {"no Duration", "<Vote><Name>new</Name><RememName>1</RememName></Vote>", "new", 15},
      {"no RememName", "<Vote><Name>new</Name><Duration>7</Duration></Vote>", "new", 7},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(WriteFile(File(), c.xml));
    CVoteInfo v = ThreeItemVote();
    v.Name = "old";
    EXPECT_EQ(v.Load(File().c_str()), 0);
    EXPECT_EQ(v.Name, c.expectName);
    EXPECT_EQ(v.Duration, c.expectDuration);
    EXPECT_EQ(v.Items.size(), 3u);  // items are only replaced after the header
  }
}

}  // namespace

// The mention as one unit of the composed text: every kind of edit before,
// inside, over and after it, with lengths in UTF-16 units.
#include "screens/people/mention.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using people::CharRange;
using people::EditAroundMention;
using people::MentionEdit;
using people::MentionEditKind;

struct MentionCase {
  std::string what;
  CharRange mention;
  CharRange edit;
  int64_t replacement;
  int64_t textLength;
  MentionEdit expected;
};

MentionEdit MentionApply(CharRange mention) { return {MentionEditKind::Apply, mention, {}, 0}; }
MentionEdit MentionRefuse(CharRange mention) { return {MentionEditKind::Refuse, mention, {}, 0}; }
MentionEdit MentionRemove(CharRange removed, int64_t caret) { return {MentionEditKind::RemoveMention, {}, removed, caret}; }

TEST(MentionEditTest, EachEditKeepsMovesRefusesOrRemovesTheMentionWhole) {
  // "hi @Bob yes": the mention "@Bob" at 3, 4 units long, in 11 units.
  const CharRange m{3, 4};
  const std::vector<MentionCase> cases = {
      {"no mention: anything goes", {}, {2, 1}, 5, 11, MentionApply({})},
      {"typing at the very start moves it", m, {0, 0}, 1, 11, MentionApply({4, 4})},
      {"typing right before it moves it", m, {3, 0}, 2, 11, MentionApply({5, 4})},
      {"typing inside it is refused", m, {4, 0}, 1, 11, MentionRefuse(m)},
      {"typing before its last character is refused", m, {6, 0}, 1, 11, MentionRefuse(m)},
      {"typing right after it leaves it", m, {7, 0}, 1, 11, MentionApply(m)},
      {"backspace before it moves it back", m, {1, 1}, 0, 11, MentionApply({2, 4})},
      {"backspace on its last character takes it whole", m, {6, 1}, 0, 11, MentionRemove({3, 4}, 3)},
      {"backspace inside it takes it whole", m, {4, 1}, 0, 11, MentionRemove({3, 4}, 3)},
      {"forward delete at its start takes it whole", m, {3, 1}, 0, 11, MentionRemove({3, 4}, 3)},
      {"deleting after it leaves it", m, {8, 2}, 0, 11, MentionApply(m)},
      {"a selection ending inside it takes it and the selection", m, {1, 3}, 0, 11, MentionRemove({1, 6}, 1)},
      {"a selection starting inside it, replaced", m, {5, 4}, 3, 11, MentionRemove({3, 6}, 6)},
      {"a selection over all of it, replaced by one emoticon", m, {0, 11}, 1, 11, MentionRemove({0, 11}, 1)},
      {"replacing a selection that ends right before it moves it", m, {0, 3}, 1, 11, MentionApply({1, 4})},
      {"replacing a selection that starts right after it leaves it", m, {7, 4}, 1, 11, MentionApply(m)},
      {"a paste before it moves it by the pasted units", m, {0, 0}, 12, 11, MentionApply({15, 4})},
      {"an edit past the end is cut back to the text", m, {9, 50}, 0, 11, MentionApply(m)},
      {"a stale mention beyond the text is not touched", {9, 4}, {0, 0}, 1, 11, MentionApply({9, 4})},
      {"an empty insertion changes nothing", m, {5, 0}, 0, 11, MentionApply(m)},
  };
  for (const MentionCase& c : cases) {
    SCOPED_TRACE(c.what);
    const MentionEdit got = EditAroundMention(c.mention, c.edit, c.replacement, c.textLength);
    EXPECT_EQ(got.kind, c.expected.kind);
    EXPECT_EQ(got.mention, c.expected.mention);
    if (c.expected.kind == MentionEditKind::RemoveMention) {
      EXPECT_EQ(got.removed, c.expected.removed);
      EXPECT_EQ(got.caret, c.expected.caret);
    }
  }
}

TEST(MentionEditTest, SurrogatePairsCountAsTwoUnits) {
  // "😀 @B😀b": the emoji before it is two units, the mention "@B😀b" five.
  const CharRange m{3, 5};
  // Deleting the leading emoji (both of its units) moves the mention by 2.
  EXPECT_EQ(EditAroundMention(m, {0, 2}, 0, 8).mention, (CharRange{1, 5}));
  // Typing between the two units of the name's emoji is inside the mention.
  EXPECT_EQ(EditAroundMention(m, {6, 0}, 1, 8).kind, MentionEditKind::Refuse);
  // Backspace on the name's last unit pair start takes it whole.
  EXPECT_EQ(EditAroundMention(m, {5, 2}, 0, 8), MentionRemove({3, 5}, 3));
}

}  // namespace

// The nick-name fields' rules: the emoji refusal with the nine-key
// placeholders let through, and the ruling of one edit against a limit.
#include <gtest/gtest.h>

#include <string>

#include "shell/namefieldrules.h"

namespace {

using shell::NameEditRuling;
using Kind = shell::NameEditRuling::Kind;

std::string Trace(const std::u16string& s) {
  std::string out;
  for (char16_t c : s) out += c < 0x80 ? std::string(1, char(c)) : "<" + std::to_string(unsigned(c)) + ">";
  return out;
}

TEST(NameFieldRules, NineKeyPlaceholdersPassOtherEmojiDoNot) {
  struct Case {
    std::u16string inserted;
    bool allowed;
  } cases[] = {
      {u"\u278C", true},                // a placeholder digit while composing
      {u"\u278B\u278C\u278F", true},    // a run in the keyboard's order
      {u"\u278F\u278E\u278D", true},    // 6, 5, 4: the order as it stands
      {u"\u278D\u278E", false},         // 4, 5: not a piece of the run, and in the emoji range
      {u"\u2790\u2791\u2792", true},
      {u"\u278A", false},               // the circled 1 is no placeholder
      {u"\U0001F600", false},           // a smiling face
      {u"a\U0001F600b", false},
      {u"\u2764", false},               // U+2100..U+27FF counts as emoji
      {u"\u00A9", false},
      {u"1\u20E3", false},              // a keycap sequence
      {u"Zoë", true},
      {u"李雷", true},
      {u"", true},                      // a deletion
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(Trace(c.inserted));
    EXPECT_EQ(shell::NameInsertionFreeOfEmoji(c.inserted), c.allowed);
  }
}

TEST(NameFieldRules, EditsAgainstTheLimit) {
  const std::u16string n20(20, u'n');
  const std::u16string n19(19, u'n');
  const std::u16string thirty = u"abcdefghijklmnopqrstuvwxyz0123";
  struct Case {
    const char* what;
    std::u16string current;
    size_t start, length;
    std::u16string replacement;
    size_t limit;
    Kind kind;
    std::u16string cut;
  } cases[] = {
      {"a 21st letter at the end is refused; 20 stay", n20, 20, 0, u"x", 20, Kind::kCut, n20},
      {"a 30-unit paste into the empty field keeps 20", u"", 0, 0, thirty, 20, Kind::kCut, thirty.substr(0, 20)},
      {"a pair across the limit goes whole: 19 stay", u"", 0, 0, n19 + u"\u00E9\u0301xyz", 20, Kind::kCut, n19},
      {"a surrogate pair across the limit is not halved", n19, 19, 0, u"\U00020000", 20, Kind::kCut, n19},
      {"a pair that ends at the limit stays", std::u16string(18, u'n'), 18, 0, u"\U00020000", 20, Kind::kAccept, u""},
      {"one more after it is cut after the pair", std::u16string(18, u'n') + u"\U00020000", 20, 0, u"x", 20,
       Kind::kCut, std::u16string(18, u'n') + u"\U00020000"},
      {"a replacement within the limit goes ahead", u"Alice", 0, 5, u"Bob", 20, Kind::kAccept, u""},
      {"a deletion always goes ahead", n20, 5, 3, u"", 20, Kind::kAccept, u""},
      {"the private limit is wider", n20, 20, 0, u"x", 64, Kind::kAccept, u""},
      {"64 on a private server", std::u16string(64, u'p'), 64, 0, u"q", 64, Kind::kCut, std::u16string(64, u'p')},
      {"an emoji is refused at any length", u"Al", 2, 0, u"\U0001F600", 20, Kind::kRefuse, u""},
      {"a placeholder is taken", u"Li", 2, 0, u"\u278C", 20, Kind::kAccept, u""},
      {"a range past the end is clamped", u"Al", 9, 9, u"x", 20, Kind::kAccept, u""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const NameEditRuling r = shell::RuleNameEdit(c.current, c.start, c.length, c.replacement, c.limit);
    EXPECT_EQ(r.kind, c.kind);
    if (c.kind == Kind::kCut) EXPECT_EQ(Trace(r.text), Trace(c.cut));
  }
}

}  // namespace

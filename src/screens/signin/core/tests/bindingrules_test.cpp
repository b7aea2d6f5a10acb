// The binding pages' rules: the 32-unit field cut (never splitting a pair
// of surrogates), UTF-16 counting of UTF-8 texts, the checks before a
// binding in their order, the force-login format and the success tip by the
// kind of external account.
#include "screens/signin/bindingrules.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace signin {
namespace {

// U+1F600 lies above U+FFFF, so it takes a high and a low surrogate here; appending it adds 2 to
// the size, which lets the cases below place a pair on either side of the limit.
const std::u16string kEmoji = u"\U0001F600";  // two units

std::u16string Repeat(char16_t c, size_t n) { return std::u16string(n, c); }

// The limit is in UTF-16 units, but a cut may not leave half a pair. With 31 letters and an emoji
// the text has 33 units; cutting at 32 would keep a lone high surrogate, so 31 units are expected.
// With 30 letters the pair ends exactly at 32 and stays.
TEST(BindingRulesTest, FieldsAreCutToTheirFirst32Units) {
  struct Case {
    const char* name;
    std::u16string text;
    // nullopt means the text already fits, which differs from a cut that returns a string.
    std::optional<std::u16string> cut;
  } cases[] = {
      {"empty", u"", std::nullopt},
      {"32 units stay", Repeat(u'a', 32), std::nullopt},
      {"a 33rd unit goes", Repeat(u'a', 33), Repeat(u'a', 32)},
      {"a pasted long text", Repeat(u'b', 80), Repeat(u'b', 32)},
      {"Chinese counts one unit each", Repeat(u'\u4E2D', 35), Repeat(u'\u4E2D', 32)},
      {"a pair ending at unit 32 stays", Repeat(u'a', 30) + kEmoji, std::nullopt},
      {"a pair ending at unit 33 stays whole, outside", Repeat(u'a', 31) + kEmoji, Repeat(u'a', 31)},
      {"a pair inside the limit is kept", Repeat(u'a', 30) + kEmoji + u"xy", Repeat(u'a', 30) + kEmoji},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(CutBindingField(c.text), c.cut);
  }
}

// A three-byte sequence counts one unit and a four-byte one counts two, so the letter, emoji,
// letter row gives 1 + 2 + 1 = 4. Its literal is split because a hex escape takes every hex digit
// after it, and the final b would be read into \x80.
TEST(BindingRulesTest, Utf16LengthCountsAsTheFieldsDo) {
  struct Case {
    std::string text;
    size_t units;
  } cases[] = {
      {"", 0},
      {"abcd", 4},
      {"\xC3\xA9t\xC3\xA9", 3},         // été
      {"\xE4\xB8\xAD\xE6\x96\x87", 2},  // two Chinese characters
      {"\xF0\x9F\x98\x80", 2},          // one emoji, a surrogate pair
      {"a\xF0\x9F\x98\x80"
       "b",
       4},
      {"\xFF\xFE", 2},  // no UTF-8: a unit per byte
      {"\xE4\xB8", 2},  // a cut sequence
  };
  for (const Case& c : cases) EXPECT_EQ(Utf16Length(c.text), c.units) << c.text;
}

// Rows with several faults pin the order: network, empty user, empty password, then length. The
// minimum is four UTF-16 units, so three Chinese characters fail despite their 9 bytes, while two
// emoji pass. Blanks are not trimmed and count as content.
TEST(BindingRulesTest, ChecksComeInTheirOrder) {
  struct Case {
    const char* name;
    bool internet;
    std::string user, password;
    BindingRefusal refusal;
    std::string key;
  } cases[] = {
      {"no network before anything", false, "", "", BindingRefusal::kNoInternet, "noInternetTip"},
      {"no network with good fields", false, "alice", "secret", BindingRefusal::kNoInternet, "noInternetTip"},
      {"empty user", true, "", "secret", BindingRefusal::kEmptyUser, "UserNameEmptyMsg"},
      {"empty user and password", true, "", "", BindingRefusal::kEmptyUser, "UserNameEmptyMsg"},
      {"blank user is no empty user", true, " ", "secret", BindingRefusal::kNone, ""},
      {"empty password", true, "alice", "", BindingRefusal::kEmptyPassword, "PasswordEmptyMsg"},
      {"one unit", true, "alice", "a", BindingRefusal::kShortPassword, "pwdLengthTip"},
      {"three units", true, "alice", "abc", BindingRefusal::kShortPassword, "pwdLengthTip"},
      {"three blanks", true, "alice", "   ", BindingRefusal::kShortPassword, "pwdLengthTip"},
      {"four units", true, "alice", "abcd", BindingRefusal::kNone, ""},
      {"three Chinese characters (9 bytes)", true, "alice", "\xE4\xB8\xAD\xE4\xB8\xAD\xE4\xB8\xAD",
       BindingRefusal::kShortPassword, "pwdLengthTip"},
      {"two emoji are four units", true, "alice", "\xF0\x9F\x98\x80\xF0\x9F\x98\x80", BindingRefusal::kNone, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const BindingRefusal refusal = CheckBinding(c.internet, c.user, c.password);
    EXPECT_EQ(refusal, c.refusal);
    // An accepted binding has the empty key, so kNone is checked through the same mapping as the
    // refusals.
    EXPECT_EQ(BindingRefusalKey(refusal), c.key);
  }
}

TEST(BindingRulesTest, ForceLoginMessageCarriesTheUserId) {
  EXPECT_EQ(FormatWithArgument("%@ is signed in elsewhere.", "alice"), "alice is signed in elsewhere.");
  // Only the first placeholder is replaced; a later one stays as literal text.
  EXPECT_EQ(FormatWithArgument("Account %@ (%@)", "bob"), "Account bob (%@)");
  EXPECT_EQ(FormatWithArgument("No place for it", "bob"), "No place for it");
  // The user ID is inserted as it is, not read as a format.
  EXPECT_EQ(FormatWithArgument("[%@]", "%@%d"), "[%@%d]");
}

// Only 3 and 4 have a tip here; their neighbours 1 and 5, zero and the largest uint64_t must give
// an empty key.
TEST(BindingRulesTest, SuccessTipNamesTheKindOfAccount) {
  struct Case {
    uint64_t type;
    std::string key;
  } cases[] = {{3, "bindingWechatSuccessTips"}, {4, "bindingQQSuccessTips"}, {0, ""}, {1, ""}, {5, ""}, {~0ull, ""}};
  for (const Case& c : cases) EXPECT_EQ(BindSuccessTipKey(c.type), c.key) << c.type;
}

}  // namespace
}  // namespace signin

// The registration fields' rules: characters counted as a reader sees
// them, the mobile field keeping its leading run of digits (with the
// hundred-removal guard and the 32-character cut), the six-character
// password and the two buttons' differing thresholds.
#include "screens/signin/registerrules.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using signin::CharacterCount;
using signin::FirstCharacters;
using signin::RegisterAllowed;
using signin::SendMessageAllowed;
using signin::SettledMobileText;
using signin::SettledPasswordText;

std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(RegisterRules, CharactersAreWhatAReaderCounts) {
  struct Case {
    std::string text;
    size_t count;
  } cases[] = {
      {"", 0},
      {"abc", 3},
      {"e\u0301", 1},                                     // a letter with a combining accent
      {"\U0001F44D\U0001F3FD", 1},                        // thumbs up with a skin tone
      {"\U0001F468\u200D\U0001F469\u200D\U0001F467", 1},  // a family joined by ZWJ
      {"\U0001F1E8\U0001F1F3\U0001F1FA\U0001F1F8", 2},    // two flags
      {"\u4E2D\u6587", 2},
      {"\r\n", 1},
  };
  for (const auto& c : cases) EXPECT_EQ(CharacterCount(c.text), c.count) << c.text;
  EXPECT_EQ(FirstCharacters("a\U0001F44D\U0001F3FDbc", 2), "a\U0001F44D\U0001F3FD");
  EXPECT_EQ(FirstCharacters("ab", 5), "ab");
}

TEST(RegisterRules, MobileKeepsItsLeadingDigits) {
  const std::string digits32 = Repeat("1", 32);
  struct Case {
    std::string typed;
    std::string settled;
  } cases[] = {
      {"", ""},
      {"138", "138"},
      {"12a", "12"},           // a letter typed after two digits
      {"a12", ""},             // a paste that begins with a letter
      {"12a34", "12"},         // everything from the first non-digit goes
      {"12 34", "12"},         // a blank is no digit
      {"12\U0001F600", "12"},  // an emoji goes as one character
      {"12\U0001F44D\U0001F3FD", "12"},
      {"1\u0301", ""},                               // a digit with a mark is one character that is not a digit only
      {"\u0661\u0662\u0663", "\u0661\u0662\u0663"},  // Arabic-Indic digits are decimal digits
      {"\uFF11\uFF12x", "\uFF11\uFF12"},             // so are full-width ones
      {"12\xff", "12"},                              // an invalid byte reads as a replacement character
      {digits32, digits32},
      {digits32 + "5", digits32},                // a 33rd digit is cut off
      {Repeat("9", 40) + "a", Repeat("9", 32)},  // a long pasted run is cut after stripping too
      {"1" + Repeat("a", 99), "1"},              // 99 removals
      {Repeat("a", 100), "0"},                   // the hundredth removal gives up
      {Repeat("b", 150), "0"},
      {"12" + Repeat("x", 120), "0"},
  };
  for (const auto& c : cases) EXPECT_EQ(SettledMobileText(c.typed), c.settled) << c.typed;
}

TEST(RegisterRules, PasswordKeepsSixCharacters) {
  struct Case {
    std::string typed;
    std::string settled;
  } cases[] = {
      {"", ""},
      {"12345", "12345"},
      {"123456", "123456"},
      {"1234567", "123456"},  // a seventh character is cut off
      {"abcdefghij", "abcdef"},
      {Repeat("\U0001F44D\U0001F3FD", 7), Repeat("\U0001F44D\U0001F3FD", 6)},
      {Repeat("e\u0301", 6), Repeat("e\u0301", 6)},  // twelve code points, six characters
  };
  for (const auto& c : cases) EXPECT_EQ(SettledPasswordText(c.typed), c.settled) << c.typed;
}

TEST(RegisterRules, SendNeedsSevenMobileCharactersRegisterSix) {
  struct Case {
    std::string company, nick, mobile, password;
    bool send, reg;
  } cases[] = {
      {"", "", "", "", false, false},
      {"Acme", "Ann", "12345", "123456", false, false},
      {"Acme", "Ann", "123456", "123456", false, true},  // six digits: register, not send
      {"Acme", "Ann", "1234567", "123456", true, true},  // the seventh enables send
      {"Acme", "Ann", "1234567", "12345", true, false},
      {"", "Ann", "1234567", "123456", true, false},
      {"Acme", "", "1234567", "123456", true, false},
      {" ", "\U0001F600", "123456", "\U0001F600\U0001F600\U0001F600\U0001F600\U0001F600\U0001F600", false, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(SendMessageAllowed(c.mobile), c.send) << c.mobile;
    EXPECT_EQ(RegisterAllowed(c.company, c.nick, c.mobile, c.password), c.reg)
        << c.company << "|" << c.nick << "|" << c.mobile << "|" << c.password;
  }
}

TEST(RegisterRules, CountdownTitles) {
  EXPECT_EQ(signin::CountdownTitle(60), "60s");
  EXPECT_EQ(signin::CountdownTitle(1), "1s");
}

}  // namespace

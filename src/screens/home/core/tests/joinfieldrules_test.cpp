// The join screen's field rules as tables: digits only in the room number
// (a pasted 20-digit number passes and is cut to 16), the nick name's
// emoji and quotation-mark refusals and its cut before a composed
// character, the button's rule and the update results that need no prompt.
#include "screens/home/joinfieldrules.h"
#include "shell/namefieldrules.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using home::JoinUpdatePrompt;

TEST(JoinFieldRules, RoomNumberTakesDigitsOnly) {
  struct Case {
    std::u16string inserted;
    bool allowed;
  } cases[] = {
      {u"", true},       {u"0", true},       {u"12345678901234567890", true},
      {u"12a45", false}, {u" 123", false},   {u"\uFF11", false},
      {u"-1", false},    {u"\u0661", false},
  };
  for (const auto& c : cases)
    EXPECT_EQ(home::JoinRoomIDInsertionAllowed(c.inserted), c.allowed)
        << std::string(c.inserted.begin(), c.inserted.end());
  EXPECT_EQ(home::JoinCutUnits(u"12345678901234567890", home::kJoinRoomIDMaxUnits), u"1234567890123456");
  EXPECT_EQ(home::JoinCutUnits(u"1234567890123456", home::kJoinRoomIDMaxUnits), u"1234567890123456");
}

TEST(JoinFieldRules, PasswordCutNeverHalvesAPair) {
  // 15 letters and an emoji of two units: the pair at 16/17 goes whole.
  const std::u16string pwd = std::u16string(15, u'a') + u"\U0001F600" + u"b";
  EXPECT_EQ(home::JoinCutUnits(pwd, home::kJoinRoomPwdMaxUnits), std::u16string(15, u'a'));
  EXPECT_EQ(home::JoinCutUnits(std::u16string(17, u'x'), 16), std::u16string(16, u'x'));
  EXPECT_EQ(home::JoinPromptPasswordLimit(true), 16u);
  EXPECT_EQ(home::JoinPromptPasswordLimit(false), 64u);
}

TEST(JoinFieldRules, NickNameRefusals) {
  struct Case {
    std::u16string inserted;
    bool publicLogin;
    bool allowed;
  } cases[] = {
      {u"Ann", true, true},
      {u"Ann", false, true},
      {u"\U0001F600", true, false},
      {u"a\U0001F600b", false, false},
      // The nine-key placeholders are not emoji.
      {u"\u278B", true, true},
      {u"\u278B\u278C", false, true},
      {u"\u2790\u2791\u2792", true, true},
      // Quotation marks at either end: refused on a private server only.
      {u"'", false, false},
      {u"\"", false, false},
      {u"'Ann", false, false},
      {u"Ann\"", false, false},
      {u"O'Neil", false, true},
      {u"'", true, true},
      {u"\"Ann\"", true, true},
      {u"", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.inserted.begin(), c.inserted.end()) + (c.publicLogin ? " public" : " private"));
    EXPECT_EQ(home::JoinNickInsertionAllowed(c.inserted, c.publicLogin), c.allowed);
  }
}

TEST(JoinFieldRules, NickNameCutBeforeAComposedCharacter) {
  const std::u16string n19(19, u'n');
  struct Case {
    std::u16string text;
    bool publicLogin;
    std::u16string cut;
  } cases[] = {
      // 25 letters: 20 on the public service, all of them on a private one.
      {std::u16string(25, u'a'), true, std::u16string(20, u'a')},
      {std::u16string(25, u'a'), false, std::u16string(25, u'a')},
      {std::u16string(70, u'a'), false, std::u16string(63, u'a')},
      // Units 20 and 21 are one character: a surrogate pair, a letter and a
      // combining mark; both go, 19 units stay.
      {n19 + u"\U0001F600", true, n19},
      {n19 + u"e\u0301", true, n19},
      {n19 + u"e\u0301xyz", true, n19},
      // A character that ends at the limit stays.
      {std::u16string(18, u'n') + u"e\u0301" + u"x", true, std::u16string(18, u'n') + u"e\u0301"},
      {std::u16string(20, u'n'), true, std::u16string(20, u'n')},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.size());
    EXPECT_EQ(shell::CutNickName(c.text, home::JoinNickLimit(c.publicLogin)), c.cut);
  }
}

TEST(JoinFieldRules, ButtonNeedsANonZeroRoomAndANickName) {
  struct Case {
    const char* room;
    const char* nick;
    bool enabled;
  } cases[] = {
      {"0", "Ann", false}, {"00123", "Ann", true}, {"", "Ann", false}, {"000", "Ann", false},
      {"123", "", false},  {"123", " \n", false},  {"123", "A", true}, {"9999999999999999", "Ann", true},
  };
  for (const auto& c : cases) EXPECT_EQ(home::JoinButtonEnabled(c.room, c.nick), c.enabled) << c.room << "|" << c.nick;
}

TEST(JoinFieldRules, StartupTextKeys) {
  EXPECT_EQ(home::JoinStartupTextKey(5), "startupMeetingRoomWnd_StartupState_5");
  EXPECT_EQ(home::JoinStartupTextKey(12), "startupMeetingRoomWnd_StartupState_12");
}

TEST(JoinFieldRules, UpdatePromptByResult) {
  struct Case {
    const char* flag;
    const char* hasNewVersion;
    const char* optional;
    JoinUpdatePrompt prompt;
  } cases[] = {
      {"0", "0", "1", JoinUpdatePrompt::kContinue},  {"1", "1", "1", JoinUpdatePrompt::kContinue},
      {"-3", "1", "0", JoinUpdatePrompt::kContinue}, {"2x", "1", "0", JoinUpdatePrompt::kContinue},
      {"0", "1", "1", JoinUpdatePrompt::kOptional},  {"0", "1", "0", JoinUpdatePrompt::kForced},
      {"", "1", "0", JoinUpdatePrompt::kForced},     {"junk", "1", "1", JoinUpdatePrompt::kOptional},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.flag) + "/" + c.hasNewVersion + "/" + c.optional);
    const home::UpdateInformation info{
        {"flag", c.flag}, {"hasNewVersion", c.hasNewVersion}, {"optionalUpdate", c.optional}};
    EXPECT_EQ(home::JoinUpdatePromptFor(info), c.prompt);
    const home::UpdateInformation back = home::JoinWithoutNewVersion(info);
    EXPECT_EQ(back.at("hasNewVersion"), "0");
    EXPECT_EQ(back.at("flag"), c.flag);
    EXPECT_EQ(home::JoinUpdatePromptFor(back), JoinUpdatePrompt::kContinue);
  }
  EXPECT_EQ(home::JoinUpdatePromptFor({}), JoinUpdatePrompt::kContinue);
}

}  // namespace

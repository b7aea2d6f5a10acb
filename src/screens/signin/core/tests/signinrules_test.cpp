// The sign-in rules as tables: the checks before a sign-in in their order,
// the certificate date on the local calendar, the field cuts (the 33rd unit,
// a composed character or a surrogate pair across the limit), the account
// field's filter (emoji refused, the nine-key symbols taken), the first
// screen's routing and the update-check result's reading.
#include "screens/signin/signinrules.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>

namespace {

using signin::PendingRoute;
using signin::UpdatePrompt;

// The instant of a local calendar time.
std::chrono::system_clock::time_point LocalTime(int year, int month, int day, int hour, int minute, int second) {
  std::tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  t.tm_isdst = -1;
  return std::chrono::system_clock::from_time_t(std::mktime(&t));
}

TEST(SignInRules, CertificateDateIsTheFirstOfAugust2017LocalTime) {
  struct Case {
    int y, mo, d, h, mi, s;
    bool trusted;
  } cases[] = {
      {1970, 1, 2, 0, 0, 0, false}, {2016, 12, 31, 23, 59, 59, false}, {2017, 7, 31, 23, 59, 59, false},
      {2017, 8, 1, 0, 0, 0, true},  {2017, 8, 1, 0, 0, 1, true},       {2017, 9, 1, 12, 0, 0, true},
      {2018, 1, 1, 0, 0, 0, true},  {2026, 6, 15, 8, 30, 0, true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(signin::CheckHTTPSTime(LocalTime(c.y, c.mo, c.d, c.h, c.mi, c.s)), c.trusted)
        << c.y << "-" << c.mo << "-" << c.d << " " << c.h << ":" << c.mi << ":" << c.s;
}

TEST(SignInRules, CertificateDateFollowsTheLocalTimeZone) {
  // Midnight of 1 August in UTC is still 31 July in New York.
  const char* old = std::getenv("TZ");
  const std::string saved = old ? old : "";
  setenv("TZ", "America/New_York", 1);
  tzset();
  const auto utcMidnight = std::chrono::system_clock::from_time_t(1501545600);  // 2017-08-01T00:00:00Z
  EXPECT_FALSE(signin::CheckHTTPSTime(utcMidnight));
  EXPECT_TRUE(signin::CheckHTTPSTime(utcMidnight + std::chrono::hours(4)));
  if (old)
    setenv("TZ", saved.c_str(), 1);
  else
    unsetenv("TZ");
  tzset();
}

TEST(SignInRules, ChecksBeforeASignInInOrder) {
  struct Case {
    bool internet;
    std::string user, password;
    bool date;
    const char* failure;  // null: passes
  } cases[] = {
      {false, "", "", false, "noInternetTip"},
      {true, "", "", false, "UserNameEmptyMsg"},
      {true, "   ", "secret", true, "UserNameEmptyMsg"},
      {true, " \n\t", "secret", true, "UserNameEmptyMsg"},
      {true, "alice", "", false, "PasswordEmptyMsg"},
      {true, "alice", "  \n ", true, "PasswordEmptyMsg"},
      {true, "alice", "abc", false, "pwdLengthTip"},
      {true, "alice", "abc", true, "pwdLengthTip"},
      {true, "alice", "abcd", false, "HTTPSInvalidError"},
      {true, "alice", "abcd", true, nullptr},
      // Untrimmed length: blanks count.
      {true, "alice", " ab ", true, nullptr},
      // UTF-16 units: one character outside the basic plane counts twice.
      {true, "alice", "ab\xF0\x9F\x98\x80", true, nullptr},
      {true, "alice", "a\xF0\x9F\x98\x80", true, "pwdLengthTip"},
      {true, "\xE5\xBC\xA0\xE4\xB8\x89", "\xE5\xAF\x86\xE7\xA0\x81\xE5\xAF\x86\xE7\xA0\x81", true, nullptr},
  };
  for (const Case& c : cases) {
    signin::SignInInput in;
    in.internet = c.internet;
    in.userID = c.user;
    in.password = c.password;
    in.dateTrusted = c.date;
    const auto failure = signin::SignInCheckFailure(in);
    if (c.failure)
      EXPECT_EQ(failure.value_or("(passes)"), c.failure) << "user '" << c.user << "' password '" << c.password << "'";
    else
      EXPECT_FALSE(failure.has_value()) << *failure << " for user '" << c.user << "'";
  }
}

TEST(SignInRules, AccountCutKeepsComposedCharactersWhole) {
  const std::u16string a31(31, u'a');
  const std::u16string a32(32, u'a');
  struct Case {
    const char* name;
    std::u16string text;
    std::u16string cut;
  } cases[] = {
      {"32 units stay", a32, a32},
      {"the 33rd unit goes", a32 + u"b", a32},
      {"a long paste", std::u16string(80, u'x'), std::u16string(32, u'x')},
      // "e" + combining acute at 31/32: the pair is one character.
      {"composed across 32", a31 + u"e\u0301b", a31},
      {"composed before 32", std::u16string(30, u'a') + u"e\u0301bc", std::u16string(30, u'a') + u"e\u0301"},
      // A surrogate pair at units 31 and 32.
      {"surrogate pair across 32", a31 + u"\U0001F600b", a31},
      {"surrogate pair after 32", a32 + u"\U0001F600", a32},
      // A family emoji (joined pairs) from unit 28 to past 32.
      {"joined emoji across 32", std::u16string(28, u'a') + u"\U0001F468\u200D\U0001F469\u200D\U0001F467",
       std::u16string(28, u'a')},
      // A flag (two regional indicators, four units) at 30..33.
      {"flag across 32", std::u16string(30, u'a') + u"\U0001F1E8\U0001F1F3", std::u16string(30, u'a')},
      {"Chinese", std::u16string(33, u'\u4E2D'), std::u16string(32, u'\u4E2D')},
      {"empty", u"", u""},
  };
  for (const Case& c : cases) EXPECT_EQ(signin::CutAccount(c.text), c.cut) << c.name;
}

TEST(SignInRules, PasswordCutByServer) {
  const std::u16string p64(64, u'p');
  struct Case {
    const char* name;
    std::u16string text;
    bool isPublic;
    size_t length;
  } cases[] = {
      {"public 32 stay", std::u16string(32, u'p'), true, 32},
      {"public 33rd goes", std::u16string(33, u'p'), true, 32},
      {"private 33 stay", std::u16string(33, u'p'), false, 33},
      {"private 64 stay", p64, false, 64},
      {"private 65th goes", p64 + u"q", false, 64},
      // Half a pair would not survive the trip to UTF-8: the pair goes.
      {"public pair across 32", std::u16string(31, u'p') + u"\U0001F600", true, 31},
      {"private pair across 64", std::u16string(63, u'p') + u"\U0001F600", false, 63},
  };
  for (const Case& c : cases) EXPECT_EQ(signin::CutPassword(c.text, c.isPublic).size(), c.length) << c.name;
}

TEST(SignInRules, AccountFilterRefusesEmojiButTakesNineKeySymbols) {
  struct Case {
    std::u16string inserted;
    bool allowed;
  } cases[] = {
      {u"a", true},
      {u"", true},
      {u"alice@example.org", true},
      {u"\u5F20\u4E09", true},
      {u"\U0001F600", false},
      {u"a\U0001F600", false},
      {u"\u263A", false},
      {u"1\u20E3", false},
      // The nine-key keyboard's placeholders, alone or as a run of them.
      {u"\u278B", true},
      {u"\u2792", true},
      {u"\u278B\u278C\u278F", true},
      {signin::kNineKeySymbols, true},
      // Out of order they are no run of the keyboard's: emoji.
      {u"\u278C\u278B", false},
      {u"a\u278B", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(signin::AccountInsertionAllowed(c.inserted), c.allowed)
        << "insertion of " << c.inserted.size() << " units";
}

TEST(SignInRules, FirstScreenRoutesByStepAndAnonymity) {
  struct Case {
    uint64_t step;
    bool anonymous;
    PendingRoute route;
  } cases[] = {
      {0, false, PendingRoute::kNone},       {0, true, PendingRoute::kNone},    {1, false, PendingRoute::kSignIn},
      {1, true, PendingRoute::kSignIn},      {2, false, PendingRoute::kSignIn}, {2, true, PendingRoute::kJoinMeeting},
      {3, true, PendingRoute::kJoinMeeting},
  };
  for (const Case& c : cases)
    EXPECT_EQ(signin::PendingRouteFor(c.step, c.anonymous), c.route) << c.step << " " << c.anonymous;
}

TEST(SignInRules, UpdateResultReading) {
  using Info = signin::UpdateInformation;
  struct Case {
    Info info;
    UpdatePrompt prompt;
  } cases[] = {
      {{{"flag", "0"}, {"hasNewVersion", "0"}, {"optionalUpdate", "1"}}, UpdatePrompt::kContinue},
      {{{"flag", "0"}, {"hasNewVersion", "1"}, {"optionalUpdate", "1"}}, UpdatePrompt::kOptional},
      {{{"flag", "0"}, {"hasNewVersion", "1"}, {"optionalUpdate", "0"}}, UpdatePrompt::kForced},
      {{{"flag", "0"}, {"hasNewVersion", "true"}}, UpdatePrompt::kForced},
      {{{"flag", "1"}, {"hasNewVersion", "1"}, {"optionalUpdate", "1"}}, UpdatePrompt::kContinue},
      {{{"flag", "-3"}, {"hasNewVersion", "1"}}, UpdatePrompt::kContinue},
      // A flag that is missing or no number is not taken for 0.
      {{{"hasNewVersion", "1"}}, UpdatePrompt::kContinue},
      {{{"flag", "x"}, {"hasNewVersion", "1"}}, UpdatePrompt::kContinue},
      {{{"flag", "99999999999999999999999"}, {"hasNewVersion", "1"}}, UpdatePrompt::kContinue},
      {{}, UpdatePrompt::kContinue},
  };
  for (const Case& c : cases) EXPECT_EQ(signin::UpdatePromptFor(c.info), c.prompt);

  Info info{{"flag", "0"}, {"hasNewVersion", "1"}, {"newVersion", "4.2"}, {"updateUrl", "https://x.example/"}};
  const Info back = signin::WithoutNewVersion(info);
  EXPECT_FALSE(signin::UpdateTruth(back, "hasNewVersion"));
  EXPECT_EQ(back.at("newVersion"), "4.2");
  EXPECT_EQ(back.at("updateUrl"), "https://x.example/");
  EXPECT_EQ(back.size(), info.size());
}

}  // namespace

// The join's rules: the checks in their order, the room number's value,
// the login parameters and room node a join stores, the platform branch and
// the update results that let the meeting be entered.
#include "screens/home/joinrules.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>
#include <string>

namespace {

using home::JoinKind;

// Rows that fail several checks at once pin the order. With no network, no room number, no name
// and a reconnecting platform the answer is noInternetTip; with the network back it becomes the
// room number's key, then the nickname's, and the reconnecting tip comes last. A nullopt means
// that no check failed. Text made of blanks, tabs or line ends counts as empty, while " 123 "
// passes with its blanks.
TEST(JoinRules, ChecksRunInOrderAndTheFirstFailureWins) {
  struct Case {
    bool internet;
    const char* roomID;
    const char* nickName;
    bool reconnecting;
    std::optional<std::string> key;
  } cases[] = {
      {false, "", "", true, "noInternetTip"},
      {false, "123", "Ann", false, "noInternetTip"},
      {true, "", "", true, "v2_ConfIDNotEmpty"},
      {true, " \t\n", "Ann", false, "v2_ConfIDNotEmpty"},
      {true, "123", "", true, "v2_NickNameNotEmpty"},
      {true, "123", "  \n ", false, "v2_NickNameNotEmpty"},
      {true, "123", "\r\n", false, "v2_NickNameNotEmpty"},
      {true, "123", "Ann", true, "paasReconnectingTips"},
      {true, "123", "Ann", false, std::nullopt},
      {true, " 123 ", " Ann ", false, std::nullopt},
  };
  for (const auto& c : cases) {
    // The input is filled by position, so the order of these four values must follow the order of
    // the struct's fields.
    home::JoinCheckInput input{c.internet, c.roomID, c.nickName, c.reconnecting};
    EXPECT_EQ(home::JoinCheckFailure(input), c.key) << "room '" << c.roomID << "' nick '" << c.nickName << "'";
  }
}

// Leading white space and one plus sign are skipped, then digits are read up to the first other
// character, so "98x7" gives 98. Text without leading digits and negative numbers give 0. Too
// large a number stops at the maximum instead of wrapping, so the 23 nines and
// 18446744073709551615 give the same value, while one less is still exact.
TEST(JoinRules, RoomNumberValue) {
  constexpr uint64_t kMax = std::numeric_limits<uint64_t>::max();
  struct Case {
    const char* text;
    uint64_t value;
  } cases[] = {
      {"123456", 123456},
      {"  0042", 42},
      {"+7", 7},
      {"98x7", 98},
      {"", 0},
      {"abc", 0},
      {"-5", 0},
      {" - 5", 0},
      {"\n12", 12},
      {"99999999999999999999999", kMax},
      {"18446744073709551615", kMax},
      {"18446744073709551614", kMax - 1},
  };
  for (const auto& c : cases) EXPECT_EQ(home::RoomNumberValue(c.text), c.value) << c.text;
}

// The cached values differ from what is passed in, so each expectation shows whether a field was
// kept or replaced. A join by number made by URL is the one case that keeps the cached password; a
// direct join takes the typed one even with the URL flag set.
TEST(JoinRules, LoginParametersOfEachJoin) {
  bridge::LoginParamObj cached;
  cached.strRoomPassword = "from-url";
  cached.strLastNickName = "old";
  cached.strLastUserName = "kept";
  cached.nUserLoginType = 0;
  cached.bLoginWithUnRegister = false;
  struct Case {
    JoinKind kind;
    bool byUrl;
    int32_t type;
    bool unregister;
    const char* password;
  } cases[] = {
      {JoinKind::kByNumber, false, 2, true, "typed"},
      {JoinKind::kByNumber, true, 2, true, "from-url"},
      {JoinKind::kDirect, false, 1, false, "typed"},
      {JoinKind::kDirect, true, 1, false, "typed"},
  };
  for (const auto& c : cases) {
    const auto p = home::JoinLoginParam(cached, c.kind, "8801", "typed", "Ann", c.byUrl);
    EXPECT_EQ(p.nUserLoginType, c.type);
    EXPECT_EQ(p.bLoginWithUnRegister, c.unregister);
    EXPECT_EQ(p.strRoomPassword, c.password) << "by url " << c.byUrl;
    EXPECT_EQ(p.dwLoginRoomID, 8801u);
    EXPECT_EQ(p.strLastNickName, "Ann");
    // The user name is not among the join's inputs, so the cached one has to survive.
    EXPECT_EQ(p.strLastUserName, "kept");
  }
  // An empty typed password still replaces the cached one.
  EXPECT_EQ(home::JoinLoginParam(cached, JoinKind::kByNumber, "1", "", "Ann", false).strRoomPassword, "");
}

// The node is "1" for server type 2 without a set server address. Setting the address empties it
// again, as do types 0 and 1.
TEST(JoinRules, RoomNodeID) {
  struct Case {
    bool setAddress;
    uint64_t serverType;
    const char* node;
  } cases[] = {{false, 0, ""}, {false, 1, ""}, {false, 2, "1"}, {true, 2, ""}, {true, 0, ""}};
  for (const auto& c : cases) {
    bridge::LoginParamObj p;
    p.bSetServerAddr = c.setAddress;
    EXPECT_EQ(home::JoinRoomNodeID(p, c.serverType), c.node) << c.setAddress << " " << c.serverType;
  }
}

// The four calls cover every combination of the two flags, so either one alone is shown not to be
// enough.
TEST(JoinRules, PlatformBranchOnlyWhenSwitchedOnAndSignedOut) {
  EXPECT_TRUE(home::JoinTakesPlatformBranch(true, true));
  EXPECT_FALSE(home::JoinTakesPlatformBranch(true, false));
  EXPECT_FALSE(home::JoinTakesPlatformBranch(false, true));
  EXPECT_FALSE(home::JoinTakesPlatformBranch(false, false));
}

TEST(JoinRules, UpdateResultsThatLetTheMeetingBeEntered) {
  struct Case {
    std::optional<std::string> hasNewVersion;  // none: key missing
    bool enters;
  } cases[] = {
      {"0", true},   {"1", false}, {"true", false}, {"YES", false}, {"2", false},
      {"-1", false}, {"00", true}, {"", true},      {"no", true},   {std::nullopt, true},
  };
  for (const auto& c : cases) {
    home::UpdateInformation info{{"newVersion", "2.0"}, {"flag", "0"}};
    // The nullopt row leaves the key out of the map, which still lets the meeting be entered. That
    // differs from having no update information at all, checked after the loop, which refuses.
    if (c.hasNewVersion) info["hasNewVersion"] = *c.hasNewVersion;
    EXPECT_EQ(home::JoinUpdateLetsEnter(info), c.enters) << c.hasNewVersion.value_or("(missing)");
  }
  EXPECT_FALSE(home::JoinUpdateLetsEnter(std::nullopt));
}

}  // namespace

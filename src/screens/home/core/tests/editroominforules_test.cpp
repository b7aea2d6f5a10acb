// The room form's pure rules: reading typed numbers (leading integer,
// saturation instead of wrap-around), when the form may be saved, the
// record a save sends, and what the opening route's data sets.
#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "screens/home/roomformrules.h"

namespace {

using home::RoomFormFields;

// These limits are the expected results for typed numbers that reach or pass the edge of each
// width.
constexpr int64_t kMax64 = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin64 = std::numeric_limits<int64_t>::min();
constexpr int32_t kMax32 = std::numeric_limits<int32_t>::max();
constexpr int32_t kMin32 = std::numeric_limits<int32_t>::min();

// Leading blanks, line breaks and tabs are skipped, then one sign may stand directly before the
// digits, and reading stops at the first character that is no digit. Text with no digit in that
// place gives 0, so "- 7" is 0 while "+7" is 7. One past the largest value, "9223372036854775808",
// stays at kMax64.
TEST(EditRoomInfoRulesTest, TextIntegerValueReadsTheLeadingInteger) {
  struct Case {
    const char* text;
    int64_t value;
  } cases[] = {
      {"", 0},
      {"0", 0},
      {"12", 12},
      {"  42", 42},
      {"\n\t3", 3},
      {"12abc", 12},
      {"abc", 0},
      {"a12", 0},
      {"-5", -5},
      {"+7", 7},
      {"- 7", 0},
      {"007", 7},
      {"1 2", 1},
      {"9223372036854775807", kMax64},
      {"9223372036854775808", kMax64},
      {"99999999999999999999999", kMax64},
      {"-9223372036854775808", kMin64},
      {"-99999999999999999999999", kMin64},
  };
  // The quotes in the failure text make the empty and blank cases visible.
  for (const Case& c : cases) EXPECT_EQ(home::TextIntegerValue(c.text), c.value) << "'" << c.text << "'";
}

// The 32-bit reader must clamp rather than cut a 64-bit value down. "3000000000" fits in 64 bits,
// and keeping just its low 32 bits would give -1294967296 instead of kMax32.
TEST(EditRoomInfoRulesTest, TextIntValueSaturatesAt32Bits) {
  struct Case {
    const char* text;
    int32_t value;
  } cases[] = {
      {"100", 100},
      {"2147483647", kMax32},
      {"2147483648", kMax32},
      {"3000000000", kMax32},
      {"99999999999999999999999", kMax32},
      {"-2147483648", kMin32},
      {"-2147483649", kMin32},
      {"x", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(home::TextIntValue(c.text), c.value) << c.text;
}

// A name needs at least one character that is not blank, and the count must read as 1 or more, so
// "5x" passes as 5. A password matters only while its switch is on. Unlike the name, a password of
// one space is enough.
TEST(EditRoomInfoRulesTest, FormValidity) {
  // Both switches default to off, so a row about the name or the count cannot fail because of a
  // password.
  auto form = [](std::string name, std::string count, bool chair = false, std::string chairPwd = "", bool login = false,
                 std::string loginPwd = "") {
    RoomFormFields f;
    f.name = std::move(name);
    f.maxUserCount = std::move(count);
    f.isAllowToChair = chair;
    f.chairPassword = std::move(chairPwd);
    f.isEnableRoomPassword = login;
    f.roomPassword = std::move(loginPwd);
    return f;
  };
  struct Case {
    const char* what;
    RoomFormFields fields;
    bool valid;
  } cases[] = {
      {"name and count", form("Team", "10"), true},
      {"empty name", form("", "10"), false},
      {"name of spaces", form("   ", "10"), false},
      {"name of line breaks and tabs", form("\n\t \r\n", "10"), false},
      {"name of one letter", form("a", "10"), true},
      {"name with blanks around", form("  a  ", "10"), true},
      {"empty count", form("Team", ""), false},
      {"count 0", form("Team", "0"), false},
      {"count of non-digits", form("Team", "abc"), false},
      {"negative count", form("Team", "-3"), false},
      {"count 1", form("Team", "1"), true},
      {"count with a tail", form("Team", "5x"), true},
      {"chair on, no password", form("Team", "10", true, ""), false},
      {"chair on, password of one space", form("Team", "10", true, " "), true},
      {"chair off, no password", form("Team", "10", false, ""), true},
      {"login on, no password", form("Team", "10", false, "", true, ""), false},
      {"login on, password of one space", form("Team", "10", false, "", true, " "), true},
      {"both on, only the chair's set", form("Team", "10", true, "c", true, ""), false},
      {"both on and set", form("Team", "10", true, "c", true, "r"), true},
      {"passwords set while switched off", form("Team", "10", false, "c", false, "r"), true},
      {"placeholders stand as passwords",
       form("Team", "10", true, home::kRoomPasswordPlaceholder, true, home::kRoomPasswordPlaceholder), true},
      {"good passwords, bad name", form(" ", "10", true, "c", true, "r"), false},
  };
  for (const Case& c : cases) EXPECT_EQ(home::IsRoomFormValid(c.fields), c.valid) << c.what;
}

TEST(EditRoomInfoRulesTest, PlaceholderIsTwentyThreeCharacters) {
  // 8 + 1 + 4 + 1 + 4 + 1 + 4 characters, three of them outside ASCII.
  EXPECT_STREQ(home::kRoomPasswordPlaceholder, "7E52A0C4\u03a6F1A9\u31053C7D\u03bbE6B0");
  // The length is taken from a UTF-32 copy, where one element is one character. The same text in
  // UTF-8 has 27 bytes: 20 ASCII characters plus 2, 3 and 2 bytes for the others.
  EXPECT_EQ(std::u32string(U"7E52A0C4\u03a6F1A9\u31053C7D\u03bbE6B0").size(), 23u);
}

// The switches turn into 1 or 0 and the count goes through the clamping reader, so "3000000000" is
// sent as kMax32.
TEST(EditRoomInfoRulesTest, RequestRecordFromTheFields) {
  struct Case {
    const char* what;
    RoomFormFields fields;
    int32_t maxUserCount;
    int32_t isAllowToChair;
    int32_t isEnableRoomPassword;
    int32_t verifyModel;
  } cases[] = {
      {"create with both passwords", {"Room A", "25", true, "chair 1", true, "login 2", 4}, 25, 1, 1, 4},
      {"no passwords, anonymous users", {"Room B", "8", false, "", false, "", 3}, 8, 0, 0, 3},
      {"count beyond 32 bits", {"Room C", "3000000000", false, "", false, "", 3}, kMax32, 0, 0, 3},
      {"count with a tail", {"Room D", "12 people", false, "", false, "", 3}, 12, 0, 0, 3},
  };
  // Name and passwords are compared with the fields themselves, since they must pass through
  // unchanged. roomID stays 0 here; an edit gets its id outside RoomFormParam.
  for (const Case& c : cases) {
    bridge::EditRoomInfoParamObj p = home::RoomFormParam(c.fields);
    EXPECT_EQ(p.roomName, c.fields.name) << c.what;
    EXPECT_EQ(p.maxUserCount, c.maxUserCount) << c.what;
    EXPECT_EQ(p.isAllowToChair, c.isAllowToChair) << c.what;
    EXPECT_EQ(p.chairPassword, c.fields.chairPassword) << c.what;
    EXPECT_EQ(p.isEnableRoomPassword, c.isEnableRoomPassword) << c.what;
    EXPECT_EQ(p.roomPassword, c.fields.roomPassword) << c.what;
    EXPECT_EQ(p.verifyModel, c.verifyModel) << c.what;
    EXPECT_EQ(p.roomID, 0) << c.what;
  }
}

// The room id counts only when editType is 1, so editType 2 keeps its own value but leaves the id
// at 0. An id beyond 32 bits becomes 0 and is not clamped, because a clamped id would name some
// other room. Negative ids pass through. Data that breaks off gives 0 for both, even when editType
// was already complete.
TEST(EditRoomInfoRulesTest, EntranceFromRouteData) {
  struct Case {
    const char* data;
    int64_t entranceType;
    int64_t roomID;
  } cases[] = {
      {"", 0, 0},
      {"(editType:1,roomID:12)", 1, 12},
      {"(roomID:12,editType:1)", 1, 12},
      {"(editType:0,roomID:12)", 0, 0},
      {"(editType:1)", 1, 0},
      {"(roomID:12)", 0, 0},
      {"(editType:\"1\",roomID:\"77\")", 1, 77},
      {"(editType:1.0,roomID:30)", 1, 30},
      {"(editType:2,roomID:12)", 2, 0},
      {"(editType:1,roomID:5000000000)", 1, 0},
      {"(editType:1,roomID:-4)", 1, -4},
      {"not route data", 0, 0},
      {"(editType:1,roomID:", 0, 0},
  };
  for (const Case& c : cases) {
    home::RoomFormEntrance e = home::RoomFormEntranceFromData(c.data);
    EXPECT_EQ(e.entranceType, c.entranceType) << c.data;
    EXPECT_EQ(e.roomID, c.roomID) << c.data;
  }
}

}  // namespace

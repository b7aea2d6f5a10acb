// The invitation envelope and terminal-type text against texts written by
// hand, and the text helpers.
#include "onlinemanager/jsonserialization.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "onlinemanager/texthelpers.h"

namespace onlinemanager {
namespace {

// Compares field by field, the inviter's included. A field added to InviteData has to be added
// here too, or the tests below will not notice when it is lost.
bool operator==(const InviteData& a, const InviteData& b) {
  return a.inviteCode == b.inviteCode && a.roomCreateTime == b.roomCreateTime && a.roomCompanyId == b.roomCompanyId &&
         a.isForce == b.isForce && a.proxyUserId == b.proxyUserId && a.calloutType == b.calloutType &&
         a.meetingId == b.meetingId && a.inviter.userId == b.inviter.userId &&
         a.inviter.userName == b.inviter.userName && a.inviter.terminal == b.inviter.terminal;
}

// The values differ from zero and empty, so a member wrongly reset or skipped shows up.
// proxyUserId is the largest 32-bit unsigned number and meetingId lies above 2147483647, so
// reading either as signed would change it. The user name holds UTF-8 bytes outside ASCII.
InviteData Sample() {
  InviteData d;
  d.inviteCode = 884421;
  d.roomCreateTime = 1557145845;
  d.roomCompanyId = 12;
  d.isForce = true;
  d.proxyUserId = 4294967295u;
  d.calloutType = 3;
  d.meetingId = 3000000000u;
  d.inviter = {42, "\xe5\xbc\xa0\xe4\xb8\x89", "7"};
  return d;
}

// The whole text is compared, so a blank or a changed member order fails the test. The inviter's
// name is a"b\c, whose quote and backslash must each come out escaped.
TEST(JsonSerializationTest, WritesEnvelopesCompactlyInMemberOrder) {
  JsonSerialization s;
  InviteData d;
  d.inviteCode = 1;
  d.roomCreateTime = 2;
  d.roomCompanyId = 3;
  d.isForce = false;
  d.proxyUserId = 4;
  d.calloutType = 65535;
  d.meetingId = 6;
  d.inviter = {7, "a\"b\\c", "8"};
  EXPECT_EQ(s.InviteUser(d),
            R"({"version":"1.0","method":"InviteUser","params":{"inviteCode":1,"roomCreateTime":2,)"
            R"("roomCompanyId":3,"proxyUserId":4,"calloutType":65535,"meetingId":6,"isForce":false,)"
            R"("inviter":{"userId":7,"userName":"a\"b\\c","terminal":"8"}}})");
  // The terminal number is written as a text, "-3", while mode in the next envelope stays a
  // number.
  EXPECT_EQ(s.AcceptInvite(-3), R"({"version":"1.0","method":"AcceptInvite","params":{"terminal":"-3"}})");
  EXPECT_EQ(s.RejectInvite(12, 17), R"({"version":"1.0","method":"RejectInvite","params":{"terminal":"12","mode":17}})");
  // The largest unsigned value must not turn into -1.
  EXPECT_EQ(s.SerializeTerminalType(4294967295u), R"({"tt":4294967295})");
}

TEST(JsonSerializationTest, InvitationReadBackAsWritten) {
  JsonSerialization s;
  InviteData read;
  // The record starts out as default-constructed, so each value compared below has to come from
  // the text.
  s.ParseInviteUser(s.InviteUser(Sample()), read);
  EXPECT_TRUE(read == Sample());
}

TEST(JsonSerializationTest, ReadsInvitationMemberByMember) {
  const std::string head = R"({"version":"1.0","method":"InviteUser","params":)";
  struct Case {
    std::string text;
    // Each case states only how the record differs from Sample(); an empty change means that
    // parsing must leave the record as it was.
    std::function<void(InviteData&)> change;  // applied to Sample() for the expected record
  } cases[] = {
      // Not an invitation: nothing changes.
      {"", [](InviteData&) {}},
      {"{\"method\":\"InviteUser\",\"params\":{\"inviteCode\":1", [](InviteData&) {}},
      {R"({"version":"1.0","method":"AcceptInvite","params":{"inviteCode":1}})", [](InviteData&) {}},
      {R"({"method":"InviteUser","params":[1]})", [](InviteData&) {}},
      {R"({"method":"InviteUser"})", [](InviteData&) {}},
      {R"({"method":["InviteUser"],"params":{"inviteCode":1}})", [](InviteData&) {}},
      {R"({"method":"inviteuser","params":{"inviteCode":1}})", [](InviteData&) {}},
      // Members of a wrong type are skipped one by one.
      {head + R"({"inviteCode":1,"meetingId":"99","roomCompanyId":-5,"proxyUserId":4294967296,"isForce":true}})",
       [](InviteData& d) { d.inviteCode = 1; }},
      {head + R"({"calloutType":65541,"roomCreateTime":0}})",
       [](InviteData& d) {
         // calloutType keeps the low 16 bits: 65541 - 65536 = 5.
         d.calloutType = 5;
         // A time of 0 that is present counts as a value and replaces the old one.
         d.roomCreateTime = 0;
         // A missing isForce sets the field to false, whereas other missing members keep their old
         // value. That is why cases meant to leave it alone pass true.
         d.isForce = false;
       }},
      // isForce is true only when given as true.
      {head + R"({"isForce":1}})", [](InviteData& d) { d.isForce = false; }},
      {head + R"({"isForce":"true"}})", [](InviteData& d) { d.isForce = false; }},
      // Inviter texts of a wrong type become empty; its id is skipped.
      {head + R"({"isForce":true,"inviter":{"userId":"9","userName":5}}})",
       [](InviteData& d) {
         // The name is given as the number 5 and the terminal is absent, and both end up empty.
         // The id given as the text "9" is skipped, so the sample's 42 stays.
         d.inviter.userName.clear();
         d.inviter.terminal.clear();
       }},
      {head + R"({"isForce":true,"inviter":"42"}})", [](InviteData&) {}},
  };
  JsonSerialization s;
  for (const auto& c : cases) {
    // Both records are made anew for each case, so nothing carries over from the one before.
    InviteData d = Sample();
    InviteData expected = Sample();
    c.change(expected);
    EXPECT_TRUE(s.ParseInviteUser(c.text, d) == expected) << c.text;
  }
}

// A text is read up to its first non-digit, so "12x" gives 12, while a leading blank or letter
// gives 0. Negative and fractional numbers, a missing member and broken JSON give 0 as well.
// 2147483647 still fits the result; "99999999999" does not and gives 0.
TEST(JsonSerializationTest, TerminalTypeFromNumberOrLeadingDigits) {
  struct Case {
    const char* text;
    int32_t type;
  } cases[] = {
      {R"({"tt":12})", 12},         {R"({"tt":"12x"})", 12},        {R"({"tt":-3})", 0},
      {"", 0},                      {R"({"tt":"x12"})", 0},         {R"({"tt":" 12"})", 0},
      {R"({"tt":1.5})", 0},         {R"({"tt":null})", 0},          {R"({"type":12})", 0},
      {R"([{"tt":12}])", 0},        {R"({"tt":"2147483647"})", 2147483647},
      {R"({"tt":"99999999999"})", 0}, {R"({"tt":12)", 0},
  };
  JsonSerialization s;
  for (const auto& c : cases) EXPECT_EQ(s.ParseTerminalType(c.text), c.type) << c.text;
  EXPECT_EQ(s.ParseTerminalType(s.SerializeTerminalType(17)), 17);
}

// Searching goes on behind the inserted text: "aaa" with "a" turned into "aa" gives six letters
// after 3 replacements, where searching the inserted text again would not end. An empty search
// text matches nothing and leaves the text alone.
TEST(TextHelpersTest, ReplaceAllNeverSearchesItsOwnReplacement) {
  struct Case {
    std::string text, search, replacement, result;
    uint32_t count;
  } cases[] = {
      {"{abc}", "{", "", "abc}", 1},
      {"abc}", "}", "", "abc", 1},
      {"aaa", "a", "aa", "aaaaaa", 3},
      {"2019-05-06 12:30:45", ":", "-", "2019-05-06 12-30-45", 2},
      {"a::b::", "::", ":", "a:b:", 2},
      {"none here", "x", "y", "none here", 0},
      {"", "x", "y", "", 0},
      {"abc", "", "y", "abc", 0},
  };
  for (const auto& c : cases) {
    std::string text = c.text;
    EXPECT_EQ(StringReplaceAll(text, c.search, c.replacement), c.count) << c.text;
    EXPECT_EQ(text, c.result) << c.text;
  }
}

// There is one piece more than there are separators: "a-b--c" has three and gives four pieces, the
// third of them empty. An empty separator gives the whole text as one piece.
TEST(TextHelpersTest, SplitKeepsEmptyPieces) {
  using V = std::vector<std::string>;
  struct Case {
    std::string text, separator;
    V pieces;
  } cases[] = {
      {"a-b--c", "-", {"a", "b", "", "c"}},
      {"a-", "-", {"a", ""}},
      {"-", "-", {"", ""}},
      {"abc", "-", {"abc"}},
      {"2019-05-06", "-", {"2019", "05", "06"}},
      {"a::b::c", "::", {"a", "b", "c"}},
      {"abc", "", {"abc"}},
  };
  for (const auto& c : cases) {
    // Filled beforehand to show that a split replaces the old content and does not append to it.
    V out = {"old"};
    EXPECT_EQ(SplitString(c.text, c.separator, &out), c.pieces.size()) << c.text;
    EXPECT_EQ(out, c.pieces) << c.text;
  }
  V kept = {"old"};
  // An empty text gives 0 and leaves the list untouched, so a caller that reuses a list has to
  // look at the count.
  EXPECT_EQ(SplitString("", "-", &kept), 0u);
  EXPECT_EQ(kept, V{"old"});
  EXPECT_EQ(SplitString("a-b", "-", nullptr), 0u);
}

TEST(TextHelpersTest, DecimalAndGuidTexts) {
  std::string text;
  // The same text is passed again and again, so each call has to overwrite what the last one left.
  EXPECT_EQ(UIntToString(4294967295u, text), "4294967295");
  EXPECT_EQ(UIntToString(0u, text), "0");
  // Written as a subtraction because 2147483648 does not fit an int and the minus sign is applied
  // only after the number is read.
  EXPECT_EQ(IntToString(-2147483647 - 1, text), "-2147483648");
  std::wstring wide;
  EXPECT_EQ(UIntToString(305419896u, wide), L"305419896");
  // The leading zeros test the padding: 0x00ef must come out as 00ef. The first two of the eight
  // bytes form a group of their own, 0001, and the letters are lower case.
  const GUID id = {0x0123abcd, 0x00ef, 0xa1b2, {0x00, 0x01, 0xfe, 0xdc, 0xba, 0x98, 0x76, 0x0a}};
  EXPECT_EQ(GuidToString(id, text), "{0123abcd-00ef-a1b2-0001-fedcba98760a}");
}

}  // namespace
}  // namespace onlinemanager

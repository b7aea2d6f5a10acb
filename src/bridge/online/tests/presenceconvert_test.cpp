/*
 * Pins down how presence data crosses between the app's objects and the engine's records. Status
 * flags travel as decimal text in a terminal's custom info, so the first tests cover reading and
 * rewriting that text and then the in-meeting answer built on it. The conversion tests each fill
 * one side with values at the edges of 32 bits, convert, and compare field by field. Destinations
 * are often filled beforehand, to tell fields that are overwritten from fields that must survive.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "bridge/presenceconvert.h"

namespace bridge {
namespace {

// The text is parsed first and the flag tested as a bit: "5" is binary 101, so flags 1 and 4 are
// set and 2 is not. "-1" would have every bit set if its sign were accepted, so it must count as
// no flags, like empty or non-numeric text.
TEST(PresenceStatusText, FlagQueriesReadTheTextAsANonNegativeNumber) {
  struct Case {
    const char* text;
    int64_t flag;
    bool set;
  };
  const Case cases[] = {
      {"", 1, false},  {"-1", 1, false}, {"5", 1, true},  {"5", 4, true},   {"5", 2, false},
      {"1", 1, true},  {"3", 1, true},   {"2", 1, false}, {"0", 1, false},  {"abc", 1, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(c.set, PaasStatusUtilAdaptor::existWithCustomInfo(c.text, c.flag)) << c.text << " & " << c.flag;
}

// Making a flag replaces the whole text instead of merging bits: "6" becomes "1", not "7".
// Removing empties the text whatever it held. The private variants differ: remove behaves the
// same, but make answers false and leaves the text untouched.
TEST(PresenceStatusText, MakeAndRemoveRewriteTheText) {
  for (const char* before : {"", "1", "6", "junk"}) {
    std::string text = before;
    EXPECT_TRUE(PaasStatusUtilAdaptor::makeWithStatus(1, &text));
    EXPECT_EQ("1", text) << before;
    EXPECT_TRUE(PaasStatusUtilAdaptor::removeWithStatus(1, &text));
    EXPECT_EQ("", text);
    text = before;
    EXPECT_TRUE(PaasStatusUtilAdaptor::removeForPrivateWithStatus(1, &text));
    EXPECT_EQ("", text);
    text = before;
    EXPECT_FALSE(PaasStatusUtilAdaptor::makeForPrivateWithStatus(1, &text));
    EXPECT_EQ(before, text);
  }
  // The flag is written as an unsigned 32-bit number.
  std::string text;
  EXPECT_TRUE(PaasStatusUtilAdaptor::makeWithStatus(-1, &text));
  EXPECT_EQ("4294967295", text);
  // No string: nothing to write, nothing breaks.
  EXPECT_TRUE(PaasStatusUtilAdaptor::makeWithStatus(1, nullptr));
  EXPECT_TRUE(PaasStatusUtilAdaptor::removeWithStatus(1, nullptr));
}

UserTerminalInfoObj Terminal(const char* custom) {
  UserTerminalInfoObj t;
  t.customInfo = custom;
  return t;
}

// Both conditions are needed: status 0 fails even with a flagged terminal, and status 1 fails
// without one. Any flagged terminal is enough, wherever it stands in the list. Status 2 with "3"
// passes, so online is not limited to status 1, and "3" counts because its lowest bit is set.
TEST(PresenceStatusText, InMeetingNeedsAnOnlineUserWithAFlaggedTerminal) {
  struct Case {
    uint64_t status;
    std::vector<const char*> terminals;
    bool inMeeting;
  };
  const Case cases[] = {
      {0, {"1"}, false}, {1, {"", "1"}, true}, {1, {"2", "0"}, false}, {1, {}, false}, {2, {"3"}, true},
  };
  for (const Case& c : cases) {
    UserOnlineInfoObj user;
    user.status = c.status;
    for (const char* t : c.terminals) user.terminalInfos.push_back(Terminal(t));
    EXPECT_EQ(c.inMeeting, user.isInMeeting()) << c.status << "/" << c.terminals.size();
  }
}

TEST(PresenceConvert, OnlineInfoAppendsTerminalsAndWidensWithoutSign) {
  onlinemanager::UserOnlineInfo record;
  record.userId = 0x80000001u;
  record.status = -1;
  record.terminalHash = 0x1122334455667788ull;
  record.terminalInfos.push_back({"pc", 1, 1, "1"});
  record.terminalInfos.push_back({"", -2, 0, ""});
  UserOnlineInfoObj obj;
  // An entry already in the list shows that conversion appends: one old terminal plus two
  // converted ones makes three, with the old one still first.
  obj.terminalInfos.push_back(Terminal("kept"));
  obj.terminalInfos.back().mutexTerminal = "old";
  ASSERT_TRUE(ToAppUserOnlineInfo(record, &obj));
  EXPECT_EQ(static_cast<int32_t>(0x80000001u), obj.userId);
  // Status -1 widens through unsigned 32 bits, giving 0xFFFFFFFF; a sign-extending conversion
  // would fill all 64 bits.
  EXPECT_EQ(0xFFFFFFFFull, obj.status);
  EXPECT_EQ(0x1122334455667788ull, obj.terminalHash);
  ASSERT_EQ(3u, obj.terminalInfos.size());
  EXPECT_EQ("old", obj.terminalInfos[0].mutexTerminal);
  EXPECT_EQ("pc", obj.terminalInfos[1].mutexTerminal);
  EXPECT_EQ(1, obj.terminalInfos[1].terminalType);
  EXPECT_EQ(1u, obj.terminalInfos[1].status);
  EXPECT_EQ("1", obj.terminalInfos[1].customInfo);
  EXPECT_EQ(-2, obj.terminalInfos[2].terminalType);
  EXPECT_EQ("", obj.terminalInfos[2].customInfo);
  EXPECT_FALSE(ToAppUserOnlineInfo(record, nullptr));
}

TEST(PresenceConvert, InviteDataCrossesBothWaysAndEmptyTextsKeepTheObjects) {
  onlinemanager::InviteData record;
  record.inviteCode = 4000000000u;
  record.roomCreateTime = 1700000000u;
  record.roomCompanyId = 77;
  record.isForce = true;
  record.proxyUserId = 9;
  record.calloutType = 3;
  record.meetingId = 12;
  record.inviter = {1001, "Ann \xe6\x9d\x8e", "pc"};
  InviteDataObj obj;
  ASSERT_TRUE(ToAppInviteData(record, &obj));
  // 4000000000 exceeds the int32_t range, so the app sees the same bits as -294967296. Converting
  // back to unsigned restores the original number.
  EXPECT_EQ(static_cast<int32_t>(4000000000u), obj.inviteCode);
  EXPECT_EQ(1700000000, obj.roomCreateTime);
  EXPECT_EQ(77, obj.roomCompanyId);
  EXPECT_EQ(1, obj.isForce);
  EXPECT_EQ(9, obj.proxyUserId);
  EXPECT_EQ(1001, obj.inviter.userId);
  EXPECT_EQ("Ann \xe6\x9d\x8e", obj.inviter.userName);
  EXPECT_EQ("pc", obj.inviter.terminal);

  // Empty or malformed engine texts leave the app's strings alone.
  onlinemanager::InviteData bare;
  bare.inviter.userName = "";
  // These two bytes are not valid UTF-8, which makes this the malformed case, while the user name
  // above is the empty one.
  bare.inviter.terminal = "\xff\xfe";
  ASSERT_TRUE(ToAppInviteData(bare, &obj));
  EXPECT_EQ("Ann \xe6\x9d\x8e", obj.inviter.userName);
  EXPECT_EQ("pc", obj.inviter.terminal);
  // Only texts are protected: the numeric code is overwritten with 0 although the strings from the
  // first conversion remain.
  EXPECT_EQ(0, obj.inviteCode);

  InviteDataObj app;
  app.inviter = {-5, "Bob", "mobile"};
  app.inviteCode = -1;
  app.isForce = 256;  // a byte on the wire: its low byte is 0
  app.roomCompanyId = 3;
  // Starts as a copy of the filled record, so that the callout type 3 and meeting id 12 can be
  // seen to survive the conversion.
  onlinemanager::InviteData out = record;
  ASSERT_TRUE(ToEngineInviteData(&app, &out));
  EXPECT_EQ(0xFFFFFFFFu, out.inviteCode);
  EXPECT_FALSE(out.isForce);
  EXPECT_EQ(3u, out.roomCompanyId);
  // -5 keeps its bit pattern: 4294967296 - 5 is 0xFFFFFFFB.
  EXPECT_EQ(0xFFFFFFFBu, out.inviter.userId);
  EXPECT_EQ("Bob", out.inviter.userName);
  EXPECT_EQ("mobile", out.inviter.terminal);
  // Fields the app does not have stay as they were.
  EXPECT_EQ(3u, out.calloutType);
  EXPECT_EQ(12u, out.meetingId);
  EXPECT_FALSE(ToEngineInviteData(nullptr, &out));
  // A refused conversion must not touch the destination, so the code written from -1 earlier is
  // still there.
  EXPECT_EQ(0xFFFFFFFFu, out.inviteCode);
}

// Every text gets a different value, so two swapped string fields would be caught. A null source
// is refused.
TEST(PresenceConvert, LoginParametersGoToTheEngineFieldByField) {
  PaasLoginParamObj obj;
  obj.userId = 1001;
  obj.companyId = 77;
  obj.bRegisterUser = true;
  obj.terminalType = 5;
  obj.appId = "app";
  obj.token = "tok";
  obj.mutexTerminal = "pc";
  obj.deviceId = "dev";
  obj.serverAddrLink = "TCP:127.0.0.1:1;";
  onlinemanager::PaasLoginParam record;
  ASSERT_TRUE(ToEnginePaasLoginParam(&obj, &record));
  EXPECT_EQ(1001u, record.userId);
  EXPECT_EQ(77u, record.companyId);
  EXPECT_TRUE(record.bRegisterUser);
  EXPECT_EQ(5, record.terminalType);
  EXPECT_EQ("app", record.appId);
  EXPECT_EQ("tok", record.token);
  EXPECT_EQ("pc", record.mutexTerminal);
  EXPECT_EQ("dev", record.deviceId);
  EXPECT_EQ("TCP:127.0.0.1:1;", record.serverAddrLink);
  EXPECT_FALSE(ToEnginePaasLoginParam(nullptr, &record));
}

// At most 1023 bytes of each text are kept, leaving room for the terminator. Cutting the 1024-byte
// split text at 1023 would leave half a character, so the cut moves back to 1022.
TEST(PresenceConvert, ConditionTextsStayTerminatedWithinTheirBuffers) {
  struct Case {
    std::string property;
    std::string value;
    size_t propertyKept;
    size_t valueKept;
  };
  // 1022 ASCII bytes then a two-byte character: it does not fit whole.
  const std::string split = std::string(1022, 'a') + "\xc3\xa9";
  const Case cases[] = {
      {"os", "linux", 2, 5},
      {std::string(2000, 'p'), "", 1023, 0},
      {split, std::string(1023, 'v'), 1022, 1023},
  };
  for (const Case& c : cases) {
    FeatureConfigCondition condition{c.property, c.value};
    ConfigCondition record{};
    std::unique_ptr<ConfigConditionTexts> texts;
    ASSERT_TRUE(ToEngineConfigCondition(&condition, &record, &texts));
    ASSERT_TRUE(texts);
    EXPECT_EQ(texts->property, record.property);
    EXPECT_EQ(texts->value, record.value);
    // strlen only gives the expected length if the terminator sits right after the kept bytes, so
    // this checks the cut and the termination together.
    EXPECT_EQ(c.propertyKept, std::strlen(record.property));
    EXPECT_EQ(c.valueKept, std::strlen(record.value));
    EXPECT_EQ(0, std::memcmp(record.property, c.property.data(), c.propertyKept));
  }
  ConfigCondition record{};
  std::unique_ptr<ConfigConditionTexts> texts;
  // Unlike the invite and login conversions, a null source succeeds here and yields empty texts.
  // What cannot be missing is the holder for the texts, as the last check shows.
  ASSERT_TRUE(ToEngineConfigCondition(nullptr, &record, &texts));
  EXPECT_STREQ("", record.property);
  EXPECT_STREQ("", record.value);
  EXPECT_FALSE(ToEngineConfigCondition(nullptr, &record, nullptr));
}

}  // namespace
}  // namespace bridge

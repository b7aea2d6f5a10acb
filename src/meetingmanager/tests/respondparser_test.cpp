// The web API's reply readers against replies written by hand: every record
// kind with its missing, mistyped and extra members, empty and long lists,
// non-ASCII and long names, truncated JSON and garbage.
#include "meetingmanager/respondparser.h"

#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <ctime>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "meetingmanager/meetingmgrlog.h"
#include "testing/capturinglog.h"

namespace meetingmanager {
namespace {

// Texts that are no JSON object at all; every reader must take them calmly.
const std::vector<std::string>& Unreadable() {
  // Built once on first use and shared by the tests through a const reference. The text with the
  // zero byte needs its explicit length: 13 characters before the zero, the zero itself and 17
  // after it make 31. Without the length the string would end at the zero and become merely
  // another truncated reply.
  static const std::vector<std::string> texts = {
      "",
      "<html><body>502 Bad Gateway</body></html>",
      "{\"resCode\":1,\"resMessage\":\"o",  // cut in the middle of a string
      "{\"resCode\":1,\"result\":[{\"userId\":1,",
      "[1,2,3]",
      "null",
      "\"text\"",
      "42",
      "{\"resCode\":1}}",  // trailing garbage
      std::string("{\"resCode\":1,\0\"resMessage\":\"x\"}", 31),
      std::string(100000, '[') + std::string(100000, ']'),  // deeper than any stack would take
  };
  return texts;
}

// A record as the envelope check leaves it on success.
template <typename T>
T AfterEnvelope() {
  // The detail readers run on a record whose code and message are already filled, so the tests
  // start from code 1. A reader that marks a failure changes the code to -1, and one that does not
  // mark leaves the 1 visible. The other members keep their defaults.
  T r;
  r.nCode = 1;
  r.strMessage = "ok";
  return r;
}

TEST(RespondInfoTest, ReadsCodeAndMessageOnlyWhenBothHaveTheirTypes) {
  struct Case {
    const char* json;
    RespondInfo expected;
  } cases[] = {
      {R"({"resCode":1,"resMessage":"any text"})", {1, "any text"}},
      {R"({"resMessage":"bad","resCode":0,"extra":[1]})", {0, "bad"}},
      {R"({"resCode":-7,"resMessage":""})", {-7, ""}},
      {R"({"resCode":1})", {-1, "before"}},
      {R"({"resMessage":"x"})", {-1, "before"}},
      {R"({"resCode":"1","resMessage":"x"})", {-1, "before"}},
      {R"({"resCode":1.0,"resMessage":"x"})", {-1, "before"}},
      {R"({"resCode":2147483648,"resMessage":"x"})", {-1, "before"}},
      {R"({"resCode":1,"resMessage":null})", {-1, "before"}},
      {R"({"resCode":1,"resMessage":"\u5f20\u4e09 ok"})", {1, "\xe5\xbc\xa0\xe4\xb8\x89 ok"}},
  };
  for (const auto& c : cases) {
    // The starting code 5 is neither a value from the table nor -1, so a reader that simply left
    // the record alone on failure would be noticed. The text "before" shows in the same way that
    // the message was not touched.
    RespondInfo r{5, "before"};
    EXPECT_EQ(ParseRespondInfo(c.json, r), c.expected) << c.json;
  }
  // For a reply that is no object the outcome equals that of a missing member: code -1, message
  // kept. The failure text is cut to 60 characters because one of these replies is 200000
  // characters long.
  for (const auto& text : Unreadable()) {
    RespondInfo r{5, "before"};
    EXPECT_EQ(ParseRespondInfo(text, r), (RespondInfo{-1, "before"})) << text.substr(0, 60);
  }
}

// The same record is read twice, so the second call also shows that the 5000-character message is
// replaced and not appended to.
TEST(RespondInfoTest, LongMessageAndEmbeddedZeroKeptWhole) {
  const std::string message(5000, 'm');
  RespondInfo r;
  ParseRespondInfo(R"({"resCode":0,"resMessage":")" + message + "\"}", r);
  EXPECT_EQ(r.strMessage, message);
  ParseRespondInfo(R"({"resCode":0,"resMessage":"a\u0000b"})", r);
  // The length 3 is needed here as well, since the literal alone would give just "a". The JSON
  // escape for character zero must end up as a real zero byte inside the message, with the "b"
  // still behind it.
  EXPECT_EQ(r.strMessage, std::string("a\0b", 3));
}

TEST(RespondErrorInfoTest, FillsDetailsFromErrorInfoOrOAuthError) {
  using Map = std::map<std::string, std::string>;
  // Two shapes of error reply share one map. An "ErrorInfo" object wins and gives its string
  // members under their own names; the number 3 and the list in the first row are dropped.
  // Otherwise the OAuth texts are taken, and integers inside "responseInfo" are stored as decimal
  // text with a "grant_" name, so code 3 becomes grant_code "3". There a waitTime sent as text is
  // skipped.
  struct Case {
    const char* json;
    Map expected;
  } cases[] = {
      // Texts of "ErrorInfo" only; the OAuth members beside it are not read.
      {R"({"resCode":0,"resMessage":"no","ErrorInfo":{"field":"roomName","reason":"too long","count":3,"list":[]},"error":"e"})",
       {{"field", "roomName"}, {"reason", "too long"}}},
      // A key given twice keeps its first value.
      {R"({"ErrorInfo":{"a":"first","a":"second"}})", {{"a", "first"}}},
      {R"({"ErrorInfo":{}})", {}},
      // "ErrorInfo" that is no object: the OAuth reading applies.
      {R"({"ErrorInfo":"x","error":"invalid_grant"})", {{"error", "invalid_grant"}}},
      {R"({"error":"invalid_grant","error_description":"Bad credentials","error_uri":"https://x/y?a=1&b=2"})",
       {{"error", "invalid_grant"}, {"error_description", "Bad credentials"}, {"error_uri", "https://x/y?a=1&b=2"}}},
      {R"({"error":"invalid_grant","responseInfo":{"code":3,"waitTime":60}})",
       {{"error", "invalid_grant"}, {"grant_code", "3"}, {"grant_wait_time", "60"}}},
      {R"({"responseInfo":{"code":-2,"loginErrorCount":4,"waitTime":"60"}})",
       {{"grant_code", "-2"}, {"grant_error_count", "4"}}},
      {R"({"error":7,"error_description":null,"responseInfo":[1]})", {}},
  };
  for (const auto& c : cases) {
    RespondErrorInfo e;
    // Set to a nonzero value to prove that reading the reply leaves the transport result alone;
    // the reader fills just the map of details.
    e.curlCode = 22;
    ParseRespondErrorInfo(c.json, e);
    EXPECT_EQ(e.errInfo, c.expected) << c.json;
    EXPECT_EQ(e.curlCode, 22);
    EXPECT_EQ(e.timedOut, 0);
  }
  // A record with no details stays that way when the reply cannot be read, and no substitute entry
  // is put in to mark the failure.
  for (const auto& text : Unreadable()) {
    RespondErrorInfo e;
    EXPECT_TRUE(ParseRespondErrorInfo(text, e).errInfo.empty());
  }
}

TEST(RespondErrorInfoTest, KeepsDetailsAlreadyStored) {
  RespondErrorInfo e;
  // Details found earlier have priority over the reply. The key "error" is already there, so
  // "later" is ignored, while "error_uri" is new and gets added. Writing with plain assignment to
  // the map would break this.
  e.errInfo["error"] = "earlier";
  ParseRespondErrorInfo(R"({"error":"later","error_uri":"u"})", e);
  EXPECT_EQ(e.errInfo, (std::map<std::string, std::string>{{"error", "earlier"}, {"error_uri", "u"}}));
}

// The check asks for the presence of the key, not for its type, so a null value counts. This is
// looser than the reader above, which needs an object and falls back to the OAuth members
// otherwise.
TEST(RespondErrorInfoTest, HasErrorInfoLooksAtTheRootOnly) {
  EXPECT_TRUE(HasErrorInfo(R"({"resCode":0,"resMessage":"x","ErrorInfo":{}})"));
  EXPECT_TRUE(HasErrorInfo(R"({"ErrorInfo":null})"));
  EXPECT_FALSE(HasErrorInfo(R"({"result":{"ErrorInfo":{}}})"));
  for (const auto& text : Unreadable()) EXPECT_FALSE(HasErrorInfo(text));
}

// The four members are stored together or not at all. On failure the record keeps its old access
// token, type and lifetime, and the emptied refresh token is the sign that the grant failed. A
// successful reply may itself carry an empty refresh token, as the third row shows, so that sign
// alone does not tell the two apart.
TEST(RespondTokenInfoTest, StoresAllFourOrMarksAFailedGrant) {
  const std::string longToken(2000, 'T');
  // Old values that differ from those in the replies, so a partly stored grant would show up. The
  // lifetime is 64 bits wide: 9000000000 in the second row would not fit in 32. The number must be
  // written as an integer, which rules out both "3600" and 1e3.
  const RespondTokenInfo before{"old-access", "old-type", 5, "old-refresh"};
  struct Case {
    std::string json;
    RespondTokenInfo expected;
  } cases[] = {
      {R"({"access_token":"a+b/c==","token_type":"bearer","expires_in":43199,"refresh_token":"r&=1","scope":"all"})",
       {"a+b/c==", "bearer", 43199, "r&=1"}},
      {R"({"access_token":")" + longToken + R"(","token_type":"bearer","expires_in":9000000000,"refresh_token":"r"})",
       {longToken, "bearer", 9000000000LL, "r"}},
      {R"({"access_token":"a","token_type":"bearer","expires_in":-1,"refresh_token":""})", {"a", "bearer", -1, ""}},
      // Any member missing or mistyped: only refresh_token changes, to empty.
      {R"({"access_token":"a","token_type":"bearer","expires_in":"3600","refresh_token":"r"})",
       {"old-access", "old-type", 5, ""}},
      {R"({"access_token":"a","token_type":"bearer","expires_in":1e3,"refresh_token":"r"})",
       {"old-access", "old-type", 5, ""}},
      {R"({"access_token":"a","token_type":"bearer","expires_in":3600})", {"old-access", "old-type", 5, ""}},
      {R"({"error":"invalid_grant","error_description":"Bad credentials"})", {"old-access", "old-type", 5, ""}},
  };
  for (const auto& c : cases) {
    // Each row works on its own copy; reusing one record would let the tokens of an earlier row
    // pass for kept old values.
    RespondTokenInfo t = before;
    EXPECT_EQ(ParseRespondTokenInfo(c.json, t), c.expected) << c.json.substr(0, 80);
  }
  for (const auto& text : Unreadable()) {
    RespondTokenInfo t = before;
    EXPECT_EQ(ParseRespondTokenInfo(text, t), (RespondTokenInfo{"old-access", "old-type", 5, ""}));
  }
}

TEST(UserLevelTest, LevelFromTheLeadingDigitsOfText) {
  // The level arrives as text and is kept in eight bits. Leading blanks and trailing letters are
  // tolerated, text without digits gives 0, and larger values wrap: 300 - 256 = 44, and -1 becomes
  // 255. A missing member or one that is no text also gives 255, so "-1" cannot be told from "no
  // level".
  struct Case {
    const char* json;
    int level;
  } cases[] = {
      {R"({"userLevel":"3"})", 3},     {R"({"userLevel":3})", 255},       {R"({"resCode":1})", 255},
      {R"({"userLevel":"7abc"})", 7},  {R"({"userLevel":"abc"})", 0},     {R"({"userLevel":"300"})", 44},
      {R"({"userLevel":" 12"})", 12},  {R"({"userLevel":"-1"})", 255},    {R"({"userLevel":null})", 255},
      {R"({"userLevel":"99999999999999999999999"})", 255},
  };
  for (const auto& c : cases) {
    UserLevel r = AfterEnvelope<UserLevel>();
    // Starts from 9 so that the 255 of a missing level is seen to be written by the reader and is
    // not just a leftover.
    r.userLevel = 9;
    ParseUserLevel(c.json, r);
    EXPECT_EQ(r.userLevel, c.level) << c.json;
    EXPECT_EQ(r.nCode, 1);
  }
  // This reader reports failure through the level alone. The code stays 1 even when the reply is
  // no object, so callers cannot rely on the code to detect it.
  for (const auto& text : Unreadable()) {
    UserLevel r = AfterEnvelope<UserLevel>();
    EXPECT_EQ(ParseUserLevel(text, r).userLevel, 255);
    EXPECT_EQ(r.nCode, 1);
  }
}

// The two texts are independent of each other: one that is missing or mistyped stays empty and
// does not stop the other. The code turns to -1 when the reply as a whole is no object.
TEST(RemindMessageTest, StoresTextsAndMarksUnreadableReplies) {
  RemindMessage r = AfterEnvelope<RemindMessage>();
  ParseRemindMessage(R"({"resCode":1,"resMessage":"ok","remindInfo":"Expires \u660e\u5929","telephone":"400-1"})", r);
  EXPECT_EQ(r.nCode, 1);
  EXPECT_EQ(r.remindInfo, "Expires \xe6\x98\x8e\xe5\xa4\xa9");
  EXPECT_EQ(r.telephone, "400-1");
  EXPECT_EQ(r.resMessage, "");  // no reply key fills it

  RemindMessage partial = AfterEnvelope<RemindMessage>();
  ParseRemindMessage(R"({"remindInfo":5,"telephone":"1"})", partial);
  EXPECT_EQ(partial.remindInfo, "");
  EXPECT_EQ(partial.telephone, "1");

  for (const auto& text : Unreadable()) {
    RemindMessage m = AfterEnvelope<RemindMessage>();
    EXPECT_EQ(ParseRemindMessage(text, m).nCode, -1);
  }
}

// Builds an expected room. The default user id 0 stands for a reply where that member is absent or
// mistyped, as with room 13, whose "7" is text.
RoomInfo Room(int32_t id, std::string name, int32_t cur, int32_t max, int32_t userId = 0) {
  return {id, std::move(name), cur, max, userId};
}

// A room needs its id, name and both counts with the right types; the user id may be missing. Room
// 12 has no name, the id of 14 is text and one element is no object, so three of the six elements
// remain, in reply order. One incomplete room does not affect the code.
TEST(RoomListTest, ReadsRoomsInOrderSkippingIncompleteOnes) {
  const std::string longName(300, 'r');
  // The total is the server's number and not the length of the list: with 9 announced and a
  // "roomList" that is no array, the total stays 9, the list is empty and the code 1. The code
  // becomes -1 when either member is missing, or when the total is text or too large for 32 signed
  // bits, as 4294967295 is.
  struct Case {
    std::string json;
    int32_t code;
    int32_t total;
    std::vector<RoomInfo> rooms;
  } cases[] = {
      {R"({"totalCount":3,"roomList":[)"
       R"({"roomId":11,"roomName":"Daily","curUserCount":2,"maxUserCount":50,"userId":7},)"
       R"({"roomId":12,"curUserCount":0,"maxUserCount":10},)"
       R"({"roomId":13,"roomName":"\u4f1a\u8bae","curUserCount":1,"maxUserCount":5,"userId":"7"},)"
       R"("not a room",)"
       R"({"roomId":"14","roomName":"x","curUserCount":1,"maxUserCount":5},)"
       R"({"roomId":15,"roomName":")" + longName + R"(","curUserCount":-1,"maxUserCount":2147483647}]})",
       1,
       3,
       {Room(11, "Daily", 2, 50, 7), Room(13, "\xe4\xbc\x9a\xe8\xae\xae", 1, 5),
        Room(15, longName, -1, 2147483647)}},
      {R"({"totalCount":0,"roomList":[]})", 1, 0, {}},
      {R"({"totalCount":9,"roomList":{"roomId":1}})", 1, 9, {}},
      {R"({"totalCount":9,"roomList":null})", 1, 9, {}},
      {R"({"roomList":[]})", -1, 0, {}},
      {R"({"totalCount":"9","roomList":[]})", -1, 0, {}},
      {R"({"totalCount":4294967295,"roomList":[]})", -1, 0, {}},
      {R"({"totalCount":1})", -1, 0, {}},
  };
  for (const auto& c : cases) {
    RoomList r = AfterEnvelope<RoomList>();
    ParseRoomList(c.json, r);
    EXPECT_EQ(r.nCode, c.code) << c.json.substr(0, 80);
    EXPECT_EQ(r.totalCount, c.total) << c.json.substr(0, 80);
    EXPECT_EQ(r.roomList, c.rooms) << c.json.substr(0, 80);
  }
  // The record is fresh each time, so the code can only have become -1 through the reader.
  for (const auto& text : Unreadable()) {
    RoomList r = AfterEnvelope<RoomList>();
    EXPECT_EQ(ParseRoomList(text, r).nCode, -1);
  }
}

TEST(RoomDetailInfoTest, AllRequiredMembersOrNothingOfTheRoom) {
  // A complete reply that also serves as the template for the faulty ones below. The three flags
  // arrive as text and are stored as numbers from their leading digits, so "0x" gives 0.
  const char* full =
      R"({"resCode":1,"resMessage":"ok","roomInfo":{"roomId":21,"roomName":"Board","curUserCount":3,)"
      R"("maxUserCount":30,"verifyMode":"2","ifChairPwd":"1","ifRoomPwd":"0x","userRight":"chair",)"
      R"("regUserAttendURL":"https://m/r?id=21&u=1","nonRegUserAttendURL":"https://m/a","userId":8}})";
  RoomDetailInfo r = AfterEnvelope<RoomDetailInfo>();
  ParseRoomDetailInfo(full, r);
  // Starting from the same envelope values keeps the comparison of the whole record about the
  // room's own members.
  RoomDetailInfo expected = AfterEnvelope<RoomDetailInfo>();
  expected.room = Room(21, "Board", 3, 30, 8);
  expected.verifyMode = 2;
  expected.ifChairPwd = 1;
  expected.ifRoomPwd = 0;
  expected.userRight = "chair";
  expected.regUserAttendURL = "https://m/r?id=21&u=1";
  expected.nonRegUserAttendURL = "https://m/a";
  EXPECT_EQ(r, expected);

  // Each required member left out or mistyped in turn: nothing of the room is
  // stored and the code stays 1.
  const char* required[][2] = {{"\"roomId\":21", "\"roomId\":\"21\""},
                               {"\"roomName\":\"Board\"", "\"roomName\":1"},
                               {"\"curUserCount\":3", "\"curUserCount\":\"3\""},
                               {"\"maxUserCount\":30", "\"maxUserCount\":null"},
                               {"\"verifyMode\":\"2\"", "\"verifyMode\":2"},
                               {"\"ifChairPwd\":\"1\"", "\"ifChairPwd\":1"},
                               {"\"ifRoomPwd\":\"0x\"", "\"ifRoomPwd\":false"},
                               {"\"userRight\":\"chair\"", "\"userRight\":[]"}};
  for (const auto& [member, wrong] : required) {
    // Each member is tried in two ways. Putting "other" in its place removes it while keeping the
    // commas valid, and the second text keeps the name but changes the type. In both cases the
    // JSON still parses, so the failure comes from the member and not from the syntax.
    for (const std::string& replacement : {std::string("\"other\":0"), std::string(wrong)}) {
      // A new copy of the template for each attempt, so that exactly one member is wrong at a
      // time.
      std::string json = full;
      json.replace(json.find(member), std::string(member).size(), replacement);
      RoomDetailInfo d = AfterEnvelope<RoomDetailInfo>();
      EXPECT_EQ(ParseRoomDetailInfo(json, d), AfterEnvelope<RoomDetailInfo>()) << json;
    }
  }

  // Three outcomes differ here. Without "roomInfo" the code becomes -1, with a "roomInfo" that is
  // an array the record stays exactly as it was, code 1 included, and a reply that is no object
  // gives -1 again.
  RoomDetailInfo noRoom = AfterEnvelope<RoomDetailInfo>();
  EXPECT_EQ(ParseRoomDetailInfo(R"({"resCode":1})", noRoom).nCode, -1);
  RoomDetailInfo notObject = AfterEnvelope<RoomDetailInfo>();
  EXPECT_EQ(ParseRoomDetailInfo(R"({"roomInfo":[21]})", notObject), AfterEnvelope<RoomDetailInfo>());
  for (const auto& text : Unreadable()) {
    RoomDetailInfo d = AfterEnvelope<RoomDetailInfo>();
    EXPECT_EQ(ParseRoomDetailInfo(text, d).nCode, -1);
  }
}

TEST(RoomDetailInfoTest, ReplyGoesToTheLogWithSecretsMasked) {
  // Must outlive the handle set below, which points at it. The level is set by hand so that the
  // information line about the reply gets through.
  testing_support::CapturingLog log;
  log.level = LOG_INFO;
  g_meetingMgrLog = ModuleLogHandle{&log, 1};
  RoomDetailInfo r = AfterEnvelope<RoomDetailInfo>();
  // Output to the console is captured around the call to show that the reply goes to the log and
  // nowhere else on standard output. The capture has to be ended by the matching Get call before
  // other output is expected to appear again.
  testing::internal::CaptureStdout();
  ParseRoomDetailInfo(R"({"roomInfo":{"roomId":1,"password":"s3cret","chairPassword":"c#1"}})", r);
  const std::string out = testing::internal::GetCapturedStdout();
  // The handle is global, so it is put back to empty before the local log object goes out of
  // scope. This comes ahead of the ASSERT, because a failing ASSERT returns from the test and
  // would otherwise leave a dangling pointer for the tests after it.
  g_meetingMgrLog = ModuleLogHandle{};
  EXPECT_EQ(out, "");
  // ASSERT, because the next check indexes the first line.
  ASSERT_EQ(log.lines.size(), 1u);
  // The masking keeps the structure and the harmless members: the room id is still readable, while
  // both password values are replaced by the same three stars whatever their length. The room
  // itself is incomplete, which shows that the line is written even when nothing can be stored.
  EXPECT_EQ(log.lines[0], "JSON :{\"roomInfo\":{\"roomId\":1,\"password\":\"***\",\"chairPassword\":\"***\"}}.\n");
}

TEST(RoomSampleInfoTest, RoomIdFirstThenOptionalMembers) {
  // The room id acts as the gate. Without it nothing else is read and the preset company id 9
  // remains; with it the company id is first reset, so the text "77" leaves 0. The name and
  // description are optional and stay empty when mistyped. The code changes just when "roomInfo"
  // itself is absent.
  struct Case {
    const char* json;
    int32_t code, roomId, companyId;
    const char *name, *desc;
  } cases[] = {
      {R"({"roomInfo":{"roomId":5,"companyId":77,"roomName":"Sample","roomDesc":"\u00e9t\u00e9"}})", 1, 5, 77,
       "Sample", "\xc3\xa9t\xc3\xa9"},
      // companyId is reset to 0 before it is read.
      {R"({"roomInfo":{"roomId":5,"companyId":"77","roomName":3}})", 1, 5, 0, "", ""},
      {R"({"roomInfo":{"roomName":"x","companyId":1}})", 1, 0, 9, "", ""},
      {R"({"roomInfo":"5"})", 1, 0, 9, "", ""},
      {R"({"room":{"roomId":5}})", -1, 0, 9, "", ""},
  };
  for (const auto& c : cases) {
    RoomSampleInfo r = AfterEnvelope<RoomSampleInfo>();
    // A preset that appears in none of the replies separates "not reached" (9) from "reset but not
    // read" (0).
    r.companyId = 9;
    ParseRoomSampleInfo(c.json, r);
    EXPECT_EQ(r.nCode, c.code) << c.json;
    EXPECT_EQ(r.roomId, c.roomId) << c.json;
    EXPECT_EQ(r.companyId, c.companyId) << c.json;
    EXPECT_EQ(r.roomName, c.name) << c.json;
    EXPECT_EQ(r.roomDesc, c.desc) << c.json;
  }
  for (const auto& text : Unreadable()) {
    RoomSampleInfo r = AfterEnvelope<RoomSampleInfo>();
    EXPECT_EQ(ParseRoomSampleInfo(text, r).nCode, -1);
  }
}

TEST(DemoRoomInfoTest, BothMembersOrNeither) {
  // An id without a password would be of no use to the caller, so a half-filled "roomInfo" stores
  // neither part. Such a reply still keeps code 1, as does a null "roomInfo"; a caller therefore
  // has to look at the room id as well as the code.
  struct Case {
    const char* json;
    int32_t code, roomId;
    const char* password;
  } cases[] = {
      {R"({"roomInfo":{"roomId":1000,"password":"p&w=d"}})", 1, 1000, "p&w=d"},
      {R"({"roomInfo":{"roomId":1000}})", 1, 0, ""},
      {R"({"roomInfo":{"password":"p","roomId":"1000"}})", 1, 0, ""},
      {R"({"roomInfo":null})", 1, 0, ""},
      {R"({"resCode":1,"resMessage":"ok"})", -1, 0, ""},
  };
  for (const auto& c : cases) {
    DemoRoomInfo r = AfterEnvelope<DemoRoomInfo>();
    ParseDemoRoomInfo(c.json, r);
    EXPECT_EQ(r.nCode, c.code) << c.json;
    EXPECT_EQ(r.roomId, c.roomId) << c.json;
    EXPECT_EQ(r.password, c.password) << c.json;
  }
  for (const auto& text : Unreadable()) {
    DemoRoomInfo r = AfterEnvelope<DemoRoomInfo>();
    EXPECT_EQ(ParseDemoRoomInfo(text, r).nCode, -1);
  }
}

TEST(UserInfoTest, RequiredMembersMarkOptionalOnesAreSkipped) {
  // Unlike the room's flags, the level and the sex are kept as the text that was sent and not
  // turned into numbers. The user id and company id are JSON integers.
  const char* full =
      R"({"userInfo":{"userName":"li.si","password":"pw","userLevel":"2","userId":42,"telephone":"010-1",)"
      R"("mobile":"138","sex":"1","email":"l@s.cn","displayName":"\u674e\u56db","companyId":9,"address":"A 1",)"
      R"("depName":"R&D"}})";
  UserInfo r = AfterEnvelope<UserInfo>();
  ParseUserInfo(full, r);
  UserInfo expected = AfterEnvelope<UserInfo>();
  expected.userName = "li.si";
  expected.password = "pw";
  expected.userLevel = "2";
  expected.userId = 42;
  expected.telephone = "010-1";
  expected.mobile = "138";
  expected.sex = "1";
  expected.email = "l@s.cn";
  expected.displayName = "\xe6\x9d\x8e\xe5\x9b\x9b";
  expected.companyId = 9;
  expected.address = "A 1";
  expected.depName = "R&D";
  EXPECT_EQ(r, expected);

  // The smallest reply that is accepted. The six required members are present, with an empty
  // department name counting as present. The null password, the company id sent as text and the
  // numeric email are optional, so they are passed over and keep their defaults without marking
  // the record.
  UserInfo bare = AfterEnvelope<UserInfo>();
  ParseUserInfo(R"({"userInfo":{"userName":"u","userLevel":"1","userId":1,"sex":"0","displayName":"d",)"
                R"("depName":"","password":null,"companyId":"9","email":1}})",
                bare);
  EXPECT_EQ(bare.nCode, 1);
  EXPECT_EQ(bare.userName, "u");
  EXPECT_EQ(bare.password, "");
  EXPECT_EQ(bare.companyId, 0);
  EXPECT_EQ(bare.email, "");

  // The rows leave out or mistype the required members. Here a "userInfo" of the wrong type marks
  // the record, while a reply without "userInfo" keeps code 1, which is the reverse of what the
  // room readers above do.
  struct Case {
    const char* json;
    int32_t code;
  } cases[] = {
      {R"({"userInfo":{"userLevel":"1","userId":1,"sex":"0","displayName":"d","depName":""}})", -1},
      {R"({"userInfo":{"userName":"u","userLevel":1,"userId":1,"sex":"0","displayName":"d","depName":""}})", -1},
      {R"({"userInfo":{"userName":"u","userLevel":"1","userId":"1","sex":"0","displayName":"d","depName":""}})",
       -1},
      {R"({"userInfo":{"userName":"u","userLevel":"1","userId":1,"displayName":"d","depName":""}})", -1},
      {R"({"userInfo":{"userName":"u","userLevel":"1","userId":1,"sex":"0","depName":""}})", -1},
      {R"({"userInfo":{"userName":"u","userLevel":"1","userId":1,"sex":"0","displayName":"d"}})", -1},
      {R"({"userInfo":"u"})", -1},
      {R"({"user":{}})", 1},
  };
  for (const auto& c : cases) {
    UserInfo u = AfterEnvelope<UserInfo>();
    ParseUserInfo(c.json, u);
    EXPECT_EQ(u.nCode, c.code) << c.json;
    // Holds also for the rows that do contain a valid name: nothing is stored until the required
    // members have been checked, so a failed reading leaves no half-filled user.
    EXPECT_EQ(u.userName, "") << c.json;
  }
  // Text that is no object: the reading stops, the code stays.
  for (const auto& text : Unreadable()) {
    UserInfo u = AfterEnvelope<UserInfo>();
    EXPECT_EQ(ParseUserInfo(text, u), AfterEnvelope<UserInfo>());
  }
}

TEST(BindInfoTest, ItemsWithValueAndIdNeverMarks) {
  // An item needs an integer id and a text value. Item 3 fails on its numeric value and the next
  // on its missing id, and the bare 7 is no item. Item 4 stays, because an empty value is still a
  // text.
  BindInfo r = AfterEnvelope<BindInfo>();
  ParseBindInfo(R"({"items":[)"
                R"({"id":1,"bindType":2,"bindingValue":"wx-openid","thirdPartyToken":"tok"},)"
                R"({"id":2,"type":1,"bindingValue":"qq"},)"
                R"({"id":3,"bindingValue":5},)"
                R"({"bindingValue":"no id"},)"
                R"({"id":4,"type":"1","bindType":"2","bindingValue":"","thirdPartyToken":0},)"
                R"(7]})",
                r);
  // The second member is the kind of binding and can come from either key: item 1 sends it as
  // "bindType", item 2 as "type". Sent as text, as in item 4, neither is taken and the kind is 0.
  const std::vector<BindItem> expected = {{1, 2, "wx-openid", "tok"}, {2, 1, "qq", ""}, {4, 0, "", ""}};
  EXPECT_EQ(r.items, expected);
  EXPECT_EQ(r.nCode, 1);
  // An empty list, a list of the wrong type and a missing list have one outcome: the record is
  // unchanged with code 1, so the caller cannot tell them apart.
  for (const std::string text : {R"({"items":[]})", R"({"items":{}})", R"({"result":[]})"}) {
    BindInfo b = AfterEnvelope<BindInfo>();
    EXPECT_EQ(ParseBindInfo(text, b), AfterEnvelope<BindInfo>()) << text;
  }
  for (const auto& text : Unreadable()) {
    BindInfo b = AfterEnvelope<BindInfo>();
    EXPECT_EQ(ParseBindInfo(text, b), AfterEnvelope<BindInfo>());
  }
}

TEST(PaasAuthInfoTest, CredentialsAndTerminalGroupsOverDefaults) {
  // What the terminal map holds when a reply with valid credentials says nothing about the
  // terminals. The reply's numbers are laid over these entries and do not replace the map.
  const std::map<std::string, int32_t> defaults = {{"D1", 3}, {"iOS", 2}, {"Android", 2}, {"A2", 1},
                                                   {"A3", 1}, {"X3", 1},  {"V5", 1},      {"TV", 1},
                                                   {"PC", 1}, {"MAC", 1}};
  // Works on a copy, so the rows do not influence each other. A key that is not among the defaults
  // is added, as the reader does with "Web".
  auto with = [&](std::map<std::string, int32_t> changes) {
    auto m = defaults;
    for (auto& [k, v] : changes) m[k] = v;
    return m;
  };
  // The group object is accepted both inside "result" and beside it. Entries that are not integers
  // leave the default, so "PC":"2" keeps 1, while a 0 is a real value and overrides, as for "MAC".
  // Without valid credentials the map stays empty: the defaults are filled in after the id and
  // token have been found.
  struct Case {
    std::string json;
    int32_t code;
    std::string appId, token;
    std::map<std::string, int32_t> groups;
  } cases[] = {
      {R"({"result":{"appId":"app-1","token":"t=+/","exclusionGroup":{"iOS":5}}})", 1, "app-1", "t=+/",
       with({{"iOS", 5}})},
      {R"({"result":{"appId":"a","token":"t","exclusionGroup":{"Web":4,"PC":"2","MAC":0}}})", 1, "a", "t",
       with({{"Web", 4}, {"MAC", 0}})},
      {R"({"result":{"appId":"a","token":"t"},"exclusionGroup":{"TV":7}})", 1, "a", "t", with({{"TV", 7}})},
      {R"({"result":{"appId":"a","token":"t","exclusionGroup":{}}})", 1, "a", "t", defaults},
      {R"({"result":{"appId":"a","token":"t","exclusionGroup":[1]}})", 1, "a", "t", defaults},
      {R"({"result":{"appId":"a"}})", -1, "", "", {}},
      {R"({"result":{"appId":1,"token":"t"}})", -1, "", "", {}},
      {R"({"result":"a"})", -1, "", "", {}},
      {R"({"appId":"a","token":"t"})", 1, "", "", {}},
  };
  for (const auto& c : cases) {
    PaasAuthInfo r = AfterEnvelope<PaasAuthInfo>();
    ParsePaasAuthInfo(c.json, r);
    EXPECT_EQ(r.nCode, c.code) << c.json;
    EXPECT_EQ(r.appId, c.appId) << c.json;
    EXPECT_EQ(r.token, c.token) << c.json;
    EXPECT_EQ(r.terminalInfo, c.groups) << c.json;
  }
  for (const auto& text : Unreadable()) {
    PaasAuthInfo r = AfterEnvelope<PaasAuthInfo>();
    EXPECT_EQ(ParsePaasAuthInfo(text, r), AfterEnvelope<PaasAuthInfo>());
  }
}

// The local date and time that a createTime value stands for.
std::string LocalText(int32_t seconds) {
  // Widened to time_t for the library call. Converting back with the local zone makes the checks
  // independent of the machine's time zone, since the reader takes the reply's text as local time
  // too.
  const std::time_t t = seconds;
  std::tm tm{};
  localtime_r(&t, &tm);
  // The format yields 19 characters plus the terminating zero, which fits.
  char text[32];
  std::strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S", &tm);
  return text;
}

// Both arguments are raw JSON and go in unchecked, so a time must bring its own quotes, and a
// number or null can be tried as well. An empty time leaves the whole member out together with its
// comma. The room id 3000000000 is above the signed 32-bit range on purpose.
std::string InstantRoomJson(const std::string& createTime, const std::string& users) {
  return R"({"meetingName":"Stand-up \u2615","roomId":3000000000,"creatorId":42,"verifyMode":1,)"
         R"("maxUserCount":25,"meetingTemplate":2,"inviteCode":"884421",)" +
         (createTime.empty() ? std::string() : R"("createTime":)" + createTime + ",") + R"("userInfos":)" + users +
         "}";
}

// The counterpart of the JSON above. The creation time is not set, because its value depends on
// the local zone; callers fill it in or expect the default.
InstantRoomInfo ExpectedInstantRoom(std::vector<InstantUserInfo> users) {
  InstantRoomInfo room;
  room.meetingName = "Stand-up \xe2\x98\x95";
  room.roomId = 3000000000u;
  room.creatorId = 42;
  room.verifyMode = 1;
  room.maxUserCount = 25;
  room.meetingTemplate = 2;
  room.inviteCode = "884421";
  room.userInfos = std::move(users);
  return room;
}

TEST(InstantRoomDetailInfoTest, ReadsTheMeetingAndItsUsers) {
  const std::wstring longName(300, L'n');
  // Ids are unsigned here, so user -2 is skipped while 4294967295, the largest 32-bit value, is
  // kept. User 3 has no display name and is skipped too, which leaves two of four. The last
  // display name is a surrogate pair that must become one character, U+1F600.
  const std::string users = R"([{"userId":1,"userName":"zhang","displayName":"\u5f20\u4e09"},)"
                            R"({"userId":-2,"userName":"neg","displayName":"x"},)"
                            R"({"userId":3,"userName":"u3"},)"
                            R"({"userId":4294967295,"userName":")" +
                            std::string(300, 'n') + R"(","displayName":"\ud83d\ude00"}])";
  InstantRoomDetailInfo r = AfterEnvelope<InstantRoomDetailInfo>();
  ParseInstantRoomDetailInfo(R"({"resCode":1,"resMessage":"ok","result":)" +
                                 InstantRoomJson(R"("2019-05-06 12:30:45")", users) + "}",
                             r);
  InstantRoomDetailInfo expected = AfterEnvelope<InstantRoomDetailInfo>();
  // Assigning through the base class replaces the meeting's members and leaves the code and
  // message set by the line before. Assigning to the whole record would not take a plain
  // InstantRoomInfo.
  static_cast<InstantRoomInfo&>(expected) =
      ExpectedInstantRoom({{1, L"zhang", L"\u5f20\u4e09"}, {4294967295u, longName, L"\U0001F600"}});
  // Taken over from the result so that the comparison covers the other members; the time itself is
  // checked separately as local text in the last line.
  expected.createTime = r.createTime;
  EXPECT_EQ(r, expected);
  EXPECT_EQ(LocalText(r.createTime), "2019-05-06 12:30:45");
}

TEST(InstantRoomDetailInfoTest, CreateTimeNeedsSixNumbers) {
  // The six numbers must be separated as in the first two rows: a dash in place of the blank
  // before the hour is accepted, a "T" is not. Anything after the seconds, such as ".123", is
  // ignored. A date alone, an empty text or a JSON number gives 0.
  struct Case {
    const char* createTime;
    const char* local;  // null: 0
  } cases[] = {
      {R"("2019-05-06 12:30:45")", "2019-05-06 12:30:45"},
      {R"("2019-05-06-12-30-45")", "2019-05-06 12:30:45"},
      {R"("2020-02-29 23:59:59.123")", "2020-02-29 23:59:59"},
      {R"("2019-05-06")", nullptr},
      {R"("2019-05-06T12:30:45")", nullptr},
      {R"("")", nullptr},
      {"1557145845", nullptr},  // a number is not read
  };
  for (const auto& c : cases) {
    InstantRoomDetailInfo r = AfterEnvelope<InstantRoomDetailInfo>();
    ParseInstantRoomDetailInfo(R"({"result":)" + InstantRoomJson(c.createTime, "[]") + "}", r);
    // A time that cannot be read does not spoil the meeting, so the code stays 1 in every row.
    EXPECT_EQ(r.nCode, 1) << c.createTime;
    if (c.local) {
      EXPECT_EQ(LocalText(r.createTime), c.local) << c.createTime;
    } else {
      EXPECT_EQ(r.createTime, 0) << c.createTime;
    }
  }
}

TEST(InstantRoomDetailInfoTest, MissingMembersMarkAndUserListIsOptional) {
  // Built without a creation time on purpose: that member is optional and must not be what causes
  // the failures below.
  const std::string room = InstantRoomJson("", "[]");
  for (const char* member : {"\"meetingName\"", "\"roomId\"", "\"creatorId\"", "\"verifyMode\"", "\"maxUserCount\"",
                             "\"meetingTemplate\"", "\"inviteCode\"", "\"userInfos\""}) {
    std::string json = room;
    // Renaming the key keeps the JSON valid and removes exactly one member. The empty user list
    // matters, because find takes the first occurrence of the name.
    json.replace(json.find(member), std::string(member).size(), "\"renamed\"");
    InstantRoomDetailInfo r = AfterEnvelope<InstantRoomDetailInfo>();
    ParseInstantRoomDetailInfo(R"({"result":)" + json + "}", r);
    EXPECT_EQ(r.nCode, -1) << member;
    // Also true when another member than the name is missing, so the name is not stored ahead of
    // the remaining checks.
    EXPECT_EQ(r.meetingName, "") << member;
  }
  // A negative id is no unsigned number.
  std::string negative = room;
  // The 14 is the length of the text being replaced, quotes and colon included; it has to change
  // along with the id in the template.
  negative.replace(negative.find("\"creatorId\":42"), 14, "\"creatorId\":-42");
  InstantRoomDetailInfo r = AfterEnvelope<InstantRoomDetailInfo>();
  EXPECT_EQ(ParseInstantRoomDetailInfo(R"({"result":)" + negative + "}", r).nCode, -1);

  // "userInfos" of any type is enough; no list means no users.
  InstantRoomDetailInfo noUsers = AfterEnvelope<InstantRoomDetailInfo>();
  ParseInstantRoomDetailInfo(R"({"result":)" + InstantRoomJson("", "null") + "}", noUsers);
  InstantRoomDetailInfo expected = AfterEnvelope<InstantRoomDetailInfo>();
  static_cast<InstantRoomInfo&>(expected) = ExpectedInstantRoom({});
  EXPECT_EQ(noUsers, expected);

  // A "result" of the wrong type marks the record, whereas a missing "result" and a text that is
  // no object leave it untouched.
  InstantRoomDetailInfo notObject = AfterEnvelope<InstantRoomDetailInfo>();
  EXPECT_EQ(ParseInstantRoomDetailInfo(R"({"result":[1]})", notObject).nCode, -1);
  InstantRoomDetailInfo absent = AfterEnvelope<InstantRoomDetailInfo>();
  EXPECT_EQ(ParseInstantRoomDetailInfo(R"({"resCode":1})", absent), AfterEnvelope<InstantRoomDetailInfo>());
  for (const auto& text : Unreadable()) {
    InstantRoomDetailInfo d = AfterEnvelope<InstantRoomDetailInfo>();
    EXPECT_EQ(ParseInstantRoomDetailInfo(text, d), AfterEnvelope<InstantRoomDetailInfo>());
  }
}

TEST(InstantRoomListTest, KeepsEveryCompleteMeeting) {
  // One complete meeting with a time and a user, to show that the list reader fills a meeting just
  // as the single reader does.
  const std::string good = InstantRoomJson(R"("2019-05-06 12:30:45")", R"([{"userId":1,"userName":"a","displayName":"b"}])");
  std::string incomplete = InstantRoomJson("", "[]");
  // Twelve characters are the key with its two quotes. The meeting now lacks its invite code and
  // has to be dropped from the list.
  incomplete.replace(incomplete.find("\"inviteCode\""), 12, "\"code\"");
  InstantRoomList r = AfterEnvelope<InstantRoomList>();
  // Five elements go in and two come out: the first, and the last, whose user list is an object
  // and therefore counts as empty. The incomplete meeting, the number and the inner array are
  // passed over without marking the record.
  ParseInstantRoomList(R"({"result":[)" + good + "," + incomplete + ",7,[]," + InstantRoomJson("", "{}") + "]}", r);
  ASSERT_EQ(r.roomList.size(), 2u);
  EXPECT_EQ(r.nCode, 1);
  // The reply has no total and the reader does not count for itself, so callers must use the size
  // of the list.
  EXPECT_EQ(r.totalCount, 0);
  InstantRoomInfo first = ExpectedInstantRoom({{1, L"a", L"b"}});
  first.createTime = r.roomList[0].createTime;
  EXPECT_EQ(r.roomList[0], first);
  EXPECT_EQ(LocalText(r.roomList[0].createTime), "2019-05-06 12:30:45");
  EXPECT_EQ(r.roomList[1], ExpectedInstantRoom({}));

  for (const std::string text : {R"({"result":[]})", R"({"results":[]})"}) {
    InstantRoomList l = AfterEnvelope<InstantRoomList>();
    EXPECT_EQ(ParseInstantRoomList(text, l), AfterEnvelope<InstantRoomList>()) << text;
  }
  // An object in place of the array is a failure, unlike the empty or missing list just above.
  InstantRoomList notArray = AfterEnvelope<InstantRoomList>();
  EXPECT_EQ(ParseInstantRoomList(R"({"result":{}})", notArray).nCode, -1);
  for (const auto& text : Unreadable()) {
    InstantRoomList l = AfterEnvelope<InstantRoomList>();
    EXPECT_EQ(ParseInstantRoomList(text, l), AfterEnvelope<InstantRoomList>());
  }
}

// Builds an expected user. The two fixed values are members that these readers leave empty and 0,
// so the department name "Sales" in the page reply below is expected to be ignored.
OnlineUserInfo User(int32_t id, int32_t dep, std::wstring name, std::wstring display, int32_t flag) {
  return {id, dep, std::move(name), std::move(display), L"", flag, 0};
}

TEST(PageUserListTest, PageNumbersThenCompleteUsers) {
  // Unlike in the online lists further down, a user needs a department id here. User 8 has none
  // and that of user 9 is text, so both are left out. User 10 stays, since a department 0 and
  // empty names are valid values.
  PageUserList r = AfterEnvelope<PageUserList>();
  ParsePageUserList(R"({"result":{"currentPage":2,"pageSize":20,"totalRowsAmount":2147483647,"items":[)"
                    R"({"userId":7,"depId":3,"userName":"wang","displayName":"\u738b\u4e94","depName":"Sales"},)"
                    R"({"userId":8,"userName":"nodep","displayName":"x"},)"
                    R"({"userId":9,"depId":"3","userName":"strdep","displayName":"x"},)"
                    R"({"userId":10,"depId":0,"userName":"","displayName":""}]}})",
                    r);
  EXPECT_EQ(r.nCode, 1);
  EXPECT_EQ(r.currentPage, 2);
  EXPECT_EQ(r.pageSize, 20);
  EXPECT_EQ(r.totalRowsAmount, 2147483647);
  // The users of a page get the type flag 16 from the reader itself; this call has no parameter
  // for it.
  const std::vector<OnlineUserInfo> expected = {User(7, 3, L"wang", L"\u738b\u4e94", 16),
                                                User(10, 0, L"", L"", 16)};
  EXPECT_EQ(r.userList, expected);

  // The three page numbers and the presence of "items" are checked before anything is stored,
  // which is why the page is 0 in the failed rows although currentPage was valid in several of
  // them. "items" may be null, which means no users. The total 2147483648 is one above the largest
  // signed 32-bit number.
  struct Case {
    const char* json;
    int32_t code, page;
  } cases[] = {
      {R"({"result":{"currentPage":1,"pageSize":20,"totalRowsAmount":0,"items":[]}})", 1, 1},
      {R"({"result":{"currentPage":1,"pageSize":20,"totalRowsAmount":0,"items":null}})", 1, 1},
      {R"({"result":{"currentPage":1,"pageSize":20,"totalRowsAmount":0}})", -1, 0},
      {R"({"result":{"currentPage":1,"items":[],"totalRowsAmount":0}})", -1, 0},
      {R"({"result":{"currentPage":1,"pageSize":20,"totalRowsAmount":2147483648,"items":[]}})", -1, 0},
      {R"({"result":{"currentPage":"1","pageSize":20,"totalRowsAmount":0,"items":[]}})", -1, 0},
      {R"({"result":[]})", -1, 0},
      {R"({"items":[]})", 1, 0},
  };
  for (const auto& c : cases) {
    PageUserList p = AfterEnvelope<PageUserList>();
    ParsePageUserList(c.json, p);
    EXPECT_EQ(p.nCode, c.code) << c.json;
    EXPECT_EQ(p.currentPage, c.page) << c.json;
    EXPECT_TRUE(p.userList.empty()) << c.json;
  }
  for (const auto& text : Unreadable()) {
    PageUserList p = AfterEnvelope<PageUserList>();
    EXPECT_EQ(ParsePageUserList(text, p), AfterEnvelope<PageUserList>());
  }
}

// A guard against limits on the number of users or on the size of the reply. The names carry the
// index, so the last user also shows that the order is kept and nothing was shifted.
TEST(PageUserListTest, TenThousandUsersAllRead) {
  std::string json = R"({"result":{"currentPage":1,"pageSize":10000,"totalRowsAmount":10000,"items":[)";
  for (int i = 0; i < 10000; ++i) {
    if (i) json += ',';
    json += R"({"userId":)" + std::to_string(i) + R"(,"depId":1,"userName":"u)" + std::to_string(i) +
            R"(","displayName":"\u7528\u6237)" + std::to_string(i) + "\"}";
  }
  json += "]}}";
  PageUserList r = AfterEnvelope<PageUserList>();
  ParsePageUserList(json, r);
  // ASSERT protects the index 9999 in the next line.
  ASSERT_EQ(r.userList.size(), 10000u);
  EXPECT_EQ(r.userList[9999], User(9999, 1, L"u9999", L"\u7528\u6237" L"9999", 16));
}

TEST(OnlineUserListTest, UsersCarryTheCallersTypeFlag) {
  // Two of the five elements are kept. User 6 has no display name, the id 7 is text and null is no
  // user. A negative id is accepted here, in contrast to the meeting's users, and a "depId" in the
  // reply is not taken over, so user 5 is expected with department 0.
  const std::string reply = R"({"resCode":1,"resMessage":"ok","result":[)"
                            R"({"userId":5,"depId":9,"userName":"a","displayName":"\u00c5sa"},)"
                            R"({"userId":6,"userName":"b"},)"
                            R"({"userId":"7","userName":"c","displayName":"c"},)"
                            R"(null,)"
                            R"({"userId":-8,"userName":"d","displayName":"\u0000d"}]})";
  // The same reply is read with each flag, since the flag comes from the caller's request and not
  // from the reply. The second expected name begins with a zero character and thus needs its
  // length 2 spelled out.
  for (int32_t flag : {kUserTypeCollection, kUserTypeGroup, kUserTypeExternal, kUserTypeDepartment}) {
    OnlineUserList r = AfterEnvelope<OnlineUserList>();
    ParseOnlineUserList(reply, r, flag);
    const std::vector<OnlineUserInfo> expected = {User(5, 0, L"a", L"\u00c5sa", flag),
                                                  User(-8, 0, L"d", std::wstring(L"\0d", 2), flag)};
    EXPECT_EQ(r.userList, expected) << flag;
    EXPECT_EQ(r.nCode, 1);
  }
  // A single user object where the list should be gives -1. An empty list is an ordinary answer
  // and leaves the record as it was.
  OnlineUserList notArray = AfterEnvelope<OnlineUserList>();
  EXPECT_EQ(ParseOnlineUserList(R"({"result":{"userId":1}})", notArray, 1).nCode, -1);
  OnlineUserList empty = AfterEnvelope<OnlineUserList>();
  EXPECT_EQ(ParseOnlineUserList(R"({"result":[]})", empty, 1), AfterEnvelope<OnlineUserList>());
  for (const auto& text : Unreadable()) {
    OnlineUserList l = AfterEnvelope<OnlineUserList>();
    EXPECT_EQ(ParseOnlineUserList(text, l, 2), AfterEnvelope<OnlineUserList>());
  }
}

TEST(GroupListTest, TypeWordsAreExactAndUserCountOptional) {
  // A group needs an integer id, a name and a type that is text. Groups 6 and 7 fail on the type
  // and the last one on the id. An unknown word, or a known one in lower case, keeps the group but
  // gives it the unknown type. A user count sent as text is read as 0, and the total is not filled
  // from the list.
  GroupList r = AfterEnvelope<GroupList>();
  ParseGroupList(R"({"result":[)"
                 R"({"id":1,"name":"Favourites","type":"Collection","userNum":12},)"
                 R"({"id":2,"name":"\u9879\u76ee","type":"Group","userNum":"3"},)"
                 R"({"id":3,"name":"Partners","type":"External"},)"
                 R"({"id":4,"name":"lower","type":"collection","userNum":1},)"
                 R"({"id":5,"name":"other","type":"Team"},)"
                 R"({"id":6,"name":"no type"},)"
                 R"({"id":7,"name":"numeric type","type":0},)"
                 R"({"name":"no id","type":"Group"}]})",
                 r);
  EXPECT_EQ(r.nCode, 1);
  EXPECT_EQ(r.totalCount, 0);
  const std::vector<GroupInfo> expected = {{1, L"Favourites", kGroupTypeCollection, 12, {}},
                                           {2, L"\u9879\u76ee", kGroupTypeGroup, 0, {}},
                                           {3, L"Partners", kGroupTypeExternal, 0, {}},
                                           {4, L"lower", kGroupTypeUnknown, 1, {}},
                                           {5, L"other", kGroupTypeUnknown, 0, {}}};
  EXPECT_EQ(r.groupList, expected);

  GroupList notArray = AfterEnvelope<GroupList>();
  EXPECT_EQ(ParseGroupList(R"({"result":"x"})", notArray).nCode, -1);
  for (const auto& text : Unreadable()) {
    GroupList g = AfterEnvelope<GroupList>();
    EXPECT_EQ(ParseGroupList(text, g), AfterEnvelope<GroupList>());
  }
}

// Builds an expected department; left out, the last argument means one without children.
DeptNode Dept(int32_t id, std::wstring name, int32_t parent, std::vector<DeptNode> subs = {}) {
  return {id, std::move(name), parent, std::move(subs)};
}

TEST(DeptListTest, TreeInReplyOrderWithEmptyNodesForIncompleteDepartments) {
  DeptList r = AfterEnvelope<DeptList>();
  // Incomplete departments keep their place as empty nodes, in contrast to the lists above, which
  // drop such elements. Department 3 has no name, so it turns into an empty node and its child 9
  // is lost with it. The bare 17 gives an empty node too. A "subDepartments" that is no array, as
  // for department 4, means no children.
  ParseDeptList(R"({"result":{"depId":1,"depName":"Company","parentDepId":0,"subDepartments":[)"
                R"({"depId":2,"depName":"\u7814\u53d1","parentDepId":1,"subDepartments":[)"
                R"({"depId":4,"depName":"QA","parentDepId":2,"subDepartments":"none"}]},)"
                R"({"depId":3,"parentDepId":1,"subDepartments":[{"depId":9,"depName":"lost","parentDepId":3}]},)"
                R"(17,)"
                R"({"depId":5,"depName":"Sales","parentDepId":1,"subDepartments":[]}]}})",
                r);
  DeptList expected = AfterEnvelope<DeptList>();
  expected.root = Dept(1, L"Company", 0,
                       {Dept(2, L"\u7814\u53d1", 1, {Dept(4, L"QA", 2)}), DeptNode{}, DeptNode{},
                        Dept(5, L"Sales", 1)});
  EXPECT_EQ(r, expected);

  // The empty node is not tolerated at the root: there an incomplete department marks the record
  // with -1. A reply without "result" keeps its code, so a root equal to the default node can
  // occur with either code.
  struct Case {
    const char* json;
    int32_t code;
  } cases[] = {
      {R"({"result":{"depName":"C","parentDepId":0}})", -1},
      {R"({"result":{"depId":1,"parentDepId":0}})", -1},
      {R"({"result":{"depId":1,"depName":"C","parentDepId":"0"}})", -1},
      {R"({"result":[]})", -1},
      {R"({"departments":{}})", 1},
  };
  for (const auto& c : cases) {
    DeptList d = AfterEnvelope<DeptList>();
    ParseDeptList(c.json, d);
    EXPECT_EQ(d.nCode, c.code) << c.json;
    EXPECT_EQ(d.root, DeptNode{}) << c.json;
  }
  for (const auto& text : Unreadable()) {
    DeptList d = AfterEnvelope<DeptList>();
    EXPECT_EQ(ParseDeptList(text, d), AfterEnvelope<DeptList>());
  }
}

TEST(DeptListTest, DeepTreesAreReadToTheLimitWithoutExhaustingTheStack) {
  // Writes a chain in which each department has exactly one child and the innermost is an empty
  // object. For two levels that is department 0 holding department 1 holding {}. The text is built
  // and closed in loops, so making 50000 levels needs no recursion.
  auto deep = [](int levels) {
    std::string json = R"({"result":)";
    for (int i = 0; i < levels; ++i) {
      json += R"({"depId":)" + std::to_string(i) + R"(,"depName":"d","parentDepId":0,"subDepartments":[)";
    }
    json += "{}";
    for (int i = 0; i < levels; ++i) json += "]}";
    return json + "}";
  };
  // Counts the nodes that have children, going down the first child each time. That is enough for
  // the chains built above, and the loop itself uses no stack per level.
  auto depth = [](const DeptNode& root) {
    int n = 0;
    for (const DeptNode* node = &root; !node->subDepartments.empty(); node = &node->subDepartments[0]) ++n;
    return n;
  };
  DeptList within = AfterEnvelope<DeptList>();
  ParseDeptList(deep(kMaxDeptDepth), within);
  EXPECT_EQ(depth(within.root), kMaxDeptDepth);  // the last level holds the empty node

  // Far beyond the limit the reader cuts the tree and does not reject the reply: the code stays 1
  // and the depth equals that of the chain that just fits. A caller gets no sign that departments
  // are missing.
  DeptList hostile = AfterEnvelope<DeptList>();
  ParseDeptList(deep(50000), hostile);
  EXPECT_EQ(hostile.nCode, 1);
  EXPECT_EQ(depth(hostile.root), kMaxDeptDepth);
}

TEST(DeptNodeTest, ValueThatIsNoDepartmentLeavesTheNode) {
  rapidjson::Document doc;
  // Three elements for one reader: a department without a parent id, a value that is no object,
  // and a complete one without children.
  doc.Parse(R"([{"depId":1,"depName":"x"},"text",{"depId":1,"depName":"a","parentDepId":0}])");
  // A filled node with a child, so that clearing or half overwriting it would be visible.
  const DeptNode before = Dept(7, L"keep", 6, {Dept(8, L"child", 7)});
  DeptNode node = before;
  EXPECT_EQ(ParseDeptNode(doc[0], node), before);
  EXPECT_EQ(ParseDeptNode(doc[1], node), before);
  // Children are appended to those already there.
  ParseDeptNode(doc[2], node);
  // The number, name and parent are replaced, but the child that was there before remains. Reading
  // a department into a used node therefore mixes old and new children unless the caller starts
  // with an empty one.
  EXPECT_EQ(node, Dept(1, L"a", 0, {Dept(8, L"child", 7)}));
}

TEST(Utf8ToWideStringTest, ConvertsWholeTextsAndReplacesBadBytes) {
  struct Case {
    std::string utf8;
    std::wstring wide;
  } cases[] = {
      {"", L""},
      {"plain", L"plain"},
      {"\xe5\xbc\xa0\xe4\xb8\x89", L"\u5f20\u4e09"},
      {"\xf0\x9f\x98\x80!", L"\U0001F600!"},
      {std::string(1000, 'x') + "\xc3\xa9", std::wstring(1000, L'x') + L"\u00e9"},
      {"a\xff" "b", L"a\ufffd" L"b"},
      {"\xe5\xbc", L"\ufffd\ufffd"},  // a sequence cut at the end
      {"\xc3\xa9\x80\xc3\xa9", L"\u00e9\ufffd\u00e9"},
      {std::string("a\0b", 3), std::wstring(L"a\0b", 3)},
  };
  for (const auto& c : cases) {
    // Filled beforehand to show that the output is replaced, also by an empty text.
    std::wstring out = L"previous";
    // Passing a view carries the length along, so the row with the zero byte is converted whole; a
    // plain character pointer would end at the zero.
    Utf8ToWideString(std::string_view(c.utf8), &out);
    EXPECT_EQ(out, c.wide) << c.utf8;
  }
  std::wstring untouched = L"kept";
  // A null source differs from an empty one: the empty text clears the output in the table above,
  // null leaves it as it was. The cast gives the null its pointer type.
  Utf8ToWideString(static_cast<const char*>(nullptr), &untouched);
  EXPECT_EQ(untouched, L"kept");
  Utf8ToWideString("x", nullptr);  // nothing to fill, nothing done
  std::wstring longName;
  const std::string name(400, 'a');
  Utf8ToWideString(name.c_str(), &longName);
  EXPECT_EQ(longName.size(), 400u);
}

TEST(MaskJsonSecretsTest, ValuesOfSecretMembersBecomeStars) {
  // Secret members are found by a part of their name, in either case, which is why "token_type" is
  // starred as well. Numbers, true and null become bare stars without quotes, so the result is for
  // reading and not for parsing again. An object under such a name is kept and searched inside.
  // The words count as names, not as values or list elements, and a value cut off before its
  // closing quote is masked to the end.
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {R"({"password":"x"})", R"({"password":"***"})"},
      {R"({"access_token":"a.b.c","token_type":"bearer","expires_in":1})",
       R"({"access_token":"***","token_type":"***","expires_in":1})"},
      {R"({ "Refresh_Token" : "r\"q" , "n":"token"})", R"({ "Refresh_Token" : "***" , "n":"token"})"},
      {R"({"roomPwd":1234,"OauthSecret":true,"pwd":null})", R"({"roomPwd":***,"OauthSecret":***,"pwd":***})"},
      {R"({"token":{"password":"p","id":2},"list":["password"]})",
       R"({"token":{"password":"***","id":2},"list":["password"]})"},
      {R"({"name":"password","desc":"a token"})", R"({"name":"password","desc":"a token"})"},
      {R"({"password":"unterminated)", R"({"password":"***")"},
      {"not json at all", "not json at all"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(MaskJsonSecrets(c.in), c.out) << c.in;
}

TEST(ReaderThreadsTest, RepliesOfDifferentRequestsReadAtOnce) {
  // Escaped and plain characters are mixed in the names, so state shared between conversions
  // running at the same time would be likely to show up as a wrong name.
  const std::string reply = R"({"result":{"currentPage":1,"pageSize":3,"totalRowsAmount":3,"items":[)"
                            R"({"userId":1,"depId":1,"userName":"\u5f20","displayName":"\u00e9\u00e9"},)"
                            R"({"userId":2,"depId":1,"userName":"b\u4e09","displayName":"\ud83d\ude00"},)"
                            R"({"userId":3,"depId":1,"userName":"c","displayName":"\u0101"}]}})";
  // Read before the threads start, with nothing else running, and later compared against by all of
  // them without being changed.
  PageUserList reference = AfterEnvelope<PageUserList>();
  ParsePageUserList(reply, reference);
  // If the reference itself were empty, equally empty results in the threads would pass as
  // correct.
  ASSERT_EQ(reference.userList.size(), 3u);
  std::vector<std::thread> threads;
  // One counter per thread, sized before the first thread starts and not resized afterwards, so
  // the threads write to separate elements and need no lock.
  std::vector<int> mismatches(4, 0);
  for (int t = 0; t < 4; ++t) {
    // The thread's number is captured by value because the loop changes it while the threads
    // already run. The rest is captured by reference and stays alive until the joins below.
    threads.emplace_back([&, t] {
      for (int i = 0; i < 300; ++i) {
        PageUserList r = AfterEnvelope<PageUserList>();
        // Mismatches are counted here and checked once in the main thread, which keeps a broken
        // reader from printing up to 1200 failures from four threads at once.
        if (!(ParsePageUserList(reply, r) == reference)) ++mismatches[t];
      }
    });
  }
  // The joins must come before the counters are read, and before the reply and the reference go
  // out of scope.
  for (auto& th : threads) th.join();
  EXPECT_EQ(mismatches, std::vector<int>(4, 0));
}

}  // namespace
}  // namespace meetingmanager

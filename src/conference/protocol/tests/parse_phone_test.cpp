/*
 * Feeds phone command texts to the parser and compares the callbacks that come out with lists of
 * text lines. Most tests wrap a text with PlainFrame, pass it to ConfMsgParser::ProcessMsg and
 * read the calls from a sink that turns every callback into a string. One test goes past the
 * parser and hands a parsed element to confparse::ParsePhoneFamily, to see which command ids that
 * function claims. Another captures the log while the parser runs, because the number is written
 * there in a shortened form but reaches the callback whole.
 */
#include <gtest/gtest.h>
#include <tinyxml.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "conference/calluserinfo.h"
#include "conference/confeventcallback.h"
#include "conference/confmsgparser.h"
#include "conference/confparse.h"
#include "testing/conffixtures.h"
#include "testing/conflogcapture.h"

namespace {

using CaptureLog = testing_support::ConfLogCapture;

// Writes a list as [number:id:status,...]. An empty list gives "[]", which keeps a reported empty
// list apart from a missing callback.
std::string Users(const std::vector<CallUserInfo>& users) {
  std::string out = "[";
  for (const CallUserInfo& u : users) {
    // The string starts with the bracket, so a length above 1 means that an entry has already been
    // written and a comma is due.
    if (out.size() > 1) out += ",";
    out += u.strPhoneNumber + ":" + std::to_string(u.dwVirtualUserID) + ":" + std::to_string(u.callStatus);
  }
  return out + "]";
}

// Writes each phone callback as one line of text.
class RecordingSink : public IConfEventCallback {
 public:
  std::vector<std::string> calls;

  void OnCallInvitationRep(int32_t result, const std::vector<CallUserInfo>& users) override {
    calls.push_back("Invitation(" + std::to_string(result) + "," + Users(users) + ")");
  }
  void OnCallInvitationRepEx(int32_t result, const std::vector<CallUserInfo>& users) override {
    calls.push_back("InvitationEx(" + std::to_string(result) + "," + Users(users) + ")");
  }
  void OnHangupRep(int32_t result, const CallUserInfo& user) override {
    // The single user is wrapped in a one-element list, so hang-up lines have the same form as the
    // list callbacks.
    calls.push_back("Hangup(" + std::to_string(result) + "," + Users({user}) + ")");
  }
  void OnHangupRepEx(int32_t result, const CallUserInfo& user) override {
    calls.push_back("HangupEx(" + std::to_string(result) + "," + Users({user}) + ")");
  }
  void OnCallStatusNotify(int32_t state, const char* number) override {
    // The number is appended as a C string and must therefore not be null.
    calls.push_back("Status(" + std::to_string(state) + "," + number + ")");
  }
  void OnCallStatusNotifyEx(int32_t state, int32_t cause, const char* number) override {
    calls.push_back("StatusEx(" + std::to_string(state) + "," + std::to_string(cause) + "," + number + ")");
  }
  void OnCallListRep(int32_t result, const std::vector<CallUserInfo>& users) override {
    calls.push_back("List(" + std::to_string(result) + "," + Users(users) + ")");
  }
  void OnCallListRepEx(int32_t result, const std::vector<CallUserInfo>& users) override {
    calls.push_back("ListEx(" + std::to_string(result) + "," + Users(users) + ")");
  }
  void OnInvitationCodeReq(const char* code) override { calls.push_back(std::string("Code(") + code + ")"); }
};

// One command text and the exact calls it must cause, in order. An empty expected list means that
// the command is dropped without any callback.
struct ParseCase {
  const char* name;
  const char* text;
  std::vector<std::string> expected;
};

// CallType picks the callback: 1 or absent the plain form, 2 the Ex form, and 3 neither. An absent
// result, state or cause reads as -1. Invitation and hang-up entries carry status 800, while list
// entries are translated: state 1 gives 802, 2 gives 801 and 3 gives 804. States 0 and 4 or a
// missing state drop the entry, so five entries with states 1, 2, 3, 4, 0 leave three. Empty lists
// differ by command: 6742 still reports one, 6747 does not.
const ParseCase kCases[] = {
    // Call invitation reply (6742).
    {"invitation type 1",
     R"(<cmd id="6742"><OprResult val="0" /><ReqCallInfo><CalleeUserID val="5" /><CalleeNum val="1380" /></ReqCallInfo>)"
     R"(<ReqCallInfo><CalleeUserID val="6" /><CalleeNum val="200" /></ReqCallInfo><CallType val="1" /></cmd>)",
     {"Invitation(0,[1380:5:800,200:6:800])"}},
    {"invitation type 2 reaches only the Ex form",
     R"(<cmd id="6742"><OprResult val="4097" /><ReqCallInfo><CalleeUserID val="5" /><CalleeNum val="1380" /></ReqCallInfo>)"
     R"(<CallType val="2" /></cmd>)",
     {"InvitationEx(4097,[1380:5:800])"}},
    {"invitation without CallType is type 1, without OprResult -1",
     R"(<cmd id="6742"><ReqCallInfo><CalleeUserID val="5" /><CalleeNum val="1380" /></ReqCallInfo></cmd>)",
     {"Invitation(-1,[1380:5:800])"}},
    {"invitation entries lacking a field are skipped, empty list still reported",
     R"(<cmd id="6742"><OprResult val="0" /><ReqCallInfo><CalleeNum val="1380" /></ReqCallInfo>)"
     R"(<ReqCallInfo><CalleeUserID val="6" /></ReqCallInfo></cmd>)",
     {"Invitation(0,[])"}},
    {"invitation user id in its negative 32-bit form",
     R"(<cmd id="6742"><OprResult val="0" /><ReqCallInfo><CalleeUserID val="-1" /><CalleeNum val="9" /></ReqCallInfo></cmd>)",
     {"Invitation(0,[9:4294967295:800])"}},
    {"invitation unknown call type reaches nothing",
     R"(<cmd id="6742"><OprResult val="0" /><CallType val="3" /></cmd>)", {}},

    // Hang-up reply (6744).
    {"hangup type 1", R"(<cmd id="6744"><OprResult val="0" /><CalleeNum val="1380" /><CallType val="1" /></cmd>)",
     {"Hangup(0,[1380:0:800])"}},
    {"hangup type 2", R"(<cmd id="6744"><CalleeNum val="1380" /><CallType val="2" /></cmd>)",
     {"HangupEx(-1,[1380:0:800])"}},
    {"hangup without number dropped", R"(<cmd id="6744"><OprResult val="0" /><CallType val="1" /></cmd>)", {}},

    // Call state (6745).
    {"status type 1",
     R"(<cmd id="6745"><CallState val="5" /><ReleaseCause val="16" /><CalleeNum val="1380" /></cmd>)",
     {"Status(5,1380)"}},
    {"status type 2 carries the release cause",
     R"(<cmd id="6745"><CallState val="5" /><ReleaseCause val="16" /><CalleeNum val="1380" /><CallType val="2" /></cmd>)",
     {"StatusEx(5,16,1380)"}},
    {"status defaults", R"(<cmd id="6745"><CalleeNum val="1380" /><CallType val="2" /></cmd>)",
     {"StatusEx(-1,-1,1380)"}},
    {"status with empty number reports nothing",
     R"(<cmd id="6745"><CallState val="5" /><CalleeNum val="" /></cmd>)", {}},
    {"status without number reports nothing", R"(<cmd id="6745"><CallState val="5" /></cmd>)", {}},

    // Call list reply (6747).
    {"list maps the states",
     R"(<cmd id="6747"><OprResult val="0" />)"
     R"(<CallInfo><CalleeNum val="a" /><CalleeUserID val="1" /><CallState val="1" /></CallInfo>)"
     R"(<CallInfo><CalleeNum val="b" /><CalleeUserID val="2" /><CallState val="2" /></CallInfo>)"
     R"(<CallInfo><CalleeNum val="c" /><CalleeUserID val="3" /><CallState val="3" /></CallInfo>)"
     R"(<CallInfo><CalleeNum val="d" /><CalleeUserID val="4" /><CallState val="4" /></CallInfo>)"
     R"(<CallInfo><CalleeNum val="e" /><CalleeUserID val="5" /><CallState val="0" /></CallInfo></cmd>)",
     {"List(0,[a:1:802,b:2:801,c:3:804])"}},
    {"list type 2",
     R"(<cmd id="6747"><OprResult val="0" /><CallInfo><CalleeNum val="a" /><CalleeUserID val="1" /><CallState val="2" /></CallInfo>)"
     R"(<CallType val="2" /></cmd>)",
     {"ListEx(0,[a:1:801])"}},
    {"list whose only entry has state 4 reports nothing",
     R"(<cmd id="6747"><OprResult val="0" /><CallInfo><CalleeNum val="a" /><CalleeUserID val="1" /><CallState val="4" /></CallInfo></cmd>)",
     {}},
    {"list entry without CallState does not inherit the one before",
     R"(<cmd id="6747"><OprResult val="0" />)"
     R"(<CallInfo><CalleeNum val="a" /><CalleeUserID val="1" /><CallState val="1" /></CallInfo>)"
     R"(<CallInfo><CalleeNum val="b" /><CalleeUserID val="2" /></CallInfo></cmd>)",
     {"List(0,[a:1:802])"}},
    {"list entries lacking number or id skipped",
     R"(<cmd id="6747"><CallInfo><CalleeUserID val="1" /><CallState val="1" /></CallInfo>)"
     R"(<CallInfo><CalleeNum val="b" /><CallState val="1" /></CallInfo></cmd>)",
     {}},

    // Invitation code (6634).
    {"invitation code", R"(<cmd id="6634"><InviteCode val="AB12" /></cmd>)", {"Code(AB12)"}},
    {"empty invitation code reports nothing", R"(<cmd id="6634"><InviteCode val="" /></cmd>)", {}},
    {"missing invitation code reports nothing", R"(<cmd id="6634" />)", {}},
};

using testing_support::PlainFrame;

TEST(ParsePhoneTest, RepliesReachTheCallbacksOfTheirCallType) {
  // One parser serves the whole table, so something remembered from an earlier command would show
  // in a later case.
  ConfMsgParser parser;
  for (const ParseCase& c : kCases) {
    SCOPED_TRACE(c.name);
    // A new sink per case starts with an empty call list; a shared one would carry earlier calls
    // into the comparison.
    RecordingSink sink;
    const std::vector<uint8_t> frame = PlainFrame(c.text);
    parser.ProcessMsg(1, frame.data(), static_cast<uint32_t>(frame.size()), &sink);
    EXPECT_EQ(sink.calls, c.expected);
  }
}

// The return value tells whether the id belongs to the phone commands, not whether anything was
// reported: an empty 6744 is claimed although it causes no call. The ids in between, such as 6743,
// must be left to others.
TEST(ParsePhoneTest, FamilyClaimsOnlyItsOwnIds) {
  // One sink collects the calls of all the texts, so the check after the loop also covers the ids
  // that are not claimed.
  RecordingSink sink;
  const std::pair<const char*, bool> cases[] = {
      {R"(<cmd id="6634" />)", true},  {R"(<cmd id="6742" />)", true},  {R"(<cmd id="6744" />)", true},
      {R"(<cmd id="6745" />)", true},  {R"(<cmd id="6747" />)", true},  {R"(<cmd id="6741" />)", false},
      {R"(<cmd id="6743" />)", false}, {R"(<cmd id="6746" />)", false}, {R"(<cmd id="6601" />)", false},
  };
  for (const auto& [text, own] : cases) {
    SCOPED_TRACE(text);
    TiXmlDocument doc;
    doc.Parse(text);
    TiXmlElement* cmd = doc.RootElement();
    // RootElement gives null for a text without a root element, and the lines below dereference
    // the pointer, so the test has to stop here.
    ASSERT_NE(cmd, nullptr);
    // Stays 0 if the attribute cannot be read as a number, as TinyXML then leaves the variable
    // alone.
    int id = 0;
    cmd->Attribute("id", &id);
    confparse::ParseContext ctx;
    ctx.cmdId = static_cast<uint16_t>(id);
    // Points into doc, so the document has to live until ParsePhoneFamily returns.
    ctx.cmd = cmd;
    ctx.text = text;
    ctx.sink = &sink;
    EXPECT_EQ(confparse::ParsePhoneFamily(ctx), own);
  }
  // The 6742 reply without entries is still reported; nothing else is.
  EXPECT_EQ(sink.calls, std::vector<std::string>{"Invitation(-1,[])"});
}

// Covers both sides of the same command: what goes into the log and what goes to the callback.
TEST(ParsePhoneTest, CallStateIsLoggedWithTheNumberCut) {
  // Declared first so that the capture is in place before the parser writes anything.
  CaptureLog log;
  ConfMsgParser parser;
  RecordingSink sink;
  // The first text leaves out CallType and the second ReleaseCause, so the log lines also show the
  // defaults 1 and -1.
  for (const char* text :
       {R"(<cmd id="6745"><CallState val="5" /><ReleaseCause val="16" /><CalleeNum val="13800138000" /></cmd>)",
        R"(<cmd id="6745"><CallState val="2" /><CalleeNum val="" /><CallType val="2" /></cmd>)"}) {
    const std::vector<uint8_t> frame = PlainFrame(text);
    parser.ProcessMsg(1, frame.data(), static_cast<uint32_t>(frame.size()), &sink);
  }
  // The first three digits stay and the other eight become stars, so a log line can be matched to
  // a call without giving the number.
  EXPECT_TRUE(log.Contains(
      "ConfMsgParser::ParseCallStatueNotify:CallState:5,ReleaseCause:16,calltype:1,strCallNum:138********.\n"));
  // An empty number reports nothing but is still logged.
  EXPECT_TRUE(log.Contains("ConfMsgParser::ParseCallStatueNotify:CallState:2,ReleaseCause:-1,calltype:2,strCallNum:"));
  // Looks through everything captured, since another log line written for the same command could
  // also contain the whole number.
  EXPECT_FALSE(log.Contains("13800138000"));
  // The callback gets the unmasked number; masking it before the call would break the receiver.
  // The second text has an empty number and adds no call.
  EXPECT_EQ(sink.calls, std::vector<std::string>{"Status(5,13800138000)"});
}

// Uses numbers beyond the integer range, text where a number belongs, an element without val and a
// very long phone number.
TEST(ParsePhoneTest, HostileTextsAreHarmless) {
  ConfMsgParser parser;
  // 20000 digits, far longer than a phone number, to catch a copy into a buffer of fixed size.
  const std::string longNumber(20000, '9');
  const std::string cases[] = {
      R"(<cmd id="6745"><CallState val="99999999999999999999" /><CalleeNum val=")" + longNumber + R"(" /></cmd>)",
      R"(<cmd id="6747"><CallInfo><CalleeNum val="a" /><CalleeUserID val="99999999999999999999999" />)"
      R"(<CallState val="1" /></CallInfo></cmd>)",
      R"(<cmd id="6742"><ReqCallInfo><CalleeUserID val="x" /><CalleeNum val="1" /></ReqCallInfo><CallType val="abc" /></cmd>)",
      R"(<cmd id="6744"><CalleeNum /></cmd>)",
  };
  for (const std::string& text : cases) {
    RecordingSink sink;
    const std::vector<uint8_t> frame = PlainFrame(text);
    parser.ProcessMsg(1, frame.data(), static_cast<uint32_t>(frame.size()), &sink);
    // Only the number of calls is bounded. What an unreadable or overflowing number turns into is
    // left open, so a case may be dropped or reported once.
    EXPECT_LE(sink.calls.size(), 1u);
  }
}

}  // namespace

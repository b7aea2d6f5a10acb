// The parser's frame handling, dispatch, and the entrance and front-server
// replies, fed through ProcessMsg as frames.
#include "conference/confmsgparser.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "conference/confeventcallback.h"
#include "conference/frontrecords.h"
#include "conference/joinstage.h"
#include "testing/conffixtures.h"

namespace {

// The values are unsigned, so an unset id shows up as 4294967295 and not as -1.
std::string U(uint32_t v) { return std::to_string(v); }

// Records every call it sees as one line of text, and the join-stage ends.
class RecordingSink : public IConfEventCallback, public IJoinStageRecorder {
 public:
  // Callbacks and stage ends share one list, so a comparison also checks their order, for example
  // End(5,0) before UserLogin.
  std::vector<std::string> calls;

  // No expected list below contains a Begin, so one recorded while parsing would fail the
  // comparison.
  void Begin(int stage) override { calls.push_back("Begin(" + std::to_string(stage) + ")"); }
  void End(int stage, int32_t result) override {
    calls.push_back("End(" + std::to_string(stage) + "," + std::to_string(result) + ")");
  }

  // The address is recorded as received and as stored in info; the stored one is cut after the
  // first double slash, and kept whole if there is none. A resolve of "3:x,,y" becomes key 3 with
  // x, an empty text and y. "0:z", "5:" and a text without a colon are dropped, while key -2 is
  // kept. Reading stops at a resolve without val, so later ones are lost.
  void OnEntranceConfigRep(const char* platform, const char* addr,
                           const EntranceConfigInfo& info) override {
    // Both pointers are null when the command lacks the field, and a std::string must not be built
    // from a null pointer.
    std::string s = "Entrance(" + std::string(platform ? platform : "null") + "," +
                    (addr ? addr : "null") + "," + info.ConfigCenterAddr + ",";
    for (const auto& r : info.Resolves) {
      s += "[" + std::to_string(r.Key) + ":";
      for (size_t i = 0; i < r.Values.size(); ++i) s += (i ? "|" : "") + r.Values[i];
      s += "]";
    }
    calls.push_back(s + ")");
  }
  // Success needs LocalNodeID: without it neither the stage end nor this call comes. A missing
  // LocalUserID leaves 4294967295. On failure the record stays empty even if the command carries
  // both fields, and a missing Result is read as -1.
  void OnFrontUserLoginRep(int32_t result, const FrontUserLoginInfo& info) override {
    calls.push_back("UserLogin(" + std::to_string(result) + "," + U(info.LocalUserID) + "," +
                    info.LocalNodeID + ")");
  }
  // IsTopNode 2 counts as top; 0 or a missing element does not. That flag and RoomNodeID are
  // repeated in each room, and absent numbers become 0. Unlike the user login, a success without
  // RoomNodeID still ends the stage, but this call is not made.
  void OnFrontRoomListRep(int32_t result, const std::vector<FrontRoomInfo>& rooms,
                          bool top) override {
    std::string s = "RoomList(" + std::to_string(result) + "," + (top ? "top" : "-");
    for (const auto& r : rooms) {
      s += ",[" + r.RoomNodeID + "|" + r.Name + "|" + U(r.RoomAppID) + "|" + U(r.MaxUserCount) +
           "|" + U(r.CurUserCount) + "|" + U(r.RoomID) + "|" + (r.TopNode ? "1" : "0") + "]";
    }
    calls.push_back(s + ")");
  }
  // A UserRight of 259 arrives as 3, which is 259 - 256. A missing RealRoomID takes the value of
  // RoomID, so 100 appears twice. A Server without SrvName is skipped, which leaves a1 and a3 out
  // of three. On failure both room ids stay 4294967295 and the token stays empty.
  void OnFrontRoomLoginRep(int32_t result, const FrontRoomLoginInfo& i) override {
    std::string s = "RoomLogin(" + std::to_string(result) + "," + U(i.RoomID) + "," +
                    U(i.RealRoomID) + "," + U(i.RoomUserID) + "," + U(i.RoomVerifyMode) + "," +
                    U(i.Flag) + "," + U(i.UserRight) + "," + i.RoomNodeID + "," +
                    i.RoomSrvNodeID + "," + i.Token;
    for (const auto& srv : i.Servers) s += ",[" + srv.SrvAddr + "|" + srv.SrvName + "]";
    calls.push_back(s + ")");
  }
  // Command 30009 leads here and needs no fields, so the tests on bad frames and nesting use it as
  // a probe: this call means that the frame was accepted.
  void OnFrontRoomLogoutRep() override { calls.push_back("RoomLogout()"); }
  void OnFrontUserLogoutRep() override { calls.push_back("UserLogout()"); }
  void OnUserEnter(const std::vector<RoomUserInfo>& users) override {
    calls.push_back("UserEnter(" + std::to_string(users.size()) + ")");
  }
  void OnSilentNotify() override { calls.push_back("Silent()"); }
};

using testing_support::PlainFrame;

class ParserTest : public ::testing::Test {
 protected:
  // The recorder is static and is given the address of a fixture member, so TearDown has to clear
  // it before the sink is destroyed.
  void SetUp() override { JoinStageTimer::SetRecorder(&sink); }
  void TearDown() override { JoinStageTimer::SetRecorder(nullptr); }

  // The list is cleared first and returned as a copy, so a result holds what this one frame caused
  // and survives the next Feed.
  std::vector<std::string> Feed(const std::string& text) {
    sink.calls.clear();
    const std::vector<uint8_t> frame = PlainFrame(text);
    parser.ProcessMsg(7, frame.data(), static_cast<uint32_t>(frame.size()), &sink);
    return sink.calls;
  }

  RecordingSink sink;
  // One parser serves all rows of a table, so a row also shows that nothing is left over from the
  // one before.
  ConfMsgParser parser;
};

// The expected list is complete and in call order; an empty one means that the command must cause
// no call at all.
struct Case {
  const char* name;
  const char* xml;
  std::vector<std::string> expected;
};

TEST_F(ParserTest, FrontFamilyTable) {
  // Stages 5, 6 and 7 end with the user login, room list and room login replies. In the last row
  // the id is cut to 16 bits: 95545 - 65536 = 30009, the room logout.
  const std::vector<Case> cases = {
      {"entrance full",
       R"(<cmd id="1100"><PlatformType val="kvp"/><ConfigCenterAddr val="https://a.b//c:80"/>)"
       R"(<ConfigCenterResolve val="3:x,,y"/><ConfigCenterResolve val="0:z"/>)"
       R"(<ConfigCenterResolve val="nocolon"/><ConfigCenterResolve val="5:"/>)"
       R"(<ConfigCenterResolve val="7:q"/></cmd>)",
       {"Entrance(kvp,https://a.b//c:80,a.b//c:80,[3:x||y][7:q])"}},
      {"entrance without fields", R"(<cmd id="1100"/>)", {"Entrance(null,null,,)"}},
      {"entrance address without slashes", R"(<cmd id="1100"><ConfigCenterAddr val="host:1"/></cmd>)",
       {"Entrance(null,host:1,host:1,)"}},
      {"entrance resolve stops at an element without val",
       R"(<cmd id="1100"><ConfigCenterResolve/><ConfigCenterResolve val="4:a"/></cmd>)",
       {"Entrance(null,null,,)"}},
      {"entrance trailing comma keeps an empty text",
       R"(<cmd id="1100"><ConfigCenterResolve val="-2:a,"/></cmd>)", {"Entrance(null,null,,[-2:a|])"}},
      {"user login success",
       R"(<cmd id="30001"><Result val="0"/><LocalNodeID val="n1"/><LocalUserID val="77"/></cmd>)",
       {"End(5,0)", "UserLogin(0,77,n1)"}},
      {"user login success without user id",
       R"(<cmd id="30001"><Result val="0"/><LocalNodeID val="n1"/></cmd>)",
       {"End(5,0)", "UserLogin(0,4294967295,n1)"}},
      {"user login success without node id is dropped",
       R"(<cmd id="30001"><Result val="0"/><LocalUserID val="77"/></cmd>)", {}},
      {"user login failure carries an empty record",
       R"(<cmd id="30001"><Result val="12"/><LocalNodeID val="n1"/><LocalUserID val="77"/></cmd>)",
       {"End(5,12)", "UserLogin(12,4294967295,)"}},
      {"user login without result", R"(<cmd id="30001"/>)", {"End(5,-1)", "UserLogin(-1,4294967295,)"}},
      {"room list",
       R"(<cmd id="30003"><Result val="0"/><RoomNodeID val="rn"/><IsTopNode val="2"/>)"
       R"(<RoomInfo><Name val="A"/><RoomAppID val="1"/><MaxUserCount val="50"/>)"
       R"(<CurUserCount val="3"/><RoomID val="-1"/></RoomInfo><RoomInfo><Name val="B"/></RoomInfo></cmd>)",
       {"End(6,0)", "RoomList(0,top,[rn|A|1|50|3|4294967295|1],[rn|B|0|0|0|0|1])"}},
      {"room list not top without IsTopNode",
       R"(<cmd id="30003"><Result val="0"/><RoomNodeID val="rn"/></cmd>)", {"End(6,0)", "RoomList(0,-)"}},
      {"room list IsTopNode 0", R"(<cmd id="30003"><Result val="0"/><RoomNodeID val="rn"/><IsTopNode val="0"/></cmd>)",
       {"End(6,0)", "RoomList(0,-)"}},
      {"room list without node id: stage ends, nothing called",
       R"(<cmd id="30003"><Result val="0"/><RoomInfo><Name val="A"/></RoomInfo></cmd>)", {"End(6,0)"}},
      {"room list failure", R"(<cmd id="30003"><Result val="9"/><RoomNodeID val="rn"/></cmd>)",
       {"End(6,9)", "RoomList(9,-)"}},
      {"room login full",
       R"(<cmd id="30005"><Result val="0"/><RoomNodeID val="rn"/><RoomID val="100"/>)"
       R"(<RealRoomID val="200"/><UserRight val="259"/><RoomVerifyMode val="2"/><RoomUserID val="5"/>)"
       R"(<RoomSrvNodeID val="sn"/><Token val="tk"/><Server><SrvAddr val="a1"/><SrvName val="s1"/></Server>)"
       R"(<Server><SrvAddr val="a2"/></Server><Server><SrvAddr val="a3"/><SrvName val="s3"/></Server></cmd>)",
       {"End(7,0)", "RoomLogin(0,100,200,5,2,1,3,rn,sn,tk,[a1|s1],[a3|s3])"}},
      {"room login without RealRoomID and verify mode",
       R"(<cmd id="30005"><Result val="0"/><RoomID val="100"/></cmd>)",
       {"End(7,0)", "RoomLogin(0,100,100,0,1,1,0,,,)"}},
      {"room login failure keeps defaults",
       R"(<cmd id="30005"><Result val="4"/><RoomID val="100"/><Token val="tk"/></cmd>)",
       {"End(7,4)", "RoomLogin(4,4294967295,4294967295,0,1,1,0,,,)"}},
      {"room logout", R"(<cmd id="30009"/>)", {"RoomLogout()"}},
      {"user logout", R"(<cmd id="30011"><Result val="0"/></cmd>)", {"UserLogout()"}},
      {"6621 is ignored", R"(<cmd id="6621"><Result val="0"/></cmd>)", {}},
      {"30002 is ignored", R"(<cmd id="30002"/>)", {}},
      {"an id above 16 bits wraps to its low 16 bits", R"(<cmd id="95545"/>)", {"RoomLogout()"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Feed(c.xml), c.expected) << c.name;
  }
}

TEST_F(ParserTest, BadFramesAreDroppedWithoutCalls) {
  // Each level takes 7 characters, so 20000 levels make about 140000, which is over the 65535 text
  // limit as well as the nesting limit. The exact nesting edge is tested separately below.
  const std::string deep = [] {
    std::string s = R"(<cmd id="30009">)";
    for (int i = 0; i < 20000; ++i) s += "<a>";
    for (int i = 0; i < 20000; ++i) s += "</a>";
    return s + "</cmd>";
  }();
  // Apart from the missing id and the empty text, the cases carry id 30009, so accepting one would
  // show up as RoomLogout().
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"not well-formed", R"(<cmd id="30009"><Result val="0"></cmd>)"},
      {"unterminated", R"(<cmd id="30009")"},
      {"wrong root element", R"(<msg id="30009"/>)"},
      {"xml declaration in front", R"(<?xml version="1.0"?><cmd id="30009"/>)"},
      {"no id attribute", R"(<cmd><Result val="0"/></cmd>)"},
      {"empty text", ""},
      {"deep nesting", deep},
  };
  for (const auto& [name, text] : cases) {
    EXPECT_TRUE(Feed(text).empty()) << name;
  }
}

TEST_F(ParserTest, NestingLimitCountsOnlyElements) {
  // The cmd element is level 1 and inner goes inside the deepest a, so nested(3, many) puts the
  // elements of many on level 4.
  auto nested = [](int depth, const std::string& inner) {
    std::string s = R"(<cmd id="30009">)";
    for (int i = 1; i < depth; ++i) s += "<a>";
    s += inner;
    for (int i = 1; i < depth; ++i) s += "</a>";
    return s + "</cmd>";
  };
  EXPECT_EQ(Feed(nested(ConfMsgParser::kMaxNesting, "")), std::vector<std::string>{"RoomLogout()"});
  EXPECT_TRUE(Feed(nested(ConfMsgParser::kMaxNesting + 1, "")).empty());
  // Self-closed elements and markup inside values and comments add no depth.
  std::string many;
  // A depth count that ended a tag at the > inside quotes, or took the tags in the comment for
  // elements, could climb with each repetition. The 500 repetitions add 19500 characters, so the
  // text stays under the length limit.
  for (int i = 0; i < 500; ++i) many += R"(<b val="x>"/><c v='>y'/><!-- <a><a> -->)";
  EXPECT_EQ(Feed(nested(3, many)), std::vector<std::string>{"RoomLogout()"});
}

TEST_F(ParserTest, RawFrameErrors) {
  // Feed wraps its text through PlainFrame, so these frames are written out as bytes and handed to
  // ProcessMsg directly.
  const std::vector<std::pair<const char*, std::vector<uint8_t>>> cases = {
      {"flag only", {0}},
      {"unknown flag", {2, '<', 'c', 'm', 'd', ' ', 'i', 'd', '=', '"', '1', '"', '/', '>'}},
      {"zlib flag with garbage", {1, 0x11, 0x22, 0x33, 0x44}},
  };
  for (const auto& [name, frame] : cases) {
    sink.calls.clear();
    parser.ProcessMsg(1, frame.data(), static_cast<uint32_t>(frame.size()), &sink);
    EXPECT_TRUE(sink.calls.empty()) << name;
  }
  sink.calls.clear();
  // The length claims 10 bytes behind a null pointer, so the pointer has to be checked before the
  // flag byte is read.
  parser.ProcessMsg(1, nullptr, 10, &sink);
  EXPECT_TRUE(sink.calls.empty());
}

TEST_F(ParserTest, NullSinkIsRefusedAndLastSinkIsKept) {
  // The command is valid, so the null sink is the reason for the refusal. Before a real sink was
  // seen CurrentSink stays null; afterwards a null one must not replace it.
  const std::vector<uint8_t> frame = PlainFrame(R"(<cmd id="30009"/>)");
  parser.ProcessMsg(1, frame.data(), static_cast<uint32_t>(frame.size()), nullptr);
  EXPECT_EQ(parser.CurrentSink(), nullptr);
  parser.ProcessMsg(1, frame.data(), static_cast<uint32_t>(frame.size()), &sink);
  EXPECT_EQ(parser.CurrentSink(), &sink);
  parser.ProcessMsg(1, frame.data(), static_cast<uint32_t>(frame.size()), nullptr);
  EXPECT_EQ(parser.CurrentSink(), &sink);
}

TEST_F(ParserTest, CompressedFrameIsDispatched) {
  std::string text = R"(<cmd id="30005"><Result val="0"/><RoomID val="1"/>)";
  // A Server takes 59 characters, so 40 of them give 2360, far over the threshold. The asserts
  // below make sure the frame really is compressed, since a plain one would not test inflating.
  for (int i = 0; i < 40; ++i) text += R"(<Server><SrvAddr val="addr"/><SrvName val="name"/></Server>)";
  text += "</cmd>";
  ASSERT_GT(text.size(), ConfMsgFrameCodec::kCompressThreshold);
  ConfMsgFrameCodec codec;
  codec.Init(1);
  const uint8_t* frame = nullptr;
  uint32_t len = 0;
  ASSERT_TRUE(codec.EncodeFrame(text.data(), static_cast<uint32_t>(text.size()), &frame, &len));
  ASSERT_EQ(frame[0], ConfMsgFrameCodec::kFlagZlib);
  sink.calls.clear();
  parser.ProcessMsg(3, frame, len, &sink);
  ASSERT_EQ(sink.calls.size(), 2u);
  EXPECT_EQ(sink.calls[0], "End(7,0)");
  // Searching backwards from position 0 is a prefix test, so just the first of the 40 servers is
  // compared. The second 1 is RealRoomID taken from RoomID.
  EXPECT_EQ(sink.calls[1].rfind("RoomLogin(0,1,1,0,1,1,0,,,,[addr|name]", 0), 0u);
}

TEST_F(ParserTest, AbsurdNumbersAndLongTextsDoNotBreakReading) {
  // 60000 characters plus the markup stay under the 65535 limit, so the node id has to arrive
  // uncut.
  const std::string longText(60000, 'x');
  const auto calls = Feed(R"(<cmd id="30001"><Result val="0"/><LocalNodeID val=")" + longText +
                          R"("/><LocalUserID val="99999999999999999999"/></cmd>)");
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[1].rfind("UserLogin(0,", 0), 0u);
  // The recorded line ends with LocalNodeID and a bracket, so the tail compared is the text length
  // plus one.
  EXPECT_EQ(calls[1].substr(calls[1].size() - longText.size() - 1), longText + ")");
}

TEST_F(ParserTest, DecodeAndParseGivesTheCommandElement) {
  const std::vector<uint8_t> frame = PlainFrame(R"(<cmd id="6612" ver="1.0"><Text val="hi"/></cmd>)");
  // The old name and attribute must be gone after parsing, which shows that the element is
  // replaced and not added to.
  TiXmlElement element("old");
  element.SetAttribute("stale", "1");
  ASSERT_TRUE(parser.DecodeAndParse(frame.data(), static_cast<uint32_t>(frame.size()), &element));
  EXPECT_EQ(element.ValueStr(), "cmd");
  EXPECT_EQ(element.Attribute("stale"), nullptr);
  ASSERT_NE(element.FirstChildElement("Text"), nullptr);
  const std::vector<uint8_t> bad = PlainFrame(R"(<msg id="1"/>)");
  EXPECT_FALSE(parser.DecodeAndParse(bad.data(), static_cast<uint32_t>(bad.size()), &element));
}

// A sink that overrides nothing takes every command without effect.
TEST(ParserDefaults, BareSinkAcceptsEveryFamily) {
  // The interface can be instantiated, so its callbacks have default bodies. The fixture's
  // TearDown clears the recorder, so replies that end a stage run here without the fixture's sink.
  IConfEventCallback bare;
  ConfMsgParser parser;
  const char* texts[] = {
      R"(<cmd id="1100"/>)", R"(<cmd id="30001"><Result val="0"/><LocalNodeID val="n"/></cmd>)",
      R"(<cmd id="30003"/>)", R"(<cmd id="30005"/>)", R"(<cmd id="6601"><Result val="0"/></cmd>)",
      R"(<cmd id="6602"/>)", R"(<cmd id="6603"/>)", R"(<cmd id="6628"/>)",
      R"(<cmd id="6612"><SrcUserID val="1"/><DstUserID val="2"/><Text val="t"/></cmd>)",
      R"(<cmd id="6613"><Mode val="1"/></cmd>)", R"(<cmd id="6614"/>)", R"(<cmd id="6700"/>)",
      R"(<cmd id="6745"/>)"};
  for (const char* t : texts) {
    const std::vector<uint8_t> frame = PlainFrame(t);
    parser.ProcessMsg(0, frame.data(), static_cast<uint32_t>(frame.size()), &bare);
  }
  EXPECT_TRUE(bare.IsPictureAttribEnabled());
}

}  // namespace

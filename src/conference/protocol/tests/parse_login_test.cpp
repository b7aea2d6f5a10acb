// The room login reply and the user and department lists, fed as frames
// through the parser.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <string>
#include <tuple>
#include <vector>

#include "conference/confeventcallback.h"
#include "conference/confmsgparser.h"
#include "conference/frontrecords.h"
#include "conference/joinstage.h"
#include "conference/roomuserinfo.h"

namespace {

std::string U(uint32_t v) { return std::to_string(v); }

// Flattens a user record into one line, so that a single string comparison covers many fields and
// a mismatch shows in the test output. Audio, video and private talk are appended just when
// present; a line that ends at "cr" therefore also proves that none of them was set.
std::string UserLine(const RoomUserInfo& u) {
  std::string s = U(u.dwUserID) + " sn" + U(u.dwShortNumber) + " seat" + U(u.nSeatList) + " r" +
                  U(u.bUserRight) + " l" + U(u.bUserLevel) + " " + u.strUserName + "/" +
                  u.strNickName + " ds" + U(u.bDataState) + " vnc" + U(u.bVNCState) + " va" +
                  U(u.bVNCAudioID) + " t" + U(u.TerminalType) + " ut" + U(u.bUserType) + " chat" +
                  U(u.bEnableChat) + " inv" + U(u.bEnableOnlineInvitation) + " buy" +
                  U(u.dwBuyServer) + " cr" + U(u.bCallRight);
  if (u.audioChannel.bHasAudio) {
    s += " audio" + U(u.audioChannel.bID) + ":" + U(u.audioChannel.bState) + ":" +
         u.audioChannel.strName;
  }
  // The expected strings list id 1 before id 2, so they rely on the order in which the channel map
  // is walked.
  for (const auto& [id, ch] : u.vclMgr.GetChannelMap()) {
    s += " video" + U(id) + ":" + U(ch.bState) + ":" + ch.strName;
  }
  // Either field alone is enough to print the talk part, so a half-filled private talk would show
  // up as a mismatch.
  if (u.dwPrivateTalkDstUserID != 0 || u.bPrivateTalkState != 0) {
    s += " talk" + U(u.dwPrivateTalkDstUserID) + ":" + U(u.bPrivateTalkState);
  }
  return s;
}

// Plays two roles at once: receiver of the parser's callbacks and recorder of the join stages.
// Both write to the same calls list, which is what lets a test check that the stage ends before
// the login reply is delivered.
class Sink : public IConfEventCallback, public IJoinStageRecorder {
 public:
  // Feed empties this list before each frame. The login fields below are not emptied; they keep
  // the values of the last OnLoginRep.
  std::vector<std::string> calls;
  // The last login reply's records.
  int loginCount = 0;
  int32_t result = 0;
  std::vector<ConfNodeInfo> nodes, depts;
  RoomInfo room;
  RoomConfig config;
  RoomUserInfo local;
  AVSetting av;
  RoomServerInfo servers;

  // Stage starts are not recorded, so the expected lists hold End entries without a matching
  // Begin.
  void Begin(int) override {}
  void End(int stage, int32_t r) override {
    calls.push_back("End(" + std::to_string(stage) + "," + std::to_string(r) + ")");
  }
  // Copies every argument into the members, because the tests look at the records after ProcessMsg
  // has returned and the references need not outlive the callback.
  void OnLoginRep(int32_t r, const std::vector<ConfNodeInfo>& n, const std::vector<ConfNodeInfo>& d,
                  const RoomInfo& ri, const RoomConfig& rc, const RoomUserInfo& u,
                  const AVSetting& a, const RoomServerInfo& s) override {
    // Counts over the life of the fixture and is not reset by Feed, so a check against 1 also
    // requires that the test has fed just one login reply.
    ++loginCount;
    calls.push_back("Login(" + std::to_string(r) + ")");
    result = r;
    nodes = n;
    depts = d;
    room = ri;
    config = rc;
    local = u;
    av = a;
    servers = s;
  }
  void OnUserEnter(const std::vector<RoomUserInfo>& users) override {
    std::string s = "Users(";
    // The separator goes before every user but the first, so an empty list gives "Users()" and can
    // be told from no callback at all.
    for (size_t i = 0; i < users.size(); ++i) s += (i ? "; " : "") + UserLine(users[i]);
    calls.push_back(s + ")");
  }
  // The first word tells whether the list was reported as finished ("end") or not ("more"); each
  // department follows as type|id|name|parent|level.
  void OnDeptListNotify(const std::vector<ConfNodeInfo>& list, bool end) override {
    std::string s = "Depts(" + std::string(end ? "end" : "more");
    for (const auto& n : list) {
      s += ",[" + U(n.nNodeType) + "|" + n.strNodeID + "|" + n.strNodeName + "|" + n.strParentID +
           "|" + U(n.nLevel) + "]";
    }
    calls.push_back(s + ")");
  }
};

// Gives each test its own parser and sink, since googletest builds a new fixture object per test.
// The recorder is set through a static call, so it outlives the fixture unless it is taken back.
class LoginTest : public ::testing::Test {
 protected:
  void SetUp() override { JoinStageTimer::SetRecorder(&sink); }
  // Must run before the sink member is destroyed, or JoinStageTimer would be left with a dangling
  // pointer. TearDown runs before the fixture's destructor, so the order holds.
  void TearDown() override { JoinStageTimer::SetRecorder(nullptr); }

  // Puts one zero byte in front of the text, hands the result straight to the parser and returns a
  // copy of the calls it caused. The bytes are copied without a terminating null, so the parser
  // has just the length to go by.
  std::vector<std::string> Feed(const std::string& text) {
    sink.calls.clear();
    std::vector<uint8_t> frame(1, 0);
    frame.insert(frame.end(), text.begin(), text.end());
    parser.ProcessMsg(1, frame.data(), static_cast<uint32_t>(frame.size()), &sink);
    return sink.calls;
  }

  Sink sink;
  ConfMsgParser parser;
};

// The fields a 6602 user entry is given at the least in these cases. Cases append optional
// elements to it, and kDefaultUser10 is the line that must come out when nothing is appended.
const char* kUserHead = R"(<UserID val="10"/><Right val="2"/><UserLevel val="1"/><Name val="n"/>)"
                        R"(<DisplayName val="d"/><DataState val="0"/><VNCState val="0"/>)";
// Holds the defaults of the fields kUserHead leaves out: no short number or seat, VNC audio id
// 255, terminal type 1, user type 0, chat on, online invitation off.
const char* kDefaultUser10 =
    "10 sn0 seat0 r2 l1 n/d ds0 vnc0 va255 t1 ut0 chat1 inv0 buy0 cr0";

std::string User(const std::string& body) { return "<User>" + body + "</User>"; }

TEST_F(LoginTest, UserListTable) {
  struct Case {
    const char* name;
    std::string xml;
    std::vector<std::string> expected;
  };
  // A std::string copy, because the cases join it to literals with +, which two char pointers do
  // not allow.
  const std::string head = kUserHead;
  // An incomplete entry ends its list instead of being skipped. With users 10, 12 (no DataState)
  // and 10, just the first is reported, although the third is complete; audio, video and private
  // talk follow the same rule. Switches are reduced to 0 or 1, so EnableChat 5 gives chat1. Byte
  // fields are cut: Right 258 is 256 + 2 and gives r2, and UserLevel -1 gives l255. 6603 entries
  // differ from 6602 ones in needing no DataState and in defaulting the user type to 1; their
  // Audio element is not read.
  const std::vector<Case> cases = {
      {"empty list still reported", R"(<cmd id="6602"/>)", {"Users()"}},
      {"defaults", "<cmd id=\"6602\">" + User(head) + "</cmd>", {std::string("Users(") + kDefaultUser10 + ")"}},
      {"all optional fields",
       "<cmd id=\"6602\">" +
           User(R"(<UserID val="11"/><ShortNumber val="5"/><Right val="3"/><UserLevel val="2"/>)"
                R"(<SeatList val="7"/><Name val="a"/><DisplayName val="b"/><DataState val="2"/>)"
                R"(<VNCState val="1"/><VNCAudioID val="4"/><UserType val="2"/><TerminalType val="4"/>)"
                R"(<EnableChat val="5"/><EnableOnlineInvitation val="9"/>)") +
           "</cmd>",
       {"Users(11 sn5 seat7 r3 l2 a/b ds2 vnc1 va4 t4 ut2 chat1 inv1 buy0 cr0)"}},
      {"EnableChat 0 is kept", "<cmd id=\"6602\">" + User(head + R"(<EnableChat val="0"/>)") + "</cmd>",
       {"Users(10 sn0 seat0 r2 l1 n/d ds0 vnc0 va255 t1 ut0 chat0 inv0 buy0 cr0)"}},
      {"a user without DataState ends the list",
       "<cmd id=\"6602\">" + User(head) +
           User(R"(<UserID val="12"/><Right val="2"/><UserLevel val="1"/><Name val="n"/><DisplayName val="d"/><VNCState val="0"/>)") +
           User(head) + "</cmd>",
       {std::string("Users(") + kDefaultUser10 + ")"}},
      {"a first user without UserID gives an empty list",
       "<cmd id=\"6602\">" + User(R"(<Right val="2"/>)") + User(head) + "</cmd>", {"Users()"}},
      {"the last complete audio element wins; an incomplete one ends them",
       "<cmd id=\"6602\">" +
           User(head + R"(<Audio><ID val="1"/><Name val="m1"/><State val="1"/></Audio>)"
                       R"(<Audio><ID val="2"/><Name val="m2"/><State val="3"/></Audio>)"
                       R"(<Audio><ID val="3"/><State val="1"/></Audio>)"
                       R"(<Audio><ID val="4"/><Name val="m4"/><State val="1"/></Audio>)") +
           "</cmd>",
       {std::string("Users(") + kDefaultUser10 + " audio2:3:m2)"}},
      {"video channels keyed by id, later one replacing, incomplete one ends them",
       "<cmd id=\"6602\">" +
           User(head + R"(<Video><ID val="1"/><Name val="c1"/><State val="0"/></Video>)"
                       R"(<Video><ID val="2"/><Name val="c2"/><State val="2"/></Video>)"
                       R"(<Video><ID val="1"/><Name val="c1b"/><State val="2"/></Video>)"
                       R"(<Video><ID val="3"/><Name val="c3"/></Video>)"
                       R"(<Video><ID val="4"/><Name val="c4"/><State val="2"/></Video>)") +
           "</cmd>",
       {std::string("Users(") + kDefaultUser10 + " video1:2:c1b video2:2:c2)"}},
      {"private talk",
       "<cmd id=\"6602\">" + User(head + R"(<PrivateTalk><DstUserID val="20"/><State val="1"/></PrivateTalk>)") +
           "</cmd>",
       {std::string("Users(") + kDefaultUser10 + " talk20:1)"}},
      {"private talk without State ends the list before that user",
       "<cmd id=\"6602\">" + User(head) +
           User(head + R"(<PrivateTalk><DstUserID val="20"/></PrivateTalk>)") + User(head) + "</cmd>",
       {std::string("Users(") + kDefaultUser10 + ")"}},
      {"byte fields keep the low 8 bits",
       "<cmd id=\"6602\">" +
           User(R"(<UserID val="-1"/><Right val="258"/><UserLevel val="-1"/><Name val="n"/>)"
                R"(<DisplayName val="d"/><DataState val="0"/><VNCState val="0"/>)") +
           "</cmd>",
       {"Users(4294967295 sn0 seat0 r2 l255 n/d ds0 vnc0 va255 t1 ut0 chat1 inv0 buy0 cr0)"}},
      {"info list defaults: user type 1, buy server negative reads 0",
       "<cmd id=\"6603\">" +
           User(R"(<UserID val="10"/><Right val="2"/><UserLevel val="1"/><Name val="n"/><DisplayName val="d"/>)"
                R"(<BuyServer val="-5"/><CallRight val="1"/><Audio><ID val="1"/><Name val="m"/><State val="1"/></Audio>)") +
           User(R"(<UserID val="11"/><Right val="1"/><UserLevel val="1"/><Name val="x"/><DisplayName val="y"/><BuyServer val="8"/>)") +
           "</cmd>",
       {"Users(10 sn0 seat0 r2 l1 n/d ds0 vnc0 va255 t1 ut1 chat1 inv0 buy0 cr1; "
        "11 sn0 seat0 r1 l1 x/y ds0 vnc0 va255 t1 ut1 chat1 inv0 buy8 cr0)"}},
      {"info list needs no data state but a display name",
       "<cmd id=\"6603\">" +
           User(R"(<UserID val="10"/><Right val="2"/><UserLevel val="1"/><Name val="n"/><DisplayName val="d"/>)") +
           User(R"(<UserID val="11"/><Right val="2"/><UserLevel val="1"/><Name val="n"/>)") + "</cmd>",
       {"Users(10 sn0 seat0 r2 l1 n/d ds0 vnc0 va255 t1 ut1 chat1 inv0 buy0 cr0)"}},
      {"department list with end flag",
       R"(<cmd id="6628"><Dept><NodeID val="d1"/><DeptName val="Sales"/><ParentDeptID val="root"/></Dept>)"
       R"(<Dept/><DeptEnd/></cmd>)",
       {"Depts(end,[2|d1|Sales|root|0],[2||||0])"}},
      {"department list without DeptEnd", R"(<cmd id="6628"><Dept><NodeID val="d1"/></Dept></cmd>)",
       {"Depts(more,[2|d1|||0])"}},
  };
  // The same parser and sink serve the whole table, so a value carried over from one command into
  // the next would also make a case fail.
  for (const Case& c : cases) {
    EXPECT_EQ(Feed(c.xml), c.expected) << c.name;
  }
}

// With a result other than 0 the callback still comes, but with records at their initial values:
// the room name "x" in the text must not appear. Only the version from the cmd element is filled
// in.
TEST_F(LoginTest, FailedLoginReportsInitialRecords) {
  EXPECT_EQ(Feed(R"(<cmd id="6601" ver="1.4"><Result val="7"/><RoomInfo><Name val="x"/></RoomInfo></cmd>)"),
            (std::vector<std::string>{"End(10,7)", "Login(7)"}));
  EXPECT_EQ(sink.room.Name, "");
  // All bits set is the initial company id, so an unread id differs from a company id of 0.
  EXPECT_EQ(sink.room.CompanyID, 0xFFFFFFFFu);
  EXPECT_EQ(sink.config.AudioBrdCount, 16u);
  EXPECT_EQ(sink.config.MaxVideoWidth, 720u);
  EXPECT_EQ(sink.servers.Ver, "1.4");
  // A reply without a Result element is reported as -1, and so takes the path of a failed login
  // rather than that of a successful one.
  EXPECT_EQ(Feed(R"(<cmd id="6601"/>)"), (std::vector<std::string>{"End(10,-1)", "Login(-1)"}));
}

// Sends a reply with nearly every element set to something other than its default, so that a field
// that is not read shows up. Where an element is left out, the check is on the default that must
// stand beside its filled neighbours.
TEST_F(LoginTest, LoginReplyFillsEveryRecord) {
  const std::string xml =
      R"(<cmd id="6601" ver="1.3"><Result val="0"/>)"
      R"(<NodeInfo><Node><NodeID val="n1"/><NodeName val="Org"/><ParentNodeID val=""/></Node></NodeInfo>)"
      R"(<DeptInfo><Dept><NodeID val="d1"/><NodeName val="Dev"/><ParentNodeID val="n1"/></Dept></DeptInfo>)"
      R"(<RoomInfo><CompanyID val="9"/><Name val="Room"/><Mode val="1"/><Lock val="1"/><H323VideoMode val="2"/>)"
      R"(<H323VideoNum val="4"/><EnableRecord val="1"/><EnableChat val="0"/><EnableP2PChat val="0"/>)"
      R"(<EnablePubChat val="0"/><EnableChatMsgCheck val="0"/><EnableSendFile val="0"/><EnableSaveWB val="1"/>)"
      R"(<EnableKeepVideo val="1"/><EnableVoiceMotivation val="1"/><TemplateCode val="T1"/>)"
      R"(<StartTime val="1000"/><CurTime val="1600"/>)"
      R"(<RoomConfig><EnableWB val="0"/><EnableApp val="0"/><EnableMultiVideo val="1"/><AudioBrdCount val="4"/>)"
      R"(<VideoWidth val="1280"/><VideoBitrate val="512"/></RoomConfig></RoomInfo>)"
      R"(<AVSetting><UseSetting val="1"/><VideoCodec val="5"/><VideoSize val="8"/><VideoEncoderMode val="2"/>)"
      R"(<VideoQuality val="60"/><VideoBitrate val="256"/></AVSetting>)"
      R"(<UserInfo><EnableOnlineInvitation val="3"/><Right val="3"/><DisplayName val="Me"/><UserLevel val="2"/>)"
      R"(<UserNodeID val="un"/><DeptID val="d1"/><UserIP val="10.0.0.1"/><Sex val="1"/><Tel val="1"/>)"
      R"(<Mobile val="2"/><EMail val="e@x"/><BuyServer val="-3"/></UserInfo>)"
      R"(<SupportKVP val="1"/><AVServer><AppID val="70000"/><CheckCode val="-2"/><Addr val="tcp:a:1"/>)"
      R"(<Guid val="{01234567-89ab-cdef-0123-456789abcdef}"/></AVServer><WebDoc><Addr val="w"/></WebDoc>)"
      R"(<FilesServer><AppID val="30"/><Addr val="f"/></FilesServer></cmd>)";
  // The start time is computed from the local clock during the call. Taking the time on both sides
  // gives a range that holds however long the call takes.
  const time_t before = std::time(nullptr);
  ASSERT_EQ(Feed(xml), (std::vector<std::string>{"End(10,0)", "Login(0)"}));
  const time_t after = std::time(nullptr);

  ASSERT_EQ(sink.nodes.size(), 1u);
  // The node type comes from the list an entry stands in, not from the text: 1 for NodeInfo and 2
  // for DeptInfo.
  EXPECT_EQ(sink.nodes[0].nNodeType, 1u);
  EXPECT_EQ(sink.nodes[0].strNodeName, "Org");
  ASSERT_EQ(sink.depts.size(), 1u);
  EXPECT_EQ(sink.depts[0].nNodeType, 2u);
  EXPECT_EQ(sink.depts[0].strParentID, "n1");

  const RoomInfo& r = sink.room;
  EXPECT_EQ(r.CompanyID, 9u);
  EXPECT_EQ(r.Name, "Room");
  EXPECT_EQ(r.H323VideoMode, 2);
  EXPECT_EQ(r.H323VideoNum, 4);
  EXPECT_EQ(r.EnableChat, 0);
  EXPECT_EQ(r.EnableChatMsgCheck, 1);  // present and 0
  EXPECT_EQ(r.EnableVoiceMotivation, 1);
  // UseSetting stands in the AVSetting element, yet its value is also kept in the room record.
  EXPECT_EQ(r.UseSetting, 1);
  EXPECT_EQ(r.TemplateCode, "T1");
  // The server's own times are used just for their difference. CurTime 1600 minus StartTime 1000
  // means the room started 600 seconds ago, and that is subtracted from the local time, so a wrong
  // server clock does not matter.
  EXPECT_GE(r.StartTime, static_cast<int64_t>(before) - 600);
  EXPECT_LE(r.StartTime, static_cast<int64_t>(after) - 600);

  EXPECT_EQ(sink.config.EnableWB, 0);
  EXPECT_EQ(sink.config.EnableVNC, 0);
  // Filled from the element EnableMultiVideo; the names in the text and in the record differ.
  EXPECT_EQ(sink.config.SupportMultiVideoChannel, 1);
  EXPECT_EQ(sink.config.SupportDualMode, 0);
  EXPECT_EQ(sink.config.AudioBrdCount, 4u);
  // VideoBrdCount is absent from the text, so its default 16 stands although AudioBrdCount beside
  // it was changed to 4.
  EXPECT_EQ(sink.config.VideoBrdCount, 16u);
  EXPECT_EQ(sink.config.MaxVideoWidth, 1280u);
  // Width and height are independent: the text gives a width of 1280 and no height, and the height
  // keeps its default of 576.
  EXPECT_EQ(sink.config.MaxVideoHeight, 576u);
  // VideoBitrate occurs twice in the text, 512 under RoomConfig and 256 under AVSetting. The
  // different numbers prove that each record is read from its own parent element.
  EXPECT_EQ(sink.config.MaxVideoBitrate, 512u);
  EXPECT_EQ(sink.config.MaxMediaBitrate, 512u);
  EXPECT_EQ(sink.config.MaxFrameRate, 30u);

  EXPECT_TRUE(sink.av.Applied);
  EXPECT_EQ(sink.av.VideoCodec, 5);
  // The text carries no width or height here, just the size index 8, which stands for 1920x1080.
  EXPECT_EQ(sink.av.VideoWidth, 1920);
  EXPECT_EQ(sink.av.VideoHeight, 1080);
  EXPECT_EQ(sink.av.VideoQuality, 60);
  EXPECT_EQ(sink.av.VideoBitrate, 256);

  const RoomUserInfo& u = sink.local;
  // The text has 3; the field is a switch and must come out as 1.
  EXPECT_EQ(u.bEnableOnlineInvitation, 1);
  EXPECT_EQ(u.bUserRight, 3);
  EXPECT_EQ(u.strNickName, "Me");
  EXPECT_EQ(u.strNodeID, "un");
  EXPECT_EQ(u.strUserIP, "10.0.0.1");
  EXPECT_EQ(u.strEMail, "e@x");
  // A negative server number reads as 0 and does not wrap to a large unsigned value.
  EXPECT_EQ(u.dwBuyServer, 0u);

  EXPECT_EQ(sink.servers.Ver, "1.3");
  EXPECT_EQ(sink.servers.SupportKVP, 1);
  // The application id is kept in 16 bits: 70000 - 65536 = 4464. The cast makes the expected value
  // go through the same reduction.
  EXPECT_EQ(sink.servers.AVServer.AppID, static_cast<uint16_t>(70000));
  // Unlike BuyServer, the check code keeps its bit pattern, so -2 becomes 0xFFFFFFFE.
  EXPECT_EQ(sink.servers.AVServer.CheckCode, 0xFFFFFFFEu);
  EXPECT_EQ(sink.servers.AVServer.Addr, "tcp:a:1");
  EXPECT_EQ(sink.servers.AVServer.Guid.Data1, 0x01234567u);
  // The last byte of the GUID, which shows that the text was read to its end.
  EXPECT_EQ(sink.servers.AVServer.Guid.Data4[7], 0xef);
  // The reply has no VNCServer element, and the record must then stay empty rather than take over
  // the address of another server.
  EXPECT_EQ(sink.servers.VNCServer.Addr, "");
  EXPECT_EQ(sink.servers.WebDoc.Addr, "w");
  EXPECT_EQ(sink.servers.FilesServer.AppID, 30);
  EXPECT_EQ(sink.servers.FilesServer.Addr, "f");
}

// A successful reply with an empty RoomInfo. The values checked here are those the parser gives to
// absent elements, which matters where absent and 0 mean different things.
TEST_F(LoginTest, LoginReplyDefaultsWithoutElements) {
  const time_t before = std::time(nullptr);
  Feed(R"(<cmd id="6601"><Result val="0"/><RoomInfo/><AVSetting><VideoCodec val="5"/></AVSetting></cmd>)");
  const time_t after = std::time(nullptr);
  ASSERT_EQ(sink.loginCount, 1);
  // EnableChatMsgCheck has three values: 0 when the element is absent, 1 when it is present and 0,
  // and 2 when it is present with another number such as 7.
  EXPECT_EQ(sink.room.EnableChatMsgCheck, 0);
  // 255 marks an absent element, so that it differs from both 0 and 1.
  EXPECT_EQ(sink.room.EnableVoiceMotivation, 255);
  EXPECT_EQ(sink.room.H323VideoMode, 1);
  EXPECT_EQ(sink.room.EnableSendFile, 1);
  // With neither StartTime nor CurTime there is no difference to subtract, and the start time is
  // the local time of the call.
  EXPECT_GE(sink.room.StartTime, static_cast<int64_t>(before));
  EXPECT_LE(sink.room.StartTime, static_cast<int64_t>(after));
  EXPECT_EQ(sink.config.EnableAVMix, 0);
  EXPECT_EQ(sink.config.VideoRcvCountAttender, 16u);
  // UseSetting 0: the video fields are not read.
  EXPECT_FALSE(sink.av.Applied);
  // The text does have VideoCodec 5, so a 0 proves that the element was passed over.
  EXPECT_EQ(sink.av.VideoCodec, 0);
  EXPECT_EQ(sink.local.bEnableOnlineInvitation, 0);
}

// An index outside the table, below as well as above, must fall back to 320x240. Index 9 is the
// first one past the end, and 2147483647 would show an index calculation that overflows.
TEST_F(LoginTest, VideoSizeIndexTable) {
  const std::vector<std::tuple<const char*, int, int>> cases = {
      {"0", 160, 120}, {"3", 352, 288}, {"6", 720, 576}, {"8", 1920, 1080},
      {"9", 320, 240}, {"-1", 320, 240}, {"2147483647", 320, 240}};
  for (const auto& [index, w, h] : cases) {
    Feed(std::string(R"(<cmd id="6601"><Result val="0"/><AVSetting><UseSetting val="1"/><VideoSize val=")") +
         index + R"("/></AVSetting></cmd>)");
    // The sink keeps the previous reply's setting until the next callback overwrites it, so the
    // message names the index to tell the rounds apart.
    EXPECT_EQ(sink.av.VideoWidth, w) << index;
    EXPECT_EQ(sink.av.VideoHeight, h) << index;
  }
}

TEST_F(LoginTest, ChatMsgCheckAndStartTimeEdges) {
  // StartTime alone is not enough: without CurTime there is nothing to measure it against, so 5000
  // must not reach the record.
  Feed(R"(<cmd id="6601"><Result val="0"/><RoomInfo><EnableChatMsgCheck val="7"/><StartTime val="5000"/></RoomInfo></cmd>)");
  EXPECT_EQ(sink.room.EnableChatMsgCheck, 2);
  // Without CurTime the local clock stands.
  EXPECT_LE(std::llabs(sink.room.StartTime - static_cast<int64_t>(std::time(nullptr))), 5);
  // The difference is signed 32-bit arithmetic, never wrapped.
  Feed(R"(<cmd id="6601"><Result val="0"/><RoomInfo><StartTime val="-2147483648"/><CurTime val="2147483647"/></RoomInfo></cmd>)");
  // The difference is 2147483647 - (-2147483648) = 4294967295 seconds, which lies beyond the bound
  // of 4000000000. Were it held in 32 signed bits it would be -1 and the start time would come out
  // about one second in the future.
  EXPECT_LT(sink.room.StartTime, static_cast<int64_t>(std::time(nullptr)) - 4000000000LL);
}

}  // namespace

// The command frame and a handful of commands against bytes written out by
// hand: what the writer sends is compared with literal frames, and literal
// frames (plain, or compressed here with zlib itself) are read by the
// parser. Nothing on the expected side is produced by our own frame or XML
// code, so a misreading shared by our writer, our reader and the loopback
// server cannot hide here.
#include <gtest/gtest.h>
#include <zlib.h>

#include <cstdint>
#include <string>
#include <vector>

#include "conference/confeventcallback.h"
#include "conference/confmsgparser.h"
#include "conference/confmsgprocessor.h"
#include "conference/confrecords.h"
#include "conference/roomuserinfo.h"
#include "testing/inertsessionmanager.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Builds the plain form of a frame: one flag byte 0x00, then the text as it is, with no length
// field and no terminator. "ab" becomes the three bytes 00 61 62.
Bytes Plain(const std::string& text) {
  Bytes b{0x00};
  b.insert(b.end(), text.begin(), text.end());
  return b;
}

// Builds the compressed form: flag byte 0x01, then a zlib stream. The stream comes from zlib's own
// compress, so the parser is tested against data our code did not produce.
Bytes Deflated(const std::string& text) {
  // compressBound gives the worst-case size, so compress cannot run out of room. n goes in as the
  // capacity and comes back as the number of bytes written.
  uLongf n = compressBound(text.size());
  Bytes b(n + 1);
  b[0] = 0x01;
  EXPECT_EQ(compress(b.data() + 1, &n, reinterpret_cast<const Bytef*>(text.data()), text.size()), Z_OK);
  // Cuts off the unused tail of the worst-case buffer. The 1 is the flag byte, which n does not
  // count.
  b.resize(n + 1);
  return b;
}

// Undoes a compressed frame with zlib, skipping the flag byte. The frame must not be empty, or
// size() - 1 would wrap around.
std::string Inflated(const Bytes& frame) {
  // An upper limit for the inflated text. A test text over 70000 bytes would make uncompress
  // return an error and fail the check below, so raise this first.
  std::string out(70000, '\0');
  uLongf n = out.size();
  EXPECT_EQ(uncompress(reinterpret_cast<Bytef*>(&out[0]), &n, frame.data() + 1, frame.size() - 1), Z_OK);
  out.resize(n);
  return out;
}

// The frame a text of this length travels in: up to 256 bytes plain, longer
// compressed (checked by inflating with zlib itself).
void ExpectFrameOf(const Bytes& frame, const std::string& text) {
  // Protects the reads of frame[1] and the size() - 1 in Inflated. As an ASSERT it leaves only
  // this helper; the calling test goes on.
  ASSERT_GE(frame.size(), 2u);
  if (text.size() <= 256) {
    EXPECT_EQ(frame, Plain(text));
    return;
  }
  EXPECT_EQ(frame[0], 0x01);
  EXPECT_EQ(frame[1], 0x78);  // zlib header
  // The compressed bytes are not compared directly, since zlib builds may compress the same text
  // differently. Only the flag, the header byte and the inflated text have to match.
  EXPECT_EQ(Inflated(frame), text);
}

// Keeps every frame the writer hands to the session layer.
class CapturingSessions : public testing_support::InertSessionManager {
 public:
  HRESULT SendData(uint16_t sessionId, const uint8_t* data, uint32_t length) override {
    // sessions and frames grow together, so entry i of one belongs to entry i of the other. A test
    // that sends again has to clear both.
    sessions.push_back(sessionId);
    // Copies the bytes, because the test looks at them after the writer's call has returned and
    // the buffer may be gone by then.
    frames.emplace_back(data, data + length);
    return S_OK;
  }
  std::vector<uint16_t> sessions;
  std::vector<Bytes> frames;
};

class WriterBytes : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fatal failure in SetUp makes gtest skip the test body, so no test writes through a writer
    // that failed to start.
    ASSERT_TRUE(writer.Init(&sessions));
    writer.SetSessionID(7);
  }
  // Returns the single captured frame after checking that exactly one was sent, on session 7. The
  // EXPECTs do not stop the test, so at(0) is used: with nothing sent it throws, and gtest reports
  // that as a failure. The reference is good only until frames is cleared or grows.
  const Bytes& Only() {
    EXPECT_EQ(sessions.frames.size(), 1u);
    EXPECT_EQ(sessions.sessions.at(0), 7);
    return sessions.frames.at(0);
  }
  // Declared before the writer so that it is destroyed after it; the writer sends through this
  // object.
  CapturingSessions sessions;
  CConfMsgProcessor writer;
};

// A registered login sends UserType 1 and the user name, not the nickname. The password holds the
// characters that XML must escape, so pw<&> has to appear as pw&lt;&amp;&gt; in the attribute.
TEST_F(WriterBytes, FrontUserLogin) {
  FrontLoginClientConfig config;
  config.clientType = 2;
  config.terminalType = 1;
  config.appType = 11;
  config.productName = "korvana";
  FrontLoginUserInfo login;
  login.strLastUserName = "ana";
  login.strLastNickName = "Ana";
  login.strUserPassword = "pw<&>";
  login.nUserLoginType = 0;
  writer.WriteFrontUserLoginReq(config, login);
  // The session's address is unknown to this session layer: LoginServerAddr
  // is left out.
  const std::string text =
      "<cmd id=\"30000\" ver=\"1.3\"><ClientType val=\"2\" /><TerminalType val=\"1\" /><UserType val=\"1\" />"
      "<AppType val=\"11\" /><UserLoginType val=\"0\" /><UserName val=\"ana\" /><ProductName val=\"korvana\" />"
      "<UserPassword val=\"pw&lt;&amp;&gt;\" /></cmd>";
  // The text is 232 bytes long, under the 256-byte limit, so a plain frame is expected.
  // Lengthening the values by 25 bytes or more would call for ExpectFrameOf instead.
  EXPECT_EQ(Only(), Plain(text));
}

// With bLoginWithUnRegister set, UserType becomes 0 and UserName carries the nickname "Guest"
// instead of "ana". The password was not set, yet its element is still written with an empty
// value.
TEST_F(WriterBytes, UnregisteredFrontUserLoginUsesTheNickName) {
  FrontLoginClientConfig config;
  config.clientType = 2;
  config.terminalType = 1;
  config.appType = 11;
  config.productName = "p";
  FrontLoginUserInfo login;
  login.strLastUserName = "ana";
  login.strLastNickName = "Guest";
  login.bLoginWithUnRegister = true;
  login.nUserLoginType = 3;
  writer.WriteFrontUserLoginReq(config, login);
  const std::string text =
      "<cmd id=\"30000\" ver=\"1.3\"><ClientType val=\"2\" /><TerminalType val=\"1\" /><UserType val=\"0\" />"
      "<AppType val=\"11\" /><UserLoginType val=\"3\" /><UserName val=\"Guest\" /><ProductName val=\"p\" />"
      "<UserPassword val=\"\" /></cmd>";
  EXPECT_EQ(Only(), Plain(text));
}

// Covers the optional ShortNumber: 0 leaves the element out, 305 writes it between UserID and
// UserName. The user id 4294967295 has to appear as -1, because the field is written as a signed
// 32-bit number.
TEST_F(WriterBytes, RoomLogin) {
  struct Case {
    uint32_t shortNumber;
    std::string shortField;
  } cases[] = {{0, ""}, {305, "<ShortNumber val=\"305\" />"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.shortNumber);
    // Only() demands exactly one frame, so what the previous case sent has to go first.
    sessions.frames.clear();
    sessions.sessions.clear();
    writer.WriteLoginReq(2, 1, "room-srv-1", 800, 4294967295u, c.shortNumber, "ana", 1, "tok-1", 1, "", 86,
                         LoginCapability{512, 1});
    const std::string text =
        "<cmd id=\"6501\" ver=\"1.4\"><ClientType val=\"2\" /><TerminalType val=\"1\" />"
        "<RoomSrvNodeID val=\"room-srv-1\" /><RoomID val=\"800\" /><UserID val=\"-1\" />" +
        c.shortField +
        "<UserName val=\"ana\" /><UserType val=\"1\" /><Token val=\"tok-1\" /><VerifyMode val=\"1\" />"
        "<RoomPassword val=\"\" /><LanCode val=\"86\" /><Capability><Mode val=\"1\" />"
        "<DownBitrate val=\"512\" /></Capability></cmd>";
    // Without ShortNumber the text is 344 bytes and with it 369, so both cases take the compressed
    // branch of ExpectFrameOf.
    ExpectFrameOf(Only(), text);
  }
}

// Sends the same message twice, first short and without a font, then long and with one, to cover
// both sides of the 256-byte limit. Elements whose fields the test leaves unset are still
// expected, with 0 or an empty value.
TEST_F(WriterBytes, ChatPlainAndCompressed) {
  ChatMsgInfo chat;
  chat.SrcUserID = 1001;
  chat.DstUserID = 0;
  chat.Color = 255;
  chat.Text = "hi";
  chat.SrcLiveUserId = 1001;
  writer.WriteChatMsg(chat);
  const std::string plain =
      "<cmd id=\"6512\"><SrcUserID val=\"1001\" /><DstUserID val=\"0\" /><Color val=\"255\" />"
      "<Text val=\"hi\" /><SrcUserType val=\"0\" /><SrcLiveUserId val=\"1001\" />"
      "<SrcLiveUserName val=\"\" /><DstUserType val=\"0\" /><DstLiveUserId val=\"0\" /></cmd>";
  // Checks the test's own literal, which is 227 bytes. If someone lengthens it past the limit,
  // this fails first and shows that the plain expectation below no longer applies.
  ASSERT_LE(plain.size(), 256u);
  EXPECT_EQ(Only(), Plain(plain));

  // A text over 256 bytes goes out compressed, in zlib's own format.
  sessions.frames.clear();
  sessions.sessions.clear();
  chat.Text = std::string(300, 'x');
  // The Font element appears only when this is set, between Text and SrcUserType. Its values are
  // attributes of one element rather than child elements, and the negative height keeps its sign.
  chat.HasFont = true;
  chat.Font.Width = 0;
  chat.Font.Height = -12;
  chat.Font.Weight = 400;
  chat.Font.CharSet = 134;
  chat.Font.SetFaceName("Sans");
  writer.WriteChatMsg(chat);
  const std::string long_text =
      "<cmd id=\"6512\"><SrcUserID val=\"1001\" /><DstUserID val=\"0\" /><Color val=\"255\" />"
      "<Text val=\"" +
      std::string(300, 'x') +
      "\" /><Font Name=\"Sans\" Width=\"0\" Height=\"-12\" Weight=\"400\" Underline=\"0\" StrikeOut=\"0\" "
      "CharSet=\"134\" Italic=\"0\" /><SrcUserType val=\"0\" /><SrcLiveUserId val=\"1001\" />"
      "<SrcLiveUserName val=\"\" /><DstUserType val=\"0\" /><DstLiveUserId val=\"0\" /></cmd>";
  ASSERT_GT(long_text.size(), 256u);
  ExpectFrameOf(Only(), long_text);
}

// ------------------------------------------------------------------ reading

class Recorder : public IConfEventCallback {
 public:
  void OnUserEnter(const std::vector<RoomUserInfo>& list) override { users = list, ++enters; }
  void OnUserLeave(uint32_t id) override { left.push_back(id); }
  void OnChatMsg(const ChatMsgInfo& msg) override { chats.push_back(msg); }
  int enters = 0;
  std::vector<RoomUserInfo> users;
  std::vector<uint32_t> left;
  std::vector<ChatMsgInfo> chats;
};

class ReaderBytes : public ::testing::Test {
 protected:
  // The tests read the sink straight after this returns, so they rely on ProcessMsg making its
  // callbacks before it comes back.
  void Feed(const Bytes& frame) { parser.ProcessMsg(3, frame.data(), static_cast<uint32_t>(frame.size()), &sink); }
  ConfMsgParser parser;
  Recorder sink;
};

// Runs one leave message through good and damaged frames; a bad frame must produce no callback at
// all. The broken zlib case flips b[2], the second byte of the zlib header, after the flag and
// 0x78. The header's check on those two bytes then fails, so inflating is refused. An XML
// declaration before cmd is refused as well.
TEST_F(ReaderBytes, FrameForms) {
  const std::string leave = "<cmd id=\"6605\"><UserID val=\"77\" /></cmd>";
  struct Case {
    const char* name;
    Bytes frame;
    bool delivered;
  } cases[] = {
      {"plain", Plain(leave), true},
      {"compressed", Deflated(leave), true},
      {"flag only", Bytes{0x00}, false},
      {"flag 2", [&] { Bytes b = Plain(leave); b[0] = 0x02; return b; }(), false},
      {"not cmd", Plain("<msg id=\"6605\"><UserID val=\"77\" /></msg>"), false},
      {"declaration first", Plain("<?xml version=\"1.0\"?>" + leave), false},
      {"broken zlib", [&] { Bytes b = Deflated(leave); b[2] ^= 0xFF; return b; }(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // left keeps growing between calls, so without this a 77 from an earlier case would show up in
    // a case that expects nothing.
    sink.left.clear();
    Feed(c.frame);
    // The braces make a list with the single element 77, not 77 elements.
    EXPECT_EQ(sink.left, c.delivered ? std::vector<uint32_t>{77} : std::vector<uint32_t>{});
  }
}

// Feeds two users, of which only the first is complete, and checks that the complete one is still
// delivered.
TEST_F(ReaderBytes, UserList) {
  const std::string text =
      "<cmd id=\"6602\">"
      "<User><UserID val=\"4242\" /><ShortNumber val=\"12\" /><Right val=\"3\" /><UserLevel val=\"1\" />"
      "<SeatList val=\"5\" /><Name val=\"bob\" /><DisplayName val=\"Bob &amp; Co\" /><DataState val=\"2\" />"
      "<VNCState val=\"0\" /><UserType val=\"1\" />"
      "<Audio><ID val=\"0\" /><Name val=\"mic\" /><State val=\"2\" /></Audio>"
      "<Video><ID val=\"0\" /><Name val=\"cam0\" /><State val=\"1\" /></Video>"
      "<Video><ID val=\"3\" /><Name val=\"cam3\" /><State val=\"2\" /></Video>"
      "<DefVideoDevID val=\"3\" /><PrivateTalk><DstUserID val=\"9\" /><State val=\"1\" /></PrivateTalk>"
      "<TerminalType val=\"1\" /><EnableChat val=\"5\" /></User>"
      // The second user lacks DataState: the list ends before it.
      "<User><UserID val=\"4343\" /><Right val=\"2\" /><UserLevel val=\"0\" /><Name val=\"eve\" />"
      "<DisplayName val=\"Eve\" /><VNCState val=\"0\" /></User>"
      "</cmd>";
  // The text is longer than 256 bytes but goes in plain: the reader goes by the flag byte, not by
  // the length.
  Feed(Plain(text));
  ASSERT_EQ(sink.enters, 1);
  // Fatal, because users[0] is read next and would be out of range in an empty list.
  ASSERT_EQ(sink.users.size(), 1u);
  const RoomUserInfo& u = sink.users[0];
  EXPECT_EQ(u.dwUserID, 4242u);
  EXPECT_EQ(u.dwShortNumber, 12u);
  EXPECT_EQ(u.bUserRight, 3);
  EXPECT_EQ(u.bUserLevel, 1);
  EXPECT_EQ(u.strUserName, "bob");
  EXPECT_EQ(u.strNickName, "Bob & Co");
  EXPECT_EQ(u.bDataState, 2);
  EXPECT_EQ(u.bUserType, 1);
  // No field of this name is in the message; the presence of the Audio element is what sets it.
  EXPECT_EQ(u.audioChannel.bHasAudio, 1);
  EXPECT_EQ(u.audioChannel.bState, 2);
  EXPECT_EQ(u.audioChannel.strName, "mic");
  EXPECT_EQ(u.vclMgr.GetChannelCount(), 2u);
  // The argument is the channel's ID, not its position: there are two channels, and 3 is the ID of
  // the second.
  EXPECT_EQ(u.vclMgr.GetChannelState(3), 2);
  EXPECT_EQ(u.nDefVideoDevID, 3u);
  EXPECT_EQ(u.dwPrivateTalkDstUserID, 9u);
  EXPECT_EQ(u.bPrivateTalkState, 1);
  // The message says 5 and the record holds 1, so the value is reduced to on or off.
  EXPECT_EQ(u.bEnableChat, 1);
}

// Two messages through one parser: a short plain one without the optional elements, then a long
// compressed one with them. The second must not be affected by the first.
TEST_F(ReaderBytes, ChatPlainAndCompressed) {
  const std::string shortText =
      "<cmd id=\"6612\"><SrcUserID val=\"4242\" /><DstUserID val=\"0\" /><Color val=\"16711680\" />"
      "<Text val=\"hello &quot;all&quot;\" /></cmd>";
  const std::string longText = "<cmd id=\"6612\"><SrcUserID val=\"4242\" /><DstUserID val=\"1001\" />"
                               "<Color val=\"0\" /><Text val=\"" +
                               std::string(400, 'y') +
                               "\" /><Font Name=\"Sans\" Height=\"-12\" Weight=\"700\" />"
                               "<SrcUserType val=\"2\" /><SrcLiveUserId val=\"55\" />"
                               "<SrcLiveUserName val=\"live\" /><DstUserType val=\"0\" />"
                               "<DstLiveUserId val=\"0\" /></cmd>";
  Feed(Plain(shortText));
  Feed(Deflated(longText));
  ASSERT_EQ(sink.chats.size(), 2u);
  EXPECT_EQ(sink.chats[0].SrcUserID, 4242u);
  EXPECT_EQ(sink.chats[0].DstUserID, 0u);
  // 16711680 is 0xFF0000, which shows that a value above 16 bits survives.
  EXPECT_EQ(sink.chats[0].Color, 16711680u);
  EXPECT_EQ(sink.chats[0].Text, "hello \"all\"");
  EXPECT_FALSE(sink.chats[0].HasFont);
  // Without SrcLiveUserName the live ids are the user ids.
  EXPECT_EQ(sink.chats[0].SrcLiveUserId, 4242u);

  EXPECT_EQ(sink.chats[1].DstUserID, 1001u);
  EXPECT_EQ(sink.chats[1].Text, std::string(400, 'y'));
  EXPECT_TRUE(sink.chats[1].HasFont);
  // FaceName is a C string, so the characters have to be compared and not the pointers.
  EXPECT_STREQ(sink.chats[1].Font.FaceName, "Sans");
  EXPECT_EQ(sink.chats[1].Font.Height, -12);
  EXPECT_EQ(sink.chats[1].Font.Weight, 700);
  EXPECT_EQ(sink.chats[1].SrcUserType, 2u);
  EXPECT_EQ(sink.chats[1].SrcLiveUserId, 55u);
  EXPECT_EQ(sink.chats[1].SrcLiveUserName, "live");
}

}  // namespace

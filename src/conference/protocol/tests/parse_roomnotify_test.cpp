// Room notifications: each command text goes through the frame codec and the
// real parser into a sink that records every call with its arguments.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "conference/cmdframe.h"
#include "conference/confeventcallback.h"
#include "conference/confmsgparser.h"
#include "conference/notifyrecords.h"
#include "conference/roomuserinfo.h"
#include "conference/videochannelmanager.h"
#include "testing/conffixtures.h"

namespace {

// The parameter type widens bytes, so a uint8_t prints as a number. A signed -1 passed through
// here prints as 4294967295, which is how an absent user id appears in the expected lines.
std::string U(uint32_t v) { return std::to_string(v); }
// For signed values, where an absent field shows as -1, and for flags, where true prints as 1 and
// false as 0.
std::string I(int32_t v) { return std::to_string(v); }

// Prints the first ten of the sixteen bytes, which is enough to see that the three integer groups
// and the start of the byte array are in the right order. The text is 23 characters long and fits
// the buffer.
std::string GuidText(const GUID& g) {
  char buf[64];
  snprintf(buf, sizeof buf, "%08x-%04x-%04x-%02x%02x", g.Data1, g.Data2, g.Data3, g.Data4[0], g.Data4[1]);
  return buf;
}

// Records each call as "Name(arg,arg,...)".
class RecordingSink : public IConfEventCallback {
 public:
  // In order of arrival; several tests check that order and not just the content.
  std::vector<std::string> calls;
  std::vector<GroupRoomInfo> groupRooms;
  RoomUserInfo updatedUser;

  // Every callback ends here with exactly one line, so the length of the list equals the number of
  // callbacks received.
  void Add(const std::string& s) { calls.push_back(s); }

  void OnAllowKnockNotify(uint32_t u, bool a) override { Add("AllowKnock(" + U(u) + "," + I(a) + ")"); }
  void OnKnockUserNotify(uint32_t u, const char* d, const char* n, bool o) override {
    // Both names are appended as C strings and must not be null; a missing nickname is expected as
    // an empty string.
    Add("Knock(" + U(u) + "," + d + "," + n + "," + I(o) + ")");
  }
  void OnUserLeave(uint32_t u) override { Add("Leave(" + U(u) + ")"); }
  void OnUserKicked(uint32_t k, uint32_t u) override { Add("Kicked(" + U(k) + "," + U(u) + ")"); }
  void OnCloseRoom(int32_t r) override { Add("CloseRoom(" + I(r) + ")"); }
  // The three flags tell whether audio, video channels and a default device were given. They are
  // printed next to the values because a value of 0 alone would not show whether the element was
  // there.
  void OnUserAVInfoState(uint32_t u, bool ha, bool vc, bool hd, const AudioChannel& a, uint32_t def,
                         const CVideoChannelManager& v) override {
    std::string s = "AVInfo(" + U(u) + "," + I(ha) + "," + I(vc) + "," + I(hd) + ",a=" + U(a.nOperation) +
                    "/" + U(a.bID) + "/" + a.strName + ",def=" + U(def) + ",v=";
    // Prints operation and name, while OnUserVideoState prints the state, as the two commands fill
    // different fields of a channel.
    for (const auto& [id, ch] : v.GetChannelMap()) s += "[" + U(id) + ":" + U(ch.nOperation) + "/" + ch.strName + "]";
    Add(s + ")");
  }
  void OnUserAudioState(uint32_t u, uint8_t id, uint8_t st) override {
    Add("Audio(" + U(u) + "," + U(id) + "," + U(st) + ")");
  }
  // One call carries all the channels of a command together, so the channels appear inside one
  // line instead of as several calls.
  void OnUserVideoState(uint32_t u, const CVideoChannelManager& v) override {
    std::string s = "Video(" + U(u);
    for (const auto& [id, ch] : v.GetChannelMap()) s += ",[" + U(id) + ":" + U(ch.bState) + "]";
    Add(s + ")");
  }
  void OnUserDataState(uint32_t u, uint8_t v) override { Add("Data(" + U(u) + "," + U(v) + ")"); }
  void OnUserVNCState(uint32_t u, uint8_t v) override { Add("VNC(" + U(u) + "," + U(v) + ")"); }
  void OnUserVNCAudioState(uint32_t u, uint8_t v) override { Add("VNCAudio(" + U(u) + "," + U(v) + ")"); }
  void OnUserWBMarkState(uint32_t u, uint8_t v) override { Add("WBMark(" + U(u) + "," + U(v) + ")"); }
  void OnUserPrivateTalkState(uint32_t o, uint32_t u, uint32_t d, uint8_t s) override {
    Add("PrivateTalk(" + U(o) + "," + U(u) + "," + U(d) + "," + U(s) + ")");
  }
  // Here the sender comes first and the user second; in the private talk line the operating user
  // takes the first place.
  void OnUserMediaShare(uint32_t s, uint32_t u, uint8_t a, uint8_t v, uint8_t st) override {
    Add("MediaShare(" + U(s) + "," + U(u) + "," + U(a) + "," + U(v) + "," + U(st) + ")");
  }
  void OnUserAudioOutMute(uint32_t u, uint8_t v) override { Add("OutMute(" + U(u) + "," + U(v) + ")"); }
  void OnUserRight(uint32_t u, uint8_t v) override { Add("Right(" + U(u) + "," + U(v) + ")"); }
  void OnUserEnableChat(uint32_t u, bool v) override { Add("UserChat(" + U(u) + "," + I(v) + ")"); }
  void OnUserGroupStateMsg(uint32_t u, uint8_t v) override { Add("GroupState(" + U(u) + "," + U(v) + ")"); }
  void OnEnableOnlineInvitation(uint32_t u, bool v) override { Add("OnlineInv(" + U(u) + "," + I(v) + ")"); }
  void OnUserUpdateInfo(const RoomUserInfo& i) override {
    updatedUser = i;
    Add("UpdateInfo(" + U(i.dwUserID) + "," + U(i.bSex) + "," + i.strNickName + "," + i.strTel + "," +
        i.strMobile + "," + i.strEMail + ")");
  }
  void OnRoomMode(uint8_t v) override { Add("Mode(" + U(v) + ")"); }
  void OnRoomLock(uint8_t v) override { Add("Lock(" + U(v) + ")"); }
  void OnRoomRecord(uint8_t v) override { Add("Record(" + U(v) + ")"); }
  // The room switches arrive as bool, whereas mode, lock and record arrive as a byte and are
  // printed with U.
  void OnRoomEnableChat(bool v) override { Add("Chat(" + I(v) + ")"); }
  void OnRoomEnableP2PChat(bool v) override { Add("P2P(" + I(v) + ")"); }
  void OnRoomEnablePubChat(bool v) override { Add("Pub(" + I(v) + ")"); }
  void OnRoomEnableSendFile(bool v) override { Add("SendFile(" + I(v) + ")"); }
  void OnRoomEnableSaveWB(bool v) override { Add("SaveWB(" + I(v) + ")"); }
  void OnRoomEnableKeepVideo(bool v) override { Add("KeepVideo(" + I(v) + ")"); }
  void OnRoomEnableVoiceMotivation(bool v) override { Add("Voice(" + I(v) + ")"); }
  void OnRoomEnableChatMsgCheck(bool v) override { Add("MsgCheck(" + I(v) + ")"); }
  // Signed, because either number may be absent and is then reported as -1.
  void OnRoomH323VideoParam(int32_t m, int32_t n) override { Add("H323(" + I(m) + "," + I(n) + ")"); }
  void OnReqChairRightRet(uint8_t c, int32_t r) override { Add("ChairRight(" + U(c) + "," + I(r) + ")"); }
  void OnSilentNotify() override { Add("Silent()"); }
  void OnInitCompleteRep() override { Add("InitComplete()"); }
  void OnRoomCmd6650() override { Add("Cmd6650()"); }
  void OnMeetingCharNotify(const char* c, int32_t r, int32_t fc, int32_t fs) override {
    // The first piece has to be made a std::string, since a literal and a char pointer cannot be
    // added.
    Add("Char(" + std::string(c) + "," + I(r) + "," + I(fc) + "," + I(fs) + ")");
  }
  void OnSendFileInfo(uint32_t s, const GUID& g, const char* n, int32_t size, int32_t cc, uint16_t app,
                      const char* link) override {
    Add("File(" + U(s) + "," + GuidText(g) + "," + n + "," + I(size) + "," + I(cc) + "," + U(app) + "," + link + ")");
  }
  void OnSysMsg(int32_t t, const char* m) override { Add("Sys(" + I(t) + "," + m + ")"); }
  void OnWaterMarkStat(bool on, int32_t t) override { Add("WaterMark(" + I(on) + "," + I(t) + ")"); }
  void OnAVMixParamRep(const AudioMixParam& a, const VideoMixParam& v) override {
    // Audio encoder and FEC type come first, then the video values. The two encoder ids stand at
    // different places in the line, so a mix-up between audio and video is visible.
    Add("Mix(" + I(a.EncoderID) + "," + I(a.FecType) + "," + I(v.Width) + "," + I(v.Height) + "," +
        I(v.FrameRate) + "," + I(v.EncoderID) + "," + I(v.EncoderMode) + "," + I(v.Bitrate) + "," +
        I(v.VBRQuality) + "," + I(v.KeyFrameInterval) + ")");
  }
  void OnOSDParam(const OSDParam& o) override {
    Add("OSD(" + U(o.DateTimePos) + "," + U(o.DateTimeSize) + "," + U(o.DateTimeColor) + "," +
        U(o.UserNamePos) + "," + U(o.UserNameSize) + "," + U(o.UserNameColor) + ")");
  }
  // Shared by the created rooms and the invitation, so both show the same ten fields in the same
  // order, separated by slashes. Empty texts leave nothing between their slashes: a room with an
  // id and defaults gives 101/0/0/-1/1/1////.
  static std::string Room(const GroupRoomInfo& r) {
    // The user limit is printed signed, so that a limit that was not given reads as -1.
    return U(r.dwRoomID) + "/" + U(r.dwCreator) + "/" + U(r.dwDuration) + "/" + I(static_cast<int32_t>(r.dwMaxUserCount)) +
           "/" + U(r.bEnableJoin) + "/" + U(r.bEnableLeave) + "/" + r.strTheme + "/" + r.strRoomSrvNodeID + "/" +
           r.strToken + "/" + r.strSrvAddr;
  }
  void OnCreateGroupRoom(const std::vector<GroupRoomInfo>& rooms) override {
    groupRooms = rooms;
    std::string s = "CreateGroup(";
    for (const auto& r : rooms) s += "[" + Room(r) + "]";
    Add(s + ")");
  }
  void OnEnterGroupRoomReq(uint32_t s, const GroupRoomInfo& r, uint8_t right) override {
    groupRooms = {r};
    Add("EnterGroup(" + U(s) + "," + Room(r) + "," + U(right) + ")");
  }
  // Every id is followed by a semicolon, the last one too.
  void OnCloseGroupRoom(const std::vector<uint32_t>& ids) override {
    std::string s = "CloseGroup(";
    for (uint32_t id : ids) s += U(id) + ";";
    Add(s + ")");
  }
  void OnEnterMainRoomRep(uint32_t s) override { Add("EnterMain(" + U(s) + ")"); }
  void OnChatCheckRep(uint32_t sn, uint32_t u, bool ok) override {
    // Serial number and user are unsigned in the interface but printed signed, so an absent user
    // reads as -1 here and not as 4294967295 as in the other calls.
    Add("ChatCheck(" + I(static_cast<int32_t>(sn)) + "," + I(static_cast<int32_t>(u)) + "," + I(ok) + ")");
  }
  void OnVideoPollingStateNotify(const VideoPollingState& s) override {
    Add("PollState(" + U(s.PollingState) + "," + U(s.Operation) + "," + U(s.Screen) + "," + U(s.Window) + "," +
        I(s.Interval) + "," + U(s.CurrentUserID) + "," + U(s.NextUserID) + ")");
  }
};

using Case = testing_support::DeliveryCase;

// Joins googletest's fixture with the shared harness for this sink type. RunCases, Deliver and the
// sink used below come from that harness.
class RoomNotifyTest : public ::testing::Test, public testing_support::ParserHarness<RecordingSink> {
 protected:
  void Run(const std::vector<Case>& cases) { RunCases(cases); }
};

// The body is inserted as it is, so it can hold elements, nothing at all or deliberately odd
// nesting.
std::string Cmd(int id, const std::string& body) {
  return "<cmd id=\"" + std::to_string(id) + "\">" + body + "</cmd>";
}
// The value is not escaped. A caller who needs a special character has to pass the entity, as "Hi
// &amp; bye" does, which must reach the callback as "Hi & bye".
std::string V(const char* name, const std::string& val) { return std::string("<") + name + " val=\"" + val + "\"/>"; }

// Every command appears here with its fields given, and many again with fields left out, to
// separate those that have a default from those the command cannot do without.
TEST_F(RoomNotifyTest, SimpleCommandsDefaultsAndDrops) {
  // A field without a usable default drops the command: leaving without a user id causes no call,
  // while a closed room without Reason reports 0. KickID 0 counts as missing. Numbers are cut to
  // the width of the receiving field: ChairRight 259 is 256 + 3 and gives 3, SrvAppID 65537 is
  // 65536 + 1 and gives 1. The polling values 53, 18 and 33 arrive as 5, 2 and 1, with their
  // higher bits removed. Flags just ask for non-zero, so Allow 3 and WaterMarkState 2 both give 1.
  const std::vector<Case> cases = {
      {"knock permission", Cmd(6504, V("UserID", "7") + V("Allow", "3")), {"AllowKnock(7,1)"}},
      {"knock permission defaults", Cmd(6504, ""), {"AllowKnock(4294967295,0)"}},
      {"knocking user", Cmd(6604, V("UserID", "5") + V("DisplayName", "Ann") + V("NickName", "an") + V("Online", "1")),
       {"Knock(5,Ann,an,1)"}},
      {"knocking user without nick", Cmd(6604, V("DisplayName", "Ann") + V("Online", "0")),
       {"Knock(4294967295,Ann,,0)"}},
      {"knocking user without display name", Cmd(6604, V("UserID", "5") + V("Online", "1")), {}},
      {"knocking user without online", Cmd(6604, V("UserID", "5") + V("DisplayName", "Ann")), {}},
      {"user left", Cmd(6605, V("UserID", "12")), {"Leave(12)"}},
      {"user left without id", Cmd(6605, ""), {}},
      {"kicked", Cmd(6606, V("KickID", "3") + V("UserID", "9")), {"Kicked(3,9)"}},
      {"kicked with KickID 0", Cmd(6606, V("KickID", "0") + V("UserID", "9")), {}},
      {"kicked without user", Cmd(6606, V("KickID", "3")), {}},
      {"room closed", Cmd(6607, V("Reason", "4")), {"CloseRoom(4)"}},
      {"room closed default", Cmd(6607, ""), {"CloseRoom(0)"}},
      {"chair right reply", Cmd(6611, V("ChairRight", "259") + V("Result", "0")), {"ChairRight(3,0)"}},
      {"chair right defaults", Cmd(6611, ""), {"ChairRight(255,-1)"}},
      {"silence", Cmd(6614, ""), {"Silent()"}},
      {"init complete", Cmd(6617, ""), {"InitComplete()"}},
      {"fieldless 6650", Cmd(6650, ""), {"Cmd6650()"}},
      {"rolling text", Cmd(6615, "<Data>" + V("Content", "Hi &amp; bye") + V("RollTime", "30") + V("FontColor", "255") +
                                     V("FontSize", "4") + "</Data>"),
       {"Char(Hi & bye,30,255,4)"}},
      {"rolling text defaults", Cmd(6615, "<Data/>"), {"Char(,-1,-1,2)"}},
      {"rolling text without Data", Cmd(6615, V("Content", "x")), {}},
      {"file offered",
       Cmd(6616, V("SrcUserID", "8") + "<FileInfo>" + V("Guid", "{01020304-0506-0708-090a-0b0c0d0e0f10}") +
                     V("Name", "a.pdf") + V("Size", "1000") + V("CheckCode", "77") + V("SrvAppID", "65537") +
                     V("SrvAddrLink", "TCP:1.2.3.4:80;") + "</FileInfo>"),
       {"File(8,01020304-0506-0708-090a,a.pdf,1000,77,1,TCP:1.2.3.4:80;)"}},
      {"file offered without check code", Cmd(6616, "<FileInfo>" + V("Name", "b") + "</FileInfo>"),
       {"File(4294967295,00000000-0000-0000-0000,b,0,-1,0,)"}},
      {"file offered without FileInfo", Cmd(6616, V("SrcUserID", "8")), {}},
      {"system message", Cmd(6618, V("Msg", "hello")), {"Sys(1,hello)"}},
      {"system message with type", Cmd(6618, V("Type", "3") + V("Msg", "")), {"Sys(3,)"}},
      {"system message without text", Cmd(6618, V("Type", "3")), {}},
      {"watermark",
       Cmd(6619, "<DataItem><RoomData><msg id=\"6750\">" + V("WaterMarkState", "2") + V("Timer", "60") +
                     "</msg></RoomData></DataItem>"),
       {"WaterMark(1,60)"}},
      {"watermark defaults", Cmd(6619, "<DataItem><RoomData><msg id=\"6750\"/></RoomData></DataItem>"),
       {"WaterMark(0,0)"}},
      {"watermark of another inner id",
       Cmd(6619, "<DataItem><RoomData><msg id=\"6751\">" + V("WaterMarkState", "1") + "</msg></RoomData></DataItem>"),
       {}},
      {"watermark without RoomData", Cmd(6619, "<DataItem><msg id=\"6750\"/></DataItem>"), {}},
      {"watermark msg without id", Cmd(6619, "<DataItem><RoomData><msg/></RoomData></DataItem>"), {}},
      {"mix parameters defaults", Cmd(6620, ""), {"Mix(8,0,320,240,10,3,1,64000,80,10)"}},
      {"mix parameters given",
       Cmd(6620, "<Audio>" + V("FecType", "1") + V("EncoderID", "9") + "</Audio><Video>" + V("Width", "640") +
                     V("Height", "480") + V("FrameRate", "25") + V("EncoderID", "5") + V("EncoderMode", "2") +
                     V("Bitrate", "512000") + V("VBRQuality", "70") + V("KeyFrameInterval", "50") + "</Video>"),
       {"Mix(9,1,640,480,25,5,2,512000,70,50)"}},
      {"mix parameters partial video", Cmd(6620, "<Video>" + V("Bitrate", "1") + "</Video>"),
       {"Mix(8,0,320,240,10,3,1,1,80,10)"}},
      {"on-screen display",
       Cmd(6622, "<DateTime>" + V("Pos", "1") + V("Size", "2") + V("Color", "3") + "</DateTime><UserName>" +
                     V("Pos", "4") + V("Size", "5") + V("Color", "6") + "</UserName>"),
       {"OSD(1,2,3,4,5,6)"}},
      {"on-screen display without UserName", Cmd(6622, "<DateTime>" + V("Pos", "1") + "</DateTime>"), {}},
      {"return to main room", Cmd(6626, V("SrcUserID", "4")), {"EnterMain(4)"}},
      {"return to main room default", Cmd(6626, ""), {"EnterMain(0)"}},
      {"chat check", Cmd(6629, V("SerialNumber", "11") + V("CheckUserID", "2") + V("CheckResult", "0")),
       {"ChatCheck(11,2,0)"}},
      {"chat check without result is accepted", Cmd(6629, V("SerialNumber", "11")), {"ChatCheck(11,-1,1)"}},
      {"video polling state",
       Cmd(6633, "<VideoPolling val=\"53\">" + V("Operation", "18") + V("CurrentUserID", "7") + V("NextUserID", "8") +
                     V("Interval", "30") + V("Screen", "33") + V("Window", "2") + "</VideoPolling>"),
       {"PollState(5,2,1,2,30,7,8)"}},
      {"video polling state defaults", Cmd(6633, "<VideoPolling val=\"1\"/>"), {"PollState(1,0,0,0,0,0,0)"}},
      {"video polling state without element", Cmd(6633, V("Operation", "1")), {}},
  };
  Run(cases);
}

// The 6608 command is reported whole or not at all. One audio or video element without a name
// suppresses the call, even if the elements before it were complete, so a receiver never sees part
// of a device list.
TEST_F(RoomNotifyTest, UserAudioVideoInformation) {
  // The id 258 does not fit a byte and must arrive as 258 - 256 = 2.
  const std::string audio = "<Audio>" + V("Operation", "1") + V("ID", "258") + V("Name", "mic") + "</Audio>";
  const std::string cam1 = "<Video>" + V("Operation", "1") + V("ID", "1") + V("Name", "cam1") + "</Video>";
  // Has the same id as cam1 but another operation and name, so the result tells which of the two
  // was kept.
  const std::string cam1b = "<Video>" + V("Operation", "2") + V("ID", "1") + V("Name", "cam1b") + "</Video>";
  const std::string cam2 = "<Video>" + V("Operation", "3") + V("ID", "2") + V("Name", "cam2") + "</Video>";
  const std::string nameless = "<Video>" + V("Operation", "1") + V("ID", "3") + "</Video>";
  // The flags follow the elements: with audio, default device and cameras they read 1,1,1, with
  // cameras alone 0,1,0, and with nothing but a user id 0,0,0. The last of these is still a call,
  // because just the user id is required.
  const std::vector<Case> cases = {
      {"complete", Cmd(6608, V("UserID", "9") + audio + V("DefVideoDevID", "2") + cam1 + cam2),
       {"AVInfo(9,1,1,1,a=1/2/mic,def=2,v=[1:1/cam1][2:3/cam2])"}},
      {"no audio, no default device, no video", Cmd(6608, V("UserID", "9")),
       {"AVInfo(9,0,0,0,a=0/0/,def=0,v=)"}},
      {"same video id replaces the earlier channel", Cmd(6608, V("UserID", "9") + cam1 + cam1b),
       {"AVInfo(9,0,1,0,a=0/0/,def=0,v=[1:2/cam1b])"}},
      {"video without Name drops everything", Cmd(6608, V("UserID", "9") + audio + cam1 + nameless), {}},
      {"audio without Name drops everything",
       Cmd(6608, V("UserID", "9") + "<Audio>" + V("ID", "1") + "</Audio>" + cam1), {}},
      {"without UserID nothing", Cmd(6608, audio + cam1), {}},
  };
  Run(cases);
}

// One 6609 command may carry many changes, and each present field becomes its own callback. The
// fixed order of those callbacks and the conditions for each are checked together.
TEST_F(RoomNotifyTest, UserStateChangedOrderAndConditions) {
  // Some values are chosen to show a rule. Video id 1 comes twice and its second state 0 wins,
  // while id 2 has no state and reads 255. EnableChat 5 is reduced to 1. MediaShareState is left
  // out and is then reported as 2. Info has no Mobile, which must leave that text empty without
  // suppressing the call.
  const std::string all = V("SrcUserID", "3") + V("UserID", "9") + "<Audio>" + V("ID", "1") + V("State", "2") +
                          "</Audio><Video>" + V("ID", "1") + V("State", "2") + "</Video><Video>" + V("ID", "2") +
                          "</Video><Video>" + V("ID", "1") + V("State", "0") + "</Video>" + V("DataState", "2") +
                          V("VNCState", "1") + V("VNCAudioID", "4") + V("WBMarkState", "2") + "<PrivateTalk>" +
                          V("OptUserID", "3") + V("DstUserID", "10") + V("State", "1") + "</PrivateTalk>" +
                          V("AudioShareID", "1") + V("VideoShareID", "2") + V("AudioOutMute", "1") + V("Right", "3") +
                          V("EnableChat", "5") + V("GroupState", "2") + V("EnableOnlineInvitation", "0") + "<Info>" +
                          V("Sex", "1") + V("DisplayName", "Zoë") + V("Tel", "123") + V("EMail", "z@x") + "</Info>";
  // One byte more than these texts may have. Its 255-byte part, used for Mobile in the same
  // command, must pass unchanged, so the limit is tested from both sides.
  const std::string longText(256, 'x');
  // The user id is required for the state callbacks, private talk among them; the media share
  // alone goes out without it, with 4294967295 in its place. Fields that belong together are
  // needed together: an audio id without a state, one share id of the two, or a private talk
  // without DstUserID causes no call.
  const std::vector<Case> cases = {
      {"every field, in the documented order",
       Cmd(6609, all),
       {"Audio(9,1,2)", "Video(9,[1:0],[2:255])", "Data(9,2)", "VNC(9,1)", "VNCAudio(9,4)", "WBMark(9,2)",
        "PrivateTalk(3,9,10,1)", "MediaShare(3,9,1,2,2)", "OutMute(9,1)", "Right(9,3)", "UserChat(9,1)",
        "GroupState(9,2)", "OnlineInv(9,0)", "UpdateInfo(9,1,Zoë,123,,z@x)"}},
      {"without UserID only the media share and the per-field states",
       Cmd(6609, V("SrcUserID", "3") + "<Audio>" + V("ID", "1") + V("State", "2") + "</Audio>" + V("DataState", "2") +
                     "<PrivateTalk>" + V("OptUserID", "3") + V("DstUserID", "10") + V("State", "1") + "</PrivateTalk>" +
                     V("AudioShareID", "1") + V("VideoShareID", "2") + V("MediaShareState", "0")),
       {"MediaShare(3,4294967295,1,2,0)"}},
      {"audio id without state calls no audio operation",
       Cmd(6609, V("UserID", "9") + "<Audio>" + V("ID", "1") + "</Audio>"), {}},
      {"one share id alone is no media share", Cmd(6609, V("UserID", "9") + V("AudioShareID", "1")), {}},
      {"private talk missing a field", Cmd(6609, V("UserID", "9") + "<PrivateTalk>" + V("OptUserID", "3") +
                                                     V("State", "1") + "</PrivateTalk>"),
       {}},
      {"info texts of 256 bytes are left empty",
       Cmd(6609, V("UserID", "9") + "<Info>" + V("DisplayName", longText) + V("Mobile", longText.substr(1)) + "</Info>"),
       {"UpdateInfo(9,0,," + std::string() + "," + longText.substr(1) + ",)"}},
  };
  Run(cases);
}

// For 6610 an absent element means "not changed" and must cause no call, so a command without
// fields reports nothing.
TEST_F(RoomNotifyTest, RoomSettings) {
  // The text lists the settings in the reverse of the expected order, which proves that the order
  // of the callbacks comes from the parser and not from the text. EnableRecord 257 keeps its low
  // byte, 1. The two H323 numbers share one call: if either is present it goes out, with -1 for
  // the other.
  const std::vector<Case> cases = {
      {"only H323VideoNum", Cmd(6610, V("H323VideoNum", "4")), {"H323(-1,4)"}},
      {"nothing present", Cmd(6610, ""), {}},
      {"every switch in order",
       Cmd(6610, V("H323VideoMode", "2") + V("EnableChatMsgCheck", "1") + V("EnableVoiceMotivation", "0") +
                     V("EnableKeepVideo", "1") + V("EnableSaveWB", "0") + V("EnableSendFile", "1") +
                     V("EnablePubChat", "0") + V("EnableP2PChat", "1") + V("EnableChat", "0") +
                     V("EnableRecord", "257") + V("Lock", "1") + V("Mode", "2")),
       {"Mode(2)", "Lock(1)", "Record(1)", "Chat(0)", "P2P(1)", "Pub(0)", "SendFile(1)", "SaveWB(0)", "KeepVideo(1)",
        "Voice(0)", "MsgCheck(1)", "H323(2,-1)"}},
  };
  Run(cases);
}

// Covers three commands about group rooms: creation with a list of rooms, the invitation into one
// room, and closing by a list of ids.
TEST_F(RoomNotifyTest, GroupRooms) {
  // In the two lists an unreadable entry is skipped and the ones after it are still read, unlike
  // the user lists of the login, where such an entry ends the reading. If none is left there is no
  // call. An invitation is dropped without RoomID, Token or SrvAddr. EnableJoin and EnableLeave
  // default to 1, so absent means allowed; EnableLeave 256 loses its only set bit in the cut to a
  // byte and gives 0. A missing Right reads as 255.
  const std::vector<Case> cases = {
      {"created rooms; one without RoomID is skipped",
       Cmd(6623, "<RoomInfo>" + V("RoomID", "100") + V("Theme", "A") + V("Creator", "5") + V("Duration", "60") +
                     V("EnableJoin", "0") + V("EnableLeave", "256") + V("MaxUserCount", "8") + "</RoomInfo><RoomInfo>" +
                     V("Theme", "lost") + "</RoomInfo><RoomInfo>" + V("RoomID", "101") + "</RoomInfo>"),
       {"CreateGroup([100/5/60/8/0/0/A///][101/0/0/-1/1/1////])"}},
      {"no room readable", Cmd(6623, "<RoomInfo>" + V("Theme", "x") + "</RoomInfo>"), {}},
      {"invitation",
       Cmd(6624, V("RoomID", "100") + V("SrcUserID", "6") + V("Theme", "T") + V("Creator", "5") +
                     V("RoomSrvNodeID", "n1") + V("Right", "2") + V("Token", "tk") + V("SrvAddr", "UDP:h:1;")),
       {"EnterGroup(6,100/5/0/-1/1/1/T/n1/tk/UDP:h:1;,2)"}},
      {"invitation defaults", Cmd(6624, V("RoomID", "1") + V("RoomSrvNodeID", "n") + V("Token", "t") + V("SrvAddr", "a")),
       {"EnterGroup(0,1/0/0/-1/1/1//n/t/a,255)"}},
      {"invitation without Token", Cmd(6624, V("RoomID", "1") + V("RoomSrvNodeID", "n") + V("SrvAddr", "a")), {}},
      {"invitation without RoomID", Cmd(6624, V("RoomSrvNodeID", "n") + V("Token", "t") + V("SrvAddr", "a")), {}},
      {"invitation without SrvAddr", Cmd(6624, V("RoomID", "1") + V("RoomSrvNodeID", "n") + V("Token", "t")), {}},
      {"closed rooms skip ids without val",
       Cmd(6625, V("RoomID", "100") + "<RoomID/>" + V("RoomID", "-1")), {"CloseGroup(100;4294967295;)"}},
      {"no closed room", Cmd(6625, "<RoomID/>"), {}},
  };
  Run(cases);
}

// Names in the knock command are shortened when too long, whereas the info texts of 6609 are left
// empty. The cut may not fall inside a UTF-8 sequence, as the rest would no longer be valid text.
TEST_F(RoomNotifyTest, KnockNamesAreCutAtACharacterBoundary) {
  // 200 two-byte characters: 400 bytes, far beyond the 256-byte field.
  std::string name;
  // The two bytes are the UTF-8 form of one accented letter, so every odd length falls in the
  // middle of a character.
  for (int i = 0; i < 200; ++i) name += "\xC3\xA9";
  // Has to stop the test if there is not exactly one call, because the next line reads the first
  // element.
  ASSERT_EQ(Deliver(Cmd(6604, V("DisplayName", name) + V("NickName", std::string(300, 'n')) + V("Online", "1"))).size(),
            1u);
  // A reference into the sink's list, valid as long as nothing more is delivered in this test.
  const std::string& call = sink.calls[0];
  // Knock(4294967295,<display>,<nick>,1)
  size_t a = call.find(',') + 1;
  // Splitting at commas works because neither name contains one.
  size_t b = call.find(',', a);
  std::string display = call.substr(a, b - a);
  // The last comma stands before the online flag, so the nickname is what lies between the second
  // comma and that one.
  std::string nick = call.substr(b + 1, call.rfind(',') - b - 1);
  // The field leaves room for 255 bytes of text. The last of them would be the first half of a
  // character, so 254 bytes remain, 127 characters of two bytes each.
  EXPECT_EQ(display.size(), 254u);  // 127 whole characters; never a split one
  EXPECT_EQ(display, name.substr(0, 254));
  // With one-byte characters each position is a boundary, and the full 255 bytes are used.
  // Together with the check above this shows that the limit itself is not 254.
  EXPECT_EQ(nick, std::string(255, 'n'));
}

// Unreadable numbers, deep nesting and numbers out of range must end either in a drop or in one
// ordinary call.
TEST_F(RoomNotifyTest, BadInputNeverCrashes) {
  // Nested elements inside the fields read: the outermost one is what
  // counts. Nesting beyond what the parser accepts drops the whole command.
  auto nested = [](const char* name, int depth) {
    // The opening and closing tags grow separately and are joined at the end, which gives elements
    // nested inside each other rather than side by side, with no val anywhere.
    std::string open, close;
    for (int i = 0; i < depth; ++i) {
      open += std::string("<") + name + ">";
      close += std::string("</") + name + ">";
    }
    return open + close;
  };
  // 40 levels are still accepted as a document, so what counts is how the command reader treats
  // the nested elements.
  const std::string deep = nested("Video", 40);
  // 3000 levels exceed what is accepted, and then even the readable UserID in front of them must
  // not lead to a call.
  const std::string tooDeep = nested("Video", 3000);
  // The same 40 levels give different results. 6608 requires a name for a video element and drops
  // the command, while 6609 fills a missing id and state with 255 each. It reports one channel and
  // not forty, since the inner elements are not children of the command.
  const std::vector<Case> cases = {
      {"non-numeric number", Cmd(6607, V("Reason", "abc")), {"CloseRoom(0)"}},
      {"deeply nested video elements", Cmd(6608, V("UserID", "1") + deep), {}},
      {"deep nesting in a state change", Cmd(6609, V("UserID", "1") + deep), {"Video(1,[255:255])"}},
      {"nesting beyond the limit", Cmd(6609, V("UserID", "1") + tooDeep), {}},
  };
  Run(cases);
  // A number far outside 32 bits still gives exactly one call.
  EXPECT_EQ(Deliver(Cmd(6605, V("UserID", "99999999999999999999"))).size(), 1u);
}

}  // namespace

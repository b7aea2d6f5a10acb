/*
 * Checks that the conference command writer turns typed calls into exact XML text, sends it to the
 * right session and hands failures back. A fake session manager stores the frames it is given, and
 * the fixture's own codec decodes them, so the big table compares text rather than packed bytes.
 * That table pairs a call with its expected text, target session and join stage, and one test
 * walks it. The other tests cover empty lists, routing, compression, size limits, send errors,
 * rebinding and logging. SetUp binds the writer to the fake and selects session 7 before a test
 * body runs.
 */
#include "conference/confmsgprocessor.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <tinyxml.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "conference/cmdframe.h"
#include "conference/confrecords.h"
#include "conference/joinstage.h"
#include "sessionmanager/sessionmanager.h"
#include "testing/conffixtures.h"
#include "testing/conflogcapture.h"

namespace {

using CaptureLog = testing_support::ConfLogCapture;

// Records every frame handed to SendData; only the sessions it was told of
// exist. Every other operation is inert.
class FakeSessionManager : public testing_support::InertSessionManager {
 public:
  // The frame is a copy, so it stays readable after the buffer passed to SendData has been reused
  // or freed.
  struct Sent {
    uint16_t session;
    std::vector<uint8_t> frame;
  };

  // Holds accepted frames in send order. A refused send leaves no trace here, which lets an empty
  // list stand for "nothing went out".
  std::vector<Sent> sent;
  std::map<uint16_t, SESSION_INFO> sessions;
  // When not S_OK, sends to a known session return this value, so a test can play any error the
  // session layer might give.
  HRESULT forcedSendResult = S_OK;
  // Makes GetSessionInfo fail without touching the sessions map. Sending still works then, so a
  // test can separate an unknown peer address from an unknown session.
  HRESULT infoResult = S_OK;

  // Adding an id a second time overwrites its address. The port is kept as the plain number given.
  void AddSession(uint16_t id, const char* remoteIp, uint32_t remotePort) {
    SESSION_INFO info{};
    info.remoteIp = inet_addr(remoteIp);
    info.remotePort = remotePort;
    sessions[id] = info;
  }

  // The checks run in a fixed order: unknown session, forced result, then size. An unknown session
  // therefore gives E_FAIL even while another result is being forced.
  HRESULT SendData(uint16_t sessionId, const uint8_t* data, uint32_t len) override {
    if (sessions.count(sessionId) == 0) return E_FAIL;
    if (forcedSendResult != S_OK) return forcedSendResult;
    // A session packet holds at most 65535 bytes with its header.
    if (len + 16 >= 65536) return E_INVALIDARG;
    // With 16 bytes counted for the header, the longest frame to get here is 65519 bytes (65519 +
    // 16 = 65535); one of 65520 has already been refused.
    sent.push_back({sessionId, std::vector<uint8_t>(data, data + len)});
    return S_OK;
  }
  // On failure the caller's struct is left untouched and the result is E_FAIL, whatever other
  // error value infoResult holds.
  HRESULT GetSessionInfo(uint16_t sessionId, SESSION_INFO* info) override {
    auto it = sessions.find(sessionId);
    if (infoResult != S_OK || it == sessions.end()) return E_FAIL;
    *info = it->second;
    return S_OK;
  }
};

// Keeps the stages in the order they were opened and ignores their ends, since the tests check
// just which stage a call begins.
class StageRecorder : public IJoinStageRecorder {
 public:
  void Begin(int stage) override { begun.push_back(stage); }
  void End(int, int32_t) override {}
  std::vector<int> begun;
};

// The log tests look for the literal prefix "[7]", so a change of this number has to be made there
// too.
constexpr uint16_t kRoomSession = 7;
// 300 does not fit in one byte. An id cut to 8 bits would become 44, which the fake does not know
// and would refuse.
constexpr uint16_t kOtherSession = 300;

// The eight trailing bytes differ from one another, so a swapped or misordered byte shows up in
// the text form below.
const GUID kGuid = {0x01234567, 0x89ab, 0xcdef, {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef}};
// Lower-case hex in braces. The first three fields print as numbers, the eight bytes follow in
// array order, split into two and six.
const char* const kGuidText = "{01234567-89ab-cdef-0123-456789abcdef}";

// The children a shared-record helper writes, in compact form.
std::string HelperText(const std::function<void(TiXmlElement*)>& write) {
  // The holder just gives the helper a parent to write into. Its own tag is left out of the
  // result, so the text can be placed inside any expected envelope.
  TiXmlElement holder("x");
  write(&holder);
  // Without this check a helper that wrote nothing would give an empty expected text, and a writer
  // that left the record out would still match.
  EXPECT_NE(holder.FirstChildElement(), nullptr) << "the shared-record helper wrote nothing";
  std::string out;
  for (const TiXmlElement* e = holder.FirstChildElement(); e != nullptr; e = e->NextSiblingElement()) {
    // Appends one child after another to the same string, with a cap of 1 << 20, or 1048576, which
    // is far above what these small records need.
    ConfMsgFrameCodec::PrintCompact(*e, &out, 1 << 20);
  }
  return out;
}

// The head comes without its closing bracket, because the body decides how the tag ends. "<cmd
// id=\"6514\"" with an empty body gives a self-closed element; with a body it gets ">" and a
// closing tag.
std::string Cmd(const std::string& head, const std::string& body) {
  return body.empty() ? head + " />" : head + ">" + body + "</cmd>";
}

// The value goes in as it stands, with no escaping. A caller expecting special characters must
// pass them escaped, as "hi &amp; bye" does in the table.
std::string Val(const char* name, const std::string& v) { return std::string("<") + name + " val=\"" + v + "\" />"; }
// A literal 0 picks this overload, because an integer conversion ranks above building a string
// from a null pointer. It also takes negative numbers, as for the CheckCode of 4294967295 that is
// expected as -1.
std::string Val(const char* name, long long v) { return Val(name, std::to_string(v)); }

// The user-data envelope to one user around an inner message.
std::string ToOne(int src, int dst, int inner, const std::string& body) {
  // An inner message without content is self-closed, just as a command is. ToOne(1, 2, 6718, "")
  // therefore ends in a bare msg element after the two user ids.
  std::string msg = body.empty() ? "<msg id=\"" + std::to_string(inner) + "\" />"
                                 : "<msg id=\"" + std::to_string(inner) + "\">" + body + "</msg>";
  // The outer id is 6700 whatever the inner one is. A destination of 0 is written like any other
  // id, as the StopVote and ClientWaterMark cases expect.
  return Cmd("<cmd id=\"6700\"", Val("SrcUserID", src) + Val("DstUserID", dst) + msg);
}

// The list element takes the place of the single DstUserID, and the ids keep the order given.
// Unlike ToOne there is no self-closed form, so callers pass a body that is not empty.
std::string ToList(int src, const std::vector<int>& dst, int inner, const std::string& body) {
  std::string list = "<DstUserList>";
  for (int id : dst) list += Val("UserID", id);
  list += "</DstUserList>";
  return Cmd("<cmd id=\"6700\"", Val("SrcUserID", src) + list + "<msg id=\"" + std::to_string(inner) + "\">" +
                                     body + "</msg>");
}

// Sample records shared by the table and the helper texts. Some table entries hold references into
// this object, so it must outlive the vector that AllWriteCases returns.
struct Records {
  AudioParam audio;
  VideoParam video;
  DevParamItem item1;
  DevParamItem item2;
  WndLayout layout1;
  WndLayout layout2;
  ChatMsgInfo chat;
  CVoteInfo vote;
  AudioChannel audioCh;
  VideoChannel cam1;
  VideoChannel cam3;
  CallUserInfo virtualCallee{"13800138000"};
  CallUserInfo roomCallee{"200"};

  // Fields not set here keep their defaults. Where two records of one type are used together they
  // get different values, so that a mix-up changes the text.
  Records() {
    audio.AudioCapture = 1;
    audio.PlayerVolume = 80;
    audio.AEC = 1;
    video.VideoEncoder = 4;
    video.VideoWidth = 640;
    video.VideoHeight = 480;
    video.Denoise = 1;
    item1.MediaID = 1;
    // The accented letter takes the wide name outside ASCII, so the device name has to pass
    // through a real character conversion.
    item1.Name = L"PTZ \u00e9";
    item1.Port = 2;
    item2.MediaID = 2;
    item2.Name = L"Dome";
    // layout1 stays at its defaults while layout2 is filled in, so the two-layout case covers a
    // bare and a populated layout in one command.
    layout2.ScreenID = 1;
    layout2.LayoutMode = 2;
    layout2.SplitArea.Items.push_back({0, 6, 42, 1});
    chat.SerialNumber = 42;
    // The angle brackets would break the XML if they were written raw, so this text makes the
    // escaping count.
    chat.Text = "hello <all>";
    chat.SrcUserID = 1;
    chat.DstUserID = 0;
    chat.Color = 255;
    chat.SrcLiveUserName = "Ann";
    vote.VoteID = 77;
    vote.CreatorID = 1;
    vote.Name = "Lunch";
    vote.Desc = "Where?";
    vote.Duration = 15;
    // Expected as Remem 1 when the vote starts. The result broadcast is expected to carry Remem 0
    // from this same record, so the two commands do not share that value.
    vote.RememName = 1;
    // The numbers agree with each other: 3 who voted and 1 who gave up make 4, and the option
    // counts below are 3 and 1.
    vote.AllUserCount = 4;
    vote.VoteUserCount = 3;
    vote.GiveupUserCount = 1;
    VoteItem item;
    item.Type = 2;
    item.Content = "Place";
    // The last number is the option's vote count. It appears as Count 3 in the result broadcast,
    // while the start command writes the option's text alone.
    item.Options.push_back({"A", 0, 3});
    item.Options.push_back({"B", 0, 1});
    vote.Items.push_back(item);
    audioCh.nOperation = 1;
    audioCh.bID = 1;
    // Lets the Audio element into the full media command. One table entry copies this channel and
    // clears the flag to see the element disappear.
    audioCh.bHasAudio = 1;
    audioCh.strName = "Mic";
    // The two cameras differ in operation, id and name, so a command that picked the wrong one or
    // swapped their order would not match.
    cam1.nOperation = 2;
    cam1.bID = 1;
    cam1.strName = "Cam A";
    cam3.nOperation = 1;
    cam3.bID = 3;
    cam3.strName = "Cam B";
    // Marks this callee as an ordinary user, whose own id 9 is expected in the invitation.
    // Together with virtualCallee it covers both ways the id is chosen.
    roomCallee.bVirtualUser = 0;
    roomCallee.dwUserID = 9;
    roomCallee.strNickName = "Bob";
    virtualCallee.strNickName = "Ann";
    virtualCallee.dwUserID = 55;  // a virtual user is sent as 0 whatever it holds
  }
};

// One row of the table. The last two members have defaults, so a row that names a join stage must
// spell out the session before it, even if it is the usual one.
struct WriteCase {
  const char* name;
  // Takes the writer as its interface, so the row does not depend on the fixture and runs when the
  // test chooses.
  std::function<HRESULT(IConfMsgWriter&)> call;
  // The whole decoded text, compared exactly. Element order and the space before "/>" count as
  // much as the values.
  std::string expected;
  uint16_t session = kRoomSession;
  int stage = -1;  // join stage the call opens, -1 none
};

// Builds the table of calls and expected texts. The lambdas run after this function has returned,
// so they copy the local reports and configs with [=]; a reference to one of those would dangle.
// Entries with [&r] refer to the caller's records, which are still alive. A new entry must follow
// the same split.
std::vector<WriteCase> AllWriteCases(const Records& r) {
  using namespace confrecords;
  // Texts taken from the shared helpers are correct by definition here. The entries using them
  // check that the writer puts the record in the right command and place, not how the record
  // itself is written.
  const std::string audioText = HelperText([&](TiXmlElement* e) { WriteAudioParam(e, r.audio); });
  const std::string videoText = HelperText([&](TiXmlElement* e) { WriteVideoParam(e, r.video); });
  const std::string item1Text = HelperText([&](TiXmlElement* e) { WriteDevParamItem(e, r.item1); });
  const std::string item2Text = HelperText([&](TiXmlElement* e) { WriteDevParamItem(e, r.item2); });
  const std::string chatText = HelperText([&](TiXmlElement* e) { WriteChatMsg(e, r.chat); });
  // The trailing number is the one passed to the matching writer call: 0 for the single layout and
  // 1 for the list. It has to agree on both sides for the texts to match.
  const std::string oneLayout0 = HelperText([&](TiXmlElement* e) { WriteWndLayouts(e, {r.layout1}, 0); });
  const std::string twoLayouts1 =
      HelperText([&](TiXmlElement* e) { WriteWndLayouts(e, {r.layout1, r.layout2}, 1); });
  const std::string v3Layout = HelperText([&](TiXmlElement* e) { WriteWndLayoutsV3(e, {r.layout1}, 1); });
  // Written out by hand rather than through a helper, so the order Operation, ID, Name inside a
  // channel is itself checked.
  const std::string cam1Text = "<Video>" + Val("Operation", 2) + Val("ID", 1) + Val("Name", "Cam A") + "</Video>";
  const std::string cam3Text = "<Video>" + Val("Operation", 1) + Val("ID", 3) + Val("Name", "Cam B") + "</Video>";
  const std::string micText = "<Audio>" + Val("Operation", 1) + Val("ID", 1) + Val("Name", "Mic") + "</Audio>";
  // The part that the start and result commands have in common. They differ from Remem onwards, so
  // that element is added in the two entries.
  const std::string voteHead = Val("ID", 77) + Val("Creator", 1) + Val("Name", "Lunch") + Val("Desc", "Where?") +
                               Val("Dura", 15);

  FrontLoginClientConfig cfg;
  cfg.clientType = 2;
  cfg.terminalType = 3;
  cfg.appType = 7;
  cfg.productName = "korvana";
  FrontLoginUserInfo registered;
  registered.strLastUserName = "alice";
  registered.strLastNickName = "Al";
  registered.strUserPassword = "pw";
  registered.nUserLoginType = 4;
  // The same login with one flag changed. The expected text then has UserType 0 instead of 1 and
  // the nickname "Al" instead of "alice", while login type and password stay as they are.
  FrontLoginUserInfo guest = registered;
  guest.bLoginWithUnRegister = true;

  AudioDeviceReport audioReport;
  audioReport.Param = r.audio;
  // Wide names are expected as UTF-8 on the wire, so the single character U+00F6 becomes the two
  // bytes C3 B6. The order of the devices is kept.
  audioReport.PlayDevices = {L"Speaker", L"Kopfh\u00f6rer"};
  audioReport.CapDevices = {L"Mic"};
  VideoDeviceReport videoReport;
  videoReport.MaxVideoWidth = 640;
  videoReport.MaxVideoHeight = 480;
  videoReport.MaxQulity = 80;
  videoReport.MaxBitRate = 512;
  videoReport.MaxFrameRate = 25;
  videoReport.IndexCur = 0;
  // A boolean travels as a number, so true is expected as 1.
  videoReport.EnableQos = true;
  // One device with two inputs becomes one paramitem, with the inputs in a nested list and the
  // video parameters after them.
  videoReport.CapDevices.push_back({L"Cam", {L"In1", L"In2"}, r.video});

  RoomUserInfo userInfo;
  userInfo.dwUserID = 9;
  userInfo.bSex = 1;
  // The ampersand is expected as "&amp;", so this name proves that user text is escaped in the
  // profile update.
  userInfo.strNickName = "Bob & Co";
  userInfo.strTel = "123";
  userInfo.strMobile = "456";
  userInfo.strEMail = "b@x";

  GroupRoomInfo group;
  group.strTheme = "G1";
  group.dwMaxUserCount = 10;
  group.bEnableJoin = 1;
  group.bEnableLeave = 0;
  // Listed with 9 before 3 on purpose: the command is expected to name the members in ascending id
  // order, 3 first, with their own rights.
  group.mapUser = {{9, 2}, {3, 1}};

  VideoPollingEntry poll;
  poll.Value = 1;
  poll.Status = 2;
  poll.Screen = 0;
  poll.Window = 3;
  poll.Type = 6;
  // Expected on the wire as 5000, a thousand times the value held in the entry.
  poll.Interval = 5;
  poll.Name = "P";
  poll.UserIDs = {7, 8};

  // The entry using this text passes default-built mix parameters, so changing one of their
  // defaults makes it fail until these numbers are changed too.
  const std::string mix = "<Audio>" + Val("FecType", 0) + Val("EncoderID", 8) + "</Audio><Video>" +
                          Val("Width", 320) + Val("Height", 240) + Val("FrameRate", 10) + Val("EncoderID", 3) +
                          Val("EncoderMode", 1) + Val("Bitrate", 64000) + Val("VBRQuality", 80) +
                          Val("KeyFrameInterval", 10) + "</Video>";
  // Not passed in by a login call. It is put together from the session info that SetUp registers
  // for session 7, so the address and port here must match the ones there.
  const std::string addr = Val("LoginServerAddr", "10.1.2.3:8443");
  // The login text is cut in two here because ShortNumber, when present, belongs between UserID
  // and UserName.
  const std::string loginHead = Val("ClientType", 2) + Val("TerminalType", 3) + Val("RoomSrvNodeID", "rs-1") +
                                Val("RoomID", 1234) + Val("UserID", 77);
  // The calls pass {512, 3}, which is the down bitrate first and the mode second; the text has
  // them the other way round, with Mode leading.
  const std::string loginTail = Val("UserName", "alice") + Val("UserType", 1) + Val("Token", "tok") +
                                Val("VerifyMode", 2) + Val("RoomPassword", "rpw") + Val("LanCode", 86) + addr +
                                "<Capability>" + Val("Mode", 3) + Val("DownBitrate", 512) + "</Capability>";

  // An id has a meaning only together with its level: 6741 and 6743 stand for CloseVote and
  // VoteResult as inner messages, but for CallInvitation and Hangup as outer commands. Missing
  // texts are not treated alike either. A null preferred server drops its element, while a null
  // close description or chair password is still written, with an empty value. A vote that was
  // given up is expected without its selections, even when some are passed.
  return {
      {"EntranceConfig", [](IConfMsgWriter& w) { return w.WriteEntranceConfigReq({3, "5.1.0", "dev-1"}); },
       Cmd("<cmd id=\"1000\" ver=\"1.0\"",
           Val("TerminalType", 3) + Val("ClientVersion", "5.1.0") + Val("DeviceID", "dev-1"))},
      {"FrontUserLogin registered", [=](IConfMsgWriter& w) { return w.WriteFrontUserLoginReq(cfg, registered); },
       Cmd("<cmd id=\"30000\" ver=\"1.3\"", Val("ClientType", 2) + Val("TerminalType", 3) + Val("UserType", 1) +
                                                Val("AppType", 7) + Val("UserLoginType", 4) +
                                                Val("UserName", "alice") + Val("ProductName", "korvana") +
                                                Val("UserPassword", "pw") + addr),
       kRoomSession, 5},
      {"FrontUserLogin unregistered", [=](IConfMsgWriter& w) { return w.WriteFrontUserLoginReq(cfg, guest); },
       Cmd("<cmd id=\"30000\" ver=\"1.3\"", Val("ClientType", 2) + Val("TerminalType", 3) + Val("UserType", 0) +
                                                Val("AppType", 7) + Val("UserLoginType", 4) + Val("UserName", "Al") +
                                                Val("ProductName", "korvana") + Val("UserPassword", "pw") + addr),
       kRoomSession, 5},
      {"FrontUserLogout", [](IConfMsgWriter& w) { return w.WriteFrontUserLogoutReq(); }, "<cmd id=\"30010\" />"},
      {"FrontRoomList", [](IConfMsgWriter& w) { return w.WriteFrontRoomListReq(1); },
       Cmd("<cmd id=\"30002\" ver=\"1.3\"", Val("IsGetAllList", 1) + Val("IsGetRoomDesc", 0)), kRoomSession, 6},
      {"FrontRoomLogin prefer",
       [](IConfMsgWriter& w) { return w.WriteFrontRoomLoginReq("node-9", 1234, 20, "srv.example"); },
       Cmd("<cmd id=\"30004\" ver=\"1.3\"", Val("RoomID", 1234) + Val("RoomNodeID", "node-9") +
                                                Val("RoomAppID", 20) + Val("PreferServer", "srv.example")),
       kRoomSession, 7},
      {"FrontRoomLogin no prefer",
       [](IConfMsgWriter& w) { return w.WriteFrontRoomLoginReq("node-9", 1234, 20, nullptr); },
       Cmd("<cmd id=\"30004\" ver=\"1.3\"", Val("RoomID", 1234) + Val("RoomNodeID", "node-9") + Val("RoomAppID", 20)),
       kRoomSession, 7},
      {"FrontRoomLoginOut", [](IConfMsgWriter& w) { return w.WriteFrontRoomLoginOutReq("node-9", 1234); },
       Cmd("<cmd id=\"30008\" ver=\"1.3\"", Val("RoomID", 1234) + Val("RoomNodeID", "node-9"))},
      {"Login short number",
       [](IConfMsgWriter& w) {
         // A short number of 5 is written as its own element. This entry and the next are
         // otherwise the same call, so the difference between them is that element alone.
         return w.WriteLoginReq(2, 3, "rs-1", 1234, 77, 5, "alice", 1, "tok", 2, "rpw", 86, {512, 3});
       },
       Cmd("<cmd id=\"6501\" ver=\"1.4\"", loginHead + Val("ShortNumber", 5) + loginTail), kRoomSession, 10},
      {"Login short number 0",
       [](IConfMsgWriter& w) {
         // Zero counts as "no short number": the element is left out instead of being sent with
         // the value 0.
         return w.WriteLoginReq(2, 3, "rs-1", 1234, 77, 0, "alice", 1, "tok", 2, "rpw", 86, {512, 3});
       },
       Cmd("<cmd id=\"6501\" ver=\"1.4\"", loginHead + loginTail), kRoomSession, 10},
      {"Logout", [](IConfMsgWriter& w) { return w.WriteLogoutReq(77, 1234, "rs-1"); },
       Cmd("<cmd id=\"6505\"", Val("UserID", 77) + Val("RoomID", 1234) + Val("RoomSrvNodeID", "rs-1"))},
      {"RoomCmd6528", [](IConfMsgWriter& w) { return w.WriteRoomCmd6528(); }, "<cmd id=\"6528\" ver=\"1.4\" />"},
      {"InitComplete", [](IConfMsgWriter& w) { return w.WriteInitComplete(); }, "<cmd id=\"6517\" />", kRoomSession,
       11},
      {"SendFileInfo",
       [](IConfMsgWriter& w) { return w.WriteSendFileInfo({5, 6}, kGuid, "a.txt", 100, 4294967295u, 9, "tcp://x"); },
       Cmd("<cmd id=\"6516\"", "<DstUser>" + Val("UserID", 5) + Val("UserID", 6) + "</DstUser><FileInfo>" +
                                   Val("Guid", kGuidText) + Val("Name", "a.txt") + Val("Size", 100) +
                                   Val("CheckCode", -1) + Val("SrvAppID", 9) + Val("SrvAddrLink", "tcp://x") +
                                   "</FileInfo>")},
      {"TransDataReceiveInfo", [](IConfMsgWriter& w) { return w.WriteTransDataReceiveInfo(1, 2, kGuid, 3); },
       ToOne(1, 2, 6706, Val("Guid", kGuidText) + Val("RecvState", 3))},
      {"MeetingChar", [](IConfMsgWriter& w) { return w.WriteCmdMeetingChar(30, "hi & bye", 5, 255, 2); },
       Cmd("<cmd id=\"6515\"", Val("Duration", 30) + "<Data>" + Val("Content", "hi &amp; bye") + Val("RollTime", 5) +
                                   Val("FontColor", 255) + Val("FontSize", 2) + "</Data>")},
      {"RoomCmd6550", [](IConfMsgWriter& w) { return w.WriteRoomCmd6550(); }, "<cmd id=\"6550\" />"},
      {"CmdSilent", [](IConfMsgWriter& w) { return w.WriteCmdSilent(); }, "<cmd id=\"6514\" />"},
      {"AllowKnock", [](IConfMsgWriter& w) { return w.WriteAllowKnockNotify(9, 1); },
       Cmd("<cmd id=\"6504\"", Val("UserID", 9) + Val("Allow", 1))},
      {"VNCControlState", [](IConfMsgWriter& w) { return w.WriteVNCControlState(1, 2, 1); },
       ToOne(1, 2, 6701, Val("state", 1))},
      {"ControlCamera", [](IConfMsgWriter& w) { return w.WriteControlCamera(1, 2, 4, 3); },
       ToOne(1, 2, 6702, Val("cmd", 4) + Val("ID", 3))},
      {"AudioParamReq", [](IConfMsgWriter& w) { return w.WriteAudioParamReq(1, 2); }, ToOne(1, 2, 6718, "")},
      {"AudioParamRep", [=](IConfMsgWriter& w) { return w.WriteAudioParamRep(1, 2, audioReport); },
       ToOne(1, 2, 6719,
             Val("PlayDevice", "Speaker") + Val("PlayDevice", "Kopfh\xc3\xb6rer") + Val("CapDevice", "Mic") +
                 audioText)},
      {"SetAudioParam", [&r](IConfMsgWriter& w) { return w.WriteSetAudioParam(1, 2, r.audio); },
       ToOne(1, 2, 6735, audioText)},
      {"VideoParamReq", [](IConfMsgWriter& w) { return w.WriteVideoParamReq(1, 2); }, ToOne(1, 2, 6737, "")},
      {"VideoParamRep", [=](IConfMsgWriter& w) { return w.WriteVideoParamRep(1, 2, videoReport); },
       ToOne(1, 2, 6720,
             Val("MaxVideoWidth", 640) + Val("MaxVideoHeight", 480) + Val("MaxQulity", 80) + Val("MaxBitRate", 512) +
                 Val("MaxFrameRate", 25) + Val("IndexCur", 0) + Val("EnableQos", 1) + "<paramitem>" +
                 Val("CapDevice", "Cam") + "<VideoInputList>" + Val("Input", "In1") + Val("Input", "In2") +
                 "</VideoInputList>" + videoText + "</paramitem>")},
      {"SetVideoParam", [&r](IConfMsgWriter& w) { return w.WriteSetVideoParam(1, 2, r.video, 1); },
       ToOne(1, 2, 6705, videoText + Val("EnableQos", 1))},
      {"SetVVDev", [](IConfMsgWriter& w) { return w.WriteSetVVDev(1, 2, 7); }, ToOne(1, 2, 6707, Val("VVDev", 7))},
      {"CameraParamReq", [](IConfMsgWriter& w) { return w.WriteCameraParamReq(1, 2); }, ToOne(1, 2, 6708, "")},
      {"CameraParamRep", [&r](IConfMsgWriter& w) { return w.WriteCameraParamRep(1, 2, {r.item1, r.item2}); },
       ToOne(1, 2, 6709, "<ParamItem>" + item1Text + "</ParamItem><ParamItem>" + item2Text + "</ParamItem>")},
      {"SetCameraParam", [&r](IConfMsgWriter& w) { return w.WriteSetCameraParam(1, 2, r.item1); },
       ToOne(1, 2, 6710, item1Text)},
      {"RightOperation", [](IConfMsgWriter& w) { return w.WriteRightOperation(1, 3); },
       Cmd("<cmd id=\"6530\"", Val("Operation", 1) + Val("RightType", 3))},
      {"WndState", [&r](IConfMsgWriter& w) { return w.WriteWndState(r.layout1, 0); },
       Cmd("<cmd id=\"6513\"", oneLayout0)},
      {"WndStateList", [&r](IConfMsgWriter& w) { return w.WriteWndStateList({r.layout1, r.layout2}, 1); },
       Cmd("<cmd id=\"6513\"", twoLayouts1)},
      {"ChatMsg", [&r](IConfMsgWriter& w) { return w.WriteChatMsg(r.chat); }, Cmd("<cmd id=\"6512\"", chatText)},
      {"ChatCheckResult", [&r](IConfMsgWriter& w) { return w.WriteChatCheckResult(r.chat, 1); },
       Cmd("<cmd id=\"6529\"", Val("SerialNumber", 42) + Val("CheckResult", 1) + chatText)},
      {"RoomLock", [](IConfMsgWriter& w) { return w.WriteRoomLock(1); }, Cmd("<cmd id=\"6510\"", Val("Lock", 1))},
      {"RoomMode", [](IConfMsgWriter& w) { return w.WriteRoomMode(2); }, Cmd("<cmd id=\"6510\"", Val("Mode", 2))},
      {"RoomRecord", [](IConfMsgWriter& w) { return w.WriteRoomRecord(1); },
       Cmd("<cmd id=\"6510\"", Val("EnableRecord", 1))},
      {"UserDataState", [](IConfMsgWriter& w) { return w.WriteUserDataState(9, 2); },
       Cmd("<cmd id=\"6509\"", Val("UserID", 9) + Val("DataState", 2))},
      {"UserVNCState", [](IConfMsgWriter& w) { return w.WriteUserVNCState(9, 1, 3); },
       Cmd("<cmd id=\"6509\"", Val("UserID", 9) + Val("VNCState", 1) + Val("VNCAudioID", 3))},
      {"UserMediaShare", [](IConfMsgWriter& w) { return w.WriteUserMediaShare(9, 4, 5, 1); },
       Cmd("<cmd id=\"6509\"",
           Val("UserID", 9) + Val("MediaShareState", 1) + Val("AudioShareID", 4) + Val("VideoShareID", 5))},
      {"UserAudioOutMute", [](IConfMsgWriter& w) { return w.WriteUserAudioOutMute(9, 1); },
       Cmd("<cmd id=\"6509\"", Val("UserID", 9) + Val("AudioOutMute", 1))},
      {"UserPrivateTalkState", [](IConfMsgWriter& w) { return w.WriteUserPrivateTalkState(9, 10, 1); },
       Cmd("<cmd id=\"6509\"",
           Val("UserID", 9) + "<PrivateTalk>" + Val("DstUserID", 10) + Val("State", 1) + "</PrivateTalk>")},
      {"UserVideoState", [](IConfMsgWriter& w) { return w.WriteUserVideoState(9, 2, 2); },
       Cmd("<cmd id=\"6509\"", Val("UserID", 9) + "<Video>" + Val("ID", 2) + Val("State", 2) + "</Video>")},
      {"UserAudioState", [](IConfMsgWriter& w) { return w.WriteUserAudioState(9, 1, 2); },
       Cmd("<cmd id=\"6509\"", Val("UserID", 9) + "<Audio>" + Val("ID", 1) + Val("State", 2) + "</Audio>")},
      {"UserAvInfo with audio, videos in key order",
       [&r](IConfMsgWriter& w) { return w.WriteUserAvInfo(9, r.audioCh, 2, {{3, r.cam3}, {1, r.cam1}}); },
       Cmd("<cmd id=\"6508\"", Val("UserID", 9) + micText + Val("DefVideoDevID", 2) + cam1Text + cam3Text)},
      {"UserAvInfo audio not present",
       [&r](IConfMsgWriter& w) {
         // Works on a copy because the records are const here and are shared with the other
         // entries.
         AudioChannel none = r.audioCh;
         // The name, id and operation stay filled in, so the missing Audio element can come from
         // this flag alone.
         none.bHasAudio = 0;
         return w.WriteUserAvInfo(9, none, 2, {{1, r.cam1}});
       },
       Cmd("<cmd id=\"6508\"", Val("UserID", 9) + Val("DefVideoDevID", 2) + cam1Text)},
      {"UserVideoInfo", [&r](IConfMsgWriter& w) { return w.WriteUserVideoInfo(9, r.cam1); },
       Cmd("<cmd id=\"6508\"", Val("UserID", 9) + cam1Text)},
      {"UserAudioInfo", [&r](IConfMsgWriter& w) { return w.WriteUserAudioInfo(9, r.audioCh); },
       Cmd("<cmd id=\"6508\"", Val("UserID", 9) + micText)},
      {"UserVideoInfoEx", [&r](IConfMsgWriter& w) { return w.WriteUserVideoInfoEx(9, r.cam1, 1); },
       Cmd("<cmd id=\"6508\"", Val("UserID", 9) + cam1Text + Val("DefVideoDevID", 1))},
      {"UserUpdateInfo", [=](IConfMsgWriter& w) { return w.WriteUserUpdateInfo(userInfo); },
       Cmd("<cmd id=\"6509\"", Val("UserID", 9) + "<Info>" + Val("Sex", 1) + Val("DisplayName", "Bob &amp; Co") +
                                   Val("Tel", "123") + Val("Mobile", "456") + Val("EMail", "b@x") + "</Info>")},
      {"UserWBMarkState", [](IConfMsgWriter& w) { return w.WriteUserWBMarkState(9, 2); },
       Cmd("<cmd id=\"6509\"", Val("UserID", 9) + Val("WBMarkState", 2))},
      {"KickUser", [](IConfMsgWriter& w) { return w.WriteKickUser(9); }, Cmd("<cmd id=\"6506\"", Val("UserID", 9))},
      {"ReqOfflines", [](IConfMsgWriter& w) { return w.WriteReqOfflines(); }, "<cmd id=\"6503\" />"},
      {"AVMixParamReq", [](IConfMsgWriter& w) { return w.WriteAVMixParamReq(); }, "<cmd id=\"6520\" />"},
      {"SetAVMixParam", [](IConfMsgWriter& w) { return w.WriteSetAVMixParam(1, AudioMixParam{}, VideoMixParam{}); },
       Cmd("<cmd id=\"6521\"", Val("EnableDefault", 1) + mix)},
      {"SetOSDParam", [](IConfMsgWriter& w) { return w.WriteSetOSDParam({1, 2, 3, 4, 5, 6}); },
       Cmd("<cmd id=\"6522\"", "<DateTime>" + Val("Pos", 1) + Val("Size", 2) + Val("Color", 3) +
                                   "</DateTime><UserName>" + Val("Pos", 4) + Val("Size", 5) + Val("Color", 6) +
                                   "</UserName>")},
      {"CloseRoom", [](IConfMsgWriter& w) { return w.WriteCloseRoom(2, "bye"); },
       Cmd("<cmd id=\"6507\"", Val("Reason", 2) + Val("Description", "bye"))},
      {"CloseRoom no description", [](IConfMsgWriter& w) { return w.WriteCloseRoom(2, nullptr); },
       Cmd("<cmd id=\"6507\"", Val("Reason", 2) + Val("Description", ""))},
      {"StartQuickRollCall", [](IConfMsgWriter& w) { return w.WriteStartQuickRollCall(1, {5, 6}, kGuid, 30); },
       ToList(1, {5, 6}, 6721, Val("GUID", kGuidText) + Val("Duration", 30))},
      {"StopQuickRollCall", [](IConfMsgWriter& w) { return w.WriteStopQuickRollCall(1, {5}, kGuid); },
       ToList(1, {5}, 6722, Val("GUID", kGuidText))},
      {"AckQuickRollCall", [](IConfMsgWriter& w) { return w.WriteAckQuickRollCall(5, 1, kGuid); },
       ToOne(5, 1, 6723, Val("GUID", kGuidText))},
      {"ReqChairRight", [](IConfMsgWriter& w) { return w.WriteReqChairRight(3, "cpw"); },
       Cmd("<cmd id=\"6511\"", Val("ChairRight", 3) + Val("ChairPwd", "cpw"))},
      {"ReqChairRight no password", [](IConfMsgWriter& w) { return w.WriteReqChairRight(3, nullptr); },
       Cmd("<cmd id=\"6511\"", Val("ChairRight", 3) + Val("ChairPwd", ""))},
      {"RoomEnableChatMsgCheck", [](IConfMsgWriter& w) { return w.WriteRoomEnableChatMsgCheck(1); },
       Cmd("<cmd id=\"6510\"", Val("EnableChatMsgCheck", 1))},
      {"RoomEnableChat", [](IConfMsgWriter& w) { return w.WriteRoomEnableChat(0); },
       Cmd("<cmd id=\"6510\"", Val("EnableChat", 0))},
      {"RoomEnableP2PChat", [](IConfMsgWriter& w) { return w.WriteRoomEnableP2PChat(1); },
       Cmd("<cmd id=\"6510\"", Val("EnableP2PChat", 1))},
      {"RoomEnablePubChat", [](IConfMsgWriter& w) { return w.WriteRoomEnablePubChat(1); },
       Cmd("<cmd id=\"6510\"", Val("EnablePubChat", 1))},
      {"RoomEnableSendFile", [](IConfMsgWriter& w) { return w.WriteRoomEnableSendFile(1); },
       Cmd("<cmd id=\"6510\"", Val("EnableSendFile", 1))},
      {"RoomEnableSaveWB", [](IConfMsgWriter& w) { return w.WriteRoomEnableSaveWB(1); },
       Cmd("<cmd id=\"6510\"", Val("EnableSaveWB", 1))},
      {"RoomReservePresenterVideo", [](IConfMsgWriter& w) { return w.WriteRoomReservePresenterVideo(1); },
       Cmd("<cmd id=\"6510\"", Val("EnableKeepVideo", 1))},
      {"RoomEnableVoiceMotivation", [](IConfMsgWriter& w) { return w.WriteRoomEnableVoiceMotivation(1); },
       Cmd("<cmd id=\"6510\"", Val("EnableVoiceMotivation", 1))},
      {"UserEnableChat", [](IConfMsgWriter& w) { return w.WriteUserEnableChat(9, 0); },
       Cmd("<cmd id=\"6509\"", Val("UserID", 9) + Val("EnableChat", 0))},
      {"VideoPollPreNotify", [](IConfMsgWriter& w) { return w.WriteVideoPollPreNotify(1, 9, 0, 10); },
       ToOne(1, 0, 6738, Val("UserID", 9) + Val("MediaID", 0) + Val("RemainTime", 10))},
      {"StartVote", [&r](IConfMsgWriter& w) { return w.WriteStartVote(1, {5}, r.vote); },
       ToList(1, {5}, 6739,
              voteHead + Val("Remem", 1) + "<Item>" + Val("Type", 2) + Val("Cont", "Place") + "<Opt>" +
                  Val("Text", "A") + "</Opt><Opt>" + Val("Text", "B") + "</Opt></Item>")},
      {"StopVote", [](IConfMsgWriter& w) { return w.WriteStopVote(1, 77); }, ToOne(1, 0, 6740, Val("ID", 77))},
      {"CloseVote", [](IConfMsgWriter& w) { return w.WriteCloseVote(1, 77); }, ToOne(1, 0, 6741, Val("ID", 77))},
      {"BrdVoteResult", [&r](IConfMsgWriter& w) { return w.WriteBrdVoteResult(1, {5}, r.vote); },
       ToList(1, {5}, 6742,
              voteHead + Val("Remem", 0) + Val("UserCount", 4) + Val("Voted", 3) + Val("Giveup", 1) + "<Item>" +
                  Val("Type", 2) + Val("Cont", "Place") + "<Opt>" + Val("Text", "A") + Val("Count", 3) +
                  "</Opt><Opt>" + Val("Text", "B") + Val("Count", 1) + "</Opt></Item>")},
      {"VoteResult answered", [](IConfMsgWriter& w) { return w.WriteVoteResult(5, 1, 77, false, {{0, {1, 2}}}); },
       ToOne(5, 1, 6743,
             Val("ID", 77) + Val("Giveup", 0) + "<Ret>" + Val("Item", 0) + Val("Sel", 1) + Val("Sel", 2) + "</Ret>")},
      {"VoteResult given up", [](IConfMsgWriter& w) { return w.WriteVoteResult(5, 1, 77, true, {{0, {1}}}); },
       ToOne(5, 1, 6743, Val("ID", 77) + Val("Giveup", 1))},
      {"CreateGroupRoom members ascending", [=](IConfMsgWriter& w) { return w.WriteCreateGroupRoom({group}); },
       Cmd("<cmd id=\"6523\"", "<RoomInfo>" + Val("Theme", "G1") + Val("MaxUserCount", 10) + Val("EnableJoin", 1) +
                                   Val("EnableLeave", 0) + "<User>" + Val("ID", 3) + Val("Right", 1) +
                                   "</User><User>" + Val("ID", 9) + Val("Right", 2) + "</User></RoomInfo>")},
      {"EnterGroupRoomReq", [](IConfMsgWriter& w) { return w.WriteEnterGroupRoomReq(55, {{9, 2}, {3, 1}}); },
       Cmd("<cmd id=\"6524\"", Val("RoomID", 55) + "<User>" + Val("ID", 3) + Val("Right", 1) + "</User><User>" +
                                   Val("ID", 9) + Val("Right", 2) + "</User>")},
      {"EnterMainRoomReq", [](IConfMsgWriter& w) { return w.WriteEnterMainRoomReq({3, 9}); },
       Cmd("<cmd id=\"6526\"", Val("UserID", 3) + Val("UserID", 9))},
      {"UserGroupState", [](IConfMsgWriter& w) { return w.WriteUserGroupState(9, 2); },
       Cmd("<cmd id=\"6509\"", Val("UserID", 9) + Val("GroupState", 2))},
      {"CloseGroupRoom on the given session",
       [](IConfMsgWriter& w) { return w.WriteCloseGroupRoom({55, 56}, kOtherSession); },
       Cmd("<cmd id=\"6525\"", Val("RoomID", 55) + Val("RoomID", 56)), kOtherSession},
      {"ClientWaterMark", [](IConfMsgWriter& w) { return w.WriteClientWaterMark(1); }, ToOne(1, 0, 6748, "")},
      {"ClientWaterMarkRet", [](IConfMsgWriter& w) { return w.WriteClientWaterMarkRet(1, 5); },
       ToOne(1, 5, 6749, Val("UserID", 1))},
      {"WaterMarkStat", [](IConfMsgWriter& w) { return w.WriteWaterMarkStat(1, 60); },
       Cmd("<cmd id=\"6519\"", "<DataItem>" + Val("ItemID", 0) + "<RoomData><msg id=\"6750\">" +
                                   Val("WaterMarkState", 1) + Val("Timer", 60) + "</msg></RoomData></DataItem>")},
      {"UserWndState", [&r](IConfMsgWriter& w) { return w.WriteUserWndState(1, 5, {r.layout1}); },
       ToOne(1, 5, 6753, v3Layout)},
      {"CallInvitation",
       [&r](IConfMsgWriter& w) { return w.WriteCallInvitation({r.virtualCallee, r.roomCallee}, 2); },
       Cmd("<cmd id=\"6741\"", Val("CallType", 2) + "<ReqCallInfo>" + Val("CalleeUserID", 0) +
                                   Val("CalleeNum", "13800138000") + Val("CalleeNickName", "Ann") +
                                   "</ReqCallInfo><ReqCallInfo>" + Val("CalleeUserID", 9) + Val("CalleeNum", "200") +
                                   Val("CalleeNickName", "Bob") + "</ReqCallInfo>")},
      {"Hangup", [&r](IConfMsgWriter& w) { return w.WriteHangup({r.virtualCallee, r.roomCallee}, 1); },
       Cmd("<cmd id=\"6743\"", Val("CallType", 1) + "<ReqCallList>" + Val("CalleeNum", "13800138000") +
                                   Val("CalleeNum", "200") + "</ReqCallList>")},
      {"GetInvitationList", [](IConfMsgWriter& w) { return w.WriteGetInvitationList(9, 1234, 1); },
       Cmd("<cmd id=\"6746\"", Val("CallType", 1) + Val("CallerUserID", 9) + Val("RoomID", 1234))},
      {"RoomH323VideoParam", [](IConfMsgWriter& w) { return w.WriteRoomH323VideoParam(1, 4); },
       Cmd("<cmd id=\"6510\"", Val("H323VideoMode", 1) + Val("H323VideoNum", 4))},
      {"VideoPolling", [=](IConfMsgWriter& w) { return w.WriteVideoPolling(1, 5, {poll}); },
       ToOne(1, 5, 6756,
             "<VideoPolling val=\"1\">" + Val("Type", 6) + Val("Operation", 1) + Val("Name", "P") + Val("Screen", 0) +
                 Val("Window", 3) + Val("Interval", 5000) + Val("Status", 2) + "<UserList>" + Val("UserID", 7) +
                 Val("UserID", 8) + "</UserList></VideoPolling><VideoPollingEnd />")},
      {"InvitationCodeReq", [](IConfMsgWriter& w) { return w.WriteInvitationCodeReq(); },
       Cmd("<cmd id=\"6534\"", Val("InviteCode", ""))},
  };
}

class ConfMsgProcessorTest : public ::testing::Test {
 protected:
  // Two sessions are registered so that a command sent to the wrong one is still accepted and then
  // shows up as a wrong session id. If binding fails, the assertion ends the setup and the test
  // body is skipped.
  void SetUp() override {
    sm_.AddSession(kRoomSession, "10.1.2.3", 8443);
    sm_.AddSession(kOtherSession, "10.9.9.9", 1);
    ASSERT_TRUE(writer_.Init(&sm_));
    writer_.SetSessionID(kRoomSession);
    decoder_.Init(1);
    // The recorder is set through a static call, so it is not tied to this fixture's writer and
    // has to be removed again afterwards.
    JoinStageTimer::SetRecorder(&stages_);
  }
  // Runs before the members are destroyed. Leaving the recorder in place would keep a pointer to
  // stages_ after the fixture is gone.
  void TearDown() override { JoinStageTimer::SetRecorder(nullptr); }

  // Turns a stored frame back into command text. A frame that can't be decoded gives a marker that
  // equals no expected command, so an exact comparison fails with a readable message.
  std::string Decode(const std::vector<uint8_t>& frame) {
    const char* text = nullptr;
    uint32_t len = 0;
    if (!decoder_.DecodeFrame(frame.data(), static_cast<uint32_t>(frame.size()), &text, &len)) return "<undecodable>";
    // Builds the string from pointer and length, so the text need not end in a null byte and the
    // result does not depend on later use of the decoder.
    return std::string(text, len);
  }

  // Declared before the writer, which is given its address in SetUp. Members are destroyed in
  // reverse order, so the fake outlives the writer.
  FakeSessionManager sm_;
  CConfMsgProcessor writer_;
  // Separate from the writer, so decoding relies on nothing but the frame that was sent.
  ConfMsgFrameCodec decoder_;
  StageRecorder stages_;
};

// Runs the whole table against one writer. Entries follow each other without a rebind, so a call
// that left state behind in the writer could make a later entry fail.
TEST_F(ConfMsgProcessorTest, EveryOperationWritesItsCommandByteForByte) {
  Records records;
  for (const WriteCase& c : AllWriteCases(records)) {
    SCOPED_TRACE(c.name);
    // Both recorders are emptied for each entry; otherwise the count of one frame below would hold
    // for the first entry alone.
    sm_.sent.clear();
    stages_.begun.clear();
    EXPECT_EQ(c.call(writer_), S_OK);
    // An assertion rather than an expectation, because the next lines index the first frame. A
    // failure here ends the loop and the entries after it are not run.
    ASSERT_EQ(sm_.sent.size(), 1u);
    EXPECT_EQ(sm_.sent[0].session, c.session);
    EXPECT_EQ(Decode(sm_.sent[0].frame), c.expected);
    if (c.stage >= 0) {
      // Compares the full list, so opening the right stage twice, or a second stage as well, also
      // fails.
      EXPECT_EQ(stages_.begun, std::vector<int>{c.stage});
    } else {
      // Commands outside the join sequence must not open a stage.
      EXPECT_TRUE(stages_.begun.empty());
    }
  }
}

// An empty list is reported as S_FALSE, a success code that differs from S_OK, so a caller can
// tell "nothing to send" from "sent".
TEST_F(ConfMsgProcessorTest, EmptyListsAndTheReservedSlotSendNothing) {
  const std::vector<std::pair<const char*, std::function<HRESULT()>>> calls = {
      {"WndStateList", [&] { return writer_.WriteWndStateList({}, 1); }},
      {"CallInvitation", [&] { return writer_.WriteCallInvitation({}, 1); }},
      {"Hangup", [&] { return writer_.WriteHangup({}, 2); }},
  };
  for (const auto& [name, call] : calls) {
    SCOPED_TRACE(name);
    EXPECT_EQ(call(), S_FALSE);
  }
  // This operation reports plain success although it produces no frame, unlike the empty lists
  // above.
  EXPECT_EQ(writer_.WriteReserved(), S_OK);
  EXPECT_TRUE(sm_.sent.empty());
}

// The address is optional in both login commands: when the session info can't be read, the login
// still goes out without it.
TEST_F(ConfMsgProcessorTest, LoginServerAddrLeftOutWhenTheSessionIsUnknown) {
  // Fails the info lookup alone. The session stays registered, so the two sends below still
  // succeed.
  sm_.infoResult = E_FAIL;
  FrontLoginClientConfig cfg;
  FrontLoginUserInfo login;
  ASSERT_EQ(writer_.WriteFrontUserLoginReq(cfg, login), S_OK);
  ASSERT_EQ(writer_.WriteLoginReq(1, 2, "n", 3, 4, 0, "u", 1, "t", 0, "", 0, {1, 2}), S_OK);
  ASSERT_EQ(sm_.sent.size(), 2u);
  // Looks for the element name rather than a value, so an element with an empty address would be
  // caught as well.
  for (const auto& s : sm_.sent) EXPECT_EQ(Decode(s.frame).find("LoginServerAddr"), std::string::npos);
}

// A command takes the session id that is set at the moment of the call, so the writer can be moved
// between sessions without binding it again.
TEST_F(ConfMsgProcessorTest, CommandsFollowTheSessionIdSet) {
  writer_.SetSessionID(kOtherSession);
  ASSERT_EQ(writer_.WriteCmdSilent(), S_OK);
  // Moves the writer away from the other session first. Otherwise the close below would reach it
  // even if its session argument were ignored.
  writer_.SetSessionID(kRoomSession);
  // The group-room close goes to the session it names, not the writer's.
  ASSERT_EQ(writer_.WriteCloseGroupRoom({1}, kOtherSession), S_OK);
  ASSERT_EQ(sm_.sent.size(), 2u);
  EXPECT_EQ(sm_.sent[0].session, kOtherSession);
  EXPECT_EQ(sm_.sent[1].session, kOtherSession);
}

// The silent command is 17 characters long and stays plain. Forty elements of 21 characters, plus
// 21 for the enclosing tags, make 861, well over the limit.
TEST_F(ConfMsgProcessorTest, TextsAbove256BytesGoCompressedAndShortOnesPlain) {
  ASSERT_EQ(writer_.WriteCmdSilent(), S_OK);
  std::vector<uint32_t> users(40);
  // Consecutive ids from 1000 to 1039, all four digits long, so the first and last can be looked
  // for by value below.
  for (uint32_t i = 0; i < users.size(); ++i) users[i] = 1000 + i;
  ASSERT_EQ(writer_.WriteEnterMainRoomReq(users), S_OK);
  ASSERT_EQ(sm_.sent.size(), 2u);
  // The first byte of a frame tells how the rest is packed.
  EXPECT_EQ(sm_.sent[0].frame[0], ConfMsgFrameCodec::kFlagPlain);
  EXPECT_EQ(sm_.sent[1].frame[0], ConfMsgFrameCodec::kFlagZlib);
  const std::string text = Decode(sm_.sent[1].frame);
  EXPECT_GT(text.size(), 256u);
  // A search backwards from position 0 can match at the start alone, so this is a prefix test.
  EXPECT_EQ(text.rfind("<cmd id=\"6526\"><UserID val=\"1000\" />", 0), 0u);
  // Finding the last id right before the closing tag shows that the text was not cut short on its
  // way through compression.
  EXPECT_NE(text.find("<UserID val=\"1039\" /></cmd>"), std::string::npos);
}

TEST_F(ConfMsgProcessorTest, OversizedCommandIsRefusedAndNothingIsSent) {
  // About 24 bytes per id: well past the 65535-byte text limit.
  std::vector<uint32_t> users(4000, 123456);
  // The same id repeated compresses very well, so a packed frame would fit easily. The refusal
  // therefore shows that the limit applies to the text before compression.
  EXPECT_EQ(writer_.WriteEnterMainRoomReq(users), E_INVALIDARG);
  EXPECT_TRUE(sm_.sent.empty());
  // The writer still works afterwards.
  EXPECT_EQ(writer_.WriteCmdSilent(), S_OK);
  // The count is 1, so the refused command was dropped and not kept back for the next send.
  EXPECT_EQ(sm_.sent.size(), 1u);
}

// The writer has to hand on the session layer's result as it is, so that callers can tell a
// missing session from a full queue.
TEST_F(ConfMsgProcessorTest, SendFailuresAreReturned) {
  writer_.SetSessionID(4242);  // no such session
  EXPECT_EQ(writer_.WriteCmdSilent(), E_FAIL);
  // Uses an id of its own, since this call takes its session as an argument and not from the
  // writer.
  EXPECT_EQ(writer_.WriteCloseGroupRoom({1}, 4243), E_FAIL);
  writer_.SetSessionID(kRoomSession);
  // The cast is needed because the hex literal is too large for a signed 32-bit value, while a
  // failing HRESULT is negative.
  sm_.forcedSendResult = static_cast<HRESULT>(0x8000000A);  // send queue full
  // The particular code must survive; turning it into a general E_FAIL would break this line.
  EXPECT_EQ(writer_.WriteKickUser(1), static_cast<HRESULT>(0x8000000A));
  // The session layer's own size refusal comes back unchanged.
  sm_.forcedSendResult = E_INVALIDARG;
  EXPECT_EQ(writer_.WriteKickUser(1), E_INVALIDARG);
  EXPECT_TRUE(sm_.sent.empty());
}

// Covers a writer that was never bound and one that was released. Both report E_FAIL for a command
// instead of using a missing session manager.
TEST_F(ConfMsgProcessorTest, UnboundWriterFailsWithoutSending) {
  CConfMsgProcessor unbound;
  EXPECT_FALSE(unbound.Init(nullptr));
  EXPECT_EQ(unbound.WriteCmdSilent(), E_FAIL);
  // The fake stays alive and would accept frames, so the failure after this call comes from the
  // writer having let go of it.
  writer_.Release();
  EXPECT_EQ(writer_.WriteCmdSilent(), E_FAIL);
  EXPECT_TRUE(sm_.sent.empty());
  // Binding again brings it back.
  ASSERT_TRUE(writer_.Init(&sm_));
  // No session id is set again after the new binding. The fake refuses unknown ids, so success
  // here means the one from SetUp was kept.
  EXPECT_EQ(writer_.WriteCmdSilent(), S_OK);
}

// The session is valid, so the refusal can come from the element alone, which has no id attribute
// to name the command.
TEST_F(ConfMsgProcessorTest, ElementWithoutIdIsNeverSent) {
  TiXmlElement cmd("cmd");
  EXPECT_EQ(writer_.WriteCmd(cmd, kRoomSession), E_INVALIDARG);
  EXPECT_TRUE(sm_.sent.empty());
}

// 4294967295 is 0xFFFFFFFF, which reads as -1 in signed 32 bits. A receiver has to convert the
// number back to unsigned to get the same id.
TEST_F(ConfMsgProcessorTest, UnsignedValuesTravelAsTheirSigned32BitForm) {
  ASSERT_EQ(writer_.WriteKickUser(4294967295u), S_OK);
  ASSERT_EQ(sm_.sent.size(), 1u);
  EXPECT_EQ(Decode(sm_.sent[0].frame), "<cmd id=\"6506\"><UserID val=\"-1\" /></cmd>");
}

}  // namespace

namespace {

// Sends the commands that carry a password, token or chair password and then searches the captured
// log. Those values share the marker "SECRET", so a single search covers them.
TEST_F(ConfMsgProcessorTest, LogLinesNeverCarrySecrets) {
  // Created before the first write, so that the lines of the calls below can be captured.
  CaptureLog log;
  FrontLoginClientConfig cfg;
  FrontLoginUserInfo login;
  login.strLastUserName = "alice";
  login.strUserPassword = "pw-SECRET";
  ASSERT_EQ(writer_.WriteFrontUserLoginReq(cfg, login), S_OK);
  // Here both the token and the room password are marked, as either could end up in the line for
  // this command.
  ASSERT_EQ(writer_.WriteLoginReq(1, 2, "n", 3, 4, 0, "u", 1, "tok-SECRET", 0, "room-SECRET", 0, {1, 2}), S_OK);
  ASSERT_EQ(writer_.WriteReqChairRight(3, "chair-SECRET"), S_OK);
  // Holds no secret. It is sent because the profile update is expected to log its text under the
  // shorter prefix "Write:".
  RoomUserInfo info;
  info.dwUserID = 9;
  ASSERT_EQ(writer_.WriteUserUpdateInfo(info), S_OK);
  // These positive checks come first for a reason: with an empty log the last check would pass
  // without proving anything.
  EXPECT_TRUE(log.Contains("WriteFrontUserLoginReq:<cmd id=\"30000\""));
  EXPECT_TRUE(log.Contains("WriteLoginReq:<cmd id=\"6501\""));
  EXPECT_TRUE(log.Contains("Write:<cmd id=\"6509\""));
  // The number in brackets is the session id, and the one at the end is the command id.
  EXPECT_TRUE(log.Contains("[7]Write Command:6501."));
  EXPECT_FALSE(log.Contains("SECRET"));
}

// The two refusals differ in kind and wording: "too large" for a text over the limit, "failed" for
// an error from the session layer.
TEST_F(ConfMsgProcessorTest, RefusedCommandsAreLogged) {
  CaptureLog log;
  std::vector<uint32_t> users(4000, 123456);
  ASSERT_EQ(writer_.WriteEnterMainRoomReq(users), E_INVALIDARG);
  // Changed after the first refusal, so the two log lines carry different session ids and can't be
  // taken for one another.
  writer_.SetSessionID(4242);
  ASSERT_EQ(writer_.WriteCmdSilent(), E_FAIL);
  EXPECT_TRUE(log.Contains("[7]Write Command:6526 too large"));
  EXPECT_TRUE(log.Contains("[4242]Write Command:6514 failed"));
}

}  // namespace

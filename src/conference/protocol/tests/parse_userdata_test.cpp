// User data (6700): each command text goes through the frame codec and the
// parser into a sink that records every call with its arguments.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "conference/cmdframe.h"
#include "conference/confeventcallback.h"
#include "conference/confmsgparser.h"
#include "conference/confrecords.h"
#include "conference/notifyrecords.h"
#include "conference/voteinfo.h"
#include "framework/textutil.h"
#include "testing/conffixtures.h"

namespace {

std::string U(uint32_t v) { return std::to_string(v); }
std::string I(int32_t v) { return std::to_string(v); }

// Prints only the first three GUID fields, so two GUIDs that differ just in Data4 give the same
// text. The result has 18 characters (8+1+4+1+4), well within the buffer.
std::string GuidText(const GUID& g) {
  char buf[64];
  snprintf(buf, sizeof buf, "%08x-%04x-%04x", g.Data1, g.Data2, g.Data3);
  return buf;
}

std::string Utf8(const std::wstring& w) {
  // Four bytes per wide character is the most UTF-8 needs, and the extra four leave room for the
  // terminator even when w is empty. The buffer starts zeroed and is read back as a C string, so
  // the text ends at the first NUL.
  std::vector<char> out(w.size() * 4 + 4, '\0');
  WBASELIB::WideToUtf8(w.c_str(), out.data(), static_cast<int>(out.size()));
  return out.data();
}

// Writes ten header fields, each followed by a comma, then the items with no separator between
// them. A vote with one item reads "77,5,Umfrage ü,d,10,1,12,0,0,0,[2:Q1{yes:0}{no:0}]". The
// expected strings in the vote tests depend on this exact order.
std::string Vote(const CVoteInfo& v) {
  std::string s = U(v.VoteID) + "," + U(v.CreatorID) + "," + v.Name + "," + v.Desc + "," + U(v.Duration) + "," +
                  U(v.RememName) + "," + U(v.PastTime) + "," + U(v.AllUserCount) + "," + U(v.VoteUserCount) + "," +
                  U(v.GiveupUserCount) + ",";
  for (const auto& item : v.Items) {
    // One opening bracket is written per item; the large vote in BadInputNeverCrashes counts these
    // brackets to learn how many items arrived.
    s += "[" + U(item.Type) + ":" + item.Content;
    for (const auto& o : item.Options) s += "{" + o.Text + ":" + U(o.Count) + "}";
    s += "]";
  }
  return s;
}

// Turns each callback into one line of text, so a test can compare calls, arguments and order in a
// single vector comparison. Structures too large for the text are also copied into members, where
// a test can check single fields after a delivery.
class RecordingSink : public IConfEventCallback {
 public:
  std::vector<std::string> calls;
  // These copies hold only the latest call's data and are overwritten by the next matching
  // callback. Check them right after the delivery that filled them; audioParam in particular is
  // written by both the audio report and the set-audio callback.
  VideoParam videoParam;
  AudioParam audioParam;
  VideoDeviceReport videoReport;
  std::vector<WndLayout> layouts;

  void Add(const std::string& s) { calls.push_back(s); }

  void OnVNCControlState(uint32_t s, uint32_t d, uint8_t st) override {
    Add("VNCControl(" + U(s) + "," + U(d) + "," + U(st) + ")");
  }
  void OnControlCamera(uint32_t s, uint32_t d, uint8_t c, uint8_t id) override {
    Add("Camera(" + U(s) + "," + U(d) + "," + U(c) + "," + U(id) + ")");
  }
  void OnSetVideoParam(uint32_t s, uint32_t d, bool qos, const VideoParam& p) override {
    // The recorded text shows only the two users and the QoS flag, so width and height have to be
    // checked through this copy.
    videoParam = p;
    Add("SetVideo(" + U(s) + "," + U(d) + "," + I(qos) + ")");
  }
  void OnTransDataReceiveInfo(uint32_t s, uint32_t d, const GUID& g, uint8_t st) override {
    Add("TransData(" + U(s) + "," + U(d) + "," + GuidText(g) + "," + U(st) + ")");
  }
  void OnSetVVDev(uint32_t s, uint32_t d, int32_t i) override { Add("VVDev(" + U(s) + "," + U(d) + "," + I(i) + ")"); }
  void OnCameraParamReq(uint32_t s, uint32_t d) override { Add("CamReq(" + U(s) + "," + U(d) + ")"); }
  void OnCameraParamRep(uint32_t s, uint32_t d, const std::vector<DevParamItem>& items) override {
    std::string r = "CamRep(" + U(s) + "," + U(d);
    // The comma leads each item instead of following it, so an empty list gives plain
    // "CamRep(5,6)".
    for (const auto& i : items) r += ",[" + U(i.MediaID) + ":" + Utf8(i.Name) + "]";
    Add(r + ")");
  }
  void OnSetCameraParam(uint32_t s, uint32_t d, const DevParamItem& i) override {
    Add("SetCam(" + U(s) + "," + U(d) + "," + U(i.MediaID) + ":" + Utf8(i.Name) + ":" + I(i.Port) + ")");
  }
  void OnAudioParamReq(uint32_t s, uint32_t d) override { Add("AudioReq(" + U(s) + "," + U(d) + ")"); }
  void OnAudioParamRep(uint32_t s, uint32_t d, const AudioDeviceReport& r) override {
    // The text lists device names only; values such as the capture volume are reachable just
    // through this copy.
    audioParam = r.Param;
    std::string t = "AudioRep(" + U(s) + "," + U(d) + ",play=";
    for (const auto& n : r.PlayDevices) t += "[" + Utf8(n) + "]";
    t += ",cap=";
    for (const auto& n : r.CapDevices) t += "[" + Utf8(n) + "]";
    Add(t + ")");
  }
  void OnVideoParamRep(uint32_t s, uint32_t d, const VideoDeviceReport& r) override {
    // Each capture device's own parameters and its DefCamera flag are left out of the text, so the
    // whole report is kept for the test to inspect.
    videoReport = r;
    std::string t = "VideoRep(" + U(s) + "," + U(d) + "," + I(r.MaxVideoWidth) + "," + I(r.MaxVideoHeight) + "," +
                    I(r.MaxQulity) + "," + I(r.MaxBitRate) + "," + I(r.MaxFrameRate) + "," + I(r.IndexCur) + "," +
                    I(r.EnableQos);
    for (const auto& c : r.CapDevices) {
      t += ",[" + Utf8(c.CapDevice) + ":";
      for (const auto& in : c.VideoInputs) t += Utf8(in) + ";";
      t += "]";
    }
    Add(t + ")");
  }
  void OnSetAudioParam(uint32_t s, uint32_t d, const AudioParam& p) override {
    audioParam = p;
    Add("SetAudio(" + U(s) + "," + U(d) + ")");
  }
  void OnVideoParamReq(uint32_t s, uint32_t d) override { Add("VideoReq(" + U(s) + "," + U(d) + ")"); }
  void OnStartQuickRollCall(uint32_t s, const GUID& g, int32_t dur, int32_t past) override {
    Add("StartRoll(" + U(s) + "," + GuidText(g) + "," + I(dur) + "," + I(past) + ")");
  }
  void OnStopQuickRollCall(uint32_t s, const GUID& g) override { Add("StopRoll(" + U(s) + "," + GuidText(g) + ")"); }
  void OnAckQuickRollCall(uint32_t s, uint32_t d, const GUID& g) override {
    Add("AckRoll(" + U(s) + "," + U(d) + "," + GuidText(g) + ")");
  }
  void OnVideoPollPreNotify(uint32_t s, uint32_t u, uint8_t m, int32_t r) override {
    Add("PollPre(" + U(s) + "," + U(u) + "," + U(m) + "," + I(r) + ")");
  }
  void OnStartVote(uint32_t s, const CVoteInfo& v) override { Add("StartVote(" + U(s) + "," + Vote(v) + ")"); }
  void OnStopVote(uint32_t s, uint32_t id) override { Add("StopVote(" + U(s) + "," + U(id) + ")"); }
  void OnCloseVote(uint32_t s, uint32_t id) override { Add("CloseVote(" + U(s) + "," + U(id) + ")"); }
  void OnBrdVoteResult(uint32_t s, const CVoteInfo& v) override { Add("BrdVote(" + U(s) + "," + Vote(v) + ")"); }
  void OnVoteResult(uint32_t s, uint32_t id, bool g, const std::vector<VoteAnswer>& answers) override {
    std::string t = "VoteResult(" + U(s) + "," + U(id) + "," + I(g);
    for (const auto& a : answers) {
      t += ",[" + I(a.item) + ":";
      // Each option ends with a semicolon, so options 1 and 2 of item 0 read "[0:1;2;]", and an
      // answer with no options would show as "[0:]" instead of vanishing.
      for (int32_t o : a.options) t += I(o) + ";";
      t += "]";
    }
    Add(t + ")");
  }
  void OnClientWaterMark(uint32_t s) override { Add("WaterMark(" + U(s) + ")"); }
  void OnClientWaterMarkRet(uint32_t s) override { Add("WaterMarkRet(" + U(s) + ")"); }
  void OnUserData6752(uint32_t s, uint32_t d) override { Add("UD6752(" + U(s) + "," + U(d) + ")"); }
  void OnUserData6755(uint32_t s, uint32_t d) override { Add("UD6755(" + U(s) + "," + U(d) + ")"); }
  void OnUserWndState(const std::vector<WndLayout>& l) override {
    layouts = l;
    // Only the number of layouts goes into the text; their contents are checked through the copy
    // in layouts.
    Add("WndState(" + U(static_cast<uint32_t>(l.size())) + ")");
  }
  void OnVideoPollingNotify(const std::vector<VideoPollingEntry>& entries) override {
    std::string t = "Polling(";
    for (const auto& e : entries) {
      t += "[" + U(e.Value) + "," + I(e.Type) + "," + U(e.Screen) + "," + U(e.Window) + "," + U(e.Interval) + "," +
           U(e.Status) + "," + e.Name + ":";
      for (uint32_t u : e.UserIDs) t += U(u) + ";";
      t += "]";
    }
    Add(t + ")");
  }
};

using Case = testing_support::DeliveryCase;

// Combines the gtest fixture with the parser harness, which supplies Deliver and the sink. Run
// hands a table of cases, each with a description, a command text and the expected calls, to the
// harness.
class UserDataTest : public ::testing::Test, public testing_support::ParserHarness<RecordingSink> {
 protected:
  void Run(const std::vector<Case>& cases) { RunCases(cases); }
};

// Builds one field element, so V("ID", "2") gives <ID val="2"/>. The value is pasted in unescaped,
// so callers must not pass quotes, angle brackets or ampersands.
std::string V(const char* name, const std::string& val) { return std::string("<") + name + " val=\"" + val + "\"/>"; }

// A user-data command from 5 to 6 (unless env overrides the envelope).
std::string UD(int inner, const std::string& body, const std::string& env = V("SrcUserID", "5") + V("DstUserID", "6")) {
  // env replaces both default ids at once: a caller that passes its own envelope must repeat
  // DstUserID if the case needs one. Fields such as PastTime that belong beside the sender go into
  // env, while message fields go into body.
  return "<cmd id=\"6700\">" + env + "<msg id=\"" + std::to_string(inner) + "\">" + body + "</msg></cmd>";
}

const char* kGuid = "{0a0b0c0d-0102-0304-0506-0708090a0b0c}";
// Must stay equal to what GuidText prints for kGuid, because the expected calls are built from it.
const char* kGuidShort = "0a0b0c0d-0102-0304";

// An empty expected list means the sink must not be called at all. Pairs of cases tell required
// fields from optional ones: camera control without cmd is dropped, but without ID it arrives with
// 0.
TEST_F(UserDataTest, EnvelopeAndSimpleMessages) {
  // Some values pin down edge rules. A state of 257 arrives as 1, its low eight bits. Field names
  // are case-sensitive, so "State" does not stand in for "state". PastTime is taken from the
  // envelope and falls back to 0. In the poll pre-notice MediaID may be 0 but must be present,
  // whereas a UserID or RemainTime of 0 drops the message.
  const std::vector<Case> cases = {
      {"source without destination arrives as its own destination", UD(6752, "", V("SrcUserID", "5")), {"UD6752(5,5)"}},
      {"destination without source is dropped", UD(6752, "", V("DstUserID", "6")), {}},
      {"source -1 is dropped", UD(6752, "", V("SrcUserID", "-1") + V("DstUserID", "6")), {}},
      {"destination -1 is dropped", UD(6752, "", V("SrcUserID", "5") + V("DstUserID", "-1")), {}},
      {"no msg element", "<cmd id=\"6700\">" + V("SrcUserID", "5") + V("DstUserID", "6") + "</cmd>", {}},
      {"msg without id", "<cmd id=\"6700\">" + V("SrcUserID", "5") + "<msg/></cmd>", {}},
      {"unknown inner id", UD(6799, ""), {}},
      {"writer-only inner id 6756", UD(6756, "<VideoPolling val=\"1\"/>"), {}},
      {"screen-share control", UD(6701, V("state", "257")), {"VNCControl(5,6,1)"}},
      {"screen-share control without state", UD(6701, V("State", "1")), {}},
      {"camera control", UD(6702, V("cmd", "3") + V("ID", "2")), {"Camera(5,6,3,2)"}},
      {"camera control without ID", UD(6702, V("cmd", "3")), {"Camera(5,6,3,0)"}},
      {"camera control without cmd", UD(6702, V("ID", "2")), {}},
      {"file receive state", UD(6706, V("Guid", kGuid) + V("RecvState", "2")),
       {std::string("TransData(5,6,") + kGuidShort + ",2)"}},
      {"file receive state default", UD(6706, ""), {"TransData(5,6,00000000-0000-0000,255)"}},
      {"video device choice", UD(6707, V("VVDev", "3")), {"VVDev(5,6,3)"}},
      {"video device choice missing", UD(6707, ""), {}},
      {"camera parameter request", UD(6708, ""), {"CamReq(5,6)"}},
      {"audio parameter request", UD(6718, ""), {"AudioReq(5,6)"}},
      {"video parameter request", UD(6737, ""), {"VideoReq(5,6)"}},
      {"watermark request", UD(6748, "", V("SrcUserID", "5") + V("DstUserID", "0")), {"WaterMark(5)"}},
      {"watermark reply", UD(6749, V("UserID", "5")), {"WaterMarkRet(5)"}},
      {"fieldless 6755", UD(6755, ""), {"UD6755(5,6)"}},
      {"roll call start", UD(6721, V("GUID", kGuid) + V("Duration", "30"), V("SrcUserID", "5") + V("PastTime", "7")),
       {std::string("StartRoll(5,") + kGuidShort + ",30,7)"}},
      {"roll call start defaults to 15", UD(6721, V("GUID", kGuid)), {std::string("StartRoll(5,") + kGuidShort + ",15,0)"}},
      {"roll call start without GUID", UD(6721, V("Duration", "30")), {}},
      {"roll call start with a broken GUID", UD(6721, V("GUID", "{zz}")), {}},
      {"roll call stop", UD(6722, V("GUID", kGuid)), {std::string("StopRoll(5,") + kGuidShort + ")"}},
      {"roll call stop without GUID", UD(6722, ""), {}},
      {"roll call ack", UD(6723, V("GUID", kGuid)), {std::string("AckRoll(5,6,") + kGuidShort + ")"}},
      {"roll call ack without GUID", UD(6723, ""), {}},
      {"poll pre-notice", UD(6738, V("UserID", "9") + V("MediaID", "0") + V("RemainTime", "5")), {"PollPre(5,9,0,5)"}},
      {"poll pre-notice without MediaID", UD(6738, V("UserID", "9") + V("RemainTime", "5")), {}},
      {"poll pre-notice with RemainTime 0", UD(6738, V("UserID", "9") + V("MediaID", "1") + V("RemainTime", "0")), {}},
      {"poll pre-notice with UserID 0", UD(6738, V("UserID", "0") + V("MediaID", "1") + V("RemainTime", "3")), {}},
      {"stop vote", UD(6740, V("ID", "77")), {"StopVote(5,77)"}},
      {"stop vote without ID", UD(6740, ""), {}},
      {"close vote", UD(6741, V("ID", "77")), {"CloseVote(5,77)"}},
      {"close vote without ID", UD(6741, ""), {}},
  };
  Run(cases);
}

TEST_F(UserDataTest, Votes) {
  // The middle option is empty on purpose: it must disappear, leaving yes and no. Only yes carries
  // a count, which shows whether a message type takes counts or ignores them.
  const std::string item1 = "<Item>" + V("Type", "2") + V("Cont", "Q1") + "<Opt>" + V("Text", "yes") + V("Count", "3") +
                            "</Opt><Opt/><Opt>" + V("Text", "no") + "</Opt></Item>";
  // This item and the next are each incomplete in one way, one without options and one without a
  // type. The start-vote case expects both to be dropped while item1 stays.
  const std::string noOpt = "<Item>" + V("Type", "1") + V("Cont", "empty") + "</Item>";
  const std::string noType = "<Item>" + V("Cont", "typeless") + "<Opt>" + V("Text", "a") + "</Opt></Item>";
  // Remem is 4 so that the expected 1 shows any such value arriving as a plain flag. In these
  // literals a hex escape runs on through following hex digits, so the character after \xBC must
  // not be one of 0-9 or a-f.
  const std::string head = V("ID", "77") + V("Creator", "5") + V("Name", "Umfrage \xC3\xBC") + V("Desc", "d") +
                           V("Dura", "10") + V("Remem", "4");
  // Sits exactly on the limit: 1024 bytes are refused, while substr(1) leaves 1023, which are
  // accepted. The second case uses the long form for Name, which arrives empty, and the short form
  // for Desc, which arrives whole.
  const std::string longText(1024, 'L');
  // The same item1 gives {yes:0} in a start vote and {yes:3} in a broadcast result. A missing
  // duration becomes 15. Among the answers, a Ret without Item or without a usable Sel is dropped,
  // and a Sel without val is skipped, so four Ret elements leave [0:1;2;] and [3:0;].
  const std::vector<Case> cases = {
      {"start vote keeps complete items with options",
       UD(6739, head + item1 + noOpt + noType, V("SrcUserID", "5") + V("PastTime", "12")),
       {"StartVote(5,77,5,Umfrage \xC3\xBC,d,10,1,12,0,0,0,[2:Q1{yes:0}{no:0}])"}},
      {"texts of 1024 bytes are not taken; a too long option text drops the option",
       UD(6739, V("ID", "1") + V("Name", longText) + V("Desc", longText.substr(1)) + "<Item>" + V("Type", "1") +
                    V("Cont", "c") + "<Opt>" + V("Text", longText) + "</Opt><Opt>" + V("Text", "ok") + "</Opt></Item>"),
       {"StartVote(5,1,0,," + longText.substr(1) + ",15,0,0,0,0,0,[1:c{ok:0}])"}},
      {"broadcast result carries the counts",
       UD(6742, head + V("UserCount", "9") + V("Voted", "7") + V("Giveup", "2") + item1),
       {"BrdVote(5,77,5,Umfrage \xC3\xBC,d,10,1,0,9,7,2,[2:Q1{yes:3}{no:0}])"}},
      {"answers", UD(6743, V("ID", "77") + "<Ret>" + V("Item", "0") + V("Sel", "1") + V("Sel", "2") + "</Ret><Ret>" +
                               V("Sel", "1") + "</Ret><Ret>" + V("Item", "2") + "</Ret><Ret>" + V("Item", "3") +
                               "<Sel/>" + V("Sel", "0") + "</Ret>"),
       {"VoteResult(5,77,0,[0:1;2;],[3:0;])"}},
      {"gave up: no answers even when some are sent",
       UD(6743, V("ID", "77") + V("Giveup", "1") + "<Ret>" + V("Item", "0") + V("Sel", "1") + "</Ret>"),
       {"VoteResult(5,77,1)"}},
  };
  Run(cases);
}

TEST_F(UserDataTest, VideoPollingEntries) {
  // The id 257 is expected as 1 and the interval 2500 as 2, its whole thousands. The name is sent
  // but expected empty. In the user list the element name does not matter, so Other counts as user
  // 8, while the UserID without val is skipped.
  const std::string entry1 = "<VideoPolling val=\"257\">" + V("Type", "1") + V("Operation", "1") + V("Name", "ignored") +
                             V("Screen", "1") + V("Window", "2") + V("Interval", "2500") + V("Status", "1") +
                             "<UserList>" + V("UserID", "7") + "<UserID/>" + V("Other", "8") + "</UserList></VideoPolling>";
  // Before, ahead of the first VideoPolling, yields no entry, but Next, after it, does, despite
  // its different name. Its interval of 999 rounds down to 0, and a negative interval also ends as
  // 0. An empty list still reaches the sink, as "Polling()".
  const std::vector<Case> cases = {
      {"entries up to the closing element",
       UD(6757, V("Before", "1") + entry1 + "<Next val=\"2\">" + V("Interval", "999") + "</Next><VideoPollingEnd/>"),
       {"Polling([1,1,1,2,2,1,:7;8;][2,0,0,0,0,0,:])"}},
      {"no entries", UD(6757, "<VideoPollingEnd/>"), {"Polling()"}},
      {"negative interval", UD(6757, "<VideoPolling val=\"1\">" + V("Interval", "-5000") + "</VideoPolling>"),
       {"Polling([1,0,0,0,0,0,:])"}},
  };
  Run(cases);
}

TEST_F(UserDataTest, DeviceReports) {
  // One character over the limit for audio device names; the 256-character name in the same case
  // must still be accepted.
  std::string tooLong(257, 'd');
  // The limits differ by report: 256 characters pass for an audio device, but a video capture
  // device with a name that long is left out, as is one without a name. The byte \xFF can't occur
  // in UTF-8. In the last case width has nothing before it and stays -1, then 480 carries from
  // height through quality, bit rate, frame rate and index, while EnableQos keeps its own default
  // of 1.
  const std::vector<Case> cases = {
      {"audio devices; a name over 256 characters or not UTF-8 is skipped",
       UD(6719, V("PlayDevice", "Speaker") + V("CapDevice", "Mikrofon \xC3\xA4") + V("PlayDevice", tooLong) +
                    V("PlayDevice", "bad \xFF") + V("PlayDevice", std::string(256, 'e')) + V("CapVolume", "50")),
       {"AudioRep(5,6,play=[Speaker][" + std::string(256, 'e') + "],cap=[Mikrofon \xC3\xA4])"}},
      {"video devices",
       UD(6720, V("MaxVideoWidth", "1280") + V("MaxVideoHeight", "720") + V("MaxQulity", "3") + V("MaxBitRate", "2000") +
                    V("MaxFrameRate", "30") + V("IndexCur", "1") + V("EnableQos", "0") + "<paramitem>" +
                    V("CapDevice", "Cam \xC3\xA9") + "<VideoInputList>" + V("Input", "in1") + V("Input", "in2") +
                    "</VideoInputList>" + V("Width", "640") + V("DefCamera", "1") + "</paramitem><paramitem>" +
                    V("Width", "1") + "</paramitem><paramitem>" + V("CapDevice", std::string(256, 'c')) +
                    "</paramitem>"),
       {"VideoRep(5,6,1280,720,3,2000,30,1,0,[Cam \xC3\xA9:in1;in2;])"}},
      {"missing leading fields repeat the value before them", UD(6720, V("MaxVideoHeight", "480")),
       {"VideoRep(5,6,-1,480,480,480,480,480,1)"}},
  };
  Run(cases);
  // The video parameters of a capture device come through the shared reader.
  Deliver(cases[1].xml);
  // The command is delivered again because the last case in the table left a report with no
  // devices in the sink. This has to be an ASSERT, since the next lines index element 0.
  ASSERT_EQ(sink.videoReport.CapDevices.size(), 1u);
  EXPECT_EQ(sink.videoReport.CapDevices[0].Param.VideoWidth, 640u);
  EXPECT_TRUE(sink.videoReport.CapDevices[0].DefCamera);
  Deliver(cases[0].xml);
  // Confirms that CapVolume, sent among the device names, reaches the parameters although the
  // recorded text doesn't show it.
  EXPECT_EQ(sink.audioParam.CaptureVolume, 50u);
}

TEST_F(UserDataTest, ParameterMessages) {
  // The height element is spelled "Heigth" in the message, and the check on VideoHeight depends on
  // that spelling. EnableQos is absent here and arrives as 1; the later delivery with "0" shows
  // that it can be turned off.
  EXPECT_EQ(Deliver(UD(6705, V("Width", "1280") + V("Heigth", "720"))), std::vector<std::string>{"SetVideo(5,6,1)"});
  EXPECT_EQ(sink.videoParam.VideoWidth, 1280u);
  EXPECT_EQ(sink.videoParam.VideoHeight, 720u);
  EXPECT_EQ(Deliver(UD(6705, V("EnableQos", "0"))), std::vector<std::string>{"SetVideo(5,6,0)"});

  EXPECT_EQ(Deliver(UD(6735, V("CapVolume", "42") + V("AudioEngine", "2"))), std::vector<std::string>{"SetAudio(5,6)"});
  EXPECT_EQ(sink.audioParam.CaptureVolume, 42u);
  EXPECT_EQ(sink.audioParam.AudioEngine, 2u);

  // A camera item without a name is kept with an empty one, giving [2:]. A reply with no items is
  // still reported, unlike the window layouts below, where an empty message causes no call.
  const std::vector<Case> cases = {
      {"camera parameters", UD(6709, "<ParamItem>" + V("MediaID", "1") + V("Name", "PTZ") + "</ParamItem><ParamItem>" +
                                         V("MediaID", "2") + "</ParamItem>"),
       {"CamRep(5,6,[1:PTZ],[2:])"}},
      {"no camera parameters", UD(6709, ""), {"CamRep(5,6)"}},
      {"set camera parameter", UD(6710, V("MediaID", "3") + V("Name", "Dome") + V("Port", "2")), {"SetCam(5,6,3:Dome:2)"}},
  };
  Run(cases);
}

TEST_F(UserDataTest, WindowLayoutsForOneUser) {
  // One complete layout, with a data area and an item nested in it. Sending it twice shows that
  // repeated V3 elements are gathered into a single callback.
  const std::string v3 = "<V3>" + V("ScreenID", "0") + V("LayoutMode", "2") + "<DataArea>" + V("ID", "2") +
                         V("ScreenID", "0") + V("Style", "2") + V("UserData", "4") + "<Item>" + V("Pos", "0") +
                         V("Data", "9") + V("Type", "6") + V("UserData", "1") + "</Item></DataArea></V3>";
  EXPECT_EQ(Deliver(UD(6754, v3 + v3)), std::vector<std::string>{"WndState(2)"});
  // Stops the test before layouts[0] is read if nothing arrived.
  ASSERT_EQ(sink.layouts.size(), 2u);
  EXPECT_EQ(sink.layouts[0].LayoutMode, 2u);
  EXPECT_EQ(Deliver(UD(6754, "")), std::vector<std::string>{});
}

TEST_F(UserDataTest, BadInputNeverCrashes) {
  // Builds depth elements inside one another: nested("Ret", 2) gives <Ret><Ret></Ret></Ret>.
  auto nested = [](const char* name, int depth) {
    std::string open, close;
    for (int i = 0; i < depth; ++i) {
      open += std::string("<") + name + ">";
      close += std::string("</") + name + ">";
    }
    return open + close;
  };
  // Forty levels are still parsed: the Ret elements hold no answers, so the result arrives with
  // none. At 5000 levels the whole message is rejected, including its valid ID, and the sink sees
  // nothing.
  const std::string deep = nested("Ret", 40);
  std::string manyItems;
  for (int i = 0; i < 300; ++i) manyItems += "<Item>" + V("Type", "1") + V("Cont", "c") + "<Opt>" + V("Text", "t") + "</Opt></Item>";
  // The absurd id is made by overwriting the four digits of the inner id in a finished command;
  // "6701" first occurs there, as the outer id is 6700. Non-numeric user ids read as 0 and are
  // delivered, in contrast to -1, which drops the message.
  const std::vector<Case> cases = {
      {"deeply nested answers", UD(6743, V("ID", "1") + deep), {"VoteResult(5,1,0)"}},
      {"nesting beyond the limit", UD(6743, V("ID", "1") + nested("Ret", 5000)), {}},
      {"deeply nested polling users",
       UD(6757, "<VideoPolling val=\"1\"><UserList>" + nested("UserID", 40) + "</UserList></VideoPolling>"),
       {"Polling([1,0,0,0,0,0,:])"}},
      {"absurd inner id", UD(6701, "").replace(UD(6701, "").find("6701"), 4, "99999999999999"), {}},
      {"non-numeric ids", UD(6752, "", V("SrcUserID", "abc") + V("DstUserID", "xyz")), {"UD6752(0,0)"}},
  };
  Run(cases);
  // A large vote (compressed on the wire) arrives whole.
  ASSERT_EQ(Deliver(UD(6739, V("ID", "1") + manyItems)).size(), 1u);
  // Reads the call recorded by the delivery just above, whose size check makes index 0 valid. Name
  // and description are absent and the item texts hold no brackets, so the 300 brackets can only
  // come from the 300 items.
  EXPECT_EQ(std::count(sink.calls[0].begin(), sink.calls[0].end(), '['), 300);
}

}  // namespace

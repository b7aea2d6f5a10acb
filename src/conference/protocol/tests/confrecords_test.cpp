// The shared command records: their XML forms written byte for byte, read
// back (directly and through the parser), and the window-state operations.
#include "conference/confrecords.h"

#include <gtest/gtest.h>
#include <tinyxml.h>

#include <string>
#include <vector>

#include "conference/cmdframe.h"
#include "conference/confeventcallback.h"
#include "conference/confmsgparser.h"

namespace {

// Taking uint32_t makes the one-byte fields print as numbers instead of characters. It also means
// a field read from "-1" shows up in the expected strings as 4294967295.
std::string U(uint32_t v) { return std::to_string(v); }

// The limit passed to the printer is 1 << 20, or 1048576. EXPECT_TRUE does not stop the test, so a
// failed print still returns whatever is in out and the caller's comparison then runs on that.
std::string Print(const TiXmlElement& e) {
  std::string out;
  EXPECT_TRUE(ConfMsgFrameCodec::PrintCompact(e, &out, 1 << 20));
  return out;
}

// Renders ID,ScreenID,Style,UserData and then the items in brackets, each followed by a space, so
// an area with no items ends in "[]". Items print as Pos:Type:Data:UserData, which is not the
// order of the XML, where Data comes before Type.
std::string AreaText(const WndDataArea& a) {
  std::string s = U(a.ID) + "," + U(a.ScreenID) + "," + U(a.Style) + "," + U(a.UserData) + "[";
  for (const auto& i : a.Items) s += U(i.Pos) + ":" + U(i.Type) + ":" + U(i.Data) + ":" + U(i.UserData) + " ";
  return s + "]";
}

// Flattens a layout to one line so that a single string comparison covers its fields. A default
// layout gives "s0 m1 f0/0[] t1,0,1,0[] p2,0,2,4[] full0:6:0:0". The full-area ids each carry a
// trailing space, as in "[1 2 ]". LayoutFromKindTable cuts its text out of this format by
// position, so a change here has to be made there too.
std::string LayoutText(const WndLayout& l) {
  std::string s = "s" + U(l.ScreenID) + " m" + U(l.LayoutMode) + " f" + U(l.FullArea.Style) + "/" +
                  U(l.FullArea.UserData) + "[";
  for (uint8_t id : l.FullArea.IDs) s += U(id) + " ";
  s += "] t" + AreaText(l.TabArea) + " p" + AreaText(l.SplitArea) + " full" +
       U(l.FullDataBlock.Pos) + ":" + U(l.FullDataBlock.Type) + ":" + U(l.FullDataBlock.Data) + ":" +
       U(l.FullDataBlock.UserData);
  return s;
}

// The font part is added only when HasFont is set, so a message without a font and one whose font
// is all zeros give different text. Text and names go in as raw UTF-8 bytes.
std::string ChatText(const ChatMsgInfo& m) {
  std::string s = "sn" + U(m.SerialNumber) + " " + m.Text + " c" + U(m.Color) + " chk" +
                  U(m.NeedCheck) + " src" + U(m.SrcUserID) + "/" + U(m.SrcUserType) + "/" +
                  U(m.SrcLiveUserId) + "/" + m.SrcLiveUserName + " dst" + U(m.DstUserID) + "/" +
                  U(m.DstUserType) + "/" + U(m.DstLiveUserId);
  if (m.HasFont) {
    // Underline and StrikeOut are printed with no space between them: "11" means both are on, "00"
    // both off.
    s += " font[" + std::string(m.Font.FaceName) + " " + std::to_string(m.Font.Width) + " " +
         std::to_string(m.Font.Height) + " " + std::to_string(m.Font.Weight) + " " +
         U(m.Font.Underline) + U(m.Font.StrikeOut) + " " + U(m.Font.CharSet) + " " +
         U(m.Font.Italic) + " " + std::to_string(m.Font.Escapement) + "]";
  }
  return s;
}

// Records each callback as text, in order of arrival, so a test can compare the whole sequence,
// including the empty one when a command is dropped. Chat messages are also kept as records for
// tests that look at exact bytes or lengths of single fields.
class Sink : public IConfEventCallback {
 public:
  std::vector<std::string> calls;
  std::vector<ChatMsgInfo> chats;
  void OnChatMsg(const ChatMsgInfo& m) override {
    chats.push_back(m);
    calls.push_back("Chat(" + ChatText(m) + ")");
  }
  // Writes the valid flag as "valid" or "-", then the form number, then each layout behind a
  // semicolon. In the cases below form 1 goes with V3 elements and form 0 with the older Mode and
  // Full elements.
  void OnWndState(const std::vector<WndLayout>& layouts, bool valid, uint8_t form) override {
    std::string s = "Wnd(" + std::string(valid ? "valid" : "-") + ",v" + U(form);
    for (const auto& l : layouts) s += ";" + LayoutText(l);
    calls.push_back(s + ")");
  }
};

// Runs one command through the real parser and returns the callbacks it caused. The parser is
// static, so one instance serves all tests in the process and anything it remembers carries over
// from call to call. The sink is emptied first, so calls and chats describe just the latest
// command, and references into them do not survive the next Feed.
std::vector<std::string> Feed(const std::string& text, Sink* sink) {
  static ConfMsgParser parser;
  sink->calls.clear();
  sink->chats.clear();
  // The frame is one zero byte followed by the XML text. The size passed on counts that byte, and
  // no terminator is added after the text.
  std::vector<uint8_t> frame(1, 0);
  frame.insert(frame.end(), text.begin(), text.end());
  parser.ProcessMsg(1, frame.data(), static_cast<uint32_t>(frame.size()), sink);
  return sink->calls;
}

// --- writing -----------------------------------------------------------------

TEST(ConfRecordsWrite, ChatMessageForms) {
  ChatMsgInfo m;
  m.SrcUserID = 1;
  m.DstUserID = 0;
  m.Color = 255;
  m.Text = "hi <you>";
  m.SrcUserType = 2;
  m.SrcLiveUserId = 3;
  m.SrcLiveUserName = "Zo\xC3\xAB";
  // All 32 bits set is written as the signed number -1, which the expected DstLiveUserId shows.
  m.DstLiveUserId = 0xFFFFFFFFu;
  TiXmlElement cmd("cmd");
  cmd.SetAttribute("id", 6512);
  confrecords::WriteChatMsg(&cmd, m);
  EXPECT_EQ(Print(cmd),
            "<cmd id=\"6512\"><SrcUserID val=\"1\" /><DstUserID val=\"0\" /><Color val=\"255\" />"
            "<Text val=\"hi &lt;you&gt;\" /><SrcUserType val=\"2\" /><SrcLiveUserId val=\"3\" />"
            "<SrcLiveUserName val=\"Zo\xC3\xAB\" /><DstUserType val=\"0\" /><DstLiveUserId val=\"-1\" /></cmd>");

  // The same message with a font gains one Font element between Text and SrcUserType, which holds
  // its values as attributes instead of val children. Escapement has no attribute there, and
  // neither form writes SerialNumber or NeedCheck. This element gets no id, hence the bare
  // "<cmd>".
  m.HasFont = true;
  m.Font.SetFaceName("Arial");
  m.Font.Height = -12;
  m.Font.Weight = 700;
  m.Font.Underline = 1;
  m.Font.CharSet = 134;
  m.Font.Italic = 1;
  TiXmlElement withFont("cmd");
  confrecords::WriteChatMsg(&withFont, m);
  EXPECT_EQ(Print(withFont),
            "<cmd><SrcUserID val=\"1\" /><DstUserID val=\"0\" /><Color val=\"255\" />"
            "<Text val=\"hi &lt;you&gt;\" /><Font Name=\"Arial\" Width=\"0\" Height=\"-12\" "
            "Weight=\"700\" Underline=\"1\" StrikeOut=\"0\" CharSet=\"134\" Italic=\"1\" />"
            "<SrcUserType val=\"2\" /><SrcLiveUserId val=\"3\" /><SrcLiveUserName val=\"Zo\xC3\xAB\" />"
            "<DstUserType val=\"0\" /><DstLiveUserId val=\"-1\" /></cmd>");
}

// The writer shortens a long live user name to at most 511 bytes and backs up to a whole UTF-8
// character. The reader treats the same excess differently: ChatFixedFieldsAreCutSafely shows it
// taking a name that is too long as absent.
TEST(ConfRecordsWrite, LongLiveUserNameIsCutAtACharacterBoundary) {
  ChatMsgInfo m;
  m.Text = "t";
  m.SrcLiveUserName = std::string(510, 'a') + "\xC3\xA9" + "tail";  // 516 bytes
  TiXmlElement cmd("cmd");
  confrecords::WriteChatMsg(&cmd, m);
  const char* name = cmd.FirstChildElement("SrcLiveUserName")->Attribute("val");
  ASSERT_NE(name, nullptr);
  EXPECT_EQ(std::string(name), std::string(510, 'a'));  // the two-byte character would not fit
  // One letter fewer lets the two-byte character in: 509 + 2 = 511 bytes fit exactly, and only
  // "tail" is lost. In the case above it would have ended at byte 512.
  m.SrcLiveUserName = std::string(509, 'a') + "\xC3\xA9" + "tail";
  TiXmlElement again("cmd");
  confrecords::WriteChatMsg(&again, m);
  EXPECT_EQ(std::string(again.FirstChildElement("SrcLiveUserName")->Attribute("val")),
            std::string(509, 'a') + "\xC3\xA9");
}

// Sample layouts for the write and round-trip tests. Screen 0 lists its split items out of
// position order (2, then 0) and with a gap, so sorting and renumbering become visible. Its
// FullDataBlock repeats the item at position 0.
WndLayout TwoScreenLayout(int screen) {
  WndLayout l;
  if (screen == 0) {
    l.LayoutMode = 2;
    // Items are initialised as Pos, Type, Data, UserData, so this one is position 0, type 3, data
    // 9.
    l.TabArea.Items = {{0, 3, 9, 0}};
    l.SplitArea.Items = {{2, 6, 100, 1}, {0, 6, 200, 2}};
    l.FullDataBlock = {0, 6, 200, 2};
  } else {
    l.ScreenID = 1;
    // With the areas' own ScreenID at 1, the expected V3 element for this screen has no DataArea,
    // although the layout is on screen 1 as well. The video in its split area still reaches the
    // old form's list.
    l.TabArea.ScreenID = 1;
    l.SplitArea.ScreenID = 1;
    l.SplitArea.Items = {{0, 6, 300, 3}};
  }
  return l;
}

// The old form holds one flat list of videos, so the screens are merged. Screen 0 comes first
// although it was passed second, its items are sorted by position, and all are renumbered without
// gaps: 200 from position 0 stays 0, 100 from position 2 becomes 1, and 300 from screen 1 becomes
// 2. The V3 elements keep the caller's order, LayoutMode 2 and the original positions. The last
// argument, 0, shows up in V3's ValidFullMode, while the old form's is 1.
TEST(ConfRecordsWrite, LayoutListWithModeTwoMergesScreensInOldForm) {
  const std::vector<WndLayout> layouts = {TwoScreenLayout(1), TwoScreenLayout(0)};
  TiXmlElement cmd("cmd");
  confrecords::WriteWndLayouts(&cmd, layouts, 0);
  EXPECT_EQ(Print(cmd),
            "<cmd><Mode val=\"1\" /><Full val=\"0\" /><DataActive val=\"3\" /><VideoRelayID val=\"0\" />"
            "<FullVideoID val=\"200\" /><FullVideoMediaID val=\"2\" /><ValidFullMode val=\"1\" />"
            "<Video><UserID val=\"200\" /><MediaID val=\"2\" /><Pos val=\"0\" /></Video>"
            "<Video><UserID val=\"100\" /><MediaID val=\"1\" /><Pos val=\"1\" /></Video>"
            "<Video><UserID val=\"300\" /><MediaID val=\"3\" /><Pos val=\"2\" /></Video>"
            "<V3><ScreenID val=\"1\" /><LayoutMode val=\"1\" /><FullDataType val=\"6\" />"
            "<FullDataID val=\"0\" /><FullUserData val=\"0\" /><ValidFullMode val=\"0\" /></V3>"
            "<V3><ScreenID val=\"0\" /><LayoutMode val=\"2\" /><FullDataType val=\"6\" />"
            "<FullDataID val=\"200\" /><FullUserData val=\"2\" /><ValidFullMode val=\"0\" />"
            "<DataArea><ID val=\"1\" /><ScreenID val=\"0\" /><Style val=\"1\" /><UserData val=\"0\" />"
            "<Item><Pos val=\"0\" /><Data val=\"9\" /><Type val=\"3\" /><UserData val=\"0\" /></Item></DataArea>"
            "<DataArea><ID val=\"2\" /><ScreenID val=\"0\" /><Style val=\"2\" /><UserData val=\"4\" />"
            "<Item><Pos val=\"2\" /><Data val=\"100\" /><Type val=\"6\" /><UserData val=\"1\" /></Item>"
            "<Item><Pos val=\"0\" /><Data val=\"200\" /><Type val=\"6\" /><UserData val=\"2\" /></Item>"
            "</DataArea></V3></cmd>");
}

// Shows how full-area ids become the old Mode, Full and VideoRelayID. Full is 1 as soon as there
// is an id. Mode and VideoRelayID follow the same rules as LayoutModeFromAreasTable: {1} gives
// Mode 2 and 3, {2} gives Mode 3 and leaves the default 4. These derived values stay in the old
// form: V3 still carries LayoutMode 1 and split UserData 4 in each case.
TEST(ConfRecordsWrite, FullAreaLayoutForms) {
  struct Case {
    std::vector<uint8_t> ids;
    const char* oldForm;  // Mode, Full, DataActive, VideoRelayID
  };
  const std::vector<Case> cases = {
      {{}, "<Mode val=\"1\" /><Full val=\"0\" /><DataActive val=\"1\" /><VideoRelayID val=\"4\" />"},
      {{1}, "<Mode val=\"2\" /><Full val=\"1\" /><DataActive val=\"1\" /><VideoRelayID val=\"3\" />"},
      {{2}, "<Mode val=\"3\" /><Full val=\"1\" /><DataActive val=\"1\" /><VideoRelayID val=\"4\" />"},
      {{1, 2}, "<Mode val=\"1\" /><Full val=\"1\" /><DataActive val=\"1\" /><VideoRelayID val=\"3\" />"},
      {{7}, "<Mode val=\"1\" /><Full val=\"1\" /><DataActive val=\"1\" /><VideoRelayID val=\"4\" />"},
  };
  for (const Case& c : cases) {
    WndLayout l;
    l.FullArea.IDs = c.ids;
    l.FullArea.Style = 3;
    // Gives FullVideoID and FullDataID a value that has to come out as -1 in both forms.
    l.FullDataBlock.Data = 0xFFFFFFFFu;
    TiXmlElement cmd("cmd");
    confrecords::WriteWndLayouts(&cmd, {l}, 1);
    std::string fullArea;
    // With no ids the FullArea element is left out entirely, so the Style of 3 set above is not
    // sent at all.
    if (!c.ids.empty()) {
      fullArea = "<FullArea><Style val=\"3\" /><UserData val=\"0\" />";
      for (uint8_t id : c.ids) fullArea += "<ID val=\"" + U(id) + "\" />";
      fullArea += "</FullArea>";
    }
    EXPECT_EQ(Print(cmd),
              std::string("<cmd>") + c.oldForm +
                  "<FullVideoID val=\"-1\" /><FullVideoMediaID val=\"0\" /><ValidFullMode val=\"1\" />"
                  "<V3><ScreenID val=\"0\" /><LayoutMode val=\"1\" />" + fullArea +
                  "<FullDataType val=\"6\" /><FullDataID val=\"-1\" /><FullUserData val=\"0\" />"
                  "<ValidFullMode val=\"1\" /><DataArea><ID val=\"1\" /><ScreenID val=\"0\" />"
                  "<Style val=\"1\" /><UserData val=\"0\" /></DataArea><DataArea><ID val=\"2\" />"
                  "<ScreenID val=\"0\" /><Style val=\"2\" /><UserData val=\"4\" /></DataArea></V3></cmd>")
        << c.ids.size();
  }
}

// An empty list leaves the element untouched, without even the old-form fields. WriteWndLayoutsV3
// writes the V3 elements alone, with no Mode, Full or Video in front of them.
TEST(ConfRecordsWrite, V3OnlyAndEmptyList) {
  TiXmlElement empty("cmd");
  confrecords::WriteWndLayouts(&empty, {}, 1);
  EXPECT_EQ(Print(empty), "<cmd />");
  WndLayout l;
  l.TabArea.ScreenID = 2;  // an area on another screen is not written
  TiXmlElement cmd("cmd");
  confrecords::WriteWndLayoutsV3(&cmd, {l}, 1);
  EXPECT_EQ(Print(cmd),
            "<cmd><V3><ScreenID val=\"0\" /><LayoutMode val=\"1\" /><FullDataType val=\"6\" />"
            "<FullDataID val=\"0\" /><FullUserData val=\"0\" /><ValidFullMode val=\"1\" />"
            "<DataArea><ID val=\"2\" /><ScreenID val=\"0\" /><Style val=\"2\" /><UserData val=\"4\" />"
            "</DataArea></V3></cmd>");
}

// The numeric fields get different values so that two swapped elements would change the text.
// Element names often differ from the field names (AudioCapture is sent as CapDevId), and the
// reader depends on the same names and spellings.
TEST(ConfRecordsWrite, ParameterForms) {
  AudioParam a;
  a.AudioCapture = 1;
  a.AudioPlayer = 2;
  a.AudioInput = 3;
  a.CaptureVolume = 4;
  a.PlayerVolume = 5;
  // This is an on/off field: 7 is written as 1.
  a.CapVolumeAutoAdjust = 7;
  a.AudioEncoder = 8;
  a.AEC = 9;
  a.ANS = 10;
  a.FEC = 11;
  a.AGC = 12;
  a.VAD = 13;
  a.AutoAdjust = 0;
  a.AudioEngine = 14;
  TiXmlElement audio("msg");
  confrecords::WriteAudioParam(&audio, a);
  EXPECT_EQ(Print(audio),
            "<msg><CapDevId val=\"1\" /><PlayDevId val=\"2\" /><CapInput val=\"3\" /><CapVolume val=\"4\" />"
            "<PlayVolume val=\"5\" /><CapVolumeAutoAdjust val=\"1\" /><EncoderID val=\"8\" /><AEC val=\"9\" />"
            "<ANS val=\"10\" /><FEC val=\"11\" /><AGC val=\"12\" /><VAD val=\"13\" /><AutoAdjust val=\"0\" />"
            "<AudioEngine val=\"14\" /></msg>");

  // Tag names such as Heigth, VideoStandand and VideoModal are compared byte for byte, so
  // respelling one changes the format on the wire.
  VideoParam v;
  v.VideoEncoder = 1;
  v.EncoderMode = 2;
  v.FrameRate = 3;
  v.VBRQuality = 4;
  v.Bitrate = 5;
  v.KeyFrameInterval = 6;
  v.VideoCapture = 7;
  v.VideoWidth = 8;
  v.VideoHeight = 9;
  v.VideoInput = 10;
  v.VideoStandand = 11;
  v.AutoAdjust = 1;
  v.Denoise = 0;
  v.ShowSysTime = 1;
  v.ShowUserName = 0;
  v.VSlip = 1;
  v.VideoModel = 12;
  TiXmlElement video("msg");
  // The third argument sets the default-camera flag: DefCamera is written as 1 although the test
  // does not set v.DefCamera.
  confrecords::WriteVideoParam(&video, v, true);
  EXPECT_EQ(Print(video),
            "<msg><EncoderID val=\"1\" /><EncoderMode val=\"2\" /><FrameRate val=\"3\" /><VBRQuality val=\"4\" />"
            "<Bitrate val=\"5\" /><KeyFrameInterval val=\"6\" /><CapDevId val=\"7\" /><Width val=\"8\" />"
            "<Heigth val=\"9\" /><VideoInput val=\"10\" /><VideoStandand val=\"11\" /><AutoAdjust val=\"1\" />"
            "<Denoise val=\"0\" /><VSlip val=\"1\" /><ShowSysTime val=\"1\" /><ShowUserName val=\"0\" />"
            "<DefCamera val=\"1\" /><VideoModal val=\"12\" /></msg>");

  DevParamItem d;
  d.MediaID = 0xFFFFFFFFu;
  // The name is a wide string in memory and UTF-8 in the XML, so the single character U+00E9
  // becomes the two bytes C3 A9.
  d.Name = L"Cam \u00e9";
  d.DevIndex = 1;
  d.Type = 2;
  d.Port = 3;
  d.BaudRate = 9600;
  d.AddrCode = 5;
  TiXmlElement item("ParamItem");
  confrecords::WriteDevParamItem(&item, d);
  EXPECT_EQ(Print(item),
            "<ParamItem><Name val=\"Cam \xC3\xA9\" /><MediaID val=\"-1\" /><DevIndex val=\"1\" /><Type val=\"2\" />"
            "<Port val=\"3\" /><BaudRate val=\"9600\" /><AddrCode val=\"5\" /></ParamItem>");
}

// --- reading -------------------------------------------------------------------

TiXmlElement Parse(const std::string& text) {
  // The name "x" is a placeholder: TinyXML replaces it with the tag it finds when the element
  // parses itself. Copying a TiXmlElement copies its children and attributes too, so returning it
  // by value is enough.
  TiXmlElement e("x");
  e.Parse(text.c_str(), nullptr, TIXML_ENCODING_UTF8);
  return e;
}

TEST(ConfRecordsRead, ParametersRoundTripAndDefaults) {
  AudioParam a;
  a.AudioCapture = 4;
  a.AEC = 2;
  a.AutoAdjust = 0;
  a.AudioEngine = 3;
  TiXmlElement e("msg");
  confrecords::WriteAudioParam(&e, a);
  AudioParam back;
  // Preset to another value, so that the 3 checked below must have been read from the XML.
  back.AudioEngine = 9;
  confrecords::ReadAudioParam(&e, &back);
  EXPECT_EQ(back.AudioCapture, 4u);
  EXPECT_EQ(back.AEC, 2u);
  EXPECT_EQ(back.AutoAdjust, 0);
  EXPECT_EQ(back.AudioEngine, 3u);

  TiXmlElement sparse = Parse(R"(<msg><AEC val="1"/><CapVolumeAutoAdjust val="5"/></msg>)");
  // The presets tell "left alone" from "set to a default". Most absent audio fields keep what the
  // caller had, as ANS keeps 7, but an absent AudioEngine is overwritten with 1.
  AudioParam kept;
  kept.AudioEngine = 9;
  kept.ANS = 7;
  confrecords::ReadAudioParam(&sparse, &kept);
  EXPECT_EQ(kept.AEC, 1u);
  EXPECT_EQ(kept.ANS, 7u);                 // absent: untouched
  EXPECT_EQ(kept.CapVolumeAutoAdjust, 1);  // any non-zero is on
  EXPECT_EQ(kept.AudioEngine, 1u);         // absent: 1

  VideoParam v;
  v.VideoWidth = 640;
  v.VideoHeight = 480;
  v.VSlip = 1;
  v.VideoModel = 2;
  TiXmlElement ve("msg");
  confrecords::WriteVideoParam(&ve, v, true);
  VideoParam vb;
  bool def = false;
  confrecords::ReadVideoParam(&ve, &vb, &def);
  EXPECT_EQ(vb.VideoWidth, 640u);
  EXPECT_EQ(vb.VideoHeight, 480u);
  EXPECT_EQ(vb.VSlip, 1);
  EXPECT_EQ(vb.VideoModel, 2u);
  EXPECT_TRUE(def);
  EXPECT_EQ(vb.DefCamera, 1);

  // The default-camera flag also travels inside the record itself, so a
  // receiver that is handed only the record still knows it.
  VideoParam withDefault;
  // Here the flag is set in the record and the writer gets no third argument. The reader is
  // likewise called without its optional output, and the flag still arrives.
  withDefault.DefCamera = 1;
  TiXmlElement de("msg");
  confrecords::WriteVideoParam(&de, withDefault);
  VideoParam withDefaultBack;
  confrecords::ReadVideoParam(&de, &withDefaultBack);
  EXPECT_EQ(withDefaultBack.DefCamera, 1);

  TiXmlElement vs = Parse(R"(<msg><Bitrate val="-1"/><Denoise val="3"/></msg>)");
  VideoParam vk;
  // VideoModel and def start with values the reader must replace. Absent elements set the model to
  // 3 and the default-camera flag to false, so a caller's earlier choice does not survive. Bitrate
  // "-1" becomes 0xFFFFFFFF, and a Denoise of 3 counts as on.
  vk.VideoModel = 7;
  def = true;
  confrecords::ReadVideoParam(&vs, &vk, &def);
  EXPECT_EQ(vk.Bitrate, 0xFFFFFFFFu);
  EXPECT_EQ(vk.Denoise, 1);
  EXPECT_EQ(vk.VideoModel, 3u);
  EXPECT_FALSE(def);
  EXPECT_EQ(vk.DefCamera, 0);
}

// A name is limited to 255 characters, counted after decoding: 255 four-byte characters fit
// although they take 1020 bytes. A name that is too long or not valid UTF-8 is refused whole and
// the old one kept, unlike a chat font name, which is shortened. The expected four-byte value
// needs a wchar_t wide enough for 0x1F600.
TEST(ConfRecordsRead, DeviceItemNameLimits) {
  struct Case {
    const char* name;
    std::string val;
    std::wstring expected;
  };
  const std::vector<Case> cases = {
      {"plain", "Cam \xC3\xA9", L"Cam \u00e9"},
      {"255 characters fit", std::string(255, 'x'), std::wstring(255, L'x')},
      {"256 characters are refused", std::string(256, 'x'), L"old"},
      {"255 four-byte characters fit", [] {
         std::string s;
         for (int i = 0; i < 255; ++i) s += "\xF0\x9F\x98\x80";
         return s;
       }(), std::wstring(255, static_cast<wchar_t>(0x1F600))},
      {"malformed UTF-8 is refused", "ab\xC3", L"old"},
      {"overlong encoding is refused", "\xC0\xAF", L"old"},
  };
  for (const Case& c : cases) {
    TiXmlElement e("ParamItem");
    // The element is built directly instead of being parsed from text, so the malformed bytes
    // reach the reader exactly as given. InsertEndChild stores a copy and returns it, and the
    // attribute has to be set on that copy.
    e.InsertEndChild(TiXmlElement("Name"))->ToElement()->SetAttribute("val", c.val.c_str());
    DevParamItem d;
    d.Name = L"old";
    // The element has no Port, so 4 must remain whether the name is accepted or refused.
    d.Port = 4;
    confrecords::ReadDevParamItem(&e, &d);
    EXPECT_EQ(d.Name, c.expected) << c.name;
    EXPECT_EQ(d.Port, 4) << c.name;
  }
}

// Text, source and destination must all be present or no callback is made; a destination of 0
// counts as present. An absent SerialNumber reads as 4294967295. SrcLiveUserName acts as the
// switch for the user types and live ids: without it the types stay 0 and the live ids fall back
// to SrcUserID and DstUserID, so "src1/0/1/" appears even when SrcLiveUserId is 9.
TEST(ConfRecordsRead, ChatTable) {
  struct Case {
    const char* name;
    std::string xml;
    std::vector<std::string> expected;
  };
  const std::string head = R"(<cmd id="6612"><SrcUserID val="1"/><DstUserID val="2"/>)";
  const std::vector<Case> cases = {
      {"minimal", head + R"(<Text val="hi"/></cmd>)",
       {"Chat(sn4294967295 hi c0 chk0 src1/0/1/ dst2/0/2)"}},
      {"full with font and live user",
       R"(<cmd id="6612"><SerialNumber val="5"/><NeedCheck val="1"/><SrcUserID val="1"/><DstUserID val="0"/>)"
       R"(<Color val="-1"/><Text val="a&amp;b"/><Font Name="Arial" Width="1" Height="-12" Weight="700")"
       R"( Underline="1" StrikeOut="1" CharSet="134" Italic="1"/><SrcUserType val="3"/>)"
       R"(<SrcLiveUserId val="9"/><SrcLiveUserName val="Zo&#xEB;"/><DstUserType val="4"/><DstLiveUserId val="8"/></cmd>)",
       {"Chat(sn5 a&b c4294967295 chk1 src1/3/9/Zo\xC3\xAB dst0/4/8 font[Arial 1 -12 700 11 134 1 0])"}},
      {"font without a name", head + R"(<Text val="t"/><Font Weight="400"/></cmd>)",
       {"Chat(sn4294967295 t c0 chk0 src1/0/1/ dst2/0/2 font[ 0 0 400 00 0 0 0])"}},
      {"live fields ignored without the live name",
       head + R"(<Text val="t"/><SrcUserType val="3"/><SrcLiveUserId val="9"/><DstUserType val="4"/></cmd>)",
       {"Chat(sn4294967295 t c0 chk0 src1/0/1/ dst2/0/2)"}},
      {"NeedCheck negative is false", head + R"(<Text val="t"/><NeedCheck val="-1"/></cmd>)",
       {"Chat(sn4294967295 t c0 chk0 src1/0/1/ dst2/0/2)"}},
      {"empty text dropped", head + R"(<Text val=""/></cmd>)", {}},
      {"missing text dropped", head + "</cmd>", {}},
      {"missing source dropped", R"(<cmd id="6612"><DstUserID val="2"/><Text val="t"/></cmd>)", {}},
      {"missing destination dropped", R"(<cmd id="6612"><SrcUserID val="2"/><Text val="t"/></cmd>)", {}},
  };
  Sink sink;
  for (const Case& c : cases) {
    EXPECT_EQ(Feed(c.xml, &sink), c.expected) << c.name;
  }
}

TEST(ConfRecordsRead, ChatFixedFieldsAreCutSafely) {
  Sink sink;
  const std::string head = R"(<cmd id="6612"><SrcUserID val="1"/><DstUserID val="2"/><Text val="t"/>)";
  // A face name longer than its field keeps 31 bytes, never splitting a character.
  Feed(head + "<Font Name=\"" + std::string(40, 'F') + "\"/></cmd>", &sink);
  // Stops the test before the index below if the message was dropped. Feed empties the sink each
  // time, so the count is 1 after every call.
  ASSERT_EQ(sink.chats.size(), 1u);
  EXPECT_EQ(std::string(sink.chats[0].Font.FaceName), std::string(31, 'F'));
  // 30 letters plus a two-byte character make 32 bytes, one more than the field keeps, so the
  // whole character goes. With 29 letters the total is 31 and the character stays.
  Feed(head + "<Font Name=\"" + std::string(30, 'F') + "\xC3\xA9\"/></cmd>", &sink);
  ASSERT_EQ(sink.chats.size(), 1u);
  EXPECT_EQ(std::string(sink.chats[0].Font.FaceName), std::string(30, 'F'));
  Feed(head + "<Font Name=\"" + std::string(29, 'F') + "\xC3\xA9\"/></cmd>", &sink);
  ASSERT_EQ(sink.chats.size(), 1u);
  EXPECT_EQ(std::string(sink.chats[0].Font.FaceName), std::string(29, 'F') + "\xC3\xA9");
  // A live user name of 512 bytes does not fit its field: it is taken as absent.
  Feed(head + "<SrcLiveUserName val=\"" + std::string(512, 'n') + "\"/><SrcLiveUserId val=\"9\"/></cmd>",
       &sink);
  ASSERT_EQ(sink.chats.size(), 1u);
  EXPECT_EQ(sink.chats[0].SrcLiveUserName, "");
  // Because the name counts as absent, the 9 sent as SrcLiveUserId is ignored and the id falls
  // back to SrcUserID, which is 1. With 511 bytes the name fits and the 9 is used.
  EXPECT_EQ(sink.chats[0].SrcLiveUserId, 1u);
  Feed(head + "<SrcLiveUserName val=\"" + std::string(511, 'n') + "\"/><SrcLiveUserId val=\"9\"/></cmd>",
       &sink);
  ASSERT_EQ(sink.chats.size(), 1u);
  EXPECT_EQ(sink.chats[0].SrcLiveUserName.size(), 511u);
  EXPECT_EQ(sink.chats[0].SrcLiveUserId, 9u);
}

// Follows a message through the writer, the compact printer and the parser, to show that
// multi-byte text, live name and font name arrive with the same bytes. The id 6612 is the one the
// reading tests use for chat commands.
TEST(ConfRecordsRead, ChatWriteThenReadKeepsNonAsciiNames) {
  ChatMsgInfo m;
  m.SrcUserID = 5;
  m.DstUserID = 6;
  m.Text = "\xE4\xBD\xA0\xE5\xA5\xBD";
  m.SrcLiveUserName = "\xE7\x8E\x8B\xE4\xBA\x94";
  m.SrcLiveUserId = 50;
  m.HasFont = true;
  m.Font.SetFaceName("\xE5\xAE\x8B\xE4\xBD\x93");
  TiXmlElement cmd("cmd");
  cmd.SetAttribute("id", 6612);
  confrecords::WriteChatMsg(&cmd, m);
  Sink sink;
  ASSERT_EQ(Feed(Print(cmd), &sink).size(), 1u);
  const ChatMsgInfo& r = sink.chats[0];
  EXPECT_EQ(r.Text, m.Text);
  EXPECT_EQ(r.SrcLiveUserName, m.SrcLiveUserName);
  EXPECT_EQ(r.SrcLiveUserId, 50u);
  EXPECT_STREQ(r.Font.FaceName, m.Font.FaceName);
}

// In the V3 form an absent LayoutMode reads as 4294967295. Full-area ids 0, -3 and 300 are
// dropped, and with none left the style and user data stay 0. Style and UserData on the V3 element
// win over those inside FullArea. A DataArea is matched by its Style, not its ID: the one with ID
// 1 and Style 2 fills the split area. Its ScreenID of -1 is replaced by the V3 screen, its
// UserData of -4 becomes 0, and its item with Data 0 is skipped.
TEST(ConfRecordsRead, WindowLayoutTable) {
  struct Case {
    const char* name;
    std::string xml;
    std::vector<std::string> expected;
  };
  // What LayoutText prints for the areas and full block when the command says nothing about them.
  const std::string defaultAreas = " t1,0,1,0[] p2,0,2,4[] full0:6:0:0";
  // In the old form a missing Mode, or -1, means no layout and no callback. Full then works like
  // the kind in SetOldFormMode: Full 1 picks ids by Mode, Full 2 and 3 set mode 2 or 3 themselves,
  // and 9 changes nothing. DataActive and VideoRelayID land in the user data of the tab and split
  // areas. A Video with UserID 0 is skipped, and a missing MediaID reads as 0.
  const std::vector<Case> cases = {
      {"V3 full area with ids 0 and -3",
       R"(<cmd id="6613"><V3><ScreenID val="0"/><LayoutMode val="3"/><Style val="5"/><UserData val="6"/>)"
       R"(<FullArea><ID val="0"/><ID val="-3"/><ID val="300"/></FullArea></V3></cmd>)",
       {"Wnd(-,v1;s0 m3 f0/0[]" + defaultAreas + ")"}},
      {"V3 full area style from the V3 element",
       R"(<cmd id="6613"><V3><Style val="3"/><UserData val="7"/><ValidFullMode val="1"/>)"
       R"(<FullArea><Style val="9"/><ID val="2"/></FullArea></V3></cmd>)",
       {"Wnd(valid,v1;s0 m4294967295 f3/7[2 ]" + defaultAreas + ")"}},
      {"V3 full area style from inside FullArea when the V3 element lacks it",
       R"(<cmd id="6613"><V3><LayoutMode val="1"/><FullArea><Style val="3"/><UserData val="1"/><ID val="1"/><ID val="2"/></FullArea></V3></cmd>)",
       {"Wnd(-,v1;s0 m1 f3/1[1 2 ]" + defaultAreas + ")"}},
      {"V3 data areas",
       R"(<cmd id="6613"><V3><ScreenID val="1"/><LayoutMode val="2"/><FullDataType val="3"/><FullDataID val="8"/>)"
       R"(<FullUserData val="9"/><DataArea><ID val="3"/><Style val="1"/><UserData val="5"/></DataArea>)"
       R"(<DataArea><ID val="1"/><Style val="2"/><UserData val="-4"/><ScreenID val="-1"/>)"
       R"(<Item><Pos val="1"/><Type val="6"/><Data val="100"/><UserData val="2"/></Item>)"
       R"(<Item><Pos val="2"/><Type val="6"/><Data val="0"/></Item></DataArea>)"
       R"(<DataArea><ID val="2"/><Style val="1"/><UserData val="2"/><ScreenID val="0"/></DataArea>)"
       R"(<DataArea><ID val="2"/><Style val="4"/><UserData val="9"/></DataArea></V3></cmd>)",
       {"Wnd(-,v1;s1 m2 f0/0[] t1,0,1,2[] p2,1,2,0[1:6:100:2 ] full0:3:8:9)"}},
      {"valid-full-mode comes from screen 0",
       R"(<cmd id="6613"><V3><ScreenID val="1"/><ValidFullMode val="0"/></V3>)"
       R"(<V3><ScreenID val="0"/><ValidFullMode val="1"/></V3></cmd>)",
       {"Wnd(valid,v1;s1 m4294967295 f0/0[]" + defaultAreas + ";s0 m4294967295 f0/0[]" + defaultAreas + ")"}},
      {"old form Mode 2 Full 1",
       R"(<cmd id="6613"><Mode val="2"/><Full val="1"/><DataActive val="3"/><VideoRelayID val="1"/>)"
       R"(<FullVideoID val="100"/><FullVideoMediaID val="2"/><ValidFullMode val="1"/>)"
       R"(<Video><UserID val="100"/><MediaID val="2"/><Pos val="0"/></Video>)"
       R"(<Video><UserID val="0"/><MediaID val="1"/><Pos val="1"/></Video>)"
       R"(<Video><UserID val="200"/><Pos val="1"/></Video></cmd>)",
       {"Wnd(valid,v0;s0 m2 f0/0[1 ] t1,0,1,3[] p2,0,2,1[0:6:100:2 1:6:200:0 ] full0:6:100:2)"}},
      {"old form Mode 3 Full 1", R"(<cmd id="6613"><Mode val="3"/><Full val="1"/></cmd>)",
       {"Wnd(-,v0;s0 m3 f0/0[2 ]" + defaultAreas + ")"}},
      {"old form Mode 1 Full 1", R"(<cmd id="6613"><Mode val="1"/><Full val="1"/></cmd>)",
       {"Wnd(-,v0;s0 m1 f0/0[1 2 ]" + defaultAreas + ")"}},
      {"old form Full 2", R"(<cmd id="6613"><Mode val="1"/><Full val="2"/></cmd>)",
       {"Wnd(-,v0;s0 m2 f0/0[1 ]" + defaultAreas + ")"}},
      {"old form Full 3", R"(<cmd id="6613"><Mode val="1"/><Full val="3"/></cmd>)",
       {"Wnd(-,v0;s0 m3 f0/0[2 ]" + defaultAreas + ")"}},
      {"old form without Full", R"(<cmd id="6613"><Mode val="4"/></cmd>)",
       {"Wnd(-,v0;s0 m4 f0/0[]" + defaultAreas + ")"}},
      {"old form Full 9 adds nothing", R"(<cmd id="6613"><Mode val="2"/><Full val="9"/></cmd>)",
       {"Wnd(-,v0;s0 m2 f0/0[]" + defaultAreas + ")"}},
      {"V2 overrides Mode and Full", R"(<cmd id="6613"><Mode val="1"/><V2><Mode val="3"/><Full val="1"/></V2></cmd>)",
       {"Wnd(-,v0;s0 m3 f0/0[2 ]" + defaultAreas + ")"}},
      {"no Mode: no layout, no call", R"(<cmd id="6613"><Full val="1"/></cmd>)", {}},
      {"Mode -1: no layout", R"(<cmd id="6613"><Mode val="-1"/></cmd>)", {}},
  };
  Sink sink;
  for (const Case& c : cases) {
    EXPECT_EQ(Feed(c.xml, &sink), c.expected) << c.name;
  }
}

// The writer emits both forms, and the reader reports form 1 and takes its layouts from V3. That
// is why a comes back exact: the old form would have renumbered its split position 2 to 1.
TEST(ConfRecordsRead, WrittenLayoutsReadBackUnchanged) {
  WndLayout a = TwoScreenLayout(0);
  a.FullArea.IDs = {2};
  a.FullArea.Style = 3;
  a.FullArea.UserData = 1;
  WndLayout b;
  b.ScreenID = 1;
  b.LayoutMode = 3;
  const std::vector<WndLayout> layouts = {a, b};
  TiXmlElement cmd("cmd");
  confrecords::WriteWndLayouts(&cmd, layouts, 1);
  std::vector<WndLayout> back;
  // Both outputs start with values the checks below reject, so the reader has to set them.
  bool valid = false;
  uint8_t form = 9;
  ASSERT_TRUE(confrecords::ReadWndLayouts(&cmd, &back, &valid, &form));
  EXPECT_TRUE(valid);
  EXPECT_EQ(form, 1);
  ASSERT_EQ(back.size(), 2u);
  EXPECT_EQ(LayoutText(back[0]), LayoutText(a));
  // The second screen's areas travel in no data area: they read back as
  // areas of that screen with the default values.
  WndLayout expectedB = b;
  expectedB.TabArea.ScreenID = 0;
  expectedB.SplitArea.ScreenID = 0;
  EXPECT_EQ(LayoutText(back[1]), LayoutText(expectedB));
}

// --- window-state operations -----------------------------------------------------

TEST(RoomWndStateOps, InitAndReset) {
  RoomWndState s;
  const std::string fresh = LayoutText(s);
  EXPECT_EQ(fresh, "s0 m1 f0/0[] t1,0,1,0[] p2,0,2,4[] full0:6:0:0");
  // Dirties each part of the state first. InitRoomWndState has to empty the lists and also bring
  // back defaults that are not zero, such as LayoutMode 1 and type 6 in the full block, so
  // clearing everything to zero would not do.
  s.ScreenID = 3;
  s.LayoutMode = 9;
  s.FullArea = {1, 2, {1}};
  s.TabArea = {5, 5, 5, 5, {{1, 1, 1, 1}}};
  s.SplitArea.Items.push_back({1, 2, 3, 4});
  s.FullDataBlock = {1, 2, 3, 4};
  InitRoomWndState(&s);
  EXPECT_EQ(LayoutText(s), fresh);
  DataBlockItem item{7, 8, 9, 10};
  // Unlike the full block of a fresh state, whose Type is 6, a reset item has zero in all four
  // fields.
  ResetDataBlockItem(&item);
  EXPECT_EQ(item.Pos, 0);
  EXPECT_EQ(item.Type, 0u);
  EXPECT_EQ(item.Data, 0u);
  EXPECT_EQ(item.UserData, 0u);
}

// Kind 1 lets the type decide: 1 gives ids 1 and 2, 2 gives id 1, 3 gives id 2. Kinds 2 to 5
// ignore the type in these cases, and 0 and 7 change nothing. Ids are appended to those already
// there, so (1,1) followed by (5,2) leaves "1 2 1". Kind 4 sets the full style to 3 and kind 5
// puts it back to 0.
TEST(RoomWndStateOps, LayoutFromKindTable) {
  struct Case {
    std::vector<std::pair<uint32_t, uint32_t>> steps;  // (type, kind)
    const char* expected;                              // mode, full style, ids
  };
  const std::vector<Case> cases = {
      {{{1, 1}}, "m1 f0/0[1 2 ]"},
      {{{1, 1}, {5, 2}}, "m2 f0/0[1 2 1 ]"},
      {{{3, 1}}, "m3 f0/0[2 ]"},
      {{{2, 1}}, "m2 f0/0[1 ]"},
      {{{0, 3}}, "m3 f0/0[2 ]"},
      {{{0, 4}}, "m1 f3/0[1 2 ]"},
      {{{0, 4}, {0, 5}}, "m1 f0/0[1 2 1 2 ]"},
      {{{2, 7}}, "m1 f0/0[]"},
      {{{2, 0}}, "m1 f0/0[]"},
  };
  for (const Case& c : cases) {
    RoomWndState s;
    for (const auto& [type, kind] : c.steps) s.SetOldFormMode(type, kind);
    const std::string text = LayoutText(s);
    // Skips the three characters of "s0 " and stops before " t", where the tab area starts. For
    // "s0 m1 f0/0[1 2 ] t1,..." the stop is at index 16, which leaves the 13 characters "m1 f0/0[1
    // 2 ]".
    EXPECT_EQ(text.substr(3, text.find(" t") - 3), c.expected) << c.expected;
  }
}

// Despite its name, GetOldFormMode returns nothing used here and changes the state instead. The
// presets 7 and 9 show what it leaves alone: no ids changes neither field, while {2} sets mode 3
// but keeps the split user data. The id list must match exactly, so {1, 2, 2} is not taken as the
// pair {1, 2}: it gets mode 1 like an unknown id, and the user data stays 9.
TEST(RoomWndStateOps, LayoutModeFromAreasTable) {
  struct Case {
    std::vector<uint8_t> ids;
    uint32_t mode;
    uint32_t splitUserData;
  };
  const std::vector<Case> cases = {
      {{}, 7, 9}, {{1, 2}, 1, 3}, {{1}, 2, 3}, {{2}, 3, 9}, {{5}, 1, 9}, {{1, 2, 2}, 1, 9},
  };
  for (const Case& c : cases) {
    RoomWndState s;
    s.LayoutMode = 7;
    s.SplitArea.UserData = 9;
    s.FullArea.IDs = c.ids;
    s.GetOldFormMode();
    EXPECT_EQ(s.LayoutMode, c.mode) << c.ids.size();
    EXPECT_EQ(s.SplitArea.UserData, c.splitUserData) << c.ids.size();
  }
}

TEST(ChatFontFace, SetFaceNameAlwaysTerminates) {
  ChatFont f;
  f.SetFaceName(nullptr);
  EXPECT_STREQ(f.FaceName, "");
  f.SetFaceName(std::string(100, 'a').c_str());
  EXPECT_EQ(std::string(f.FaceName), std::string(31, 'a'));
  f.SetFaceName("b");
  EXPECT_STREQ(f.FaceName, "b");  // no leftovers of the longer name
  // The second argument is the size of the field including its terminator, so 6 leaves room for 5
  // bytes. The first three-byte character fits and the second, which would end at byte 6, is
  // dropped whole. A size of 0 gives an empty string.
  EXPECT_EQ(confrecords::CutUtf8("\xE4\xBD\xA0\xE5\xA5\xBD", 6), "\xE4\xBD\xA0");
  EXPECT_EQ(confrecords::CutUtf8("abc", 4), "abc");
  EXPECT_EQ(confrecords::CutUtf8("abcd", 4), "abc");
  EXPECT_EQ(confrecords::CutUtf8("abc", 0), "");
}

}  // namespace

/*
 * Exercises CConfConfig against real files in a temporary home folder. The store works on two XML
 * files: config.xml, whose root element is "root", holds the client configuration, and
 * configData.xml, whose root is "Root", holds the user's settings. A typical test writes one or
 * both files, brings a store up with Start, changes records through the Read and Write calls, and
 * then checks either the records or the text on disk, which FileKey parses on its own. Loading has
 * a fixed order: paths first, then config.xml, then configData.xml, because config.xml names the
 * folder in which configData.xml lives. Persistence is proved by starting a second store on the
 * same folder, so that nothing can come from the first one's memory.
 */
#include "conference/confconfig.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <tinyxml.h>

#include <functional>
#include <string>
#include <vector>

#include "platform/secretstore.h"
#include "testing/temphome.h"

namespace {

using testing_support::PathExists;
using testing_support::ReadFile;
using testing_support::TempHome;
using testing_support::WriteFile;

// UnusableDataFileIsReplacedByAnEmptyDocument compares a whole saved file with this text, so it
// has to match the declaration the store writes byte for byte, including the space before "?>" and
// the line break.
constexpr char kDecl[] = "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>\n";

// Every record, read through the interface.
struct All {
  // ClientConfig and PreferServerParam are not held here; the tests that need them read them
  // separately.
  SysParam sys;
  LoginParam login;
  AudioParam audio;
  // Indexed by device number, the same number that ends the section names "Video0", "Cam0" and so
  // on.
  VideoParam video[kConfVideoDeviceCount];
  CameraParam cam[kConfVideoDeviceCount];
  FileParam file;
  RecordParam rec;
  CaptionParam cap;
  NetworkParam net;
  AVParam av;
  LocalRecordParam lr;
  MediaShareParam ms;
  MsgNotifyParam mn;
  OSDParam osd;
  DocShareParam ds;
  HotKeyDefParam hk;
  // This record is a bare number with no type of its own to initialise it, so without the 0 it
  // would be indeterminate until the read fills it.
  uint32_t wm = 0;
  OEMInfo oem;
  UpdateCfg up;
  UserLastConfigInfo ul;
  AppShareParam as;
};

// Return codes are dropped on purpose of the comparison that follows: a read that fails leaves its
// fields as they were constructed, and the table check then reports the key whose value differs.
All ReadAll(CConfConfig& c) {
  All a;
  c.ReadSysParam(&a.sys);
  c.ReadLoginParam(&a.login);
  c.ReadAudioParam(&a.audio);
  for (uint32_t n = 0; n < kConfVideoDeviceCount; ++n) {
    c.ReadVideoParam(&a.video[n], n);
    c.ReadCameraParam(&a.cam[n], n);
  }
  c.ReadFileParam(&a.file);
  c.ReadRecordParam(&a.rec);
  c.ReadCaptionParam(&a.cap);
  c.ReadNetParam(&a.net);
  c.ReadAVParam(&a.av);
  c.ReadLocalRecordParam(&a.lr);
  c.ReadMediaShareParam(&a.ms);
  c.ReadMsgNotifyParam(&a.mn);
  c.ReadOSDParam(&a.osd);
  c.ReadDocShareParam(&a.ds);
  c.ReadHotKeyDefParam(&a.hk);
  c.ReadWaterMarkParam(&a.wm);
  c.ReadOEMInfoParam(&a.oem);
  c.ReadUpdateCfg(&a.up);
  c.ReadUserLastConfigInfo(&a.ul);
  c.ReadAppShareParam(&a.as);
  return a;
}

// The text of Root/section/key of a saved file; "<missing>" when absent.
std::string FileKey(const std::string& path, const std::string& section, const std::string& key) {
  // The file is parsed afresh on each call, so the answer is what is on disk at that moment and
  // not what a store holds in memory. The markers in angle brackets tell an unreadable file, a
  // file without "Root" and an absent key apart from real text.
  TiXmlDocument doc;
  // The encoding is given explicitly so that TinyXML does not have to detect it from the
  // declaration.
  if (!doc.LoadFile(path.c_str(), TIXML_ENCODING_UTF8)) return "<unparsable>";
  TiXmlElement* root = doc.FirstChildElement("Root");
  if (root == nullptr) return "<no root>";
  TiXmlElement* s = root->FirstChildElement(section.c_str());
  if (s == nullptr) return "<missing>";
  TiXmlElement* k = s->FirstChildElement(key.c_str());
  if (k == nullptr) return "<missing>";
  // GetText gives null for an element without text. Mapping that to "" keeps "key present but
  // empty" distinct from "<missing>", which the login list and password tests depend on.
  return k->GetText() != nullptr ? k->GetText() : "";
}

// Walks the folder recursively and returns full paths of everything that is not a folder. A folder
// that cannot be opened gives an empty list.
std::vector<std::string> FilesUnder(const std::string& dir) {
  std::vector<std::string> out;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return out;
  while (dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    // Without this skip the recursion would go back into the same folder through "." and climb out
    // through "..".
    if (n == "." || n == "..") continue;
    std::string full = dir + "/" + n;
    // lstat does not follow symbolic links, so a link to a folder is listed as an entry and not
    // descended into, and a cycle of links cannot trap the walk.
    struct stat st {};
    if (::lstat(full.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      for (auto& f : FilesUnder(full)) out.push_back(f);
    } else {
      out.push_back(full);
    }
  }
  ::closedir(d);
  return out;
}

// Permission bits of a file, or 0 when it cannot be examined, so a missing file fails a comparison
// with 0600.
mode_t ModeOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  // st_mode also carries the file type. For a regular file 0100600 & 07777 leaves 0600.
  return st.st_mode & 07777;
}

// GoogleTest builds a new fixture object for each test, so each one starts with its own home
// folder and the default config.xml. The ASSERT macros inside the helpers leave only the helper,
// not the test that called it; the failure is still recorded.
class ConfConfigTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The documents folder in the expected default paths is the home folder itself. Names are
    // appended to it directly, so any separator has to be part of path().
    docs = home.path();
    // The server entry matters: with an empty server list the store forces SetServerAddr to 1, and
    // the default of 0 expected in KeyTable would fail. "user" is the folder that UserDir and
    // DataFile count on.
    ASSERT_TRUE(WriteFile(ConfigXml(), "<root><DefaultServerList><Server>srv.example:1089</Server></DefaultServerList>"
                                       "<AppCustomParam><Param Name=\"UserDataDirName\" Value=\"user\"/>"
                                       "</AppCustomParam></root>"));
  }
  std::string ConfigXml() const { return home.path() + "config.xml"; }
  // config.xml with the given keys, keeping the user data folder "user".
  void WriteConfigXml(const std::string& keys) {
    // There is no DefaultServerList unless the caller passes one in keys, so a store started on
    // this file reports SetServerAddr as 1.
    ASSERT_TRUE(WriteFile(ConfigXml(), "<root>" + keys +
                                           "<AppCustomParam><Param Name=\"UserDataDirName\" Value=\"user\"/>"
                                           "</AppCustomParam></root>"));
  }
  std::string DataDir() const { return home.path() + "data"; }
  std::string UserDir() const { return home.path() + "data/user/"; }
  // UserDir already ends in a slash, so the path contains "//", just like the one
  // GetConfigDataFile returns. POSIX treats repeated slashes as one.
  std::string DataFile() const { return UserDir() + "/configData.xml"; }
  // A store with paths set and config.xml loaded; configData.xml optionally loaded.
  void Start(CConfConfig& c, bool loadData = true) {
    // The order is required: the user data folder name is read from config.xml, so LoadConfig
    // would not know which configData.xml to open before LoadClientConfig has run. Tests pass
    // loadData = false to look at the state in which no data file has been loaded.
    c.SetConfigFilePath(ConfigXml(), DataDir());
    ASSERT_EQ(c.LoadClientConfig(), 1);
    if (loadData) ASSERT_EQ(c.LoadConfig(), 1);
  }
  // Replaces the whole configData.xml with the given sections. The folders are made here because
  // no store may have run yet. The results of mkdir are ignored, since on a second call the
  // folders exist already; if they are really absent, writing the file fails and reports it.
  void WriteData(const std::string& body) {
    ::mkdir(DataDir().c_str(), 0700);
    ::mkdir(UserDir().c_str(), 0700);
    ASSERT_TRUE(WriteFile(DataFile(), std::string(kDecl) + "<Root>" + body + "</Root>"));
  }

  TempHome home;
  std::string docs;
};

// ---------------------------------------------------------------------------
// Every key of configData.xml: default, value written into the file, value read.

enum Dir { RW, R, W };

// One row for each key. The same row drives the default check, the building of a test file, the
// read check and the check of the saved file.
struct KeyCase {
  std::string section;
  std::string key;
  std::string def;    // "@" stands for the documents folder
  std::string value;  // the text put into the file
  // Gives the field as text, so numbers and strings compare directly with what stands in the XML.
  std::function<std::string(const All&)> get;
  // RW keys are read and saved. R keys are read from the file but a save does not add them. W keys
  // are saved but the value in the file is ignored on reading.
  Dir dir = RW;
};

// Flags stored as uint8_t are promoted to int by to_string, so 1 prints as "1" and not as a
// control character.
#define U(expr) [](const All& a) { return std::to_string(expr); }
#define S(expr) [](const All& a) { return std::string(expr); }

// The rows of one section must stay together. The round trip test opens a new element whenever the
// section name changes, so a stray row would create a second element of the same name, and FileKey
// looks only into the first.
std::vector<KeyCase> KeyTable() {
  // In these rows the file value differs from the default, so a key that is not read at all cannot
  // pass by accident. Defaults that begin with "@" are resolved by Expand.
  std::vector<KeyCase> t = {
      {"System", "Language", "1", "7", U(a.sys.Language)},
      {"System", "NotifyP2PSW", "1", "0", U(a.sys.NotifyP2PSW)},
      {"System", "UpgradeSilentVersion", "", "2.1.0.3", S(a.sys.UpgradeSilentVersion)},
      {"System", "AutoRun", "0", "1", U(a.sys.AutoRun)},
      {"System", "ShowDept", "0", "1", U(a.sys.ShowDept)},
      {"Login", "LastNickName", "", "Nick", S(a.login.LastNickName)},
      {"Login", "LastServerAddr", "", "10.0.0.1:1089", S(a.login.LastServerAddr)},
      {"Login", "LastUserName", "", "alice", S(a.login.LastUserName)},
      {"Login", "SavePwd", "1", "0", U(a.login.SavePwd)},
      {"Login", "UserLoginType", "1", "3", U(a.login.UserLoginType)},
      {"Login", "LoginRoomID", "0", "4711", U(a.login.LoginRoomID)},
      {"Login", "UnRegister", "0", "1", U(a.login.UnRegister)},
      {"Login", "AutoLogin", "0", "1", U(a.login.AutoLogin)},
      {"Login", "SetServerAddr", "0", "1", U(a.login.SetServerAddr)},
      {"Login", "MeetingModel", "0", "2", U(a.login.MeetingModel)},
      {"Login", "ExitNormalOnMeetingRoom", "1", "0", U(a.login.ExitNormalOnMeetingRoom)},
      {"Login", "MainSpeakerWhenException", "0", "1", U(a.login.MainSpeakerWhenException)},
      {"Login", "LastLoginRoomName", "", "Room A", S(a.login.LastLoginRoomName)},
      {"Audio", "AudioCapture", "0", "2", U(a.audio.AudioCapture)},
      {"Audio", "AudioPlayer", "0", "3", U(a.audio.AudioPlayer)},
      {"Audio", "AudioInput", "0", "4", U(a.audio.AudioInput)},
      {"Audio", "CaptureVolume", "100", "55", U(a.audio.CaptureVolume)},
      {"Audio", "PlayerVolume", "100", "66", U(a.audio.PlayerVolume)},
      {"Audio", "CapVolumeAutoAdjust", "1", "0", U(a.audio.CapVolumeAutoAdjust)},
      {"Audio", "AudioEncoder", "6", "9", U(a.audio.AudioEncoder)},
      {"Audio", "AEC", "0", "11", U(a.audio.AEC)},
      {"Audio", "ANS", "1", "12", U(a.audio.ANS)},
      {"Audio", "AGC", "1", "13", U(a.audio.AGC)},
      {"Audio", "FEC", "1", "14", U(a.audio.FEC)},
      {"Audio", "VAD", "0", "15", U(a.audio.VAD)},
      {"Audio", "AutoAdjust", "1", "0", U(a.audio.AutoAdjust), W},
      {"Audio", "AudioEngine", "1", "5", U(a.audio.AudioEngine), W},
      {"Audio", "LastCapDevName", "", "Mic (USB)", S(a.audio.LastCapDevName)},
      {"Audio", "LastPlayDevName", "", "Speakers", S(a.audio.LastPlayDevName)},
      {"File", "DownloadPath", "@RecvFiles", "/tmp/dl", S(a.file.DownloadPath)},
      {"File", "FileFixedFolder", "D:\\", "/srv/fixed", S(a.file.FileFixedFolder), R},
      {"Record", "RecordType", "2", "5", U(a.rec.RecordType)},
      {"Record", "RecordQuality", "2", "6", U(a.rec.RecordQuality)},
      {"Record", "RecordProfile", "2", "7", U(a.rec.RecordProfile)},
      {"Record", "RecordRect", "1", "8", U(a.rec.RecordRect)},
      {"Record", "RecordLeft", "0", "9", U(a.rec.RecordLeft)},
      {"Record", "RecordTop", "0", "10", U(a.rec.RecordTop)},
      {"Record", "RecordWidth", "0", "11", U(a.rec.RecordWidth)},
      {"Record", "RecordHeight", "0", "12", U(a.rec.RecordHeight)},
      {"Record", "ClipUponWnd", "0", "1", U(a.rec.ClipUponWnd)},
      {"Record", "RecordAudio", "1", "0", U(a.rec.RecordAudio)},
      {"Record", "RecordVideo", "1", "0", U(a.rec.RecordVideo)},
      {"Record", "RecordChat", "1", "0", U(a.rec.RecordChat)},
      {"Record", "RecordWB", "1", "0", U(a.rec.RecordWB)},
      {"Record", "RecordWE", "1", "0", U(a.rec.RecordWE)},
      {"Record", "RecordVNC", "1", "0", U(a.rec.RecordVNC)},
      {"Record", "MaxFileSize", "500", "900", U(a.rec.MaxFileSize)},
      {"Record", "RecordPath", "@Record", "/tmp/rec", S(a.rec.RecordPath)},
      {"SubTitles", "Content", "", "Hello", S(a.cap.Content)},
      {"SubTitles", "Color", "65280", "255", U(a.cap.Color)},
      {"SubTitles", "Size", "2", "4", U(a.cap.Size)},
      {"SubTitles", "ShowType", "88888", "3", U(a.cap.ShowType)},
      {"Network", "SetServerPort", "0", "1", U(a.net.SetServerPort)},
      {"Network", "ServerPort", "1089", "2000", U(a.net.ServerPort)},
      {"Network", "UseProxy", "0", "1", U(a.net.UseProxy)},
      {"Network", "ProxyType", "16387", "2", U(a.net.ProxyType)},
      {"Network", "ProxyPort", "1080", "8080", U(a.net.ProxyPort)},
      {"Network", "ProxyAddr", "", "proxy.example", S(a.net.ProxyAddr)},
      {"Network", "ProxyUserName", "", "puser", S(a.net.ProxyUserName)},
      {"Network", "QOS", "0", "1", U(a.net.QOS)},
      {"Network", "PreferLoginIP", "1", "0", U(a.net.PreferLoginIP)},
      {"Network", "ReusePort", "1", "0", U(a.net.ReusePort)},
      {"Network", "MTU", "1024", "1400", U(a.net.MTU)},
      {"AVSetting", "PhotoSavePath", "@Photo", "/tmp/photo", S(a.av.PhotoSavePath)},
      {"AVSetting", "VideoPollTime", "15", "30", U(a.av.VideoPollTime)},
      {"AVSetting", "VideoDispMode", "2", "4", U(a.av.VideoDispMode)},
      {"AVSetting", "OpenScreenDevice", "0", "1", U(a.av.OpenScreenDevice)},
      {"AVSetting", "VNCShareStopVideoBrd", "1", "0", U(a.av.VNCShareStopVideoBrd)},
      {"AVSetting", "MediaShareStopVideoBrd", "1", "0", U(a.av.MediaShareStopVideoBrd)},
      {"AVSetting", "LastAudioCapDevCount", "0", "2", U(a.av.LastAudioCapDevCount)},
      {"AVSetting", "LastAudioPlayDevCount", "0", "3", U(a.av.LastAudioPlayDevCount)},
      {"AVSetting", "TestSoundAudioPath", "@Sound\\LoopyMusic.wav", "/tmp/t.wav", S(a.av.TestSoundAudioPath), R},
      {"LocalRecord", "Enable", "0", "1", U(a.lr.Enable)},
      {"LocalRecord", "RecordAudio", "1", "0", U(a.lr.RecordAudio)},
      {"LocalRecord", "RecordVideo", "1", "0", U(a.lr.RecordVideo)},
      {"LocalRecord", "RecordPath", "@LocalRecord", "/tmp/lr", S(a.lr.RecordPath)},
      {"LocalRecord", "SaveDays", "7", "30", U(a.lr.SaveDays)},
      {"LocalRecord", "MaxFileSize", "500", "800", U(a.lr.MaxFileSize)},
      {"MediaShare", "AudioCodec", "7", "8", U(a.ms.AudioCodec)},
      {"MediaShare", "AudioFEC", "1", "0", U(a.ms.AudioFEC)},
      {"MediaShare", "VideoCodec", "3", "4", U(a.ms.VideoCodec)},
      {"MediaShare", "VideoFrameRate", "15", "25", U(a.ms.VideoFrameRate)},
      {"MediaShare", "VideoBitrate", "128000", "256000", U(a.ms.VideoBitrate)},
      {"MediaShare", "ShareAudio", "1", "0", U(a.ms.ShareAudio)},
      {"MediaShare", "ShareVideo", "1", "0", U(a.ms.ShareVideo)},
      {"MediaShare", "UseRawVideoSize", "1", "0", U(a.ms.UseRawVideoSize)},
      {"MediaShare", "AutoAdjust", "1", "0", U(a.ms.AutoAdjust)},
      {"MediaShare", "ShowPlayList", "1", "0", U(a.ms.ShowPlayList)},
      {"MsgNotify", "MsgFlashWnd", "1", "0", U(a.mn.MsgFlashWnd)},
      {"MsgNotify", "MsgPopupWindow", "0", "1", U(a.mn.MsgPopupWindow)},
      {"MsgNotify", "MsgHotShow", "1", "0", U(a.mn.MsgHotShow)},
      {"MsgNotify", "MsgAudioNotify", "0", "1", U(a.mn.MsgAudioNotify)},
      {"MsgNotify", "KnockWndNotify", "1", "0", U(a.mn.KnockWndNotify)},
      {"MsgNotify", "KnockAudioNotify", "1", "0", U(a.mn.KnockAudioNotify)},
      {"MsgNotify", "KnockAudioPath", "@Sound\\knocking.wav", "C:\\snd\\k.wav", S(a.mn.KnockAudioPath)},
      {"MsgNotify", "ShowUserTips", "0", "1", U(a.mn.ShowUserTips)},
      {"MsgNotify", "SaveChatMsg", "0", "1", U(a.mn.SaveChatMsg)},
      {"MsgNotify", "ChatMsgSavePath", "@Chat", "/tmp/chat", S(a.mn.ChatMsgSavePath)},
      {"MsgNotify", "AllowVoicePrompts", "0", "1", U(a.mn.AllowVoicePrompts)},
      {"OSD", "DateTimePos", "3", "1", U(a.osd.DateTimePos)},
      {"OSD", "DateTimeSize", "2", "3", U(a.osd.DateTimeSize)},
      {"OSD", "DateTimeColor", "16744448", "255", U(a.osd.DateTimeColor)},
      {"OSD", "UserNamePos", "1", "4", U(a.osd.UserNamePos)},
      {"OSD", "UserNameSize", "2", "5", U(a.osd.UserNameSize)},
      {"OSD", "UserNameColor", "16744448", "65535", U(a.osd.UserNameColor)},
      {"DocShare", "OutType", "2", "1", U(a.ds.OutType)},
      {"DocShare", "SaveInServer", "0", "1", U(a.ds.SaveInServer)},
      {"DocShare", "SaveNotify", "1", "0", U(a.ds.SaveNotify)},
      {"HotKey", "Enable", "0", "1", U(a.hk.Enable)},
      {"HotKey", "Quit", "0", "81", U(a.hk.Quit)},
      {"HotKey", "Speak", "0", "82", U(a.hk.Speak)},
      {"HotKey", "DataControl", "0", "83", U(a.hk.DataControl)},
      {"HotKey", "Record", "0", "84", U(a.hk.Record)},
      {"HotKey", "FullScreen", "0", "85", U(a.hk.FullScreen)},
      {"HotKey", "CycleVideoLayout", "0", "86", U(a.hk.CycleVideoLayout)},
      {"HotKey", "MicMute", "0", "87", U(a.hk.MicMute)},
      {"HotKey", "SoundMute", "0", "88", U(a.hk.SoundMute)},
      {"HotKey", "DecVolume", "0", "89", U(a.hk.DecVolume)},
      {"HotKey", "IncVolume", "0", "90", U(a.hk.IncVolume)},
      {"WaterMark", "Timer", "1", "60", U(a.wm)},
      {"UpdateCfg", "Timer", "604800", "3600", U(a.up.Timer)},
      {"UpdateCfg", "LastUpdate", "0", "1234", U(a.up.LastUpdate), R},
      {"UserLastConfigInfo", "UserID", "0", "42", U(a.ul.UserID)},
      {"UserLastConfigInfo", "RoomID", "0", "43", U(a.ul.RoomID)},
      {"UserLastConfigInfo", "LastTime", "", "2026-01-02 03:04:05", S(a.ul.LastTime)},
      {"AppShareParam", "QualityBias", "0", "2", U(a.as.QualityBias)},
      {"AppShareParam", "ShareSound", "0", "1", U(a.as.ShareSound)},
      {"AppShareParam", "UseDriver", "0", "1", U(a.as.UseDriver)},
  };
  // Runs parallel to fields below: entry i of both must mean the same member, or a correct store
  // would fail the test. A new OEM text has to be added to both arrays and to the loop count.
  const char* oem[] = {"ProductName", "CopyRight",   "CopyRightURL", "MsgBoxTitle", "MainTitle",    "HotLine",
                       "SubSwitch",   "ServiceLink", "ManualFile",   "TutorialLink", "FAQLink",     "ErrSrvAddr",
                       "ErrUserName", "ErrUserPwd",  "ErrSrvPath",   "ErrReportExe", "Version",     "AboutInfo"};
  std::string OEMInfo::*fields[] = {
      &OEMInfo::ProductName, &OEMInfo::CopyRight,    &OEMInfo::CopyRightURL, &OEMInfo::MsgBoxTitle,
      &OEMInfo::MainTitle,   &OEMInfo::HotLine,      &OEMInfo::SubSwitch,    &OEMInfo::ServiceLink,
      &OEMInfo::ManualFile,  &OEMInfo::TutorialLink, &OEMInfo::FAQLink,      &OEMInfo::ErrSrvAddr,
      &OEMInfo::ErrUserName, &OEMInfo::ErrUserPwd,   &OEMInfo::ErrSrvPath,   &OEMInfo::ErrReportExe,
      &OEMInfo::Version,     &OEMInfo::AboutInfo};
  for (int i = 0; i < 18; ++i) {
    // Copies the member pointer so that the lambda holds it by value. The array is local and is
    // gone by the time the returned table is used.
    auto f = fields[i];
    // The key name is part of the value, for example "oem-HotLine", so two swapped fields are
    // noticed.
    t.push_back({"OEM", oem[i], "", std::string("oem-") + oem[i], [f](const All& a) { return a.oem.*f; }});
  }
  // Adds the rows of one video section and one camera section per device. For n = 2, m is 30,
  // which gives VideoEncoder 31, Bitrate 30000 and VideoWidth 642.
  for (int n = 0; n < kConfVideoDeviceCount; ++n) {
    const std::string v = "Video" + std::to_string(n);
    const std::string k = std::to_string(n);
    const int m = 10 * (n + 1);  // values differ per device, so mixed-up entries show
    // Builds the getter for one member of device n. The returned lambda captures n and f by value
    // because it outlives this loop pass.
    auto vid = [n](uint32_t VideoParam::*f) {
      return [n, f](const All& a) { return std::to_string(a.video[n].*f); };
    };
    // A pointer to a uint8_t member is a different type from one to a uint32_t member, so the
    // flags need a helper of their own.
    auto vflag = [n](uint8_t VideoParam::*f) {
      return [n, f](const All& a) { return std::to_string(a.video[n].*f); };
    };
    // The default is the device's own number, so an untouched "Video3" holds 3. VideoEntries uses
    // this to tell which entry a read returned.
    t.push_back({v, "VideoCapture", k, k, vid(&VideoParam::VideoCapture)});
    t.push_back({v, "VideoEncoder", "3", std::to_string(m + 1), vid(&VideoParam::VideoEncoder)});
    t.push_back({v, "EncoderMode", "2", std::to_string(m + 2), vid(&VideoParam::EncoderMode)});
    // With device 5 this is 63, far above the default room limit of 15, and it must still come
    // back unchanged: reading a video entry does not cap the frame rate.
    t.push_back({v, "FrameRate", "10", std::to_string(m + 3), vid(&VideoParam::FrameRate)});
    t.push_back({v, "VBRQuality", "70", std::to_string(m + 4), vid(&VideoParam::VBRQuality)});
    t.push_back({v, "Bitrate", "128000", std::to_string(1000 * m), vid(&VideoParam::Bitrate)});
    t.push_back({v, "KeyFrameInterval", "20", std::to_string(m + 5), vid(&VideoParam::KeyFrameInterval)});
    // Reading a video entry does cap the size, at 1280x720 by default. The largest values here,
    // 645 and 485 for device 5, stay below that; larger ones would be cut and break the round
    // trip.
    t.push_back({v, "VideoWidth", "320", std::to_string(640 + n), vid(&VideoParam::VideoWidth)});
    t.push_back({v, "VideoHeight", "240", std::to_string(480 + n), vid(&VideoParam::VideoHeight)});
    t.push_back({v, "VideoInput", "0", std::to_string(m + 6), vid(&VideoParam::VideoInput)});
    t.push_back({v, "VideoStandand", "1", std::to_string(m + 7), vid(&VideoParam::VideoStandand)});
    // Saved but not read back: after loading a file that says 1 the field is still 0, and the next
    // save puts 0 into the file.
    t.push_back({v, "AutoAdjust", "0", "1", vflag(&VideoParam::AutoAdjust), W});
    t.push_back({v, "Denoise", "0", "1", vflag(&VideoParam::Denoise)});
    t.push_back({v, "VSlip", "0", "1", vflag(&VideoParam::VSlip)});
    t.push_back({v, "ShowSysTime", "0", "1", vflag(&VideoParam::ShowSysTime)});
    t.push_back({v, "ShowUserName", "0", "1", vflag(&VideoParam::ShowUserName)});
    // The camera rows follow after the last video row of the device, which keeps each section in
    // one block as the round trip test needs.
    const std::string c = "Cam" + std::to_string(n);
    auto cam = [n](uint32_t CameraParam::*f) {
      return [n, f](const All& a) { return std::to_string(a.cam[n].*f); };
    };
    t.push_back({c, "DevIndex", k, std::to_string(m + 1), cam(&CameraParam::DevIndex)});
    t.push_back({c, "CameraType", "0", std::to_string(m + 2), cam(&CameraParam::CameraType)});
    t.push_back({c, "ControlPort", "0", std::to_string(m + 3), cam(&CameraParam::ControlPort)});
    t.push_back({c, "BaudRate", "9600", std::to_string(m + 4), cam(&CameraParam::BaudRate)});
    t.push_back({c, "AddrCode", "1", std::to_string(m + 5), cam(&CameraParam::AddrCode)});
  }
  return t;
}

// Turns "@Record" into the documents folder followed by "Record". Text without the mark, the empty
// string included, is returned as it is. Backslashes after the mark are kept.
std::string Expand(const std::string& text, const std::string& docs) {
  return (!text.empty() && text[0] == '@') ? docs + text.substr(1) : text;
}

// Runs the table twice: first with no data file, to check the defaults in memory and on disk, then
// with a file in which each key is set, to check reading and saving.
TEST_F(ConfConfigTest, EveryKeyHasItsDefaultAndRoundTrips) {
  const auto table = KeyTable();
  {
    // No configData.xml yet: every field holds its default, and a full save
    // writes every written key with that default.
    CConfConfig c;
    Start(c);
    All a = ReadAll(c);
    for (const auto& k : table) EXPECT_EQ(k.get(a), Expand(k.def, docs)) << k.section << "/" << k.key;
    ASSERT_EQ(c.SaveConfig(), 1);
    for (const auto& k : table) {
      if (k.section == "AppShareParam") continue;  // only its own write saves it
      // A key that is only read gets no element in a new file, so its default exists in memory
      // alone.
      std::string want = k.dir == R ? "<missing>" : Expand(k.def, docs);
      EXPECT_EQ(FileKey(DataFile(), k.section, k.key), want) << k.section << "/" << k.key;
    }
    EXPECT_EQ(FileKey(DataFile(), "AppShareParam", "QualityBias"), "<missing>");
  }
  // A file holding every key with another value reads into the records
  // (keys written only keep their defaults) and saves back the same values.
  std::string body;
  // Name of the element that is open at the moment; empty before the first row, when there is
  // nothing to close.
  std::string section;
  for (const auto& k : table) {
    // On going from "System" to "Login" this appends "</System><Login>". The last section has no
    // successor and is closed after the loop.
    if (k.section != section) {
      if (!section.empty()) body += "</" + section + ">";
      section = k.section;
      body += "<" + section + ">";
    }
    body += "<" + k.key + ">" + k.value + "</" + k.key + ">";
  }
  body += "</" + section + ">";
  WriteData(body);
  CConfConfig c;
  Start(c);
  All a = ReadAll(c);
  for (const auto& k : table) {
    // For Audio/AudioEngine the file says 5, but the key is not read, so the field must still be
    // 1.
    std::string want = k.dir == W ? Expand(k.def, docs) : k.value;
    EXPECT_EQ(k.get(a), want) << k.section << "/" << k.key;
  }
  ASSERT_EQ(c.SaveConfig(), 1);
  // SaveConfig leaves this section out, so it needs its own call before the file is compared.
  ASSERT_EQ(c.WriteAppShareParam(a.as), 1);
  for (const auto& k : table) {
    // Keys that are only read keep their text, because a save updates the loaded document and does
    // not build a new one: FileFixedFolder stays "/srv/fixed". Keys that are only written go back
    // to the default, so AudioEngine changes from 5 to 1.
    std::string want = k.dir == W ? Expand(k.def, docs) : k.value;
    EXPECT_EQ(FileKey(DataFile(), k.section, k.key), want) << k.section << "/" << k.key;
  }
}

TEST_F(ConfConfigTest, AudioVersionCarriesClientVersionAndIsNotRead) {
  WriteConfigXml("<Version>5.6.7.8</Version>");
  WriteData("<Audio><Version>1.0.0.0</Version><AEC>3</AEC></Audio>");
  CConfConfig c;
  Start(c);
  ClientConfig cc;
  c.ReadClientConfig(&cc);
  EXPECT_EQ(cc.Version, "5.6.7.8");
  AudioParam ap;
  c.ReadAudioParam(&ap);
  // The file is checked right after this call with no SaveConfig between: once the data file is
  // loaded, a single Write call saves by itself.
  c.WriteAudioParam(ap);
  EXPECT_EQ(FileKey(DataFile(), "Audio", "Version"), "5.6.7.8");
}

// ---------------------------------------------------------------------------
// config.xml

struct ClientCase {
  // One key of config.xml with two expectations: def when the key is absent, want when text is
  // present.
  const char* key;
  const char* text;  // put into config.xml
  std::function<std::string(const ClientConfig&)> get;
  std::string def;
  std::string want;
};

// The parameter is named c, so the expressions in the rows have to be written against that name.
#define C(expr) [](const ClientConfig& c) { return std::to_string(expr); }
#define CS(expr) [](const ClientConfig& c) { return std::string(expr); }

// Reads config.xml twice, once with no keys and once with a value for each row, and compares both
// results with the table.
TEST_F(ConfConfigTest, ClientConfigKeysDefaultsAndValues) {
  // Three conversions are at work. 65557 is 65536 + 21, so a 16-bit id becomes 21. A plain flag
  // given as 7 becomes 1. A room flag is cut to 8 bits but not reduced to 0 or 1, so 256 becomes 0
  // while EnableAudio keeps 3. Numbers end at the first character that is not a digit, so "12abc"
  // gives 12.
  const ClientCase cases[] = {
      {"GroupName", "Grp", CS(c.GroupName), "Brellix", "Grp"},
      {"ProductName", "Prod", CS(c.ProductName), "QvDesktop", "Prod"},
      {"Version", "1.2.3.4", CS(c.Version), "0.0.0.0", "1.2.3.4"},
      {"ProductSeries", "4", C(c.ProductSeries), "1", "4"},
      {"ProductID", "X9", CS(c.ProductID), "QvM003", "X9"},
      {"ClientType", "5", C(c.ClientType), "1", "5"},
      {"TerminalType", "2", C(c.TerminalType), "3", "2"},
      {"ClientMode", "3", C(c.ClientMode), "1", "3"},
      {"DownloadBitrate", "64000", C(c.DownloadBitrate), "128000", "64000"},
      // 16-bit ids keep the low 16 bits.
      {"FrontSrvAppID", "65557", C(c.FrontSrvAppID), "20", "21"},
      {"EntranceSrvAppID", "30", C(c.EntranceSrvAppID), "0", "30"},
      {"RoomAppID", "12", C(c.RoomAppID), "11", "12"},
      // Plain flags become 0 or 1.
      {"SupportScreenDevice", "7", C(c.SupportScreenDevice), "0", "1"},
      {"CameraVerticalMode", "1", C(c.CameraVerticalMode), "0", "1"},
      {"OverlayNameOnLocalVideo", "0", C(c.OverlayNameOnLocalVideo), "1", "0"},
      {"OverlayNameOnRemoteVideo", "1", C(c.OverlayNameOnRemoteVideo), "0", "1"},
      {"ShowUserListTree", "1", C(c.ShowUserListTree), "0", "1"},
      {"InitWndMode", "4", C(c.InitWndMode), "1", "4"},
      {"InitWndVideoRelayID", "9", C(c.InitWndVideoRelayID), "0", "9"},
      {"InitWndDataActive", "0", C(c.InitWndDataActive), "1", "0"},
      {"MaxVideoSplitCount", "25", C(c.MaxVideoSplitCount), "16", "25"},
      {"MaxFrameRate", "30", C(c.Room.MaxFrameRate), "15", "30"},
      {"MaxVideoWidth", "1920", C(c.Room.MaxVideoWidth), "1280", "1920"},
      {"MaxVideoHeight", "1080", C(c.Room.MaxVideoHeight), "720", "1080"},
      {"MaxVideoBitrate", "2048", C(c.Room.MaxVideoBitrate), "512", "2048"},
      {"MaxMediaBitrate", "1024", C(c.Room.MaxMediaBitrate), "256", "1024"},
      // Room feature flags keep the low 8 bits.
      {"SupportDualMode", "256", C(c.Room.SupportDualMode), "1", "0"},
      {"SupportMultiVideoChannel", "0", C(c.Room.SupportMultiVideoChannel), "1", "0"},
      {"EnableAudio", "3", C(c.Room.EnableAudio), "1", "3"},
      {"EnableVideo", "0", C(c.Room.EnableVideo), "1", "0"},
      {"EnableWB", "0", C(c.Room.EnableWB), "1", "0"},
      {"EnableWEB", "0", C(c.Room.EnableWEB), "1", "0"},
      {"EnableVNC", "0", C(c.Room.EnableVNC), "1", "0"},
      {"EnableMedia", "0", C(c.Room.EnableMedia), "1", "0"},
      {"EnableChat", "0", C(c.Room.EnableChat), "1", "0"},
      {"EnableFile", "0", C(c.Room.EnableFile), "1", "0"},
      {"EnableVote", "0", C(c.Room.EnableVote), "1", "0"},
      {"ClientEdition", "12abc", C(c.ClientEdition), "1", "12"},
      {"AdConfig", "http://ad.example/x", CS(c.AdConfig), "", "http://ad.example/x"},
  };
  // Declared outside the block because the final loop still needs the defaults after the first
  // store is gone.
  ClientConfig fresh;
  {
    CConfConfig c;
    // An empty "root" element is enough for a successful load; only its name is required, and each
    // absent key falls back to its default.
    ASSERT_TRUE(WriteFile(ConfigXml(), "<root/>"));
    Start(c, false);
    c.ReadClientConfig(&fresh);
  }
  // The keys stand directly under "root", also those that end up in the nested Room record.
  std::string xml = "<root>";
  for (const auto& k : cases) xml += std::string("<") + k.key + ">" + k.text + "</" + k.key + ">";
  xml += "</root>";
  ASSERT_TRUE(WriteFile(ConfigXml(), xml));
  CConfConfig c;
  Start(c, false);
  ClientConfig got;
  c.ReadClientConfig(&got);
  for (const auto& k : cases) {
    EXPECT_EQ(k.get(fresh), k.def) << k.key;
    EXPECT_EQ(k.get(got), k.want) << k.key;
  }
  EXPECT_TRUE(c.IsHardwareClient());
  // Fields no file holds.
  EXPECT_EQ(got.Room.EnableAVMix, 1);
  EXPECT_EQ(got.Room.AudioBrdCount, 300u);
  EXPECT_EQ(got.Room.VideoRcvCountAttender, 300u);
  EXPECT_EQ(got.DataFullMode, 1);
  EXPECT_EQ(got.UseVirtualChannel, 0);
}

// Unlike the lists of the Login section, the default server list keeps repeated entries and drops
// only empty ones. Among custom parameters with the same name the first one wins.
TEST_F(ConfConfigTest, ServerListAndCustomParams) {
  ASSERT_TRUE(WriteFile(ConfigXml(),
                        "<root><DefaultServerList><Server>a:1</Server><Server/><Server>a:1</Server>"
                        "<Server>b:2</Server></DefaultServerList>"
                        "<AppCustomParam><Param Name=\"X\" Value=\"first\"/><Param Name=\"X\" Value=\"second\"/>"
                        "<Param Name=\"NoValue\"/><Param Value=\"NoName\"/>"
                        "<Param Name=\"UserDataDirName\" Value=\"prof\"/></AppCustomParam></root>"));
  CConfConfig c;
  Start(c, false);
  ClientConfig cc;
  c.ReadClientConfig(&cc);
  EXPECT_EQ(cc.DefaultServerList, (std::vector<std::string>{"a:1", "a:1", "b:2"}));
  // A value is put in beforehand to show that a failed lookup clears the output and does not leave
  // the old text in it.
  std::string v = "junk";
  EXPECT_EQ(c.ReadAppCustomParam("X", v), 1);
  EXPECT_EQ(v, "first");
  // A Param without a Value attribute is treated as if it were not there.
  EXPECT_EQ(c.ReadAppCustomParam("NoValue", v), 0);
  EXPECT_EQ(v, "");
  v = "junk";
  EXPECT_EQ(c.ReadAppCustomParam("Unknown", v), 0);
  EXPECT_EQ(v, "");
  EXPECT_EQ(c.ReadAppCustomParam(nullptr, v), 0);
  // Left over are "X" and "UserDataDirName": the second "X", the one without a value and the one
  // without a name are not stored.
  EXPECT_EQ(cc.AppCustomParam.size(), 2u);
  std::string dir;
  c.GetUserDataDir(dir);
  EXPECT_EQ(dir, DataDir() + "/prof/");
  std::string file;
  c.GetConfigDataFile(file);
  // The doubled slash is part of the returned text: the folder ends in one and the file name
  // brings its own. Code that compares these paths as strings has to expect it.
  EXPECT_EQ(file, DataDir() + "/prof//configData.xml");
}

// The user data folder name comes from a file: one that climbs out of the
// local data folder is not used, and nothing is made or written outside it.
TEST_F(ConfConfigTest, UserDataDirNameStaysInsideTheDataFolder) {
  struct Case {
    const char* value;
    const char* dir;  // after DataDir()
  };
  // A result of "/" means the data folder itself is used. "a/b" shows that nested folders are
  // allowed, and "..a/b.." that only a whole path part of ".." is turned down, not a name that
  // merely contains two dots.
  const Case cases[] = {
      {"..", "/"},          {"../escaped", "/"}, {"a/../../escaped", "/"},
      {"a/..", "/"},        {"a/b", "/a/b/"},    {"..a/b..", "/..a/b../"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.value);
    ASSERT_TRUE(WriteFile(ConfigXml(), std::string("<root><AppCustomParam><Param Name=\"UserDataDirName\" Value=\"") +
                                           k.value + "\"/></AppCustomParam></root>"));
    CConfConfig c;
    // The data file is loaded as well, because that is the step that writes configData.xml.
    // Without it the checks for files outside the folder would prove nothing.
    Start(c);
    std::string dir;
    c.GetUserDataDir(dir);
    EXPECT_EQ(dir, DataDir() + k.dir);
    // Seen from the data folder, both "../escaped" and "a/../../escaped" would end here, and ".."
    // alone would put configData.xml straight into the home folder.
    EXPECT_FALSE(PathExists(home.path() + "escaped"));
    EXPECT_FALSE(PathExists(home.path() + "configData.xml"));
  }
}

TEST_F(ConfConfigTest, UnusableConfigXmlFailsTheLoad) {
  // Element names are case-sensitive, so the "Root" that is right for configData.xml makes
  // config.xml unusable.
  const struct {
    const char* what;
    const char* content;  // null: no file
  } cases[] = {
      {"missing", nullptr},
      {"not xml", "this is not xml"},
      {"wrong root", "<Root><Version>1</Version></Root>"},
      {"truncated", "<root><Version>1.2</Vers"},
      {"empty", ""},
  };
  for (const auto& k : cases) {
    ::unlink(ConfigXml().c_str());
    if (k.content != nullptr) ASSERT_TRUE(WriteFile(ConfigXml(), k.content));
    CConfConfig c;
    // Start is not used here because it asserts that the load succeeds.
    c.SetConfigFilePath(ConfigXml(), DataDir());
    EXPECT_EQ(c.LoadClientConfig(), 0) << k.what;
    EXPECT_EQ(c.Reload(), 0) << k.what;
    ClientConfig cc;
    c.ReadClientConfig(&cc);
    // A failed load leaves the store usable: it still answers with the built-in defaults.
    EXPECT_EQ(cc.ProductName, "QvDesktop") << k.what;
  }
  CConfConfig c;
  EXPECT_EQ(c.LoadClientConfig(), 0);  // no path
  EXPECT_EQ(c.Reload(), 0);
}

// With no server to offer, the user has to enter one, so the store reports SetServerAddr as 1 even
// though the data file says 0.
TEST_F(ConfConfigTest, NoDefaultServersForcesSetServerAddr) {
  WriteConfigXml("");
  WriteData("<Login><SetServerAddr>0</SetServerAddr><LastUserName>u</LastUserName></Login>");
  CConfConfig c;
  Start(c);
  LoginParam lp;
  c.ReadLoginParam(&lp);
  EXPECT_EQ(lp.LastUserName, "u");  // the file was read
  EXPECT_EQ(lp.SetServerAddr, 1);
}

// ---------------------------------------------------------------------------
// configData.xml as a whole

TEST_F(ConfConfigTest, UnusableDataFileIsReplacedByAnEmptyDocument) {
  // For the data file, unlike config.xml, bad content is not an error. LoadConfig still returns 1,
  // which Start asserts, and the user starts again with defaults.
  const struct {
    const char* what;
    const char* content;  // null: no file
  } cases[] = {
      {"missing", nullptr},
      {"not xml", "garbage <<>>"},
      {"truncated", "<?xml version=\"1.0\"?><Root><System><Language>7</Lang"},
      {"empty", ""},
  };
  for (const auto& k : cases) {
    ::mkdir(DataDir().c_str(), 0700);
    ::mkdir(UserDir().c_str(), 0700);
    ::unlink(DataFile().c_str());
    if (k.content != nullptr) ASSERT_TRUE(WriteFile(DataFile(), k.content));
    CConfConfig c;
    Start(c);
    // The replacement is on disk as soon as the load returns, with no save in between, and none of
    // the bad content is left in it.
    EXPECT_EQ(ReadFile(DataFile()), std::string(kDecl) + "<Root />\n") << k.what;
    SysParam sp;
    c.ReadSysParam(&sp);
    EXPECT_EQ(sp.Language, 1) << k.what;
  }
  // A well-formed file without "Root" keeps its content and gains one.
  ASSERT_TRUE(WriteFile(DataFile(), "<Other><Language>9</Language></Other>"));
  CConfConfig c;
  Start(c);
  EXPECT_NE(ReadFile(DataFile()).find("<Root />"), std::string::npos);
  SysParam sp;
  c.ReadSysParam(&sp);
  // The 9 stands under "Other", and only "Root" is searched, so the default applies.
  EXPECT_EQ(sp.Language, 1);
}

// Until LoadConfig has run, writes change only the records in memory. They still return 1, so a
// caller cannot tell from the result that nothing was saved.
TEST_F(ConfConfigTest, WritesBeforeLoadTouchNoFile) {
  CConfConfig c;
  Start(c, false);
  SysParam sp;
  sp.Language = 5;
  EXPECT_EQ(c.WriteSysParam(sp), 1);
  LoginParam lp;
  lp.UserPwd = "pw-before-load";
  EXPECT_EQ(c.WriteLoginParam(lp), 1);
  EXPECT_EQ(c.SaveConfig(), 1);
  EXPECT_FALSE(PathExists(DataFile()));
  // The password has a file of its own, so it needs a separate check that this one was not created
  // early either.
  EXPECT_FALSE(PathExists(UserDir() + platform::SecretStore::kDataFileName));
  SysParam back;
  c.ReadSysParam(&back);
  EXPECT_EQ(back.Language, 5);
}

TEST_F(ConfConfigTest, NumbersAndMissingOrEmptyKeys) {
  // 65539 is 65536 + 3, so the 16-bit Language reads as 3. In " 1500abc" the leading blank is
  // skipped and reading stops at the "a", giving 1500. "x" has no digits and gives 0, while an
  // empty element counts as absent and keeps the default.
  WriteData(
      "<System><Language>65539</Language><NotifyP2PSW></NotifyP2PSW><AutoRun>x</AutoRun></System>"
      "<Network><ServerPort>-1</ServerPort><MTU> 1500abc</MTU></Network>");
  CConfConfig c;
  Start(c);
  SysParam sp;
  c.ReadSysParam(&sp);
  EXPECT_EQ(sp.Language, 3);     // low 16 bits
  EXPECT_EQ(sp.NotifyP2PSW, 1);  // no text: keeps the default
  EXPECT_EQ(sp.AutoRun, 0);      // not a number reads as 0
  NetworkParam np;
  c.ReadNetParam(&np);
  // -1 read into an unsigned 32-bit field wraps to the largest value. Writing it back gives "-1"
  // again, so the text in the file survives a load and a save.
  EXPECT_EQ(np.ServerPort, 0xFFFFFFFFu);
  EXPECT_EQ(np.MTU, 1500u);
  np.ServerPort = 0xFFFFFFFFu;
  c.WriteNetParam(np);
  EXPECT_EQ(FileKey(DataFile(), "Network", "ServerPort"), "-1");  // "%d" of 32 bits
}

TEST_F(ConfConfigTest, LongAndNonAsciiTexts) {
  const std::string long300(300, 'x');
  const std::string user80(80, 'u');
  // 200 two-byte characters: the cut at 255 bytes must not split one.
  std::string umlauts;
  // Two bytes for each pass, so the text is 400 bytes long.
  for (int i = 0; i < 200; ++i) umlauts += "\xC3\xA4";
  WriteData("<System><UpgradeSilentVersion>" + long300 + "</UpgradeSilentVersion></System>" +
            "<Network><ProxyUserName>" + user80 + "</ProxyUserName></Network>" + "<SubTitles><Content>" +
            umlauts + "</Content></SubTitles>");
  CConfConfig c;
  Start(c);
  SysParam sp;
  c.ReadSysParam(&sp);
  // One byte per character here, so the cut falls exactly at 255.
  EXPECT_EQ(sp.UpgradeSilentVersion, long300.substr(0, 255));
  NetworkParam np;
  c.ReadNetParam(&np);
  // This field is shorter than the others and keeps 63 of the 80 bytes.
  EXPECT_EQ(std::string(np.ProxyUserName), user80.substr(0, 63));
  CaptionParam cp;
  c.ReadCaptionParam(&cp);
  // Byte 255 would be the first half of the 128th character. The cut therefore moves back to 254
  // bytes, which is 127 whole characters.
  EXPECT_EQ(cp.Content, umlauts.substr(0, 254));

  // Mixes characters of one, two, three and four UTF-8 bytes, so each encoded length passes
  // through saving and loading.
  const std::string name = "\xE5\xBC\xA0\xE4\xB8\x89 M\xC3\xBCller \xF0\x9F\x98\x80";
  LoginParam lp;
  c.ReadLoginParam(&lp);
  lp.LastNickName = name;
  lp.NickNameList = {name, "Bob"};
  c.WriteLoginParam(lp);
  CConfConfig again;
  Start(again);
  LoginParam back;
  again.ReadLoginParam(&back);
  EXPECT_EQ(back.LastNickName, name);
  EXPECT_EQ(back.NickNameList, (std::vector<std::string>{name, "Bob"}));
}

// ---------------------------------------------------------------------------
// Lists

TEST_F(ConfConfigTest, LoginListsDropEmptyAndRepeatedEntries) {
  // The second server key is empty and the third repeats the first, which leaves one entry. The
  // user names stand out of order in the file to show that the number in the key decides:
  // UserName1 comes before UserName3, and UserName12 lies beyond the last key that is read.
  WriteData(
      "<Login><ServerAddr0>a:1</ServerAddr0><ServerAddr1></ServerAddr1><ServerAddr2>a:1</ServerAddr2>"
      "<UserName3>bob</UserName3><UserName12>late</UserName12><UserName1>amy</UserName1></Login>");
  CConfConfig c;
  Start(c);
  LoginParam lp;
  c.ReadLoginParam(&lp);
  EXPECT_EQ(lp.ServerAddrList, (std::vector<std::string>{"a:1"}));
  EXPECT_EQ(lp.UserNameList, (std::vector<std::string>{"amy", "bob"}));  // by number, up to 9
  EXPECT_TRUE(lp.NickNameList.empty());
}

TEST_F(ConfConfigTest, LoginListsWriteTenKeys) {
  CConfConfig c;
  Start(c);
  // The sizes go down on purpose. Each pass must blank the keys the longer list before it left
  // behind, or old servers would return at the next load.
  const struct {
    size_t entries;
  } cases[] = {{12}, {3}, {0}};
  for (const auto& k : cases) {
    LoginParam lp;
    c.ReadLoginParam(&lp);
    lp.ServerAddrList.clear();
    for (size_t i = 0; i < k.entries; ++i) lp.ServerAddrList.push_back("s" + std::to_string(i));
    c.WriteLoginParam(lp);
    for (size_t i = 0; i < 12; ++i) {
      // A save writes exactly ten keys. With 3 entries, ServerAddr0 to ServerAddr2 hold s0 to s2,
      // ServerAddr3 to ServerAddr9 are present but empty, and 10 and 11 do not exist. With 12
      // entries the last two are lost.
      std::string want = i >= 10 ? "<missing>" : (i < k.entries ? "s" + std::to_string(i) : "");
      EXPECT_EQ(FileKey(DataFile(), "Login", "ServerAddr" + std::to_string(i)), want) << k.entries << "/" << i;
    }
  }
  CConfConfig again;
  Start(again);
  LoginParam lp;
  again.ReadLoginParam(&lp);
  // Ten empty keys have to read as an empty list and not as ten empty entries.
  EXPECT_TRUE(lp.ServerAddrList.empty());
}

// The stored count is an upper bound and not a promise. Reading stops at 100 entries, at the
// count, or at the first missing item, whichever comes first. In the "gap" case item 3 is absent,
// so f0 to f2 are read and f4 is ignored although it is there. A negative or absent count gives an
// empty list.
TEST_F(ConfConfigTest, PlayListKeepsItsLimit) {
  const struct {
    const char* what;
    std::string count;
    int items;      // items put into the file
    int skip;       // item number left out (-1 none)
    size_t expect;  // entries read
  } cases[] = {
      {"capped", "150", 150, -1, 100},
      {"gap", "5", 5, 3, 3},
      {"fewer than counted", "8", 2, -1, 2},
      {"negative", "-4", 3, -1, 0},
      {"no count", "", 3, -1, 0},
  };
  for (const auto& k : cases) {
    std::string body = "<MediaShare>";
    if (!k.count.empty()) body += "<PlayListCount>" + k.count + "</PlayListCount>";
    for (int i = 0; i < k.items; ++i) {
      if (i == k.skip) continue;
      body += "<PlayItem" + std::to_string(i) + ">f" + std::to_string(i) + ".mp4</PlayItem" + std::to_string(i) + ">";
    }
    WriteData(body + "</MediaShare>");
    CConfConfig c;
    Start(c);
    MediaShareParam mp;
    c.ReadMediaShareParam(&mp);
    ASSERT_EQ(mp.PlayList.size(), k.expect) << k.what;
    // Checking the last entry shows that the kept ones are the first in order: f99 for the capped
    // list, f2 for the one with a gap.
    if (k.expect > 0) EXPECT_EQ(mp.PlayList.back(), "f" + std::to_string(k.expect - 1) + ".mp4") << k.what;
  }
  // A list longer than the limit saves only the first hundred.
  CConfConfig c;
  Start(c);
  MediaShareParam mp;
  c.ReadMediaShareParam(&mp);
  mp.PlayList.clear();
  for (int i = 0; i < 120; ++i) mp.PlayList.push_back("p" + std::to_string(i));
  c.WriteMediaShareParam(mp);
  // The count is cut along with the items. Saving 120 here would promise entries the file does not
  // hold.
  EXPECT_EQ(FileKey(DataFile(), "MediaShare", "PlayListCount"), "100");
  EXPECT_EQ(FileKey(DataFile(), "MediaShare", "PlayItem99"), "p99");
  EXPECT_EQ(FileKey(DataFile(), "MediaShare", "PlayItem100"), "<missing>");
}

// ---------------------------------------------------------------------------
// Paths of the notification sounds and the fixed folder

TEST_F(ConfConfigTest, SoundPathsAndFixedFolder) {
  // A bare file name means a sound in the "Sound" folder below the documents folder and is
  // expanded on reading. The separator is a backslash on every platform, as in the default path.
  WriteData(
      "<MsgNotify><MsgAudioPath>ding.wav</MsgAudioPath><KnockAudioPath>knock.wav</KnockAudioPath></MsgNotify>");
  CConfConfig c;
  Start(c);
  MsgNotifyParam mn;
  c.ReadMsgNotifyParam(&mn);
  EXPECT_EQ(mn.MsgAudioPath, docs + "Sound\\ding.wav");
  EXPECT_EQ(mn.KnockAudioPath, docs + "Sound\\knock.wav");
  c.WriteMsgNotifyParam(mn);
  // The message sound is reduced to its bare name again when saved, so expanding and saving can be
  // repeated without the folder piling up. The knock sound is different: its path is saved as the
  // record holds it.
  EXPECT_EQ(FileKey(DataFile(), "MsgNotify", "MsgAudioPath"), "ding.wav");
  mn.KnockAudioPath = "E:\\a\\b.wav";
  mn.MsgAudioPath = "plain.wav";
  c.WriteMsgNotifyParam(mn);
  EXPECT_EQ(FileKey(DataFile(), "MsgNotify", "MsgAudioPath"), "plain.wav");
  CConfConfig again;
  Start(again);
  again.ReadMsgNotifyParam(&mn);
  // A value that already contains a path is not put under the "Sound" folder.
  EXPECT_EQ(mn.KnockAudioPath, "E:\\a\\b.wav");
  EXPECT_EQ(mn.MsgAudioPath, docs + "Sound\\plain.wav");
  FileParam fp;
  again.ReadFileParam(&fp);
  EXPECT_EQ(fp.FileFixedFolder, "D:\\");
}

// ---------------------------------------------------------------------------
// Video and camera entries

TEST_F(ConfConfigTest, VideoEntries) {
  // An index past the end is treated differently by the two calls: a read falls back to the last
  // entry, while a write is refused and changes nothing.
  CConfConfig c;
  Start(c);
  VideoParam vp;
  ASSERT_EQ(c.ReadVideoParam(&vp, 5), 1);
  vp.VideoWidth = 1920;
  vp.VideoHeight = 1080;
  vp.FrameRate = 25;
  ASSERT_EQ(c.WriteVideoParam(vp, 5), 1);
  VideoParam got;
  ASSERT_EQ(c.ReadVideoParam(&got, 9), 1);  // beyond the last: the last entry
  EXPECT_EQ(got.VideoCapture, 5u);
  EXPECT_EQ(got.FrameRate, 25u);
  // The limit applies to the copy handed out: 1920x1080 is cut to the default room limit of
  // 1280x720. The stored entry is not touched, so a later, larger limit can bring the full size
  // back.
  EXPECT_EQ(got.VideoWidth, 1280u);  // limited by the room feature block
  EXPECT_EQ(got.VideoHeight, 720u);
  EXPECT_EQ(FileKey(DataFile(), "Video5", "VideoWidth"), "1920");  // the stored entry keeps its size
  // Every video section is written by one write.
  for (int n = 0; n < kConfVideoDeviceCount; ++n) {
    // Only device 5 was written, yet each of the sections must now be in the file with its own
    // device number.
    EXPECT_EQ(FileKey(DataFile(), "Video" + std::to_string(n), "VideoCapture"), std::to_string(n));
  }

  const std::string before = ReadFile(DataFile());
  vp.FrameRate = 1;
  EXPECT_EQ(c.WriteVideoParam(vp, 6), 0);
  // The whole file is compared, so a refused write may not touch any section at all.
  EXPECT_EQ(ReadFile(DataFile()), before);
  // Looks at each entry because an index out of range could also have been redirected to another
  // device.
  for (uint32_t n = 0; n < kConfVideoDeviceCount; ++n) {
    c.ReadVideoParam(&got, n);
    EXPECT_NE(got.FrameRate, 1u) << n;
  }
  // Defaults leave the device fields alone.
  got.VideoCapture = 4;
  got.VideoInput = 7;
  got.RotationAngle = 90;
  // Resets the encoding settings of a record in use. The three fields set just before describe the
  // device and have to survive; the width, by contrast, goes back to 320.
  c.GetDefaultVideoParam(&got);
  EXPECT_EQ(got.VideoCapture, 4u);
  EXPECT_EQ(got.VideoInput, 7u);
  EXPECT_EQ(got.RotationAngle, 90u);
  EXPECT_EQ(got.VideoModel, 3u);
  EXPECT_EQ(got.VideoCsp, 8u);
  EXPECT_EQ(got.VideoWidth, 320u);
}

TEST_F(ConfConfigTest, CameraEntriesFollowMultiChannelSupport) {
  const struct {
    const char* multi;
    uint32_t index;
    // The entry that is expected to take the write, which is not always the one asked for.
    uint32_t changed;
  } cases[] = {{"1", 3, 3}, {"0", 3, 0}};
  // With several video channels a write for camera 3 goes to entry 3. Without them the same call
  // goes to entry 0, and entry 3 keeps its defaults.
  for (const auto& k : cases) {
    WriteConfigXml(std::string("<SupportMultiVideoChannel>") + k.multi + "</SupportMultiVideoChannel>");
    ::unlink(DataFile().c_str());
    CConfConfig c;
    Start(c);
    CameraParam cp;
    cp.DevIndex = 77;
    cp.BaudRate = 4800;
    ASSERT_EQ(c.WriteCameraParam(cp, k.index), 1);
    for (uint32_t n = 0; n < kConfVideoDeviceCount; ++n) {
      CameraParam got;
      ASSERT_EQ(c.ReadCameraParam(&got, n), 1);
      EXPECT_EQ(got.BaudRate, n == k.changed ? 4800u : 9600u) << k.multi << "/" << n;
      // As with the video entries, one write stores the sections of all cameras, the unchanged
      // ones with their own number as DevIndex.
      EXPECT_EQ(FileKey(DataFile(), "Cam" + std::to_string(n), "DevIndex"),
                n == k.changed ? "77" : std::to_string(n));
    }
    CameraParam got;
    // Reading past the end fails here, whereas ReadVideoParam returns the last entry.
    EXPECT_EQ(c.ReadCameraParam(&got, 6), 0);
    EXPECT_EQ(c.WriteCameraParam(cp, 6), 0);
  }
}

// ---------------------------------------------------------------------------
// Narrowing by the room

TEST_F(ConfConfigTest, AdjustByRoomConfigNarrowsFlagsAndLimits) {
  CConfConfig c;
  Start(c);
  RoomConfig room;
  // Room flags can only switch features off. A flag that is on stays on for any non-zero room
  // value and is stored as 1, so 5 gives 1. Limits take the smaller number: the frame rate goes
  // from 15 to 10, while the bitrate stays at 512 because 1000 is higher.
  room.EnableChat = 0;
  room.EnableVote = 5;
  room.WndMode = 2;
  room.MaxFrameRate = 10;
  room.MaxVideoBitrate = 1000;  // higher: not taken
  c.AdjustByRoomConfig(room);
  ClientConfig cc;
  c.ReadClientConfig(&cc);
  EXPECT_EQ(cc.Room.EnableChat, 0);
  EXPECT_EQ(cc.Room.EnableVote, 1);
  EXPECT_EQ(cc.Room.WndMode, 2);
  EXPECT_EQ(cc.InitWndMode, 2u);
  EXPECT_EQ(cc.Room.MaxFrameRate, 10u);
  EXPECT_EQ(cc.Room.MaxVideoBitrate, 512u);
  MediaShareParam ms;
  c.ReadMediaShareParam(&ms);
  // The media-share rate starts at 15 and the room limit would pull it down to 10, but the minimum
  // for this size class raises it to 20. The bitrate goes from 128000 to 1024000 in the same way.
  EXPECT_EQ(ms.VideoFrameRate, 20u);  // 1280x720 is size class 1
  EXPECT_EQ(ms.VideoBitrate, 1024000u);

  // A later room that allows chat does not switch it on again; WndMode 0
  // leaves the initial window mode.
  RoomConfig open;
  // A room with default values leaves the earlier narrowing in place. WndMode is the exception,
  // since it is taken over as it is, while InitWndMode follows only a non-zero value.
  c.AdjustByRoomConfig(open);
  c.ReadClientConfig(&cc);
  EXPECT_EQ(cc.Room.EnableChat, 0);
  EXPECT_EQ(cc.InitWndMode, 2u);
  EXPECT_EQ(cc.Room.WndMode, 0);
  // Nothing of it is written.
  EXPECT_EQ(FileKey(DataFile(), "MediaShare", "VideoFrameRate"), "<missing>");
}

TEST_F(ConfConfigTest, MediaShareFloorBySizeClass) {
  // The class comes from the client's own maximum size: 720x576 is the largest listed size in
  // class 0, and one line more moves it to class 1. The last row shows that the number of video
  // broadcasts matters too: with 2 the minimum drops to 10 and 384000 even at 1920x1080.
  const struct {
    uint32_t width, height, brd;
    uint32_t rate, bitrate;
  } cases[] = {
      {1920, 1080, 300, 20, 1024000},  // class 2
      {1280, 720, 300, 20, 1024000},   // class 1
      {640, 480, 300, 15, 512000},     // class 0
      {720, 576, 300, 15, 512000},     // class 0
      {720, 577, 300, 20, 1024000},    // class 1
      {1920, 1080, 2, 10, 384000},     // two video broadcasts
  };
  for (const auto& k : cases) {
    WriteConfigXml("<MaxVideoWidth>" + std::to_string(k.width) + "</MaxVideoWidth><MaxVideoHeight>" +
                   std::to_string(k.height) + "</MaxVideoHeight><MaxFrameRate>30</MaxFrameRate>");
    CConfConfig c;
    Start(c);
    MediaShareParam ms;
    c.ReadMediaShareParam(&ms);
    // Starting from 1 makes sure that the result is the minimum itself and not a higher value that
    // was already there.
    ms.VideoFrameRate = 1;
    ms.VideoBitrate = 1;
    c.WriteMediaShareParam(ms);
    RoomConfig room;
    // Larger than any size in the table, so the limits from config.xml remain and decide the
    // class.
    room.MaxVideoWidth = 5000;
    room.MaxVideoHeight = 5000;
    room.MaxFrameRate = 8;  // lowered: the media-share rate follows, then the floor lifts it
    room.VideoBrdCount = k.brd;
    c.AdjustByRoomConfig(room);
    c.ReadMediaShareParam(&ms);
    EXPECT_EQ(ms.VideoFrameRate, k.rate) << k.width << "x" << k.height << "/" << k.brd;
    EXPECT_EQ(ms.VideoBitrate, k.bitrate) << k.width << "x" << k.height << "/" << k.brd;
  }
}

// ---------------------------------------------------------------------------
// OEM, reload, prefer server

TEST_F(ConfConfigTest, OEMComparison) {
  // The texts are compared exactly: a different letter case or a trailing blank already makes two
  // records unequal.
  CConfConfig c;
  Start(c);
  OEMInfo o;
  o.ProductName = "Meet";
  o.AboutInfo = "About";
  c.WriteOEMInfoParam(o);
  EXPECT_EQ(c.IsEqualOEMInfo(o), 1);
  OEMInfo other = o;
  other.ProductName = "meet";
  EXPECT_EQ(c.IsEqualOEMInfo(other), 0);
  other = o;
  other.AboutInfo = "About ";
  EXPECT_EQ(c.IsEqualOEMInfo(other), 0);
}

// A reload resets the records and reads both files again, but a few texts that belong to the
// running session are carried over: the device id, the room password and the preferred server.
TEST_F(ConfConfigTest, ReloadAppliesDefaultsButKeepsNamedTexts) {
  CConfConfig c;
  Start(c);
  c.SetDeviceID("dev-1");
  PreferServerParam ps;
  ps.Enable = 1;
  ps.PreferServer = "pref";
  c.WritePreferServer(ps);
  LoginParam lp;
  c.ReadLoginParam(&lp);
  lp.ServerAddrList = {"x:1"};
  lp.RoomPwd = "roompw";
  lp.LastLoginRoomName = "gone";  // not kept: comes back from the file only
  c.WriteLoginParam(lp);
  RoomConfig room;
  room.EnableChat = 0;
  c.AdjustByRoomConfig(room);
  // The file loses the section: only kept texts survive.
  WriteData("");
  // By now the data file has an empty "Root", so whatever is still set afterwards was carried over
  // in memory.
  ASSERT_EQ(c.Reload(), 1);
  ClientConfig cc;
  c.ReadClientConfig(&cc);
  EXPECT_EQ(cc.DeviceID, "dev-1");
  EXPECT_EQ(cc.Room.EnableChat, 1);  // narrowing lasts until the reload
  // Exactly one entry: the list is rebuilt from config.xml and not appended to the one from the
  // first load.
  EXPECT_EQ(cc.DefaultServerList, (std::vector<std::string>{"srv.example:1089"}));
  LoginParam back;
  c.ReadLoginParam(&back);
  EXPECT_EQ(back.RoomPwd, "roompw");
  EXPECT_EQ(back.LastLoginRoomName, "");
  PreferServerParam pback;
  ASSERT_EQ(c.ReadPreferServer(&pback), 1);
  EXPECT_EQ(pback.PreferServer, "pref");
  EXPECT_EQ(c.ReadPreferServer(nullptr), 0);
}

// ---------------------------------------------------------------------------
// Passwords

TEST_F(ConfConfigTest, PasswordsNeverReachAFileInTheClear) {
  // The user password contains a two-byte character, so the way through the secret store has to
  // preserve bytes outside ASCII as well.
  const std::string userPwd = "Us3r-Pa55-\xC3\xA4";
  const std::string proxyPwd = "Pr0xy-Secret";
  {
    CConfConfig c;
    Start(c);
    LoginParam lp;
    c.ReadLoginParam(&lp);
    lp.UserPwd = userPwd;
    lp.SavePwd = 1;
    c.WriteLoginParam(lp);
    NetworkParam np;
    c.ReadNetParam(&np);
    // The proxy password is a fixed character array. snprintf limits the copy to its size and
    // always ends it with a zero byte.
    std::snprintf(np.ProxyUserPassword, sizeof(np.ProxyUserPassword), "%s", proxyPwd.c_str());
    c.WriteNetParam(np);
    c.SaveConfig();
  }
  // The element is still written but stays empty; a key that was left out would give "<missing>".
  EXPECT_EQ(FileKey(DataFile(), "Login", "UserPwd"), "");
  EXPECT_EQ(FileKey(DataFile(), "Network", "ProxyUserPassword"), "");
  // Searches each file below the home folder, the secret store's data and key files included, so a
  // plain copy is found wherever it was written.
  for (const auto& f : FilesUnder(home.path())) {
    const std::string content = ReadFile(f);
    EXPECT_EQ(content.find(userPwd), std::string::npos) << f;
    EXPECT_EQ(content.find(proxyPwd), std::string::npos) << f;
  }
  // Reading and writing for the owner only, for the stored secrets as well as for the key file
  // next to them.
  EXPECT_EQ(ModeOf(UserDir() + platform::SecretStore::kDataFileName), 0600u);
  EXPECT_EQ(ModeOf(UserDir() + platform::SecretStore::kKeyFileName), 0600u);

  CConfConfig again;
  Start(again);
  LoginParam lp;
  again.ReadLoginParam(&lp);
  // A new store on the same folder gets the passwords back although configData.xml holds only
  // empty elements, so they must come from the secret store.
  EXPECT_EQ(lp.UserPwd, userPwd);
  NetworkParam np;
  again.ReadNetParam(&np);
  EXPECT_EQ(std::string(np.ProxyUserPassword), proxyPwd);

  // Switching password saving off forgets the saved password.
  lp.SavePwd = 0;
  // The record still contains the password from the read above. The flag alone decides that it is
  // not kept.
  again.WriteLoginParam(lp);
  CConfConfig third;
  Start(third);
  third.ReadLoginParam(&lp);
  EXPECT_EQ(lp.UserPwd, "");
  // Opens the secret store directly, because an empty field in the record could also mean that the
  // entry exists and is merely not shown.
  platform::SecretStore store(UserDir());
  std::string v;
  EXPECT_FALSE(store.Get("UserPwd", v));
}

// Loading alone does the migration: the first store only reads and no Write or Save call is made,
// yet afterwards the plain texts are gone from the files.
TEST_F(ConfConfigTest, PlainPasswordsOfOlderFilesAreMigrated) {
  WriteData(
      "<Login><SavePwd>1</SavePwd><UserPwd>old-plain-pw</UserPwd><LastUserName>al</LastUserName></Login>"
      "<Network><ProxyUserPassword>old-proxy-pw</ProxyUserPassword></Network>");
  {
    CConfConfig c;
    Start(c);
    LoginParam lp;
    c.ReadLoginParam(&lp);
    EXPECT_EQ(lp.UserPwd, "old-plain-pw");
    EXPECT_EQ(lp.LastUserName, "al");
    NetworkParam np;
    c.ReadNetParam(&np);
    EXPECT_EQ(std::string(np.ProxyUserPassword), "old-proxy-pw");
  }
  for (const auto& f : FilesUnder(home.path())) {
    const std::string content = ReadFile(f);
    EXPECT_EQ(content.find("old-plain-pw"), std::string::npos) << f;
    EXPECT_EQ(content.find("old-proxy-pw"), std::string::npos) << f;
  }
  // The data file no longer contains the passwords at this point, so this second start proves that
  // they were moved and not just deleted.
  CConfConfig again;
  Start(again);
  LoginParam lp;
  again.ReadLoginParam(&lp);
  EXPECT_EQ(lp.UserPwd, "old-plain-pw");
  NetworkParam np;
  again.ReadNetParam(&np);
  EXPECT_EQ(std::string(np.ProxyUserPassword), "old-proxy-pw");
}

// With saving switched off, an old plain password is removed at load and not moved. The secret
// store's data file must not even be created for it.
TEST_F(ConfConfigTest, PlainPasswordWithSavingOffIsDropped) {
  WriteData("<Login><SavePwd>0</SavePwd><UserPwd>stale-pw</UserPwd></Login>");
  CConfConfig c;
  Start(c);
  EXPECT_EQ(ReadFile(DataFile()).find("stale-pw"), std::string::npos);
  EXPECT_FALSE(PathExists(UserDir() + platform::SecretStore::kDataFileName));
}

}  // namespace

// Reading and writing the sections of "configData.xml".
#include <cstdio>
#include <string>
#include <vector>

#include "conference/confconfig.h"
#include "platform/documents.h"
#include "confconfig_keys.h"

using namespace confcfg;

// Runs body with a reader over an existing section; a missing section (or no
// open document) leaves the fields as they are.
#define CONF_READ_SECTION(name, body)                  \
  do {                                                 \
    if (!docOpen_ || !persist_.FindSection(name)) break; \
    KeyReader io{persist_};                            \
    body;                                              \
    persist_.CloseSection();                           \
  } while (0)

// Runs body with a writer over the section (added when missing), then saves.
#define CONF_WRITE_SECTION(name, body)                   \
  do {                                                   \
    if (!docOpen_ || !persist_.SelectSection(name)) break; \
    KeyWriter io{persist_};                              \
    body;                                                \
    persist_.CloseSection();                             \
  } while (0)

namespace {

// Builds names such as "Video0" or "Cam1". The buffer just fits the longest case for an n of zero
// or more: "Video" plus the ten digits of 2147483647 is 15 characters and the terminator.
void SectionName(char (&buf)[16], const char* prefix, int n) { std::snprintf(buf, sizeof(buf), "%s%d", prefix, n); }

// Replaces the list with the distinct values found, in slot order. Slots holding "a", empty, "b",
// "a" give a list of "a" and "b". Duplicates are compared after the cut, so values that differ
// only beyond the limit count as one.
void ReadList(KeyReader& io, const char* prefix, std::vector<std::string>& list) {
  list.clear();
  for (int i = 0; i < kConfLoginListMax; ++i) {
    char key[32];
    std::snprintf(key, sizeof(key), "%s%d", prefix, i);
    std::string v;
    // A gap does not end the list: WriteList leaves unused slots empty, and a later slot may still
    // hold a value.
    if (!io.Get(key, v)) continue;
    CutUtf8(v, kConfMaxTextLen);
    bool dup = false;
    for (const auto& e : list) dup = dup || e == v;
    if (!dup) list.push_back(std::move(v));
  }
}

// Writes every slot up to kConfLoginListMax, with empty text past the end of the list. Without
// those, entries of a longer list saved earlier would come back on the next read. Entries beyond
// the maximum are not saved.
void WriteList(KeyWriter& io, const char* prefix, const std::vector<std::string>& list) {
  for (int i = 0; i < kConfLoginListMax; ++i) {
    char key[32];
    std::snprintf(key, sizeof(key), "%s%d", prefix, i);
    io.Put(key, static_cast<size_t>(i) < list.size() ? list[i] : std::string());
  }
}

}  // namespace

void CConfConfig::ReadSystem() { CONF_READ_SECTION("System", SystemKeys(io, sys_)); }
void CConfConfig::WriteSystem() { CONF_WRITE_SECTION("System", SystemKeys(io, sys_)); }

// Must run before LoadSecrets, which relies on SavePwd and plainUserPwd_ as set here.
void CConfConfig::ReadLogin() {
  CONF_READ_SECTION("Login", {
    ReadList(io, "ServerAddr", login_.ServerAddrList);
    ReadList(io, "UserName", login_.UserNameList);
    ReadList(io, "NickName", login_.NickNameList);
    LoginHeadKeys(io, login_);
    // A password in the clear comes from an older version: it is taken here
    // and moved to the secret store by LoadSecrets.
    std::string plain;
    if (io.Get("UserPwd", plain)) {
      CutUtf8(plain, kConfMaxTextLen);
      login_.UserPwd = std::move(plain);
      // Tells LoadSecrets that the password from the file wins: it then calls WriteLogin to store
      // it and blank the key, and skips fetching the stored one.
      plainUserPwd_ = true;
    }
    LoginTailKeys(io, login_);
  });
  bool noServers;
  {
    // client_ is read under clientLock_, held only for this check and not during the XML work.
    std::lock_guard<std::mutex> lock(clientLock_);
    noServers = client_.DefaultServerList.empty();
  }
  // Runs even when the section is missing. With no default servers to fall back on, a 0 from the
  // file is overridden with 1.
  if (login_.SetServerAddr == 0 && noServers) login_.SetServerAddr = 1;
}

// Also called by LoadSecrets to move a clear password out of the file. StoreUserPwd sits inside
// the body, so the store is updated only when the document is open and the section could be
// selected.
void CConfConfig::WriteLogin() {
  CONF_WRITE_SECTION("Login", {
    WriteList(io, "ServerAddr", login_.ServerAddrList);
    WriteList(io, "UserName", login_.UserNameList);
    WriteList(io, "NickName", login_.NickNameList);
    LoginHeadKeys(io, login_);
    // The key stays (empty) so that a value an older version left is wiped.
    io.Put("UserPwd", std::string());
    LoginTailKeys(io, login_);
    StoreUserPwd();
  });
}

void CConfConfig::ReadAudio() {
  CONF_READ_SECTION("Audio", {
    AudioKeys(io, audio_);
    std::string ignored;
    io.Get("Version", ignored);
  });
}

// The version is copied under the lock before the section is opened, so clientLock_ is not held
// while writing. ReadAudio discards this key.
void CConfConfig::WriteAudio() {
  std::string version;
  {
    std::lock_guard<std::mutex> lock(clientLock_);
    version = client_.Version;
  }
  CONF_WRITE_SECTION("Audio", {
    AudioKeys(io, audio_);
    io.Put("Version", version);
  });
}

// n both names the section and indexes video_ directly, so the caller must keep it within that
// array. The camera methods below have the same precondition.
void CConfConfig::ReadVideo(int n) {
  char name[16];
  SectionName(name, "Video", n);
  CONF_READ_SECTION(name, VideoKeys(io, video_[n]));
}

void CConfConfig::WriteVideo(int n) {
  char name[16];
  SectionName(name, "Video", n);
  CONF_WRITE_SECTION(name, VideoKeys(io, video_[n]));
}

void CConfConfig::ReadCamera(int n) {
  char name[16];
  SectionName(name, "Cam", n);
  CONF_READ_SECTION(name, CameraKeys(io, camera_[n]));
}

void CConfConfig::WriteCamera(int n) {
  char name[16];
  SectionName(name, "Cam", n);
  CONF_WRITE_SECTION(name, CameraKeys(io, camera_[n]));
}

// DownloadPath is taken from the file whenever it has one, but FileFixedFolder only while it is
// still empty, so a folder set earlier is kept on a repeated read.
void CConfConfig::ReadFile() {
  CONF_READ_SECTION("File", {
    io.Text("DownloadPath", file_.DownloadPath);
    if (file_.FileFixedFolder.empty()) io.Text("FileFixedFolder", file_.FileFixedFolder);
  });
  // Outside the macro so that the default also applies when the section is missing.
  if (file_.FileFixedFolder.empty()) file_.FileFixedFolder = "D:\\";
}

void CConfConfig::WriteFile() { CONF_WRITE_SECTION("File", io.Text("DownloadPath", file_.DownloadPath)); }

void CConfConfig::ReadRecord() { CONF_READ_SECTION("Record", RecordKeys(io, record_)); }
void CConfConfig::WriteRecord() { CONF_WRITE_SECTION("Record", RecordKeys(io, record_)); }
void CConfConfig::ReadCaption() { CONF_READ_SECTION("SubTitles", CaptionKeys(io, caption_)); }
void CConfConfig::WriteCaption() { CONF_WRITE_SECTION("SubTitles", CaptionKeys(io, caption_)); }

void CConfConfig::ReadNetwork() {
  CONF_READ_SECTION("Network", {
    NetworkHeadKeys(io, net_);
    std::string plain;
    if (io.Get("ProxyUserPassword", plain)) {
      CutUtf8(plain, kConfMaxProxyTextLen);
      CopyChars(net_.ProxyUserPassword, sizeof(net_.ProxyUserPassword), plain);
      // Makes LoadSecrets call WriteNetwork to store this value and blank the key, and keeps the
      // stored password from replacing it.
      plainProxyPwd_ = true;
    }
    NetworkTailKeys(io, net_);
  });
}

// Unlike the login password, the proxy password goes to the store without regard to a saving flag.
void CConfConfig::WriteNetwork() {
  CONF_WRITE_SECTION("Network", {
    NetworkHeadKeys(io, net_);
    io.Put("ProxyUserPassword", std::string());
    NetworkTailKeys(io, net_);
    StoreProxyPwd();
  });
}

void CConfConfig::ReadAVSetting() { CONF_READ_SECTION("AVSetting", AVKeys(io, av_)); }
void CConfConfig::WriteAVSetting() { CONF_WRITE_SECTION("AVSetting", AVKeys(io, av_)); }
void CConfConfig::ReadLocalRecord() { CONF_READ_SECTION("LocalRecord", LocalRecordKeys(io, localRecord_)); }
void CConfConfig::WriteLocalRecord() { CONF_WRITE_SECTION("LocalRecord", LocalRecordKeys(io, localRecord_)); }

void CConfConfig::ReadMediaShare() {
  // Cleared ahead of the section lookup, so a missing section gives an empty play list while the
  // other fields stay as they are.
  mediaShare_.PlayList.clear();
  CONF_READ_SECTION("MediaShare", {
    MediaShareKeys(io, mediaShare_);
    std::string countText;
    if (io.Get("PlayListCount", countText)) {
      int32_t count = LeadingInt(countText.c_str());
      // Limits how many keys a large count makes the loop try. A negative count needs no check, as
      // the loop then does not run.
      if (count > kConfPlayListMax) count = kConfPlayListMax;
      for (int32_t i = 0; i < count; ++i) {
        char key[32];
        std::snprintf(key, sizeof(key), "PlayItem%d", i);
        std::string item;
        // Unlike in ReadList, the first gap ends the list: with a count of 5 and items 0, 1 and 3
        // present, two items are loaded.
        if (!io.Get(key, item)) break;
        CutUtf8(item, kConfMaxTextLen);
        mediaShare_.PlayList.push_back(std::move(item));
      }
    }
  });
}

// The saved count is the capped one and matches the items written. Item keys beyond it are not
// blanked here; the count is what keeps ReadMediaShare from reading them.
void CConfConfig::WriteMediaShare() {
  CONF_WRITE_SECTION("MediaShare", {
    MediaShareKeys(io, mediaShare_);
    size_t count = mediaShare_.PlayList.size();
    if (count > kConfPlayListMax) count = kConfPlayListMax;
    io.U32("PlayListCount", static_cast<uint32_t>(count));
    for (size_t i = 0; i < count; ++i) {
      char key[32];
      std::snprintf(key, sizeof(key), "PlayItem%zu", i);
      io.Put(key, mediaShare_.PlayList[i]);
    }
  });
}

// The two sound paths are stored differently: MsgAudioPath as a bare file name that gets soundDir
// put in front, KnockAudioPath as it stands in memory.
void CConfConfig::ReadMsgNotify() {
  const std::string soundDir = platform::DocumentsFolder() + "Sound\\";
  CONF_READ_SECTION("MsgNotify", {
    io.Flag("MsgFlashWnd", msgNotify_.MsgFlashWnd);
    io.Flag("MsgPopupWindow", msgNotify_.MsgPopupWindow);
    io.Flag("MsgHotShow", msgNotify_.MsgHotShow);
    io.Flag("MsgAudioNotify", msgNotify_.MsgAudioNotify);
    std::string name;
    if (io.Get("MsgAudioPath", name)) {
      CutUtf8(name, kConfMaxTextLen);
      msgNotify_.MsgAudioPath = soundDir + name;
    }
    io.Flag("KnockWndNotify", msgNotify_.KnockWndNotify);
    io.Flag("KnockAudioNotify", msgNotify_.KnockAudioNotify);
    io.Text("KnockAudioPath", msgNotify_.KnockAudioPath);
    io.Flag("ShowUserTips", msgNotify_.ShowUserTips);
    io.Flag("SaveChatMsg", msgNotify_.SaveChatMsg);
    io.Text("ChatMsgSavePath", msgNotify_.ChatMsgSavePath);
    io.Flag("AllowVoicePrompts", msgNotify_.AllowVoicePrompts);
  });
  // Applies to a value from the file and to one already in the field. Once the folder is added the
  // path contains a backslash, so reading again does not add it twice.
  if (msgNotify_.KnockAudioPath.find('\\') == std::string::npos) {
    msgNotify_.KnockAudioPath = soundDir + msgNotify_.KnockAudioPath;
  }
}

// Keeps only what follows the last backslash of MsgAudioPath, so "D:\Sound\a.wav" is saved as
// "a.wav"; ReadMsgNotify adds the folder again. A path without a backslash is written whole.
void CConfConfig::WriteMsgNotify() {
  CONF_WRITE_SECTION("MsgNotify", {
    io.Flag("MsgFlashWnd", msgNotify_.MsgFlashWnd);
    io.Flag("MsgPopupWindow", msgNotify_.MsgPopupWindow);
    io.Flag("MsgHotShow", msgNotify_.MsgHotShow);
    io.Flag("MsgAudioNotify", msgNotify_.MsgAudioNotify);
    const std::string& path = msgNotify_.MsgAudioPath;
    size_t slash = path.rfind('\\');
    io.Put("MsgAudioPath", slash == std::string::npos ? path : path.substr(slash + 1));
    io.Flag("KnockWndNotify", msgNotify_.KnockWndNotify);
    io.Flag("KnockAudioNotify", msgNotify_.KnockAudioNotify);
    io.Text("KnockAudioPath", msgNotify_.KnockAudioPath);
    io.Flag("ShowUserTips", msgNotify_.ShowUserTips);
    io.Flag("SaveChatMsg", msgNotify_.SaveChatMsg);
    io.Text("ChatMsgSavePath", msgNotify_.ChatMsgSavePath);
    io.Flag("AllowVoicePrompts", msgNotify_.AllowVoicePrompts);
  });
}

// osd_ is dereferenced once the section is found, so it must point to an object before this or
// WriteOSD runs with an open document.
void CConfConfig::ReadOSD() { CONF_READ_SECTION("OSD", OSDKeys(io, *osd_)); }
void CConfConfig::WriteOSD() { CONF_WRITE_SECTION("OSD", OSDKeys(io, *osd_)); }
void CConfConfig::ReadDocShare() { CONF_READ_SECTION("DocShare", DocShareKeys(io, docShare_)); }
void CConfConfig::WriteDocShare() { CONF_WRITE_SECTION("DocShare", DocShareKeys(io, docShare_)); }
void CConfConfig::ReadHotKey() { CONF_READ_SECTION("HotKey", HotKeyKeys(io, hotKey_)); }
void CConfConfig::WriteHotKey() { CONF_WRITE_SECTION("HotKey", HotKeyKeys(io, hotKey_)); }
// A single key needs no shared list, but its name must match the one in WriteWaterMark. "Timer"
// also occurs in UpdateCfg; the sections keep the two apart.
void CConfConfig::ReadWaterMark() { CONF_READ_SECTION("WaterMark", io.U32("Timer", waterMarkTimer_)); }
void CConfConfig::WriteWaterMark() { CONF_WRITE_SECTION("WaterMark", io.U32("Timer", waterMarkTimer_)); }
void CConfConfig::ReadOEM() { CONF_READ_SECTION("OEM", OEMKeys(io, oem_)); }
void CConfConfig::WriteOEM() { CONF_WRITE_SECTION("OEM", OEMKeys(io, oem_)); }
void CConfConfig::ReadUpdate() { CONF_READ_SECTION("UpdateCfg", UpdateKeys(io, update_)); }
void CConfConfig::WriteUpdate() { CONF_WRITE_SECTION("UpdateCfg", UpdateKeys(io, update_)); }
void CConfConfig::ReadUserLast() { CONF_READ_SECTION("UserLastConfigInfo", UserLastKeys(io, userLast_)); }
void CConfConfig::WriteUserLast() { CONF_WRITE_SECTION("UserLastConfigInfo", UserLastKeys(io, userLast_)); }
void CConfConfig::ReadAppShare() { CONF_READ_SECTION("AppShareParam", AppShareKeys(io, appShare_)); }
void CConfConfig::WriteAppShare() { CONF_WRITE_SECTION("AppShareParam", AppShareKeys(io, appShare_)); }

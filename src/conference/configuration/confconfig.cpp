/*
 * Keeps the conference client's settings in memory, one member per group, and moves them between
 * two XML files and those members. LoadConfig is the way in: config.xml fills client_, which names
 * the user data folder, and the Read methods for configData.xml run after that. The public getters
 * hand out copies, and most setters replace a group and write it at once. clientLock_ is held
 * around client_ and is a plain std::mutex, so a method that takes it must not be called with it
 * held. SetConfigFilePath has to come before a load.
 */
#include "conference/confconfig.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "conference/conflog.h"
#include "platform/secretstore.h"
#include "platform/documents.h"
#include "confconfig_internal.h"
#include "framework/xmlutil.h"

using namespace confcfg;

namespace {

// Longest config.xml path LoadClientConfigFile accepts, in bytes: 255 passes, 256 is refused.
constexpr size_t kMaxPathLen = 255;

// Creates each level of path in turn, since mkdir makes only one folder at a time. "/a/b" is made
// as "/a/" and then "/a/b"; an empty path fails.
bool MakeFolders(const std::string& path) {
  if (path.empty()) return false;
  std::string cur;
  for (size_t i = 0; i < path.size(); ++i) {
    cur += path[i];
    // A level ends at a slash or at the last character, so path works with or without a trailing
    // slash. The root itself is skipped.
    if ((path[i] == '/' || i + 1 == path.size()) && cur != "/") {
      // Levels that are already there report EEXIST, which must pass or an existing parent would
      // stop the walk. Mode 0700 keeps new folders to their owner.
      if (::mkdir(cur.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
  }
  return true;
}

// Whether a relative folder name climbs out of the folder it is put under
// (one of its parts between slashes is "..").
bool NameLeavesFolder(const std::string& name) {
  size_t start = 0;
  // The bound includes size() so that the part after the last slash is looked at too; compare
  // accepts a start equal to the size but throws beyond it.
  while (start <= name.size()) {
    size_t end = name.find('/', start);
    if (end == std::string::npos) end = name.size();
    // Compares the whole part, so "a/../b" is caught while "a..b" and "..." are ordinary names.
    if (name.compare(start, end - start, "..") == 0) return true;
    start = end + 1;
  }
  return false;
}

// Lets the OEM texts be walked by number. i must be 0 to 17, as nothing checks it here, and the
// pointer returned refers into o, so it is good only as long as o is. A text added to the table
// needs the loop bound in IsEqualOEMInfo raised with it.
const std::string* OEMField(const OEMInfo& o, int i) {
  const std::string* all[] = {&o.ProductName, &o.CopyRight,    &o.CopyRightURL, &o.MsgBoxTitle, &o.MainTitle,
                              &o.HotLine,     &o.SubSwitch,    &o.ServiceLink,  &o.ManualFile,  &o.TutorialLink,
                              &o.FAQLink,     &o.ErrSrvAddr,   &o.ErrUserName,  &o.ErrUserPwd,  &o.ErrSrvPath,
                              &o.ErrReportExe, &o.Version,     &o.AboutInfo};
  return all[i];
}

// ---- config.xml ----

// The element's text, or null when the key is missing or has no text.
const char* KeyText(const TiXmlElement* root, const char* key) {
  const TiXmlElement* e = root->FirstChildElement(key);
  return e != nullptr ? e->GetText() : nullptr;
}

// Copies single keys of config.xml into fields. A key that is missing or has no text leaves its
// field untouched, which is how the defaults survive a sparse file. root is borrowed from the
// parsed document, so a reader must not outlive it.
struct ClientKeyReader {
  const TiXmlElement* root;
  void Text(const char* key, std::string& f) {
    if (const char* t = KeyText(root, key)) {
      std::string v = t;
      // Cut in a local string first, so the field receives only the shortened text.
      CutUtf8(v, kConfMaxTextLen);
      f = std::move(v);
    }
  }
  void U32(const char* key, uint32_t& f) {
    if (const char* t = KeyText(root, key)) f = static_cast<uint32_t>(LeadingInt(t));
  }
  void U16(const char* key, uint16_t& f) {
    // Keeps the low 16 bits: 65537 becomes 1.
    if (const char* t = KeyText(root, key)) f = static_cast<uint16_t>(LeadingInt(t) & 0xFFFF);
  }
  void Flag(const char* key, uint8_t& f) {
    // Reduces any non-zero number to 1, so 256 gives 1 here where Byte would give 0.
    if (const char* t = KeyText(root, key)) f = LeadingInt(t) != 0 ? 1 : 0;
  }
  // The room feature flags keep the low 8 bits of the number.
  void Byte(const char* key, uint8_t& f) {
    if (const char* t = KeyText(root, key)) f = static_cast<uint8_t>(LeadingInt(t) & 0xFF);
  }
};

// The secret store's lines go to conference control's log.
void LogSecretStoreLine(int level, const char* line) { CONF_LOG(level, "%s", line); }

}  // namespace

// osd_ has to be allocated in the initializer list because ApplyDefaults assigns through it.
CConfConfig::CConfConfig() : osd_(std::make_unique<OSDParam>()) { ApplyDefaults(false); }

CConfConfig::~CConfConfig() = default;

// Puts the groups back to their defaults. With keepTexts, which Reload uses, the texts and lists
// named below are carried over while numbers and switches are reset, apart from the few copied
// explicitly. Without it, as in the constructor, those texts are reset as well.
void CConfConfig::ApplyDefaults(bool keepTexts) {
  const std::string docs = platform::DocumentsFolder();
  {
    std::lock_guard<std::mutex> lock(clientLock_);
    ClientConfig fresh;
    // DeviceID comes from SetDeviceID and is not a key of config.xml, so a load could not bring it
    // back. AdConfig is a key, but the old text stays if the file has none.
    if (keepTexts) {
      fresh.AdConfig = std::move(client_.AdConfig);
      fresh.DeviceID = std::move(client_.DeviceID);
      // Emptied by the load of config.xml that follows.
      fresh.DefaultServerList = std::move(client_.DefaultServerList);
      // Without a defined default the entrance id keeps what config.xml gave.
      fresh.EntranceSrvAppID = client_.EntranceSrvAppID;
    }
    client_ = std::move(fresh);
  }

  // The new groups are built in locals so that the texts can be moved out of the old members
  // before these are overwritten further down.
  LoginParam login;
  SysParam sys;
  NetworkParam net;
  AudioParam audio;
  FileParam file;
  MediaShareParam media;
  if (keepTexts) {
    login.ServerAddrList = std::move(login_.ServerAddrList);
    login.UserNameList = std::move(login_.UserNameList);
    login.NickNameList = std::move(login_.NickNameList);
    login.LastServerAddr = std::move(login_.LastServerAddr);
    login.LastUserName = std::move(login_.LastUserName);
    login.LastNickName = std::move(login_.LastNickName);
    login.UserPwd = std::move(login_.UserPwd);
    login.RoomPwd = std::move(login_.RoomPwd);
    login.LoginAddrLink = std::move(login_.LoginAddrLink);
    login.RunFromCmdLine = login_.RunFromCmdLine;
    login.RunSequence = std::move(login_.RunSequence);
    sys.UpgradeSilentVersion = std::move(sys_.UpgradeSilentVersion);
    net.ProxyAddr = std::move(net_.ProxyAddr);
    audio.LastCapDevName = std::move(audio_.LastCapDevName);
    audio.LastPlayDevName = std::move(audio_.LastPlayDevName);
    file.FileFixedFolder = std::move(file_.FileFixedFolder);
    media.PlayList = std::move(mediaShare_.PlayList);
  } else {
    // Reset only without keepTexts; Reload leaves both groups whole. prefer_ in particular is set
    // through WritePreferServer, which keeps it in memory only.
    oem_ = OEMInfo();
    prefer_ = PreferServerParam();
  }
  login_ = std::move(login);
  sys_ = std::move(sys);
  net_ = net;
  audio_ = std::move(audio);
  file_ = std::move(file);
  file_.DownloadPath = docs + "RecvFiles";
  mediaShare_ = std::move(media);

  av_ = AVParam();
  av_.PhotoSavePath = docs + "Photo";
  av_.TestSoundAudioPath = docs + "Sound\\LoopyMusic.wav";

  // GetDefaultVideoParam does not set VideoCapture or VideoInput, so they are filled in here. Each
  // slot is tied to the device with its own number: slot 2 gets VideoCapture 2 and DevIndex 2.
  for (int n = 0; n < kConfVideoDeviceCount; ++n) {
    GetDefaultVideoParam(&video_[n]);
    video_[n].VideoCapture = static_cast<uint32_t>(n);
    video_[n].VideoInput = 0;
    video_[n].VideoStandand = 1;
    camera_[n] = CameraParam();
    camera_[n].DevIndex = static_cast<uint32_t>(n);
  }

  record_ = RecordParam();
  record_.RecordPath = docs + "Record";
  caption_ = CaptionParam();
  localRecord_ = LocalRecordParam();
  localRecord_.RecordPath = docs + "LocalRecord";
  appShare_ = AppShareParam();
  // Saved across the reset, so AllowVoicePrompts outlives both kinds of ApplyDefaults, unlike the
  // other fields of the group.
  const uint8_t voicePrompts = msgNotify_.AllowVoicePrompts;
  msgNotify_ = MsgNotifyParam();
  GetDefaultMsgNotifyParam(&msgNotify_);
  msgNotify_.AllowVoicePrompts = voicePrompts;
  *osd_ = OSDParam();
  docShare_ = DocShareParam();
  // Only the switch is turned off; the rest of hotKey_ stays as it was.
  hotKey_.Enable = 0;
  waterMarkTimer_ = 1;
  userLast_ = UserLastConfigInfo();
  update_ = UpdateCfg();
}

// Only stores the two paths; nothing is read until LoadConfig, LoadClientConfig or Reload. The
// folder gets a closing slash so that GetUserDataDir can append a name directly, but an empty one
// stays empty, which Reload tests for.
int CConfConfig::SetConfigFilePath(const std::string& configFile, const std::string& localDataDir) {
  configFile_ = configFile;
  localDataDir_ = localDataDir;
  if (!localDataDir_.empty() && localDataDir_.back() != '/') localDataDir_ += '/';
  return 1;
}

int CConfConfig::SetDeviceID(const std::string& deviceId) {
  std::lock_guard<std::mutex> lock(clientLock_);
  client_.DeviceID = deviceId;
  return 1;
}

// Depends on config.xml having been loaded, because the folder name is one of its AppCustomParam
// entries. It takes clientLock_ through ReadAppCustomParam, so the caller must not hold it.
int CConfConfig::GetUserDataDir(std::string& dir) {
  std::string name;
  ReadAppCustomParam("UserDataDirName", name);
  // The name comes from a file: a ".." part would put the settings, and the
  // folders made for them, outside the local data folder.
  if (NameLeavesFolder(name)) {
    CONF_LOG(4, "UserDataDirName leaves the local data folder; not used");
    name.clear();
  }
  // With "/data/" and the name "Conf" this gives "/data/Conf/"; an empty name leaves "/data/", the
  // local data folder itself.
  dir = localDataDir_ + name;
  if (dir.empty() || dir.back() != '/') dir += '/';
  return 1;
}

int CConfConfig::GetConfigDataFile(std::string& path) {
  GetUserDataDir(path);
  path += "/configData.xml";
  return 1;
}

int CConfConfig::Reserved() { return 1; }

int CConfConfig::LoadClientConfig() { return LoadClientConfigFile(); }

// Lays config.xml over the present client_: keys found in the file replace fields, the others keep
// their value. Returns 0 if the path is unset or too long, the file does not parse or it has no
// root element, and in these cases client_ is unchanged.
int CConfConfig::LoadClientConfigFile() {
  if (configFile_.empty()) return 0;
  CONF_LOG(1, "config.xml:%s\n", configFile_.c_str());
  if (configFile_.size() > kMaxPathLen) {
    CONF_LOG(4, "config.xml path longer than %d characters", static_cast<int>(kMaxPathLen));
    return 0;
  }
  TiXmlDocument doc;
  if (!WBASELIB::XmlLoadRegularFile(&doc, configFile_.c_str(), TIXML_ENCODING_UTF8)) {
    const char* desc = doc.ErrorDesc();
    CONF_LOG(4, "config.xml ErrorId:%d ErrorCol:%d ErrorRow:%d.\nErrorDesc:%s\n", doc.ErrorId(), doc.ErrorCol() + 1,
                doc.ErrorRow() + 1, desc != nullptr ? desc : "");
    return 0;
  }
  const TiXmlElement* root = doc.FirstChildElement("root");
  if (root == nullptr) {
    CONF_LOG(4, "LoadClientConfig Not Found room element!");
    return 0;
  }

  // Taken only once the document is parsed, so other threads do not wait for file access and the
  // early returns above need no unlock.
  std::lock_guard<std::mutex> lock(clientLock_);
  ClientConfig& c = client_;
  RoomConfig& r = c.Room;
  ClientKeyReader k{root};
  k.Text("GroupName", c.GroupName);
  k.Text("ProductName", c.ProductName);
  k.Text("Version", c.Version);
  k.U32("ProductSeries", c.ProductSeries);
  k.Text("ProductID", c.ProductID);
  k.U32("ClientType", c.ClientType);
  k.U32("TerminalType", c.TerminalType);
  k.U32("ClientMode", c.ClientMode);
  k.U32("DownloadBitrate", c.DownloadBitrate);
  k.U16("FrontSrvAppID", c.FrontSrvAppID);
  k.U16("EntranceSrvAppID", c.EntranceSrvAppID);
  k.U16("RoomAppID", c.RoomAppID);
  k.Flag("SupportScreenDevice", c.SupportScreenDevice);
  k.Flag("CameraVerticalMode", c.CameraVerticalMode);
  k.Flag("OverlayNameOnLocalVideo", c.OverlayNameOnLocalVideo);
  k.Flag("OverlayNameOnRemoteVideo", c.OverlayNameOnRemoteVideo);
  k.Flag("ShowUserListTree", c.ShowUserListTree);
  k.U32("InitWndMode", c.InitWndMode);
  k.U32("InitWndVideoRelayID", c.InitWndVideoRelayID);
  k.U32("InitWndDataActive", c.InitWndDataActive);
  k.U32("MaxVideoSplitCount", c.MaxVideoSplitCount);
  k.U32("MaxFrameRate", r.MaxFrameRate);
  k.U32("MaxVideoWidth", r.MaxVideoWidth);
  k.U32("MaxVideoHeight", r.MaxVideoHeight);
  k.U32("MaxVideoBitrate", r.MaxVideoBitrate);
  k.U32("MaxMediaBitrate", r.MaxMediaBitrate);
  k.Byte("SupportDualMode", r.SupportDualMode);
  k.Byte("SupportMultiVideoChannel", r.SupportMultiVideoChannel);
  k.Byte("EnableAudio", r.EnableAudio);
  k.Byte("EnableVideo", r.EnableVideo);
  k.Byte("EnableWB", r.EnableWB);
  k.Byte("EnableWEB", r.EnableWEB);
  k.Byte("EnableVNC", r.EnableVNC);
  k.Byte("EnableMedia", r.EnableMedia);
  k.Byte("EnableChat", r.EnableChat);
  k.Byte("EnableFile", r.EnableFile);
  k.Byte("EnableVote", r.EnableVote);
  k.U32("ClientEdition", c.ClientEdition);
  k.Text("AdConfig", c.AdConfig);

  // Emptied first, or a second load would append the same servers again.
  c.DefaultServerList.clear();
  if (const TiXmlElement* list = root->FirstChildElement("DefaultServerList")) {
    for (const TiXmlElement* s = list->FirstChildElement("Server"); s != nullptr;
         s = s->NextSiblingElement("Server")) {
      const TiXmlNode* child = s->FirstChild();
      // An entry counts only if its first child is text, so an empty Server element adds nothing
      // to the list.
      if (child == nullptr || child->ToText() == nullptr) continue;
      std::string v = child->Value();
      CutUtf8(v, kConfMaxTextLen);
      c.DefaultServerList.push_back(std::move(v));
    }
  }
  // With no usable server in the file the flag is raised; a list with entries leaves the flag as
  // it was.
  if (c.DefaultServerList.empty()) login_.SetServerAddr = 1;

  if (const TiXmlElement* params = root->FirstChildElement("AppCustomParam")) {
    for (const TiXmlElement* p = params->FirstChildElement("Param"); p != nullptr;
         p = p->NextSiblingElement("Param")) {
      const char* name = p->Attribute("Name");
      const char* value = p->Attribute("Value");
      // Both attributes are needed: a null name or value cannot be made into a string.
      if (name == nullptr || value == nullptr) continue;
      c.AppCustomParam.emplace(name, value);  // the first occurrence wins
    }
  }
  return 1;
}

// Writes the groups in one go. The setters already write their own group, so this matters for
// changes made in memory only, such as those AdjustByRoomConfig makes to mediaShare_.
int CConfConfig::SaveConfig() {
  WriteSystem();
  WriteLogin();
  WriteAudio();
  for (int n = 0; n < kConfVideoDeviceCount; ++n) WriteVideo(n);
  for (int n = 0; n < kConfVideoDeviceCount; ++n) WriteCamera(n);
  WriteFile();
  WriteRecord();
  WriteCaption();
  WriteNetwork();
  WriteAVSetting();
  WriteLocalRecord();
  WriteMediaShare();
  WriteMsgNotify();
  WriteOSD();
  WriteDocShare();
  WriteHotKey();
  WriteWaterMark();
  WriteOEM();
  WriteUpdate();
  WriteUserLast();
  return 1;
}

// Order matters here: config.xml gives the folder name, the folder must exist before the document
// in it is opened, and the readers run once the document and the secret store are set up. Problems
// on the way are logged and the load carries on, so the result is 1 even then.
int CConfConfig::LoadConfig() {
  CONF_LOG(1, "Config.xml:%s\n", configFile_.c_str());
  bool productEmpty;
  {
    // The lock ends with this block because LoadClientConfigFile takes it again, and locking a
    // std::mutex twice in one thread is undefined.
    std::lock_guard<std::mutex> lock(clientLock_);
    productEmpty = client_.ProductName.empty();
  }
  // An empty ProductName is taken to mean that config.xml has not been read yet. After Reload has
  // just read it the name is normally set, which avoids a second parse and leaves client_ as it
  // is.
  if (productEmpty) LoadClientConfigFile();

  std::string dir;
  GetUserDataDir(dir);
  // The settings could never be saved into a folder that does not exist.
  if (!MakeFolders(dir)) CONF_LOG(3, "cannot create the user data folder");
  std::string path;
  GetConfigDataFile(path);
  // Anything but 1 from Open counts as failure.
  docOpen_ = persist_.Open(path.c_str()) == 1;
  if (!docOpen_) CONF_LOG(4, "configData.xml cannot be opened; settings are kept in memory only");
  // Made anew on every load, since dir may have changed; the assignment destroys the previous
  // store.
  secrets_ = std::make_unique<platform::SecretStore>(dir, &LogSecretStoreLine);

  ReadSystem();
  ReadLogin();
  ReadAudio();
  for (int n = 0; n < kConfVideoDeviceCount; ++n) ReadVideo(n);
  for (int n = 0; n < kConfVideoDeviceCount; ++n) ReadCamera(n);
  ReadFile();
  ReadRecord();
  ReadCaption();
  ReadNetwork();
  ReadAVSetting();
  ReadLocalRecord();
  ReadMediaShare();
  ReadMsgNotify();
  ReadOSD();
  ReadDocShare();
  ReadHotKey();
  ReadWaterMark();
  ReadOEM();
  ReadUpdate();
  ReadUserLast();
  ReadAppShare();
  // Comes after the group readers, so nothing they read can overwrite what it puts into the
  // members.
  LoadSecrets();
  return 1;
}

// Needs both paths set. ApplyDefaults runs first so that keys dropped from config.xml fall back to
// defaults instead of keeping their old value. When config.xml then cannot be loaded, the result
// is 0 and the defaults are already in place.
int CConfConfig::Reload() {
  if (configFile_.empty() || localDataDir_.empty()) return 0;
  ApplyDefaults(true);
  if (LoadClientConfigFile() == 0) return 0;
  return LoadConfig();
}

bool CConfConfig::IsHardwareClient() {
  std::lock_guard<std::mutex> lock(clientLock_);
  return client_.TerminalType == 2;
}

// Sets the encoding and picture fields only; VideoCapture and VideoInput are left as the caller
// had them. The picture is 320 by 240 at 10 frames.
int CConfConfig::GetDefaultVideoParam(VideoParam* p) {
  if (p == nullptr) return 0;
  p->VideoEncoder = 3;
  p->EncoderMode = 2;
  p->FrameRate = 10;
  p->VBRQuality = 70;
  p->Bitrate = 128000;
  p->KeyFrameInterval = 20;
  p->VideoWidth = 320;
  p->VideoHeight = 240;
  p->VideoStandand = 1;
  p->AutoAdjust = 0;
  p->Denoise = 0;
  p->ShowSysTime = 0;
  p->ShowUserName = 0;
  p->VSlip = 0;
  p->VideoCsp = 8;
  p->VideoModel = 3;
  return 1;
}

// Changes only the fields listed, so device names already in p stay.
int CConfConfig::GetDefaultAudioParam(AudioParam* p) {
  if (p == nullptr) return 0;
  p->AudioInput = 0;
  p->CapVolumeAutoAdjust = 1;
  p->AudioEncoder = 6;
  p->AEC = 0;
  p->ANS = 1;
  p->FEC = 1;
  p->AGC = 1;
  p->VAD = 0;
  p->AutoAdjust = 1;
  p->AudioEngine = 1;
  return 1;
}

// Hands out a full copy made under the lock; later changes to client_ do not show in it.
int CConfConfig::ReadClientConfig(ClientConfig* config) {
  if (config == nullptr) return 0;
  std::lock_guard<std::mutex> lock(clientLock_);
  *config = client_;
  return 1;
}

// value is cleared before anything can fail, so a caller may ignore the result and treat an empty
// text as "not set", as GetUserDataDir does.
int CConfConfig::ReadAppCustomParam(const char* name, std::string& value) {
  value.clear();
  if (name == nullptr) return 0;
  std::lock_guard<std::mutex> lock(clientLock_);
  auto it = client_.AppCustomParam.find(name);
  if (it == client_.AppCustomParam.end()) return 0;
  value = it->second;
  return 1;
}

// Replaces client_ as a whole, DeviceID and Room included, so start from a copy taken with
// ReadClientConfig to change single fields. Nothing is written to disk.
int CConfConfig::WriteClientConfig(const ClientConfig& config) {
  std::lock_guard<std::mutex> lock(clientLock_);
  client_ = config;
  return 1;
}

// Narrows the client's own limits to those of a room and fits the media share rates to the result.
// Flags and limits in Room can only go down, so a second call with a more generous room does not
// widen them again. The changes stay in memory.
int CConfConfig::AdjustByRoomConfig(const RoomConfig& room) {
  std::lock_guard<std::mutex> lock(clientLock_);
  RoomConfig& mine = client_.Room;
  // Works like a logical AND that also normalizes: room 0 gives 0, and with a non-zero room flag a
  // client value of 4 becomes 1.
  auto narrowFlag = [](uint8_t& client, uint8_t roomFlag) { client = (roomFlag == 0) ? 0 : (client != 0 ? 1 : 0); };
  narrowFlag(mine.EnableWB, room.EnableWB);
  narrowFlag(mine.EnableWEB, room.EnableWEB);
  narrowFlag(mine.EnableVNC, room.EnableVNC);
  narrowFlag(mine.EnableMedia, room.EnableMedia);
  narrowFlag(mine.EnableChat, room.EnableChat);
  narrowFlag(mine.EnableFile, room.EnableFile);
  narrowFlag(mine.EnableVote, room.EnableVote);
  narrowFlag(mine.EnableAudio, room.EnableAudio);
  narrowFlag(mine.EnableVideo, room.EnableVideo);
  narrowFlag(mine.SupportMultiVideoChannel, room.SupportMultiVideoChannel);
  narrowFlag(mine.SupportDualMode, room.SupportDualMode);
  narrowFlag(mine.EnableAVMix, room.EnableAVMix);
  mine.WndMode = room.WndMode;

  // Takes the smaller value and tells whether it changed anything, which the two media share lines
  // below depend on.
  auto lower = [](uint32_t& client, uint32_t roomValue) {
    if (roomValue < client) {
      client = roomValue;
      return true;
    }
    return false;
  };
  lower(mine.AudioBrdCount, room.AudioBrdCount);
  lower(mine.VideoBrdCount, room.VideoBrdCount);
  lower(mine.VideoRcvCountChair, room.VideoRcvCountChair);
  lower(mine.VideoRcvCountAttender, room.VideoRcvCountAttender);
  lower(mine.MaxVideoWidth, room.MaxVideoWidth);
  lower(mine.MaxVideoHeight, room.MaxVideoHeight);
  lower(mine.MaxVideoBitrate, room.MaxVideoBitrate);
  // The share rate follows only when the room really lowered the limit. With a limit of 25 and a
  // room value of 12 both become 12; with a room value of 30 both stay as they are.
  if (lower(mine.MaxFrameRate, room.MaxFrameRate)) mediaShare_.VideoFrameRate = room.MaxFrameRate;
  if (lower(mine.MaxMediaBitrate, room.MaxMediaBitrate)) mediaShare_.VideoBitrate = room.MaxMediaBitrate;

  // A room WndMode of 0 leaves the start layout from config.xml alone, although Room.WndMode above
  // takes the 0.
  if (room.WndMode != 0) client_.InitWndMode = room.WndMode;

  // Lowest rates for media sharing, chosen from the limits as already narrowed above, so this has
  // to follow the lower calls.
  uint32_t floorRate = 15;
  uint32_t floorBitrate = 512000;
  // Exactly two video broadcasters get the smallest floor, whatever the picture size.
  if (mine.VideoBrdCount == 2) {
    floorRate = 10;
    floorBitrate = 384000;
  } else {
    int sizeClass;
    // 1280 by 720 is wider than 720 and falls in class 1; 720 by 576 stays in class 0, while 720
    // by 577 is class 1 by its height. Classes 1 and 2 share the same floor of 20 and 1024000.
    if (mine.MaxVideoWidth > 720) {
      sizeClass = (mine.MaxVideoWidth >= 1920 && mine.MaxVideoHeight > 1079) ? 2 : 1;
    } else {
      sizeClass = mine.MaxVideoHeight >= 577 ? 1 : 0;
    }
    if (sizeClass != 0) {
      floorRate = 20;
      floorBitrate = 1024000;
    }
  }
  // Applied last, so the floor decides: a share rate of 12 in class 0 is raised to 15.
  if (mediaShare_.VideoFrameRate < floorRate) mediaShare_.VideoFrameRate = floorRate;
  if (mediaShare_.VideoBitrate < floorBitrate) mediaShare_.VideoBitrate = floorBitrate;
  return 1;
}

int CConfConfig::ReloadClientConfig() { return LoadClientConfigFile(); }

int CConfConfig::SearchP2PSoftware(P2PSoftwareInfo*) { return 1; }

int CConfConfig::ReadPreferServer(PreferServerParam* param) {
  if (param == nullptr) return 0;
  *param = prefer_;
  return 1;
}

// Kept in memory only, unlike the setters that go on to write their group.
int CConfConfig::WritePreferServer(const PreferServerParam& param) {
  prefer_ = param;
  return 1;
}

// Serves as the whole body of a getter: it expects a pointer named param, returns 0 for null and
// otherwise copies the member and returns 1. As it contains the return, nothing placed after it
// would run.
#define CONF_COPY_OUT(member)   \
  if (param == nullptr) return 0; \
  *param = member;              \
  return 1

int CConfConfig::ReadLoginParam(LoginParam* param) { CONF_COPY_OUT(login_); }
int CConfConfig::WriteLoginParam(const LoginParam& param) {
  login_ = param;
  WriteLogin();
  return 1;
}
int CConfConfig::ReadSysParam(SysParam* param) { CONF_COPY_OUT(sys_); }
int CConfConfig::WriteSysParam(const SysParam& param) {
  sys_ = param;
  WriteSystem();
  return 1;
}
int CConfConfig::ReadNetParam(NetworkParam* param) { CONF_COPY_OUT(net_); }
int CConfConfig::WriteNetParam(const NetworkParam& param) {
  net_ = param;
  // The fixed fields must stay terminated whatever the caller left in them.
  net_.ProxyIP[sizeof(net_.ProxyIP) - 1] = 0;
  // Cutting at the last byte comes before WriteNetwork, so the stored copy is terminated by the
  // time it is written.
  net_.ProxyUserName[sizeof(net_.ProxyUserName) - 1] = 0;
  net_.ProxyUserPassword[sizeof(net_.ProxyUserPassword) - 1] = 0;
  WriteNetwork();
  return 1;
}

int CConfConfig::GetDefaultNetParam(NetworkParam* p) {
  if (p == nullptr) return 0;
  p->SetServerPort = 0;
  p->ServerPort = 1089;
  p->UseProxy = 0;
  p->ProxyType = 16387;
  p->ProxyPort = 1080;
  p->QOS = 0;
  p->PreferLoginIP = 1;
  p->ReusePort = 1;
  p->MTU = 1024;
  std::memset(p->ProxyIP, 0, sizeof(p->ProxyIP));
  std::memset(p->ProxyUserName, 0, sizeof(p->ProxyUserName));
  std::memset(p->ProxyUserPassword, 0, sizeof(p->ProxyUserPassword));
  return 1;
}

int CConfConfig::ReadAVParam(AVParam* param) { CONF_COPY_OUT(av_); }
int CConfConfig::WriteAVParam(const AVParam& param) {
  av_ = param;
  WriteAVSetting();
  return 1;
}

// An index past the end is moved to the last device instead of being refused, as WriteVideoParam
// does.
int CConfConfig::ReadVideoParam(VideoParam* param, uint32_t index) {
  if (param == nullptr) return 0;
  if (index > kConfVideoDeviceCount - 1) index = kConfVideoDeviceCount - 1;
  // Brings the stored slot back in line with its number before it is copied.
  video_[index].VideoCapture = index;
  *param = video_[index];
  std::lock_guard<std::mutex> lock(clientLock_);
  // Only the caller's copy is capped, and each side on its own: a stored 1280 by 720 under limits
  // of 640 and 480 comes back as 640 by 480. video_ keeps the larger size for when the limits are
  // wider.
  if (param->VideoWidth > client_.Room.MaxVideoWidth) param->VideoWidth = client_.Room.MaxVideoWidth;
  if (param->VideoHeight > client_.Room.MaxVideoHeight) param->VideoHeight = client_.Room.MaxVideoHeight;
  return 1;
}

int CConfConfig::WriteVideoParam(const VideoParam& param, uint32_t index) {
  if (index > kConfVideoDeviceCount - 1) return 0;
  video_[index] = param;
  // The slot number wins over whatever VideoCapture the caller passed in.
  video_[index].VideoCapture = index;
  for (int n = 0; n < kConfVideoDeviceCount; ++n) WriteVideo(n);
  return 1;
}

int CConfConfig::ReadAudioParam(AudioParam* param) { CONF_COPY_OUT(audio_); }
int CConfConfig::WriteAudioParam(const AudioParam& param) {
  audio_ = param;
  WriteAudio();
  return 1;
}

int CConfConfig::ReadCameraParam(CameraParam* param, uint32_t index) {
  if (param == nullptr || index > kConfVideoDeviceCount - 1) return 0;
  *param = camera_[index];
  return 1;
}

int CConfConfig::WriteCameraParam(const CameraParam& param, uint32_t index) {
  if (index > kConfVideoDeviceCount - 1) return 0;
  bool multi;
  {
    std::lock_guard<std::mutex> lock(clientLock_);
    // Read into a local so that the lock is released before the cameras are written.
    multi = client_.Room.SupportMultiVideoChannel != 0;
  }
  // Without several video channels there is one camera setting, so index 3 then lands in slot 0.
  camera_[multi ? index : 0] = param;
  for (int n = 0; n < kConfVideoDeviceCount; ++n) WriteCamera(n);
  return 1;
}

int CConfConfig::ReadFileParam(FileParam* param) { CONF_COPY_OUT(file_); }
int CConfConfig::WriteFileParam(const FileParam& param) {
  file_ = param;
  WriteFile();
  return 1;
}
int CConfConfig::ReadRecordParam(RecordParam* param) { CONF_COPY_OUT(record_); }
int CConfConfig::WriteRecordParam(const RecordParam& param) {
  record_ = param;
  WriteRecord();
  return 1;
}
int CConfConfig::WriteCaptionParam(const CaptionParam& param) {
  caption_ = param;
  WriteCaption();
  return 1;
}
int CConfConfig::ReadCaptionParam(CaptionParam* param) { CONF_COPY_OUT(caption_); }
int CConfConfig::WriteLocalRecordParam(const LocalRecordParam& param) {
  localRecord_ = param;
  WriteLocalRecord();
  return 1;
}
int CConfConfig::ReadLocalRecordParam(LocalRecordParam* param) { CONF_COPY_OUT(localRecord_); }
int CConfConfig::WriteMediaShareParam(const MediaShareParam& param) {
  mediaShare_ = param;
  WriteMediaShare();
  return 1;
}
int CConfConfig::ReadMediaShareParam(MediaShareParam* param) { CONF_COPY_OUT(mediaShare_); }

// AllowVoicePrompts is not among the defaults set here; ApplyDefaults carries it over itself.
int CConfConfig::GetDefaultMsgNotifyParam(MsgNotifyParam* p) {
  if (p == nullptr) return 0;
  const std::string docs = platform::DocumentsFolder();
  p->MsgFlashWnd = 1;
  p->MsgAudioNotify = 0;
  p->MsgPopupWindow = 0;
  p->MsgHotShow = 1;
  p->KnockWndNotify = 1;
  p->KnockAudioNotify = 1;
  p->ShowUserTips = 0;
  p->SaveChatMsg = 0;
  p->MsgAudioPath = docs + "Sound\\notify.wav";
  p->KnockAudioPath = docs + "Sound\\knocking.wav";
  p->ChatMsgSavePath = docs + "Chat";
  return 1;
}

int CConfConfig::WriteMsgNotifyParam(const MsgNotifyParam& param) {
  msgNotify_ = param;
  WriteMsgNotify();
  return 1;
}
int CConfConfig::ReadMsgNotifyParam(MsgNotifyParam* param) { CONF_COPY_OUT(msgNotify_); }

int CConfConfig::GetDefaultOSDParam(OSDParam* p) {
  if (p == nullptr) return 0;
  *p = OSDParam();
  return 1;
}
int CConfConfig::WriteOSDParam(const OSDParam& param) {
  *osd_ = param;
  WriteOSD();
  return 1;
}
int CConfConfig::ReadOSDParam(OSDParam* param) { CONF_COPY_OUT(*osd_); }
int CConfConfig::WriteDocShareParam(const DocShareParam& param) {
  docShare_ = param;
  WriteDocShare();
  return 1;
}
int CConfConfig::ReadDocShareParam(DocShareParam* param) { CONF_COPY_OUT(docShare_); }
int CConfConfig::WriteWaterMarkParam(uint32_t timer) {
  waterMarkTimer_ = timer;
  WriteWaterMark();
  return 1;
}
int CConfConfig::ReadWaterMarkParam(uint32_t* param) { CONF_COPY_OUT(waterMarkTimer_); }
// Touches the switch alone, so key assignments in p are kept.
int CConfConfig::GetDefaultHotKeyDefParam(HotKeyDefParam* p) {
  if (p == nullptr) return 0;
  p->Enable = 0;
  return 1;
}
int CConfConfig::WriteHotKeyDefParam(const HotKeyDefParam& param) {
  hotKey_ = param;
  WriteHotKey();
  return 1;
}
int CConfConfig::ReadHotKeyDefParam(HotKeyDefParam* param) { CONF_COPY_OUT(hotKey_); }
int CConfConfig::ReadOEMInfoParam(OEMInfo* param) { CONF_COPY_OUT(oem_); }
int CConfConfig::WriteOEMInfoParam(const OEMInfo& info) {
  oem_ = info;
  WriteOEM();
  return 1;
}

// Compares info with the stored texts byte for byte and returns 1 only if all 18 match; letter
// case counts.
int CConfConfig::IsEqualOEMInfo(const OEMInfo& info) {
  for (int i = 0; i < 18; ++i) {
    const std::string& a = *OEMField(info, i);
    const std::string& b = *OEMField(oem_, i);
    // Sizes go first: with equal sizes memcmp stays inside both strings, and a text that is merely
    // the start of the other is told apart.
    if (a.size() != b.size() || std::memcmp(a.data(), b.data(), a.size()) != 0) return 0;
  }
  return 1;
}

// Runs ReadUpdate before copying, where the plain getters return the member as it stands. The null
// check comes first, so a null pointer leaves update_ alone.
int CConfConfig::ReadUpdateCfg(UpdateCfg* param) {
  if (param == nullptr) return 0;
  ReadUpdate();
  *param = update_;
  return 1;
}

int CConfConfig::WriteUserLastConfigInfo(const UserLastConfigInfo& info) {
  userLast_ = info;
  WriteUserLast();
  return 1;
}

// Refreshes userLast_ through ReadUserLast on each call, in the same way as ReadUpdateCfg.
int CConfConfig::ReadUserLastConfigInfo(UserLastConfigInfo* param) {
  if (param == nullptr) return 0;
  ReadUserLast();
  *param = userLast_;
  return 1;
}

int CConfConfig::WriteAppShareParam(const AppShareParam& param) {
  appShare_ = param;
  WriteAppShare();
  return 1;
}

// Also reads anew before copying, so appShare_ itself is replaced by whatever ReadAppShare finds.
int CConfConfig::ReadAppShareParam(AppShareParam* param) {
  if (param == nullptr) return 0;
  ReadAppShare();
  *param = appShare_;
  return 1;
}

#undef CONF_COPY_OUT

/*
 * Holds a conference client's settings in memory and moves them between config.xml, which is only
 * read here, configData.xml, which is read and written section by section, and a secret store that
 * takes the login and proxy passwords. SetConfigFilePath comes first, then LoadConfig, which lays
 * the file values over the defaults set by the constructor. One key list per section serves both
 * KeyReader and KeyWriter. A setter such as WriteAudioParam replaces the memory copy and then
 * writes its section, which is skipped while configData.xml is not open. clientLock_ guards
 * client_ and is not recursive, so a method must release it before calling another that takes it.
 */
#include "conference/confconfig.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "conference/conflog.h"
#include "conference/notifyrecords.h"
#include "conference/secretstore.h"
#include "platform/documents.h"

namespace {

// Names of the entries in the secret store. Changing one makes a password saved under the old name
// unreachable.
constexpr const char* kUserPwdSecret = "UserPwd";
constexpr const char* kProxyPwdSecret = "ProxyUserPassword";
// Longest config.xml path that LoadClientConfigFile accepts, in bytes: 255 passes, 256 is refused.
constexpr size_t kMaxPathLen = 255;

// Cuts text to at most maxBytes without splitting a UTF-8 sequence, so a long
// non-ASCII value never turns into invalid text in the file.
void CutUtf8(std::string& text, size_t maxBytes) {
  // This return also guarantees that text[n] below is a real byte, since n is then less than the
  // size.
  if (text.size() <= maxBytes) return;
  // Steps back while the first byte to be dropped is a continuation byte (10xxxxxx). For the bytes
  // 61 C3 A9 cut to 2, byte 2 is A9, so n becomes 1; C3 is a lead byte and stops the loop, leaving
  // just 61 instead of half a character.
  size_t n = maxBytes;
  while (n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80) --n;
  text.resize(n);
}

// The leading decimal number of text (0 when there is none), kept to 32 bits.
int32_t LeadingInt(const char* text) {
  // Parsing in 64 bits lets numbers above the signed 32-bit range through. "4294967295" and "-1"
  // both end as -1, which a uint32_t field turns back into 4294967295, while "4294967296" wraps to
  // 0.
  long long v = std::strtoll(text, nullptr, 10);
  return static_cast<int32_t>(static_cast<uint32_t>(static_cast<unsigned long long>(v)));
}

std::string IntText(int32_t v) {
  // The longest result is "-2147483648", 11 characters plus the terminator, so 16 bytes are
  // enough.
  char buf[16];
  std::snprintf(buf, sizeof(buf), "%d", v);
  return buf;
}

// Fills a fixed field, always terminated. The size must be at least 1, because size - 1 would
// otherwise wrap around. The cut is by bytes, so callers run CutUtf8 first when characters must
// stay whole.
void CopyChars(char* dst, size_t size, const std::string& src) {
  size_t n = src.size() < size - 1 ? src.size() : size - 1;
  // Clears the whole field first: this supplies the terminator and leaves no tail of a longer
  // former value behind.
  std::memset(dst, 0, size);
  std::memcpy(dst, src.data(), n);
}

// Creates each level of the path in turn, as mkdir makes only one level per call. For "/a/b/" it
// tries "/a/" and then "/a/b/", skipping the bare "/". An empty path fails, and a name that
// already exists counts as done.
bool MakeFolders(const std::string& path) {
  if (path.empty()) return false;
  std::string cur;
  for (size_t i = 0; i < path.size(); ++i) {
    cur += path[i];
    if ((path[i] == '/' || i + 1 == path.size()) && cur != "/") {
      // 0700 gives access to the owning user alone, fitting for a folder that holds personal
      // settings.
      if (::mkdir(cur.c_str(), 0700) != 0 && errno != EEXIST) return false;
    }
  }
  return true;
}

// Reads keys of the current section of configData.xml. A key that is missing
// or has no text leaves its field as it is.
struct KeyReader {
  // Borrowed, not owned. The section to read must already be selected in it, which
  // CONF_READ_SECTION takes care of.
  CXmlPersist& p;
  static constexpr bool kReading = true;

  // The other readers go through here. Empty text counts as missing, so a field saved as empty
  // does not come back as empty but keeps the value it had before the read, normally its default.
  bool Get(const char* key, std::string& text) {
    std::string v;
    if (!p.ReadString(key, v) || v.empty()) return false;
    text = std::move(v);
    return true;
  }
  // Accepts both the negative form that KeyWriter produces for large values and plain unsigned
  // text, since both give the same 32 bits.
  void U32(const char* key, uint32_t& f) {
    std::string t;
    if (Get(key, t)) f = static_cast<uint32_t>(LeadingInt(t.c_str()));
  }
  void U16(const char* key, uint16_t& f) {
    std::string t;
    // Only the low 16 bits are kept, so "65537" is read as 1.
    if (Get(key, t)) f = static_cast<uint16_t>(LeadingInt(t.c_str()) & 0xFFFF);
  }
  // Normalizes to 0 or 1. Text that does not begin with a number, such as "true", parses as 0 and
  // therefore clears the flag.
  void Flag(const char* key, uint8_t& f) {
    std::string t;
    if (Get(key, t)) f = LeadingInt(t.c_str()) != 0 ? 1 : 0;
  }
  void Text(const char* key, std::string& f, size_t maxLen = kConfMaxTextLen) {
    std::string t;
    if (!Get(key, t)) return;
    CutUtf8(t, maxLen);
    f = std::move(t);
  }
  // The array size is deduced from the field, so the limit follows the declaration when the field
  // is resized.
  template <size_t N>
  void Chars(const char* key, char (&f)[N]) {
    std::string t;
    if (!Get(key, t)) return;
    // One byte is kept back for the terminator, and the cut happens before CopyChars so that its
    // byte cut never has to act.
    CutUtf8(t, N - 1);
    CopyChars(f, N, t);
  }
  // Keys written only: nothing to read.
  void U32W(const char*, uint32_t) {}
  void FlagW(const char*, uint8_t) {}
  // Keys read only.
  void U32R(const char* key, uint32_t& f) { U32(key, f); }
  // Lets a value in the file override the field while KeyWriter's matching method leaves the key
  // alone.
  void TextR(const char* key, std::string& f) { Text(key, f); }
};

// Writes keys into the current section, in call order.
struct KeyWriter {
  // Borrowed, with the target section already selected by CONF_WRITE_SECTION.
  CXmlPersist& p;
  static constexpr bool kReading = false;

  // Writes the key even when the text is empty, which is how an old value gets blanked. Passing
  // c_str() ends the value at its first zero byte.
  void Put(const char* key, const std::string& text) { p.WriteString(key, text.c_str()); }
  // Values above 2147483647 are written as negative numbers: 4294967295 becomes "-1", and
  // LeadingInt restores the same bits on reading.
  void U32(const char* key, uint32_t f) { Put(key, IntText(static_cast<int32_t>(f))); }
  void U16(const char* key, uint16_t f) { Put(key, IntText(f)); }
  void Flag(const char* key, uint8_t f) { Put(key, f != 0 ? "1" : "0"); }
  // The length argument exists only so that the shared key lists compile for both directions.
  // Limits are applied on reading; here the text goes out in full.
  void Text(const char* key, const std::string& f, size_t = kConfMaxTextLen) { Put(key, f); }
  template <size_t N>
  void Chars(const char* key, const char (&f)[N]) {
    // strnlen stops at the end of the array, so a field filled to its last byte without a
    // terminator is not read past its end.
    Put(key, std::string(f, strnlen(f, N)));
  }
  void U32W(const char* key, uint32_t f) { U32(key, f); }
  void FlagW(const char* key, uint8_t f) { Flag(key, f); }
  void U32R(const char*, uint32_t) {}
  void TextR(const char*, const std::string&) {}
};

// One list per section of the keys of configData.xml, shared by reading and
// writing so both keep the same keys in the same order.
template <class IO, class R>
void SystemKeys(IO& io, R& s) {
  // The key strings here and in the lists below are the file format. Renaming one makes the value
  // in existing files look missing, so the field silently falls back to its default.
  io.U16("Language", s.Language);
  io.Flag("NotifyP2PSW", s.NotifyP2PSW);
  io.Text("UpgradeSilentVersion", s.UpgradeSilentVersion);
  io.Flag("AutoRun", s.AutoRun);
  io.Flag("ShowDept", s.ShowDept);
}

// The login keys after the three lists; UserPwd is handled by the caller.
template <class IO, class R>
void LoginHeadKeys(IO& io, R& s) {
  // Split from LoginTailKeys so that the caller can place UserPwd between the two halves, at the
  // same position when reading and when writing.
  io.Text("LastNickName", s.LastNickName);
  io.Text("LastServerAddr", s.LastServerAddr);
  io.Text("LastUserName", s.LastUserName);
  io.Flag("SavePwd", s.SavePwd);
  io.U32("UserLoginType", s.UserLoginType);
  io.U32("LoginRoomID", s.LoginRoomID);
  io.Flag("UnRegister", s.UnRegister);
  io.Flag("AutoLogin", s.AutoLogin);
}

// Second half of the Login section. SetServerAddr read here is not final: ReadLogin may still
// force it to 1 afterwards.
template <class IO, class R>
void LoginTailKeys(IO& io, R& s) {
  io.Flag("SetServerAddr", s.SetServerAddr);
  io.U32("MeetingModel", s.MeetingModel);
  io.Flag("ExitNormalOnMeetingRoom", s.ExitNormalOnMeetingRoom);
  io.Flag("MainSpeakerWhenException", s.MainSpeakerWhenException);
  io.Text("LastLoginRoomName", s.LastLoginRoomName);
}

// Shared by ReadAudio and WriteAudio. WriteAudio adds a Version key after these.
template <class IO, class R>
void AudioKeys(IO& io, R& s) {
  io.U32("AudioCapture", s.AudioCapture);
  io.U32("AudioPlayer", s.AudioPlayer);
  io.U32("AudioInput", s.AudioInput);
  io.U32("CaptureVolume", s.CaptureVolume);
  io.U32("PlayerVolume", s.PlayerVolume);
  io.Flag("CapVolumeAutoAdjust", s.CapVolumeAutoAdjust);
  io.U32("AudioEncoder", s.AudioEncoder);
  io.U32("AEC", s.AEC);
  io.U32("ANS", s.ANS);
  io.U32("AGC", s.AGC);
  io.U32("FEC", s.FEC);
  io.U32("VAD", s.VAD);
  // This key and AudioEngine are written but not read back, so editing them in the file has no
  // effect and after a load the fields keep what memory held.
  io.FlagW("AutoAdjust", s.AutoAdjust);
  io.U32W("AudioEngine", s.AudioEngine);
  io.Text("LastCapDevName", s.LastCapDevName);
  io.Text("LastPlayDevName", s.LastPlayDevName);
}

// Used once per device slot, each with its own section. VideoCsp and VideoModel are not in the
// list, so they are not saved and keep their values from memory after a load.
template <class IO, class R>
void VideoKeys(IO& io, R& s) {
  io.U32("VideoCapture", s.VideoCapture);
  io.U32("VideoEncoder", s.VideoEncoder);
  io.U32("EncoderMode", s.EncoderMode);
  io.U32("FrameRate", s.FrameRate);
  io.U32("VBRQuality", s.VBRQuality);
  io.U32("Bitrate", s.Bitrate);
  io.U32("KeyFrameInterval", s.KeyFrameInterval);
  io.U32("VideoWidth", s.VideoWidth);
  io.U32("VideoHeight", s.VideoHeight);
  io.U32("VideoInput", s.VideoInput);
  io.U32("VideoStandand", s.VideoStandand);
  // Written for the record only; a load leaves the field as it was.
  io.FlagW("AutoAdjust", s.AutoAdjust);
  io.Flag("Denoise", s.Denoise);
  io.Flag("VSlip", s.VSlip);
  io.Flag("ShowSysTime", s.ShowSysTime);
  io.Flag("ShowUserName", s.ShowUserName);
}

// Used once per camera slot. DevIndex is part of the list, so a value in the file replaces the
// slot number that ApplyDefaults put there.
template <class IO, class R>
void CameraKeys(IO& io, R& s) {
  io.U32("DevIndex", s.DevIndex);
  io.U32("CameraType", s.CameraType);
  io.U32("ControlPort", s.ControlPort);
  io.U32("BaudRate", s.BaudRate);
  io.U32("AddrCode", s.AddrCode);
}

template <class IO, class R>
void RecordKeys(IO& io, R& s) {
  io.U32("RecordType", s.RecordType);
  io.U32("RecordQuality", s.RecordQuality);
  io.U32("RecordProfile", s.RecordProfile);
  io.U32("RecordRect", s.RecordRect);
  io.U32("RecordLeft", s.RecordLeft);
  io.U32("RecordTop", s.RecordTop);
  io.U32("RecordWidth", s.RecordWidth);
  io.U32("RecordHeight", s.RecordHeight);
  io.Flag("ClipUponWnd", s.ClipUponWnd);
  io.Flag("RecordAudio", s.RecordAudio);
  io.Flag("RecordVideo", s.RecordVideo);
  io.Flag("RecordChat", s.RecordChat);
  io.Flag("RecordWB", s.RecordWB);
  io.Flag("RecordWE", s.RecordWE);
  io.Flag("RecordVNC", s.RecordVNC);
  io.U32("MaxFileSize", s.MaxFileSize);
  io.Text("RecordPath", s.RecordPath);
}

template <class IO, class R>
void CaptionKeys(IO& io, R& s) {
  io.Text("Content", s.Content);
  // Numbers with the top bit set show up negative in the file: 0xFF000000 is stored as -16777216
  // and read back unchanged.
  io.U32("Color", s.Color);
  io.U32("Size", s.Size);
  io.U32("ShowType", s.ShowType);
}

// ProxyUserPassword is handled by the caller.
template <class IO, class R>
void NetworkHeadKeys(IO& io, R& s) {
  io.Flag("SetServerPort", s.SetServerPort);
  io.U32("ServerPort", s.ServerPort);
  io.Flag("UseProxy", s.UseProxy);
  io.U32("ProxyType", s.ProxyType);
  io.U16("ProxyPort", s.ProxyPort);
  io.Text("ProxyAddr", s.ProxyAddr);
  // A fixed character array, unlike ProxyAddr, so it goes through Chars and is cut to the size of
  // the array.
  io.Chars("ProxyUserName", s.ProxyUserName);
}

// Follows the ProxyUserPassword key, which keeps its place between the two halves.
template <class IO, class R>
void NetworkTailKeys(IO& io, R& s) {
  io.Flag("QOS", s.QOS);
  io.Flag("PreferLoginIP", s.PreferLoginIP);
  io.Flag("ReusePort", s.ReusePort);
  io.U32("MTU", s.MTU);
}

template <class IO, class R>
void AVKeys(IO& io, R& s) {
  io.Text("PhotoSavePath", s.PhotoSavePath);
  io.U32("VideoPollTime", s.VideoPollTime);
  io.U32("VideoDispMode", s.VideoDispMode);
  io.Flag("OpenScreenDevice", s.OpenScreenDevice);
  io.Flag("VNCShareStopVideoBrd", s.VNCShareStopVideoBrd);
  io.Flag("MediaShareStopVideoBrd", s.MediaShareStopVideoBrd);
  io.U32("LastAudioCapDevCount", s.LastAudioCapDevCount);
  io.U32("LastAudioPlayDevCount", s.LastAudioPlayDevCount);
  // Read only: the file may replace the path that ApplyDefaults derives, but a save does not add
  // or change the key.
  io.TextR("TestSoundAudioPath", s.TestSoundAudioPath);
}

template <class IO, class R>
void LocalRecordKeys(IO& io, R& s) {
  io.Flag("Enable", s.Enable);
  io.Flag("RecordAudio", s.RecordAudio);
  io.Flag("RecordVideo", s.RecordVideo);
  io.Text("RecordPath", s.RecordPath);
  io.U32("SaveDays", s.SaveDays);
  io.U32("MaxFileSize", s.MaxFileSize);
}

template <class IO, class R>
void MediaShareKeys(IO& io, R& s) {
  io.U32("AudioCodec", s.AudioCodec);
  io.U32("AudioFEC", s.AudioFEC);
  io.U32("VideoCodec", s.VideoCodec);
  io.U32("VideoFrameRate", s.VideoFrameRate);
  io.U32("VideoBitrate", s.VideoBitrate);
  io.Flag("ShareAudio", s.ShareAudio);
  io.Flag("ShareVideo", s.ShareVideo);
  io.Flag("UseRawVideoSize", s.UseRawVideoSize);
  io.Flag("AutoAdjust", s.AutoAdjust);
  io.Flag("ShowPlayList", s.ShowPlayList);
}

template <class IO, class R>
void OSDKeys(IO& io, R& s) {
  io.U32("DateTimePos", s.DateTimePos);
  io.U32("DateTimeSize", s.DateTimeSize);
  io.U32("DateTimeColor", s.DateTimeColor);
  io.U32("UserNamePos", s.UserNamePos);
  io.U32("UserNameSize", s.UserNameSize);
  io.U32("UserNameColor", s.UserNameColor);
}

template <class IO, class R>
void DocShareKeys(IO& io, R& s) {
  io.U32("OutType", s.OutType);
  io.Flag("SaveInServer", s.SaveInServer);
  io.Flag("SaveNotify", s.SaveNotify);
}

// A key absent from the file keeps the code in memory, and ApplyDefaults resets only Enable, so
// the codes survive a Reload.
template <class IO, class R>
void HotKeyKeys(IO& io, R& s) {
  io.Flag("Enable", s.Enable);
  io.U32("Quit", s.Quit);
  io.U32("Speak", s.Speak);
  io.U32("DataControl", s.DataControl);
  io.U32("Record", s.Record);
  io.U32("FullScreen", s.FullScreen);
  io.U32("CycleVideoLayout", s.CycleVideoLayout);
  io.U32("MicMute", s.MicMute);
  io.U32("SoundMute", s.SoundMute);
  io.U32("DecVolume", s.DecVolume);
  io.U32("IncVolume", s.IncVolume);
}

// These are the same 18 texts as in OEMField. A text added here must be added there too, and the
// loop bound in IsEqualOEMInfo raised, or comparisons will not notice it.
template <class IO, class R>
void OEMKeys(IO& io, R& s) {
  io.Text("ProductName", s.ProductName);
  io.Text("CopyRight", s.CopyRight);
  io.Text("CopyRightURL", s.CopyRightURL);
  io.Text("MsgBoxTitle", s.MsgBoxTitle);
  io.Text("MainTitle", s.MainTitle);
  io.Text("HotLine", s.HotLine);
  io.Text("SubSwitch", s.SubSwitch);
  io.Text("ServiceLink", s.ServiceLink);
  io.Text("ManualFile", s.ManualFile);
  io.Text("TutorialLink", s.TutorialLink);
  io.Text("FAQLink", s.FAQLink);
  io.Text("ErrSrvAddr", s.ErrSrvAddr);
  io.Text("ErrUserName", s.ErrUserName);
  io.Text("ErrUserPwd", s.ErrUserPwd);
  io.Text("ErrSrvPath", s.ErrSrvPath);
  io.Text("ErrReportExe", s.ErrReportExe);
  io.Text("Version", s.Version);
  io.Text("AboutInfo", s.AboutInfo);
}

template <class IO, class R>
void UpdateKeys(IO& io, R& s) {
  io.U32("Timer", s.Timer);
  // Only read: WriteUpdate saves Timer and leaves the LastUpdate text in the document untouched.
  io.U32R("LastUpdate", s.LastUpdate);
}

template <class IO, class R>
void UserLastKeys(IO& io, R& s) {
  io.U32("UserID", s.UserID);
  io.U32("RoomID", s.RoomID);
  io.Text("LastTime", s.LastTime);
}

template <class IO, class R>
void AppShareKeys(IO& io, R& s) {
  io.U32("QualityBias", s.QualityBias);
  io.Flag("ShareSound", s.ShareSound);
  io.Flag("UseDriver", s.UseDriver);
}

// Gives the texts of OEMInfo an index so that they can be compared in a loop. The result points
// into o and lives no longer than it does; i must be 0 to 17, as there is no range check.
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
  // Looks at direct children of root only and takes the first one with that name. The returned
  // pointer belongs to the document and is valid while that exists.
  const TiXmlElement* e = root->FirstChildElement(key);
  return e != nullptr ? e->GetText() : nullptr;
}

// Counterpart of KeyReader for config.xml, where settings are child elements of root instead of
// keys in sections. A missing or empty element leaves the field alone, so loading lays the file
// over the current values. It borrows root, so the document must outlive it.
struct ClientKeyReader {
  const TiXmlElement* root;
  void Text(const char* key, std::string& f) {
    if (const char* t = KeyText(root, key)) {
      std::string v = t;
      CutUtf8(v, kConfMaxTextLen);
      f = std::move(v);
    }
  }
  void U32(const char* key, uint32_t& f) {
    // Same wrapping rule as in KeyReader: "-1" sets all 32 bits.
    if (const char* t = KeyText(root, key)) f = static_cast<uint32_t>(LeadingInt(t));
  }
  void U16(const char* key, uint16_t& f) {
    if (const char* t = KeyText(root, key)) f = static_cast<uint16_t>(LeadingInt(t) & 0xFFFF);
  }
  void Flag(const char* key, uint8_t& f) {
    if (const char* t = KeyText(root, key)) f = LeadingInt(t) != 0 ? 1 : 0;
  }
  // The room feature flags keep the low 8 bits of the number.
  void Byte(const char* key, uint8_t& f) {
    // The number is not reduced to 0 or 1 as in Flag: "3" stays 3, and "256" becomes 0 because its
    // low 8 bits are zero.
    if (const char* t = KeyText(root, key)) f = static_cast<uint8_t>(LeadingInt(t) & 0xFF);
  }
};

}  // namespace

// osd_ has to be allocated in the initializer list, since ApplyDefaults assigns through the
// pointer.
CConfConfig::CConfConfig() : osd_(std::make_unique<OSDParam>()) { ApplyDefaults(false); }

// Defined here, where CSecretStore is a complete type, as its deletion through the unique_ptr
// requires.
CConfConfig::~CConfConfig() = default;

// Resets the settings by building fresh structures and swapping them in. With keepTexts false, as
// in the constructor, everything starts anew; with true, as in Reload, chosen texts are first
// moved into the fresh structures, so they survive unless the files read next supply a value.
void CConfConfig::ApplyDefaults(bool keepTexts) {
  // File and folder names are appended directly below, so this text has to bring its own trailing
  // separator.
  const std::string docs = platform::DocumentsFolder();
  {
    std::lock_guard<std::mutex> lock(clientLock_);
    ClientConfig fresh;
    if (keepTexts) {
      fresh.AdConfig = std::move(client_.AdConfig);
      // config.xml is not read for this value; it comes from SetDeviceID or WriteClientConfig, so
      // dropping it here would lose it on a Reload.
      fresh.DeviceID = std::move(client_.DeviceID);
      // Emptied by the load of config.xml that follows.
      fresh.DefaultServerList = std::move(client_.DefaultServerList);
      // Without a defined default the entrance id keeps what config.xml gave.
      fresh.EntranceSrvAppID = client_.EntranceSrvAppID;
    }
    // AppCustomParam is not carried over. That matters because loading config.xml does not
    // overwrite existing entries: the fresh map lets changed parameters take effect on a Reload.
    client_ = std::move(fresh);
  }

  LoginParam login;
  SysParam sys;
  NetworkParam net;
  AudioParam audio;
  FileParam file;
  MediaShareParam media;
  // Only the named members are carried over; the others, such as SavePwd or the ports, return to
  // their defaults. The moves empty the old members, which are replaced as a whole a few lines
  // further on.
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
    // Reset only on a full start. A Reload keeps both: the OEM texts are then overlaid by ReadOEM,
    // and the preferred servers are not stored in either file.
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

  for (int n = 0; n < kConfVideoDeviceCount; ++n) {
    // Sets only part of the structure, so the lines after it fill in the device choice. Slot n
    // starts out with capture device n: slot 0 uses device 0, slot 1 device 1.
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
  // Saved across the reset because GetDefaultMsgNotifyParam does not set this flag, so the current
  // choice would otherwise be lost.
  const uint8_t voicePrompts = msgNotify_.AllowVoicePrompts;
  msgNotify_ = MsgNotifyParam();
  GetDefaultMsgNotifyParam(&msgNotify_);
  msgNotify_.AllowVoicePrompts = voicePrompts;
  *osd_ = OSDParam();
  docShare_ = DocShareParam();
  // Only the switch is reset; the key codes keep their values.
  hotKey_.Enable = 0;
  waterMarkTimer_ = 1;
  userLast_ = UserLastConfigInfo();
  update_ = UpdateCfg();
}

// Must run before LoadClientConfig, LoadConfig or Reload, which all use these paths. Nothing is
// opened or checked here, and the result is 1 for any input.
int CConfConfig::SetConfigFilePath(const std::string& configFile, const std::string& localDataDir) {
  configFile_ = configFile;
  localDataDir_ = localDataDir;
  // GetUserDataDir joins by plain concatenation, so "/data/app" has to become "/data/app/". An
  // empty folder stays empty, which is what Reload tests for.
  if (!localDataDir_.empty() && localDataDir_.back() != '/') localDataDir_ += '/';
  return 1;
}

// Kept in memory only. ApplyDefaults carries it across a Reload.
int CConfConfig::SetDeviceID(const std::string& deviceId) {
  std::lock_guard<std::mutex> lock(clientLock_);
  client_.DeviceID = deviceId;
  return 1;
}

// Appends the UserDataDirName parameter of config.xml to the local data folder: "/data/app/" and
// "conf" give "/data/app/conf/". Without that parameter the result is the local data folder
// itself, so config.xml should be loaded first. It takes clientLock_ through ReadAppCustomParam
// and must not be called with the lock held.
int CConfConfig::GetUserDataDir(std::string& dir) {
  std::string name;
  ReadAppCustomParam("UserDataDirName", name);
  dir = localDataDir_ + name;
  if (dir.empty() || dir.back() != '/') dir += '/';
  return 1;
}

int CConfConfig::GetConfigDataFile(std::string& path) {
  GetUserDataDir(path);
  // The folder already ends in a slash; the second one does no harm, as repeated slashes inside a
  // path count as one.
  path += "/configData.xml";
  return 1;
}

int CConfConfig::Reserved() { return 1; }

int CConfConfig::LoadClientConfig() { return LoadClientConfigFile(); }

int CConfConfig::LoadClientConfigFile() {
  // Every failure up to the lock returns 0 before client_ is touched, so a bad or missing file
  // leaves the former values in force.
  if (configFile_.empty()) return 0;
  CONF_LOG(1, "config.xml:%s\n", configFile_.c_str());
  if (configFile_.size() > kMaxPathLen) {
    CONF_LOG(4, "config.xml path longer than %d characters", static_cast<int>(kMaxPathLen));
    return 0;
  }
  TiXmlDocument doc;
  if (!doc.LoadFile(configFile_.c_str(), TIXML_ENCODING_UTF8)) {
    const char* desc = doc.ErrorDesc();
    // The column and row from TinyXML are raised by one before they are logged.
    CONF_LOG(4, "config.xml ErrorId:%d ErrorCol:%d ErrorRow:%d.\nErrorDesc:%s\n", doc.ErrorId(), doc.ErrorCol() + 1,
                doc.ErrorRow() + 1, desc != nullptr ? desc : "");
    return 0;
  }
  // Settings are expected below a top element named "root"; a file with another top element is
  // rejected as a whole.
  const TiXmlElement* root = doc.FirstChildElement("root");
  if (root == nullptr) {
    CONF_LOG(4, "LoadClientConfig Not Found room element!");
    return 0;
  }

  // Taken only after the file has been parsed, so slow file work does not hold up other threads,
  // and then kept to the end so that they never see a half-updated client_.
  std::lock_guard<std::mutex> lock(clientLock_);
  ClientConfig& c = client_;
  RoomConfig& r = c.Room;
  // Reads out of doc, which stays alive until the end of this method.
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
  // From here to EnableVote the values go into the nested Room part, which AdjustByRoomConfig
  // later narrows to what a room allows.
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

  // Unlike the single values above, the list is replaced: servers from an earlier load vanish even
  // when the file has no DefaultServerList.
  c.DefaultServerList.clear();
  if (const TiXmlElement* list = root->FirstChildElement("DefaultServerList")) {
    for (const TiXmlElement* s = list->FirstChildElement("Server"); s != nullptr;
         s = s->NextSiblingElement("Server")) {
      // Only the first child node counts, and it must be text. An empty Server element, or one
      // that starts with a comment, is skipped.
      const TiXmlNode* child = s->FirstChild();
      if (child == nullptr || child->ToText() == nullptr) continue;
      std::string v = child->Value();
      CutUtf8(v, kConfMaxTextLen);
      c.DefaultServerList.push_back(std::move(v));
    }
  }
  // With no built-in server to fall back on, the server address has to be settable. ReadLogin
  // repeats this test, because the Login section read later could set the flag back to 0.
  if (c.DefaultServerList.empty()) login_.SetServerAddr = 1;

  if (const TiXmlElement* params = root->FirstChildElement("AppCustomParam")) {
    for (const TiXmlElement* p = params->FirstChildElement("Param"); p != nullptr;
         p = p->NextSiblingElement("Param")) {
      const char* name = p->Attribute("Name");
      const char* value = p->Attribute("Value");
      // Both attributes must be present, but an empty Value is accepted and stored as an empty
      // text.
      if (name == nullptr || value == nullptr) continue;
      c.AppCustomParam.emplace(name, value);  // the first occurrence wins
    }
  }
  return 1;
}

// Writes the sections one after another from memory. The result is 1 even when configData.xml is
// not open, in which case each step does nothing. AppShareParam is not part of this pass;
// WriteAppShareParam saves it.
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

// Brings everything in from disk in a fixed order: config.xml if it has not been loaded yet, then
// the data folder, the document, the secret store, the sections and finally the passwords. It
// returns 1 even if configData.xml cannot be opened, leaving the client to run on the values in
// memory.
int CConfConfig::LoadConfig() {
  CONF_LOG(1, "Config.xml:%s\n", configFile_.c_str());
  // Copied out in a small scope because LoadClientConfigFile takes the same lock; calling it with
  // the lock held would deadlock.
  bool productEmpty;
  {
    std::lock_guard<std::mutex> lock(clientLock_);
    productEmpty = client_.ProductName.empty();
  }
  // An empty product name serves as the sign that config.xml has not been loaded.
  if (productEmpty) LoadClientConfigFile();

  std::string dir;
  // Has to come after config.xml, since the folder name may be one of its custom parameters.
  GetUserDataDir(dir);
  // The settings could never be saved into a folder that does not exist.
  if (!MakeFolders(dir)) CONF_LOG(3, "cannot create the user data folder");
  std::string path;
  GetConfigDataFile(path);
  // docOpen_ is the switch for all section reads and writes and for LoadSecrets; while it is false
  // they do nothing.
  docOpen_ = persist_.Open(path.c_str()) == 1;
  if (!docOpen_) CONF_LOG(4, "configData.xml cannot be opened; settings are kept in memory only");
  // Needs the folder made above, and must exist before LoadSecrets or any write of the Login or
  // Network section, or the passwords would not be stored.
  secrets_ = std::make_unique<CSecretStore>(dir);

  // Each read overlays the values in memory. ReadLogin and ReadNetwork must both run before
  // LoadSecrets, which relies on SavePwd and on the flags they set for passwords found in the
  // file.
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
  LoadSecrets();
  return 1;
}

// Starts again from defaults, then config.xml, then configData.xml, each layer overriding the one
// before. It refuses to begin without both paths. If config.xml fails to load, the result is 0,
// the defaults are already in place and configData.xml is not read.
int CConfConfig::Reload() {
  if (configFile_.empty() || localDataDir_.empty()) return 0;
  ApplyDefaults(true);
  // Loaded explicitly, as LoadConfig would skip config.xml when a product name is present.
  if (LoadClientConfigFile() == 0) return 0;
  return LoadConfig();
}

bool CConfConfig::IsHardwareClient() {
  std::lock_guard<std::mutex> lock(clientLock_);
  return client_.TerminalType == 2;
}

// Fills the caller's structure and does not touch the stored settings. VideoCapture and VideoInput
// are left as they were, so a caller with a new structure must set them itself, as ApplyDefaults
// does.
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

// Sets the processing options only; the chosen devices, the volumes and the device names in the
// structure stay as the caller had them.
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

// Hands out a copy made under the lock, so the caller can use it freely while another thread
// changes client_.
int CConfConfig::ReadClientConfig(ClientConfig* config) {
  if (config == nullptr) return 0;
  std::lock_guard<std::mutex> lock(clientLock_);
  *config = client_;
  return 1;
}

// Clears value first, so after a 0 result it is empty and not stale. A null name and an unknown
// name both give 0; a parameter that exists with empty text gives 1.
int CConfConfig::ReadAppCustomParam(const char* name, std::string& value) {
  value.clear();
  if (name == nullptr) return 0;
  std::lock_guard<std::mutex> lock(clientLock_);
  auto it = client_.AppCustomParam.find(name);
  if (it == client_.AppCustomParam.end()) return 0;
  // Copied while the lock is held, because WriteClientConfig may replace the map at any time
  // afterwards.
  value = it->second;
  return 1;
}

// Replaces the whole structure, including DeviceID and the custom parameters, in memory only;
// config.xml is not written.
int CConfConfig::WriteClientConfig(const ClientConfig& config) {
  std::lock_guard<std::mutex> lock(clientLock_);
  client_ = config;
  return 1;
}

// Narrows the client's own limits to those of a room. Features can only be switched off and limits
// only lowered, so the effect of several rooms adds up: what one room disabled stays disabled
// until client_ is replaced or read again. The sharing rates are adjusted to match, in memory,
// until the MediaShare section is next written.
int CConfConfig::AdjustByRoomConfig(const RoomConfig& room) {
  std::lock_guard<std::mutex> lock(clientLock_);
  RoomConfig& mine = client_.Room;
  // Both sides must allow a feature: client 1 with room 0 gives 0, client 0 with room 1 stays 0,
  // and client 3 with room 1 is normalized to 1.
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

  // Takes the smaller value and reports whether it changed anything. A room value of 0 is a real
  // limit here, not "no limit", so it lowers the client's value to 0.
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
  // The sharing rate is set to the new limit, not merely capped: if the maximum falls from 30 to
  // 25, a sharing rate of 15 becomes 25. If the limit does not fall, the rate stays as it was.
  if (lower(mine.MaxFrameRate, room.MaxFrameRate)) mediaShare_.VideoFrameRate = room.MaxFrameRate;
  if (lower(mine.MaxMediaBitrate, room.MaxMediaBitrate)) mediaShare_.VideoBitrate = room.MaxMediaBitrate;

  // 0 means the room has no preference, so the client's start layout is kept.
  if (room.WndMode != 0) client_.InitWndMode = room.WndMode;

  // Picks the lowest sharing rate and bitrate from the picture size that remains after narrowing.
  // With VideoBrdCount other than 2, 640x480 keeps 15 and 512000, while 1280x720 gets 20 and
  // 1024000.
  uint32_t floorRate = 15;
  uint32_t floorBitrate = 512000;
  // Exactly two broadcast videos use lower floors whatever the picture size.
  if (mine.VideoBrdCount == 2) {
    floorRate = 10;
    floorBitrate = 384000;
  } else {
    int sizeClass;
    if (mine.MaxVideoWidth > 720) {
      sizeClass = (mine.MaxVideoWidth >= 1920 && mine.MaxVideoHeight > 1079) ? 2 : 1;
    } else {
      // At widths up to 720 the height decides: 720x576 stays in class 0, and 720x577 moves to
      // class 1.
      sizeClass = mine.MaxVideoHeight >= 577 ? 1 : 0;
    }
    // Classes 1 and 2 share the same floors, so only the step from class 0 makes a difference.
    if (sizeClass != 0) {
      floorRate = 20;
      floorBitrate = 1024000;
    }
  }
  // Applied last, so the floor wins over the limit taken from the room: a room rate of 12 with
  // small pictures ends as a sharing rate of 15.
  if (mediaShare_.VideoFrameRate < floorRate) mediaShare_.VideoFrameRate = floorRate;
  if (mediaShare_.VideoBitrate < floorBitrate) mediaShare_.VideoBitrate = floorBitrate;
  return 1;
}

// Lays config.xml over the current values without going back to defaults. Custom parameters that
// already exist keep their old value, as the load only adds new names.
int CConfConfig::ReloadClientConfig() { return LoadClientConfigFile(); }

int CConfConfig::SearchP2PSoftware(P2PSoftwareInfo*) { return 1; }

int CConfConfig::ReadPreferServer(PreferServerParam* param) {
  if (param == nullptr) return 0;
  *param = prefer_;
  return 1;
}

// Memory only; neither XML file has a place for these values.
int CConfConfig::WritePreferServer(const PreferServerParam& param) {
  prefer_ = param;
  return 1;
}

// Body of the plain getters. It expects the argument to be called param, returns 0 for null,
// otherwise copies the member out and returns 1, so no statement after it would run.
#define CONF_COPY_OUT(member)   \
  if (param == nullptr) return 0; \
  *param = member;              \
  return 1

int CConfConfig::ReadLoginParam(LoginParam* param) { CONF_COPY_OUT(login_); }
// Also updates the secret store, since WriteLogin passes the password on through StoreUserPwd.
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
  // Copied before the terminators are set, as the argument is const and must not be changed.
  net_ = param;
  // The fixed fields must stay terminated whatever the caller left in them.
  net_.ProxyIP[sizeof(net_.ProxyIP) - 1] = 0;
  net_.ProxyUserName[sizeof(net_.ProxyUserName) - 1] = 0;
  net_.ProxyUserPassword[sizeof(net_.ProxyUserPassword) - 1] = 0;
  WriteNetwork();
  return 1;
}

// Resets the port, proxy and transport options and blanks the three fixed fields, but leaves
// ProxyAddr as the caller had it.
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

// Returns a copy limited to the room's maximum size. The stored values stay unlimited: with
// 1280x720 stored and a maximum of 640x480 the caller gets 640x480, and the full size returns once
// the limit is raised.
int CConfConfig::ReadVideoParam(VideoParam* param, uint32_t index) {
  if (param == nullptr) return 0;
  // An index that is too large reads the last slot instead of failing, unlike WriteVideoParam,
  // which refuses it.
  if (index > kConfVideoDeviceCount - 1) index = kConfVideoDeviceCount - 1;
  // Restores the rule that slot n captures from device n, which a VideoCapture value in the file
  // may have changed.
  video_[index].VideoCapture = index;
  *param = video_[index];
  std::lock_guard<std::mutex> lock(clientLock_);
  if (param->VideoWidth > client_.Room.MaxVideoWidth) param->VideoWidth = client_.Room.MaxVideoWidth;
  if (param->VideoHeight > client_.Room.MaxVideoHeight) param->VideoHeight = client_.Room.MaxVideoHeight;
  return 1;
}

int CConfConfig::WriteVideoParam(const VideoParam& param, uint32_t index) {
  if (index > kConfVideoDeviceCount - 1) return 0;
  video_[index] = param;
  // The slot number overrides whatever capture device the caller passed in.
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

// Without support for several video channels there is one camera setting, so any valid index is
// stored in slot 0 and must be read back from there. The index is checked first, so one that is
// out of range returns 0 in both cases.
int CConfConfig::WriteCameraParam(const CameraParam& param, uint32_t index) {
  if (index > kConfVideoDeviceCount - 1) return 0;
  // The flag is copied out so that the lock is released before the sections are written.
  bool multi;
  {
    std::lock_guard<std::mutex> lock(clientLock_);
    multi = client_.Room.SupportMultiVideoChannel != 0;
  }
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

// Leaves AllowVoicePrompts alone, which is why ApplyDefaults saves it separately. The sound paths
// use a backslash, the separator that ReadMsgNotify and WriteMsgNotify look for.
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
// Only the switch has a default here; the key codes in the caller's structure are not changed.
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

// Returns 1 when all texts match byte for byte, so a difference in case alone gives 0.
int CConfConfig::IsEqualOEMInfo(const OEMInfo& info) {
  // 18 is the number of entries in OEMField and has to follow it.
  for (int i = 0; i < 18; ++i) {
    const std::string& a = *OEMField(info, i);
    const std::string& b = *OEMField(oem_, i);
    // Sizes are compared first, so memcmp never reads past the shorter text.
    if (a.size() != b.size() || std::memcmp(a.data(), b.data(), a.size()) != 0) return 0;
  }
  return 1;
}

// Reads the section again from the open document before copying, unlike the plain getters, which
// return what memory holds. If the section is missing, the caller gets the values in memory.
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

// Refreshes from the document first, so memory values are replaced by those found in the section.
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

// Also reads the section again first, and the refreshed values stay in appShare_ as well.
int CConfConfig::ReadAppShareParam(AppShareParam* param) {
  if (param == nullptr) return 0;
  ReadAppShare();
  *param = appShare_;
  return 1;
}

#undef CONF_COPY_OUT

// ---- sections of configData.xml ----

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

// Builds names such as "Video0" or "Cam1". snprintf cuts anything longer than 15 characters, so a
// new prefix must stay short to keep the names distinct.
void SectionName(char (&buf)[16], const char* prefix, int n) { std::snprintf(buf, sizeof(buf), "%s%d", prefix, n); }

// Rebuilds the list from numbered keys, skipping gaps and repeats and keeping the order: "a",
// empty, "a", "b" gives "a", "b". Values are cut before they are compared, so two long texts that
// differ only beyond the limit count as one.
void ReadList(KeyReader& io, const char* prefix, std::vector<std::string>& list) {
  list.clear();
  for (int i = 0; i < kConfLoginListMax; ++i) {
    char key[32];
    std::snprintf(key, sizeof(key), "%s%d", prefix, i);
    std::string v;
    if (!io.Get(key, v)) continue;
    CutUtf8(v, kConfMaxTextLen);
    bool dup = false;
    for (const auto& e : list) dup = dup || e == v;
    if (!dup) list.push_back(std::move(v));
  }
}

// Writes every slot up to the maximum, with empty text past the end of the list. Otherwise, after
// a list shrinks from three entries to one, the old second and third would return on the next
// load. Entries beyond the maximum are not saved.
void WriteList(KeyWriter& io, const char* prefix, const std::vector<std::string>& list) {
  for (int i = 0; i < kConfLoginListMax; ++i) {
    char key[32];
    std::snprintf(key, sizeof(key), "%s%d", prefix, i);
    io.Put(key, static_cast<size_t>(i) < list.size() ? list[i] : std::string());
  }
}

}  // namespace

// If the section or the open document is missing, the macro leaves sys_ as it is; the other
// one-line readers below behave the same way.
void CConfConfig::ReadSystem() { CONF_READ_SECTION("System", SystemKeys(io, sys_)); }
void CConfConfig::WriteSystem() { CONF_WRITE_SECTION("System", SystemKeys(io, sys_)); }

void CConfConfig::ReadLogin() {
  // The block is a macro argument: a comma outside parentheses, as in "int a, b;", would split it,
  // and a return inside it would skip CloseSection.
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
      // Tells LoadSecrets that the password in memory came from the file, so it must go into the
      // store and not be replaced by the store's value.
      plainUserPwd_ = true;
    }
    LoginTailKeys(io, login_);
  });
  // Runs even when the Login section is missing, so the rule about the server address also holds
  // on a first start.
  bool noServers;
  {
    std::lock_guard<std::mutex> lock(clientLock_);
    noServers = client_.DefaultServerList.empty();
  }
  if (login_.SetServerAddr == 0 && noServers) login_.SetServerAddr = 1;
}

void CConfConfig::WriteLogin() {
  // StoreUserPwd sits inside the block, so the secret store is only updated while configData.xml
  // is open, together with the blanking of the UserPwd key.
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

void CConfConfig::WriteAudio() {
  // Copied before the section is opened, so the lock is not held during the write.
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

// n picks both the section and the array slot and is not checked here; callers loop from 0 to
// kConfVideoDeviceCount - 1.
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

// Same scheme as ReadVideo, with sections named "Cam0", "Cam1" and so on.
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

void CConfConfig::ReadFile() {
  CONF_READ_SECTION("File", {
    io.Text("DownloadPath", file_.DownloadPath);
    if (file_.FileFixedFolder.empty()) io.Text("FileFixedFolder", file_.FileFixedFolder);
  });
  // FileFixedFolder is settled by the first source that has it: a value already in memory, then
  // the file, then this fixed folder. Being outside the macro, the fallback also applies without a
  // File section.
  if (file_.FileFixedFolder.empty()) file_.FileFixedFolder = "D:\\";
}

// FileFixedFolder is left out on purpose of the format: it can be set in the file but is not
// written from here.
void CConfConfig::WriteFile() { CONF_WRITE_SECTION("File", io.Text("DownloadPath", file_.DownloadPath)); }

void CConfConfig::ReadRecord() { CONF_READ_SECTION("Record", RecordKeys(io, record_)); }
void CConfConfig::WriteRecord() { CONF_WRITE_SECTION("Record", RecordKeys(io, record_)); }
// The captions live in a section called "SubTitles"; reader and writer must use the same name.
void CConfConfig::ReadCaption() { CONF_READ_SECTION("SubTitles", CaptionKeys(io, caption_)); }
void CConfConfig::WriteCaption() { CONF_WRITE_SECTION("SubTitles", CaptionKeys(io, caption_)); }

void CConfConfig::ReadNetwork() {
  CONF_READ_SECTION("Network", {
    NetworkHeadKeys(io, net_);
    std::string plain;
    if (io.Get("ProxyUserPassword", plain)) {
      CutUtf8(plain, kConfMaxProxyTextLen);
      // CopyChars limits the text to the array once more and clears the rest of the field.
      CopyChars(net_.ProxyUserPassword, sizeof(net_.ProxyUserPassword), plain);
      // Makes LoadSecrets move this value into the store instead of fetching the stored one.
      plainProxyPwd_ = true;
    }
    NetworkTailKeys(io, net_);
  });
}

void CConfConfig::WriteNetwork() {
  // The password key is written empty and the real value goes to the secret store through
  // StoreProxyPwd, the same pattern as in WriteLogin.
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
  // Outside the macro, so the list is emptied even if there is no MediaShare section.
  mediaShare_.PlayList.clear();
  CONF_READ_SECTION("MediaShare", {
    MediaShareKeys(io, mediaShare_);
    std::string countText;
    if (io.Get("PlayListCount", countText)) {
      // A negative count simply skips the loop, and a count that is too large is cut to
      // kConfPlayListMax.
      int32_t count = LeadingInt(countText.c_str());
      if (count > kConfPlayListMax) count = kConfPlayListMax;
      for (int32_t i = 0; i < count; ++i) {
        char key[32];
        std::snprintf(key, sizeof(key), "PlayItem%d", i);
        std::string item;
        // Stops at the first missing or empty item, because the writer numbers items without gaps;
        // anything after it is not loaded.
        if (!io.Get(key, item)) break;
        CutUtf8(item, kConfMaxTextLen);
        mediaShare_.PlayList.push_back(std::move(item));
      }
    }
  });
}

void CConfConfig::WriteMediaShare() {
  // Only the items in use are written. PlayItem keys left from a longer list may stay in the
  // document, but PlayListCount keeps ReadMediaShare from reaching them, so the count must be
  // written with the items.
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

void CConfConfig::ReadMsgNotify() {
  // Base folder for sound files stored by name only.
  const std::string soundDir = platform::DocumentsFolder() + "Sound\\";
  CONF_READ_SECTION("MsgNotify", {
    io.Flag("MsgFlashWnd", msgNotify_.MsgFlashWnd);
    io.Flag("MsgPopupWindow", msgNotify_.MsgPopupWindow);
    io.Flag("MsgHotShow", msgNotify_.MsgHotShow);
    io.Flag("MsgAudioNotify", msgNotify_.MsgAudioNotify);
    std::string name;
    if (io.Get("MsgAudioPath", name)) {
      CutUtf8(name, kConfMaxTextLen);
      // The file holds just a name, so "notify.wav" becomes the full path below the documents
      // folder. This must match WriteMsgNotify, which strips the folder; a full path in the file
      // would be prefixed as well.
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
  // KnockAudioPath is saved in full, so only a value without a backslash is taken as a bare name
  // and completed. A default path already contains one and passes unchanged.
  if (msgNotify_.KnockAudioPath.find('\\') == std::string::npos) {
    msgNotify_.KnockAudioPath = soundDir + msgNotify_.KnockAudioPath;
  }
}

void CConfConfig::WriteMsgNotify() {
  // MsgAudioPath is reduced to the part after its last backslash, so only the file name survives a
  // save and the next load looks for it in the Sound folder. A path without a backslash is written
  // whole.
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

void CConfConfig::ReadOSD() { CONF_READ_SECTION("OSD", OSDKeys(io, *osd_)); }
void CConfConfig::WriteOSD() { CONF_WRITE_SECTION("OSD", OSDKeys(io, *osd_)); }
void CConfConfig::ReadDocShare() { CONF_READ_SECTION("DocShare", DocShareKeys(io, docShare_)); }
void CConfConfig::WriteDocShare() { CONF_WRITE_SECTION("DocShare", DocShareKeys(io, docShare_)); }
void CConfConfig::ReadHotKey() { CONF_READ_SECTION("HotKey", HotKeyKeys(io, hotKey_)); }
void CConfConfig::WriteHotKey() { CONF_WRITE_SECTION("HotKey", HotKeyKeys(io, hotKey_)); }
// A section with a single key, so no shared list is needed; both directions must use the same
// "Timer" key.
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

// ---- passwords ----

void CConfConfig::LoadSecrets() {
  // Joins the passwords to the settings after all sections are read. A password found in
  // configData.xml wins over the stored one: it is written to the store and its key blanked.
  // Otherwise the stored value is fetched.
  if (!docOpen_ || !secrets_) return;
  if (plainUserPwd_ || plainProxyPwd_) {
    // Move the clear values of an older file into the store and wipe them
    // from configData.xml now rather than leave them until the next save.
    if (plainUserPwd_) WriteLogin();
    // WriteNetwork does both halves of the move, storing the password and writing its key empty.
    if (plainProxyPwd_) WriteNetwork();
    CONF_LOG(1, "saved passwords moved out of configData.xml");
  }
  // Skipped when the password was just moved, as memory already holds the right value, and when
  // password saving is off. If the store has no value, the password in memory stays.
  if (!plainUserPwd_ && login_.SavePwd != 0) {
    std::string pwd;
    if (secrets_->Get(kUserPwdSecret, pwd)) {
      CutUtf8(pwd, kConfMaxTextLen);
      login_.UserPwd = std::move(pwd);
    }
  }
  // Unlike the login password, this one depends on no save setting and is fetched whenever the
  // file did not supply it.
  if (!plainProxyPwd_) {
    std::string pwd;
    if (secrets_->Get(kProxyPwdSecret, pwd)) {
      CutUtf8(pwd, kConfMaxProxyTextLen);
      CopyChars(net_.ProxyUserPassword, sizeof(net_.ProxyUserPassword), pwd);
    }
  }
  // Cleared so that the next load decides afresh where the passwords come from.
  plainUserPwd_ = false;
  plainProxyPwd_ = false;
}

void CConfConfig::StoreUserPwd() {
  // No store exists until LoadConfig has created it, so an earlier call does nothing.
  if (!secrets_) return;
  // Without password saving nothing is kept, not even in the store.
  const std::string value = login_.SavePwd != 0 ? login_.UserPwd : std::string();
  // With saving off, value is empty and overwrites the entry kept so far. A failure is only
  // logged, and the password in memory remains usable for this session.
  if (!secrets_->Put(kUserPwdSecret, value)) CONF_LOG(4, "cannot save the login password");
}

void CConfConfig::StoreProxyPwd() {
  if (!secrets_) return;
  // The length is bounded by the array, so the read stays inside the field even if no terminator
  // is found.
  const std::string value(net_.ProxyUserPassword, strnlen(net_.ProxyUserPassword, sizeof(net_.ProxyUserPassword)));
  if (!secrets_->Put(kProxyPwdSecret, value)) CONF_LOG(4, "cannot save the proxy password");
}

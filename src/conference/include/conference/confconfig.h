/*
 * Declares plain records whose member initialisers serve as their starting values, an abstract
 * interface to read and write them, and CConfConfig, which holds one set of them in memory. A
 * caller receives a record through an out pointer, changes its own copy and hands the whole record
 * back by const reference; until then the store is unchanged. Inside, private section readers move
 * values from the open document into the members, and the writers go the other way. The user and
 * proxy passwords leave that path and go through CSecretStore. Loading and saving take no path
 * arguments, so they depend on the ones given to SetConfigFilePath.
 */
#pragma once
// The client's configuration store: the product identity and room features of
// the read-only "config.xml" and the user's settings of "configData.xml", held
// in typed records. Every write operation stores its record and rewrites its
// section of "configData.xml" at once.
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "conference/xmlpersist.h"

// Left incomplete here, since the class below holds it by pointer. Code that creates or destroys
// the object needs the full definition.
class CSecretStore;

// Number of per-device video and camera entries ("Video0".."Video5", "Cam0"..).
inline constexpr int kConfVideoDeviceCount = 6;
// Entries kept of each login history list.
inline constexpr int kConfLoginListMax = 10;
// Entries kept of the media-share play list.
inline constexpr int kConfPlayListMax = 100;
// Longest text value read from either file.
inline constexpr size_t kConfMaxTextLen = 255;
// Longest proxy user name or password read.
inline constexpr size_t kConfMaxProxyTextLen = 63;

// The room feature block: what the client offers, narrowed by the room.
struct RoomConfig {
  // The feature flags from here to EnableAVMix start at 1, so a fresh RoomConfig offers all of
  // them. A caller that means to switch one off has to clear it explicitly.
  uint8_t EnableWB = 1;
  uint8_t EnableWEB = 1;
  uint8_t EnableVNC = 1;
  uint8_t EnableMedia = 1;
  uint8_t EnableChat = 1;
  uint8_t EnableFile = 1;
  uint8_t EnableVote = 1;
  uint8_t EnableAudio = 1;
  uint8_t EnableVideo = 1;
  uint8_t SupportMultiVideoChannel = 1;
  uint8_t SupportDualMode = 1;
  uint8_t EnableAVMix = 1;
  uint8_t WndMode = 0;
  uint32_t AudioBrdCount = 300;
  uint32_t VideoBrdCount = 300;
  uint32_t VideoRcvCountChair = 300;
  uint32_t VideoRcvCountAttender = 300;
  // A fresh VideoParam stays under these limits: 320 by 240 against 1280 by 720, and 10 frames
  // against MaxFrameRate 15. Raising the defaults there means looking at the limits here too.
  uint32_t MaxVideoWidth = 1280;
  uint32_t MaxVideoHeight = 720;
  uint32_t MaxVideoBitrate = 512;
  uint32_t MaxFrameRate = 15;
  uint32_t MaxMediaBitrate = 256;
};

// The client configuration of "config.xml" (plus a few memory-only fields).
struct ClientConfig {
  std::string Version = "0.0.0.0";
  std::string GroupName = "Brellix";
  std::string ProductName = "QvDesktop";
  std::string ProductID = "QvM003";
  // The application ids are 16 bits wide; a number above 65535 taken from a wider type is cut when
  // it is stored here.
  uint16_t FrontSrvAppID = 20;
  uint16_t EntranceSrvAppID = 0;  // no defined default; whatever config.xml gives
  uint16_t RoomAppID = 11;
  uint32_t ProductSeries = 1;
  uint32_t ClientType = 1;
  uint32_t TerminalType = 3;
  uint32_t DownloadBitrate = 128000;
  uint32_t ClientMode = 1;
  uint8_t CameraVerticalMode = 0;
  uint8_t UseVirtualChannel = 0;  // memory only
  uint8_t SupportScreenDevice = 0;
  uint8_t ShowUserListTree = 0;
  uint8_t OverlayNameOnLocalVideo = 1;
  uint8_t OverlayNameOnRemoteVideo = 0;
  uint32_t InitWndMode = 1;
  uint32_t InitWndVideoRelayID = 0;
  uint32_t InitWndDataActive = 1;
  uint32_t MaxVideoSplitCount = 16;
  uint8_t DataFullMode = 1;  // memory only
  uint32_t ClientEdition = 1;
  std::string AdConfig;
  std::vector<std::string> DefaultServerList;
  // A map holds one value for a name and iterates in name order, so neither duplicates nor the
  // order of the file survive in it.
  std::map<std::string, std::string> AppCustomParam;
  // Held by value, so copying a ClientConfig copies the room block too. Writing back a
  // ClientConfig built from scratch would therefore carry the default room features, not the
  // current ones.
  RoomConfig Room;
  std::string DeviceID;  // memory only, set by the application
};

// The preferred server the front-room login asks for; memory only.
struct PreferServerParam {
  uint8_t Enable = 0;
  std::string PreferServer;
};

// The fields go to three places: configData.xml, the secret store for UserPwd, and memory alone
// for those marked so. A new field needs one of these chosen, and a password must not take the
// first.
struct LoginParam {
  uint8_t SetServerAddr = 0;
  // The vector itself sets no limit; kConfLoginListMax has to be applied by the code that fills or
  // saves the history lists.
  std::vector<std::string> ServerAddrList;
  std::string LastServerAddr;
  std::vector<std::string> UserNameList;
  std::string LastUserName;
  std::vector<std::string> NickNameList;
  std::string LastNickName;
  uint32_t MeetingModel = 0;
  uint8_t ExitNormalOnMeetingRoom = 1;
  uint8_t MainSpeakerWhenException = 0;
  std::string LastLoginRoomName;
  std::string UserPwd;  // kept in the secret store, never in configData.xml
  std::string RoomPwd;  // memory only
  uint8_t UnRegister = 0;
  // Starts at 1 while AutoLogin starts at 0, so a fresh record has these two settings in opposite
  // states.
  uint8_t SavePwd = 1;
  uint32_t UserLoginType = 1;
  std::string LoginAddrLink;  // memory only
  uint32_t LoginRoomID = 0;
  uint8_t AutoLogin = 0;
  uint8_t RunFromCmdLine = 0;  // memory only
  std::string RunSequence;     // memory only
};

struct SysParam {
  uint16_t Language = 1;
  uint8_t NotifyP2PSW = 1;
  std::string UpgradeSilentVersion;
  uint8_t AutoRun = 0;
  uint8_t ShowDept = 0;
};

struct NetworkParam {
  uint8_t SetServerPort = 0;
  // Wider than a TCP or UDP port. A value above 65535 fits here but is cut when passed on in 16
  // bits: 65536 becomes 0. ProxyPort below is already 16 bits wide.
  uint32_t ServerPort = 1089;
  uint8_t UseProxy = 0;
  uint32_t ProxyType = 16387;
  // Room for 31 characters and the terminating zero, enough for dotted IPv4 text, which takes at
  // most 15.
  char ProxyIP[32] = {};  // memory only
  uint16_t ProxyPort = 1080;
  // Holds 63 characters and the terminating zero, which is the reason for kConfMaxProxyTextLen
  // being 63. The limit and both array sizes must change together. The empty braces zero the
  // array, so an unset name reads as an empty string.
  char ProxyUserName[64] = {};
  char ProxyUserPassword[64] = {};  // kept in the secret store, never in configData.xml
  std::string ProxyAddr;
  uint8_t QOS = 0;
  uint8_t PreferLoginIP = 1;
  uint8_t ReusePort = 1;
  uint32_t MTU = 1024;
};

struct AVParam {
  uint32_t VideoPollTime = 15;
  uint32_t VideoDispMode = 2;
  uint8_t OpenScreenDevice = 0;
  uint8_t VNCShareStopVideoBrd = 1;
  uint8_t MediaShareStopVideoBrd = 1;
  uint32_t LastAudioCapDevCount = 0;
  uint32_t LastAudioPlayDevCount = 0;
  // Empty in a record that was just constructed: the documents folder is known only at run time
  // and cannot be a member initialiser. The same holds for the other folder-based paths in this
  // header, so a fresh record is not a full set of defaults.
  std::string PhotoSavePath;       // documents folder + "Photo"
  std::string TestSoundAudioPath;  // documents folder + "Sound\LoopyMusic.wav"
};

// The store keeps one of these per video device, and the initialisers are the same for each.
// VideoCapture, for one, starts at 0 in all of them and does not follow the position in the array.
struct VideoParam {
  uint32_t VideoEncoder = 3;
  uint32_t EncoderMode = 2;
  uint32_t FrameRate = 10;
  uint32_t VBRQuality = 70;
  // Starts at 128000, while RoomConfig::MaxVideoBitrate starts at 512. The two numbers cannot be
  // compared without first settling the unit of each.
  uint32_t Bitrate = 128000;
  uint32_t KeyFrameInterval = 20;
  uint32_t VideoCapture = 0;
  uint32_t VideoWidth = 320;
  uint32_t VideoHeight = 240;
  uint32_t VideoInput = 0;
  uint32_t VideoStandand = 1;
  uint8_t AutoAdjust = 0;
  uint8_t Denoise = 0;
  uint8_t ShowSysTime = 0;
  uint8_t ShowUserName = 0;
  uint8_t VSlip = 0;
  uint32_t VideoCsp = 8;       // memory only
  uint32_t RotationAngle = 0;  // memory only
  uint32_t VideoModel = 3;     // memory only
  // Being memory only, this and the three fields above start again from their initialisers in a
  // new process; a value set in one run is not found in configData.xml by the next.
  uint8_t DefCamera = 0;       // memory only: travels with the parameters on the wire
};

// Kept once for the whole client, unlike video and camera: its read and write operations take no
// device index.
struct AudioParam {
  uint32_t AudioCapture = 0;
  uint32_t AudioPlayer = 0;
  uint32_t AudioInput = 0;
  uint32_t CaptureVolume = 100;
  uint32_t PlayerVolume = 100;
  uint8_t CapVolumeAutoAdjust = 1;
  uint32_t AudioEncoder = 6;
  uint32_t AEC = 0;
  uint32_t ANS = 1;
  uint32_t FEC = 1;
  uint32_t AGC = 1;
  uint32_t VAD = 0;
  uint8_t AutoAdjust = 1;
  uint32_t AudioEngine = 1;
  std::string LastCapDevName;
  std::string LastPlayDevName;
};

// Kept in an array of the same length as the video records, so one index range serves both.
// DevIndex starts at 0 in each entry and is not derived from the entry's position.
struct CameraParam {
  uint32_t DevIndex = 0;
  uint32_t CameraType = 0;
  uint32_t ControlPort = 0;
  uint32_t BaudRate = 9600;
  uint32_t AddrCode = 1;
};

struct FileParam {
  std::string DownloadPath;  // documents folder + "RecvFiles"
  std::string FileFixedFolder;
};

struct RecordParam {
  uint32_t RecordType = 2;
  uint32_t RecordQuality = 2;
  uint32_t RecordProfile = 2;
  uint32_t RecordRect = 1;
  // The four values start at 0 and so describe an empty rectangle. Code that uses them as an area
  // must cope with zero width and height.
  uint32_t RecordLeft = 0;
  uint32_t RecordTop = 0;
  uint32_t RecordWidth = 0;
  uint32_t RecordHeight = 0;
  uint8_t ClipUponWnd = 0;
  uint8_t RecordAudio = 1;
  uint8_t RecordVideo = 1;
  uint8_t RecordChat = 1;
  uint8_t RecordWB = 1;
  uint8_t RecordWE = 1;
  uint8_t RecordVNC = 1;
  uint32_t MaxFileSize = 500;
  std::string RecordPath;  // documents folder + "Record"
};

struct CaptionParam {
  std::string Content;
  uint32_t Color = 65280;
  uint32_t Size = 2;
  uint32_t ShowType = 88888;
};

// Separate from RecordParam although several names are the same. Changing RecordPath or
// MaxFileSize in one leaves the other as it was.
struct LocalRecordParam {
  uint8_t Enable = 0;
  uint8_t RecordAudio = 1;
  uint8_t RecordVideo = 1;
  std::string RecordPath;  // documents folder + "LocalRecord"
  uint32_t SaveDays = 7;
  uint32_t MaxFileSize = 500;
};

struct MediaShareParam {
  uint32_t AudioCodec = 7;
  uint32_t AudioFEC = 1;
  uint32_t VideoCodec = 3;
  uint32_t VideoFrameRate = 15;
  uint32_t VideoBitrate = 128000;
  uint8_t ShareAudio = 1;
  uint8_t ShareVideo = 1;
  uint8_t UseRawVideoSize = 1;
  uint8_t AutoAdjust = 1;
  uint8_t ShowPlayList = 1;
  // The vector does not enforce kConfPlayListMax; the code that fills or saves the list has to.
  std::vector<std::string> PlayList;
};

struct AppShareParam {
  uint32_t QualityBias = 0;
  uint8_t ShareSound = 0;
  uint8_t UseDriver = 0;
};

struct MsgNotifyParam {
  uint8_t MsgFlashWnd = 1;
  uint8_t MsgAudioNotify = 0;
  uint8_t MsgPopupWindow = 0;
  uint8_t MsgHotShow = 1;
  // The message sound and the knocking sound each have their own path and switch, so one can be
  // silenced or replaced without the other.
  std::string MsgAudioPath;  // documents folder + "Sound\notify.wav"
  uint8_t KnockWndNotify = 1;
  uint8_t KnockAudioNotify = 1;
  std::string KnockAudioPath;  // documents folder + "Sound\knocking.wav"
  uint8_t ShowUserTips = 0;
  uint8_t SaveChatMsg = 0;
  std::string ChatMsgSavePath;  // documents folder + "Chat"
  uint8_t AllowVoicePrompts = 0;  // no defined default before the file gives one
};

// The on-screen display record is shared with the room notifications and is
// defined with them (conference/notifyrecords.h).
struct OSDParam;

struct DocShareParam {
  uint32_t OutType = 2;
  uint8_t SaveNotify = 1;
  uint8_t SaveInServer = 0;
};

// The key codes have no defined default before the file gives them; they start at 0.
struct HotKeyDefParam {
  uint8_t Enable = 0;
  uint32_t MicMute = 0;
  uint32_t SoundMute = 0;
  uint32_t FullScreen = 0;
  uint32_t CycleVideoLayout = 0;
  uint32_t IncVolume = 0;
  uint32_t DecVolume = 0;
  uint32_t Speak = 0;
  uint32_t DataControl = 0;
  uint32_t Record = 0;
  uint32_t Quit = 0;
};

// All text, all empty at first. A field added here also concerns ReadOEM, WriteOEM and
// IsEqualOEMInfo, or it would be left out of loading, saving or comparing.
struct OEMInfo {
  std::string ProductName;
  std::string CopyRight;
  std::string CopyRightURL;
  std::string MsgBoxTitle;
  std::string MainTitle;
  std::string HotLine;
  std::string SubSwitch;
  std::string ServiceLink;
  std::string ManualFile;
  std::string TutorialLink;
  std::string FAQLink;
  std::string ErrSrvAddr;
  std::string ErrUserName;
  std::string ErrUserPwd;
  std::string ErrSrvPath;
  std::string ErrReportExe;
  std::string Version;
  std::string AboutInfo;
};

// The store has a single member of this type, so in memory it describes one user at a time, and
// UserID tells which.
struct UserLastConfigInfo {
  uint32_t UserID = 0;
  uint32_t RoomID = 0;
  std::string LastTime;
};

// The interface can read this record but has no operation to write it; WriteUpdate is private to
// CConfConfig.
struct UpdateCfg {
  uint32_t Timer = 604800;
  uint32_t LastUpdate = 0;
};

// Out record of SearchP2PSoftware; nothing in this system reads it.
struct P2PSoftwareInfo {
  uint32_t Count = 0;
};

// Every operation answers 1 for success unless said otherwise; out records
// given as null make an operation answer 0 without effect.
class IConfConfig {
 public:
  virtual int SetConfigFilePath(const std::string& configFile, const std::string& localDataDir) = 0;
  virtual int SetDeviceID(const std::string& deviceId) = 0;
  virtual int GetUserDataDir(std::string& dir) = 0;
  virtual int GetConfigDataFile(std::string& path) = 0;
  virtual int Reserved() = 0;
  virtual int LoadClientConfig() = 0;
  virtual int SaveConfig() = 0;
  virtual int LoadConfig() = 0;
  virtual int Reload() = 0;
  virtual bool IsHardwareClient() = 0;
  // Takes no index, unlike ReadVideoParam, so the devices share one set of default values.
  virtual int GetDefaultVideoParam(VideoParam* param) = 0;
  virtual int GetDefaultAudioParam(AudioParam* param) = 0;
  virtual int ReadClientConfig(ClientConfig* config) = 0;
  // The result comes back through a reference, which cannot be null, so the rule about null out
  // records has no bearing on it.
  virtual int ReadAppCustomParam(const char* name, std::string& value) = 0;
  virtual int WriteClientConfig(const ClientConfig& config) = 0;
  virtual int AdjustByRoomConfig(const RoomConfig& room) = 0;
  virtual int ReloadClientConfig() = 0;
  virtual int SearchP2PSoftware(P2PSoftwareInfo* info) = 0;
  virtual int ReadPreferServer(PreferServerParam* param) = 0;
  virtual int WritePreferServer(const PreferServerParam& param) = 0;
  virtual int ReadLoginParam(LoginParam* param) = 0;
  // Takes the complete record, not a change to one field. A fresh LoginParam with just
  // LastUserName set also carries empty history lists and MeetingModel 0, so read the current
  // record first, alter it and pass that.
  virtual int WriteLoginParam(const LoginParam& param) = 0;
  virtual int ReadSysParam(SysParam* param) = 0;
  virtual int WriteSysParam(const SysParam& param) = 0;
  virtual int ReadNetParam(NetworkParam* param) = 0;
  virtual int WriteNetParam(const NetworkParam& param) = 0;
  virtual int GetDefaultNetParam(NetworkParam* param) = 0;
  virtual int ReadAVParam(AVParam* param) = 0;
  virtual int WriteAVParam(const AVParam& param) = 0;
  // There are kConfVideoDeviceCount records, so valid indexes run from 0 to 5. The index is
  // unsigned: a -1 passed by mistake arrives as 4294967295, and a check against the upper bound
  // alone catches it.
  virtual int ReadVideoParam(VideoParam* param, uint32_t index) = 0;
  virtual int WriteVideoParam(const VideoParam& param, uint32_t index) = 0;
  virtual int ReadAudioParam(AudioParam* param) = 0;
  virtual int WriteAudioParam(const AudioParam& param) = 0;
  virtual int ReadCameraParam(CameraParam* param, uint32_t index) = 0;
  virtual int WriteCameraParam(const CameraParam& param, uint32_t index) = 0;
  virtual int ReadFileParam(FileParam* param) = 0;
  virtual int WriteFileParam(const FileParam& param) = 0;
  virtual int ReadRecordParam(RecordParam* param) = 0;
  virtual int WriteRecordParam(const RecordParam& param) = 0;
  virtual int WriteCaptionParam(const CaptionParam& param) = 0;
  virtual int ReadCaptionParam(CaptionParam* param) = 0;
  virtual int WriteLocalRecordParam(const LocalRecordParam& param) = 0;
  virtual int ReadLocalRecordParam(LocalRecordParam* param) = 0;
  virtual int WriteMediaShareParam(const MediaShareParam& param) = 0;
  virtual int ReadMediaShareParam(MediaShareParam* param) = 0;
  virtual int GetDefaultMsgNotifyParam(MsgNotifyParam* param) = 0;
  virtual int WriteMsgNotifyParam(const MsgNotifyParam& param) = 0;
  virtual int ReadMsgNotifyParam(MsgNotifyParam* param) = 0;
  // OSDParam is only declared here, which is enough for pointers and references. A caller that
  // creates one must include conference/notifyrecords.h.
  virtual int GetDefaultOSDParam(OSDParam* param) = 0;
  virtual int WriteOSDParam(const OSDParam& param) = 0;
  virtual int ReadOSDParam(OSDParam* param) = 0;
  virtual int WriteDocShareParam(const DocShareParam& param) = 0;
  virtual int ReadDocShareParam(DocShareParam* param) = 0;
  // Passes a bare number, as this setting has no record type; the read operation below returns it
  // through a pointer.
  virtual int WriteWaterMarkParam(uint32_t timer) = 0;
  virtual int ReadWaterMarkParam(uint32_t* timer) = 0;
  virtual int GetDefaultHotKeyDefParam(HotKeyDefParam* param) = 0;
  virtual int WriteHotKeyDefParam(const HotKeyDefParam& param) = 0;
  virtual int ReadHotKeyDefParam(HotKeyDefParam* param) = 0;
  virtual int ReadOEMInfoParam(OEMInfo* info) = 0;
  virtual int WriteOEMInfoParam(const OEMInfo& info) = 0;
  virtual int IsEqualOEMInfo(const OEMInfo& info) = 0;
  virtual int ReadUpdateCfg(UpdateCfg* cfg) = 0;
  virtual int WriteUserLastConfigInfo(const UserLastConfigInfo& info) = 0;
  virtual int ReadUserLastConfigInfo(UserLastConfigInfo* info) = 0;
  virtual int WriteAppShareParam(const AppShareParam& param) = 0;
  virtual int ReadAppShareParam(AppShareParam* param) = 0;
  // Virtual, so that deleting through an IConfConfig pointer also runs the destructor of
  // CConfConfig and frees what its members own.
  virtual ~IConfConfig() = default;
};

class CConfConfig : public IConfConfig {
 public:
  CConfConfig();
  // Has to be defined where OSDParam and CSecretStore are complete, since destroying the
  // unique_ptr members deletes those objects. Defaulting it in this header would not compile for
  // code that sees just the forward declarations.
  ~CConfConfig() override;
  // The mutex and the unique_ptr members rule out copying anyway. A second object with the same
  // records would also save its own, differing state to the same file.
  CConfConfig(const CConfConfig&) = delete;
  CConfConfig& operator=(const CConfConfig&) = delete;

  int SetConfigFilePath(const std::string& configFile, const std::string& localDataDir) override;
  int SetDeviceID(const std::string& deviceId) override;
  int GetUserDataDir(std::string& dir) override;
  int GetConfigDataFile(std::string& path) override;
  int Reserved() override;
  int LoadClientConfig() override;
  int SaveConfig() override;
  int LoadConfig() override;
  int Reload() override;
  bool IsHardwareClient() override;
  int GetDefaultVideoParam(VideoParam* param) override;
  int GetDefaultAudioParam(AudioParam* param) override;
  int ReadClientConfig(ClientConfig* config) override;
  int ReadAppCustomParam(const char* name, std::string& value) override;
  int WriteClientConfig(const ClientConfig& config) override;
  int AdjustByRoomConfig(const RoomConfig& room) override;
  int ReloadClientConfig() override;
  int SearchP2PSoftware(P2PSoftwareInfo* info) override;
  int ReadPreferServer(PreferServerParam* param) override;
  int WritePreferServer(const PreferServerParam& param) override;
  int ReadLoginParam(LoginParam* param) override;
  int WriteLoginParam(const LoginParam& param) override;
  int ReadSysParam(SysParam* param) override;
  int WriteSysParam(const SysParam& param) override;
  int ReadNetParam(NetworkParam* param) override;
  int WriteNetParam(const NetworkParam& param) override;
  int GetDefaultNetParam(NetworkParam* param) override;
  int ReadAVParam(AVParam* param) override;
  int WriteAVParam(const AVParam& param) override;
  int ReadVideoParam(VideoParam* param, uint32_t index) override;
  int WriteVideoParam(const VideoParam& param, uint32_t index) override;
  int ReadAudioParam(AudioParam* param) override;
  int WriteAudioParam(const AudioParam& param) override;
  int ReadCameraParam(CameraParam* param, uint32_t index) override;
  int WriteCameraParam(const CameraParam& param, uint32_t index) override;
  int ReadFileParam(FileParam* param) override;
  int WriteFileParam(const FileParam& param) override;
  int ReadRecordParam(RecordParam* param) override;
  int WriteRecordParam(const RecordParam& param) override;
  int WriteCaptionParam(const CaptionParam& param) override;
  int ReadCaptionParam(CaptionParam* param) override;
  int WriteLocalRecordParam(const LocalRecordParam& param) override;
  int ReadLocalRecordParam(LocalRecordParam* param) override;
  int WriteMediaShareParam(const MediaShareParam& param) override;
  int ReadMediaShareParam(MediaShareParam* param) override;
  int GetDefaultMsgNotifyParam(MsgNotifyParam* param) override;
  int WriteMsgNotifyParam(const MsgNotifyParam& param) override;
  int ReadMsgNotifyParam(MsgNotifyParam* param) override;
  int GetDefaultOSDParam(OSDParam* param) override;
  int WriteOSDParam(const OSDParam& param) override;
  int ReadOSDParam(OSDParam* param) override;
  int WriteDocShareParam(const DocShareParam& param) override;
  int ReadDocShareParam(DocShareParam* param) override;
  int WriteWaterMarkParam(uint32_t timer) override;
  int ReadWaterMarkParam(uint32_t* timer) override;
  int GetDefaultHotKeyDefParam(HotKeyDefParam* param) override;
  int WriteHotKeyDefParam(const HotKeyDefParam& param) override;
  int ReadHotKeyDefParam(HotKeyDefParam* param) override;
  int ReadOEMInfoParam(OEMInfo* info) override;
  int WriteOEMInfoParam(const OEMInfo& info) override;
  int IsEqualOEMInfo(const OEMInfo& info) override;
  int ReadUpdateCfg(UpdateCfg* cfg) override;
  int WriteUserLastConfigInfo(const UserLastConfigInfo& info) override;
  int ReadUserLastConfigInfo(UserLastConfigInfo* info) override;
  int WriteAppShareParam(const AppShareParam& param) override;
  int ReadAppShareParam(AppShareParam* param) override;

 private:
  void ApplyDefaults(bool keepTexts);
  int LoadClientConfigFile();
  // Reports the flag and does not ask persist_. Code that opens or closes the document must
  // therefore keep docOpen_ in step with it.
  bool DocumentOpen() const { return docOpen_; }

  // Section readers (from the open document) and writers (into it, then saved).
  void ReadSystem();
  // Each section reader has a writer for the same section below. A saved field added to a record
  // must go into both, or its value is lost at the next load.
  void ReadLogin();
  void ReadAudio();
  // The number picks both the section and the array entry: 2 stands for "Video2" and video_[2]. It
  // is signed here but unsigned in the public operations, so the range is best checked before the
  // conversion.
  void ReadVideo(int n);
  void ReadCamera(int n);
  void ReadFile();
  void ReadRecord();
  void ReadCaption();
  void ReadNetwork();
  void ReadAVSetting();
  void ReadLocalRecord();
  void ReadMediaShare();
  void ReadMsgNotify();
  void ReadOSD();
  void ReadDocShare();
  void ReadHotKey();
  void ReadWaterMark();
  void ReadOEM();
  void ReadUpdate();
  void ReadUserLast();
  void ReadAppShare();

  void WriteSystem();
  // UserPwd, RoomPwd and the memory-only fields must stay out of this section. WriteNetwork has
  // the same duty for ProxyUserPassword and ProxyIP.
  void WriteLogin();
  void WriteAudio();
  void WriteVideo(int n);
  void WriteCamera(int n);
  void WriteFile();
  void WriteRecord();
  void WriteCaption();
  void WriteNetwork();
  void WriteAVSetting();
  void WriteLocalRecord();
  void WriteMediaShare();
  void WriteMsgNotify();
  void WriteOSD();
  void WriteDocShare();
  void WriteHotKey();
  void WriteWaterMark();
  void WriteOEM();
  void WriteUpdate();
  void WriteUserLast();
  void WriteAppShare();

  // Passwords never go to configData.xml: they live in the secret store.
  void LoadSecrets();
  // Takes no argument and so works on the store's own state: a new password has to be in login_
  // before the call.
  void StoreUserPwd();
  // Apart from StoreUserPwd because this password belongs to net_, and either record can be
  // written without the other.
  void StoreProxyPwd();

  std::string configFile_;
  std::string localDataDir_;
  CXmlPersist persist_;
  // False until a document has been opened; section readers and writers have nothing to work on
  // before that.
  bool docOpen_ = false;
  // The update check reads the client record from its own thread.
  mutable std::mutex clientLock_;
  // Hold clientLock_ for reading as well as writing. The record contains strings, a vector and a
  // map, and copying these while another thread assigns them is a data race. The class declares no
  // other mutex, so the records after this one have no lock of their own here.
  ClientConfig client_;
  PreferServerParam prefer_;
  LoginParam login_;
  SysParam sys_;
  NetworkParam net_;
  AVParam av_;
  // Indexed from 0 to kConfVideoDeviceCount - 1, with no bounds check by the array itself; an
  // index from a caller must be checked before it is used here or on camera_.
  VideoParam video_[kConfVideoDeviceCount];
  AudioParam audio_;
  CameraParam camera_[kConfVideoDeviceCount];
  FileParam file_;
  RecordParam record_;
  CaptionParam caption_;
  LocalRecordParam localRecord_;
  MediaShareParam mediaShare_;
  AppShareParam appShare_;
  MsgNotifyParam msgNotify_;
  std::unique_ptr<OSDParam> osd_;  // held apart: its definition includes this header
  DocShareParam docShare_;
  HotKeyDefParam hotKey_;
  OEMInfo oem_;
  // Starts at 1, not 0, and is the whole state behind the two water mark operations.
  uint32_t waterMarkTimer_ = 1;
  UserLastConfigInfo userLast_;
  UpdateCfg update_;
  std::unique_ptr<CSecretStore> secrets_;
  // A password found in the clear in configData.xml during the current load.
  bool plainUserPwd_ = false;
  // Separate from plainUserPwd_ because the passwords sit in different sections and one may be in
  // the clear without the other. Both flags describe a single load, so they must be false when the
  // next one starts, or an old finding would count again.
  bool plainProxyPwd_ = false;
};

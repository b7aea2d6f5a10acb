#pragma once
// The records of the client configuration: the product identity and room
// features of "config.xml" and the user's settings of "configData.xml".
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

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
  std::map<std::string, std::string> AppCustomParam;
  RoomConfig Room;
  std::string DeviceID;  // memory only, set by the application
};

// The preferred server the front-room login asks for; memory only.
struct PreferServerParam {
  uint8_t Enable = 0;
  std::string PreferServer;
};

struct LoginParam {
  uint8_t SetServerAddr = 0;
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
  uint32_t ServerPort = 1089;
  uint8_t UseProxy = 0;
  uint32_t ProxyType = 16387;
  char ProxyIP[32] = {};  // memory only
  uint16_t ProxyPort = 1080;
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
  std::string PhotoSavePath;       // documents folder + "Photo"
  std::string TestSoundAudioPath;  // documents folder + "Sound\LoopyMusic.wav"
};

struct VideoParam {
  uint32_t VideoEncoder = 3;
  uint32_t EncoderMode = 2;
  uint32_t FrameRate = 10;
  uint32_t VBRQuality = 70;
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
  uint8_t DefCamera = 0;       // memory only: travels with the parameters on the wire
};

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
  std::string MsgAudioPath;  // documents folder + "Sound\notify.wav"
  uint8_t KnockWndNotify = 1;
  uint8_t KnockAudioNotify = 1;
  std::string KnockAudioPath;  // documents folder + "Sound\knocking.wav"
  uint8_t ShowUserTips = 0;
  uint8_t SaveChatMsg = 0;
  std::string ChatMsgSavePath;  // documents folder + "Chat"
  uint8_t AllowVoicePrompts = 0;  // no defined default before the file gives one
};

// On-screen display: where, how large and in which colour the date/time and
// the user name are drawn over video. Six 32-bit values in this order. The
// room notifications carry the same record; a command that lacks a value
// keeps the configuration's default display.
struct OSDParam {
  uint32_t DateTimePos = 3;
  uint32_t DateTimeSize = 2;
  uint32_t DateTimeColor = 16744448;  // 0xFF8000
  uint32_t UserNamePos = 1;
  uint32_t UserNameSize = 2;
  uint32_t UserNameColor = 16744448;
};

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

struct UserLastConfigInfo {
  uint32_t UserID = 0;
  uint32_t RoomID = 0;
  std::string LastTime;
};

struct UpdateCfg {
  uint32_t Timer = 604800;
  uint32_t LastUpdate = 0;
};

// Out record of SearchP2PSoftware; nothing in this system reads it.
struct P2PSoftwareInfo {
  uint32_t Count = 0;
};

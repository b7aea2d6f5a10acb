#pragma once
// The app's objects of the client description ("config.xml") and of the
// login-phase sections of the user's settings: client, room switches and
// limits, login, network with its proxy, system, and the service-platform
// login parameters.
//
// Plain values: an empty text stands for "no text". Engine counters that
// are unsigned ("dw" names) are held as 64-bit numbers; a conversion to the
// engine keeps their low 32 bits.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace bridge {

// Two values of the client record.
struct ClientCapabilityObj {
  int32_t nDownloadBitrate = 0;
  int32_t nClientMode = 0;
};

// The room switches and limits: the client's own (inside ClientConfigObj),
// the current room's, or a room's handed to the engine for narrowing.
struct RoomConfigObj {
  uint8_t bEnableWB = 0;
  uint8_t bEnableWEB = 0;  // not exchanged with the engine
  uint8_t bEnableApp = 0;  // screen sharing
  uint8_t bEnableMedia = 0;
  uint8_t bEnableChat = 0;
  uint8_t bEnableFile = 0;
  bool bEnableVote = false;
  bool bEnablePhoneInvite = false;  // not exchanged with the engine
  uint8_t bEnableAudio = 0;
  uint8_t bEnableVideo = 0;
  uint8_t bEnableMultiVideo = 0;
  uint8_t bEnableDualDisp = 0;
  uint8_t bEnableAVMix = 0;
  uint8_t bWndMode = 0;
  uint64_t dwAudioBrdCount = 0;
  uint64_t dwVideoBrdCount = 0;
  uint64_t dwVideoRcvCountChair = 0;
  uint64_t dwVideoRcvCountAttender = 0;
  uint64_t dwVideoWidth = 0;
  uint64_t dwVideoHeight = 0;
  uint64_t dwVideoBitrate = 0;
  uint64_t dwVideoFrameRate = 0;
  uint64_t dwMediaBitrate = 0;
};

// The client description read from "config.xml".
struct ClientConfigObj {
  std::string strClientVersion;
  std::string strGroupName;
  std::string strProductName;
  std::string strProductID;
  uint16_t wFrontSrvAppID = 0;
  uint16_t wRoomAppID = 0;
  int32_t Series = 0;
  int32_t ClientType = 0;
  int32_t TerminalType = 0;  // 2: a hardware client
  ClientCapabilityObj ClientCapa;
  bool bUseVirtualChannel = false;
  bool bSupportScreenDevice = false;
  bool bShowUserListTree = false;
  bool bOverlayNameOnLocal = false;
  bool bOverlayNameOnRemote = false;
  int32_t nInitWndMode = 0;
  int32_t nInitWndVideoRelayID = 0;
  int32_t nInitWndDataActive = 0;
  int32_t nMaxVideoSplitCount = 0;
  bool bDataFullMode = false;
  std::string strAdConfigLink;
  std::vector<std::string> lsDefServer;
  std::map<std::string, std::string> mapAppCustomParam;
  RoomConfigObj config;
  int32_t edition = 1;  // 1: the standard edition; never written to the engine
};

// The login section plus values that live only while the app runs.
struct LoginParamObj {
  LoginParamObj() = default;
  // A new object holding source's login values (see copyFrom).
  explicit LoginParamObj(const LoginParamObj* source) { copyFrom(source); }

  // Takes over the login values of source: flags, type and room id, the
  // three history lists, every text that source holds (an empty text of
  // source keeps this object's, except the last room name, which is always
  // taken). The meeting model becomes 0; the two exit marks stay. A missing
  // source changes nothing.
  void copyFrom(const LoginParamObj* source);

  bool bSetServerAddr = false;
  std::vector<std::string> lsServerAddr;
  std::string strLastServerAddr;
  std::vector<std::string> lsUserName;
  std::vector<std::string> lsNickName;
  std::string strLastUserName;
  std::string strLastNickName;
  std::string strUserPassword;
  std::string strRoomPassword;
  bool bLoginWithUnRegister = false;
  bool bSaveUserPassword = false;
  int32_t nUserLoginType = 0;
  std::string strLoginAddrLink;
  uint64_t dwLoginRoomID = 0;
  bool bAutoLogin = false;
  bool bRunFromCmdLine = false;
  std::string strRunSeq;
  uint64_t dwMeetingModel = 0;
  std::string strLastLoginRoomName;
  bool bExitNormalOnMeetingRoom = false;
  bool bMainSpeakerWhenException = false;
};

// Parameters of the service-platform login; no engine section of its own.
struct PaasLoginParamObj {
  uint32_t userId = 0;
  uint32_t companyId = 0;
  bool bRegisterUser = false;
  int32_t terminalType = 0;
  std::string appId;
  std::string token;
  std::string mutexTerminal;
  std::string deviceId;
  std::string serverAddrLink;
};

// The proxy part of the network section.
struct WNetProxyObj {
  int32_t nProxyType = 0;
  std::string strProxyIP;   // the engine holds at most 31 bytes
  uint16_t wProxyPort = 0;
  std::string strUserName;  // the engine holds at most 63 bytes
  std::string strPassword;  // the engine holds at most 63 bytes
};

// The network section.
struct NetworkParamObj {
  bool bSetServerPort = false;
  uint64_t dwServerPort = 0;
  bool bUserProxy = false;
  WNetProxyObj Proxy;
  std::string strProxyAddr;  // not exchanged with the engine
  bool bEnableQos = false;
  bool bPreferLoginIP = false;
  bool bReuseUdpPort = false;
  uint64_t dwMTU = 0;
};

// The system section.
struct SysParamObj {
  uint16_t wLanguage = 0;
  bool bNotifyP2PSoftware = false;
  std::string strUpgradeSilentVersion;
  bool bAutoRun = false;
  bool bShowDept = false;
};

}  // namespace bridge

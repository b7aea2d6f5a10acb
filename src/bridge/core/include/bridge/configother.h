#pragma once
// The app's objects of the notification, document-sharing, hot-key and OEM
// sections of the user's settings, and two parameter carriers: a condition
// of a feature switch and the form data of a room to create or edit.
#include <cstdint>
#include <string>

namespace bridge {

// The message-notification section. The engine's section also holds a
// voice-prompt switch that this object does not carry.
struct MsgNotifyParamObj {
  bool bMsgFlashWindow = false;
  bool bMsgAudioNotify = false;
  bool bMsgPopupWindow = false;
  bool bMsgHotShow = false;
  std::string strMsgNotifyAudioPath;  // the engine stores the part behind the last backslash
  bool bKnockWndNotify = false;
  bool bKnockAudioNotify = false;
  std::string strKnockNotifyAudioPath;
  bool bShowUserTips = false;
  bool bSaveChatMsg = false;
  std::string strChatmsgSavePath;
};

// The document-sharing section.
struct DocShareParamObj {
  int32_t nOutType = 0;
  bool bSaveNotify = false;
  bool bSaveInServer = false;
};

// The hot-key section: a switch and ten key codes as the engine stores them.
struct HotKeyDefObj {
  bool bEnableHotKey = false;
  uint64_t dwKeyMicMute = 0;
  uint64_t dwKeySoundMute = 0;
  uint64_t dwKeyFullWnd = 0;
  uint64_t dwKeyCycleVideoLayout = 0;
  uint64_t dwKeyIncVolume = 0;
  uint64_t dwKeyDecVolume = 0;
  uint64_t dwKeySpeak = 0;
  uint64_t dwKeyDataControl = 0;
  uint64_t dwKeyRecord = 0;
  uint64_t dwKeyQuit = 0;
};

// The branding and support texts of the build. The engine's section has one
// more text (the sub-switch) that this object does not carry.
struct tagOEMInfoObj {
  std::string sProductName;
  std::string sCopyRight;
  std::string sCopyRightURL;
  std::string sMsgBoxTitle;
  std::string sMainTitle;
  std::string sHotLine;
  std::string sServiceLink;
  std::string sManualFile;
  std::string sTutorialLink;
  std::string sFAQLink;
  std::string sErrSrvAddr;
  std::string sErrUserName;
  std::string sErrUserPwd;
  std::string sErrSrvPath;
  std::string sErrReportExe;
  std::string sVersion;
  std::string sAboutInfo;
};

// One condition of a feature switch: a key of the feature's "conditions"
// dictionary and its value.
struct FeatureConfigCondition {
  std::string property;
  std::string value;
};

// The form data of a room to create or edit.
struct EditRoomInfoParamObj {
  std::string roomName;       // sent as "roomName"
  std::string roomPassword;   // sent as "password"
  std::string chairPassword;  // sent as "chairPassword"
  int32_t roomID = 0;         // set only when an existing room is edited ("roomId")
  int32_t maxUserCount = 0;   // "maxUserCount"
  int32_t verifyModel = 3;    // "verifyMode"
  int32_t isAllowToChair = 0;        // 0 or 1: a chair password is set ("ifChairPwd")
  int32_t isEnableRoomPassword = 0;  // 0 or 1: a room password is set ("ifRoomPwd")
};

}  // namespace bridge

#pragma once
// One participant of the room as the room user list keeps it; copied whole
// into and out of the list.
#include <cstdint>
#include <string>

#include "conference/videochannelmanager.h"

struct AudioChannel {
  uint32_t nCapDevIndex = 0;  // capture device index
  uint32_t nOperation = 0;
  uint8_t bID = 0;            // channel id
  uint8_t bState = 0;
  uint8_t bHasAudio = 0;      // the user has an audio channel
  uint32_t dwSourceID = 0;    // audio source id of the stream
  std::string strName;
};

// A node of the room's node tree or department tree.
struct DeptNodeInfo {
  uint32_t nNodeType = 0;
  std::string strNodeID;
  std::string strNodeName;
  std::string strParentID;
  uint8_t nLevel = 1;  // depth in the tree, 1 for a root
};

// Values of a few fields that the user list and the handlers compare with.
namespace roomuser {
inline constexpr uint8_t kStateOnline = 0;
inline constexpr uint8_t kStateOffline = 1;
inline constexpr uint8_t kRightListener = 1;
inline constexpr uint8_t kRightAttender = 2;
inline constexpr uint8_t kRightChair = 3;
inline constexpr uint8_t kDataApplying = 1;
inline constexpr uint8_t kDataPresenter = 2;
inline constexpr uint32_t kTerminalTelephone = 4;
}  // namespace roomuser

// Defaults are the values a user command leaves when it does not carry the
// field (terminal type 1, screen-share audio id 255, chat allowed).
struct RoomUserInfo {
  uint32_t dwUserID = 0;
  uint32_t dwShortNumber = 0;
  uint32_t nSeatList = 0;  // 0 = no seat
  uint32_t dwPrivateTalkDstUserID = 0;
  uint32_t TerminalType = 1;  // 4 = telephone user
  uint8_t bUserState = 0;     // 0 online, 1 offline
  uint8_t bUserType = 0;
  uint8_t bUserRight = 0;     // 1 listener, 2 attender, 3 chair
  uint8_t bUserLevel = 0;
  uint8_t bSex = 0;
  uint8_t bCallRight = 0;
  uint32_t dwBuyServer = 0;
  uint8_t bDataState = 0;     // 1 applying to present, 2 presenter
  uint8_t bVNCState = 0;
  uint8_t bVNCAudioID = 255;
  uint8_t bPrivateTalkState = 0;
  uint8_t bAudioShareID = 0;
  uint8_t bVideoShareID = 0;
  uint8_t bMediaShareState = 0;
  uint8_t bAudioOutMute = 0;
  uint8_t bGroupState = 0;    // non-zero while in a group room
  uint8_t bEnableChat = 1;
  uint8_t bEnableOnlineInvitation = 0;
  uint8_t bWBMarkState = 0;
  uint8_t bEnableWaterMark = 0;
  CVideoChannelManager vclMgr;
  AudioChannel audioChannel;
  uint32_t nDefVideoDevID = 0;
  std::string strUserIP;
  std::string strDeptID;
  std::string strNodeID;
  std::string strUserName;
  std::string strNickName;
  std::string strTel;
  std::string strMobile;
  std::string strEMail;
};

#pragma once
// The small objects the room event hub publishes, one kind per room event
// (a user's audio, data, video, screen-share, media-share, whiteboard
// marking, right and chat permission state, a chat message, the room window
// state, the quick roll call, the replies to renaming and moving a room
// file, the online-invitation switch), and one telephone-call user of the
// room's phone gateway. Plain values; subscribers read them.
#include <cstdint>
#include <string>

#include "bridge/areaobjects.h"

namespace bridge {

struct insideUserAudioState {
  int64_t dwStateUserID = 0;
  uint8_t bMediaID = 0;
  uint8_t bAudioState = 0;
};

struct insideOnUserDataState {
  int64_t dwStateUserID = 0;
  uint8_t bDataState = 0;  // 1 applying to present, 2 presenter
};

struct insideOnUserVideoState {
  int64_t dwStateUserID = 0;
  uint8_t bState = 0;
  uint8_t bID = 0;
};

struct insideOnVNCState {
  int64_t dwStateUserID = 0;
  uint8_t bVNCState = 0;
};

struct insideOnVNCAudioState {
  int64_t dwStateUserID = 0;
  uint8_t bAudioShareID = 0;
};

struct insideOnMediaShareState {
  int64_t dwStateUserID = 0;
  uint8_t bAudioShareID = 0;
  uint8_t bVideoShareID = 0;
  uint8_t bMediaShareState = 0;
};

struct insideOnUserWBMarkState {
  int64_t dwStateUserID = 0;
  uint8_t bWBMarkState = 0;
};

struct insideOnChatMsgState {
  ChatMsgInfoObj chatMsg;
};

// The window state of screen 0.
struct insideOnWndState {
  RoomWndStateObj state;
  bool bValidFullMode = true;
  bool isNewProtocol = false;
};

struct insideQuickRollCall {
  int64_t dwUserID = 0;
  std::string guid;  // comma text
};

struct insideOnStartQuickRollCall {
  insideQuickRollCall quickRollCall;
  int64_t dwDuration = 0;
  int64_t passTime = 0;
};

struct insideOnUserRight {
  int64_t dwUserID = 0;
  uint8_t bUserRight = 0;  // 1 listener, 2 attender, 3 chair
};

struct insideOnUserEnableChat {
  int64_t dwUserID = 0;
  bool bEnableChat = false;
};

struct insideFileOnRenameRep {
  std::string guidFile;
  std::string wszFileDisaplayName;
  int64_t wResult = 0;
};

struct insideFileOnMoveFileRep {
  std::string guidFile;
  std::string guidParent;
  int64_t wResult = 0;
};

struct insideOnEnableOnlineInvitationObj {
  uint64_t dwDstUserID = 0;
  bool bEnableOnlineInvitation = false;
};

// One telephone-call user of the room's phone gateway.
struct CallUserInfoObj {
  uint64_t dwID = 0;
  std::string strNickName;
  bool bSex = false;
  std::string strPhoneNumber;
  std::string strCallTime;  // as the gateway sends it
  int64_t callStatus = 0;
  uint64_t dwAccountID = 0;
  uint64_t dwUserID = 0;
  uint64_t dwVirtualUserID = 0;
  bool bOnline = false;  // never filled from the engine's record
  bool bVirtualUser = false;
  bool bOp = false;
};

}  // namespace bridge

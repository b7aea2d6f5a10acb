#pragma once
// The app's forms of the conference engine's room and user records: the
// current room and room-list entries, room users with their audio and video
// channels, group rooms, department tree nodes, private-talk changes and
// recorded media items. Plain values: adaptors and callbacks create them and
// fill them with the converters of roomconvert.h; services and screens read
// them. Member names are the engine record's field names.
//
// Every sub-object (strings, lists, the audio channel, the video channel
// adaptor) is a member of its own, so no two objects share one, and the
// converters fill members in place: a reference taken to a user's
// audioChannel or strNickName stays current across later conversions into
// the same object. No type defines equality: two users with the same id are
// still two users.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "bridge/videochannelmgradaptor.h"

namespace bridge {

// One element of a room's service list.
struct RoomServiceInfoObj {
  std::string strSrvAddr;
  std::string strSrvName;
};

// One room: the current room of the conference or an entry of a room list.
struct RoomInfoObj {
  uint64_t dwRoomID = 0;
  uint64_t dwRealRoomID = 0;
  uint16_t wRoomAppID = 0;
  uint64_t dwRoomUserID = 0;
  uint64_t dwMaxUserCount = 0;
  uint64_t dwCompanyID = 0;
  uint64_t dwCurUserCount = 0;
  std::string strRoomName;
  int32_t nVerifyMode = 0;
  bool bIsTopNode = false;
  std::vector<RoomServiceInfoObj> lsService;
  std::string strRoomNodeID;
  std::string strRoomSrvNodeID;
  std::string strToken;
  uint8_t bRoomMode = 0;
  uint8_t bRoomLock = 0;
  bool bEnableRecord = false;
  bool bEnableChat = false;
  bool bEnableP2PChat = false;
  bool bEnablePubChat = false;
  bool bEnableChatCheck = false;
  bool bEnableSendFile = false;
  bool bEnableSaveWB = false;
  bool bReservePresenterVideo = false;
  bool bWaterMarkState = false;
  uint8_t bUserSrvAVSetting = 0;
  uint8_t bUserRight = 0;  // 1 listener, 2 attender, 3 chair
  int64_t tStartTime = 0;  // seconds since 1970 on the device's clock
  // 255 when the server sent none.
  uint8_t bEnableVoiceMotivation = 0;
  // Never filled by the converters; absent unless a caller sets it.
  std::optional<std::string> templateCode;
};

// A user's audio channel.
struct AudioChannelObj {
  int32_t nCapDevIndex = 0;
  int32_t nOperation = 0;
  uint8_t bID = 0;
  uint8_t bState = 0;
  uint8_t bHasAudio = 0;  // the user has a microphone
  uint64_t dwSourceID = 0;  // not converted
  std::string strName;
};

// One user of the room, the local user included.
struct RoomUserInfoObj {
  uint64_t dwUserID = 0;
  int32_t nSeatList = 0;
  uint64_t dwPrivateTalkDstUserID = 0;
  int32_t TerminalType = 0;  // 4 = telephone user
  uint8_t bUserState = 0;
  uint8_t bUserType = 0;
  uint8_t bUserRight = 0;  // 1 listener, 2 attender, 3 chair
  uint8_t bUserLevel = 0;
  uint8_t bSex = 0;
  uint8_t bCallRight = 0;
  uint64_t dwBuyServer = 0;
  uint8_t bDataState = 0;  // 0 none, 1 applying to present, 2 presenter
  uint8_t bVNCState = 0;
  uint8_t bVNCAudioID = 0;
  uint8_t bPrivateTalkState = 0;
  uint8_t bAudioShareID = 0;
  uint8_t bVideoShareID = 0;
  uint8_t bMediaShareState = 0;
  uint8_t bAudioOutMute = 0;
  uint8_t bGroupState = 0;  // 2 while the user is in a group room
  uint8_t bEnableChat = 0;  // 2 when the user may chat
  uint8_t bWBMarkState = 0;  // 2 when the user may mark
  uint8_t bEnableOnlineInvitation = 0;
  uint8_t bEnableWaterMark = 0;
  int32_t nDefVideoDevID = -1;
  VideoChannelMgrAdaptor vclMgr;  // holds no manager until converted
  AudioChannelObj audioChannel;
  std::string strUserIP;
  std::string strDeptID;
  std::string strNodeID;
  std::string strUserName;
  std::string strNickName;
  std::string strTel;
  std::string strMobile;
  std::string strEMail;
};

// One member of a group room.
struct GroupRoomUserObj {
  uint64_t dwUserID = 0;
  uint8_t bUserRight = 0;
};

// One group room; only converted to the engine.
struct GroupRoomInfoObj {
  uint64_t dwRoomID = 0;
  uint64_t dwCreator = 0;
  uint64_t dwLocalTime = 0;
  uint64_t dwDuration = 0;
  uint64_t dwMaxUserCount = 0;
  uint8_t bEnableJoin = 0;
  uint8_t bEnableLeave = 0;
  std::string strTheme;
  std::string strRoomSrvNodeID;
  std::string strSrvAddr;
  std::string strToken;
  // User id -> member. Absent (not empty) until a caller sets it; a group
  // room without it converts with no members.
  std::optional<std::map<uint64_t, GroupRoomUserObj>> mapUser;
};

// One node of the department tree of the room's users, as a flat list in
// the user manager's order; the tree follows from strParentID and nLevel.
struct DeptNodeInfoObj {
  int32_t nNodeType = 0;
  std::string strNodeID;
  std::string strNodeName;
  std::string strParentID;
  int32_t nLevel = 0;
};

// One change of a private talk.
struct PrivatetalkInfoObj {
  uint64_t dwOptUserID = 0;    // who made the change
  uint64_t dwStateUserID = 0;  // whose state changed
  uint64_t dwDstUserID = 0;    // the private-talk peer
  uint8_t bPrivateTalkState = 0;
};

// One recorded media item.
struct RecordMediaItemObj {
  uint64_t dwUserID = 0;
  uint8_t bMediaID = 0;
};

}  // namespace bridge

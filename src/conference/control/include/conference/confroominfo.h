#pragma once
// The records of the room being entered or in use, kept by the conference
// data container and read by the states and actions.
#include <cstdint>
#include <string>
#include <vector>

#include "conference/frontrecords.h"

// Device error codes the device manager reports and the bridge resets.
namespace deverror {
inline constexpr uint32_t kNone = 0;
inline constexpr uint32_t kAudioCapture = 256;
inline constexpr uint32_t kAudioPlayback = 257;
inline constexpr uint32_t kVideoCapture = 258;
}  // namespace deverror

// One server of the room (front room login reply).
struct RoomServiceEntry {
  std::string strSrvAddr;
  std::string strSrvName;
};

// Where the service platform's meeting lives (filled at room login).
struct RoomPlatformInfo {
  uint8_t bPlatformFlag = 0;  // the room runs on the service platform
  RoomServerEntry addr;       // the platform's address record
  uint32_t dwNumber1 = 0;
  uint32_t dwNumber2 = 0;
  std::string strText;
};

// The current room: the front room list's fields, then what the room login
// fills.
struct ConfRoomInfo {
  uint32_t dwRoomID = 0;
  uint32_t dwRealRoomID = 0;
  uint16_t wRoomAppID = 0;
  uint32_t dwRoomUserID = 0;
  uint32_t dwCompanyID = 0;
  uint32_t dwMaxUserCount = 0;
  uint32_t dwCurUserCount = 0;
  std::string strRoomName;
  uint32_t nVerifyMode = 0;
  uint8_t bIsTopNode = 0;
  std::vector<RoomServiceEntry> lsService;
  std::string strRoomNodeID;
  std::string strRoomSrvNodeID;
  std::string strToken;
  uint8_t bRoomMode = 0;
  uint8_t bRoomLock = 0;
  uint8_t bEnableRecord = 0;
  uint8_t bEnableChat = 0;
  uint8_t bEnableP2PChat = 0;
  uint8_t bEnablePubChat = 0;
  uint8_t bChatCheckMode = 0;
  uint8_t bEnableSendFile = 0;
  uint8_t bEnableSaveWB = 0;
  uint8_t bReservePresenterVideo = 0;
  uint8_t bEnableVoiceMotivation = 0;
  uint8_t bWaterMarkState = 0;
  uint8_t bUserSrvAVSetting = 0;
  uint8_t bUserRight = 0;
  int64_t tStartTime = 0;
  // Filled by the room login.
  std::string strLocalNodeID;
  uint32_t dwLocalUserID = 0;
  uint32_t dwShortNumber = 0;
  uint8_t bH323VideoMode = 0;
  uint8_t bH323VideoNum = 0;
  std::string strTemplateCode;
  RoomConfig roomConfig;
  AVSetting avSetting;
  RoomServerInfo servers;  // AV, screen-share, whiteboard, web and file servers
  RoomPlatformInfo platform;
};

// The main room kept while the user stays in a group room.
struct MainRoomBackup {
  ConfRoomInfo room;
  uint32_t dwUserID = 0;  // the main room's user id, room id and room server
  uint32_t dwRoomID = 0;  // node, used to log out of the kept session
  std::string strRoomSrvNodeID;
};

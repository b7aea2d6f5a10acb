#pragma once
// Records of the entrance and front-server replies and of the room login
// reply, as the parser hands them to the event sink.
#include <cstdint>
#include <string>
#include <vector>

#include "framework/wtypes.h"

// The room login reply's room configuration is the client configuration's
// room feature block (RoomConfig); the reply fills every field with its own
// defaults.
#include "conference/confconfig.h"
#include "conference/roomuserinfo.h"

// Front user login reply (30001).
struct FrontUserLoginInfo {
  uint32_t LocalUserID = 0xFFFFFFFFu;  // -1 when the reply lacks it
  std::string LocalNodeID;
};

// One entry of the front room list (30003).
struct FrontRoomInfo {
  std::string RoomNodeID;  // the reply's top-level RoomNodeID, the same in every entry
  std::string Name;
  uint32_t RoomAppID = 0;
  uint32_t MaxUserCount = 0;
  uint32_t CurUserCount = 0;
  uint32_t RoomID = 0;
  bool TopNode = false;
};

// A room server offered by the front room login reply.
struct FrontServerInfo {
  std::string SrvAddr;
  std::string SrvName;
};

// Front room login reply (30005).
struct FrontRoomLoginInfo {
  uint32_t RoomID = 0xFFFFFFFFu;      // -1 when absent
  uint32_t RealRoomID = 0xFFFFFFFFu;  // equal to RoomID when absent
  uint32_t RoomUserID = 0;
  uint32_t RoomVerifyMode = 1;
  uint8_t Flag = 1;
  uint8_t UserRight = 0;
  std::string RoomNodeID;
  std::string RoomSrvNodeID;
  std::string Token;
  std::vector<FrontServerInfo> Servers;
};

// One ConfigCenterResolve entry of the entrance reply: "key:text,text,...".
struct EntranceResolveEntry {
  int32_t Key = 0;  // never 0 in a delivered entry
  std::vector<std::string> Values;
};

// Entrance configuration reply (1100).
struct EntranceConfigInfo {
  // The configuration-centre address with everything up to and including the
  // first "//" removed.
  std::string ConfigCenterAddr;
  std::vector<EntranceResolveEntry> Resolves;
};

// One organisation node (kind 1) or department (kind 2) is the room user
// list's tree node record, so the lists go to the user list unchanged; the
// parser leaves its level 0.
using ConfNodeInfo = DeptNodeInfo;

// The room fields of the room login reply (6601).
struct RoomInfo {
  uint32_t CompanyID = 0xFFFFFFFFu;
  std::string Name;
  uint8_t Mode = 0;
  uint8_t Lock = 0;
  uint8_t H323VideoMode = 1;
  uint8_t H323VideoNum = 0;
  uint8_t EnableRecord = 0;
  uint8_t EnableChat = 1;
  uint8_t EnableP2PChat = 1;
  uint8_t EnablePubChat = 1;
  uint8_t EnableChatMsgCheck = 0;  // 0 absent, 1 present and 0, 2 present and not 0
  uint8_t EnableSendFile = 1;
  uint8_t EnableSaveWB = 0;
  uint8_t EnableKeepVideo = 0;
  uint8_t EnableVoiceMotivation = 255;
  uint8_t UseSetting = 0;
  int64_t StartTime = 0;  // seconds since 1970
  std::string TemplateCode;
};

// The room configuration as the room login reply delivers it: every field at
// the reply's own default (not the client configuration's).
RoomConfig LoginRoomConfigDefaults();

// The room's audio/video setting (AVSetting of 6601).
struct AVSetting {
  int32_t VideoCodec = 0;
  int32_t VideoEncoderMode = 0;
  int32_t VideoQuality = 0;
  int32_t VideoBitrate = 0;
  int32_t VideoWidth = 0;
  int32_t VideoHeight = 0;
  bool Applied = false;
};

// One server entry of the room login reply.
struct RoomServerEntry {
  uint16_t AppID = 0;
  uint32_t CheckCode = 0;
  std::string Addr;  // an address link
  GUID Guid{};
};

struct RoomFilesServerEntry {
  uint16_t AppID = 0;
  std::string Addr;
};

// The servers of the room login reply.
struct RoomServerInfo {
  std::string Ver;  // the command's "ver" text
  int32_t SupportKVP = 0;
  RoomServerEntry AVServer;
  RoomServerEntry VNCServer;
  RoomServerEntry WBDoc;
  RoomServerEntry WebDoc;
  RoomFilesServerEntry FilesServer;
};


#pragma once
// Records that the room server's notifications and the participants' user-data
// messages carry. The parser fills them and hands them to IConfEventCallback;
// the writer builds the same user-data messages from them.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "conference/confrecords.h"
#include "conference/voteinfo.h"

// Audio mix parameters of the room's mixer (6620 in, 6521 out).
struct AudioMixParam {
  int32_t EncoderID = 8;
  int32_t FecType = 0;
};

// Video mix parameters of the room's mixer, in wire order.
struct VideoMixParam {
  int32_t Width = 320;
  int32_t Height = 240;
  int32_t FrameRate = 10;
  int32_t EncoderID = 3;
  int32_t EncoderMode = 1;
  int32_t Bitrate = 64000;
  int32_t VBRQuality = 80;
  int32_t KeyFrameInterval = 10;
};

// One group room (break-out room) of the main room.
struct GroupRoomInfo {
  uint32_t dwRoomID = 0;
  uint32_t dwCreator = 0;
  // Monotonic ms tick (GetTickMs) when the record was read, so that the
  // room's remaining time is measured locally and a clock step cannot move it.
  uint32_t dwLocalTime = 0;
  uint32_t dwDuration = 0;
  uint32_t dwMaxUserCount = 0xFFFFFFFFu;
  uint8_t bEnableJoin = 1;
  uint8_t bEnableLeave = 1;
  std::string strTheme;
  // Filled only for an invitation into the group room.
  std::string strRoomSrvNodeID;
  std::string strSrvAddr;
  std::string strToken;
  std::map<uint32_t, uint32_t> mapUser;  // kept by the room's owner, not by the protocol
};

// State of the room's video polling (6633).
struct VideoPollingState {
  uint8_t PollingState = 0;  // low 4 bits of the VideoPolling element's own "val"
  uint8_t Operation = 0;     // low 4 bits
  uint8_t Screen = 0;        // low 4 bits
  uint8_t Window = 0;        // low 4 bits
  int32_t Interval = 0;
  uint32_t CurrentUserID = 0;
  uint32_t NextUserID = 0;
};

// One video-polling plan entry (user data 6756 out, 6757 in).
struct VideoPollingEntry {
  uint8_t Value = 0;   // the VideoPolling element's own "val"
  uint8_t Status = 0;
  uint8_t Screen = 0;
  uint8_t Window = 0;
  int32_t Type = 0;
  uint32_t Interval = 0;  // seconds (milliseconds on the wire)
  std::string Name;  // sent, but not read back on receipt
  std::vector<uint32_t> UserIDs;
};

// One answered vote item (user data 6743): the item's number and the chosen
// option numbers. It is the vote record's own result entry, so a received
// answer list converts to a VoteResultList element by element.
struct VoteAnswer : VoteResultEntry {};

// A user's audio devices and parameters (user data 6719).
struct AudioDeviceReport {
  static constexpr size_t kMaxDeviceNameChars = 256;

  AudioParam Param;
  std::vector<std::wstring> PlayDevices;
  std::vector<std::wstring> CapDevices;
};

// One capture device of a video device report.
struct VideoCapDeviceInfo {
  static constexpr size_t kMaxCapDeviceChars = 255;

  std::wstring CapDevice;
  std::vector<std::wstring> VideoInputs;
  VideoParam Param;
  bool DefCamera = false;  // travels with the video parameters
};

// A user's video limits and capture devices (user data 6720). The leading
// fields start at -1 and keep that value when a message lacks them.
struct VideoDeviceReport {
  int32_t MaxVideoWidth = -1;
  int32_t MaxVideoHeight = -1;
  int32_t MaxQulity = -1;
  int32_t MaxBitRate = -1;
  int32_t MaxFrameRate = -1;
  int32_t IndexCur = -1;
  bool EnableQos = false;
  std::vector<VideoCapDeviceInfo> CapDevices;
};

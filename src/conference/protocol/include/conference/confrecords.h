#pragma once
// Records that travel in several commands and in both directions (chat
// message, window layout, audio and video parameters, device parameter items)
// and the routines that write them into and read them from a command element.
#include <cstdint>
#include <string>
#include <vector>

// The audio and video parameters are the client configuration's records
// (AudioParam, VideoParam): the wire names map onto their fields.
#include "conference/confconfig.h"

class TiXmlElement;

// The chat font in the Windows logical-font layout.
struct ChatFont {
  static constexpr size_t kFaceNameSize = 32;

  int32_t Height = 0;
  int32_t Width = 0;
  int32_t Escapement = 0;
  int32_t Orientation = 0;
  int32_t Weight = 0;
  uint8_t Italic = 0;
  uint8_t Underline = 0;
  uint8_t StrikeOut = 0;
  uint8_t CharSet = 0;
  uint8_t OutPrecision = 0;
  uint8_t ClipPrecision = 0;
  uint8_t Quality = 0;
  uint8_t PitchAndFamily = 0;
  char FaceName[kFaceNameSize] = {};  // UTF-8, always zero-terminated

  // Copies name into FaceName, cut at a UTF-8 character boundary so that it
  // always fits with its terminating zero.
  void SetFaceName(const char* name);
};

struct ChatMsgInfo {
  // The longest SrcLiveUserName carried, in bytes (the field holds 512 with
  // its terminating zero).
  static constexpr size_t kMaxLiveUserNameLen = 511;

  uint32_t SerialNumber = 0;
  std::string Text;
  uint32_t Color = 0;
  bool HasFont = false;
  ChatFont Font;
  bool NeedCheck = false;
  uint32_t SrcUserID = 0;
  uint32_t SrcUserType = 0;
  uint32_t SrcLiveUserId = 0;
  std::string SrcLiveUserName;  // UTF-8
  uint32_t DstUserID = 0;
  uint32_t DstUserType = 0;
  uint32_t DstLiveUserId = 0;
};

// One data block of a window area. Type 6 is a video: Data is the user id,
// UserData the media id.
struct DataBlockItem {
  uint8_t Pos = 0;
  uint32_t Type = 0;
  uint32_t Data = 0;
  uint32_t UserData = 0;
};

// One data area of a layout (the tab area is the first, the split area the
// second).
struct WndDataArea {
  uint8_t ID = 0;
  uint8_t ScreenID = 0;
  uint32_t Style = 0;
  uint32_t UserData = 0;
  std::vector<DataBlockItem> Items;
};

struct WndFullArea {
  uint32_t Style = 0;
  uint32_t UserData = 0;
  std::vector<uint8_t> IDs;  // ids of the areas shown full size
};

// The layout of one screen of the meeting window as the presenter arranged it
// (the room window state).
struct WndLayout {
  static constexpr uint32_t kVideoType = 6;

  uint8_t ScreenID = 0;
  uint32_t LayoutMode = 1;
  WndFullArea FullArea;
  WndDataArea TabArea;    // the first data area
  WndDataArea SplitArea;  // the second data area
  DataBlockItem FullDataBlock;  // Type, Data and UserData: FullDataType, FullDataID, FullUserData

  WndLayout();

  // Sets LayoutMode (and the split area's UserData) from the full area's ids,
  // the way the old command form encodes the layout.
  void GetOldFormMode();
  // Applies an old-form layout kind (full) with its type (mode): layout mode,
  // full-area style and full-area ids. The id list is appended to, not cleared.
  void SetOldFormMode(uint32_t mode, uint32_t full);
};
using RoomWndState = WndLayout;

// Sets every field of the record to the value of a new layout.
void InitRoomWndState(WndLayout* state);
// Sets pos, type, data and user data to 0.
void ResetDataBlockItem(DataBlockItem* item);

// A controllable camera's parameters.
struct DevParamItem {
  static constexpr size_t kMaxNameChars = 255;

  uint32_t MediaID = 0;
  std::wstring Name;
  int32_t DevIndex = 0;
  int32_t Type = 0;
  int32_t Port = 0;
  int32_t BaudRate = 0;
  int32_t AddrCode = 0;
};

namespace confrecords {

// Appends the chat message's fields to parent (SrcUserID ... DstLiveUserId).
// SrcLiveUserName is cut at a UTF-8 character boundary to its field size.
void WriteChatMsg(TiXmlElement* parent, const ChatMsgInfo& msg);
// Reads a received chat message. False when SrcUserID, DstUserID or a
// non-empty Text is missing: the command is then dropped.
bool ReadChatMsg(TiXmlElement* parent, ChatMsgInfo* msg);

// The old-form fields followed by one V3 element per layout (command 6513).
// Writes nothing for an empty list.
void WriteWndLayouts(TiXmlElement* parent, const std::vector<WndLayout>& layouts,
                     int validFullMode);
// One V3 element per layout, nothing else.
void WriteWndLayoutsV3(TiXmlElement* parent, const std::vector<WndLayout>& layouts,
                       int validFullMode);
// Reads the layouts of parent (V3 elements, else the old form). Answers true
// when at least one layout was read; validFullMode and v3Form (1 for the V3
// form, 0 for the old form) are then set.
bool ReadWndLayouts(TiXmlElement* parent, std::vector<WndLayout>* layouts, bool* validFullMode,
                    uint8_t* v3Form);

// Wire names: CapDevId AudioCapture, PlayDevId AudioPlayer, CapInput
// AudioInput, CapVolume CaptureVolume, PlayVolume PlayerVolume, EncoderID
// AudioEncoder; the others by their own names.
void WriteAudioParam(TiXmlElement* parent, const AudioParam& param);
// Each field present replaces the record's value; AudioEngine is 1 when absent.
void ReadAudioParam(TiXmlElement* parent, AudioParam* param);

// Wire names: EncoderID VideoEncoder, CapDevId VideoCapture, Width VideoWidth,
// Heigth VideoHeight, VideoModal VideoModel; the others by their own names.
// DefCamera is written as 1 when the record's flag or defCamera is set.
void WriteVideoParam(TiXmlElement* parent, const VideoParam& param, bool defCamera = false);
// Each field present replaces the record's value; VideoModal is 3 when absent,
// and param->DefCamera (and *defCamera when given) false when DefCamera is absent.
void ReadVideoParam(TiXmlElement* parent, VideoParam* param, bool* defCamera = nullptr);

void WriteDevParamItem(TiXmlElement* parent, const DevParamItem& item);
// Name is taken when it converts to fewer than 256 wide characters; the other
// fields replace the record's values when present.
void ReadDevParamItem(TiXmlElement* parent, DevParamItem* item);

// Copies text into a field of size bytes (terminating zero included): the
// longest prefix that ends on a UTF-8 character boundary.
std::string CutUtf8(const std::string& text, size_t size);

}  // namespace confrecords

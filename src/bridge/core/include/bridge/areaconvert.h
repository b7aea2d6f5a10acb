#pragma once
// Crossings of the room's window layout, received chat messages and the
// room's file list entries between the engine's records and the app
// objects. The common rules of convert.h hold: a missing app object makes a
// converter answer false (a to-engine converter then leaves the record
// untouched); sub-objects are filled in place; empty or malformed record
// texts never clear an app string.
#include <cstdint>
#include <string>

#include "bridge/areaobjects.h"
#include "conference/confrecords.h"
#include "filetransfer/filelistrecords.h"

namespace bridge {

// The engine's chat message carries the real user of each side as loose
// fields; one side's fields gathered (the receiving side has no name).
struct ChatProxyUser {
  uint32_t user_type = 0;
  uint32_t user_id = 0;
  std::string display_name;  // UTF-8
};

bool ToAppDataBlock(const DataBlockItem& record, DataBlockObj* obj);
bool ToEngineDataBlock(const DataBlockObj* obj, DataBlockItem* record);

// The block list replaces dataBlockList (new block objects) only when the
// record has blocks; an empty record list leaves it as it was.
bool ToAppAreaData(const WndDataArea& record, AreaDataObj* obj);
// The record's block list is replaced only when dataBlockList has blocks.
bool ToEngineAreaData(const AreaDataObj* obj, WndDataArea* record);

// idSet is replaced only when the record has ids, and the record's ids only
// when idSet has some.
bool ToAppFullArea(const WndFullArea& record, FullAreaObj* obj);
bool ToEngineFullArea(const FullAreaObj* obj, WndFullArea* record);

bool ToAppRoomWndState(const RoomWndState& record, RoomWndStateObj* obj);
bool ToEngineRoomWndState(const RoomWndStateObj* obj, RoomWndState* record);

// Always true (a missing object receives nothing).
bool ToAppChatProxyUser(const ChatProxyUser& record, ChatProxyUserObj* obj);
bool ToAppChatMsg(const ChatMsgInfo& record, ChatMsgInfoObj* obj);

// Wide texts are read up to their terminating zero but never past their
// field, so an unterminated record cannot be over-read.
bool ToAppFileListItem(const FileListItem& record, FileListItemObj* obj);

// Every field of the record is written. Texts longer than their field are
// cut at a whole character with the terminating zero kept: display name and
// file name 259 characters, extension 15, URL 255, the address link 511
// bytes. A text that is not valid UTF-8 gives an empty field.
bool ToEngineFileListItem(const FileListItemObj* obj, FileListItem* record);

// Characters the file list entry's wide texts may fill, terminator included.
inline constexpr size_t kFileNameChars = 260;
inline constexpr size_t kFileExNameChars = 16;
inline constexpr size_t kFileUrlChars = 256;

}  // namespace bridge

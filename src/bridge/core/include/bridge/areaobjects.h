#pragma once
// The room's window state (which screen shows which layout, which data
// blocks sit in the tab area, the split area and full screen), chat
// messages with their real senders and receivers, and the entries of the
// room's file list, as the app holds them.
//
// The window-state objects compare and copy themselves so that a holder of
// the current layout can tell which part of a new window state changed.
// Blocks of an area are shared objects: copying an area shares its blocks,
// and two areas are equal only when they hold the very same block objects.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace bridge {

// One block of the data area: one piece of shared content in an area.
struct DataBlockObj {
  uint8_t pos = 0;       // position in its area
  int32_t dataType = 0;  // 1 whiteboard, 2 screen share, 4 media share, 5 vote
  uint64_t dataID = 0;   // whiteboard id, vote id, else the sharing user's id
  uint32_t userData = 0;

  bool isEqualTo(const DataBlockObj& other) const;
  void copy(const DataBlockObj& other);
};

// The tab area (id 1) or the split area (id 2) of one screen.
struct AreaDataObj {
  uint8_t AreaDataid = 0;
  uint8_t screenID = 0;
  int32_t style = 0;
  int32_t userData = 0;
  std::vector<std::shared_ptr<DataBlockObj>> dataBlockList;

  // Equal numbers and the same block objects in the same order.
  bool isEqualTo(const AreaDataObj& other) const;
  // Takes the numbers and shares the other's blocks.
  void copy(const AreaDataObj& other);
  static AreaDataObj newCopy(const AreaDataObj& other);
};

// The full-screen area of one screen.
struct FullAreaObj {
  int32_t style = 0;
  int32_t userData = 0;
  std::vector<uint8_t> idSet;  // ids shown full screen; empty when none

  bool isEqualTo(const FullAreaObj& other) const;
  void copy(const FullAreaObj& other);
};

// The window state of one screen of the room.
struct RoomWndStateObj {
  RoomWndStateObj();

  uint8_t screenID = 0;
  int32_t layoutMode = 1;
  FullAreaObj fullArea;
  AreaDataObj tabArea;
  AreaDataObj splitArea;
  DataBlockObj fullDataBlock;

  bool isEqualTo(const RoomWndStateObj& other) const;
  // Overwrites the contents of the own sub-objects.
  void copy(const RoomWndStateObj& other);
  bool IsHaveFullArea() const;
};

// The real user behind a chat message's sender or receiver.
struct ChatProxyUserObj {
  int64_t user_type = 0;  // 7: a user outside the room's user list
  int64_t user_id = 0;
  std::string display_name;
};

// One received chat message.
struct ChatMsgInfoObj {
  int64_t msg_number = 0;
  std::string msg;
  int64_t color = 0;  // 0x00BBGGRR
  bool need_check = false;
  int64_t src_user_id = 0;
  ChatProxyUserObj src_real_user;
  int64_t dst_user_id = 0;
  ChatProxyUserObj dst_real_user;
};

// The position of one recorded video item.
struct RecordVideoItemPosObj {
  uint64_t dwUserID = 0;
  uint8_t bMediaID = 0;
  uint8_t bPos = 0;
};

// One entry (file or folder) of the room's file list. GUIDs in their comma
// text form.
struct FileListItemObj {
  std::string guidFile;
  std::string guidParent;
  std::string strFileDisplayName;
  std::string strFileName;
  std::string strFileExName;
  uint64_t dwFileSize = 0;
  uint64_t dwCheckCode = 0;
  uint64_t dwCreatorID = 0;
  uint16_t wFileType = 0;  // 0 a folder, 1 to 3 files
  uint16_t wFileWidth = 0;
  uint16_t wFileHeight = 0;
  uint16_t wSubFileCount = 0;
  std::string strFileUrl;
  uint16_t wFileServerAppID = 0;
  std::string strFileServerAddrLink;
};

}  // namespace bridge

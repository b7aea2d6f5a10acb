/*
 * Converts layout, chat and file-list records between the engine's structures and the app's
 * objects, in both directions for all but the chat types. Compound conversions delegate their
 * parts to the smaller ones and do not look at the results of those calls. A missing source or
 * target object makes a conversion return false, except in the two chat conversions, which report
 * success. Lists are written only when the source has entries, so an empty source list leaves the
 * target's list as it was.
 */
#include "bridge/areaconvert.h"

#include <cstring>
#include <cwchar>

#include "bridge/convert.h"
#include "framework/textutil.h"

namespace bridge {
namespace {

// The wide text of a fixed field: up to its terminating zero, at most the
// whole field when a record from outside carries none.
template <size_t N>
bool ToAppWideField(const wchar_t (&field)[N], std::string* out) {
  // N is deduced from the array type, so the bound follows the declared size of each field.
  return ToAppWideString(field, wcsnlen(field, N), out);
}

// Fills a fixed wide field from UTF-8 text: cut to chars - 1 whole
// characters so the terminating zero always fits, the rest of the field
// zero. Malformed text leaves the field empty rather than half converted.
void ToEngineWideField(const std::string& text, wchar_t* field, size_t chars) {
  // Clearing comes first so that both early returns and short texts leave only zeros behind. chars
  // must be at least 1, because chars - 1 would wrap around for 0, and the field must hold at
  // least chars elements.
  std::memset(field, 0, chars * sizeof(wchar_t));
  const std::string whole(text.c_str());  // a text ends at its first zero
  if (whole.empty() || !IsValidUtf8(whole)) return;
  size_t cut = 0;
  size_t count = 0;
  // Counts characters, not bytes. With chars = 4 the limit is 3, so a text of one 1-byte character
  // followed by several 2-byte ones stops at cut = 1 + 2 + 2 = 5. The check for valid UTF-8 above
  // guarantees that every step starts on a lead byte.
  while (cut < whole.size() && count < chars - 1) {
    ++cut;  // past the lead byte, then over the continuation bytes
    while (cut < whole.size() && (static_cast<unsigned char>(whole[cut]) & 0xC0) == 0x80) ++cut;
    ++count;
  }
  // cut lies on a character boundary, so the converter never sees a split sequence. chars is
  // passed as the capacity, with the terminating zero included.
  WBASELIB::Utf8ToWide(whole.substr(0, cut).c_str(), field, static_cast<int>(chars));
}

}  // namespace

// The cast of Type keeps its bits: 0xFFFFFFFF becomes -1 here and turns back into 0xFFFFFFFF in
// ToEngineDataBlock.
bool ToAppDataBlock(const DataBlockItem& record, DataBlockObj* obj) {
  if (obj == nullptr) return false;
  obj->pos = record.Pos;
  obj->dataType = static_cast<int32_t>(record.Type);
  obj->dataID = record.Data;
  obj->userData = record.UserData;
  return true;
}

// Reverse of ToAppDataBlock. Both pointers are checked before anything is written, so a false
// result means an untouched record.
bool ToEngineDataBlock(const DataBlockObj* obj, DataBlockItem* record) {
  if (obj == nullptr || record == nullptr) return false;
  record->Pos = obj->pos;
  record->Type = static_cast<uint32_t>(obj->dataType);
  record->Data = static_cast<uint32_t>(obj->dataID);
  record->UserData = obj->userData;
  return true;
}

bool ToAppAreaData(const WndDataArea& record, AreaDataObj* obj) {
  if (obj == nullptr) return false;
  obj->AreaDataid = record.ID;
  obj->screenID = record.ScreenID;
  obj->style = static_cast<int32_t>(record.Style);
  obj->userData = static_cast<int32_t>(record.UserData);
  // Without items obj keeps the list it already had. A caller that reuses an object must clear the
  // list itself if it wants an empty one.
  if (!record.Items.empty()) {
    std::vector<std::shared_ptr<DataBlockObj>> blocks;
    blocks.reserve(record.Items.size());
    for (const DataBlockItem& item : record.Items) {
      // Every conversion allocates new blocks. AreaDataObj::isEqualTo compares blocks by identity,
      // so converting the same record twice gives two unequal areas as soon as it has items.
      auto block = std::make_shared<DataBlockObj>();
      ToAppDataBlock(item, block.get());
      blocks.push_back(std::move(block));
    }
    obj->dataBlockList = std::move(blocks);
  }
  return true;
}

bool ToEngineAreaData(const AreaDataObj* obj, WndDataArea* record) {
  if (obj == nullptr || record == nullptr) return false;
  record->ID = obj->AreaDataid;
  record->ScreenID = obj->screenID;
  record->Style = static_cast<uint32_t>(obj->style);
  record->UserData = static_cast<uint32_t>(obj->userData);
  // A list holding nothing but empty slots still enters this branch and replaces Items with an
  // empty list, while an empty list leaves Items alone. Skipped slots close up: block, null, block
  // gives two items.
  if (!obj->dataBlockList.empty()) {
    std::vector<DataBlockItem> items;
    items.reserve(obj->dataBlockList.size());
    for (const std::shared_ptr<DataBlockObj>& block : obj->dataBlockList) {
      // An empty slot in the app's list carries no block.
      if (block == nullptr) continue;
      DataBlockItem item;
      ToEngineDataBlock(block.get(), &item);
      items.push_back(item);
    }
    record->Items = std::move(items);
  }
  return true;
}

bool ToAppFullArea(const WndFullArea& record, FullAreaObj* obj) {
  if (obj == nullptr) return false;
  obj->style = static_cast<int32_t>(record.Style);
  obj->userData = static_cast<int32_t>(record.UserData);
  // Copies the whole id list, so later changes to the record do not reach obj.
  if (!record.IDs.empty()) obj->idSet = record.IDs;
  return true;
}

bool ToEngineFullArea(const FullAreaObj* obj, WndFullArea* record) {
  if (obj == nullptr || record == nullptr) return false;
  record->Style = static_cast<uint32_t>(obj->style);
  record->UserData = static_cast<uint32_t>(obj->userData);
  if (!obj->idSet.empty()) record->IDs = obj->idSet;
  return true;
}

// The nested conversions receive addresses of members, which are never null, so their failure case
// cannot occur and their results can be ignored. The rule for empty lists applies to each nested
// area separately.
bool ToAppRoomWndState(const RoomWndState& record, RoomWndStateObj* obj) {
  if (obj == nullptr) return false;
  obj->screenID = record.ScreenID;
  obj->layoutMode = static_cast<int32_t>(record.LayoutMode);
  ToAppFullArea(record.FullArea, &obj->fullArea);
  ToAppAreaData(record.TabArea, &obj->tabArea);
  ToAppAreaData(record.SplitArea, &obj->splitArea);
  ToAppDataBlock(record.FullDataBlock, &obj->fullDataBlock);
  return true;
}

// Mirrors ToAppRoomWndState field by field. A field added to one has to be added to the other, or
// it is lost on a round trip.
bool ToEngineRoomWndState(const RoomWndStateObj* obj, RoomWndState* record) {
  if (obj == nullptr || record == nullptr) return false;
  record->ScreenID = obj->screenID;
  record->LayoutMode = static_cast<uint32_t>(obj->layoutMode);
  ToEngineFullArea(&obj->fullArea, &record->FullArea);
  ToEngineAreaData(&obj->tabArea, &record->TabArea);
  ToEngineAreaData(&obj->splitArea, &record->SplitArea);
  ToEngineDataBlock(&obj->fullDataBlock, &record->FullDataBlock);
  return true;
}

// A null target means there is nothing to fill and counts as success, unlike in the area
// conversions.
bool ToAppChatProxyUser(const ChatProxyUser& record, ChatProxyUserObj* obj) {
  if (obj == nullptr) return true;
  obj->user_id = record.user_id;
  obj->user_type = record.user_type;
  ToAppString(record.display_name, &obj->display_name);
  return true;
}

bool ToAppChatMsg(const ChatMsgInfo& record, ChatMsgInfoObj* obj) {
  if (obj == nullptr) return true;
  obj->msg_number = record.SerialNumber;
  ToAppString(record.Text, &obj->msg);
  obj->color = record.Color;
  obj->need_check = record.NeedCheck;
  obj->src_user_id = record.SrcUserID;
  obj->dst_user_id = record.DstUserID;
  // The temporary is initialized by position: user type, user id, display name.
  ToAppChatProxyUser(ChatProxyUser{record.SrcUserType, record.SrcLiveUserId, record.SrcLiveUserName},
                     &obj->src_real_user);
  // Only type and id are taken from the record for the receiver, so the name is passed as an empty
  // text.
  ToAppChatProxyUser(ChatProxyUser{record.DstUserType, record.DstLiveUserId, std::string()}, &obj->dst_real_user);
  return true;
}

bool ToAppFileListItem(const FileListItem& record, FileListItemObj* obj) {
  if (obj == nullptr) return false;
  obj->dwFileSize = record.dwFileSize;
  obj->dwCheckCode = record.dwCheckCode;
  obj->dwCreatorID = record.dwCreatorID;
  obj->wFileType = record.wFileType;
  obj->wFileWidth = record.wFileWidth;
  obj->wFileHeight = record.wFileHeight;
  obj->wSubFileCount = record.wSubFileCount;
  obj->wFileServerAppID = record.wFileServerAppID;
  ToAppGuidText(record.guidFile, &obj->guidFile);
  ToAppGuidText(record.guidParent, &obj->guidParent);
  ToAppWideField(record.strFileDisplayName, &obj->strFileDisplayName);
  ToAppWideField(record.strFileName, &obj->strFileName);
  ToAppWideField(record.strFileExName, &obj->strFileExName);
  ToAppWideField(record.strFileUrl, &obj->strFileUrl);
  // The length is limited to the size of the field, so a link that fills it without a terminating
  // zero is not read past its end.
  const char* link = record.strFileServerAddrLink;
  ToAppString(std::string(link, strnlen(link, sizeof record.strFileServerAddrLink)), &obj->strFileServerAddrLink);
  return true;
}

bool ToEngineFileListItem(const FileListItemObj* obj, FileListItem* record) {
  if (obj == nullptr || record == nullptr) return false;
  record->dwFileSize = static_cast<uint32_t>(obj->dwFileSize);
  record->dwCheckCode = static_cast<uint32_t>(obj->dwCheckCode);
  record->dwCreatorID = static_cast<uint32_t>(obj->dwCreatorID);
  record->wFileType = obj->wFileType;
  record->wFileWidth = obj->wFileWidth;
  record->wFileHeight = obj->wFileHeight;
  record->wSubFileCount = obj->wSubFileCount;
  record->wFileServerAppID = obj->wFileServerAppID;
  ToEngineGuid(&obj->guidFile, &record->guidFile);
  ToEngineGuid(&obj->guidParent, &record->guidParent);
  // The whole fields are cleared first: only the allowed characters and
  // zeros ever reach the record.
  ToEngineWideField(obj->strFileDisplayName, record->strFileDisplayName, kFileNameChars);
  // ToEngineWideField clears only the first kFileNameChars elements, so the rest of the field is
  // cleared here. The byte count is the whole field minus that first part, which requires the
  // field to be no shorter than kFileNameChars.
  std::memset(record->strFileDisplayName + kFileNameChars, 0,
              sizeof record->strFileDisplayName - kFileNameChars * sizeof(wchar_t));
  ToEngineWideField(obj->strFileName, record->strFileName, kFileNameChars);
  std::memset(record->strFileName + kFileNameChars, 0, sizeof record->strFileName - kFileNameChars * sizeof(wchar_t));
  ToEngineWideField(obj->strFileExName, record->strFileExName, kFileExNameChars);
  ToEngineWideField(obj->strFileUrl, record->strFileUrl, kFileUrlChars);
  std::memset(record->strFileUrl + kFileUrlChars, 0, sizeof record->strFileUrl - kFileUrlChars * sizeof(wchar_t));
  ToEngineString(&obj->strFileServerAddrLink, record->strFileServerAddrLink);
  return true;
}

}  // namespace bridge

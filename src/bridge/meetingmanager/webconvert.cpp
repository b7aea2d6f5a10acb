/*
 * Turns the records of the engine's web replies into the objects the app layer reads: texts are
 * converted, numbers widened, and lists rebuilt element by element. Each converter returns false
 * for a null target and otherwise true, so the result says nothing about how well a text
 * converted. The larger converters are built from the smaller ones: a reply's code and message go
 * through one shared converter, and a list passes its element converter to a common append helper.
 * The department tree is walked with an explicit list instead of recursion. No state is kept
 * between calls, but some targets keep what they already held, so the caller decides whether to
 * pass a fresh object.
 */
#include "bridge/webconvert.h"

#include <cstdint>
#include <utility>
#include <vector>

#include "bridge/convert.h"
#include "framework/textutil.h"

namespace bridge {
namespace {

// The record's 32-bit numbers are unsigned: widened without sign.
int64_t Unsigned(int32_t value) { return static_cast<uint32_t>(value); }
// The overload follows the record field's own type, so callers write the same call for signed and
// unsigned fields: an int32_t of -1 becomes 4294967295, and a uint32_t keeps its value. A 64-bit
// field would match both overloads equally well and not compile.
int64_t Unsigned(uint32_t value) { return value; }

// One new element per record element, filled by its converter and
// appended in the record's order.
template <typename Record, typename Obj, typename Convert>
void AppendAll(const std::vector<Record>& records, std::vector<Obj>* list, Convert convert) {
  // Room is counted on top of what the list already holds, so the loop never reallocates: 2
  // elements present and 3 records reserve 5.
  list->reserve(list->size() + records.size());
  for (const Record& record : records) {
    // A new element for each record, so a text that its converter leaves unwritten stays empty
    // instead of repeating the previous record's.
    Obj element;
    // The result is dropped because the converters passed here fail only on a null target, and the
    // element's address is never null.
    convert(record, &element);
    list->push_back(std::move(element));
  }
}

}  // namespace

// Used for names with a bounded length. Of a text of 100 characters that take three bytes each,
// the first 85 are kept, since 85 * 3 = 255.
bool ToAppShortWideString(const std::wstring& text, std::string* out) {
  if (out == nullptr) return false;
  // 255 bytes of UTF-8 at most, the byte after them staying zero. A text
  // that does not fit, or a character that UTF-8 cannot hold, stops the
  // conversion after the whole characters written so far.
  char buffer[256] = {};
  // Only the pointer is passed, so a zero character inside the text ends it there.
  WBASELIB::WideToUtf8(text.c_str(), buffer, sizeof buffer - 1);
  std::string utf8(buffer);
  // Bytes that are not valid UTF-8 leave the caller's text as it was, and the function still
  // returns true.
  if (IsValidUtf8(utf8)) *out = std::move(utf8);
  return true;
}

// Fills the code and message that replies have in common. Other converters pass their whole record
// here, which compiles only while that record type converts to RespondInfo.
bool ToTagRespondInfoObj(const meetingmanager::RespondInfo& record, tagRespondInfoObj* obj) {
  if (obj == nullptr) return false;
  obj->nCode = record.nCode;
  ToAppString(record.strMessage, &obj->strMessage);
  return true;
}

bool ToTagRespondErrorInfoObj(const meetingmanager::RespondErrorInfo& record, tagRespondErrorInfoObj* obj) {
  if (obj == nullptr) return false;
  obj->curlCode = record.curlCode;
  // Cleared first, so details of an earlier error do not mix with this one's.
  obj->errInfo.clear();
  for (const auto& [key, value] : record.errInfo) {
    std::string appKey;
    std::string appValue;
    ToAppString(key, &appKey);
    ToAppString(value, &appValue);
    // Keys are compared after conversion: should two of them give the same app text, the later
    // value replaces the earlier.
    obj->errInfo[std::move(appKey)] = std::move(appValue);
  }
  return true;
}

// The level is assigned as it is, without the widening that ids and counts get elsewhere.
bool ToTagUserLevelObj(const meetingmanager::UserLevel& record, tagUserLevelObj* obj) {
  if (obj == nullptr) return false;
  ToTagRespondInfoObj(record, &obj->rep);
  obj->userLevel = record.userLevel;
  return true;
}

bool ToTagRemindMessageObj(const meetingmanager::RemindMessage& record, tagRemindMessageObj* obj) {
  if (obj == nullptr) return false;
  ToTagRespondInfoObj(record, &obj->rep);
  ToAppString(record.resMessage, &obj->resMessage);
  ToAppString(record.remindInfo, &obj->remindInfo);
  ToAppString(record.telephone, &obj->telephone);
  return true;
}

// Ids are widened without sign and the remaining fields converted as texts, userLevel included,
// which is a text here. The record's password lands in userPwd.
bool ToTagUserInfoObj(const meetingmanager::UserInfo& record, tagUserInfoObj* obj) {
  if (obj == nullptr) return false;
  obj->userId = Unsigned(record.userId);
  obj->companyId = Unsigned(record.companyId);
  ToTagRespondInfoObj(record, &obj->rep);
  ToAppString(record.userName, &obj->userName);
  ToAppString(record.password, &obj->userPwd);
  ToAppString(record.userLevel, &obj->userLevel);
  ToAppString(record.telephone, &obj->telephone);
  ToAppString(record.mobile, &obj->mobile);
  ToAppString(record.sex, &obj->sex);
  ToAppString(record.email, &obj->email);
  ToAppString(record.displayName, &obj->displayName);
  ToAppString(record.address, &obj->address);
  ToAppString(record.depName, &obj->depName);
  return true;
}

bool ToTagDemoRoomInfoObj(const meetingmanager::DemoRoomInfo& record, tagDemoRoomInfoObj* obj) {
  if (obj == nullptr) return false;
  obj->roomId = Unsigned(record.roomId);
  ToTagRespondInfoObj(record, &obj->rep);
  ToAppString(record.password, &obj->roomPwd);
  return true;
}

// Fills one room and no reply code, because a room is only part of a reply: the list and detail
// converters take the code from the record around it.
bool ToTagRoomInfoObj(const meetingmanager::RoomInfo& record, TagRoomInfoObj* obj) {
  if (obj == nullptr) return false;
  obj->roomId = Unsigned(record.roomId);
  obj->curUserCount = Unsigned(record.curUserCount);
  obj->maxUserCount = Unsigned(record.maxUserCount);
  obj->userId = Unsigned(record.userId);
  ToAppString(record.roomName, &obj->roomName);
  return true;
}

bool ToTagRoomListObj(const meetingmanager::RoomList& record, tagRoomListObj* obj) {
  if (obj == nullptr) return false;
  obj->totalCount = Unsigned(record.totalCount);
  ToTagRespondInfoObj(record, &obj->rep);
  // The list is the reply's rooms alone, not an addition to an earlier one.
  obj->roomList.clear();
  // The element converter is passed as a function, so it must take the record by const reference
  // and the target by pointer, in that order.
  AppendAll(record.roomList, &obj->roomList, ToTagRoomInfoObj);
  return true;
}

bool ToTagRoomDetailInfoObj(const meetingmanager::RoomDetailInfo& record, tagRoomDetailInfoObj* obj) {
  if (obj == nullptr) return false;
  obj->verifyMode = Unsigned(record.verifyMode);
  obj->ifChairPwd = Unsigned(record.ifChairPwd);
  obj->ifRoomPwd = Unsigned(record.ifRoomPwd);
  ToTagRespondInfoObj(record, &obj->rep);
  // The room is a member of its own in this record, while the code and message are read from the
  // record itself.
  ToTagRoomInfoObj(record.room, &obj->info);
  ToAppString(record.regUserAttendURL, &obj->regUserAttendURL);
  ToAppString(record.nonRegUserAttendURL, &obj->nonRegUserAttendURL);
  ToAppString(record.userRight, &obj->userRight);
  return true;
}

bool ToTagPaasAuthInfoObj(const meetingmanager::PaasAuthInfo& record, tagPaasAuthInfoObj* obj) {
  if (obj == nullptr) return false;
  ToTagRespondInfoObj(record, &obj->rep);
  ToAppString(record.appId, &obj->appId);
  ToAppString(record.token, &obj->token);
  // Entries are added to the map or replace those with the same key; other entries already in the
  // target stay. Only the name is converted, the group is assigned unchanged.
  for (const auto& [name, group] : record.terminalInfo) {
    std::string key;
    ToAppString(name, &key);
    obj->terminalInfo[std::move(key)] = group;
  }
  return true;
}

bool ToTagRoomSampleInfoObj(const meetingmanager::RoomSampleInfo& record, tagRoomSampleInfoObj* obj) {
  if (obj == nullptr) return false;
  obj->roomId = Unsigned(record.roomId);
  obj->companyId = Unsigned(record.companyId);
  ToTagRespondInfoObj(record, &obj->rep);
  ToAppString(record.roomName, &obj->roomName);
  ToAppString(record.roomDesc, &obj->roomDesc);
  return true;
}

// Both names go through the short conversion and are held to 255 bytes each; displayName becomes
// nickName.
bool ToTagInstantUserInfoObj(const meetingmanager::InstantUserInfo& record, tagInstantUserInfoObj* obj) {
  if (obj == nullptr) return false;
  ToAppShortWideString(record.userName, &obj->userName);
  ToAppShortWideString(record.displayName, &obj->nickName);
  return true;
}

bool ToTagInstantRoomInfoObj(const meetingmanager::InstantRoomInfo& record, tagInstantRoomInfoObj* obj) {
  if (obj == nullptr) return false;
  ToAppString(record.meetingName, &obj->meetingName);
  ToAppString(record.inviteCode, &obj->inviteCode);
  obj->creatorId = Unsigned(record.creatorId);
  obj->verifyMode = Unsigned(record.verifyMode);
  obj->maxUserCount = Unsigned(record.maxUserCount);
  obj->meetingTemplate = Unsigned(record.meetingTemplate);
  // Assigned directly, so the field types alone decide the conversion, unlike the numbers around
  // it.
  obj->roomId = record.roomId;
  obj->meetingCreateTime = Unsigned(record.createTime);
  // Users are added after those already in the target, so a fresh object is needed to get this
  // room's users alone.
  AppendAll(record.userInfos, &obj->userInfoList, ToTagInstantUserInfoObj);
  return true;
}

bool ToTagInstantRoomDetailInfoObj(const meetingmanager::InstantRoomDetailInfo& record,
                                   tagInstantRoomDetailInfoObj* obj) {
  if (obj == nullptr) return false;
  ToTagRespondInfoObj(record, &obj->rep);
  // The same record serves twice: once for its code and message, once for the room's own fields.
  ToTagInstantRoomInfoObj(record, &obj->info);
  return true;
}

bool ToTagInstantRoomListObj(const meetingmanager::InstantRoomList& record, tagInstantRoomListObj* obj) {
  if (obj == nullptr) return false;
  ToTagRespondInfoObj(record, &obj->rep);
  obj->totalCount = Unsigned(record.totalCount);
  AppendAll(record.roomList, &obj->roomList, ToTagInstantRoomInfoObj);
  return true;
}

// Shared by the online list and the paged list, so a change here shows in both.
bool ToTagOnlineUserInfoObj(const meetingmanager::OnlineUserInfo& record, tagOnlineUserInfoObj* obj) {
  if (obj == nullptr) return false;
  ToAppShortWideString(record.userName, &obj->name);
  ToAppShortWideString(record.displayName, &obj->nickname);
  ToAppShortWideString(record.depName, &obj->depName);
  obj->ID = Unsigned(record.userId);
  obj->deptId = Unsigned(record.depId);
  obj->typeFlag = Unsigned(record.typeFlag);
  // The cast wraps modulo 2^32: a status of -1 would become 4294967295.
  obj->status = static_cast<uint32_t>(record.status);
  return true;
}

bool ToTagOnlineUserListObj(const meetingmanager::OnlineUserList& record, tagOnlineUserListObj* obj) {
  if (obj == nullptr) return false;
  ToTagRespondInfoObj(record, &obj->rep);
  AppendAll(record.userList, &obj->userList, ToTagOnlineUserInfoObj);
  return true;
}

bool ToTagGroupInfoObj(const meetingmanager::GroupInfo& record, tagGroupInfoObj* obj) {
  if (obj == nullptr) return false;
  obj->ID = record.id;
  ToAppShortWideString(record.name, &obj->name);
  obj->type = static_cast<uint32_t>(record.type);
  obj->count = Unsigned(record.userNum);
  return true;
}

bool ToTagGroupListObj(const meetingmanager::GroupList& record, tagGroupListObj* obj) {
  if (obj == nullptr) return false;
  obj->totalCount = Unsigned(record.totalCount);
  ToTagRespondInfoObj(record, &obj->rep);
  AppendAll(record.groupList, &obj->groupList, ToTagGroupInfoObj);
  return true;
}

// Converts one department without its subdepartments; ToTagDeptNodeObj calls it for each node of
// the tree.
bool ToTagDeptInfoObj(const meetingmanager::DeptNode& record, tagDeptInfoObj* obj) {
  if (obj == nullptr) return false;
  obj->ID = Unsigned(record.depId);
  obj->parent_id = Unsigned(record.parentDepId);
  ToAppShortWideString(record.depName, &obj->name);
  return true;
}

// Each step takes one node from the end of the list, converts its data, adds empty children to the
// target and records each child with its source. The record must stay unchanged during the walk,
// since the list holds pointers into it.
bool ToTagDeptNodeObj(const meetingmanager::DeptNode& record, tagDeptNodeObj* obj) {
  if (obj == nullptr) return false;
  // Depth first with a list of its own: a reply's tree may be deeper than
  // the call stack allows.
  std::vector<std::pair<const meetingmanager::DeptNode*, tagDeptNodeObj*>> pending{{&record, obj}};
  while (!pending.empty()) {
    // Copied out, not referenced: the next line destroys the list's last entry.
    const auto [from, to] = pending.back();
    pending.pop_back();
    ToTagDeptInfoObj(*from, &to->data);
    // The node's new children are all in place before any is recorded, so
    // the recorded addresses stay valid; the first is converted first.
    const size_t base = to->children.size();
    // Children already in the target are kept and the new ones follow them: with 2 present and 3
    // in the record, the new ones take places 2 to 4.
    const size_t count = from->subDepartments.size();
    to->children.resize(base + count);
    // Recorded from last to first because the list is emptied from its end: for three children the
    // order is 2, 1, 0, and child 0 is taken next.
    for (size_t i = count; i-- > 0;) pending.emplace_back(&from->subDepartments[i], &to->children[base + i]);
  }
  return true;
}

// The root is converted even when it has no subdepartments, so its own id and name are filled in
// either way.
bool ToTagDeptListObj(const meetingmanager::DeptList& record, tagDeptListObj* obj) {
  if (obj == nullptr) return false;
  obj->totalCount = Unsigned(record.totalCount);
  ToTagRespondInfoObj(record, &obj->rep);
  obj->totalUserCount = Unsigned(record.totalUserCount);
  ToTagDeptNodeObj(record.root, &obj->root);
  return true;
}

// Holds one page of users. The page number, page size and total are copied from the record and not
// checked against the number of users in it.
bool ToTagPageUserListObj(const meetingmanager::PageUserList& record, tagPageUserListObj* obj) {
  if (obj == nullptr) return false;
  obj->currentPage = Unsigned(record.currentPage);
  obj->pageSize = Unsigned(record.pageSize);
  obj->totalRowsAmount = Unsigned(record.totalRowsAmount);
  ToTagRespondInfoObj(record, &obj->rep);
  AppendAll(record.userList, &obj->userList, ToTagOnlineUserInfoObj);
  return true;
}

}  // namespace bridge

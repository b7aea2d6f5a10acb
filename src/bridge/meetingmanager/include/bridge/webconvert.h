#pragma once
// The web API's reply records into the app's reply objects: one converter
// per record, named after the object it fills.
//
// Each takes the record (read only) and the object to fill, fills the
// object in place (nested objects included) and answers true; a missing
// object answers false and nothing is done.
// - The record's 32-bit numbers are unsigned and widen without sign (a room
//   id of 3000000000 stays positive); the result code and the transport
//   code are signed, so -1 stays -1.
// - UTF-8 texts go through ToAppString: an empty or malformed text leaves
//   the object's text as it was.
// - Wide texts (names of instant-meeting users, contacts, groups and
//   departments) go through ToAppShortWideString, which also writes an
//   empty result.
// - Lists get one new element per record element, in order, appended to
//   what the list holds; only ToTagRoomListObj empties its list first.
#include <string>

#include "bridge/webcontacts.h"
#include "bridge/webobjects.h"
#include "meetingmanager/respondinfo.h"

namespace bridge {

// The wide text up to its first NUL as UTF-8 of at most 255 bytes, cut
// after the last whole character that fits; a character UTF-8 cannot hold
// ends it there. The result replaces *out even when empty. False only when
// out is missing.
bool ToAppShortWideString(const std::wstring& text, std::string* out);

// Account and rooms.
bool ToTagRespondInfoObj(const meetingmanager::RespondInfo& record, tagRespondInfoObj* obj);
// errInfo is emptied first, then one entry per record entry.
bool ToTagRespondErrorInfoObj(const meetingmanager::RespondErrorInfo& record, tagRespondErrorInfoObj* obj);
bool ToTagUserLevelObj(const meetingmanager::UserLevel& record, tagUserLevelObj* obj);
bool ToTagRemindMessageObj(const meetingmanager::RemindMessage& record, tagRemindMessageObj* obj);
bool ToTagUserInfoObj(const meetingmanager::UserInfo& record, tagUserInfoObj* obj);
bool ToTagDemoRoomInfoObj(const meetingmanager::DemoRoomInfo& record, tagDemoRoomInfoObj* obj);
// nodeID and userRight are left as they are.
bool ToTagRoomInfoObj(const meetingmanager::RoomInfo& record, TagRoomInfoObj* obj);
bool ToTagRoomListObj(const meetingmanager::RoomList& record, tagRoomListObj* obj);
bool ToTagRoomDetailInfoObj(const meetingmanager::RoomDetailInfo& record, tagRoomDetailInfoObj* obj);
// terminalInfo is not emptied; an entry already present is replaced.
bool ToTagPaasAuthInfoObj(const meetingmanager::PaasAuthInfo& record, tagPaasAuthInfoObj* obj);
bool ToTagRoomSampleInfoObj(const meetingmanager::RoomSampleInfo& record, tagRoomSampleInfoObj* obj);

// Instant meetings, contacts, groups and departments.
// The record's user id has no place in the object.
bool ToTagInstantUserInfoObj(const meetingmanager::InstantUserInfo& record, tagInstantUserInfoObj* obj);
bool ToTagInstantRoomInfoObj(const meetingmanager::InstantRoomInfo& record, tagInstantRoomInfoObj* obj);
bool ToTagInstantRoomDetailInfoObj(const meetingmanager::InstantRoomDetailInfo& record,
                                   tagInstantRoomDetailInfoObj* obj);
bool ToTagInstantRoomListObj(const meetingmanager::InstantRoomList& record, tagInstantRoomListObj* obj);
bool ToTagOnlineUserInfoObj(const meetingmanager::OnlineUserInfo& record, tagOnlineUserInfoObj* obj);
bool ToTagOnlineUserListObj(const meetingmanager::OnlineUserList& record, tagOnlineUserListObj* obj);
// userList is left as it is.
bool ToTagGroupInfoObj(const meetingmanager::GroupInfo& record, tagGroupInfoObj* obj);
bool ToTagGroupListObj(const meetingmanager::GroupList& record, tagGroupListObj* obj);
// The node's own fields only.
bool ToTagDeptInfoObj(const meetingmanager::DeptNode& record, tagDeptInfoObj* obj);
// The node and its whole tree, depth first, in reply order at every level;
// as deep as the record is, without using the call stack for the depth.
bool ToTagDeptNodeObj(const meetingmanager::DeptNode& record, tagDeptNodeObj* obj);
bool ToTagDeptListObj(const meetingmanager::DeptList& record, tagDeptListObj* obj);
bool ToTagPageUserListObj(const meetingmanager::PageUserList& record, tagPageUserListObj* obj);

}  // namespace bridge

#pragma once
// Readers of the web API's JSON replies: one per record kind, each filling
// the record it is given in place from the whole reply text and returning it.
// They keep no state, so replies of different requests may be read on
// different threads at once.
//
// The outcome is the state of the record: an unreadable reply shows as
// nCode -1 where the kind says so ("mark"); otherwise the reading just ends
// with the fields read so far ("stop"), nCode keeping what the envelope check
// left (normally 1).
//
// Order of use for a typed record T: ParseRespondInfo(body, reply); when
// reply.nCode is 1, the kind's reader on the same body and record; otherwise,
// when the reply's root object has "ErrorInfo", ParseRespondErrorInfo on the
// request's error record. The token grant has no envelope.
#include <cstdint>
#include <string>
#include <string_view>

#include <rapidjson/fwd.h>

#include "meetingmanager/respondinfo.h"

namespace meetingmanager {

// Departments nested deeper than this below the root are not read: their
// node is kept, its "subDepartments" are not (bounds the reader's recursion
// and the tree's on hostile replies).
inline constexpr int kMaxDeptDepth = 512;

RespondInfo& ParseRespondInfo(const std::string& text, RespondInfo& info);
RespondErrorInfo& ParseRespondErrorInfo(const std::string& text, RespondErrorInfo& info);
RespondTokenInfo& ParseRespondTokenInfo(const std::string& text, RespondTokenInfo& info);
UserLevel& ParseUserLevel(const std::string& text, UserLevel& info);
RemindMessage& ParseRemindMessage(const std::string& text, RemindMessage& info);
RoomList& ParseRoomList(const std::string& text, RoomList& info);
RoomSampleInfo& ParseRoomSampleInfo(const std::string& text, RoomSampleInfo& info);
RoomDetailInfo& ParseRoomDetailInfo(const std::string& text, RoomDetailInfo& info);
DemoRoomInfo& ParseDemoRoomInfo(const std::string& text, DemoRoomInfo& info);
UserInfo& ParseUserInfo(const std::string& text, UserInfo& info);
BindInfo& ParseBindInfo(const std::string& text, BindInfo& info);
PaasAuthInfo& ParsePaasAuthInfo(const std::string& text, PaasAuthInfo& info);
InstantRoomDetailInfo& ParseInstantRoomDetailInfo(const std::string& text, InstantRoomDetailInfo& info);
InstantRoomList& ParseInstantRoomList(const std::string& text, InstantRoomList& info);
PageUserList& ParsePageUserList(const std::string& text, PageUserList& info);
// typeFlag goes into every user of the reply (kUserType*).
OnlineUserList& ParseOnlineUserList(const std::string& text, OnlineUserList& info, int32_t typeFlag);
GroupList& ParseGroupList(const std::string& text, GroupList& info);
DeptList& ParseDeptList(const std::string& text, DeptList& info);
// One department and, below it, its "subDepartments": a value that is not an
// object with "depId", "depName" and "parentDepId" leaves the node untouched.
DeptNode& ParseDeptNode(const rapidjson::Value& value, DeptNode& node);

// Whether the text parses to an object that has a member "ErrorInfo".
bool HasErrorInfo(const std::string& text);

// UTF-8 to wide text, whole (no length limit). Bytes that are not UTF-8
// become U+FFFD. A null pointer does nothing.
void Utf8ToWideString(const char* text, std::wstring* out);
void Utf8ToWideString(std::string_view text, std::wstring* out);

// The JSON text with the string values of secret members (names holding
// "password", "pwd", "token" or "secret", any case) replaced by "***", for
// log lines. Text that is not JSON is scanned the same way; it is never
// parsed into a tree.
std::string MaskJsonSecrets(std::string_view text);

}  // namespace meetingmanager

#pragma once
// Paths and bodies of the web-API requests, built from the caller's values.
//
// Form bodies are made from name-value pairs whose values are URL-encoded one
// by one, so a value holding "&", "=", "+" or non-ASCII text reaches the
// service whole; the text is never split again on the way out. No body is cut
// to a fixed buffer size.
#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace meetingmanager {

// What a formatting function fills for one request operation. A function sets
// only the fields it names; callers start from an empty record.
struct RequestContent {
  std::string path;    // path suffix or query text appended to the interface URL
  std::string params;  // form body: name=value pairs joined by "&"
  std::string json;    // JSON body
  int32_t id = 0;      // group id of the group-member operations
};

// Percent-encodes every byte but the unreserved ASCII letters, digits and
// "-._~" (a blank becomes "%20", "+" becomes "%2B").
std::string UrlEncode(std::string_view text);

// "n1=v1&n2=v2..." with every value URL-encoded; names are fixed ASCII words.
std::string FormBody(const std::vector<std::pair<std::string_view, std::string>>& fields);

// type 0: mobile; type 1: mobile and contentTemplate=password; any other type:
// empty params.
RequestContent& FormatQueryMobileCodeBody(RequestContent& out, const std::string& mobile, int type);
// path copied unchanged; params code=...
RequestContent& FormatCheckMobileCodeBody(RequestContent& out, const std::string& path, const std::string& code);
// agentCode is the channel code of the configuration file.
RequestContent& FormatRegUserBody(RequestContent& out, const std::string& userName, const std::string& password,
                                  const std::string& displayName, const std::string& mobile,
                                  const std::string& companyName);
RequestContent& FormatRegUserV2Body(RequestContent& out, const std::string& mobile, const std::string& verifyCode,
                                    const std::string& displayName, const std::string& companyName);
// grantType "password" or "password_encrypt".
RequestContent& FormatAccessUserBody(RequestContent& out, const std::string& grantType, const std::string& userName,
                                     const std::string& password);
// kind 0 "third_party_qq", 1 "third_party_wx"; any other kind leaves out as it was.
RequestContent& FormatAccessUserThirdPartyBody(RequestContent& out, uint32_t kind, const std::string& userName,
                                               const std::string& password);
RequestContent& FormatRefreshTokenBody(RequestContent& out, const std::string& refreshToken);
// path: the user id in decimal, without a leading "/".
RequestContent& FormatBindUserBody(RequestContent& out, int userId, const std::string& bindingValue, int bindingType,
                                   const std::string& thirdPartyToken);
// Fields go out as sex, tel, mobile, email, nickName, address.
RequestContent& FormatEditUserInfoBody(RequestContent& out, const std::string& path, int sex,
                                       const std::string& nickName, const std::string& tel, const std::string& mobile,
                                       const std::string& email, const std::string& address);
RequestContent& FormatQueryMeetingRoomPageBody(RequestContent& out, const std::string& roomName, int curPage,
                                               int pageSize);
RequestContent& FormatCreateMeetingRoomBody(RequestContent& out, const std::string& roomName, int verifyMode,
                                            int maxUserCount, int ifRoomPwd, const std::string& password,
                                            int ifChairPwd, const std::string& chairPassword);
RequestContent& FormatEditMeetingRoomBody(RequestContent& out, int roomId, const std::string& roomName,
                                          int verifyMode, int maxUserCount, int ifRoomPwd,
                                          const std::string& password, int ifChairPwd,
                                          const std::string& chairPassword);
RequestContent& FormatRemoveMeetingRoomBody(RequestContent& out, int roomId);
RequestContent& FormatQueryMeetingRoomInfoBody(RequestContent& out, int roomId);
// "?userId=<id>"
std::string FormatQueryAnonymousPaasAuthInfoBody(int userId);
// JSON object: meetingName, verifyMode always; userList, maxUserCount,
// meetingTemplate, password, chairPassword when set.
RequestContent& FormatCreateInstantMeetingBody(RequestContent& out, const std::string& meetingName, int verifyMode,
                                               const std::vector<uint32_t>& userList, int maxUserCount,
                                               int meetingTemplate, const std::string& password,
                                               const std::string& chairPassword);
// JSON array of the ids; "[]" for none.
RequestContent& FormatAddInstantMeetingUserBody(RequestContent& out, const std::vector<uint32_t>& userIds);
// 1 "?type=Collection", 2 "?type=Group", 3 "?type=External", else empty.
std::string FormatQueryGroupTypeBody(int type);
// "/<groupId>/users"
std::string FormatQueryGroupUserBody(int groupId);
// "?currentPage=<n>&pageSize=<n>"
std::string FormatQueryCompanyUserPageBody(int64_t currentPage, int64_t pageSize);
// JSON object: userIds and name when set, type always.
RequestContent& FormatCreateUserGroupBody(RequestContent& out, const std::string& name,
                                          const std::vector<uint32_t>& userIds, const std::string& type);
// id = groupId; JSON object: userIds and name when set ("{}" with neither).
RequestContent& FormatModifyUserGroupBody(RequestContent& out, int groupId, const std::string& name,
                                          const std::vector<uint32_t>& userIds);
// id = groupId; "[7,9]" in unsigned decimal, empty text for no ids.
RequestContent& FormatAddGroupUserBody(RequestContent& out, int groupId, const std::vector<uint32_t>& userIds);
RequestContent& FormatRemoveGroupUserBody(RequestContent& out, int groupId, const std::vector<uint32_t>& userIds);

}  // namespace meetingmanager

#pragma once
// Typed reply records of the meeting-management web API. Every record except
// the token grant and the error details begins with its result
// (RespondInfo), followed by its own fields. Records are plain values that
// hold no references into the reply they were read from.
//
// Text fields hold the UTF-8 bytes of the reply's strings as received; wide
// fields (std::wstring, 32-bit characters) hold the same text as code points.
// A field that no reply key fills keeps its initial value: 0 or empty.
// Records compare equal when every field does.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace meetingmanager {

// The result of a request.
struct RespondInfo {
  int32_t nCode = 0;       // "resCode": 1 success; -1 the reply could not be read as expected
  std::string strMessage;  // "resMessage"

  friend bool operator==(const RespondInfo&, const RespondInfo&) = default;
};

// Details of a failed request, kept beside the typed record.
struct RespondErrorInfo {
  int32_t timedOut = 0;  // 1 when the transport's code is 28 (time-out); set by the request task
  int32_t curlCode = 0;  // the transport's code; set by the request task
  // Error details read from the reply; the first value of a key is kept.
  std::map<std::string, std::string> errInfo;

  friend bool operator==(const RespondErrorInfo&, const RespondErrorInfo&) = default;
};

// An OAuth token grant (no result envelope). An empty refresh_token marks a
// failed grant.
struct RespondTokenInfo {
  std::string access_token;
  std::string token_type;
  int64_t expires_in = 0;  // seconds, as sent
  std::string refresh_token;

  friend bool operator==(const RespondTokenInfo&, const RespondTokenInfo&) = default;
};

struct UserLevel : RespondInfo {
  uint8_t userLevel = 0;  // 255 when the reply has no usable level

  friend bool operator==(const UserLevel&, const UserLevel&) = default;
};

struct RemindMessage : RespondInfo {
  std::string resMessage;  // no reply key fills it
  std::string remindInfo;
  std::string telephone;

  friend bool operator==(const RemindMessage&, const RemindMessage&) = default;
};

// One room: element of RoomList, head of RoomDetailInfo.
struct RoomInfo {
  int32_t roomId = 0;
  std::string roomName;
  int32_t curUserCount = 0;
  int32_t maxUserCount = 0;
  int32_t userId = 0;  // 0 when absent

  friend bool operator==(const RoomInfo&, const RoomInfo&) = default;
};

struct RoomList : RespondInfo {
  std::vector<RoomInfo> roomList;  // in reply order
  int32_t totalCount = 0;

  friend bool operator==(const RoomList&, const RoomList&) = default;
};

struct RoomDetailInfo : RespondInfo {
  RoomInfo room;
  int32_t verifyMode = 0;  // decimal value of the reply's text
  int32_t ifChairPwd = 0;  // decimal value of the reply's text
  int32_t ifRoomPwd = 0;   // decimal value of the reply's text
  std::string regUserAttendURL;
  std::string nonRegUserAttendURL;
  std::string userRight;

  friend bool operator==(const RoomDetailInfo&, const RoomDetailInfo&) = default;
};

struct RoomSampleInfo : RespondInfo {
  int32_t roomId = 0;
  int32_t companyId = 0;  // 0 when absent
  std::string roomName;
  std::string roomDesc;

  friend bool operator==(const RoomSampleInfo&, const RoomSampleInfo&) = default;
};

struct DemoRoomInfo : RespondInfo {
  int32_t roomId = 0;
  std::string password;  // the demo room's password

  friend bool operator==(const DemoRoomInfo&, const DemoRoomInfo&) = default;
};

struct UserInfo : RespondInfo {
  std::string userName;
  std::string password;
  std::string userLevel;
  int32_t userId = 0;
  std::string telephone;
  std::string mobile;
  std::string sex;
  std::string email;
  std::string displayName;
  int32_t companyId = 0;
  std::string address;
  std::string depName;

  friend bool operator==(const UserInfo&, const UserInfo&) = default;
};

struct BindItem {
  int32_t id = 0;
  int32_t bindType = 0;
  std::string bindingValue;
  std::string thirdPartyToken;

  friend bool operator==(const BindItem&, const BindItem&) = default;
};

struct BindInfo : RespondInfo {
  std::vector<BindItem> items;

  friend bool operator==(const BindInfo&, const BindInfo&) = default;
};

// Credentials for the service platform.
struct PaasAuthInfo : RespondInfo {
  std::string appId;
  std::string token;
  // Terminal-kind word -> its exclusion group number.
  std::map<std::string, int32_t> terminalInfo;

  friend bool operator==(const PaasAuthInfo&, const PaasAuthInfo&) = default;
};

struct InstantUserInfo {
  uint32_t userId = 0;
  std::wstring userName;
  std::wstring displayName;

  friend bool operator==(const InstantUserInfo&, const InstantUserInfo&) = default;
};

// An instant meeting.
struct InstantRoomInfo {
  std::string meetingName;
  uint32_t roomId = 0;
  uint32_t creatorId = 0;
  uint32_t verifyMode = 0;
  uint32_t maxUserCount = 0;
  uint32_t meetingTemplate = 0;
  int32_t createTime = 0;  // seconds since 1970 of the reply's local date and time
  std::string inviteCode;
  std::vector<InstantUserInfo> userInfos;

  friend bool operator==(const InstantRoomInfo&, const InstantRoomInfo&) = default;
};

struct InstantRoomDetailInfo : RespondInfo, InstantRoomInfo {
  friend bool operator==(const InstantRoomDetailInfo&, const InstantRoomDetailInfo&) = default;
};

struct InstantRoomList : RespondInfo {
  std::vector<InstantRoomInfo> roomList;
  int32_t totalCount = 0;  // no reply key fills it

  friend bool operator==(const InstantRoomList&, const InstantRoomList&) = default;
};

// Which list a user came from (OnlineUserInfo::typeFlag).
enum : int32_t {
  kUserTypeCollection = 1,
  kUserTypeGroup = 2,
  kUserTypeExternal = 4,
  kUserTypeDepartment = 8,
  kUserTypeCompanyPage = 16,
};

// A user in a contact list.
struct OnlineUserInfo {
  int32_t userId = 0;
  int32_t depId = 0;  // only in company pages; else 0
  std::wstring userName;
  std::wstring displayName;
  std::wstring depName;  // no reply key fills it
  int32_t typeFlag = 0;
  int32_t status = 0;  // 0 in replies

  friend bool operator==(const OnlineUserInfo&, const OnlineUserInfo&) = default;
};

struct OnlineUserList : RespondInfo {
  std::vector<OnlineUserInfo> userList;

  friend bool operator==(const OnlineUserList&, const OnlineUserList&) = default;
};

struct PageUserList : RespondInfo {
  int32_t currentPage = 0;
  int32_t pageSize = 0;
  int32_t totalRowsAmount = 0;
  std::vector<OnlineUserInfo> userList;

  friend bool operator==(const PageUserList&, const PageUserList&) = default;
};

// GroupInfo::type.
enum : int32_t {
  kGroupTypeUnknown = -1,  // a "type" word that is none of the three below
  kGroupTypeCollection = 0,
  kGroupTypeGroup = 1,
  kGroupTypeExternal = 2,
};

struct GroupInfo {
  int32_t id = 0;
  std::wstring name;
  int32_t type = 0;
  int32_t userNum = 0;           // 0 when absent
  std::vector<int32_t> userIds;  // empty in replies

  friend bool operator==(const GroupInfo&, const GroupInfo&) = default;
};

struct GroupList : RespondInfo {
  std::vector<GroupInfo> groupList;
  int32_t totalCount = 0;  // no reply key fills it

  friend bool operator==(const GroupList&, const GroupList&) = default;
};

struct DeptNode {
  int32_t depId = 0;
  std::wstring depName;
  int32_t parentDepId = 0;
  std::vector<DeptNode> subDepartments;  // in reply order

  friend bool operator==(const DeptNode&, const DeptNode&) = default;
};

struct DeptList : RespondInfo {
  DeptNode root;
  int32_t totalCount = 0;      // no reply key fills it
  int32_t totalUserCount = 0;  // no reply key fills it

  friend bool operator==(const DeptList&, const DeptList&) = default;
};

}  // namespace meetingmanager

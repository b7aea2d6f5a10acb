#pragma once
// The app's objects of the web API's instant meetings, company user lists,
// contact groups and department tree: replies (with the result rep, as in
// webobjects.h) and the three requests a screen fills for the client
// (tagCreateInstantRoomInfoObj, tagCreateGroupInfoObj, tagEditGroupInfoObj).
#include <cstdint>
#include <string>
#include <vector>

#include "bridge/webobjects.h"

namespace bridge {

// One invited user of an instant meeting.
struct tagInstantUserInfoObj {
  std::string userName;  // account name
  std::string nickName;  // display name
};

struct tagInstantRoomInfoObj {
  std::string meetingName;
  int64_t creatorId = 0;  // names the inviter
  int64_t verifyMode = 0;
  int64_t maxUserCount = 0;
  int64_t meetingTemplate = 0;
  uint64_t roomId = 0;
  int64_t meetingCreateTime = 0;  // seconds since 1970, 0 when the server gave none
  std::string inviteCode;         // invitees join with its number value as room id
  std::vector<tagInstantUserInfoObj> userInfoList;  // reply order
};

// Reply of creating an instant meeting.
struct tagInstantRoomDetailInfoObj {
  tagRespondInfoObj rep;
  tagInstantRoomInfoObj info;
};

// Request: create an instant meeting.
struct tagCreateInstantRoomInfoObj {
  std::string roomName;
  int32_t verifyMode = 0;
  int32_t maxUserCount = 0;
  int32_t meetingTemplate = 0;
  std::string password;       // empty for none
  std::string chairPassword;  // empty for none
  std::vector<int64_t> userList;  // user ids to invite; each is sent as a signed 32-bit id
};

struct tagInstantRoomListObj {
  tagRespondInfoObj rep;
  std::vector<tagInstantRoomInfoObj> roomList;  // reply order
  int64_t totalCount = 0;
};

// One user of the company as the contacts screens show it.
struct tagOnlineUserInfoObj {
  std::string name;      // account name
  std::string nickname;  // display name
  std::string depName;   // the user list replies carry none
  int64_t ID = 0;
  int64_t deptId = 0;    // only the company page reply gives it
  int64_t typeFlag = 0;  // 1 collection, 2 group, 4 external, 8 department, 16 company page
  uint64_t status = 0;   // 0 offline, 1 in a meeting, 2 online; set from presence
};

// The users of the collection group, of a group, the external contacts or
// a department.
struct tagOnlineUserListObj {
  tagRespondInfoObj rep;
  std::vector<tagOnlineUserInfoObj> userList;  // reply order
};

// One contact group of the user.
struct tagGroupInfoObj {
  int32_t ID = 0;
  std::string name;
  uint64_t type = 0;  // 0 collection (favourites), 1 group, 2 external
  int64_t count = 0;  // members the server reports
  std::vector<tagOnlineUserInfoObj> userList;  // filled by the screens after a group-users query
};

// Request: create a contact group.
struct tagCreateGroupInfoObj {
  std::string groupName;
  std::string type = "Group";     // "Group", or "Collection" for the favourites group
  std::vector<int64_t> userList;  // member ids, each sent as a signed 32-bit id
};

// Request: change a contact group.
struct tagEditGroupInfoObj {
  std::string groupName;
  int32_t groupID = 0;
  std::vector<int64_t> userList;  // member ids, each sent as a signed 32-bit id
};

struct tagGroupListObj {
  tagRespondInfoObj rep;
  std::vector<tagGroupInfoObj> groupList;  // reply order
  int64_t totalCount = 0;
};

struct tagDeptInfoObj {
  int64_t ID = 0;
  std::string name;
  int64_t parent_id = 0;
};

// One node of the department tree; it owns its sub-departments. A tree is
// as deep as the server's reply, so copying and destroying one walk it
// with a list of their own instead of the call stack.
struct tagDeptNodeObj {
  tagDeptInfoObj data;
  std::vector<tagDeptNodeObj> children;  // reply order

  tagDeptNodeObj() = default;
  tagDeptNodeObj(const tagDeptNodeObj& other);
  tagDeptNodeObj(tagDeptNodeObj&& other) noexcept = default;
  tagDeptNodeObj& operator=(const tagDeptNodeObj& other);
  tagDeptNodeObj& operator=(tagDeptNodeObj&& other) noexcept;
  ~tagDeptNodeObj();
};

// The whole department tree under the company's top department.
struct tagDeptListObj {
  tagRespondInfoObj rep;
  int64_t totalCount = 0;      // departments
  int64_t totalUserCount = 0;  // users
  tagDeptNodeObj root;
};

// One page of the company's users.
struct tagPageUserListObj {
  tagRespondInfoObj rep;
  std::vector<tagOnlineUserInfoObj> userList;  // reply order, each with typeFlag 16
  int64_t currentPage = 0;
  int64_t pageSize = 0;
  int64_t totalRowsAmount = 0;  // users on all pages together
};

}  // namespace bridge

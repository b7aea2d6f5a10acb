#pragma once
// The app's objects of the meeting-management web API's replies: the result
// every reply carries, the transport error details, the account and the
// room replies, and the open-id sign-in record a binding request sends.
//
// Plain values: one member per field, every text empty, every number 0,
// every nested object its own instance unless a member says otherwise.
// A reader tests rep.nCode for 1 before it trusts the other fields.
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace bridge {

// The result of one reply; alone it is the whole reply of the requests
// that carry nothing more (edits, removals, mobile codes, binding, group
// changes, adding users to an instant meeting).
struct tagRespondInfoObj {
  int64_t nCode = 0;       // 1 success, -1 unreadable reply, else the server's failure code
  std::string strMessage;  // shown when nCode is not 1
};

// Details of a failed request, fetched by task id after the failure.
struct tagRespondErrorInfoObj {
  int64_t curlCode = 0;                        // transport result code
  std::map<std::string, std::string> errInfo;  // e.g. "error", "error_description", "grant_wait_time"
};

struct tagUserLevelObj {
  tagRespondInfoObj rep;
  uint8_t userLevel = 0;  // 255 when the reply named none
};

struct tagRemindMessageObj {
  tagRespondInfoObj rep;
  std::string resMessage;
  std::string remindInfo;  // reminder to show to the user
  std::string telephone;   // service number that goes with it
};

// The signed-in user's profile.
struct tagUserInfoObj {
  tagRespondInfoObj rep;
  std::string userName;
  std::string userPwd;  // as the server returned it (empty for none)
  std::string userLevel;
  int64_t userId = 0;
  std::string telephone;
  std::string mobile;
  std::string sex;
  std::string email;
  std::string displayName;
  int64_t companyId = 0;
  std::string address;
  std::string depName;
};

struct tagDemoRoomInfoObj {
  tagRespondInfoObj rep;
  int64_t roomId = 0;
  std::string roomPwd;
};

// One meeting room as a list entry (also a private server's rooms, with
// their node id).
struct TagRoomInfoObj {
  int64_t roomId = 0;
  std::string roomName;
  int64_t curUserCount = 0;
  int64_t maxUserCount = 0;
  std::string nodeID = "1";  // the web API's rooms keep "1"
  std::string userRight;     // empty in the web API's lists
  int64_t userId = 0;

  // The same room entry: every field but userId is equal (a merge of room
  // lists adds only entries not yet present).
  friend bool operator==(const TagRoomInfoObj& a, const TagRoomInfoObj& b) {
    return a.roomId == b.roomId && a.roomName == b.roomName && a.curUserCount == b.curUserCount &&
           a.maxUserCount == b.maxUserCount && a.nodeID == b.nodeID && a.userRight == b.userRight;
  }
};

// The account's rooms, or the rooms it manages.
struct tagRoomListObj {
  tagRespondInfoObj rep;
  std::vector<TagRoomInfoObj> roomList;  // reply order
  int64_t totalCount = 0;
};

// A room's details; also the reply of creating and editing a room.
struct tagRoomDetailInfoObj {
  tagRespondInfoObj rep;
  TagRoomInfoObj info;
  int64_t verifyMode = 0;
  int64_t ifChairPwd = 0;  // non-zero: the room has a chair password
  int64_t ifRoomPwd = 0;   // non-zero: the room has a room password
  std::string regUserAttendURL;
  std::string nonRegUserAttendURL;
  std::string userRight;
};

// What the service-platform login needs.
struct tagPaasAuthInfoObj {
  tagRespondInfoObj rep;
  std::string appId;
  std::string token;
  std::map<std::string, int32_t> terminalInfo;  // terminal type name -> exclusion group
};

// A room looked up by number before an anonymous join.
struct tagRoomSampleInfoObj {
  tagRespondInfoObj rep;
  int64_t roomId = 0;
  int64_t companyId = 0;
  std::string roomName;
  std::string roomDesc;
};

// An open-id sign-in in progress, kept until the user binds the open id to
// an account.
struct BindInfoObj {
  std::string bindingToken;   // the outside provider's access token
  std::string bindingOpenId;  // the user's open id there
  uint64_t type = 0;          // the sign-in type (provider)
};

}  // namespace bridge

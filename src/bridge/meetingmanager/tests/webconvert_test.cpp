/*
 * Checks the converters that turn meetingmanager reply records into the bridge's tag objects,
 * without a server or an event loop. A builder fills a record with distinct values, passing its
 * narrow texts through a WebSpoil; WebRun converts it into an object, and a WebDescribe overload
 * flattens that object into an ordered list of names and values. The list is compared with
 * literals in one static case table shared by two tests, so a swapped, dropped or sign-changed
 * field shows up by name. The other tests convert directly and cover result codes, null targets,
 * growing and replaced lists, the 255-byte name limit and a very deep department tree.
 */
#include <gtest/gtest.h>

#include <climits>
#include <iterator>
#include <map>
#include <cstdint>
#include <functional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "bridge/webconvert.h"

namespace bridge {
namespace {

namespace mm = meetingmanager;

// Field name and value, as text, in a fixed order.
using WebFields = std::vector<std::pair<std::string, std::string>>;

// Collects fields through chained calls such as l("a", 1)("b", 2), each of which returns the same
// list. Order matters, because the finished vectors are compared element by element.
struct WebFieldList {
  WebFields fields;
  WebFieldList& operator()(const std::string& name, const std::string& value) {
    fields.emplace_back(name, value);
    return *this;
  }
  // Takes numbers only, so std::string values go to the overload above. The number is printed in
  // its own type: an id held as 3000000001 gives "3000000001", while one that was sign-extended on
  // the way would give "-1294967295" and fail the comparison.
  template <typename T>
    requires std::is_arithmetic_v<T>
  WebFieldList& operator()(const std::string& name, T value) {
    fields.emplace_back(name, std::to_string(value));
    return *this;
  }
};

// What a record's UTF-8 texts become in a second conversion: the text as
// sent, or one that must leave the object's text as it was.
using WebSpoil = std::string (*)(const std::string&);
// Also serves as the marker for "no second conversion": WebRun compares its argument with this
// function's address.
std::string WebAsSent(const std::string& text) { return text; }
// Empties the text while the numbers stay the same, so a refilled object differs only if an empty
// text overwrote a filled one.
std::string WebEmptied(const std::string&) { return ""; }
// The byte C0 never occurs in valid UTF-8, so the whole text is malformed although its beginning
// is readable.
std::string WebMalformed(const std::string& text) { return text + "\xC0"; }
// The string is built with an explicit length because a plain "\0" literal would convert to an
// empty string and add nothing. The result has text after its first byte but reads as empty to
// code that stops at NUL.
std::string WebZeroLed(const std::string& text) { return std::string(1, '\0') + text; }

// A record's 32-bit field holding an unsigned value past 2^31.
int32_t WebBig(uint32_t value) { return static_cast<int32_t>(value); }

// ---- records filled with distinct values ----

mm::RespondInfo WebRespondRecord(WebSpoil t) {
  // The result code is negative here, so the case table also sees a sign pass through the plain
  // result conversion.
  mm::RespondInfo r;
  r.nCode = -1;
  r.strMessage = t("unreadable");
  return r;
}

// Each builder gives neighbouring fields different values, so two fields exchanged by a converter
// cannot cancel out in the comparison.
mm::UserLevel WebUserLevelRecord(WebSpoil t) {
  mm::UserLevel r;
  r.nCode = 1;
  r.strMessage = t("level ok");
  r.userLevel = 255;
  return r;
}

mm::RemindMessage WebRemindRecord(WebSpoil t) {
  mm::RemindMessage r;
  r.nCode = 2;
  r.strMessage = t("remind ok");
  r.resMessage = t("record message");
  r.remindInfo = t("Renew soon");
  r.telephone = t("+86 400 000");
  return r;
}

// Both ids lie past 2^31 and are therefore negative in the record: 3000000001 is stored as
// -1294967295. The case table expects the unsigned reading back. The display name carries a
// non-ASCII character to show that valid multi-byte text passes unchanged.
mm::UserInfo WebUserInfoRecord(WebSpoil t) {
  mm::UserInfo r;
  r.nCode = 3;
  r.strMessage = t("user ok");
  r.userName = t("alice");
  r.password = t("pw-1");
  r.userLevel = t("lvl-3");
  r.userId = WebBig(3000000001u);
  r.telephone = t("010-1");
  r.mobile = t("139");
  r.sex = t("female");
  r.email = t("a@example.org");
  r.displayName = t("Alice \xE5\xBC\xA0");
  r.companyId = WebBig(3000000002u);
  r.address = t("1 Road");
  r.depName = t("R&D");
  return r;
}

// The password arrives in the object under another name, roomPwd, and the expected list uses that
// name.
mm::DemoRoomInfo WebDemoRecord(WebSpoil t) {
  mm::DemoRoomInfo r;
  r.nCode = 4;
  r.strMessage = t("demo ok");
  r.roomId = WebBig(3000000003u);
  r.password = t("demo-pw");
  return r;
}

// The rooms are filled by position: id, name, current users, maximum users, user id. In the first
// room all four numbers lie past 2^31, so each of them must be widened as unsigned; the second
// holds small values.
mm::RoomList WebRoomListRecord(WebSpoil t) {
  mm::RoomList r;
  r.nCode = 5;
  r.strMessage = t("rooms ok");
  r.totalCount = WebBig(3000000004u);
  r.roomList = {{WebBig(3000000005u), t("Room A"), WebBig(3000000006u), WebBig(3000000007u), WebBig(3000000008u)},
                {11, t("Room B"), 12, 13, 14}};
  return r;
}

// The right "chair" belongs to the reply, not to the room inside it. The table expects it in the
// outer userRight and an empty info.userRight, which catches a converter that puts it in the wrong
// place.
mm::RoomDetailInfo WebRoomDetailRecord(WebSpoil t) {
  mm::RoomDetailInfo r;
  r.nCode = 6;
  r.strMessage = t("detail ok");
  r.room = {21, t("Detail"), 22, 23, 24};
  r.verifyMode = WebBig(3000000009u);
  r.ifChairPwd = 25;
  r.ifRoomPwd = 26;
  r.regUserAttendURL = t("https://x/reg");
  r.nonRegUserAttendURL = t("https://x/guest");
  r.userRight = t("chair");
  return r;
}

// The table keys do not pass through the spoil, and -5 shows that group values keep their sign,
// unlike the ids that are read as unsigned.
mm::PaasAuthInfo WebPaasRecord(WebSpoil t) {
  mm::PaasAuthInfo r;
  r.nCode = 7;
  r.strMessage = t("paas ok");
  r.appId = t("app-7");
  r.token = t("tok-7");
  r.terminalInfo = {{"D1", 3}, {"iOS", 2}, {"Neg", -5}};
  return r;
}

// Only the room id is past 2^31; the company id is small, so the two cannot be confused.
mm::RoomSampleInfo WebSampleRecord(WebSpoil t) {
  mm::RoomSampleInfo r;
  r.nCode = 8;
  r.strMessage = t("sample ok");
  r.roomId = WebBig(3000000010u);
  r.companyId = 31;
  r.roomName = t("Sample");
  r.roomDesc = t("Desc");
  return r;
}

// The ids are assigned without WebBig and are still expected back as 3000000011 and 3000000012.
// User names are wide strings that bypass the spoil; U+674E must come out as the bytes E6 9D 8E.
// The second user has no user name, only a display name.
mm::InstantRoomInfo WebInstantMeeting(WebSpoil t) {
  mm::InstantRoomInfo m;
  m.meetingName = t("Quick");
  m.roomId = 3000000011u;
  m.creatorId = 3000000012u;
  m.verifyMode = 41;
  m.maxUserCount = 42;
  m.meetingTemplate = 43;
  m.createTime = 1700000000;
  m.inviteCode = t("884422");
  m.userInfos = {{7, L"bob", L"Bob \x674E"}, {8, L"", L"Carol"}};
  return m;
}

// The cast assigns just the InstantRoomInfo part, so the result code and message set before it
// survive; the table expects 9 and "instant ok".
mm::InstantRoomDetailInfo WebInstantDetailRecord(WebSpoil t) {
  mm::InstantRoomDetailInfo r;
  r.nCode = 9;
  r.strMessage = t("instant ok");
  static_cast<mm::InstantRoomInfo&>(r) = WebInstantMeeting(t);
  return r;
}

// The second meeting starts from defaults and gets only a name and an id. Its other expected
// values are zeros and empty texts, which shows that nothing leaks over from the first meeting.
mm::InstantRoomList WebInstantListRecord(WebSpoil t) {
  mm::InstantRoomList r;
  r.nCode = 10;
  r.strMessage = t("instants ok");
  r.totalCount = 51;
  r.roomList = {WebInstantMeeting(t), {}};
  r.roomList[1].meetingName = t("Second");
  r.roomList[1].roomId = 52;
  return r;
}

// Filled by position: user id, department id, user name, display name, department name, type,
// status. The two type constants are expected as 2 and 8 in typeFlag.
mm::OnlineUserList WebOnlineListRecord(WebSpoil t) {
  mm::OnlineUserList r;
  r.nCode = 11;
  r.strMessage = t("users ok");
  r.userList = {{WebBig(3000000013u), 0, L"dave", L"Dave", L"", mm::kUserTypeGroup, 0},
                {61, 62, L"eve", L"Eve", L"Ops", mm::kUserTypeDepartment, 3}};
  return r;
}

// The first group lists two member ids but states a count of 73. The table expects count 73 and an
// empty userList, so the count is taken from its own field and the ids produce no member objects.
mm::GroupList WebGroupListRecord(WebSpoil t) {
  mm::GroupList r;
  r.nCode = 12;
  r.strMessage = t("groups ok");
  r.totalCount = 71;
  r.groupList = {{72, L"Friends", mm::kGroupTypeGroup, 73, {1, 2}}, {74, L"Fav", mm::kGroupTypeCollection, 0, {}}};
  return r;
}

// Three levels: 83 holds 84 and 85, and 84 holds 86. Two children at one level and a grandchild
// let the description check both sibling order and nesting.
mm::DeptList WebDeptListRecord(WebSpoil t) {
  mm::DeptList r;
  r.nCode = 13;
  r.strMessage = t("depts ok");
  r.totalCount = 81;
  r.totalUserCount = 82;
  r.root = {83, L"Company", 0, {{84, L"Sales", 83, {{86, L"East", 84, {}}}}, {85, L"Tech", 83, {}}}};
  return r;
}

// The total row count is past 2^31 while page number and size are small. The user type constant is
// expected as 16.
mm::PageUserList WebPageRecord(WebSpoil t) {
  mm::PageUserList r;
  r.nCode = 14;
  r.strMessage = t("page ok");
  r.currentPage = 91;
  r.pageSize = 92;
  r.totalRowsAmount = WebBig(3000000014u);
  r.userList = {{93, 94, L"fay", L"Fay", L"", mm::kUserTypeCompanyPage, 0}};
  return r;
}

// ---- objects as field lists ----

void WebAddRep(WebFieldList& l, const tagRespondInfoObj& rep) { l("rep.nCode", rep.nCode)("rep.strMessage", rep.strMessage); }

// The call chain returns a reference to the temporary list, so fields is copied out before the
// temporary ends with the full expression.
WebFields WebDescribe(const tagRespondInfoObj& o) { return WebFieldList{}("nCode", o.nCode)("strMessage", o.strMessage).fields; }

// The reply's result goes first under the rep prefix, as in the other reply objects, and the
// expected lists must start the same way.
WebFields WebDescribe(const tagUserLevelObj& o) {
  WebFieldList l;
  WebAddRep(l, o.rep);
  return l("userLevel", o.userLevel).fields;
}

// Here resMessage and rep.strMessage are separate entries, so a converter that fills one from the
// other is caught.
WebFields WebDescribe(const tagRemindMessageObj& o) {
  WebFieldList l;
  WebAddRep(l, o.rep);
  return l("resMessage", o.resMessage)("remindInfo", o.remindInfo)("telephone", o.telephone).fields;
}

// The names are those of the object, so the record's password appears as userPwd.
WebFields WebDescribe(const tagUserInfoObj& o) {
  WebFieldList l;
  WebAddRep(l, o.rep);
  return l("userName", o.userName)("userPwd", o.userPwd)("userLevel", o.userLevel)("userId", o.userId)(
             "telephone", o.telephone)("mobile", o.mobile)("sex", o.sex)("email", o.email)("displayName",
                                                                                             o.displayName)(
             "companyId", o.companyId)("address", o.address)("depName", o.depName)
      .fields;
}

WebFields WebDescribe(const tagDemoRoomInfoObj& o) {
  WebFieldList l;
  WebAddRep(l, o.rep);
  return l("roomId", o.roomId)("roomPwd", o.roomPwd).fields;
}

// Serves both the room list and the room detail; the prefix in at tells the entries apart, for
// example "roomList0.roomId" and "info.roomId".
void WebAddRoom(WebFieldList& l, const std::string& at, const TagRoomInfoObj& r) {
  l(at + ".roomId", r.roomId)(at + ".roomName", r.roomName)(at + ".curUserCount", r.curUserCount)(
      at + ".maxUserCount", r.maxUserCount)(at + ".nodeID", r.nodeID)(at + ".userRight", r.userRight)(at + ".userId",
                                                                                                       r.userId);
}

// The size is written ahead of the elements, so a list of the wrong length is visible at once in a
// failure.
WebFields WebDescribe(const tagRoomListObj& o) {
  WebFieldList l;
  WebAddRep(l, o.rep);
  l("totalCount", o.totalCount)("roomList.size", o.roomList.size());
  for (size_t i = 0; i < o.roomList.size(); ++i) WebAddRoom(l, "roomList" + std::to_string(i), o.roomList[i]);
  return l.fields;
}

// userRight appears twice, once as "info.userRight" for the room and once without a prefix for the
// reply.
WebFields WebDescribe(const tagRoomDetailInfoObj& o) {
  WebFieldList l;
  WebAddRep(l, o.rep);
  WebAddRoom(l, "info", o.info);
  return l("verifyMode", o.verifyMode)("ifChairPwd", o.ifChairPwd)("ifRoomPwd", o.ifRoomPwd)(
             "regUserAttendURL", o.regUserAttendURL)("nonRegUserAttendURL", o.nonRegUserAttendURL)("userRight",
                                                                                                   o.userRight)
      .fields;
}

// The map is walked in key order, and upper case sorts before lower case: D1, Neg, iOS. The
// expected list must follow that order, not the order in which the record was filled.
WebFields WebDescribe(const tagPaasAuthInfoObj& o) {
  WebFieldList l;
  WebAddRep(l, o.rep);
  l("appId", o.appId)("token", o.token)("terminalInfo.size", o.terminalInfo.size());
  for (const auto& [key, group] : o.terminalInfo) l("terminalInfo." + key, group);
  return l.fields;
}

// All four values sit directly in the object, with no nested room and so no prefix.
WebFields WebDescribe(const tagRoomSampleInfoObj& o) {
  WebFieldList l;
  WebAddRep(l, o.rep);
  return l("roomId", o.roomId)("companyId", o.companyId)("roomName", o.roomName)("roomDesc", o.roomDesc).fields;
}

// Shared by the single meeting ("info") and the meeting list ("room0", "room1"). The user count
// comes before the users, which get a second index, as in "room0.user1.nickName".
void WebAddMeeting(WebFieldList& l, const std::string& at, const tagInstantRoomInfoObj& m) {
  l(at + ".meetingName", m.meetingName)(at + ".creatorId", m.creatorId)(at + ".verifyMode", m.verifyMode)(
      at + ".maxUserCount", m.maxUserCount)(at + ".meetingTemplate", m.meetingTemplate)(at + ".roomId", m.roomId)(
      at + ".meetingCreateTime", m.meetingCreateTime)(at + ".inviteCode", m.inviteCode)(at + ".userInfoList.size",
                                                                                          m.userInfoList.size());
  for (size_t i = 0; i < m.userInfoList.size(); ++i) {
    const std::string u = at + ".user" + std::to_string(i);
    l(u + ".userName", m.userInfoList[i].userName)(u + ".nickName", m.userInfoList[i].nickName);
  }
}

// The meeting is a member named info in the object, while in the record it is a base class; the
// prefix reflects the object's shape.
WebFields WebDescribe(const tagInstantRoomDetailInfoObj& o) {
  WebFieldList l;
  WebAddRep(l, o.rep);
  WebAddMeeting(l, "info", o.info);
  return l.fields;
}

// An element is prefixed "room" plus its index, which keeps it apart from the "roomList.size"
// entry.
WebFields WebDescribe(const tagInstantRoomListObj& o) {
  WebFieldList l;
  WebAddRep(l, o.rep);
  l("totalCount", o.totalCount)("roomList.size", o.roomList.size());
  for (size_t i = 0; i < o.roomList.size(); ++i) WebAddMeeting(l, "room" + std::to_string(i), o.roomList[i]);
  return l.fields;
}

// Used for the online list and for a page of users, whose elements have the same type.
void WebAddUsers(WebFieldList& l, const std::vector<tagOnlineUserInfoObj>& users) {
  l("userList.size", users.size());
  for (size_t i = 0; i < users.size(); ++i) {
    const tagOnlineUserInfoObj& u = users[i];
    const std::string at = "user" + std::to_string(i);
    l(at + ".name", u.name)(at + ".nickname", u.nickname)(at + ".depName", u.depName)(at + ".ID", u.ID)(
        at + ".deptId", u.deptId)(at + ".typeFlag", u.typeFlag)(at + ".status", u.status);
  }
}

WebFields WebDescribe(const tagOnlineUserListObj& o) {
  WebFieldList l;
  WebAddRep(l, o.rep);
  WebAddUsers(l, o.userList);
  return l.fields;
}

// The members are described by their number alone, which is enough because the table expects no
// members at all.
WebFields WebDescribe(const tagGroupListObj& o) {
  WebFieldList l;
  WebAddRep(l, o.rep);
  l("totalCount", o.totalCount)("groupList.size", o.groupList.size());
  for (size_t i = 0; i < o.groupList.size(); ++i) {
    const tagGroupInfoObj& g = o.groupList[i];
    const std::string at = "group" + std::to_string(i);
    l(at + ".ID", g.ID)(at + ".name", g.name)(at + ".type", g.type)(at + ".count", g.count)(at + ".userList.size",
                                                                                            g.userList.size());
  }
  return l.fields;
}

// Depth first, each node named by its path of child indexes.
void WebAddDept(WebFieldList& l, const std::string& at, const tagDeptNodeObj& n) {
  // The child count is recorded before descending, so a missing or extra child shows at its
  // parent.
  l(at + ".ID", n.data.ID)(at + ".name", n.data.name)(at + ".parent_id", n.data.parent_id)(at + ".children",
                                                                                            n.children.size());
  // The path grows by one index per level, so department 86 becomes "root/0/0". The recursion goes
  // as deep as the tree, which suits the three levels of the table; the 100000-level test walks
  // its result with a loop instead.
  for (size_t i = 0; i < n.children.size(); ++i) WebAddDept(l, at + "/" + std::to_string(i), n.children[i]);
}

// totalCount and totalUserCount come from the reply and are not derived from the tree: 81 and 82
// are expected with only four departments.
WebFields WebDescribe(const tagDeptListObj& o) {
  WebFieldList l;
  WebAddRep(l, o.rep);
  l("totalCount", o.totalCount)("totalUserCount", o.totalUserCount);
  WebAddDept(l, "root", o.root);
  return l.fields;
}

// The paging numbers precede the users, and the users come through the same helper as the online
// list.
WebFields WebDescribe(const tagPageUserListObj& o) {
  WebFieldList l;
  WebAddRep(l, o.rep);
  l("currentPage", o.currentPage)("pageSize", o.pageSize)("totalRowsAmount", o.totalRowsAmount);
  WebAddUsers(l, o.userList);
  return l.fields;
}

// Converts the record as sent into a new object; with another spoil, then
// converts the spoiled record into the same object.
template <typename Record, typename Obj>
std::function<WebFields(WebSpoil)> WebRun(bool (*convert)(const Record&, Obj*), Record (*build)(WebSpoil)) {
  // The captured function pointers are copied, so the returned function can outlive this call and
  // be stored in the static table.
  return [=](WebSpoil again) {
    Obj obj;
    // The first conversion always uses the texts as sent and gives the object the values that a
    // second one might damage.
    EXPECT_TRUE(convert(build(WebAsSent), &obj));
    // With WebAsSent the object is converted once only. A second pass would double the lists that
    // grow and break their expected values.
    if (again != WebAsSent) {
      // The same object is used on purpose: its numbers are rewritten with equal values, so only a
      // text that was cleared or replaced can change the description. The conversion must still
      // report success.
      EXPECT_TRUE(convert(build(again), &obj));
    }
    // The object's type picks the WebDescribe overload, so a new object type needs an overload
    // before it can appear in the table.
    return WebDescribe(obj);
  };
}

// One converter with its record builder already bound, which lets converters of different types
// share one table.
struct WebConvertCase {
  const char* name;
  // Takes the spoil for the second conversion and returns the description of the resulting object.
  std::function<WebFields(WebSpoil)> run;
  // A second conversion leaves every field as the first gave it when its
  // texts cannot replace the object's (no list grows or is rebuilt).
  bool refill;
  // Must match in order as well as content, in the sequence that the WebDescribe overload writes.
  WebFields want;
};

// The expected values are literals, not computed from the records. Ids are written unsigned: a
// record value of -1294967295 appears as "3000000001". Some entries have no source in the record,
// such as nodeID "1" and an empty userRight in rooms. A case with a list or table is marked as not
// refillable, because a second conversion may rebuild or extend it.
const std::vector<WebConvertCase>& WebConvertCases() {
  static const std::vector<WebConvertCase> cases = {
      {"RespondInfo", WebRun(ToTagRespondInfoObj, WebRespondRecord), true, {{"nCode", "-1"}, {"strMessage", "unreadable"}}},
      {"UserLevel",
       WebRun(ToTagUserLevelObj, WebUserLevelRecord),
       true,
       {{"rep.nCode", "1"}, {"rep.strMessage", "level ok"}, {"userLevel", "255"}}},
      {"RemindMessage",
       WebRun(ToTagRemindMessageObj, WebRemindRecord),
       true,
       {{"rep.nCode", "2"},
        {"rep.strMessage", "remind ok"},
        {"resMessage", "record message"},
        {"remindInfo", "Renew soon"},
        {"telephone", "+86 400 000"}}},
      {"UserInfo",
       WebRun(ToTagUserInfoObj, WebUserInfoRecord),
       true,
       {{"rep.nCode", "3"},
        {"rep.strMessage", "user ok"},
        {"userName", "alice"},
        {"userPwd", "pw-1"},
        {"userLevel", "lvl-3"},
        {"userId", "3000000001"},
        {"telephone", "010-1"},
        {"mobile", "139"},
        {"sex", "female"},
        {"email", "a@example.org"},
        {"displayName", "Alice \xE5\xBC\xA0"},
        {"companyId", "3000000002"},
        {"address", "1 Road"},
        {"depName", "R&D"}}},
      {"DemoRoomInfo",
       WebRun(ToTagDemoRoomInfoObj, WebDemoRecord),
       true,
       {{"rep.nCode", "4"}, {"rep.strMessage", "demo ok"}, {"roomId", "3000000003"}, {"roomPwd", "demo-pw"}}},
      {"RoomList",
       WebRun(ToTagRoomListObj, WebRoomListRecord),
       false,
       {{"rep.nCode", "5"},
        {"rep.strMessage", "rooms ok"},
        {"totalCount", "3000000004"},
        {"roomList.size", "2"},
        {"roomList0.roomId", "3000000005"},
        {"roomList0.roomName", "Room A"},
        {"roomList0.curUserCount", "3000000006"},
        {"roomList0.maxUserCount", "3000000007"},
        {"roomList0.nodeID", "1"},
        {"roomList0.userRight", ""},
        {"roomList0.userId", "3000000008"},
        {"roomList1.roomId", "11"},
        {"roomList1.roomName", "Room B"},
        {"roomList1.curUserCount", "12"},
        {"roomList1.maxUserCount", "13"},
        {"roomList1.nodeID", "1"},
        {"roomList1.userRight", ""},
        {"roomList1.userId", "14"}}},
      {"RoomDetailInfo",
       WebRun(ToTagRoomDetailInfoObj, WebRoomDetailRecord),
       true,
       {{"rep.nCode", "6"},
        {"rep.strMessage", "detail ok"},
        {"info.roomId", "21"},
        {"info.roomName", "Detail"},
        {"info.curUserCount", "22"},
        {"info.maxUserCount", "23"},
        {"info.nodeID", "1"},
        {"info.userRight", ""},
        {"info.userId", "24"},
        {"verifyMode", "3000000009"},
        {"ifChairPwd", "25"},
        {"ifRoomPwd", "26"},
        {"regUserAttendURL", "https://x/reg"},
        {"nonRegUserAttendURL", "https://x/guest"},
        {"userRight", "chair"}}},
      {"PaasAuthInfo",
       WebRun(ToTagPaasAuthInfoObj, WebPaasRecord),
       false,
       {{"rep.nCode", "7"},
        {"rep.strMessage", "paas ok"},
        {"appId", "app-7"},
        {"token", "tok-7"},
        {"terminalInfo.size", "3"},
        {"terminalInfo.D1", "3"},
        {"terminalInfo.Neg", "-5"},
        {"terminalInfo.iOS", "2"}}},
      {"RoomSampleInfo",
       WebRun(ToTagRoomSampleInfoObj, WebSampleRecord),
       true,
       {{"rep.nCode", "8"},
        {"rep.strMessage", "sample ok"},
        {"roomId", "3000000010"},
        {"companyId", "31"},
        {"roomName", "Sample"},
        {"roomDesc", "Desc"}}},
      {"InstantRoomDetailInfo",
       WebRun(ToTagInstantRoomDetailInfoObj, WebInstantDetailRecord),
       false,
       {{"rep.nCode", "9"},
        {"rep.strMessage", "instant ok"},
        {"info.meetingName", "Quick"},
        {"info.creatorId", "3000000012"},
        {"info.verifyMode", "41"},
        {"info.maxUserCount", "42"},
        {"info.meetingTemplate", "43"},
        {"info.roomId", "3000000011"},
        {"info.meetingCreateTime", "1700000000"},
        {"info.inviteCode", "884422"},
        {"info.userInfoList.size", "2"},
        {"info.user0.userName", "bob"},
        {"info.user0.nickName", "Bob \xE6\x9D\x8E"},
        {"info.user1.userName", ""},
        {"info.user1.nickName", "Carol"}}},
      {"InstantRoomList",
       WebRun(ToTagInstantRoomListObj, WebInstantListRecord),
       false,
       {{"rep.nCode", "10"},
        {"rep.strMessage", "instants ok"},
        {"totalCount", "51"},
        {"roomList.size", "2"},
        {"room0.meetingName", "Quick"},
        {"room0.creatorId", "3000000012"},
        {"room0.verifyMode", "41"},
        {"room0.maxUserCount", "42"},
        {"room0.meetingTemplate", "43"},
        {"room0.roomId", "3000000011"},
        {"room0.meetingCreateTime", "1700000000"},
        {"room0.inviteCode", "884422"},
        {"room0.userInfoList.size", "2"},
        {"room0.user0.userName", "bob"},
        {"room0.user0.nickName", "Bob \xE6\x9D\x8E"},
        {"room0.user1.userName", ""},
        {"room0.user1.nickName", "Carol"},
        {"room1.meetingName", "Second"},
        {"room1.creatorId", "0"},
        {"room1.verifyMode", "0"},
        {"room1.maxUserCount", "0"},
        {"room1.meetingTemplate", "0"},
        {"room1.roomId", "52"},
        {"room1.meetingCreateTime", "0"},
        {"room1.inviteCode", ""},
        {"room1.userInfoList.size", "0"}}},
      {"OnlineUserList",
       WebRun(ToTagOnlineUserListObj, WebOnlineListRecord),
       false,
       {{"rep.nCode", "11"},
        {"rep.strMessage", "users ok"},
        {"userList.size", "2"},
        {"user0.name", "dave"},
        {"user0.nickname", "Dave"},
        {"user0.depName", ""},
        {"user0.ID", "3000000013"},
        {"user0.deptId", "0"},
        {"user0.typeFlag", "2"},
        {"user0.status", "0"},
        {"user1.name", "eve"},
        {"user1.nickname", "Eve"},
        {"user1.depName", "Ops"},
        {"user1.ID", "61"},
        {"user1.deptId", "62"},
        {"user1.typeFlag", "8"},
        {"user1.status", "3"}}},
      {"GroupList",
       WebRun(ToTagGroupListObj, WebGroupListRecord),
       false,
       {{"rep.nCode", "12"},
        {"rep.strMessage", "groups ok"},
        {"totalCount", "71"},
        {"groupList.size", "2"},
        {"group0.ID", "72"},
        {"group0.name", "Friends"},
        {"group0.type", "1"},
        {"group0.count", "73"},
        {"group0.userList.size", "0"},
        {"group1.ID", "74"},
        {"group1.name", "Fav"},
        {"group1.type", "0"},
        {"group1.count", "0"},
        {"group1.userList.size", "0"}}},
      {"DeptList",
       WebRun(ToTagDeptListObj, WebDeptListRecord),
       false,
       {{"rep.nCode", "13"},
        {"rep.strMessage", "depts ok"},
        {"totalCount", "81"},
        {"totalUserCount", "82"},
        {"root.ID", "83"},
        {"root.name", "Company"},
        {"root.parent_id", "0"},
        {"root.children", "2"},
        {"root/0.ID", "84"},
        {"root/0.name", "Sales"},
        {"root/0.parent_id", "83"},
        {"root/0.children", "1"},
        {"root/0/0.ID", "86"},
        {"root/0/0.name", "East"},
        {"root/0/0.parent_id", "84"},
        {"root/0/0.children", "0"},
        {"root/1.ID", "85"},
        {"root/1.name", "Tech"},
        {"root/1.parent_id", "83"},
        {"root/1.children", "0"}}},
      {"PageUserList",
       WebRun(ToTagPageUserListObj, WebPageRecord),
       false,
       {{"rep.nCode", "14"},
        {"rep.strMessage", "page ok"},
        {"currentPage", "91"},
        {"pageSize", "92"},
        {"totalRowsAmount", "3000000014"},
        {"userList.size", "1"},
        {"user0.name", "fay"},
        {"user0.nickname", "Fay"},
        {"user0.depName", ""},
        {"user0.ID", "93"},
        {"user0.deptId", "94"},
        {"user0.typeFlag", "16"},
        {"user0.status", "0"}}},
  };
  // The table is built on first use and lives until the program ends, so the returned reference
  // stays valid.
  return cases;
}

// Each converter runs once on a new object, and the printed name tells which record failed.
TEST(WebConvertRecords, EveryFieldReachesItsProperty) {
  for (const WebConvertCase& c : WebConvertCases()) EXPECT_EQ(c.run(WebAsSent), c.want) << c.name;
}

// A text that is empty, malformed or led by NUL must leave the value of an earlier conversion in
// place. Each refillable case runs once per spoil, always starting from a new object.
TEST(WebConvertRecords, EmptyOrMalformedTextsNeverClearAText) {
  const std::pair<const char*, WebSpoil> spoils[] = {
      {"empty", WebEmptied}, {"malformed", WebMalformed}, {"zero first", WebZeroLed}};
  int checked = 0;
  for (const WebConvertCase& c : WebConvertCases()) {
    // Cases with lists are covered by the WebConvertLists tests below.
    if (!c.refill) continue;
    for (const auto& [how, spoil] : spoils) EXPECT_EQ(c.run(spoil), c.want) << c.name << ", " << how;
    ++checked;
  }
  // Guards against a refill flag that is switched off unnoticed. The number must be raised when
  // another refillable case is added.
  EXPECT_EQ(checked, 7);
}

// Wraps a converter so that only its result part is looked at. It works for objects with a rep
// member; RespondInfo converts straight into the result object and has its own lambda in the table
// below.
template <typename Record, typename Obj>
std::function<tagRespondInfoObj(int32_t)> WebRepOf(bool (*convert)(const Record&, Obj*)) {
  return [=](int32_t code) {
    Record record;
    record.nCode = code;
    record.strMessage = "code " + std::to_string(code);
    // A new object for each code, so a code left from the previous round cannot pass for the
    // current one.
    Obj obj;
    convert(record, &obj);
    return obj.rep;
  };
}

// Every reply's result reaches rep with its sign: 1 success, -1 unreadable.
TEST(WebConvertRecords, EveryReplyCarriesItsResultCodeWithItsSign) {
  // Functions of one type, so replies of different types can be run through the same codes.
  const std::pair<const char*, std::function<tagRespondInfoObj(int32_t)>> replies[] = {
      {"UserLevel", WebRepOf(ToTagUserLevelObj)},
      {"RemindMessage", WebRepOf(ToTagRemindMessageObj)},
      {"UserInfo", WebRepOf(ToTagUserInfoObj)},
      {"DemoRoomInfo", WebRepOf(ToTagDemoRoomInfoObj)},
      {"RoomList", WebRepOf(ToTagRoomListObj)},
      {"RoomDetailInfo", WebRepOf(ToTagRoomDetailInfoObj)},
      {"PaasAuthInfo", WebRepOf(ToTagPaasAuthInfoObj)},
      {"RoomSampleInfo", WebRepOf(ToTagRoomSampleInfoObj)},
      {"InstantRoomDetailInfo", WebRepOf(ToTagInstantRoomDetailInfoObj)},
      {"InstantRoomList", WebRepOf(ToTagInstantRoomListObj)},
      {"OnlineUserList", WebRepOf(ToTagOnlineUserListObj)},
      {"GroupList", WebRepOf(ToTagGroupListObj)},
      {"DeptList", WebRepOf(ToTagDeptListObj)},
      {"PageUserList", WebRepOf(ToTagPageUserListObj)},
      {"RespondInfo",
       [](int32_t code) {
         // Here the object is itself the result, so it is returned whole.
         tagRespondInfoObj obj;
         ToTagRespondInfoObj(mm::RespondInfo{code, "code " + std::to_string(code)}, &obj);
         return obj;
       }},
  };
  for (const auto& [name, repOf] : replies) {
    // Result codes are signed, unlike ids: -1 must stay -1 and not become 4294967295. INT32_MIN
    // covers the lowest value the record can hold.
    for (const int32_t code : {1, -1, 40001, INT32_MIN}) {
      const tagRespondInfoObj rep = repOf(code);
      EXPECT_EQ(rep.nCode, code) << name;
      EXPECT_EQ(rep.strMessage, "code " + std::to_string(code)) << name;
    }
  }
}

// Converts an empty record into a null object; the answer must be false, not a crash.
template <typename Record, typename Obj>
bool WebIntoNothing(bool (*convert)(const Record&, Obj*)) {
  return convert(Record{}, nullptr);
}

// Includes the converters for single elements, such as a user, a group or a department node, which
// the case table reaches only through their lists.
TEST(WebConvertRecords, MissingObjectAnswersFalse) {
  const std::pair<const char*, bool> answers[] = {
      {"RespondInfo", WebIntoNothing(ToTagRespondInfoObj)},
      {"RespondErrorInfo", WebIntoNothing(ToTagRespondErrorInfoObj)},
      {"UserLevel", WebIntoNothing(ToTagUserLevelObj)},
      {"RemindMessage", WebIntoNothing(ToTagRemindMessageObj)},
      {"UserInfo", WebIntoNothing(ToTagUserInfoObj)},
      {"DemoRoomInfo", WebIntoNothing(ToTagDemoRoomInfoObj)},
      {"RoomInfo", WebIntoNothing(ToTagRoomInfoObj)},
      {"RoomList", WebIntoNothing(ToTagRoomListObj)},
      {"RoomDetailInfo", WebIntoNothing(ToTagRoomDetailInfoObj)},
      {"PaasAuthInfo", WebIntoNothing(ToTagPaasAuthInfoObj)},
      {"RoomSampleInfo", WebIntoNothing(ToTagRoomSampleInfoObj)},
      {"InstantUserInfo", WebIntoNothing(ToTagInstantUserInfoObj)},
      {"InstantRoomInfo", WebIntoNothing(ToTagInstantRoomInfoObj)},
      {"InstantRoomDetailInfo", WebIntoNothing(ToTagInstantRoomDetailInfoObj)},
      {"InstantRoomList", WebIntoNothing(ToTagInstantRoomListObj)},
      {"OnlineUserInfo", WebIntoNothing(ToTagOnlineUserInfoObj)},
      {"OnlineUserList", WebIntoNothing(ToTagOnlineUserListObj)},
      {"GroupInfo", WebIntoNothing(ToTagGroupInfoObj)},
      {"GroupList", WebIntoNothing(ToTagGroupListObj)},
      {"DeptInfo", WebIntoNothing(ToTagDeptInfoObj)},
      {"DeptNode", WebIntoNothing(ToTagDeptNodeObj)},
      {"DeptList", WebIntoNothing(ToTagDeptListObj)},
      {"PageUserList", WebIntoNothing(ToTagPageUserListObj)},
      {"ShortWideString", ToAppShortWideString(L"text", nullptr)},
  };
  // The converters have already run while the table was being filled; only their answers are
  // checked here.
  for (const auto& [name, answer] : answers) EXPECT_FALSE(answer) << name;
}

// A second reply converted into the same object: the room list holds only
// its rooms, every other list keeps the first reply's elements and adds the
// second's after them.
TEST(WebConvertLists, RoomListIsReplacedOtherListsGrow) {
  // Starts with the two rooms of the first reply, so appending the next one would give three.
  tagRoomListObj rooms;
  ToTagRoomListObj(WebRoomListRecord(WebAsSent), &rooms);
  mm::RoomList second;
  second.roomList = {{31, "Third", 1, 2, 3}};
  ToTagRoomListObj(second, &rooms);
  // One room proves the replacement, since growth would have left "Room A" in front.
  ASSERT_EQ(rooms.roomList.size(), 1u);
  EXPECT_EQ(rooms.roomList[0].roomName, "Third");
  EXPECT_EQ(rooms.roomList[0].nodeID, "1");

  // Pairs a list type with a function that converts twice into one object and returns the element
  // names in order.
  struct Growth {
    const char* name;
    std::function<std::vector<std::string>()> twice;  // element names after two conversions
  };
  const Growth growths[] = {
      {"InstantRoomList",
       [] {
         tagInstantRoomListObj o;
         ToTagInstantRoomListObj(WebInstantListRecord(WebAsSent), &o);
         ToTagInstantRoomListObj(WebInstantListRecord(WebAsSent), &o);
         std::vector<std::string> names;
         // Two meetings per reply, so four names are expected: the first pair followed by the
         // second.
         for (const auto& m : o.roomList) names.push_back(m.meetingName);
         return names;
       }},
      {"InstantRoomInfo users",
       [] {
         tagInstantRoomInfoObj o;
         ToTagInstantRoomInfoObj(WebInstantMeeting(WebAsSent), &o);
         ToTagInstantRoomInfoObj(WebInstantMeeting(WebAsSent), &o);
         std::vector<std::string> names;
         // Nicknames are collected because the second user's userName is empty and would say
         // little about the order.
         for (const auto& u : o.userInfoList) names.push_back(u.nickName);
         return names;
       }},
      {"OnlineUserList",
       [] {
         tagOnlineUserListObj o;
         ToTagOnlineUserListObj(WebOnlineListRecord(WebAsSent), &o);
         ToTagOnlineUserListObj(WebOnlineListRecord(WebAsSent), &o);
         std::vector<std::string> names;
         for (const auto& u : o.userList) names.push_back(u.name);
         return names;
       }},
      {"GroupList",
       [] {
         tagGroupListObj o;
         ToTagGroupListObj(WebGroupListRecord(WebAsSent), &o);
         ToTagGroupListObj(WebGroupListRecord(WebAsSent), &o);
         std::vector<std::string> names;
         for (const auto& g : o.groupList) names.push_back(g.name);
         return names;
       }},
      {"PageUserList",
       [] {
         tagPageUserListObj o;
         ToTagPageUserListObj(WebPageRecord(WebAsSent), &o);
         mm::PageUserList next = WebPageRecord(WebAsSent);
         // A different user in the second page makes the order visible: "fay" from the first reply
         // must stay in front of "gus".
         next.userList[0].userName = L"gus";
         ToTagPageUserListObj(next, &o);
         std::vector<std::string> names;
         for (const auto& u : o.userList) names.push_back(u.name);
         return names;
       }},
      {"DeptNode children",
       [] {
         tagDeptListObj o;
         ToTagDeptListObj(WebDeptListRecord(WebAsSent), &o);
         ToTagDeptListObj(WebDeptListRecord(WebAsSent), &o);
         std::vector<std::string> names;
         // Only the root's direct children are read. They grow like the other lists, to Sales,
         // Tech, Sales, Tech.
         for (const auto& n : o.root.children) names.push_back(n.data.name);
         return names;
       }},
  };
  // Matched to growths by position: the loop below indexes this vector with the index of growths,
  // so a new entry there needs its counterpart at the same place here.
  const std::vector<std::vector<std::string>> want = {
      {"Quick", "Second", "Quick", "Second"},
      {"Bob \xE6\x9D\x8E", "Carol", "Bob \xE6\x9D\x8E", "Carol"},
      {"dave", "eve", "dave", "eve"},
      {"Friends", "Fav", "Friends", "Fav"},
      {"fay", "gus"},
      {"Sales", "Tech", "Sales", "Tech"},
  };
  for (size_t i = 0; i < std::size(growths); ++i) EXPECT_EQ(growths[i].twice(), want[i]) << growths[i].name;
}

// Fields the reply does not carry stay as the app set them.
TEST(WebConvertLists, FieldsTheReplyLacksAreLeftAlone) {
  // Both texts are set beforehand to values the record does not hold. Converting a single room
  // must fill in the id and keep "9" and "host".
  TagRoomInfoObj room;
  room.nodeID = "9";
  room.userRight = "host";
  ToTagRoomInfoObj(mm::RoomInfo{5, "R", 1, 2, 3}, &room);
  EXPECT_EQ(room.roomId, 5);
  EXPECT_EQ(room.nodeID, "9");
  EXPECT_EQ(room.userRight, "host");

  // A member is planted before the conversion. The record has an empty id list, and the member
  // must survive while the type becomes 2.
  tagGroupInfoObj group;
  group.userList.emplace_back();
  group.userList.back().name = "member";
  ToTagGroupInfoObj(mm::GroupInfo{4, L"G", mm::kGroupTypeExternal, 6, {}}, &group);
  EXPECT_EQ(group.type, 2u);
  ASSERT_EQ(group.userList.size(), 1u);
  EXPECT_EQ(group.userList[0].name, "member");
}

// The error table is replaced as a whole, so the "stale" entry must be gone. An empty value is
// kept under its key, in contrast to the text fields of other replies, where an empty text changes
// nothing.
TEST(WebConvertErrorInfo, TableReplacesEarlierEntriesKeepsEmptyValues) {
  tagRespondErrorInfoObj obj;
  obj.errInfo = {{"stale", "1"}};
  mm::RespondErrorInfo record;
  record.curlCode = -2;
  record.errInfo = {{"error", "invalid_grant"}, {"error_description", ""}, {"grant_wait_time", "30"}};
  ASSERT_TRUE(ToTagRespondErrorInfoObj(record, &obj));
  EXPECT_EQ(obj.curlCode, -2);
  const std::map<std::string, std::string> want = {
      {"error", "invalid_grant"}, {"error_description", ""}, {"grant_wait_time", "30"}};
  // Comparing the whole map catches leftover entries as well as missing ones.
  EXPECT_EQ(obj.errInfo, want);
}

// Unlike the error table, this one is merged: iOS changes from 9 to 2, D1 is added, and Keep stays
// although the reply does not mention it.
TEST(WebConvertPaasAuth, TerminalTableSetsItsEntriesKeepsOthers) {
  tagPaasAuthInfoObj obj;
  obj.terminalInfo = {{"iOS", 9}, {"Keep", 5}};
  mm::PaasAuthInfo record;
  record.terminalInfo = {{"D1", 3}, {"iOS", 2}};
  ASSERT_TRUE(ToTagPaasAuthInfoObj(record, &obj));
  const std::map<std::string, int32_t> want = {{"D1", 3}, {"Keep", 5}, {"iOS", 2}};
  EXPECT_EQ(obj.terminalInfo, want);
}

// Repeats a unit of any length; the string constructor that takes a count repeats a single
// character only.
std::wstring WebRepeat(const std::wstring& unit, size_t times) {
  std::wstring text;
  for (size_t i = 0; i < times; ++i) text += unit;
  return text;
}

// Used for the expected bytes, where one character is a unit of two to four bytes.
std::string WebRepeatBytes(const std::string& unit, size_t times) {
  std::string text;
  for (size_t i = 0; i < times; ++i) text += unit;
  return text;
}

// UTF-8 written by hand: at most 255 bytes, whole characters only.
TEST(WebConvertShortWide, KeepsAtMost255BytesOfWholeCharacters) {
  struct Case {
    const char* name;
    std::wstring wide;
    std::string want;
  };
  // The limit counts bytes, and a character that does not fit is left out whole. Three-byte
  // characters fill it exactly, 85 * 3 = 255. With two bytes each, 127 make 254 and a 128th would
  // make 256, while a leading "a" brings the total to 255. Four-byte characters stop at 63 * 4 =
  // 252. A NUL, a surrogate or a value past U+10FFFF ends the text, and what follows is dropped.
  // The value 0x1F600 needs a wchar_t wider than 16 bits.
  const Case cases[] = {
      {"empty clears", L"", ""},
      {"latin", L"abc", "abc"},
      {"300 letters", WebRepeat(L"a", 300), std::string(255, 'a')},
      {"three-byte characters", WebRepeat(L"\x4E2D", 100), WebRepeatBytes("\xE4\xB8\xAD", 85)},
      {"two-byte exact fit", L"a" + WebRepeat(L"\xE9", 127), "a" + WebRepeatBytes("\xC3\xA9", 127)},
      {"two-byte one too many", WebRepeat(L"\xE9", 128), WebRepeatBytes("\xC3\xA9", 127)},
      {"four-byte characters", WebRepeat(std::wstring(1, wchar_t(0x1F600)), 64),
       WebRepeatBytes("\xF0\x9F\x98\x80", 63)},
      {"stops at NUL", std::wstring(L"ab\0cd", 5), "ab"},
      {"surrogate ends it", std::wstring(L"ab") + wchar_t(0xD800) + L"cd", "ab"},
      {"past U+10FFFF ends it", std::wstring(L"xy") + wchar_t(0x110000) + L"z", "xy"},
  };
  for (const Case& c : cases) {
    // Filled beforehand so that the empty case proves the text is cleared and the others prove
    // that nothing old remains.
    std::string out = "held before";
    // Cutting a text short still counts as success; false is the answer to a missing target.
    EXPECT_TRUE(ToAppShortWideString(c.wide, &out)) << c.name;
    EXPECT_EQ(out, c.want) << c.name;
  }
}

// Wide contact names follow the opposite rule to the UTF-8 texts above: an empty name clears the
// old one. The record's user name is left at its default, so "old" must become empty.
TEST(WebConvertShortWide, ContactNamesAreClearedByAnEmptyName) {
  tagOnlineUserInfoObj user;
  user.name = "old";
  user.nickname = "old nick";
  mm::OnlineUserInfo record;
  record.displayName = L"New";
  ASSERT_TRUE(ToTagOnlineUserInfoObj(record, &user));
  EXPECT_EQ(user.name, "");
  EXPECT_EQ(user.nickname, "New");

  tagDeptInfoObj dept;
  // Department names have the same limit, so 300 letters come back as 255.
  ToTagDeptInfoObj(mm::DeptNode{1, WebRepeat(L"d", 300), 0, {}}, &dept);
  EXPECT_EQ(dept.name, std::string(255, 'd'));
}

// Takes a record tree apart a level at a time: its own destructor would
// descend as deep as the tree.
void WebDismantle(mm::DeptNode& node) {
  // Taking the children out first leaves the node without descendants.
  std::vector<mm::DeptNode> pending = std::move(node.subDepartments);
  node.subDepartments.clear();
  while (!pending.empty()) {
    // Moved out before pop_back, which destroys the vector's last element.
    mm::DeptNode next = std::move(pending.back());
    pending.pop_back();
    for (mm::DeptNode& child : next.subDepartments) pending.push_back(std::move(child));
    // The children have given their own subtrees to pending, so clearing them and later destroying
    // next goes no deeper than one level.
    next.subDepartments.clear();
  }
}

// Builds a chain in which each department's id is its level and its parent's id is one less, then
// follows it through the converted tree. A converter that calls itself once per level would risk
// running out of stack at this depth.
TEST(WebConvertDeptTree, HundredThousandLevelsConvertWithoutRecursion) {
  constexpr int kLevels = 100000;
  mm::DeptList record;
  record.nCode = 1;
  record.root.depId = 0;
  // Follows the newest node. Each vector in the chain gets a single element here, so no growth
  // moves the node that at points to.
  mm::DeptNode* at = &record.root;
  for (int level = 1; level <= kLevels; ++level) {
    at->subDepartments.emplace_back();
    at = &at->subDepartments.back();
    at->depId = level;
    at->parentDepId = level - 1;
  }
  // Set before the sibling is added, because that push_back may move the root's first child.
  at->depName = L"deepest";
  // A sibling after the deep branch shows the order is kept.
  record.root.subDepartments.push_back(mm::DeptNode{-1, L"second", 0, {}});

  tagDeptListObj obj;
  ASSERT_TRUE(ToTagDeptListObj(record, &obj));
  // Has to happen before the record goes out of scope, and stands ahead of the ASSERT_EQ below,
  // which can leave the test early. The converted object does not depend on the record any more.
  WebDismantle(record.root);

  EXPECT_EQ(obj.rep.nCode, 1);
  ASSERT_EQ(obj.root.children.size(), 2u);
  EXPECT_EQ(obj.root.children[1].data.name, "second");
  EXPECT_EQ(obj.root.children[1].data.ID, 4294967295);  // -1 read unsigned
  int depth = 0;
  // Gathers the outcome of all levels in one flag, so a break in the chain gives one failure
  // instead of up to 100000.
  bool linked = true;
  const tagDeptNodeObj* node = &obj.root;
  while (!node->children.empty()) {
    // Follows the first child, which is the deep branch; the sibling added last must therefore
    // come second.
    const tagDeptNodeObj& next = node->children.front();
    ++depth;
    // At this point node is still the parent. Its child must carry the current level as id and the
    // level above as parent, and it must be an only child, except at depth 1, where the root has
    // two.
    linked = linked && next.data.ID == depth && next.data.parent_id == depth - 1 &&
             (depth == 1 || node->children.size() == 1);
    node = &next;
  }
  // A shorter count would mean that the tree was cut off on the way.
  EXPECT_EQ(depth, kLevels);
  EXPECT_TRUE(linked);
  // The name was given to the last node only, so finding it shows that the walk ended at the true
  // bottom.
  EXPECT_EQ(node->data.name, "deepest");
}

}  // namespace
}  // namespace bridge

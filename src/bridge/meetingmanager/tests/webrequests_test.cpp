// Every web request of the client against the HTTPS web-API test server, as
// one table: what the server received (method, target, the body's fields,
// written by hand) and the reply object the block got; then the gates, the
// task ids, one block call, the time-out, cancel and log-out over the same
// table.
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "bridge/meetingfrontmanager.h"
#include "meetingmanager/meetingmgrdatacontainer.h"
#include "platform/mainloop.h"
#include "servers/webapi/webapiserver.h"
#include "frontserverfixture.h"

namespace bridge {
namespace {

using ReqFields = std::map<std::string, std::string>;

// SetUp registers this account with the token server and SignIn uses it; the two have to agree or
// the sign-in fails.
const std::string kReqUser = "bea";
const std::string kReqPassword = "s3cret";
// Sent whenever a row leaves its reply empty; kReqOkGot is the same answer after flattening.
const std::string kReqOk = R"({"resCode":1,"resMessage":"ok"})";

// Keys whose address takes a parameter text right after it.
const char* const kReqSlashKeys[] = {meetingmanager::INTERFACE_CHECK_MOBILECODE,
                                     meetingmanager::INTERFACE_CREATE_BINDINFO,
                                     meetingmanager::INTERFACE_EDIT_USERINFO};
// These addresses end with the key itself. Where a request needs more, the row spells out what the
// client has to append, such as "/5/users" or "?type=Group". A key used by a new row must be in
// this list or in kReqSlashKeys, or the configuration has no address for it.
const char* const kReqKeys[] = {meetingmanager::INTERFACE_QUERY_MOBILECODE,
                                meetingmanager::INTERFACE_QUERY_DEMO,
                                meetingmanager::INTERFACE_CREATE_USER,
                                meetingmanager::INTERFACE_CREATE_USER_V2,
                                meetingmanager::INTERFACE_QUERY_USERLEVEL,
                                meetingmanager::INTERFACE_QUERY_REMINDMESSAGE,
                                meetingmanager::INTERFACE_QUERY_USERINFO,
                                meetingmanager::INTERFACE_QUERY_ALLMEETINGROOM,
                                meetingmanager::INTERFACE_QUERY_ALLMANAGERMEEINGROOM,
                                meetingmanager::INTERFACE_CREATE_MEETINGROOM,
                                meetingmanager::INTERFACE_EDIT_MEETINGROOM,
                                meetingmanager::INTERFACE_REMOVE_MEETINGROOM,
                                meetingmanager::INTERFACE_QUERY_MEETINGROOMINFO,
                                meetingmanager::INTERFACE_QUERY_MEETINGROOMINFO_NEW,
                                meetingmanager::INTERFACE_QUERY_REGISTER_PAAS_AUTH_INFO,
                                meetingmanager::INTERFACE_QUERY_ANONYMOUS_PAAS_AUTH_INFO,
                                meetingmanager::INTERFACE_INSTANT_MEETING,
                                meetingmanager::INTERFACE_ADD_INSTANT_MEETING_USER,
                                meetingmanager::INTERFACE_QUERY_COMPANY_USERS,
                                meetingmanager::INTERFACE_QUERY_COMPANY_DEPARTMENTS,
                                meetingmanager::INTERFACE_QUERY_DEPARTMENTS_USERS,
                                meetingmanager::INTERFACE_GROUPS};

// Builds the client's configuration with the addresses pointing at the test server. The key is
// part of its own path, so the target the server sees tells which address a request picked. The
// channel text "chan" is what the two registration rows expect back as agentCode.
std::string ReqConfigXml(const std::string& base) {
  std::string xml =
      "<root><ConfigVersion>1</ConfigVersion><OauthKey>korvana-client</OauthKey><OauthSecret>korvana-secret"
      "</OauthSecret><ChannelCoding>chan</ChannelCoding><OauthUrl><Url key=\"OAUTH_GET_TOKEN\">" +
      base + "/oauth/token</Url></OauthUrl><InterfaceUrl>";
  for (const char* key : kReqKeys) xml += std::string("<Url key=\"") + key + "\">" + base + "/r/" + key + "</Url>";
  // The address ends in a slash here, so "/r/KEY/" followed by 42 becomes "/r/KEY/42". A client
  // that added its own slash would send two and miss the row's target.
  for (const char* key : kReqSlashKeys) {
    xml += std::string("<Url key=\"") + key + "\">" + base + "/r/" + key + "/</Url>";
  }
  xml += "</InterfaceUrl><Language><LanguageItem id=\"1033\" name=\"en-us\"/></Language></root>";
  return xml;
}

// What a request's block was called with.
struct ReqSink {
  // Gets one entry for each call of the block, so its size counts the calls and its values show
  // which task id was passed.
  std::vector<int64_t> ids;
  // Counts the calls that brought an object. It stays 0 for a block called with null, and also for
  // AccessInto, whose block has no object to bring.
  int withObject = 0;
  ReqFields fields;  // the reply object, flattened
};

// The two overloads turn text and numbers into one map of strings, so a whole reply can be
// compared with a hand-written map in one step. A key put twice keeps the last value.
void Put(ReqFields& f, const std::string& k, const std::string& v) { f[k] = v; }
void Put(ReqFields& f, const std::string& k, int64_t v) { f[k] = std::to_string(v); }

// The Flat overloads turn a reply object into named fields; Into picks one by the reply's type, so
// a request with a new reply type needs its own overload to compile. This one handles the result
// code and message, and the overloads for larger replies call it first with their rep member.
void Flat(const tagRespondInfoObj& o, ReqFields& f) {
  Put(f, "nCode", o.nCode);
  Put(f, "strMessage", o.strMessage);
}
void Flat(const tagUserLevelObj& o, ReqFields& f) {
  Flat(o.rep, f);
  Put(f, "userLevel", int64_t{o.userLevel});
}
void Flat(const tagRemindMessageObj& o, ReqFields& f) {
  Flat(o.rep, f);
  Put(f, "remindInfo", o.remindInfo);
  Put(f, "telephone", o.telephone);
}
void Flat(const tagUserInfoObj& o, ReqFields& f) {
  Flat(o.rep, f);
  Put(f, "userName", o.userName);
  Put(f, "userId", o.userId);
  Put(f, "displayName", o.displayName);
  Put(f, "companyId", o.companyId);
  Put(f, "depName", o.depName);
}
void Flat(const tagDemoRoomInfoObj& o, ReqFields& f) {
  Flat(o.rep, f);
  Put(f, "roomId", o.roomId);
  Put(f, "roomPwd", o.roomPwd);
}
// The prefix keeps rooms apart when several share a map: "info." for a single room, "0." for the
// first of a list. Four fields are taken over, so the userRight in kReqRoomDetail has no
// counterpart in kReqRoomDetailGot.
void Flat(const TagRoomInfoObj& o, ReqFields& f, const std::string& at) {
  Put(f, at + "roomId", o.roomId);
  Put(f, at + "roomName", o.roomName);
  Put(f, at + "curUserCount", o.curUserCount);
  Put(f, at + "maxUserCount", o.maxUserCount);
}
void Flat(const tagRoomListObj& o, ReqFields& f) {
  Flat(o.rep, f);
  Put(f, "totalCount", o.totalCount);
  // The list's length shows in the keys: a second room would add "1.roomId" and make the map
  // comparison fail, whatever totalCount says.
  for (size_t i = 0; i < o.roomList.size(); ++i) Flat(o.roomList[i], f, std::to_string(i) + ".");
}
void Flat(const tagRoomDetailInfoObj& o, ReqFields& f) {
  Flat(o.rep, f);
  Flat(o.info, f, "info.");
  Put(f, "verifyMode", o.verifyMode);
  Put(f, "ifChairPwd", o.ifChairPwd);
  Put(f, "ifRoomPwd", o.ifRoomPwd);
  Put(f, "regUserAttendURL", o.regUserAttendURL);
}
void Flat(const tagPaasAuthInfoObj& o, ReqFields& f) {
  Flat(o.rep, f);
  Put(f, "appId", o.appId);
  Put(f, "token", o.token);
  // Each terminal gets a key of its own, so the expected map has to name all of them, including
  // those the server did not mention.
  for (const auto& [name, group] : o.terminalInfo) Put(f, "terminal." + name, int64_t{group});
}
void Flat(const tagRoomSampleInfoObj& o, ReqFields& f) {
  Flat(o.rep, f);
  Put(f, "roomId", o.roomId);
  Put(f, "companyId", o.companyId);
  Put(f, "roomName", o.roomName);
  Put(f, "roomDesc", o.roomDesc);
}
void Flat(const tagInstantRoomInfoObj& o, ReqFields& f, const std::string& at) {
  Put(f, at + "meetingName", o.meetingName);
  Put(f, at + "roomId", static_cast<int64_t>(o.roomId));
  Put(f, at + "creatorId", o.creatorId);
  Put(f, at + "inviteCode", o.inviteCode);
  // Users are numbered from 0 as "user0", "user1", with user name and nickname joined, as in
  // "cy/Cy". A meeting without users adds no key, which is what the bare meeting row relies on.
  for (size_t i = 0; i < o.userInfoList.size(); ++i) {
    Put(f, at + "user" + std::to_string(i), o.userInfoList[i].userName + "/" + o.userInfoList[i].nickName);
  }
}
void Flat(const tagInstantRoomDetailInfoObj& o, ReqFields& f) {
  Flat(o.rep, f);
  Flat(o.info, f, "info.");
}
void Flat(const tagInstantRoomListObj& o, ReqFields& f) {
  Flat(o.rep, f);
  for (size_t i = 0; i < o.roomList.size(); ++i) Flat(o.roomList[i], f, std::to_string(i) + ".");
}
// Puts each user under its bare index as one line of text, for example "3 cy/Cy dept 12 flag 16".
// Both the plain user list and the paged list go through here, so a change of the wording has to
// be made in ReqUsersGot and in the company users row as well.
void Flat(const std::vector<tagOnlineUserInfoObj>& users, ReqFields& f) {
  for (size_t i = 0; i < users.size(); ++i) {
    const auto& u = users[i];
    Put(f, std::to_string(i),
        std::to_string(u.ID) + " " + u.name + "/" + u.nickname + " dept " + std::to_string(u.deptId) + " flag " +
            std::to_string(u.typeFlag));
  }
}
void Flat(const tagOnlineUserListObj& o, ReqFields& f) {
  Flat(o.rep, f);
  Flat(o.userList, f);
}
// A group becomes one text under its index: ID 5 named "Team" with type 1 and two users gives "5
// Team type 1 count 2". The type is the number the client made from the server's word.
void Flat(const tagGroupListObj& o, ReqFields& f) {
  Flat(o.rep, f);
  for (size_t i = 0; i < o.groupList.size(); ++i) {
    const auto& g = o.groupList[i];
    Put(f, std::to_string(i),
        std::to_string(g.ID) + " " + g.name + " type " + std::to_string(g.type) + " count " + std::to_string(g.count));
  }
}
// Flattens the root and its direct children; deeper levels leave no trace in the map. A child
// reads "2 Sales of 1", the last number being its parent's ID.
void Flat(const tagDeptListObj& o, ReqFields& f) {
  Flat(o.rep, f);
  Put(f, "root", std::to_string(o.root.data.ID) + " " + o.root.data.name);
  for (size_t i = 0; i < o.root.children.size(); ++i) {
    const auto& d = o.root.children[i].data;
    Put(f, "child" + std::to_string(i), std::to_string(d.ID) + " " + d.name + " of " + std::to_string(d.parent_id));
  }
}
// The page's numbers are put beside the users, whose keys are bare indexes, so the names and the
// indexes cannot collide.
void Flat(const tagPageUserListObj& o, ReqFields& f) {
  Flat(o.rep, f);
  Put(f, "currentPage", o.currentPage);
  Put(f, "pageSize", o.pageSize);
  Put(f, "totalRowsAmount", o.totalRowsAmount);
  Flat(o.userList, f);
}

// Makes the block for a request. It holds the sink by reference, so the sink has to outlive the
// task and must not move while the task waits. The reply is flattened during the call, so the
// object pointer is not used afterwards; a null object leaves just the id behind.
template <typename T>
RequestBlock<T> Into(ReqSink& sink) {
  return [&sink](int64_t id, const T* obj) {
    sink.ids.push_back(id);
    if (obj == nullptr) return;
    ++sink.withObject;
    Flat(*obj, sink.fields);
  };
}

// The counterpart of Into for the sign-in, whose block gets a success flag and a code instead of
// an object. The flag is stored as "0" or "1", so a refusal reads {"success", "0"}. The sink must
// outlive the task here too.
AccessBlock AccessInto(ReqSink& sink) {
  return [&sink](int64_t id, bool ok, int64_t code) {
    sink.ids.push_back(id);
    Put(sink.fields, "success", int64_t{ok});
    Put(sink.fields, "code", code);
  };
}

// One request of the table.
struct ReqCase {
  const char* name;
  const char* gates;  // "P" public service, "N" internet, "L" signed in
  // Issues the request on the given manager and returns what the manager returned: the task's id
  // when it was queued, 0 or -1 when it was not. Taking the manager as an argument lets the same
  // row run against the started front and against an idle one.
  std::function<int64_t(MeetingFrontManager&, ReqSink&)> send;
  std::string method;
  std::string target;   // path and query as sent
  // When this is not empty, the received pairs are compared in this order and body is ignored.
  // When it is empty, the raw body is compared instead, so a row with both empty demands a request
  // without a body.
  servers::webapi::Fields form;  // the form body's fields in order, when it is a form
  std::string body;     // the raw body otherwise ("" for none)
  std::string reply;    // the server's answer ("" for the bare success)
  // Compared as a whole map: a missing field and an unexpected one both fail the row.
  ReqFields got;        // the reply object, flattened
};

// Tests just for the letter's presence. The order of the letters in a row has no effect; the order
// in which gates refuse is written out in GatesRefuseBeforeSending.
bool Has(const char* gates, char gate) { return std::string(gates).find(gate) != std::string::npos; }

// The passwords contain "&" and "=", the separators of a form body: sent unescaped, "r&1" would
// arrive as "r" and a stray field. The room is returned by value, so a caller that has its room
// changed by editMeetingRoom does not affect other rows.
EditRoomInfoParamObj ReqRoom() {
  EditRoomInfoParamObj room;
  room.roomName = "Board room";
  room.roomPassword = "r&1";
  room.chairPassword = "c=2";
  room.roomID = 77;
  room.maxUserCount = 25;
  room.verifyModel = 2;
  room.isAllowToChair = 1;
  room.isEnableRoomPassword = 1;
  return room;
}

// Answer shared by the create, edit and query rows. The mode and the password flags are texts here
// while the room number and the counts are JSON numbers, so the client has to read both kinds.
const std::string kReqRoomDetail =
    R"({"resCode":1,"resMessage":"ok","roomInfo":{"roomId":77,"roomName":"Board room","curUserCount":3,)"
    R"("maxUserCount":25,"verifyMode":"2","ifChairPwd":"1","ifRoomPwd":"0","userRight":"1",)"
    R"("regUserAttendURL":"https://x/j/77"}})";
const ReqFields kReqRoomDetailGot = {{"nCode", "1"},
                                     {"strMessage", "ok"},
                                     {"info.roomId", "77"},
                                     {"info.roomName", "Board room"},
                                     {"info.curUserCount", "3"},
                                     {"info.maxUserCount", "25"},
                                     {"verifyMode", "2"},
                                     {"ifChairPwd", "1"},
                                     {"ifRoomPwd", "0"},
                                     {"regUserAttendURL", "https://x/j/77"}};
const ReqFields kReqOkGot = {{"nCode", "1"}, {"strMessage", "ok"}};
// The entries carry no department and no flag. The department therefore stays 0, and the
// displayName is expected in the nickname field.
const std::string kReqUsers =
    R"({"resCode":1,"resMessage":"ok","result":[{"userId":3,"userName":"cy","displayName":"Cy 王"},)"
    R"({"userId":4,"userName":"di","displayName":"Di"}]})";
// The flag is not in the server's reply, so it must come from the kind of request that asked: 1
// for the collection rows, 2 for group users, 4 for external users, 8 for department users. The
// paged company row writes its 16 by hand.
ReqFields ReqUsersGot(int flag) {
  std::string f = " flag " + std::to_string(flag);
  return {{"nCode", "1"}, {"strMessage", "ok"}, {"0", "3 cy/Cy 王 dept 0" + f}, {"1", "4 di/Di dept 0" + f}};
}
const std::string kReqPaas =
    R"({"resCode":1,"resMessage":"ok","result":{"appId":"app9","token":"tk","exclusionGroup":{"PC":4}}})";
// The answer names PC alone, yet ten terminals are expected: the client has to fill in the other
// nine itself and still take the server's 4 for PC.
const ReqFields kReqPaasGot = {
    {"nCode", "1"},        {"strMessage", "ok"},      {"appId", "app9"},    {"token", "tk"},      {"terminal.D1", "3"},
    {"terminal.iOS", "2"}, {"terminal.Android", "2"}, {"terminal.A2", "1"}, {"terminal.A3", "1"}, {"terminal.X3", "1"},
    {"terminal.V5", "1"},  {"terminal.TV", "1"},      {"terminal.PC", "4"}, {"terminal.MAC", "1"}};
// One meeting without the surrounding reply, so it can stand as the single result or as a list
// element. The list row puts an entry with nothing but a name after it, and expects that entry to
// be dropped, as no "1." keys appear.
const std::string kReqInstant =
    R"({"meetingName":"Quick","creatorId":5,"verifyMode":1,"maxUserCount":10,"meetingTemplate":2,)"
    R"("roomId":900,"inviteCode":"123456","userInfos":[{"userId":3,"userName":"cy","displayName":"Cy"}]})";

// The target for a key, matching the addresses of ReqConfigXml without the server's base. For keys
// in kReqSlashKeys the row adds the slash and the parameter itself.
std::string K(const char* key) { return std::string("/r/") + key; }

// Builds the table afresh on each call, so a caller may move rows out of its copy. The lambdas
// capture nothing and receive manager and sink, which keeps a row free of the test that runs it.
// New rows belong before the last one, since that sign-in is refused and later requests may find
// no session.
std::vector<ReqCase> RequestTable() {
  using M = MeetingFrontManager;
  using S = ReqSink;
  // Some neighbouring rows differ in one argument. The mobile code request adds contentTemplate
  // for kind 1 and leaves it out for kind 0. For the group address, kind 1 asks for Collection, 2
  // for Group and 3 for External. The kind 2^32 + 1 would turn into 1 if it were cut to 32 bits;
  // it must instead go out with no type at all.
  return {
      {"mobile code for a password",
       "PN",
       [](M& m, S& s) { return m.queryMobileCode("13800001111", 1, Into<tagRespondInfoObj>(s)); },
       "POST",
       K(meetingmanager::INTERFACE_QUERY_MOBILECODE),
       {{"mobile", "13800001111"}, {"contentTemplate", "password"}},
       "",
       R"({"resCode":1,"resMessage":"sent"})",
       {{"nCode", "1"}, {"strMessage", "sent"}}},
      {"mobile code",
       "PN",
       [](M& m, S& s) { return m.queryMobileCode("13800001111", 0, Into<tagRespondInfoObj>(s)); },
       "POST",
       K(meetingmanager::INTERFACE_QUERY_MOBILECODE),
       {{"mobile", "13800001111"}},
       "",
       R"({"resCode":2,"resMessage":"too often"})",
       {{"nCode", "2"}, {"strMessage", "too often"}}},
      {"check mobile code",
       "PN",
       [](M& m, S& s) { return m.checkMobileCode("13800001111", "4321", Into<tagRespondInfoObj>(s)); },
       "POST",
       K(meetingmanager::INTERFACE_CHECK_MOBILECODE) + "/13800001111",
       {{"code", "4321"}},
       "",
       "",
       kReqOkGot},
      {"register",
       "PN",
       [](M& m, S& s) { return m.regUser("bea", "p&w=1", "Bea 李", "138", "Co+", Into<tagRespondInfoObj>(s)); },
       "POST",
       K(meetingmanager::INTERFACE_CREATE_USER),
       {{"userName", "bea"},
        {"password", "p&w=1"},
        {"displayName", "Bea 李"},
        {"mobile", "138"},
        {"companyName", "Co+"},
        {"agentCode", "chan"}},
       "",
       "",
       kReqOkGot},
      {"register by mobile",
       "PN",
       [](M& m, S& s) { return m.regUserV2("Bea", "Co", "138", "9999", Into<tagRespondInfoObj>(s)); },
       "POST",
       K(meetingmanager::INTERFACE_CREATE_USER_V2),
       {{"mobile", "138"},
        {"verifyCode", "9999"},
        {"displayName", "Bea"},
        {"companyName", "Co"},
        {"clientSource", "iOS 自注册"},
        {"agentCode", "chan"}},
       "",
       R"({"resCode":4,"resMessage":"taken"})",
       {{"nCode", "4"}, {"strMessage", "taken"}}},
      {"bind an outside account",
       "PN",
       [](M& m, S& s) { return m.bindUser(42, "open-id", 2, "tok", Into<tagRespondInfoObj>(s)); },
       "POST",
       K(meetingmanager::INTERFACE_CREATE_BINDINFO) + "/42",
       {{"bindingValue", "open-id"}, {"bindingType", "2"}, {"thirdPartyToken", "tok"}},
       "",
       "",
       kReqOkGot},
      {"user right",
       "PN",
       [](M& m, S& s) { return m.queryUserRight(Into<tagUserLevelObj>(s)); },
       "POST",
       K(meetingmanager::INTERFACE_QUERY_USERLEVEL),
       {},
       "",
       R"({"resCode":1,"resMessage":"ok","userLevel":"3"})",
       {{"nCode", "1"}, {"strMessage", "ok"}, {"userLevel", "3"}}},
      {"remind message",
       "PN",
       [](M& m, S& s) { return m.queryRemindMessage(Into<tagRemindMessageObj>(s)); },
       "POST",
       K(meetingmanager::INTERFACE_QUERY_REMINDMESSAGE),
       {},
       "",
       R"({"resCode":1,"resMessage":"ok","remindInfo":"renew soon","telephone":"400-1"})",
       {{"nCode", "1"}, {"strMessage", "ok"}, {"remindInfo", "renew soon"}, {"telephone", "400-1"}}},
      {"user info",
       "N",
       [](M& m, S& s) { return m.queryUserInfo(Into<tagUserInfoObj>(s)); },
       "GET",
       K(meetingmanager::INTERFACE_QUERY_USERINFO),
       {},
       "",
       R"({"resCode":1,"resMessage":"ok","userInfo":{"userName":"bea","userLevel":"2","userId":8,"sex":"1",)"
       R"("displayName":"Bea","depName":"Sales","companyId":6}})",
       {{"nCode", "1"},
        {"strMessage", "ok"},
        {"userName", "bea"},
        {"userId", "8"},
        {"displayName", "Bea"},
        {"companyId", "6"},
        {"depName", "Sales"}}},
      {"edit user info",
       "PN",
       [](M& m, S& s) {
         // The first argument goes into the address and not into the form. The nickname is the
         // third argument but the fifth field, so swapped texts between the call and the form
         // would show.
         return m.editUserInfo("u7", 1, "Nick", "010", "138", "a@b.c", "Road 1", Into<tagRespondInfoObj>(s));
       },
       "PUT",
       K(meetingmanager::INTERFACE_EDIT_USERINFO) + "/u7",
       {{"sex", "1"},
        {"tel", "010"},
        {"mobile", "138"},
        {"email", "a@b.c"},
        {"nickName", "Nick"},
        {"address", "Road 1"}},
       "",
       "",
       kReqOkGot},
      {"managed rooms",
       "PLN",
       [](M& m, S& s) { return m.queryAllManagerMeetingRoomWithCount(20, Into<tagRoomListObj>(s)); },
       "POST",
       K(meetingmanager::INTERFACE_QUERY_ALLMANAGERMEEINGROOM),
       {{"roomName", ""}, {"curPage", "0"}, {"pageSize", "20"}},
       "",
       R"({"resCode":1,"resMessage":"ok","totalCount":1,"roomList":[)"
       R"({"roomId":11,"roomName":"Alpha","curUserCount":1,"maxUserCount":9}]})",
       {{"nCode", "1"},
        {"strMessage", "ok"},
        {"totalCount", "1"},
        {"0.roomId", "11"},
        {"0.roomName", "Alpha"},
        {"0.curUserCount", "1"},
        {"0.maxUserCount", "9"}}},
      {"create room",
       "PN",
       [](M& m, S& s) {
         // The room is a local that is gone once the lambda returns, long before the reply comes,
         // so the manager has to take what it needs during the call. ReqRoom sets roomID 77, but
         // the form of a new room must not contain it.
         EditRoomInfoParamObj room = ReqRoom();
         return m.createMeetingRoom(&room, Into<tagRoomDetailInfoObj>(s));
       },
       "POST",
       K(meetingmanager::INTERFACE_CREATE_MEETINGROOM),
       {{"roomName", "Board room"},
        {"verifyMode", "2"},
        {"maxUserCount", "25"},
        {"ifRoomPwd", "1"},
        {"password", "r&1"},
        {"ifChairPwd", "1"},
        {"chairPassword", "c=2"}},
       "",
       kReqRoomDetail,
       kReqRoomDetailGot},
      {"edit room",
       "PN",
       [](M& m, S& s) {
         // Same fields as for a new room, with roomId in front. Neither password is the
         // placeholder for an untouched one, so both go out as they stand;
         // EditRoomSendsAnUntouchedPasswordAsNone covers the placeholder.
         EditRoomInfoParamObj room = ReqRoom();
         return m.editMeetingRoom(&room, Into<tagRoomDetailInfoObj>(s));
       },
       "POST",
       K(meetingmanager::INTERFACE_EDIT_MEETINGROOM),
       {{"roomId", "77"},
        {"roomName", "Board room"},
        {"verifyMode", "2"},
        {"maxUserCount", "25"},
        {"ifRoomPwd", "1"},
        {"password", "r&1"},
        {"ifChairPwd", "1"},
        {"chairPassword", "c=2"}},
       "",
       kReqRoomDetail,
       kReqRoomDetailGot},
      {"remove room",
       "PN",
       [](M& m, S& s) { return m.removeMeetingRoom(77, Into<tagRespondInfoObj>(s)); },
       "POST",
       K(meetingmanager::INTERFACE_REMOVE_MEETINGROOM),
       {{"roomId", "77"}},
       "",
       "",
       kReqOkGot},
      {"room info",
       "PN",
       [](M& m, S& s) { return m.queryMeetingRoomInfo(77, Into<tagRoomDetailInfoObj>(s)); },
       "POST",
       K(meetingmanager::INTERFACE_QUERY_MEETINGROOMINFO),
       {{"roomId", "77"}},
       "",
       kReqRoomDetail,
       kReqRoomDetailGot},
      {"demo room",
       "PN",
       [](M& m, S& s) { return m.queryDemoRoomInfo(Into<tagDemoRoomInfoObj>(s)); },
       "GET",
       K(meetingmanager::INTERFACE_QUERY_DEMO),
       {},
       "",
       R"({"resCode":1,"resMessage":"ok","roomInfo":{"roomId":7,"password":"pw"}})",
       {{"nCode", "1"}, {"strMessage", "ok"}, {"roomId", "7"}, {"roomPwd", "pw"}}},
      {"platform access when registered",
       "N",
       [](M& m, S& s) { return m.queryRegisterPaasAuthInfo(Into<tagPaasAuthInfoObj>(s)); },
       "GET",
       K(meetingmanager::INTERFACE_QUERY_REGISTER_PAAS_AUTH_INFO),
       {},
       "",
       kReqPaas,
       kReqPaasGot},
      {"platform access when anonymous",
       "N",
       [](M& m, S& s) { return m.queryAnonymousPaasAuthInfoWithUserID(9, Into<tagPaasAuthInfoObj>(s)); },
       "GET",
       K(meetingmanager::INTERFACE_QUERY_ANONYMOUS_PAAS_AUTH_INFO) + "?userId=9",
       {},
       "",
       kReqPaas,
       kReqPaasGot},
      {"room by number",
       "N",
       [](M& m, S& s) { return m.queryMeetingRoomSampleInfo(77, Into<tagRoomSampleInfoObj>(s)); },
       "POST",
       K(meetingmanager::INTERFACE_QUERY_MEETINGROOMINFO_NEW),
       {{"roomId", "77"}},
       "",
       R"({"resCode":1,"resMessage":"ok","roomInfo":{"roomId":77,"companyId":6,"roomName":"Board","roomDesc":"3F"}})",
       {{"nCode", "1"},
        {"strMessage", "ok"},
        {"roomId", "77"},
        {"companyId", "6"},
        {"roomName", "Board"},
        {"roomDesc", "3F"}}},
      {"instant meeting",
       "N",
       [](M& m, S& s) {
         // Sets the fields the body can carry. The JSON is compared as text, so the order of its
         // keys and the absence of spaces count, and the user IDs have to be numbers and not
         // strings.
         tagCreateInstantRoomInfoObj room;
         room.roomName = "Quick";
         room.verifyMode = 1;
         room.userList = {3, 4};
         room.maxUserCount = 10;
         room.meetingTemplate = 2;
         room.password = "p1";
         room.chairPassword = "c1";
         return m.createInstantMeeting(&room, Into<tagInstantRoomDetailInfoObj>(s));
       },
       "POST",
       K(meetingmanager::INTERFACE_INSTANT_MEETING),
       {},
       R"({"meetingName":"Quick","verifyMode":1,"userList":[3,4],"maxUserCount":10,"meetingTemplate":2,)"
       R"("password":"p1","chairPassword":"c1"})",
       R"({"resCode":1,"resMessage":"ok","result":)" + kReqInstant + "}",
       {{"nCode", "1"},
        {"strMessage", "ok"},
        {"info.meetingName", "Quick"},
        {"info.roomId", "900"},
        {"info.creatorId", "5"},
        {"info.inviteCode", "123456"},
        {"info.user0", "cy/Cy"}}},
      {"bare instant meeting",
       "N",
       [](M& m, S& s) {
         // With just a name set, the unset fields stay out of the body, except verifyMode, which
         // goes out as 0. The refusal has no result part, yet an object is still delivered, with
         // its meeting left at empty texts and zeros.
         tagCreateInstantRoomInfoObj room;
         room.roomName = "Bare";
         return m.createInstantMeeting(&room, Into<tagInstantRoomDetailInfoObj>(s));
       },
       "POST",
       K(meetingmanager::INTERFACE_INSTANT_MEETING),
       {},
       R"({"meetingName":"Bare","verifyMode":0})",
       R"({"resCode":3,"resMessage":"full"})",
       {{"nCode", "3"},
        {"strMessage", "full"},
        {"info.meetingName", ""},
        {"info.roomId", "0"},
        {"info.creatorId", "0"},
        {"info.inviteCode", ""}}},
      {"instant meetings",
       "N",
       [](M& m, S& s) { return m.queryAllInstantMeeting(Into<tagInstantRoomListObj>(s)); },
       "GET",
       K(meetingmanager::INTERFACE_INSTANT_MEETING),
       {},
       "",
       R"({"resCode":1,"resMessage":"ok","result":[)" + kReqInstant + R"(,{"meetingName":"half"}]})",
       {{"nCode", "1"},
        {"strMessage", "ok"},
        {"0.meetingName", "Quick"},
        {"0.roomId", "900"},
        {"0.creatorId", "5"},
        {"0.inviteCode", "123456"},
        {"0.user0", "cy/Cy"}}},
      {"invite to an instant meeting",
       "N",
       [](M& m, S& s) {
         // The meeting number becomes part of the path, between the configured address and
         // "/users". The body is a bare array of IDs with no object around it.
         return m.addInstantMeetingUser(900, {3, 4}, Into<tagRespondInfoObj>(s));
       },
       "POST",
       K(meetingmanager::INTERFACE_ADD_INSTANT_MEETING_USER) + "/900/users",
       {},
       "[3,4]",
       "",
       kReqOkGot},
      {"collection users",
       "N",
       [](M& m, S& s) { return m.queryCollectionUser(1, Into<tagOnlineUserListObj>(s)); },
       "GET",
       K(meetingmanager::INTERFACE_GROUPS) + "?type=Collection",
       {},
       "",
       kReqUsers,
       ReqUsersGot(1)},
      {"external users by kind",
       "N",
       [](M& m, S& s) { return m.queryCollectionUser(3, Into<tagOnlineUserListObj>(s)); },
       "GET",
       K(meetingmanager::INTERFACE_GROUPS) + "?type=External",
       {},
       "",
       kReqUsers,
       ReqUsersGot(1)},
      {"a kind past 32 bits names no kind",
       "N",
       [](M& m, S& s) { return m.queryCollectionUser((uint64_t{1} << 32) + 1, Into<tagOnlineUserListObj>(s)); },
       "GET",
       K(meetingmanager::INTERFACE_GROUPS),
       {},
       "",
       kReqUsers,
       ReqUsersGot(1)},
      {"groups",
       "N",
       [](M& m, S& s) { return m.queryGroupInfo(2, Into<tagGroupListObj>(s)); },
       "GET",
       K(meetingmanager::INTERFACE_GROUPS) + "?type=Group",
       {},
       "",
       R"({"resCode":1,"resMessage":"ok","result":[{"id":5,"name":"Team","type":"Group","userNum":2},)"
       R"({"id":6,"name":"Stars","type":"Collection"}]})",
       {{"nCode", "1"}, {"strMessage", "ok"}, {"0", "5 Team type 1 count 2"}, {"1", "6 Stars type 0 count 0"}}},
      {"group users",
       "N",
       [](M& m, S& s) { return m.queryGroupUser(5, Into<tagOnlineUserListObj>(s)); },
       "GET",
       K(meetingmanager::INTERFACE_GROUPS) + "/5/users",
       {},
       "",
       kReqUsers,
       ReqUsersGot(2)},
      {"create group",
       "N",
       [](M& m, S& s) {
         // The type is not set here and still appears in the body: it is the default "Group" of
         // tagCreateGroupInfoObj.
         tagCreateGroupInfoObj group;
         group.groupName = "Team";
         group.userList = {3};
         return m.createUserGroup(&group, Into<tagRespondInfoObj>(s));
       },
       "POST",
       K(meetingmanager::INTERFACE_GROUPS),
       {},
       R"({"userIds":[3],"name":"Team","type":"Group"})",
       "",
       kReqOkGot},
      {"remove group",
       "N",
       [](M& m, S& s) { return m.removeUserGroup(5, Into<tagRespondInfoObj>(s)); },
       "DELETE",
       K(meetingmanager::INTERFACE_GROUPS) + "/5",
       {},
       "",
       "",
       kReqOkGot},
      {"rename group",
       "N",
       [](M& m, S& s) {
         // The group's number selects the address and is left out of the body, which carries the
         // new name alone.
         tagEditGroupInfoObj group;
         group.groupName = "Crew";
         group.groupID = 5;
         return m.modifyUserGroup(&group, Into<tagRespondInfoObj>(s));
       },
       "PUT",
       K(meetingmanager::INTERFACE_GROUPS) + "/5",
       {},
       R"({"name":"Crew"})",
       "",
       kReqOkGot},
      {"add group users",
       "N",
       [](M& m, S& s) {
         // Adding and removing users share address and body form, an array of IDs; the method,
         // POST or DELETE, is what separates them.
         return m.addGroupUser(5, {7, 9}, Into<tagRespondInfoObj>(s));
       },
       "POST",
       K(meetingmanager::INTERFACE_GROUPS) + "/5/users",
       {},
       "[7,9]",
       "",
       kReqOkGot},
      {"remove group users",
       "N",
       [](M& m, S& s) { return m.removeGroupUser(5, {7}, Into<tagRespondInfoObj>(s)); },
       "DELETE",
       K(meetingmanager::INTERFACE_GROUPS) + "/5/users",
       {},
       "[7]",
       "",
       kReqOkGot},
      {"external users",
       "N",
       [](M& m, S& s) { return m.queryExternalUser(Into<tagOnlineUserListObj>(s)); },
       "POST",
       K(meetingmanager::INTERFACE_QUERY_COMPANY_USERS),
       {},
       "",
       kReqUsers,
       ReqUsersGot(4)},
      {"departments",
       "N",
       [](M& m, S& s) { return m.queryDeptInfo(Into<tagDeptListObj>(s)); },
       "GET",
       K(meetingmanager::INTERFACE_QUERY_COMPANY_DEPARTMENTS),
       {},
       "",
       R"({"resCode":1,"resMessage":"ok","result":{"depId":1,"depName":"Co","parentDepId":0,"subDepartments":[)"
       R"({"depId":2,"depName":"Sales","parentDepId":1},{"depId":3,"depName":"Lab","parentDepId":1}]}})",
       {{"nCode", "1"}, {"strMessage", "ok"}, {"root", "1 Co"}, {"child0", "2 Sales of 1"}, {"child1", "3 Lab of 1"}}},
      {"department users",
       "N",
       [](M& m, S& s) { return m.queryDeptUser(12, Into<tagOnlineUserListObj>(s)); },
       "GET",
       K(meetingmanager::INTERFACE_QUERY_DEPARTMENTS_USERS) + "/12/users",
       {},
       "",
       kReqUsers,
       ReqUsersGot(8)},
      {"company users",
       "N",
       [](M& m, S& s) { return m.queryCompanyUser(2, 50, Into<tagPageUserListObj>(s)); },
       "GET",
       K(meetingmanager::INTERFACE_QUERY_COMPANY_USERS) + "?currentPage=2&pageSize=50",
       {},
       "",
       R"({"resCode":1,"resMessage":"ok","result":{"currentPage":2,"pageSize":50,"totalRowsAmount":51,"items":[)"
       R"({"userId":3,"userName":"cy","displayName":"Cy","depId":12}]}})",
       {{"nCode", "1"},
        {"strMessage", "ok"},
        {"currentPage", "2"},
        {"pageSize", "50"},
        {"totalRowsAmount", "51"},
        {"0", "3 cy/Cy dept 12 flag 16"}}},
      // Last: a refused token grant may end the sign-in.
      {"sign in with an outside account",
       "P",
       [](M& m, S& s) { return m.accessUser("wx-user", "wx-token", 1, AccessInto(s)); },
       "POST",
       "/oauth/token",
       {{"grant_type", "third_party_wx"}, {"username", "wx-user"}, {"password", "wx-token"}},
       "",
       "",
       {{"success", "0"}, {"code", "0"}}},
  };
}

// The rows the held server keeps waiting (the token grant is not held).
std::vector<ReqCase> HeldTable() {
  std::vector<ReqCase> held;
  // The table is a temporary that lives until the loop ends and is used by nobody else, so its
  // rows can be moved out.
  for (ReqCase& c : RequestTable()) {
    // A rfind that may start only at position 0 is a prefix test: "/r/..." passes and
    // "/oauth/token" does not. Rows that are not held would be answered and spoil the counts of
    // the time-out and log-out tests.
    if (c.target.rfind("/r/", 0) == 0) held.push_back(std::move(c));
  }
  return held;
}

// Runs the main loop until pred holds or ms milliseconds have passed, and passes on RunUntil's
// result, which the tests treat as failure when false. The blocks change plain counters and
// vectors without a lock, so the tests count on them being called from this loop.
bool PumpReq(const std::function<bool()>& pred, uint32_t ms = 30000) {
  return platform::MainLoop::Main().RunUntil(pred, ms);
}

// Joins the started front to a scripted server. The fixture asks ConfigXml for the client's
// addresses and Answer for the text of a reply; a test sets that text through SetReply before it
// sends. Most tests then sign in, send rows of the table and run the main loop until the sinks or
// counters show the outcome.
class WebRequestsTest : public fronttest::FrontServerFixture {
 protected:
  // "/r/" is the prefix ReqConfigXml puts before the keys and HeldTable selects by; the token
  // address lies outside it. Clearing logOut opens the gate marked "L", which would otherwise
  // refuse the managed rooms row with -1.
  void SetUp() override {
    StartFront("/r/");
    oauth_.AddUser(kReqUser, kReqPassword);
    services_->logOut = false;
  }
  std::string ConfigXml(const std::string& base) override { return ReqConfigXml(base); }
  // The request is not looked at: whatever arrives gets the current reply, so a test that needs
  // different answers has to finish one request before it sets the next.
  std::string Answer(const servers::webapi::Request&) override { return reply_.empty() ? kReqOk : reply_; }

  // Signs in so that the user's requests carry a token; answers its task id.
  int64_t SignIn() {
    // These locals are captured by reference, so the function waits for the block before it
    // returns. The wait also means that the sign-in's own traffic is over when a test starts to
    // count requests.
    int done = 0;
    bool ok = false;
    int64_t id = front_->accessUser(kReqUser, kReqPassword, [&](int64_t, bool success, int64_t) {
      ++done;
      ok = success;
    });
    EXPECT_GT(id, 0);
    EXPECT_TRUE(PumpReq([&] { return done == 1; }));
    EXPECT_TRUE(ok);
    return id;
  }
  // The text stays in force for later requests until it is set again; an empty one brings back the
  // bare success. The change is made under mu_.
  void SetReply(std::string body) {
    std::lock_guard<std::mutex> g(mu_);
    reply_ = std::move(body);
  }

  std::string reply_;
};

TEST_F(WebRequestsTest, EachRequestSendsItsBodyAndDeliversItsReplyOnce) {
  // The id of the sign-in is the starting point for the numbering checked below: the first row
  // must get the next number.
  int64_t last = SignIn();
  const std::vector<ReqCase> table = RequestTable();
  // Sized once and not resized afterwards, because the blocks keep references to the elements. The
  // sinks also outlive the loop, so a second, late call of a block is still recorded.
  std::vector<ReqSink> sinks(table.size());
  // The sign-in has already reached the server, so counting starts from what is there now.
  size_t seen = server_.Received().size();
  for (size_t i = 0; i < table.size(); ++i) {
    const ReqCase& c = table[i];
    SCOPED_TRACE(c.name);
    // Set before the request goes out, as the server may answer as soon as it has it.
    SetReply(c.reply);
    ReqSink& sink = sinks[i];
    int64_t id = c.send(*front_, sink);
    // The engine numbers the process's tasks one after another.
    EXPECT_EQ(id, last + 1);
    last = id;
    EXPECT_TRUE(sink.ids.empty());  // never inside the request
    ASSERT_TRUE(PumpReq([&] { return !sink.ids.empty(); }));
    EXPECT_EQ(sink.ids, std::vector<int64_t>{id});
    EXPECT_EQ(sink.fields, c.got);

    std::vector<servers::webapi::Request> received = server_.Received();
    // Exactly one more request may have arrived: a repeat or an extra token request fails here. It
    // is an assertion because back() below needs a non-empty list.
    ASSERT_EQ(received.size(), seen + 1);
    seen = received.size();
    const servers::webapi::Request& r = received.back();
    EXPECT_EQ(r.method, c.method);
    EXPECT_EQ(r.target, c.target);
    // Form values are compared pair by pair, so "p&w=1" and "Co+" have to come back whole after
    // the client's encoding.
    if (!c.form.empty()) {
      EXPECT_EQ(r.formParams, c.form);
    } else {
      EXPECT_EQ(r.body, c.body);
    }
  }
  // Each block ran once: nothing more comes.
  platform::MainLoop::Main().RunFor(200);
  // The loop above stopped at each block's first call. After the extra run, a block called again
  // would have two ids here.
  for (size_t i = 0; i < table.size(); ++i) EXPECT_EQ(sinks[i].ids.size(), 1u) << table[i].name;
  EXPECT_EQ(front_->pendingTasks(), 0u);
}

// No sign-in takes place, because the rows checked here have to be refused before anything is
// sent. Each setting closes one or more gates, and the rows' letters tell which of them apply.
TEST_F(WebRequestsTest, GatesRefuseBeforeSending) {
  const std::vector<ReqCase> table = RequestTable();
  struct Setting {
    const char* name;
    bool publicLogin;
    bool internet;
    bool logOut;
  } settings[] = {
      {"no internet", true, false, false},
      {"private server", false, true, false},
      {"private server without internet", false, false, false},
      {"logged out without internet", true, false, true},
  };
  for (const auto& s : settings) {
    services_->publicLogin = s.publicLogin;
    services_->internet = s.internet;
    services_->logOut = s.logOut;
    // For the managed rooms row, "PLN", the setting "logged out without internet" gives -1: the
    // public gate is open, and the log-out is checked before the internet. With "private server
    // without internet" the same row gives 0, since the public gate comes first.
    for (const ReqCase& c : table) {
      // Which gate refuses first, in the order the requests check them.
      int64_t want = 1;  // sent
      std::vector<int64_t> calls;
      if (Has(c.gates, 'P') && !s.publicLogin) {
        want = 0;
      } else if (Has(c.gates, 'L') && s.logOut) {
        want = -1;
      } else if (Has(c.gates, 'N') && !s.internet) {
        want = 0;
        // Of the three gates, the one for the internet also calls the block, with kNoInternetCode
        // in place of a task id. The return value is 0 as for the public gate, so 0 alone does not
        // tell a caller whether its block has run.
        calls = {kNoInternetCode};
      }
      // A row whose gates are all open would really go out. The outside sign-in carries just "P",
      // so without internet it is skipped here and has a test of its own.
      if (want == 1) continue;  // sending is the first test's business
      SCOPED_TRACE(std::string(s.name) + ": " + c.name);
      ReqSink sink;
      EXPECT_EQ(c.send(*front_, sink), want);
      EXPECT_EQ(sink.ids, calls);  // at once, inside the request
      EXPECT_EQ(sink.withObject, 0);
    }
  }
  // Gives a request that slipped through time to reach the server before the counts are read.
  platform::MainLoop::Main().RunFor(100);
  EXPECT_EQ(server_.CountOf("POST", "/oauth/token"), 0);
  EXPECT_EQ(Arrived(), 0);
  EXPECT_EQ(front_->pendingTasks(), 0u);
}

// The counterpart of the skipped row above: no "N" gate applies, so the request is queued with the
// internet flag off. Just the delivery and the single token request are checked, not whether the
// sign-in succeeded.
TEST_F(WebRequestsTest, OutsideSignInGoesOutWithoutInternet) {
  services_->internet = false;
  ReqSink sink;
  int64_t id = front_->accessUser("wx-user", "wx-token", 1, AccessInto(sink));
  ASSERT_GT(id, 0);
  ASSERT_TRUE(PumpReq([&] { return !sink.ids.empty(); }));
  EXPECT_EQ(sink.ids, std::vector<int64_t>{id});
  EXPECT_EQ(server_.CountOf("POST", "/oauth/token"), 1);
}

TEST_F(WebRequestsTest, RequestsTheEngineCannotQueueCompleteAtOnceWithoutAReply) {
  // An engine that was never started queues nothing.
  auto idle = MeetingFrontManager::create();
  for (const ReqCase& c : RequestTable()) {
    SCOPED_TRACE(c.name);
    ReqSink sink;
    // Unlike a refusal by the public or log-out gate, a failed queueing does call the block: once,
    // inside the request, with id 0 and no object. No loop runs between the call and the checks,
    // which shows that it happens at once.
    EXPECT_EQ(c.send(*idle, sink), 0);
    EXPECT_EQ(sink.ids, std::vector<int64_t>{0});
    EXPECT_EQ(sink.withObject, 0);
  }
  EXPECT_EQ(idle->pendingTasks(), 0u);
}

TEST_F(WebRequestsTest, UnansweredRequestsTimeOutOnceEachAndNeverCallTheirBlocks) {
  // Signing in comes before Hold and the short time-out, so the sign-in itself is neither kept
  // waiting nor timed out.
  SignIn();
  Hold();
  front_->setRequestTimeOut(0.3);
  const std::vector<ReqCase> table = HeldTable();
  std::vector<ReqSink> sinks(table.size());
  int timeOuts = 0;
  // The block is not told which task ran out, so the test can count the time-outs but not match
  // them to rows.
  front_->setTimeOutBlock([&] { ++timeOuts; });
  std::vector<int64_t> ids;
  // All rows are sent without running the loop in between, so they wait together and their
  // time-outs overlap.
  for (size_t i = 0; i < table.size(); ++i) ids.push_back(table[i].send(*front_, sinks[i]));
  for (int64_t id : ids) ASSERT_GT(id, 0);
  // A cancelled task drops its reply and still times out once.
  front_->cancelTask(ids[3]);
  // The full table size is expected although one task was cancelled: cancelling silences the reply
  // but leaves the task's entry and its time-out in place.
  ASSERT_TRUE(PumpReq([&] { return timeOuts == static_cast<int>(table.size()); }));
  EXPECT_EQ(front_->pendingTasks(), 0u);
  // At least one request must have reached the server, or Release would have nothing to answer and
  // the check for late replies would prove nothing.
  ASSERT_TRUE(WaitArrived(1));
  Release();
  ASSERT_TRUE(PumpReq([&] { return Answered() >= 1; }));
  platform::MainLoop::Main().RunFor(300);
  for (size_t i = 0; i < table.size(); ++i) EXPECT_TRUE(sinks[i].ids.empty()) << table[i].name;
  // Counted again after the late replies: they may neither call a block nor add a time-out to a
  // task that already had one.
  EXPECT_EQ(timeOuts, static_cast<int>(table.size()));
}

TEST_F(WebRequestsTest, LogOutDropsEveryWaitingRequestWithoutATimeOut) {
  SignIn();
  Hold();
  front_->setRequestTimeOut(0.3);
  const std::vector<ReqCase> table = HeldTable();
  std::vector<ReqSink> sinks(table.size());
  int timeOuts = 0;
  front_->setTimeOutBlock([&] { ++timeOuts; });
  // Stops at the first row that was not queued, since the test is about requests that are waiting
  // when the log-out comes.
  for (size_t i = 0; i < table.size(); ++i) ASSERT_GT(table[i].send(*front_, sinks[i]), 0) << table[i].name;
  ASSERT_TRUE(WaitArrived(1));
  front_->loginout();
  // Read straight after loginout, without running the loop: the entries are removed inside the
  // call.
  EXPECT_EQ(front_->pendingTasks(), 0u);
  Release();
  ASSERT_TRUE(PumpReq([&] { return Answered() >= 1; }));
  // Runs on past the time-out set above, so a timer left over from a dropped task would go off and
  // raise timeOuts.
  platform::MainLoop::Main().RunFor(600);
  for (size_t i = 0; i < table.size(); ++i) EXPECT_TRUE(sinks[i].ids.empty()) << table[i].name;
  EXPECT_EQ(timeOuts, 0);
}

TEST_F(WebRequestsTest, EditRoomSendsAnUntouchedPasswordAsNone) {
  SignIn();
  // The placeholder as the edit-room screen writes it, by hand.
  const std::string placeholder =
      "7E52A0C4\xCE\xA6"
      "F1A9\xE3\x84\x85"
      "3C7D\xCE\xBB"
      "E6B0";
  // If the two texts differed, the cases below would send the placeholder as a real password. The
  // literal is cut after each group of \x escapes because such an escape takes in all hex digits
  // that follow it, so "\xA6" directly before "F1A9" would be read as one number.
  ASSERT_EQ(placeholder, kEditRoomPasswordPlaceholder);
  struct Case {
    const char* name;
    std::string roomPassword;
    std::string chairPassword;
    std::string sentRoom;
    std::string sentChair;
  } cases[] = {
      {"both untouched", placeholder, placeholder, "", ""},
      {"new room password", "n3w", placeholder, "n3w", ""},
      {"new chair password", placeholder, "ch41r", "", "ch41r"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh room for each case, because editMeetingRoom writes to the one it is given.
    EditRoomInfoParamObj room = ReqRoom();
    room.roomPassword = c.roomPassword;
    room.chairPassword = c.chairPassword;
    int calls = 0;
    ASSERT_GT(front_->editMeetingRoom(&room, [&](int64_t, const tagRoomDetailInfoObj*) { ++calls; }), 0);
    // The caller's object keeps what was sent.
    EXPECT_EQ(room.roomPassword, c.sentRoom);
    EXPECT_EQ(room.chairPassword, c.sentChair);
    ASSERT_TRUE(PumpReq([&] { return calls == 1; }));
    // Copied, so that r does not depend on how long the list returned by Received() lives.
    const servers::webapi::Request r = server_.Received().back();
    EXPECT_EQ(r.Param("password"), c.sentRoom);
    EXPECT_EQ(r.Param("chairPassword"), c.sentChair);
  }
}

TEST_F(WebRequestsTest, RegistrationByMobileDeliversBeforeItsEntryGoes) {
  // A refusal with code 5 and an extra ErrorInfo part. The code reaches the block in its object,
  // while the two error texts have to be fetched separately through getErrorInfo.
  SetReply(R"({"resCode":5,"resMessage":"bad code","ErrorInfo":{"error":"verify","error_description":"expired"}})");
  struct Case {
    const char* name;
    // Wraps the two registrations, which take different arguments, in one signature, so the loop
    // can give both the same block.
    std::function<int64_t(RequestBlock<tagRespondInfoObj>)> send;
    size_t pendingInside;  // the task's entry is still there while its block runs
  } cases[] = {
      {"by mobile", [this](RequestBlock<tagRespondInfoObj> b) { return front_->regUserV2("Bea", "Co", "138", "0", b); },
       1},
      {"by name", [this](RequestBlock<tagRespondInfoObj> b) { return front_->regUser("b", "p", "B", "1", "C", b); }, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tagRespondErrorInfoObj details;
    // A value neither case expects, so a block that never ran cannot pass for one that saw 0 or 1
    // entries.
    size_t pending = 99;
    int calls = 0;
    ASSERT_GT(c.send([&](int64_t id, const tagRespondInfoObj* obj) {
      ++calls;
      // In a lambda this assertion leaves just the block, not the test; it keeps the next line
      // from reading through a null pointer.
      ASSERT_NE(obj, nullptr);
      EXPECT_EQ(obj->nCode, 5);
      // Has to be read inside the block: afterwards the count is 0 for both registrations and the
      // difference in order is lost.
      pending = front_->pendingTasks();
      // Registration by name has already lost its entry at this point, and the error texts must
      // still be found under the task's id, so they cannot depend on that entry.
      front_->getErrorInfo(static_cast<unsigned int>(id), &details);
    }),
              0);
    ASSERT_TRUE(PumpReq([&] { return calls == 1; }));
    EXPECT_EQ(pending, c.pendingInside);
    EXPECT_EQ(details.errInfo,
              (std::map<std::string, std::string>{{"error", "verify"}, {"error_description", "expired"}}));
    EXPECT_EQ(front_->pendingTasks(), 0u);
  }
}

}  // namespace
}  // namespace bridge

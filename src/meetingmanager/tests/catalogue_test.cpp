// Every request operation end to end: what the server sees (method, URL,
// headers, content type, decoded parameters) and the record its reply fills.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "webclientfixture.h"

namespace meetingmanager {
namespace {

// A value that a form, a query or a fixed buffer would mangle.
const std::string V = "a&b=c+d e%20会议/" + std::string(600, 'x');

using Done = std::function<void(std::string summary)>;

// One request and its expected outcome. Rows are built by position in the braces, so a field added
// or moved here must be moved in each initializer too.
struct Row {
  const char* name;
  // Starts the operation on the given manager and returns its request id. The lambda turns the
  // record it receives into one line of text and hands that to Done, so operations with different
  // callback types fit one table.
  std::function<unsigned(CMeetingFrontManager&, Done)> call;
  std::string reply;  // body the server answers
  std::string method;
  std::string path;
  // Expected query parameters after decoding, kept apart from path. They are compared in each row,
  // so an empty value means that the request must carry none.
  servers::webapi::Fields query;
  // Expected decoded form fields. These are compared only when json is empty.
  servers::webapi::Fields form;
  // Compared with the body as text, so key order and spacing count. A non-empty value also
  // switches off the form check.
  std::string json;  // raw JSON body, when the request carries one
  // True when the request must carry the user's bearer token; false when the Authorization header
  // must equal kBasic.
  bool bearer;
  std::string contentType;
  std::string summary;  // what the callback reports of its record
};

// Also expected on requests without a body, such as the plain GET rows.
const std::string kForm = "application/x-www-form-urlencoded";
const std::string kJson = "application/json";
// Reply for operations whose record is just a code and a message; Code() turns it into "1 ok".
const std::string kOk = R"({"resCode":1,"resMessage":"ok"})";

// Lets a Format...Body function, which fills its argument by reference, be used inside a call
// expression. The content starts default-constructed, so what the formatter leaves alone keeps its
// default.
RequestContent Form(const std::function<void(RequestContent&)>& fill) {
  RequestContent c;
  fill(c);
  return c;
}

// Common start of the summaries: resCode 1 and resMessage "ok" give "1 ok". It takes the base
// part, so richer records can be passed too and their own fields appended.
std::string Code(const RespondInfo& r) { return std::to_string(r.nCode) + " " + r.strMessage; }

// Builds the table in the order the test runs it. The number in each name serves only to find the
// row in a failure trace.
std::vector<Row> Catalogue() {
  // Shared by rows 26, 28, 34 and 36. It holds no type flag, yet those rows expect 1, 2, 4 and 8,
  // so the flag has to come from the operation called and not from the reply.
  const std::string users = R"({"resCode":1,"resMessage":"ok","result":[{"userId":3,"userName":"u","displayName":"会"}]})";
  // Shared by rows 16, 17 and 19. The flags are quoted text here, while the record holds ifRoomPwd
  // as a number, so row 19 also covers that conversion.
  const std::string room =
      R"({"resCode":1,"resMessage":"ok","roomInfo":{"roomId":5,"roomName":"r","curUserCount":1,"maxUserCount":9,)"
      R"("verifyMode":"1","ifChairPwd":"0","ifRoomPwd":"1","userRight":"chair"}})";
  return {
      {"1 QueryDemoRoomInfo",
       [](auto& f, Done d) {
         // The reply nests roomId and password under roomInfo, while the record has them at its
         // top level: 7 and "pw" give "1 ok 7 pw".
         return f.QueryDemoRoomInfo([d](unsigned, const DemoRoomInfo& r) {
           d(Code(r) + " " + std::to_string(r.roomId) + " " + r.password);
         });
       },
       R"({"resCode":1,"resMessage":"ok","roomInfo":{"roomId":7,"password":"pw"}})", "GET",
       Path(INTERFACE_QUERY_DEMO), {}, {}, "", false, kForm, "1 ok 7 pw"},
      {"2 QueryMobileCode",
       [](auto& f, Done d) {
         // The last argument is a number, but the server must see a word: 1 is sent as
         // contentTemplate=password.
         return f.QueryMobileCode(Form([](auto& c) { FormatQueryMobileCodeBody(c, V, 1); }),
                                  [d](unsigned, const RespondInfo& r) { d(Code(r)); });
       },
       kOk, "POST", Path(INTERFACE_QUERY_MOBILECODE), {}, {{"mobile", V}, {"contentTemplate", "password"}}, "", false,
       kForm, "1 ok"},
      {"3 CheckMobileCode",
       [](auto& f, Done d) {
         // The first string is a path suffix with its own slash, so "/555" ends the URL and only
         // the code travels in the form.
         return f.CheckMobileCode(Form([](auto& c) { FormatCheckMobileCodeBody(c, "/555", V); }),
                                  [d](unsigned, const RespondInfo& r) { d(Code(r)); });
       },
       kOk, "POST", Path(INTERFACE_CHECK_MOBILECODE) + "/555", {}, {{"code", V}}, "", false, kForm, "1 ok"},
      {"4 RegUser",
       [](auto& f, Done d) {
         // The expected form also has agentCode=chan, which is not among the arguments here.
         return f.RegUser(Form([](auto& c) { FormatRegUserBody(c, V, "p&w", "d", "m", "c"); }),
                          [d](unsigned, const RespondInfo& r) { d(Code(r)); });
       },
       kOk, "POST", Path(INTERFACE_CREATE_USER), {},
       {{"userName", V}, {"password", "p&w"}, {"displayName", "d"}, {"mobile", "m"}, {"companyName", "c"},
        {"agentCode", "chan"}},
       "", false, kForm, "1 ok"},
      {"5 RegUserV2",
       [](auto& f, Done d) {
         // Two expected fields are not passed in: clientSource, whose value mixes a space with
         // non-ASCII text, and agentCode.
         return f.RegUserV2(Form([](auto& c) { FormatRegUserV2Body(c, "555", "1234", V, "c"); }),
                            [d](unsigned, const RespondInfo& r) { d(Code(r)); });
       },
       kOk, "POST", Path(INTERFACE_CREATE_USER_V2), {},
       {{"mobile", "555"}, {"verifyCode", "1234"}, {"displayName", V}, {"companyName", "c"},
        {"clientSource", "iOS 自注册"}, {"agentCode", "chan"}},
       "", false, kForm, "1 ok"},
      {"6 AccessUser",
       [](auto& f, Done d) {
         // The callback gets a bool instead of a record, so the summary is a plain word. The user
         // name sent here is the same kUser that the bearer rows must resolve to.
         return f.AccessUser(Form([](auto& c) { FormatAccessUserBody(c, "password", kUser, kPassword); }),
                             [d](unsigned, bool ok) { d(ok ? "ok" : "failed"); });
       },
       "", "POST", "/oauth/token", {}, {{"grant_type", "password"}, {"username", kUser}, {"password", kPassword}}, "",
       false, kForm, "ok"},
      {"7 BindUser",
       [](auto& f, Done d) {
         // The id 12 goes into the path and the rest into the form. The expected path appends "12"
         // without a slash, unlike row 8, so INTERFACE_CREATE_BINDINFO has to supply any separator
         // itself.
         return f.BindUser(Form([](auto& c) { FormatBindUserBody(c, 12, V, 2, "t=1&x"); }),
                           [d](unsigned, const RespondInfo& r) { d(Code(r)); });
       },
       kOk, "POST", Path(INTERFACE_CREATE_BINDINFO) + "12", {},
       {{"bindingValue", V}, {"bindingType", "2"}, {"thirdPartyToken", "t=1&x"}}, "", true, kForm, "1 ok"},
      {"8 RemoveBindInfo",
       [](auto& f, Done d) {
         // The content is filled by hand, path suffix and encoded parameters separately. With
         // DELETE the parameters must arrive as form fields in the body.
         RequestContent c;
         c.path = "/3";
         c.params = FormBody({{"bindType", "2"}});
         return f.RemoveBindInfo(c, [d](unsigned, const RespondInfo& r) { d(Code(r)); });
       },
       kOk, "DELETE", Path(INTERFACE_REMOVE_BINDINFO) + "/3", {}, {{"bindType", "2"}}, "", true, kForm, "1 ok"},
      {"9 QueryBindInfo",
       [](auto& f, Done d) {
         RequestContent c;
         c.path = "/3";
         // Encoded by the same FormBody as in row 8, but for a GET the parameters must end up in
         // the query and leave the body empty. The space in "w x" has to survive the encoding.
         c.params = FormBody({{"kind", "w x"}});
         return f.QueryBindInfo(c, [d](unsigned, const BindInfo& r) {
           // The empty check keeps items[0] from being read on an empty list. A reply that fails
           // to parse its items then shows as "1 ok 0" in a failed comparison instead of undefined
           // behaviour.
           d(Code(r) + " " + std::to_string(r.items.size()) + (r.items.empty() ? "" : " " + r.items[0].bindingValue));
         });
       },
       R"({"resCode":1,"resMessage":"ok","items":[{"id":1,"type":1,"bindType":2,"bindingValue":"v"}]})", "GET",
       Path(INTERFACE_QUERY_BINDINFO) + "/3", {{"kind", "w x"}}, {}, "", true, kForm, "1 ok 1 v"},
      {"10 QueryUserRight",
       [](auto& f, Done d) {
         // The level arrives as the text "3"; the cast to int makes it print as a number.
         return f.QueryUserRight(
             [d](unsigned, const UserLevel& r) { d(Code(r) + " " + std::to_string(int(r.userLevel))); });
       },
       R"({"resCode":1,"resMessage":"ok","userLevel":"3"})", "POST", Path(INTERFACE_QUERY_USERLEVEL), {}, {}, "", true,
       kForm, "1 ok 3"},
      {"11 QueryRemindMessage",
       [](auto& f, Done d) {
         // A POST with no parameters: the test also requires its body to be empty.
         return f.QueryRemindMessage(
             [d](unsigned, const RemindMessage& r) { d(Code(r) + " " + r.remindInfo + " " + r.telephone); });
       },
       R"({"resCode":1,"resMessage":"ok","remindInfo":"ri","telephone":"555"})", "POST",
       Path(INTERFACE_QUERY_REMINDMESSAGE), {}, {}, "", true, kForm, "1 ok ri 555"},
      {"12 QueryUserInfo",
       [](auto& f, Done d) {
         // Picks one field from each end of userInfo and the numeric id between them, so the
         // summary mixes text and number conversion.
         return f.QueryUserInfo([d](unsigned, const UserInfo& r) {
           d(Code(r) + " " + r.userName + " " + std::to_string(r.userId) + " " + r.depName);
         });
       },
       R"({"resCode":1,"resMessage":"ok","userInfo":{"userName":"ann","userLevel":"1","userId":4,"sex":"f",)"
       R"("displayName":"Ann","depName":"dev"}})",
       "GET", Path(INTERFACE_QUERY_USERINFO), {}, {}, "", true, kForm, "1 ok ann 4 dev"},
      {"13 EditUserInfo",
       [](auto& f, Done d) {
         // Argument order differs from the order of the form: after the path suffix come sex,
         // nickName, tel, mobile, email and address. V is therefore expected under nickName.
         return f.EditUserInfo(Form([](auto& c) { FormatEditUserInfoBody(c, "/9", 1, V, "t", "m", "e", "a"); }),
                               [d](unsigned, const RespondInfo& r) { d(Code(r)); });
       },
       kOk, "PUT", Path(INTERFACE_EDIT_USERINFO) + "/9", {},
       {{"sex", "1"}, {"tel", "t"}, {"mobile", "m"}, {"email", "e"}, {"nickName", V}, {"address", "a"}}, "", true,
       kForm, "1 ok"},
      {"14 QueryAllMeetingRoom",
       [](auto& f, Done d) {
         // The two numbers are page and page size, in that order: 1 and 20 become curPage=1 and
         // pageSize=20.
         return f.QueryAllMeetingRoom(Form([](auto& c) { FormatQueryMeetingRoomPageBody(c, V, 1, 20); }),
                                      [d](unsigned, const RoomList& r) {
                                        // The total and the list length are reported separately,
                                        // since totalCount is a field of the reply and not derived
                                        // from the rooms on this page.
                                        d(Code(r) + " " + std::to_string(r.totalCount) + " " +
                                          std::to_string(r.roomList.size()));
                                      });
       },
       R"({"resCode":1,"resMessage":"ok","totalCount":1,"roomList":[{"roomId":5,"roomName":"r","curUserCount":0,"maxUserCount":9}]})",
       "POST", Path(INTERFACE_QUERY_ALLMEETINGROOM), {}, {{"roomName", V}, {"curPage", "1"}, {"pageSize", "20"}}, "",
       true, kForm, "1 ok 1 1"},
      {"15 QueryAllManagerMeetingRoom",
       [](auto& f, Done d) {
         // Uses the same formatter as row 14 with other numbers, so a swapped or fixed page would
         // show. The empty roomList must give a record with no rooms, not a failure.
         return f.QueryAllManagerMeetingRoom(Form([](auto& c) { FormatQueryMeetingRoomPageBody(c, "r", 2, 10); }),
                                             [d](unsigned, const RoomList& r) {
                                               d(Code(r) + " " + std::to_string(r.roomList.size()));
                                             });
       },
       R"({"resCode":1,"resMessage":"ok","totalCount":0,"roomList":[]})", "POST",
       Path(INTERFACE_QUERY_ALLMANAGERMEEINGROOM), {}, {{"roomName", "r"}, {"curPage", "2"}, {"pageSize", "10"}}, "",
       true, kForm, "1 ok 0"},
      {"16 CreateMeetingRoom",
       [](auto& f, Done d) {
         // The numbers are verifyMode 1, maxUserCount 30 and the two password flags, each flag
         // directly before its password. The summary shows "r", the name in the reply, not the V
         // that was sent.
         return f.CreateMeetingRoom(
             Form([](auto& c) { FormatCreateMeetingRoomBody(c, V, 1, 30, 1, "p&1", 1, "c=2"); }),
             [d](unsigned, const RoomDetailInfo& r) { d(Code(r) + " " + r.room.roomName + " " + r.userRight); });
       },
       room, "POST", Path(INTERFACE_CREATE_MEETINGROOM), {},
       {{"roomName", V}, {"verifyMode", "1"}, {"maxUserCount", "30"}, {"ifRoomPwd", "1"}, {"password", "p&1"},
        {"ifChairPwd", "1"}, {"chairPassword", "c=2"}},
       "", true, kForm, "1 ok r chair"},
      {"17 EditMeetingRoom",
       [](auto& f, Done d) {
         // Zero is a value to send, not a reason to drop the field: verifyMode, ifRoomPwd and
         // ifChairPwd must all arrive as "0".
         return f.EditMeetingRoom(Form([](auto& c) { FormatEditMeetingRoomBody(c, 5, "r", 0, 9, 0, "", 0, ""); }),
                                  [d](unsigned, const RoomDetailInfo& r) { d(Code(r) + " " + r.room.roomName); });
       },
       room, "POST", Path(INTERFACE_EDIT_MEETINGROOM), {},
       {{"roomId", "5"}, {"roomName", "r"}, {"verifyMode", "0"}, {"maxUserCount", "9"}, {"ifRoomPwd", "0"},
        {"password", ""}, {"ifChairPwd", "0"}, {"chairPassword", ""}},
       "", true, kForm, "1 ok r"},
      {"18 RemoveMeetingRoom",
       [](auto& f, Done d) {
         return f.RemoveMeetingRoom(Form([](auto& c) { FormatRemoveMeetingRoomBody(c, 5); }),
                                    [d](unsigned, const RespondInfo& r) { d(Code(r)); });
       },
       kOk, "POST", Path(INTERFACE_REMOVE_MEETINGROOM), {}, {{"roomId", "5"}}, "", true, kForm, "1 ok"},
      {"19 QueryMeetingRoomInfo",
       [](auto& f, Done d) {
         return f.QueryMeetingRoomInfo(Form([](auto& c) { FormatQueryMeetingRoomInfoBody(c, 5); }),
                                       [d](unsigned, const RoomDetailInfo& r) {
                                         // ifRoomPwd is "1" in quotes in the reply and prints as
                                         // the number 1, giving "1 ok 5 1".
                                         d(Code(r) + " " + std::to_string(r.room.roomId) + " " +
                                           std::to_string(r.ifRoomPwd));
                                       });
       },
       room, "POST", Path(INTERFACE_QUERY_MEETINGROOMINFO), {}, {{"roomId", "5"}}, "", true, kForm, "1 ok 5 1"},
      {"20 QueryMeetingRoomSampleInfo",
       [](auto& f, Done d) {
         // Shares its formatter with row 19, but goes to another path and without the user's
         // token.
         return f.QueryMeetingRoomSampleInfo(Form([](auto& c) { FormatQueryMeetingRoomInfoBody(c, 6); }),
                                             [d](unsigned, const RoomSampleInfo& r) {
                                               d(Code(r) + " " + std::to_string(r.roomId) + " " + r.roomName);
                                             });
       },
       R"({"resCode":1,"resMessage":"ok","roomInfo":{"roomId":6,"roomName":"s"}})", "POST",
       Path(INTERFACE_QUERY_MEETINGROOMINFO_NEW), {}, {{"roomId", "6"}}, "", false, kForm, "1 ok 6 s"},
      {"21 QueryRegisterPaasAuthInfo",
       [](auto& f, Done d) {
         return f.QueryRegisterPaasAuthInfo([d](unsigned, const PaasAuthInfo& r) {
           // The reply has no terminal data, so the 2 for "iOS" must be put in the map by other
           // code. at() throws on a missing key, where operator[] would need a mutable map and
           // would invent a zero.
           d(Code(r) + " " + r.appId + " " + std::to_string(r.terminalInfo.at("iOS")));
         });
       },
       R"({"resCode":1,"resMessage":"ok","result":{"appId":"app","token":"tk"}})", "GET",
       Path(INTERFACE_QUERY_REGISTER_PAAS_AUTH_INFO), {}, {}, "", true, kForm, "1 ok app 2"},
      {"22 QueryAnonymousPaasAuthInfo",
       [](auto& f, Done d) {
         // This formatter returns the content instead of filling one, so it needs no Form wrapper.
         // The id 42 must appear in the query.
         return f.QueryAnonymousPaasAuthInfo(FormatQueryAnonymousPaasAuthInfoBody(42),
                                             [d](unsigned, const PaasAuthInfo& r) { d(Code(r) + " " + r.token); });
       },
       R"({"resCode":1,"resMessage":"ok","result":{"appId":"app","token":"tk"}})", "GET",
       Path(INTERFACE_QUERY_ANONYMOUS_PAAS_AUTH_INFO), {{"userId", "42"}}, {}, "", false, kForm, "1 ok tk"},
      {"23 CreateInstantMeeting",
       [](auto& f, Done d) {
         // V is pasted raw into the expected JSON, which works because it holds no quote or
         // backslash; non-ASCII text and "/" must be sent unescaped. The 0 after the user count 10
         // leaves no key in the expected body.
         return f.CreateInstantMeeting(
             Form([](auto& c) { FormatCreateInstantMeetingBody(c, V, 1, {1, 2}, 10, 0, "p&w", ""); }),
             [d](unsigned, const InstantRoomDetailInfo& r) {
               // Both values come from the reply's result object: "m" and 88, not the name that
               // was sent.
               d(Code(r) + " " + r.meetingName + " " + std::to_string(r.roomId));
             });
       },
       R"({"resCode":1,"resMessage":"ok","result":{"meetingName":"m","creatorId":1,"verifyMode":1,"maxUserCount":10,)"
       R"("meetingTemplate":0,"roomId":88,"inviteCode":"ic","userInfos":[]}})",
       "POST", Path(INTERFACE_INSTANT_MEETING), {}, {},
       R"({"meetingName":")" + V + R"(","verifyMode":1,"userList":[1,2],"maxUserCount":10,"password":"p&w"})", true,
       kJson, "1 ok m 88"},
      {"24 QueryAllInstantMeeting",
       [](auto& f, Done d) {
         // Uses the same path as row 23; only the method tells listing from creating.
         return f.QueryAllInstantMeeting(
             [d](unsigned, const InstantRoomList& r) { d(Code(r) + " " + std::to_string(r.roomList.size())); });
       },
       R"({"resCode":1,"resMessage":"ok","result":[]})", "GET", Path(INTERFACE_INSTANT_MEETING), {}, {}, "", true,
       kForm, "1 ok 0"},
      {"25 AddInstantMeetingUser",
       [](auto& f, Done d) {
         // The meeting id 77 is an argument of the call and lands in the path. The body is a bare
         // array of user ids, not an object.
         return f.AddInstantMeetingUser(77, Form([](auto& c) { FormatAddInstantMeetingUserBody(c, {4, 5}); }),
                                        [d](unsigned, const RespondInfo& r) { d(Code(r)); });
       },
       kOk, "POST", Path(INTERFACE_ADD_INSTANT_MEETING_USER) + "/77/users", {}, {}, "[4,5]", true, kJson, "1 ok"},
      {"26 QueryCollectionUser",
       [](auto& f, Done d) {
         // The number 1 is sent as the word Collection. The same number returns as typeFlag in the
         // summary, although the reply does not contain it.
         return f.QueryCollectionUser(FormatQueryGroupTypeBody(1), [d](unsigned, const OnlineUserList& r) {
           d(Code(r) + " " + std::to_string(r.userList.size()) + " " + std::to_string(r.userList.at(0).typeFlag));
         });
       },
       users, "GET", Path(INTERFACE_GROUPS), {{"type", "Collection"}}, {}, "", true, kForm, "1 ok 1 1"},
      {"27 QueryGroupInfo",
       [](auto& f, Done d) {
         // The request asks with 2, which is sent as type=Group, while the text "Group" in the
         // reply is stored as 1. The two numberings differ and must not be mixed.
         return f.QueryGroupInfo(FormatQueryGroupTypeBody(2), [d](unsigned, const GroupList& r) {
           d(Code(r) + " " + std::to_string(r.groupList.size()) + " " + std::to_string(r.groupList.at(0).type));
         });
       },
       R"({"resCode":1,"resMessage":"ok","result":[{"id":1,"name":"g","type":"Group"}]})", "GET", Path(INTERFACE_GROUPS),
       {{"type", "Group"}}, {}, "", true, kForm, "1 ok 1 1"},
      {"28 QueryGroupUser",
       [](auto& f, Done d) {
         // The same reply as in row 26 now gives typeFlag 2, and the group id 5 appears in the
         // path instead of the query.
         return f.QueryGroupUser(FormatQueryGroupUserBody(5), [d](unsigned, const OnlineUserList& r) {
           d(Code(r) + " " + std::to_string(r.userList.at(0).typeFlag));
         });
       },
       users, "GET", Path(INTERFACE_GROUPS) + "/5/users", {}, {}, "", true, kForm, "1 ok 2"},
      {"29 CreateUserGroup",
       [](auto& f, Done d) {
         // The type is passed as text here, not as a number as in the queries. The keys must come
         // out as userIds, name, type.
         return f.CreateUserGroup(Form([](auto& c) { FormatCreateUserGroupBody(c, V, {1}, "Group"); }),
                                  [d](unsigned, const RespondInfo& r) { d(Code(r)); });
       },
       kOk, "POST", Path(INTERFACE_GROUPS), {}, {}, R"({"userIds":[1],"name":")" + V + R"(","type":"Group"})", true,
       kJson, "1 ok"},
      {"30 RemoveUserGroup",
       [](auto& f, Done d) { return f.RemoveUserGroup(5, [d](unsigned, const RespondInfo& r) { d(Code(r)); }); },
       kOk, "DELETE", Path(INTERFACE_GROUPS) + "/5", {}, {}, "", true, kForm, "1 ok"},
      {"31 ModifyUserGroup",
       [](auto& f, Done d) {
         // An empty user list leaves userIds out of the body altogether instead of sending an
         // empty array. The group id goes into the path.
         return f.ModifyUserGroup(Form([](auto& c) { FormatModifyUserGroupBody(c, 5, "n", {}); }),
                                  [d](unsigned, const RespondInfo& r) { d(Code(r)); });
       },
       kOk, "PUT", Path(INTERFACE_GROUPS) + "/5", {}, {}, R"({"name":"n"})", true, kJson, "1 ok"},
      {"32 AddGroupUser",
       [](auto& f, Done d) {
         // Of the arguments, 5 is the group and belongs in the path; only the users 7 and 9 are in
         // the body.
         return f.AddGroupUser(Form([](auto& c) { FormatAddGroupUserBody(c, 5, {7, 9}); }),
                               [d](unsigned, const RespondInfo& r) { d(Code(r)); });
       },
       kOk, "POST", Path(INTERFACE_GROUPS) + "/5/users", {}, {}, "[7,9]", true, kJson, "1 ok"},
      {"33 RemoveGroupUser",
       [](auto& f, Done d) {
         // A DELETE that carries a JSON body, unlike row 30, which deletes the group itself and
         // sends no body.
         return f.RemoveGroupUser(Form([](auto& c) { FormatRemoveGroupUserBody(c, 5, {7}); }),
                                  [d](unsigned, const RespondInfo& r) { d(Code(r)); });
       },
       kOk, "DELETE", Path(INTERFACE_GROUPS) + "/5/users", {}, {}, "[7]", true, kJson, "1 ok"},
      {"34 QueryExternalUser",
       [](auto& f, Done d) {
         // Uses the same path constant as row 37, but with POST and without parameters. Its users
         // are marked with typeFlag 4.
         return f.QueryExternalUser([d](unsigned, const OnlineUserList& r) {
           d(Code(r) + " " + std::to_string(r.userList.at(0).typeFlag));
         });
       },
       users, "POST", Path(INTERFACE_QUERY_COMPANY_USERS), {}, {}, "", true, kForm, "1 ok 4"},
      {"35 QueryDeptInfo",
       [](auto& f, Done d) {
         return f.QueryDeptInfo([d](unsigned, const DeptList& r) {
           // The result is a tree. The size counts the direct children of the root, here the one
           // department with depId 2.
           d(Code(r) + " " + std::to_string(r.root.depId) + " " + std::to_string(r.root.subDepartments.size()));
         });
       },
       R"({"resCode":1,"resMessage":"ok","result":{"depId":1,"depName":"d","parentDepId":0,)"
       R"("subDepartments":[{"depId":2,"depName":"e","parentDepId":1}]}})",
       "GET", Path(INTERFACE_QUERY_COMPANY_DEPARTMENTS), {}, {}, "", true, kForm, "1 ok 1 1"},
      {"36 QueryDeptUser",
       [](auto& f, Done d) {
         // The argument 8 is the department in the path. The 8 in the summary is read from
         // typeFlag, which follows the 1, 2 and 4 of the other user lists.
         return f.QueryDeptUser(8, [d](unsigned, const OnlineUserList& r) {
           d(Code(r) + " " + std::to_string(r.userList.at(0).typeFlag));
         });
       },
       users, "GET", Path(INTERFACE_QUERY_DEPARTMENTS_USERS) + "/8/users", {}, {}, "", true, kForm, "1 ok 8"},
      {"37 QueryCompanyUser",
       [](auto& f, Done d) {
         return f.QueryCompanyUser(FormatQueryCompanyUserPageBody(2, 20), [d](unsigned, const PageUserList& r) {
           // totalRowsAmount counts the rows of the whole listing, so 41 is right although this
           // page holds a single user. The flag for this list is 16.
           d(Code(r) + " " + std::to_string(r.totalRowsAmount) + " " + std::to_string(r.userList.at(0).typeFlag));
         });
       },
       R"({"resCode":1,"resMessage":"ok","result":{"currentPage":2,"pageSize":20,"totalRowsAmount":41,)"
       R"("items":[{"depId":1,"displayName":"x","userId":3,"userName":"u"}]}})",
       "GET", Path(INTERFACE_QUERY_COMPANY_USERS), {{"currentPage", "2"}, {"pageSize", "20"}}, {}, "", true, kForm,
       "1 ok 41 16"},
  };
}

// Counts repeats of a header, which a lookup of a single value would not reveal. Names match
// without regard to case, so "content-type" beside "Content-Type" counts as 2.
int CountHeaders(const servers::webapi::Request& r, const std::string& name) {
  int n = 0;
  for (const auto& [k, v] : r.headers) {
    // The size test must come first: this form of std::equal reads as many characters from name as
    // k has, and would run past the end of a shorter name.
    if (k.size() == name.size() && std::equal(k.begin(), k.end(), name.begin(), [](char a, char b) {
          // The casts are needed because tolower is undefined for negative values, which a plain
          // char may hold.
          return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
        }))
      ++n;
  }
  return n;
}

class Catalogue : public WebClientFixture {};

TEST_F(Catalogue, EveryOperationReachesTheServerWholeAndFillsItsRecord) {
  // The qualifier is needed: inside the test body a bare Catalogue means the fixture class, not
  // the function that builds the table.
  const auto rows = meetingmanager::Catalogue();
  // A row added or removed needs this number changed as well, so an operation cannot drop out of
  // the table unnoticed.
  ASSERT_EQ(rows.size(), 37u);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The reply has to be in place before the call, since the server may answer as soon as the
    // request arrives.
    SetReply(row.reply);
    // The server's list is not cleared between rows, so the test measures its growth and not its
    // size.
    const size_t before = server_.Received().size();
    std::string summary;
    int calls = 0;
    // The callback writes to locals of this iteration by reference, so the loop must not move on
    // before it has run.
    const unsigned id = row.call(front_, [&](std::string s) {
      summary = std::move(s);
      ++calls;
    });
    ASSERT_NE(id, 0u);
    // Waits for the callback before anything is compared. ASSERT leaves the whole test on failure,
    // so later rows do not run after a lost callback.
    ASSERT_TRUE(Pump([&] { return calls > 0; }));
    EXPECT_EQ(summary, row.summary);

    // Held by value, so the reference r taken from it below stays valid while the checks run.
    const auto received = server_.Received();
    // Exactly one new request per row: a repeated send or an extra token request would fail here.
    // It also ensures that back() is this row's request.
    ASSERT_EQ(received.size(), before + 1);
    const servers::webapi::Request& r = received.back();
    EXPECT_EQ(r.method, row.method);
    EXPECT_EQ(r.path, row.path);
    EXPECT_EQ(r.queryParams, row.query);
    EXPECT_EQ(r.contentType, row.contentType);
    // The check above reads one content type; this one catches a second header, for instance a
    // default sent next to the JSON type.
    EXPECT_EQ(CountHeaders(r, "Content-Type"), 1);
    // A missing header becomes "?", which cannot equal the expected language, so absence fails
    // like a wrong value.
    EXPECT_EQ(r.Header("Accept-Language").value_or("?"), "en-us");
    if (row.json.empty()) {
      EXPECT_EQ(r.formParams, row.form);
      // An empty field list alone would not prove an empty body, since stray text might not parse
      // into fields. The raw body is therefore checked too.
      if (row.form.empty()) {
        EXPECT_EQ(r.body, "");
      }
    } else {
      EXPECT_EQ(r.body, row.json);
    }
    const std::string auth = r.Header("Authorization").value_or("");
    if (row.bearer) {
      // rfind with position 0 looks only at the start, so this is a prefix test. A missing header
      // was turned into an empty string and fails it.
      EXPECT_EQ(auth.rfind("bearer ", 0), 0u) << auth;
      // The prefix says nothing about the token itself, so the server side must map it back to the
      // expected user.
      EXPECT_EQ(oauth_.UserOf(r), kUser);
    } else {
      // Requests without a user token still carry an Authorization header, and it must match
      // kBasic in full.
      EXPECT_EQ(auth, kBasic);
    }
  }
}

}  // namespace
}  // namespace meetingmanager

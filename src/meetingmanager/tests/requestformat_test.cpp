// Paths and bodies of the request catalogue against bytes written by hand.
#include "meetingmanager/requestformat.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "meetingmanager/meetingmgrdatacontainer.h"
#include "testing/temphome.h"

namespace meetingmanager {
namespace {

// One row of the catalogue table. The formatters differ in arguments and in where they put their
// output, so each row wraps its call in a closure that returns plain text, which lets a single
// loop compare them all.
struct TextCase {
  const char* name;
  std::function<std::string()> make;
  std::string expected;
};

// Runs one formatter on a fresh record and returns its form body. A formatter that writes nothing
// gives the empty text here, as code type 2 does, so an expected "" cannot tell "left alone" from
// "cleared".
std::string Params(const std::function<void(RequestContent&)>& fill) {
  RequestContent c;
  fill(c);
  return c.params;
}
// The same for formatters that write a JSON body. Adding no users to an instant meeting gives
// "[]", while adding none to a group gives "", so the two kinds of empty list must stay distinct.
std::string Json(const std::function<void(RequestContent&)>& fill) {
  RequestContent c;
  fill(c);
  return c.json;
}

TEST(RequestFormat, TextsMatchHandWrittenBytes) {
  // The row "long value is not cut" captures this by reference, so it has to be declared before
  // the table and live until the loop has run.
  const std::string longText(600, 'x');
  const TextCase cases[] = {
      {"mobile code type 1", [] { return Params([](auto& c) { FormatQueryMobileCodeBody(c, "555", 1); }); },
       "mobile=555&contentTemplate=password"},
      {"mobile code type 0", [] { return Params([](auto& c) { FormatQueryMobileCodeBody(c, "555", 0); }); },
       "mobile=555"},
      {"mobile code type 2", [] { return Params([](auto& c) { FormatQueryMobileCodeBody(c, "555", 2); }); }, ""},
      {"edit user order",
       [] { return Params([](auto& c) { FormatEditUserInfoBody(c, "/p", 1, "a", "b", "c", "d", "e"); }); },
       "sex=1&tel=b&mobile=c&email=d&nickName=a&address=e"},
      {"password with separators",
       [] { return Params([](auto& c) { FormatAccessUserBody(c, "password", "ann@x.org", "p&w=1+2 %"); }); },
       "grant_type=password&username=ann%40x.org&password=p%26w%3D1%2B2%20%25"},
      {"refresh token in Base64",
       [] { return Params([](auto& c) { FormatRefreshTokenBody(c, "ab+/cd=="); }); },
       "grant_type=refresh_token&refresh_token=ab%2B%2Fcd%3D%3D"},
      {"third party wx", [] { return Params([](auto& c) { FormatAccessUserThirdPartyBody(c, 1, "u", "p"); }); },
       "grant_type=third_party_wx&username=u&password=p"},
      {"third party qq", [] { return Params([](auto& c) { FormatAccessUserThirdPartyBody(c, 0, "u", "p"); }); },
       "grant_type=third_party_qq&username=u&password=p"},
      {"third party unknown kind keeps the record",
       [] {
         // Seeds the body before the call, because with an empty record an unknown kind that
         // cleared the text would look the same as one that left it alone. Kinds 0 and 1 have a
         // grant type, 2 has none.
         return Params([](auto& c) {
           c.params = "kept";
           FormatAccessUserThirdPartyBody(c, 2, "u", "p");
         });
       },
       "kept"},
      {"bind user", [] { return Params([](auto& c) { FormatBindUserBody(c, 12, "v", 3, "t"); }); },
       "bindingValue=v&bindingType=3&thirdPartyToken=t"},
      {"room page, non-ASCII name",
       [] { return Params([](auto& c) { FormatQueryMeetingRoomPageBody(c, "会议", 2, 20); }); },
       "roomName=%E4%BC%9A%E8%AE%AE&curPage=2&pageSize=20"},
      {"create room",
       [] { return Params([](auto& c) { FormatCreateMeetingRoomBody(c, "r", 1, 30, 1, "pw", 0, ""); }); },
       "roomName=r&verifyMode=1&maxUserCount=30&ifRoomPwd=1&password=pw&ifChairPwd=0&chairPassword="},
      {"edit room",
       [] { return Params([](auto& c) { FormatEditMeetingRoomBody(c, -4, "r", 1, 30, 1, "pw", 1, "c"); }); },
       "roomId=-4&roomName=r&verifyMode=1&maxUserCount=30&ifRoomPwd=1&password=pw&ifChairPwd=1&chairPassword=c"},
      {"remove room", [] { return Params([](auto& c) { FormatRemoveMeetingRoomBody(c, 77); }); }, "roomId=77"},
      {"room info", [] { return Params([](auto& c) { FormatQueryMeetingRoomInfoBody(c, 78); }); }, "roomId=78"},
      {"check code", [] { return Params([](auto& c) { FormatCheckMobileCodeBody(c, "/1/2", "9 9"); }); },
       "code=9%209"},
      {"long value is not cut",
       [&] { return Params([&](auto& c) { FormatAccessUserBody(c, "password", "u", longText); }); },
       "grant_type=password&username=u&password=" + longText},
      {"anonymous auth query", [] { return FormatQueryAnonymousPaasAuthInfoBody(42); }, "?userId=42"},
      {"group type 1", [] { return FormatQueryGroupTypeBody(1); }, "?type=Collection"},
      {"group type 2", [] { return FormatQueryGroupTypeBody(2); }, "?type=Group"},
      {"group type 3", [] { return FormatQueryGroupTypeBody(3); }, "?type=External"},
      {"group type 4", [] { return FormatQueryGroupTypeBody(4); }, ""},
      {"group users", [] { return FormatQueryGroupUserBody(5); }, "/5/users"},
      {"company page", [] { return FormatQueryCompanyUserPageBody(2, 20); }, "?currentPage=2&pageSize=20"},
      {"company page 64-bit", [] { return FormatQueryCompanyUserPageBody(5000000000LL, 1); },
       "?currentPage=5000000000&pageSize=1"},
      {"instant meeting minimal",
       [] { return Json([](auto& c) { FormatCreateInstantMeetingBody(c, "m", 0, {}, 0, 0, "", ""); }); },
       R"({"meetingName":"m","verifyMode":0})"},
      {"instant meeting full",
       [] {
         // The second user id is above 2147483647, so it would come out negative if ids went
         // through a signed 32-bit number. The quotes in the name must be escaped, while the
         // non-ASCII characters stay as they are.
         return Json([](auto& c) { FormatCreateInstantMeetingBody(c, "周会 \"A\"", 2, {1, 3000000000u}, 9, 4, "p", "c"); });
       },
       R"({"meetingName":"周会 \"A\"","verifyMode":2,"userList":[1,3000000000],"maxUserCount":9,)"
       R"("meetingTemplate":4,"password":"p","chairPassword":"c"})"},
      {"instant meeting users none", [] { return Json([](auto& c) { FormatAddInstantMeetingUserBody(c, {}); }); },
       "[]"},
      {"instant meeting users", [] { return Json([](auto& c) { FormatAddInstantMeetingUserBody(c, {4, 5}); }); },
       "[4,5]"},
      {"create group type only",
       [] { return Json([](auto& c) { FormatCreateUserGroupBody(c, "", {}, "Group"); }); }, R"({"type":"Group"})"},
      {"create group full",
       [] { return Json([](auto& c) { FormatCreateUserGroupBody(c, "g", {7}, "Collection"); }); },
       R"({"userIds":[7],"name":"g","type":"Collection"})"},
      {"modify group empty", [] { return Json([](auto& c) { FormatModifyUserGroupBody(c, 3, "", {}); }); }, "{}"},
      {"modify group", [] { return Json([](auto& c) { FormatModifyUserGroupBody(c, 3, "n", {1, 2}); }); },
       R"({"userIds":[1,2],"name":"n"})"},
      {"add group users", [] { return Json([](auto& c) { FormatAddGroupUserBody(c, 5, {7, 9}); }); }, "[7,9]"},
      {"add group users none", [] { return Json([](auto& c) { FormatAddGroupUserBody(c, 5, {}); }); }, ""},
      {"remove group users unsigned",
       [] { return Json([](auto& c) { FormatRemoveGroupUserBody(c, 5, {4294967295u}); }); }, "[4294967295]"},
  };
  // The closures run here, one by one. EXPECT rather than ASSERT lets the later rows run after a
  // mismatch, and the row's name tells which request differed.
  for (const auto& c : cases) EXPECT_EQ(c.make(), c.expected) << c.name;
}

TEST(RequestFormat, PathsAndGroupIdsAreSet) {
  RequestContent c;
  // The user id 12 goes to the path and is absent from the body, which the "bind user" row above
  // shows. The caller's path is otherwise stored as given, slash included, as the next record
  // checks.
  FormatBindUserBody(c, 12, "v", 1, "t");
  EXPECT_EQ(c.path, "12");  // no leading "/"
  RequestContent e;
  FormatEditUserInfoBody(e, "/users/3", 0, "", "", "", "", "");
  EXPECT_EQ(e.path, "/users/3");
  RequestContent g;
  // With no name and no users the body is just "{}", but the group id must still be recorded. The
  // three group formatters hand the id over in its own member, not in the JSON text.
  FormatModifyUserGroupBody(g, 31, "", {});
  EXPECT_EQ(g.id, 31);
  RequestContent a;
  FormatAddGroupUserBody(a, 32, {1});
  EXPECT_EQ(a.id, 32);
  RequestContent r;
  FormatRemoveGroupUserBody(r, 33, {1});
  EXPECT_EQ(r.id, 33);
}

TEST(RequestFormat, RegistrationBodiesCarryChannelCodeAndClientSource) {
  // Declared first so that it is still alive while the configuration below is written and loaded.
  testing_support::TempHome home;
  const std::string path = home.path() + "meetingMgrCfg.xml";
  // The channel code passes through two encodings: "ch&amp;1" in the XML is read as "ch&1", and
  // the form body then carries it as "ch%261". A reader that skipped the first step would produce
  // "ch%26amp%3B1" instead.
  ASSERT_TRUE(testing_support::WriteFile(
      path,
      "<root><OauthKey>k</OauthKey><OauthSecret>s</OauthSecret><ChannelCoding>ch&amp;1</ChannelCoding>"
      "<Language><LanguageItem id=\"1033\" name=\"en-us\"/></Language></root>"));
  // The registration formatters take no channel code as an argument; it comes from this shared
  // container. Loading must therefore happen before they are called, and ASSERT stops the test
  // because both expected texts depend on it. The loaded values stay in the container after the
  // test.
  ASSERT_TRUE(CMeetingMgrDataContainer::GetInstance().LoadConfig(path));

  RequestContent v2;
  FormatRegUserV2Body(v2, "555", "1234", "Ann", "Co");
  EXPECT_EQ(v2.params,
            "mobile=555&verifyCode=1234&displayName=Ann&companyName=Co"
            "&clientSource=iOS%20%E8%87%AA%E6%B3%A8%E5%86%8C&agentCode=ch%261");

  // Far longer than any fixed buffer: every field arrives whole.
  const std::string big(400, 'n');
  // This older-style body has no clientSource member, unlike the V2 one, but ends with the same
  // agentCode. The two 400-character fields sit on both sides of the short password, so a cut in
  // the first would also shift what follows.
  RequestContent v1;
  FormatRegUserBody(v1, big, "p", big, "m", "c");
  EXPECT_EQ(v1.params, "userName=" + big + "&password=p&displayName=" + big + "&mobile=m&companyName=c&agentCode=ch%261");
}

}  // namespace
}  // namespace meetingmanager

// A web request component may report a request's outcome before
// AsynRequestExNotify has returned its id. The request thread must still
// match the reply to its task: here a component whose reply threads always
// finish before the call returns.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "meetingmanager/meetingfrontmanager.h"
#include "meetingmanager/meetingmgrdatacontainer.h"
#include "platform/mainloop.h"
#include "testing/temphome.h"

namespace meetingmanager {
namespace {

class EagerWebRequest : public webrequest::IWebRequest {
 public:
  HRESULT QueryInterface(REFIID, void**) override { return static_cast<HRESULT>(0x80004002); }
  uint32_t AddRef() override { return 1; }
  uint32_t Release() override { return 1; }
  HRESULT Init(webrequest::IRespondNotify*) override { return 0; }
  uint32_t SetProxy(const webrequest::ProxyParam*) override { return 1; }
  HRESULT SetHostResolve(const char*, uint32_t, const char*) override { return 0; }
  HRESULT SetHeaders(const webrequest::HeaderList*) override { return 0; }
  uint32_t SynRequest(const webrequest::RequestParam*, webrequest::Respond*) override { return 0; }
  uint32_t AsynRequestEx(const webrequest::RequestParam*) override { return 0; }
  uint32_t AsynRequest(const webrequest::RequestParam*, const WBASE_NOTIFY*) override { return 0; }
  HRESULT Uninit() override { return 0; }
  HRESULT SetSettings(const webrequest::WebRequestSettings&) override { return 0; }

  // Answers 403 to the first request of a path ending in "/user", 200
  // otherwise, all on a reply thread joined before the id is returned.
  uint32_t AsynRequestExNotify(const webrequest::RequestParam* param, webrequest::IRespondNotify* notify) override {
    const uint32_t id = ++next_;
    const bool userPath = param->url.size() >= 5 && param->url.compare(param->url.size() - 5, 5, "/user") == 0;
    const bool forbid = userPath && forbidden_.fetch_add(1) == 0;
    const std::string body = param->url.find("/token") != std::string::npos
                                 ? R"({"access_token":"a2","token_type":"bearer","expires_in":60,"refresh_token":"r2"})"
                                 : R"({"resCode":1,"resMessage":"ok","roomInfo":{"roomId":3,"password":"p"}})";
    std::thread reply([&] {
      const std::string header = forbid ? "HTTP/2 403 \r\n\r\n" : "HTTP/1.1 200 OK\r\n\r\n";
      notify->OnRespondHeader(id, header.c_str(), static_cast<uint32_t>(header.size()));
      notify->OnCompleteRespond(id, 0, body.c_str(), static_cast<uint32_t>(body.size()));
    });
    reply.join();
    return id;
  }

  std::atomic<uint32_t> next_{0};
  std::atomic<int> forbidden_{0};
};

TEST(EarlyReply, RepliesReportedBeforeTheIdIsKnownAreMatched) {
  testing_support::TempHome home;
  const std::string path = home.path() + "meetingMgrCfg.xml";
  ASSERT_TRUE(testing_support::WriteFile(
      path, "<root><OauthKey>k</OauthKey><OauthSecret>s</OauthSecret>"
            "<OauthUrl><Url key=\"OAUTH_GET_TOKEN\">https://h/token</Url></OauthUrl><InterfaceUrl>"
            "<Url key=\"INTERFACE_QUERY_DEMO\">https://h/demo</Url>"
            "<Url key=\"INTERFACE_QUERY_USERINFO\">https://h/user</Url></InterfaceUrl><Language/></root>"));
  EagerWebRequest web;
  CMeetingFrontManager front;
  ASSERT_TRUE(front.Init(&web, path, 0));

  int demo = 0;
  front.QueryDemoRoomInfo([&](unsigned, const DemoRoomInfo& r) { demo = r.roomId; });
  ASSERT_TRUE(platform::MainLoop::Main().RunUntil([&] { return demo == 3; }, 20000));

  // A forbidden reply reported early still starts the refresh and the resend.
  RespondTokenInfo token;
  token.access_token = "a1";
  token.refresh_token = "r1";
  CMeetingMgrDataContainer::GetInstance().SetToken(token);
  CMeetingMgrTokenManager::GetInstance().SetState(kTokenValid);
  int user = 0;
  front.QueryUserInfo([&](unsigned, const UserInfo& r) { user = r.nCode; });
  ASSERT_TRUE(platform::MainLoop::Main().RunUntil([&] { return user != 0; }, 20000));
  EXPECT_EQ(user, 1);
  EXPECT_EQ(web.forbidden_.load(), 2);  // refused once, then resent
  EXPECT_STREQ(MeetingManager().GetAccountAuthentication(), "a2");
  // Signed out as the app does before another sign-in: the token is process-wide.
  front.Logout();
  front.Exit();
}

}  // namespace
}  // namespace meetingmanager

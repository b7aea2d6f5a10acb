// The web client kept told of reachability, against the HTTPS web-API test
// server: with no network its request thread takes no task (a request times
// out unsent), and once the monitor reports a network again requests go out.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <vector>

#include "bridge/meetingfrontmanager.h"
#include "platform/mainloop.h"
#include "platform/network/reachability.h"
#include "platform/userdefaults.h"
#include "services/networkuse.h"
#include "testing/temphome.h"
#include "testing/testwebrequest.h"
#include "servers/webapi/webapiserver.h"

namespace services {
namespace {

using platform::network::ReachabilityMonitor;

// The result is false when the condition has not come true within the bound, so the callers assert
// it before they look at what the wait was for.
bool NetwebRunUntil(const std::function<bool()>& pred) { return platform::MainLoop::Main().RunUntil(pred, 20000); }

// The one address in it is the token address, built on the test server's base. Its path has to
// stay the "/oauth/token" that the test counts posts for.
std::string NetwebConfigXml(const std::string& base) {
  return "<root><ConfigVersion>1</ConfigVersion><OauthKey>korvana-client</OauthKey><OauthSecret>korvana-secret"
         "</OauthSecret><ChannelCoding>chan</ChannelCoding><OauthUrl><Url key=\"OAUTH_GET_TOKEN\">" +
         base + "/oauth/token</Url></OauthUrl><InterfaceUrl></InterfaceUrl><Language><LanguageItem id=\"1033\" "
         "name=\"en-us\"/></Language></root>";
}

TEST(NetworkUseWebClientTest, NoNetworkHoldsTheWebClientsRequestsUntilTheNetworkReturns) {
  // Writing to a connection the peer has closed raises SIGPIPE, which by default ends the process.
  // Ignored, the write fails with an error instead.
  signal(SIGPIPE, SIG_IGN);
  testing_support::TempHome home;
  servers::webapi::OAuthEndpoint oauth;
  servers::webapi::WebApiServer server;
  std::string error;
  ASSERT_TRUE(server.Start(&error)) << error;
  oauth.Install(&server);
  oauth.AddUser("bea", "s3cret");
  const std::string bundle = home.path() + "bundle/";
  ASSERT_EQ(::mkdir(bundle.c_str(), 0700), 0);
  ASSERT_TRUE(testing_support::WriteFile(bundle + "meetingMgrCfg.xml", NetwebConfigXml(server.BaseUrl())));
  testing_support::TestWebRequest web;
  ASSERT_TRUE(web.Start(server.CaFile()));
  platform::UserDefaults defaults(home.path() + "defaults.json");
  bridge::SetWebClientServices(std::make_shared<bridge::StandInWebClientServices>());
  auto front = bridge::MeetingFrontManager::create();
  ASSERT_TRUE(front->initManager(web.get(), home.path(), bundle, defaults, "en-US"));

  ReachabilityMonitor::Options options;
  options.scripted = platform::network::kNotReachable;
  auto monitor = ReachabilityMonitor::Create(options);
  std::vector<bool> told;
  auto link = WebClientReachability::Start(monitor, [&](bool reachable) {
    told.push_back(reachable);
    front->setNetState(reachable);
  });
  // The link tells true at once and the monitor's own report follows. Without waiting for the
  // second value the web client would still believe in a network, and the sign-in below could go
  // out.
  ASSERT_TRUE(NetwebRunUntil([&] { return told.size() == 2; }));
  EXPECT_EQ(told, (std::vector<bool>{true, false}));

  // No network: the sign-in request is never sent and times out.
  front->setRequestTimeOut(0.5);
  int timeOuts = 0;
  front->setTimeOutBlock([&] { ++timeOuts; });
  int answered = 0;
  // A positive result means the request was accepted, even without a network. That it fails is
  // learned later, through the time-out block.
  ASSERT_GT(front->accessUser("bea", "s3cret", [&](int64_t, bool, int64_t) { ++answered; }), 0);
  ASSERT_TRUE(NetwebRunUntil([&] { return timeOuts == 1; }));
  // The server's count tells a request that was never sent from one that was sent and left
  // unanswered.
  EXPECT_EQ(server.CountOf("POST", "/oauth/token"), 0);
  EXPECT_EQ(answered, 0);

  // The network returns: the web client hears it and requests go out.
  front->setRequestTimeOut(15);
  ASSERT_TRUE(monitor->SetScriptedStatus(platform::network::kReachableViaWiFi));
  ASSERT_TRUE(NetwebRunUntil([&] { return told.size() == 3; }));
  EXPECT_TRUE(told.back());
  bool ok = false;
  ASSERT_GT(front->accessUser("bea", "s3cret", [&](int64_t, bool success, int64_t) {
    ++answered;
    ok = success;
  }), 0);
  // The first attempt left the count at 0, so 1 means that the second sign-in was answered.
  ASSERT_TRUE(NetwebRunUntil([&] { return answered == 1; }));
  EXPECT_TRUE(ok);
  EXPECT_GE(server.CountOf("POST", "/oauth/token"), 1);

  // The link goes first because its callback calls into front, which is emptied two lines below.
  // The web request and the server stop after front, which was set up on them.
  link.reset();
  front->exit();
  front.reset();
  bridge::SetWebClientServices(nullptr);
  web.Stop();
  server.Stop();
  platform::MainLoop::Main().RunOnce();
}

}  // namespace
}  // namespace services

// The built program signing in to the meeting-management web service, run
// as a child process against an HTTPS web API server started here (its CA
// trusted through --web-ca), and the demo's own in-process web service.
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

#include "childclient.h"
#include "servers/conference/confserver.h"
#include "servers/sessionhost/netlayer.h"
#include "testing/servicefactory.h"
#include "testing/temphome.h"
#include "servers/webapi/webapiserver.h"

namespace {

using hosttest::Client;

// Every character a form could mangle, and more than ASCII.
const std::string kPassword = "p&w=1+2 %\xc3\xa9";
const std::string kPlatformToken = "PLATFORM-TOKEN-4f1d";
constexpr int kUserId = 42;

size_t Lines(const std::string& text) { return static_cast<size_t>(std::count(text.begin(), text.end(), '\n')); }

bool StartsWith(const std::string& text, const std::string& prefix) { return text.rfind(prefix, 0) == 0; }

// A "meetingMgrCfg.xml" for the service at base, with the interface keys
// given (key, path).
std::string ConfigXml(const std::string& base, const std::vector<std::pair<std::string, std::string>>& keys,
                      bool withLanguage = true) {
  std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<root><ConfigVersion>3</ConfigVersion>"
                    "<OauthKey>korvana-client</OauthKey><OauthSecret>korvana-secret</OauthSecret><OauthUrl>";
  for (const auto& [key, path] : keys)
    if (key == "OAUTH_GET_TOKEN") xml += "<Url key=\"" + key + "\">" + base + path + "</Url>";
  xml += "</OauthUrl><InterfaceUrl>";
  for (const auto& [key, path] : keys)
    if (key != "OAUTH_GET_TOKEN") xml += "<Url key=\"" + key + "\">" + base + path + "</Url>";
  xml += "</InterfaceUrl>";
  if (withLanguage) xml += "<Language><LanguageItem id=\"1033\" name=\"en-us\"/></Language>";
  return xml + "</root>\n";
}

const std::vector<std::pair<std::string, std::string>> kKeys = {
    {"OAUTH_GET_TOKEN", "/oauth/token"},
    {"INTERFACE_QUERY_USERINFO", "/api/user"},
    {"INTERFACE_QUERY_ALLMEETINGROOM", "/api/rooms"},
    {"INTERFACE_QUERY_REGISTER_PAAS_AUTH_INFO", "/api/paas"},
};

// The web API as the service answers it: the token endpoint, the user, two
// rooms and the platform credentials, each behind the bearer check.
class WebService {
 public:
  explicit WebService(servers::webapi::ServerOptions options = {}) : server_(std::move(options)) {}
  // The server's threads read what the handlers hold: they end first.
  ~WebService() { server_.Stop(); }

  bool Start(const std::string& user, const std::string& password) {
    std::string error;
    if (!server_.Start(&error)) {
      ADD_FAILURE() << error;
      return false;
    }
    oauth_.Install(&server_);
    oauth_.AddUser(user, password);
    server_.Route("GET", "/api/user", [this, user](const servers::webapi::Request& r) {
      if (auto refused = oauth_.CheckBearer(r)) return *refused;
      if (std::string reply = UserReply(); !reply.empty()) return servers::webapi::Reply::Json(reply);
      return servers::webapi::Reply::Json(R"({"resCode":1,"resMessage":"ok","userInfo":{"userName":")" + user +
                                 R"(","userLevel":"2","userId":42,"sex":"f","displayName":"Ann Lee",)"
                                 R"("depName":"Dev","companyId":7}})");
    });
    server_.Route("POST", "/api/rooms", [this](const servers::webapi::Request& r) {
      if (auto refused = oauth_.CheckBearer(r)) return *refused;
      return servers::webapi::Reply::Json(R"({"resCode":1,"resMessage":"ok","totalCount":2,"roomList":[)"
                                 R"({"roomId":800,"roomName":"Daily","curUserCount":0,"maxUserCount":16},)"
                                 R"({"roomId":801,"roomName":"Board\nroom","curUserCount":3,"maxUserCount":8,"userId":42}]})");
    });
    server_.Route("GET", "/api/paas", [this](const servers::webapi::Request& r) {
      if (auto refused = oauth_.CheckBearer(r)) return *refused;
      return servers::webapi::Reply::Json(R"({"resCode":1,"resMessage":"ok","result":{"appId":"app-7","token":")" +
                                 kPlatformToken + R"("}})");
    });
    return true;
  }
  // Writes the config file naming this server into dir; answers its path.
  std::string WriteConfig(const std::string& dir) {
    const std::string path = dir + "meetingMgrCfg.xml";
    EXPECT_TRUE(testing_support::WriteFile(path, ConfigXml(server_.BaseUrl(), kKeys)));
    return path;
  }
  // The endpoint takes the request and never answers it.
  void NeverAnswer(const std::string& method, const std::string& path) {
    server_.Route(method, path, [](const servers::webapi::Request&) {
      servers::webapi::Reply r;
      r.misbehave = servers::webapi::Misbehaviour::kNoReply;
      return r;
    });
  }
  // The user record's reply in place of the usual one.
  void SetUserReply(std::string body) {
    std::lock_guard<std::mutex> lock(mutex_);
    userReply_ = std::move(body);
  }

  // The endpoint outlives the server, whose threads call it until it stops.
  servers::webapi::OAuthEndpoint oauth_;
  servers::webapi::WebApiServer server_;

 private:
  // Read on the server's threads.
  std::string UserReply() {
    std::lock_guard<std::mutex> lock(mutex_);
    return userReply_;
  }
  std::mutex mutex_;
  std::string userReply_;
};

std::vector<std::string> WebArgs(const std::string& config, const std::string& ca, const std::string& user) {
  return {"--web-config", config, "--web-ca", ca, "--user", user};
}

std::vector<std::string> PasswordEnv(const std::string& password) { return {"KORVANA_PASSWORD=" + password}; }

TEST(WebSignIn, PrintsTheAccountItsRoomsAndThePlatformCredentialsThenEnds) {
  testing_support::TempHome home;
  WebService web;
  ASSERT_TRUE(web.Start("ann", kPassword));
  const std::string config = web.WriteConfig(home.path());
  Client client(WebArgs(config, web.server_.CaFile(), "ann"), home.path(), PasswordEnv(kPassword));
  EXPECT_EQ(0, client.Wait()) << client.Err();
  EXPECT_EQ("web: signed in as Ann Lee (account ann, user id 42)\n"
            "web: 2 rooms\n"
            "web: room 800 \"Daily\"\n"
            "web: room 801 \"Board room\"\n"
            "platform: credentials received for app app-7 (user id 42)\n",
            client.Out());
  EXPECT_TRUE(client.Err().empty()) << client.Err();

  // What the service saw: the password grant with the password whole, then
  // the three requests with the bearer token, in this order.
  const std::vector<servers::webapi::Request> seen = web.server_.Received();
  ASSERT_EQ(4u, seen.size());
  EXPECT_EQ("POST /oauth/token", seen[0].method + " " + seen[0].path);
  EXPECT_EQ("application/x-www-form-urlencoded", seen[0].contentType);
  EXPECT_EQ(servers::webapi::Fields({{"grant_type", "password"}, {"username", "ann"}, {"password", kPassword}}),
            seen[0].formParams);
  EXPECT_EQ("GET /api/user", seen[1].method + " " + seen[1].path);
  EXPECT_EQ("POST /api/rooms", seen[2].method + " " + seen[2].path);
  EXPECT_EQ(servers::webapi::Fields({{"roomName", ""}, {"curPage", "0"}, {"pageSize", "100"}}), seen[2].formParams);
  EXPECT_EQ("GET /api/paas", seen[3].method + " " + seen[3].path);
  for (size_t i = 1; i < seen.size(); ++i) {
    EXPECT_TRUE(StartsWith(seen[i].Header("Authorization").value_or(""), "bearer at")) << seen[i].path;
    EXPECT_EQ("en-us", seen[i].Header("Accept-Language").value_or("")) << seen[i].path;
  }
  EXPECT_EQ(1, web.oauth_.passwordGrants());

  // Neither the password nor the platform's token shows anywhere in plain
  // text: not on the output, not in what the engine printed.
  const std::string console = testing_support::ReadFile(home.path() + "log/console.log");
  // The web client logs into the engine's log, read back as plain text.
  Client log({"log"}, home.path());
  EXPECT_EQ(0, log.Wait()) << log.Err();
  const std::string logText = log.Out();
  EXPECT_NE(std::string::npos, logText.find("Request Task : task ID:")) << logText.substr(0, 3000);
  for (const std::string& secret : {kPassword, kPlatformToken}) {
    EXPECT_EQ(std::string::npos, client.Out().find(secret));
    EXPECT_EQ(std::string::npos, console.find(secret));
    EXPECT_EQ(std::string::npos, logText.find(secret));
  }
}

TEST(WebSignIn, WithAServerTheRoomIsEnteredAfterTheWebLines) {
  testing_support::TempHome home;
  testing_support::ServiceFactory factory;
  ASSERT_TRUE(factory.ok());
  servers::conference::ConfServer conf(&factory);
  ASSERT_TRUE(conf.Start());
  conf.AddAccount({"ana", "pw-a", 0, "Ana", 2});
  conf.AddRoom({800, "Daily", 16, false, ""});
  WebService web;
  ASSERT_TRUE(web.Start("ana", "pw-a"));
  std::vector<std::string> args = WebArgs(web.WriteConfig(home.path()), web.server_.CaFile(), "ana");
  args.insert(args.end(), {"--server", conf.AddrLink(), "--room", "800", "--password", "pw-a"});
  Client client(args, home.path());
  ASSERT_TRUE(client.OutHas("joined room 800 \"Daily\" as Ana\n")) << client.Out() << client.Err();
  client.CloseInput();
  EXPECT_EQ(0, client.Wait()) << client.Err();
  const std::string out = client.Out();
  const size_t platform = out.find("platform: credentials received for app app-7 (user id 42)\n");
  ASSERT_NE(std::string::npos, platform) << out;
  EXPECT_EQ(0u, out.find("web: signed in as Ann Lee (account ana, user id 42)\n")) << out;
  EXPECT_LT(platform, out.find("joined room 800"));
  EXPECT_TRUE(client.Err().empty()) << client.Err();
  conf.Stop();
}

TEST(WebSignIn, FailuresAreOneClearLineAndExitCodeOne) {
  struct Case {
    const char* what;
    servers::webapi::ServerOptions::Cert cert;
    std::string password;
    bool closedPort;
    std::string userReply;
    // The error line without "korvana: "; URL stands for the failing URL.
    std::string prefix;
    std::string mentions;
  };
  const std::vector<Case> cases = {
      {"wrong password", servers::webapi::ServerOptions::Cert::kValid, "wrong", false, "",
       "web sign-in refused: The user name or the password is wrong. (invalid_grant: Bad credentials)", ""},
      {"unknown CA", servers::webapi::ServerOptions::Cert::kOtherCa, kPassword, false, "",
       "web sign-in: the certificate of URL/oauth/token is not trusted (", "certificate problem"},
      {"other host name", servers::webapi::ServerOptions::Cert::kOtherHost, kPassword, false, "",
       "web sign-in: the certificate of URL/oauth/token is not trusted (", "host name"},
      {"unreachable", servers::webapi::ServerOptions::Cert::kValid, kPassword, true, "",
       "web sign-in: cannot reach URL/oauth/token (", ""},
      {"unreadable user record", servers::webapi::ServerOptions::Cert::kValid, kPassword, false, "<html>oops</html>",
       "web account: the reply of URL/api/user could not be read", ""},
      {"user record refused", servers::webapi::ServerOptions::Cert::kValid, kPassword, false,
       R"({"resCode":0,"resMessage":"no","ErrorInfo":{"errorCode":"1040","errorMessage":"Account locked"}})",
       "web account refused: errorCode: 1040, errorMessage: Account locked", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing_support::TempHome home;
    servers::webapi::ServerOptions options;
    options.cert = c.cert;
    WebService web(options);
    ASSERT_TRUE(web.Start("ann", kPassword));
    web.SetUserReply(c.userReply);
    std::string base = web.server_.BaseUrl();
    std::string config = web.WriteConfig(home.path());
    if (c.closedPort) {
      base = "https://127.0.0.1:" + std::to_string(servers::sessionhost::FreePort(SOCK_STREAM));
      config = home.path() + "closed.xml";
      ASSERT_TRUE(testing_support::WriteFile(config, ConfigXml(base, kKeys)));
    }
    Client client(WebArgs(config, web.server_.CaFile(), "ann"), home.path(), PasswordEnv(c.password));
    EXPECT_EQ(1, client.Wait());
    std::string prefix = c.prefix;
    if (const size_t url = prefix.find("URL"); url != std::string::npos) prefix.replace(url, 3, base);
    const std::string err = client.Err();
    EXPECT_EQ(1u, Lines(err)) << err;
    EXPECT_TRUE(StartsWith(err, "korvana: " + prefix)) << err;
    EXPECT_NE(std::string::npos, err.find(c.mentions)) << err;
    EXPECT_TRUE(client.Out().empty()) << client.Out();
  }
}

TEST(WebSignIn, AnUnansweredRequestEndsWithTheLineThatNamesItsAddress) {
  // The account's record is asked for and never answered: the sign-in ends
  // by the request's time-out, with one line that names the address.
  testing_support::TempHome home;
  WebService web;
  ASSERT_TRUE(web.Start("ann", kPassword));
  web.NeverAnswer("GET", "/api/user");
  Client client(WebArgs(web.WriteConfig(home.path()), web.server_.CaFile(), "ann"), home.path(),
                PasswordEnv(kPassword));
  EXPECT_EQ(1, client.Wait());
  EXPECT_EQ("korvana: web account: " + web.server_.BaseUrl() + "/api/user did not answer in time\n", client.Err());
  EXPECT_TRUE(client.Out().empty()) << client.Out();
}

TEST(WebSignIn, StopSignalAndEndOfInputDuringTheSignInEndItAtOnce) {
  // A token endpoint that takes the request and never answers: the sign-in
  // cannot end by itself before its time-out.
  struct Case {
    const char* what;
    bool withRoom;
    bool signal;  // else end of input
    int code;
    std::string out;
    std::string err;
  };
  const std::vector<Case> cases = {
      {"Ctrl-C, web only", false, true, 1, "", "korvana: interrupted before the web sign-in ended\n"},
      {"Ctrl-C before the room", true, true, 1, "", "korvana: interrupted before the room was entered\n"},
      {"end of input before the room", true, false, 0, "end of input: not entering room 800\n", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    testing_support::TempHome home;
    WebService web;
    ASSERT_TRUE(web.Start("ann", kPassword));
    web.NeverAnswer("POST", "/oauth/token");
    std::vector<std::string> args = WebArgs(web.WriteConfig(home.path()), web.server_.CaFile(), "ann");
    // Nobody listens there: the run must end before it gets that far.
    if (c.withRoom) args.insert(args.end(), {"--server", "TCP:127.0.0.1:1;", "--room", "800"});
    Client client(args, home.path(), PasswordEnv(kPassword));
    ASSERT_TRUE(web.server_.WaitForRequests(1, static_cast<int>(hosttest::kBound.count())));
    if (c.signal) {
      client.Signal(SIGINT);
    } else {
      client.CloseInput();
    }
    EXPECT_EQ(c.code, client.Wait());
    EXPECT_EQ(c.out, client.Out());
    EXPECT_EQ(c.err, client.Err());
  }
}

TEST(WebSignIn, UnusableConfigurationEndsWithCodeTwo) {
  testing_support::TempHome home;
  const std::string dir = home.path();
  auto write = [&](const std::string& name, const std::string& text) {
    EXPECT_TRUE(testing_support::WriteFile(dir + name, text));
    return dir + name;
  };
  const std::string base = "https://127.0.0.1:1";
  std::vector<std::pair<std::string, std::string>> noToken(kKeys.begin() + 1, kKeys.end());
  const std::string good = write("good.xml", ConfigXml(base, kKeys));
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::string prefix;  // of the line after "korvana: "
  };
  const std::vector<Case> cases = {
      {"missing file", WebArgs(dir + "none.xml", good, "ann"), PasswordEnv("x"),
       "web config: cannot read " + dir + "none.xml"},
      {"not XML", WebArgs(write("bad.xml", "<root><OauthKey>"), good, "ann"), PasswordEnv("x"),
       "web config: " + dir + "bad.xml cannot be used"},
      {"no languages", WebArgs(write("nolang.xml", ConfigXml(base, kKeys, false)), good, "ann"), PasswordEnv("x"),
       "web config: " + dir + "nolang.xml cannot be used"},
      {"no token URL", WebArgs(write("notoken.xml", ConfigXml(base, noToken)), good, "ann"), PasswordEnv("x"),
       "web config: " + dir + "notoken.xml names no URL for OAUTH_GET_TOKEN"},
      {"missing CA file", WebArgs(good, dir + "none.pem", "ann"), PasswordEnv("x"),
       "web CA file: cannot read " + dir + "none.pem"},
      {"no password", WebArgs(good, good, "ann"), {}, "the web sign-in needs the account password"},
      {"no user", {"--web-config", good}, PasswordEnv("x"), "--user is required with --web-config"},
      {"CA without config or server", {"--web-ca", good}, {}, "--web-ca goes with --web-config or --server"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Client client(c.args, dir, c.env);
    EXPECT_EQ(2, client.Wait());
    EXPECT_EQ(1u, Lines(client.Err())) << client.Err();
    EXPECT_TRUE(StartsWith(client.Err(), "korvana: " + c.prefix)) << client.Err();
    EXPECT_TRUE(client.Out().empty()) << client.Out();
  }
}

TEST(WebSignIn, DemoSignsInToItsOwnWebServiceBeforeTheRoom) {
  testing_support::TempHome home;
  Client client({"--user", "Ann", "--password", "pw-ann"}, home.path());
  ASSERT_TRUE(client.OutHas("joined room 1000 \"Demo room\" as Ann\n")) << client.Out() << client.Err();
  // While the demo runs, its CA is the user's own.
  const std::string folder = home.path() + "demo-web/";
  struct stat st {};
  ASSERT_EQ(0, stat(folder.c_str(), &st));
  EXPECT_EQ(0700u, st.st_mode & 07777);
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    files.push_back(entry.path().filename().string());
    ASSERT_EQ(0, stat(entry.path().c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 07777) << entry.path();
  }
  std::sort(files.begin(), files.end());
  EXPECT_EQ((std::vector<std::string>{"webapi-ca.pem"}), files);
  // The server addresses rewrote the web client's own configuration: the
  // public service's OAuth client and the demo web service's addresses.
  const std::string config = testing_support::ReadFile(home.path() + "meetingMgrCfg.xml");
  EXPECT_NE(std::string::npos, config.find("<OauthKey>jpo-gye-xtqzzz</OauthKey>")) << config;
  EXPECT_NE(std::string::npos, config.find("<Url key=\"INTERFACE_QUERY_USERINFO\">https://127.0.0.1:")) << config;
  client.CloseInput();
  EXPECT_EQ(0, client.Wait()) << client.Err();
  const std::string out = client.Out();
  const std::vector<std::string> inOrder = {
      "demo meeting at ",
      "\nsign-in: server addresses: ok\n",
      "\nsign-in: account: ok (Ann)\n",
      "\nsign-in: platform authorisation: ok\n",
      "\nsign-in: room list: ok (1 room)\n",
      "\njoined room 1000 \"Demo room\" as Ann\n",
  };
  size_t at = 0;
  for (const std::string& line : inOrder) {
    const size_t found = out.find(line, at);
    ASSERT_NE(std::string::npos, found) << line << "\n" << out;
    at = found;
  }
  EXPECT_TRUE(client.Err().empty()) << client.Err();
  // The throw-away files go with the run.
  EXPECT_FALSE(std::filesystem::exists(folder + "webapi-ca.pem"));
}

}  // namespace

namespace {

// Without a network the web client holds its requests (the program's
// reachability tells it so, after first taking the network as there until
// the monitor's first report, so the first request may still leave): the
// sign-in does not complete and ends by its time-out with one line.
TEST(WebSignIn, WithoutANetworkTheRequestsAreHeldAndTheSignInEndsWithOneLine) {
  testing_support::TempHome home;
  WebService web;
  ASSERT_TRUE(web.Start("ann", kPassword));
  std::vector<std::string> env = PasswordEnv(kPassword);
  env.push_back("KORVANA_NETWORK=none");
  Client client(WebArgs(web.WriteConfig(home.path()), web.server_.CaFile(), "ann"), home.path(), env);
  EXPECT_EQ(1, client.Wait());
  EXPECT_EQ(1u, Lines(client.Err())) << client.Err();
  EXPECT_NE(std::string::npos, client.Err().find("did not answer in time")) << client.Err();
  EXPECT_TRUE(client.Out().empty()) << client.Out();
}

// A client in another program joins the demo by its address: the demo's
// conference server names its configuration centre, whose HTTPS service
// and web service use the demo's own CAs. The demo writes both into one
// file of its documents folder; trusted through --web-ca, the client gets
// the server addresses, enters the room and logs in to the demo platform.
// Without it the centre is not trusted and the way in ends at the server
// addresses with one line.
TEST(WebSignIn, AClientOfAnotherProgramJoinsTheDemoThroughItsCaFile) {
  testing_support::TempHome demoHome;
  Client demo({"--user", "Guest"}, demoHome.path());
  ASSERT_TRUE(demo.OutHas("joined room 1000 \"Demo room\" as Guest\n")) << demo.Out() << demo.Err();
  const std::string bundle = demoHome.path() + "demo-ca.pem";
  struct stat st {};
  ASSERT_EQ(0, stat(bundle.c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 07777);
  // Both services' CAs: the configuration centre's and the web service's.
  const std::string pem = testing_support::ReadFile(bundle);
  const std::string begin = "-----BEGIN CERTIFICATE-----";
  const size_t first = pem.find(begin);
  ASSERT_NE(std::string::npos, first) << pem;
  EXPECT_NE(std::string::npos, pem.find(begin, first + begin.size())) << pem;
  const std::string out = demo.Out();
  const size_t at = out.find("demo meeting at tcp:127.0.0.1:");
  ASSERT_EQ(0u, at) << out;
  const std::string port = out.substr(30, out.find(';') - 30);
  const std::vector<std::string> join = {"--server", "127.0.0.1:" + port, "--room", "1000", "--user", "Cleo"};

  {
    testing_support::TempHome home;
    Client untrusted(join, home.path());
    EXPECT_EQ(1, untrusted.Wait());
    EXPECT_EQ(1u, Lines(untrusted.Err())) << untrusted.Err();
    EXPECT_NE(std::string::npos, untrusted.Err().find("server addresses failed")) << untrusted.Err();
  }

  testing_support::TempHome home;
  std::vector<std::string> trusted = join;
  trusted.insert(trusted.end(), {"--web-ca", bundle});
  Client client(trusted, home.path());
  ASSERT_TRUE(client.OutHas("joined room 1000 \"Demo room\" as Cleo\n")) << client.Out() << client.Err();
  EXPECT_TRUE(client.OutHas("join: platform login: ok\n")) << client.Out() << client.Err();
  EXPECT_TRUE(client.OutHas("present: Bob\n")) << client.Out();
  EXPECT_TRUE(demo.OutHas("enter: Cleo\n")) << demo.Out();
  client.CloseInput();
  EXPECT_EQ(0, client.Wait()) << client.Err();
  EXPECT_TRUE(client.Err().empty()) << client.Err();

  // The file goes with the demo.
  demo.CloseInput();
  EXPECT_EQ(0, demo.Wait()) << demo.Err();
  EXPECT_NE(0, stat(bundle.c_str(), &st));
}

}  // namespace

// The server-address query against the loopback configuration centre, and
// the rewrite of "meetingMgrCfg.xml" and "MeetingFrontURL" it makes.
#include "services/serveraddress.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <map>
#include <string>
#include <vector>

#include "analytics/signedquery.h"
#include "featuresfixture.h"
#include "services/errors.h"
#include "testing/temphome.h"

namespace services_config_test {
namespace {

// The login type picks the path: a public login asks the first, a private one the second. A reply
// scripted for the wrong one would not be found.
constexpr char kSrvAddrPublicPath[] = "/conf/v2/servers/addresses";
constexpr char kSrvAddrPrivatePath[] = "/qvapi/servers/addresses";

// The web client's file as a deployment ships it, written by hand: no
// "AppKey", an empty "OauthSecret", a "Url" without a key.
constexpr char kSrvAddrShippedXml[] =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
    "<root>\n"
    "  <ConfigVersion>1</ConfigVersion>\n"
    "  <OauthKey>old-key</OauthKey>\n"
    "  <OauthSecret></OauthSecret>\n"
    "  <ChannelCoding>ch</ChannelCoding>\n"
    "  <OauthUrl>\n"
    "    <Url key=\"OAUTH_GET_TOKEN\">old-token</Url>\n"
    "  </OauthUrl>\n"
    "  <InterfaceUrl>\n"
    "    <Url key=\"INTERFACE_QUERY_USERINFO\">old-info</Url>\n"
    "    <Url>no-key</Url>\n"
    "    <Url key=\"INTERFACE_QUERY_DEMO\">old-demo</Url>\n"
    "  </InterfaceUrl>\n"
    "  <CollectHome>c</CollectHome>\n"
    "  <ConfigHome>g</ConfigHome>\n"
    "  <OpsHome>o</OpsHome>\n"
    "</root>\n";

// The configuration centre's answer: a token address, one web-API address,
// the platform's two access addresses, the home page, a record without
// addresses and one whose first address is empty.
constexpr char kSrvAddrAnswer[] =
    R"({"result":[)"
    R"({"type":"OAUTH_GET_TOKEN","addresses":[{"url":"https://t.example/token","attrs":null}]},)"
    R"({"type":"INTERFACE_QUERY_USERINFO","addresses":[{"url":"https://w.example/info"}]},)"
    R"({"type":"KVP_ACCESS","addresses":[{"url":"tcp:10.0.0.1:7000"},{"url":"tcp:10.0.0.2:7000"}]},)"
    R"({"type":"ANALYSIS_HOMEPAGE","addresses":[{"url":"https://home.example"}]},)"
    R"({"type":"INTERFACE_QUERY_DEMO","addresses":[]},)"
    R"({"type":"ANALYSIS_CHECK_UPDATE","addresses":[{"url":""}]}]})";

// Each test starts from the shipped file and a stored dictionary whose values differ from the
// file's, so an address found afterwards shows which of the two it came from, or that it came from
// the answer.
class ServerAddressTest : public FrontConfigFixture {
 protected:
  void SetUp() override {
    // A fatal failure inside the base SetUp only leaves that function. This check stops here too,
    // so the rest does not run on a half-built fixture.
    ASSERT_NO_FATAL_FAILURE(FrontConfigFixture::SetUp());
    // The services are changed in a local copy and take effect only when set again. Each key gets
    // a value of its own, so the rewritten file shows which set was used.
    FrontConfigServices services = FrontConfig();
    services.keys.privateAppKey = "AAAABBBBCCCCDDDDEEEEFFFF00001111";
    services.keys.privateOauthKey = "private-oauth-key";
    services.keys.privateOauthSecret = "private-oauth-secret";
    services.keys.publicOauthSecret = "public-oauth-secret";
    SetFrontConfigServices(services);
    ASSERT_TRUE(testing_support::WriteFile(ConfigPath(), kSrvAddrShippedXml));
    // The two "kept-" entries belong to types for which the public answer has a record but no
    // usable address; they must survive the merge. KVP_ACCESS and ANALYSIS_HOMEPAGE are left out
    // on purpose, so the public test also shows that new keys are added.
    SetFrontUrls({{"Version", "1"},
                  {"OAUTH_GET_TOKEN", ""},
                  {"INTERFACE_QUERY_USERINFO", ""},
                  {"INTERFACE_QUERY_DEMO", "kept-demo"},
                  {"ANALYSIS_CHECK_UPDATE", "kept-update"}});
  }
  std::string ConfigPath() const { return home_.path() + "meetingMgrCfg.xml"; }
  // An absent dictionary reads as an empty map, and a value that is not text becomes a marker, so
  // a wrong type shows up as a mismatch in the comparison instead of a null dereference.
  std::map<std::string, std::string> FrontUrls() {
    std::map<std::string, std::string> out;
    for (const auto& [k, v] : defaults_->GetDictionary(kMeetingFrontURLKey).value_or(platform::Value::Dictionary{}))
      out[k] = v.IsString() ? *v.AsString() : "(not text)";
    return out;
  }
};

TEST_F(ServerAddressTest, PublicAnswerRewritesTheFileAndTheDictionaryAndRestartsTheWebClient) {
  UseRecord(LoginServerInfo::kPublicDefault);
  service_->analyticsServerArr = {collector_.BaseUrl()};
  collector_.Script(kSrvAddrPublicPath, servers::collector::JsonReply(kSrvAddrAnswer));
  ConfigOutcome<Unit> out = RunInBackground(service_->fetchServerAddr());
  ASSERT_TRUE(out.completed) << (out.error ? out.error->description : "no end");

  // The query as the configuration centre got it: signed with the app's key.
  std::vector<servers::collector::Post> posts = collector_.PostsTo(kSrvAddrPublicPath);
  // Fatal, because the checks below index the first post. One post also shows that a good answer
  // ends the query.
  ASSERT_EQ(1u, posts.size());
  EXPECT_TRUE(posts[0].signValid);
  EXPECT_EQ(std::optional<std::string>(kConfigTestAppKey), posts[0].Member("appkey"));
  EXPECT_EQ(std::optional<std::string>("2.1.3"), posts[0].Member("version"));
  EXPECT_EQ(std::optional<std::string>("KV-TEST"), posts[0].Member("productId"));
  EXPECT_EQ(std::optional<std::string>(""), posts[0].Member("type"));

  // The file, compact, written by hand from the rewrite's rules: the keys of
  // the public service (AppKey appended), the named addresses replaced, the
  // unnamed and unanswered ones kept, the three homes from the home page.
  const std::string expected =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>"
      "<root><ConfigVersion>1</ConfigVersion><OauthKey>jpo-gye-xtqzzz</OauthKey>"
      "<OauthSecret>public-oauth-secret</OauthSecret><ChannelCoding>ch</ChannelCoding>"
      "<OauthUrl><Url key=\"OAUTH_GET_TOKEN\">https://t.example/token</Url></OauthUrl>"
      "<InterfaceUrl><Url key=\"INTERFACE_QUERY_USERINFO\">https://w.example/info</Url><Url>no-key</Url>"
      "<Url key=\"INTERFACE_QUERY_DEMO\">kept-demo</Url></InterfaceUrl>"
      "<CollectHome>https://home.example</CollectHome><ConfigHome>https://home.example</ConfigHome>"
      "<OpsHome>https://home.example</OpsHome><AppKey>0123456789abcdef0123456789abcdef</AppKey></root>";
  // The comparison is byte for byte, so the order of elements counts too. INTERFACE_QUERY_DEMO
  // goes from "old-demo" to "kept-demo" although the answer has no address for it: the file takes
  // the value of the stored dictionary there.
  EXPECT_EQ(expected, testing_support::ReadFile(ConfigPath()));
  struct stat st {};
  ASSERT_EQ(0, ::stat(ConfigPath().c_str(), &st));
  // Only the owner may read or write the rewritten file, which matters as it holds the OAuth
  // secret.
  EXPECT_EQ(0600u, st.st_mode & 0777u);

  const std::map<std::string, std::string> urls{{"Version", "1"},
                                                {"OAUTH_GET_TOKEN", "https://t.example/token"},
                                                {"INTERFACE_QUERY_USERINFO", "https://w.example/info"},
                                                {"INTERFACE_QUERY_DEMO", "kept-demo"},
                                                {"ANALYSIS_CHECK_UPDATE", "kept-update"},
                                                {"KVP_ACCESS", "tcp:10.0.0.1:7000;tcp:10.0.0.2:7000;"},
                                                {"ANALYSIS_HOMEPAGE", "https://home.example"}};
  EXPECT_EQ(urls, FrontUrls());
  // Several addresses of one record become a single string with a semicolon after each, the last
  // included. The same string is stored in the dictionary under KVP_ACCESS.
  EXPECT_EQ("tcp:10.0.0.1:7000;tcp:10.0.0.2:7000;", service_->KVPAccessStr);
  // All six records of the answer are kept, also the one without addresses and the one whose
  // address is empty.
  EXPECT_EQ(6u, service_->analyticsSubServerArr.size());
  EXPECT_EQ(1, initManagerRuns_);
}

// A private centre answers with paths, and its own address is put in front: "/api/demo" becomes
// the centre's base followed by "/api/demo". The home page is the exception and stays "/home", in
// the file as in the dictionary.
TEST_F(ServerAddressTest, PrivateAnswerIsSplicedOntoTheConfigurationCentreAndUsesThePrivateKeys) {
  UseRecord(LoginServerInfo::kPrivate);
  const std::string center = collector_.BaseUrl();
  service_->analyticsServerArr = {center};
  collector_.Script(kSrvAddrPrivatePath,
                    servers::collector::JsonReply(R"({"result":[)"
                                         R"({"type":"INTERFACE_QUERY_DEMO","addresses":[{"url":"/api/demo"}]},)"
                                         R"({"type":"OAUTH_GET_TOKEN","addresses":[{"url":"/oauth/token"}]},)"
                                         R"({"type":"ANALYSIS_HOMEPAGE","addresses":[{"url":"/home"}]}]})"));
  ConfigOutcome<Unit> out = RunOnMainLoop(service_->fetchServerAddr());
  ASSERT_TRUE(out.completed) << (out.error ? out.error->description : "no end");
  std::vector<servers::collector::Post> posts = collector_.PostsTo(kSrvAddrPrivatePath);
  ASSERT_EQ(1u, posts.size());
  // This is the private key set in SetUp, and the signature has to be valid for it. The same key
  // ends up as AppKey in the file.
  EXPECT_EQ(std::optional<std::string>("AAAABBBBCCCCDDDDEEEEFFFF00001111"), posts[0].Member("appkey"));
  EXPECT_TRUE(posts[0].signValid);

  const std::string expected =
      "<?xml version=\"1.0\" encoding=\"UTF-8\" ?>"
      "<root><ConfigVersion>1</ConfigVersion><OauthKey>private-oauth-key</OauthKey>"
      "<OauthSecret>private-oauth-secret</OauthSecret><ChannelCoding>ch</ChannelCoding>"
      "<OauthUrl><Url key=\"OAUTH_GET_TOKEN\">" + center + "/oauth/token</Url></OauthUrl>"
      "<InterfaceUrl><Url key=\"INTERFACE_QUERY_USERINFO\">old-info</Url><Url>no-key</Url>"
      "<Url key=\"INTERFACE_QUERY_DEMO\">" + center + "/api/demo</Url></InterfaceUrl>"
      "<CollectHome>/home</CollectHome><ConfigHome>/home</ConfigHome><OpsHome>/home</OpsHome>"
      "<AppKey>AAAABBBBCCCCDDDDEEEEFFFF00001111</AppKey></root>";
  // INTERFACE_QUERY_USERINFO has no record in this answer, and the file keeps its shipped
  // "old-info".
  EXPECT_EQ(expected, testing_support::ReadFile(ConfigPath()));
  EXPECT_EQ(center + "/api/demo", FrontUrls()["INTERFACE_QUERY_DEMO"]);
  EXPECT_EQ("/home", FrontUrls()["ANALYSIS_HOMEPAGE"]);
  EXPECT_EQ("", service_->KVPAccessStr);
}

// With three addresses the query asks index 0, passes over index 1 and asks index 2. An empty
// record list counts as no answer, which is why the search goes on after the first.
TEST_F(ServerAddressTest, EverySecondAddressIsTriedAndTheAnsweringOneMovesFirst) {
  UseRecord(LoginServerInfo::kPublicDefault);
  const std::string a = Url("/a"), b = Url("/b"), c = Url("/c");
  service_->analyticsServerArr = {a, b, c};
  collector_.Script(std::string("/a") + kSrvAddrPublicPath, servers::collector::JsonReply(R"({"result":[]})"));
  collector_.Script(std::string("/b") + kSrvAddrPublicPath, servers::collector::JsonReply(kSrvAddrAnswer));
  // The middle address would answer just as well, so its count of 0 below shows that it was
  // skipped and not that it failed.
  collector_.Script(std::string("/c") + kSrvAddrPublicPath, servers::collector::JsonReply(kSrvAddrAnswer));
  ConfigOutcome<Unit> out = RunInBackground(service_->fetchServerAddr());
  ASSERT_TRUE(out.completed);
  EXPECT_EQ(1u, collector_.PostsTo(std::string("/a") + kSrvAddrPublicPath).size());
  EXPECT_EQ(0u, collector_.PostsTo(std::string("/b") + kSrvAddrPublicPath).size());
  EXPECT_EQ(1u, collector_.PostsTo(std::string("/c") + kSrvAddrPublicPath).size());
  // The answering address trades places with the first. Moving it to the front and shifting the
  // others would give c, a, b instead.
  EXPECT_EQ((std::vector<std::string>{c, b, a}), service_->analyticsServerArr);
}

// Each way the configuration centre can fail: error 667 for a public
// login, the stores untouched and nothing left of an earlier answer;
// nothing hangs (a silent centre ends by the query's own time-out). Its
// text is the general one when the centre answered something, and says why
// when no answer came at all (refused, or nothing in the query's 5 s).
TEST_F(ServerAddressTest, EveryFailureOfTheCentreIsError667AndLeavesTheStoresAlone) {
  // The code is 667 in all three; the domain and the text tell them apart. A caller that looks at
  // the code alone cannot tell a refused connection from a bad answer.
  const Error general{kFrontErrorDomain, 667, "FetchServerAddrFailed", 0};
  const Error noAnswer{services::kServerUnreachableDomain, 667, "ServerNoAnswerMsg", 0};
  const Error refused{services::kServerUnreachableDomain, 667, "ServerRefusedMsg", 0};
  // The script runs just before its case. "not found" scripts nothing and so has to come first,
  // before another case has set a reply for the path. "slow" carries a good answer and fails only
  // because it comes too late.
  struct Case {
    const char* name;
    std::function<void()> script;
    bool refusingCenter;
    Error error;
  } cases[] = {
      {"not found", [] {}, false, general},
      {"no records", [this] { collector_.Script(kSrvAddrPublicPath, servers::collector::JsonReply(R"({"result":[]})")); },
       false, general},
      {"null result", [this] { collector_.Script(kSrvAddrPublicPath, servers::collector::JsonReply(R"({"result":null})")); },
       false, general},
      {"not JSON", [this] { collector_.Script(kSrvAddrPublicPath, servers::collector::NotJsonReply("<html>busy</html>")); },
       false, general},
      {"closed", [this] { collector_.Script(kSrvAddrPublicPath, servers::collector::ClosedReply()); }, false, general},
      {"slow", [this] { collector_.Script(kSrvAddrPublicPath, servers::collector::SlowReply(kSrvAddrAnswer, 8000)); }, false,
       noAnswer},
      {"silent", [this] { collector_.Script(kSrvAddrPublicPath, servers::collector::AbsentReply()); }, false, noAnswer},
      {"refusing", [] {}, true, refused},
  };
  UseRecord(LoginServerInfo::kPublicDefault);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    c.script();
    // Nothing is expected to listen on port 1 of the loopback address, so the connection is
    // refused at once instead of timing out.
    service_->analyticsServerArr = {c.refusingCenter ? std::string("https://127.0.0.1:1") : collector_.BaseUrl()};
    // Set again in every round, so the check for an empty string below proves that this very run
    // cleared it.
    service_->KVPAccessStr = "tcp:left-over";
    ConfigOutcome<Unit> out = RunInBackground(service_->fetchServerAddr());
    ASSERT_TRUE(out.error.has_value());
    EXPECT_EQ(c.error, *out.error);
    EXPECT_TRUE(service_->analyticsSubServerArr.empty());
    EXPECT_EQ("", service_->KVPAccessStr);
    // The shipped file has line breaks and indentation that a rewrite would drop, so even a
    // rewrite with unchanged values would be noticed here.
    EXPECT_EQ(kSrvAddrShippedXml, testing_support::ReadFile(ConfigPath()));
    EXPECT_EQ("kept-demo", FrontUrls()["INTERFACE_QUERY_DEMO"]);
    // The counter is not reset between the cases, so it must still be 0 after the last one: no
    // failure restarts the web client.
    EXPECT_EQ(0, initManagerRuns_);
  }
}

TEST_F(ServerAddressTest, WithoutAConfigurationCentreAPublicLoginFailsAndAPrivateOneCompletes) {
  for (uint64_t type : {LoginServerInfo::kPublicDefault, LoginServerInfo::kPrivate}) {
    SCOPED_TRACE(type);
    UseRecord(type);
    service_->analyticsServerArr.clear();
    service_->KVPAccessStr = "tcp:left-over";
    ConfigOutcome<Unit> out = RunInBackground(service_->fetchServerAddr());
    // With no address to ask, a private login goes on without an error while a public one ends
    // with 667. In both the left-over access string is cleared and no request reaches the
    // collector.
    if (type == LoginServerInfo::kPrivate) {
      EXPECT_TRUE(out.completed);
    } else {
      ASSERT_TRUE(out.error.has_value());
      EXPECT_EQ(667, out.error->code);
    }
    EXPECT_EQ("", service_->KVPAccessStr);
    EXPECT_TRUE(collector_.Posts().empty());
  }
}

// The rewrite alone: no dictionary stored stays so (the platform address is
// still taken), and a file that cannot be read is left as it is.
TEST(FrontUrlRewrite, AbsentDictionaryAndUnreadableFileAreLeftAlone) {
  testing_support::TempHome home;
  platform::UserDefaults defaults(home.path() + "d.json");
  const std::string path = home.path() + "meetingMgrCfg.xml";
  // The text breaks off inside a closing tag, so it cannot be parsed as XML. The test expects the
  // very same bytes afterwards.
  ASSERT_TRUE(testing_support::WriteFile(path, "<root><OauthKey>k</Oauth"));
  std::vector<analytics::ServerResult> records(2);
  records[0].type = "KVP_ACCESS";
  // The address already ends in a semicolon and comes out unchanged, so the rewrite itself adds no
  // second one.
  records[0].addresses.push_back({"tcp:1;", std::nullopt});
  records[1].type = "INTERFACE_QUERY_DEMO";
  records[1].addresses.push_back({"/demo", std::nullopt});
  std::string kvp;
  RewriteFrontUrls(records, {"https://cc"}, true, FrontUrlValues{"K", "O", "S"}, path, defaults, &kvp);
  EXPECT_EQ("tcp:1;", kvp);
  // The rewrite updates a stored dictionary but does not create one, even though both records
  // carry an address.
  EXPECT_FALSE(defaults.Get(kMeetingFrontURLKey).has_value());
  EXPECT_EQ("<root><OauthKey>k</Oauth", testing_support::ReadFile(path));
  // The splice reached the records themselves.
  EXPECT_EQ("https://cc/demo", records[1].addresses[0].url);
}

}  // namespace
}  // namespace services_config_test

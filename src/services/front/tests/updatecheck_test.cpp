// The update check: over HTTP against the loopback update service (the
// collector) when sub-server records exist, over TCP ("UPDT") against the
// loopback conference server otherwise; every failure is the no-update
// dictionary.
#include "services/updatecheck.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "featuresfixture.h"

namespace services_config_test {
namespace {

using Info = MeetingFrontService::UpdateInformation;
constexpr char kUpdPath[] = "/update/check";

// Maps are compared whole, so all six keys must be present. A reply that lacks a key is not the
// same as one that has it empty.
const Info kUpdNone{{"newVersion", ""}, {"desc", ""},          {"flag", "0"},
                    {"optionalUpdate", "0"}, {"hasNewVersion", "0"}, {"updateUrl", ""}};

// Every test starts on the public server with room company 77. Without a call to UseHttp there is
// no sub-server record, and the check takes the TCP road.
class UpdateCheckTest : public FrontConfigFixture {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(FrontConfigFixture::SetUp());
    // The first entry is a full address, the second only a path. On a private server the path is
    // appended to the centre's base address, so both lead to the same place on the collector.
    SetFrontUrls({{"ANALYSIS_CHECK_UPDATE", Url(kUpdPath)}, {"PRIVATE_CONFIG_CHECKUPDATE", kUpdPath}});
    UseRecord(LoginServerInfo::kPublicDefault);
    SetRoomCompany(77);
  }
  void TearDown() override {
    // Stopped before the base class tears down, because a started webApi_ was given the base's
    // frontManager_ and defaults_.
    webApi_.Stop();
    FrontConfigFixture::TearDown();
  }
  // A record with nothing but its type is enough to choose HTTP; the address still comes from the
  // front URLs.
  void UseHttp() {
    analytics::ServerResult record;
    record.type = "ANALYSIS_CHECK_UPDATE";
    service_->analyticsSubServerArr = {record};
  }
  // The one value of a subscription that completed.
  Info OneValue(const ConfigOutcome<Info>& out) {
    // These are EXPECTs because an ASSERT cannot be used in a function that returns a value. The
    // size is therefore looked at again before front(), and a run without values yields an empty
    // map.
    EXPECT_TRUE(out.completed);
    EXPECT_FALSE(out.error.has_value());
    EXPECT_EQ(1u, out.values.size());
    return out.values.empty() ? Info{} : out.values.front();
  }

  ConfigWebApi webApi_;
};

TEST_F(UpdateCheckTest, HttpReplyOfThePublicServiceIsSentAsItCame) {
  UseHttp();
  // The flags come as a number and as booleans on purpose: 0 is expected as "0" and true as "1" in
  // the dictionary.
  collector_.Script(kUpdPath, servers::collector::JsonReply(R"({"newVersion":"3.0","desc":"Faster","flag":0,)"
                                                   R"("optionalUpdate":true,"hasNewVersion":true,"updateUrl":"https://get"})"));
  const Info info = OneValue(RunInBackground(service_->checkUpdate()));
  EXPECT_EQ((Info{{"newVersion", "3.0"},
                  {"desc", "Faster"},
                  {"flag", "0"},
                  {"optionalUpdate", "1"},
                  {"hasNewVersion", "1"},
                  {"updateUrl", "https://get"}}),
            info);
  std::vector<servers::collector::Post> posts = collector_.PostsTo(kUpdPath);
  ASSERT_EQ(1u, posts.size());
  // A form field's prefix before the JSON, as the public service takes it.
  EXPECT_EQ("content=", posts[0].prefix);
  // Comparing with an optional keeps a missing member apart from an empty one; either would fail
  // here.
  EXPECT_EQ(std::optional<std::string>(kConfigTestAppKey), posts[0].Member("appkey"));
  EXPECT_EQ(std::optional<std::string>("2.1.3"), posts[0].Member("curversion"));
  EXPECT_EQ(std::optional<std::string>("77"), posts[0].Member("bpartnerId"));
  EXPECT_EQ(std::optional<std::string>("en"), posts[0].Member("lang"));
  EXPECT_EQ(std::optional<std::string>("KV-TEST"), posts[0].Member("productid"));
  // The company id that was sent is also kept in the current information.
  EXPECT_EQ("77", service_->currentInfo()->lastCompanyId);
}

TEST_F(UpdateCheckTest, APrivateServerPostsPlainJsonWithItsKeyToItsCentre) {
  UseRecord(LoginServerInfo::kPrivate);
  UseHttp();
  // The centre's base address is given here, and the path from SetUp completes it.
  service_->analyticsServerArr = {collector_.BaseUrl()};
  collector_.Script(kUpdPath, servers::collector::JsonReply(R"({"newVersion":"2.2","hasNewVersion":1,"optionalUpdate":0})"));
  const Info info = OneValue(RunInBackground(service_->checkUpdate()));
  // The reply has three members and so has the result: keys the server leaves out are not filled
  // in from the no-update dictionary.
  EXPECT_EQ((Info{{"newVersion", "2.2"}, {"hasNewVersion", "1"}, {"optionalUpdate", "0"}}), info);
  std::vector<servers::collector::Post> posts = collector_.PostsTo(kUpdPath);
  ASSERT_EQ(1u, posts.size());
  EXPECT_EQ("", posts[0].prefix);
  EXPECT_TRUE(posts[0].json);
  EXPECT_EQ(std::optional<std::string>(FrontKeySettings{}.privateAppKey), posts[0].Member("appkey"));
  // A private server is sent company 0, although SetUp gave the room company 77.
  EXPECT_EQ(std::optional<std::string>("0"), posts[0].Member("bpartnerId"));
  EXPECT_EQ("0", service_->currentInfo()->lastCompanyId);
}

// Every failure on the HTTP road ends in the no-update dictionary, without
// hanging.
TEST_F(UpdateCheckTest, EveryHttpFailureIsTheNoUpdateResult) {
  // posts is the number of new posts the case may cause: 1 when the collector was reached and
  // answered badly or not at all, 0 when the check ended before reaching it. mainLoop picks the
  // thread the check is run on.
  struct Case {
    const char* name;
    std::function<void()> prepare;
    bool mainLoop;
    size_t posts;
  } cases[] = {
      {"not JSON", [this] { collector_.Script(kUpdPath, servers::collector::NotJsonReply("<html/>")); }, false, 1},
      {"closed", [this] { collector_.Script(kUpdPath, servers::collector::ClosedReply()); }, false, 1},
      {"slow", [this] { collector_.Script(kUpdPath, servers::collector::SlowReply("{}", 8000)); }, false, 1},
      {"silent", [this] { collector_.Script(kUpdPath, servers::collector::AbsentReply()); }, false, 1},
      {"refusing", [this] { SetFrontUrls({{"ANALYSIS_CHECK_UPDATE", "https://127.0.0.1:1/u"}}); }, false, 0},
      {"no company", [this] { SetRoomCompany(0); }, false, 0},
      // The web client was never started: no user query can go out.
      {"account without a user query", [this] { SetLoginCache(1, confServer_.AddrLink()); }, false, 0},
      {"account on the main loop", [this] { SetLoginCache(1, confServer_.AddrLink()); }, true, 0},
  };
  UseHttp();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The collector keeps its posts across cases, so each case counts from here. The first four
    // cases take the total from 0 to 4, and the other four leave it there.
    const size_t before = collector_.PostsTo(kUpdPath).size();
    c.prepare();
    ConfigOutcome<Info> out =
        c.mainLoop ? RunOnMainLoop(service_->checkUpdate()) : RunInBackground(service_->checkUpdate());
    EXPECT_EQ(kUpdNone, OneValue(out));
    EXPECT_EQ(before + c.posts, collector_.PostsTo(kUpdPath).size());
    // Each prepare step changes only what its case needs, so the address, company and login are
    // put back here. Otherwise the "no company" setting, for instance, would also decide the cases
    // after it.
    SetFrontUrls({{"ANALYSIS_CHECK_UPDATE", Url(kUpdPath)}});
    SetRoomCompany(77);
    SetLoginCache(2, confServer_.AddrLink());
  }
}

TEST_F(UpdateCheckTest, AnAccountUsersCompanyComesFromTheUserInformation) {
  ASSERT_TRUE(webApi_.Start(frontManager_.get(), home_.path() + "webapi/", defaults_.get()));
  SetFrontUrls({{"ANALYSIS_CHECK_UPDATE", Url(kUpdPath)}});
  // Login type 1 is an account user, whose company has to be asked for; the other tests use type
  // 2, which takes the room's.
  SetLoginCache(1, confServer_.AddrLink());
  UseHttp();
  // 9 differs from the room's 77, so the id found in the post shows which source was used.
  webApi_.SetCompany(9);
  collector_.Script(kUpdPath, servers::collector::JsonReply(R"({"hasNewVersion":0,"flag":0})"));
  EXPECT_EQ((Info{{"hasNewVersion", "0"}, {"flag", "0"}}), OneValue(RunInBackground(service_->checkUpdate())));
  EXPECT_EQ(std::optional<std::string>("9"), collector_.PostsTo(kUpdPath).back().Member("bpartnerId"));
  EXPECT_EQ("9", service_->currentInfo()->lastCompanyId);

  // No answer: the web client's time-out gives the no-update result, and
  // no update post is made.
  webApi_.SetSilent(true);
  // The silent service never ends the query, so this time-out does. It has to be shorter than the
  // wait for the check itself.
  frontManager_->setRequestTimeOut(1.0);
  EXPECT_EQ(kUpdNone, OneValue(RunInBackground(service_->checkUpdate())));
  // The single post is the one from the first check.
  EXPECT_EQ(1u, collector_.PostsTo(kUpdPath).size());
}

TEST_F(UpdateCheckTest, TcpAnswersBecomeTheDictionary) {
  // In the expected maps a forced update has optionalUpdate "0" and an optional one "1", both with
  // hasNewVersion "1". The download addresses in the answers are not passed on, so updateUrl stays
  // empty. An up-to-date answer and a closed connection give the same map, and a caller cannot
  // tell them apart.
  struct Case {
    const char* name;
    servers::conference::UpdateAnswer answer;
    Info expected;
  } cases[] = {
      {"forced", servers::conference::UpdateAnswer::Forced("3.0", "3.0", {"http://u/3"}),
       {{"newVersion", "3.0"}, {"desc", ""}, {"flag", "0"}, {"optionalUpdate", "0"}, {"hasNewVersion", "1"},
        {"updateUrl", ""}}},
      {"optional", servers::conference::UpdateAnswer::Optional("2.2", "2.0", {"http://u/1"}),
       {{"newVersion", "2.2"}, {"desc", ""}, {"flag", "0"}, {"optionalUpdate", "1"}, {"hasNewVersion", "1"},
        {"updateUrl", ""}}},
      {"up to date", servers::conference::UpdateAnswer::UpToDate("2.1.3"), kUpdNone},
      {"closed", servers::conference::UpdateAnswer::Failure(), kUpdNone},
  };
  // Counts along with the server: four cases on two threads make eight checks, and each must cause
  // exactly one request, the closed ones included. A hidden retry would break the count.
  uint32_t requests = 0;
  for (bool background : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (background ? " in the background" : " on the main loop"));
      confServer_.SetUpdateAnswer(c.answer);
      ConfigOutcome<Info> out =
          background ? RunInBackground(service_->checkUpdate()) : RunOnMainLoop(service_->checkUpdate());
      EXPECT_EQ(c.expected, OneValue(out));
      EXPECT_EQ(++requests, confServer_.UpdateRequests());
    }
  }
  // No login-server address: the core's failure, the no-update result.
  SetLoginCache(2, "");
  // An empty address leaves the check nowhere to connect to, yet the subscriber still gets one
  // value and completion, not an error.
  EXPECT_EQ(kUpdNone, OneValue(RunOnMainLoop(service_->checkUpdate())));
  EXPECT_TRUE(collector_.Posts().empty());
}

// A second check while one runs stops the first and starts anew; both
// subscriptions hear the new answer. A disposed check is stopped.
TEST_F(UpdateCheckTest, ASecondTcpCheckReplacesARunningOne) {
  // The version given here does not matter: with silent delivery the server counts the request but
  // sends nothing back, which keeps a check running for as long as the test needs.
  servers::conference::UpdateAnswer silent = servers::conference::UpdateAnswer::UpToDate("2.1.3");
  silent.delivery = servers::conference::UpdateAnswer::Delivery::kSilent;
  confServer_.SetUpdateAnswer(silent);
  auto first = std::make_shared<ConfigOutcome<Info>>();
  Disposable keepFirst = service_->checkUpdate().Subscribe([first](const Info& v) { first->values.push_back(v); },
                                                           {}, [first] { first->completed = true; });
  // The first check must have reached the server before the answer is changed. Otherwise it could
  // receive the new answer itself and there would be nothing to replace.
  ASSERT_TRUE(platform::MainLoop::Main().RunUntil([&] { return confServer_.UpdateRequests() >= 1; }, kConfigWaitMs));
  EXPECT_FALSE(first->Ended());
  confServer_.SetUpdateAnswer(servers::conference::UpdateAnswer::Optional("2.2", "2.0", {}));
  ConfigOutcome<Info> second = RunOnMainLoop(service_->checkUpdate());
  EXPECT_EQ("2.2", OneValue(second)["newVersion"]);
  ASSERT_TRUE(platform::MainLoop::Main().RunUntil([&] { return first->Ended(); }, kConfigWaitMs));
  // The first subscriber hears exactly one value, the replacement's 2.2, and nothing for its own
  // stopped request.
  ASSERT_EQ(1u, first->values.size());
  EXPECT_EQ("2.2", first->values[0].at("newVersion"));

  // A silent check given up by its subscriber is stopped: a later one runs.
  confServer_.SetUpdateAnswer(silent);
  auto third = std::make_shared<ConfigOutcome<Info>>();
  Disposable keepThird = service_->checkUpdate().Subscribe([third](const Info& v) { third->values.push_back(v); });
  // Requests add up over the test: the first check, its replacement and this one make three.
  ASSERT_TRUE(platform::MainLoop::Main().RunUntil([&] { return confServer_.UpdateRequests() >= 3; }, kConfigWaitMs));
  // Disposing is what stops the check. The next one gets its own answer, and the disposed
  // subscriber's list stays empty.
  keepThird.Dispose();
  confServer_.SetUpdateAnswer(servers::conference::UpdateAnswer::UpToDate("2.1.3"));
  EXPECT_EQ(kUpdNone, OneValue(RunOnMainLoop(service_->checkUpdate())));
  EXPECT_TRUE(third->values.empty());
}

// The public chain as the sign-in screens run it: the entrance
// configuration names the configuration centre, whose server addresses name
// the feature and update services the later links then use.
TEST_F(UpdateCheckTest, ThePublicChainRunsFromTheEntranceToTheUpdate) {
  SetFrontUrls({{"Version", "1"}});
  const std::string base = collector_.BaseUrl();
  // Each type in this reply supplies an address to a later step: local features, net features, the
  // access address and the update check. Every web address leads back to the collector under its
  // own path, so each step can be scripted separately.
  collector_.Script("/conf/v2/servers/addresses",
                    servers::collector::JsonReply(R"({"result":[)"
                                         R"({"type":"CONFIG_QUERY_LOCALFEATURES","addresses":[{"url":")" + base +
                                         R"(/chain/local"}]},)"
                                         R"({"type":"CONFIG_QUERY_NETFEATURES","addresses":[{"url":")" + base +
                                         R"(/chain/net"}]},)"
                                         R"({"type":"KVP_ACCESS","addresses":[{"url":"tcp:10.1.1.1:7000"}]},)"
                                         R"({"type":"ANALYSIS_CHECK_UPDATE","addresses":[{"url":")" + base +
                                         R"(/chain/update"}]}]})"));
  collector_.Script("/chain/local", servers::collector::JsonReply(R"({"result":{"isLatest":false,"featureVersion":3,)"
                                                         R"("features":{"chat":[{"conditions":{},"value":"on"}]}}})"));
  collector_.Script("/chain/net", servers::collector::JsonReply(R"({"result":[{"code":"kvp.login.enable","value":"1"}]})"));
  collector_.Script("/chain/update", servers::collector::JsonReply(R"({"newVersion":"9.0","hasNewVersion":1,"flag":0})"));
  // An existing file with an old key is written first, so the comparison at the end shows that the
  // chain replaced it.
  ASSERT_TRUE(testing_support::WriteFile(home_.path() + "meetingMgrCfg.xml", "<root><AppKey>old</AppKey></root>"));

  std::shared_ptr<MeetingFrontService> svc = service_;
  auto background = platform::reactive::BackgroundScheduler();
  // Each lambda is called only when the link before it has completed, so every request is built
  // after the addresses it needs have been stored. Creating the signals up front would lose that
  // guarantee, and changing the order would ask for features before their addresses are known.
  auto chain = svc->requestEntranceConfig()
                   .Then<Unit>([svc, background] { return svc->fetchServerAddr().SubscribeOn(background); })
                   .Then<Unit>([svc, background] { return svc->fetchLocalFeature().SubscribeOn(background); })
                   .Then<Unit>([svc, background] { return svc->fetchNetFeature().SubscribeOn(background); })
                   .Then<Info>([svc, background] { return svc->checkUpdate().SubscribeOn(background); })
                   .DeliverOnMainThread();
  // The main loop has to run while the chain does, because the links work in the background but
  // the result is delivered on the main thread.
  const Info info = OneValue(RunOnMainLoop(chain));
  EXPECT_EQ((Info{{"newVersion", "9.0"}, {"hasNewVersion", "1"}, {"flag", "0"}}), info);
  EXPECT_EQ(LoginServerInfo::kPublicDefault, service_->currentInfo()->serverType);
  EXPECT_EQ("tcp:10.1.1.1:7000", service_->KVPAccessStr);
  EXPECT_EQ(std::optional<std::string>("on"), channelAdapter_.localGet("chat"));
  // Follows from the net feature reply, where kvp.login.enable is "1".
  EXPECT_TRUE(service_->isSupportKVPLogin());
  // The featureVersion 3 of the local feature reply is stored in the defaults.
  EXPECT_EQ(3, defaults_->GetInteger(kLocalFeatureVersionKey));
  EXPECT_EQ(1u, collector_.PostsTo("/chain/update").size());
  EXPECT_EQ(1, initManagerRuns_);
  // The whole file is compared, so both the replaced key and the two added elements count, as does
  // their order. The last value is taken from the default settings to stay in step with them.
  EXPECT_EQ("<root><AppKey>0123456789abcdef0123456789abcdef</AppKey><OauthKey>jpo-gye-xtqzzz</OauthKey>"
            "<OauthSecret>" + FrontKeySettings{}.publicOauthSecret + "</OauthSecret></root>",
            testing_support::ReadFile(home_.path() + "meetingMgrCfg.xml"));
}

TEST(UpdateInformationReply, MembersBecomeTexts) {
  rapidjson::Document doc;
  doc.Parse(R"({"a":"x","b":true,"c":false,"d":12,"e":null,"f":1.5,"g":{"h":[1]}})");
  // Null keeps its key with an empty text, true and false become "1" and "0", 1.5 keeps its
  // fraction, and a nested object is written back as compact JSON.
  EXPECT_EQ((Info{{"a", "x"}, {"b", "1"}, {"c", "0"}, {"d", "12"}, {"e", ""}, {"f", "1.5"}, {"g", R"({"h":[1]})"}}),
            UpdateInformationFromReply(doc));
  // Valid JSON that is not an object gives an empty map, not the six-key no-update dictionary;
  // supplying that is left to the caller.
  doc.Parse("[1,2]");
  EXPECT_TRUE(UpdateInformationFromReply(doc).empty());
}

}  // namespace
}  // namespace services_config_test

// The feature switches against the loopback configuration centre: local
// features into the channel's local values, network features into its
// switches, the consistency check, the user-information wait of an account
// user (web API peer) and every failure of the centre.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "featuresfixture.h"
#include "services/errors.h"

namespace services_config_test {
namespace {

constexpr char kFeatLocalPath[] = "/features/local";
constexpr char kFeatNetPath[] = "/features/net";
constexpr char kFeatLogin[] = "kvp.login.enable";
constexpr char kFeatSS[] = "kvp.ss.enable";

std::string FeatNetReply(const std::map<std::string, std::string>& features) {
  std::string out = R"({"result":[)";
  bool first = true;
  for (const auto& [code, value] : features) {
    if (!first) out += ",";
    first = false;
    out += R"({"code":")" + code + R"(","value":")" + value + R"("})";
  }
  return out + "]}";
}

class FeaturesTest : public FrontConfigFixture {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(FrontConfigFixture::SetUp());
    SetFrontUrls({{"CONFIG_QUERY_LOCALFEATURES", Url(kFeatLocalPath)},
                  {"CONFIG_QUERY_NETFEATURES", Url(kFeatNetPath)},
                  {"PRIVATE_CONFIG_NETFEATURES", kFeatNetPath},
                  {"PRIVATE_CONFIG_LOCALFEATURES", kFeatLocalPath}});
    UseRecord(LoginServerInfo::kPublicDefault);
    SetRoomCompany(77);
  }
  void TearDown() override {
    webApi_.Stop();
    FrontConfigFixture::TearDown();
  }
  std::optional<std::string> Switch(const char* code) { return channelAdapter_.get(code); }

  ConfigWebApi webApi_;
};

// The consistency table, with what the check adds to the reply.
TEST_F(FeaturesTest, ConsistencyCheckFollowsTheTable) {
  using M = std::map<std::string, std::string>;
  struct Case {
    bool accessPoint;
    M reply;
    bool consistent;
    M after;
  } cases[] = {
      {true, {{kFeatLogin, "1"}, {kFeatSS, "1"}}, true, {{kFeatLogin, "1"}, {kFeatSS, "1"}}},
      {true, {{kFeatLogin, "1"}, {kFeatSS, "0"}}, true, {{kFeatLogin, "1"}, {kFeatSS, "0"}}},
      {true, {{kFeatLogin, "0"}, {kFeatSS, "1"}}, false, {{kFeatLogin, "0"}, {kFeatSS, "1"}}},
      {true, {{kFeatSS, "1"}}, false, {{kFeatLogin, "0"}, {kFeatSS, "1"}}},
      {true, {{kFeatLogin, "yes"}, {kFeatSS, "1"}}, false, {{kFeatLogin, "0"}, {kFeatSS, "1"}}},
      {true, {{kFeatLogin, "1"}, {kFeatSS, "x"}}, true, {{kFeatLogin, "1"}, {kFeatSS, "0"}}},
      {true, {}, true, {{kFeatLogin, "0"}, {kFeatSS, "0"}}},
      {false, {{kFeatLogin, "1"}, {kFeatSS, "0"}}, false, {{kFeatLogin, "1"}, {kFeatSS, "0"}}},
      {false, {{kFeatLogin, "0"}, {kFeatSS, "1"}}, false, {{kFeatLogin, "0"}, {kFeatSS, "1"}}},
      {false, {{kFeatLogin, "0"}, {kFeatSS, "0"}}, true, {{kFeatLogin, "0"}, {kFeatSS, "0"}}},
      {false, {{kFeatLogin, "x"}}, true, {{kFeatLogin, "x"}}},
      {false, {{kFeatSS, "1"}}, true, {{kFeatSS, "1"}}},
      {false, {}, true, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.reply) + (c.accessPoint ? " with access point" : " without"));
    service_->KVPAccessStr = c.accessPoint ? "tcp:10.0.0.1:7000;" : "";
    M reply = c.reply;
    EXPECT_EQ(c.consistent, service_->checkKVPConfig(reply));
    EXPECT_EQ(c.after, reply);
  }
}

TEST_F(FeaturesTest, NetworkReplyBecomesTheChannelsSwitches) {
  service_->KVPAccessStr = "tcp:10.0.0.1:7000;";
  collector_.Script(kFeatNetPath, servers::collector::JsonReply(FeatNetReply({{kFeatLogin, "1"}, {kFeatSS, "0"}})));
  ConfigOutcome<Unit> out = RunInBackground(service_->fetchNetFeature());
  ASSERT_TRUE(out.completed) << (out.error ? out.error->description : "no end");
  EXPECT_EQ(std::optional<std::string>("True"), Switch(kFeatLogin));
  EXPECT_EQ(std::optional<std::string>("False"), Switch(kFeatSS));
  EXPECT_TRUE(service_->isSupportKVPLogin());
  EXPECT_TRUE(service_->isSupportKVPSS());
  // An anonymous user: the partner is the current room's company.
  EXPECT_EQ("77", service_->currentInfo()->lastCompanyId);
  std::vector<servers::collector::Post> posts = collector_.PostsTo(kFeatNetPath);
  ASSERT_EQ(1u, posts.size());
  EXPECT_TRUE(posts[0].signValid);
  EXPECT_EQ(std::optional<std::string>("77"), posts[0].Member("bpartnerId"));
  EXPECT_EQ(std::optional<std::string>(kConfigTestAppKey), posts[0].Member("appkey"));
  EXPECT_EQ(std::optional<std::string>("2.1.3"), posts[0].Member("version"));
  // Without the access point the same switches do not log in.
  service_->KVPAccessStr.clear();
  EXPECT_FALSE(service_->isSupportKVPLogin());
}

TEST_F(FeaturesTest, EachReplyLeavesTheSwitchesTheTableSays) {
  struct Case {
    const char* name;
    bool accessPoint;
    std::map<std::string, std::string> reply;
    std::optional<std::string> error;  // the description, or completes
    std::optional<std::string> login, ss;
    bool kvpLogin, kvpSS;
  } cases[] = {
      {"empty with access point", true, {}, std::nullopt, "False", "False", false, true},
      {"login without access point", false, {{kFeatLogin, "1"}, {kFeatSS, "0"}},
       "configurationCenterNetworkFeatureConfiguredCIncorrectly", "False", "False", false, true},
      {"screen share only without access point", false, {{kFeatSS, "1"}}, std::nullopt, std::nullopt, "True", false,
       true},
      {"screen share only with access point", true, {{kFeatSS, "1"}},
       "configurationCenterNetworkFeatureConfiguredCIncorrectly", std::nullopt, "True", false, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    service_->KVPAccessStr = c.accessPoint ? "tcp:a;" : "";
    collector_.Script(kFeatNetPath, servers::collector::JsonReply(FeatNetReply(c.reply)));
    ConfigOutcome<Unit> out = RunInBackground(service_->fetchNetFeature());
    if (c.error) {
      ASSERT_TRUE(out.error.has_value());
      EXPECT_EQ((Error{kFrontErrorDomain, 673, *c.error, 0}), *out.error);
    } else {
      EXPECT_TRUE(out.completed);
    }
    // An inconsistent reply leaves the switches of the case before.
    EXPECT_EQ(c.login, Switch(kFeatLogin));
    EXPECT_EQ(c.ss, Switch(kFeatSS));
    EXPECT_EQ(c.kvpLogin, service_->isSupportKVPLogin());
    EXPECT_EQ(c.kvpSS, service_->isSupportKVPSS());
  }
}

// The centre failing in each way: a public login fails with 673 and the
// network text, a private one completes; the switches stay; nothing hangs.
TEST_F(FeaturesTest, EachFailureOfTheCentreKeepsTheSwitches) {
  service_->KVPAccessStr = "tcp:a;";
  collector_.Script(kFeatNetPath, servers::collector::JsonReply(FeatNetReply({{kFeatLogin, "1"}, {kFeatSS, "1"}})));
  ASSERT_TRUE(RunInBackground(service_->fetchNetFeature()).completed);
  struct Case {
    const char* name;
    servers::collector::Reply reply;
    bool refusing;
  } cases[] = {
      {"not JSON", servers::collector::NotJsonReply("<html/>"), false},
      {"closed", servers::collector::ClosedReply(), false},
      {"slow", servers::collector::SlowReply(FeatNetReply({{kFeatLogin, "0"}}), 8000), false},
      {"silent", servers::collector::AbsentReply(), false},
      {"refusing", servers::collector::JsonReply("{}"), true},
  };
  for (uint64_t type : {LoginServerInfo::kPublicDefault, LoginServerInfo::kPrivate}) {
    UseRecord(type);
    service_->analyticsServerArr = {collector_.BaseUrl()};
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (type == LoginServerInfo::kPrivate ? " private" : " public"));
      collector_.Script(kFeatNetPath, c.reply);
      if (c.refusing) {
        SetFrontUrls({{"CONFIG_QUERY_NETFEATURES", "https://127.0.0.1:1/net"}, {"PRIVATE_CONFIG_NETFEATURES", ":1/net"}});
        service_->analyticsServerArr = {"https://127.0.0.1"};
      }
      ConfigOutcome<Unit> out = RunInBackground(service_->fetchNetFeature());
      if (type == LoginServerInfo::kPrivate) {
        EXPECT_TRUE(out.completed);
      } else {
        ASSERT_TRUE(out.error.has_value());
        EXPECT_EQ((Error{kFrontErrorDomain, 673, "theNetworkIsAbnormalPleaseCheckAndTryAgain", 0}), *out.error);
      }
      EXPECT_EQ(std::optional<std::string>("True"), Switch(kFeatLogin));
      EXPECT_EQ(std::optional<std::string>("True"), Switch(kFeatSS));
    }
    SetFrontUrls({{"CONFIG_QUERY_NETFEATURES", Url(kFeatNetPath)}, {"PRIVATE_CONFIG_NETFEATURES", kFeatNetPath}});
  }
}

// The program lets go of the agent and frees it as it exits, while a query
// through it may still be waiting for the centre on a worker: letting go
// waits for that query, so freeing the agent afterwards is safe.
TEST_F(FeaturesTest, LettingGoOfTheAgentWaitsForTheQueryUsingIt) {
  service_->KVPAccessStr = "tcp:a;";
  collector_.Script(kFeatNetPath, servers::collector::SlowReply(FeatNetReply({{kFeatLogin, "1"}, {kFeatSS, "1"}}), 1500));
  auto out = std::make_shared<ConfigOutcome<Unit>>();
  Disposable d = service_->fetchNetFeature()
                     .SubscribeOn(platform::reactive::BackgroundScheduler())
                     .Subscribe([](const Unit&) {}, [out](const Error& e) { out->error = e; },
                                [out] { out->completed = true; });
  // The chain reads its inputs on the main loop before it asks the centre.
  ASSERT_TRUE(platform::MainLoop::Main().RunUntil([this] { return !collector_.Posts().empty(); }, kConfigWaitMs));
  SetFrontConfigServices(FrontConfigServices{});
  // Freed at once, as the program's usage reports do when they stop.
  agent_.reset();
  ASSERT_TRUE(platform::MainLoop::Main().RunUntil([out] { return out->Ended(); }, kConfigWaitMs));
  EXPECT_TRUE(out->completed);
}

TEST_F(FeaturesTest, APrivateServerAsksItsOwnCentreWithThePrivateKeyOrNothingWithoutOne) {
  UseRecord(LoginServerInfo::kPrivate);
  service_->KVPAccessStr.clear();
  // No configuration centre: no query at all.
  service_->analyticsServerArr.clear();
  EXPECT_TRUE(RunInBackground(service_->fetchNetFeature()).completed);
  EXPECT_TRUE(RunInBackground(service_->fetchLocalFeature()).completed);
  EXPECT_TRUE(collector_.Posts().empty());
  // Without an access point the partner is 0 whatever the user.
  SetLoginCache(1, confServer_.AddrLink());
  service_->analyticsServerArr = {collector_.BaseUrl()};
  collector_.Script(kFeatNetPath, servers::collector::JsonReply(FeatNetReply({{kFeatSS, "1"}})));
  ASSERT_TRUE(RunInBackground(service_->fetchNetFeature()).completed);
  std::vector<servers::collector::Post> posts = collector_.PostsTo(kFeatNetPath);
  ASSERT_EQ(1u, posts.size());
  EXPECT_EQ(std::optional<std::string>(FrontKeySettings{}.privateAppKey), posts[0].Member("appkey"));
  EXPECT_EQ(std::optional<std::string>("0"), posts[0].Member("bpartnerId"));
  EXPECT_EQ("0", service_->currentInfo()->lastCompanyId);
  EXPECT_EQ(std::optional<std::string>("True"), Switch(kFeatSS));
}

// An account user's query waits for the user's information: on the main
// loop it fails at once instead of stalling it.
TEST_F(FeaturesTest, AnAccountUsersQueryOnTheMainLoopFailsAtOnce) {
  SetLoginCache(1, confServer_.AddrLink());
  service_->KVPAccessStr = "tcp:a;";
  ConfigOutcome<Unit> out = RunOnMainLoop(service_->fetchNetFeature());
  ASSERT_TRUE(out.error.has_value());
  EXPECT_EQ((Error{kFrontErrorDomain, 673, "TimeOutHint", 0}), *out.error);
  EXPECT_TRUE(collector_.Posts().empty());
}

TEST_F(FeaturesTest, AnAccountUsersPartnerIsTheCompanyOfTheUserInformation) {
  ASSERT_TRUE(webApi_.Start(frontManager_.get(), home_.path() + "webapi/", defaults_.get()));
  SetFrontUrls({{"CONFIG_QUERY_NETFEATURES", Url(kFeatNetPath)}});
  SetLoginCache(1, confServer_.AddrLink());
  service_->KVPAccessStr = "tcp:a;";
  webApi_.SetCompany(6);
  collector_.Script(kFeatNetPath, servers::collector::JsonReply(FeatNetReply({{kFeatLogin, "1"}, {kFeatSS, "1"}})));
  ConfigOutcome<Unit> out = RunInBackground(service_->fetchNetFeature());
  ASSERT_TRUE(out.completed) << (out.error ? out.error->description : "no end");
  EXPECT_EQ(1, webApi_.UserQueries());
  EXPECT_EQ(6, service_->userInfoObj.companyId);
  EXPECT_EQ("6", service_->currentInfo()->lastCompanyId);
  std::vector<servers::collector::Post> posts = collector_.PostsTo(kFeatNetPath);
  ASSERT_EQ(1u, posts.size());
  EXPECT_EQ(std::optional<std::string>("6"), posts[0].Member("bpartnerId"));
  EXPECT_TRUE(service_->isSupportKVPLogin());

  // A web API that never answers: the web client's time-out ends the wait
  // with 673; the network query is still made and its switches applied.
  webApi_.SetSilent(true);
  frontManager_->setRequestTimeOut(1.0);
  collector_.Script(kFeatNetPath, servers::collector::JsonReply(FeatNetReply({{kFeatLogin, "1"}, {kFeatSS, "0"}})));
  out = RunInBackground(service_->fetchNetFeature());
  ASSERT_TRUE(out.error.has_value());
  EXPECT_EQ((Error{kFrontErrorDomain, 673, "TimeOutHint", 0}), *out.error);
  EXPECT_TRUE(platform::MainLoop::Main().RunUntil(
      [&] { return Switch(kFeatSS) == std::optional<std::string>("False"); }, kConfigWaitMs));
  ASSERT_EQ(2u, collector_.PostsTo(kFeatNetPath).size());
  EXPECT_EQ(std::optional<std::string>("0"), collector_.PostsTo(kFeatNetPath).back().Member("bpartnerId"));
}

TEST_F(FeaturesTest, LocalFeaturesReachTheChannelAndTheirVersionIsKept) {
  collector_.ScriptOnce(kFeatLocalPath, servers::collector::JsonReply(
                                            R"({"result":{"isLatest":false,"featureVersion":7,"features":)"
                                            R"({"video.max":[{"conditions":{},"value":"720"}]}}})"));
  ASSERT_TRUE(RunInBackground(service_->fetchLocalFeature()).completed);
  EXPECT_EQ(7, defaults_->GetInteger(kLocalFeatureVersionKey));
  EXPECT_EQ(std::optional<std::string>("720"), channelAdapter_.localGet("video.max"));
  std::vector<servers::collector::Post> posts = collector_.PostsTo(kFeatLocalPath);
  ASSERT_EQ(1u, posts.size());
  EXPECT_EQ(std::optional<std::string>("0"), posts[0].Member("featureVersion"));
  EXPECT_TRUE(posts[0].signValid);

  // The client's features are current: the kept ones go to the channel.
  channelAdapter_.localSet("video.max", {}, 0, "changed");
  collector_.ScriptOnce(kFeatLocalPath, servers::collector::JsonReply(R"({"result":{"isLatest":true,"featureVersion":7}})"));
  ASSERT_TRUE(RunInBackground(service_->fetchLocalFeature()).completed);
  EXPECT_EQ(std::optional<std::string>("7"), collector_.PostsTo(kFeatLocalPath).back().Member("featureVersion"));
  EXPECT_EQ(std::optional<std::string>("720"), channelAdapter_.localGet("video.max"));

  // No reply in each way: the kept features again; the signal completes.
  for (servers::collector::Reply reply : {servers::collector::ClosedReply(), servers::collector::NotJsonReply("no"), servers::collector::AbsentReply()}) {
    channelAdapter_.localSet("video.max", {}, 0, "changed");
    collector_.ScriptOnce(kFeatLocalPath, reply);
    ASSERT_TRUE(RunInBackground(service_->fetchLocalFeature()).completed);
    EXPECT_EQ(std::optional<std::string>("720"), channelAdapter_.localGet("video.max"));
    EXPECT_EQ(7, defaults_->GetInteger(kLocalFeatureVersionKey));
  }
}

}  // namespace
}  // namespace services_config_test

// The demo's configuration centre as a public platform's and as a private
// server's: which address path it answers, what the addresses say, and, for
// a private server, the web service answering on the centre's own host.
#include <gtest/gtest.h>
#include <rapidjson/document.h>

#include <map>
#include <string>

#include "demo/democollector.h"
#include "demo/demoweb.h"
#include "testing/curlexchange.h"
#include "testing/temphome.h"

namespace {

using CentreReply = testing_support::CurlExchange;

// POSTs a body to url (GETs it when get), trusting caFile.
CentreReply CentrePost(const std::string& url, const std::string& caFile, const std::string& body, bool get = false) {
  return testing_support::CurlRequest(url, caFile, body, "", 30000, get);
}

// The address answer's records: type to its first url.
std::map<std::string, std::string> CentreRecords(const std::string& body) {
  std::map<std::string, std::string> records;
  rapidjson::Document doc;
  doc.Parse(body.c_str(), body.size());
  if (doc.HasParseError() || !doc.IsObject() || !doc.HasMember("result") || !doc["result"].IsArray()) return records;
  for (const auto& record : doc["result"].GetArray()) {
    if (!record.IsObject() || !record.HasMember("type") || !record.HasMember("addresses")) continue;
    const auto& addresses = record["addresses"];
    if (!addresses.IsArray() || addresses.Empty() || !addresses[0].HasMember("url")) continue;
    records[record["type"].GetString()] = addresses[0]["url"].GetString();
  }
  return records;
}

class DemoCentreTest : public testing::Test {
 protected:
  void SetUp() override {
    std::string why;
    ASSERT_TRUE(centre.Start(&why)) << why;
    demo::DemoWebService::Account account;
    account.user = "demo";
    account.password = "pw";
    account.roomId = 1000;
    account.roomName = "Demo";
    ASSERT_TRUE(web.Start(home.path() + "web/", account, &why)) << why;
  }
  void Serve(bool privateServer) {
    demo::DemoCollector::FrontAnswers answers;
    answers.webBase = web.BaseUrl();
    answers.platformAddr = "TCP:127.0.0.1:9;";
    answers.privateServer = privateServer;
    demo::DemoWebService* service = &web;
    if (privateServer) answers.web = [service](const servers::webapi::Request& r) { return service->Handle(r); };
    centre.ServeFront(answers);
  }
  std::string At(const std::string& path) const { return centre.CenterUrl() + path; }
  size_t WebReceived(const std::string& path) const {
    size_t n = 0;
    for (const auto& r : web.Received()) n += r.path == path ? 1 : 0;
    return n;
  }

  testing_support::TempHome home;
  demo::DemoCollector centre;
  demo::DemoWebService web;
};

TEST_F(DemoCentreTest, APublicPlatformNamesTheWebServiceByItsOwnAddress) {
  Serve(false);
  const CentreReply reply = CentrePost(At("/conf/v2/servers/addresses"), centre.CaFile(), "{}");
  ASSERT_EQ(reply.code, CURLE_OK);
  ASSERT_EQ(reply.status, 200) << reply.body;
  const auto records = CentreRecords(reply.body);
  EXPECT_EQ(records.at("INTERFACE_QUERY_USERINFO"), web.BaseUrl() + "/api/user");
  EXPECT_EQ(records.at("OAUTH_GET_TOKEN"), web.BaseUrl() + "/oauth/token");
  EXPECT_EQ(records.at("CONFIG_QUERY_NETFEATURES"), centre.CenterUrl() + "/conf/features/net");
  EXPECT_EQ(records.at("KVP_ACCESS"), "TCP:127.0.0.1:9;");
  EXPECT_EQ(records.count("PRIVATE_CONFIG_NETFEATURES"), 0u);
  // Nor the private path, nor the web routes on the centre's host.
  EXPECT_EQ(CentrePost(At("/qvapi/servers/addresses"), centre.CaFile(), "{}").status, 404);
  EXPECT_EQ(CentrePost(At("/api/user"), centre.CaFile(), "", true).status, 404);
  EXPECT_EQ(WebReceived("/api/user"), 0u);
}

TEST_F(DemoCentreTest, APrivateServerAnswersOnOneHostWithAddressesUnderIt) {
  Serve(true);
  EXPECT_EQ(CentrePost(At("/conf/v2/servers/addresses"), centre.CaFile(), "{}").status, 404);
  const CentreReply reply = CentrePost(At("/qvapi/servers/addresses"), centre.CaFile(), "{}");
  ASSERT_EQ(reply.code, CURLE_OK);
  ASSERT_EQ(reply.status, 200) << reply.body;
  const auto records = CentreRecords(reply.body);
  // The client puts the centre's address before these.
  EXPECT_EQ(records.at("INTERFACE_QUERY_USERINFO"), "/api/user");
  EXPECT_EQ(records.at("INTERFACE_GROUPS"), "/api/groups");
  EXPECT_EQ(records.at("OAUTH_GET_TOKEN"), "/oauth/token");
  EXPECT_EQ(records.at("PRIVATE_CONFIG_LOCALFEATURES"), "/conf/features/local");
  EXPECT_EQ(records.at("PRIVATE_CONFIG_NETFEATURES"), "/conf/features/net");
  EXPECT_EQ(records.at("PRIVATE_CONFIG_CHECKUPDATE"), "/conf/update");
  EXPECT_EQ(records.at("KVP_ACCESS"), "TCP:127.0.0.1:9;");
  EXPECT_EQ(records.count("CONFIG_QUERY_NETFEATURES"), 0u);

  // The web service answers there, over the centre's certificate: without
  // a token its user route refuses, as it does at home.
  const CentreReply user = CentrePost(At("/api/user"), centre.CaFile(), "", true);
  ASSERT_EQ(user.code, CURLE_OK);
  EXPECT_EQ(user.status, 403) << user.body;
  EXPECT_NE(user.body.find("invalid_token"), std::string::npos) << user.body;
  EXPECT_EQ(WebReceived("/api/user"), 1u);
  const CentreReply token = CentrePost(At("/oauth/token"), centre.CaFile(), "grant_type=password");
  ASSERT_EQ(token.code, CURLE_OK);
  EXPECT_NE(token.status, 404) << token.body;
  EXPECT_EQ(WebReceived("/oauth/token"), 1u);
  // The centre's own routes stay its own.
  EXPECT_EQ(CentrePost(At("/conf/features/net"), centre.CaFile(), "{}").status, 200);
  EXPECT_EQ(WebReceived("/conf/features/net"), 0u);

  // A stopped web service is refused on the host, not reached.
  web.Stop();
  EXPECT_EQ(CentrePost(At("/api/user"), centre.CaFile(), "", true).status, 503);
}

}  // namespace

// The collector against request bodies written by hand, sent over loopback
// HTTPS with libcurl trusting the collector's CA: what it keeps of each
// request, its signature check, and its scripted replies.
#include <curl/curl.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "servers/collector/collector.h"
#include "testing/curlexchange.h"

namespace {

using servers::collector::Collector;
using servers::collector::Post;

using CollectorExchange = testing_support::CurlExchange;

// POSTs `body` as is; contentType "" leaves libcurl's default form type.
CollectorExchange CollectorPostBytes(const Collector& peer, const std::string& path, const std::string& body,
                                     const std::string& contentType = "", long timeoutMs = 30000) {
  return testing_support::CurlRequest(peer.BaseUrl() + path, peer.CaFile(), body, contentType, timeoutMs);
}

// Each test gets its own Collector, so posts and scripts start empty and counts such as "one post"
// hold without any cleanup.
class CollectorTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    // A fatal failure in SetUp keeps the test body from running against a server that did not
    // start.
    ASSERT_TRUE(peer_.Start(&error)) << error;
  }
  Collector peer_;
};

TEST_F(CollectorTest, FormFieldIsDecodedAndItsKeysKeptInOrder) {
  peer_.Script("/event", servers::collector::JsonReply("{\"flag\":1,\"msg\":\"ok\"}"));
  // content={"event_code":"launch","label":"a&b+c%d","acc":1,"time":"2026-12-17 01:02:03"}
  const std::string body =
      "content=%7B%22event_code%22%3A%22launch%22%2C%22label%22%3A%22a%26b%2Bc%25d%22%2C%22acc%22%3A1%2C"
      "%22time%22%3A%222026-12-17+01%3A02%3A03%22%7D";
  // No content type is passed, so libcurl labels the body as a form, which the contentType check
  // below relies on.
  const auto reply = CollectorPostBytes(peer_, "/event", body);
  ASSERT_EQ(reply.code, CURLE_OK);
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, "{\"flag\":1,\"msg\":\"ok\"}");

  const auto posts = peer_.PostsTo("/event");
  ASSERT_EQ(posts.size(), 1u);
  const Post& post = posts[0];
  EXPECT_EQ(post.body, body);
  EXPECT_EQ(post.contentType, "application/x-www-form-urlencoded");
  EXPECT_TRUE(post.formField);
  EXPECT_TRUE(post.prefix.empty());
  ASSERT_TRUE(post.json);
  EXPECT_EQ(post.Keys(), (std::vector<std::string>{"event_code", "label", "acc", "time"}));
  // The escapes %26, %2B and %25 come back as "&", "+" and "%". The encoded "&" does not split the
  // field, since splitting comes before unescaping.
  EXPECT_EQ(post.Member("label"), "a&b+c%d");
  // A JSON number is kept as its compact text, so the 1 sent without quotes reads back as "1".
  EXPECT_EQ(post.Member("acc"), "1");
  // The bare "+" in the time decodes to a space, unlike the %2B in the label.
  EXPECT_EQ(post.Member("time"), "2026-12-17 01:02:03");
  EXPECT_FALSE(post.signPresent);
}

// What the collector makes of bodies that are not one clean "content" field.
TEST_F(CollectorTest, BodiesThatAreNoCleanFormFieldAreKeptAsSent) {
  struct Case {
    const char* name;
    std::string body;
    bool formField;
    bool json;
    std::string prefix;
    std::string label;  // member "label" when json
  };
  // "content=hello" is a clean form field without JSON, while two fields or a bad escape fail the
  // form reading altogether. The last two bodies lack the prefix and are only tried as plain JSON.
  const std::vector<Case> cases = {
      // JSON after "content=" without encoding: "&" splits the field, so it
      // is no clean form field, but the JSON after the prefix is read.
      {"raw", "content={\"label\":\"x&y\"}", false, true, "content=", "x&y"},
      {"malformed escape", "content=%ZZ%7B", false, false, "", ""},
      {"second field", "content=%7B%7D&other=1", false, false, "", ""},
      {"not json", "content=hello", true, false, "", ""},
      {"empty", "", false, false, "", ""},
      {"json body", "{\"label\":\"q\"}", false, true, "", "q"},
  };
  for (const auto& c : cases) {
    const auto reply = CollectorPostBytes(peer_, "/any", c.body);
    ASSERT_EQ(reply.code, CURLE_OK) << c.name;
    // The 404 concerns the reply alone: the posts are still counted below.
    EXPECT_EQ(reply.status, 404) << c.name;  // nothing scripted
  }
  const auto posts = peer_.PostsTo("/any");
  // Requests go out one after another, so posts[i] belongs to cases[i]. A differing count would
  // make the indexing below invalid, hence the fatal assertion.
  ASSERT_EQ(posts.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    const auto& c = cases[i];
    EXPECT_EQ(posts[i].body, c.body) << c.name;
    EXPECT_EQ(posts[i].formField, c.formField) << c.name;
    EXPECT_EQ(posts[i].json, c.json) << c.name;
    EXPECT_EQ(posts[i].prefix, c.prefix) << c.name;
    if (c.json) {
      // In the raw case the "&" survives because the text after the prefix goes to the JSON parser
      // without form decoding.
      EXPECT_EQ(posts[i].Member("label"), c.label) << c.name;
    }
  }
}

TEST(CollectorSignTest, SignatureIsUpperCaseMd5OfKeyKeyVersionTimestamp) {
  // md5("KK1.01700000000123"), worked out apart from the code.
  EXPECT_EQ(servers::collector::ExpectedSign("K", "1.0", "1700000000123"), "C56B377D14973CA6F0DDA6B6D65211E6");
  // A 32-character key gives 82 bytes of input, more than one 64-byte MD5 block.
  EXPECT_EQ(servers::collector::ExpectedSign("0123456789ABCDEF0123456789ABCDEF", "2.4.1", "1702000000000"),
            "70882EE38972E4C7C09A9C7DFDCCC3D7");
}

// A signed query, pretty-printed as the client writes it, with the sign
// right, wrong or missing.
TEST_F(CollectorTest, SignedQueryBodiesAreChecked) {
  peer_.Script("/config/feature", servers::collector::JsonReply("{\"result\":[]}"));
  // The timestamp goes in without quotes, so a case that wants it as a JSON string has to bring
  // its own.
  auto body = [](const std::string& version, const std::string& sign, const std::string& timestamp) {
    std::string text = "{\n    \"appkey\": \"K\",\n    \"version\": \"" + version + "\",\n";
    // An empty sign leaves the member out entirely. Writing "sign": "" instead would count as
    // present but invalid.
    if (!sign.empty()) text += "    \"sign\": \"" + sign + "\",\n";
    text += "    \"bpartnerId\": 7,\n    \"timestamp\": " + timestamp + "\n}";
    return text;
  };
  struct Case {
    const char* name;
    std::string body;
    bool present;
    bool valid;
  };
  // All signed cases but one carry the same correct digest for K, 1.0 and 1700000000123, and
  // change one input around it. "lower case" alters only the spelling of the digest. "time as
  // text" leaves the signed bytes equal and fails purely because the timestamp is a JSON string.
  const std::vector<Case> cases = {
      {"right", body("1.0", "C56B377D14973CA6F0DDA6B6D65211E6", "1700000000123"), true, true},
      {"lower case", body("1.0", "c56b377d14973ca6f0dda6b6d65211e6", "1700000000123"), true, false},
      {"other version", body("1.1", "C56B377D14973CA6F0DDA6B6D65211E6", "1700000000123"), true, false},
      {"other time", body("1.0", "C56B377D14973CA6F0DDA6B6D65211E6", "1700000000124"), true, false},
      {"time as text", body("1.0", "C56B377D14973CA6F0DDA6B6D65211E6", "\"1700000000123\""), true, false},
      {"no sign", body("1.0", "", "1700000000123"), false, false},
  };
  for (const auto& c : cases) {
    const auto reply = CollectorPostBytes(peer_, "/config/feature", c.body, "application/json");
    ASSERT_EQ(reply.code, CURLE_OK) << c.name;
    EXPECT_EQ(reply.body, "{\"result\":[]}") << c.name;
  }
  const auto posts = peer_.PostsTo("/config/feature");
  ASSERT_EQ(posts.size(), cases.size());
  for (size_t i = 0; i < cases.size(); ++i) {
    EXPECT_TRUE(posts[i].json) << cases[i].name;
    EXPECT_EQ(posts[i].signPresent, cases[i].present) << cases[i].name;
    EXPECT_EQ(posts[i].signValid, cases[i].valid) << cases[i].name;
  }
  // The line breaks and indentation of the query do not reach the members, and the names keep the
  // order in which the body wrote them.
  EXPECT_EQ(posts[0].Keys(), (std::vector<std::string>{"appkey", "version", "sign", "bpartnerId", "timestamp"}));
  EXPECT_EQ(posts[0].Member("bpartnerId"), "7");
}

// The update query without pure JSON: "content=" and the JSON unencoded.
TEST_F(CollectorTest, PrefixedQueryIsReadAfterItsPrefix) {
  peer_.Script("/update", servers::collector::JsonReply("{\"result\":null}"));
  // The "+" in "p+q" shows which reading was used: form decoding would have turned it into "p q".
  const std::string body =
      "content={\n    \"appkey\": \"K\",\n    \"curversion\": \"1.0\",\n    \"bpartnerId\": 3,\n"
      "    \"lang\": \"en\",\n    \"productid\": \"p+q\"\n}";
  ASSERT_EQ(CollectorPostBytes(peer_, "/update", body).code, CURLE_OK);
  const auto posts = peer_.PostsTo("/update");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].prefix, "content=");
  // The body holds no "&" that would split it, so it is the JSON attempt coming first that keeps
  // it from being taken as a form field.
  EXPECT_FALSE(posts[0].formField);
  ASSERT_TRUE(posts[0].json);
  EXPECT_EQ(posts[0].Keys(), (std::vector<std::string>{"appkey", "curversion", "bpartnerId", "lang", "productid"}));
  EXPECT_EQ(posts[0].Member("productid"), "p+q");
}

TEST_F(CollectorTest, OneShotRepliesComeFirstThenTheStandingOne) {
  // The standing reply is scripted before the one-shot ones, yet it is served last: the one-shot
  // queue is looked at first whatever the order of the calls.
  peer_.Script("/batch", servers::collector::JsonReply("{\"flag\":1}"));
  peer_.ScriptOnce("/batch", servers::collector::JsonReply("{\"flag\":-1}"));
  peer_.ScriptOnce("/batch", servers::collector::NotJsonReply("<html>busy</html>"));
  std::vector<std::string> bodies;
  // Three requests against two queued replies, so the third falls through to the standing one.
  for (int i = 0; i < 3; ++i) bodies.push_back(CollectorPostBytes(peer_, "/batch", "content=%7B%7D").body);
  EXPECT_EQ(bodies, (std::vector<std::string>{"{\"flag\":-1}", "<html>busy</html>", "{\"flag\":1}"}));
  EXPECT_EQ(peer_.PostsTo("/batch").size(), 3u);
}

TEST_F(CollectorTest, PercentEncodedReplyEncodesEveryReservedByte) {
  peer_.Script("/encoded", servers::collector::PercentEncodedReply("{\"flag\":1,\"msg\":\"a b\"}"));
  const auto reply = CollectorPostBytes(peer_, "/encoded", "content=%7B%7D");
  ASSERT_EQ(reply.code, CURLE_OK);
  // The space comes back as "%20", not as "+", and the letters and the digit 1 pass through
  // unchanged.
  EXPECT_EQ(reply.body, "%7B%22flag%22%3A1%2C%22msg%22%3A%22a%20b%22%7D");
}

TEST_F(CollectorTest, SlowReplyArrivesAfterItsDelay) {
  // The 300 ms delay is far below the helper's default timeout of 30000 ms, so the client is still
  // waiting when the body comes.
  peer_.Script("/slow", servers::collector::SlowReply("{\"flag\":1}", 300));
  const auto reply = CollectorPostBytes(peer_, "/slow", "content=%7B%7D");
  ASSERT_EQ(reply.code, CURLE_OK);
  EXPECT_EQ(reply.body, "{\"flag\":1}");
}

// Absent and closed replies: the client sees no response, the post is kept.
TEST_F(CollectorTest, AbsentAndClosedRepliesGiveNoResponse) {
  peer_.Script("/absent", servers::collector::AbsentReply());
  peer_.Script("/closed", servers::collector::ClosedReply());
  // The empty content type is given only to reach the timeout argument. 500 ms ends the wait soon,
  // where the default would hold the test for 30 seconds.
  const auto absent = CollectorPostBytes(peer_, "/absent", "content=%7B%22a%22%3A1%7D", "", 500);
  EXPECT_EQ(absent.code, CURLE_OPERATION_TIMEDOUT);
  const auto closed = CollectorPostBytes(peer_, "/closed", "content=%7B%22a%22%3A1%7D");
  // The check accepts any libcurl error for the closed connection. Status 0 shows that no HTTP
  // status line was received.
  EXPECT_NE(closed.code, CURLE_OK);
  EXPECT_EQ(closed.status, 0);
  // Both posts can be checked without waiting, because Answer stores a post before it hands back
  // the reply that stays silent or closes the connection.
  ASSERT_EQ(peer_.PostsTo("/absent").size(), 1u);
  EXPECT_EQ(peer_.PostsTo("/absent")[0].Member("a"), "1");
  EXPECT_EQ(peer_.PostsTo("/closed").size(), 1u);
}

}  // namespace

// The form posts and JSON posts against the collector over loopback HTTPS:
// the bytes of the form field, every kind of reply, no response, TLS that
// does not verify, and a body that cannot be written.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "testing/temphome.h"
#include "transportfixture.h"

namespace analytics::test {
namespace {

using TransportTest = TransportFixture;

// Builds the event body most tests post. Members keep the order they are added in, which the key
// order checks rely on. The label is copied into the document's allocator because the string may
// be gone before the body is written; the literals are held by reference.
rapidjson::Document TransportEventBody(const std::string& label) {
  rapidjson::Document body(rapidjson::kObjectType);
  auto& a = body.GetAllocator();
  body.AddMember("event_code", "launch", a);
  body.AddMember("label", rapidjson::Value(label.c_str(), a), a);
  body.AddMember("acc", 2, a);
  return body;
}

TEST_F(TransportTest, FormPostIsOneEncodedContentFieldWithKeysInOrder) {
  peer_.Script("/event", servers::collector::JsonReply("{\"flag\":1,\"msg\":\"ok\"}"));
  // The label holds the characters that mean something in a form body. Encoded, "&" becomes %26,
  // "+" becomes %2B and "%" becomes %25, so the collector sees one field and gets the label back
  // unchanged.
  const CommonReturn result = transport_->PostForm(Url("/event"), TransportEventBody("a&b+c%d"));
  EXPECT_EQ(result.flag, 1);
  EXPECT_EQ(result.msg, "ok");

  const auto posts = peer_.PostsTo("/event");
  // An assert, because the lines below index posts[0] and must not run on an empty list.
  ASSERT_EQ(posts.size(), 1u);
  // {"event_code":"launch","label":"a&b+c%d","acc":2}, encoded by hand.
  EXPECT_EQ(posts[0].body,
            "content=%7B%22event_code%22%3A%22launch%22%2C%22label%22%3A%22a%26b%2Bc%25d%22%2C%22acc%22%3A2%7D");
  EXPECT_EQ(posts[0].method, "POST");
  EXPECT_EQ(posts[0].contentType, "application/x-www-form-urlencoded");
  EXPECT_TRUE(posts[0].formField);
  EXPECT_EQ(posts[0].Keys(), (std::vector<std::string>{"event_code", "label", "acc"}));
  EXPECT_EQ(posts[0].Member("label"), "a&b+c%d");
}

// Each kind of reply the collection service may give, read as a CommonReturn.
TEST_F(TransportTest, RepliesOfEveryKindAreRead) {
  // One scripted reply with the flag and msg it must read as. A msg of nullopt means the reply
  // gave no msg that could be read.
  struct Case {
    const char* name;
    servers::webapi::Reply reply;
    int32_t flag;
    std::optional<std::string> msg;
  };
  // The HTTP status does not decide the outcome: a 500 that carries JSON still yields its own flag
  // and msg, here -2 and "full".
  servers::webapi::Reply serverError = servers::collector::JsonReply("{\"flag\":-2,\"msg\":\"full\"}");
  serverError.status = 500;
  // In the malformed escape case the "%" is followed by a quote and a brace, which are not hex
  // digits, so decoding fails before the JSON is parsed and the result keeps its defaults,
  // although the text is valid JSON.
  const std::vector<Case> cases = {
      {"plain", servers::collector::JsonReply("{\"flag\":1,\"msg\":\"ok\"}"), 1, "ok"},
      {"percent-encoded", servers::collector::PercentEncodedReply("{\"flag\":1,\"msg\":\"a b\"}"), 1, "a b"},
      {"not json", servers::collector::NotJsonReply("<html>oops</html>"), 0, std::nullopt},
      {"malformed escape", servers::collector::NotJsonReply("{\"flag\":1,\"msg\":\"100%\"}"), 0, std::nullopt},
      {"error status", serverError, -2, "full"},
      {"slow", servers::collector::SlowReply("{\"flag\":3}", 200), 3, std::nullopt},
      {"closed", servers::collector::ClosedReply(), kFlagNoResponse, "network connection error"},
  };
  // Replies are queued in the order of the table, and the loop below posts in that same order, so
  // each post meets the reply of its own case.
  for (const auto& c : cases) {
    peer_.ScriptOnce("/post", c.reply);
  }
  for (const auto& c : cases) {
    const CommonReturn result = transport_->PostForm(Url("/post"), TransportEventBody("x"));
    EXPECT_EQ(result.flag, c.flag) << c.name;
    EXPECT_EQ(result.msg, c.msg) << c.name;
  }
  // The count shows that the closed case reached the collector too, and that no post was sent
  // twice after a lost reply.
  EXPECT_EQ(peer_.PostsTo("/post").size(), cases.size());
}

// Calls SendData rather than PostForm to see the raw reply text that stands in for a missing
// response. SendData takes no time limit, so the test waits out the fixed one for form posts.
TEST_F(TransportTest, NoResponseWithinTheTimeOutGivesNetworkError) {
  peer_.Script("/absent", servers::collector::AbsentReply());
  EXPECT_EQ(transport_->SendData(Url("/absent"), TransportEventBody("x")), kNoResponseReply);
  EXPECT_EQ(peer_.PostsTo("/absent").size(), 1u);
}

TEST_F(TransportTest, UnreachableServerGivesNetworkError) {
  // The address is taken while the peer still runs. TearDown stops the peer a second time, so Stop
  // has to allow that.
  const std::string url = Url("/event");
  peer_.Stop();
  const CommonReturn result = transport_->PostForm(url, TransportEventBody("x"));
  EXPECT_EQ(result.flag, kFlagNoResponse);
  EXPECT_EQ(result.msg, "network connection error");
}

TEST_F(TransportTest, BodyThatCannotBeWrittenIsNotSent) {
  peer_.Script("/event", servers::collector::JsonReply("{\"flag\":1}"));
  // The bytes 0xff and 0xfe cannot occur in UTF-8, so the validating writer fails and the request
  // is never started. The space also ends the \xfe escape: a "b" right after it would be read as
  // one more hex digit.
  rapidjson::Document bad = TransportEventBody("\xff\xfe broken");
  const CommonReturn result = transport_->PostForm(Url("/event"), bad);
  EXPECT_EQ(result.flag, kFlagJsonWriteFailed);
  EXPECT_EQ(result.msg, "Json serializaion error.");
  // A good post after it is the only one the collector saw.
  EXPECT_EQ(transport_->PostForm(Url("/event"), TransportEventBody("ok")).flag, 1);
  const auto posts = peer_.PostsTo("/event");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].Member("label"), "ok");
}

TEST_F(TransportTest, JsonPostSendsPrefixPrettyBodyAndHeaders) {
  peer_.Script("/q", servers::collector::JsonReply("{\"list\":[1,{\"a\":\"b\"}]}"));
  rapidjson::Document body = TransportEventBody("v");
  // No Content-Type is among these headers, so the post goes out in the form format. Unlike a form
  // post, neither the prefix nor the JSON is percent-encoded.
  const auto reply = transport_->PostJson(Url("/q"), body, {{"Accept", "application/json"}, {"X-Test", "1"}},
                                          "content=", 3);
  ASSERT_NE(reply, nullptr);
  ASSERT_TRUE(reply->IsObject());
  // The expected text is a std::string so that the contents are compared; two char pointers would
  // be compared as addresses.
  EXPECT_EQ((*reply)["list"][1]["a"].GetString(), std::string("b"));

  const auto posts = peer_.PostsTo("/q");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].body,
            "content={\n    \"event_code\": \"launch\",\n    \"label\": \"v\",\n    \"acc\": 2\n}");
  EXPECT_EQ(posts[0].prefix, "content=");
  const auto received = peer_.server().Received();
  ASSERT_FALSE(received.empty());
  EXPECT_EQ(received.back().Header("Accept"), "application/json");
  EXPECT_EQ(received.back().Header("X-Test"), "1");
}

// A reply that is a list of objects arrives whole: its last byte is "]",
// not "}".
TEST_F(TransportTest, JsonPostReadsAListReplyOfObjectsWhole) {
  // Cut after its last "}", this reply would lose the closing "]" and fail to parse. The "}"
  // inside the string checks that braces in values do no harm either.
  peer_.Script("/q", servers::collector::JsonReply("[{\"a\":1},{\"b\":\"}\"}]"));
  rapidjson::Document body(rapidjson::kObjectType);
  const auto reply = transport_->PostJson(Url("/q"), body, {}, "", 3);
  ASSERT_NE(reply, nullptr);
  ASSERT_TRUE(reply->IsArray());
  ASSERT_EQ(reply->Size(), 2u);
  EXPECT_EQ((*reply)[1]["b"].GetString(), std::string("}"));
}

TEST_F(TransportTest, JsonPostGivesNullForNoJsonOrNoReply) {
  // Three ways to end with null, met in this order: text that is not JSON, a connection closed
  // without a reply, and an empty body, which is a parse error.
  peer_.ScriptOnce("/q", servers::collector::NotJsonReply("<html/>"));
  peer_.ScriptOnce("/q", servers::collector::ClosedReply());
  peer_.ScriptOnce("/q", servers::collector::JsonReply(""));
  rapidjson::Document body(rapidjson::kObjectType);
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(transport_->PostJson(Url("/q"), body, {}, "", 3), nullptr) << i;
  }
  EXPECT_EQ(peer_.PostsTo("/q").size(), 3u);
}

// A collector whose certificate no trusted CA signed: nothing is accepted
// from it, and the post never reaches it.
class TransportUntrustedTest : public TransportFixture {
 protected:
  // The lambda is called on the spot, because the options must be complete before the base class
  // builds its peer from them.
  TransportUntrustedTest() : TransportFixture([] {
    servers::webapi::ServerOptions options;
    options.cert = servers::webapi::ServerOptions::Cert::kOtherCa;
    return options;
  }()) {}
};

TEST_F(TransportUntrustedTest, UnverifiedServerIsRefused) {
  // Both paths have good replies scripted, so if the certificate were accepted the posts below
  // would give flag 1 and a document instead of failing.
  peer_.Script("/event", servers::collector::JsonReply("{\"flag\":1}"));
  peer_.Script("/q", servers::collector::JsonReply("{\"result\":[]}"));
  EXPECT_EQ(transport_->PostForm(Url("/event"), TransportEventBody("x")).flag, kFlagNoResponse);
  rapidjson::Document body(rapidjson::kObjectType);
  EXPECT_EQ(transport_->PostJson(Url("/q"), body, {}, "", 3), nullptr);
  // The handshake fails before any HTTP is sent, so the collector has no post on record for either
  // call.
  EXPECT_TRUE(peer_.Posts().empty());
  // The server counts the refused handshake on its own thread, after the
  // client has already given up.
  EXPECT_TRUE(testing_support::WaitUntil([&] { return peer_.server().counters().tlsFailures >= 1; }));
}

TEST_F(TransportTest, PageTimeAndBatchGoToTheBaseAddress) {
  peer_.Script("/zulq/postActivityLog", servers::collector::JsonReply("{\"flag\":1}"));
  peer_.Script("/zulq", servers::collector::JsonReply("{\"flag\":2}"));
  // The argument order differs from the order of the keys sent: the app key is passed first but is
  // the fifth key in the body.
  EXPECT_EQ(transport_->PostUsingTime("K", "1000", "4000", "3", "home&away", "1.0", "dev", Url("/zulq")).flag, 1);
  rapidjson::Document batch;
  batch.Parse("{\"activityInfo\":[{\"activity\":\"a+b\"}],\"eventInfo\":[]}");
  EXPECT_EQ(transport_->PostAllLogs(batch, Url("/zulq")).flag, 2);

  const auto page = peer_.PostsTo("/zulq/postActivityLog");
  ASSERT_EQ(page.size(), 1u);
  EXPECT_TRUE(page[0].formField);
  EXPECT_EQ(page[0].Keys(), (std::vector<std::string>{"start_millis", "end_millis", "duration", "activity", "appkey",
                                                      "version", "deviceId"}));
  EXPECT_EQ(page[0].Member("activity"), "home&away");
  // The path is matched whole: the page time post to the longer path is not counted here.
  const auto all = peer_.PostsTo("/zulq");
  ASSERT_EQ(all.size(), 1u);
  EXPECT_TRUE(all[0].formField);
  // The batch is written compactly with its members in their parsed order, so the decoded field
  // equals the text parsed above, "+" included.
  EXPECT_EQ(all[0].content, "{\"activityInfo\":[{\"activity\":\"a+b\"}],\"eventInfo\":[]}");
}

// A reply nested far deeper than any the services send reads as no JSON
// instead of exhausting the stack of whoever reads it.
TEST_F(TransportTest, ADeeplyNestedReplyReadsAsNoJson) {
  const std::string deep = std::string(300000, '[') + std::string(300000, ']');
  peer_.Script("/q", servers::collector::JsonReply(deep));
  // The same nesting sits inside an object here. PostForm looks at the top-level flag and msg and
  // does not walk the other members, so the flag is still read.
  peer_.Script("/event", servers::collector::JsonReply("{\"flag\":3,\"x\":" + deep + "}"));
  rapidjson::Document body(rapidjson::kObjectType);
  EXPECT_EQ(transport_->PostJson(Url("/q"), body, {}, "", 3), nullptr);
  EXPECT_EQ(transport_->PostForm(Url("/event"), TransportEventBody("x")).flag, 3);
}

TEST(TransportReadTest, RepliesNestedUpTo200DeepAreRead) {
  const struct {
    size_t depth;
    // The outermost array is depth 0, so 201 brackets put the innermost array at depth 200, which
    // is the limit, and 202 put it at 201, which is refused.
    bool read;
  } cases[] = {{1, true}, {201, true}, {202, false}, {100000, false}};
  for (const auto& c : cases) {
    const std::string text = std::string(c.depth, '[') + std::string(c.depth, ']');
    EXPECT_EQ(ReadJsonReply(text) != nullptr, c.read) << c.depth;
  }
  // The flag comes after the deep member, so the parser has to get through all of the nesting
  // before it reaches it.
  EXPECT_EQ(ReadCommonReturn("{\"x\":" + std::string(100000, '[') + std::string(100000, ']') + ",\"flag\":-2}").flag,
            -2);
}

TEST(TransportReadTest, PercentDecodingKeepsPlusAndRefusesMalformedEscapes) {
  // "+" stays a plus, since this is percent decoding and not form decoding. Hex digits may be
  // lower case: "%7d" is 7 * 16 + 13 = 125, which is "}".
  EXPECT_EQ(DecodePercentEscapes("a%20b+c%7d"), "a b+c}");
  EXPECT_EQ(DecodePercentEscapes("100%"), std::nullopt);
  // An escape needs two digits after the "%", so a text that ends early is refused whole instead
  // of being passed through.
  EXPECT_EQ(DecodePercentEscapes("%4"), std::nullopt);
  EXPECT_EQ(DecodePercentEscapes("%zz"), std::nullopt);
  EXPECT_EQ(DecodePercentEscapes(""), "");
}

}  // namespace
}  // namespace analytics::test

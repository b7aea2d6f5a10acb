// The signature against digests worked out by hand, and the server-address
// and update queries end to end against the collector: bodies, keys in order,
// headers, signatures, and every kind of reply.
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "transportfixture.h"

namespace analytics::test {
namespace {

using SignedQueryTest = TransportFixture;

// The first two values are the well-known MD5 digests of empty text and "abc", so they test the
// hash and its upper case alone. The SignQuery values also depend on how key, version and
// timestamp are joined; if only those fail, look at the joining.
TEST(SignedQuerySignTest, SignIsUpperCaseMd5OfKeyKeyVersionTimestamp) {
  EXPECT_EQ(CreateSign(""), "D41D8CD98F00B204E9800998ECF8427E");
  EXPECT_EQ(CreateSign("abc"), "900150983CD24FB0D6963F7D28E17F72");
  EXPECT_EQ(SignQuery("K", "1.0", 1700000000123).sign, "C56B377D14973CA6F0DDA6B6D65211E6");
  EXPECT_EQ(SignQuery("0123456789ABCDEF0123456789ABCDEF", "2.4.1", 1702000000000).sign,
            "70882EE38972E4C7C09A9C7DFDCCC3D7");
}

// Two entries: WEB with one address and null attributes, then KVP_ACCESS with two addresses whose
// attributes differ. That makes it visible which entry, and whose attributes, end up in an answer.
constexpr char kSignedQueryKvpReply[] =
    "{\"result\":[{\"type\":\"WEB\",\"addresses\":[{\"url\":\"https://w\",\"attrs\":null}]},"
    "{\"type\":\"KVP_ACCESS\",\"addresses\":["
    "{\"url\":\"a\",\"attrs\":{\"username\":\"u\",\"pwd\":\"p\"}},{\"url\":\"b\",\"attrs\":{\"username\":\"v\"}}]}]}";

// With a type given, the entry's addresses are folded into one. Several urls are each followed by
// a semicolon, so "a" and "b" become "a;b;", and the attributes are those of the first address,
// "u" and "p", not "v".
TEST_F(SignedQueryTest, ServerAddressQueryIsSignedWithEveryKeyInOrder) {
  peer_.Script("/addr", servers::collector::JsonReply(kSignedQueryKvpReply));
  const auto reply = queries_->ObtainServerAddress(Url("/addr"), "K", "1.0", "", "KVP_ACCESS");
  ASSERT_TRUE(reply.has_value());
  ASSERT_EQ(reply->addresses.size(), 1u);
  EXPECT_EQ(reply->addresses[0].url, "a;b;");
  ASSERT_TRUE(reply->addresses[0].attrs.has_value());
  // The document is static because the lambda returns a reference to it; a local one would be gone
  // before FromJson reads it.
  const AddressesAttrs attrs = AddressesAttrs::FromJson([] {
    static rapidjson::Document d;
    d.Parse("{\"username\":\"u\",\"pwd\":\"p\"}");
    return std::cref(d);
  }().get());
  EXPECT_EQ(reply->addresses[0].attrs->at("username"), attrs.userName);
  EXPECT_EQ(reply->addresses[0].attrs->at("pwd"), attrs.pwd);

  const auto posts = peer_.PostsTo("/addr");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].contentType, "application/json");
  EXPECT_TRUE(posts[0].prefix.empty());
  // An absent product id still goes, as "".
  EXPECT_EQ(posts[0].Keys(),
            (std::vector<std::string>{"appkey", "version", "productId", "type", "sign", "timestamp"}));
  EXPECT_EQ(posts[0].Member("productId"), "");
  EXPECT_TRUE(posts[0].signValid);
  // The timestamp is among the keys but not among the text members, so it went as a JSON number.
  EXPECT_FALSE(posts[0].textMembers.contains("timestamp"));
  const auto received = peer_.server().Received();
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].Header("Accept"), "application/json");
}

// Every kind of reply, with and without a type.
TEST_F(SignedQueryTest, ServerAddressRepliesOfEveryKind) {
  // Which list is filled depends on the type asked for: without one the entries land in results,
  // with one the folded address lands in addresses, and the other list stays empty.
  struct Case {
    const char* name;
    servers::webapi::Reply reply;
    std::string type;
    bool present;
    size_t results;    // with an empty type
    size_t addresses;  // with a type
    std::string firstUrl;
  };
  // A type switches to the folded form but does not pick the entry: asking for "WEB" yields "a;b;"
  // from the last entry. A null result counts as no answer, while a missing result is an answer
  // with empty lists. A lone address keeps its url as it is, "a" without a semicolon.
  const std::vector<Case> cases = {
      {"all entries", servers::collector::JsonReply(kSignedQueryKvpReply), "", true, 2, 0, ""},
      {"last entry's addresses", servers::collector::JsonReply(kSignedQueryKvpReply), "WEB", true, 0, 1, "a;b;"},
      {"result null", servers::collector::JsonReply("{\"result\":null}"), "", false, 0, 0, ""},
      {"no result", servers::collector::JsonReply("{\"code\":0}"), "", true, 0, 0, ""},
      {"empty list with type", servers::collector::JsonReply("{\"result\":[]}"), "WEB", true, 0, 0, ""},
      {"not json", servers::collector::NotJsonReply("<html/>"), "", false, 0, 0, ""},
      {"no reply", servers::collector::ClosedReply(), "", false, 0, 0, ""},
      {"one plain address", servers::collector::JsonReply("{\"result\":[{\"type\":\"KVP_ACCESS\",\"addresses\":[{\"url\":\"a\"}]}]}"),
       "KVP_ACCESS", true, 0, 1, "a"},
  };
  // All replies are queued up front and used up one per query, so both loops have to walk the
  // cases in the same order.
  for (const auto& c : cases) peer_.ScriptOnce("/addr", c.reply);
  for (const auto& c : cases) {
    const auto reply = queries_->ObtainServerAddress(Url("/addr"), "K", "1.0", "P", c.type);
    ASSERT_EQ(reply.has_value(), c.present) << c.name;
    if (!reply) continue;
    EXPECT_EQ(reply->results.size(), c.results) << c.name;
    ASSERT_EQ(reply->addresses.size(), c.addresses) << c.name;
    if (c.addresses > 0) {
      EXPECT_EQ(reply->addresses[0].url, c.firstUrl) << c.name;
    }
  }
  const auto posts = peer_.PostsTo("/addr");
  // The queries that got a closed connection or a reply that is not JSON count here too: each
  // query makes exactly one post, with no second try.
  ASSERT_EQ(posts.size(), cases.size());
  for (const auto& post : posts) EXPECT_TRUE(post.signValid);
}

// The last argument picks the body's form: true sends bare JSON under the JSON content type, false
// puts "content=" in front and uses another content type. The keys and their order are the same in
// both.
TEST_F(SignedQueryTest, UpdateQueryPureJsonAndPrefixed) {
  peer_.Script("/update", servers::collector::JsonReply("{\"result\":{\"version\":\"2.0\"}}"));
  const auto pure = queries_->UpdateInformation(Url("/update"), "K", "1.0", 42, "en", "p+q&r", true);
  ASSERT_NE(pure, nullptr);
  EXPECT_EQ(std::string((*pure)["result"]["version"].GetString()), "2.0");
  const auto prefixed = queries_->UpdateInformation(Url("/update"), "K", "1.0", 42, "en", "", false);
  ASSERT_NE(prefixed, nullptr);

  const auto posts = peer_.PostsTo("/update");
  ASSERT_EQ(posts.size(), 2u);
  const std::vector<std::string> keys = {"appkey", "curversion", "bpartnerId", "lang", "productid"};
  EXPECT_EQ(posts[0].contentType, "application/json");
  EXPECT_TRUE(posts[0].prefix.empty());
  EXPECT_EQ(posts[0].Keys(), keys);
  // Plus and ampersand have a meaning in form bodies; they must arrive unchanged here.
  EXPECT_EQ(posts[0].Member("productid"), "p+q&r");
  EXPECT_EQ(posts[0].Member("bpartnerId"), "42");
  // Unlike the other queries in these tests, the update query carries no signature.
  EXPECT_FALSE(posts[0].signPresent);
  EXPECT_EQ(posts[1].prefix, "content=");
  EXPECT_NE(posts[1].contentType, "application/json");
  EXPECT_EQ(posts[1].Keys(), keys);
  EXPECT_EQ(posts[1].Member("productid"), "");
  const auto received = peer_.server().Received();
  ASSERT_EQ(received.size(), 2u);
  EXPECT_EQ(received[1].Header("Accept"), "application/json");
}

// The feature queries' example: one entry with code C and the number 1.
TEST_F(SignedQueryTest, NetworkFeatureQueryReadsEntriesAsText) {
  // Five entries give three features. The number 1 and the value true both become "1", "x" stays
  // as it is, and the entries lacking a code or a value are dropped without an error.
  peer_.ScriptOnce("/net", servers::collector::JsonReply(
                               "{\"result\":[{\"code\":\"C\",\"value\":1},{\"code\":\"D\",\"value\":\"x\"},"
                               "{\"value\":2},{\"code\":\"E\"},{\"code\":\"F\",\"value\":true}]}"));
  peer_.ScriptOnce("/net", servers::collector::JsonReply("{\"result\":[]}"));
  peer_.ScriptOnce("/net", servers::collector::ClosedReply());

  const auto full = queries_->ObtainNetworkFeature(Url("/net"), "K", "1.0", 9);
  EXPECT_FALSE(full.error.has_value());
  EXPECT_EQ(full.features, (std::map<std::string, std::string>{{"C", "1"}, {"D", "x"}, {"F", "1"}}));
  // An empty list is a valid answer with no features and no error, whereas a closed connection
  // sets the error. The map is empty both times, so a caller has to look at error to tell them
  // apart.
  const auto empty = queries_->ObtainNetworkFeature(Url("/net"), "K", "1.0", 9);
  EXPECT_FALSE(empty.error.has_value());
  EXPECT_TRUE(empty.features.empty());
  const auto none = queries_->ObtainNetworkFeature(Url("/net"), "K", "1.0", 9);
  ASSERT_TRUE(none.error.has_value());
  EXPECT_EQ(none.error->domain, "failed");
  EXPECT_EQ(none.error->code, 0);
  EXPECT_EQ(none.error->errorinfo, "get nothing");
  EXPECT_TRUE(none.features.empty());

  const auto posts = peer_.PostsTo("/net");
  ASSERT_EQ(posts.size(), 3u);
  EXPECT_EQ(posts[0].Keys(), (std::vector<std::string>{"appkey", "version", "sign", "bpartnerId", "timestamp"}));
  EXPECT_EQ(posts[0].Member("bpartnerId"), "9");
  EXPECT_TRUE(posts[0].signValid);
}

// The same device document goes into both bodies, under "deviceParams" in the feature query and
// under "device" in the upload.
TEST_F(SignedQueryTest, LocalFeatureQueryAndDeviceUploadBodies) {
  peer_.ScriptOnce("/local", servers::collector::JsonReply("{\"result\":{\"isLatest\":false,\"featureVersion\":4}}"));
  peer_.ScriptOnce("/local", servers::collector::NotJsonReply("<html/>"));
  peer_.Script("/devices", servers::collector::JsonReply("{}"));
  rapidjson::Document device;
  device.Parse("{\"os\":\"Linux\",\"cpu\":\"x86_64\"}");

  const auto answer = queries_->ObtainLocalFeature(Url("/local"), "", "2.0", 3, device);
  EXPECT_FALSE(answer.error.has_value());
  ASSERT_NE(answer.result, nullptr);
  ASSERT_TRUE(answer.result->IsObject());
  EXPECT_EQ((*answer.result)["featureVersion"].GetInt(), 4);
  // The second queued reply is HTML, so parsing fails: the error is set and the result pointer is
  // null, which makes error the thing to check before using the result.
  const auto failed = queries_->ObtainLocalFeature(Url("/local"), "", "2.0", 3, device);
  EXPECT_TRUE(failed.error.has_value());
  EXPECT_EQ(failed.result, nullptr);

  // The meeting's status and room name are left unset and are still expected in the body, as empty
  // text.
  MeetingInfo meeting;
  meeting.bpartnerId = 5;
  meeting.userId = 6;
  meeting.userName = "ann & bo";
  meeting.roomId = 7;
  // The upload's outcome is not looked at here; the test judges it by what the collector received.
  // The time text passed in ends up inside "event", apart from the timestamp that goes with the
  // signature.
  queries_->UploadDeviceInfos(Url("/devices"), "K", "2.0", device, "2026-12-17 01:02:03", meeting);

  const auto local = peer_.PostsTo("/local");
  ASSERT_EQ(local.size(), 2u);
  // An absent key is signed and sent as "".
  EXPECT_EQ(local[0].Keys(), (std::vector<std::string>{"appkey", "version", "featureVersion", "deviceParams", "sign",
                                                       "timestamp"}));
  EXPECT_EQ(local[0].Member("appkey"), "");
  EXPECT_EQ(local[0].Member("featureVersion"), "3");
  // Compared as exact text, so the device's members must keep the order in which they were parsed.
  EXPECT_EQ(local[0].Member("deviceParams"), "{\"os\":\"Linux\",\"cpu\":\"x86_64\"}");
  EXPECT_TRUE(local[0].signValid);

  const auto upload = peer_.PostsTo("/devices");
  ASSERT_EQ(upload.size(), 1u);
  EXPECT_EQ(upload[0].Keys(),
            (std::vector<std::string>{"appkey", "version", "sign", "timestamp", "device", "event", "meeting"}));
  EXPECT_TRUE(upload[0].signValid);
  EXPECT_EQ(upload[0].Member("event"), "{\"code\":\"POST_CLIENT_DATA\",\"time\":\"2026-12-17 01:02:03\"}");
  // The ids go as numbers and the ampersand in the user name stays as it is, with no escaping.
  EXPECT_EQ(upload[0].Member("meeting"),
            "{\"meetingStatus\":\"\",\"bpartnerId\":5,\"userId\":6,\"username\":\"ann & bo\",\"roomId\":7,"
            "\"roomName\":\"\"}");
}

}  // namespace
}  // namespace analytics::test

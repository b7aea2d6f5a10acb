/*
 * Checks the text that the JSON and XML helpers write, and what they read back from good, odd and
 * broken input. The JSON cases build an envelope and append to it, or parse text into a rapidjson
 * document and read members from it, where a missing member and one of the wrong kind give the
 * same fallback. The XML cases do the like with a cmd element whose children carry their values in
 * a val attribute. Both forms also have a log text in which some values are masked. Expected texts
 * are compared whole, so member order and spacing count.
 */
#include "kvp_port/kvpmessages.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using kvp_port::KvpJson;
using kvp_port::KvpXml;
using kvp_port::RequestIdGens;

namespace {

// EXPECT is used because ASSERT needs a function returning void. A parse error therefore marks the
// test as failed, but the caller still goes on with the document.
rapidjson::Document ParseObject(const std::string& text) {
  rapidjson::Document d;
  d.Parse(text.c_str());
  EXPECT_FALSE(d.HasParseError()) << text;
  return d;
}

// A null string is written as an empty one, so the member stays in the message; KvpXml::AddVal
// instead leaves out the whole element. The sequence id is the largest 32-bit value and would come
// out as -1 if it were written as signed.
TEST(KvpJsonTest, WritersKeepCallOrderAndWriteCompactText) {
  rapidjson::Document d;
  KvpJson::BuildEnvelope(d, "BASE", 10000);
  KvpJson::AddString(d, "app_id", "a\"1");
  KvpJson::AddString(d, "token", nullptr);
  KvpJson::AddInt(d, "force_login", -1);
  KvpJson::AddUint(d, "seq_id", 4294967295u);
  KvpJson::AddStringArray(d, "user_ids", {"1", "22"});
  EXPECT_EQ(
      "{\"business\":\"BASE\",\"id\":10000,\"app_id\":\"a\\\"1\",\"token\":\"\",\"force_login\":-1,"
      "\"seq_id\":4294967295,\"user_ids\":[\"1\",\"22\"]}",
      KvpJson::ToText(d));
}

// Members of the first message must not leak into the second: custom_state belongs to 12006 and
// has to be gone from 10002.
TEST(KvpJsonTest, BuildEnvelopeEmptiesAReusedDocument) {
  rapidjson::Document d;
  KvpJson::BuildEnvelope(d, "PS", 12006);
  KvpJson::AddString(d, "custom_state", "1");
  KvpJson::BuildEnvelope(d, "BASE", 10002);
  EXPECT_EQ("{\"business\":\"BASE\",\"id\":10002}", KvpJson::ToText(d));
}

TEST(KvpJsonTest, ReadersTakeOnlyValuesOfTheirKind) {
  struct Case {
    const char* text;
    // 4097 stands in for both result and seq_id when the member is missing or of the wrong kind,
    // so a reply without a result never reads as success.
    int32_t result;
    uint32_t seqId;
    int32_t other;      // "n" read as int, default 7
    uint32_t otherU;    // "n" read as unsigned, default 9
    // The number is converted instead of refused: 3.5 becomes 3 and 4294967295 wraps to -1. A
    // string, a missing member and 1e300, which no integer type can hold, give 0.
    int32_t number;     // "n" read without a kind check
  } cases[] = {
      {"{}", 4097, 4097, 7, 9, 0},
      {"{\"result\":0,\"seq_id\":0,\"n\":0}", 0, 0, 0, 0, 0},
      {"{\"result\":-5,\"seq_id\":-1,\"n\":-1}", -5, 4097, -1, 9, -1},
      {"{\"result\":2147483648,\"seq_id\":4294967295,\"n\":4294967295}", 4097, 4294967295u, 7, 4294967295u, -1},
      {"{\"result\":\"0\",\"seq_id\":4294967296,\"n\":257}", 4097, 4097, 257, 257, 257},
      {"{\"result\":1.0,\"seq_id\":3.5,\"n\":3.5}", 4097, 4097, 7, 9, 3},
      {"{\"result\":null,\"seq_id\":true,\"n\":\"12\"}", 4097, 4097, 7, 9, 0},
      {"{\"n\":1e300}", 4097, 4097, 7, 9, 0},
  };
  // Range counts as kind: 2147483648 is one above the int32_t maximum, so GetResult falls back to
  // 4097, while GetSeqId still takes 4294967295. 1.0 is refused as well, because rapidjson stores
  // it as a double.
  for (const Case& c : cases) {
    rapidjson::Document d = ParseObject(c.text);
    EXPECT_EQ(c.result, KvpJson::GetResult(d)) << c.text;
    EXPECT_EQ(c.seqId, KvpJson::GetSeqId(d)) << c.text;
    EXPECT_EQ(c.other, KvpJson::GetInt(d, "n", 7)) << c.text;
    EXPECT_EQ(c.otherU, KvpJson::GetUint(d, "n", 9)) << c.text;
    EXPECT_EQ(c.number, KvpJson::GetNumber(d, "n")) << c.text;
  }
  rapidjson::Document d = ParseObject("{\"s\":\"x\",\"t\":1}");
  EXPECT_STREQ("x", KvpJson::GetString(d, "s"));
  // A null pointer means absent or not a string, so callers have to check it before use.
  EXPECT_EQ(nullptr, KvpJson::GetString(d, "t"));
  EXPECT_EQ(nullptr, KvpJson::GetString(d, "u"));
  // A value that is not an object reads as absent everywhere.
  rapidjson::Document array = ParseObject("[1]");
  // rapidjson's member lookup requires an object, so the readers have to test the kind of the root
  // value first.
  EXPECT_EQ(4097, KvpJson::GetResult(array));
  EXPECT_EQ(nullptr, KvpJson::GetString(array, "s"));
}

// A member of the wrong kind is reported like a missing one: a numeric business gives kNoBusiness,
// and an id of 3.5, "14101" or 2147483648 gives kNoId. Text after the closing brace makes the
// whole input kNotJson. The 200000 open brackets must end in an error too, not in a stack used up
// by recursion.
TEST(KvpJsonTest, ParseAcceptsOnlyAnEnvelope) {
  struct Case {
    std::string text;
    KvpJson::ParseResult result;
    const char* business;
    int32_t id;
  } cases[] = {
      {"{\"business\":\"GS\",\"id\":14101,\"result\":0}", KvpJson::kParsed, "GS", 14101},
      {"{\"id\":-3,\"business\":\"X\"}", KvpJson::kParsed, "X", -3},
      {"{\"business\":\"GS\",\"id\":3.5}", KvpJson::kNoId, nullptr, 0},
      {"{\"business\":\"GS\",\"id\":\"14101\"}", KvpJson::kNoId, nullptr, 0},
      {"{\"business\":\"GS\",\"id\":2147483648}", KvpJson::kNoId, nullptr, 0},
      {"{\"business\":\"GS\"}", KvpJson::kNoId, nullptr, 0},
      {"{\"business\":1,\"id\":1}", KvpJson::kNoBusiness, nullptr, 0},
      {"{\"id\":1}", KvpJson::kNoBusiness, nullptr, 0},
      {"[{\"business\":\"GS\",\"id\":1}]", KvpJson::kNotJson, nullptr, 0},
      {"{\"business\":\"GS\",\"id\":1", KvpJson::kNotJson, nullptr, 0},
      {"{\"business\":\"GS\",\"id\":1} x", KvpJson::kNotJson, nullptr, 0},
      {"", KvpJson::kNotJson, nullptr, 0},
      {std::string(200000, '['), KvpJson::kNotJson, nullptr, 0},
  };
  for (const Case& c : cases) {
    rapidjson::Document d;
    // Both start values differ from every expected one, which proves that Parse writes its outputs
    // on failure too. With kNoId, business is null even though the text holds a usable one.
    const char* business = "unset";
    int32_t id = 99;
    // The message is cut to 60 characters because one case is 200000 bytes long.
    EXPECT_EQ(c.result, KvpJson::Parse(c.text.data(), c.text.size(), d, &business, &id)) << c.text.substr(0, 60);
    if (c.business) {
      EXPECT_STREQ(c.business, business);
    } else {
      EXPECT_EQ(nullptr, business);
    }
    EXPECT_EQ(c.id, id);
  }
}

TEST(KvpJsonTest, ParseReadsOnlyTheGivenLength) {
  const std::string text = "{\"business\":\"SS\",\"id\":18000}{\"garbage\"";
  rapidjson::Document d;
  int32_t id = 0;
  // The first object is exactly 28 bytes long. Reading one byte more would meet the second brace
  // and turn the result into kNotJson. A caller that does not need the business may pass null for
  // it.
  EXPECT_EQ(KvpJson::kParsed, KvpJson::Parse(text.data(), 28, d, nullptr, &id));
  EXPECT_EQ(18000, id);
}

TEST(KvpJsonTest, ParseUserInfo) {
  rapidjson::Document d = ParseObject(
      "{\"user_info\":["
      "{\"user_id\":\"100\",\"state\":0,\"custom_state\":\"3\",\"extend_info\":\"{\\\"tt\\\":1}\","
      "\"mutex_types\":[\"pc\",7,\"phone\"]},"
      "{\"user_id\":101,\"mutex_types\":[\"pc\"]},"
      "{\"user_id\":\"102\",\"mutex_types\":[]},"
      "{\"user_id\":\"103\"},"
      "5,"
      "{\"user_id\":\"104\",\"mutex_types\":\"pc\"}]}");
  std::vector<nerova::KvpUserOnline> users;
  KvpJson::ParseUserInfo(d, users);
  // Six entries give four users: the one with the numeric id 101 and the bare 5 are skipped.
  ASSERT_EQ(4u, users.size());
  EXPECT_EQ("100", users[0].userId);
  // There is one terminal for each string in mutex_types, so the 7 between "pc" and "phone" adds
  // none. The custom state and extend info belong to the user and are copied to both terminals.
  ASSERT_EQ(2u, users[0].terminals.size());
  EXPECT_EQ("pc", users[0].terminals[0].mutexType);
  EXPECT_EQ(1, users[0].terminals[0].online);  // "state" has no effect
  EXPECT_EQ("3", users[0].terminals[0].customState);
  EXPECT_EQ("{\"tt\":1}", users[0].terminals[0].extendInfo);
  EXPECT_EQ("phone", users[0].terminals[1].mutexType);
  EXPECT_EQ("3", users[0].terminals[1].customState);
  EXPECT_EQ("102", users[1].userId);
  EXPECT_TRUE(users[1].terminals.empty());
  EXPECT_EQ("103", users[2].userId);
  EXPECT_EQ("104", users[3].userId);
  // A mutex_types that is no array costs the user its terminals but not its place in the list.
  EXPECT_TRUE(users[3].terminals.empty());

  users.clear();
  // An object in place of the array counts as no users.
  KvpJson::ParseUserInfo(ParseObject("{\"user_info\":{}}"), users);
  EXPECT_TRUE(users.empty());
}

TEST(KvpJsonTest, ParseMemberStateListMarksOnlineOnlyForStateOne) {
  rapidjson::Document d = ParseObject(
      "{\"member_state_list\":["
      "{\"uid\":\"7\",\"online_info\":["
      "{\"state\":1,\"mutex_type\":\"pc\",\"custom_state\":\"1\",\"extend_info\":\"e\"},"
      "{\"state\":2,\"mutex_type\":\"phone\"},"
      "{\"state\":\"1\"},"
      "{}]},"
      "{\"uid\":8},"
      "{\"uid\":\"9\",\"online_info\":7}]}");
  std::vector<nerova::KvpUserOnline> users;
  KvpJson::ParseMemberStateList(d, users);
  ASSERT_EQ(2u, users.size());
  // Here terminals come from the entries of online_info, and even an empty entry makes one. The
  // user with the numeric uid 8 is dropped.
  ASSERT_EQ(4u, users[0].terminals.size());
  // Online needs the integer 1: state 2, the string "1" and a missing state all read as offline.
  const int32_t online[] = {1, 0, 0, 0};
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(online[i], users[0].terminals[i].online) << i;
  EXPECT_EQ("pc", users[0].terminals[0].mutexType);
  EXPECT_EQ("1", users[0].terminals[0].customState);
  EXPECT_EQ("e", users[0].terminals[0].extendInfo);
  EXPECT_EQ("phone", users[0].terminals[1].mutexType);
  EXPECT_EQ("", users[0].terminals[2].mutexType);
  EXPECT_EQ("9", users[1].userId);
  EXPECT_TRUE(users[1].terminals.empty());
}

TEST(KvpJsonTest, LogTextHidesTokensAndMessageTexts) {
  rapidjson::Document d = ParseObject(
      "{\"business\":\"BASE\",\"id\":10000,\"token\":\"secret1\",\"inner\":{\"publish_token\":\"secret2\","
      "\"list\":[{\"subscribe_token\":\"secret3\",\"msg\":\"hello\"}]},\"user_id\":\"u\"}");
  // Masking goes by member name at any depth, inside arrays too, and keeps the members in place.
  // Other values, such as user_id, stay readable.
  EXPECT_EQ(
      "{\"business\":\"BASE\",\"id\":10000,\"token\":\"***\",\"inner\":{\"publish_token\":\"***\","
      "\"list\":[{\"subscribe_token\":\"***\",\"msg\":\"***\"}]},\"user_id\":\"u\"}",
      KvpJson::ToLogText(d));
  // A deeply nested message is cut, not walked to the end.
  std::string deep = std::string(5000, '[') + std::string(5000, ']');
  rapidjson::Document dd;
  // The iterative flag keeps the parser itself from recursing 5000 levels deep, so that the test
  // reaches ToLogText.
  dd.Parse<rapidjson::kParseIterativeFlag>(deep.c_str());
  ASSERT_FALSE(dd.HasParseError());
  // The input has 10000 characters, so a result below 100 shows that the walk stops at a depth
  // limit.
  EXPECT_LT(KvpJson::ToLogText(dd).size(), 100u);
}

TEST(RequestIdGensTest, GeneratorsCountApartFromOne) {
  RequestIdGens gens;
  // Counting starts at 1, which leaves 0 free to mean that no id was given, as for index 64 below;
  // valid indexes run from 0 to 63.
  EXPECT_EQ(1u, gens.Allocate(5));
  EXPECT_EQ(2u, gens.Allocate(5));
  EXPECT_EQ(3u, gens.Allocate(5));
  EXPECT_EQ(1u, gens.Allocate(0));
  EXPECT_EQ(1u, gens.Allocate(63));
  EXPECT_EQ(0u, gens.Allocate(64));
  EXPECT_EQ((std::vector<uint32_t>{1, 2, 3}), gens.InUse(5));
  // Release takes the id off the in-use list but does not turn the counter back.
  gens.Release(5, 2);
  EXPECT_EQ((std::vector<uint32_t>{1, 3}), gens.InUse(5));
  // A released id is not handed out again.
  EXPECT_EQ(4u, gens.Allocate(5));
  gens.Release(64, 1);  // out of range: nothing happens
  RequestIdGens other;
  // The counters belong to the object, so a second one starts at 1 again.
  EXPECT_EQ(1u, other.Allocate(5));
}

// TinyXML's own printing is the wire form: a value holding a double quote
// is written between single quotes.
TEST(KvpXmlTest, PrintsCompactCommands) {
  TiXmlElement cmd = KvpXml::MakeCmd(8701);
  KvpXml::AddVal(cmd, "Guid", "{0a}");
  // A null value adds no element at all, which is why Skipped is absent from the text below.
  KvpXml::AddVal(cmd, "Skipped", nullptr);
  KvpXml::AddValInt(cmd, "CheckCode", -12);
  KvpXml::AddVal(cmd, "ClientVersion", "a<b&\"c\"");
  EXPECT_EQ(
      "<cmd id=\"8701\"><Guid val=\"{0a}\" /><CheckCode val=\"-12\" />"
      "<ClientVersion val='a&lt;b&amp;&quot;c&quot;' /></cmd>",
      KvpXml::Print(cmd));
  // The log text masks CheckCode and leaves the Guid readable.
  EXPECT_EQ(
      "<cmd id=\"8701\"><Guid val=\"{0a}\" /><CheckCode val=\"***\" />"
      "<ClientVersion val='a&lt;b&amp;&quot;c&quot;' /></cmd>",
      KvpXml::ToLogText(cmd));
}

TEST(KvpXmlTest, ParsesOneCommandFromUnterminatedBytes) {
  const std::string text =
      "<cmd id=\"8702\"><Result val=\"0\"/><Guid val=\"g\"/><MixerUserID val=\"x12\"/></cmd>trailing";
  std::vector<uint8_t> bytes(text.begin(), text.end());
  // The element needs some name to be constructed; ParseCmd replaces it with the parsed command.
  TiXmlElement cmd("x");
  // The vector has no terminating zero, so the length must bound the reading. Text after the
  // closing tag is ignored here, whereas KvpJson::Parse refuses it.
  ASSERT_TRUE(KvpXml::ParseCmd(bytes.data(), bytes.size(), cmd));
  int32_t id = 0;
  ASSERT_TRUE(KvpXml::GetCmdId(cmd, &id));
  EXPECT_EQ(8702, id);
  EXPECT_EQ(0, KvpXml::GetValInt(cmd, "Result", -1));
  EXPECT_EQ(-1, KvpXml::GetValInt(cmd, "Missing", -1));
  EXPECT_STREQ("g", KvpXml::GetVal(cmd, "Guid"));
  EXPECT_EQ(nullptr, KvpXml::GetVal(cmd, "Missing"));
  EXPECT_STREQ("", KvpXml::GetValOrEmpty(cmd, "Missing"));

  struct Bad {
    const char* text;
  } bad[] = {{"<other id=\"1\"/>"}, {"<cmd id=\"1\"><a></cmd>"}, {"not xml"}, {""}, {"<cmd"}};
  // Well-formed XML is not enough: the root has to be named cmd, so the first case fails too.
  for (const Bad& b : bad) {
    TiXmlElement e("x");
    EXPECT_FALSE(KvpXml::ParseCmd(reinterpret_cast<const uint8_t*>(b.text), std::strlen(b.text), e)) << b.text;
  }
  // Parsing again into the same element keeps only the new command.
  const std::string second = "<cmd id=\"8709\"><Guid val=\"h\"/></cmd>";
  ASSERT_TRUE(KvpXml::ParseCmd(reinterpret_cast<const uint8_t*>(second.data()), second.size(), cmd));
  EXPECT_EQ(nullptr, KvpXml::GetVal(cmd, "Result"));
  EXPECT_STREQ("h", KvpXml::GetVal(cmd, "Guid"));
  TiXmlElement noId("cmd");
  EXPECT_FALSE(KvpXml::GetCmdId(noId, &id));
}

// A field has room for 127 bytes and the terminating zero. A longer value is refused as a whole,
// not cut, so a shortened Guid can never pass for a real one.
TEST(KvpXmlTest, FixedFieldsTakeAtMost127Bytes) {
  struct Case {
    size_t length;
    bool taken;
  } cases[] = {{0, true}, {1, true}, {127, true}, {128, false}, {1000, false}};
  for (const Case& c : cases) {
    TiXmlElement cmd = KvpXml::MakeCmd(8702);
    const std::string value(c.length, 'g');
    KvpXml::AddVal(cmd, "Guid", value.c_str());
    KvpXml::Field field;
    // The filler leaves no zero in the field, so the string comparison below holds only if
    // GetValFixed terminates it, on refusal as well.
    std::memset(field, 'z', sizeof(field));
    EXPECT_EQ(c.taken, KvpXml::GetValFixed(cmd, "Guid", field)) << c.length;
    EXPECT_EQ(c.taken ? value : std::string(), std::string(field)) << c.length;
  }
  TiXmlElement cmd = KvpXml::MakeCmd(8702);
  KvpXml::Field field;
  // A missing element still empties the field but returns false, while a present empty value
  // returns true; the result is what tells the two apart.
  EXPECT_FALSE(KvpXml::GetValFixed(cmd, "Guid", field));
  EXPECT_STREQ("", field);
}

}  // namespace

/*
 * Checks the JSON builder for log records, which produces one compact object per instance. Members
 * go in through AddString or through the writer's Key and value calls, and ToString returns the
 * text accepted so far, at any moment. The writer tracks the nesting: a call that does not fit the
 * current state returns false and adds nothing, so a caller's mistake cannot spoil the record. A
 * key must be followed by its value before another key or the end of the object.
 */
#include "framework/logjson.h"

#include <gtest/gtest.h>

#include <climits>
#include <cstdint>
#include <memory>
#include <string>

namespace {

using Korvana::LogJson;

TEST(LogJsonTest, TitleOnlyRecord) {
  LogJson json;
  // Before the record is opened the text is an empty string, not null.
  EXPECT_STREQ(json.ToString(), "");
  ASSERT_TRUE(json.Writer().StartObject());
  json.AddString("title", "audiocap");
  ASSERT_TRUE(json.Writer().EndObject());
  EXPECT_STREQ(json.ToString(), "{\"title\":\"audiocap\"}");
}

TEST(LogJsonTest, MembersKeepOrderAndCompactForm) {
  LogJson json;
  auto& w = json.Writer();
  w.StartObject();
  json.AddString("title", "vidproc");
  EXPECT_TRUE(w.Key("fps"));
  EXPECT_TRUE(w.Int(-3));
  EXPECT_TRUE(w.Key("bytes"));
  // The largest unsigned value must print as 4294967295; passing through a signed type would turn
  // it into -1.
  EXPECT_TRUE(w.Uint(UINT32_MAX));
  EXPECT_TRUE(w.Key("min"));
  EXPECT_TRUE(w.Int(INT32_MIN));
  json.AddString("dev", "cam 1");
  w.EndObject();
  EXPECT_STREQ(json.ToString(),
               "{\"title\":\"vidproc\",\"fps\":-3,\"bytes\":4294967295,"
               "\"min\":-2147483648,\"dev\":\"cam 1\"}");
  EXPECT_TRUE(w.IsComplete());
}

TEST(LogJsonTest, EscapesQuotesBackslashesAndControls) {
  LogJson json;
  json.Writer().StartObject();
  // The quote, the backslash and the newline each become a two-character escape.
  json.AddString("title", "a\"b\\c\nd");
  json.Writer().EndObject();
  EXPECT_STREQ(json.ToString(), "{\"title\":\"a\\\"b\\\\c\\nd\"}");
}

TEST(LogJsonTest, OpenRecordShowsTextWithoutClosingBrace) {
  LogJson json;
  json.Writer().StartObject();
  json.AddString("title", "audioplay");
  // Reading the text half way does not close or disturb the record, and EndObject still works
  // afterwards.
  EXPECT_STREQ(json.ToString(), "{\"title\":\"audioplay\"");
  json.Writer().EndObject();
  EXPECT_STREQ(json.ToString(), "{\"title\":\"audioplay\"}");
}

TEST(LogJsonTest, GrowsPastInitialCapacity) {
  LogJson json;
  // The result is 1012 characters long, 1000 of them the value, and has to come back whole.
  const std::string big(1000, 'x');
  json.Writer().StartObject();
  json.AddString("title", big.c_str());
  json.Writer().EndObject();
  EXPECT_EQ(std::string(json.ToString()), "{\"title\":\"" + big + "\"}");
}

// Out-of-place calls are refused and leave the accepted text intact.
TEST(LogJsonTest, RefusesWrongNestingWithoutAborting) {
  {
    LogJson json;  // key before the object is open: key and value skipped
    json.AddString("title", "x");
    // The refused key stops AddString from writing its value, which would otherwise stand alone in
    // the text.
    EXPECT_STREQ(json.ToString(), "");
    EXPECT_FALSE(json.Writer().EndObject());
  }
  {
    LogJson json;
    auto& w = json.Writer();
    w.StartObject();
    EXPECT_FALSE(w.Int(5));  // value without a key
    json.AddString("title", "rcvframeinf");
    EXPECT_TRUE(w.Key("n"));
    EXPECT_FALSE(w.Key("m"));        // a second key before the value
    EXPECT_FALSE(w.EndObject());     // the key still lacks its value
    EXPECT_TRUE(w.Uint(7));
    EXPECT_TRUE(w.EndObject());
    EXPECT_FALSE(w.EndObject());     // nothing left to close
    EXPECT_FALSE(w.StartObject());   // one record only
    // AddString returns nothing, so a member that comes too late is dropped silently.
    json.AddString("late", "v");
    EXPECT_STREQ(json.ToString(), "{\"title\":\"rcvframeinf\",\"n\":7}");
  }
  {
    LogJson json;
    json.Writer().StartObject();
    // A null key or a null value drops the whole member. Writing the key "k" without a value would
    // make the next key and EndObject fail.
    json.AddString(nullptr, "v");
    json.AddString("k", nullptr);
    json.AddString("title", "audioenc");
    json.Writer().EndObject();
    EXPECT_STREQ(json.ToString(), "{\"title\":\"audioenc\"}");
  }
}

TEST(LogJsonTest, NestedObjectAsMemberValue) {
  LogJson json;
  auto& w = json.Writer();
  w.StartObject();
  json.AddString("title", "vidcapencds");
  w.Key("enc");
  // A second StartObject is accepted here because a key is waiting for its value. The first
  // EndObject below closes this inner object and the next one the record.
  EXPECT_TRUE(w.StartObject());
  w.Key("kbps");
  w.Int(512);
  EXPECT_TRUE(w.EndObject());
  EXPECT_TRUE(w.EndObject());
  EXPECT_STREQ(json.ToString(), "{\"title\":\"vidcapencds\",\"enc\":{\"kbps\":512}}");
}

TEST(LogJsonTest, DeletesThroughPrintableInterface) {
  // Deleting through the interface pointer relies on a virtual destructor in IPrintableObject.
  std::unique_ptr<Korvana::IPrintableObject> object = std::make_unique<LogJson>();
  EXPECT_STREQ(object->ToString(), "");
}

}  // namespace

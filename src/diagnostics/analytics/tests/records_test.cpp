/*
 * Checks the two shapes a record takes: the ordered field list sent in a batch, and the dictionary
 * it is stored as and read back from. The two use different names for some fields, so each shape
 * has its own expected keys. The batch tests flatten a field list with two small helpers, while
 * the store tests also feed in values that do not fit, to see which spoil the whole record and
 * which only one field.
 */
#include "analytics/records.h"

#include <gtest/gtest.h>

namespace analytics {
namespace {

// Keeps order and duplicates, so comparing the result finds a moved or repeated key as well as a
// missing one.
std::vector<std::string> RecordFieldKeys(const Fields& f) {
  std::vector<std::string> keys;
  for (const auto& [k, v] : f) keys.push_back(k);
  return keys;
}

// Gives nullptr for an absent key, which lets a test tell "not sent" from "sent empty". The
// pointer leads into f, so it is good only while f lives; a temporary passed in lasts to the end
// of the full expression.
const platform::Value* RecordFieldValue(const Fields& f, const std::string& key) {
  for (const auto& [k, v] : f) {
    if (k == key) return &v;
  }
  return nullptr;
}

TEST(AnalyticsRecordBatch, EachKindSendsTheKeysInOrder) {
  Event e{"launch", "2024-01-02 03:04:05", "com.korvana", "", 2, "1.0", "ID"};
  ActivityLog a{"s", "e", "12.000000", "HomePage", "1.0", "ID"};
  ErrorLog r{"trace", "t", "com.korvana", "OWNKEY", "12", "ID", "1.0"};
  ClientData c;
  struct Case {
    const char* name;
    Fields fields;
    std::vector<std::string> keys;
  } cases[] = {
      {"event", BatchFields(e, "KEY"),
       {"event_code", "time", "activity", "label", "acc", "appkey", "version", "deviceId"}},
      {"page time", BatchFields(a, "KEY"),
       {"start_millis", "end_millis", "duration", "activities", "appkey", "version"}},
      {"error", BatchFields(r),
       {"time", "stacktrace", "version", "os_version", "deviceId", "appkey", "activity"}},
      {"client data", BatchFields(c, "KEY"),
       {"platform", "os_version", "language", "resolution", "deviceId", "userid", "mccmnc", "version", "network",
        "devicename", "modulename", "time", "appkey", "longitude", "latitude"}},
  };
  // Compares whole lists, so a new field or a changed order in any kind fails here until its list
  // is updated.
  for (const Case& k : cases) EXPECT_EQ(RecordFieldKeys(k.fields), k.keys) << k.name;

  Fields ef = BatchFields(e, "KEY");
  EXPECT_EQ(*RecordFieldValue(ef, "event_code"), platform::Value("launch"));
  EXPECT_EQ(*RecordFieldValue(ef, "acc"), platform::Value(2));  // a number, not text
  EXPECT_EQ(*RecordFieldValue(ef, "appkey"), platform::Value("KEY"));
  Fields af = BatchFields(a, "KEY");
  EXPECT_EQ(*RecordFieldValue(af, "activities"), platform::Value("HomePage"));
  // The page-time record does hold a device id, "ID", but its batch form leaves it out.
  EXPECT_EQ(RecordFieldValue(af, "deviceId"), nullptr);
  // An error record keeps its own application key.
  EXPECT_EQ(*RecordFieldValue(BatchFields(r), "appkey"), platform::Value("OWNKEY"));
  // A snapshot without a carrier sends empty text, not nothing.
  EXPECT_EQ(*RecordFieldValue(BatchFields(c, "KEY"), "mccmnc"), platform::Value(""));
}

// The stored name is "event_id", while the batch sends the same field as "event_code". The
// dictionary hands its keys out sorted, so the expected list is alphabetical and not in the order
// of the struct.
TEST(AnalyticsRecordStore, StoredUnderPropertyNamesAndBack) {
  Event e{"join", "t", "act", "lbl", 7, "2.0", "dev"};
  platform::Value v = ToValue(e);
  ASSERT_NE(v.AsDictionary(), nullptr);
  std::vector<std::string> keys;
  for (const auto& [k, x] : *v.AsDictionary()) keys.push_back(k);
  EXPECT_EQ(keys, (std::vector<std::string>{"acc", "activity", "deviceId", "event_id", "label", "time", "version"}));
  Event back;
  ASSERT_TRUE(FromValue(v, back));
  EXPECT_EQ(back.event_id, "join");
  EXPECT_EQ(back.acc, 7);
  EXPECT_EQ(back.deviceId, "dev");

  Location loc{"31.200000", "121.500000"};
  platform::Value lv = ToValue(loc);
  EXPECT_EQ(lv.AsDictionary()->at("zulq_latitude"), platform::Value("31.200000"));
  EXPECT_EQ(lv.AsDictionary()->at("zulq_longitude"), platform::Value("121.500000"));
}

// A value that is no dictionary, be it text or a list, is refused outright. Inside a dictionary an
// unfit entry costs only its own field, and the read still succeeds.
TEST(AnalyticsRecordStore, ForeignValuesAreNoRecordOrKeepDefaults) {
  Event e;
  EXPECT_FALSE(FromValue(platform::Value("text"), e));
  EXPECT_FALSE(FromValue(platform::Value(platform::Value::List{}), e));
  // 1 << 40 is 1099511627776, far above the 32-bit limit of 2147483647; cutting it down to 32 bits
  // would give 0, not the default 1.
  platform::Value::Dictionary d{{"event_id", platform::Value(5)},
                                {"acc", platform::Value(int64_t{1} << 40)},
                                {"label", platform::Value("ok")}};
  ASSERT_TRUE(FromValue(platform::Value(d), e));
  EXPECT_EQ(e.event_id, "");  // not text: left empty
  EXPECT_EQ(e.acc, 1);        // beyond 32 bits: the default count
  EXPECT_EQ(e.label, "ok");
}

}  // namespace
}  // namespace analytics

// The common crossing rules: texts never cleared by empty or malformed
// input, fixed fields cut whole characters, the GUID text both ways and the
// chat colour value.
#include "bridge/convert.h"

#include <gtest/gtest.h>

#include <cstring>

namespace bridge {
namespace {

// Each row starts from a string holding "abc", so an expected "abc" means the record's text was
// refused and the old value stayed. The call returns true even then, so a caller cannot tell a
// refused text from a converted one by the result; a null target gives false.
TEST(ConvertText, EmptyOrMalformedRecordTextsNeverClearAString) {
  struct Case {
    std::string record;
    std::string expected;
  } cases[] = {
      {"", "abc"},
      {"x", "x"},
      {std::string("y\0z", 3), "y"},  // up to the terminating zero
      {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},
      {"bad\xC3", "abc"},          // cut sequence
      {"\xC0\xAF", "abc"},         // overlong
      {"\xED\xA0\x80", "abc"},     // surrogate
      {"\xF4\x90\x80\x80", "abc"}, // past U+10FFFF
  };
  for (const Case& c : cases) {
    std::string s = "abc";
    EXPECT_TRUE(ToAppString(c.record, &s));
    EXPECT_EQ(s, c.expected) << c.record;
  }
  EXPECT_FALSE(ToAppString("x", nullptr));
  std::string kept = "abc";
  // The cast gives the null the type of a C text. A null text counts like an empty one: success,
  // with the string left alone.
  EXPECT_TRUE(ToAppString(static_cast<const char*>(nullptr), &kept));
  EXPECT_EQ(kept, "abc");
}

TEST(ConvertText, EngineTextsAreReplacedAndFixedFieldsStayTerminated) {
  std::string text = "old";
  EXPECT_FALSE(ToEngineString(nullptr, &text));
  EXPECT_EQ(text, "old");
  const std::string empty;
  // Here an empty source does clear the target, the opposite of the direction towards the app. A
  // null source is what leaves it alone, and it returns false.
  EXPECT_TRUE(ToEngineString(&empty, &text));
  EXPECT_EQ(text, "");

  char field[6];
  // With every byte set to 'Z', the terminating zero has to come from the call. Five letters plus
  // that zero fill the six bytes exactly.
  std::memset(field, 'Z', sizeof field);
  const std::string fits = "abcde";
  EXPECT_TRUE(ToEngineString(&fits, field));
  EXPECT_STREQ(field, "abcde");
  // "abcd" then a two-byte letter that would need bytes 4 and 5: cut before it.
  const std::string longer = "abcd\xC3\xA9xyz";
  // Cutting still counts as success, so the result does not say that text was lost.
  EXPECT_TRUE(ToEngineString(&longer, field));
  EXPECT_STREQ(field, "abcd");
  EXPECT_FALSE(ToEngineString(nullptr, field));
}

TEST(ConvertText, WideTextsDecodeAsUtf32) {
  std::string s = "abc";
  // One element holds one whole character, which needs a 32-bit wchar_t: 0x1F600 does not fit into
  // 16 bits. The array has no terminating zero, so the length 3 alone bounds the read.
  const wchar_t hello[] = {L'h', 0xE9, 0x1F600};
  EXPECT_TRUE(ToAppWideString(hello, 3, &s));
  EXPECT_EQ(s, "h\xC3\xA9\xF0\x9F\x98\x80");
  // A length of 0 keeps the old text but returns false, where an empty record text returns true.
  EXPECT_FALSE(ToAppWideString(hello, 0, &s));
  EXPECT_EQ(s, "h\xC3\xA9\xF0\x9F\x98\x80");
  const wchar_t surrogate[] = {0xD800};
  EXPECT_FALSE(ToAppWideString(surrogate, 1, &s));
  EXPECT_FALSE(ToAppWideString(hello, 3, nullptr));
}

TEST(ConvertLists, ToAppListsAreEmptiedFirstAndToEngineListsAppended) {
  std::vector<std::string> app{"stale"};
  ASSERT_TRUE(ToAppStringList(std::list<std::string>{"a", "", "b"}, &app));
  EXPECT_EQ(app, (std::vector<std::string>{"a", "", "b"}));
  std::list<std::string> engine{"kept"};
  ASSERT_TRUE(ToEngineStringList(&app, &engine));
  EXPECT_EQ(engine, (std::list<std::string>{"kept", "a", "", "b"}));
  EXPECT_FALSE(ToEngineStringList(nullptr, &engine));

  std::vector<uint64_t> ids{9};
  ASSERT_TRUE(ToAppUIntArray({1, 0xFFFFFFFFu}, &ids));
  EXPECT_EQ(ids, (std::vector<uint64_t>{1, 0xFFFFFFFFu}));
  std::vector<int32_t> values{7};
  const std::vector<int64_t> in{-1, 0x100000002LL};
  // Values are appended after the 7 and keep their low 32 bits: 0x100000002 becomes 2, and -1
  // stays -1.
  ASSERT_TRUE(ToEngineIntVector(&in, &values));
  EXPECT_EQ(values, (std::vector<int32_t>{7, -1, 2}));
}

TEST(ConvertColor, ChannelsAreTruncatedInto0x00BBGGRR) {
  struct Case {
    Color color;
    uint32_t value;
  } cases[] = {
      {{1.0, 0.5, 0.0}, 0x7FFFu},
      {{0.0, 0.0, 1.0}, 0xFF0000u},
      {{0.999, 0.0, 0.0}, 0xFEu},
      {{2.0, -1.0, 0.0}, 0xFFu},  // held to 0..1
  };
  for (const Case& c : cases) {
    // The start value has bits set in the top byte, so a match shows the whole value is replaced.
    // Red is the lowest byte: 0.5 green is 127.5 of 255, cut to 0x7F, and with full red gives
    // 0x7FFF. Likewise 0.999 gives 254, where rounding would give 255.
    uint32_t v = 0xDEADBEEF;
    ASSERT_TRUE(ToEngineColor(&c.color, &v));
    EXPECT_EQ(v, c.value);
  }
  uint32_t untouched = 5;
  EXPECT_FALSE(ToEngineColor(nullptr, &untouched));
  EXPECT_EQ(untouched, 5u);
}

GUID Sample() {
  GUID g{};
  g.Data1 = 1;
  g.Data2 = 2;
  g.Data3 = 3;
  // Data4 becomes 10 to 17, which reads as 0a to 11 in the hex text.
  for (int i = 0; i < 8; ++i) g.Data4[i] = static_cast<uint8_t>(10 + i);
  return g;
}

TEST(ConvertGuid, TextIsElevenLowercasePartsAppended) {
  std::string s = "before:";
  EXPECT_TRUE(ToAppGuidText(Sample(), &s));
  EXPECT_EQ(s, "before:00000001,0002,0003,0a,0b,0c,0d,0e,0f,10,11");
  // 8 + 4 + 4 digits, eight parts of 2 digits and ten commas make 42.
  EXPECT_EQ(GuidText(Sample()).size(), 42u);
}

TEST(ConvertGuid, TextReadsBackToTheSameBytes) {
  const GUID want = Sample();
  const std::string texts[] = {
      "00000001,0002,0003,0a,0b,0c,0d,0e,0f,10,11",
      "1,2,3,A,B,C,D,E,F,10,11",
      " 0x1,+2,3,a,b,c,d,e,f,10,11,extra,parts",
      "1,2,3,1a,b,c,d,e,f,10,11zz",
  };
  for (const std::string& t : texts) {
    GUID g;
    // The 0x55 fill makes a byte that the call forgets to write show up in the memcmp.
    std::memset(&g, 0x55, sizeof g);
    ASSERT_TRUE(ToEngineGuid(&t, &g));
    GUID expect = want;
    // Only the fourth text differs from the sample, in the first byte of Data4. Its last part,
    // 11zz, is read up to the first character that is no hex digit.
    if (t.find(",1a,") != std::string::npos) expect.Data4[0] = 0x1a;
    EXPECT_EQ(0, std::memcmp(&g, &expect, sizeof g)) << t;
  }
  const std::string wide = "1ffff,1ffff,0,1ff,0,0,0,0,0,0,0";  // cut to each field's width
  GUID g;
  ASSERT_TRUE(ToEngineGuid(&wide, &g));
  EXPECT_EQ(g.Data1, 0x1ffffu);
  EXPECT_EQ(g.Data2, 0xffffu);
  EXPECT_EQ(g.Data4[0], 0xffu);
}

// All eleven parts are needed: the last text has ten, and none of its readable parts are kept. The
// call still returns true, for a null text too.
TEST(ConvertGuid, ShortOrMissingTextsGiveTheZeroGuid) {
  const GUID zero{};
  for (const std::string& t : {std::string(""), std::string("1,2,3"), std::string("1,2,3,4,5,6,7,8,9,10")}) {
    GUID g;
    std::memset(&g, 0x55, sizeof g);
    ASSERT_TRUE(ToEngineGuid(&t, &g));
    EXPECT_EQ(0, std::memcmp(&g, &zero, sizeof g)) << t;
  }
  GUID g;
  std::memset(&g, 0x55, sizeof g);
  ASSERT_TRUE(ToEngineGuid(nullptr, &g));
  EXPECT_EQ(0, std::memcmp(&g, &zero, sizeof g));
}

}  // namespace
}  // namespace bridge

/*
 * Pins the exact text that the masking functions of conflog return, by comparing their output with
 * literal strings.
 */
#include "conference/logmask.h"

#include <gtest/gtest.h>

namespace {

struct MaskCase {
  const char* in;
  const char* out;
};

TEST(LogMaskTest, SecretsAndNumbersAreHidden) {
  // A secret's value becomes three stars whatever its length, so "p" and "s3cret" look alike,
  // while an empty value stays empty. CalleeNum instead keeps its first three characters and gets
  // one star for each of the rest: 13800138000 gives 138 and eight stars.
  const MaskCase cases[] = {
      {R"(<cmd id="30000"><UserName val="ann"/><UserPassword val="s3cret"/></cmd>)",
       R"(<cmd id="30000"><UserName val="ann"/><UserPassword val="***"/></cmd>)"},
      {R"(<cmd id="6501"><Token val="abc"/><RoomPassword val="p"/></cmd>)",
       R"(<cmd id="6501"><Token val="***"/><RoomPassword val="***"/></cmd>)"},
      {R"(<cmd id="6511"><ChairPwd val=""/></cmd>)", R"(<cmd id="6511"><ChairPwd val=""/></cmd>)"},
      {R"(<AVServer><CheckCode val="1234"/></AVServer>)",
       R"(<AVServer><CheckCode val="***"/></AVServer>)"},
      {R"(<ReqCallInfo><CalleeNum val="13800138000"/></ReqCallInfo>)",
       R"(<ReqCallInfo><CalleeNum val="138********"/></ReqCallInfo>)"},
      // A field whose name only starts like a secret is left alone.
      {R"(<TokenCount val="3"/>)", R"(<TokenCount val="3"/>)"},
      // Cut-off texts do not run past the end.
      {R"(<Token val="abc)", R"(<Token val="***)"},
      {"<", "<"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(conflog::MaskCommandText(c.in), c.out) << c.in;
}

TEST(LogMaskTest, PhoneNumbersKeepOnlyAPrefix) {
  // Three characters or fewer would be shown whole by the prefix rule, so they give the fixed
  // "***".
  EXPECT_EQ(conflog::MaskPhoneNumber("12"), "***");
  EXPECT_EQ(conflog::MaskPhoneNumber("123"), "***");
  EXPECT_EQ(conflog::MaskPhoneNumber("1234"), "123*");
}

}  // namespace

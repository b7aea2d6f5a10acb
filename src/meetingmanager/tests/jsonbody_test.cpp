// The one rule that decides whether a body travels as JSON or as form text
// (header and body alike).
#include <gtest/gtest.h>

#include "meetingmanager/meetingmgrrequest.h"

namespace meetingmanager {
namespace {

TEST(JsonBody, ObjectsAndBracketedTextsAreJson) {
  struct Case {
    const char* body;
    bool json;
  };
  const Case cases[] = {
      {"", false},
      {"{}", true},
      {R"({"name":"n"})", true},
      {"[]", false},  // an empty id list goes out as form text
      {"[7]", true},
      {"[7,9]", true},
      {"[not json]", true},  // brackets alone decide for arrays
      {R"({"a":1)", false},
      {"a=b&c=d", false},
      {R"(x={"a":1})", false},
      {" {}", true},  // the reader skips leading blanks
      {"[", false},
  };
  for (const auto& c : cases) EXPECT_EQ(CMeetingMgrRequestProcess::IsJsonBody(c.body), c.json) << c.body;
}

}  // namespace
}  // namespace meetingmanager

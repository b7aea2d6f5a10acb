// Node paths: written as the document names its nodes, and cut up step by
// step as incoming paths are read.
#include "multiwhiteboard/wbnodepath.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace multiwhiteboard {
namespace {

TEST(WBNodePathTest, FormatsEveryPathOfTheDocument) {
  char buf[kWBPathBufferSize];
  // The attribute is spelled "ID" on items and objects but "Id" on pages, and "Guid" on files. The
  // expected texts are compared letter by letter, so a change of case fails here.
  const struct {
    std::function<size_t()> format;
    const char* want;
  } cases[] = {
      {[&] { return FormatWBSelPath(buf, sizeof buf); }, "WBSel"},
      {[&] { return FormatWBItemPath(buf, sizeof buf, 7); }, "WBItem ID=7"},
      {[&] { return FormatFileListPath(buf, sizeof buf, 7); }, "WBItem ID=7/FileList"},
      {[&] { return FormatFilePath(buf, sizeof buf, 7, "{0a1b2c3d-0000-1111-2222-333344445555}"); },
       "WBItem ID=7/FileList/File Guid={0a1b2c3d-0000-1111-2222-333344445555}"},
      {[&] { return FormatPagePath(buf, sizeof buf, 7, 2); }, "WBItem ID=7/Doc/Page Id=2"},
      {[&] { return FormatObjPath(buf, sizeof buf, 7, 2, 9); }, "WBItem ID=7/Doc/Page Id=2/Obj ID=9"},
      {[&] { return FormatStatusPath(buf, sizeof buf, 7, "BkColor"); }, "WBItem ID=7/BkColor"},
      // Ids are written as signed decimals, as the document holds them.
      {[&] { return FormatWBItemPath(buf, sizeof buf, 0xFFFFFFFFu); }, "WBItem ID=-1"},
  };
  for (const auto& c : cases) {
    const size_t n = c.format();
    EXPECT_EQ(std::string(buf), c.want);
    // The result is the length without the NUL: 5 for "WBSel". That leaves 0 free to mean that
    // nothing was written.
    EXPECT_EQ(n, std::string(c.want).size()) << c.want;
  }
}

TEST(WBNodePathTest, PathThatDoesNotFitIsNotWritten) {
  // The full path is 34 characters and needs 35 bytes with its NUL. The array is left
  // uninitialised, so the empty string found afterwards was put there by the call.
  char small[12];
  EXPECT_EQ(FormatObjPath(small, sizeof small, 7, 2, 9), 0u);
  EXPECT_STREQ(small, "");
  EXPECT_EQ(FormatFilePath(small, sizeof small, 1, nullptr), 0u);
  EXPECT_EQ(FormatWBSelPath(nullptr, 10), 0u);
}

TEST(WBNodePathTest, SplitsOneStepAtATime) {
  // The splitter cuts the text up in place, so it needs a writable string, and this one must stay
  // alive and unchanged in size while the steps are walked.
  std::string text = "WBItem ID=7/Doc/Page Id=2/Obj ID=9";
  char* path = text.data();
  const struct {
    const char* name;
    const char* attr;
    const char* value;
  } steps[] = {{"WBItem", "ID", "7"}, {"Doc", nullptr, nullptr}, {"Page", "Id", "2"}, {"Obj", "ID", "9"}};
  for (const auto& s : steps) {
    // A null path is the end of the walk, not a step, and splitting it would return false.
    ASSERT_NE(path, nullptr);
    PathNode node;
    ASSERT_TRUE(SplitPathNode(path, &node));
    EXPECT_STREQ(node.name, s.name);
    if (s.attr == nullptr) {
      EXPECT_EQ(node.attrName, nullptr);
      EXPECT_EQ(node.attrValue, nullptr);
    } else {
      EXPECT_STREQ(node.attrName, s.attr);
      EXPECT_STREQ(node.attrValue, s.value);
    }
    // The next round goes on behind the slash. After "Obj ID=9" there is no slash, so rest is null
    // and the walk is over.
    path = node.rest;
  }
  EXPECT_EQ(path, nullptr);
}

TEST(WBNodePathTest, StepShapes) {
  const struct {
    const char* path;
    const char* name;
    const char* attr;
    const char* value;
    const char* rest;
  } cases[] = {
      {"WBItem ID=7/Doc/Page Id=2", "WBItem", "ID", "7", "Doc/Page Id=2"},
      {"WBItem   ID=  12/x", "WBItem", "ID", "12", "x"},  // spaces before the attribute and after "="
      {"WBItem   ID=  7", "WBItem", "ID", "7", nullptr},
      {"Doc/", "Doc", nullptr, nullptr, ""},
      {"File Guid", "File", "Guid", nullptr, nullptr},
      {"WBSel", "WBSel", nullptr, nullptr, nullptr},
      {"WBItem ID =7", "WBItem", "ID ", "7", nullptr},    // a space before "=" stays in the name: no match
      {"WBItem ID=", "WBItem", "ID", nullptr, nullptr},   // empty value counts as absent
      {"WBItem ID", "WBItem", "ID", nullptr, nullptr},
      {"File Guid={a-b}/", "File", "Guid", "{a-b}", ""},
      {"/Doc", nullptr, nullptr, nullptr, "Doc"},
      {"", nullptr, nullptr, nullptr, nullptr},
  };
  // Null and "" must not pass for each other, since they are different results in the table.
  const auto same = [](const char* got, const char* want) {
    return want == nullptr ? got == nullptr : got != nullptr && std::string(got) == want;
  };
  for (const auto& c : cases) {
    std::string text = c.path;
    PathNode node;
    ASSERT_TRUE(SplitPathNode(text.data(), &node)) << c.path;
    EXPECT_TRUE(same(node.name, c.name)) << c.path;
    EXPECT_TRUE(same(node.attrName, c.attr)) << c.path;
    EXPECT_TRUE(same(node.attrValue, c.value)) << c.path;
    EXPECT_TRUE(same(node.rest, c.rest)) << c.path;
  }
  PathNode node;
  // Only the null pointer is refused in these tests; the empty string above returns true.
  EXPECT_FALSE(SplitPathNode(nullptr, &node));
}

}  // namespace
}  // namespace multiwhiteboard

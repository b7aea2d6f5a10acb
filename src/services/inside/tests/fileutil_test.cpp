// The whiteboard folder and its names: the braced GUID form made from the
// bridge's comma text, the plain-name rule that keeps engine-given names in
// the folder, and a folder that is found but never made by rootFolder.
#include <gtest/gtest.h>

#include <string>

#include "services/fileutil.h"
#include "services/wbcache.h"
#include "platform/userdefaults.h"
#include "testing/temphome.h"

namespace {

using services::FileUtil;

TEST(FileUtilGuid, BracedFormOfTheCommaText) {
  struct Case {
    const char* text;
    const char* braced;
  } cases[] = {
      {"0a1b2c3d,0e0f,1011,12,13,14,15,16,17,18,19", "{0a1b2c3d-0e0f-1011-1213-141516171819}"},
      {"0a1b2c3d,0e0f,1011,12,13,14,15,16,17,18", ""},  // ten fields
      {"", ""},
      {"a,b,c,d,e,f,g,h,i,j,k,l,m", "{a-b-c-de-fghijk}"},  // parts past the eleventh ignored
      {",,,,,,,,,,", "{----}"},
  };
  for (const auto& c : cases) EXPECT_EQ(FileUtil::formatGuidString(c.text), c.braced) << c.text;
}

TEST(FileUtilNames, OnlyPlainNamesBecomePaths) {
  struct Case {
    std::string name;
    bool plain;
  } cases[] = {
      {"page1.png", true},
      {"{0a1b2c3d-0e0f-1011-1213-141516171819}", true},
      {"..foo", true},
      {"", false},
      {".", false},
      {"..", false},
      {"../victim", false},
      {"/etc/passwd", false},
      {"a/b", false},
      {std::string("a\0b", 3), false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(FileUtil::isPlainName(c.name), c.plain) << c.name;
    EXPECT_EQ(FileUtil::childPath("/base", c.name).empty(), !c.plain) << c.name;
  }
  EXPECT_EQ(FileUtil::childPath("/base", "x.jpg"), "/base/x.jpg");
  EXPECT_EQ(FileUtil::childPath("", "x.jpg"), "");
}

TEST(FileUtilFolder, RootFolderIsFoundNotMade) {
  testing_support::TempHome home;
  platform::UserDefaults defaults(home.path() + "defaults.json");
  EXPECT_EQ(FileUtil::rootFolder(), "");
  EXPECT_FALSE(testing_support::PathExists(FileUtil::wbFolderPath()));
  services::WBCache cache(&defaults);
  const std::string made = cache.wbFolderName();
  EXPECT_EQ(made, home.path() + "caches/whiteboard");
  EXPECT_EQ(FileUtil::rootFolder(), made);
  // A file in the folder's place gives way to the folder.
  testing_support::RemoveTree(made);
  ASSERT_TRUE(testing_support::WriteFile(made, "not a folder"));
  EXPECT_EQ(FileUtil::rootFolder(), "");
  EXPECT_EQ(cache.wbFolderName(), made);
  EXPECT_EQ(FileUtil::rootFolder(), made);
}

}  // namespace

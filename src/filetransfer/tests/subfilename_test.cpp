/*
 * Checks the two guards on names of received sub-files. IsConfinedSubFileName judges the text
 * alone, without touching the disk, while SubFilePathHasLink looks at what exists below a folder.
 * Both tests run a table of cases, and each case is traced by name so that a failure tells which
 * one broke.
 */
#include "filetransfer/subfilename.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>

#include "testing/temphome.h"

namespace {

TEST(SubFileNameTest, OnlyRelativeNamesThatStayInTheirFolderPass) {
  // The longest name that passes; one more byte must be refused.
  const std::string longest(1040, 'n');
  struct {
    const char* what;
    std::string name;
    bool confined;
  } cases[] = {
      {"plain", "a.txt", true},
      {"sub-folders", "Docs/Sub/B.PDF", true},
      {"dots inside a level", "a..b/.hidden/x..", true},
      {"1040 bytes", longest, true},
      {"1041 bytes", longest + "n", false},
      {"empty", "", false},
      {"absolute", "/etc/passwd", false},
      {"parent", "..", false},
      {"parent first", "../x", false},
      {"parent inside", "a/../../x", false},
      {"parent last", "a/..", false},
      {"current level", "./a", false},
      {"empty level", "a//b", false},
      {"trailing slash", "a/", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    EXPECT_EQ(IsConfinedSubFileName(c.name.c_str()), c.confined);
  }
  EXPECT_FALSE(IsConfinedSubFileName(nullptr));
}

TEST(SubFileNameTest, ALinkOnTheWayOutOfTheFolderIsFound) {
  testing_support::TempHome home;
  const std::string folder = home.path() + "recv";
  ASSERT_EQ(mkdir(folder.c_str(), 0700), 0);
  ASSERT_EQ(mkdir((folder + "/real").c_str(), 0700), 0);
  ASSERT_EQ(mkdir((home.path() + "outside").c_str(), 0700), 0);
  ASSERT_EQ(symlink((home.path() + "outside").c_str(), (folder + "/out").c_str()), 0);
  // "outside/f" is never made, so a check that follows links would see nothing here; the link
  // itself has to be examined.
  ASSERT_EQ(symlink((home.path() + "outside/f").c_str(), (folder + "/real/f").c_str()), 0);

  struct {
    const char* name;
    bool link;
  } cases[] = {
      {"real/new.txt", false},      // existing real folder, file not there yet
      {"missing/a/b.txt", false},   // nothing exists yet
      {"out/x.txt", true},          // a folder level is a link
      {"real/f", true},             // the file itself is a dangling link
      {"out", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The folder is given without and then with a closing slash, and both forms must give the same
    // answer.
    EXPECT_EQ(SubFilePathHasLink(folder.c_str(), c.name), c.link);
    EXPECT_EQ(SubFilePathHasLink((folder + "/").c_str(), c.name), c.link);
  }
}

}  // namespace

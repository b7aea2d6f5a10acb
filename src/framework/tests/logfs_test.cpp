/*
 * Exercises the file system and date helpers used to store logs and clear out old ones: removing a
 * folder tree, listing subfolders, reading a date from a folder name, counting days since that
 * date, and creating folders and files with owner-only modes. The tests work on real files, each
 * in its own temporary home, whose path ends in a slash. The date tests pass "now" in as an
 * argument, so they do not depend on the clock. Two tests change state of the whole process, the
 * time zone and the umask, and put it back before they end.
 */
#include "framework/logfs.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "testing/temphome.h"
#include "testing/timeutil.h"

namespace {

// An assertion that fails here ends this helper and not the calling test; the path is printed to
// show which file it was.
void Touch(const std::string& path) { ASSERT_TRUE(testing_support::WriteFile(path, "x")) << path; }

// Local noon of a date, as the clean-up would see "now".
time_t LocalNoon(int y, int m, int d) { return testing_support::LocalTime(y, m, d, 12); }

// The tree holds a file at the top, one two levels down, and a link to a folder outside. The link
// itself has to go with the tree, while a removal that descended through it would delete keep.log.
TEST(LogFsTest, RemovesNestedTreeWithoutFollowingLinks) {
  testing_support::TempHome home;
  const std::string root = home.path() + "tree";
  const std::string outside = home.path() + "outside";
  ASSERT_EQ(mkdir(root.c_str(), 0777), 0);
  ASSERT_EQ(mkdir((root + "/a").c_str(), 0777), 0);
  ASSERT_EQ(mkdir((root + "/a/b").c_str(), 0777), 0);
  ASSERT_EQ(mkdir(outside.c_str(), 0777), 0);
  Touch(root + "/f.log");
  Touch(root + "/a/b/deep.log");
  Touch(outside + "/keep.log");
  ASSERT_EQ(symlink(outside.c_str(), (root + "/a/link").c_str()), 0);

  EXPECT_EQ(RemoveDirectoryTree(root.c_str()), 1);
  EXPECT_FALSE(testing_support::PathExists(root));
  // The linked folder and its content survive.
  EXPECT_TRUE(testing_support::PathExists(outside + "/keep.log"));
}

// A null or empty path answers 1, as there is nothing to remove, but a named folder that does not
// exist answers 0.
TEST(LogFsTest, RemoveAnswersForMissingAndEmptyPaths) {
  testing_support::TempHome home;
  EXPECT_EQ(RemoveDirectoryTree(nullptr), 1);
  EXPECT_EQ(RemoveDirectoryTree(""), 1);
  EXPECT_EQ(RemoveDirectoryTree((home.path() + "missing").c_str()), 0);
  const std::string empty = home.path() + "empty/";
  ASSERT_EQ(mkdir(empty.c_str(), 0777), 0);
  EXPECT_EQ(RemoveDirectoryTree(empty.c_str()), 1);  // trailing slash is fine
  EXPECT_FALSE(testing_support::PathExists(empty));
}

TEST(LogFsTest, ListsOnlyRealSubdirectories) {
  testing_support::TempHome home;
  const std::string dir = home.path() + "log/";
  ASSERT_EQ(mkdir(dir.c_str(), 0777), 0);
  ASSERT_EQ(mkdir((dir + "2026-01-02").c_str(), 0777), 0);
  ASSERT_EQ(mkdir((dir + "other").c_str(), 0777), 0);
  Touch(dir + "file.log");
  // The target is a real folder listed under its own name, so "linked" turning up would mean that
  // the link had been followed.
  ASSERT_EQ(symlink((dir + "other").c_str(), (dir + "linked").c_str()), 0);

  std::vector<std::string> names;
  ListSubdirectories(dir, &names);
  // Folders come back in no promised order, so they are sorted before comparing.
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"2026-01-02", "other"}));

  std::vector<std::string> none;
  ListSubdirectories(home.path() + "missing/", &none);
  EXPECT_TRUE(none.empty());
}

// The three numbers need no zero padding, and text after the day is ignored, so "2026-12-14-extra"
// still gives 14 December. All three parts must be there: "2026-12" is refused.
TEST(LogFsTest, ParsesDatedFolderNames) {
  struct Case {
    const char* name;
    bool ok;
    int y, m, d;
  } cases[] = {
      {"2026-12-14", true, 2026, 12, 14},
      {"2026-1-2", true, 2026, 1, 2},
      {"2026-12-14-extra", true, 2026, 12, 14},
      {"20261214", false, 0, 0, 0},
      {"log", false, 0, 0, 0},
      {"2026-12", false, 0, 0, 0},
      {"", false, 0, 0, 0},
  };
  for (const Case& c : cases) {
    int y = 0, m = 0, d = 0;
    EXPECT_EQ(ParseDatedFolderName(c.name, &y, &m, &d), c.ok) << c.name;
    // The output values are checked after success only; what a refused name leaves in them is not
    // tested.
    if (c.ok) {
      EXPECT_EQ(y, c.y) << c.name;
      EXPECT_EQ(m, c.m) << c.name;
      EXPECT_EQ(d, c.d) << c.name;
    }
  }
  int y, m, d;
  EXPECT_FALSE(ParseDatedFolderName(nullptr, &y, &m, &d));
}

TEST(LogFsTest, CountsWholeLocalDays) {
  const time_t now = LocalNoon(2026, 3, 10);
  EXPECT_EQ(DaysSinceLocalDate(2026, 3, 10, now), 0);
  EXPECT_EQ(DaysSinceLocalDate(2026, 3, 9, now), 1);
  // 20 days are left in February after the 8th, and 10 more in March make 30.
  EXPECT_EQ(DaysSinceLocalDate(2026, 2, 8, now), 30);  // across a month end
  EXPECT_EQ(DaysSinceLocalDate(2025, 3, 10, now), 365);
  // A date in the future gives a negative count, not 0.
  EXPECT_EQ(DaysSinceLocalDate(2026, 3, 11, now), -1);
  // Just after midnight already counts the new day.
  EXPECT_EQ(DaysSinceLocalDate(2026, 3, 9, testing_support::LocalTime(2026, 3, 10, 0, 1)), 1);
}

// A day with a summer-time change is still one whole day.
TEST(LogFsTest, SummerTimeChangeKeepsWholeDays) {
  // The value is copied into a string because the pointer from getenv may not stay valid once
  // setenv changes the variable.
  const char* previous = getenv("TZ");
  const std::string saved = previous ? previous : "";
  setenv("TZ", "CET-1CEST,M3.5.0,M10.5.0/3", 1);
  // Makes the C library take up the new zone before local times are worked out.
  tzset();
  // Clocks go forward on 2026-03-29 and back on 2026-10-25.
  EXPECT_EQ(DaysSinceLocalDate(2026, 3, 28, LocalNoon(2026, 3, 30)), 2);
  // Noon less 12 hours is midnight on the 30th. The 29th lasted 23 hours, so dividing the elapsed
  // seconds by 86400 would give 0 and not 1.
  EXPECT_EQ(DaysSinceLocalDate(2026, 3, 29, LocalNoon(2026, 3, 30) - 12 * 3600), 1);
  EXPECT_EQ(DaysSinceLocalDate(2026, 10, 25, LocalNoon(2026, 10, 26) - 12 * 3600), 1);
  // 23:59:59 on a day of 25 hours is 24 hours, 59 minutes and 59 seconds after its midnight. Plain
  // division would give 1, but it is still the same day.
  EXPECT_EQ(DaysSinceLocalDate(2026, 10, 25, LocalNoon(2026, 10, 25) + 11 * 3600 + 3599), 0);
  if (previous) {
    setenv("TZ", saved.c_str(), 1);
  } else {
    unsetenv("TZ");
  }
  tzset();
}

// Log folders and files are created for their owner only, even under umask 0;
// a folder that is already there keeps its mode.
TEST(LogFsTest, PrivateFoldersAndFilesAreTheOwnersOnly) {
  testing_support::TempHome home;
  const std::string existing = home.path() + "shared";
  ASSERT_EQ(0, mkdir(existing.c_str(), 0755));
  // With no mask in force, the modes found below are those the functions asked for themselves.
  const mode_t before = umask(0);
  const bool made = MakePrivateFolder(home.path() + "log");
  const bool again = MakePrivateFolder(home.path() + "log");
  const bool kept = MakePrivateFolder(existing);
  FILE* file = OpenPrivateLogFile(home.path() + "log/a.log");
  // Put back before the first assertion, so a failure cannot leave the rest of the process running
  // with umask 0.
  umask(before);
  EXPECT_TRUE(made);
  EXPECT_TRUE(again);
  EXPECT_TRUE(kept);
  ASSERT_NE(nullptr, file);
  fputs("x\n", file);
  fclose(file);
  struct stat st;
  ASSERT_EQ(0, stat((home.path() + "log").c_str(), &st));
  // The mask drops the file type bits and leaves the permission bits, with setuid, setgid and
  // sticky.
  EXPECT_EQ(0700u, st.st_mode & 07777);
  ASSERT_EQ(0, stat((home.path() + "log/a.log").c_str(), &st));
  EXPECT_EQ(0600u, st.st_mode & 07777);
  ASSERT_EQ(0, stat(existing.c_str(), &st));
  EXPECT_EQ(0755u, st.st_mode & 07777);
  // Appending keeps what is there.
  file = OpenPrivateLogFile(home.path() + "log/a.log");
  ASSERT_NE(nullptr, file);
  fputs("y\n", file);
  fclose(file);
  EXPECT_EQ("x\ny\n", testing_support::ReadFile(home.path() + "log/a.log"));
  // A folder cannot stand where a file is, nor under one.
  EXPECT_FALSE(MakePrivateFolder(home.path() + "log/a.log"));
  EXPECT_FALSE(MakePrivateFolder(home.path() + "log/a.log/sub"));
  EXPECT_EQ(nullptr, OpenPrivateLogFile(home.path() + "log/a.log/sub.log"));
}

}  // namespace

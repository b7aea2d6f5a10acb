// The documents folder: where it is, that it is the user's own, and what is
// wrong with it when it cannot be used.
#include "platform/documents.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <string>

#include "testing/temphome.h"

namespace {

// Points KORVANA_HOME elsewhere for one scope.
class HomeVariable {
 public:
  explicit HomeVariable(const std::string& value) {
    const char* old = std::getenv("KORVANA_HOME");
    had_ = old != nullptr;
    if (had_) old_ = old;
    setenv("KORVANA_HOME", value.c_str(), 1);
  }
  ~HomeVariable() {
    if (had_) {
      setenv("KORVANA_HOME", old_.c_str(), 1);
    } else {
      unsetenv("KORVANA_HOME");
    }
  }

 private:
  bool had_ = false;
  std::string old_;
};

mode_t ModeOf(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

TEST(DocumentsFolder, MissingFoldersAreCreatedForTheOwnerOnly) {
  testing_support::TempHome home;
  const std::string wanted = home.path() + "a/b/korvana";
  HomeVariable variable(wanted);
  const mode_t before = umask(0);
  const std::string folder = platform::DocumentsFolder();
  umask(before);
  EXPECT_EQ(wanted + "/", folder);
  for (const std::string& path : {home.path() + "a", home.path() + "a/b", wanted}) {
    SCOPED_TRACE(path);
    EXPECT_EQ(0700u, ModeOf(path));
  }
  EXPECT_EQ("", platform::DocumentsFolderProblem(folder));
}

TEST(DocumentsFolder, AFolderThatCannotBeUsedIsNamedAsAProblem) {
  testing_support::TempHome home;
  ASSERT_TRUE(testing_support::WriteFile(home.path() + "file", "x"));
  struct Case {
    std::string home;
    const char* problem;
  } cases[] = {
      // Tests run as root, whom mode bits do not stop: a folder under a
      // regular file cannot be made by anyone.
      {home.path() + "file/korvana", "cannot create it"},
      {home.path() + "file", "it is not a folder"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.home);
    HomeVariable variable(c.home);
    const std::string folder = platform::DocumentsFolder();
    const std::string problem = platform::DocumentsFolderProblem(folder);
    EXPECT_EQ(0u, problem.rfind(c.problem, 0)) << problem;
  }
}

// Each source of the caches folder, in the order it wins; the folder and its
// scratch folder are made for the owner only.
TEST(CachesFolder, FollowsTheHomeVariableThenTheCacheHome) {
  testing_support::TempHome home;
  struct Case {
    const char* korvanaHome;
    const char* xdgCacheHome;
    std::string expected;
  };
  const std::string own = home.path() + "own";
  const std::string xdg = home.path() + "xdg";
  const Case cases[] = {
      {own.c_str(), xdg.c_str(), own + "/caches/"},
      {nullptr, xdg.c_str(), xdg + "/korvana/"},
  };
  const char* oldXdg = std::getenv("XDG_CACHE_HOME");
  const std::string keptXdg = oldXdg ? oldXdg : "";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    HomeVariable variable(c.korvanaHome ? c.korvanaHome : "");
    if (!c.korvanaHome) unsetenv("KORVANA_HOME");
    setenv("XDG_CACHE_HOME", c.xdgCacheHome, 1);
    EXPECT_EQ(c.expected, platform::CachesFolder());
    EXPECT_EQ(c.expected + "tmp/", platform::TemporaryFolder());
    EXPECT_EQ(0700u, ModeOf(c.expected));
    EXPECT_EQ(0700u, ModeOf(c.expected + "tmp"));
  }
  if (oldXdg) {
    setenv("XDG_CACHE_HOME", keptXdg.c_str(), 1);
  } else {
    unsetenv("XDG_CACHE_HOME");
  }
}

}  // namespace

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

}  // namespace

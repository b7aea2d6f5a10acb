// The launch log: its name, the redirected streams and the 7 kept files.
#include "shell/app/logredirect.h"

#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

#include "testing/temphome.h"

namespace {

// Sets the process's time zone for one scope and puts the old one back on destruction. The
// environment and the C library's zone data are shared by the whole process, so at most one should
// be alive at a time. The tzset() after each change makes later local-time conversions see the new
// TZ.
class AppLogTimeZone {
 public:
  explicit AppLogTimeZone(const char* tz) {
    // The value is copied because setenv may invalidate the pointer getenv returned. An empty
    // previous_ means TZ was not set, which the destructor restores with unsetenv rather than an
    // empty string.
    if (const char* old = std::getenv("TZ")) previous_ = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~AppLogTimeZone() {
    if (previous_)
      setenv("TZ", previous_->c_str(), 1);
    else
      unsetenv("TZ");
    tzset();
  }

 private:
  std::optional<std::string> previous_;
};

TEST(AppLaunchLog, NamedByTheLocalTimeShownAsGMT) {
  const std::time_t t = 1714571110;  // 2024-05-01 13:45:10 UTC
  struct Case {
    const char* tz;
    const char* name;
  };
  // A POSIX zone string counts hours west of Greenwich as positive, so XST-2 is two hours ahead:
  // 13:45 UTC is named 15:45. The suffix stays +0000 whatever the offset.
  const Case cases[] = {{"UTC0", "2024-05-01 13:45:10 +0000.log"},
                        {"XST-2", "2024-05-01 15:45:10 +0000.log"},
                        {"XST5", "2024-05-01 08:45:10 +0000.log"}};
  for (const Case& c : cases) {
    AppLogTimeZone tz(c.tz);
    EXPECT_EQ(shell::app::LaunchLogFileName(t), c.name) << c.tz;
    EXPECT_TRUE(shell::app::IsLaunchLogFileName(c.name));
  }
  EXPECT_FALSE(shell::app::IsLaunchLogFileName("notes.log"));
  EXPECT_FALSE(shell::app::IsLaunchLogFileName("2024-05-01 13:45:10 +0000.txt"));
}

TEST(AppLaunchLog, StreamsGoToTheFileAndTheSevenNewestStay) {
  testing_support::TempHome home;
  const std::string folder = home.path();
  for (int day = 1; day <= 9; ++day) {
    char name[64];
    std::snprintf(name, sizeof name, "2020-01-%02d 10:00:00 +0000.log", day);
    testing_support::WriteFile(folder + name, "old");
  }
  testing_support::WriteFile(folder + "other.log", "not a launch log");

  // The redirection replaces descriptors 1 and 2, so duplicates are kept to restore them.
  const int savedOut = dup(STDOUT_FILENO), savedErr = dup(STDERR_FILENO);
  std::string error;
  const std::string path = shell::app::RedirectLogToDocumentFolder(folder, 1714571110, &error);
  std::fprintf(stderr, "to-stderr\n");
  std::fprintf(stdout, "to-stdout\n");
  // Output still buffered when the descriptors are switched back would go to the original streams
  // and be absent from the file.
  std::fflush(stdout);
  std::fflush(stderr);
  dup2(savedOut, STDOUT_FILENO);
  dup2(savedErr, STDERR_FILENO);
  close(savedOut);
  close(savedErr);

  // Asserted only after the streams are restored, so an early return cannot leave later tests
  // writing to the log.
  ASSERT_FALSE(path.empty()) << error;
  const std::string text = testing_support::ReadFile(path);
  EXPECT_NE(text.find("to-stderr"), std::string::npos);
  EXPECT_NE(text.find("to-stdout"), std::string::npos);
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  std::set<std::string> left;
  for (const auto& e : std::filesystem::directory_iterator(folder)) {
    const std::string name = e.path().filename().string();
    if (name.size() > 4 && name.substr(name.size() - 4) == ".log") left.insert(name);
  }
  // Nine old logs and the new one make ten; keeping seven drops days 1 to 3. other.log does not
  // match the name pattern, so it is neither counted nor removed.
  std::set<std::string> expected = {"other.log"};
  for (int day = 4; day <= 9; ++day) {
    char name[64];
    std::snprintf(name, sizeof name, "2020-01-%02d 10:00:00 +0000.log", day);
    expected.insert(name);
  }
  expected.insert(path.substr(folder.size()));
  EXPECT_EQ(left, expected);
}

TEST(AppLaunchLog, AnUnwritableFolderLeavesTheStreams) {
  std::string error;
  EXPECT_EQ(shell::app::RedirectLogToDocumentFolder("/nonexistent-folder/", 0, &error), "");
  EXPECT_FALSE(error.empty());
}

}  // namespace

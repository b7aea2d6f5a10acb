// The app log's loggers: the level mask, the logger set SetLevel builds, the
// folder and its seven files, a queue that blocks rather than drops, and
// lines written just before a normal exit.
#include "diaglog/logmanager.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "analytics/archives.h"
#include "testing/temphome.h"

namespace {

namespace fs = std::filesystem;
using diaglog::LogManager;
using testing_support::TempHome;

// Every line of the app log files in folder, in no particular order.
std::string AppLogText(const std::string& folder) {
  std::string text;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error))
    if (entry.is_regular_file()) text += testing_support::ReadFile(entry.path().string());
  return text;
}

std::size_t AppLogCountOf(const std::string& text, const std::string& what) {
  std::size_t count = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + what.size())) ++count;
  return count;
}

std::size_t AppLogFileCount(const std::string& folder) {
  std::size_t n = 0;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error))
    if (entry.is_regular_file()) ++n;
  return n;
}

// Each test starts and ends without loggers and with the initial mask.
class AppLogManager : public ::testing::Test {
 protected:
  void SetUp() override { LogManager::Shutdown(); }
  void TearDown() override {
    LogManager::Shutdown();
    LogManager::SetMaxFileBytes(0);
    // The mask back to its initial value, without loggers.
    LogManager::SetLevel(diaglog::kInitialLogLevel);
    LogManager::Shutdown();
  }
  std::string AppFolder() const { return home_.path() + "log/" + diaglog::kFileLoggerFolder; }
  TempHome home_;
};

TEST_F(AppLogManager, SetLevelTwiceLeavesOneFileAndOneSystemLogLogger) {
  LogManager::AddConsoleLogger(31);
  LogManager::SetLevel(7);
  LogManager::SetLevel(15);
  EXPECT_EQ((std::vector<std::string>{diaglog::kFileLoggerName, diaglog::kSystemLogLoggerName}),
            LogManager::InstalledLoggers());
  EXPECT_EQ(15u, LogManager::Level());
}

TEST_F(AppLogManager, InitialMaskWritesInfoAndDropsVerboseAndDebug) {
  EXPECT_EQ(7u, LogManager::Level());
  LogManager::SetLevel(diaglog::kInitialLogLevel);
  KV_APP_LOG_ERROR("an error %d", 1);
  KV_APP_LOG_WARN("a warning %d", 2);
  KV_APP_LOG_INFO("an info line %d", 3);
  KV_APP_LOG_DEBUG("a debug line %d", 4);
  KV_APP_LOG_VERBOSE("a verbose line %d", 5);
  LogManager::Flush();
  const std::string text = AppLogText(AppFolder());
  EXPECT_NE(std::string::npos, text.find("[ERROR] > [logmanager_test.cpp "));
  EXPECT_NE(std::string::npos, text.find("]:\nan error 1\n"));
  EXPECT_NE(std::string::npos, text.find("[WARN]  > [logmanager_test.cpp "));
  EXPECT_NE(std::string::npos, text.find("]:\nan info line 3\n"));
  EXPECT_EQ(std::string::npos, text.find("a debug line")) << text;
  EXPECT_EQ(std::string::npos, text.find("a verbose line")) << text;

  // The mask decides, not the flag's rank: verbose alone.
  LogManager::SetLevel(diaglog::kLogFlagVerbose);
  KV_APP_LOG_INFO("second info");
  KV_APP_LOG_VERBOSE("second verbose");
  LogManager::Flush();
  const std::string after = AppLogText(AppFolder());
  EXPECT_EQ(std::string::npos, after.find("second info"));
  EXPECT_NE(std::string::npos, after.find("[VBOSE] > [logmanager_test.cpp "));
  EXPECT_NE(std::string::npos, after.find("]:\nsecond verbose\n"));
}

TEST_F(AppLogManager, TheAnalyticsKitsLinesJoinTheAppLogAsWarnings) {
  LogManager::SetLevel(diaglog::kInitialLogLevel);
  analytics::AnalyticsLog("analytics: archive \"%s\" full", "eventArray");
  LogManager::Flush();
  const std::string text = AppLogText(AppFolder());
  EXPECT_NE(std::string::npos, text.find("[WARN]  > [analytics AnalyticsLog][line 0]")) << text;
  EXPECT_NE(std::string::npos, text.find("]:\nanalytics: archive \"eventArray\" full\n")) << text;
  // Without warnings in the mask the kit's lines are dropped too.
  LogManager::SetLevel(diaglog::kLogFlagError);
  analytics::AnalyticsLog("masked kit line");
  LogManager::Flush();
  EXPECT_EQ(std::string::npos, AppLogText(AppFolder()).find("masked kit line"));
}

TEST_F(AppLogManager, ArgumentsAreNotEvaluatedForAMaskedFlag) {
  LogManager::SetLevel(diaglog::kInitialLogLevel);
  int evaluated = 0;
  KV_APP_LOG_DEBUG("%d", ++evaluated);
  EXPECT_EQ(0, evaluated);
  KV_APP_LOG_INFO("%d", ++evaluated);
  EXPECT_EQ(1, evaluated);
}

TEST_F(AppLogManager, FoldersAreMadeOnAFreshDevice) {
  ASSERT_FALSE(testing_support::PathExists(home_.path() + "log"));
  LogManager::SetLevel(7);
  KV_APP_LOG_INFO("fresh device");
  LogManager::Flush();
  struct stat st {};
  ASSERT_EQ(0, ::stat(AppFolder().c_str(), &st));
  EXPECT_TRUE(S_ISDIR(st.st_mode));
  EXPECT_EQ(0700u, st.st_mode & 0777);
  EXPECT_NE(std::string::npos, AppLogText(AppFolder()).find("fresh device"));
  // The log files are the owner's only.
  for (const auto& entry : fs::directory_iterator(AppFolder())) {
    ASSERT_EQ(0, ::stat(entry.path().c_str(), &st));
    EXPECT_EQ(0600u, st.st_mode & 0777) << entry.path();
  }
  EXPECT_EQ(home_.path() + "log/NSLog", LogManager::CreateLogDir("", 0));
}

TEST_F(AppLogManager, WithoutItsOwnFolderTheFileLoggerWritesIntoLog) {
  fs::create_directories(home_.path() + "log");
  ASSERT_TRUE(testing_support::WriteFile(home_.path() + "log/" + diaglog::kFileLoggerFolder, "not a folder"));
  EXPECT_EQ(home_.path() + "log", LogManager::CreateLogDir("/log", 1));
  LogManager::SetLevel(7);
  KV_APP_LOG_INFO("into the log folder");
  LogManager::Flush();
  EXPECT_NE(std::string::npos, AppLogText(home_.path() + "log").find("into the log folder"));
}

TEST_F(AppLogManager, WithoutALogFolderOnlyTheSystemLogLoggerIsInstalled) {
  ASSERT_TRUE(testing_support::WriteFile(home_.path() + "log", "not a folder"));
  EXPECT_FALSE(LogManager::CreateLogDir("/log", 1).has_value());
  LogManager::SetLevel(7);
  EXPECT_EQ(std::vector<std::string>{diaglog::kSystemLogLoggerName}, LogManager::InstalledLoggers());
  // Logging goes on.
  KV_APP_LOG_INFO("nowhere to write");
  LogManager::Flush();
}

TEST_F(AppLogManager, KeepsSevenFiles) {
  LogManager::SetMaxFileBytes(4096);
  LogManager::SetLevel(7);
  const std::string filler(200, 'x');
  for (int n = 0; n < 2000; ++n) KV_APP_LOG_INFO("line %d %s", n, filler.c_str());
  LogManager::Flush();
  EXPECT_EQ(diaglog::kLogFileCount, AppLogFileCount(AppFolder()));
  // The newest line is kept.
  EXPECT_NE(std::string::npos, AppLogText(AppFolder()).find("line 1999 "));
}

// More lines than the queue holds, from several threads at once: a full
// queue makes writers wait, so none is lost.
TEST_F(AppLogManager, AFullQueueLosesNoLine) {
  LogManager::SetLevel(7);
  constexpr int kThreads = 4;
  constexpr int kLines = 5000;
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t)
    writers.emplace_back([t] {
      for (int n = 0; n < kLines; ++n) KV_APP_LOG_INFO("queued %d/%d", t, n);
    });
  for (std::thread& w : writers) w.join();
  LogManager::Flush();
  const std::string text = AppLogText(AppFolder());
  EXPECT_EQ(static_cast<std::size_t>(kThreads * kLines), AppLogCountOf(text, "]:\nqueued "));
  EXPECT_NE(std::string::npos, text.find("queued 3/4999\n"));
}

TEST_F(AppLogManager, LinesWrittenJustBeforeANormalExitAreInTheFile) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const std::string folder = AppFolder();
  // The child runs this test from its start, with a home of its own: it
  // writes into this one instead (the variable it inherits is not
  // overwritten) and removes its own.
  ::setenv("KORVANA_EXIT_TEST_HOME", home_.path().c_str(), 0);
  EXPECT_EXIT(
      {
        testing_support::RemoveTree(home_.path());
        ::setenv("KORVANA_HOME", std::getenv("KORVANA_EXIT_TEST_HOME"), 1);
        LogManager::SetLevel(7);
        for (int n = 0; n < 20000; ++n) KV_APP_LOG_INFO("before exit %d", n);
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "");
  ::unsetenv("KORVANA_EXIT_TEST_HOME");
  const std::string text = AppLogText(folder);
  EXPECT_EQ(20000u, AppLogCountOf(text, "]:\nbefore exit "));
  EXPECT_NE(std::string::npos, text.find("before exit 19999\n"));
}

// A process whose first call adds the console logger ends as cleanly as one
// that set its level first (no fixture: the child must start from nothing).
TEST(AppLogExit, AConsoleLoggerAloneEndsCleanlyAtExit) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_EXIT(
      {
        LogManager::AddConsoleLogger(7);
        KV_APP_LOG_INFO("console before exit");
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "console before exit");
}

}  // namespace

// App text into the engine's log: nothing but the debug print before the
// conference core runs, and while it runs the text, "%" and all, as one line
// of the engine's log files.
#include "diaglog/logadaptor.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "bridge/confdatacontaineradaptor.h"
#include "bridge/corelog.h"
#include "bridge/logfiles.h"
#include "testing/temphome.h"

namespace {

namespace fs = std::filesystem;

// The plain text of every engine log file under folder.
std::string EngineLogText(const std::string& folder) {
  std::string all;
  std::error_code error;
  for (fs::recursive_directory_iterator it(folder, error), end; it != end; it.increment(error)) {
    if (error) break;
    if (!it->is_regular_file()) continue;
    std::string text;
    std::string problem;
    if (bridge::ReadLogFileText(it->path().string(), &text, &problem)) all += text;
  }
  return all;
}

// Whether a line of the engine's log (after its "file line] " head) is
// exactly text.
bool HasEngineLine(const std::string& logged, const std::string& text) {
  const std::string head = "] " + text;
  for (std::size_t at = logged.find(head); at != std::string::npos; at = logged.find(head, at + 1)) {
    const std::size_t end = at + head.size();
    if (end < logged.size() && (logged[end] == '\r' || logged[end] == '\n')) return true;
  }
  return false;
}

TEST(AppLogAdaptor, BeforeTheCoreRunsOnlyTheDebugPrintIsMade) {
  ASSERT_FALSE(bridge::CoreLogAvailable());
  ::testing::internal::CaptureStderr();
  EXPECT_FALSE(diaglog::LogAdaptor::Log("no core yet 100%"));
  EXPECT_FALSE(diaglog::LogAdaptor::LogWithFormat("no core %s", "either"));
  const std::string printed = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(std::string::npos, printed.find("> Print: QvLog:no core yet 100%\n"));
  EXPECT_NE(std::string::npos, printed.find("> Print: QvLogWithFormat:no core either\n"));
}

TEST(AppLogAdaptor, TextWithPercentReachesTheEngineLogUnchanged) {
  testing_support::TempHome home;
  bridge::ConfDataContainerAdaptor* core = bridge::ConfDataContainerAdaptor::getInstance();
  core->str_localDirPath = home.path();
  ASSERT_TRUE(core->initDataContainer());
  ASSERT_TRUE(core->lastStart().engineStarted);
  ASSERT_TRUE(bridge::CoreLogAvailable());
  const std::string text = "upload 100% done: %s %d %n %% {}";
  EXPECT_TRUE(diaglog::LogAdaptor::Log(text));
  EXPECT_TRUE(diaglog::LogAdaptor::LogWithFormat("formatted %d%% of %s", 42, "%s files"));
  // Releasing the core writes out and closes its log files.
  core->releaseDataContainer();
  EXPECT_FALSE(bridge::CoreLogAvailable());
  const std::string logged = EngineLogText(home.path() + "log");
  EXPECT_TRUE(HasEngineLine(logged, text)) << logged.substr(0, 4000);
  EXPECT_TRUE(HasEngineLine(logged, "formatted 42% of %s files"));
}

}  // namespace

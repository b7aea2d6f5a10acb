// The crash reporter in a child process, and the crash upload against a
// real FTP server.
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "diaglog/ftpuploader.h"
#include "platform/mainloop.h"
#include "platform/userdefaults.h"
#include "pureftpd/pureftpd.h"
#include "shell/app/crashreporter.h"
#include "shell/app/crashupload.h"
#include "testing/temphome.h"

namespace {

using shell::app::CrashUpload;
using testing_support::ReadFile;
using testing_support::WriteFile;

// Runs fn in a child process; answers its wait status.
int AppCrashRunChild(const std::function<void()>& fn) {
  // The child works on a copy of the test's memory, so the handlers it installs and the crash
  // itself leave the test process untouched. A gtest failure noted in the child would be lost with
  // it, so the child can report only through its exit code or signal.
  const pid_t pid = fork();
  if (pid == 0) {
    fn();
    // _exit skips destructors and exit handlers. The child holds copies of the parent's objects,
    // and their cleanup belongs to the parent alone.
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return status;
}

TEST(AppCrashReporter, AnAbortWritesADumpAndStillEndsByTheSignal) {
  testing_support::TempHome home;
  const std::string folder = home.path() + "dumps/";
  const int status = AppCrashRunChild([&] {
    std::string error;
    // Exit code 3 marks a failed Start: WIFSIGNALED is then false, and the assertion prints the
    // raw wait status, 768 on Linux (3 << 8).
    if (!shell::app::CrashReporter::Start(folder, &error)) _exit(3);
    std::abort();
  });
  ASSERT_TRUE(WIFSIGNALED(status)) << status;
  // The reporter must not swallow the signal: after the dump is written the process still dies of
  // SIGABRT, as its parent expects.
  EXPECT_EQ(WTERMSIG(status), SIGABRT);
  const auto dumps = shell::app::CrashDir(folder);
  ASSERT_TRUE(dumps);
  ASSERT_EQ(dumps->size(), 1u);
  const std::string text = ReadFile(dumps->front());
  EXPECT_NE(text.find("signal: 6 (SIGABRT)"), std::string::npos) << text;
  EXPECT_NE(text.find("stack:\n"), std::string::npos) << text;
  // The heading "stack:\n" is 7 characters long, so the text must go on for at least one byte
  // after it. The check before it has to come first: with the heading absent, npos + 7 wraps round
  // to 6.
  EXPECT_GT(text.size(), text.find("stack:\n") + 7) << "no frames";
  struct stat st {};
  ASSERT_EQ(stat(dumps->front().c_str(), &st), 0);
  // The mask drops the file type bits; what is left lets only the owner read and write the dump.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
}

TEST(AppCrashReporter, AFaultWritesADump) {
  testing_support::TempHome home;
  const std::string folder = home.path() + "dumps/";
  const int status = AppCrashRunChild([&] {
    std::string error;
    if (!shell::app::CrashReporter::Start(folder, &error)) _exit(3);
    // Should the handler return and the process live on, the next line exits with 0, which is the
    // one ending the parent rejects. An exit with 3 gets past that check but leaves no dump for
    // the later ones.
    raise(SIGSEGV);
    _exit(0);
  });
  EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  const auto dumps = shell::app::CrashDir(folder);
  ASSERT_TRUE(dumps);
  ASSERT_EQ(dumps->size(), 1u);
  EXPECT_NE(ReadFile(dumps->front()).find("(SIGSEGV)"), std::string::npos);
}

TEST(AppCrashReporter, StopPutsThePreviousHandlersBack) {
  struct sigaction before {}, during {}, after {};
  // With a null new action sigaction only reads the current one. This test starts the reporter in
  // the test process itself, so Stop also gives later tests their old SIGABRT handling back.
  sigaction(SIGABRT, nullptr, &before);
  testing_support::TempHome home;
  std::string error;
  ASSERT_TRUE(shell::app::CrashReporter::Start(home.path() + "dumps/", &error)) << error;
  sigaction(SIGABRT, nullptr, &during);
  EXPECT_NE(during.sa_sigaction, before.sa_sigaction);
  EXPECT_TRUE(shell::app::CrashReporter::Running());
  shell::app::CrashReporter::Stop();
  sigaction(SIGABRT, nullptr, &after);
  EXPECT_EQ(after.sa_handler, before.sa_handler);
  EXPECT_FALSE(shell::app::CrashReporter::Running());
  // A relative folder is refused, and the reason is put into error.
  EXPECT_FALSE(shell::app::CrashReporter::Start("relative/", &error));
  EXPECT_FALSE(error.empty());
}

TEST(AppCrashReporter, CrashDirListsOnlyRegularFiles) {
  testing_support::TempHome home;
  const std::string folder = home.path() + "d/";
  // The folder has not been created yet: that counts as an empty list, while an empty path gives
  // no list at all.
  EXPECT_EQ(shell::app::CrashDir(folder), std::vector<std::string>{});
  EXPECT_FALSE(shell::app::CrashDir("").has_value());
  std::filesystem::create_directories(folder + "sub");
  WriteFile(folder + "b.txt", "b");
  WriteFile(folder + "a.txt", "a");
  std::filesystem::create_symlink(folder + "a.txt", folder + "link");
  // The files were written b first, yet come back in name order. The link points to a regular file
  // and is still left out, so entries are judged without following links.
  EXPECT_EQ(shell::app::CrashDir(folder), (std::vector<std::string>{folder + "a.txt", folder + "b.txt"}));
}

// Keeps what the upload tells the agent. Tests reset crashText to play a launch for which no crash
// log is known.
class AppCrashFakeAgent : public shell::app::CrashAgent {
 public:
  void setCustomCrashInfo(const std::string& name, const std::string& reason, const std::string& stack) override {
    records.push_back(name + "|" + reason + "|" + stack);
  }
  std::optional<std::string> lastCrashLog() override { return crashText; }
  void setLastCrashDownLink(const std::optional<std::string>& l) override { link = l; }
  void postCrashInfoToAnalyze() override { ++posts; }

  std::vector<std::string> records;
  std::optional<std::string> crashText = "exception:crash A";
  // Starts with a value, so that a link left alone can be told from one that was cleared or
  // replaced.
  std::optional<std::string> link = "old";
  int posts = 0;
};

// Runs the upload with real defaults, main loop and uploader; only the agent is a fake. Calling
// Run twice in a test plays two launches, since defaults, dumps and agent carry over.
class AppCrashUploadTest : public ::testing::Test {
 protected:
  AppCrashUploadTest() : defaults(home.path() + "defaults.json"), uploader(&loop) {
    dumps = home.path() + "caches/CrashReporter/";
    std::filesystem::create_directories(dumps);
  }

  shell::app::CrashUploadSettings Settings(const std::string& host) {
    shell::app::CrashUploadSettings s;
    s.documents = home.path();
    s.dumpFolder = dumps;
    s.server.host = host;
    s.server.password = "qwertyuiopa";
    s.server.timeLimitMs = 20000;
    s.createLogPackage = [this] {
      std::filesystem::create_directories(home.path() + "logDoc");
      WriteFile(home.path() + "logDoc/Report.xml", "<root/>");
    };
    // Fixed digits and a fixed clock make the zip's name predictable; ZipName builds the same name
    // by itself.
    s.randomDigits = [](int n) { return std::string(static_cast<size_t>(n), '7'); };
    s.now = [] { return std::time_t{1714571110}; };
    return s;
  }

  // The upload is a local object and reports through a callback, so the loop is pumped here until
  // the outcome is in. On a timeout the fallback value is returned, but the failed expectation has
  // already marked the test.
  CrashUpload::Outcome Run(const std::string& host) {
    CrashUpload upload(agent, defaults, uploader, loop, Settings(host));
    std::optional<CrashUpload::Outcome> outcome;
    upload.onFinished = [&](CrashUpload::Outcome o) { outcome = o; };
    upload.start();
    EXPECT_FALSE(outcome.has_value()) << "start returns before the work";
    EXPECT_TRUE(loop.RunUntil([&] { return outcome.has_value(); }, 60000));
    return outcome.value_or(CrashUpload::Outcome::kNothingToSend);
  }

  // The time is written in the local zone. In UTC the name is 2024-05-01-13-45-10-{77777777}.zip.
  std::string ZipName() const {
    std::tm local{};
    const std::time_t t = 1714571110;
    localtime_r(&t, &local);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d-%H-%M-%S", &local);
    return std::string(text) + "-{77777777}.zip";
  }

  // Members are built in this order: defaults needs the path of home, and uploader needs loop.
  testing_support::TempHome home;
  platform::UserDefaults defaults;
  platform::MainLoop loop;
  diaglog::FtpUploader uploader;
  AppCrashFakeAgent agent;
  std::string dumps;
};

TEST_F(AppCrashUploadTest, NoDumpsEndsSilently) {
  EXPECT_EQ(Run("127.0.0.1:1"), CrashUpload::Outcome::kNothingToSend);
  EXPECT_TRUE(agent.records.empty());
}

TEST_F(AppCrashUploadTest, NoCrashTextKeepsTheDumps) {
  WriteFile(dumps + "crash-1.txt", "dump one");
  agent.crashText.reset();
  EXPECT_EQ(Run("127.0.0.1:1"), CrashUpload::Outcome::kNothingToSend);
  // The custom crash info is set even though the upload then stops for want of a crash text.
  EXPECT_EQ(agent.records.size(), 1u);
  EXPECT_TRUE(testing_support::PathExists(dumps + "crash-1.txt"));
  EXPECT_EQ(agent.link, "old");
}

TEST_F(AppCrashUploadTest, APackageReachesTheServerOnceAndTheDumpsGo) {
  testing_support::PureFtpd server;
  ASSERT_TRUE(server.StartAndGreet());
  WriteFile(dumps + "crash-1.txt", "dump one");
  WriteFile(dumps + "crash-2.txt", "dump two");
  EXPECT_EQ(Run(server.HostPort()), CrashUpload::Outcome::kUploaded);

  ASSERT_EQ(agent.records.size(), 1u);
  EXPECT_EQ(agent.records[0], "Exception found by the crash reporter|just do it|just do it");
  // The remote folder's date follows the real clock, not the fixed time in Settings.
  const std::string date = diaglog::ReportFolderDate(std::time(nullptr));
  const std::string remote = "ios/crash/" + date + "/" + ZipName();
  const std::string zip = ReadFile(server.root() + "/" + remote);
  ASSERT_FALSE(zip.empty()) << remote;
  // A zip keeps its entry names as plain text, so searching the raw bytes finds them without
  // unpacking.
  EXPECT_NE(zip.find("crash-1.txt"), std::string::npos);
  EXPECT_NE(zip.find("crash-2.txt"), std::string::npos);
  EXPECT_NE(zip.find("Report.xml"), std::string::npos);
  EXPECT_EQ(agent.link, remote);
  EXPECT_EQ(agent.posts, 1);
  EXPECT_EQ(defaults.GetString("saveLastCrash"), "exception:crash A");
  // The first 19 characters are the date and time, without the digits.
  EXPECT_EQ(defaults.GetString("saveLastUploadCrashTime"), ZipName().substr(0, 19));
  EXPECT_EQ(shell::app::CrashDir(dumps), std::vector<std::string>{});
  EXPECT_FALSE(testing_support::PathExists(home.path() + "logDoc"));
  EXPECT_FALSE(testing_support::PathExists(home.path() + ZipName()));

  // The same crash text with a new dump: nothing is sent twice.
  WriteFile(dumps + "crash-3.txt", "dump three");
  // The crash text saved by the first run equals the agent's, and that decides, not the new dump.
  EXPECT_EQ(Run(server.HostPort()), CrashUpload::Outcome::kNothingToSend);
  EXPECT_EQ(agent.posts, 1);
  EXPECT_TRUE(testing_support::PathExists(dumps + "crash-3.txt"));
}

TEST_F(AppCrashUploadTest, AFailedUploadKeepsTheDumpsForTheNextLaunch) {
  WriteFile(dumps + "crash-1.txt", "dump one");
  // A port nobody listens on.
  EXPECT_EQ(Run("127.0.0.1:1"), CrashUpload::Outcome::kUploadFailed);
  EXPECT_TRUE(testing_support::PathExists(dumps + "crash-1.txt"));
  // The crash text may be saved only after a successful upload; saved earlier, it would make the
  // next launch skip this crash.
  EXPECT_FALSE(defaults.Get("saveLastCrash").has_value());
  EXPECT_EQ(agent.posts, 0);
  EXPECT_FALSE(testing_support::PathExists(home.path() + "logDoc"));
  EXPECT_FALSE(testing_support::PathExists(home.path() + ZipName()));

  // The next launch sends it.
  testing_support::PureFtpd server;
  ASSERT_TRUE(server.StartAndGreet());
  EXPECT_EQ(Run(server.HostPort()), CrashUpload::Outcome::kUploaded);
  EXPECT_EQ(defaults.GetString("saveLastCrash"), "exception:crash A");
}

TEST_F(AppCrashUploadTest, AFailedZipKeepsTheDumpsAndMarksNothing) {
  WriteFile(dumps + "crash-1.txt", "dump one");
  // A folder where the zip would go: the archive cannot be written.
  std::filesystem::create_directories(home.path() + ZipName() + "/x");
  // Nobody listens on this port, yet the outcome is kZipFailed: the run ends before it tries to
  // send.
  EXPECT_EQ(Run("127.0.0.1:1"), CrashUpload::Outcome::kZipFailed);
  EXPECT_TRUE(testing_support::PathExists(dumps + "crash-1.txt"));
  EXPECT_FALSE(defaults.Get("saveLastCrash").has_value());
  EXPECT_FALSE(testing_support::PathExists(home.path() + "logDoc"));
}

}  // namespace

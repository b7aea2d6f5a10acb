/*
 * Runs the FTP uploader and the report upload built on it against a local Pure-FTPd server, then
 * checks the callbacks, the status lines and the files that arrived. The fixture records progress
 * and finish events in one ordered list and log lines in another. Tests start a step, which
 * returns before the transfer is over, and then run the main loop until the expected number of
 * finishes is reached. Finishes add up until a test clears the list, so a second step in the same
 * test waits for two.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdio>
#include <ctime>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "diaglog/ftpuploader.h"
#include "diaglog/ftpurl.h"
#include "platform/mainloop.h"
#include "pureftpd/pureftpd.h"
#include "testing/proxyservers.h"
#include "testing/temphome.h"

namespace {

using testing_support::PureFtpd;
using testing_support::PureFtpdOptions;

// Twice the 30000 ms limit SetUp gives the uploader, so a stalled step reports its own failure
// before the test stops waiting.
constexpr uint32_t kFtpWaitMs = 60000;

// What the uploader told, in the order it told it.
struct FtpEvent {
  // The kind tells which field counts: fraction for kProgress, success for kFinish. The other
  // keeps a neutral value.
  enum Kind { kProgress, kFinish } kind;
  double fraction = 0;
  bool success = false;
};

// The standard fixes the output of mt19937, so a seed gives the same bytes on each run. The cast
// keeps the low 8 bits of each number.
std::string FtpRandomBytes(size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  std::string bytes(n, '\0');
  for (auto& c : bytes) c = static_cast<char>(rng());
  return bytes;
}

bool FtpIsFolder(const std::string& path) {
  struct stat st{};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

class FtpUploaderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    uploader_ = std::make_unique<diaglog::FtpUploader>(&loop_);
    // The callbacks capture this and write into the fixture's lists, which must therefore outlive
    // the uploader.
    uploader_->setLogSink([this](const std::string& line) { log_.push_back(line); });
    uploader_->setFinishCallback([this](bool ok) { events_.push_back({FtpEvent::kFinish, 0, ok}); });
    uploader_->setProgressCallback([this](double f) { events_.push_back({FtpEvent::kProgress, f, false}); });
    uploader_->setTimeLimitMs(30000);
  }

  // Starts a server of the options; the account is set on the uploader.
  PureFtpd& Server(PureFtpdOptions options = {}) {
    // A second call replaces the earlier server, so references to that one must not be used
    // afterwards. The check below is an EXPECT because ASSERT cannot be used in a function that
    // returns a value.
    server_ = std::make_unique<PureFtpd>(options);
    EXPECT_TRUE(server_->StartAndGreet());
    uploader_->setUserName(options.user);
    uploader_->setUserPwd(options.password);
    // Lets the uploader verify this server's certificate when TLS is on. A test of an untrusted
    // server has to change the file after this call.
    uploader_->setCaFile(server_->caFile());
    return *server_;
  }

  // A server whose account uploads at kbps KB/s, so that a transfer stays
  // under way while the test acts on it.
  PureFtpd& ThrottledServer(int kbps) {
    PureFtpdOptions options;
    options.uploadKBps = kbps;
    return Server(options);
  }
  // Starts sending a local file of size random bytes into the root; answers
  // its path.
  std::string StartSending(PureFtpd& server, const std::string& name, size_t size, unsigned seed) {
    const std::string path = Local(name, FtpRandomBytes(size, seed));
    // Only starts the step; the transfer goes on while the test runs the loop.
    uploader_->startSendFile(server.HostPort() + "/", path);
    return path;
  }

  std::string Local(const std::string& name, const std::string& bytes) {
    // The name is appended directly, so the home path has to end with "/".
    const std::string path = home_.path() + name;
    EXPECT_TRUE(testing_support::WriteFile(path, bytes));
    return path;
  }

  int Finishes() const {
    int n = 0;
    for (const auto& e : events_) n += e.kind == FtpEvent::kFinish;
    return n;
  }
  // n is the total since events_ was last cleared, not the number of new finishes. False means the
  // time ran out first.
  bool WaitFinishes(int n) {
    return loop_.RunUntil([&] { return Finishes() >= n; }, kFtpWaitMs);
  }
  // Searches from the back, so after several steps it tells about the latest one. Without any
  // finish it fails the test, so wait for one first.
  bool LastSuccess() const {
    for (auto it = events_.rbegin(); it != events_.rend(); ++it)
      if (it->kind == FtpEvent::kFinish) return it->success;
    ADD_FAILURE() << "no finish";
    return false;
  }
  std::vector<double> Fractions() const {
    std::vector<double> out;
    for (const auto& e : events_)
      if (e.kind == FtpEvent::kProgress) out.push_back(e.fraction);
    return out;
  }
  // Compares whole lines, so the expected text must match exactly and not just occur in a line.
  bool Logged(const std::string& text) const {
    for (const auto& l : log_)
      if (l == text) return true;
    return false;
  }
  // No log line holds the password.
  void ExpectPasswordNeverLogged(const std::string& password) const {
    for (const auto& l : log_) EXPECT_EQ(l.find(password), std::string::npos) << l;
  }

  testing_support::TempHome home_;
  platform::MainLoop loop_;
  std::vector<FtpEvent> events_;
  std::vector<std::string> log_;
  std::unique_ptr<PureFtpd> server_;
  // Declared last and so destroyed first, while the loop, the lists and the server it works with
  // still exist.
  std::unique_ptr<diaglog::FtpUploader> uploader_;
};

TEST_F(FtpUploaderTest, FolderStepMakesTheFolderAndItsParents) {
  PureFtpd& server = Server();
  // The counter is shared by the whole process, so only its change matters: one more while the
  // step runs, back to the old value when it has ended.
  const uint64_t ops = diaglog::NetworkOperations::Shared().count();
  uploader_->startCreateDir(server.HostPort() + "/ios/crash/", "2026-03-04");
  EXPECT_TRUE(uploader_->isSending());
  EXPECT_EQ(diaglog::NetworkOperations::Shared().count(), ops + 1);
  ASSERT_TRUE(WaitFinishes(1));
  EXPECT_TRUE(LastSuccess());
  EXPECT_TRUE(Logged("create success"));
  EXPECT_TRUE(FtpIsFolder(server.root() + "/ios/crash/2026-03-04"));
  EXPECT_FALSE(uploader_->isSending());
  EXPECT_EQ(diaglog::NetworkOperations::Shared().count(), ops);
  // The folder being there already is no failure.
  uploader_->startCreateDir("ftp://" + server.HostPort() + "/ios/crash", "2026-03-04");
  ASSERT_TRUE(WaitFinishes(2));
  EXPECT_TRUE(LastSuccess());
}

TEST_F(FtpUploaderTest, FileGoesInBufferSizedStepsToTheWhole) {
  PureFtpd& server = Server();
  std::filesystem::create_directories(server.root() + "/in");
  // Opens the folder to everyone, so that the server's account can write into it whoever owns it.
  std::filesystem::permissions(server.root() + "/in", std::filesystem::perms::all);
  const std::string bytes = FtpRandomBytes(10000, 7);
  const std::string path = Local("a.zip", bytes);
  uploader_->startSendFile(server.HostPort() + "/in", path);
  ASSERT_TRUE(WaitFinishes(1));
  ASSERT_EQ(events_.size(), 4u);
  // 10000 bytes go out as 4088, 4088 and 1824, which gives the fractions 0.4088, 0.8176 and 1.
  // With the finish that makes the four events expected above.
  const std::vector<double> expected = {4088.0 / 10000, 8176.0 / 10000, 1.0};
  EXPECT_EQ(Fractions(), expected);
  EXPECT_EQ(events_.back().kind, FtpEvent::kFinish);
  EXPECT_TRUE(events_.back().success);
  EXPECT_TRUE(Logged("bytesWritten--4088, uploadedSize--4088.000000 uploadFileSize--10000.000000"));
  EXPECT_TRUE(Logged("bytesWritten--1824, uploadedSize--10000.000000 uploadFileSize--10000.000000"));
  EXPECT_TRUE(Logged("upload success"));
  EXPECT_EQ(testing_support::ReadFile(server.root() + "/in/a.zip"), bytes);
  // After the finish the sent count is back at 0, while the file size keeps its last value.
  EXPECT_EQ(uploader_->uploadedSize(), 0.0);
  EXPECT_EQ(uploader_->uploadFileSize(), 10000.0);
}

// With no bytes to send there is no progress event, only the finish, yet the file must still
// appear on the server.
TEST_F(FtpUploaderTest, EmptyFileSucceedsWithoutProgress) {
  PureFtpd& server = Server();
  const std::string path = Local("empty.zip", "");
  uploader_->startSendFile(server.HostPort() + "/", path);
  ASSERT_TRUE(WaitFinishes(1));
  EXPECT_TRUE(LastSuccess());
  EXPECT_TRUE(Fractions().empty());
  EXPECT_TRUE(testing_support::PathExists(server.root() + "/empty.zip"));
  EXPECT_EQ(std::filesystem::file_size(server.root() + "/empty.zip"), 0u);
}

// Each way a step goes wrong ends it with a failure and the status that
// names it.
struct FtpFailureCase {
  // The name both labels the case and selects its branch in the test, so the two spellings must
  // agree. The status is the exact log line expected.
  const char* name;
  const char* status;
};

// The cases share one server and run in order. The read-only case takes write permission from the
// root and the case after it gives it back, so moving one without the other breaks those that
// follow.
TEST_F(FtpUploaderTest, FailuresEndTheStep) {
  const FtpFailureCase cases[] = {
      {"wrong password", "Stream open error"},
      {"read-only root", "Stream open error"},
      {"folder under a file", "Stream open error"},
      {"file into a missing folder", "Stream open error"},
      {"missing local file", "File read error"},
      {"local folder instead of a file", "File read error"},
      {"other scheme", "Address error"},
      {"blank address", "Address error"},
      {"refused connection", "Stream open error"},
  };
  PureFtpd& server = Server();
  const std::string host = server.HostPort();
  const std::string zip = Local("r.zip", FtpRandomBytes(5000, 3));
  const testing_support::RefusingPort refusing;
  const uint64_t ops = diaglog::NetworkOperations::Shared().count();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    events_.clear();
    log_.clear();
    const std::string name = c.name;
    // Restores the right password each round, as the first case replaces it.
    uploader_->setUserPwd(server.options().password);
    if (name == "wrong password") {
      uploader_->setUserPwd("wrongpasswd");
      uploader_->startCreateDir(host + "/ios/manual/", "d1");
    } else if (name == "read-only root") {
      ::chmod(server.root().c_str(), 0555);
      uploader_->startCreateDir(host + "/ios/manual/", "d2");
    } else if (name == "folder under a file") {
      ::chmod(server.root().c_str(), 0755);
      // A regular file stands where the step needs a parent folder.
      ASSERT_TRUE(testing_support::WriteFile(server.root() + "/plain", "x"));
      uploader_->startCreateDir(host + "/plain/", "d3");
    } else if (name == "file into a missing folder") {
      uploader_->startSendFile(host + "/nowhere/", zip);
    } else if (name == "missing local file") {
      uploader_->startSendFile(host + "/", home_.path() + "absent.zip");
    } else if (name == "local folder instead of a file") {
      // Drops the final "/" so that the path names the folder itself instead of ending in an empty
      // file name.
      uploader_->startSendFile(host + "/", home_.path().substr(0, home_.path().size() - 1));
    } else if (name == "other scheme") {
      uploader_->startCreateDir("http://" + host + "/ios/", "d4");
    } else if (name == "blank address") {
      uploader_->startSendFile(" \t ", zip);
    } else {
      // The last case, "refused connection", needs no name check. Its port refuses connections
      // while refusing is in scope.
      uploader_->startCreateDir("127.0.0.1:" + std::to_string(refusing.port()) + "/ios/", "d5");
    }
    ASSERT_TRUE(WaitFinishes(1));
    EXPECT_FALSE(LastSuccess());
    EXPECT_TRUE(Logged(c.status)) << (log_.empty() ? "" : log_.back());
    EXPECT_TRUE(Fractions().empty());
    EXPECT_FALSE(uploader_->isSending());
  }
  EXPECT_FALSE(FtpIsFolder(server.root() + "/ios/manual/d1"));
  EXPECT_FALSE(FtpIsFolder(server.root() + "/ios/manual/d2"));
  EXPECT_FALSE(testing_support::PathExists(server.root() + "/absent.zip"));
  // Each failed step must have given back its place in the shared counter; a single leak in the
  // nine cases would show here.
  EXPECT_EQ(diaglog::NetworkOperations::Shared().count(), ops);
  ExpectPasswordNeverLogged(server.options().password);
  ExpectPasswordNeverLogged("wrongpasswd");
}

TEST_F(FtpUploaderTest, ServerGoneMidTransferFailsTheStep) {
  // At 64 KB/s the 16 MiB file needs about 256 seconds, so the transfer is far from done when the
  // first progress event stops the server.
  PureFtpd& server = ThrottledServer(64);
  uploader_->setTimeLimitMs(20000);
  uploader_->setProgressCallback([this](double f) {
    events_.push_back({FtpEvent::kProgress, f, false});
    if (server_) server_->Stop();  // the server and its connections die
  });
  const std::string bytes = testing_support::ReadFile(StartSending(server, "big.zip", 16 << 20, 11));
  ASSERT_TRUE(WaitFinishes(1));
  EXPECT_FALSE(LastSuccess());
  EXPECT_FALSE(Fractions().empty());
  EXPECT_LT(Fractions().back(), 1.0);
  // Which of the two ends the step depends on whether the lost connection is noticed before the 20
  // second limit.
  EXPECT_TRUE(Logged("Network write error") || Logged("Time limit error")) << log_.back();
  EXPECT_NE(testing_support::ReadFile(server.root() + "/big.zip"), bytes);
}

TEST_F(FtpUploaderTest, TimeLimitFailsAStalledStep) {
  // 1 MiB at 16 KB/s takes about 64 seconds, far beyond the limit of 1.5 seconds set below.
  PureFtpd& server = ThrottledServer(16);
  uploader_->setTimeLimitMs(1500);
  StartSending(server, "slow.zip", 1 << 20, 5);
  ASSERT_TRUE(WaitFinishes(1));
  EXPECT_FALSE(LastSuccess());
  EXPECT_TRUE(Logged("Time limit error"));
}

TEST_F(FtpUploaderTest, StartWhileBusyFailsAndStopCallsNothing) {
  PureFtpd& server = ThrottledServer(32);
  const std::string path = StartSending(server, "busy.zip", 2 << 20, 13);
  ASSERT_TRUE(uploader_->isSending());
  uploader_->startSendFile(server.HostPort() + "/", path);
  uploader_->startCreateDir(server.HostPort() + "/", "other");
  // Both finishes come from the two refused starts. The first transfer needs about 64 seconds for
  // its 2 MiB and has not ended yet.
  ASSERT_TRUE(WaitFinishes(2));
  EXPECT_FALSE(events_.back().success);
  EXPECT_TRUE(Logged("Busy error"));
  // The first step is still under way; stopping it calls nothing.
  ASSERT_TRUE(loop_.RunUntil([&] { return !Fractions().empty(); }, kFtpWaitMs));
  EXPECT_TRUE(uploader_->isSending());
  uploader_->stop();
  EXPECT_FALSE(uploader_->isSending());
  // Counted after stop, so an event that the stopped step still sent later would make the total
  // too high.
  const size_t seen = events_.size();
  // A next step runs, and its end is the only event after the stop.
  uploader_->startCreateDir(server.HostPort() + "/", "after");
  // The third finish belongs to the new folder step, after the two refused ones. A folder step
  // reports no progress, hence exactly one more event.
  ASSERT_TRUE(WaitFinishes(3));
  ASSERT_EQ(events_.size(), seen + 1);
  EXPECT_TRUE(events_.back().success);
  EXPECT_TRUE(FtpIsFolder(server.root() + "/after"));
  // A refused start must not be queued and carried out later.
  EXPECT_FALSE(FtpIsFolder(server.root() + "/other"));
  EXPECT_FALSE(Logged("upload success"));
}

TEST_F(FtpUploaderTest, TlsIsUsedWhenTheServerOffersIt) {
  for (int tls : {1, 2}) {
    SCOPED_TRACE(tls);
    // Finishes are counted from here for each server. The log is kept, so the password check at
    // the end covers both rounds.
    events_.clear();
    PureFtpdOptions options;
    options.tls = tls;
    PureFtpd& server = Server(options);
    const std::string bytes = FtpRandomBytes(9000, 17);
    const std::string path = Local("t.zip", bytes);
    uploader_->startCreateDir(server.HostPort() + "/ios/manual/", "d");
    ASSERT_TRUE(WaitFinishes(1));
    ASSERT_TRUE(LastSuccess()) << log_.back();
    // This address has no final "/", unlike the one before; the file must still land inside the
    // folder under its local name.
    uploader_->startSendFile(server.HostPort() + "/ios/manual/d", path);
    ASSERT_TRUE(WaitFinishes(2));
    ASSERT_TRUE(LastSuccess()) << log_.back();
    EXPECT_EQ(testing_support::ReadFile(server.root() + "/ios/manual/d/t.zip"), bytes);
  }
  ExpectPasswordNeverLogged(PureFtpdOptions{}.password);
}

TEST_F(FtpUploaderTest, TlsServerIsVerified) {
  // A server that offers (1) or requires (2) TLS with a certificate nobody
  // here trusts: the step fails rather than going on in the clear, so the
  // login never happens in the clear and the untrusted server gets nothing.
  for (int tls : {1, 2}) {
    SCOPED_TRACE(tls);
    events_.clear();
    PureFtpdOptions options;
    options.tls = tls;
    PureFtpd& server = Server(options);
    // Must come after Server(), which has just set the right CA file.
    uploader_->setCaFile("");
    uploader_->startCreateDir(server.HostPort() + "/", "untrusted");
    ASSERT_TRUE(WaitFinishes(1));
    EXPECT_FALSE(LastSuccess());
    EXPECT_FALSE(FtpIsFolder(server.root() + "/untrusted"));
    // Trusting the test's CA, the same step goes through.
    uploader_->setCaFile(server.caFile());
    // Runs on the same uploader and server, so it also shows that a failed verification does not
    // spoil later steps.
    uploader_->startCreateDir(server.HostPort() + "/", "trusted");
    ASSERT_TRUE(WaitFinishes(2));
    EXPECT_TRUE(LastSuccess());
    EXPECT_TRUE(FtpIsFolder(server.root() + "/trusted"));
  }
}

// ------------------------------------------------------------ report upload

struct FtpReportCase {
  // path is the remote folder expected for the kind, without the date below it.
  diaglog::ReportKind kind;
  const char* path;
};

TEST_F(FtpUploaderTest, ReportLandsInTheDatedFolder) {
  const FtpReportCase cases[] = {{diaglog::ReportKind::kManual, "ios/manual"},
                                 {diaglog::ReportKind::kCrash, "ios/crash"}};
  PureFtpd& server = Server();
  diaglog::ReportServer report;
  report.host = server.HostPort();
  report.password = server.options().password;
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.path);
    // Gives "2026-03-04-05-06-00-{12345670}.zip" in the first round and
    // "2026-03-04-05-06-01-{12345671}.zip" in the second. n is raised only on the next line, after
    // both uses here.
    const std::string name = "2026-03-04-05-06-0" + std::to_string(n) + "-{1234567" + std::to_string(n) + "}.zip";
    const std::string bytes = FtpRandomBytes(10000, 23 + n++);
    const std::string zip = Local(name, bytes);
    std::vector<double> fractions;
    std::optional<diaglog::ReportUploadResult> result;
    int dones = 0;
    // Clears the account that Server() set, so the login can succeed only if the report upload
    // sets its own.
    uploader_->setUserName("");
    uploader_->setUserPwd("");
    // The date is taken before and after the upload, because midnight may pass in between; either
    // day is then accepted.
    const std::string before = diaglog::ReportFolderDate(std::time(nullptr));
    diaglog::StartReportUpload(*uploader_, report, c.kind, zip, [&](double f) { fractions.push_back(f); },
                               [&](const diaglog::ReportUploadResult& r) {
                                 result = r;
                                 ++dones;
                               });
    ASSERT_TRUE(loop_.RunUntil([&] { return result.has_value(); }, kFtpWaitMs));
    const std::string after = diaglog::ReportFolderDate(std::time(nullptr));
    EXPECT_EQ(uploader_->userName(), "errorreport");
    EXPECT_TRUE(result->folderCreated);
    EXPECT_TRUE(result->sent);
    // Cuts the date out of the remote path: "ios/manual" has 10 characters, so the 10 characters
    // from position 11 on are taken.
    const std::string date = result->remotePath.substr(std::string(c.path).size() + 1, 10);
    EXPECT_TRUE(date == before || date == after) << result->remotePath;
    EXPECT_EQ(result->remotePath, std::string(c.path) + "/" + date + "/" + name);
    EXPECT_EQ(testing_support::ReadFile(server.root() + "/" + result->remotePath), bytes);
    if (c.kind == diaglog::ReportKind::kManual) {
      // A feedback report passes the progress of its file step on. A crash report is given the
      // same callback but must not call it.
      EXPECT_EQ(fractions, (std::vector<double>{0.4088, 0.8176, 1.0}));
    } else {
      EXPECT_TRUE(fractions.empty());
    }
    // Runs the loop a little longer, so that a second call of the done callback would be caught.
    loop_.RunFor(50);
    EXPECT_EQ(dones, 1);
  }
  ExpectPasswordNeverLogged(report.password);
}

// Without the folder a feedback report sends nothing; a crash report tries
// the file anyway.
TEST_F(FtpUploaderTest, ReportWithoutItsFolder) {
  // The number is how many steps fail: for feedback only the folder step, for a crash the folder
  // step and then the file step.
  const std::pair<diaglog::ReportKind, int> cases[] = {{diaglog::ReportKind::kManual, 1},
                                                       {diaglog::ReportKind::kCrash, 2}};
  PureFtpd& server = Server();
  ::chmod(server.root().c_str(), 0555);
  diaglog::ReportServer report;
  report.host = server.HostPort();
  report.password = server.options().password;
  const std::string zip = Local("2026-03-04-05-06-07-{00000000}.zip", FtpRandomBytes(3000, 31));
  for (const auto& [kind, steps] : cases) {
    log_.clear();
    std::optional<diaglog::ReportUploadResult> result;
    // The progress callback may be null; the done callback is the one the test waits for.
    diaglog::StartReportUpload(*uploader_, report, kind, zip, nullptr,
                               [&](const diaglog::ReportUploadResult& r) { result = r; });
    ASSERT_TRUE(loop_.RunUntil([&] { return result.has_value(); }, kFtpWaitMs));
    EXPECT_FALSE(result->folderCreated);
    EXPECT_FALSE(result->sent);
    int failures = 0;
    // Counts the failure lines exactly, which tells a file step that was skipped from one that was
    // tried and failed.
    for (const auto& l : log_) failures += l == "Stream open error";
    EXPECT_EQ(failures, steps);
  }
}

TEST_F(FtpUploaderTest, ReportOnABusyUploaderFailsAtOnce) {
  PureFtpd& server = ThrottledServer(32);
  // 1 MiB at 32 KB/s takes about 32 seconds, so the uploader is still busy when the report is
  // started.
  const std::string path = StartSending(server, "first.zip", 1 << 20, 37);
  diaglog::ReportServer report;
  report.host = server.HostPort();
  report.password = server.options().password;
  std::optional<diaglog::ReportUploadResult> result;
  diaglog::StartReportUpload(*uploader_, report, diaglog::ReportKind::kManual, path, nullptr,
                             [&](const diaglog::ReportUploadResult& r) { result = r; });
  ASSERT_TRUE(loop_.RunUntil([&] { return result.has_value(); }, kFtpWaitMs));
  EXPECT_FALSE(result->sent);
  EXPECT_FALSE(result->folderCreated);
  // The running step and its callbacks were left alone.
  EXPECT_TRUE(uploader_->isSending());
  // The refusal reaches only the report's own callback. A finish here would mean that the running
  // step's callback had been told of it.
  EXPECT_EQ(Finishes(), 0);
  // Ends the running transfer, which would otherwise still be open when the fixture is taken down.
  uploader_->stop();
}

}  // namespace

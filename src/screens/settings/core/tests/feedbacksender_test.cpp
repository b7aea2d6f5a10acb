/*
 * Tests the sending of a feedback report in two ways. The first group runs FeedbackSender over
 * FakeFeedback, where the test fires timers, ends uploads and can hold the pack, so each order of
 * events can be forced. The second group uses the system ports with a real FTP server and a
 * temporary home folder, and looks at the files that arrive and remain. In both, the pack's answer
 * reaches the sender through a main loop, so nothing after the pack happens until the test runs
 * that loop.
 */
#include "screens/settings/feedbacksender.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <ctime>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "diaglog/logzip.h"
#include "diaglog/reportxml.h"
#include "platform/mainloop.h"
#include "pureftpd/pureftpd.h"
#include "screens/settings/feedbackreport.h"
#include "testing/temphome.h"
#include "unzip.h"

namespace {

using settings::FeedbackSender;
using Start = FeedbackSender::Start;
using State = FeedbackSender::State;

// Upper bound for every RunUntil here, so an answer that fails to come ends the wait instead of
// hanging the test.
constexpr uint32_t kWaitMs = 60000;

// One entry of a zip archive ("" when it is not there).
std::string ZipEntry(const std::string& zip, const std::string& name) {
  unzFile file = unzOpen(zip.c_str());
  if (file == nullptr) return "";
  std::string out;
  // The last argument of unzLocateFile, 1, makes the name comparison case-sensitive.
  if (unzLocateFile(file, name.c_str(), 1) == UNZ_OK && unzOpenCurrentFile(file) == UNZ_OK) {
    char buffer[4096];
    // The read gives 0 at the end of the entry and a negative number on an error; both end the
    // loop, and what was read until then is returned.
    int n = 0;
    while ((n = unzReadCurrentFile(file, buffer, sizeof buffer)) > 0) out.append(buffer, static_cast<size_t>(n));
    unzCloseCurrentFile(file);
  }
  unzClose(file);
  return out;
}

// Ports over fakes: a clock the test owns, an upload it ends by hand, a pack
// on the worker that the test may hold.
class FakeFeedback {
 public:
  // The lambdas capture this, so the fake has to outlive every sender made from it; the tests
  // declare it first for that reason. They also read the flags when called, which lets a test
  // change internet or zips after Make.
  FakeFeedback() {
    ports.isEnableInterNet = [this] { return internet; };
    ports.createXml = [this](const std::string& report, const std::string& contact) {
      calls.push_back("xml " + report + "|" + contact);
      return xmlWrites;
    };
    ports.newArchivePath = [this] { return "/docs/archive-" + std::to_string(++archives) + ".zip"; };
    // Runs on the worker thread, so what it records is guarded by packMutex. The wait gives the
    // mutex up while it sleeps, which lets ReleasePack, Packed and PackThread take it during a
    // held pack.
    ports.pack = [this](const std::string& archive, std::string* error) {
      std::unique_lock<std::mutex> lock(packMutex);
      packThread = std::this_thread::get_id();
      packReleased.wait(lock, [this] { return !holdPack; });
      // Recorded before the result is decided, so a failing zip shows up in Packed() too.
      packed.push_back(archive);
      if (!zips) *error = "cannot write";
      return zips;
    };
    ports.upload = [this](const std::string& archive, std::function<void(double)> progress,
                          std::function<void(bool)> done) {
      // Only notes the call and keeps the callbacks: the upload lasts until the test calls
      // uploadDone itself.
      calls.push_back("upload " + archive);
      uploadProgress = std::move(progress);
      uploadDone = std::move(done);
    };
    ports.stopUpload = [this] { calls.push_back("stop"); };
    ports.after = [this](uint32_t ms, std::function<void()> fn) {
      timers.push_back({ms, std::move(fn), true});
      // Ids are positions counted from 1, the size after the push, so cancelAfter subtracts one.
      // Entries are never erased, only marked dead, which keeps earlier ids valid.
      return static_cast<uint64_t>(timers.size());
    };
    ports.cancelAfter = [this](uint64_t id) { timers.at(id - 1).live = false; };
    ports.removePackage = [this](const std::vector<std::string>& a) {
      std::string line = "remove";
      for (const auto& p : a) line += " " + p;
      calls.push_back(line);
    };
    ports.postEvent = [this](const std::string& name) { calls.push_back("event " + name); };
    // Goes to the fake's own loop, not to the process's main one, and waits there until the test
    // runs it.
    ports.postToMain = [this](std::function<void()> fn) { loop.Post(std::move(fn)); };
    listener.messageBox = [this](const std::string& key) { shown.push_back("box " + key); };
    listener.toast = [this](const std::string& key) { shown.push_back("toast " + key); };
    listener.started = [this] { shown.push_back("overlay"); };
    listener.progress = [this](double f) { fractions.push_back(f); };
    listener.succeeded = [this] { shown.push_back("success"); };
    listener.failed = [this] { shown.push_back("fail"); };
  }

  std::unique_ptr<FeedbackSender> Make(const std::string& prefix = "before_login") {
    auto sender = std::make_unique<FeedbackSender>(ports, prefix);
    sender->setListener(listener);
    return sender;
  }

  // Runs the loop until the pack's answer arrived.
  bool WaitPacked(FeedbackSender& sender) {
    // Any state other than kPacking ends the wait, so callers check the state they expect
    // themselves.
    return loop.RunUntil([&] { return sender.state() != State::kPacking; }, kWaitMs);
  }
  // Fires the latest live timer, as the clock reaching it would.
  void FireTimer() {
    for (auto it = timers.rbegin(); it != timers.rend(); ++it) {
      if (!it->live) continue;
      // Marked dead before it runs, so a fired timer no longer counts in LiveTimers, not even
      // within its own callback.
      it->live = false;
      it->fn();
      return;
    }
    ADD_FAILURE() << "no timer armed";
  }
  size_t LiveTimers() const {
    size_t n = 0;
    for (const auto& t : timers) n += t.live ? 1 : 0;
    return n;
  }
  void ReleasePack() {
    {
      // The flag changes under the mutex, so the worker cannot miss it between testing holdPack
      // and falling asleep. The lock is gone before the notify, so the woken worker can take it at
      // once.
      std::lock_guard<std::mutex> lock(packMutex);
      holdPack = false;
    }
    packReleased.notify_all();
  }

  struct Timer {
    uint32_t ms;
    std::function<void()> fn;
    bool live;
  };

  platform::MainLoop loop;
  settings::FeedbackPorts ports;
  settings::FeedbackListener listener;
  bool internet = true;
  bool xmlWrites = true;
  bool zips = true;
  int archives = 0;
  // calls logs what the sender asked of its ports and shown what the listener was told, each in
  // order. Only packed is written by the worker, so tests read it through Packed().
  std::vector<std::string> calls, shown, packed;
  std::vector<double> fractions;
  std::vector<Timer> timers;
  std::function<void(double)> uploadProgress;
  std::function<void(bool)> uploadDone;
  std::thread::id packThread;
  // What the worker's pack wrote, read under its lock.
  std::vector<std::string> Packed() {
    // Returns a copy, so the caller can look at it without holding the lock.
    std::lock_guard<std::mutex> lock(packMutex);
    return packed;
  }
  std::thread::id PackThread() {
    std::lock_guard<std::mutex> lock(packMutex);
    return packThread;
  }
  std::mutex packMutex;
  std::condition_variable packReleased;
  // Has to be set before send; later the worker may already be past its wait.
  bool holdPack = false;
};

// The network is checked before the contact, so "12" without a network gives the network box, not
// the format toast. Empty calls mean that not even the usage event was posted.
TEST(FeedbackSenderTest, ChecksStopASendBeforeAnythingHappens) {
  const struct {
    const char* name;
    bool internet;
    const char* contact;
    Start start;
    const char* shown;
  } cases[] = {
      {"no network", false, "1234", Start::kNoInternet, "box noInternetTip"},
      {"no network wins over the contact", false, "12", Start::kNoInternet, "box noInternetTip"},
      {"one digit", true, "1", Start::kContactInvalid, "toast formatIsIncorrect"},
      {"three digits", true, "123", Start::kContactInvalid, "toast formatIsIncorrect"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    FakeFeedback fake;
    fake.internet = c.internet;
    auto sender = fake.Make();
    EXPECT_EQ(sender->send("it froze", c.contact), c.start);
    EXPECT_EQ(fake.shown, std::vector<std::string>{c.shown});
    EXPECT_TRUE(fake.calls.empty());
    EXPECT_TRUE(fake.timers.empty());
    EXPECT_EQ(sender->state(), State::kIdle);
  }
}

TEST(FeedbackSenderTest, ASendWritesPacksOnAWorkerUploadsAndCleansUp) {
  // An empty contact is allowed, and 4 and 12 digits are the ends of the valid range.
  for (const char* contact : {"", "1234", "123456789012"}) {
    SCOPED_TRACE(contact);
    FakeFeedback fake;
    auto sender = fake.Make("mid");
    EXPECT_EQ(sender->send("the video froze", contact), Start::kStarted);
    EXPECT_EQ(fake.shown, std::vector<std::string>{"overlay"});
    EXPECT_EQ(sender->state(), State::kPacking);
    // The timer is armed while the state is still kPacking, so its 120 seconds cover the pack as
    // well as the upload.
    ASSERT_EQ(fake.timers.size(), 1u);
    EXPECT_EQ(fake.timers[0].ms, 120000u);
    ASSERT_TRUE(fake.WaitPacked(*sender));
    EXPECT_NE(fake.PackThread(), std::this_thread::get_id());
    EXPECT_EQ(fake.Packed(), std::vector<std::string>{"/docs/archive-1.zip"});
    // The order matters: the event comes first, and the report file has to be written before the
    // pack that collects it.
    const std::vector<std::string> calls = {"event mid_feedback_send",
                                            std::string("xml the video froze|") + contact,
                                            "upload /docs/archive-1.zip"};
    EXPECT_EQ(fake.calls, calls);
    fake.uploadProgress(0.5);
    fake.uploadProgress(1.0);
    fake.uploadDone(true);
    EXPECT_EQ(fake.fractions, (std::vector<double>{0.5, 1.0}));
    EXPECT_EQ(fake.shown, (std::vector<std::string>{"overlay", "success"}));
    EXPECT_EQ(fake.calls.back(), "remove /docs/archive-1.zip");
    EXPECT_EQ(fake.LiveTimers(), 0u);
    EXPECT_EQ(sender->state(), State::kSucceeded);
  }
}

TEST(FeedbackSenderTest, AFailedUploadKeepsThePackageAndRetryMakesANewArchive) {
  FakeFeedback fake;
  auto sender = fake.Make();
  sender->send("no sound", "");
  ASSERT_TRUE(fake.WaitPacked(*sender));
  fake.uploadProgress(0.25);
  fake.uploadDone(false);
  EXPECT_EQ(fake.shown, (std::vector<std::string>{"overlay", "fail"}));
  EXPECT_EQ(sender->state(), State::kFailed);
  // rfind with position 0 can match only at the start, so this says that no call begins with
  // "remove".
  for (const auto& call : fake.calls) EXPECT_NE(call.rfind("remove", 0), 0u) << call;
  EXPECT_EQ(fake.LiveTimers(), 0u);

  // retry: the report is written again, a new archive, a new check.
  fake.calls.clear();
  EXPECT_EQ(sender->send("no sound", ""), Start::kStarted);
  // Entry 0 is the usage event, which a retry posts again.
  EXPECT_EQ(fake.calls.at(1), "xml no sound|");
  ASSERT_TRUE(fake.WaitPacked(*sender));
  EXPECT_EQ(fake.Packed().back(), "/docs/archive-2.zip");
  // One live timer: the failed send's was cancelled, and the retry armed its own.
  EXPECT_EQ(fake.LiveTimers(), 1u);
  fake.uploadDone(true);
  // Both archives go with the package.
  EXPECT_EQ(fake.calls.back(), "remove /docs/archive-1.zip /docs/archive-2.zip");
  EXPECT_EQ(fake.shown.back(), "success");
}

// When the time is up the sender stops the upload and reports the failure itself, without waiting
// for the upload's own end. Progress arriving later is dropped too, so fractions stays empty.
TEST(FeedbackSenderTest, TheTimeLimitStopsTheUploadAndFailsOnce) {
  FakeFeedback fake;
  auto sender = fake.Make();
  sender->send("slow", "");
  ASSERT_TRUE(fake.WaitPacked(*sender));
  fake.FireTimer();
  EXPECT_EQ(fake.calls.back(), "stop");
  EXPECT_EQ(fake.shown, (std::vector<std::string>{"overlay", "fail"}));
  // The stopped upload's own end, should one still come, changes nothing.
  fake.uploadProgress(0.9);
  fake.uploadDone(true);
  EXPECT_EQ(fake.shown, (std::vector<std::string>{"overlay", "fail"}));
  EXPECT_TRUE(fake.fractions.empty());
}

TEST(FeedbackSenderTest, AnEarlierSendsCheckDoesNotEndARetry) {
  FakeFeedback fake;
  auto sender = fake.Make();
  sender->send("first", "");
  ASSERT_TRUE(fake.WaitPacked(*sender));
  // A copy of the callback, because the failure cancels this timer and FireTimer would then pick
  // the retry's.
  auto firstCheck = fake.timers[0].fn;
  fake.uploadDone(false);
  sender->send("first", "");
  ASSERT_TRUE(fake.WaitPacked(*sender));
  // The first send's check runs late (as a check that could not be
  // cancelled would): the retry goes on.
  firstCheck();
  EXPECT_EQ(sender->state(), State::kUploading);
  EXPECT_EQ(fake.shown, (std::vector<std::string>{"overlay", "fail", "overlay"}));
  fake.uploadDone(true);
  EXPECT_EQ(fake.shown.back(), "success");
}

TEST(FeedbackSenderTest, AFailedZipUploadsNothingAndFailsWhenTheTimeIsUp) {
  FakeFeedback fake;
  fake.zips = false;
  auto sender = fake.Make();
  sender->send("zip", "");
  // Waits for the worker's record rather than for a change of state, since a failed zip is not
  // reported until the time limit.
  ASSERT_TRUE(fake.loop.RunUntil([&] { return !fake.Packed().empty(); }, kWaitMs));
  fake.loop.RunFor(0);
  fake.loop.RunUntil([&] { return fake.loop.Pending() == 0; }, kWaitMs);
  EXPECT_EQ(fake.shown, std::vector<std::string>{"overlay"});
  for (const auto& call : fake.calls) EXPECT_NE(call.rfind("upload", 0), 0u) << call;
  // Also proves that the failed pack left the timer running: FireTimer adds a test failure when
  // none is live.
  fake.FireTimer();
  EXPECT_EQ(fake.shown, (std::vector<std::string>{"overlay", "fail"}));
  // No upload ran: nothing to stop.
  EXPECT_NE(fake.calls.back(), "stop");
}

// The report is written inside send, so the listener hears of the failure before send returns. The
// result is kStarted all the same; the failure comes only through the listener, and no pack starts
// or timer stays behind.
TEST(FeedbackSenderTest, AReportFileThatCannotBeWrittenFailsAtOnce) {
  FakeFeedback fake;
  fake.xmlWrites = false;
  auto sender = fake.Make();
  EXPECT_EQ(sender->send("disk full", ""), Start::kStarted);
  EXPECT_EQ(fake.shown, (std::vector<std::string>{"overlay", "fail"}));
  EXPECT_TRUE(fake.Packed().empty());
  EXPECT_EQ(fake.LiveTimers(), 0u);
}

TEST(FeedbackSenderTest, ASecondSendWhileOneRunsIsDroppedAndTheWindowStaysLive) {
  FakeFeedback fake;
  // Holding the pack keeps the first send running for certain while the second one is tried.
  fake.holdPack = true;
  auto sender = fake.Make();
  EXPECT_EQ(sender->send("one", ""), Start::kStarted);
  // send returned while the pack is held: the main thread was not blocked.
  EXPECT_EQ(sender->state(), State::kPacking);
  EXPECT_EQ(sender->send("two", ""), Start::kAlreadySending);
  fake.ReleasePack();
  ASSERT_TRUE(fake.WaitPacked(*sender));
  // One pack only: the dropped send was not queued for later.
  EXPECT_EQ(fake.Packed().size(), 1u);
}

TEST(FeedbackSenderTest, ASenderGoneDuringThePackIgnoresItsAnswer) {
  FakeFeedback fake;
  fake.holdPack = true;
  auto sender = fake.Make();
  sender->send("bye", "");
  // Released from a second thread, so the test gets on even if reset waits for the held worker.
  std::thread releaser([&] { fake.ReleasePack(); });
  sender.reset();
  releaser.join();
  // Runs whatever the pack still posted; by then the sender is gone, and the answer must reach
  // neither it nor the listener.
  fake.loop.RunUntil([&] { return fake.loop.Pending() == 0; }, kWaitMs);
  EXPECT_EQ(fake.shown, std::vector<std::string>{"overlay"});
  // Destroying the sender also cancelled its time limit.
  EXPECT_EQ(fake.LiveTimers(), 0u);
}

// ---- Against a real FTP server, the package of a documents folder ----

class FeedbackUploadTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // An engine log of today in the documents folder: the package takes it.
    const std::string day = diaglog::DayText(std::time(nullptr));
    std::filesystem::create_directories(home.path() + "log/" + day);
    ASSERT_TRUE(testing_support::WriteFile(home.path() + "log/" + day + "/engine.log", std::string(300000, 'L')));
  }

  // Builds a sender over the system ports. Its callbacks arrive on the process's main loop, which
  // WaitEnd runs. A given uploader is used by pointer, so the tests declare it before the sender.
  std::unique_ptr<FeedbackSender> Make(const std::string& host, diaglog::FtpUploader* uploader = nullptr) {
    diaglog::ReportServer server;
    server.host = host;
    server.password = testing_support::PureFtpdOptions().password;
    server.timeLimitMs = 30000;
    auto ports = FeedbackSender::SystemPorts(server, [this](const std::string& e) { events.push_back(e); }, uploader);
    auto sender = std::make_unique<FeedbackSender>(std::move(ports), "before_login");
    settings::FeedbackListener listener;
    // The sender is captured as a plain pointer, which is enough because the listener is handed to
    // that same sender.
    listener.progress = [this, sender = sender.get()](double f) {
      // The archive as it left, before the success removes it.
      if (fractions.empty()) archiveBytes = testing_support::ReadFile(sender->archivePath());
      fractions.push_back(f);
    };
    listener.succeeded = [this] { ends.push_back("success"); };
    listener.failed = [this] { ends.push_back("fail"); };
    sender->setListener(listener);
    return sender;
  }

  bool WaitEnd(size_t count) {
    // ends collects the results of every sender in a test, so after one failure a retry is awaited
    // with a count of 2.
    return platform::MainLoop::Main().RunUntil([&] { return ends.size() >= count; }, kWaitMs);
  }

  testing_support::TempHome home;
  std::vector<std::string> events, ends;
  std::vector<double> fractions;
  std::string archiveBytes;
};

TEST_F(FeedbackUploadTest, TheArchiveLandsInTheDayFolderAndThePackageGoes) {
  testing_support::PureFtpd server;
  ASSERT_TRUE(server.StartAndGreet());
  diaglog::FtpUploader uploader(&platform::MainLoop::Main());
  auto sender = Make(server.HostPort(), &uploader);
  ASSERT_EQ(sender->send("the screen share stays black", "13800138000"), Start::kStarted);
  // Read after send, which picks the archive's path; the name is needed later, when the local file
  // is gone.
  const std::string archive = sender->archivePath();
  ASSERT_TRUE(WaitEnd(1));
  ASSERT_EQ(ends, std::vector<std::string>{"success"});
  const std::string name = archive.substr(archive.rfind('/') + 1);
  const std::string remote = server.root() + "/ios/manual/" + diaglog::DayText(std::time(nullptr)) + "/" + name;
  const std::string sent = testing_support::ReadFile(remote);
  ASSERT_FALSE(sent.empty()) << remote;
  // Compares with the bytes read at the first progress call, as the local archive no longer exists
  // by now.
  EXPECT_EQ(sent, archiveBytes);
  const std::string report = ZipEntry(remote, "Report.xml");
  EXPECT_NE(report.find("the screen share stays black"), std::string::npos) << report;
  EXPECT_NE(report.find("13800138000"), std::string::npos);
  EXPECT_EQ(ZipEntry(remote, "log/" + diaglog::DayText(std::time(nullptr)) + "/engine.log"), std::string(300000, 'L'));
  ASSERT_FALSE(fractions.empty());
  EXPECT_DOUBLE_EQ(fractions.back(), 1.0);
  EXPECT_FALSE(testing_support::PathExists(archive));
  // logDoc is the folder the package is collected in; success removes it together with the
  // archive.
  EXPECT_FALSE(testing_support::PathExists(home.path() + "logDoc"));
  EXPECT_EQ(events, std::vector<std::string>{"before_login_feedback_send"});
}

TEST_F(FeedbackUploadTest, AStoppedServerFailsAndRetrySucceedsOnceItIsBack) {
  auto server = std::make_unique<testing_support::PureFtpd>();
  ASSERT_TRUE(server->StartAndGreet());
  // A real server supplies the address and is then shut down, so the upload goes to a port whose
  // server has just gone.
  const std::string host = server->HostPort();
  server.reset();
  diaglog::FtpUploader uploader(&platform::MainLoop::Main());
  auto sender = Make(host, &uploader);
  sender->send("the call dropped", "");
  const std::string first = sender->archivePath();
  ASSERT_TRUE(WaitEnd(1));
  EXPECT_EQ(ends.back(), "fail");
  // After a failure the package stays.
  EXPECT_TRUE(testing_support::PathExists(first));
  EXPECT_TRUE(testing_support::PathExists(home.path() + "logDoc/Report.xml"));

  testing_support::PureFtpd back;
  ASSERT_TRUE(back.StartAndGreet());
  // A new screen's report after the failure: its own report travels, not
  // the one the failed send left in the package.
  auto retry = Make(back.HostPort(), &uploader);
  // A new sender over the same home folder, where the failed send's Report.xml still lies. Finding
  // the new text in the uploaded archive proves that the file was written again.
  retry->send("the call dropped twice", "");
  ASSERT_TRUE(WaitEnd(2));
  EXPECT_EQ(ends.back(), "success");
  const std::string name = retry->archivePath().substr(retry->archivePath().rfind('/') + 1);
  EXPECT_NE(name, first.substr(first.rfind('/') + 1));
  const std::string remote = back.root() + "/ios/manual/" + diaglog::DayText(std::time(nullptr)) + "/" + name;
  EXPECT_NE(ZipEntry(remote, "Report.xml").find("the call dropped twice"), std::string::npos);
  EXPECT_FALSE(testing_support::PathExists(retry->archivePath()));
  EXPECT_FALSE(testing_support::PathExists(home.path() + "logDoc"));
}

TEST_F(FeedbackUploadTest, AnUploaderBusyWithAnotherUploadFailsTheSendAtOnce) {
  testing_support::PureFtpdOptions slow;
  // At 8 KB a second the 2,000,000 bytes below need about four minutes, well beyond kWaitMs, so
  // the other upload is still running when the send is tried.
  slow.uploadKBps = 8;
  testing_support::PureFtpd server(slow);
  ASSERT_TRUE(server.StartAndGreet());
  diaglog::FtpUploader uploader(&platform::MainLoop::Main());
  uploader.setUserName(slow.user);
  uploader.setUserPwd(slow.password);
  // Another upload (a crash package) holds the uploader.
  const std::string other = home.path() + "other.zip";
  ASSERT_TRUE(testing_support::WriteFile(other, std::string(2000000, 'c')));
  bool otherEnded = false;
  // The busy send must not call this: the flag staying false shows that the other upload was not
  // ended on its behalf.
  uploader.setFinishCallback([&](bool) { otherEnded = true; });
  uploader.startSendFile(server.HostPort() + "/", other);
  ASSERT_TRUE(uploader.isSending());

  auto sender = Make(server.HostPort(), &uploader);
  sender->send("busy", "");
  ASSERT_TRUE(WaitEnd(1));
  EXPECT_EQ(ends, std::vector<std::string>{"fail"});
  // The failed send leaves the uploader to its first user; it must not stop an upload it did not
  // start.
  EXPECT_TRUE(uploader.isSending());
  EXPECT_FALSE(otherEnded);
  EXPECT_TRUE(testing_support::PathExists(sender->archivePath()));
  // Ends the other upload while the server and the flag its callback refers to still exist.
  uploader.stop();
}

}  // namespace

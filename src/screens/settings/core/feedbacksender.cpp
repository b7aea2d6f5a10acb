/*
 * Sends a feedback report in steps: write the report file, zip the log package on a worker thread,
 * upload the archive, then clean up. Outside work goes through the ports and news goes to the
 * listener. The worker only posts its result back, and the sender's state changes in the posted
 * call. Each send has a generation number, which late callbacks must match, and one time limit
 * spans packing and upload together.
 */
#include "screens/settings/feedbacksender.h"

#include <unistd.h>

#include <ctime>
#include <filesystem>
#include <utility>

#include "diaglog/logmanager.h"
#include "diaglog/logzip.h"
#include "diaglog/reportxml.h"
#include "platform/documents.h"
#include "platform/mainloop.h"
#include "screens/settings/feedbackreport.h"
#include "services/networkuse.h"
#include "shell/globalmethods.h"

namespace settings {

// self_ is a shared box around this pointer. Callbacks keep only a weak reference to the box, so
// emptying it cuts them all off at once.
FeedbackSender::FeedbackSender(FeedbackPorts ports, std::string prefix)
    : ports_(std::move(ports)), prefix_(std::move(prefix)), self_(std::make_shared<FeedbackSender*>(this)) {}

FeedbackSender::~FeedbackSender() {
  // Posts still on their way find no sender.
  self_.reset();
  // Blocks until a running pack ends, since destroying a std::thread that is still joinable ends
  // the program.
  JoinWorker();
  if (checkArmed_ && ports_.cancelAfter) ports_.cancelAfter(check_);
  if (state_ == State::kUploading && ports_.stopUpload) ports_.stopUpload();
}

void FeedbackSender::JoinWorker() {
  if (worker_.joinable()) worker_.join();
}

// Checks first and changes state only once they pass, so a refused send leaves the previous result
// as it was. The contact is checked after the network, so offline the user hears only about the
// connection.
FeedbackSender::Start FeedbackSender::send(const std::string& report, const std::string& contact) {
  if (sending()) return Start::kAlreadySending;
  if (ports_.isEnableInterNet && !ports_.isEnableInterNet()) {
    if (listener_.messageBox) listener_.messageBox(kFeedbackNoInternetKey);
    return Start::kNoInternet;
  }
  // An empty contact passes; one that is given must reach the minimum length.
  if (!IsValidContact(std::u16string(contact.begin(), contact.end()))) {
    if (listener_.toast) listener_.toast(kFeedbackFormatIncorrectKey);
    return Start::kContactInvalid;
  }
  // A failed send's archive is left for the next success to remove.
  if (!archive_.empty() && state_ == State::kFailed) leftArchives_.push_back(archive_);
  // Emptied at once so that, if this send fails before it gets a path, the next one does not list
  // the old archive a second time.
  archive_.clear();
  // If send 1 runs out of time and send 2 starts, a late result still carries 1, differs from
  // generation_ 2 and is dropped.
  const uint64_t generation = ++generation_;
  // An earlier send's check no longer applies.
  if (checkArmed_ && ports_.cancelAfter) ports_.cancelAfter(check_);
  checkArmed_ = false;
  state_ = State::kPacking;
  if (listener_.started) listener_.started();
  if (ports_.postEvent) ports_.postEvent(prefix_ + kFeedbackSendEvent);
  if (ports_.after) {
    // Armed before any work, so the limit counts from the start of the send and also ends one
    // whose package was never zipped.
    check_ = ports_.after(kSendLimitMs, [this, generation] { TimeLimit(generation); });
    checkArmed_ = true;
  }
  // A pack of an earlier send that ran out of time ends before the report
  // file it reads is written again.
  JoinWorker();
  // The report file goes first: the package takes it.
  if (ports_.createXml && !ports_.createXml(report, contact)) {
    if (ports_.log) ports_.log("feedback: the report file could not be written");
    // The listener hears started and then failed before send() returns, and the caller still gets
    // kStarted: that value means the send was accepted, not that it went well.
    Fail();
    return Start::kStarted;
  }
  archive_ = ports_.newArchivePath ? ports_.newArchivePath() : std::string();
  std::weak_ptr<FeedbackSender*> weak = self_;
  auto pack = ports_.pack;
  auto post = ports_.postToMain;
  const std::string archive = archive_;
  // The thread gets copies of the ports and the path and never touches the sender's members, so it
  // needs no lock. Only the posted call, run through postToMain, looks for the sender.
  worker_ = std::thread([weak, pack, post, archive, generation] {
    std::string error;
    const bool zipped = pack ? pack(archive, &error) : false;
    if (!post) return;
    post([weak, generation, zipped, error] {
      if (auto self = weak.lock()) (*self)->Packed(generation, zipped, error);
    });
  });
  return Start::kStarted;
}

void FeedbackSender::Packed(uint64_t generation, bool zipped, const std::string& error) {
  JoinWorker();
  // The state is checked as well as the generation: after a time limit the generation is still the
  // same, but the state is kFailed and the archive must not be uploaded.
  if (generation != generation_ || state_ != State::kPacking) return;
  if (!zipped) {
    // Nothing to upload: the send ends when its time is up.
    if (ports_.log) ports_.log("feedback: the log package was not zipped: " + error);
    return;
  }
  // Set before the upload is started, because both callbacks ignore news in any other state, even
  // news that arrives while upload() is still running.
  state_ = State::kUploading;
  if (!ports_.upload) return Fail();
  std::weak_ptr<FeedbackSender*> weak = self_;
  ports_.upload(
      archive_,
      [weak, generation](double fraction) {
        auto self = weak.lock();
        if (!self || (*self)->generation_ != generation || (*self)->state_ != State::kUploading) return;
        if ((*self)->listener_.progress) (*self)->listener_.progress(fraction);
      },
      [weak, generation](bool sent) {
        if (auto self = weak.lock()) (*self)->Uploaded(generation, sent);
      });
}

void FeedbackSender::Uploaded(uint64_t generation, bool sent) {
  if (generation != generation_ || state_ != State::kUploading) return;
  if (checkArmed_ && ports_.cancelAfter) ports_.cancelAfter(check_);
  checkArmed_ = false;
  if (!sent) return Fail();
  state_ = State::kSucceeded;
  if (ports_.log) ports_.log("feedback: report sent");
  // After two failed sends and a success this holds three paths, the two left over and the current
  // one. The list is emptied, so no path is handed out for removal twice.
  std::vector<std::string> archives = std::move(leftArchives_);
  leftArchives_.clear();
  archives.push_back(archive_);
  if (ports_.removePackage) ports_.removePackage(archives);
  // Told last, when the state and the archive list are settled, so the listener sees a finished
  // send.
  if (listener_.succeeded) listener_.succeeded();
}

void FeedbackSender::TimeLimit(uint64_t generation) {
  if (generation != generation_) return;
  // The timer has just fired, so its id is spent and Fail() must not cancel it.
  checkArmed_ = false;
  if (!sending()) return;
  if (ports_.log) ports_.log("feedback: the report was not sent in time");
  // Only an upload can be stopped. A pack runs on to its end, and Packed() then drops its result.
  if (state_ == State::kUploading && ports_.stopUpload) ports_.stopUpload();
  Fail();
}

// Keeps archive_ as it is: the next send() moves it to leftArchives_ for removal after a success.
void FeedbackSender::Fail() {
  if (checkArmed_ && ports_.cancelAfter) ports_.cancelAfter(check_);
  checkArmed_ = false;
  state_ = State::kFailed;
  if (listener_.failed) listener_.failed();
}

namespace {

diaglog::ReportServer& ServerSlot() {
  static diaglog::ReportServer server;
  return server;
}

}  // namespace

// The reference is to the slot itself, so a caller who keeps it sees the server change with the
// next SetFeedbackReportServer().
const diaglog::ReportServer& FeedbackReportServer() { return ServerSlot(); }
void SetFeedbackReportServer(diaglog::ReportServer server) { ServerSlot() = std::move(server); }

FeedbackPorts FeedbackSender::SystemPorts(const diaglog::ReportServer& server,
                                          std::function<void(const std::string&)> postEvent,
                                          diaglog::FtpUploader* uploader) {
  return SystemPorts([server] { return server; }, std::move(postEvent), uploader);
}

// server is called when an upload starts, not here, so a server set after the ports were made
// still counts. The ports keep a bare pointer to the uploader, which must outlive them; null
// selects the shared one.
FeedbackPorts FeedbackSender::SystemPorts(std::function<diaglog::ReportServer()> server,
                                          std::function<void(const std::string&)> postEvent,
                                          diaglog::FtpUploader* uploaderOrShared) {
  diaglog::FtpUploader* uploader = uploaderOrShared ? uploaderOrShared : &diaglog::FtpUploader::Shared();
  FeedbackPorts ports;
  ports.isEnableInterNet = [] { return services::NetworkConfigUtils::isEnableInterNet(); };
  // The report reads the conference core's configuration: made here, on the
  // main thread; the worker only copies and zips.
  auto report = std::make_shared<diaglog::ReportXml>(diaglog::ReportEnvironment::System());
  // The same report object serves createXml and, on the worker, pack. The two do not overlap
  // because send() joins the worker before it writes the file.
  ports.createXml = [report](const std::string& text, const std::string& contact) {
    return report->CreateXml(text, contact, true);
  };
  ports.newArchivePath = [] {
    return platform::DocumentsFolder() +
           diaglog::PackageArchiveName(std::time(nullptr), shell::GlobalMethods::randomNumberStringWithLength(8));
  };
  const std::string documents = platform::DocumentsFolder();
  ports.pack = [report, documents](const std::string& archive, std::string* error) {
    // The package carries this send's report, not one an earlier send left.
    std::error_code ec;
    // The error_code form does not throw when the removal fails. An exception leaving the worker
    // thread would end the program.
    std::filesystem::remove(documents + diaglog::kPackageFolderName + "/" + diaglog::kReportFileName, ec);
    report->CreateLogDoc();
    return diaglog::ZipFolder(documents + diaglog::kPackageFolderName, archive, error);
  };
  ports.upload = [server, uploader](const std::string& archive, std::function<void(double)> progress,
                                    std::function<void(bool)> done) {
    // The uploader's lines (never the password) go to the app log; a busy
    // uploader keeps the sink of the upload it runs.
    if (!uploader->isSending())
      uploader->setLogSink([](const std::string& line) { KV_APP_LOG_INFO("feedback upload: %s", line.c_str()); });
    diaglog::StartReportUpload(*uploader, server(), diaglog::ReportKind::kManual, archive, std::move(progress),
                               [done = std::move(done)](const diaglog::ReportUploadResult& result) {
                                 KV_APP_LOG_INFO("feedback upload %s: %s", result.sent ? "sent" : "failed",
                                                 result.remotePath.c_str());
                                 done(result.sent);
                               });
  };
  ports.stopUpload = [uploader] { uploader->stop(); };
  ports.after = [](uint32_t ms, std::function<void()> fn) {
    return platform::MainLoop::Main().PostDelayed(ms, std::move(fn));
  };
  ports.cancelAfter = [](uint64_t id) { platform::MainLoop::Main().Cancel(id); };
  ports.removePackage = [documents](const std::vector<std::string>& archives) {
    std::error_code ec;
    std::filesystem::remove_all(documents + diaglog::kPackageFolderName, ec);
    // The result of unlink is ignored, so a path whose archive was never written does not keep the
    // others from being removed.
    for (const std::string& archive : archives) unlink(archive.c_str());
  };
  ports.postEvent = std::move(postEvent);
  ports.log = [](const std::string& line) { KV_APP_LOG_INFO("%s", line.c_str()); };
  ports.postToMain = [](std::function<void()> fn) { platform::MainLoop::Main().Post(std::move(fn)); };
  return ports;
}

}  // namespace settings

#pragma once
// Sending a problem report: the checks, the report file, the log package
// packed and zipped on a worker thread (the window stays live), the FTP
// upload into the report server's day folder with its progress, and the
// end: success (the package files go) or failure (they stay; the user may
// retry). A send that neither succeeds nor fails within 120 s is stopped
// and fails. An uploader busy with another upload (a crash package) fails
// the send at once. Main thread: every port is called there and answers
// there.
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "diaglog/ftpuploader.h"

namespace platform {
class MainLoop;
}

namespace settings {

// What the sender uses; each may be left unset in tests that do not reach it.
struct FeedbackPorts {
  // The device has a network connection.
  std::function<bool()> isEnableInterNet;
  // Writes the manual report file from the report text and the contact;
  // false when it could not be written.
  std::function<bool(const std::string& report, const std::string& contact)> createXml;
  // The archive's full path for a new package (a new name each call).
  std::function<std::string()> newArchivePath;
  // Fills the package folder and zips it into the archive; runs on a
  // worker thread (it must not touch what the main thread uses). False
  // with a line in error when the archive was not made.
  std::function<bool(const std::string& archivePath, std::string* error)> pack;
  // Uploads the archive; progress (0 to 1) and the end on the main loop.
  std::function<void(const std::string& archivePath, std::function<void(double)> progress,
                     std::function<void(bool sent)> done)>
      upload;
  // Ends the running upload without its end being told.
  std::function<void()> stopUpload;
  // Runs fn once after ms on the main loop; the id cancels it.
  std::function<uint64_t(uint32_t ms, std::function<void()> fn)> after;
  std::function<void(uint64_t id)> cancelAfter;
  // Deletes the package folder and the archives given.
  std::function<void(const std::vector<std::string>& archives)> removePackage;
  // Records an analytics event.
  std::function<void(const std::string& name)> postEvent;
  // One line for the app log (never a password).
  std::function<void(const std::string& line)> log;
  // Posts fn to the main loop from the worker thread.
  std::function<void(std::function<void()> fn)> postToMain;
};

// What the screen shows; each is optional.
struct FeedbackListener {
  // A message box with the key's text (no network).
  std::function<void(const std::string& key)> messageBox;
  // A short toast with the key's text (the contact's format).
  std::function<void(const std::string& key)> toast;
  // The send began: the overlay comes, the send button is off.
  std::function<void()> started;
  // The upload's share, 0 to 1.
  std::function<void(double fraction)> progress;
  // The overlay goes and the "send success" alert comes.
  std::function<void()> succeeded;
  // The overlay goes and the "send fail" alert comes (with "retry").
  std::function<void()> failed;
};

class FeedbackSender {
 public:
  // How long a send may take before it is stopped and fails.
  static constexpr uint32_t kSendLimitMs = 120000;

  enum class Start {
    kNoInternet,       // message box "noInternetTip"; nothing else
    kContactInvalid,   // toast "formatIsIncorrect"; nothing sent
    kStarted,          // packing, then uploading
    kAlreadySending,   // a send runs; this one is dropped
  };
  enum class State { kIdle, kPacking, kUploading, kSucceeded, kFailed };

  // prefix: the analytics prefix of the screen.
  FeedbackSender(FeedbackPorts ports, std::string prefix);
  // Waits for a running pack; stops a running upload and the pending check.
  ~FeedbackSender();
  FeedbackSender(const FeedbackSender&) = delete;
  FeedbackSender& operator=(const FeedbackSender&) = delete;

  void setListener(FeedbackListener listener) { listener_ = std::move(listener); }

  // The send button (and "retry"): report and contact as UTF-8.
  Start send(const std::string& report, const std::string& contact);

  State state() const { return state_; }
  bool sending() const { return state_ == State::kPacking || state_ == State::kUploading; }
  // The archive of the latest send (empty before one).
  const std::string& archivePath() const { return archive_; }
  const std::string& prefix() const { return prefix_; }

  // The real ports: the documents folder's report and package, the shared
  // uploader on the process's main loop, the network monitor, the app log.
  // postEvent is the caller's; uploader (events on the process's main loop)
  // stands in for the shared one when given.
  static FeedbackPorts SystemPorts(const diaglog::ReportServer& server,
                                   std::function<void(const std::string&)> postEvent,
                                   diaglog::FtpUploader* uploader = nullptr);
  // The same, the report server read at each upload (a retry reaches the
  // server as it is set then).
  static FeedbackPorts SystemPorts(std::function<diaglog::ReportServer()> server,
                                   std::function<void(const std::string&)> postEvent,
                                   diaglog::FtpUploader* uploader = nullptr);

 private:
  void Packed(uint64_t generation, bool zipped, const std::string& error);
  void Uploaded(uint64_t generation, bool sent);
  void TimeLimit(uint64_t generation);
  void Fail();
  void JoinWorker();

  FeedbackPorts ports_;
  std::string prefix_;
  FeedbackListener listener_;
  State state_ = State::kIdle;
  // Each send's number: ends and checks of an earlier send are ignored.
  uint64_t generation_ = 0;
  uint64_t check_ = 0;
  bool checkArmed_ = false;
  std::string archive_;
  // Archives of failed sends of this screen, removed with the next success.
  std::vector<std::string> leftArchives_;
  std::thread worker_;
  // Lets posts of the worker find out that the sender is gone.
  std::shared_ptr<FeedbackSender*> self_;
};

// The report server the window's feedback and crash uploads use (set at
// start from the program's options; its host empty: none).
const diaglog::ReportServer& FeedbackReportServer();
void SetFeedbackReportServer(diaglog::ReportServer server);

}  // namespace settings

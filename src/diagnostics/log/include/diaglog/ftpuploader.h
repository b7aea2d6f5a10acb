#pragma once
// The report upload over FTP: one step at a time (create one folder, or send
// one file), run by libcurl on a worker thread, its events (progress, the
// end of the step) delivered on a main loop.
//
// Each step ends with one status text, logged; the finish callback gets
// true exactly when it contains "success":
//   "create success"    the server answered that the folder exists now
//   "upload success"    the server confirmed the whole file (226)
//   "Stream open error" connection, login, TLS, folder or store refused
//   "File read error"   the local file could not be read
//   "Network write error" the transfer broke off while sending
//   "Time limit error"  the step outlasted the time limit
//   "Address error"     the address is no usable FTP URL
//   "Busy error"        a step was started while another runs
// The callbacks are read when an event is delivered, so callbacks set in
// the same turn of the loop as the start receive its events. A callback may
// set new callbacks and start the next step. A start refused as busy calls
// the installed finish callback with false while the running step goes on;
// a caller that shares the uploader checks isSending first.
//
// All calls are made on the loop's thread.
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "platform/mainloop.h"

namespace diaglog {

// Called on the loop: at the end of a step, and with the share of the file
// sent after each hand-over of bytes.
using FtpFinishCallback = std::function<void(bool success)>;
using FtpProgressCallback = std::function<void(double fraction)>;
// Receives each log line of the uploader (never a password).
using FtpLogSink = std::function<void(const std::string& line)>;

class FtpUploader {
 public:
  // The file is sent through a buffer of this many bytes, refilled only
  // when all of it was handed on.
  static constexpr size_t kBufferSize = 4088;

  // Events go to loop (the process's main loop when null).
  explicit FtpUploader(platform::MainLoop* loop = nullptr);
  // Ends a running step without a callback.
  ~FtpUploader();
  FtpUploader(const FtpUploader&) = delete;
  FtpUploader& operator=(const FtpUploader&) = delete;

  // The one uploader of the program, on the main loop.
  static FtpUploader& Shared();

  // The account, used for every step that starts while the name is not
  // empty (an empty name: anonymous).
  void setUserName(std::string name) { userName_ = std::move(name); }
  const std::string& userName() const { return userName_; }
  void setUserPwd(std::string password) { userPwd_ = std::move(password); }

  void setFinishCallback(FtpFinishCallback fn) { finish_ = std::move(fn); }
  void setProgressCallback(FtpProgressCallback fn) { progress_ = std::move(fn); }
  // Where log lines go (standard error until set; null restores it).
  void setLogSink(FtpLogSink sink) { log_ = std::move(sink); }

  // A step running longer than this fails with "Time limit error"
  // (0: no limit).
  void setTimeLimitMs(uint32_t ms) { timeLimitMs_ = ms; }
  // The CA file that server certificates are checked against (empty: the
  // system's). TLS is used whenever the server offers it, and its
  // certificate and name are always verified.
  void setCaFile(std::string path) { caFile_ = std::move(path); }

  // Creates the folder name under the base address (missing parents too).
  void startCreateDir(std::string_view baseAddress, std::string_view name);
  // Sends the local file into the remote folder under its own file name.
  void startSendFile(std::string_view remoteAddress, const std::string& localPath);
  // Ends the running step; no callback is called for it.
  void stop();
  bool isSending() const { return step_ != nullptr; }

  // The loop events are delivered on.
  platform::MainLoop& loop() const { return *loop_; }

  // Bytes sent so far in the current file step (0 between steps).
  double uploadedSize() const { return uploadedSize_; }
  // Size of the last file sent whose local file existed.
  double uploadFileSize() const { return uploadFileSize_; }

 private:
  struct Step;
  void Start(bool isDir, std::optional<std::string> url, const std::string& localPath);
  void RunStep(std::shared_ptr<Step> step);
  // libcurl's read callback: hands on the buffer, refilling it from the
  // file only when all of it was handed on.
  static size_t ReadChunk(char* dest, size_t size, size_t count, void* step);
  // Delivers an event of step on the loop, unless the step was stopped.
  void Deliver(const std::shared_ptr<Step>& step, std::function<void()> fn);
  // Fails a start that never began, through the finish callback.
  void Refuse(const char* status);
  void StopSendWithStatus(const char* status);
  void Log(const std::string& line);
  void JoinWorker();

  platform::MainLoop* loop_;
  std::string userName_, userPwd_, caFile_;
  uint32_t timeLimitMs_ = 0;
  FtpFinishCallback finish_;
  FtpProgressCallback progress_;
  FtpLogSink log_;
  std::shared_ptr<Step> step_;
  std::thread worker_;
  double uploadedSize_ = 0;
  double uploadFileSize_ = 0;
  // Lets events posted by a worker find out that the uploader is gone.
  std::shared_ptr<FtpUploader*> self_;
};

// The report server: where reports go and the account they go with.
struct ReportServer {
  // Host name, with ":port" when the server does not listen on 21.
  std::string host;
  // The password of the "errorreport" account (a deployment setting).
  std::string password;
  // Each step of the upload fails after this long (0: no limit).
  uint32_t timeLimitMs = 120000;
  // CA file for the server's certificate when it offers TLS (empty: the
  // system's).
  std::string caFile;
};

enum class ReportKind {
  kManual,  // feedback: into "/ios/manual/"; no folder, nothing sent
  kCrash,   // crash report: into "/ios/crash/"; the file goes even when
            // the folder step failed
};

struct ReportUploadResult {
  bool folderCreated = false;
  bool sent = false;
  // Where the file lies (or would lie) on the server:
  // "ios/<manual|crash>/<yyyy-MM-dd>/<file name>".
  std::string remotePath;
};

using ReportUploadDone = std::function<void(const ReportUploadResult& result)>;

// The date text of the day's report folder: "yyyy-MM-dd", local time.
std::string ReportFolderDate(std::time_t when);

// Sends the finished archive at zipPath: sets the account, creates today's
// folder under the kind's path, then sends the file into it. progress
// (manual reports only; may be null) gets the sent fraction; done is called
// once, on the uploader's loop. An uploader already busy fails the upload
// at once (done on the loop), leaving the running step and its callbacks
// alone. Installs the uploader's callbacks.
void StartReportUpload(FtpUploader& uploader, const ReportServer& server, ReportKind kind, const std::string& zipPath,
                       FtpProgressCallback progress, ReportUploadDone done);

}  // namespace diaglog

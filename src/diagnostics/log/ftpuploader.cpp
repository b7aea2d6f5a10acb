/*
 * Makes a folder or sends a file over FTP, one step at a time, on a worker thread. A start call
 * builds the URL, copies the settings into a Step and starts the worker, where RunStep drives
 * libcurl and ReadChunk feeds it the file. Outcomes and progress come back through Deliver, which
 * posts them to the loop and drops those of a step that is no longer current. The current step has
 * no lock, so start calls, stop and callbacks belong on the loop's thread. StartReportUpload
 * chains a folder step and a file step.
 */
#include "diaglog/ftpuploader.h"

#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <iostream>

#include "diaglog/ftpurl.h"
#include "diaglog/reportxml.h"

namespace diaglog {

namespace {

// StopSendWithStatus tells success from failure by looking for "success" in these texts, so an
// error text must not contain that word.
constexpr char kCreateSuccess[] = "create success";
constexpr char kUploadSuccess[] = "upload success";
constexpr char kStreamOpenError[] = "Stream open error";
constexpr char kFileReadError[] = "File read error";
constexpr char kNetworkWriteError[] = "Network write error";
constexpr char kTimeLimitError[] = "Time limit error";
constexpr char kAddressError[] = "Address error";
constexpr char kBusyError[] = "Busy error";

// The static initialiser runs once even if several threads arrive together. It is called from the
// constructor, so libcurl is set up before a worker uses it.
void InitCurlOnce() {
  static const bool done = [] {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    return true;
  }();
  (void)done;
}

}  // namespace

// One step's worker state. The worker alone touches everything but abort.
struct FtpUploader::Step {
  bool isDir = false;
  std::string url;
  std::string localPath;
  std::string user, password, caFile;
  uint32_t timeLimitMs = 0;
  // Set by stop or the destructor and read by the worker while it transfers, hence atomic. It is
  // not set back to false; a new step gets a new Step.
  std::atomic<bool> abort{false};

  // A plain pointer is enough, because the destructor joins the worker before the uploader goes
  // away.
  FtpUploader* owner = nullptr;
  std::shared_ptr<Step> self;  // for the events the read callback posts
  int fd = -1;
  uint64_t fileSize = 0;
  // The send buffer: [offset, limit) is not yet handed to the connection.
  unsigned char buffer[kBufferSize];
  // offset never passes limit, and when the two are equal the buffer is used up and ReadChunk
  // refills it.
  size_t offset = 0, limit = 0;
  uint64_t uploaded = 0;
  // Set at the first read, so a later failure counts as a write error rather than a failure to
  // open the transfer.
  bool transferStarted = false;
  bool readFailed = false;
};

// A null loop means the main loop. self_ is a small shared cell pointing at this object; posted
// events hold the cell, so they can find out that the uploader is gone.
FtpUploader::FtpUploader(platform::MainLoop* loop)
    : loop_(loop ? loop : &platform::MainLoop::Main()), self_(std::make_shared<FtpUploader*>(this)) {
  InitCurlOnce();
}

FtpUploader::~FtpUploader() {
  // The abort flag has to be set before the join, or the join would wait for the whole transfer.
  // The cell is cleared last, and events still queued then do nothing.
  if (step_) step_->abort = true;
  step_.reset();
  JoinWorker();
  *self_ = nullptr;
}

FtpUploader& FtpUploader::Shared() {
  static FtpUploader shared(nullptr);
  return shared;
}

void FtpUploader::Log(const std::string& line) {
  if (log_) log_(line);
  else std::cerr << "ftp: " << line << "\n";
}

void FtpUploader::JoinWorker() {
  if (worker_.joinable()) worker_.join();
}

void FtpUploader::startCreateDir(std::string_view baseAddress, std::string_view name) {
  if (step_) return Refuse(kBusyError);
  std::optional<std::string> base = SmartFtpUrl(baseAddress);
  Start(true, base ? AppendFolder(*base, name) : std::nullopt, std::string());
}

void FtpUploader::startSendFile(std::string_view remoteAddress, const std::string& localPath) {
  if (step_) return Refuse(kBusyError);
  std::optional<std::string> remote = SmartFtpUrl(remoteAddress);
  // The remote name is the last part of the local path: "/tmp/a.zip" gives "a.zip", and a path
  // without a slash is used whole.
  const size_t slash = localPath.rfind('/');
  const std::string fileName = slash == std::string::npos ? localPath : localPath.substr(slash + 1);
  Start(false, remote ? AppendFile(*remote, fileName) : std::nullopt, localPath);
}

void FtpUploader::Start(bool isDir, std::optional<std::string> url, const std::string& localPath) {
  if (!url) return Refuse(kAddressError);
  // The join is also needed because assigning to a std::thread that is still joinable ends the
  // program.
  JoinWorker();  // a stopped step's worker ends at its next check
  auto step = std::make_shared<Step>();
  step->isDir = isDir;
  step->url = std::move(*url);
  step->localPath = localPath;
  // The settings are copied here, so changing them while a step runs affects the next step and not
  // this one.
  step->user = userName_;
  step->password = userPwd_;
  step->caFile = caFile_;
  step->timeLimitMs = timeLimitMs_;
  step->owner = this;
  if (!isDir) {
    struct stat st{};
    // A failing stat is not reported here; the worker opens the file itself and reports the read
    // error.
    if (::stat(localPath.c_str(), &st) == 0) uploadFileSize_ = static_cast<double>(st.st_size);
  }
  // Made current before the thread starts, so that even the worker's first event is recognised by
  // Deliver.
  step_ = step;
  NetworkOperations::Shared().DidStart();
  worker_ = std::thread([this, step] { RunStep(step); });
}

void FtpUploader::Refuse(const char* status) {
  Log(status);
  // Posted rather than called directly, so the caller gets control back first and may still
  // install its callback. The event looks up the callback when it runs. A step already running is
  // not touched by a refusal.
  loop_->Post([self = self_] {
    FtpUploader* uploader = *self;
    if (!uploader) return;
    FtpFinishCallback fn = uploader->finish_;
    if (fn) fn(false);
  });
}

// Returns without waiting for the worker. With step_ empty, events already queued for the step are
// dropped and its finish callback is not called.
void FtpUploader::stop() {
  if (!step_) return;
  step_->abort = true;
  step_.reset();
}

void FtpUploader::Deliver(const std::shared_ptr<Step>& step, std::function<void()> fn) {
  loop_->Post([self = self_, step, fn = std::move(fn)] {
    FtpUploader* uploader = *self;
    // Comparing pointers is reliable because the event itself keeps its Step alive, so a newer
    // Step cannot have the same address.
    if (!uploader || uploader->step_ != step) return;  // gone or stopped
    fn();
  });
}

void FtpUploader::StopSendWithStatus(const char* status) {
  // Cleared before the callback runs, so the callback can start the next step at once without
  // being refused as busy. StartReportUpload depends on this.
  step_.reset();
  uploadedSize_ = 0;
  Log(status);
  const bool success = std::strstr(status, "success") != nullptr;
  NetworkOperations::Shared().DidStop();
  // Held for the whole call: the callback may install another.
  FtpFinishCallback fn = finish_;
  if (fn) fn(success);
}

namespace {

// A nonzero return makes libcurl end the transfer, which is how a stop takes effect while no file
// data is being read.
int AbortCheck(void* p, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return static_cast<std::atomic<bool>*>(p)->load() ? 1 : 0;
}

}  // namespace

void FtpUploader::RunStep(std::shared_ptr<Step> step) {
  // The status is kept as a bare pointer until the loop runs the event, so it must be one of the
  // constants above, not a temporary string.
  auto finish = [this, &step](const char* status, std::string detail) {
    Deliver(step, [this, status, detail = std::move(detail)] {
      if (!detail.empty()) Log(detail);
      StopSendWithStatus(status);
    });
  };
  if (!step->isDir) {
    step->fd = ::open(step->localPath.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat st{};
    // Opening a directory for reading can succeed, so the type is checked as well as the
    // descriptor.
    if (step->fd < 0 || ::fstat(step->fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      if (step->fd >= 0) ::close(step->fd);
      return finish(kFileReadError, "cannot read " + step->localPath + ": " + std::strerror(errno ? errno : EISDIR));
    }
    step->fileSize = static_cast<uint64_t>(st.st_size);
  }
  // ReadChunk gets a raw pointer from libcurl but needs a shared one for Deliver. The step then
  // owns itself, so self has to be reset on the way out or the Step would never be freed.
  step->self = step;

  CURL* curl = curl_easy_init();
  if (!curl) {
    if (step->fd >= 0) ::close(step->fd);
    step->self.reset();
    return finish(kStreamOpenError, "no transfer handle");
  }
  // Starts empty so that a failure without a message of its own can be told apart below. libcurl
  // may write to it until the handle is cleaned up.
  char errorText[CURL_ERROR_SIZE] = "";
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText);
  curl_easy_setopt(curl, CURLOPT_URL, step->url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "ftp");
  // Keeps libcurl from using signals for its timeouts, which do not suit a transfer on a worker
  // thread.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  if (!step->user.empty()) {
    curl_easy_setopt(curl, CURLOPT_USERNAME, step->user.c_str());
    curl_easy_setopt(curl, CURLOPT_PASSWORD, step->password.c_str());
  }
  // TLS whenever the server offers it, with the certificate verified.
  curl_easy_setopt(curl, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_TRY));
  curl_easy_setopt(curl, CURLOPT_FTPSSLAUTH, static_cast<long>(CURLFTPAUTH_TLS));
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  if (!step->caFile.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, step->caFile.c_str());
  // The limit covers the whole step, connecting included. Zero leaves libcurl's default, which is
  // no limit.
  if (step->timeLimitMs > 0) curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(step->timeLimitMs));
  // libcurl does not call the progress function unless this is 0, and without those calls
  // AbortCheck would not run.
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &AbortCheck);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &step->abort);
  if (step->isDir) {
    // Walks into the folder, making it (MKD) and any missing parent; the
    // step succeeds only once the server answered that it is there.
    curl_easy_setopt(curl, CURLOPT_FTP_CREATE_MISSING_DIRS, static_cast<long>(CURLFTP_CREATE_DIR_RETRY));
    curl_easy_setopt(curl, CURLOPT_NOBODY, 1L);
  } else {
    curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(step->fileSize));
    curl_easy_setopt(curl, CURLOPT_READFUNCTION, &FtpUploader::ReadChunk);
    curl_easy_setopt(curl, CURLOPT_READDATA, step.get());
  }
  // A file step returns success only after the transfer-complete reply.
  const CURLcode rc = curl_easy_perform(curl);
  curl_easy_cleanup(curl);
  if (step->fd >= 0) ::close(step->fd);
  step->self.reset();
  // Checked before the result code, since a stopped transfer ends with an error code and would
  // otherwise be taken for a failure.
  if (step->abort) return;  // stopped: no event
  if (rc == CURLE_OK) return finish(step->isDir ? kCreateSuccess : kUploadSuccess, std::string());
  std::string detail = errorText[0] ? errorText : curl_easy_strerror(rc);
  // The order matters. A failed read also ends the transfer with an abort code, and a timeout can
  // come after data has moved, so both are tested before the general write error. What is left,
  // including a failed folder step that did not time out, is a stream open error.
  if (step->readFailed) return finish(kFileReadError, std::move(detail));
  if (rc == CURLE_OPERATION_TIMEDOUT) return finish(kTimeLimitError, std::move(detail));
  if (!step->isDir && step->transferStarted) return finish(kNetworkWriteError, std::move(detail));
  finish(kStreamOpenError, std::move(detail));
}

// Hands over at most what is left in the buffer. With 1000 bytes buffered and room for 400, three
// calls return 400, 400 and 200, and the next one reads the file again. A short count is fine, as
// 0 alone means the end.
size_t FtpUploader::ReadChunk(char* dest, size_t size, size_t count, void* p) {
  Step* step = static_cast<Step*>(p);
  if (step->abort) return CURL_READFUNC_ABORT;
  step->transferStarted = true;
  if (step->offset == step->limit) {
    ssize_t n;
    do {
      n = ::read(step->fd, step->buffer, kBufferSize);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
      step->readFailed = true;
      return CURL_READFUNC_ABORT;
    }
    if (n == 0) return 0;  // end of the file
    step->offset = 0;
    step->limit = static_cast<size_t>(n);
  }
  const size_t w = std::min(step->limit - step->offset, size * count);
  std::memcpy(dest, step->buffer + step->offset, w);
  step->offset += w;
  step->uploaded += w;
  const double uploaded = static_cast<double>(step->uploaded);
  const double fileSize = static_cast<double>(step->fileSize);
  FtpUploader* owner = step->owner;
  // The numbers are captured by value, because the worker goes on changing the step before the
  // loop runs this event.
  owner->Deliver(step->self, [owner, w, uploaded, fileSize] {
    owner->uploadedSize_ = uploaded;
    char line[160];
    std::snprintf(line, sizeof line, "bytesWritten--%ld, uploadedSize--%f uploadFileSize--%f", static_cast<long>(w),
                  uploaded, fileSize);
    owner->Log(line);
    FtpProgressCallback fn = owner->progress_;
    // The callback gets the share sent so far: 250 of 1000 bytes gives 0.25. An empty file returns
    // at its first read and posts no progress.
    if (fn) fn(uploaded / fileSize);
  });
  return w;
}

// ---------------------------------------------------------------- reports

// The report's folder is named by its day, as the package's day folders are.
std::string ReportFolderDate(std::time_t when) { return DayText(when); }

void StartReportUpload(FtpUploader& uploader, const ReportServer& server, ReportKind kind, const std::string& zipPath,
                       FtpProgressCallback progress, ReportUploadDone done) {
  struct State {
    ReportUploadResult result;
    ReportUploadDone done;
    bool called = false;
    // Reports the result once; later calls do nothing. The callbacks share the State, so it lives
    // as long as one of them is held.
    void End() {
      if (called) return;
      called = true;
      if (done) done(result);
    }
  };
  auto state = std::make_shared<State>();
  state->done = std::move(done);
  const bool manual = kind == ReportKind::kManual;
  const std::string kindPath = manual ? "manual" : "crash";
  const std::string date = ReportFolderDate(std::time(nullptr));
  const size_t slash = zipPath.rfind('/');
  // A manual report at "/tmp/r.zip" gets "ios/manual/", then the day, then "/r.zip". It is filled
  // in early so that the busy exit below reports it too.
  state->result.remotePath =
      "ios/" + kindPath + "/" + date + "/" + (slash == std::string::npos ? zipPath : zipPath.substr(slash + 1));
  if (uploader.isSending()) {
    // Posted so that done is not called before this function has returned, in line with the other
    // outcomes.
    uploader.loop().Post([state] { state->End(); });
    return;
  }
  const std::string base = server.host + "/ios/" + kindPath + "/";
  uploader.setUserName("errorreport");
  uploader.setUserPwd(server.password);
  uploader.setTimeLimitMs(server.timeLimitMs);
  uploader.setCaFile(server.caFile);
  uploader.startCreateDir(base, date);
  // Installing this after the start is in time, because the step's outcome, even a refusal, is
  // posted to the loop and cannot arrive before this function returns to it.
  uploader.setFinishCallback([&uploader, state, manual, base, date, zipPath, progress](bool created) {
    if (state->called) return;
    state->result.folderCreated = created;
    // A manual report ends when its folder could not be made. A crash report still tries to send,
    // and the file step then decides the result.
    if (!created && manual) return state->End();
    uploader.setProgressCallback(manual ? progress : nullptr);
    // Replaces the callback that is running now, which works because StopSendWithStatus calls its
    // own copy. It has to be in place before the file step can finish.
    uploader.setFinishCallback([state](bool sent) {
      state->result.sent = sent;
      state->End();
    });
    uploader.startSendFile(manual ? base + date : base + date + "/", zipPath);
  });
}

}  // namespace diaglog

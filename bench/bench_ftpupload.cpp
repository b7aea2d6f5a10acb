// A 50 MB report upload to pure-ftpd on loopback through the FTP uploader
// (the folder step, then the file step, events pumped on a main loop),
// beside a plain libcurl easy upload of the same file to the same server and
// account (a read callback over the file, missing folders created). Every
// run goes into a folder of its own; after each run the file on the server
// must have the whole size, else the run is reported as an error, so a
// figure never counts a failed upload. pure-ftpd serves only when started
// as root.
#include <benchmark/benchmark.h>
#include <curl/curl.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "diaglog/ftpuploader.h"
#include "platform/mainloop.h"
#include "pureftpd/pureftpd.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr uint64_t kFileBytes = 50ull * 1000 * 1000;
// Bound on one step; a stalled upload fails its run instead of hanging.
constexpr uint32_t kStepLimitMs = 300000;
constexpr char kRemoteName[] = "report.zip";

// The server and the local file, made once for the whole program.
class UploadSetup {
 public:
  UploadSetup() {
    char pattern[] = "/tmp/korvana-ftpbench-XXXXXX";
    if (mkdtemp(pattern)) folder_ = pattern;
    if (folder_.empty()) {
      error_ = "no temporary folder";
      return;
    }
    setenv("KORVANA_HOME", folder_.c_str(), 1);
    local_ = folder_ + "/" + kRemoteName;
    if (!WriteRandomFile(local_)) {
      error_ = "the local file cannot be written";
      return;
    }
    server_ = std::make_unique<testing_support::PureFtpd>();
    const ::testing::AssertionResult started = server_->StartAndGreet();
    if (!started) error_ = std::string("pure-ftpd: ") + started.message();
  }
  ~UploadSetup() {
    server_.reset();
    std::error_code ec;
    if (!folder_.empty()) fs::remove_all(folder_, ec);
  }

  const std::string& error() const { return error_; }
  const std::string& local() const { return local_; }
  testing_support::PureFtpd& server() { return *server_; }
  // A new folder name for each run.
  std::string NextFolder(const char* prefix) { return prefix + std::to_string(++runs_); }

  // Whether the server's copy has the whole size; removes it either way.
  bool LandedWhole(const std::string& remoteFolder) {
    const std::string path = server_->root() + "/" + remoteFolder + "/" + kRemoteName;
    struct stat st {};
    const bool whole = ::stat(path.c_str(), &st) == 0 && static_cast<uint64_t>(st.st_size) == kFileBytes;
    std::error_code ec;
    fs::remove_all(server_->root() + "/" + remoteFolder, ec);
    return whole;
  }

 private:
  static bool WriteRandomFile(const std::string& path) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    std::mt19937_64 rng(49);
    std::vector<uint64_t> block(1 << 16);
    uint64_t left = kFileBytes;
    bool ok = true;
    while (ok && left > 0) {
      for (auto& w : block) w = rng();
      const size_t n = static_cast<size_t>(std::min<uint64_t>(left, block.size() * sizeof(uint64_t)));
      ok = std::fwrite(block.data(), 1, n, f) == n;
      left -= n;
    }
    return std::fclose(f) == 0 && ok;
  }

  std::string folder_, local_, error_;
  std::unique_ptr<testing_support::PureFtpd> server_;
  int runs_ = 0;
};

// The setup, or null when it failed (the run is then reported as an error).
UploadSetup* ReadySetup(benchmark::State& state) {
  static UploadSetup setup;
  if (setup.error().empty()) return &setup;
  state.SkipWithError(setup.error().c_str());
  return nullptr;
}

// The uploader: create the run's folder, then send the file into it.
void BM_FtpUploaderUpload(benchmark::State& state) {
  UploadSetup* ready = ReadySetup(state);
  if (!ready) return;
  UploadSetup& setup = *ready;
  const testing_support::PureFtpdOptions& account = setup.server().options();
  const std::string host = setup.server().HostPort();
  platform::MainLoop loop;
  diaglog::FtpUploader uploader(&loop);
  uploader.setUserName(account.user);
  uploader.setUserPwd(account.password);
  uploader.setTimeLimitMs(kStepLimitMs);
  std::vector<std::string> log;
  uploader.setLogSink([&](const std::string& line) { log.push_back(line); });
  for (auto _ : state) {
    const std::string folder = setup.NextFolder("uploader");
    bool done = false, sent = false;
    const Clock::time_point start = Clock::now();
    uploader.setFinishCallback([&](bool created) {
      if (!created) {
        done = true;
        return;
      }
      uploader.setFinishCallback([&](bool ok) {
        sent = ok;
        done = true;
      });
      uploader.startSendFile(host + "/" + folder + "/", setup.local());
    });
    uploader.startCreateDir(host + "/", folder);
    const bool ended = loop.RunUntil([&] { return done; }, 2 * kStepLimitMs + 10000);
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    if (!ended || !sent || !setup.LandedWhole(folder)) {
      state.SkipWithError(("the upload failed: " + (log.empty() ? std::string("no status") : log.back())).c_str());
      return;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileBytes));
}
BENCHMARK(BM_FtpUploaderUpload)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

size_t ReadFromFile(char* dest, size_t size, size_t count, void* file) {
  return std::fread(dest, size, count, static_cast<std::FILE*>(file));
}

// The reference: one libcurl easy upload with the folder made on the way.
void BM_FtpUploadReferenceCurl(benchmark::State& state) {
  UploadSetup* ready = ReadySetup(state);
  if (!ready) return;
  UploadSetup& setup = *ready;
  const testing_support::PureFtpdOptions& account = setup.server().options();
  const std::string userPwd = account.user + ":" + account.password;
  for (auto _ : state) {
    const std::string folder = setup.NextFolder("curl");
    const std::string url = "ftp://" + setup.server().HostPort() + "/" + folder + "/" + kRemoteName;
    const Clock::time_point start = Clock::now();
    std::FILE* file = std::fopen(setup.local().c_str(), "rb");
    CURLcode result = CURLE_READ_ERROR;
    if (file) {
      CURL* curl = curl_easy_init();
      curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
      curl_easy_setopt(curl, CURLOPT_USERPWD, userPwd.c_str());
      curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
      curl_easy_setopt(curl, CURLOPT_READFUNCTION, &ReadFromFile);
      curl_easy_setopt(curl, CURLOPT_READDATA, file);
      curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(kFileBytes));
      curl_easy_setopt(curl, CURLOPT_FTP_CREATE_MISSING_DIRS, static_cast<long>(CURLFTP_CREATE_DIR));
      curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(kStepLimitMs));
      result = curl_easy_perform(curl);
      curl_easy_cleanup(curl);
      std::fclose(file);
    }
    state.SetIterationTime(std::chrono::duration<double>(Clock::now() - start).count());
    if (result != CURLE_OK || !setup.LandedWhole(folder)) {
      state.SkipWithError((std::string("the upload failed: ") + curl_easy_strerror(result)).c_str());
      return;
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kFileBytes));
}
BENCHMARK(BM_FtpUploadReferenceCurl)->Iterations(3)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

/*
 * Packs the crash dumps of an earlier run and uploads them in steps that alternate between the
 * main loop and a worker thread. start posts the checks to the loop, Pack copies and zips on the
 * worker, and Upload runs on the loop again, where the transfer's result is handled. The posted
 * steps and the transfer callback hold a weak reference to self_, which tells them whether the
 * object still exists. The dumps and the stored crash text change only after a successful
 * transfer, so a failed run can be repeated.
 */
#include "shell/app/crashupload.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <utility>
#include <vector>

#include "diaglog/logzip.h"
#include "diaglog/reportxml.h"
#include "platform/mainloop.h"
#include "platform/userdefaults.h"
#include "shell/app/crashreporter.h"
#include "shell/globalmethods.h"

namespace shell::app {
namespace {

std::string TimeText(std::time_t t) {
  std::tm local{};
  localtime_r(&t, &local);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d-%H-%M-%S", &local);
  return text;
}

std::string FileName(const std::string& path) {
  const size_t slash = path.rfind('/');
  // "/a/b.txt" gives "b.txt"; a name without a slash is returned whole.
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

CrashUpload::CrashUpload(CrashAgent& agent, platform::UserDefaults& defaults, diaglog::FtpUploader& uploader,
                         platform::MainLoop& loop, CrashUploadSettings settings)
    : agent_(agent),
      defaults_(defaults),
      uploader_(uploader),
      loop_(loop),
      settings_(std::move(settings)),
      self_(std::make_shared<CrashUpload*>(this)) {
  if (!settings_.randomDigits)
    settings_.randomDigits = [](int n) { return GlobalMethods::randomNumberStringWithLength(n); };
}

CrashUpload::~CrashUpload() {
  *self_ = nullptr;
  // Pack uses the members, so it must end before they are destroyed. The step it may still post
  // finds self_ cleared and does nothing.
  if (worker_.joinable()) worker_.join();
}

std::time_t CrashUpload::Now() const { return settings_.now ? settings_.now() : std::time(nullptr); }

void CrashUpload::Finish(Outcome outcome) {
  if (onFinished) onFinished(outcome);
}

void CrashUpload::start() {
  // The checks, the agent's record and the report read the main thread's
  // state; they run on the loop's next turn so the caller returns at once.
  std::weak_ptr<CrashUpload*> weak = self_;
  loop_.Post([weak] {
    auto self = weak.lock();
    if (!self || !*self) return;
    CrashUpload& up = **self;
    const auto dumps = CrashDir(up.settings_.dumpFolder);
    if (!dumps || dumps->empty()) return up.Finish(Outcome::kNothingToSend);
    up.agent_.setCustomCrashInfo(kCrashRecordName, kCrashRecordReason, kCrashRecordReason);
    const auto crashText = up.agent_.lastCrashLog();
    // A text equal to the stored one was already sent, so the run ends even if dumps are present.
    // The key is written only after a successful upload.
    if (!crashText || crashText == up.defaults_.GetString(kSaveLastCrashKey))
      return up.Finish(Outcome::kNothingToSend);
    up.agent_.setLastCrashDownLink(std::nullopt);
    const std::time_t now = up.Now();
    if (up.settings_.createLogPackage) up.settings_.createLogPackage();
    const std::string time = TimeText(now);
    // Records when the attempt began, whether or not the upload later succeeds.
    up.defaults_.SetString(kSaveLastUploadCrashTimeKey, time);
    const std::string zipName = time + "-{" + up.settings_.randomDigits(8) + "}.zip";
    // Assigning to a std::thread that is still joinable ends the program, so an earlier worker is
    // joined first; the loop waits meanwhile.
    if (up.worker_.joinable()) up.worker_.join();
    // The plain reference to the object holds because the destructor joins this thread. The text
    // is copied for the worker.
    up.worker_ = std::thread([&up, zipName, text = *crashText] { up.Pack(zipName, text); });
  });
}

void CrashUpload::Pack(std::string zipName, std::string crashText) {
  const std::string package = settings_.documents + diaglog::kPackageFolderName + "/";
  // The folder may already exist, so the result is not checked.
  mkdir(package.c_str(), 0700);
  // The dumps are copied: they are removed only once the server has them.
  std::error_code ec;
  if (auto dumps = CrashDir(settings_.dumpFolder)) {
    for (const std::string& dump : *dumps)
      std::filesystem::copy_file(dump, package + FileName(dump), std::filesystem::copy_options::overwrite_existing,
                                 ec);
  }
  std::string error;
  // The zip is written beside the package folder, not into it, so it cannot end up packing itself.
  const bool zipped = diaglog::ZipFolder(package, settings_.documents + zipName, &error);
  if (!zipped) std::fprintf(stderr, "crash upload: %s\n", error.c_str());
  std::weak_ptr<CrashUpload*> weak = self_;
  // Hands the result back to the loop, since the uploader, the agent and the stored defaults are
  // used there. The lambda is mutable so the strings can be moved on.
  loop_.Post([weak, zipped, zipName = std::move(zipName), crashText = std::move(crashText)]() mutable {
    auto self = weak.lock();
    if (!self || !*self) return;
    (*self)->Upload(zipped, std::move(zipName), std::move(crashText));
  });
}

void CrashUpload::RemovePackage(const std::string& zipPath) {
  // Errors are collected and dropped: after a failed zip there may be no file to remove.
  std::error_code ec;
  std::filesystem::remove_all(settings_.documents + diaglog::kPackageFolderName, ec);
  std::filesystem::remove(zipPath, ec);
}

void CrashUpload::Upload(bool zipped, std::string zipName, std::string crashText) {
  const std::string zipPath = settings_.documents + zipName;
  if (!zipped) {
    RemovePackage(zipPath);
    return Finish(Outcome::kZipFailed);
  }
  std::weak_ptr<CrashUpload*> weak = self_;
  diaglog::StartReportUpload(
      uploader_, settings_.server, diaglog::ReportKind::kCrash, zipPath, nullptr,
      [weak, zipPath, crashText](const diaglog::ReportUploadResult& result) {
        auto self = weak.lock();
        // If the object is gone, nothing is cleaned up or marked as sent, so the dumps stay for
        // another run.
        if (!self || !*self) return;
        CrashUpload& up = **self;
        // The package and zip go whether or not the transfer worked; a later run builds them anew
        // from the dumps.
        up.RemovePackage(zipPath);
        if (!result.sent) return up.Finish(Outcome::kUploadFailed);
        if (auto dumps = CrashDir(up.settings_.dumpFolder))
          for (const std::string& dump : *dumps) unlink(dump.c_str());
        up.defaults_.SetString(kSaveLastCrashKey, crashText);
        // The link is set before the post, so that the posted record can carry it.
        up.agent_.setLastCrashDownLink(result.remotePath);
        up.agent_.postCrashInfoToAnalyze();
        up.Finish(Outcome::kUploaded);
      });
}

}  // namespace shell::app

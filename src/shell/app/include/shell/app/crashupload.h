#pragma once
// The crash upload: the dumps an earlier run's crash reporter left are
// packed with the diagnostic log package into a zip in the Documents folder
// and sent to the report server's "ios/crash/<date>/" folder; the analytics
// agent then posts the crash record with the package's link. The dumps are
// removed and the crash text is marked as sent only once the server has the
// package, so a failed upload is tried again at the next launch.
#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "diaglog/ftpuploader.h"

namespace platform {
class MainLoop;
class UserDefaults;
}  // namespace platform

namespace shell::app {

inline constexpr char kSaveLastCrashKey[] = "saveLastCrash";
inline constexpr char kSaveLastUploadCrashTimeKey[] = "saveLastUploadCrashTime";
// The custom crash record's name, reason and stack.
inline constexpr char kCrashRecordName[] = "Exception found by the crash reporter";
inline constexpr char kCrashRecordReason[] = "just do it";

// What the upload uses of the analytics agent.
class CrashAgent {
 public:
  virtual ~CrashAgent() = default;
  virtual void setCustomCrashInfo(const std::string& name, const std::string& reason, const std::string& stack) = 0;
  virtual std::optional<std::string> lastCrashLog() = 0;
  virtual void setLastCrashDownLink(const std::optional<std::string>& link) = 0;
  virtual void postCrashInfoToAnalyze() = 0;
};

struct CrashUploadSettings {
  // The Documents folder, ending with "/": the package folder "logDoc" and
  // the zip lie there.
  std::string documents;
  // The crash reporter's dump folder (ending with "/"); empty: no caches
  // folder.
  std::string dumpFolder;
  diaglog::ReportServer server;
  // Builds the diagnostic log package (the report without description or
  // contact, then the package folder). Main thread.
  std::function<void()> createLogPackage;
  // Eight random decimal digits for the zip's name.
  std::function<std::string(int)> randomDigits;
  // The current time (the system's when empty).
  std::function<std::time_t()> now;
};

class CrashUpload {
 public:
  // Every reference outlives the object. Events on loop.
  CrashUpload(CrashAgent& agent, platform::UserDefaults& defaults, diaglog::FtpUploader& uploader,
              platform::MainLoop& loop, CrashUploadSettings settings);
  // Waits for the packing step; a running FTP step is left to the uploader.
  ~CrashUpload();
  CrashUpload(const CrashUpload&) = delete;
  CrashUpload& operator=(const CrashUpload&) = delete;

  // Starts the upload and returns at once; the checks and the package's
  // report run on the loop's thread, the packing on a worker, the FTP steps
  // on the loop.
  void start();

  // How a run ended.
  enum class Outcome {
    kNothingToSend,   // no dumps, no crash text, or the text was sent before
    kZipFailed,       // the dumps stay for the next launch
    kUploadFailed,    // the dumps stay for the next launch
    kUploaded,        // dumps removed, crash text stored, record posted
  };
  // Called on the loop when a run ends (tests, the program's log).
  std::function<void(Outcome)> onFinished;

 private:
  void Finish(Outcome outcome);
  // The report folder is named by the upload's day (the uploader's).
  void Pack(std::string zipName, std::string crashText);
  void Upload(bool zipped, std::string zipName, std::string crashText);
  void RemovePackage(const std::string& zipPath);
  std::time_t Now() const;

  CrashAgent& agent_;
  platform::UserDefaults& defaults_;
  diaglog::FtpUploader& uploader_;
  platform::MainLoop& loop_;
  CrashUploadSettings settings_;
  std::thread worker_;
  // Lets the worker's post find out that the upload object is gone.
  std::shared_ptr<CrashUpload*> self_;
};

}  // namespace shell::app

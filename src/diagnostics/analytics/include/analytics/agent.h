#pragma once
// The app's usage-analytics agent: records usage events, page times, error
// and crash records and client-data snapshots, and either sends each at once
// (policy 0) or keeps it in the archives until the next batch (policy 1). It
// is also the entry point of the configuration-centre queries, whose answers
// fill the feature store.
//
// Any thread may call it. Sends run on the agent's one worker thread, in the
// order they were asked for, never on the caller's thread (except
// PostCrashInfoToAnalyze and the queries, which run where they are called).
// The worker's queue is bounded; a step that finds it full, or comes after
// Stop, is kept instead of sent. Stop (and the destructor) keeps every event,
// page time and client-data record still queued, lets the step in flight end
// (its send is bounded by the form post's time-out) and joins the worker.
//
// The application's activity reaches the agent as notifications the UI layer
// posts: kAppWillResignActiveNotification ends the running page time,
// kAppDidBecomeActiveNotification starts it again and runs the client-data
// step and the batch.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "analytics/archives.h"
#include "analytics/deviceinfo.h"
#include "analytics/featuremodels.h"
#include "analytics/recordposts.h"
#include "analytics/signedquery.h"
#include "analytics/transport.h"
#include "platform/notificationcenter.h"
#include "platform/userdefaults.h"

namespace analytics {

// Notifications of the application's activity.
inline constexpr char kAppWillResignActiveNotification[] = "AppWillResignActive";
inline constexpr char kAppDidBecomeActiveNotification[] = "AppDidBecomeActive";
// The user default holding the start dates of running page times, by page
// name (seconds since 1970 as real numbers), kept apart from other settings.
inline constexpr char kPageStartTimesKey[] = "zulqPageStartTimes";
// The app's identifier, the "activity" of events and error records.
inline constexpr char kDefaultAppIdentifier[] = "com.korvana.app";
// How long after a start with the exception handler the crash post begins.
inline constexpr std::chrono::milliseconds kCrashPostDelay{3000};

// What the agent works with; every pointer must outlive the agent.
struct AgentServices {
  const AnalyticsTransport* transport = nullptr;
  platform::UserDefaults* defaults = nullptr;
  platform::NotificationCenter* notifications = nullptr;
  DeviceIdentity* identity = nullptr;
  ArchiveFileStore* fileStore = nullptr;
  FeatureModel* features = nullptr;
  DeviceFacts facts{DeviceEnvironment::System()};
};

struct AgentSettings {
  std::string appIdentifier = kDefaultAppIdentifier;
  // The most steps waiting for the worker.
  size_t queueLimit = 256;
  // How long a crash post waits for the crash package's link.
  CrashLinkWait crashLinkWait;
};

class AnalyticsAgent {
 public:
  explicit AnalyticsAgent(AgentServices services, AgentSettings settings = {});
  ~AnalyticsAgent();
  AnalyticsAgent(const AnalyticsAgent&) = delete;
  AnalyticsAgent& operator=(const AnalyticsAgent&) = delete;

  // Stores the settings and observes the application's activity (once).
  // With handleException, the agent also becomes the process's handler of an
  // uncaught C++ exception (std::set_terminate): before the process ends it
  // runs the crash-record routine with the exception's type name, what() and
  // the call stack's symbols, then hands over to the handler it replaced.
  // kCrashPostDelay later the main loop starts the crash post on the worker,
  // so a crash recorded by an earlier run goes out.
  enum class HandleException : bool { kNo = false, kYes = true };
  void Start(const std::string& appKey, int32_t policy, const std::string& serverUrl, const std::string& appVersion,
             HandleException handleException = HandleException::kNo);
  // The same with policy 1.
  void Start(const std::string& appKey, const std::string& serverUrl, const std::string& appVersion,
             HandleException handleException = HandleException::kNo);
  // Stops observing, gives the uncaught-exception handler back (the one it
  // replaced), keeps what is queued, ends the wait of a crash post and joins
  // the worker. Later calls keep their records instead of sending.
  void Stop();

  void SetIsLogEnabled(bool enabled);
  int32_t Policy() const;
  std::string GetZulqUDID();

  // Events: label "" and acc 1 unless given.
  void PostEvent(const std::string& name);
  void PostEvent(const std::string& name, const std::string& label);
  void PostEvent(const std::string& name, int32_t acc);
  void PostEvent(const std::string& name, const std::string& label, int32_t acc);

  // Page times.
  void StartTracPage(const std::string& page);
  void EndTracPage(const std::string& page);

  // Remembered identity; nothing given keeps the kept value.
  std::string LastRoomID() const;
  std::string LastUserName() const;
  std::string LastCompanyID() const;
  void SetLastRoomID(const std::optional<std::string>& v);
  void SetLastUserName(const std::optional<std::string>& v);
  void SetLastCompanyID(const std::optional<std::string>& v);
  // Stores the text under "userid"; the client data reads it.
  void BindUserIdentifier(const std::string& userId);

  // Error and crash records.
  void SaveErrorLog(const std::string& text);
  // The crash-record routine: an error record "exception:N\nreason:R\n
  // stacksInfo:S" and the last exception {"reason", "name",
  // "callStackSymbols"}.
  void SetCustomCrashInfo(const std::string& name, const std::string& reason, const std::string& stack);
  std::optional<std::string> LastCrashLog() const;
  // The uploaded crash package's path; nothing removes it.
  void SetLastCrashDownLink(const std::optional<std::string>& link);
  // The crash post on the caller's thread (it may wait for the package
  // link as long as the settings say; Stop ends the wait).
  void PostCrashInfoToAnalyze();
  // The same on the worker, so the caller never blocks.
  void PostCrashInfoInBackground();
  // With policy 1, adds the record to the file store's "errorLog" entry.
  void ArchiveError(const ErrorLog& record);

  // The feature store.
  void SetLocalFeatureVersion(int32_t version);
  std::optional<std::map<std::string, std::string>> ObtainNetworkFeature();
  std::optional<platform::Value::Dictionary> ObtainLocalFeature();
  bool SaveFeatureToLocal();
  void ClearFeature();

  // The configuration-centre queries, on the caller's thread.
  using NetworkFeatureCompletion =
      std::function<void(const std::map<std::string, std::string>& features, const std::optional<QueryError>& error)>;
  using LocalFeatureCompletion = std::function<void(const std::optional<platform::Value::Dictionary>& features,
                                                    const std::optional<QueryError>& error)>;
  // Refills the store's network features from the reply (emptied when none
  // came); true when it holds any.
  bool ObtainNetworkFeatureWith(LocalFeatureJSONModel& model, const NetworkFeatureCompletion& completion);
  // Sends the device parameters and the store's local feature version; the
  // reply's "result" becomes the store's local configuration. True when a
  // reply came and a completion was given.
  bool ObtainLocalFeatureWith(LocalFeatureJSONModel& model, const LocalFeatureCompletion& completion = {});
  void UploadDeviceInfosWithModel(LocalFeatureJSONModel& model);
  // The upload above for another thread: it reaches the agent only while it
  // lives, and the agent's stop waits for an upload under way.
  std::function<void(LocalFeatureJSONModel&)> DeviceInfoUploader();
  std::unique_ptr<rapidjson::Document> UpdateInformation(const std::string& url, const std::string& appKey,
                                                         const std::string& curVersion, uint64_t bpartnerId,
                                                         const std::string& language, const std::string& productId,
                                                         bool pureJson);
  std::optional<ServerAddressReply> ObtainServerAddress(const std::string& url, const std::string& appKey,
                                                        const std::string& version, const std::string& productId,
                                                        const std::string& type);
  std::unique_ptr<rapidjson::Document> PostWithServerUrl(const std::string& url, const rapidjson::Value& body,
                                                         const HeaderFields& headers, const std::string& prefix,
                                                         uint32_t timeOutSeconds);

  // Waits (bounded) until the worker has nothing queued or running.
  bool WaitIdle(std::chrono::milliseconds bound);

  AnalyticsArchives& Archives() { return archives_; }

 private:
  // One step of the worker; atShutdown keeps its record when the step is
  // never run (queue full, or still queued at Stop).
  struct Step {
    std::function<void()> run;
    std::function<void()> atShutdown;
  };
  struct Config {
    std::string appKey;
    int32_t policy = 1;
    std::string serverUrl;
    std::string appVersion;
    std::string pageName;
  };

  Config Snapshot() const;
  RecordIdentity Identity() const;
  void Log(const char* format, ...) const __attribute__((format(printf, 2, 3)));
  void Enqueue(Step step);
  void WorkerLoop();
  // Pauses unless Stop was asked for; false when it was.
  bool PauseUnlessStopping(std::chrono::milliseconds pause);

  void ArchiveEvent(Event e);
  void SendEvent(const Event& e);
  void RecordStartTime(const std::string& page);
  std::optional<double> TakeStartTime(const std::string& page);
  void CommitUsingTime(const std::string& page);
  void SaveActivityUsingTime(const std::string& page);
  void ResignActive();
  void BecomeActive();
  ClientData MakeClientData();
  void ArchiveClientData(const ClientData& c, int32_t policy);
  void ProcessAllLogs();
  void PostCrashInfo();
  void InstallExceptionHandler();
  void RemoveExceptionHandler();

  // Lets the delayed crash post and the device information uploads from
  // other threads reach the agent only while it lives.
  struct Lifetime {
    std::mutex mu;
    AnalyticsAgent* agent = nullptr;
  };

  AgentServices services_;
  const AgentSettings settings_;
  AnalyticsArchives archives_;
  RecordPosts posts_;
  SignedQueries queries_;

  mutable std::mutex configMu_;
  Config config_;
  RecordIdentity identity_;
  bool logEnabled_ = false;
  std::vector<uint64_t> observers_;

  std::mutex pageMu_;

  std::mutex queueMu_;
  std::condition_variable queueCv_;
  std::deque<Step> queue_;
  bool running_ = false;  // a step is being run
  bool stopping_ = false;
  std::thread worker_;
  std::shared_ptr<Lifetime> lifetime_;
  uint64_t crashPostId_ = 0;
};

}  // namespace analytics

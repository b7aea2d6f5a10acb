#pragma once
// The state the front service's configuration operations share: the
// entrance and update request objects with their receivers (which forward
// the core's callbacks to the service, held weakly), the watchers of the
// running subscriptions, and helpers for the main loop's thread.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bridge/updateadaptors.h"
#include "services/features.h"
#include "services/frontservice.h"

namespace platform {
class UserDefaults;
}

namespace services {

// Receives the entrance configuration's callbacks for the service.
class EntranceConfigReceiver : public bridge::EntranceConfigDelegate {
 public:
  explicit EntranceConfigReceiver(std::weak_ptr<MeetingFrontService> service) : service_(std::move(service)) {}
  void OnEntranceConfigRep(std::string platformType, std::string downloadUrl) override;
  void OnEntranceConfigFailed(int32_t code) override;

 private:
  std::weak_ptr<MeetingFrontService> service_;
};

// Receives the TCP update check's callbacks for the service.
class ClientUpdateReceiver : public bridge::ClientUpdateDelegate {
 public:
  explicit ClientUpdateReceiver(std::weak_ptr<MeetingFrontService> service) : service_(std::move(service)) {}
  void OnNotNeedUpdate() override;
  void OnNeedUpdate(bool force, std::string updateVersion, std::vector<std::string> downloadUrl) override;
  void OnCheckUpdateFail(int32_t code) override;

 private:
  std::weak_ptr<MeetingFrontService> service_;
};

struct MeetingFrontService::ConfigState {
  // ---- entrance configuration (main thread)
  std::shared_ptr<bridge::EntranceConfigAdaptor> entranceConfigAction;
  std::shared_ptr<EntranceConfigReceiver> entranceReceiver;
  struct EntranceWatch {
    std::function<void(const std::string&, const std::string&)> reply;
    std::function<void(int32_t)> failed;
  };
  std::map<uint64_t, EntranceWatch> entranceWatchers;
  // The subscription whose "EntranceConfigTimer" is armed, 0 none.
  uint64_t entranceTimerOwner = 0;
  // Counts URL-login retries, so that a retry posted before a new
  // subscription does not run inside it.
  uint64_t entranceGeneration = 0;

  // ---- update check (main thread)
  std::shared_ptr<bridge::ClientUpdateAdaptor> adaptor_ClientUpdate;
  std::shared_ptr<ClientUpdateReceiver> updateReceiver;
  struct UpdateWatch {
    std::function<void(bool, const std::string&)> need;
    std::function<void()> notNeed;
    std::function<void(int32_t)> fail;
  };
  std::map<uint64_t, UpdateWatch> updateWatchers;

  uint64_t nextWatch = 1;

  // The service's own entrance and update callbacks: each watcher of a
  // running subscription sees them.
  void OnEntranceConfigRep(const std::string& platformType, const std::string& downloadUrl);
  void OnEntranceConfigFailed(int32_t code);
  void OnNeedUpdate(bool force, const std::string& version);
  void OnNotNeedUpdate();
  void OnCheckUpdateFail(int32_t code);
};

namespace frontconfig {

// The services with the fallbacks filled in.
bridge::ConfigChannelAdapter* Channel();
std::shared_ptr<bridge::MeetingFrontManager> FrontManager();
platform::UserDefaults& Defaults();
std::string DocumentsFolder();
// The agent, held: while a caller holds it, replacing the services (the
// program letting go of the agent before the usage reports stop) waits for
// that caller to let go. A query on a worker outlives no agent.
std::shared_ptr<analytics::AnalyticsAgent> Agent();
FrontKeySettings Keys();
std::shared_ptr<NamedTimers> Timers();

// Learns the main loop's thread when it is not known yet (the calling one).
void NoteMainThread();
// Whether the calling thread pumps the main loop.
bool OnMainThread();
// Runs fn on the main loop's thread and waits for it, bounded: at once when
// called there. False when it did not run within the bound (fn is then
// never run).
bool RunOnMain(const std::function<void()>& fn, uint32_t boundMs);

// The "MeetingFrontURL" dictionary's text entry, "" when absent.
std::string FrontUrl(const std::string& key);

// The no-update result of the update check.
MeetingFrontService::UpdateInformation NoUpdateInformation();

}  // namespace frontconfig
}  // namespace services

namespace services::frontconfig {

// What a configuration query needs of the service and the core, taken on
// the main loop's thread (where the records and the core's caches live).
struct ConfigInputs {
  bool privateServer = false;
  std::string kvpAccess;
  std::vector<std::string> centers;  // the configuration-centre addresses
  bridge::LoginParamObj login;       // the core's login cache
  bridge::NetworkParamObj network;   // the core's network cache
  uint64_t roomCompanyId = 0;        // of the core's current room
  bridge::ClientConfigObj client;
  // The application key of the server type.
  std::string appKey;
};
// False when the main loop did not take the step in time or the service
// is gone.
bool TakeConfigInputs(const std::weak_ptr<MeetingFrontService>& service, ConfigInputs* inputs);

// The current record's company id (decimal), on the main loop.
void SetLastCompanyId(const std::weak_ptr<MeetingFrontService>& service, int64_t companyId);

// The signed-in user's information from the web client, waited for on the
// calling thread: it ends with the reply, the web client's time-out block
// or, should neither come, a bound a little past the web client's
// time-out. On the main loop's thread it ends at once (the reply could
// never arrive while the loop waits). The service's userInfoObj takes the
// reply (an empty record when none came).
enum class UserInfoOutcome { kRecord, kNoRecord, kTimedOut, kOnMainLoop };
struct UserInfoAnswer {
  UserInfoOutcome outcome = UserInfoOutcome::kNoRecord;
  int64_t companyId = 0;
};
UserInfoAnswer WaitForUserInfo(const std::weak_ptr<MeetingFrontService>& service);

// Bound of a step handed to the main loop.
inline constexpr uint32_t kMainStepBoundMs = 10000;

}  // namespace services::frontconfig

// The configuration operations' shared state and services.
#include "configstate.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

#include "analytics/agent.h"
#include "bridge/confdatacontaineradaptor.h"
#include "bridge/configchanneladapter.h"
#include "bridge/meetingfrontmanager.h"
#include "conference/confdatacontainer.h"
#include "diaglog/logmanager.h"
#include "platform/documents.h"
#include "platform/mainloop.h"
#include "platform/namedtimers.h"
#include "platform/userdefaults.h"
#include "services/shellstandins.h"

namespace services {
namespace {

std::mutex& ServicesMutex() {
  static std::mutex mu;
  return mu;
}

FrontConfigServices& ServicesSlot() {
  static FrontConfigServices services;
  return services;
}

// The slot's agent as the holders share it; it owns nothing (the usage
// reports own the agent), it counts who holds it.
std::shared_ptr<analytics::AnalyticsAgent>& AgentSlot() {
  static std::shared_ptr<analytics::AnalyticsAgent> held;
  return held;
}

// How long letting go of the agent waits for the queries holding it: the
// longest query's time-out with a wait for the main loop on top.
constexpr uint32_t kAgentReleaseBoundMs = 30000;

// Waits until nobody holds the agent any more. On the main loop's thread it
// pumps the loop meanwhile, as a holder may be waiting for the loop.
void AwaitRelease(std::weak_ptr<analytics::AnalyticsAgent> released) {
  // Expired once the slot's and each borrower's shared_ptr are gone. An empty weak_ptr, as when
  // there was no agent before or the same one was set again, counts as expired and returns at
  // once.
  const auto gone = [&released] { return released.expired(); };
  if (gone()) return;
  if (frontconfig::OnMainThread()) {
    platform::MainLoop::Main().RunUntil(gone, kAgentReleaseBoundMs);
  } else {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kAgentReleaseBoundMs);
    while (!gone() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  if (!gone()) KV_DEBUG_PRINT("the analytics agent is still in use after %u ms", kAgentReleaseBoundMs);
}

std::mutex& MainThreadMutex() {
  static std::mutex mu;
  return mu;
}

std::optional<std::thread::id>& MainThreadSlot() {
  static std::optional<std::thread::id> id;
  return id;
}

}  // namespace

// Replaces the services in three steps: records the main loop's thread, swaps services and agent
// under one lock, then waits until the old agent has no holders. The thread comes first because
// AwaitRelease asks OnMainThread whether to pump the loop or sleep. Without a mainThread the
// calling thread is taken as the main loop's, even if another was noted before.
void SetFrontConfigServices(FrontConfigServices services) {
  {
    std::lock_guard<std::mutex> g(MainThreadMutex());
    MainThreadSlot() = services.mainThread ? *services.mainThread : std::this_thread::get_id();
  }
  std::shared_ptr<analytics::AnalyticsAgent> before;
  {
    std::lock_guard<std::mutex> g(ServicesMutex());
    analytics::AnalyticsAgent* agent = services.agent;
    ServicesSlot() = std::move(services);
    if (AgentSlot().get() != agent) {
      before = std::move(AgentSlot());
      AgentSlot() = agent ? std::shared_ptr<analytics::AnalyticsAgent>(agent, [](analytics::AnalyticsAgent*) {})
                          : nullptr;
    }
  }
  // The caller may free the agent it replaced once this returns.
  std::weak_ptr<analytics::AnalyticsAgent> released = before;
  // This function's own hold has to go first, or the count would not reach zero and the wait would
  // run its whole bound. It happens outside ServicesMutex, since a holder that calls FrontConfig
  // or Agent needs that lock to finish.
  before.reset();
  AwaitRelease(std::move(released));
}

// Answers a copy made under the lock, so a caller can go on using its shared pointers while the
// services are replaced. The raw pointers in it, such as channel and defaults, are not kept alive
// by the copy.
FrontConfigServices FrontConfig() {
  std::lock_guard<std::mutex> g(ServicesMutex());
  return ServicesSlot();
}

MainLoopNamedTimers::MainLoopNamedTimers() : timers_(platform::NamedTimers::Shared()) {}

MainLoopNamedTimers::~MainLoopNamedTimers() {
  for (const std::string& name : armed_) timers_.Cancel(name);
}

void MainLoopNamedTimers::Schedule(const std::string& name, uint32_t ms, std::function<void()> fire) {
  // Without a name or an action nothing is armed, and a timer already running under that name goes
  // on. Below, the delay becomes seconds with a fraction: 1500 ms gives 1.5, where whole-number
  // division would give 1.
  if (name.empty() || !fire) return;
  armed_.insert(name);
  // Arming a name again restarts it with this action alone.
  timers_.Schedule(name, ms / 1000.0, platform::MainLoop::Main(), false, platform::TimerActionOption::kReplacePrevious,
                   std::move(fire));
}

void MainLoopNamedTimers::Cancel(const std::string& name) {
  armed_.erase(name);
  timers_.Cancel(name);
}

MeetingFrontService::ConfigState& MeetingFrontService::configState() {
  // The service's operations are used on the main loop's thread first.
  frontconfig::NoteMainThread();
  if (!config_) config_ = std::make_shared<ConfigState>();
  return *config_;
}

// ---- receivers: the core's callbacks arrive on the main loop

void EntranceConfigReceiver::OnEntranceConfigRep(std::string platformType, std::string downloadUrl) {
  // The service owns the ConfigState, which holds this receiver, so a strong pointer back would
  // keep all three alive for good. lock() holds the service for the length of the call; once it is
  // gone the event is dropped. The callbacks below work the same way.
  if (auto service = service_.lock()) service->configState().OnEntranceConfigRep(platformType, downloadUrl);
}

void EntranceConfigReceiver::OnEntranceConfigFailed(int32_t code) {
  if (auto service = service_.lock()) service->configState().OnEntranceConfigFailed(code);
}

void ClientUpdateReceiver::OnNotNeedUpdate() {
  if (auto service = service_.lock()) service->configState().OnNotNeedUpdate();
}

// The list of download addresses is not passed on; watchers get the force flag and the version.
void ClientUpdateReceiver::OnNeedUpdate(bool force, std::string updateVersion, std::vector<std::string>) {
  if (auto service = service_.lock()) service->configState().OnNeedUpdate(force, updateVersion);
}

void ClientUpdateReceiver::OnCheckUpdateFail(int32_t code) {
  if (auto service = service_.lock()) service->configState().OnCheckUpdateFail(code);
}

// A watcher may end its own subscription (and so remove itself or others):
// each call goes to a copy of the watchers present when the event came.
void MeetingFrontService::ConfigState::OnEntranceConfigRep(const std::string& platformType,
                                                           const std::string& downloadUrl) {
  // Calls go in the order of the ids. The lookup in the live map skips a watcher that an earlier
  // call removed: with 1, 2 and 3 present and 1 removing 2, just 1 and 3 run. One added meanwhile
  // is not in the copy and waits for the next event.
  auto watchers = entranceWatchers;
  for (auto& [id, watch] : watchers)
    if (entranceWatchers.count(id) && watch.reply) watch.reply(platformType, downloadUrl);
}

void MeetingFrontService::ConfigState::OnEntranceConfigFailed(int32_t code) {
  auto watchers = entranceWatchers;
  for (auto& [id, watch] : watchers)
    if (entranceWatchers.count(id) && watch.failed) watch.failed(code);
}

void MeetingFrontService::ConfigState::OnNeedUpdate(bool force, const std::string& version) {
  auto watchers = updateWatchers;
  for (auto& [id, watch] : watchers)
    if (updateWatchers.count(id) && watch.need) watch.need(force, version);
}

void MeetingFrontService::ConfigState::OnNotNeedUpdate() {
  auto watchers = updateWatchers;
  for (auto& [id, watch] : watchers)
    if (updateWatchers.count(id) && watch.notNeed) watch.notNeed();
}

void MeetingFrontService::ConfigState::OnCheckUpdateFail(int32_t code) {
  auto watchers = updateWatchers;
  for (auto& [id, watch] : watchers)
    if (updateWatchers.count(id) && watch.fail) watch.fail(code);
}

namespace frontconfig {

bridge::ConfigChannelAdapter* Channel() {
  if (auto* channel = FrontConfig().channel) return channel;
  return bridge::ConfigChannelAdapter::getInstance();
}

std::shared_ptr<bridge::MeetingFrontManager> FrontManager() {
  if (auto manager = FrontConfig().frontManager) return manager;
  return bridge::MeetingFrontManager::instance();
}

platform::UserDefaults& Defaults() {
  if (auto* defaults = FrontConfig().defaults) return *defaults;
  return platform::UserDefaults::Standard();
}

// The result ends in a slash, ready for a file name: "/data/docs" gives "/data/docs/". An empty
// folder stays empty, as adding a slash would point at the root of the file system.
std::string DocumentsFolder() {
  std::string folder = FrontConfig().documentsFolder;
  if (folder.empty()) folder = platform::DocumentsFolder();
  if (!folder.empty() && folder.back() != '/') folder += '/';
  return folder;
}

// Copying the slot's pointer counts the caller as a holder until it drops the copy. The raw agent
// from FrontConfig() would not be counted, and SetFrontConfigServices could return while it is in
// use. Null when no agent is set.
std::shared_ptr<analytics::AnalyticsAgent> Agent() {
  std::lock_guard<std::mutex> g(ServicesMutex());
  return AgentSlot();
}

FrontKeySettings Keys() { return FrontConfig().keys; }

std::shared_ptr<NamedTimers> Timers() {
  if (auto timers = FrontConfig().timers) return timers;
  static const std::shared_ptr<NamedTimers> shared = std::make_shared<MainLoopNamedTimers>();
  return shared;
}

void NoteMainThread() {
  std::lock_guard<std::mutex> g(MainThreadMutex());
  // The first caller wins and later calls change nothing; only SetFrontConfigServices overwrites a
  // known thread.
  if (!MainThreadSlot()) MainThreadSlot() = std::this_thread::get_id();
}

bool OnMainThread() {
  std::lock_guard<std::mutex> g(MainThreadMutex());
  return MainThreadSlot() && *MainThreadSlot() == std::this_thread::get_id();
}

// The flags settle the race between caller and loop under one mutex. If the bound passes before
// the step starts, the caller sets abandoned and the step later returns without calling fn; if
// started is already set, the caller waits for done however long fn takes. So fn may capture the
// caller's locals by reference, and with a bound of 10000 ms a step started after 9999 ms still
// gives true.
bool RunOnMain(const std::function<void()>& fn, uint32_t boundMs) {
  if (OnMainThread()) {
    fn();
    return true;
  }
  struct Shared {
    std::mutex mu;
    std::condition_variable cv;
    bool started = false;
    bool done = false;
    bool abandoned = false;
  };
  // Held by both sides, as an abandoned step is still in the loop's queue after the caller has
  // returned and reads the flag when its turn comes.
  auto shared = std::make_shared<Shared>();
  platform::MainLoop::Main().Post([shared, fn] {
    NoteMainThread();
    {
      std::lock_guard<std::mutex> g(shared->mu);
      if (shared->abandoned) return;
      shared->started = true;
    }
    fn();
    std::lock_guard<std::mutex> g(shared->mu);
    shared->done = true;
    shared->cv.notify_all();
  });
  std::unique_lock<std::mutex> g(shared->mu);
  if (shared->cv.wait_for(g, std::chrono::milliseconds(boundMs), [&] { return shared->done; })) return true;
  if (!shared->started) {
    shared->abandoned = true;
    return false;
  }
  // Started just now: it is short, let it end (it may use what the caller
  // holds).
  shared->cv.wait(g, [&] { return shared->done; });
  return true;
}

std::string FrontUrl(const std::string& key) {
  std::optional<platform::Value::Dictionary> urls = Defaults().GetDictionary(kMeetingFrontURLKey);
  if (!urls) return "";
  auto it = urls->find(key);
  if (it == urls->end() || !it->second.IsString()) return "";
  return *it->second.AsString();
}

MeetingFrontService::UpdateInformation NoUpdateInformation() {
  return {{"newVersion", ""}, {"desc", ""},          {"flag", "0"},
          {"optionalUpdate", "0"}, {"hasNewVersion", "0"}, {"updateUrl", ""}};
}


bool TakeConfigInputs(const std::weak_ptr<MeetingFrontService>& service, ConfigInputs* inputs) {
  // That the step ran is not enough: it also runs when the service is gone, and then returns
  // before taken is set.
  bool taken = false;
  const bool ran = RunOnMain(
      [&] {
        auto self = service.lock();
        if (!self) return;
        inputs->privateServer = self->serverType == LoginServerInfo::kPrivate;
        inputs->kvpAccess = self->KVPAccessStr;
        inputs->centers = self->analyticsServerArr;
        bridge::ConfDataContainerAdaptor* box = bridge::ConfDataContainerAdaptor::getInstance();
        box->getLoginParamFromCache(&inputs->login);
        box->getNetworkParamFromCache(&inputs->network);
        bridge::RoomInfoObj room;
        box->getCurrentRoomInfo(&room);
        inputs->roomCompanyId = room.dwCompanyID;
        if (box->config) box->config->ReadClientConfig(&inputs->client);
        // Depends on privateServer set above: a private server uses the key from the front
        // settings, any other the shell's.
        inputs->appKey = inputs->privateServer ? Keys().privateAppKey : Shell().globalMethods->AppKey();
        taken = true;
      },
      kMainStepBoundMs);
  return ran && taken;
}

void SetLastCompanyId(const std::weak_ptr<MeetingFrontService>& service, int64_t companyId) {
  RunOnMain(
      [&] {
        auto self = service.lock();
        if (!self) return;
        if (LoginServerInfo* info = self->currentInfo()) info->lastCompanyId = std::to_string(companyId);
      },
      kMainStepBoundMs);
}

UserInfoAnswer WaitForUserInfo(const std::weak_ptr<MeetingFrontService>& service) {
  if (OnMainThread()) return UserInfoAnswer{UserInfoOutcome::kOnMainLoop, 0};
  struct Shared {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    UserInfoAnswer answer;
    // The first outcome wins. The reply, the time-out block and a query that was not queued all
    // end here, and whatever comes after done is set leaves the answer as it is.
    void Finish(UserInfoOutcome outcome, int64_t companyId) {
      std::lock_guard<std::mutex> g(mu);
      if (done) return;
      done = true;
      answer = UserInfoAnswer{outcome, companyId};
      cv.notify_all();
    }
  };
  auto shared = std::make_shared<Shared>();
  std::shared_ptr<bridge::MeetingFrontManager> manager = FrontManager();
  platform::MainLoop::Main().Post([service, shared, manager] {
    NoteMainThread();
    const int64_t task = manager->queryUserInfo([service, shared](int64_t, const bridge::tagUserInfoObj* info) {
      // A reply without a record empties userInfoObj, so an earlier user's data does not stay.
      // This also runs for a reply that comes after the bound, when the answer is already settled.
      if (auto self = service.lock()) self->userInfoObj = info ? *info : bridge::tagUserInfoObj{};
      shared->Finish(info ? UserInfoOutcome::kRecord : UserInfoOutcome::kNoRecord, info ? info->companyId : 0);
    });
    manager->setTimeOutBlock([shared] { shared->Finish(UserInfoOutcome::kTimedOut, 0); });
    // Nothing was queued: no reply will come.
    if (task == 0) shared->Finish(UserInfoOutcome::kNoRecord, 0);
  });
  // mgrTimeOut is in seconds: 15.5 with a margin of 2000 gives 15500 + 2000 = 17500 ms. The margin
  // lets the web client's own time-out block answer first.
  const auto bound = std::chrono::milliseconds(static_cast<int64_t>(manager->mgrTimeOut() * 1000.0) +
                                               FrontConfig().userInfoWaitMarginMs);
  std::unique_lock<std::mutex> g(shared->mu);
  if (!shared->cv.wait_for(g, bound, [&] { return shared->done; })) {
    shared->done = true;
    shared->answer = UserInfoAnswer{UserInfoOutcome::kTimedOut, 0};
  }
  return shared->answer;
}

}  // namespace frontconfig
}  // namespace services

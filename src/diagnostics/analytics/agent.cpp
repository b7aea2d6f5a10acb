/*
 * Turns events, page times, client data and error records into stored or sent analytics. Work that
 * may touch the network is queued as steps for one worker thread, and a step can carry a second
 * function that keeps its record when the worker will not run it. Policy 1 archives events and
 * client data for a batch; otherwise they are sent at once and archived if the send fails.
 * Becoming active posts the batch, and archived entries go only once the server takes them.
 * configMu_, queueMu_ and pageMu_ guard the settings, the queue and the stored page starts. Stop
 * ends it all for good.
 */
#include "analytics/agent.h"

#include <cxxabi.h>
#include <execinfo.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <exception>
#include <typeinfo>

#include "platform/mainloop.h"

namespace analytics {

using platform::Value;

namespace {

// Now as seconds since 1970, with the fraction.
double NowSeconds() {
  // Wall-clock time, because the value is stored in the defaults and later formatted as a date,
  // which a steady clock's arbitrary origin would not allow.
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return std::chrono::duration<double>(now).count();
}

// The span in milliseconds with six decimals: 10.0 to 12.5 gives "2500.000000".
std::string DurationText(double startSeconds, double endSeconds) {
  char text[64];
  std::snprintf(text, sizeof text, "%f", (endSeconds - startSeconds) * 1000.0);
  return text;
}

// The process's uncaught-exception handler: the agent that installed it and
// the handler it replaced. One agent holds it at a time.
std::mutex& HandlerMutex() {
  // A local static is built on first use, so the mutex exists however early an agent is started.
  static std::mutex mu;
  return mu;
}
// Atomic so that the terminate handler can read it without HandlerMutex, which the failing thread
// might itself be holding.
std::atomic<AnalyticsAgent*> g_crashAgent{nullptr};
// Changed together with g_crashAgent under HandlerMutex. Null means there is no earlier handler to
// go on to.
std::terminate_handler g_previousTerminate = nullptr;

std::string DemangledName(const char* mangled) {
  int status = 0;
  // The demangler allocates the result with malloc, hence the free below. On failure it returns
  // null, and the mangled name is used as it stands.
  char* plain = abi::__cxa_demangle(mangled, nullptr, nullptr, &status);
  std::string name = status == 0 && plain != nullptr ? plain : mangled;
  std::free(plain);
  return name;
}

// The call stack's symbols, one frame a line.
std::string StackSymbols() {
  // At most 128 frames are recorded; a deeper stack is cut off there.
  void* frames[128];
  const int count = ::backtrace(frames, 128);
  char** symbols = ::backtrace_symbols(frames, count);
  std::string text;
  for (int i = 0; i < count; ++i) {
    if (i > 0) text += '\n';
    // The symbol array is null when its memory could not be allocated; the frames are then written
    // as bare addresses.
    if (symbols != nullptr) {
      text += symbols[i];
    } else {
      char address[32];
      std::snprintf(address, sizeof address, "%p", frames[i]);
      text += address;
    }
  }
  // The array and its strings are one malloc block, so a single free releases them, and freeing
  // null does nothing.
  std::free(symbols);
  return text;
}

// A terminate handler must not return, so each path ends in the previous handler or in abort.
[[noreturn]] void AgentTerminateHandler() {
  // A second entry, from another thread or from a failure while recording, skips the recording and
  // goes straight on to the previous handler.
  static std::atomic<bool> entered{false};
  // Only an exception is recorded (std::terminate without one is not a
  // crash this handler describes), and only once even if recording throws.
  if (!entered.exchange(true) && std::current_exception()) {
    if (AnalyticsAgent* agent = g_crashAgent.load()) {
      // The type can be null for an exception that did not come from C++; the record then carries
      // the name "unknown".
      const std::type_info* type = abi::__cxa_current_exception_type();
      const std::string name = type != nullptr ? DemangledName(type->name()) : "unknown";
      std::string reason;
      try {
        // Rethrowing is how the handler gets at what(). An exception not derived from
        // std::exception leaves the reason empty.
        std::rethrow_exception(std::current_exception());
      } catch (const std::exception& e) {
        reason = e.what();
      } catch (...) {
      }
      try {
        // Runs on the failing thread rather than through the queue, since the worker may get no
        // more time before the process ends.
        agent->SetCustomCrashInfo(name, reason, StackSymbols());
      } catch (...) {
      }
    }
  }
  if (g_previousTerminate != nullptr) g_previousTerminate();
  std::abort();
}

}  // namespace

// The defaults and the transport are dereferenced here, so both must be non-null, and services_
// must be declared before the members built from it.
AnalyticsAgent::AnalyticsAgent(AgentServices services, AgentSettings settings)
    : services_(std::move(services)),
      settings_(std::move(settings)),
      archives_(*services_.defaults),
      posts_(*services_.transport, *services_.defaults),
      queries_(*services_.transport),
      lifetime_(std::make_shared<Lifetime>()) {
  lifetime_->agent = this;
  // Started in the body, when all members are constructed, because the loop uses the queue, its
  // mutex and its condition at once.
  worker_ = std::thread([this] { WorkerLoop(); });
}

// Stop may already have been called: a second run finds no handler, observers, thread or steps
// left and does nothing more.
AnalyticsAgent::~AnalyticsAgent() { Stop(); }

// May be called again to change the key, policy, address or version. The observers are added only
// while none are held, so a repeated start does not make each notification arrive twice.
void AnalyticsAgent::Start(const std::string& appKey, int32_t policy, const std::string& serverUrl,
                           const std::string& appVersion, HandleException handleException) {
  bool observe = false;
  {
    std::lock_guard<std::mutex> lock(configMu_);
    config_.appKey = appKey;
    config_.policy = policy;
    config_.serverUrl = serverUrl;
    config_.appVersion = appVersion;
    observe = observers_.empty();
  }
  {
    std::lock_guard<std::mutex> lock(queueMu_);
    // A stopped agent has no worker any more, so it takes the new settings but installs no handler
    // and no observers.
    if (stopping_) return;
  }
  if (handleException == HandleException::kYes) InstallExceptionHandler();
  if (!observe) return;
  auto& center = *services_.notifications;
  // configMu_ is not held while registering; the callbacks take it themselves through Snapshot.
  const uint64_t resign =
      center.AddObserver(kAppWillResignActiveNotification, [this](const platform::Notification&) { ResignActive(); });
  const uint64_t become =
      center.AddObserver(kAppDidBecomeActiveNotification, [this](const platform::Notification&) { BecomeActive(); });
  std::lock_guard<std::mutex> lock(configMu_);
  observers_ = {resign, become};
}

void AnalyticsAgent::Start(const std::string& appKey, const std::string& serverUrl, const std::string& appVersion,
                           HandleException handleException) {
  // Policy 1 is the default: events and client data wait in the archive for the next batch.
  Start(appKey, 1, serverUrl, appVersion, handleException);
}

void AnalyticsAgent::InstallExceptionHandler() {
  {
    std::lock_guard<std::mutex> lock(HandlerMutex());
    // The previous handler is saved only when no agent is installed. If agent B starts while A
    // holds the handler, only the pointer moves to B; calling set_terminate again would return
    // AgentTerminateHandler itself, which would then call itself without end.
    if (g_crashAgent.load() == nullptr) g_previousTerminate = std::set_terminate(&AgentTerminateHandler);
    g_crashAgent.store(this);
  }
  // A crash of an earlier run goes out a little after the start, from the
  // main loop onto the worker, so the start itself never waits for it.
  std::lock_guard<std::mutex> lock(configMu_);
  // The id stays set after the post has run and is cleared only by Stop, so an agent schedules
  // this once however often it is started.
  if (crashPostId_ != 0) return;
  std::weak_ptr<Lifetime> weak = lifetime_;
  crashPostId_ = platform::MainLoop::Main().PostDelayed(
      static_cast<uint32_t>(kCrashPostDelay.count()), [weak] {
        const auto lifetime = weak.lock();
        if (!lifetime) return;
        // Stop clears the agent pointer under this same mutex. The callback therefore either finds
        // null or makes Stop wait until it has finished with the agent.
        std::lock_guard<std::mutex> lock(lifetime->mu);
        if (lifetime->agent != nullptr) lifetime->agent->PostCrashInfoInBackground();
      });
}

void AnalyticsAgent::RemoveExceptionHandler() {
  std::lock_guard<std::mutex> lock(HandlerMutex());
  // An agent whose place another has taken leaves the handler alone. After A and then B install,
  // A's removal does nothing and B's restores the handler from before A.
  if (g_crashAgent.load() != this) return;
  std::set_terminate(g_previousTerminate);
  g_previousTerminate = nullptr;
  g_crashAgent.store(nullptr);
}

// The order matters: first the sources of new work are cut off (handler, lifetime, delayed post,
// observers), then the worker is ended, and last the steps it left are kept. It must not be called
// on the worker, which cannot join itself, nor from inside a DeviceInfoUploader call, which holds
// the lifetime mutex.
void AnalyticsAgent::Stop() {
  RemoveExceptionHandler();
  {
    std::lock_guard<std::mutex> lock(lifetime_->mu);
    lifetime_->agent = nullptr;
  }
  uint64_t crashPost = 0;
  {
    std::lock_guard<std::mutex> lock(configMu_);
    // Taken out under the lock and cancelled outside it, so configMu_ is not held during a call
    // into the main loop.
    std::swap(crashPost, crashPostId_);
  }
  if (crashPost != 0) platform::MainLoop::Main().Cancel(crashPost);
  std::vector<uint64_t> observers;
  {
    std::lock_guard<std::mutex> lock(configMu_);
    observers.swap(observers_);
  }
  for (uint64_t id : observers) services_.notifications->RemoveObserver(id);
  {
    std::lock_guard<std::mutex> lock(queueMu_);
    // Set under queueMu_ so that a waiter between testing its condition and going to sleep cannot
    // miss the notification.
    stopping_ = true;
  }
  // Wakes the idle worker, a pause between crash-link tries and callers of WaitIdle, which all
  // share this condition.
  queueCv_.notify_all();
  if (worker_.joinable()) worker_.join();
  std::deque<Step> left;
  {
    std::lock_guard<std::mutex> lock(queueMu_);
    left.swap(queue_);
  }
  // With the worker joined, the remaining steps run their keeping functions here in queue order. A
  // queued page start followed by its end is thus still recorded and then archived as a page time.
  for (Step& step : left) {
    if (step.atShutdown) step.atShutdown();
  }
}

void AnalyticsAgent::SetIsLogEnabled(bool enabled) {
  {
    std::lock_guard<std::mutex> lock(configMu_);
    logEnabled_ = enabled;
  }
  // The file store's size and removal lines are the agent's console lines.
  if (services_.fileStore != nullptr) services_.fileStore->SetIsLogEnabled(enabled);
}

int32_t AnalyticsAgent::Policy() const { return Snapshot().policy; }

std::string AnalyticsAgent::GetZulqUDID() { return services_.identity->GetZulqUDID(); }

// Returns a copy, so a caller can go through a slow request with one consistent set of settings
// and without holding configMu_.
AnalyticsAgent::Config AnalyticsAgent::Snapshot() const {
  std::lock_guard<std::mutex> lock(configMu_);
  return config_;
}

RecordIdentity AnalyticsAgent::Identity() const {
  std::lock_guard<std::mutex> lock(configMu_);
  return identity_;
}

// Takes configMu_, so it must not be called with that mutex held. Text beyond 511 characters is
// cut off.
void AnalyticsAgent::Log(const char* format, ...) const {
  {
    std::lock_guard<std::mutex> lock(configMu_);
    if (!logEnabled_) return;
  }
  char line[512];
  va_list args;
  va_start(args, format);
  std::vsnprintf(line, sizeof line, format, args);
  va_end(args);
  // Passed as an argument, not as the format, so a percent sign in a page or event name is not
  // read as a conversion.
  AnalyticsLog("%s", line);
}

// ---- the worker ----

void AnalyticsAgent::Enqueue(Step step) {
  {
    std::lock_guard<std::mutex> lock(queueMu_);
    // The step being run has already left the queue and does not count. With a limit of 100 and
    // 100 steps waiting, the next one is kept instead of queued.
    if (!stopping_ && queue_.size() < settings_.queueLimit) {
      queue_.push_back(std::move(step));
      // The condition has several kinds of waiter, so waking just one could wake WaitIdle and
      // leave the worker asleep.
      queueCv_.notify_all();
      return;
    }
  }
  Log("analytics: the agent is stopped or its queue is full; the record is kept instead of sent");
  // Runs on the caller's thread, after queueMu_ is released. A step without this function is
  // dropped.
  if (step.atShutdown) step.atShutdown();
}

void AnalyticsAgent::WorkerLoop() {
  std::unique_lock<std::mutex> lock(queueMu_);
  for (;;) {
    queueCv_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    // Tested before the queue, so steps still waiting are left for Stop to keep rather than sent.
    if (stopping_) return;
    Step step = std::move(queue_.front());
    queue_.pop_front();
    // The step has left the queue but is not finished; without this flag WaitIdle would report
    // idle in the middle of it.
    running_ = true;
    // The step runs unlocked so that others can enqueue meanwhile, and because a crash post takes
    // queueMu_ itself in PauseUnlessStopping.
    lock.unlock();
    step.run();
    lock.lock();
    running_ = false;
    queueCv_.notify_all();
  }
}

// Returns true after the full pause and false as soon as the agent is stopping, which tells the
// caller to give up its tries.
bool AnalyticsAgent::PauseUnlessStopping(std::chrono::milliseconds pause) {
  std::unique_lock<std::mutex> lock(queueMu_);
  return !queueCv_.wait_for(lock, pause, [this] { return stopping_; });
}

// False means the bound ran out. A stopped agent also counts as idle, even with steps still
// queued.
bool AnalyticsAgent::WaitIdle(std::chrono::milliseconds bound) {
  std::unique_lock<std::mutex> lock(queueMu_);
  return queueCv_.wait_for(lock, bound, [this] { return stopping_ || (queue_.empty() && !running_); });
}

// ---- events ----

void AnalyticsAgent::PostEvent(const std::string& name) { PostEvent(name, "", 1); }
void AnalyticsAgent::PostEvent(const std::string& name, const std::string& label) { PostEvent(name, label, 1); }
void AnalyticsAgent::PostEvent(const std::string& name, int32_t acc) { PostEvent(name, "", acc); }

void AnalyticsAgent::PostEvent(const std::string& name, const std::string& label, int32_t acc) {
  Event e;
  e.event_id = name;
  // Taken on the caller's thread, so the event carries the time it was posted and not the time the
  // worker reached it.
  e.time = GetCurrentTime();
  e.activity = settings_.appIdentifier;
  e.label = label;
  e.acc = acc;
  e.deviceId = GetZulqUDID();
  ArchiveEvent(std::move(e));
}

void AnalyticsAgent::ArchiveEvent(Event e) {
  const Config config = Snapshot();
  e.version = config.appVersion;
  // Only policy 1 archives directly, on the caller's thread; any other value goes through the
  // worker.
  if (config.policy == 1) {
    archives_.Append(e);
    return;
  }
  // Both functions of the step share one event, whichever of them runs.
  auto shared = std::make_shared<Event>(std::move(e));
  Enqueue({[this, shared] { SendEvent(*shared); }, [this, shared] { archives_.Append(*shared); }});
}

void AnalyticsAgent::SendEvent(const Event& e) {
  const CommonReturn reply = posts_.PostEvent(Snapshot().appKey, e, Identity());
  // Only a negative flag counts as a failure here, while the batch in ProcessAllLogs needs a flag
  // above zero.
  if (reply.flag < 0) {
    Log("analytics: event \"%s\" not sent (flag %d); kept for the next batch", e.event_id.c_str(), reply.flag);
    archives_.Append(e);
  }
}

// ---- page times ----

void AnalyticsAgent::StartTracPage(const std::string& page) {
  // Recording a start touches only the settings and the defaults, so the same work is done when
  // the step cannot be queued.
  Enqueue({[this, page] { RecordStartTime(page); }, [this, page] { RecordStartTime(page); }});
}

// Goes through the same queue as the start, so an end does not overtake the start posted before
// it. Only policy 0 sends the time directly; even then a step left at shutdown is archived.
void AnalyticsAgent::EndTracPage(const std::string& page) {
  if (Snapshot().policy != 0) {
    Enqueue({[this, page] { SaveActivityUsingTime(page); }, [this, page] { SaveActivityUsingTime(page); }});
  } else {
    Enqueue({[this, page] { CommitUsingTime(page); }, [this, page] { SaveActivityUsingTime(page); }});
  }
}

void AnalyticsAgent::RecordStartTime(const std::string& page) {
  {
    std::lock_guard<std::mutex> lock(configMu_);
    // Remembered for ResignActive and BecomeActive, which end and restart the timing of this page.
    config_.pageName = page;
  }
  // Held across reading, changing and writing back the dictionary; otherwise two pages recorded at
  // once could lose one start. A second start of the same page replaces the first.
  std::lock_guard<std::mutex> lock(pageMu_);
  Value::Dictionary starts = services_.defaults->GetDictionary(kPageStartTimesKey).value_or(Value::Dictionary{});
  starts[page] = Value(NowSeconds());
  services_.defaults->SetDictionary(kPageStartTimesKey, std::move(starts));
}

// Removes the start as it reads it, so one start yields at most one page time and a repeated end
// finds nothing.
std::optional<double> AnalyticsAgent::TakeStartTime(const std::string& page) {
  std::lock_guard<std::mutex> lock(pageMu_);
  auto starts = services_.defaults->GetDictionary(kPageStartTimesKey);
  if (!starts) return std::nullopt;
  const auto it = starts->find(page);
  if (it == starts->end()) return std::nullopt;
  std::optional<double> start;
  if (const double* d = it->second.AsDouble()) start = *d;
  // A start held as an integer is accepted as well as a double. Any other type gives no start, yet
  // the entry is still removed below.
  if (const int64_t* i = it->second.AsInteger()) start = static_cast<double>(*i);
  starts->erase(it);
  // The key itself goes with the last page, so no empty dictionary stays behind.
  if (starts->empty()) {
    services_.defaults->Remove(kPageStartTimesKey);
  } else {
    services_.defaults->SetDictionary(kPageStartTimesKey, std::move(*starts));
  }
  return start;
}

void AnalyticsAgent::CommitUsingTime(const std::string& page) {
  const auto start = TakeStartTime(page);
  if (!start) return;
  const double end = NowSeconds();
  const Config config = Snapshot();
  // The dates drop the fraction while the duration keeps it: 100.9 to 103.4 is sent as the dates
  // of seconds 100 and 103 with "2500.000000".
  services_.transport->PostUsingTime(config.appKey, GetDateStr(static_cast<std::time_t>(*start)),
                                     GetDateStr(static_cast<std::time_t>(end)), DurationText(*start, end), page,
                                     config.appVersion, GetZulqUDID(), config.serverUrl);
}

void AnalyticsAgent::SaveActivityUsingTime(const std::string& page) {
  const auto start = TakeStartTime(page);
  // Reached when the page was never started or its time was already taken, for instance by
  // ResignActive.
  if (!start) {
    Log("Page Start time not found. in saveActivityUsingTime pagename = %s", page.c_str());
    return;
  }
  const double end = NowSeconds();
  ActivityLog record;
  record.startMils = GetDateStr(static_cast<std::time_t>(*start));
  record.endMils = GetDateStr(static_cast<std::time_t>(end));
  record.duration = DurationText(*start, end);
  record.activity = page;
  record.version = Snapshot().appVersion;
  archives_.Append(record);
}

// ---- the application's activity, client data and the batch ----

void AnalyticsAgent::ResignActive() {
  const std::string page = Snapshot().pageName;
  // pageName stays set, so BecomeActive can start the same page again; the time between the two is
  // not counted.
  if (!page.empty()) EndTracPage(page);
}

void AnalyticsAgent::BecomeActive() {
  const std::string page = Snapshot().pageName;
  if (!page.empty()) {
    StartTracPage(page);
    services_.defaults->SetDouble(settings_.appIdentifier, NowSeconds());
  }
  // Read at the notification, so a policy changed before the worker gets to the step does not
  // affect this client data.
  const int32_t policy = Snapshot().policy;
  Enqueue({[this, policy] {
             // Client data comes before the batch so that, when archived, it goes out in the same
             // request.
             ArchiveClientData(MakeClientData(), policy);
             ProcessAllLogs();
           },
           [this] { archives_.Append(MakeClientData()); }});
}

ClientData AnalyticsAgent::MakeClientData() {
  return GetClientData(services_.facts, *services_.defaults, GetZulqUDID(), Snapshot().appVersion);
}

void AnalyticsAgent::ArchiveClientData(const ClientData& c, int32_t policy) {
  if (policy == 1) {
    archives_.Append(c);
    return;
  }
  const CommonReturn reply = posts_.PostClient(Snapshot().appKey, c);
  if (reply.flag < 0) {
    Log("analytics: client data not sent (flag %d); kept for the next batch", reply.flag);
    archives_.Append(c);
  }
}

// Runs on the worker from BecomeActive, whatever the policy: records archived after failed sends
// need it as much as those of policy 1.
void AnalyticsAgent::ProcessAllLogs() {
  const Config config = Snapshot();
  const ArchiveBatch batch = archives_.TakeBatch(config.appKey);
  if (batch.Empty()) return;
  rapidjson::Document body(rapidjson::kObjectType);
  auto& a = body.GetAllocator();
  body.AddMember("appkey", ValueToJson(Value(config.appKey), a), a);
  const std::pair<const char*, const std::vector<Fields>*> lists[] = {{"eventInfo", &batch.events},
                                                                      {"activityInfo", &batch.activityLogs},
                                                                      {"errorInfo", &batch.errorLogs},
                                                                      {"clientData", &batch.clientData}};
  for (const auto& [key, entries] : lists) {
    // An empty list is left out of the body altogether rather than sent as an empty array.
    if (entries->empty()) continue;
    rapidjson::Value list(rapidjson::kArrayType);
    for (const Fields& entry : *entries) list.PushBack(FieldsToJson(entry, a), a);
    // The key is referenced, not copied, which holds because the names are literals; the list is
    // moved into the body.
    body.AddMember(rapidjson::StringRef(key), list, a);
  }
  const CommonReturn reply = services_.transport->PostAllLogs(body, config.serverUrl);
  // A flag of zero counts as not taken, so the entries stay for another try.
  if (reply.flag > 0) {
    archives_.RemoveSent(batch);
  } else {
    Log("analytics: batch not taken (flag %d); kept for the next one", reply.flag);
  }
}

// ---- identity ----

std::string AnalyticsAgent::LastRoomID() const { return Identity().roomId; }
std::string AnalyticsAgent::LastUserName() const { return Identity().userId; }
std::string AnalyticsAgent::LastCompanyID() const { return Identity().companyId; }

// No value leaves the current id as it is, while an empty string replaces it. The user and company
// setters below do the same.
void AnalyticsAgent::SetLastRoomID(const std::optional<std::string>& v) {
  std::lock_guard<std::mutex> lock(configMu_);
  if (v) identity_.roomId = *v;
}
void AnalyticsAgent::SetLastUserName(const std::optional<std::string>& v) {
  std::lock_guard<std::mutex> lock(configMu_);
  if (v) identity_.userId = *v;
}
void AnalyticsAgent::SetLastCompanyID(const std::optional<std::string>& v) {
  std::lock_guard<std::mutex> lock(configMu_);
  if (v) identity_.companyId = *v;
}

void AnalyticsAgent::BindUserIdentifier(const std::string& userId) {
  // Stored in the defaults only; the userId in identity_, which SetLastUserName changes, is not
  // touched.
  services_.defaults->SetString(kUserIdKey, userId);
}

// ---- error and crash records ----

void AnalyticsAgent::SaveErrorLog(const std::string& text) {
  const Config config = Snapshot();
  ErrorLog r;
  r.stackTrace = text;
  r.appkey = config.appKey;
  r.version = config.appVersion;
  r.time = GetCurrentTime();
  r.activity = settings_.appIdentifier;
  r.osVersion = services_.facts.SystemVersion();
  r.deviceId = GetZulqUDID();
  archives_.Append(r);
  // A readable copy for LastCrashLog, one field after another on new lines. Each saved error
  // replaces it, not only a crash.
  services_.defaults->SetString(kLastCrashKey,
                                r.stackTrace + "\n" + r.appkey + "\n" + r.version + "\n" + r.time + "\n" + r.activity);
}

void AnalyticsAgent::SetCustomCrashInfo(const std::string& name, const std::string& reason, const std::string& stack) {
  SaveErrorLog("exception:" + name + "\nreason:" + reason + "\nstacksInfo:" + stack);
  // This dictionary marks a crash as waiting: PostCrashInfo does nothing without it. It is written
  // after the error record, so the record is there when the mark is.
  services_.defaults->SetDictionary(
      kLastCrashExceptionKey,
      {{"reason", Value(reason)}, {"name", Value(name)}, {"callStackSymbols", Value(stack)}});
}

std::optional<std::string> AnalyticsAgent::LastCrashLog() const {
  return services_.defaults->GetString(kLastCrashKey);
}

void AnalyticsAgent::SetLastCrashDownLink(const std::optional<std::string>& link) {
  if (link) {
    services_.defaults->SetString(kLastCrashDownloadUrlKey, *link);
  } else {
    services_.defaults->Remove(kLastCrashDownloadUrlKey);
  }
}

// Does the whole post on the calling thread, including any wait for the package link;
// PostCrashInfoInBackground leaves that to the worker.
void AnalyticsAgent::PostCrashInfoToAnalyze() { PostCrashInfo(); }

void AnalyticsAgent::PostCrashInfoInBackground() {
  // Nothing to keep at shutdown: the crash state stays for the next start.
  Enqueue({[this] { PostCrashInfo(); }, {}});
}

void AnalyticsAgent::PostCrashInfo() {
  if (!services_.defaults->GetDictionary(kLastCrashExceptionKey)) return;
  const Config config = Snapshot();
  const ArchiveBatch batch = archives_.TakeBatch(config.appKey);
  // The mark alone is not enough: with no archived error record there is nothing to post.
  if (batch.sentErrorLogs.empty()) return;
  ErrorLog first;
  FromValue(batch.sentErrorLogs.front(), first);
  const CrashPostResult result =
      posts_.PostErrorLogA(config.appKey, config.appVersion, first, Identity(), settings_.crashLinkWait,
                           [this](std::chrono::milliseconds pause) { return PauseUnlessStopping(pause); });
  if (!result.sent) {
    Log("analytics: no crash package link; the crash record is kept for the next start");
    return;
  }
  // A refused post leaves the records, the crash mark and the link in place, so a later start can
  // try again.
  if (result.reply.flag < 0) return;
  // Only the error records present when the post began: one written
  // meanwhile still goes out with the next batch.
  archives_.RemoveSent(kErrorLogKey, batch.sentErrorLogs);
  // Clearing the mark ends the crash; until the next one is recorded, PostCrashInfo returns at its
  // first line.
  services_.defaults->Remove(kLastCrashExceptionKey);
  services_.defaults->Remove(kLastCrashDownloadUrlKey);
}

void AnalyticsAgent::ArchiveError(const ErrorLog& record) {
  if (Snapshot().policy != 1) return;
  services_.fileStore->ArchiveError(record);
}

// ---- the feature store ----

void AnalyticsAgent::SetLocalFeatureVersion(int32_t version) { services_.features->SetLocalFeatureVersion(version); }
std::optional<std::map<std::string, std::string>> AnalyticsAgent::ObtainNetworkFeature() {
  return services_.features->ObtainNetworkFeature();
}
std::optional<Value::Dictionary> AnalyticsAgent::ObtainLocalFeature() {
  return services_.features->ObtainLocalFeature();
}
bool AnalyticsAgent::SaveFeatureToLocal() { return services_.features->SaveFeatureToLocal(); }
void AnalyticsAgent::ClearFeature() { services_.features->ClearFeature(); }

// ---- the queries ----

bool AnalyticsAgent::ObtainNetworkFeatureWith(LocalFeatureJSONModel& model,
                                              const NetworkFeatureCompletion& completion) {
  NetworkFeatureAnswer answer = queries_.ObtainNetworkFeature(
      model.url, model.appkey, model.version, static_cast<uint64_t>(std::max<int32_t>(model.bpartnerId, 0)));
  services_.features->SetNetworkFeatures(answer.features);
  const auto held = services_.features->ObtainNetworkFeature();
  if (completion) completion(held.value_or(std::map<std::string, std::string>{}), answer.error);
  // Tells whether the store now holds features, not whether the query succeeded; an error reaches
  // the caller only through the completion.
  return held.has_value();
}

bool AnalyticsAgent::ObtainLocalFeatureWith(LocalFeatureJSONModel& model, const LocalFeatureCompletion& completion) {
  model.GetDeviceParamsModel(services_.facts.GetDeviceInfo(GetZulqUDID()));
  model.featureVersion = services_.features->LocalFeatureVersion();
  rapidjson::Document params;
  // Assigns to the document's Value part. The fields are built with the document's own allocator,
  // so their memory lives as long as params.
  static_cast<rapidjson::Value&>(params) = FieldsToJson(model.deviceParamsDic, params.GetAllocator());
  LocalFeatureAnswer answer =
      queries_.ObtainLocalFeature(model.url, model.appkey, model.version, model.featureVersion, params);
  // On an error the stored local features stay as they were, since they are replaced only further
  // down.
  if (answer.error) {
    if (completion) completion(std::nullopt, answer.error);
    return false;
  }
  // A "result" that is no dictionary leaves an empty configuration.
  Value result = answer.result ? JsonToValue(*answer.result) : Value();
  Value::Dictionary local = result.AsDictionary() ? *result.AsDictionary() : Value::Dictionary{};
  services_.features->SetLocalFeatureDic(local);
  // The configuration is stored by now either way; true is returned only when there was a
  // completion to hand it to.
  if (!completion) return false;
  completion(local, std::nullopt);
  return true;
}

void AnalyticsAgent::UploadDeviceInfosWithModel(LocalFeatureJSONModel& model) {
  // Formatted once, so the model and the uploaded request carry the same time.
  const std::string eventTime = FeatureModel::EventTimeText(std::time(nullptr));
  model.GetDeviceParamsModel(services_.facts.GetDeviceInfo(GetZulqUDID()));
  model.eventObj = EventInfoObj{"POST_CLIENT_DATA", eventTime};
  model.eventInfoDic = {{"code", Value(model.eventObj.code)}, {"time", Value(eventTime)}};
  model.meetingInfoDic = model.meetingObj.UploadFields();
  const MeetingInfoObj& m = model.meetingObj;
  MeetingInfo meeting;
  meeting.meetingStatus = m.meetingStatus;
  // Negative ids become 0 before the cast to unsigned, here and for the user and room below.
  meeting.bpartnerId = static_cast<uint64_t>(std::max<int64_t>(m.bpartnerId, 0));
  meeting.userId = static_cast<uint64_t>(std::max<int64_t>(m.userId, 0));
  meeting.userName = m.userName;
  meeting.roomId = static_cast<uint64_t>(std::max<int64_t>(m.roomId, 0));
  meeting.roomName = m.roomName;
  rapidjson::Document params;
  static_cast<rapidjson::Value&>(params) = FieldsToJson(model.deviceParamsDic, params.GetAllocator());
  queries_.UploadDeviceInfos(model.url, model.appkey, model.version, params, eventTime, meeting);
}

// The returned function may outlive the agent: it holds only a weak reference and does nothing
// after Stop. It keeps the lifetime mutex for the whole upload, so a Stop begun meanwhile waits
// for it.
std::function<void(LocalFeatureJSONModel&)> AnalyticsAgent::DeviceInfoUploader() {
  std::weak_ptr<Lifetime> weak = lifetime_;
  return [weak](LocalFeatureJSONModel& model) {
    const auto lifetime = weak.lock();
    if (!lifetime) return;
    std::lock_guard<std::mutex> lock(lifetime->mu);
    if (lifetime->agent != nullptr) lifetime->agent->UploadDeviceInfosWithModel(model);
  };
}

std::unique_ptr<rapidjson::Document> AnalyticsAgent::UpdateInformation(const std::string& url,
                                                                       const std::string& appKey,
                                                                       const std::string& curVersion,
                                                                       uint64_t bpartnerId,
                                                                       const std::string& language,
                                                                       const std::string& productId, bool pureJson) {
  return queries_.UpdateInformation(url, appKey, curVersion, bpartnerId, language, productId, pureJson);
}

std::optional<ServerAddressReply> AnalyticsAgent::ObtainServerAddress(const std::string& url,
                                                                      const std::string& appKey,
                                                                      const std::string& version,
                                                                      const std::string& productId,
                                                                      const std::string& type) {
  return queries_.ObtainServerAddress(url, appKey, version, productId, type);
}

std::unique_ptr<rapidjson::Document> AnalyticsAgent::PostWithServerUrl(const std::string& url,
                                                                       const rapidjson::Value& body,
                                                                       const HeaderFields& headers,
                                                                       const std::string& prefix,
                                                                       uint32_t timeOutSeconds) {
  // Goes straight to the transport on the calling thread, past the queue and the archives, so a
  // request that fails is not kept for later.
  return services_.transport->PostJson(url, body, headers, prefix, timeOutSeconds);
}

}  // namespace analytics

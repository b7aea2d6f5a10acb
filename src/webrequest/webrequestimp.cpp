/*
 * Runs HTTP and HTTPS requests in the background, one thread per request, and delivers each
 * outcome to a blocked caller, a notify object or a function record. A request is assembled from
 * its parameters and the component's defaults, then handed to a manager that numbers it, starts
 * its task and keeps it until its thread has ended. The task retries up to a fixed count, passes
 * partial replies on while they arrive, reports once at the end and then queues its id for
 * deletion. Defaults are copied when a request starts, so changing them later leaves running
 * requests as they were. Init has to come before the first request.
 */
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>

#include "framework/modulelog.h"
#include "framework/singleinterface.h"
#include "requestoperate.h"
#include "webrequest/webrequest.h"
#include "webrequest/webrequestmodule.h"

namespace webrequest {
namespace {

ModuleLogHandle g_log;
ModuleLogRegistration g_moduleLog("WebRequest", &g_log);

#define WR_LOG(...) KV_MODULE_LOG(g_log, 2, __VA_ARGS__)

constexpr int kMaxAttempts = 4;
// The code a request reports when Uninit stopped it (libcurl's "aborted").
constexpr uint32_t kResultStopped = 42;

// Starts at 1 because 0 is what the request functions return when nothing was started.
std::atomic<uint32_t> g_nextRequestId{1};

uint32_t NextRequestId() {
  uint32_t id;
  // The counter wraps: after 4294967295 the next draw gives 0, which is skipped, so the caller
  // gets 1.
  do {
    id = g_nextRequestId.fetch_add(1);
  } while (id == 0);
  return id;
}

// Host name -> port -> addresses, filled by SetHostResolve.
class HostResolveTable {
 public:
  // One table serves the whole process. It has its own lock, separate from the component's.
  static HostResolveTable& Get() {
    static HostResolveTable table;
    return table;
  }
  void Add(const std::string& host, uint32_t port, const std::string& address) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Missing host and port levels are created on the way, and the set drops an address added
    // twice.
    table_[host][port].insert(address);
  }
  void Clear() {
    std::lock_guard<std::mutex> lock(mutex_);
    table_.clear();
  }
  // libcurl's resolve entries "host:port:address,address".
  std::vector<std::string> Entries() const {
    std::lock_guard<std::mutex> lock(mutex_);
    std::vector<std::string> out;
    for (const auto& [host, ports] : table_) {
      for (const auto& [port, addresses] : ports) {
        std::string entry = host + ":" + std::to_string(port) + ":";
        bool first = true;
        for (const std::string& a : addresses) {
          if (!first) entry += ",";
          // An IPv6 address contains colons itself, so brackets keep it apart from the entry's own
          // separators.
          entry += a.find(':') != std::string::npos ? "[" + a + "]" : a;
          first = false;
        }
        out.push_back(std::move(entry));
      }
    }
    return out;
  }

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::map<uint32_t, std::set<std::string>>> table_;
};

// The host of a text read like a URL: lower case, after "//" when present,
// up to the next '/' (and before a ":port").
std::string HostOf(std::string_view text) {
  const size_t slashes = text.find("//");
  if (slashes != std::string_view::npos) text.remove_prefix(slashes + 2);
  text = text.substr(0, text.find('/'));
  text = text.substr(0, text.find(':'));
  std::string host(text);
  // The cast to unsigned char is needed because tolower is undefined for negative char values.
  for (char& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return host;
}

// Refusing ':' and ',' keeps a name from adding fields to a resolve entry. A bracketed IPv6 host
// is refused too, since HostOf cuts it down to "[".
bool ValidHost(const std::string& host) {
  if (host.empty()) return false;
  for (const char c : host) {
    if (!(std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '.' || c == '_')) return false;
  }
  return true;
}

// Looks at characters only and does not parse the address. A comma fails, so one call adds one
// address.
bool ValidAddress(std::string_view address) {
  if (address.empty()) return false;
  for (const char c : address) {
    if (!(std::isxdigit(static_cast<unsigned char>(c)) || c == '.' || c == ':')) return false;
  }
  return true;
}

// Where a request's outcome goes.
struct SyncWait {
  // Guards the three fields below. The task's thread fills them and SynRequest reads them once
  // done is true.
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false;
  uint32_t code = 0;
  std::string data;
};

// Only the member that matches kind is used. The two pointers are borrowed, so their objects must
// outlive the request, while the record is held by value.
struct Target {
  enum class Kind { kSync, kNotify, kRecord };
  Kind kind = Kind::kNotify;
  SyncWait* sync = nullptr;
  IRespondNotify* notify = nullptr;
  WBASE_NOTIFY record{};
};

class RequestManager;

class CRequestTask final : public IAttemptSink {
 public:
  // operate_ receives pointers to this task and to request_, so request_ must stay declared before
  // it and the task must not move in memory. The manager therefore holds tasks through unique_ptr.
  CRequestTask(uint32_t id, TaskRequest request, Target target, RequestManager* manager)
      : id_(id), request_(std::move(request)), target_(target), manager_(manager), operate_(this, &request_) {}

  void Start() { thread_ = std::thread([this] { Run(); }); }
  // Only raises a flag. Run checks it between attempts, and the running operation can read it
  // through Stopping.
  void Stop() { stop_.store(true); }
  void Join() {
    if (thread_.joinable()) thread_.join();
  }

  // A synchronous request falls through both branches: its caller gets nothing until Complete. For
  // records, the second argument tells the events apart: 1 for headers, 2 for data, 3 in the low
  // half for completion.
  void NotifyHeader(const char* text, uint32_t length) override {
    if (stop_) return;
    if (target_.kind == Target::Kind::kNotify) {
      target_.notify->OnRespondHeader(id_, text, length);
    } else if (target_.kind == Target::Kind::kRecord) {
      WBASELIB::NotifyFunction(target_.record)(target_.record.msgId, 1, reinterpret_cast<uintptr_t>(text), length,
                                               target_.record.user);
    }
  }
  void NotifyData(const char* data, uint32_t length) override {
    if (stop_) return;
    if (target_.kind == Target::Kind::kNotify) {
      target_.notify->OnRespondData(id_, data, length);
    } else if (target_.kind == Target::Kind::kRecord) {
      WBASELIB::NotifyFunction(target_.record)(target_.record.msgId, 2, reinterpret_cast<uintptr_t>(data), length,
                                               target_.record.user);
    }
  }
  bool Stopping() const override { return stop_.load(); }

 private:
  void Run();
  void Complete(uint32_t code, const char* data, uint32_t length);

  const uint32_t id_;
  TaskRequest request_;
  Target target_;
  RequestManager* manager_;
  CRequestOperateImp operate_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Owns the running tasks; its own thread deletes the finished ones.
class RequestManager {
 public:
  RequestManager() = default;
  ~RequestManager() { Shutdown(); }

  // The request id, or 0 when stopping.
  uint32_t Start(TaskRequest request, Target target) {
    // Held until the thread is started, so Shutdown either finds the task in the map or makes this
    // call return 0. A very quick task also cannot report itself finished before it is stored.
    std::lock_guard<std::mutex> lock(mutex_);
    if (stopping_) return 0;
    // The deleting thread starts with the first request: a component that
    // never sends keeps no thread.
    if (!reaper_.joinable()) reaper_ = std::thread([this] { Reap(); });
    const uint32_t id = NextRequestId();
    auto task = std::make_unique<CRequestTask>(id, std::move(request), target, this);
    CRequestTask* raw = task.get();
    tasks_[id] = std::move(task);
    raw->Start();
    return id;
  }

  // Called by a task's thread as its last step.
  void Finished(uint32_t id) {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // A task cannot delete itself, as its own thread would have to join itself. It leaves its id
      // here for the reaper.
      finished_.push_back(id);
    }
    cv_.notify_all();
  }

  // Stops every task (no notification follows) and joins all threads.
  void Shutdown() {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Set under the same lock as the stop flags, so no new task can slip in after the loop.
      stopping_ = true;
      for (auto& [id, task] : tasks_) task->Stop();
    }
    cv_.notify_all();
    // The joins run without the mutex, because the reaper needs it to wake up and each task needs
    // it in Finished.
    if (reaper_.joinable()) reaper_.join();
    // The reaper is gone; the map changes no more.
    for (auto& [id, task] : tasks_) task->Join();
    // Comes after the joins, since destroying a std::thread that is still joinable ends the
    // program. A second Shutdown, as from the destructor, finds nothing left to join.
    tasks_.clear();
  }

 private:
  void Reap() {
    std::unique_lock<std::mutex> lock(mutex_);
    for (;;) {
      cv_.wait(lock, [&] { return stopping_ || !finished_.empty(); });
      // Ids still queued are left alone: their tasks remain in the map, where Shutdown joins them.
      if (stopping_) return;
      std::vector<uint32_t> ids;
      ids.swap(finished_);
      std::vector<std::unique_ptr<CRequestTask>> done;
      for (uint32_t id : ids) {
        auto it = tasks_.find(id);
        if (it == tasks_.end()) continue;
        done.push_back(std::move(it->second));
        tasks_.erase(it);
      }
      // Joining and deleting happen unlocked so that other requests can start and finish
      // meanwhile. These tasks have already left the map, so nobody else touches them.
      lock.unlock();
      for (auto& task : done) task->Join();
      done.clear();
      lock.lock();
    }
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  bool stopping_ = false;
  std::map<uint32_t, std::unique_ptr<CRequestTask>> tasks_;
  std::vector<uint32_t> finished_;
  std::thread reaper_;
};

void CRequestTask::Run() {
  WR_LOG("Request[%u] Begin ------>\n", id_);
  // Stays the result when no attempt runs at all, for instance when operate_ is not valid.
  uint32_t code = kResultNotSent;
  for (int attempt = 1; attempt <= kMaxAttempts && !stop_; ++attempt) {
    if (!operate_.IsValid()) break;
    operate_.PrepareStep1();
    operate_.PrepareStep2();
    operate_.PrepareStep3();
    operate_.PrepareStep4();
    code = operate_.DoRequest();
    // Leaves without FinishRequest, because the body or error text is still to be read below. Only
    // a failed attempt that will be repeated is finished inside the loop.
    if (code == kResultOk || code == kResultNotSent || !operate_.MayRetry() || attempt == kMaxAttempts) break;
    WR_LOG("Rquest[%u] Failed! Failed Count:%d! ErrorInfo:%s.\n", id_, attempt, operate_.ErrorText().c_str());
    operate_.FinishRequest();
  }
  // Checked before the result, so a stop wins even over an attempt that has just succeeded.
  if (stop_) {
    // Uninit: no notification; a synchronous caller still gets an answer.
    if (target_.kind == Target::Kind::kSync) Complete(kResultStopped, "request stopped", 15);
    manager_->Finished(id_);
    return;
  }
  WR_LOG("Request[%u] retCode:%u.\n", id_, code);
  if (code == kResultOk) {
    Complete(code, operate_.HasBody() ? operate_.Body() : "", operate_.HasBody() ? operate_.BodyLength() : 0);
  } else {
    const std::string& error = operate_.ErrorText();
    Complete(code, error.c_str(), static_cast<uint32_t>(error.size()));
  }
  // Must follow Complete, which reads the body or error text obtained from operate_.
  operate_.FinishRequest();
  WR_LOG("Request[%u] Over!\n", id_);
  // Has to stay last: once the id is queued, the reaper may join this thread and delete the task.
  manager_->Finished(id_);
}

void CRequestTask::Complete(uint32_t code, const char* data, uint32_t length) {
  switch (target_.kind) {
    case Target::Kind::kSync: {
      std::lock_guard<std::mutex> lock(target_.sync->mutex);
      target_.sync->code = code;
      // Copied, because the waiting caller uses the data after the task may be gone.
      target_.sync->data.assign(data, length);
      target_.sync->done = true;
      // Notified under the lock: the waiter's record lives on its stack.
      target_.sync->cv.notify_all();
      break;
    }
    case Target::Kind::kNotify:
      target_.notify->OnCompleteRespond(id_, code, data, length);
      break;
    case Target::Kind::kRecord:
      // The code goes into the upper 16 bits and the event number 3 into the lower: code 28 gives
      // 28 * 65536 + 3 = 1835011.
      WBASELIB::NotifyFunction(target_.record)(target_.record.msgId, code * 65536u + 3u,
                                               reinterpret_cast<uintptr_t>(data), length, target_.record.user);
      break;
  }
}

class WebRequestImp final : public FRAMEWORKSDK::CSingleInterfaceUnknown<IWebRequest, IID_IWebRequest> {
 public:
  WebRequestImp(IUnknown* outer, IComponentFactory* factory)
      : CSingleInterfaceUnknown("WebRequest", outer, factory) {}
  ~WebRequestImp() override {
    Uninit();
    HostResolveTable::Get().Clear();
  }

  HRESULT Init(IRespondNotify* defaultNotify) override {
    std::lock_guard<std::mutex> lock(mutex_);
    initialised_ = true;
    // Calling Init again keeps the manager and its running requests and replaces only the default
    // notify object.
    if (!manager_) manager_ = std::make_shared<RequestManager>();
    defaultNotify_ = defaultNotify;
    return S_OK;
  }

  uint32_t SetProxy(const ProxyParam* proxy) override {
    std::lock_guard<std::mutex> lock(mutex_);
    // An unusable proxy also removes the one set before, so passing null is the way to clear it.
    // The result is 0 when stored and 1 when cleared.
    if (!initialised_ || !proxy || proxy->host.empty() || proxy->type != 1) {
      defaultProxy_.reset();
      return 1;
    }
    defaultProxy_ = *proxy;
    return 0;
  }

  // Returns S_OK for ignored input as well, so the result does not tell whether an entry was
  // added. Only requests started later see the new address.
  HRESULT SetHostResolve(const char* host, uint32_t port, const char* address) override {
    if (!host || !address) return S_OK;
    WR_LOG("WebRequestImp::SetHostResolve host:%s resolve to:%s:%u.\n", host, address, port);
    const std::string name = HostOf(host);
    // The names end up in libcurl's "host:port:address" entries, so only
    // host-name and address characters pass.
    if (port == 0 || port > 65535 || !ValidHost(name) || !ValidAddress(address)) return S_OK;
    HostResolveTable::Get().Add(name, port, address);
    return S_OK;
  }

  HRESULT SetHeaders(const HeaderList* headers) override {
    if (!headers) return E_FAIL;
    std::lock_guard<std::mutex> lock(mutex_);
    defaultHeaders_ = headers->items;
    return S_OK;
  }

  uint32_t SynRequest(const RequestParam* param, Respond* respond) override {
    if (!param || !respond) return 0;
    SyncWait wait;
    Target target;
    target.kind = Target::Kind::kSync;
    target.sync = &wait;
    // Nothing will ever signal wait if the start failed, so that case is answered here without
    // blocking.
    if (StartRequest(*param, target) == 0) {
      respond->code = kResultNotSent;
      respond->data = "request not started";
      return kResultNotSent;
    }
    // The reply may arrive before this lock is taken; done records it, so the wait then ends at
    // once. Being declared after wait, the lock is released before the mutex is destroyed.
    std::unique_lock<std::mutex> lock(wait.mutex);
    // Bounded by the request's time-out and attempts, or by Uninit.
    wait.cv.wait(lock, [&] { return wait.done; });
    respond->code = wait.code;
    respond->data = std::move(wait.data);
    return wait.code;
  }

  uint32_t AsynRequestEx(const RequestParam* param) override {
    IRespondNotify* notify;
    {
      // Released before the request starts, because StartRequest locks the same non-recursive
      // mutex.
      std::lock_guard<std::mutex> lock(mutex_);
      notify = defaultNotify_;
    }
    return AsynRequestExNotify(param, notify);
  }

  uint32_t AsynRequestExNotify(const RequestParam* param, IRespondNotify* notify) override {
    if (!param || !notify) return 0;
    Target target;
    target.kind = Target::Kind::kNotify;
    target.notify = notify;
    return StartRequest(*param, target);
  }

  uint32_t AsynRequest(const RequestParam* param, const WBASE_NOTIFY* notify) override {
    if (!param || !notify || notify->kind != WBASE_NOTIFY_FUNCTION || !WBASELIB::NotifyFunction(*notify)) return 0;
    Target target;
    target.kind = Target::Kind::kRecord;
    target.record = *notify;
    return StartRequest(*param, target);
  }

  HRESULT Uninit() override {
    std::shared_ptr<RequestManager> manager;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // Makes a repeated call harmless, such as the destructor's after an explicit Uninit.
      if (!initialised_) return S_OK;
      defaultHeaders_.clear();
      defaultProxy_.reset();
      defaultNotify_ = nullptr;
      manager.swap(manager_);
      initialised_ = false;
    }
    // Outside the lock: a notification still running may start a request,
    // which then finds no manager.
    if (manager) manager->Shutdown();
    return S_OK;
  }

  HRESULT SetSettings(const WebRequestSettings& settings) override {
    std::lock_guard<std::mutex> lock(mutex_);
    settings_ = settings;
    // Every request keeps a time limit.
    if (settings_.defaultTimeOutMs == 0) settings_.defaultTimeOutMs = WebRequestSettings{}.defaultTimeOutMs;
    return S_OK;
  }

 private:
  uint32_t StartRequest(const RequestParam& param, const Target& target) {
    TaskRequest request;
    // The scheme is read from the URL, case-sensitively.
    if (param.url.compare(0, 5, "https") == 0) {
      request.scheme = 2;
    } else if (param.url.compare(0, 4, "http") == 0) {
      request.scheme = 1;
    } else {
      return 0;
    }
    std::shared_ptr<RequestManager> manager;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (!manager_) return 0;
      // This copy keeps the manager alive after the lock is released. If Uninit shuts it down in
      // between, its Start returns 0.
      manager = manager_;
      // A request's own list replaces the default headers; the two are not merged.
      request.headers = param.headerList ? param.headerList->items : defaultHeaders_;
      if (param.proxy) {
        request.proxy = *param.proxy;
      } else {
        request.proxy = defaultProxy_;
      }
      request.caFile = settings_.caFile;
      // A non-zero timeOutMs wins. Otherwise timeOut is scaled by 1000: 30 gives 30000 ms and 600
      // gives 600000 ms, while 601 falls back to 10000 ms and 0 takes the default from the
      // settings.
      if (param.timeOutMs != 0) {
        request.timeOutMs = param.timeOutMs;
      } else if (param.timeOut > 600) {
        request.timeOutMs = 10 * 1000;
      } else if (param.timeOut == 0) {
        request.timeOutMs = settings_.defaultTimeOutMs;
      } else {
        request.timeOutMs = param.timeOut * 1000;
      }
    }
    // An unusable proxy given with the request means no proxy; the default is not tried instead.
    if (request.proxy && (request.proxy->host.empty() || request.proxy->type != 1)) request.proxy.reset();
    request.type = param.type;
    // A caller that reads its reply whole (format 0: a JSON list, say) gets
    // it uncut; every other format is JSON cut after its last '}'.
    request.replyFormat = param.replyFormat == 0 ? 0 : 1;
    request.url = param.url;
    request.params = param.params;
    request.paramFormat = param.paramFormat;
    request.resolve = HostResolveTable::Get().Entries();
    return manager->Start(std::move(request), target);
  }

  // Guards all the fields below, which callers and notification threads may reach at the same
  // time.
  std::mutex mutex_;
  bool initialised_ = false;
  std::shared_ptr<RequestManager> manager_;
  IRespondNotify* defaultNotify_ = nullptr;
  std::vector<std::string> defaultHeaders_;
  std::optional<ProxyParam> defaultProxy_;
  WebRequestSettings settings_;
};

}  // namespace

// Storing 4294967295 lets a test reach the wrap: the next id is that value and the one after it is
// 1.
void SetNextRequestIdForTesting(uint32_t id) { g_nextRequestId.store(id); }

FRAMEWORKSDK::INonDelegatingUnknown* CreateWebRequest(IUnknown* outer, IComponentFactory* factory, HRESULT* result) {
  if (!factory) {
    if (result) *result = E_FAIL;
    return nullptr;
  }
  g_moduleLog.Ensure(factory);
  return CreateComponentInstance<WebRequestImp>(outer, factory, result);
}

void ModuleFrameworkReleased(IComponentFactory* factory) { g_moduleLog.Release(factory); }

}  // namespace webrequest

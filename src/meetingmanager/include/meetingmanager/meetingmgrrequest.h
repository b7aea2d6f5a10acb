#pragma once
// The web client's tasks and the one request thread that sends them.
//
// Every web-API call is a task that knows its request, its sender, the parser
// of its reply and its callback. The request thread walks the queue in order
// and hands requests to the web request component without waiting; replies
// come back on the component's threads, are parsed there and go to the main
// thread for delivery. Tasks that carry the user's bearer token wait, in
// their place in the queue, while no valid token is held; a forbidden (HTTP
// 403) reply to one starts a single token refresh and the task goes out again.
#include <atomic>
#include <mutex>
#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <string>
#include <type_traits>
#include <utility>

#include "framework/welementallocator.h"
#include "framework/wlock.h"
#include "framework/wmsgqueue.h"
#include "framework/wthread.h"
#include "meetingmanager/respondinfo.h"
#include "webrequest/webrequest.h"

namespace meetingmanager {

// Task states.
inline constexpr uint32_t kTaskQueued = 0;  // queued, or parsed and waiting for delivery
inline constexpr uint32_t kTaskSending = 1;
inline constexpr uint32_t kTaskCancelled = 2;

// Token states.
inline constexpr uint32_t kTokenNone = 0;
inline constexpr uint32_t kTokenRequesting = 1;
inline constexpr uint32_t kTokenValid = 2;

// Key of RespondErrorInfo::errInfo that holds the transport's error text when
// no HTTP reply came back.
inline constexpr const char* kTransportErrorKey = "transport_error";

using Sender = std::function<uint32_t(webrequest::RequestType, const std::string& key, const std::string& path,
                                      const std::string& body)>;

class IRequestTask {
 public:
  IRequestTask(bool needsToken);
  virtual ~IRequestTask() = default;
  IRequestTask(const IRequestTask&) = delete;
  IRequestTask& operator=(const IRequestTask&) = delete;

  // Clears the forbidden flag and hands the request to the sender; answers
  // the request id, 0 when nothing was sent.
  virtual uint32_t Send() = 0;
  // The reply's header block; a status 403 of any HTTP version and reason
  // text marks the task forbidden.
  virtual void OnHeader(const char* header, uint32_t length) = 0;
  // code 0: text is the reply body; otherwise the transport's code and error text.
  virtual void Parse(uint32_t code, const std::string& text) = 0;
  // Ends the task without a usable reply (nothing sent, or the token could not
  // be had): the record says failed, the error record holds code and text.
  virtual void Fail(uint32_t code, const std::string& text, const RespondErrorInfo* details) = 0;
  virtual bool IsForbidden() const = 0;
  virtual void MarkForbidden() = 0;
  virtual bool IsParseFailed() const = 0;
  virtual void Deliver() = 0;
  virtual RespondErrorInfo* GetErrorInfo() = 0;

  uint32_t GetTaskId() const { return taskId_; }
  bool NeedsToken() const { return needsToken_; }
  void SetState(uint32_t s) { state_.store(s); }
  uint32_t GetState() const { return state_.load(); }
  // State 1 goes back to 0; a cancelled task stays cancelled.
  void LeaveSending() {
    uint32_t expected = kTaskSending;
    state_.compare_exchange_strong(expected, kTaskQueued);
  }
  void SetStatus(uint32_t s) { status_ = s; }
  uint32_t GetStatus() const { return status_; }

  // Makes id the next task id (0 is skipped). For tests.
  static void SetNextTaskIdForTesting(uint32_t id);

 private:
  const bool needsToken_;
  const uint32_t taskId_;
  std::atomic<uint32_t> state_{kTaskQueued};
  uint32_t status_ = 0;
};

// Sets the failed marker of a reply record.
inline void MarkFailed(bool& ok) { ok = false; }
inline void MarkFailed(RespondTokenInfo& t) { t.refresh_token.clear(); }
template <typename T>
std::enable_if_t<std::is_base_of_v<RespondInfo, T>> MarkFailed(T& r) {
  r.nCode = -1;
}

template <typename T>
class CRequestTaskImp : public IRequestTask {
 public:
  using Parser = std::function<bool(const std::string&, T*, RespondErrorInfo*)>;
  using Callback = std::function<void(uint32_t, T)>;

  CRequestTaskImp(Sender sender, webrequest::RequestType type, std::string key, std::string body, Parser parser,
                  Callback callback, bool needsToken)
      : CRequestTaskImp(std::move(sender), type, std::move(key), std::string(), std::move(body), std::move(parser),
                        std::move(callback), needsToken) {}
  CRequestTaskImp(Sender sender, webrequest::RequestType type, std::string key, std::string path, std::string body,
                  Parser parser, Callback callback, bool needsToken)
      : IRequestTask(needsToken),
        type_(type),
        key_(std::move(key)),
        path_(std::move(path)),
        body_(std::move(body)),
        sender_(std::move(sender)),
        parser_(std::move(parser)),
        callback_(std::move(callback)) {}

  uint32_t Send() override {
    forbidden_ = false;
    return sender_ ? sender_(type_, key_, path_, body_) : 0;
  }
  void OnHeader(const char* header, uint32_t length) override {
    if (header != nullptr && webrequest::HttpStatusOf(std::string_view(header, length)) == 403) forbidden_ = true;
  }
  void Parse(uint32_t code, const std::string& text) override {
    LeaveSending();
    SetTransport(code, code != 0 ? text : std::string());
    parseFailed_ = parser_ ? !parser_(text, &reply_, &error_) : false;
  }
  void Fail(uint32_t code, const std::string& text, const RespondErrorInfo* details) override {
    LeaveSending();
    if (details != nullptr) error_.errInfo = details->errInfo;
    SetTransport(code, text);
    MarkFailed(reply_);
    parseFailed_ = true;
  }
  bool IsForbidden() const override { return forbidden_; }
  void MarkForbidden() override { forbidden_ = true; }
  bool IsParseFailed() const override { return parseFailed_; }
  void Deliver() override {
    if (callback_) callback_(GetTaskId(), reply_);
  }
  RespondErrorInfo* GetErrorInfo() override { return &error_; }
  const T& Reply() const { return reply_; }

 private:
  void SetTransport(uint32_t code, const std::string& text) {
    error_.curlCode = static_cast<int32_t>(code);
    error_.timedOut = code == webrequest::kResultTimedOut ? 1 : 0;
    if (!text.empty()) error_.errInfo.emplace(kTransportErrorKey, text);
  }

  std::atomic<bool> forbidden_{false};
  bool parseFailed_ = false;
  webrequest::RequestType type_;
  std::string key_;
  std::string path_;
  std::string body_;
  Sender sender_;
  Parser parser_;
  T reply_{};
  RespondErrorInfo error_;
  Callback callback_;
};

// Every live task, by id; the pending ones in sending order; the sent ones by
// request id. One recursive lock guards all of it.
class CMeetingMgrTaskManager {
 public:
  static CMeetingMgrTaskManager& GetInstance();

  void PushBack(IRequestTask* task);
  void PushFront(IRequestTask* task);
  IRequestTask* FindByRequestId(uint32_t requestId);
  IRequestTask* FindByTaskId(uint32_t taskId);
  // Files the task under its request id and unlinks it from the pending list.
  void MarkSent(uint32_t requestId, IRequestTask* task);
  // Unlinks the task from the pending list but keeps it findable by id: it is
  // on its way to delivery without having been sent.
  void Detach(IRequestTask* task);
  // Remove, then, unless cancelled, state 0 and PushBack.
  void Requeue(IRequestTask* task);
  // Forgets the task everywhere; does not delete it.
  void Remove(IRequestTask* task);
  // The error record of the task of that id, or null; looked up under the
  // lock, since a reply thread may delete a cancelled task at any time.
  RespondErrorInfo* ErrorInfoOf(uint32_t taskId);
  // State 2 for the task of that id; false when there is none.
  bool Cancel(uint32_t taskId);
  // State 2 for every token-carrying task, pending or sent.
  void CancelAll();
  // State 2 for every task still known: sent, or on its way to delivery.
  void CancelSent();
  // Takes the first pending task out of the list (and out of the manager);
  // null when the list is empty.
  IRequestTask* PopPending();
  size_t PendingCount();

  WBASELIB::WLock& Lock() { return lock_; }
  // Under Lock(): the pending list, for the request thread's walk.
  std::list<IRequestTask*>& PendingLocked() { return pending_; }

 private:
  CMeetingMgrTaskManager() = default;
  void UnlinkPendingLocked(IRequestTask* task);

  WBASELIB::WLock lock_;
  std::list<IRequestTask*> pending_;
  std::map<uint32_t, uint32_t> ids_;  // task id -> request id (0 until sent)
  std::map<uint32_t, IRequestTask*> tasks_;  // task id -> task
  std::map<uint32_t, IRequestTask*> sent_;   // request id -> task
};

class CMeetingMgrTokenManager {
 public:
  static CMeetingMgrTokenManager& GetInstance();
  virtual ~CMeetingMgrTokenManager() = default;

  // States 0 and 2 also forget the pending refresh.
  void SetState(uint32_t state);
  uint32_t GetState() const { return state_.load(); }
  void SetRefreshTaskId(uint32_t id);
  uint32_t GetRefreshTaskId() const { return refreshTaskId_.load(); }

 private:
  CMeetingMgrTokenManager() = default;
  WBASELIB::WLock lock_;
  std::atomic<uint32_t> state_{kTokenNone};
  std::atomic<uint32_t> refreshTaskId_{0};
};

// Where finished tasks go: the main-thread delivery. Set by the front manager.
using TaskPoster = std::function<void(IRequestTask*)>;

class CMeetingMgrRequestProcess : public WBASELIB::WThread, public webrequest::IRespondNotify {
 public:
  // Builds the object on first use; the thread starts at once.
  static CMeetingMgrRequestProcess& GetInstance();

  void SetWebRequest(webrequest::IWebRequest* webRequest) { webRequest_.store(webRequest); }
  // Starts the thread again after a stop (a new Init after Exit).
  void EnsureRunning();
  void SetTaskPoster(TaskPoster poster);

  void WakeUp();
  // true: pause (network down); false: resume.
  void SetPaused(bool down);
  void Stop();

  uint32_t SendClientRequest(webrequest::RequestType type, const std::string& key, const std::string& path,
                             const std::string& body);
  uint32_t SendUserRequest(webrequest::RequestType type, const std::string& key, const std::string& path,
                           const std::string& body);
  uint32_t SendTokenRequest(webrequest::RequestType type, const std::string& key, const std::string& path,
                            const std::string& body);

  // Queues a refresh of the stored token first in line unless one is pending;
  // answers its task id, 0 when none was queued.
  uint32_t RefreshToken();

  // JSON (object, or a "[...]" text of at least 3 characters) or form text.
  static bool IsJsonBody(const std::string& body);

  void OnRespondHeader(uint32_t requestId, const char* header, uint32_t length) override;
  void OnRespondData(uint32_t requestId, const char* data, uint32_t length) override;
  void OnCompleteRespond(uint32_t requestId, uint32_t code, const char* data, uint32_t length) override;

  uint32_t ThreadProcEx() override;

  uint32_t RunState() const { return runState_.load(); }

 private:
  CMeetingMgrRequestProcess();
  ~CMeetingMgrRequestProcess() override;

  bool PostOwn(uint32_t id);
  void Walk();
  uint32_t Send(const std::string& authorization, webrequest::RequestType type, const std::string& key,
                const std::string& path, const std::string& body);
  void Complete(IRequestTask* task, uint32_t code, const std::string& text);
  // Hands a task on to the main-thread delivery.
  void Post(IRequestTask* task);
  // The refresh failed: another try for a transport failure (a few times),
  // else the token is gone and every task waiting for it is delivered failed.
  void RefreshFailed(IRequestTask* refresh, uint32_t code, bool refused);
  void FailTokenWaiters(uint32_t code, const std::string& text, const RespondErrorInfo* details);

  // Reports of requests the walk has not filed yet (the component may report
  // before AsynRequestExNotify returns); under the task manager's lock.
  struct Early {
    bool forbidden = false;
    bool complete = false;
    uint32_t code = 0;
    std::string text;
  };
  std::map<uint32_t, Early> early_;
  std::atomic<uint32_t> runState_{0};
  std::atomic<bool> paused_{false};
  std::atomic<bool> wakePending_{false};
  std::atomic<webrequest::IWebRequest*> webRequest_{nullptr};
  std::atomic<int> refreshFailures_{0};
  // Reply threads ask for a refresh at once: the check that none runs and
  // the filing of the new one are one step.
  std::mutex refreshLock_;
  WBASELIB::WLock posterLock_;
  TaskPoster poster_;
  WBASELIB::WElementAllocator<WBASE_MSG> pool_{100};
  WBASELIB::WMsgQueue<WBASE_MSG> queue_{1000};
};

}  // namespace meetingmanager

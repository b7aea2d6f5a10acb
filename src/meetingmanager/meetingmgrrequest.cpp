#include "meetingmanager/meetingmgrrequest.h"

#include <rapidjson/document.h>

#include <algorithm>
#include <vector>

#include "framework/base64.h"
#include "meetingmanager/meetingmgrdatacontainer.h"
#include "meetingmanager/meetingfrontmanager.h"
#include "meetingmanager/meetingmgrlog.h"
#include "meetingmanager/requestformat.h"
#include "meetingmanager/respondparser.h"

namespace meetingmanager {
namespace {

std::atomic<uint32_t> g_nextTaskId{1};

// Request thread messages.
constexpr uint32_t kMsgWalk = 1;
constexpr uint32_t kMsgPause = 2;
constexpr uint32_t kMsgResume = 3;
constexpr uint32_t kMsgStop = 4;

// Run states.
constexpr uint32_t kRunIdle = 0;
constexpr uint32_t kRunRunning = 1;
constexpr uint32_t kRunPaused = 2;
constexpr uint32_t kRunStopped = 3;

// Transport failures of an attempt that never reached the server (no
// resolve, no connection, or nothing sent at all): sending it again cannot
// repeat an operation the server already did.
bool NeverReachedServer(uint32_t code) {
  return code == 5 /* proxy not resolved */ || code == 6 /* host not resolved */ || code == 7 /* no connection */ ||
         code == webrequest::kResultNotSent;
}

// A refresh that failed on the way (no reply) is tried again this many times
// before the waiting requests are given up.
constexpr int kMaxRefreshTransportFailures = 3;

}  // namespace

IRequestTask::IRequestTask(bool needsToken) : needsToken_(needsToken), taskId_([] {
  uint32_t id = g_nextTaskId.fetch_add(1);
  while (id == 0) id = g_nextTaskId.fetch_add(1);
  return id;
}()) {}

void IRequestTask::SetNextTaskIdForTesting(uint32_t id) { g_nextTaskId.store(id == 0 ? 1 : id); }

// ---------------------------------------------------------------------------
// Task manager

CMeetingMgrTaskManager& CMeetingMgrTaskManager::GetInstance() {
  static CMeetingMgrTaskManager* instance = new CMeetingMgrTaskManager();
  return *instance;
}

void CMeetingMgrTaskManager::PushBack(IRequestTask* task) {
  {
    WBASELIB::WAutoLock guard(&lock_);
    pending_.push_back(task);
    ids_[task->GetTaskId()] = 0;
    tasks_[task->GetTaskId()] = task;
  }
  CMeetingMgrRequestProcess::GetInstance().WakeUp();
}

void CMeetingMgrTaskManager::PushFront(IRequestTask* task) {
  {
    WBASELIB::WAutoLock guard(&lock_);
    pending_.push_front(task);
    ids_[task->GetTaskId()] = 0;
    tasks_[task->GetTaskId()] = task;
  }
  CMeetingMgrRequestProcess::GetInstance().WakeUp();
}

IRequestTask* CMeetingMgrTaskManager::FindByRequestId(uint32_t requestId) {
  WBASELIB::WAutoLock guard(&lock_);
  auto it = sent_.find(requestId);
  return it == sent_.end() ? nullptr : it->second;
}

IRequestTask* CMeetingMgrTaskManager::FindByTaskId(uint32_t taskId) {
  WBASELIB::WAutoLock guard(&lock_);
  auto it = tasks_.find(taskId);
  return it == tasks_.end() ? nullptr : it->second;
}

void CMeetingMgrTaskManager::UnlinkPendingLocked(IRequestTask* task) {
  auto it = std::find(pending_.begin(), pending_.end(), task);
  if (it != pending_.end()) pending_.erase(it);
}

void CMeetingMgrTaskManager::MarkSent(uint32_t requestId, IRequestTask* task) {
  WBASELIB::WAutoLock guard(&lock_);
  ids_[task->GetTaskId()] = requestId;
  sent_[requestId] = task;
  UnlinkPendingLocked(task);
}

void CMeetingMgrTaskManager::Detach(IRequestTask* task) {
  WBASELIB::WAutoLock guard(&lock_);
  UnlinkPendingLocked(task);
}

void CMeetingMgrTaskManager::Requeue(IRequestTask* task) {
  WBASELIB::WAutoLock guard(&lock_);
  Remove(task);
  if (task->GetState() == kTaskCancelled) return;
  task->SetState(kTaskQueued);
  PushBack(task);
}

void CMeetingMgrTaskManager::Remove(IRequestTask* task) {
  WBASELIB::WAutoLock guard(&lock_);
  auto id = ids_.find(task->GetTaskId());
  if (id != ids_.end()) {
    if (id->second != 0) {
      auto s = sent_.find(id->second);
      if (s != sent_.end() && s->second == task) sent_.erase(s);
    }
    ids_.erase(id);
  }
  tasks_.erase(task->GetTaskId());
  UnlinkPendingLocked(task);
}

RespondErrorInfo* CMeetingMgrTaskManager::ErrorInfoOf(uint32_t taskId) {
  WBASELIB::WAutoLock guard(&lock_);
  auto it = tasks_.find(taskId);
  return it == tasks_.end() ? nullptr : it->second->GetErrorInfo();
}

bool CMeetingMgrTaskManager::Cancel(uint32_t taskId) {
  WBASELIB::WAutoLock guard(&lock_);
  auto it = tasks_.find(taskId);
  if (it == tasks_.end()) return false;
  it->second->SetState(kTaskCancelled);
  return true;
}

void CMeetingMgrTaskManager::CancelAll() {
  {
    WBASELIB::WAutoLock guard(&lock_);
    for (auto& [id, task] : tasks_) {
      if (task->NeedsToken()) task->SetState(kTaskCancelled);
    }
  }
  // Cancelled tasks waiting in the queue are dropped by the next walk.
  CMeetingMgrRequestProcess::GetInstance().WakeUp();
}

void CMeetingMgrTaskManager::CancelSent() {
  WBASELIB::WAutoLock guard(&lock_);
  for (auto& [id, task] : tasks_) task->SetState(kTaskCancelled);
}

IRequestTask* CMeetingMgrTaskManager::PopPending() {
  WBASELIB::WAutoLock guard(&lock_);
  if (pending_.empty()) return nullptr;
  IRequestTask* task = pending_.front();
  Remove(task);
  return task;
}

size_t CMeetingMgrTaskManager::PendingCount() {
  WBASELIB::WAutoLock guard(&lock_);
  return pending_.size();
}

// ---------------------------------------------------------------------------
// Token manager

CMeetingMgrTokenManager& CMeetingMgrTokenManager::GetInstance() {
  static CMeetingMgrTokenManager* instance = new CMeetingMgrTokenManager();
  return *instance;
}

void CMeetingMgrTokenManager::SetState(uint32_t state) {
  WBASELIB::WAutoLock guard(&lock_);
  state_.store(state);
  if (state == kTokenNone || state == kTokenValid) refreshTaskId_.store(0);
}

void CMeetingMgrTokenManager::SetRefreshTaskId(uint32_t id) {
  WBASELIB::WAutoLock guard(&lock_);
  refreshTaskId_.store(id);
}

// ---------------------------------------------------------------------------
// Request thread

CMeetingMgrRequestProcess& CMeetingMgrRequestProcess::GetInstance() {
  // Lives for the process: reply threads may call it until the very end.
  static CMeetingMgrRequestProcess* instance = [] {
    auto* p = new CMeetingMgrRequestProcess();
    p->StartThread();
    return p;
  }();
  return *instance;
}

CMeetingMgrRequestProcess::CMeetingMgrRequestProcess() { queue_.SetAllocator(&pool_); }

CMeetingMgrRequestProcess::~CMeetingMgrRequestProcess() {
  runState_.store(kRunStopped);
  StopThread();
}

void CMeetingMgrRequestProcess::EnsureRunning() {
  if (IsRunning()) return;
  while (WBASE_MSG* msg = queue_.GetMsg(0)) pool_.Free(msg);
  wakePending_.store(false);
  paused_.store(false);
  runState_.store(kRunIdle);
  StartThread();
}

void CMeetingMgrRequestProcess::SetTaskPoster(TaskPoster poster) {
  WBASELIB::WAutoLock guard(&posterLock_);
  poster_ = std::move(poster);
}

bool CMeetingMgrRequestProcess::PostOwn(uint32_t id) {
  WBASE_MSG* msg = pool_.Alloc();
  if (msg == nullptr) return false;
  *msg = WBASE_MSG{id, 0, 0};
  if (!queue_.PostMsg(msg)) {
    pool_.Free(msg);
    return false;
  }
  return true;
}

void CMeetingMgrRequestProcess::WakeUp() {
  // One walk message at a time is enough: the walk looks at the whole queue.
  if (wakePending_.exchange(true)) return;
  if (!PostOwn(kMsgWalk)) wakePending_.store(false);
}

void CMeetingMgrRequestProcess::SetPaused(bool down) {
  if (down) {
    {
      // Under the queue's lock, which the walk holds while it picks the
      // next task: a task queued after this call returns is never picked
      // by a walk that read the flag before it was set.
      WBASELIB::WAutoLock guard(&CMeetingMgrTaskManager::GetInstance().Lock());
      paused_.store(true);
    }
    PostOwn(kMsgPause);
  } else {
    PostOwn(kMsgResume);
  }
}

void CMeetingMgrRequestProcess::Stop() {
  paused_.store(true);
  PostOwn(kMsgStop);
}

uint32_t CMeetingMgrRequestProcess::ThreadProcEx() {
  while (!IsStopping()) {
    // A bounded wait, so a stop request is seen even if its message was lost
    // to a full queue.
    WBASE_MSG* msg = queue_.GetMsg(200);
    if (msg == nullptr) continue;
    const uint32_t id = msg->id;
    pool_.Free(msg);
    if (IsStopping()) break;
    switch (id) {
      case kMsgWalk: {
        wakePending_.store(false);
        const uint32_t s = runState_.load();
        if (s == kRunPaused || s == kRunStopped) break;
        if (s == kRunIdle) runState_.store(kRunRunning);
        Walk();
        break;
      }
      case kMsgPause:
        if (runState_.load() != kRunStopped) runState_.store(kRunPaused);
        break;
      case kMsgResume:
        if (runState_.load() == kRunPaused) {
          runState_.store(kRunRunning);
          paused_.store(false);
          WakeUp();
        }
        break;
      case kMsgStop:
        runState_.store(kRunStopped);
        return 0;
      default:
        break;
    }
  }
  return 0;
}

void CMeetingMgrRequestProcess::Walk() {
  auto& tasks = CMeetingMgrTaskManager::GetInstance();
  auto& tokens = CMeetingMgrTokenManager::GetInstance();
  bool tokenWaiters = false;
  for (;;) {
    if (IsStopping() || paused_.load()) return;
    IRequestTask* q = nullptr;
    tokenWaiters = false;
    {
      WBASELIB::WAutoLock guard(&tasks.Lock());
      // Read again under the lock: a pause set since the check above stops
      // the walk before it can pick a task queued after the pause.
      if (paused_.load()) return;
      auto& pending = tasks.PendingLocked();
      for (auto it = pending.begin(); it != pending.end();) {
        IRequestTask* c = *it++;
        if (c->GetState() == kTaskCancelled) {
          tasks.Remove(c);
          delete c;
          continue;
        }
        if (c->NeedsToken() && tokens.GetState() != kTokenValid) {
          // It keeps its place and waits; a token reply, a new task, a
          // resume or a stop wakes the walk again.
          tokenWaiters = true;
          continue;
        }
        q = c;
        break;
      }
      if (q == nullptr) break;
      q->SetState(kTaskSending);
    }
    // Once filed, a reply thread may finish and free the task at any time:
    // what the walk needs of it afterwards is read now.
    const uint32_t taskId = q->GetTaskId();
    const bool isRefresh = taskId == tokens.GetRefreshTaskId();
    // Not under the lock: the component may report on its own threads
    // while it starts the request; such early reports are kept until the
    // task is filed below.
    const uint32_t requestId = q->Send();
    if (requestId == 0) {
      // Nothing went out (no URL, no credentials, refused by the component):
      // delivered as failed rather than tried without end.
      tasks.Detach(q);
      q->Fail(webrequest::kResultNotSent, "not sent", nullptr);
      if (isRefresh) {
        tasks.Remove(q);
        RefreshFailed(q, webrequest::kResultNotSent, true);
        delete q;
      } else {
        Post(q);
      }
      continue;
    }
    MM_LOG(2, "Request Task : task ID:%u,request ID:%u.\n", taskId, requestId);
    Early early;
    {
      WBASELIB::WAutoLock guard(&tasks.Lock());
      tasks.MarkSent(requestId, q);
      auto e = early_.find(requestId);
      if (e != early_.end()) {
        early = std::move(e->second);
        early_.erase(e);
        if (early.forbidden) q->MarkForbidden();
      }
    }
    // A completion kept early is the only one: no reply thread has the task.
    if (early.complete) Complete(q, early.code, early.text);
    // The rest of the queue waits for the refresh reply.
    if (isRefresh) return;
  }
  if (tokenWaiters && tokens.GetState() == kTokenNone) RefreshToken();
}

bool CMeetingMgrRequestProcess::IsJsonBody(const std::string& body) {
  if (body.empty()) return false;
  rapidjson::Document doc;
  doc.Parse(body.c_str(), body.size());
  if (!doc.HasParseError() && doc.IsObject()) return true;
  return body.size() >= 3 && body.front() == '[' && body.back() == ']';
}

uint32_t CMeetingMgrRequestProcess::Send(const std::string& authorization, webrequest::RequestType type,
                                         const std::string& key, const std::string& path, const std::string& body) {
  webrequest::IWebRequest* web = webRequest_.load();
  if (web == nullptr) return 0;
  auto& data = CMeetingMgrDataContainer::GetInstance();
  const bool json = IsJsonBody(body);
  std::string language;
  data.GetLanguage(language);
  webrequest::HeaderList headers;
  headers.items.push_back(authorization);
  headers.items.push_back(json ? "Content-Type: application/json" : "Content-Type: application/x-www-form-urlencoded");
  headers.items.push_back("Accept-Language:" + language);

  webrequest::RequestParam param;
  param.type = type;
  param.scheme = 2;
  param.replyFormat = 1;
  param.headerList = &headers;
  param.timeOut = data.GetTimeOut();
  param.timeOutMs = data.GetTimeOutMs();
  data.GetInterfaceUrl(key, param.url);
  param.url += path;
  param.params = body;
  param.paramFormat = json ? webrequest::ParamFormat::kJson : webrequest::ParamFormat::kForm;
  return web->AsynRequestExNotify(&param, this);
}

uint32_t CMeetingMgrRequestProcess::SendClientRequest(webrequest::RequestType type, const std::string& key,
                                                      const std::string& path, const std::string& body) {
  std::pair<std::string, std::string> cred;
  CMeetingMgrDataContainer::GetInstance().GetOauthKeySecret(cred);
  if (cred.first.empty() || cred.second.empty()) return 0;
  const std::string plain = cred.first + ":" + cred.second;
  WBASELIB::CBase64 b64;
  const int need = b64.GetEncodeLength(static_cast<int>(plain.size()));
  if (need <= 0) return 0;
  std::string encoded(static_cast<size_t>(need), '\0');
  const int n = b64.Encode(reinterpret_cast<const unsigned char*>(plain.data()), static_cast<int>(plain.size()),
                           encoded.data(), need);
  if (n <= 0) return 0;
  encoded.resize(static_cast<size_t>(n));
  std::string url;
  CMeetingMgrDataContainer::GetInstance().GetInterfaceUrl(key, url);
  if (url.empty()) return 0;
  return Send("Authorization:Basic " + encoded, type, key, path, body);
}

uint32_t CMeetingMgrRequestProcess::SendUserRequest(webrequest::RequestType type, const std::string& key,
                                                    const std::string& path, const std::string& body) {
  RespondTokenInfo token;
  CMeetingMgrDataContainer::GetInstance().GetToken(token);
  return Send("Authorization:bearer " + token.access_token, type, key, path, body);
}

uint32_t CMeetingMgrRequestProcess::SendTokenRequest(webrequest::RequestType type, const std::string& key,
                                                     const std::string& path, const std::string& body) {
  const uint32_t id = SendClientRequest(type, key, path, body);
  if (id != 0) CMeetingMgrTokenManager::GetInstance().SetState(kTokenRequesting);
  return id;
}

uint32_t CMeetingMgrRequestProcess::RefreshToken() {
  std::lock_guard<std::mutex> lock(refreshLock_);
  auto& tokens = CMeetingMgrTokenManager::GetInstance();
  RespondTokenInfo stored;
  CMeetingMgrDataContainer::GetInstance().GetToken(stored);
  if (stored.refresh_token.empty()) return 0;
  // One refresh at a time, however many forbidden replies ask for it.
  if (tokens.GetRefreshTaskId() != 0) return 0;
  RequestContent body;
  FormatRefreshTokenBody(body, stored.refresh_token);
  auto* task = new CRequestTaskImp<RespondTokenInfo>(
      [this](webrequest::RequestType t, const std::string& k, const std::string& p, const std::string& b) {
        return SendTokenRequest(t, k, p, b);
      },
      webrequest::RequestType::kPost, OAUTH_GET_TOKEN, body.params, [](const std::string& b, RespondTokenInfo* t, RespondErrorInfo* e) {
        return CMeetingMgrRespondProcess::GetInstance().ParseRefreshToken(b, t, e);
      }, nullptr, false);
  tokens.SetRefreshTaskId(task->GetTaskId());
  CMeetingMgrTaskManager::GetInstance().PushFront(task);
  return task->GetTaskId();
}

void CMeetingMgrRequestProcess::OnRespondHeader(uint32_t requestId, const char* header, uint32_t length) {
  if (header == nullptr || length == 0) return;
  auto& tasks = CMeetingMgrTaskManager::GetInstance();
  WBASELIB::WAutoLock guard(&tasks.Lock());
  if (IRequestTask* t = tasks.FindByRequestId(requestId)) {
    t->OnHeader(header, length);
  } else if (webrequest::HttpStatusOf(std::string_view(header, length)) == 403) {
    early_[requestId].forbidden = true;
  }
}

void CMeetingMgrRequestProcess::OnRespondData(uint32_t, const char*, uint32_t) {}

void CMeetingMgrRequestProcess::OnCompleteRespond(uint32_t requestId, uint32_t code, const char* data,
                                                  uint32_t length) {
  std::string text = data != nullptr ? std::string(data, length) : std::string();
  // Replies hold tokens and passwords: only their masked form is logged.
  MM_LOG(2, "CMeetingMgrRequestProcess::OnCompleteRespond:ID:%u,size:%u,%s.\n", requestId, length,
         data != nullptr ? MaskJsonSecrets(text).c_str() : "NULL");
  auto& tasks = CMeetingMgrTaskManager::GetInstance();
  IRequestTask* t = nullptr;
  {
    WBASELIB::WAutoLock guard(&tasks.Lock());
    t = tasks.FindByRequestId(requestId);
    if (t == nullptr) {
      // The walk has not filed the task yet: it finishes it.
      Early& e = early_[requestId];
      e.complete = true;
      e.code = code;
      e.text = std::move(text);
      return;
    }
  }
  Complete(t, code, text);
}

void CMeetingMgrRequestProcess::Complete(IRequestTask* t, uint32_t code, const std::string& text) {
  auto& tasks = CMeetingMgrTaskManager::GetInstance();
  auto& tokens = CMeetingMgrTokenManager::GetInstance();
  if (t->GetState() == kTaskCancelled) {
    tasks.Remove(t);
    delete t;
    return;
  }
  // While the network is marked down, an attempt that never reached the
  // server goes out again after the resume; a reply that did come is
  // delivered (POST, PUT and DELETE must not be repeated).
  if ((paused_.load() || runState_.load() == kRunPaused) && NeverReachedServer(code)) {
    tasks.Requeue(t);
    return;
  }
  // A token refused after its refresh already failed (the state is back to
  // none) has no new token coming: the reply is delivered as it came,
  // rather than the request waiting for a sign-in that may never come.
  if (t->NeedsToken() && code == 0 && t->IsForbidden() && t->GetStatus() != 403 &&
      tokens.GetState() != kTokenNone) {
    // The server refused the token, so the request did nothing there: one
    // refresh, then it goes out again with the new token.
    t->SetStatus(403);
    if (tokens.GetState() == kTokenValid) RefreshToken();
    tasks.Requeue(t);
    return;
  }
  t->Parse(code, text);
  const uint32_t refreshId = tokens.GetRefreshTaskId();
  if (refreshId != 0 && t->GetTaskId() == refreshId) {
    if (t->IsParseFailed() || t->IsForbidden()) {
      MM_LOG(2, "refresh token fail!\n");
      tasks.Remove(t);
      RefreshFailed(t, code, code == 0);
      delete t;
      return;
    }
    refreshFailures_.store(0);
  }
  Post(t);
}

void CMeetingMgrRequestProcess::RefreshFailed(IRequestTask* refresh, uint32_t code, bool refused) {
  auto& tokens = CMeetingMgrTokenManager::GetInstance();
  if (!refused && refreshFailures_.fetch_add(1) + 1 < kMaxRefreshTransportFailures) {
    tokens.SetRefreshTaskId(0);
    RefreshToken();
    WakeUp();
    return;
  }
  refreshFailures_.store(0);
  // The stored refresh token was refused (or cannot be used now): the user
  // has to sign in again; nothing waits for a token that will not come.
  if (refused) CMeetingMgrDataContainer::GetInstance().ClearToken();
  tokens.SetState(kTokenNone);
  RespondErrorInfo* details = refresh->GetErrorInfo();
  FailTokenWaiters(code != 0 ? code : 403, refused ? "token refresh refused" : "token refresh failed", details);
  WakeUp();
}

void CMeetingMgrRequestProcess::FailTokenWaiters(uint32_t code, const std::string& text,
                                                 const RespondErrorInfo* details) {
  auto& tasks = CMeetingMgrTaskManager::GetInstance();
  std::vector<IRequestTask*> waiting;
  {
    WBASELIB::WAutoLock guard(&tasks.Lock());
    for (IRequestTask* q : tasks.PendingLocked()) {
      if (q->NeedsToken() && q->GetState() != kTaskCancelled) waiting.push_back(q);
    }
    for (IRequestTask* q : waiting) tasks.Detach(q);
  }
  for (IRequestTask* q : waiting) {
    q->Fail(code, text, details);
    Post(q);
  }
}

void CMeetingMgrRequestProcess::Post(IRequestTask* task) {
  TaskPoster poster;
  {
    WBASELIB::WAutoLock guard(&posterLock_);
    poster = poster_;
  }
  if (poster) {
    poster(task);
  } else {
    CMeetingMgrTaskManager::GetInstance().Remove(task);
    delete task;
  }
}


}  // namespace meetingmanager

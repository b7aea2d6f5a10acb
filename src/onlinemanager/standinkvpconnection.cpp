/*
 * Plays the part of a KVP connection inside the process: joining succeeds without contacting a
 * server, and the replies are made up locally. Requests change the shared Core under its mutex and
 * post tasks; one worker thread runs these in order, makes the callbacks and sends periodic ticks
 * to the media listener. Callbacks run with the mutex released, and taking a target away waits
 * until a call into it has ended, so the target may then be destroyed. Core is owned by the
 * connection and the thread together and can outlive the connection. After Destroy no new callback
 * starts and Join is refused.
 */
#include "onlinemanager/standinkvpconnection.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

#include "framework/guidutil.h"
#include "onlinemanager/uinttostring.h"

namespace onlinemanager {

namespace {

// How long Destroy waits for the worker to leave a callback before it lets
// the thread finish on its own.
constexpr auto kStopWait = std::chrono::seconds(10);

// Null counts as an empty text, both when hashing and when copying.
const char* Text(const char* s) { return s != nullptr ? s : ""; }

}  // namespace

uint32_t StandinChannelId(const char* userId, uint8_t mediaType, const char* mediaId) {
  // FNV-1a over "user id", a separator, the type byte, a separator and the
  // media id: stable across processes, so every client derives the same id.
  uint32_t h = 2166136261u;
  // The product wraps modulo 2^32, as unsigned arithmetic does; the hash relies on that.
  auto mix = [&h](uint8_t b) {
    h ^= b;
    h *= 16777619u;
  };
  for (const char* p = Text(userId); *p != '\0'; ++p) mix(static_cast<uint8_t>(*p));
  // The byte 0xff does not occur in UTF-8 text, so it marks clearly where the user id ends and,
  // further down, where the media id begins.
  mix(0xff);
  mix(mediaType);
  mix(0xff);
  for (const char* p = Text(mediaId); *p != '\0'; ++p) mix(static_cast<uint8_t>(*p));
  // A channel id is never 0; a hash of 0 becomes 1. Two different inputs may still share an id, as
  // with any 32-bit hash.
  return h != 0 ? h : 1;
}

// All that the worker touches lives here and not in the connection, so a thread that ends late
// still has valid memory.
struct StandinKvpConnection::Core {
  using Task = std::function<void(Core&)>;

  // A tick of 0 is raised to 1 ms; with a period of 0 a tick would be due on each pass and the
  // worker would never sleep.
  explicit Core(uint32_t tick) : tickMs(tick == 0 ? 1 : tick) {}

  const uint32_t tickMs;
  mutable std::mutex mu;
  std::condition_variable wake;  // the worker: a task or a stop
  std::condition_variable idle;  // callers of Remove*: a callback ended
  std::condition_variable done;  // Destroy: the worker left its loop
  std::deque<Task> tasks;
  // Set once by StopWorker and not reset: a stopped worker is not started again.
  bool stop = false;
  bool exited = false;
  std::thread worker;

  // Login values, under mu.
  std::atomic<uint32_t> status{nerova::kKvpStatusUnconnected};
  std::string serverAddr;
  std::string appIdText;
  std::string userIdText;
  std::string guidText;
  uint16_t mediaAppId = 0;

  // Targets of the callbacks, each with the one being called now.
  std::vector<nerova::IKvpConnectionListener*> listeners;
  std::vector<nerova::IKvpConnectionListener*> snapshot;  // worker only
  // Names the listener whose callback is running while mu is released. RemoveListener waits on
  // idle until it names another one or none; callingAv and callingNotify do the same for their
  // targets.
  nerova::IKvpConnectionListener* callingListener = nullptr;
  nerova::IKvpAvListener* avListener = nullptr;
  nerova::IKvpAvListener* callingAv = nullptr;
  IMeetingTunnelNotify* tunnelNotify = nullptr;
  IMeetingTunnelNotify* callingNotify = nullptr;

  Counters counters;

  // Each thread has its own copy, set at the start of Run. The worker of another connection
  // therefore does not pass for this one's in OnWorker.
  static thread_local Core* current;

  bool OnWorker() const { return current == this; }

  // Tasks run in the order they were posted, so replies keep the order of the requests. After a
  // stop the task is dropped without notice.
  void Post(Task task) {
    // Caller holds mu.
    if (stop) return;
    tasks.push_back(std::move(task));
    wake.notify_one();
  }

  // The worker's loop. It holds mu except while a task or tick runs, since both take the mutex
  // themselves.
  void Run() {
    current = this;
    using Clock = std::chrono::steady_clock;
    const auto period = std::chrono::milliseconds(tickMs);
    auto next = Clock::now() + period;
    std::unique_lock<std::mutex> lock(mu);
    while (!stop) {
      // Waiting tasks go before a due tick, so a long queue delays ticks but never the replies.
      if (!tasks.empty()) {
        Task task = std::move(tasks.front());
        tasks.pop_front();
        lock.unlock();
        task(*this);
        task = nullptr;  // drop captured texts outside the lock
        lock.lock();
        continue;
      }
      const auto now = Clock::now();
      if (now >= next) {
        next += period;
        // With a period of 10 ms, a tick due at 100 and seen at 135 would next be due at 110,
        // which is already past. It is set to 145 instead, and the missed ticks are skipped.
        if (next <= now) next = now + period;  // fell behind: no burst of ticks
        ++counters.ticks;
        lock.unlock();
        CallAv([](nerova::IKvpAvListener* l) { l->OnTick(); });
        lock.lock();
        continue;
      }
      // Wakes for a task, a stop or the next tick. A wake-up without cause does no harm, as the
      // loop tests everything again.
      wake.wait_until(lock, next);
    }
    // Still under mu, so the wait in StopWorker cannot miss the change.
    exited = true;
    done.notify_all();
  }

  // Calls fn for each listener with mu released, so a callback may add or remove listeners. It
  // walks a copy because the list can change meanwhile; a listener added during the round is first
  // called in the next one. Once stop is set, the rest are skipped.
  template <typename Fn>
  void ForEachListener(Fn&& fn) {
    std::unique_lock<std::mutex> lock(mu);
    snapshot = listeners;
    for (nerova::IKvpConnectionListener* l : snapshot) {
      // A listener removed since the snapshot is not called any more.
      if (stop || std::find(listeners.begin(), listeners.end(), l) == listeners.end()) continue;
      callingListener = l;
      lock.unlock();
      fn(l);
      lock.lock();
      callingListener = nullptr;
      idle.notify_all();
    }
  }

  // The listener is looked up when the call is made, not when the task was posted, so a reply goes
  // to whoever is registered by then, or to nobody.
  template <typename Fn>
  void CallAv(Fn&& fn) {
    std::unique_lock<std::mutex> lock(mu);
    nerova::IKvpAvListener* l = avListener;
    if (l == nullptr || stop) return;
    callingAv = l;
    lock.unlock();
    fn(l);
    lock.lock();
    callingAv = nullptr;
    idle.notify_all();
  }

  // Same scheme as CallAv, for the single tunnel notify object.
  template <typename Fn>
  void CallNotify(Fn&& fn) {
    std::unique_lock<std::mutex> lock(mu);
    IMeetingTunnelNotify* n = tunnelNotify;
    if (n == nullptr || stop) return;
    callingNotify = n;
    lock.unlock();
    fn(n);
    lock.lock();
    callingNotify = nullptr;
    idle.notify_all();
  }

  // What the platform grants after a login: audio "0", video "0".."7".
  static void SendGrants(Core& core, const std::string& userId) {
    // One buffer serves all the video ids. CallAv finishes before the next round overwrites it, so
    // a listener that wants to keep the id has to copy it.
    char id[16];
    core.CallAv([&](nerova::IKvpAvListener* l) {
      l->OnSendEnable(1, kStandinAudioGrantId, StandinChannelId(userId.c_str(), 1, kStandinAudioGrantId), 0, true);
    });
    for (uint32_t i = 0; i < kStandinVideoGrantCount; ++i) {
      std::snprintf(id, sizeof(id), "%u", i);
      core.CallAv([&](nerova::IKvpAvListener* l) {
        l->OnSendEnable(2, id, StandinChannelId(userId.c_str(), 2, id), 0, true);
      });
    }
  }

  // Ends the worker and returns when it is done, after kStopWait at the latest. Tasks not yet
  // started are discarded, so their callbacks are never made.
  void StopWorker() {
    std::unique_lock<std::mutex> lock(mu);
    // An earlier call has already joined or detached the thread.
    if (!worker.joinable()) return;
    stop = true;
    tasks.clear();
    wake.notify_all();
    if (OnWorker()) {
      // Destroyed from inside one of its own callbacks: the thread ends by
      // itself right after; it keeps this state alive through its reference.
      worker.detach();
      return;
    }
    // The wait releases mu, which the worker needs to come back from its callback and leave the
    // loop.
    const bool ended = done.wait_for(lock, kStopWait, [this] { return exited; });
    // Moving the handle out makes worker no longer joinable, so a later Destroy returns at once
    // and WorkerRunning reports false.
    std::thread t = std::move(worker);
    lock.unlock();
    if (ended) {
      t.join();
    } else {
      // A callback that does not come back: leave the thread to finish on its
      // own rather than hang the caller; the state stays alive with it.
      t.detach();
    }
  }
};

thread_local StandinKvpConnection::Core* StandinKvpConnection::Core::current = nullptr;

StandinKvpConnection* StandinKvpConnection::Create(uint32_t tickMs) { return new StandinKvpConnection(tickMs); }

StandinKvpConnection::StandinKvpConnection(uint32_t tickMs) : core_(std::make_shared<Core>(tickMs)) {
  // The thread's function captures this copy and not the connection's this, which gives it a
  // reference of its own to Core.
  std::shared_ptr<Core> core = core_;
  // The new thread needs mu to enter its loop, so it waits until worker is assigned; otherwise an
  // early callback could call Destroy and find no thread to stop.
  std::lock_guard<std::mutex> lock(core_->mu);
  core_->worker = std::thread([core] { core->Run(); });
}

// Does nothing more if Destroy was called before.
StandinKvpConnection::~StandinKvpConnection() { Destroy(); }

HRESULT StandinKvpConnection::QueryInterface(REFIID iid, void** out) {
  if (out == nullptr) return E_POINTER;
  if (iid == IID_IUnknown || iid == nerova::IID_IKvpConnection) {
    *out = static_cast<nerova::IKvpConnection*>(this);
    AddRef();
    return S_OK;
  }
  *out = nullptr;
  return E_NOINTERFACE;
}

uint32_t StandinKvpConnection::AddRef() { return ++refs_; }

// The count is kept in a local because the object, refs_ included, may be gone after the delete.
uint32_t StandinKvpConnection::Release() {
  const uint32_t left = --refs_;
  if (left == 0) delete this;
  return left;
}

// Adding a listener twice succeeds but lists it once, so it does not get its callbacks doubled.
HRESULT StandinKvpConnection::AddListener(nerova::IKvpConnectionListener* listener) {
  if (listener == nullptr) return E_INVALIDARG;
  std::lock_guard<std::mutex> lock(core_->mu);
  auto& list = core_->listeners;
  if (std::find(list.begin(), list.end(), listener) == list.end()) list.push_back(listener);
  return S_OK;
}

// Once this returns on another thread, the listener is in no callback and gets no new one, so it
// may be destroyed. The caller must not hold a lock that the running callback needs, or both wait
// for ever.
HRESULT StandinKvpConnection::RemoveListener(nerova::IKvpConnectionListener* listener) {
  if (listener == nullptr) return E_INVALIDARG;
  Core& c = *core_;
  std::unique_lock<std::mutex> lock(c.mu);
  c.listeners.erase(std::remove(c.listeners.begin(), c.listeners.end(), listener), c.listeners.end());
  // On the worker the callback being waited for would be the caller's own, so there is no wait.
  if (!c.OnWorker()) c.idle.wait(lock, [&] { return c.callingListener != listener; });
  return S_OK;
}

// Neither form of platform login is offered here; Join is what brings this connection to the
// logged-in status.
HRESULT StandinKvpConnection::Login(const char*, nerova::IKvpHttpClient*, const char*, const char*, const char*,
                                    const char*, const char*, const char*, const char*, bool, bool) {
  return E_NOTIMPL;
}

HRESULT StandinKvpConnection::LoginOldGw(const GUID&, const char*, uint32_t, uint16_t, const char*) {
  return E_NOTIMPL;
}

// Succeeds even when nothing was joined, as Leave then has nothing to do.
HRESULT StandinKvpConnection::Logout() {
  Leave();
  return S_OK;
}

// The status is atomic and can be read without mu. The text getters below take the lock and return
// copies, since Join and Leave rewrite the strings.
uint32_t StandinKvpConnection::GetStatus() { return core_->status.load(); }

uint32_t StandinKvpConnection::GetServerType() { return nerova::KVP_SERVER_GW; }

std::string StandinKvpConnection::GetServerAddr() {
  std::lock_guard<std::mutex> lock(core_->mu);
  return core_->serverAddr;
}

std::string StandinKvpConnection::GetAppId() {
  std::lock_guard<std::mutex> lock(core_->mu);
  return core_->appIdText;
}

std::string StandinKvpConnection::GetUserId() {
  std::lock_guard<std::mutex> lock(core_->mu);
  return core_->userIdText;
}

std::string StandinKvpConnection::GetGroupId() {
  std::lock_guard<std::mutex> lock(core_->mu);
  return core_->guidText;
}

uint16_t StandinKvpConnection::GetDestAppId() {
  std::lock_guard<std::mutex> lock(core_->mu);
  return core_->mediaAppId;
}

std::string StandinKvpConnection::GetMixerUserId() { return std::string(); }

// Refused through the return value alone: no OnJoinGroupResult follows.
int32_t StandinKvpConnection::JoinGroup(const char*) { return nerova::kKvpCodeNotPlatform; }

HRESULT StandinKvpConnection::LeaveGroup() { return E_FAIL; }

HRESULT StandinKvpConnection::AddBusiness(nerova::IKvpBusinessBase*) { return E_NOTIMPL; }

HRESULT StandinKvpConnection::RemoveBusiness(nerova::IKvpBusinessBase*) { return E_NOTIMPL; }

HRESULT StandinKvpConnection::SendJson(const rapidjson::Document&) { return E_FAIL; }

HRESULT StandinKvpConnection::SendData(const uint8_t*, uint32_t) { return E_FAIL; }

int32_t StandinKvpConnection::OnJsonMessage(const char*, int32_t, const rapidjson::Value&) { return 0; }

// Unlike QueryInterface this adds no reference, so the pointer is good only as long as the
// connection is. Other ids, such as that of the online component, are turned down.
HRESULT StandinKvpConnection::QueryBusiness(REFIID iid, void** out) {
  if (out == nullptr) return E_POINTER;
  if (iid == nerova::IID_IKvpAv) {
    *out = static_cast<nerova::IKvpAv*>(this);
    return S_OK;
  }
  *out = nullptr;
  return E_NOTIMPL;
}

// Replaces the media listener; null removes it. On return from another thread the old listener is
// no longer in a callback.
void StandinKvpConnection::SetListener(nerova::IKvpAvListener* listener) {
  Core& c = *core_;
  std::unique_lock<std::mutex> lock(c.mu);
  nerova::IKvpAvListener* old = c.avListener;
  c.avListener = listener;
  // A listener that arrives after the login missed the grants Join sent, so it gets a set of its
  // own. Setting the same listener again sends nothing.
  if (listener != nullptr && listener != old && c.status.load() == nerova::kKvpStatusLoggedIn) {
    std::string userId = c.userIdText;
    // The user id is captured by value, as Leave may clear userIdText before the task runs.
    c.Post([userId](Core& core) { Core::SendGrants(core, userId); });
  }
  if (old != nullptr && old != listener && !c.OnWorker()) c.idle.wait(lock, [&] { return c.callingAv != old; });
}

// Accepts a request to start or stop receiving and answers it later from the worker with result 0.
// Without a login, or after a stop, it returns false, counts nothing and sends no answer.
bool StandinKvpConnection::RecvOperate(int32_t type, const char* mediaId, const char* /*groupId*/,
                                       const char* /*frontUserId*/, int32_t recvFlag, const char* srcUserId) {
  const uint8_t mediaType = static_cast<uint8_t>(type);
  const bool recv = recvFlag != 0;
  Core& c = *core_;
  std::lock_guard<std::mutex> lock(c.mu);
  if (c.stop || c.status.load() != nerova::kKvpStatusLoggedIn) return false;
  if (recv)
    ++c.counters.recvRequests;
  else
    ++c.counters.stopRecvRequests;
  // Copied because the task runs after this call has returned, when the caller's texts may be
  // gone.
  std::string src = Text(srcUserId);
  std::string media = Text(mediaId);
  // This is the id the sender was granted: for user "7", type 2 and media "0" it equals the one
  // SendGrants works out for that user's first video. It must be computed before src and media are
  // moved into the task.
  const uint32_t channel = StandinChannelId(src.c_str(), mediaType, media.c_str());
  c.Post([src = std::move(src), media = std::move(media), mediaType, channel, recv](Core& core) {
    core.CallAv([&](nerova::IKvpAvListener* l) {
      l->OnRecvRep(0, src.c_str(), mediaType, media.c_str(), channel, 0, recv);
    });
  });
  return true;
}

// This call and the three below only count what the media side reports. They need no login and
// cause no callback.
bool StandinKvpConnection::PauseRecv(int32_t, const char*, const char*, const char*, const char*, int32_t pause) {
  std::lock_guard<std::mutex> lock(core_->mu);
  if (pause != 0)
    ++core_->counters.pauses;
  else
    ++core_->counters.resumes;
  return true;
}

bool StandinKvpConnection::EnableSend(int32_t, const char*, const char*, const char*, int32_t) {
  std::lock_guard<std::mutex> lock(core_->mu);
  ++core_->counters.sendEnableAnswers;
  return true;
}

bool StandinKvpConnection::ReplyMediaSend(int32_t, const char*, int32_t) {
  std::lock_guard<std::mutex> lock(core_->mu);
  ++core_->counters.sendResults;
  return true;
}

bool StandinKvpConnection::ReportStreamSize(const char*, int32_t, int32_t, int32_t, int32_t) {
  std::lock_guard<std::mutex> lock(core_->mu);
  ++core_->counters.streamSizes;
  return true;
}

// Takes over the login values and returns true at once; the results follow from the worker. An
// empty server address is refused, and so is a connection that was destroyed. GetStatus reports
// logged in as soon as this returns, possibly before any listener has heard of it.
bool StandinKvpConnection::Join(const MeetingJoinInfo& info) {
  if (info.serverAddr.empty()) return false;
  char guid[WBASELIB::kGuidTextLength + 1];
  // A GUID that cannot be written as text leaves an empty group id and does not fail the join.
  if (WBASELIB::GuidToString(info.guid, guid, sizeof(guid)) == 0) guid[0] = '\0';
  Core& c = *core_;
  std::lock_guard<std::mutex> lock(c.mu);
  if (c.stop) return false;
  c.serverAddr = info.serverAddr;
  c.mediaAppId = info.destAppId;
  UIntToString(info.destAppId, c.appIdText);
  UIntToString(info.userId, c.userIdText);
  c.guidText = guid;
  c.status = nerova::kKvpStatusLoggedIn;
  std::string user = c.userIdText;
  // The order is fixed inside one task: the login result for the listeners, then the join result
  // for the tunnel, then the send grants for the media listener.
  c.Post([user](Core& core) {
    core.ForEachListener([](nerova::IKvpConnectionListener* l) { l->OnLoginResult(0, nullptr, nullptr, nullptr); });
    core.CallNotify([](IMeetingTunnelNotify* n) { n->OnJoinMeetingResult(0); });
    Core::SendGrants(core, user);
  });
  return true;
}

void StandinKvpConnection::Leave() {
  Core& c = *core_;
  std::lock_guard<std::mutex> lock(c.mu);
  // A second Leave posts nothing, so listeners hear of each logout once.
  if (c.status.load() == nerova::kKvpStatusUnconnected) return;
  c.status = nerova::kKvpStatusUnconnected;
  c.serverAddr.clear();
  c.appIdText.clear();
  c.userIdText.clear();
  c.guidText.clear();
  c.mediaAppId = 0;
  // Queued behind the task of an earlier Join, so listeners hear of the login before the logout
  // even if Leave follows at once. The group result comes before the logout; the tunnel notify
  // object is told neither.
  c.Post([](Core& core) {
    core.ForEachListener([](nerova::IKvpConnectionListener* l) { l->OnLeaveGroupResult(0); });
    core.ForEachListener([](nerova::IKvpConnectionListener* l) { l->OnLogouted(0); });
  });
}

// There is one place for a tunnel notify object, so a new one displaces the old. The wait lets the
// old one be destroyed afterwards.
void StandinKvpConnection::SetTunnelNotify(IMeetingTunnelNotify* notify) {
  Core& c = *core_;
  std::unique_lock<std::mutex> lock(c.mu);
  IMeetingTunnelNotify* old = c.tunnelNotify;
  c.tunnelNotify = notify;
  if (old != nullptr && old != notify && !c.OnWorker()) c.idle.wait(lock, [&] { return c.callingNotify != old; });
}

void StandinKvpConnection::RemoveTunnelNotify(IMeetingTunnelNotify* notify) {
  if (notify == nullptr) return;
  Core& c = *core_;
  std::unique_lock<std::mutex> lock(c.mu);
  // Clears the place only if it still belongs to this object, so a late removal does not throw out
  // its successor. The wait below is needed even then, as the displaced object may still be in a
  // call.
  if (c.tunnelNotify == notify) c.tunnelNotify = nullptr;
  if (!c.OnWorker()) c.idle.wait(lock, [&] { return c.callingNotify != notify; });
}

void StandinKvpConnection::Destroy() { core_->StopWorker(); }

StandinKvpConnection::Counters StandinKvpConnection::GetCounters() const {
  std::lock_guard<std::mutex> lock(core_->mu);
  return core_->counters;
}

bool StandinKvpConnection::OnWorkerThread() const { return core_->OnWorker(); }

bool StandinKvpConnection::WorkerRunning() const {
  std::lock_guard<std::mutex> lock(core_->mu);
  // Tells whether the thread is still held here, not whether it runs: a detached one may still be
  // finishing its last callback.
  return core_->worker.joinable();
}

// ------------------------------------------------------------ tunnel

StandinMeetingTunnel::StandinMeetingTunnel(StandinKvpConnection* connection, int32_t type)
    : connection_(connection), type_(type) {
  // The tunnel holds a reference, so the connection lives at least as long as the tunnel does.
  if (connection_ != nullptr) connection_->AddRef();
}

StandinMeetingTunnel::~StandinMeetingTunnel() {
  if (connection_ != nullptr) connection_->Release();
}

// Replaces the notify object set before, since the connection keeps only one. Null is ignored here
// because it would clear the place; ClearNotify is the call for that.
void StandinMeetingTunnel::AddNotify(IMeetingTunnelNotify* notify) {
  if (connection_ != nullptr && notify != nullptr) connection_->SetTunnelNotify(notify);
}

void StandinMeetingTunnel::RemoveNotify(IMeetingTunnelNotify* notify) {
  if (connection_ != nullptr) connection_->RemoveTunnelNotify(notify);
}

void StandinMeetingTunnel::ClearNotify() {
  if (connection_ != nullptr) connection_->SetTunnelNotify(nullptr);
}

// True means the join was accepted; the notify object gets OnJoinMeetingResult from the worker
// afterwards.
bool StandinMeetingTunnel::JoinMeeting(const MeetingJoinInfo* info) {
  return connection_ != nullptr && info != nullptr && connection_->Join(*info);
}

// Returns true even when no meeting was joined; it fails only without a connection.
bool StandinMeetingTunnel::LeaveMeeting() {
  if (connection_ == nullptr) return false;
  connection_->Leave();
  return true;
}

}  // namespace onlinemanager

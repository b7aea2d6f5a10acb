#include "wmultiavmp/sessionexecutor.h"

#include <chrono>

#include "framework/wnotify.h"
#include "sessionmanager/sessionmanager.h"
#include "wmultiavmp/basesession.h"
#include "wmultiavmp/mediainterfaces.h"

namespace wmultiavmp {

namespace {
constexpr uint32_t kFirstWaitMs = 1000;
constexpr uint32_t kBusyWaitMs = 2000;
constexpr uint32_t kEmptyWaitMs = 4000;
// A remover waiting for a running handler logs this often while it waits.
constexpr auto kRemoveWaitLogInterval = std::chrono::seconds(5);
}  // namespace

CSessionExecutorThread::CSessionExecutorThread(uint32_t number) : m_number(number) {}

CSessionExecutorThread::~CSessionExecutorThread() { StopThread(); }

bool CSessionExecutorThread::IsCurrentThread() {
  return IsRunning() && pthread_equal(GetThreadHandle(), pthread_self()) != 0;
}

size_t CSessionExecutorThread::TableSize() {
  std::lock_guard<std::recursive_mutex> guard(m_tableMu);
  return m_table.size();
}

uint32_t CSessionExecutorThread::SessionCount() {
  std::lock_guard<std::recursive_mutex> guard(m_tableMu);
  return m_count;
}

bool CSessionExecutorThread::AddSession(CBaseSession* session) {
  if (session == nullptr) return false;
  // Close a session still held before any lock is taken: the close may have
  // to wait for a handler on the other executor thread.
  session->CloseSession();
  WBASE_NOTIFY notify{};
  WBASELIB::MakeThreadNotify(this, &notify, kSessionMsgEvent);
  session->SetOwnerThread(this);
  const std::string addr = session->GetServerAddr();
  const bool ok = session->CreateSession(session->GetAppId(), addr.c_str(), session->GetUdpListenId(), &notify);
  if (!ok) return false;
  const uint16_t id = session->GetSessionId();
  if (id == 0) return ok;  // closed again at once by another thread
  {
    std::lock_guard<std::recursive_mutex> guard(m_tableMu);
    auto [it, inserted] = m_table.insert_or_assign(id, session);
    (void)it;
    if (inserted) ++m_count;
    AVNET_LOG(2, "executorthread %d add new sessionid: %d, count: %d", static_cast<int>(m_number),
              static_cast<int>(id), static_cast<int>(m_count));
  }
  PostMsg(kSessionMsgAdded, 0, 0);
  // The thread leaves the events of an id it does not hold untouched; a
  // wake-up that came before the entry above is repeated here.
  PostMsg(kSessionMsgEvent, 0, id);
  return ok;
}

void CSessionExecutorThread::EraseLocked(uint16_t sessionId) {
  auto it = m_table.find(sessionId);
  if (it == m_table.end()) return;
  m_table.erase(it);
  if (m_count > 0) --m_count;
  AVNET_LOG(2, "executorthread %d remove sessionid: %d, count: %d", static_cast<int>(m_number),
            static_cast<int>(sessionId), static_cast<int>(m_count));
}

void CSessionExecutorThread::WaitNotDispatchingLocked(std::unique_lock<std::recursive_mutex>& lock,
                                                      CBaseSession* session, uint16_t sessionId) {
  auto busy = [&] {
    if (m_dispatching == nullptr) return false;
    if (session != nullptr) return m_dispatching == session;
    return m_dispatchingId == sessionId;
  };
  // Returning while the handler runs would let the owner destroy an object
  // that is still in use, so there is no give-up: the wait ends when the
  // handler returns.
  while (busy()) {
    if (!m_dispatchDone.wait_for(lock, kRemoveWaitLogInterval, [&] { return !busy(); })) {
      AVNET_LOG(2, "executorthread %d still waits for a handler of sessionid: %d", static_cast<int>(m_number),
                static_cast<int>(sessionId));
    }
  }
}

void CSessionExecutorThread::RemoveSession(uint16_t sessionId, CBaseSession* session) {
  std::unique_lock<std::recursive_mutex> lock(m_tableMu);
  auto it = m_table.find(sessionId);
  if (it != m_table.end() && (session == nullptr || it->second == session)) {
    if (session == nullptr) session = it->second;
    EraseLocked(sessionId);
  }
  // On this thread no handler can be half-way except the caller itself.
  if (IsCurrentThread()) return;
  WaitNotDispatchingLocked(lock, session, sessionId);
}

void CSessionExecutorThread::WaitSessionIdle(CBaseSession* session) {
  if (session == nullptr || IsCurrentThread()) return;
  std::unique_lock<std::recursive_mutex> lock(m_tableMu);
  WaitNotDispatchingLocked(lock, session, 0);
}

void CSessionExecutorThread::RegisterSession(CBaseSession* session) {
  WBASELIB::WAutoLock guard(&m_registryLock);
  m_registry.insert(session);
}

void CSessionExecutorThread::UnregisterSession(CBaseSession* session) {
  {
    WBASELIB::WAutoLock guard(&m_registryLock);
    m_registry.erase(session);
  }
  WaitSessionIdle(session);
  // A destroyed object must not stay in the table under an id it held.
  std::lock_guard<std::recursive_mutex> guard(m_tableMu);
  for (auto it = m_table.begin(); it != m_table.end(); ++it) {
    if (it->second == session) {
      EraseLocked(it->first);
      break;
    }
  }
}

bool CSessionExecutorThread::IsRegistered(CBaseSession* session) {
  WBASELIB::WAutoLock guard(&m_registryLock);
  return m_registry.count(session) != 0;
}

void CSessionExecutorThread::ProcessEvents(uint16_t sessionId) {
  ISessionManager2* manager = m_pSessionManager;
  if (manager == nullptr) return;
  while (!IsStopping()) {
    CBaseSession* session = nullptr;
    SESSION_EVENT2* event = nullptr;
    {
      std::lock_guard<std::recursive_mutex> guard(m_tableMu);
      auto it = m_table.find(sessionId);
      // An id this thread does not hold may belong to a session of the other
      // thread (a reused id): its events are left where they are.
      if (it == m_table.end()) return;
      session = it->second;
      event = manager->GetSessionEvent(sessionId);
      if (event == nullptr) return;
      if (event->event == SESSION_EVENT_CREATE_FAILED || event->event == SESSION_EVENT_CLOSED)
        EraseLocked(sessionId);
      m_dispatching = session;
      m_dispatchingId = sessionId;
    }
    session->ProcessSessionEvent(event);
    manager->ReleaseSessionEvent(sessionId, event);
    {
      std::lock_guard<std::recursive_mutex> guard(m_tableMu);
      m_dispatching = nullptr;
      m_dispatchingId = 0;
    }
    m_dispatchDone.notify_all();
  }
}

void CSessionExecutorThread::RunIdle() {
  {
    std::lock_guard<std::recursive_mutex> guard(m_tableMu);
    m_idleSnapshot.clear();
    for (const auto& entry : m_table) m_idleSnapshot.emplace_back(entry.first, entry.second);
  }
  // OnIdle runs outside the table lock (marked as a running handler), so a
  // session may close itself or others from it without lock-order trouble.
  for (const auto& [id, session] : m_idleSnapshot) {
    {
      std::lock_guard<std::recursive_mutex> guard(m_tableMu);
      auto it = m_table.find(id);
      if (it == m_table.end() || it->second != session) continue;
      m_dispatching = session;
      m_dispatchingId = id;
    }
    session->OnIdle();
    {
      std::lock_guard<std::recursive_mutex> guard(m_tableMu);
      m_dispatching = nullptr;
      m_dispatchingId = 0;
    }
    m_dispatchDone.notify_all();
  }
}

uint32_t CSessionExecutorThread::ThreadProcEx() {
  AVNET_LOG(2, "enter CSessionExecutorThread thread");
  uint32_t wait = kFirstWaitMs;
  WBASE_MSG msg{};
  while (!IsStopping()) {
    const uint32_t r = GetMsg(wait, &msg);
    if (r == WBASELIB::WTHREAD_GETMSG_TIMEOUT) {
      RunIdle();
      continue;
    }
    if (r == WBASELIB::WTHREAD_GETMSG_STOP) break;
    do {
      switch (msg.id) {
        case kSessionMsgPost: {
          WBASELIB::WAutoLock guard(&m_registryLock);
          auto* session = reinterpret_cast<CBaseSession*>(static_cast<uintptr_t>(msg.wParam));
          if (m_registry.count(session) != 0) session->OnSessionMsg(static_cast<uint32_t>(msg.lParam));
          break;
        }
        case kSessionMsgEvent:
          ProcessEvents(static_cast<uint16_t>(msg.lParam));
          break;
        default:
          // 203 only wakes the thread; 204 is not needed, removals are
          // carried out by the remover under the table lock.
          break;
      }
    } while (!IsStopping() && PeekMsg(&msg));
    wait = SessionCount() != 0 ? kBusyWaitMs : kEmptyWaitMs;
  }
  {
    std::lock_guard<std::recursive_mutex> guard(m_tableMu);
    m_table.clear();
    m_count = 0;
  }
  AVNET_LOG(2, "leave CSessionExecutorThread thread");
  return 0;
}

// ------------------------------------------------------------------ center

CSessionExecutorCenter& CSessionExecutorCenter::GetInstance() {
  // Never destroyed: session objects with static lifetime unregister from it
  // during exit, in any order.
  static CSessionExecutorCenter* instance = new CSessionExecutorCenter();
  return *instance;
}

CSessionExecutorCenter::CSessionExecutorCenter() {
  m_threads[0] = std::make_unique<CSessionExecutorThread>(1);
  m_threads[1] = std::make_unique<CSessionExecutorThread>(2);
}

CSessionExecutorCenter::~CSessionExecutorCenter() { Uninitialize(); }

CSessionExecutorThread* CSessionExecutorCenter::GetThread(uint32_t number) {
  if (number == 1) return m_threads[0].get();
  if (number == 2) return m_threads[1].get();
  return nullptr;
}

bool CSessionExecutorCenter::Initialize(ISessionManager2* manager) {
  std::lock_guard<std::mutex> guard(m_mu);
  if (manager == nullptr || m_initialized) return false;
  m_initialized = true;
  m_pSessionManager = manager;
  for (auto& thread : m_threads) {
    if (thread->GetSessionManager() == nullptr) {
      thread->SetSessionManager(manager);
      thread->StartThread();
    }
  }
  return true;
}

void CSessionExecutorCenter::Uninitialize() {
  std::lock_guard<std::mutex> guard(m_mu);
  // The thread objects stay: live session objects are registered in them.
  for (auto& thread : m_threads) {
    thread->StopThread();
    thread->SetSessionManager(nullptr);
  }
  m_initialized = false;
  m_pSessionManager = nullptr;
}

bool CSessionExecutorCenter::IsInitialized() {
  std::lock_guard<std::mutex> guard(m_mu);
  return m_initialized;
}

bool CSessionExecutorCenter::AddSession(CBaseSession* session) {
  if (session == nullptr) return false;
  if (!IsInitialized()) {
    AVNET_LOG(2, "ERR:CSessionExecutorCenter::AddSession executor threads are not initialized");
    return false;
  }
  CSessionExecutorThread* pick = m_threads[0].get();
  if (m_threads[1]->TableSize() < m_threads[0]->TableSize()) pick = m_threads[1].get();
  return pick->AddSession(session);
}

void CSessionExecutorCenter::RemoveSession(uint16_t sessionId, CBaseSession* session) {
  for (auto& thread : m_threads) thread->RemoveSession(sessionId, session);
}

void CSessionExecutorCenter::PostSessionMsg(CBaseSession* session, uint32_t value) {
  CSessionExecutorThread* target = m_threads[0].get();
  if (session != nullptr && session->GetOwnerThread() == m_threads[1].get()) target = m_threads[1].get();
  target->PostMsg(kSessionMsgPost, static_cast<uint64_t>(reinterpret_cast<uintptr_t>(session)), value);
}

void CSessionExecutorCenter::WaitSessionIdle(CBaseSession* session) {
  for (auto& thread : m_threads) thread->WaitSessionIdle(session);
}

void CSessionExecutorCenter::RegisterSession(CBaseSession* session) {
  for (auto& thread : m_threads) thread->RegisterSession(session);
}

void CSessionExecutorCenter::UnregisterSession(CBaseSession* session) {
  for (auto& thread : m_threads) thread->UnregisterSession(session);
}

}  // namespace wmultiavmp

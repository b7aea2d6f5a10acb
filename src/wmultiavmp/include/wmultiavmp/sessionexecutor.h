#pragma once
// The two process-wide threads that run the handlers of all executor-mode
// media sessions, and the center that balances sessions over them.
#include <pthread.h>

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <unordered_map>
#include <utility>
#include <vector>

#include "framework/wlock.h"
#include "framework/wthread.h"

struct ISessionManager2;

namespace wmultiavmp {

class CBaseSession;

class CSessionExecutorThread : public WBASELIB::WThread {
 public:
  explicit CSessionExecutorThread(uint32_t number);
  ~CSessionExecutorThread() override;

  uint32_t Number() const { return m_number; }
  void SetSessionManager(ISessionManager2* manager) { m_pSessionManager = manager; }
  ISessionManager2* GetSessionManager() const { return m_pSessionManager; }

  // Makes this thread the session's owner and creates its session; on
  // success the id enters the table. Answers the creation's result.
  bool AddSession(CBaseSession* session);
  // Takes the id out of the table. When it returns, this thread runs no
  // handler of the session (given, or the one entered under the id) and
  // never will for that id's entry; called on this thread, it returns at once.
  void RemoveSession(uint16_t sessionId, CBaseSession* session = nullptr);
  void RegisterSession(CBaseSession* session);
  // Unregisters and waits until no handler of the object runs here.
  void UnregisterSession(CBaseSession* session);
  // Waits until this thread runs no handler of the session (at once when
  // called on this thread).
  void WaitSessionIdle(CBaseSession* session);

  uint32_t ThreadProcEx() override;

  size_t TableSize();
  uint32_t SessionCount();
  bool IsRegistered(CBaseSession* session);
  bool IsCurrentThread();

 private:
  void ProcessEvents(uint16_t sessionId);
  void RunIdle();
  // Called with the table lock held.
  void EraseLocked(uint16_t sessionId);
  void WaitNotDispatchingLocked(std::unique_lock<std::recursive_mutex>& lock, CBaseSession* session,
                                uint16_t sessionId);

  uint32_t m_number;
  ISessionManager2* m_pSessionManager = nullptr;

  // Table lock: the table, the count and the dispatch marker.
  std::recursive_mutex m_tableMu;
  std::condition_variable_any m_dispatchDone;
  std::unordered_map<uint16_t, CBaseSession*> m_table;
  uint32_t m_count = 0;
  // The session whose handler this thread is running outside the table
  // lock, and the id it ran under; null / 0 when none.
  CBaseSession* m_dispatching = nullptr;
  uint16_t m_dispatchingId = 0;
  std::vector<std::pair<uint16_t, CBaseSession*>> m_idleSnapshot;

  // Registry lock: addresses of all live session objects.
  WBASELIB::WLock m_registryLock;
  std::set<CBaseSession*> m_registry;
};

class CSessionExecutorCenter {
 public:
  static CSessionExecutorCenter& GetInstance();

  // False when the manager is null or the center is already initialised;
  // else hands the manager to both threads and starts them.
  bool Initialize(ISessionManager2* manager);
  // Stops both threads and forgets the manager; Initialize may follow again.
  void Uninitialize();
  bool IsInitialized();

  // Adds the session to the thread with fewer table entries (tie: thread 1).
  bool AddSession(CBaseSession* session);
  void RemoveSession(uint16_t sessionId, CBaseSession* session = nullptr);
  // Posts message 205 {session, value} to the session's executor thread.
  void PostSessionMsg(CBaseSession* session, uint32_t value);
  // Waits until neither thread runs a handler of the session.
  void WaitSessionIdle(CBaseSession* session);

  void RegisterSession(CBaseSession* session);
  void UnregisterSession(CBaseSession* session);

  // 1 or 2.
  CSessionExecutorThread* GetThread(uint32_t number);

 private:
  CSessionExecutorCenter();
  ~CSessionExecutorCenter();

  std::mutex m_mu;
  bool m_initialized = false;
  ISessionManager2* m_pSessionManager = nullptr;
  std::unique_ptr<CSessionExecutorThread> m_threads[2];
};

}  // namespace wmultiavmp

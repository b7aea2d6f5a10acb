#pragma once
// Owner of every TCP socket of the process: numbers them (256 and up), keeps
// them in a table indexed by id, spreads them over socket worker threads (63
// per thread), closes sockets that received nothing for too long and counts
// traffic. The listen manager hands accepted connections over through
// IListenCallback.
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "framework/wlock.h"
#include "framework/wmemoryallocator.h"
#include "framework/wnotify.h"
#include "framework/wtimermanager.h"
#include "wnetwork/eventtcpsock.h"
#include "wnetwork/netevent.h"
#include "wnetwork/sockworkthread.h"
#include "wnetwork/tcpsock.h"

namespace WNET_NETWORK {

inline constexpr uint32_t WNET_TCP_FIRST_ID = 256;
inline constexpr uint32_t WNET_TCP_SWEEP_MS = 30000;
inline constexpr uint32_t WNET_TCP_POOL_BLOCK = 100;

class IListenCallback {
 public:
  virtual ~IListenCallback() = default;
  // A new accepting socket for the connection: its id, or 0 (then the
  // descriptor still belongs to the caller).
  virtual uint32_t AttachAcceptedSock(const AcceptedSockRecord* record) = 0;
  // accept 1 makes the socket a connected socket of its owner; 0 closes it.
  virtual void CompleteAccept(uint32_t sockId, uint32_t accept) = 0;
};

class ITcpManager : public IListenCallback {
 public:
  virtual uint32_t Stop() = 0;
  // 5 when the allocator is missing or maxCount is 0.
  virtual uint32_t Start(WBASELIB::WMemoryAllocator* allocator, uint32_t maxCount) = 0;
  virtual uint32_t PauseRecv(uint32_t sockId, uint32_t pause) = 0;
  virtual uint32_t SetSockUserData(uint32_t sockId, uint64_t value) = 0;
  virtual uint32_t GetSockOpt(uint32_t sockId, uint32_t option, void* value, uint32_t* len) = 0;
  virtual uint32_t SetSockOpt(uint32_t sockId, uint32_t option, void* value, uint32_t* len) = 0;
  // force 0: the send-queue limit applies; 1: queues past it.
  virtual uint32_t Send(uint32_t sockId, const uint8_t* data, uint32_t len, uint32_t force) = 0;
  // The next event (the caller releases it with WNET_ReleaseEvent), or null.
  virtual WNET_EVENT* PopupMsg(uint32_t sockId) = 0;
  virtual uint32_t SetSockNotify(uint32_t sockId, const WBASE_NOTIFY* notify) = 0;
  // 0 when a socket was closed, 1 when there was none.
  virtual uint32_t CloseSock(uint32_t sockId) = 0;
  // ip in network order, port in host order; timeoutMs 0 reports completion
  // later (4096 or 4097), a positive value waits that long, -1 blocks.
  // Answers the socket id, or 0 on any failure.
  virtual uint32_t ConnectSock(uint32_t ip, uint16_t port, int32_t timeoutMs, const WBASE_NOTIFY* notify,
                               uint64_t userData) = 0;
  // Sent packets, received packets, sent bytes, received bytes; 1 when a pointer is missing.
  virtual uint32_t GetStatistics(uint32_t* sentPackets, uint32_t* recvPackets, uint32_t* sentBytes,
                                 uint32_t* recvBytes) = 0;
};

template <typename TSock>
class CTcpManagerImp : public WBASELIB::ITimer, public ITcpManager {
 public:
  // sweepMs: period of the idle sweep (30 s in the product).
  explicit CTcpManagerImp(uint32_t sweepMs = WNET_TCP_SWEEP_MS);
  ~CTcpManagerImp() override;
  CTcpManagerImp(const CTcpManagerImp&) = delete;
  CTcpManagerImp& operator=(const CTcpManagerImp&) = delete;

  // WBASELIB::ITimer
  uint32_t OnTimer(uint32_t id) override;

  uint32_t AttachAcceptedSock(const AcceptedSockRecord* record) override;
  void CompleteAccept(uint32_t sockId, uint32_t accept) override;
  uint32_t Stop() override;
  uint32_t Start(WBASELIB::WMemoryAllocator* allocator, uint32_t maxCount) override;
  uint32_t PauseRecv(uint32_t sockId, uint32_t pause) override;
  uint32_t SetSockUserData(uint32_t sockId, uint64_t value) override;
  uint32_t GetSockOpt(uint32_t sockId, uint32_t option, void* value, uint32_t* len) override;
  uint32_t SetSockOpt(uint32_t sockId, uint32_t option, void* value, uint32_t* len) override;
  uint32_t Send(uint32_t sockId, const uint8_t* data, uint32_t len, uint32_t force) override;
  WNET_EVENT* PopupMsg(uint32_t sockId) override;
  uint32_t SetSockNotify(uint32_t sockId, const WBASE_NOTIFY* notify) override;
  uint32_t CloseSock(uint32_t sockId) override;
  uint32_t ConnectSock(uint32_t ip, uint16_t port, int32_t timeoutMs, const WBASE_NOTIFY* notify,
                       uint64_t userData) override;
  uint32_t GetStatistics(uint32_t* sentPackets, uint32_t* recvPackets, uint32_t* sentBytes,
                         uint32_t* recvBytes) override;

  bool IsStarted() const { return started_.load(); }
  uint32_t OpenCount();
  // Id of the idle-sweep timer, 0 when none.
  uint32_t SweepTimerId() const { return timerId_; }
  // Worker threads currently running (for diagnostics and tests).
  uint32_t RunningWorkers();

 protected:
  virtual void RemoveSockFromWorker(TSock* sock);
  virtual bool AddSockToWorker(TSock* sock);
  virtual bool AddAcceptedSockToWorker(TSock* sock);
  virtual void CreateWorkThreads();
  virtual void DestroyWorkThreads();
  // Runs on the registering thread (table lock held) right after the socket
  // joined its worker, which may already be serving it; tests hold the
  // thread here to let the worker finish with the socket first.
  virtual void HookJoinedWorker(TSock* /*sock*/, CSockWorkThread* /*worker*/) {}

 private:
  // Ends the running round of the socket's worker after its wanted readiness
  // changed; the caller holds the table lock (shared or exclusive).
  void WakeWorker(TSock* sock);
  // Table and pool helpers; the caller holds the write lock.
  TSock* AllocSock();
  TSock* PoolTake();
  void PoolReturn(TSock* sock);
  void PoolClear();
  // The socket of a valid id, null for an empty entry; code 3 or 1 otherwise.
  uint32_t Lookup(uint32_t sockId, TSock** out);
  void CloseLocked(uint32_t index);

  std::atomic<bool> started_{false};
  uint32_t nextId_ = WNET_TCP_FIRST_ID;
  WBASELIB::WMemoryAllocator* allocator_ = nullptr;
  // Pool of socket objects: blocks of WNET_TCP_POOL_BLOCK, free list through poolNext.
  std::vector<std::unique_ptr<TSock[]>> blocks_;
  CTcpSock* freeHead_ = nullptr;
  CTcpSock* freeTail_ = nullptr;
  WBASELIB::WLock poolLock_;
  WBASELIB::WRWLock lock_;
  std::vector<TSock*> table_;
  uint32_t maxCount_ = 0;
  uint32_t openCount_ = 0;
  std::atomic<uint32_t> timerId_{0};
  uint32_t sweepMs_;
  std::atomic<uint32_t> sentPackets_{0};
  std::atomic<uint32_t> recvPackets_{0};
  std::atomic<uint32_t> sentBytes_{0};
  std::atomic<uint32_t> recvBytes_{0};
  // Worker objects are made when first needed; each serves 63 consecutive ids.
  std::vector<std::unique_ptr<CSockWorkThread>> workers_;
};

class CEventTcpManager : public CTcpManagerImp<CEventTcpSock> {
 public:
  explicit CEventTcpManager(uint32_t sweepMs = WNET_TCP_SWEEP_MS) : CTcpManagerImp<CEventTcpSock>(sweepMs) {}
};

extern template class CTcpManagerImp<CEventTcpSock>;

}  // namespace WNET_NETWORK

#pragma once
// Owner of every UDP socket of the process: hands out ids, keeps sockets in a
// pool, registers each open socket with a socket worker thread (and with a
// paced send thread while pacing is on) and forwards per-socket calls under
// a read-write lock.
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "framework/welementallocator.h"
#include "framework/wlock.h"
#include "framework/wmemoryallocator.h"
#include "framework/wnotify.h"
#include "framework/wtimermanager.h"
#include "wnetwork/eventudpsock.h"
#include "wnetwork/netevent.h"
#include "wnetwork/pacedsender.h"
#include "wnetwork/pacedsenderthread.h"
#include "wnetwork/sockworkthread.h"
#include "wnetwork/udpsock.h"

namespace WNET_NETWORK {

class IUdpManager {
 public:
  virtual ~IUdpManager() = default;
  virtual uint32_t SetSockUserData(uint32_t id, uint64_t value) = 0;
  virtual uint32_t GetSockOpt(uint32_t id, uint32_t type, void* value, uint32_t* len) = 0;
  virtual uint32_t SetSockOpt(uint32_t id, uint32_t type, const void* value, uint32_t* len) = 0;
  // The next event of the socket, or null.
  virtual WNET_EVENT* PopEvent(uint32_t id, uint32_t reserved) = 0;
  virtual uint32_t LeaveGroup(uint32_t id, uint32_t group) = 0;
  virtual uint32_t JoinGroup(uint32_t id, uint32_t group) = 0;
  virtual uint32_t SetSockNotify(uint32_t id, const WBASE_NOTIFY* notify) = 0;
  // ip in network order, port in host order.
  virtual uint32_t Send(uint32_t id, const uint8_t* data, uint32_t len, uint32_t ip, uint16_t port) = 0;
  virtual uint32_t CloseSock(uint32_t id) = 0;
  // The new socket's id, 0 on failure.
  virtual uint32_t CreateSock(uint32_t localIp, uint16_t localPort, bool ownSender, const WBASE_NOTIFY* notify,
                              uint64_t userData) = 0;
  virtual uint32_t Stop() = 0;
  virtual uint32_t Start(WBASELIB::WMemoryAllocator* memory, WBASELIB::WTimerManager* timers, uint32_t maximum) = 0;
  virtual uint32_t SetPaced(bool on, uint32_t bitrate) = 0;
  // Sent packets, received packets, sent bytes, received bytes.
  virtual uint32_t GetStatistics(uint32_t* sentPackets, uint32_t* recvPackets, uint32_t* sentBytes,
                                 uint32_t* recvBytes) = 0;
};

template <typename TSock>
class CUdpManagerImp : public WBASELIB::ITimer, public IUdpManager {
 public:
  static constexpr uint32_t kTimerMs = 30000;

  CUdpManagerImp();
  ~CUdpManagerImp() override;
  CUdpManagerImp(const CUdpManagerImp&) = delete;
  CUdpManagerImp& operator=(const CUdpManagerImp&) = delete;

  uint32_t SetSockUserData(uint32_t id, uint64_t value) override;
  uint32_t GetSockOpt(uint32_t id, uint32_t type, void* value, uint32_t* len) override;
  uint32_t SetSockOpt(uint32_t id, uint32_t type, const void* value, uint32_t* len) override;
  WNET_EVENT* PopEvent(uint32_t id, uint32_t reserved) override;
  uint32_t LeaveGroup(uint32_t id, uint32_t group) override;
  uint32_t JoinGroup(uint32_t id, uint32_t group) override;
  uint32_t SetSockNotify(uint32_t id, const WBASE_NOTIFY* notify) override;
  uint32_t Send(uint32_t id, const uint8_t* data, uint32_t len, uint32_t ip, uint16_t port) override;
  uint32_t CloseSock(uint32_t id) override;
  uint32_t CreateSock(uint32_t localIp, uint16_t localPort, bool ownSender, const WBASE_NOTIFY* notify,
                      uint64_t userData) override;
  uint32_t Stop() override;
  uint32_t Start(WBASELIB::WMemoryAllocator* memory, WBASELIB::WTimerManager* timers, uint32_t maximum) override;
  uint32_t SetPaced(bool on, uint32_t bitrate) override;
  uint32_t GetStatistics(uint32_t* sentPackets, uint32_t* recvPackets, uint32_t* sentBytes,
                         uint32_t* recvBytes) override;

  uint32_t OnTimer(uint32_t id) override;

  // Diagnostics and tests.
  bool IsStarted() const { return started_.load(); }
  uint32_t GetOpenCount();
  uint32_t GetTimerId() const { return timerId_; }
  TSock* GetSock(uint32_t id);
  PacedSender* GetPacer() { return &pacer_; }

 protected:
  virtual void RemoveSockFromWorker(TSock* sock) = 0;
  virtual void AddSockToWorker(TSock* sock) = 0;
  // Ends the running round of the socket's worker, so that bytes a send left
  // queued are flushed on write readiness at once.
  virtual void WakeWorker(TSock* sock) {}
  virtual void DestroyWorkThreads() = 0;
  virtual uint32_t CreateWorkThreads() = 0;

  TSock* AllocSock();
  void FreeSock(TSock* sock);
  uint32_t AllocSockId();
  void FreeSockId(uint32_t id);
  // The table entry of an id under the caller's lock; *rc receives 1 or 3 when none.
  TSock* Entry(uint32_t id, uint32_t* rc);
  // The pattern every per-socket call shares: the table lock (exclusive or
  // shared), the entry's checks, then op(socket) whose answer is returned.
  template <typename Op>
  uint32_t WithSock(uint32_t id, bool exclusive, Op op);

  std::atomic<bool> started_{false};
  uint32_t maximum_ = 0;
  WBASELIB::WLock idLock_;
  std::vector<uint8_t> idMap_;
  uint32_t idCursor_ = 0;
  WBASELIB::WTimerManager* timers_ = nullptr;
  WBASELIB::WMemoryAllocator* memory_ = nullptr;
  WBASELIB::WLock poolLock_;
  WBASELIB::WElementAllocator<TSock> sockPool_;
  std::vector<TSock*> constructed_;
  CUdpPackAllocator packets_;
  std::atomic<bool> paced_{false};
  PacedSender pacer_;
  WBASELIB::WRWLock tableLock_;
  std::unique_ptr<std::atomic<TSock*>[]> table_;
  uint32_t openCount_ = 0;
  // Stored by Start while the timer may already tick on the timer thread.
  std::atomic<uint32_t> timerId_{0};
  std::atomic<uint32_t> sentPackets_{0};
  std::atomic<uint32_t> recvPackets_{0};
  std::atomic<uint32_t> sentBytes_{0};
  std::atomic<uint32_t> recvBytes_{0};
};

class CEventUdpManager : public CUdpManagerImp<CEventUdpSock> {
 public:
  static constexpr uint32_t kSendThreadCount = 2;

  CEventUdpManager();
  ~CEventUdpManager() override;

  // Diagnostics and tests.
  uint32_t GetWorkerCount() const { return static_cast<uint32_t>(workers_.size()); }
  CSockWorkThread* GetWorker(uint32_t index) { return index < workers_.size() ? workers_[index].get() : nullptr; }
  CEpolSendThread* GetSendThread(uint32_t index) {
    return index < sendThreads_.size() ? sendThreads_[index].get() : nullptr;
  }

 protected:
  void RemoveSockFromWorker(CEventUdpSock* sock) override;
  void AddSockToWorker(CEventUdpSock* sock) override;
  void WakeWorker(CEventUdpSock* sock) override;
  void DestroyWorkThreads() override;
  uint32_t CreateWorkThreads() override;

 private:
  std::vector<std::unique_ptr<CSockWorkThread>> workers_;
  std::vector<std::unique_ptr<CEpolSendThread>> sendThreads_;
};

}  // namespace WNET_NETWORK

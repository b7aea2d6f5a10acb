#pragma once
// The session manager's working threads: one main thread for TCP and listen
// sockets and up to four UDP threads that share the sessions' UDP sockets.
#include <cstdint>
#include <mutex>
#include <set>

#include "sessionmanager/workingthread.h"

inline constexpr uint32_t WORKING_UDP_THREADS = 4;

class CWorkingThreadManager {
 public:
  CWorkingThreadManager() = default;
  virtual ~CWorkingThreadManager() { Stop(); }
  CWorkingThreadManager(const CWorkingThreadManager&) = delete;
  CWorkingThreadManager& operator=(const CWorkingThreadManager&) = delete;

  bool Start(IWNetwork* network, INetworkMsgCallback* receiver, WBASELIB::WElementAllocator<WBASE_MSG>* context);
  // Stops the threads; the main thread first handles what it was told.
  void Stop();
  // How long Stop waits for the main thread's queue (ms).
  static constexpr uint32_t kFinishBoundMs = 10000;
  void GetMainNotify(WBASE_NOTIFY* notify);
  // Picks a UDP thread (starting another one as sessions grow).
  void GetUdpNotify(WBASE_NOTIFY* notify, uint16_t* index);
  void GetNotifies(WBASE_NOTIFY* mainNotify, WBASE_NOTIFY* udpNotify, uint16_t* index);
  void UpdateRefSessionCount(uint16_t index, uint16_t sessionId, bool add);
  void SetSessionCount(uint32_t count) {
    std::lock_guard<std::mutex> g(choiceMu_);
    sessionCount_ = count;
  }

  // For inspection.
  uint32_t StartedUdpThreads() const {
    std::lock_guard<std::mutex> g(choiceMu_);
    return startedUdp_;
  }
  size_t RefCount(uint32_t index) const {
    std::lock_guard<std::mutex> g(choiceMu_);
    return index < WORKING_UDP_THREADS ? udp_[index].sessions.size() : 0;
  }
  bool UdpThreadRunning(uint32_t index) { return index < WORKING_UDP_THREADS && udp_[index].thread.IsRunning(); }
  CWorkingThread* MainThread() { return &main_; }

 private:
  // Back to one UDP thread with no sessions counted.
  void ResetUdpChoice();

  struct UdpThread {
    CWorkingThread thread;
    std::set<uint16_t> sessions;
  };

  CWorkingThread main_;
  // The UDP choice (the threads' session sets and the counts) is changed by
  // sessions closing on their own threads while Stop resets it: its own lock,
  // always taken innermost.
  mutable std::mutex choiceMu_;
  UdpThread udp_[WORKING_UDP_THREADS];
  uint32_t sessionCount_ = 0;
  uint32_t startedUdp_ = 1;
  IWNetwork* network_ = nullptr;
  INetworkMsgCallback* receiver_ = nullptr;
  WBASELIB::WElementAllocator<WBASE_MSG>* context_ = nullptr;
};

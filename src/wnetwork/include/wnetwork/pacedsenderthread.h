#pragma once
// Send thread of paced UDP sockets: in rounds separated by a short pause it
// lets every registered socket send what its pacer allows. When no socket
// holds a datagram it sleeps until one is queued.
#include <atomic>
#include <cstdint>
#include <unordered_map>

#include "framework/wlock.h"
#include "framework/wthread.h"

namespace WNET_NETWORK {

class CEventUdpSock;
class PacedSender;

class CEpolSendThread : public WBASELIB::WThread {
 public:
  static constexpr uint32_t kPauseUs = 200;
  // Bound of the sleep while no socket has anything queued; a queued
  // datagram or a stop request ends it at once.
  static constexpr uint32_t kIdleWaitMs = 1000;

  CEpolSendThread();
  ~CEpolSendThread() override;

  // Registers a socket and starts the thread when it does not run.
  void AddSock(CEventUdpSock* sock);
  // Unregisters a socket; the last one leaving stops the thread.
  void RemoveSock(CEventUdpSock* sock);

  uint32_t GetSleepUs();
  size_t GetSockCount();
  bool HasSock(CEventUdpSock* sock);

  uint32_t ThreadProcEx() override;
  // Also wakes the thread from its sleep while nothing is queued.
  void SignalStop() override;
  // Rounds run so far (diagnostics and tests).
  uint64_t GetRoundCount() const { return rounds_.load(); }

 private:
  WBASELIB::WLock lock_;
  std::unordered_map<uint32_t, CEventUdpSock*> socks_;
  uint8_t busyMode_ = 0;
  uint32_t sleepUs_ = kPauseUs;
  // The pacer the sockets share (every paced socket of a manager carries
  // the same one); it signals queued datagrams.
  std::atomic<PacedSender*> pacer_{nullptr};
  std::atomic<uint64_t> rounds_{0};
};

}  // namespace WNET_NETWORK

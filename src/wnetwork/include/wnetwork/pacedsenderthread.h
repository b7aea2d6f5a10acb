#pragma once
// Send thread of paced UDP sockets: in rounds separated by a short pause it
// lets every registered socket send what its pacer allows.
#include <cstdint>
#include <unordered_map>

#include "framework/wlock.h"
#include "framework/wthread.h"

namespace WNET_NETWORK {

class CEventUdpSock;

class CEpolSendThread : public WBASELIB::WThread {
 public:
  static constexpr uint32_t kPauseUs = 200;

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

 private:
  WBASELIB::WLock lock_;
  std::unordered_map<uint32_t, CEventUdpSock*> socks_;
  uint8_t busyMode_ = 0;
  uint32_t sleepUs_ = kPauseUs;
};

}  // namespace WNET_NETWORK

#pragma once
// The UDP socket the manager creates: adds the receive loop and the sending
// of queued datagrams on the worker thread, on a paced send thread or on a
// sending thread of its own.
#include <atomic>
#include <cstdint>

#include "framework/wthread.h"
#include "wnetwork/udpsock.h"

namespace WNET_NETWORK {

class CEventUdpSock : public CUdpSock, public WBASELIB::WThread {
 public:
  static constexpr uint32_t kMsgSend = 200;
  static constexpr uint32_t kIdlePollMs = 5000;

  CEventUdpSock();
  ~CEventUdpSock() override;

  int SendFromQueue() override;
  void PollIfIdle() override;
  void StopSender() override;
  void StartSender() override;
  int ReadPending() override { return ReceiveAll(); }
  int FlushSend() override { return KickSend(); }
  uint32_t GetEvents() override;
  // Without a pacer or an own sender the caller's thread sends.
  bool SendsOnCaller() override { return pacer_ == nullptr && !ownSender_; }

  virtual int KickSend();
  virtual int ReceiveAll();
  // Body of the own sending thread.
  virtual uint32_t SenderThreadProc();
  uint32_t ThreadProcEx() override { return SenderThreadProc(); }

  uint32_t GetTruncatedDrops() { return truncatedDrops_.load(); }

 private:
  std::atomic<uint8_t> postWanted_{0};
  std::atomic<uint8_t> senderBlocked_{0};
  std::atomic<uint32_t> truncatedDrops_{0};
};

}  // namespace WNET_NETWORK

#pragma once
// Caps the total sending rate of a UDP manager's paced sockets at a bitrate.
// Each datagram asks for budget before it leaves; budget grows with the time
// since the current window began.
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include "framework/wlock.h"

namespace WNET_NETWORK {

class PacedSender {
 public:
  PacedSender();
  virtual ~PacedSender();
  PacedSender(const PacedSender&) = delete;
  PacedSender& operator=(const PacedSender&) = delete;

  void setBitrate(bool on, uint32_t bitrate);
  // True when a datagram of the given size may leave now.
  bool CanSend(uint32_t bytes);
  // The same decision at a given monotonic time in microseconds.
  bool CanSendAt(uint32_t bytes, uint64_t nowUs);
  // Gives back the charge of a datagram that could not be sent.
  void Refund(uint32_t bytes);

  bool IsPaced();
  uint64_t GetBitrate();
  uint64_t GetChargedBytes();
  uint64_t GetCheckInterval();

  // Monotonic microseconds, the pacer's clock.
  static uint64_t NowUs();

  // Work signal of the send threads serving this pacer's sockets: a socket
  // that queues a datagram calls NotifyQueued; a send thread whose sockets
  // hold nothing sleeps in WaitQueued instead of polling.
  void NotifyQueued();
  // Count of NotifyQueued calls, read before a send round.
  uint64_t QueuedSeq();
  // Returns when NotifyQueued was called since seq was read, or after
  // timeoutMs.
  void WaitQueued(uint64_t seq, uint32_t timeoutMs);

 private:
  uint64_t m_dwCheckInterval = 5000;
  uint64_t windowStartUs_ = 0;
  uint64_t chargedBytes_ = 0;
  uint64_t m_dwBitrate = 0xFFFFFFFFu;
  uint8_t bPacedCtr = 0;
  WBASELIB::WLock lock_;

  std::mutex workMu_;
  std::condition_variable workCv_;
  uint64_t workSeq_ = 0;
};

}  // namespace WNET_NETWORK

#pragma once
// ICMP echo round-trip measurement per IPv4 address, with results reused
// for 15 s and callers told by event WNET_EVENT_PING_RESULT.
#include <atomic>
#include <cstdint>
#include <unordered_map>
#include <vector>

#include "framework/wlock.h"
#include "framework/wnotify.h"
#include "framework/wthread.h"

namespace WNET_NETWORK {

class CPing : public WBASELIB::WThread {
 public:
  static constexpr uint32_t kEchoSize = 44;
  static constexpr uint32_t kBufferSize = 8192;
  static constexpr uint32_t kInitialRtt = 15000;
  static constexpr uint32_t kFreshMs = 15000;
  // Callers of an address that does not answer are forgotten after this
  // long without a reply, and at most this many wait per address.
  static constexpr uint32_t kWaitLimitMs = 15000;
  static constexpr size_t kMaxWaiting = 64;

  CPing();
  ~CPing() override;

  bool Start();
  void Stop();
  // 5 for a missing record, 17 without a descriptor, else 0.
  uint32_t Ping(uint32_t ip, const WBASE_NOTIFY* notify);
  // 17 without a descriptor, 1 when never pinged, else 0 with the values.
  uint32_t GetResult(uint32_t ip, int* minimum, int* maximum, int* average);
  // 5 for a missing record, 17 without a descriptor, else 0.
  uint32_t CancelNotify(uint32_t ip, const WBASE_NOTIFY* notify);

  uint32_t ThreadProcEx() override;
  void SignalStop() override;

  // One received IP packet from source (network order).
  void OnReply(const uint8_t* packet, int length, uint32_t source);
  // Forgets the waiting callers of rounds that got no reply in time.
  void ReleaseSilentWaiters(uint32_t now);
  // Callers waiting on an address (diagnostics).
  size_t WaitingCount(uint32_t ip);
  bool HasDescriptor() const { return fd_.load() != -1; }

  // The 44-byte echo request of a sequence number and a send time.
  static void BuildEcho(uint8_t* out, uint16_t sequence, uint32_t timestampMs);
  static uint16_t Checksum(const uint8_t* data, size_t length);
  static uint16_t Identifier();

 protected:
  // The raw ICMP socket, or -1 with errno set.
  virtual int OpenSocket();
  virtual uint32_t NowMs();

 private:
  struct Result {
    uint32_t ip = 0;
    uint32_t minimum = kInitialRtt;
    uint32_t maximum = kInitialRtt;
    uint32_t average = kInitialRtt;
    uint32_t total = 0;
    uint32_t count = 0;
    uint32_t lastReply = 0;
    bool answered = false;
    uint32_t roundStart = 0;
    std::vector<WBASE_NOTIFY> waiting;
  };

  void SendEcho(uint32_t ip);  // lock held
  bool ReceiveStep();
  // Ends the receive thread's wait: a new round to watch, or a stop.
  void Wake();
  // How long the receive thread may sleep: until the next sweep while
  // callers wait for a reply, else until a packet or a wake-up comes.
  int WaitMs(uint32_t now);

  std::atomic<int> fd_{-1};
  uint8_t buffer_[kBufferSize];
  uint32_t bufferSize_ = 0;
  WBASELIB::WLock lock_;
  std::unordered_map<uint32_t, Result> results_;
  uint32_t lastSweep_ = 0;
  int wakeFd_ = -1;
};

}  // namespace WNET_NETWORK

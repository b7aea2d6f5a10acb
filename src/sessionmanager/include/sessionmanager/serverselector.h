#pragma once
// Address links and server selection: turns a link text into address items,
// measures how fast each address answers (ICMP echo and session probes from
// the selector's own UDP socket) and orders the items so that a session
// tries the best one first. Measured values are kept for an hour.
#include <atomic>
#include <cstdint>
#include <vector>

#include "framework/wlock.h"
#include "framework/wthread.h"
#include "sessionmanager/dnsresolver.h"

struct IWNetwork;
struct IConfigCenter;

namespace WNET_NETWORK {

class CMsgWriter;

// What callers get back: the first three fields of an address item.
struct ServerAddrEntry {
  uint32_t ip;        // network order
  uint16_t port;      // host order
  uint16_t addrType;  // ADDR_TYPE_*
};
inline bool operator==(const ServerAddrEntry& a, const ServerAddrEntry& b) {
  return a.ip == b.ip && a.port == b.port && a.addrType == b.addrType;
}

// Thread messages of the selector.
inline constexpr uint32_t SELECTOR_MSG_PING_RESULT = 200;
inline constexpr uint32_t SELECTOR_MSG_PROBE_SOCKET = 201;
inline constexpr uint32_t SELECTOR_MSG_WAKE = 202;

inline constexpr uint32_t kPingNoAnswer = 2000;          // value of an address that did not answer
inline constexpr uint32_t kPingAnswerLimitMs = 1999;     // older pending pings time out
inline constexpr uint32_t kPingCacheMs = 3600000;        // one hour
inline constexpr uint16_t kProbeBasePort = 3000;
inline constexpr uint32_t kProbePortTries = 50;
inline constexpr uint32_t kProbeCount = 3;
// A caller never waits longer than this for one selection (the thread answers
// within about 2 s of its last probe while it runs).
inline constexpr uint32_t kSelectWaitLimitMs = 10000;

// A measurement in flight.
struct PendingPing {
  uint32_t ip;
  uint32_t sentMs;
};

class CServerSelector : public WBASELIB::WThread {
 public:
  CServerSelector();
  ~CServerSelector() override;

  // False when network or writer is missing.
  bool Init(IWNetwork* network, CMsgWriter* writer, IConfigCenter* configCenter);
  // Opens the probe socket and starts the thread.
  bool Start();
  // Stops the thread, empties all lists and forgets network and writer.
  void StopAndClear();

  // True when at least one item resulted.
  bool Parse(const char* addrLink, uint16_t mask, std::vector<ServerAddrItem>* out);
  // Orders items (see the ordering rule); out is left as it was for empty input.
  void Select(const std::vector<ServerAddrItem>& items, std::vector<ServerAddrEntry>* out, bool waitAll);
  bool ParseAndSelect(const char* addrLink, std::vector<ServerAddrEntry>* out, uint16_t mask, bool waitAll);
  void UpdateAbleConnected(const ServerAddrEntry& entry, bool able);
  void SetPreferAddr(uint32_t ip);
  uint32_t GetPreferAddr() const { return preferAddr_; }
  // Stores a measured value for every waiting item of the address.
  void SavePingBackResult(uint32_t ip, uint32_t value);

  uint32_t ThreadProcEx() override;

  // True when a goes before b.
  static bool ComparePriority(const ServerAddrItem& a, const ServerAddrItem& b);
  // The readiness rule over candidates (values already taken from the cache).
  static bool IsSelectionReady(const std::vector<ServerAddrItem>& candidates,
                               const std::vector<PendingPing>& pending, uint32_t now, bool waitAll);

  // Diagnostics and tests.
  uint32_t ProbeSocket() const { return probeSock_; }
  std::vector<ServerAddrItem> CacheSnapshot();
  size_t PendingCount();
  // Tests shorten the caller's longest wait (kSelectWaitLimitMs by default).
  void SetWaitLimitMs(uint32_t ms) { waitLimitMs_ = ms; }
  // Ports tried for the probe socket, before Start (kProbeBasePort and
  // kProbePortTries by default).
  void SetProbePorts(uint16_t base, uint32_t tries) {
    probeBasePort_ = base;
    probePortTries_ = tries;
  }

 private:
  void MeasureAddress(const ServerAddrItem& item, uint32_t now);
  void OnPingResult(uint32_t ip);
  void OnProbeSocket();
  void CheckPending(uint32_t now);
  void OpenProbeSocket();
  void CloseProbeSocket();
  // Candidates without a value take one measured for their address.
  void TakeCachedValues();

  IWNetwork* network_ = nullptr;
  CMsgWriter* writer_ = nullptr;
  IConfigCenter* configCenter_ = nullptr;
  WBASELIB::WLock selectLock_;
  WBASELIB::WLock dataLock_;
  std::vector<ServerAddrItem> cache_;      // m_lsServerItem
  std::vector<ServerAddrItem> toPing_;
  std::vector<ServerAddrItem> candidates_;
  std::vector<PendingPing> pending_;
  std::vector<uint32_t> pinged_;  // addresses with an echo request outstanding in the socket layer
  uint32_t preferAddr_ = 0;
  DNSResolver resolver_;
  bool selectionPending_ = false;
  bool waitAll_ = false;
  WBASELIB::WSemaphore semaphore_{0, 1};
  uint32_t probeSock_ = 0;
  std::atomic<bool> threadAlive_{false};
  uint32_t waitLimitMs_ = kSelectWaitLimitMs;
  uint16_t probeBasePort_ = kProbeBasePort;
  uint32_t probePortTries_ = kProbePortTries;
};

}  // namespace WNET_NETWORK

#pragma once
// One UDP socket of the layer: binds, queues outgoing datagrams, turns
// received datagrams into events for its owner, offers options and IPv4
// multicast membership. The sending and receiving loops are added by
// CEventUdpSock; the UDP manager keeps sockets in a pool and reuses them.
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/uio.h>

#include <atomic>
#include <cstdint>

#include "framework/welementallocator.h"
#include "framework/wlock.h"
#include "framework/wmemoryallocator.h"
#include "framework/wnotify.h"
#include "wnetwork/netevent.h"
#include "wnetwork/sockbase.h"

namespace WNET_NETWORK {

class CUdpPackAllocator;
class PacedSender;

// Socket options shared by UDP and TCP sockets.
enum : uint32_t {
  WNET_SOCKOPT_SEND_BUFFER_MAX = 0x2000,
  WNET_SOCKOPT_RECV_BUFFER_MAX = 0x2001,
  WNET_SOCKOPT_MULTICAST_TTL = 0x2003,
  WNET_SOCKOPT_MULTICAST_LOOP = 0x2004,
  WNET_SOCKOPT_BROADCAST = 0x2005,
  WNET_SOCKOPT_SNDBUF = 0x2007,
  WNET_SOCKOPT_RCVBUF = 0x2008,
};

inline constexpr uint32_t kUdpSendQueueLimit = 0x80000;
inline constexpr uint32_t kUdpEventQueueCapacity = 8000;
inline constexpr uint32_t kUdpMaxPacketSize = 1440;
inline constexpr uint32_t kUdpRecvBufferSize = 1500;
inline constexpr uint32_t kSocks5UdpHeaderSize = 10;

// One outgoing datagram: a pooled, reference-counted record holding a buffer
// of the memory allocator. The last Release gives the buffer back and
// returns the record to its pool.
class CUdpPacket : public WBASELIB::WBaseObject {
 public:
  int32_t Release() override;

  uint8_t* Data() const { return buffer->GetBuffer(); }
  uint32_t Size() const { return buffer->GetDataLen(); }

  CUdpPacket* next = nullptr;
  CUdpPackAllocator* pool = nullptr;
  WBASELIB::WBuffer* buffer = nullptr;
  uint32_t destIp = 0;    // network order
  uint16_t destPort = 0;  // host order
};

class CUdpPackAllocator {
 public:
  CUdpPackAllocator();
  virtual ~CUdpPackAllocator();
  CUdpPackAllocator(const CUdpPackAllocator&) = delete;
  CUdpPackAllocator& operator=(const CUdpPackAllocator&) = delete;

  void SetMemoryAllocator(WBASELIB::WMemoryAllocator* allocator);
  WBASELIB::WMemoryAllocator* GetMemoryAllocator() const { return memory_; }
  // A packet with an empty buffer of at least size bytes, or null.
  CUdpPacket* AllocPacket(uint32_t size);
  // Frees every packet block; all packets must be back.
  void Clear();

 private:
  friend class CUdpPacket;
  void FreePacket(CUdpPacket* packet);

  WBASELIB::WMemoryAllocator* memory_ = nullptr;
  WBASELIB::WElementAllocator<CUdpPacket> pool_;
};

class CUdpSock : public IWSock {
 public:
  CUdpSock();
  ~CUdpSock() override;
  CUdpSock(const CUdpSock&) = delete;
  CUdpSock& operator=(const CUdpSock&) = delete;

  // IWSock
  int OnConnect() override { return 0; }
  int OnAccept() override { return 0; }
  int OnRead() override;
  int OnWrite() override;
  int OnClose() override;
  int GetSocket() override { return fd_.load(); }
  void WaitSendEmpty() override;
  uint32_t GetSockId() override { return sockId_; }
  uint32_t GetEvents() override;
  bool NeedsRounds() override { return HasQueuedSend(); }

  virtual uint32_t SetUserData(uint64_t value);
  virtual WNET_EVENT* PopEvent(uint32_t reserved);
  virtual uint32_t LeaveGroup(uint32_t group);
  virtual uint32_t JoinGroup(uint32_t group);
  virtual uint32_t GetBindIp() { return localIp_; }
  virtual uint16_t GetBindPort() { return localPort_; }
  virtual void SetSockId(uint32_t id) { sockId_ = id; }
  virtual uint32_t GetSockOpt(uint32_t type, void* value, uint32_t* len);
  virtual uint32_t SetSockOpt(uint32_t type, const void* value, uint32_t* len);
  // One sendto at once, without the queue or the relay header: 0 when sent
  // or when the system would block, -1 on any failure.
  virtual int DirectSend(const uint8_t* data, uint32_t len, uint32_t ip, uint16_t port);
  virtual uint32_t Send(const uint8_t* data, uint32_t len, uint32_t ip, uint16_t port);
  virtual uint32_t Close();
  virtual uint32_t SetNotify(const WBASE_NOTIFY* notify);
  virtual uint32_t Create(uint32_t localIp, uint16_t localPort, bool ownSender, const WBASE_NOTIFY* notify,
                          uint64_t userData);
  virtual uint32_t SetAllocator(CUdpPackAllocator* packets, PacedSender* pacer);
  virtual bool IsClosed() { return closed_.load() != 0; }
  virtual bool HasOwnSender() { return ownSender_ != 0; }
  virtual int SendFromQueue() { return 0; }
  virtual void PollIfIdle() {}
  virtual void StopSender() {}
  virtual void StartSender() {}
  virtual void OnRecv(uint32_t remoteIp, uint16_t remotePort);
  virtual int ReadPending() { return 0; }
  virtual int FlushSend() { return 0; }

  // Observation for diagnostics and tests.
  uint32_t GetQueuedBytes();
  // Packets wait in the send queue (no lock taken).
  bool HasQueuedSend() const { return sendPending_.load(std::memory_order_acquire); }
  uint32_t GetSendQueueLimit();
  uint32_t GetEventCount() { return events_.Count(); }
  bool IsCloseAnnounced() { return closeAnnounced_.load() != 0; }
  bool UsesRelay() { return relayInUse_ != 0; }
  int GetAddressFamily() { return family_; }
  PacedSender* GetPacer() { return pacer_; }
  // Datagrams dropped because the system refused to send them.
  uint32_t GetDroppedSends() { return droppedSends_.load(); }
  uint32_t GetSendFailures() { return sendFailures_; }

 protected:
  // Head of the send queue, its size taken off the queued bytes (send lock held).
  CUdpPacket* TakeHeadLocked();
  void PutBackHeadLocked(CUdpPacket* packet);
  // Resolves (or takes from the cache) the destination of a packet into the
  // socket's family. False after logging when it cannot be converted.
  bool ResolveDestLocked(uint32_t ip, uint16_t port, const char* resolveFailText);
  socklen_t DestAddrLen() const;
  // Sends the queue from the calling thread (send lock taken inside).
  // Answers 0 when the queue emptied or the pacer stopped it, -1 when the
  // system would block. *sent counts the datagrams that left.
  int SendQueued(bool usePacer, uint32_t* sent, bool* failed);
  void ReleaseQueuedEvents();
  void ResetFields();
  // The one system call of every send (tests replace it to hold a sender
  // inside it): the parts make one datagram.
  virtual ssize_t SendDatagram(int fd, const iovec* parts, int count, const sockaddr* to, socklen_t toLen);
  // Whether Send's caller sends the queue itself (no pacer, no own sender).
  virtual bool SendsOnCaller() { return false; }
  // Sends header (may be empty) and data as one datagram at once when
  // nothing is queued and nobody sends: 0 when sent (or refused by the
  // system, counted as a queued datagram would be), -1 when the system would
  // block, 1 when it must be queued instead.
  int SendAtOnce(const uint8_t* header, uint32_t headerLen, const uint8_t* data, uint32_t len, uint32_t ip,
                 uint16_t port);
  void CountSendFailureLocked(int err, uint32_t destIp, uint16_t destPort);

  std::atomic<int> fd_{-1};
  uint32_t sockId_ = 0;
  std::atomic<uint8_t> closed_{1};
  std::atomic<uint8_t> closeAnnounced_{1};
  // Set by the owner's thread, read by the worker building events.
  std::atomic<uint64_t> userData_{0};
  uint8_t ownSender_ = 0;
  WBASE_NOTIFY notify_{};
  uint32_t localIp_ = 0;
  uint16_t localPort_ = 0;
  CUdpPackAllocator* packets_ = nullptr;
  WBASELIB::WLock sendLock_;
  CUdpPacket* sendHead_ = nullptr;
  CUdpPacket* sendTail_ = nullptr;
  // Mirrors sendHead_ != nullptr (written under sendLock_) so that the worker
  // and the manager can ask without contending with a sender for the lock.
  std::atomic<bool> sendPending_{false};
  // A thread is in SendQueued's loop (written under sendLock_); it alone
  // sends queued packets, with the lock released around each system call.
  bool sending_ = false;
  PacedSender* pacer_ = nullptr;
  uint32_t sendLimit_ = kUdpSendQueueLimit;
  uint32_t queuedBytes_ = 0;
  uint32_t queuedPackets_ = 0;
  uint32_t lastFullLogMs_ = 0;
  bool fullLogged_ = false;
  WBASELIB::WLock recvLock_;
  std::atomic<uint32_t> lastRecvMs_{0};
  WBASELIB::WBuffer* recvBuffer_ = nullptr;
  WBASELIB::SimpleMsgQueue<WNET_EVENT> events_;
  uint8_t relayInUse_ = 0;
  int relayFd_ = -1;
  uint32_t relayIp_ = 0;
  uint16_t relayPort_ = 0;
  uint32_t lastSendFailLogMs_ = 0;
  bool sendFailLogged_ = false;
  uint32_t sendFailures_ = 0;
  std::atomic<uint32_t> droppedSends_{0};
  uint8_t dataAnnounced_ = 1;
  uint8_t family_ = 0;
  uint16_t cachedPort_ = 0;
  uint32_t cachedIp_ = 0;
  bool cacheValid_ = false;
  sockaddr_in6 cachedAddr_{};
};

}  // namespace WNET_NETWORK

#pragma once
// One TCP connection of the socket layer. The socket worker threads drive it
// through IWSock; the TCP socket manager creates, numbers and closes it. The
// owner hears of it only through its WBASE_NOTIFY record and the bounded
// queue of WNET_EVENT records it pops.
#include <atomic>
#include <cstdint>

#include "framework/wlock.h"
#include "framework/wmemoryallocator.h"
#include "framework/wnotify.h"
#include "wnetwork/netevent.h"
#include "wnetwork/globalconfig.h"
#include "wnetwork/sockbase.h"

namespace WNET_NETWORK {

// Socket options of TCP sockets (numbers shared with the UDP sockets).
inline constexpr uint32_t WNET_TCP_OPT_SEND_LIMIT = 0x2000;   // send-queue limit in bytes
inline constexpr uint32_t WNET_TCP_OPT_RECV_BUFSIZE = 0x2001; // not supported
inline constexpr uint32_t WNET_TCP_OPT_TIMEOUT = 0x2002;      // inactivity time-out in ms, -1 never
inline constexpr uint32_t WNET_TCP_OPT_SNDBUF = 0x2007;       // SO_SNDBUF
inline constexpr uint32_t WNET_TCP_OPT_RCVBUF = 0x2008;       // SO_RCVBUF

inline constexpr uint32_t WNET_TCP_DEFAULT_SEND_LIMIT = 0x40000;
inline constexpr int32_t WNET_TCP_DEFAULT_TIMEOUT = 900000;
inline constexpr uint32_t WNET_TCP_RECV_BUFFER_SIZE = 8192;
inline constexpr uint32_t WNET_TCP_EVENT_CAPACITY = 1000;
// Reading and sending pause while the owner lags this many events behind, so
// that close and send-complete events always find room.
inline constexpr uint32_t WNET_TCP_EVENT_BACKPRESSURE = WNET_TCP_EVENT_CAPACITY * 8 / 10;
inline constexpr uint32_t WNET_TCP_MAX_MESSAGE = 0x10000;  // a message must be shorter

// An accepted connection as the accept thread hands it to the TCP manager.
struct AcceptedSockRecord {
  int32_t fd;
  WBASE_NOTIFY ownerNotify;
  uint32_t localIP;     // network order
  uint16_t localPort;   // host order
  uint32_t remoteIP;    // network order
  uint16_t remotePort;  // host order
  uint32_t acceptTime;
  uint32_t acceptTimeout;
  WBASE_NOTIFY acceptNotify;  // posts message 200 to the accept thread
  uint32_t listenId;
};

class CTcpSock : public IWSock {
 public:
  CTcpSock();
  ~CTcpSock() override;
  CTcpSock(const CTcpSock&) = delete;
  CTcpSock& operator=(const CTcpSock&) = delete;

  // IWSock
  int OnConnect() override;
  int OnAccept() override { return 0; }
  int OnRead() override;
  int OnWrite() override;
  int OnClose() override;
  int GetSocket() override { return fd_.load(); }
  void WaitSendEmpty() override;
  uint32_t GetSockId() override { return sockId_; }
  uint32_t GetEvents() override;

  virtual int SendDirect(const uint8_t* data, uint32_t len) { return 0; }
  virtual int OnRecv() { return RecvLoop(); }
  virtual int OnSend() { return FlushSendQueue(); }
  virtual int FlushSendQueue() { return 0; }
  virtual int RecvLoop() { return 0; }

  // Operations of the manager.
  // ip in network order, port in host order; timeoutMs 0 = report completion
  // later, -1 = block without limit, else wait that long. *established tells
  // whether the connection stands already.
  uint32_t Connect(uint32_t ip, uint16_t port, int32_t timeoutMs, const WBASE_NOTIFY* notify, uint64_t userData,
                   bool* established);
  uint32_t Attach(const AcceptedSockRecord* record);
  void Activate();
  uint32_t SetNotify(const WBASE_NOTIFY* notify);
  uint32_t Send(const uint8_t* data, uint32_t len, bool force);
  // Bytes wait in the send queue for the worker's write readiness.
  bool HasQueuedSend() const { return sendQueued_.load() > 0; }
  WNET_EVENT* PopEvent();
  // After a pop: whether it may have let reading (stopped at a full event
  // queue) or sending (stopped at the back-pressure mark) go on again.
  bool PopMayResume() const;
  uint32_t SetUserData(uint64_t value);
  uint32_t PauseRecv(bool pause);
  uint32_t SetSockOpt(uint32_t option, const void* value, uint32_t* len);
  uint32_t GetSockOpt(uint32_t option, void* value, uint32_t* len);
  bool IsTimedOut();
  uint32_t Close();

  void SetSockId(uint32_t id) { sockId_ = id; }
  // Gives the descriptor up without closing it (an accepted connection the
  // manager could not take stays with the accept thread).
  int Detach() { return fd_.exchange(-1); }
  // Source of the receive and send buffers (the manager's allocator).
  void SetAllocator(WBASELIB::WMemoryAllocator* allocator) { allocator_ = allocator; }
  bool IsConnected() const { return connected_.load() != 0; }
  bool IsClosed() const { return closed_.load() != 0; }
  // Closed, but the owner could not be told yet.
  bool CloseUnreported() const { return closed_.load() != 0 && closeReported_.load() == 0; }
  bool IsAccepting() const { return accepting_.load() != 0; }

  CTcpSock* poolNext = nullptr;  // link of the manager's free list

 protected:
  // Extension points called at attach, close, activate, connect and connected.
  virtual void HookAttach() {}
  virtual void HookClose() {}
  virtual void HookActivate() {}
  virtual void HookConnect() {}
  virtual void HookConnected() {}

  uint32_t ConnectDirect(uint32_t ip, uint16_t port, int32_t timeoutMs, bool* established);
  uint32_t ConnectProxy(uint32_t ip, uint16_t port, const WNET_PROXY_SETTINGS& settings, bool* established);
  void ReadLocalAddress();
  void OnSendComplete();
  void InternalOnRecvedData(const uint8_t* data, uint32_t len);
  // Takes an event record, fills the common fields and queues it; false when
  // there is no record or no room (the record goes back then).
  bool PushEvent(uint32_t eventId);
  // Fills an event record with this socket's addresses and owner value.
  void FillEvent(WNET_EVENT* ev, uint32_t eventId, WBASELIB::WBuffer* buffer, uint32_t len);
  bool NotifyOwner(uint32_t eventId);
  bool NotifyAccept(uint32_t eventId);
  // Announces through a copy of one of the notify records, taken under notifyLock_.
  bool NotifyThrough(const WBASE_NOTIFY& record, uint32_t eventId);
  uint32_t QueuedEvents() { return events_.Count(); }
  void ReleaseSendQueue();

  // Send-queue buffers carry this header in front of the bytes.
  struct SendHeader {
    WBASELIB::WBuffer* next;
    uint32_t sent;
    uint32_t len;
  };
  static SendHeader* Header(WBASELIB::WBuffer* b) { return reinterpret_cast<SendHeader*>(b->GetBuffer()); }
  static uint8_t* Payload(WBASELIB::WBuffer* b) { return b->GetBuffer() + sizeof(SendHeader); }

  std::atomic<uint8_t> closed_{1};
  std::atomic<uint8_t> closeReported_{1};
  std::atomic<uint8_t> recvPaused_{0};
  std::atomic<uint8_t> sendBlocked_{0};
  std::atomic<uint8_t> connected_{0};
  std::atomic<int32_t> fd_{-1};
  uint32_t sockId_ = 0;
  std::atomic<uint8_t> accepting_{0};
  WBASELIB::WLock notifyLock_;  // guards the two records against a torn copy
  WBASE_NOTIFY ownerNotify_{};
  WBASE_NOTIFY acceptNotify_{};
  std::atomic<uint64_t> userData_{0};
  WBASELIB::WLock sendLock_;
  WBASELIB::WBuffer* sendHead_ = nullptr;
  WBASELIB::WBuffer* sendTail_ = nullptr;
  std::atomic<uint32_t> sendQueued_{0};
  std::atomic<uint32_t> sendLimit_{WNET_TCP_DEFAULT_SEND_LIMIT};
  WBASELIB::WLock recvLock_;
  std::atomic<uint32_t> lastActive_{0};
  std::atomic<int32_t> timeout_{WNET_TCP_DEFAULT_TIMEOUT};
  WBASELIB::WBuffer* recvBuffer_ = nullptr;
  WBASELIB::SimpleMsgQueue<WNET_EVENT> events_{WNET_TCP_EVENT_CAPACITY};
  // Pops are numbered under their own lock so that the numbers follow the
  // queue's order even when two threads pop at once.
  WBASELIB::WLock popLock_;
  uint64_t popCount_ = 0;
  uint32_t remoteIP_ = 0;
  uint32_t localIP_ = 0;
  uint16_t remotePort_ = 0;
  uint16_t localPort_ = 0;
  WNET_PROXY_SETTINGS proxy_{};
  std::atomic<uint8_t> dataNotifyOk_{1};
  // The close event first reported (4097 or 4101), so that a repeated report
  // keeps its kind after the connected flag was cleared.
  uint32_t closeEventId_ = 0;
  WBASELIB::WMemoryAllocator* allocator_ = nullptr;
};

}  // namespace WNET_NETWORK

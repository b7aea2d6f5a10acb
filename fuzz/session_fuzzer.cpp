// Drives one established session (accepting or connecting side, over a UDP
// or a TCP link) with a sequence of whole packets and events cut from the
// input, as the session manager hands them on: datagrams and TCP reads from
// the peer or from elsewhere (reconnect requests, a moved peer), the owner's
// sends and close, the session's timers, socket losses and the outcome of a
// reconnection. What the session sends goes to a socket layer that only
// reads it; the owner's events are pulled and released. Memory the session
// keeps or loses is caught by the sanitizers at the end of each input.
//
// Input: byte 0 picks the set-up: bit 0 accepting side (else connecting),
// bit 1 TCP link (else UDP), bits 2-3 session type (0 reliable, 1 UDP,
// 2 KCP; 3 counts as 0), bits 4-5 security type (0 none, 1 XOR, 2 AES; 3
// counts as 0), bit 6 protocol version 2 (else 3), bit 7 short session
// times. Bytes 1-2 the peer's session id (big-endian). Then records of
// [control][length, 16-bit little-endian][bytes]; control bits 0-2 say
// what happens, bits 3-7 refine it:
//   0 a datagram from the peer on the link's socket
//   1 bytes read on the link's TCP socket
//   2 a datagram from another address (bit 3) or on another socket (bit 4)
//   3 bytes read on another TCP socket (bits 3-4 pick which)
//   4 the owner sends the bytes
//   5 a timer fires (bits 3-4: check, heartbeat, heartbeat time-out), when set
//   6 the socket layer: TCP send complete, TCP closed, UDP closed, KCP update
//   7 the owner pulls its events, closes, or a reconnection ends (success
//     with the bytes' first bytes as its reply, or failure)
#include <atomic>
#include <cstdint>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "framework/memoryallocator.h"
#include "framework/timermanager.h"
#include "fuzzsupport.h"
#include "sessionmanager/msgwriter.h"
#include "sessionmanager/sessionevent.h"
#include "sessionmanager/sessionmanager.h"
#include "sessionmanager/sessionsecurity.h"
#include "sessionmanager/wsession.h"
#include "wnetwork/wnetwork.h"

using namespace WNET_NETWORK;

// The seam the session grants: the state a connector leaves before it
// reports the link.
struct CWSessionTestAccess {
  static void PrepareConnect(CWSession* s, uint8_t sessionType, uint16_t appId, const WBASE_NOTIFY& notify) {
    s->version_ = kSessionProtocolVersion;
    s->sessionType_ = sessionType;
    s->appId_ = appId;
    s->accepting_ = false;
    {
      WBASELIB::WAutoLock guard(&s->ownerLock_);
      s->notify_ = notify;
    }
    s->SetState(SESSION_STATE_CONNECTING);
  }
};

namespace {

constexpr uint16_t kSessionId = 0x0105;
constexpr uint16_t kAppId = 77;
constexpr uint32_t kUdpSock = 3;
constexpr uint32_t kTcpSock = 300;
constexpr uint32_t kPeerIp = 0x0100007F;  // 127.0.0.1, network order
constexpr uint16_t kPeerPort = 40000;
constexpr uint32_t kLocalIp = 0x0100007F;
constexpr uint16_t kLocalPort = 50000;

void Touch(const uint8_t* d, uint32_t n) {
  volatile uint8_t sum = 0;
  for (uint32_t i = 0; i < n; ++i) sum = static_cast<uint8_t>(sum + d[i]);
}

// A received record as the socket layer makes it; the layer frees it when
// the owner gives it back.
WNET_EVENT* MakeRecord(uint32_t sock, const uint8_t* data, uint32_t len, uint32_t remoteIp, uint16_t remotePort) {
  auto* ev = new WNET_EVENT{};
  ev->sockId = sock;
  ev->data = new uint8_t[len == 0 ? 1 : len];
  if (len != 0) std::memcpy(ev->data, data, len);
  ev->dataLen = len;
  ev->remoteIp = remoteIp;
  ev->remotePort = remotePort;
  ev->localIp = kLocalIp;
  ev->localPort = kLocalPort;
  return ev;
}

void FreeRecord(WNET_EVENT* ev) {
  if (ev == nullptr) return;
  delete[] ev->data;
  delete ev;
}

// A socket layer that reads what is sent and opens no socket. The session's
// link threads (a reconnector) may call it from their own threads.
class ReadingNetwork : public IWNetwork {
 public:
  HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  uint32_t AddRef() override { return 1; }
  uint32_t Release() override { return 1; }
  uint32_t SetProxy(const WNET_PROXY_SETTINGS*) override { return 1; }
  uint32_t TestProxy(const WNET_PROXY_SETTINGS*, const char*, uint16_t) override { return 1; }
  uint32_t AddListen(uint32_t, uint16_t, const WBASE_NOTIFY*) override { return 0; }
  uint32_t RemoveListen(uint32_t) override { return 1; }
  uint32_t ConnectTcpSock(uint32_t, uint16_t, int32_t, const WBASE_NOTIFY*, uint64_t) override { return 0; }
  uint32_t SetTcpSockNotify(uint32_t, const WBASE_NOTIFY*) override { return 0; }
  uint32_t PauseTcpRecv(uint32_t, uint32_t) override { return 0; }
  uint32_t SetTcpSockUserData(uint32_t, uint64_t) override { return 0; }
  uint32_t SendTcp(uint32_t, const uint8_t* d, uint32_t n) override { return Read(d, n); }
  WNET_EVENT* PopTcpEvent(uint32_t, uint32_t) override { return nullptr; }
  uint32_t ReleaseTcpEvent(uint32_t, WNET_EVENT* ev) override {
    FreeRecord(ev);
    return 0;
  }
  uint32_t SetTcpSockOpt(uint32_t, uint32_t, void*, uint32_t*) override { return 1; }
  uint32_t GetTcpSockOpt(uint32_t, uint32_t, void*, uint32_t*) override { return 1; }
  uint32_t CloseTcpSock(uint32_t) override { return 0; }
  uint32_t CreateUdpSock(uint32_t, uint16_t, uint32_t, const WBASE_NOTIFY*, uint64_t) override { return 0; }
  uint32_t SetUdpSockNotify(uint32_t, const WBASE_NOTIFY*) override { return 0; }
  uint32_t SetUdpSockUserData(uint32_t, uint64_t) override { return 0; }
  uint32_t JoinUdpGroup(uint32_t, uint32_t) override { return 1; }
  uint32_t LeaveUdpGroup(uint32_t, uint32_t) override { return 1; }
  uint32_t SendUdp(uint32_t, const uint8_t* d, uint32_t n, uint32_t, uint16_t) override { return Read(d, n); }
  WNET_EVENT* PopUdpEvent(uint32_t, uint32_t) override { return nullptr; }
  uint32_t ReleaseUdpEvent(uint32_t, WNET_EVENT* ev) override {
    FreeRecord(ev);
    return 0;
  }
  uint32_t SetUdpSockOpt(uint32_t, uint32_t, void*, uint32_t*) override { return 1; }
  uint32_t GetUdpSockOpt(uint32_t, uint32_t, void*, uint32_t*) override { return 1; }
  uint32_t CloseUdpSock(uint32_t) override { return 0; }
  uint32_t SetUdpPacing(uint32_t, uint32_t) override { return 1; }
  uint32_t Ping(uint32_t, const WBASE_NOTIFY*) override { return 1; }
  uint32_t GetPingResult(uint32_t, int*, int*, int*) override { return 1; }
  uint32_t CancelPing(uint32_t, const WBASE_NOTIFY*) override { return 1; }
  WNET_EVENT* AllocTcpEvent() override { return nullptr; }
  WNET_EVENT* AllocUdpEvent() override { return nullptr; }
  uint32_t GetProxy(WNET_PROXY_SETTINGS*) override { return 1; }
  uint32_t ForceSendTcp(uint32_t, const uint8_t* d, uint32_t n) override { return Read(d, n); }
  uint32_t GetLocalAddress(uint32_t*, uint16_t*, const uint32_t*, const uint16_t*) override { return 1; }
  uint32_t GetStatistics(uint32_t*, uint32_t*) override { return 1; }

 private:
  // Every send holds whole packets, one after another (acknowledgements may
  // leave together with data): each head gives its own packet's length.
  static uint32_t Read(const uint8_t* d, uint32_t n) {
    fuzz_support::Check(d != nullptr && n >= kSessionHeadLen);
    while (n > 0) {
      fuzz_support::Check(n >= kSessionHeadLen);
      const uint32_t len = ReadBe16(d);
      fuzz_support::Check(len >= kSessionHeadLen && len <= n);
      Touch(d, len);
      d += len;
      n -= len;
    }
    return 0;
  }
};

// Timers that never fire by themselves: the input fires them.
class ManualTimer : public IKvTimer {
 public:
  explicit ManualTimer(uint32_t id) : id_(id) {}
  bool SetTimer(uint32_t, uint32_t, const KvTimerNotify&) override {
    active_ = true;
    return true;
  }
  bool KillTimer() override {
    active_ = false;
    return true;
  }
  bool IsActive() override { return active_; }
  bool IsMyId(uint32_t id) override { return id == id_; }
  uint32_t Id() const { return id_; }

 private:
  uint32_t id_;
  std::atomic<bool> active_{false};
};

class ManualTimerManager : public IKvTimerManager {
 public:
  HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  uint32_t AddRef() override { return 1; }
  uint32_t Release() override { return 1; }
  std::shared_ptr<IKvTimer> CreateTimer() override {
    std::lock_guard<std::mutex> g(mu_);
    auto t = std::make_shared<ManualTimer>(++next_);
    timers_.push_back(t);
    return t;
  }
  std::shared_ptr<IKvGroupTimer> CreateGroupTimer(uint32_t, uint32_t) override { return nullptr; }
  bool DumpFreeCount() override { return true; }
  bool DumpTimers() override { return true; }
  void ReleaseTimer(std::shared_ptr<IKvTimer>& timer) override {
    if (timer) timer->KillTimer();
    timer.reset();
  }
  // The session's timers in the order it made them (check, heartbeat,
  // heartbeat time-out); forgotten at the end of each input.
  std::vector<std::shared_ptr<ManualTimer>> Take() {
    std::lock_guard<std::mutex> g(mu_);
    std::vector<std::shared_ptr<ManualTimer>> out;
    out.swap(timers_);
    return out;
  }

 private:
  std::mutex mu_;
  uint32_t next_ = 0;
  std::vector<std::shared_ptr<ManualTimer>> timers_;
};

bool OwnerNotify(uint32_t, uint32_t, uint64_t, uint64_t, void*) { return true; }

struct Services {
  Services() {
    alloc = new CMemoryAllocator(nullptr, nullptr);
    alloc->NonDelegatingAddRef();
    alloc->Init(128, 0x400000, 2);
    context.network = &network;
    context.memoryAllocator = alloc;
    context.timerManager = &timers;
    context.msgWriter = new CMsgWriter();
    context.msgWriter->Init(&network, alloc);
    notify.kind = WBASE_NOTIFY_FUNCTION;
    WBASELIB::SetNotifyFunction(&notify, &OwnerNotify);
    notify.msgId = 200;
  }
  ReadingNetwork network;
  ManualTimerManager timers;
  CMemoryAllocator* alloc;
  CGlobalConfig context;
  WBASE_NOTIFY notify{};
};

// Pulls every event the owner would get and gives it back.
void DrainEvents(Services& sv, CSessionEventQueue* queue) {
  while (SESSION_EVENT2* e = queue->TakeAny()) {
    if (e->event == SESSION_EVENT_DATA && e->data != nullptr) Touch(e->data, e->length);
    sv.context.FreeSessionEvent(e);
  }
}

// Packets the manager answers itself, or routes by their session id.
bool ManagerDelivers(const uint8_t* data, uint32_t len) {
  SessionPacketHead head;
  if (!ReadSessionHead(data, len, &head)) return false;
  if (head.type == SESSION_PACKET_REQ || head.type == SESSION_PACKET_PROBE || head.type == SESSION_PACKET_PROBE_REP)
    return false;
  return head.dstSessionId == kSessionId;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 3 || size > 200000) return 0;
  static Services* sv = new Services();
  const uint8_t setup = data[0];
  const bool accepting = (setup & 1) != 0;
  const bool tcp = (setup & 2) != 0;
  const uint8_t sessionType = static_cast<uint8_t>(((setup >> 2) & 3) % 3);
  const uint8_t securityType = static_cast<uint8_t>(((setup >> 4) & 3) % 3);
  const uint8_t version = (setup & 0x40) != 0 ? 2 : 3;
  const uint16_t peerId = static_cast<uint16_t>((data[1] << 8) | data[2]);
  SessionTimes times;
  if ((setup & 0x80) != 0) {
    // Every wait over at once: the timers' time-out paths run when fired.
    times.heartbeatTimeout = 0;
    times.heartbeatAnswerWait = 0;
    times.minSessionTimeout = 0;
    times.defaultSessionTimeout = 0;
    times.minReconnectTimeout = 0;
    times.ackInterval = 0;
    times.ackTimeoutExtra = 0;
    times.blockedLogInterval = 0;
  }
  SetSessionTimes(times);

  auto queue = std::make_unique<CSessionEventQueue>();
  auto session = std::make_unique<CWSession>();
  session->SetSessionId(kSessionId);
  WBASE_NOTIFY sockNotify{};
  KvTimerNotify timerNotify{};
  fuzz_support::Check(session->Init(&sv->context, queue.get(), &sockNotify, &sockNotify, &timerNotify));
  std::vector<std::shared_ptr<ManualTimer>> timers = sv->timers.Take();
  const uint32_t linkSock = tcp ? kTcpSock : kUdpSock;
  ISessionSecurity* security = GetSecurityByType(securityType);
  if (accepting) {
    session->Accept(peerId, version, sessionType, securityType, &sv->notify, tcp, linkSock, kLocalIp, kLocalPort,
                    kPeerIp, kPeerPort, kAppId);
  } else {
    CWSessionTestAccess::PrepareConnect(session.get(), sessionType, kAppId, sv->notify);
    ServerAddrEntry item{};
    item.ip = kPeerIp;
    item.port = kPeerPort;
    item.addrType = tcp ? SESSION_LINK_TCP : (sessionType == SESSION_TYPE_UDP ? SESSION_LINK_UDP : SESSION_LINK_KCP);
    session->OnConnected(item, security, version, securityType, peerId, linkSock, kLocalIp, kLocalPort);
  }

  bool ownerClosed = false;
  bool finished = false;
  fuzz_support::RecordReader records(data, size, 3);
  fuzz_support::Record record;
  while (!finished && records.Next(&record)) {
    const uint8_t control = record.control;
    const uint8_t* bytes = record.data();
    const uint32_t n = record.size();
    const uint8_t arg = control >> 3;
    switch (control & 7) {
      case 0:
      case 2: {
        if (!ManagerDelivers(bytes, n)) break;
        uint32_t sock = kUdpSock;
        uint32_t ip = kPeerIp;
        uint16_t port = kPeerPort;
        if ((control & 7) == 2) {
          if (arg & 1) {
            ip = 0x0200007F;
            port = static_cast<uint16_t>(41000 + (arg >> 2));
          }
          if (arg & 2) sock = kUdpSock + 1;
        }
        WNET_EVENT* record = MakeRecord(sock, bytes, n, ip, port);
        bool release = true;
        session->OnUdpPacket(sock, record, &release);
        if (release) FreeRecord(record);
        break;
      }
      case 1:
      case 3: {
        const uint32_t sock = (control & 7) == 1 ? kTcpSock : kTcpSock + 1 + (arg & 3);
        WNET_EVENT* record = MakeRecord(sock, bytes, n, kPeerIp, kPeerPort);
        bool release = true;
        session->OnTcpRecvComplete(sock, record, &release);
        if (release) FreeRecord(record);
        break;
      }
      case 4:
        if (!ownerClosed) session->SendData(n == 0 ? nullptr : bytes, n);
        break;
      case 5: {
        const size_t which = (arg & 3) % 3;
        if (which < timers.size() && timers[which]->IsActive() && !session->OnTimer(timers[which]->Id()) &&
            session->IsClosing()) {
          finished = true;  // the manager frees a closing session whose timer says it is done
        }
        break;
      }
      case 6:
        switch (arg & 3) {
          case 0:
            session->OnTcpSendComplete(session->GetSocket());
            break;
          case 1:
            session->OnTcpSockClosed(session->GetSocket());
            break;
          case 2:
            session->OnUdpSockClosed(session->GetSocket());
            break;
          default:
            session->KcpUpdate();
            break;
        }
        break;
      default:
        switch (arg & 3) {
          case 0:
            if (!ownerClosed) DrainEvents(*sv, queue.get());
            break;
          case 1:
            if (!ownerClosed) {
              ownerClosed = true;
              if (session->Close()) finished = true;
            }
            break;
          case 2: {
            if (accepting) break;
            ServerAddrEntry item{};
            item.ip = kPeerIp;
            item.port = kPeerPort;
            item.addrType = tcp ? SESSION_LINK_TCP : (sessionType == SESSION_TYPE_UDP ? SESSION_LINK_UDP : SESSION_LINK_KCP);
            const uint16_t peerLastRecv = n >= 2 ? static_cast<uint16_t>((bytes[0] << 8) | bytes[1]) : kSessionNoSequence;
            session->OnReconnected(item, security, securityType, peerLastRecv, linkSock + 16, kLocalIp, kLocalPort);
            break;
          }
          default:
            if (!accepting) session->OnReconnectFailed();
            break;
        }
        break;
    }
  }
  // As the manager ends a session: the owner's close, then the session's
  // reset, with every event still queued given back.
  if (!ownerClosed) session->Close();
  DrainEvents(*sv, queue.get());
  session->Reset();
  DrainEvents(*sv, queue.get());
  session.reset();
  queue.reset();
  return 0;
}

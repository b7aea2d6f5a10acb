#pragma once
// The component "SessionManager": owns every session, their event queues,
// the application registry, raw applications, listen items and the threads
// that keep sessions moving, and routes every socket event of the session
// layer to its session.
#include <atomic>
#include <cstdint>
#include <list>
#include <map>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "framework/frameunknown.h"
#include "framework/modulelog.h"
#include "framework/wlock.h"
#include "framework/wthread.h"
#include "sessionmanager/appmanager.h"
#include "sessionmanager/rawappmanager.h"
#include "sessionmanager/sessionlisteners.h"
#include "sessionmanager/sessionmanager.h"
#include "sessionmanager/workingthreadmanager.h"
#include "sessionmanager/wsession.h"

class CWSession;

// Thread messages of the session manager.
inline constexpr uint32_t SESSION_MSG_KCP_FLUSH = 200;
inline constexpr uint32_t SESSION_MSG_NET_TYPE = 204;
inline constexpr uint32_t SESSION_MSG_TIMER = 210;

class CWSessionManager : public ISessionManager,
                         public ISessionManager2,
                         public FRAMEWORKSDK::CFrameUnknown,
                         public WBASELIB::WThread,
                         public INetworkMsgCallback {
 public:
  CWSessionManager(IUnknown* outer, IComponentFactory* factory);
  ~CWSessionManager() override;

  FRAMEWORK_DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override;

  // ISessionManager / ISessionManager2.
  HRESULT Start(IComponentFactory* factory, int32_t runserver) override;
  HRESULT Stop() override;
  uint32_t StartUdpListen(uint32_t ip, uint16_t port) override;
  HRESULT StopUdpListen(uint32_t listenId) override;
  uint32_t StartTcpListen(uint32_t ip, uint16_t port) override;
  HRESULT StopTcpListen(uint32_t listenId) override;
  HRESULT GetListenAddrLink(char* text, uint32_t* len, int32_t tcp, int32_t udp) override;
  HRESULT RegisterApplication(uint16_t appId, const WBASE_NOTIFY* notify, uint8_t securityType) override;
  HRESULT UnregisterApplication(uint16_t appId) override;
  uint16_t CreateSession(const char* addrLink, uint16_t sessionType, uint16_t dstAppId,
                         const WBASE_NOTIFY* notify) override;
  HRESULT SendData(uint16_t sessionId, const uint8_t* data, uint32_t len) override;
  HRESULT GetSessionInfo(uint16_t sessionId, SESSION_INFO* info) override;
  HRESULT SetSessionNotify(uint16_t sessionId, const WBASE_NOTIFY* notify) override;
  HRESULT SetSessionParam(uint16_t sessionId, uint64_t param1, uint64_t param2) override;
  SESSION_EVENT2* GetSessionEvent(uint16_t sessionId) override;
  HRESULT ReleaseSessionEvent(uint16_t sessionId, SESSION_EVENT2* event) override;
  HRESULT SetSessionTimeout(uint16_t sessionId, uint32_t timeoutMs) override;
  HRESULT CloseSession(uint16_t sessionId) override;

  uint32_t StartUdpListen(uint32_t ip, uint16_t port, uint32_t flag) override;
  uint32_t StartTcpListen(uint32_t ip, uint16_t port, uint32_t flag) override;
  uint32_t RegisterRawApplication(const RAW_APP_DESC* desc, const WBASE_NOTIFY* notify) override;
  HRESULT UnregisterRawApplication(uint32_t rawAppId) override;
  WNET_NETWORK::WNET_EVENT* GetRawAppEvent(uint32_t rawAppId) override;
  HRESULT FreeRawAppEvent(uint32_t rawAppId, WNET_NETWORK::WNET_EVENT* event) override;
  HRESULT SetSessionOption(uint16_t sessionId, uint32_t option, const void* value, uint32_t len) override;
  HRESULT GetSessionOption(uint16_t sessionId, uint32_t option, void* value, uint32_t* len) override;
  HRESULT SetPreferAddr(uint32_t ip) override;
  uint16_t CreateSessionOnListen(const char* addrLink, uint16_t sessionType, uint16_t dstAppId,
                                 const WBASE_NOTIFY* notify, uint32_t udpListenId) override;
  uint16_t CreateSessionEx(const char* addrLink, uint16_t sessionType, uint16_t dstAppId, const WBASE_NOTIFY* notify,
                           uint32_t udpListenId, int32_t shareTcp) override;
  uint32_t SelectAddrList(const char* addrLink, uint16_t addrTypeMask, uint32_t reserved1, uint32_t reserved2,
                          SESSION_ADDR_ITEM** items) override;
  HRESULT FreeBuffer(void* buffer) override;
  HRESULT InitPacedCtr(int32_t pacedCtr, uint32_t bitrate) override;
  uint16_t GetNetType() override;
  uint32_t RegisterNetTypeNotify(uintptr_t key, const WBASE_NOTIFY* notify) override;
  uint32_t UnregisterNetTypeNotify(uintptr_t key) override;
  HRESULT StopNetTypeUpdate() override;

  // INetworkMsgCallback: socket events from the working threads.
  void OnUdpRecvComplete(uint32_t sock, WNET_NETWORK::WNET_EVENT* event, bool* release) override;
  void OnTcpEvent(uint32_t sock, WNET_NETWORK::WNET_EVENT* event, bool* release) override;
  void OnTcpEventsDrained(uint32_t sock) override;

  // The manager thread.
  uint32_t ThreadProcEx() override;

  // For inspection by tests.
  uint32_t SessionCount();
  size_t AcceptItemCount();
  // Records waiting on the session's event queue (0 when it has none).
  uint32_t QueuedEventCount(uint16_t sessionId);
  // True while the session's socket is not read because its queue is full.
  bool IsReadPaused(uint16_t sessionId);
  size_t ClosingCount();
  // Accepted TCP connections whose first bytes are held until a request is whole.
  size_t HeldFirstBytesCount();
  bool IsIdTaken(uint16_t id);
  CGlobalConfig* Context() { return &config_; }

  // Times of the manager thread (ms); tests shrink them.
  struct Times {
    uint32_t acceptItemTimeout = 15000;
    uint32_t acceptSweepInterval = 15000;
    uint32_t listenRetryInterval = 10000;
    uint32_t closingLinger = 15000;
    uint32_t netTypePollInterval = 5000;
    // Longest wait of Stop for creations and acceptances under way.
    uint32_t creationDrainLimit = 5000;
  };
  // Tests change them while the manager's threads run.
  void SetTimes(const Times& times);
  Times GetTimes();

  // Most UDP session requests waiting for their first packet at once; a
  // request beyond it is refused, so that a flood of requests from many
  // addresses or ids cannot take every session id.
  static constexpr uint32_t kDefaultAcceptItemLimit = 1024;
  void SetAcceptItemLimit(uint32_t limit) { acceptItemLimit_.store(limit, std::memory_order_relaxed); }

 private:
  struct UdpAcceptItem {
    uint16_t localId = 0;
    uint32_t sock = 0;
    uint32_t remoteIp = 0;
    uint16_t remotePort = 0;
    uint32_t localIp = 0;
    uint16_t localPort = 0;
    uint32_t lastRequest = 0;
    uint16_t peerId = 0;
    uint16_t appId = 0;
    uint8_t version = 0;
    uint8_t sessionType = 0;
    uint8_t securityType = 0;
    WBASE_NOTIFY notify{};
  };

  class KcpFlushThread : public WBASELIB::WThread {
   public:
    explicit KcpFlushThread(CWSessionManager* owner) : owner_(owner) {}
    ~KcpFlushThread() override { StopThread(); }
    uint32_t ThreadProcEx() override;
    WBASE_NOTIFY notify{};

   private:
    CWSessionManager* owner_;
  };

  class NetTypeUpdate : public WBASELIB::WThread {
   public:
    explicit NetTypeUpdate(CWSessionManager* owner) : owner_(owner) {}
    ~NetTypeUpdate() override { StopThread(); }
    bool Begin(IWNetwork* network, const char* addrLink, const WBASE_NOTIFY& notify);
    uint32_t ThreadProcEx() override;
    std::atomic<bool> running{false};

   private:
    CWSessionManager* owner_;
    IWNetwork* network_ = nullptr;
    char link_[1024] = {0};
    uint32_t serverIp_ = 0;
    uint16_t serverPort_ = 0;
    WBASE_NOTIFY notify_{};
  };

  uint16_t AllocSessionId();
  void FreeSessionId(uint16_t id);
  // A session object from the pool with the id stored (id allocated when
  // id is 0); null on failure (the id is freed again when allocated here).
  CWSession* TakeSession(uint16_t id, bool allocateId);
  void FreeSession(CWSession* session);
  CSessionEventQueue* TakeQueue();
  void FreeQueue(CSessionEventQueue* queue);
  void DrainQueue(CSessionEventQueue* queue);
  // Initialises a taken session with its queue and notifications; false on failure.
  bool InitSession(CWSession* session, CSessionEventQueue* queue, uint16_t* udpIndex);
  // Inserts an initialised session into both tables.
  void InsertSession(CWSession* session, CSessionEventQueue* queue, uint16_t udpIndex);
  // Undoes InsertSession for a session whose start failed.
  void RemoveSession(uint16_t id);
  void AppendClosing(CWSession* session);
  void FreeClosing(bool all);
  // Frees every session and event queue still in the tables.
  void ReleaseTables();
  // Waits (at most creationDrainLimit) until no creation or acceptance is
  // under way; false when some are still running.
  bool WaitCreations();

  // Marks a session creation or acceptance in progress so Stop can wait for
  // it; open() is false once Stop has begun, and then nothing may be taken.
  class CreationGate {
   public:
    explicit CreationGate(CWSessionManager* owner) : owner_(owner) {
      ++owner_->creating_;
      open_ = !owner_->closingDown_.load();
    }
    ~CreationGate() { --owner_->creating_; }
    CreationGate(const CreationGate&) = delete;
    CreationGate& operator=(const CreationGate&) = delete;
    bool open() const { return open_; }

   private:
    CWSessionManager* owner_;
    bool open_ = false;
  };

  // The first packet of an accepted TCP connection (a session or reconnect
  // request) may come in pieces. Prepends the bytes held for the socket to the
  // event; true when the event now holds something to act on, false when its
  // bytes were kept to wait for the rest (or the connection was given up).
  bool AssembleFirstPacket(uint32_t sock, WNET_NETWORK::WNET_EVENT* event);
  void DropFirstPacket(uint32_t sock);
  // Closes the connections whose first bytes are held (at Stop).
  void CloseHeldConnections();
  // Sends the acknowledgements a session holds back on the calling working
  // thread's drain of a socket (see OnTcpEventsDrained).
  void FlushHeldAcks();
  void OnSessionRequest(uint32_t sock, WNET_NETWORK::WNET_EVENT* event, bool tcp);
  void CompleteUdpAccept(uint32_t sock, WNET_NETWORK::WNET_EVENT* event, uint16_t dstId, bool* release);
  void CheckUdpAcceptItems();
  void CloseSessionOtherSocket(uint32_t sock, bool tcp);
  void OnSessionTimer(uint32_t timerId, uint16_t sessionId);
  void OnNetType(uint16_t type);
  void KcpFlushOne(uint16_t sessionId);
  // False when no session runs KCP.
  bool KcpFlushAll();
  void DropLogger();
  void OfferUdpOrDrop(uint32_t sock, WNET_NETWORK::WNET_EVENT* event, bool* release);

  CGlobalConfig config_;
  CWorkingThreadManager workers_;
  WNET_NETWORK::CAppManager apps_;
  CRawAppManager rawApps_;
  CListenManager listens_;

  WBASELIB::WRWLock tableLock_;
  std::unordered_map<uint16_t, CWSession*> sessions_;
  WBASELIB::WLock queueLock_;
  std::unordered_map<uint16_t, CSessionEventQueue*> queues_;
  WBASELIB::WLock acceptLock_;
  std::map<uint16_t, UdpAcceptItem> acceptItems_;
  uint32_t acceptRefusals_ = 0;  // requests refused for the limit (under acceptLock_)
  // Leading bytes of accepted TCP connections whose first packet is not whole
  // yet, by socket id (a request is at most 25 bytes).
  struct HeldFirstBytes {
    uint8_t bytes[32];
    uint32_t len;
  };
  WBASELIB::WLock firstPacketLock_;
  std::unordered_map<uint32_t, HeldFirstBytes> firstPackets_;
  WBASELIB::WLock closingLock_;
  std::list<std::pair<CWSession*, uint32_t>> closing_;
  WBASELIB::WElementAllocator<CWSession> sessionPool_{100};
  WBASELIB::WElementAllocator<CSessionEventQueue> queuePool_{100};
  WBASELIB::WLock queueBuiltLock_;
  std::unordered_set<CSessionEventQueue*> builtQueues_;
  WBASELIB::WLock idLock_;
  uint8_t idMap_[65535] = {0};
  uint32_t cursor_ = 0;

  KcpFlushThread kcpThread_{this};
  NetTypeUpdate netThread_{this};
  WBASELIB::WLock listenerLock_;
  std::map<uintptr_t, WBASE_NOTIFY> netListeners_;
  uint16_t netType_ = 0;
  std::atomic<uint16_t> pollingEnabled_{1};

  WBASE_NOTIFY listenUdpNotify_{};
  WBASE_NOTIFY listenTcpNotify_{};
  std::atomic<bool> started_{false};
  // Set when Stop begins: creations and acceptances after it are refused.
  std::atomic<bool> closingDown_{false};
  // Creations and acceptances between taking a session and publishing it.
  std::atomic<int> creating_{0};
  WBASELIB::WLock netThreadLock_;
  uint64_t loggerId_ = 0;
  WBASELIB::WLock timesLock_;
  Times times_;
  std::atomic<uint32_t> acceptItemLimit_{kDefaultAcceptItemLimit};
};

#pragma once
// One end of one numbered session: set-up (connecting or accepting side),
// keep-alive, the data path with its acknowledgement buffer and flow control,
// disconnection and reconnection, and the events told to the owner.
#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "framework/memoryallocator.h"
#include "framework/timermanager.h"
#include "framework/wlock.h"
#include "framework/wnotify.h"
#include "framework/wtypes.h"
#include "sessionmanager/msgwriter.h"
#include "sessionmanager/serverselector.h"
#include "sessionmanager/sessionconnector.h"
#include "sessionmanager/sessionreconnector.h"
#include "sessionmanager/sessionevent.h"
#include "sessionmanager/sessionmanager.h"
#include "sessionmanager/tcppacketreader.h"
#include "wnetwork/wnetwork.h"

namespace WNET_NETWORK {
struct ISessionSecurity;
class CKcp;
class CSessionConnector;
class CSessionReconnector;
}  // namespace WNET_NETWORK

// Session states.
inline constexpr uint32_t SESSION_STATE_CONNECTING = 0;
inline constexpr uint32_t SESSION_STATE_CONNECTED = 1;
inline constexpr uint32_t SESSION_STATE_WAIT_PEER = 2;     // accepting side, link lost
inline constexpr uint32_t SESSION_STATE_RECONNECTING = 3;  // connecting side, link lost
inline constexpr uint32_t SESSION_STATE_CLOSED = 4;

// Link types (address types of the server item in use).
inline constexpr uint16_t SESSION_LINK_TCP = 1;
inline constexpr uint16_t SESSION_LINK_UDP = 2;
inline constexpr uint16_t SESSION_LINK_KCP = 8;

// Default send window of reliable sessions.
inline constexpr uint32_t SESSION_DEFAULT_SEND_WINDOW = 524288;

// The session's times in milliseconds. The defaults are the protocol's; tests
// shrink them process-wide (SetSessionTimes) to exercise the long waits.
struct SessionTimes {
  uint32_t checkPeriod = 5000;          // check timer
  uint32_t heartbeatPeriod = 5000;      // heartbeat timer
  uint32_t fastHeartbeatPeriod = 500;   // heartbeat timer while the peer is silent
  uint32_t heartbeatAnswerWait = 1000;  // heartbeat-timeout timer (one-shot)
  uint32_t heartbeatTimeout = 15000;    // silence that disconnects
  uint32_t minSessionTimeout = 15000;   // floor of the session timeout
  uint32_t defaultSessionTimeout = 60000;
  uint32_t minReconnectTimeout = 10000;
  uint32_t ackInterval = 2000;       // a lone received packet is acknowledged after this
  uint32_t ackTimeoutExtra = 30000;  // session timeout + this without acknowledgement disconnects
  uint32_t blockedLogInterval = 60001;
  uint32_t statisticsWindow = 5000;
};
SessionTimes GetSessionTimes();
void SetSessionTimes(const SessionTimes& times);

class CWSession : public WNET_NETWORK::IConnectorNotify,
                  public WNET_NETWORK::IReconnectorNotify,
                  public WNET_NETWORK::ITcpPacketCallback {
 public:
  // Acknowledgements held back while TCP reads are cut into packets: the
  // same packets in the same order, sent together in one system call.
  static constexpr uint32_t kAckBatchMax = 64;
  struct AckBatch {
    const CWSession* session = nullptr;
    uint32_t sock = 0;
    uint32_t len = 0;
    int32_t covered = 0;          // received packets the batched acknowledgements cover
    uint32_t ackTimeBefore = 0;   // the last acknowledgement time before the batch
    uint32_t heldBytes = 0;       // bytes of the reads cut since the batch was last sent
    uint8_t bytes[kAckBatchMax * WNET_NETWORK::kSessionDataAckLen];
  };
  // Bytes of reads after which held acknowledgements leave even while more
  // reads wait: well below a sender's window, so that it never stalls on
  // acknowledgements held here.
  static constexpr uint32_t kAckHoldBytes = 65536;

  CWSession();
  virtual ~CWSession();
  CWSession(const CWSession&) = delete;
  CWSession& operator=(const CWSession&) = delete;

  // Identity given by the manager before Init (kept across Reset).
  void SetSessionId(uint16_t id) { sessionId_ = id; }
  uint16_t GetSessionId() const { return sessionId_; }

  // Stores the manager's context, the event queue and the notify records for
  // the session's sockets and timers (the timer record's param names the
  // session); creates the three timers. False without context or queue.
  bool Init(CGlobalConfig* context, CSessionEventQueue* eventQueue, const WBASE_NOTIFY* udpSockNotify,
            const WBASE_NOTIFY* tcpSockNotify, const KvTimerNotify* timerNotify);
  void SetKcpNotify(const WBASE_NOTIFY* notify);

  // Connecting side: starts the connector over the address link.
  bool Connect(const char* addrLink, uint8_t sessionType, uint16_t appId, const WBASE_NOTIFY* notify,
               uint32_t udpListenSock, uint8_t shareTcp);
  // Accepting side: the peer's request was accepted on sock.
  bool Accept(uint16_t peerId, uint8_t version, uint8_t sessionType, uint8_t securityType, const WBASE_NOTIFY* notify,
              bool tcp, uint32_t sock, uint32_t localIp, uint16_t localPort, uint32_t remoteIp, uint16_t remotePort,
              uint16_t appId);
  // True when the session closed at once; false while a reliable session
  // waits for its data to be acknowledged (closing).
  bool Close();

  HRESULT SendData(const uint8_t* data, uint32_t len);
  HRESULT GetSessionInfo(SESSION_INFO* info);
  HRESULT SetSessionNotify(const WBASE_NOTIFY* notify);
  void SetSessionParam(uint64_t param1, uint64_t param2);
  void GetSessionParam(uint64_t* param1, uint64_t* param2);
  void SetSessionTimeout(uint32_t ms);
  HRESULT SetSessionOption(uint32_t option, const void* value, uint32_t len);
  HRESULT GetSessionOption(uint32_t option, void* value, uint32_t* len);
  // Posts an event without data; true while closing.
  bool PostEvent(uint32_t eventId);

  // A timer of this session fired; false when the session is finished.
  bool OnTimer(uint32_t timerId);

  // Network events routed by the manager. *freeRecord starts true; it becomes
  // false when the session (a data event or a connector) keeps the record.
  void OnUdpPacket(uint32_t sock, WNET_EVENT* record, bool* freeRecord);
  // holdAcks: the caller hands over more reads of the socket that are
  // already queued and calls FlushHeldAcks after the last one, so that the
  // acknowledgements of all of them may leave together.
  void OnTcpRecvComplete(uint32_t sock, WNET_EVENT* record, bool* freeRecord, bool holdAcks = false);
  // Sends the acknowledgements held back over several reads.
  void FlushHeldAcks();
  void OnTcpSendComplete(uint32_t sock);
  void OnUdpSockClosed(uint32_t sock);
  void OnTcpSockClosed(uint32_t sock);

  // Runs the KCP update when due; false when the session has no KCP state.
  bool KcpUpdate();
  // Tells the KCP flush thread that this session runs KCP.
  void WakeKcpFlush();
  void Reset();

  // Connector and reconnector callbacks.
  void OnConnected(const WNET_NETWORK::ServerAddrEntry& item, WNET_NETWORK::ISessionSecurity* security,
                   uint8_t version, uint8_t securityType, uint16_t peerId, uint32_t sock, uint32_t localIp,
                   uint16_t localPort) override;
  void OnConnectFailed() override;
  void OnReconnected(const WNET_NETWORK::ServerAddrEntry& item, WNET_NETWORK::ISessionSecurity* security,
                     uint8_t securityType, uint16_t peerLastRecvSeq, uint32_t sock, uint32_t localIp,
                     uint16_t localPort) override;
  void OnReconnectFailed() override;

  // ITcpPacketCallback
  bool OnTcpPacket(uint16_t dstSessionId, WNET_EVENT* event, IWBuffer* packet, uint16_t ownSessionId) override;

  uint32_t GetState() const { return state_; }
  bool IsClosing() const { return closing_; }
  bool IsAccepting() const { return accepting_; }
  uint32_t GetSocket() const { return sock_; }
  bool IsTcp();
  uint32_t GetUdpListenSock() const { return udpListenSock_; }
  uint16_t GetPeerId();
  uint8_t GetSessionType() const { return sessionType_; }
  uint8_t GetSecurityType();
  uint8_t GetVersion() const { return version_; }
  uint32_t GetSessionTimeout() const { return sessionTimeout_; }
  uint32_t GetReconnectTimeout() const { return reconnectTimeout_; }
  bool HasKcp();
  // Acknowledgement buffer (reliable TCP sessions): packets and bytes held.
  uint32_t AckBufferCount();
  int32_t AckBufferBytes();
  uint16_t GetSendSequence();

  // Time comparisons on the 32-bit millisecond clock.
  static uint32_t Elapsed(uint32_t now, uint32_t since) { return now - since; }

 private:
  // Lets the session fuzzer put a session into the connecting state without
  // a connector thread; nothing else uses it.
  friend struct CWSessionTestAccess;

  // Lifecycle: set-up, states, keep-alive, closing, events to the owner.
  // The current link, read whole under its lock, so that one packet never
  // mixes the addresses, socket or key of two links.
  struct LinkView;
  LinkView GetLink();
  static constexpr uint32_t StateBit(uint32_t state) { return 1u << state; }
  static constexpr uint32_t kAnyState = 0x1F;

  // Enters state 1; false (nothing changed) unless the state was one of
  // fromStates.
  bool OnEstablished(uint32_t fromStates);
  // Changes the state when the current one is in fromStates; the check, the
  // change and the timers it starts or stops are one step.
  bool SetState(uint32_t state, uint32_t fromStates = kAnyState);
  void RecomputeReconnectTimeout();
  bool CheckSessionTimeout();
  void OnSessionClosed();
  void SendBye();
  void CloseSessionSocket();
  void OnPeerAlive();
  void OnHeartbeatTimer();
  void OnHeartbeatTimeout();
  void WriteSessionHeartbeat();
  void WriteSessionHeartbeatAck();
  void OnByeReceived();
  void OnHeartbeat();
  void OnControlPacket(uint8_t type);
  void BindLink(const WNET_NETWORK::ServerAddrEntry& item, uint32_t sock, uint32_t localIp, uint16_t localPort);
  SESSION_EVENT2* AllocEvent();
  bool PushEvent(SESSION_EVENT2* event);
  void NotifySessionEvent(uint32_t eventId);
  void StopThreads(bool wait);
  void DeleteFinishedThreads();
  void KillTimers();
  // Kills and gives back the three timers (destructor and Reset).
  void ReleaseTimers();
  // Stops and deletes the connector and reconnector under their lock.
  void DeleteLinkThreads();

  // Data path: sending, acknowledgements, receiving, reconnection, KCP.
  bool IsBlocked();
  HRESULT SendSessionData(const uint8_t* data, uint32_t len);
  void SendDataAck();
  void FlushAckBatch(AckBatch* batch);
  // Puts one acknowledgement into a batch and counts the packets it covers
  // as acknowledged (given back if the batch cannot be sent). Under
  // ackSendLock_.
  void AppendAck(AckBatch* batch, const LinkView& link, uint16_t seq, int32_t covered, uint32_t now);
  void OnDataAck(uint16_t ackSeq);
  void ReleaseAcked(uint16_t ackSeq);
  void AfterAck();
  void ResendFailed();
  void CheckSendReady();
  void ProcessUdpData(uint32_t sock, WNET_EVENT* record, bool* freeRecord);
  void ProcessTcpDataPacket(WNET_EVENT* event, IWBuffer* packet);
  bool PassesUdpChecks(const WNET_EVENT* record);
  bool AckInSentWindow(uint16_t ack);
  void OnDisconnect();
  void OnReconnectRequest(uint32_t sock, WNET_EVENT* record, bool tcp);
  void AdoptSocket(uint32_t sock, WNET_EVENT* record, bool tcp);
  void ResumeSession();
  void ClearAckBuffer();
  void AckPush(IWBuffer* packet);
  IWBuffer* AckAt(uint32_t index);
  void AckPopFront();
  bool KcpSendMessage(const uint8_t* data, uint32_t len);
  void KcpSchedule(uint32_t now);
  void FreeKcp();
  static int KcpOutput(const char* data, int len, WNET_NETWORK::CKcp* kcp, void* user);

  IWNetwork* Network() const;
  WNET_NETWORK::CMsgWriter* Writer() const;

  // Identity and transport. The link's fields (peer id, security, version,
  // socket, TCP flag, addresses) change only under linkLock_.
  WBASELIB::WLock linkLock_;
  uint16_t sessionId_ = 0;
  uint16_t peerId_ = 0;
  uint16_t appId_ = 0;
  uint8_t sessionType_ = 0;
  uint8_t securityType_ = 0;
  WNET_NETWORK::ISessionSecurity* security_ = nullptr;
  std::atomic<uint8_t> version_{3};
  bool accepting_ = false;
  uint16_t linkType_ = SESSION_LINK_TCP;
  bool onTcp_ = false;
  std::atomic<uint32_t> sock_{0};
  uint32_t remoteIp_ = 0;
  uint16_t remotePort_ = 0;
  uint32_t localIp_ = 0;
  uint16_t localPort_ = 0;
  std::atomic<uint32_t> udpListenSock_{0};  // cleared by the manager when it closes
  uint8_t shareTcp_ = 0;
  std::vector<WNET_NETWORK::ServerAddrEntry> addrList_;
  WNET_NETWORK::ServerAddrEntry lastItem_{};
  // The connector and reconnector objects are made, stopped and deleted by
  // the owner's, the manager's and the receiving threads alike.
  WBASELIB::WLock threadsLock_;
  WNET_NETWORK::CSessionConnector* connector_ = nullptr;
  WNET_NETWORK::CSessionReconnector* reconnector_ = nullptr;
  WNET_NETWORK::CTcpPacketReader reader_;
  WNET_NETWORK::CKcp* kcp_ = nullptr;

  // Owner and notification.
  // The owner changes its notify record and values, and closes (dropping
  // the queue), on its own thread while events are posted from others.
  WBASELIB::WLock ownerLock_;
  WBASE_NOTIFY notify_{};
  std::atomic<CSessionEventQueue*> queue_{nullptr};
  uint64_t param1_ = 0;
  uint64_t param2_ = 0;
  WBASE_NOTIFY udpSockNotify_{};
  WBASE_NOTIFY tcpSockNotify_{};
  KvTimerNotify timerNotify_{};
  WBASE_NOTIFY kcpNotify_{};
  bool hasKcpNotify_ = false;
  CGlobalConfig* context_ = nullptr;

  // Timers, times and limits.
  WBASELIB::WLock stateLock_;  // state changes and the timers they drive
  std::atomic<uint32_t> state_{SESSION_STATE_CLOSED};
  std::atomic<uint32_t> sessionTimeout_{60000};
  uint32_t heartbeatTimeout_ = 15000;
  std::atomic<uint32_t> reconnectTimeout_{180000};
  std::shared_ptr<IKvTimer> checkTimer_;
  std::shared_ptr<IKvTimer> heartbeatTimer_;
  std::shared_ptr<IKvTimer> heartbeatTimeoutTimer_;
  std::atomic<bool> fastHeartbeat_{false};
  std::atomic<bool> heartbeatArmed_{false};
  std::atomic<uint32_t> lastHeard_{0};
  std::atomic<uint32_t> establishedTime_{0};
  std::atomic<uint32_t> disconnectTime_{0};
  std::atomic<bool> closing_{false};
  uint32_t closingTime_ = 0;
  std::atomic<bool> closedNotified_{true};
  std::atomic<bool> firstData_{false};
  std::atomic<uint32_t> recvPackets_{0};
  std::atomic<uint64_t> recvBytes_{0};
  std::atomic<uint32_t> sentPackets_{0};
  std::atomic<uint64_t> sentBytes_{0};
  uint32_t windowStart_ = 0;

  // Data path. Reliable TCP senders (new data, resends) and link changes
  // hold sendOrderLock_, so that packets reach the socket in sequence order
  // and never on a half-changed link; ackLock_ (taken after it) guards the
  // buffer and the counters only briefly, never around a system call, so
  // that acknowledgements are taken while a send is on its way.
  WBASELIB::WLock sendOrderLock_;
  // One acknowledgement at a time (the receiving thread and a sender may both
  // find one due).
  WBASELIB::WLock ackSendLock_;
  // Acknowledgements of reads cut so far that wait for the last queued read
  // (see OnTcpRecvComplete); under ackSendLock_.
  AckBatch heldAcks_;
  WBASELIB::WLock ackLock_;
  std::vector<IWBuffer*> ackRing_;  // circular; grows only when full
  uint32_t ackHead_ = 0;
  uint32_t ackCount_ = 0;
  int32_t ackBytes_ = 0;
  std::atomic<uint32_t> sendWindow_{SESSION_DEFAULT_SEND_WINDOW};
  uint16_t sendSeq_ = 0;
  int32_t unsent_ = 0;
  std::atomic<bool> sendBlocked_{false};
  std::atomic<bool> queueFull_{false};
  std::atomic<uint32_t> blockedCount_{0};  // owners may send from several threads
  std::atomic<uint32_t> blockedLogTime_{0};
  uint16_t lastRecvSeq_ = 0xFFFF;
  uint16_t peerAckSeq_ = 0;
  // Written under ackLock_; read without it to skip the acknowledgement
  // check when nothing was received.
  std::atomic<int32_t> unackedRecv_{0};
  uint32_t lastAckTime_ = 0;
  std::atomic<uint32_t> lastSendTime_{0};
  // UDP: the sequence field the peer's reliable data carries (it does not
  // advance on UDP), used to judge a datagram from a new address.
  bool haveUdpSeq_ = false;
  uint16_t lastUdpSeq_ = 0;

  WBASELIB::WLock kcpLock_;  // the engine, its times and the receive buffer
  uint32_t kcpNextUpdate_ = 0;
  uint32_t kcpLastUpdate_ = 0;
  uint8_t kcpRecvBuffer_[65536];
};

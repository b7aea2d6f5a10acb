#pragma once
// The socket layer's listener: up to 63 listening TCP sockets (listen ids 1 to
// 63), one accept thread for all of them, and a hand-over that gives an
// accepted connection to the listen socket's owner only once the peer has
// sent its first data. Idle connections (scanners, half-open peers) are
// closed after the accept time-out without the owner ever seeing them.
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "framework/wlock.h"
#include "framework/wnotify.h"
#include "framework/wthread.h"
#include "wnetwork/netevent.h"
#include "wnetwork/tcpmanager.h"
#include "wnetwork/tcpsock.h"

namespace WNET_NETWORK {

inline constexpr uint32_t WNET_MAX_LISTEN = 63;
// Option of listen sockets: ms an accepted connection may wait for its first data.
inline constexpr uint32_t WNET_LISTEN_OPT_ACCEPT_TIMEOUT = 0x2006;
inline constexpr uint32_t WNET_LISTEN_DEFAULT_ACCEPT_TIMEOUT = 15000;
inline constexpr uint32_t WNET_LISTEN_EVENT_CAPACITY = 1000;
inline constexpr int WNET_LISTEN_BACKLOG = 128;
// Thread message through which accepting sockets report to the accept thread.
inline constexpr uint32_t WNET_ACCEPT_THREAD_MSG = 200;

class IListenManager {
 public:
  virtual ~IListenManager() = default;
  // Ids outside 1-63 and free entries answer 1 (or null).
  virtual uint32_t SetNotify(uint32_t listenId, const WBASE_NOTIFY* notify) = 0;
  virtual WNET_EVENT* PopupMsg(uint32_t listenId) = 0;
  // Only WNET_LISTEN_OPT_ACCEPT_TIMEOUT, with a length of exactly 4.
  virtual uint32_t GetSockOpt(uint32_t listenId, uint32_t option, void* value, uint32_t* len) = 0;
  virtual uint32_t SetSockOpt(uint32_t listenId, uint32_t option, void* value, uint32_t* len) = 0;
  virtual uint32_t RemoveListen(uint32_t listenId) = 0;
  // localIp network order (0 = any), port host order (not 0): the listen id, or 0.
  virtual uint32_t AddListen(uint32_t localIp, uint16_t port, const WBASE_NOTIFY* notify) = 0;
  virtual uint32_t Stop() = 0;
  // 0 when the thread started, 1 otherwise, 5 without a callback.
  virtual uint32_t Start(IListenCallback* callback) = 0;
};

class CListenManager : public WBASELIB::WThread, public IListenManager {
 public:
  CListenManager();
  ~CListenManager() override;

  uint32_t ThreadProcEx() override;
  void SignalStop() override;

  uint32_t SetNotify(uint32_t listenId, const WBASE_NOTIFY* notify) override;
  WNET_EVENT* PopupMsg(uint32_t listenId) override;
  uint32_t GetSockOpt(uint32_t listenId, uint32_t option, void* value, uint32_t* len) override;
  uint32_t SetSockOpt(uint32_t listenId, uint32_t option, void* value, uint32_t* len) override;
  uint32_t RemoveListen(uint32_t listenId) override;
  uint32_t AddListen(uint32_t localIp, uint16_t port, const WBASE_NOTIFY* notify) override;
  uint32_t Stop() override;
  uint32_t Start(IListenCallback* callback) override;

  // Connections accepted but not yet handed over (for diagnostics and tests).
  size_t AcceptingCount();

 private:
  struct ListenEntry {
    int32_t fd = -1;  // -1 marks a free entry
    WBASE_NOTIFY notify{};
    uint32_t localIP = 0;
    uint16_t port = 0;
    uint32_t acceptTimeout = WNET_LISTEN_DEFAULT_ACCEPT_TIMEOUT;
    uint8_t notifyOk = 1;
    uint32_t lastAccept = 0;
    WBASELIB::SimpleMsgQueue<WNET_EVENT> events{WNET_LISTEN_EVENT_CAPACITY};
  };

  struct HandedRecord {
    uint32_t sockId;
    bool notifyOk;          // the 4102 notification succeeded
    uint32_t handTime;
    uint32_t failTime;      // time of the failed notification, 0 when none
    bool closed;
    bool closeNotifyOk;
    uint32_t listenId;
  };

  // Ends the thread's wait: a message was posted, the listen set changed or
  // a stop came.
  void Wake();
  // Posts a message to the thread and wakes it (the accepted sockets'
  // notification).
  static bool PostAndWake(uint32_t msgId, uint32_t event, uint64_t param, uint64_t reserved, void* self);
  // How long the thread may sleep: until the next time-out check while
  // accepted connections are pending, else until a descriptor is ready.
  int WaitMs(uint32_t now, uint32_t lastCheck);

  // Accepts every waiting connection of the entry; true after an accept error.
  bool AcceptAll(uint32_t index);
  void ReportListenError(uint32_t index);
  void DrainMessages();
  void OnAcceptedData(uint32_t sockId);
  void OnAcceptedClosed(uint32_t sockId);
  void CheckAcceptTimeout();
  void DropOldHandedRecords(uint32_t now);
  // entriesLock_ held.
  void CloseListen(uint32_t index);
  ListenEntry* UsedEntry(uint32_t listenId);

  IListenCallback* callback_ = nullptr;
  WBASELIB::WLock acceptLock_;   // acceptItems_ and handedItems_
  WBASELIB::WLock entriesLock_;  // entries_; always taken before acceptLock_
  std::vector<std::unique_ptr<ListenEntry>> entries_;
  uint32_t minAcceptTimeout_ = WNET_LISTEN_DEFAULT_ACCEPT_TIMEOUT;
  std::map<uint32_t, AcceptedSockRecord> acceptItems_;
  std::map<uint32_t, HandedRecord> handedItems_;
  bool started_ = false;
  int wakeFd_ = -1;
};

}  // namespace WNET_NETWORK

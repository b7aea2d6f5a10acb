#pragma once
// Raw applications: non-session protocols that share the session layer's
// sockets, recognised by a registered byte prefix.
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <vector>

#include "framework/wlock.h"
#include "sessionmanager/sessionmanager.h"
#include "sessionmanager/workingthread.h"

inline constexpr uint32_t RAW_APP_FIRST_ID = 0x10000;
inline constexpr uint32_t RAW_APP_MAX_PREFIX = 32;
inline constexpr uint32_t RAW_APP_QUEUE_LIMIT = 5000;
inline constexpr uint32_t RAW_APP_RESUME_LEVEL = 2499;

class RawApplication : public INetworkMsgCallback {
 public:
  RawApplication(const RAW_APP_DESC& desc, const WBASE_NOTIFY& notify, IWNetwork* network);
  ~RawApplication() override;

  // Starts the own working thread (TCP flag only).
  bool Start(WBASELIB::WElementAllocator<WBASE_MSG>* pool);
  bool Matches(const uint8_t* data, uint32_t len) const;

  void OnUdpRecvComplete(uint32_t sock, WNET_NETWORK::WNET_EVENT* event, bool* release) override;
  void OnTcpEvent(uint32_t sock, WNET_NETWORK::WNET_EVENT* event, bool* release) override;

  // A TCP socket is handed over to this application; its events are queued
  // in their order on the socket from the given one on.
  void BeginTcpSock(uint32_t sock, uint64_t firstNumber);
  WNET_NETWORK::WNET_EVENT* PopEvent();
  void GetTcpNotify(WBASE_NOTIFY* notify) { thread_.GetTcpNotify(notify); }

  uint32_t id = 0;
  bool tcp() const { return desc_.tcp != 0; }
  bool udp() const { return desc_.udp != 0; }
  uint32_t Count() {
    WBASELIB::WAutoLock guard(&lock_);
    return count_;
  }
  bool IsPaused() {
    WBASELIB::WAutoLock guard(&lock_);
    return paused_;
  }

 private:
  // What one notification carries: the event's kind and socket.
  struct Told {
    uint32_t eventId = 0;
    uint32_t sockId = 0;
  };
  void Tell(const Told& told);
  void AppendTcpLocked(WNET_NETWORK::WNET_EVENT* event);

  struct TcpOrder {
    uint64_t next = 0;
    std::vector<WNET_NETWORK::WNET_EVENT*> held;
  };

  WBASELIB::WLock lock_;
  RAW_APP_DESC desc_;
  WBASE_NOTIFY notify_;
  IWNetwork* network_;
  std::deque<WNET_NETWORK::WNET_EVENT*> events_;
  std::map<uint32_t, TcpOrder> tcpOrder_;
  uint32_t count_ = 0;
  bool paused_ = false;
  CWorkingThread thread_;
};

class CRawAppManager {
 public:
  CRawAppManager() = default;
  ~CRawAppManager() { Clear(); }
  CRawAppManager(const CRawAppManager&) = delete;
  CRawAppManager& operator=(const CRawAppManager&) = delete;

  bool Start(IWNetwork* network, WBASELIB::WElementAllocator<WBASE_MSG>* pool);
  void Clear();

  uint32_t RegisterRawApplication(const RAW_APP_DESC* desc, const WBASE_NOTIFY* notify);
  HRESULT UnregisterRawApplication(uint32_t id);
  WNET_NETWORK::WNET_EVENT* GetRawAppEvent(uint32_t id);
  HRESULT FreeRawAppEvent(uint32_t id, WNET_NETWORK::WNET_EVENT* event);

  // True when an application took the record (*release then tells whether
  // the caller still frees it).
  bool OfferUdp(uint32_t sock, WNET_NETWORK::WNET_EVENT* event, bool* release);
  bool OfferTcp(uint32_t sock, WNET_NETWORK::WNET_EVENT* event, bool* release);

 private:
  WBASELIB::WLock lock_;
  std::map<uint32_t, std::unique_ptr<RawApplication>> apps_;
  IWNetwork* network_ = nullptr;
  WBASELIB::WElementAllocator<WBASE_MSG>* pool_ = nullptr;
  uint32_t udpCount_ = 0;
  uint32_t tcpCount_ = 0;
  uint32_t nextId_ = RAW_APP_FIRST_ID;
};

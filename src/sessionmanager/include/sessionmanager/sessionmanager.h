#pragma once
// The session manager's two interfaces, the session options and information
// record, and the session layer's shared context handed to every session,
// connector and reconnector.
#include <cstdint>

#include "framework/componentids.h"
#include "framework/frameunknown.h"
#include "framework/welementallocator.h"
#include "framework/wnotify.h"
#include "framework/wthread.h"
#include "framework/wtypes.h"
#include "sessionmanager/sessionevent.h"

struct IWNetwork;
struct ITimerAllocator;
struct IKvTimerManager;
struct IMemoryAllocator;
struct IConfigCenter;
namespace WNET_NETWORK {
class CMsgWriter;
class CServerSelector;
}

// Session options (value: 32-bit integer, length 4).
inline constexpr uint32_t SESSION_OPT_SNDBUF = 4096;          // socket option 8199
inline constexpr uint32_t SESSION_OPT_SENDQUEUE_LIMIT = 4097;  // socket option 8192
inline constexpr uint32_t SESSION_OPT_SEND_WINDOW = 4098;      // kept on the session
inline constexpr uint32_t SESSION_OPT_RCVBUF = 4101;          // socket option 8200
inline constexpr uint32_t SESSION_OPT_RECVBUF_SIZE = 4102;     // socket option 8193
inline constexpr uint32_t SESSION_OPT_TIMEOUT = 4112;          // as SetSessionTimeout

// Filled by GetSessionInfo. Addresses network order, ports host order.
struct SESSION_INFO {
  uint32_t sessionType;
  uint32_t tcp;
  uint32_t localIp;
  uint32_t localPort;
  uint32_t remoteIp;
  uint32_t remotePort;
  uint32_t state;
};

// Description of a raw application: datagrams and first data of accepted
// TCP connections that are no session packets and start with the prefix
// go to it. exact 1 compares bytes, 0 compares text ignoring letter case.
struct RAW_APP_DESC {
  uint8_t prefix[32];
  uint32_t prefixLen;
  uint8_t exact;
  uint8_t tcp;
  uint8_t udp;
};

// One entry of the array SelectAddrList hands out (freed with FreeBuffer).
struct SESSION_ADDR_ITEM {
  uint32_t ip;
  uint16_t port;
  uint16_t addrType;
};

struct ISessionManager : public IUnknown {
  virtual HRESULT Start(IComponentFactory* factory, int32_t runserver) = 0;
  virtual HRESULT Stop() = 0;
  virtual uint32_t StartUdpListen(uint32_t ip, uint16_t port) = 0;
  virtual HRESULT StopUdpListen(uint32_t listenId) = 0;
  virtual uint32_t StartTcpListen(uint32_t ip, uint16_t port) = 0;
  virtual HRESULT StopTcpListen(uint32_t listenId) = 0;
  virtual HRESULT GetListenAddrLink(char* text, uint32_t* len, int32_t tcp, int32_t udp) = 0;
  virtual HRESULT RegisterApplication(uint16_t appId, const WBASE_NOTIFY* notify, uint8_t securityType) = 0;
  virtual HRESULT UnregisterApplication(uint16_t appId) = 0;
  virtual uint16_t CreateSession(const char* addrLink, uint16_t sessionType, uint16_t dstAppId,
                                 const WBASE_NOTIFY* notify) = 0;
  virtual HRESULT SendData(uint16_t sessionId, const uint8_t* data, uint32_t len) = 0;
  virtual HRESULT GetSessionInfo(uint16_t sessionId, SESSION_INFO* info) = 0;
  virtual HRESULT SetSessionNotify(uint16_t sessionId, const WBASE_NOTIFY* notify) = 0;
  virtual HRESULT SetSessionParam(uint16_t sessionId, uint64_t param1, uint64_t param2) = 0;
  virtual SESSION_EVENT2* GetSessionEvent(uint16_t sessionId) = 0;
  virtual HRESULT ReleaseSessionEvent(uint16_t sessionId, SESSION_EVENT2* event) = 0;
  virtual HRESULT SetSessionTimeout(uint16_t sessionId, uint32_t timeoutMs) = 0;
  virtual HRESULT CloseSession(uint16_t sessionId) = 0;
};

struct ISessionManager2 : public IUnknown {
  virtual HRESULT Start(IComponentFactory* factory, int32_t runserver) = 0;
  virtual HRESULT Stop() = 0;
  virtual uint32_t StartUdpListen(uint32_t ip, uint16_t port, uint32_t flag) = 0;
  virtual HRESULT StopUdpListen(uint32_t listenId) = 0;
  virtual uint32_t StartTcpListen(uint32_t ip, uint16_t port, uint32_t flag) = 0;
  virtual HRESULT StopTcpListen(uint32_t listenId) = 0;
  virtual HRESULT GetListenAddrLink(char* text, uint32_t* len, int32_t tcp, int32_t udp) = 0;
  virtual HRESULT RegisterApplication(uint16_t appId, const WBASE_NOTIFY* notify, uint8_t securityType) = 0;
  virtual HRESULT UnregisterApplication(uint16_t appId) = 0;
  virtual uint32_t RegisterRawApplication(const RAW_APP_DESC* desc, const WBASE_NOTIFY* notify) = 0;
  virtual HRESULT UnregisterRawApplication(uint32_t rawAppId) = 0;
  virtual WNET_NETWORK::WNET_EVENT* GetRawAppEvent(uint32_t rawAppId) = 0;
  virtual HRESULT FreeRawAppEvent(uint32_t rawAppId, WNET_NETWORK::WNET_EVENT* event) = 0;
  virtual uint16_t CreateSession(const char* addrLink, uint16_t sessionType, uint16_t dstAppId,
                                 const WBASE_NOTIFY* notify) = 0;
  virtual HRESULT SendData(uint16_t sessionId, const uint8_t* data, uint32_t len) = 0;
  virtual HRESULT GetSessionInfo(uint16_t sessionId, SESSION_INFO* info) = 0;
  virtual HRESULT SetSessionNotify(uint16_t sessionId, const WBASE_NOTIFY* notify) = 0;
  virtual HRESULT SetSessionParam(uint16_t sessionId, uint64_t param1, uint64_t param2) = 0;
  virtual SESSION_EVENT2* GetSessionEvent(uint16_t sessionId) = 0;
  virtual HRESULT ReleaseSessionEvent(uint16_t sessionId, SESSION_EVENT2* event) = 0;
  virtual HRESULT SetSessionTimeout(uint16_t sessionId, uint32_t timeoutMs) = 0;
  virtual HRESULT SetSessionOption(uint16_t sessionId, uint32_t option, const void* value, uint32_t len) = 0;
  virtual HRESULT GetSessionOption(uint16_t sessionId, uint32_t option, void* value, uint32_t* len) = 0;
  virtual HRESULT CloseSession(uint16_t sessionId) = 0;
  virtual HRESULT SetPreferAddr(uint32_t ip) = 0;
  virtual uint16_t CreateSessionOnListen(const char* addrLink, uint16_t sessionType, uint16_t dstAppId,
                                         const WBASE_NOTIFY* notify, uint32_t udpListenId) = 0;
  virtual uint16_t CreateSessionEx(const char* addrLink, uint16_t sessionType, uint16_t dstAppId,
                                   const WBASE_NOTIFY* notify, uint32_t udpListenId, int32_t shareTcp) = 0;
  virtual uint32_t SelectAddrList(const char* addrLink, uint16_t addrTypeMask, uint32_t reserved1,
                                  uint32_t reserved2, SESSION_ADDR_ITEM** items) = 0;
  virtual HRESULT FreeBuffer(void* buffer) = 0;
  virtual HRESULT InitPacedCtr(int32_t pacedCtr, uint32_t bitrate) = 0;
  virtual uint16_t GetNetType() = 0;
  virtual uint32_t RegisterNetTypeNotify(uintptr_t key, const WBASE_NOTIFY* notify) = 0;
  virtual uint32_t UnregisterNetTypeNotify(uintptr_t key) = 0;
  virtual HRESULT StopNetTypeUpdate() = 0;
};

// The session layer's shared context: the services every session,
// connector and reconnector works with, and the pools they draw from.
class CGlobalConfig {
 public:
  CGlobalConfig();
  ~CGlobalConfig();
  CGlobalConfig(const CGlobalConfig&) = delete;
  CGlobalConfig& operator=(const CGlobalConfig&) = delete;

  // Queries the services from the factory and prepares the packet writer
  // and the server selector. The first failing query's result, 0x80004003
  // for a null factory.
  HRESULT Init(IComponentFactory* factory, bool runserver);
  // Stops the selector, frees both pools and releases every service.
  void Release();

  // A zeroed event record from the pool (null when memory runs out).
  SESSION_EVENT2* AllocSessionEvent();
  // Releases what the record holds (buffer object or the socket layer's
  // record) and gives it back to the pool. Null is ignored.
  void FreeSessionEvent(SESSION_EVENT2* event);

  IWNetwork* network = nullptr;
  ITimerAllocator* timerAllocator = nullptr;
  IKvTimerManager* timerManager = nullptr;
  IMemoryAllocator* memoryAllocator = nullptr;
  IConfigCenter* configCenter = nullptr;
  WNET_NETWORK::CMsgWriter* msgWriter = nullptr;
  WNET_NETWORK::CServerSelector* serverSelector = nullptr;
  WBASELIB::WElementAllocator<SESSION_EVENT2> eventPool{100};
  WBASELIB::WElementAllocator<WBASE_MSG> msgPool{100};
  bool runserver = false;
};

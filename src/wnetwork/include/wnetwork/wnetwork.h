/*
 * The same socket operations are declared at three levels: as pure virtuals in IWNetwork, as free
 * WNET_ functions with matching parameters, and as overrides in CFWNetwork. Callers hold an
 * IWNetwork pointer, and the component stands between that pointer and the free functions. A new
 * or changed operation therefore has to be edited in all three lists. The compiler checks the
 * class against the interface through override, but it does not compare either of them with the
 * free functions.
 */
#pragma once
// The engine's one door to sockets: the IWNetwork interface, its component
// CFWNetwork ("WNetwork") and the layer functions it forwards to.
#include <cstdint>

#include "framework/componentids.h"
#include "framework/frameunknown.h"
#include "framework/wnotify.h"
#include "framework/wtypes.h"
#include "wnetwork/globalconfig.h"
#include "wnetwork/netevent.h"
#include "wnetwork/wnetdefine.h"

using WNET_NETWORK::WNET_EVENT;
using WNET_NETWORK::WNET_PROXY_SETTINGS;

// Ids: UDP sockets 1..max, listen sockets 1..63, TCP sockets from 256; the
// operations that take either route ids 1..255 to the listen sockets.
// IPv4 addresses are u32 in network order, ports u16 in host order.
struct IWNetwork : public IUnknown {
  // Virtual functions are called by their position in the table. Inserting, removing or reordering
  // entries breaks any caller built against the earlier order, so rebuild every user of the
  // interface after such a change.
  virtual uint32_t SetProxy(const WNET_PROXY_SETTINGS* settings) = 0;
  // host is text here, whereas ConnectTcpSock takes a numeric IPv4 address, so a name has to be
  // resolved before connecting.
  virtual uint32_t TestProxy(const WNET_PROXY_SETTINGS* settings, const char* host, uint16_t port) = 0;
  virtual uint32_t AddListen(uint32_t localIp, uint16_t port, const WBASE_NOTIFY* notify) = 0;
  virtual uint32_t RemoveListen(uint32_t listenId) = 0;
  virtual uint32_t ConnectTcpSock(uint32_t ip, uint16_t port, int32_t timeoutMs, const WBASE_NOTIFY* notify,
                                  uint64_t userData) = 0;
  // Notify and user data are given together at connect time but replaced by two separate calls, so
  // changing both is not one atomic step.
  virtual uint32_t SetTcpSockNotify(uint32_t id, const WBASE_NOTIFY* notify) = 0;
  virtual uint32_t PauseTcpRecv(uint32_t id, uint32_t pause) = 0;
  virtual uint32_t SetTcpSockUserData(uint32_t id, uint64_t value) = 0;
  virtual uint32_t SendTcp(uint32_t id, const uint8_t* data, uint32_t len) = 0;
  // Events are pool elements that can hold a buffer reference (see WNET_ReleaseEvent), so a popped
  // event is handed back through ReleaseTcpEvent and must not be deleted.
  virtual WNET_EVENT* PopTcpEvent(uint32_t id, uint32_t reserved) = 0;
  virtual uint32_t ReleaseTcpEvent(uint32_t id, WNET_EVENT* event) = 0;
  // len is a pointer even when setting, so the size has to sit in a variable whose address can be
  // passed.
  virtual uint32_t SetTcpSockOpt(uint32_t id, uint32_t type, void* value, uint32_t* len) = 0;
  virtual uint32_t GetTcpSockOpt(uint32_t id, uint32_t type, void* value, uint32_t* len) = 0;
  // By the id ranges above, 5 is routed to the listen sockets and 256 is the first TCP socket. UDP
  // sockets are numbered separately, so CloseUdpSock(5) concerns a different socket from
  // CloseTcpSock(5).
  virtual uint32_t CloseTcpSock(uint32_t id) = 0;
  virtual uint32_t CreateUdpSock(uint32_t localIp, uint16_t localPort, uint32_t ownSender, const WBASE_NOTIFY* notify,
                                 uint64_t userData) = 0;
  virtual uint32_t SetUdpSockNotify(uint32_t id, const WBASE_NOTIFY* notify) = 0;
  virtual uint32_t SetUdpSockUserData(uint32_t id, uint64_t value) = 0;
  virtual uint32_t JoinUdpGroup(uint32_t id, uint32_t group) = 0;
  virtual uint32_t LeaveUdpGroup(uint32_t id, uint32_t group) = 0;
  virtual uint32_t SendUdp(uint32_t id, const uint8_t* data, uint32_t len, uint32_t ip, uint16_t port) = 0;
  virtual WNET_EVENT* PopUdpEvent(uint32_t id, uint32_t reserved) = 0;
  virtual uint32_t ReleaseUdpEvent(uint32_t id, WNET_EVENT* event) = 0;
  virtual uint32_t SetUdpSockOpt(uint32_t id, uint32_t type, void* value, uint32_t* len) = 0;
  virtual uint32_t GetUdpSockOpt(uint32_t id, uint32_t type, void* value, uint32_t* len) = 0;
  virtual uint32_t CloseUdpSock(uint32_t id) = 0;
  // PacedSender counts a bitrate in bits per second: at 8000000, an elapsed 2000 µs allows 2000 *
  // 8000000 / 8000000 = 2000 bytes. There, pacing switched on with a bitrate of 0 does not mean
  // unlimited: the allowance stays 0, so once one datagram has been charged the next is refused.
  virtual uint32_t SetUdpPacing(uint32_t on, uint32_t bitrate) = 0;
  // Pings are named by address, not by a socket id. Cancelling takes the notify as well, while the
  // result is asked for by address alone.
  virtual uint32_t Ping(uint32_t ip, const WBASE_NOTIFY* notify) = 0;
  virtual uint32_t GetPingResult(uint32_t ip, int* minimum, int* maximum, int* average) = 0;
  virtual uint32_t CancelPing(uint32_t ip, const WBASE_NOTIFY* notify) = 0;
  virtual WNET_EVENT* AllocTcpEvent() = 0;
  virtual WNET_EVENT* AllocUdpEvent() = 0;
  virtual uint32_t GetProxy(WNET_PROXY_SETTINGS* settings) = 0;
  virtual uint32_t ForceSendTcp(uint32_t id, const uint8_t* data, uint32_t len) = 0;
  virtual uint32_t GetLocalAddress(uint32_t* ipOut, uint16_t* portOut, const uint32_t* ipIn,
                                   const uint16_t* portIn) = 0;
  // Each pointer receives four counters: sent packets, received packets,
  // sent bytes, received bytes.
  virtual uint32_t GetStatistics(uint32_t* tcp, uint32_t* udp) = 0;
};

namespace WNET_NETWORK {

// Names alone are enough for the pointers returned by the getters below; code that calls into
// these objects needs their full definitions.
class CPing;
class ITcpManager;
class IUdpManager;
class IListenManager;

// The codes use 0 for success, the opposite sense of CFWNetwork::Init, so compare the result with
// WNET_OK instead of using it as a truth value.
uint32_t WNET_Init(uint32_t tcp, uint32_t udp, uint32_t maxTcp, uint32_t maxUdp, const char* text);
uint32_t WNET_Release();

uint32_t WNET_SetProxy(const WNET_PROXY_SETTINGS* settings);
uint32_t WNET_TestProxy(const WNET_PROXY_SETTINGS* settings, const char* host, uint16_t port);
uint32_t WNET_AddListen(uint32_t localIp, uint16_t port, const WBASE_NOTIFY* notify);
uint32_t WNET_RemoveListen(uint32_t listenId);
uint32_t WNET_ConnectTcpSock(uint32_t ip, uint16_t port, int32_t timeoutMs, const WBASE_NOTIFY* notify,
                             uint64_t userData);
uint32_t WNET_SetTcpSockNotify(uint32_t id, const WBASE_NOTIFY* notify);
uint32_t WNET_PauseTcpRecv(uint32_t id, uint32_t pause);
uint32_t WNET_SetTcpSockUserData(uint32_t id, uint64_t value);
uint32_t WNET_SendTcp(uint32_t id, const uint8_t* data, uint32_t len);
WNET_EVENT* WNET_PopTcpEvent(uint32_t id, uint32_t reserved);
uint32_t WNET_ReleaseTcpEvent(uint32_t id, WNET_EVENT* event);
uint32_t WNET_SetTcpSockOpt(uint32_t id, uint32_t type, void* value, uint32_t* len);
uint32_t WNET_GetTcpSockOpt(uint32_t id, uint32_t type, void* value, uint32_t* len);
uint32_t WNET_CloseTcpSock(uint32_t id);
uint32_t WNET_CreateUdpSock(uint32_t localIp, uint16_t localPort, uint32_t ownSender, const WBASE_NOTIFY* notify,
                            uint64_t userData);
uint32_t WNET_SetUdpSockNotify(uint32_t id, const WBASE_NOTIFY* notify);
uint32_t WNET_SetUdpSockUserData(uint32_t id, uint64_t value);
uint32_t WNET_JoinUdpGroup(uint32_t id, uint32_t group);
uint32_t WNET_LeaveUdpGroup(uint32_t id, uint32_t group);
uint32_t WNET_SendUdp(uint32_t id, const uint8_t* data, uint32_t len, uint32_t ip, uint16_t port);
WNET_EVENT* WNET_PopUdpEvent(uint32_t id, uint32_t reserved);
uint32_t WNET_ReleaseUdpEvent(uint32_t id, WNET_EVENT* event);
uint32_t WNET_SetUdpSockOpt(uint32_t id, uint32_t type, void* value, uint32_t* len);
uint32_t WNET_GetUdpSockOpt(uint32_t id, uint32_t type, void* value, uint32_t* len);
uint32_t WNET_CloseUdpSock(uint32_t id);
uint32_t WNET_SetUdpPacing(uint32_t on, uint32_t bitrate);
uint32_t WNET_Ping(uint32_t ip, const WBASE_NOTIFY* notify);
uint32_t WNET_GetPingResult(uint32_t ip, int* minimum, int* maximum, int* average);
uint32_t WNET_CancelPing(uint32_t ip, const WBASE_NOTIFY* notify);
WNET_EVENT* WNET_AllocTcpEvent();
WNET_EVENT* WNET_AllocUdpEvent();
uint32_t WNET_GetProxy(WNET_PROXY_SETTINGS* settings);
uint32_t WNET_ForceSendTcp(uint32_t id, const uint8_t* data, uint32_t len);
uint32_t WNET_GetLocalAddress(uint32_t* ipOut, uint16_t* portOut, const uint32_t* ipIn, const uint16_t* portIn);
uint32_t WNET_GetStatistics(uint32_t* tcp, uint32_t* udp);

// The layer's objects, null while absent (diagnostics and tests).
ITcpManager* WNET_GetTcpManager();
// Test for null at each use, and do not keep the pointer across WNET_Release.
IUdpManager* WNET_GetUdpManager();
IListenManager* WNET_GetListenManager();
CPing* WNET_GetPing();

// Send statistics of WNET_SendUdp: a line is logged and the counts restart
// every this many successful sends.
inline constexpr uint32_t kSendStatisticsPeriod = 1000000;
// Because of that restart, the two numbers cover the current period and are not lifetime totals.
void WNET_GetSendStatistics(uint32_t* succeeded, uint32_t* failed);
// Counts the result of one UDP send (what WNET_SendUdp does after sending).
void WNET_CountUdpSend(uint32_t result);

class CFWNetwork : public IWNetwork, public FRAMEWORKSDK::CFrameUnknown {
 public:
  // Under COM aggregation outer is the controlling object that interface queries are delegated to,
  // while NonDelegatingQueryInterface answers for this component itself.
  CFWNetwork(IUnknown* outer, IComponentFactory* factory) : CFrameUnknown("WNetwork", outer, factory) {}
  ~CFWNetwork() override = default;

  // C++ does not let one base class implement the pure virtuals of a sibling base, so
  // CFrameUnknown cannot supply the IUnknown methods that IWNetwork inherits. They have to be
  // declared in this class, which is the macro's job.
  FRAMEWORK_DECLARE_IUNKNOWN

  HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override;

  // Starts the layer; true when it started. text is not used.
  bool Init(uint32_t tcp, uint32_t udp, uint32_t maxTcp, uint32_t maxUdp, const char* text);
  // Stops the layer (named apart from IUnknown::Release).
  void ReleaseNetwork();

  uint32_t SetProxy(const WNET_PROXY_SETTINGS* settings) override;
  uint32_t TestProxy(const WNET_PROXY_SETTINGS* settings, const char* host, uint16_t port) override;
  uint32_t AddListen(uint32_t localIp, uint16_t port, const WBASE_NOTIFY* notify) override;
  uint32_t RemoveListen(uint32_t listenId) override;
  uint32_t ConnectTcpSock(uint32_t ip, uint16_t port, int32_t timeoutMs, const WBASE_NOTIFY* notify,
                          uint64_t userData) override;
  uint32_t SetTcpSockNotify(uint32_t id, const WBASE_NOTIFY* notify) override;
  uint32_t PauseTcpRecv(uint32_t id, uint32_t pause) override;
  uint32_t SetTcpSockUserData(uint32_t id, uint64_t value) override;
  uint32_t SendTcp(uint32_t id, const uint8_t* data, uint32_t len) override;
  WNET_EVENT* PopTcpEvent(uint32_t id, uint32_t reserved) override;
  uint32_t ReleaseTcpEvent(uint32_t id, WNET_EVENT* event) override;
  uint32_t SetTcpSockOpt(uint32_t id, uint32_t type, void* value, uint32_t* len) override;
  uint32_t GetTcpSockOpt(uint32_t id, uint32_t type, void* value, uint32_t* len) override;
  uint32_t CloseTcpSock(uint32_t id) override;
  uint32_t CreateUdpSock(uint32_t localIp, uint16_t localPort, uint32_t ownSender, const WBASE_NOTIFY* notify,
                         uint64_t userData) override;
  uint32_t SetUdpSockNotify(uint32_t id, const WBASE_NOTIFY* notify) override;
  uint32_t SetUdpSockUserData(uint32_t id, uint64_t value) override;
  uint32_t JoinUdpGroup(uint32_t id, uint32_t group) override;
  uint32_t LeaveUdpGroup(uint32_t id, uint32_t group) override;
  uint32_t SendUdp(uint32_t id, const uint8_t* data, uint32_t len, uint32_t ip, uint16_t port) override;
  WNET_EVENT* PopUdpEvent(uint32_t id, uint32_t reserved) override;
  uint32_t ReleaseUdpEvent(uint32_t id, WNET_EVENT* event) override;
  uint32_t SetUdpSockOpt(uint32_t id, uint32_t type, void* value, uint32_t* len) override;
  uint32_t GetUdpSockOpt(uint32_t id, uint32_t type, void* value, uint32_t* len) override;
  uint32_t CloseUdpSock(uint32_t id) override;
  uint32_t SetUdpPacing(uint32_t on, uint32_t bitrate) override;
  uint32_t Ping(uint32_t ip, const WBASE_NOTIFY* notify) override;
  uint32_t GetPingResult(uint32_t ip, int* minimum, int* maximum, int* average) override;
  uint32_t CancelPing(uint32_t ip, const WBASE_NOTIFY* notify) override;
  WNET_EVENT* AllocTcpEvent() override;
  WNET_EVENT* AllocUdpEvent() override;
  uint32_t GetProxy(WNET_PROXY_SETTINGS* settings) override;
  // SendTcp and this method take identical parameters, as do the Set and Get option pairs, so
  // forwarding to the wrong one would still compile.
  uint32_t ForceSendTcp(uint32_t id, const uint8_t* data, uint32_t len) override;
  uint32_t GetLocalAddress(uint32_t* ipOut, uint16_t* portOut, const uint32_t* ipIn, const uint16_t* portIn) override;
  uint32_t GetStatistics(uint32_t* tcp, uint32_t* udp) override;
};

}  // namespace WNET_NETWORK

/*
 * Lets a test run a monitor against neighbours whose state it sets and reads directly. The test
 * points the factory's fields at its objects, the monitor asks for a service by id through
 * QueryInterface and gets it with one reference added, and the test then compares counts, reads
 * and stored reports. Objects must outlive whatever still holds a pointer to them, since the
 * reference counts free nothing. Only the counters, the network type and the agent calls carry
 * behaviour; the other overrides ignore their arguments and return zero or null.
 */
#pragma once
// The owner a monitor takes its neighbours from in the tests: a factory that
// answers the framework's service ids with counted fakes (network counters,
// session manager, monitor agent) and the framework's own timer manager and
// user-data checker.
#include <atomic>
#include <mutex>
#include <string>
#include <vector>

#include "framework/componentids.h"
#include "framework/timermanager.h"
#include "framework/userdatachecker.h"
#include "sessionmanager/sessionmanager.h"
#include "wnetwork/wnetwork.h"
#include "engine/monitoragent.h"

namespace monitor_testing {

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wunused-parameter"

// Counts references; never deletes (the test owns the object).
template <typename I>
struct Counted : I {
  // Starts at 0, not 1, so a balanced user brings it back to 0. It is signed: one Release too many
  // reads as -1 here, while the returned uint32_t would be 4294967295.
  std::atomic<int> refs{0};
  // Leaves the out pointer unwritten, so a caller must go by the result and not by the pointer.
  HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  uint32_t AddRef() override { return static_cast<uint32_t>(++refs); }
  uint32_t Release() override { return static_cast<uint32_t>(--refs); }
};

// Cumulative counters that grow by a fixed step on every read.
struct FakeNetwork : Counted<IWNetwork> {
  // Raised only after both arrays are copied out, so once a test sees 3 here, three reads have
  // filled their buffers.
  std::atomic<uint32_t> reads{0};
  // Slots 0 and 1 keep what the test puts there; only 2 and 3 move. The arrays and steps are not
  // atomic, so set them before another thread starts reading.
  uint32_t tcp[4] = {};
  uint32_t udp[4] = {};
  // A step of 0 keeps its counter flat, which gives a reader a difference of zero between two
  // reads.
  uint32_t tcpSentStep = 0, tcpRecvStep = 0, udpSentStep = 0, udpRecvStep = 0;
  uint32_t GetStatistics(uint32_t* t, uint32_t* u) override {
    // The step is added before the copy, so the first read already includes it: from 0 with a step
    // of 100, reads give 100, 200, 300. The sums wrap as uint32_t: 4294967290 plus 10 gives 4.
    tcp[2] += tcpSentStep;
    tcp[3] += tcpRecvStep;
    udp[2] += udpSentStep;
    udp[3] += udpRecvStep;
    for (int i = 0; i < 4; ++i) {
      // Both buffers need room for four values; neither pointer is checked for null.
      t[i] = tcp[i];
      u[i] = udp[i];
    }
    ++reads;
    return 0;
  }
  uint32_t SetProxy(const WNET_PROXY_SETTINGS* settings) override { return {}; }
  uint32_t TestProxy(const WNET_PROXY_SETTINGS* settings, const char* host, uint16_t port) override { return {}; }
  uint32_t AddListen(uint32_t localIp, uint16_t port, const WBASE_NOTIFY* notify) override { return {}; }
  uint32_t RemoveListen(uint32_t listenId) override { return {}; }
  uint32_t ConnectTcpSock(uint32_t ip, uint16_t port, int32_t timeoutMs, const WBASE_NOTIFY* notify, uint64_t userData) override { return {}; }
  uint32_t SetTcpSockNotify(uint32_t id, const WBASE_NOTIFY* notify) override { return {}; }
  uint32_t PauseTcpRecv(uint32_t id, uint32_t pause) override { return {}; }
  uint32_t SetTcpSockUserData(uint32_t id, uint64_t value) override { return {}; }
  uint32_t SendTcp(uint32_t id, const uint8_t* data, uint32_t len) override { return {}; }
  // Null means no event is waiting, so a loop that pops until null ends at once.
  WNET_EVENT* PopTcpEvent(uint32_t id, uint32_t reserved) override { return {}; }
  uint32_t ReleaseTcpEvent(uint32_t id, WNET_EVENT* event) override { return {}; }
  uint32_t SetTcpSockOpt(uint32_t id, uint32_t type, void* value, uint32_t* len) override { return {}; }
  uint32_t GetTcpSockOpt(uint32_t id, uint32_t type, void* value, uint32_t* len) override { return {}; }
  uint32_t CloseTcpSock(uint32_t id) override { return {}; }
  uint32_t CreateUdpSock(uint32_t localIp, uint16_t localPort, uint32_t ownSender, const WBASE_NOTIFY* notify, uint64_t userData) override { return {}; }
  uint32_t SetUdpSockNotify(uint32_t id, const WBASE_NOTIFY* notify) override { return {}; }
  uint32_t SetUdpSockUserData(uint32_t id, uint64_t value) override { return {}; }
  uint32_t JoinUdpGroup(uint32_t id, uint32_t group) override { return {}; }
  uint32_t LeaveUdpGroup(uint32_t id, uint32_t group) override { return {}; }
  uint32_t SendUdp(uint32_t id, const uint8_t* data, uint32_t len, uint32_t ip, uint16_t port) override { return {}; }
  WNET_EVENT* PopUdpEvent(uint32_t id, uint32_t reserved) override { return {}; }
  uint32_t ReleaseUdpEvent(uint32_t id, WNET_EVENT* event) override { return {}; }
  uint32_t SetUdpSockOpt(uint32_t id, uint32_t type, void* value, uint32_t* len) override { return {}; }
  uint32_t GetUdpSockOpt(uint32_t id, uint32_t type, void* value, uint32_t* len) override { return {}; }
  uint32_t CloseUdpSock(uint32_t id) override { return {}; }
  uint32_t SetUdpPacing(uint32_t on, uint32_t bitrate) override { return {}; }
  uint32_t Ping(uint32_t ip, const WBASE_NOTIFY* notify) override { return {}; }
  // Returns 0 without writing minimum, maximum or average; a caller that reads them sees its own
  // initial values.
  uint32_t GetPingResult(uint32_t ip, int* minimum, int* maximum, int* average) override { return {}; }
  uint32_t CancelPing(uint32_t ip, const WBASE_NOTIFY* notify) override { return {}; }
  WNET_EVENT* AllocTcpEvent() override { return {}; }
  WNET_EVENT* AllocUdpEvent() override { return {}; }
  uint32_t GetProxy(WNET_PROXY_SETTINGS* settings) override { return {}; }
  uint32_t ForceSendTcp(uint32_t id, const uint8_t* data, uint32_t len) override { return {}; }
  uint32_t GetLocalAddress(uint32_t* ipOut, uint16_t* portOut, const uint32_t* ipIn, const uint16_t* portIn) override { return {}; }
};

struct FakeSessionManager : Counted<ISessionManager2> {
  uint16_t netType = 0;
  uint16_t GetNetType() override { return netType; }
  // An empty HRESULT is 0, the value of S_OK, so this and the other HRESULT overrides here report
  // success while doing nothing.
  HRESULT Start(IComponentFactory* factory, int32_t runserver) override { return {}; }
  HRESULT Stop() override { return {}; }
  uint32_t StartUdpListen(uint32_t ip, uint16_t port, uint32_t flag) override { return {}; }
  HRESULT StopUdpListen(uint32_t listenId) override { return {}; }
  uint32_t StartTcpListen(uint32_t ip, uint16_t port, uint32_t flag) override { return {}; }
  HRESULT StopTcpListen(uint32_t listenId) override { return {}; }
  HRESULT GetListenAddrLink(char* text, uint32_t* len, int32_t tcp, int32_t udp) override { return {}; }
  HRESULT RegisterApplication(uint16_t appId, const WBASE_NOTIFY* notify, uint8_t securityType) override { return {}; }
  HRESULT UnregisterApplication(uint16_t appId) override { return {}; }
  uint32_t RegisterRawApplication(const RAW_APP_DESC* desc, const WBASE_NOTIFY* notify) override { return {}; }
  HRESULT UnregisterRawApplication(uint32_t rawAppId) override { return {}; }
  WNET_NETWORK::WNET_EVENT* GetRawAppEvent(uint32_t rawAppId) override { return {}; }
  HRESULT FreeRawAppEvent(uint32_t rawAppId, WNET_NETWORK::WNET_EVENT* event) override { return {}; }
  uint16_t CreateSession(const char* addrLink, uint16_t sessionType, uint16_t dstAppId, const WBASE_NOTIFY* notify) override { return {}; }
  HRESULT SendData(uint16_t sessionId, const uint8_t* data, uint32_t len) override { return {}; }
  // Reports success but leaves info untouched, so its contents are whatever the caller put there.
  HRESULT GetSessionInfo(uint16_t sessionId, SESSION_INFO* info) override { return {}; }
  HRESULT SetSessionNotify(uint16_t sessionId, const WBASE_NOTIFY* notify) override { return {}; }
  HRESULT SetSessionParam(uint16_t sessionId, uint64_t param1, uint64_t param2) override { return {}; }
  SESSION_EVENT2* GetSessionEvent(uint16_t sessionId) override { return {}; }
  HRESULT ReleaseSessionEvent(uint16_t sessionId, SESSION_EVENT2* event) override { return {}; }
  HRESULT SetSessionTimeout(uint16_t sessionId, uint32_t timeoutMs) override { return {}; }
  HRESULT SetSessionOption(uint16_t sessionId, uint32_t option, const void* value, uint32_t len) override { return {}; }
  HRESULT GetSessionOption(uint16_t sessionId, uint32_t option, void* value, uint32_t* len) override { return {}; }
  HRESULT CloseSession(uint16_t sessionId) override { return {}; }
  HRESULT SetPreferAddr(uint32_t ip) override { return {}; }
  uint16_t CreateSessionOnListen(const char* addrLink, uint16_t sessionType, uint16_t dstAppId, const WBASE_NOTIFY* notify, uint32_t udpListenId) override { return {}; }
  uint16_t CreateSessionEx(const char* addrLink, uint16_t sessionType, uint16_t dstAppId, const WBASE_NOTIFY* notify, uint32_t udpListenId, int32_t shareTcp) override { return {}; }
  uint32_t SelectAddrList(const char* addrLink, uint16_t addrTypeMask, uint32_t reserved1, uint32_t reserved2, SESSION_ADDR_ITEM** items) override { return {}; }
  HRESULT FreeBuffer(void* buffer) override { return {}; }
  HRESULT InitPacedCtr(int32_t pacedCtr, uint32_t bitrate) override { return {}; }
  // The notify is not kept, so changing netType calls nobody back; the new value is seen at the
  // next GetNetType.
  uint32_t RegisterNetTypeNotify(uintptr_t key, const WBASE_NOTIFY* notify) override { return {}; }
  uint32_t UnregisterNetTypeNotify(uintptr_t key) override { return {}; }
  HRESULT StopNetTypeUpdate() override { return {}; }
};

struct FakeMonitorAgent : Counted<IMonitorAgent> {
  // Changes only what Start returns; a refused start is still counted and recorded.
  bool startOk = true;
  // Gates Report alone; Start and Stop neither read nor change it.
  bool online = true;
  int starts = 0, stops = 0;
  std::string started;  // host:port appid token userid of the last Start
  // Accepted reports in call order, JSON first and name second. No lock guards the vector, so read
  // it only while no other thread can be reporting.
  std::vector<std::pair<std::string, std::string>> reports;
  bool Start(const char* host, uint16_t port, const char* appid, const char* token, const char* userid) override {
    ++starts;
    // Start("h", 80, "a", "t", "u") leaves "h:80 a t u". Each call overwrites the text, and none
    // of the pointers may be null.
    started = std::string(host) + ":" + std::to_string(port) + " " + appid + " " + token + " " + userid;
    return startOk;
  }
  bool Stop() override {
    ++stops;
    return true;
  }
  bool Report(const char* json, const char* name) override {
    // A report refused while offline is not stored, and going online later does not bring it back;
    // the caller has to send it again.
    if (!online) return false;
    // Builds strings of its own from both texts, so the caller may free its buffers after the
    // call.
    reports.emplace_back(json, name);
    return true;
  }
  // Takes no reference on the provider, so this call leaves the owner's count unchanged.
  void SetComponentProvider(IComponentFactory*) override {}
};

#pragma GCC diagnostic pop

// The owner: answers each service it was given, else E_NOINTERFACE.
struct OwnerFactory : Counted<IComponentFactory> {
  // These five pointers are borrowed: the factory neither adds a reference when they are set nor
  // releases them at the end. One left null makes its service absent.
  IWNetwork* network = nullptr;
  IUserDataCheckerAgent* checker = nullptr;
  IKvTimerManager* timers = nullptr;
  IMonitorAgent* agent = nullptr;
  ISessionManager2* sessions = nullptr;
  HRESULT QueryInterface(REFIID iid, void** out) override {
    // The caller receives this IUnknown address and treats it as the interface it asked for, so
    // both must be the same address in every object set above.
    IUnknown* p = nullptr;
    if (iid == IID_IWNetwork) p = network;
    else if (iid == IID_IUserDataCheckerAgent) p = checker;
    else if (iid == IID_IKvTimerManager) p = timers;
    else if (iid == IID_IMonitorAgent) p = agent;
    else if (iid == IID_ISessionManager2) p = sessions;
    *out = p;
    // By now the out pointer has been set to null, so an unknown id and an unset service look the
    // same to the caller.
    if (!p) return E_NOINTERFACE;
    // This reference belongs to the caller, who must Release it; a counted fake goes from 0 to 1
    // here and back to 0 then.
    p->AddRef();
    return S_OK;
  }
  HRESULT CreateComponent(REFCLSID, REFIID, IUnknown*, void**) override { return E_NOTIMPL; }
  HRESULT EnumComponents(REFGUID, ENUM_COMPONENT_CALLBACK, void*) override { return E_NOTIMPL; }
};

}  // namespace monitor_testing


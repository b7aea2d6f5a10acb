#pragma once
// Session managers whose every operation is inert, for tests and fuzzers that
// watch only a few operations and override those. Header-only.
#include <cstdint>

#include "sessionmanager/sessionmanager.h"

namespace testing_support {

// The first interface, for the parts that only send on sessions others
// opened and read their events: sends succeed and go nowhere, session
// queries fail, the rest succeed.
class InertSessionManager1 : public ISessionManager {
 public:
  HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  // The count is constant and Release never deletes, so whoever creates the object owns it and
  // must keep it alive longer than its users.
  uint32_t AddRef() override { return 1; }
  uint32_t Release() override { return 1; }
  HRESULT Start(IComponentFactory*, int32_t) override { return S_OK; }
  HRESULT Stop() override { return S_OK; }
  uint32_t StartUdpListen(uint32_t, uint16_t) override { return 0; }
  HRESULT StopUdpListen(uint32_t) override { return S_OK; }
  uint32_t StartTcpListen(uint32_t, uint16_t) override { return 0; }
  HRESULT StopTcpListen(uint32_t) override { return S_OK; }
  // Fails with the buffer and the length left as the caller set them.
  HRESULT GetListenAddrLink(char*, uint32_t*, int32_t, int32_t) override { return E_FAIL; }
  HRESULT RegisterApplication(uint16_t, const WBASE_NOTIFY*, uint8_t) override { return S_OK; }
  HRESULT UnregisterApplication(uint16_t) override { return S_OK; }
  uint16_t CreateSession(const char*, uint16_t, uint16_t, const WBASE_NOTIFY*) override { return 0; }
  // Reports success whatever the session id or length, so a sender under test goes on as if the
  // bytes had left; override it to see them.
  HRESULT SendData(uint16_t, const uint8_t*, uint32_t) override { return S_OK; }
  HRESULT GetSessionInfo(uint16_t, SESSION_INFO*) override { return E_FAIL; }
  HRESULT SetSessionNotify(uint16_t, const WBASE_NOTIFY*) override { return S_OK; }
  HRESULT SetSessionParam(uint16_t, uint64_t, uint64_t) override { return S_OK; }
  // Null at the first call, so a loop that reads events until null ends at once.
  SESSION_EVENT2* GetSessionEvent(uint16_t) override { return nullptr; }
  HRESULT ReleaseSessionEvent(uint16_t, SESSION_EVENT2*) override { return S_OK; }
  HRESULT SetSessionTimeout(uint16_t, uint32_t) override { return S_OK; }
  HRESULT CloseSession(uint16_t) override { return S_OK; }
};

// The second interface: every operation answers without doing anything;
// sending and session queries fail, the rest succeed.
class InertSessionManager : public ISessionManager2 {
 public:
  HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  uint32_t AddRef() override { return 1; }
  uint32_t Release() override { return 1; }
  HRESULT Start(IComponentFactory*, int32_t) override { return S_OK; }
  HRESULT Stop() override { return S_OK; }
  uint32_t StartUdpListen(uint32_t, uint16_t, uint32_t) override { return 0; }
  HRESULT StopUdpListen(uint32_t) override { return S_OK; }
  uint32_t StartTcpListen(uint32_t, uint16_t, uint32_t) override { return 0; }
  HRESULT StopTcpListen(uint32_t) override { return S_OK; }
  HRESULT GetListenAddrLink(char*, uint32_t*, int32_t, int32_t) override { return E_FAIL; }
  HRESULT RegisterApplication(uint16_t, const WBASE_NOTIFY*, uint8_t) override { return S_OK; }
  HRESULT UnregisterApplication(uint16_t) override { return S_OK; }
  uint32_t RegisterRawApplication(const RAW_APP_DESC*, const WBASE_NOTIFY*) override { return 0; }
  HRESULT UnregisterRawApplication(uint32_t) override { return S_OK; }
  // Raw application events are as empty as session events: null each time, with nothing to give
  // back.
  WNET_NETWORK::WNET_EVENT* GetRawAppEvent(uint32_t) override { return nullptr; }
  HRESULT FreeRawAppEvent(uint32_t, WNET_NETWORK::WNET_EVENT*) override { return S_OK; }
  uint16_t CreateSession(const char*, uint16_t, uint16_t, const WBASE_NOTIFY*) override { return 0; }
  // Unlike InertSessionManager1, sending fails here, so code that must get past a send needs an
  // override.
  HRESULT SendData(uint16_t, const uint8_t*, uint32_t) override { return E_FAIL; }
  HRESULT GetSessionInfo(uint16_t, SESSION_INFO*) override { return E_FAIL; }
  HRESULT SetSessionNotify(uint16_t, const WBASE_NOTIFY*) override { return S_OK; }
  HRESULT SetSessionParam(uint16_t, uint64_t, uint64_t) override { return S_OK; }
  SESSION_EVENT2* GetSessionEvent(uint16_t) override { return nullptr; }
  // Also fails, where InertSessionManager1 returns S_OK; an override of GetSessionEvent that hands
  // out events needs one here to take them back.
  HRESULT ReleaseSessionEvent(uint16_t, SESSION_EVENT2*) override { return E_FAIL; }
  HRESULT SetSessionTimeout(uint16_t, uint32_t) override { return S_OK; }
  HRESULT SetSessionOption(uint16_t, uint32_t, const void*, uint32_t) override { return S_OK; }
  HRESULT GetSessionOption(uint16_t, uint32_t, void*, uint32_t*) override { return E_FAIL; }
  HRESULT CloseSession(uint16_t) override { return S_OK; }
  HRESULT SetPreferAddr(uint32_t) override { return S_OK; }
  // The three ways to create a session are independent: overriding CreateSession changes neither
  // this one nor CreateSessionEx.
  uint16_t CreateSessionOnListen(const char*, uint16_t, uint16_t, const WBASE_NOTIFY*, uint32_t) override { return 0; }
  uint16_t CreateSessionEx(const char*, uint16_t, uint16_t, const WBASE_NOTIFY*, uint32_t, int32_t) override {
    return 0;
  }
  // Returns 0 and leaves the list pointer unset, so callers must not read it.
  uint32_t SelectAddrList(const char*, uint16_t, uint32_t, uint32_t, SESSION_ADDR_ITEM**) override { return 0; }
  // Frees nothing; an override of SelectAddrList that allocates its list must override this as
  // well.
  HRESULT FreeBuffer(void*) override { return S_OK; }
  HRESULT InitPacedCtr(int32_t, uint32_t) override { return S_OK; }
  uint16_t GetNetType() override { return 0; }
  uint32_t RegisterNetTypeNotify(uintptr_t, const WBASE_NOTIFY*) override { return 0; }
  uint32_t UnregisterNetTypeNotify(uintptr_t) override { return 0; }
  HRESULT StopNetTypeUpdate() override { return S_OK; }
};

}  // namespace testing_support

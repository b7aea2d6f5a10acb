#pragma once
// A session manager (first interface) for the file-transfer tests: keeps every
// packet handed to it and the sessions closed, and answers sends from a
// script (S_OK once the script is used up).
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "sessionmanager/sessionmanager.h"

namespace filetransfer_test {

class RecordingSessions : public ISessionManager {
 public:
  HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  uint32_t AddRef() override { return 1; }
  uint32_t Release() override { return 1; }
  HRESULT Start(IComponentFactory*, int32_t) override { return S_OK; }
  HRESULT Stop() override { return S_OK; }
  uint32_t StartUdpListen(uint32_t, uint16_t) override { return 0; }
  HRESULT StopUdpListen(uint32_t) override { return S_OK; }
  uint32_t StartTcpListen(uint32_t, uint16_t) override { return 0; }
  HRESULT StopTcpListen(uint32_t) override { return S_OK; }
  HRESULT GetListenAddrLink(char*, uint32_t*, int32_t, int32_t) override { return E_FAIL; }
  HRESULT RegisterApplication(uint16_t, const WBASE_NOTIFY*, uint8_t) override { return S_OK; }
  HRESULT UnregisterApplication(uint16_t) override { return S_OK; }
  uint16_t CreateSession(const char*, uint16_t, uint16_t, const WBASE_NOTIFY*) override { return 0; }
  HRESULT SendData(uint16_t sessionId, const uint8_t* data, uint32_t len) override {
    std::lock_guard<std::mutex> g(mu);
    packets.emplace_back(data, data + len);
    sessions.push_back(sessionId);
    if (script.empty()) return answer;
    const HRESULT hr = script.front();
    script.pop_front();
    return hr;
  }
  HRESULT GetSessionInfo(uint16_t, SESSION_INFO*) override { return E_FAIL; }
  HRESULT SetSessionNotify(uint16_t, const WBASE_NOTIFY*) override { return S_OK; }
  HRESULT SetSessionParam(uint16_t, uint64_t, uint64_t) override { return S_OK; }
  SESSION_EVENT2* GetSessionEvent(uint16_t) override { return nullptr; }
  HRESULT ReleaseSessionEvent(uint16_t, SESSION_EVENT2*) override { return S_OK; }
  HRESULT SetSessionTimeout(uint16_t, uint32_t) override { return S_OK; }
  HRESULT CloseSession(uint16_t sessionId) override {
    closed.push_back(sessionId);
    return S_OK;
  }

  std::mutex mu;
  std::vector<std::vector<uint8_t>> packets;
  std::vector<uint16_t> sessions;
  std::vector<uint16_t> closed;
  std::deque<HRESULT> script;
  HRESULT answer = S_OK;
};

}  // namespace filetransfer_test

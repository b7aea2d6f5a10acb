#pragma once
// A session manager (first interface) for the file-transfer tests: keeps every
// packet handed to it and the sessions closed, and answers sends from a
// script (S_OK once the script is used up).
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

#include "sessionmanager/sessionmanager.h"
#include "testing/inertsessionmanager.h"

namespace filetransfer_test {

class RecordingSessions : public testing_support::InertSessionManager1 {
 public:
  HRESULT SendData(uint16_t sessionId, const uint8_t* data, uint32_t len) override {
    std::lock_guard<std::mutex> g(mu);
    packets.emplace_back(data, data + len);
    sessions.push_back(sessionId);
    if (script.empty()) return answer;
    const HRESULT hr = script.front();
    script.pop_front();
    return hr;
  }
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

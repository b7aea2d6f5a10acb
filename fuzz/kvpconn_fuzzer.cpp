// Drives the platform connection itself (not only the businesses behind it)
// with what the platform, the meeting gateway and the access service send:
// the session's payloads through OnSessionData (JSON routing to its own
// handlers and the three businesses, or gateway XML), access-service replies
// through the access query's reader into the connection's address handling
// (the address link filter and the session it starts), the session layer's
// events, reconnect ticks, group joins and logouts. The connection runs over
// a session manager that accepts every send and opens no socket.
//
// Input: byte 0 picks the set-up: bit 0 gateway login (else platform), bits
// 1-2 the listener's vote when a reconnect tick asks (0 go, 1 wait, 2 give
// up, 3 go). Then records of [control][length, 16-bit little-endian][bytes];
// control bits 0-2 say what happens, bits 3-7 refine it:
//   0, 1 the bytes arrive as one session payload
//   2 an access-service reply: read, and its address handed on
//   3 the session layer reports the session (bits 3-4: created, closed,
//     reconnecting, reconnected; bit 5 with a failed creation instead)
//   4 a reconnect tick
//   5 the owner joins the group named by the bytes (bit 3: leaves it)
//   6 the owner logs in again (bit 3: gateway), with the bytes as address
//     when bit 4 is set
//   7 the owner logs out
#include <rapidjson/document.h>

#include <atomic>
#include <cstdint>
#include <string>
#include <vector>

#include "testing/oneservicefactory.h"
#include "fuzzsupport.h"
#include "kvp_port/accessquerythread.h"
#include "kvp_port/kvpconnectionimpl.h"
#include "mediacommon/kvpconnectionintf.h"
#include "sessionmanager/sessionmanager.h"
#include "testing/inertsessionmanager.h"

using fuzz_support::Check;

namespace {

constexpr GUID kMeeting = {0x11223344, 0x5566, 0x7788, {1, 2, 3, 4, 5, 6, 7, 8}};

// Opens sessions that never connect by themselves and takes every send.
class TakingSessionManager : public testing_support::InertSessionManager {
 public:
  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (iid == IID_ISessionManager2) {
      *out = static_cast<ISessionManager2*>(this);
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  uint16_t CreateSessionEx(const char* link, uint16_t, uint16_t, const WBASE_NOTIFY*, uint32_t, int32_t) override {
    Check(link != nullptr);
    const uint16_t id = static_cast<uint16_t>(next_.fetch_add(1) % 60000 + 1);
    return id;
  }
  HRESULT SendData(uint16_t, const uint8_t* data, uint32_t length) override {
    Check(data != nullptr && length > 0);
    return S_OK;
  }

 private:
  std::atomic<uint32_t> next_{0};
};

class CheckingListener : public nerova::IKvpConnectionListener {
 public:
  explicit CheckingListener(int32_t vote) : vote_(vote) {}
  void OnLoginResult(int32_t, const char*, const char*, const char*) override {}
  void OnJoinGroupResult(int32_t) override {}
  void OnLeaveGroupResult(int32_t) override {}
  void OnLogouted(int32_t) override {}
  int32_t OnReconnectStart() override { return vote_; }
  void OnReconnectSucess() override {}
  void OnReconnectFailed(int32_t, const char*) override {}
  void OnGroupUserJoined(const char* user) override { Check(user != nullptr); }
  void OnGroupUserLeaved(const char* user) override { Check(user != nullptr); }
  void OnGroupMediaList(const std::vector<std::string>& users, const std::vector<nerova::KvpMediaItem>&,
                        bool) override {
    Check(!users.empty());
  }

 private:
  int32_t vote_;
};

void LogIn(kvp_port::KvpConnectionImpl* conn, bool gateway, const std::string& address) {
  if (gateway) {
    conn->LoginOldGw(kMeeting, "u1", 4321, 7, address.c_str());
  } else {
    conn->Login(address.c_str(), nullptr, "app", "tok", "guid-1", "co", "u1", "pc", "{\"tt\":1}", true, false);
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 100000) return 0;
  static TakingSessionManager* manager = new TakingSessionManager();
  // The session manager only: no timer service, no configuration, no media
  // environment (the connection runs without them).
  static auto* factory =
      new testing_support::OneServiceFactory(IID_ISessionManager2, static_cast<ISessionManager2*>(manager));
  const uint8_t setup = data[0];
  const bool gateway = (setup & 1) != 0;
  static constexpr int32_t kVotes[4] = {nerova::kKvpReconnectGo, nerova::kKvpReconnectWait,
                                        nerova::kKvpReconnectGiveUp, nerova::kKvpReconnectGo};
  CheckingListener listener(kVotes[(setup >> 1) & 3]);

  HRESULT hr = E_FAIL;
  FRAMEWORKSDK::INonDelegatingUnknown* unknown = kvp_port::KvpConnectionImpl::CreateInstance(nullptr, factory, &hr);
  Check(hr == S_OK && unknown != nullptr);
  unknown->NonDelegatingAddRef();
  auto* conn = static_cast<kvp_port::KvpConnectionImpl*>(unknown);
  conn->AddListener(&listener);
  // Logged in as far as the session: the login request waits for its reply.
  LogIn(conn, gateway, "TCP:127.0.0.1:9000;");
  conn->OnSessionCreated(conn->GetSessionId());

  fuzz_support::RecordReader records(data, size, 1);
  fuzz_support::Record record;
  while (records.Next(&record)) {
    const uint8_t arg = record.control >> 3;
    const std::string text(record.bytes.begin(), record.bytes.end());
    switch (record.control & 7) {
      case 0:
      case 1:
        conn->OnSessionData(record.data(), record.size(), conn->GetSessionId());
        break;
      case 2:
        conn->OnAccessResult(kvp_port::AccessQueryThread::ParseReply(text));
        break;
      case 3:
        if (arg & 4) {
          conn->OnSessionCreatFailed(conn->GetSessionId());
          break;
        }
        switch (arg & 3) {
          case 0:
            conn->OnSessionCreated(conn->GetSessionId());
            break;
          case 1:
            conn->OnSessionClosed(conn->GetSessionId());
            break;
          case 2:
            conn->OnSessionReconnecting(conn->GetSessionId());
            break;
          default:
            conn->OnSessionReconnected(conn->GetSessionId());
            break;
        }
        break;
      case 4:
        conn->OnSessionMsg(kvp_port::kTickSessionMsg);
        break;
      case 5:
        if (arg & 1)
          conn->LeaveGroup();
        else
          conn->JoinGroup(text.c_str());
        break;
      case 6:
        LogIn(conn, (arg & 1) != 0, (arg & 2) ? text : std::string("TCP:127.0.0.1:9000;"));
        break;
      default:
        conn->Logout();
        break;
    }
    const int32_t status = conn->GetInternalStatus();
    Check(status >= kvp_port::CONN_STATUS_UNCONNECT && status <= kvp_port::CONN_STATUS_GROUPJOINED);
  }
  conn->RemoveListener(&listener);
  unknown->NonDelegatingRelease();
  return 0;
}

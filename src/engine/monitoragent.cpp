/*
 * Drives one TCP link as a state machine: connect, log in, move to the server the answer names,
 * authenticate, then send heartbeats and reports. A worker thread takes socket and timer messages
 * from its queue and handles each under agentLock_, which the public calls take as well, so the
 * private handlers run with it held. A single one-shot timer serves in turn as step limit,
 * heartbeat clock and reconnect delay. A failed link ends in kWaitReconnect with that timer armed,
 * and its next shot connects again. SetComponentProvider has to come before Start, which fetches
 * the services that Stop gives back.
 */
#include "engine/monitoragent.h"

#include <arpa/inet.h>
#include <rapidjson/document.h>
#include <rapidjson/stringbuffer.h>
#include <rapidjson/writer.h>

#include <cstdio>
#include <cstring>

#include "framework/modulelog.h"
#include "framework/wnotify.h"
#include "framework/wtime.h"
#include "sessionmanager/sessionmanager.h"
#include "wnetwork/netevent.h"
#include "wnetwork/wnetwork.h"

namespace {

constexpr uint32_t kActionLogin = 1;
constexpr uint32_t kActionAuth = 2;
constexpr uint32_t kActionHeartbeat = 9;
constexpr uint32_t kTerminalType = 4;
constexpr size_t kMaxDestLen = 511;

// Messages carry their numbers high byte first: 15 becomes the bytes 0, 0, 0, 15, whatever the
// byte order of the machine.
void PutBe32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}
uint32_t GetBe32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

}  // namespace

// The factory given here goes to the base class alone. provider_ stays null until
// SetComponentProvider, and Start refuses while it is null.
MonitorAgent::MonitorAgent(IUnknown* outer, IComponentFactory* factory)
    : CFrameUnknown("MonitorAgent", outer, factory) {}

MonitorAgent::~MonitorAgent() { Stop(); }

HRESULT MonitorAgent::NonDelegatingQueryInterface(REFIID iid, void** out) {
  if (IsEqualGUID(iid, IID_IMonitorAgent)) return GetInterface(static_cast<IMonitorAgent*>(this), out);
  return CFrameUnknown::NonDelegatingQueryInterface(iid, out);
}

void MonitorAgent::SetComponentProvider(IComponentFactory* factory) {
  WBASELIB::WAutoLock guard(&agentLock_);
  provider_ = factory;
}

IComponentFactory* MonitorAgent::ComponentProvider() const {
  WBASELIB::WAutoLock guard(&agentLock_);
  return provider_;
}

uint32_t MonitorAgent::GetState() const {
  WBASELIB::WAutoLock guard(&agentLock_);
  return state_;
}

void MonitorAgent::SetTimings(const Timings& timings) {
  WBASELIB::WAutoLock guard(&agentLock_);
  timings_ = timings;
}

bool MonitorAgent::Start(const char* host, uint16_t port, const char* appid, const char* token,
                         const char* userid) {
  {
    WBASELIB::WAutoLock guard(&agentLock_);
    if (host == nullptr || appid == nullptr || token == nullptr || userid == nullptr || provider_ == nullptr)
      return false;
    // These refusals return without the Stop below, so a second Start leaves a running link as it
    // is.
    if (IsRunning()) return false;
    const char* failure = nullptr;
    void* p = nullptr;
    if (provider_->QueryInterface(IID_IWNetwork, &p) != S_OK || p == nullptr) {
      failure = "QueryInterface IWNetwork Component failed.\n";
    } else {
      // Kept in the member as soon as it is obtained: if a later query fails, Stop finds it there
      // and releases it.
      network_ = static_cast<IWNetwork*>(p);
      p = nullptr;
      if (provider_->QueryInterface(IID_ISessionManager2, &p) != S_OK || p == nullptr) {
        failure = "QueryInterface ISessionManager2 Component failed.\n";
      } else {
        sessionManager_ = static_cast<ISessionManager2*>(p);
        p = nullptr;
        if (provider_->QueryInterface(IID_IKvTimerManager, &p) != S_OK || p == nullptr) {
          failure = "QueryInterface ITimerManager Component failed.\n";
        } else {
          timerManager_ = static_cast<IKvTimerManager*>(p);
          timer_ = timerManager_->CreateTimer();
          if (!timer_) failure = "MallocTimer failed.\n";
        }
      }
    }
    if (failure == nullptr) {
      sendBuf_ = new uint8_t[kBufferSize];
      recvBuf_ = new uint8_t[kBufferSize];
      recvLen_ = 0;
      stopping_ = false;
      // The worker may run at once, but it needs agentLock_ to handle a message. It therefore
      // waits until the notifies, the login texts and the first connection below are set up.
      if (!StartThread()) failure = "StartThread failed.\n";
    }
    if (failure != nullptr) {
      FW_LOG(2, "%s", failure);
    } else {
      WBASELIB::MakeThreadNotify(this, &sockNotify_, kMsgSocket);
      timerNotify_ = KvTimerNotify{};
      timerNotify_.nNotifyMode = WBASE_NOTIFY_FUNCTION;
      timerNotify_.target = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(&WBASELIB::PostThreadMsgCallback));
      timerNotify_.msgId = kMsgTimer;
      // The cast gives the address of the WThread base, which under multiple inheritance is not
      // the address of the whole object.
      timerNotify_.user = static_cast<WBASELIB::WThread*>(this);
      char portText[16];
      std::snprintf(portText, sizeof(portText), ":%d", static_cast<int>(port));
      // Host h and port 80 give TCP:h:80, the form Connect hands to SelectAddrList.
      addrLink_ = std::string("TCP:") + host + portText;
      appid_ = appid;
      token_ = token;
      userid_ = userid;
      json_.reserve(kBufferSize);
      Connect();
      return true;
    }
  }
  // Reached after a failure, once the lock's scope has ended: Stop takes the lock itself and
  // undoes however many steps succeeded.
  Stop();
  return false;
}

bool MonitorAgent::Stop() {
  bool running;
  {
    WBASELIB::WAutoLock guard(&agentLock_);
    running = IsRunning();
    if (running) Close();
  }
  // The worker takes the lock for every message: stop it outside the lock.
  if (running) StopThread();
  WBASELIB::WAutoLock guard(&agentLock_);
  // The worker may have handled one more message between the two locked parts, and a timer message
  // in kWaitReconnect opens a new socket. That one is closed here.
  CloseSocket();
  if (timer_) {
    timer_->KillTimer();
    if (timerManager_ != nullptr) timerManager_->ReleaseTimer(timer_);
    timer_.reset();
  }
  state_ = kStopped;
  recvLen_ = 0;
  ReleaseComponents();
  delete[] sendBuf_;
  sendBuf_ = nullptr;
  delete[] recvBuf_;
  recvBuf_ = nullptr;
  return true;
}

void MonitorAgent::ReleaseComponents() {
  if (network_ != nullptr) network_->Release();
  if (sessionManager_ != nullptr) sessionManager_->Release();
  if (timerManager_ != nullptr) timerManager_->Release();
  network_ = nullptr;
  sessionManager_ = nullptr;
  timerManager_ = nullptr;
}

// Nothing is queued while offline. True means that the network took the message, not that the
// server answered. The report travels as a JSON string, so its quotes are escaped, and with these
// escapes and the wrapping the text must stay within 2040 bytes or SendJson refuses it.
bool MonitorAgent::Report(const char* json, const char* name) {
  if (json == nullptr || name == nullptr) return false;
  WBASELIB::WAutoLock guard(&agentLock_);
  if (state_ != kOnline) return false;
  char dest[kMaxDestLen + 1];
  // The prefix takes 18 characters, so a name longer than 493 is cut to keep dest within its 511.
  std::snprintf(dest, sizeof(dest), "/service/analysis/%s", name);
  rapidjson::StringBuffer text;
  rapidjson::Writer<rapidjson::StringBuffer> writer(text);
  writer.StartObject();
  writer.Key("msgId");
  writer.Uint(5);
  writer.Key("dest");
  writer.String(dest);
  writer.Key("payload");
  writer.String(json);
  writer.EndObject();
  return SendJson(5, text.GetString(), static_cast<uint32_t>(text.GetSize()));
}

uint32_t MonitorAgent::ThreadProcEx() {
  WBASE_MSG msg{};
  while (!IsStopping()) {
    // Waits without the lock, so other callers are not held up. The one-second limit makes the
    // loop look at IsStopping even when no message comes.
    const uint32_t got = GetMsg(1000, &msg);
    if (got == WBASELIB::WTHREAD_GETMSG_STOP) break;
    if (got != WBASELIB::WTHREAD_GETMSG_OK) continue;
    WBASELIB::WAutoLock guard(&agentLock_);
    if (state_ == kStopped) continue;
    if (msg.id == kMsgTimer) {
      OnTimer();
    } else if (msg.id == kMsgSocket) {
      OnSocketEvent(static_cast<uint32_t>(msg.lParam));
    }
  }
  return 0;
}

uint32_t MonitorAgent::OpenSocket(uint32_t ip, uint16_t port) {
  if (network_ == nullptr) return 0;
  // Non-blocking: the outcome arrives as a socket event, and the step timer
  // bounds how long we wait for it.
  return network_->ConnectTcpSock(ip, port, 0, &sockNotify_, 0);
}

void MonitorAgent::CloseSocket() {
  if (sockId_ != 0 && network_ != nullptr) network_->CloseTcpSock(sockId_);
  sockId_ = 0;
}

// Uses the first address the session manager offers. Without an address or a socket, sockId_ is 0
// and the state becomes kWaitReconnect; the same timer length then acts as the retry delay (10 s
// by default) instead of the connection limit.
void MonitorAgent::Connect() {
  CloseSocket();
  SESSION_ADDR_ITEM* items = nullptr;
  uint32_t count = 0;
  if (sessionManager_ != nullptr) count = sessionManager_->SelectAddrList(addrLink_.c_str(), 0xFFFF, 0, 0, &items);
  if (count > 0 && items != nullptr) sockId_ = OpenSocket(items[0].ip, items[0].port);
  // The list is the session manager's: give it back on every attempt, or each
  // reconnect would leak one.
  if (items != nullptr && sessionManager_ != nullptr) sessionManager_->FreeBuffer(items);
  state_ = sockId_ != 0 ? kConnectingAccess : kWaitReconnect;
  ArmTimer(timings_.stepMs);
}

void MonitorAgent::ArmTimer(uint32_t ms) {
  if (timer_) timer_->SetTimer(KV_TIMER_ONESHOT, ms, timerNotify_);
}

// The parting message needs the socket, so it goes out before CloseSocket, and its result is
// ignored because the link is dropped either way. Partly received bytes are discarded, or they
// would be joined to the first bytes of the next link.
void MonitorAgent::Close() {
  if (state_ == kAuthSent || state_ == kOnline) {
    rapidjson::StringBuffer text;
    rapidjson::Writer<rapidjson::StringBuffer> writer(text);
    writer.StartObject();
    writer.Key("msgId");
    writer.Uint(8);
    writer.Key("appid");
    writer.String(appid_.c_str());
    writer.EndObject();
    SendJson(8, text.GetString(), static_cast<uint32_t>(text.GetSize()));
  }
  CloseSocket();
  state_ = kWaitReconnect;
  ArmTimer(timings_.stepMs);
  recvLen_ = 0;
}

void MonitorAgent::OnTimer() {
  switch (state_) {
    case kConnectingAccess:
    case kLoginSent:
    case kConnectingServer:
    case kAuthSent:
      Close();
      break;
    case kOnline:
      // The check runs at each heartbeat. With the defaults, a silence of more than 90 s is
      // noticed at the first tick after that, about 30 s later at most.
      if (WBASELIB::GetTickMs() - lastAnswerMs_ > timings_.silenceMs) {
        FW_LOG(2, "MonitorAgent: server silent, reconnecting.\n");
        Close();
      } else {
        SendJson(9, "{\"msgId\":9}", 11);
        ArmTimer(timings_.heartbeatMs);
      }
      break;
    case kWaitReconnect:
      Connect();
      break;
    default:
      break;
  }
}

// Message 1 is for the access server, message 2 for the analysis server; the token goes out with
// message 2 alone.
void MonitorAgent::SendLogin(uint32_t msgId) {
  rapidjson::StringBuffer text;
  rapidjson::Writer<rapidjson::StringBuffer> writer(text);
  writer.StartObject();
  writer.Key("msgId");
  writer.Uint(msgId);
  writer.Key("appid");
  writer.String(appid_.c_str());
  if (msgId == 2) {
    writer.Key("token");
    writer.String(token_.c_str());
  }
  writer.Key("userid");
  writer.String(userid_.c_str());
  writer.Key("type");
  writer.Uint(kTerminalType);
  writer.EndObject();
  SendJson(msgId, text.GetString(), static_cast<uint32_t>(text.GetSize()));
}

void MonitorAgent::OnSocketEvent(uint32_t sockId) {
  // Messages queued for a link that has since been closed or replaced carry its old id and are
  // skipped here.
  if (network_ == nullptr || sockId == 0 || sockId != sockId_) return;
  for (;;) {
    // A handler may close the socket: stop taking its events then.
    if (sockId_ != sockId) break;
    WNET_EVENT* ev = network_->PopTcpEvent(sockId, 0);
    if (ev == nullptr) break;
    switch (ev->eventId) {
      case WNET_NETWORK::WNET_EVENT_TCP_CONNECTED:
        if (state_ == kConnectingAccess) {
          // The result of the send is not looked at: if no answer comes, the step timer closes the
          // link.
          SendLogin(1);
          state_ = kLoginSent;
          ArmTimer(timings_.stepMs);
        } else if (state_ == kConnectingServer) {
          SendLogin(2);
          state_ = kAuthSent;
          ArmTimer(timings_.stepMs);
        }
        break;
      case WNET_NETWORK::WNET_EVENT_TCP_CONNECT_FAILED:
      case WNET_NETWORK::WNET_EVENT_TCP_CLOSED:
        CloseSocket();
        state_ = kWaitReconnect;
        recvLen_ = 0;
        ArmTimer(timings_.stepMs);
        break;
      case WNET_NETWORK::WNET_EVENT_TCP_RECV_DATA:
        if (ev->data != nullptr) OnData(ev->data, ev->dataLen);
        break;
      default:
        break;
    }
    network_->ReleaseTcpEvent(sockId, ev);
  }
}

void MonitorAgent::OnReceived(const uint8_t* data, uint32_t len) {
  WBASELIB::WAutoLock guard(&agentLock_);
  // Without a Start there is no buffer yet; Stop, which the destructor calls, frees the one made
  // here.
  if (recvBuf_ == nullptr) {
    recvBuf_ = new uint8_t[kBufferSize];
    recvLen_ = 0;
  }
  OnData(data, len);
}

void MonitorAgent::OnData(const uint8_t* data, uint32_t len) {
  if (recvBuf_ == nullptr) return;
  // recvLen_ never exceeds kBufferSize, so the subtraction cannot wrap. With 2000 bytes waiting, a
  // piece of 49 is already too long and drops the link.
  if (len > kBufferSize - recvLen_) {
    Close();
    return;
  }
  std::memcpy(recvBuf_ + recvLen_, data, len);
  recvLen_ += len;
  uint32_t offset = 0;
  // A piece may hold several messages or part of one. With 30 bytes waiting and a first length of
  // 15, offset moves to 19; if the next message is incomplete, its 11 bytes move to the front and
  // wait for the rest.
  while (recvLen_ - offset >= 8) {
    const uint32_t l = GetBe32(recvBuf_ + offset);
    // A length that cannot hold the message id or can never fit the buffer
    // means the stream is out of step: drop the link rather than wait forever.
    if (l < 4 || l > kBufferSize - 4) {
      FW_LOG(2, "MonitorAgent: bad message length %u.\n", l);
      Close();
      return;
    }
    if (recvLen_ - offset < l + 4) break;
    const uint32_t msgId = GetBe32(recvBuf_ + offset + 4);
    const uint32_t uid = sockId_;
    if (msgId == 4) OnAnswer(reinterpret_cast<const char*>(recvBuf_ + offset + 8), l - 4);
    // The answer may have closed or replaced the link and emptied the buffer.
    if (sockId_ != uid || recvLen_ == 0) return;
    offset += l + 4;
  }
  if (offset > 0) {
    std::memmove(recvBuf_, recvBuf_ + offset, recvLen_ - offset);
    recvLen_ -= offset;
  }
}

void MonitorAgent::OnAnswer(const char* json, uint32_t len) {
  rapidjson::Document doc;
  // The length is passed because the text lies inside the receive buffer without a terminating
  // zero of its own.
  doc.Parse(json, len);
  if (doc.HasParseError() || !doc.IsObject()) {
    FW_LOG(2, "MonitorAgent: answer is not JSON, dropped.\n");
    return;
  }
  // Takes whole numbers only: a missing member, or a number sent as text, answers false and leaves
  // the output alone.
  auto intOf = [&doc](const char* key, int64_t* out) {
    auto it = doc.FindMember(key);
    if (it == doc.MemberEnd() || !it->value.IsInt64()) return false;
    *out = it->value.GetInt64();
    return true;
  };
  int64_t action = 0;
  int64_t result = -1;
  if (!intOf("action", &action)) return;
  if (action == kActionLogin) {
    if (!intOf("result", &result) || result != 0) {
      Close();
      return;
    }
    auto ip = doc.FindMember("ip");
    int64_t port = 0;
    in_addr addr{};
    // The address has to be IPv4 in dotted form. inet_pton does not resolve host names, so a name
    // drops the link.
    if (ip == doc.MemberEnd() || !ip->value.IsString() || inet_pton(AF_INET, ip->value.GetString(), &addr) != 1 ||
        !intOf("port", &port)) {
      Close();
      return;
    }
    CloseSocket();
    // Also makes OnData stop: whatever else the access server sent must not be read as part of the
    // new link.
    recvLen_ = 0;
    sockId_ = OpenSocket(addr.s_addr, static_cast<uint16_t>(port));
    state_ = sockId_ != 0 ? kConnectingServer : kWaitReconnect;
    ArmTimer(timings_.stepMs);
  } else if (action == kActionAuth) {
    if (!intOf("result", &result) || result != 0) {
      Close();
      return;
    }
    // From here the timer paces heartbeats, and lastAnswerMs_ starts the count of silence;
    // otherwise the first check would measure from an older value.
    state_ = kOnline;
    ArmTimer(timings_.heartbeatMs);
    lastAnswerMs_ = WBASELIB::GetTickMs();
  } else if (action == kActionHeartbeat) {
    lastAnswerMs_ = WBASELIB::GetTickMs();
  }
}

bool MonitorAgent::SendJson(uint32_t msgId, const char* json, uint32_t len) {
  // The header takes 8 bytes, which leaves 2040 for the JSON. The length field counts the message
  // id but not itself: an 11-byte text has the length 15 and goes out as 19 bytes.
  if (sendBuf_ == nullptr || network_ == nullptr || sockId_ == 0 || len > kBufferSize - 8) return false;
  PutBe32(sendBuf_, len + 4);
  PutBe32(sendBuf_ + 4, msgId);
  std::memcpy(sendBuf_ + 8, json, len);
  return network_->SendTcp(sockId_, sendBuf_, len + 8) == WNET_NETWORK::WNET_OK;
}

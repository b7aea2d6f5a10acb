#include "conference/clientupdate.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <tinyxml.h>

#include <climits>
#include <cstdio>
#include <cstring>

#include "conference/cmdframe.h"
#include "conference/conflog.h"
#include "conference/msgmgr.h"
#include "framework/lebytes.h"
#include "framework/wtime.h"
#include "framework/xmlutil.h"
#include "sessionmanager/sessionmanager.h"
#include "wnetwork/wnetwork.h"

namespace {

// Socket event kinds of the socket layer.
constexpr uint32_t kSockConnected = 4096;
constexpr uint32_t kSockConnectFailed = 4097;
constexpr uint32_t kSockData = 4099;
constexpr uint32_t kSockClosed = 4101;

// Port of every item when the user set none.
constexpr uint32_t kDefaultServerPort = 1089;
// Longest address link the built-in builder forms.
constexpr size_t kMaxAddrLinkLen = 1024;
// Longest host name handed to name resolution.
constexpr size_t kMaxHostLen = 255;
// Address-type bit of TCP items.
constexpr uint16_t kAddrTypeTcp = 1;

// The leading decimal number of text[0, len) as a signed 32-bit value
// (optional blanks and sign first; saturates instead of overflowing).
int32_t LeadingNumber(const char* text, size_t len) {
  size_t i = 0;
  while (i < len && (text[i] == ' ' || text[i] == '\t')) ++i;
  bool negative = false;
  if (i < len && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    ++i;
  }
  int64_t value = 0;
  for (; i < len && text[i] >= '0' && text[i] <= '9'; ++i) {
    value = value * 10 + (text[i] - '0');
    if (value > static_cast<int64_t>(INT32_MAX) + 1) value = static_cast<int64_t>(INT32_MAX) + 1;
  }
  if (negative) value = -value;
  if (value > INT32_MAX) value = INT32_MAX;
  if (value < INT32_MIN) value = INT32_MIN;
  return static_cast<int32_t>(value);
}

// Up to four numbers of a "."-separated version text; empty pieces are
// skipped, missing numbers are 0.
void SplitVersion(const std::string& version, int32_t out[4]) {
  for (int i = 0; i < 4; ++i) out[i] = 0;
  int count = 0;
  size_t pos = 0;
  while (count < 4 && pos <= version.size()) {
    size_t dot = version.find('.', pos);
    if (dot == std::string::npos) dot = version.size();
    if (dot > pos) out[count++] = LeadingNumber(version.data() + pos, dot - pos);
    pos = dot + 1;
  }
}

// The dotted IPv4 address of a literal address or of the first address name
// resolution gives; empty when the host does not resolve.
std::string ResolveToIpText(const std::string& host) {
  if (host.empty() || host.size() > kMaxHostLen) return {};
  in_addr literal{};
  if (inet_pton(AF_INET, host.c_str(), &literal) == 1) return host;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* result = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &result) != 0 || result == nullptr) {
    if (result != nullptr) freeaddrinfo(result);
    return {};
  }
  std::string text;
  for (addrinfo* a = result; a != nullptr; a = a->ai_next) {
    if (a->ai_family != AF_INET || a->ai_addr == nullptr) continue;
    char buf[INET_ADDRSTRLEN] = {};
    const auto* sin = reinterpret_cast<const sockaddr_in*>(a->ai_addr);
    if (inet_ntop(AF_INET, &sin->sin_addr, buf, sizeof(buf)) != nullptr) {
      text = buf;
      break;
    }
  }
  freeaddrinfo(result);
  return text;
}

uint32_t ItemPort(const NetworkParam& network) {
  return network.SetServerPort != 0 ? network.ServerPort : kDefaultServerPort;
}

std::string AddrItem(const std::string& ip, uint32_t port) {
  char item[64];
  std::snprintf(item, sizeof(item), "TCP:%s:%u;", ip.c_str(), port);
  return item;
}

}  // namespace

ClientUpdate::ClientUpdate(IWNetwork* network, ISessionManager2* sessionManager, IConfConfig* config, MsgMgr* hub)
    : network_(network), sessionManager_(sessionManager), config_(config), hub_(hub) {
  sockQueue_.SetAllocator(&sockPool_);
}

ClientUpdate::~ClientUpdate() {
  Stop();
  handler_.reset();
}

void ClientUpdate::SetLoginDomainMaker(LoginDomainMaker maker) { loginDomainMaker_ = std::move(maker); }

bool ClientUpdate::OnSockNotify(uint32_t msgId, uint32_t event, uint64_t param, uint64_t /*reserved*/, void* user) {
  auto* self = static_cast<ClientUpdate*>(user);
  return self != nullptr && self->PostSockMsg(msgId, event, param);
}

bool ClientUpdate::PostSockMsg(uint32_t id, uint64_t wParam, uint64_t lParam) {
  WBASE_MSG* m = sockPool_.Alloc();
  if (m == nullptr) return false;
  m->id = id;
  m->wParam = wParam;
  m->lParam = lParam;
  if (!sockQueue_.PostMsg(m)) {
    sockPool_.Free(m);
    return false;
  }
  return true;
}

void ClientUpdate::ClearSockQueue() {
  while (WBASE_MSG* m = sockQueue_.GetMsg(0)) sockPool_.Free(m);
}

void ClientUpdate::StopCheck() {
  stop_ = true;
  if (IsRunning()) {
    // Wakes the check's wait at once; the flag alone is seen within one
    // wait step should the queue be full.
    PostSockMsg(kStopMsg, 0, 0);
    StopThread();
  }
  ClearSockQueue();
}

bool ClientUpdate::StartUpdate(const LoginParam& login, const NetworkParam& network, IClientUpdateNotify* notify) {
  CONF_LOG(1, "ClientUpdate::StartUpdate Stop First.\n");
  // A running check is told to stop rather than waited out: it would hold
  // the main thread for up to a connect and a reply time-out per server.
  StopCheck();

  handler_.reset();
  handler_ = std::make_unique<CommonMsgHandler>(static_cast<IConfEventCallback*>(this), hub_);
  login_ = login;
  netParam_ = network;
  // The thread works on its own copy of the client configuration, which the
  // main thread may change meanwhile.
  client_ = ClientConfig{};
  if (config_ != nullptr) config_->ReadClientConfig(&client_);
  notify_ = notify;
  {
    WBASELIB::WAutoLock guard(&dataLock_);
    resultPending_ = false;
  }
  updateNotify_ = WBASE_NOTIFY{};
  handler_->GetUpdateNotify(&updateNotify_);
  stop_ = false;
  CONF_LOG(1, "ClientUpdate::StartUpdate.\n");
  return StartThread();
}

void ClientUpdate::Stop() {
  StopCheck();
  notify_ = nullptr;
  {
    WBASELIB::WAutoLock guard(&dataLock_);
    resultPending_ = false;
  }
  // The thread closed its socket before it ended, so nothing posts any more.
  ClearSockQueue();
  sockPool_.FreeAll();
}

uint32_t ClientUpdate::ThreadProcEx() {
  CONF_LOG(1, "ClientUpdate::ThreadProcEx.\n");
  const int32_t result = RunCheck();
  if (!stop_) {
    {
      WBASELIB::WAutoLock guard(&dataLock_);
      resultPending_ = true;
      pendingResult_ = result;
    }
    CONF_LOG(1, "ClientUpdate::Notify \xEF\xBC\x9A" " %d.\n", result);
    WBASELIB::DeliverNotify(updateNotify_, static_cast<uint32_t>(result), 0);
  }
  if (result == kNoAddrLink)
    CONF_LOG(1, "ClientUpdate::ThreadProcEx break.\n");
  else
    CONF_LOG(1, "ClientUpdate::ThreadProcEx over.\n");
  return 0;
}

int32_t ClientUpdate::RunCheck() {
  WBASE_NOTIFY sockNotify{};
  sockNotify.kind = WBASE_NOTIFY_FUNCTION;
  WBASELIB::SetNotifyFunction(&sockNotify, &ClientUpdate::OnSockNotify);
  sockNotify.msgId = kSockEventMsg;
  sockNotify.user = this;

  if (login_.LoginAddrLink.empty()) {
    const bool made = loginDomainMaker_ ? loginDomainMaker_(login_, netParam_, client_)
                                        : MakeResolvedLink(login_, netParam_, client_);
    if (!made || login_.LoginAddrLink.empty()) return kNoAddrLink;
  }
  addrLink_ = login_.LoginAddrLink;

  SESSION_ADDR_ITEM* items = nullptr;
  const uint32_t count = sessionManager_ != nullptr
                             ? sessionManager_->SelectAddrList(addrLink_.c_str(), kAddrTypeTcp, 0, 0, &items)
                             : 0;
  if (count == 0 || items == nullptr) {
    CONF_LOG(4, "ParseAndSortAddrLink failed,AddrLink = %s.\n", addrLink_.c_str());
    if (items != nullptr) sessionManager_->FreeBuffer(items);
    return kFailed;
  }
  CONF_LOG(1, "First Server IP = %u,Port = %d.\n", items[0].ip, static_cast<int>(items[0].port));

  int32_t result = kFailed;
  for (uint32_t i = 0; i < count; ++i) {
    if (stop_) {
      result = kFailed;
      break;
    }
    const int32_t r = TryServer(Entry{items[i].ip, items[i].port}, sockNotify);
    if (r != kFailed) {
      result = r;
      break;
    }
  }
  sessionManager_->FreeBuffer(items);
  return result;
}

int32_t ClientUpdate::TryServer(const Entry& entry, const WBASE_NOTIFY& sockNotify) {
  // The connect runs in the background (time-out 0) and its outcome is
  // awaited on the event queue, so that a stop request ends the wait at once.
  const uint32_t sock =
      network_ != nullptr ? network_->ConnectTcpSock(entry.ip, entry.port, 0, &sockNotify, 0) : 0;
  if (sock == 0 || !WaitConnected(sock)) {
    if (sock != 0) network_->CloseTcpSock(sock);
    CONF_LOG(3, "Client Update,Connect Server Failed,Server IP = %u,Port = %d.\n", entry.ip,
             static_cast<int>(entry.port));
    return kFailed;
  }
  const int32_t result = Exchange(sock);
  network_->CloseTcpSock(sock);
  CONF_LOG(1, "Client Update Result = %d,Server IP = %u,Port = %d.\n", result, entry.ip,
           static_cast<int>(entry.port));
  return result;
}

bool ClientUpdate::WaitConnected(uint32_t sock) {
  const uint32_t start = WBASELIB::GetTickMs();
  while (!stop_) {
    if (WBASE_MSG* m = sockQueue_.GetMsg(kWaitStepMs)) {
      const uint32_t id = m->id;
      const uint64_t target = m->lParam;
      sockPool_.Free(m);
      if (id == kSockEventMsg && target == sock) {
        // Only the connect outcome is taken here; later events stay queued
        // on the socket for the exchange.
        while (WNET_EVENT* ev = network_->PopTcpEvent(sock, 0)) {
          const uint32_t kind = ev->eventId;
          network_->ReleaseTcpEvent(sock, ev);
          if (kind == kSockConnected) return true;
          if (kind == kSockConnectFailed || kind == kSockClosed) return false;
        }
      }
    }
    if (WBASELIB::GetTickMs() - start > kConnectTimeoutMs) return false;
  }
  return false;
}

bool ClientUpdate::SendRequest(uint32_t sock) {
  TiXmlElement cmd("cmd");
  WBASELIB::XmlSetCmdId(&cmd, static_cast<int>(kRequestCmdId));
  WBASELIB::XmlSetCmdVer(&cmd, "0");
  WBASELIB::XmlAddValString(&cmd, "ProductID", client_.ProductID.c_str());
  WBASELIB::XmlAddValString(&cmd, "Version", client_.Version.c_str());
  std::string frame(kHeaderSize, '\0');
  if (!ConfMsgFrameCodec::PrintCompact(cmd, &frame, ConfMsgFrameCodec::kMaxTextLen)) return false;
  auto* bytes = reinterpret_cast<uint8_t*>(frame.data());
  std::memcpy(bytes, "UPDT", 4);
  WBASELIB::PutLe32(bytes + 4, static_cast<uint32_t>(frame.size()));
  return network_->SendTcp(sock, bytes, static_cast<uint32_t>(frame.size())) == 0;
}

int32_t ClientUpdate::Exchange(uint32_t sock) {
  recvLen_ = 0;
  int32_t result = kUpToDate;
  if (!SendRequest(sock)) return kFailed;
  const uint32_t start = WBASELIB::GetTickMs();
  bool complete = false;
  bool closed = false;
  // Events may already wait on the socket (behind the connect event).
  bool drain = true;
  while (!stop_) {
    if (!drain) {
      if (WBASE_MSG* m = sockQueue_.GetMsg(kWaitStepMs)) {
        drain = m->id == kSockEventMsg && m->lParam == sock;
        sockPool_.Free(m);
      }
    }
    if (drain) {
      drain = false;
      while (WNET_EVENT* ev = network_->PopTcpEvent(sock, 0)) {
        if (!complete && !closed) {
          if (ev->eventId == kSockData) {
            complete = FeedReply(ev->data, ev->data != nullptr ? ev->dataLen : 0, &result);
          } else if (ev->eventId == kSockClosed) {
            CONF_LOG(3, "Client Update,Tcp Sock Closed,sock = %d.\n", static_cast<int>(sock));
            closed = true;
          }
        }
        network_->ReleaseTcpEvent(sock, ev);
      }
    }
    if (complete) return result;
    if (closed) return kFailed;
    if (WBASELIB::GetTickMs() - start > kReplyTimeoutMs) {
      CONF_LOG(3, "Client Update,Recv timeout,sock = %d.\n", static_cast<int>(sock));
      return kFailed;
    }
  }
  // Stopped: the result is not reported.
  return kFailed;
}

bool ClientUpdate::FeedReply(const uint8_t* data, uint32_t len, int32_t* result) {
  if (len > kReplyBufferSize - recvLen_) {
    CONF_LOG(3, "Client Update,Reply too long,received = %u,block = %u.\n", recvLen_, len);
    *result = kFailed;
    return true;
  }
  if (len > 0) std::memcpy(recvBuf_ + recvLen_, data, len);
  recvLen_ += len;
  if (recvLen_ < kHeaderSize) return false;
  const uint32_t total = WBASELIB::GetLe32(recvBuf_ + 4);
  // A reply that declares more than the buffer holds can never be read:
  // refuse it now instead of waiting for the bytes that would overflow.
  if (total > kReplyBufferSize) {
    CONF_LOG(3, "Client Update,Reply too long,length = %u.\n", total);
    *result = kFailed;
    return true;
  }
  if (recvLen_ < total) return false;
  *result = ParseReply();
  return true;
}

int32_t ClientUpdate::ReadReply(const uint8_t* data, uint32_t len) {
  recvLen_ = 0;
  int32_t result = kFailed;
  return FeedReply(data, len, &result) ? result : kFailed;
}

int32_t ClientUpdate::ParseReply() {
  recvBuf_[recvLen_] = 0;
  const char* text = reinterpret_cast<const char*>(recvBuf_ + kHeaderSize);
  const int textLen = static_cast<int>(recvLen_ - kHeaderSize);
  TiXmlElement cmd("");
  if (textLen <= 0 || WBASELIB::XmlGetCmdElement(&cmd, text, textLen) == nullptr) {
    CONF_LOG(4, "Client Update,WXmlParser_LoadCommand Failed.\n");
    return kFailed;
  }
  const char* idText = cmd.Attribute("id");
  if (idText == nullptr) {
    CONF_LOG(4, "Client Update,WXmlParser_GetCommand Failed.\n");
    return kFailed;
  }
  const int32_t id = LeadingNumber(idText, std::strlen(idText));
  if (id != static_cast<int32_t>(kReplyCmdId)) {
    CONF_LOG(4, "Client Update,Invalid Command,Command = %d.\n", id);
    return kFailed;
  }

  std::string minVersion;
  std::string newVersion;
  {
    WBASELIB::WAutoLock guard(&dataLock_);
    if (const TiXmlElement* e = cmd.FirstChildElement("NewVersion")) {
      if (const char* v = e->Attribute("val")) newVersion_ = v;
    }
    if (const TiXmlElement* e = cmd.FirstChildElement("MinVersion")) {
      if (const char* v = e->Attribute("val")) minVersion_ = v;
    }
    downloadUrls_.clear();
    for (const TiXmlElement* e = cmd.FirstChildElement("DownloadURL"); e != nullptr;
         e = e->NextSiblingElement("DownloadURL")) {
      if (const char* v = e->Attribute("val")) downloadUrls_.emplace_back(v);
    }
    minVersion = minVersion_;
    newVersion = newVersion_;
  }
  CONF_LOG(1, "Client Update Version,MinVersion = %s,LastVersion = %s.\n", minVersion.c_str(), newVersion.c_str());

  if (IsNewerVersion(minVersion, client_.Version)) return kForced;
  if (IsNewerVersion(newVersion, client_.Version)) return kOptional;
  return kUpToDate;
}

void ClientUpdate::OnUpdateResult(int32_t result) {
  CONF_LOG(1, "ClientUpdate::OnUpdateResult : %d.\n", result);
  int32_t code = 0;
  std::string newVersion;
  std::vector<std::string> urls;
  {
    WBASELIB::WAutoLock guard(&dataLock_);
    // Only the current check's own report counts: a message of a check
    // that was stopped or replaced meanwhile finds nothing pending. The
    // pending code is the current check's even when a stale message is the
    // one that arrives first.
    if (!resultPending_) return;
    resultPending_ = false;
    code = pendingResult_;
    newVersion = newVersion_;
    urls = downloadUrls_;
  }
  IClientUpdateNotify* notify = notify_;
  if (notify == nullptr) return;
  switch (code) {
    case kUpToDate:
      notify->OnNotNeedUpdate();
      break;
    case kNoAddrLink:
    case kFailed:
      notify->OnCheckUpdateFail(code);
      break;
    case kOptional:
      notify->OnNeedUpdate(0, newVersion, urls);
      break;
    case kForced:
      notify->OnNeedUpdate(1, newVersion, urls);
      break;
    default:
      break;
  }
}

bool ClientUpdate::IsNewerVersion(const std::string& a, const std::string& b) {
  int32_t va[4];
  int32_t vb[4];
  SplitVersion(a, va);
  SplitVersion(b, vb);
  for (int i = 0; i < 4; ++i) {
    if (va[i] != vb[i]) return va[i] > vb[i];
  }
  return false;
}

bool ClientUpdate::MakeResolvedLink(LoginParam& login, const NetworkParam& network, const ClientConfig& client) {
  const uint32_t port = ItemPort(network);
  if (login.SetServerAddr != 0) {
    if (login.LastServerAddr.empty()) return false;
    const std::string ip = ResolveToIpText(login.LastServerAddr);
    if (ip.empty()) {
      CONF_LOG(4, "DNSToIPString:strLastServerAddr error!:%s.\n", login.LastServerAddr.c_str());
      return false;
    }
    login.LoginAddrLink = AddrItem(ip, port);
    return true;
  }
  std::string link;
  for (const std::string& server : client.DefaultServerList) {
    if (server.empty()) continue;
    const std::string ip = ResolveToIpText(server);
    if (ip.empty()) {
      CONF_LOG(3, "DNSToIPString:strLastServerAddr error!:%s.\n", server.c_str());
      continue;
    }
    const std::string item = AddrItem(ip, port);
    // Items that would make the link too long are left out whole.
    if (link.size() + item.size() > kMaxAddrLinkLen) break;
    link += item;
  }
  login.LoginAddrLink = link;
  return !link.empty();
}

std::string ClientUpdate::GetNewVersion() {
  WBASELIB::WAutoLock guard(&dataLock_);
  return newVersion_;
}

std::string ClientUpdate::GetMinVersion() {
  WBASELIB::WAutoLock guard(&dataLock_);
  return minVersion_;
}

std::vector<std::string> ClientUpdate::GetDownloadUrls() {
  WBASELIB::WAutoLock guard(&dataLock_);
  return downloadUrls_;
}

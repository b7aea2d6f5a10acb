/*
 * Opens UDP and TCP listening sockets, tracks them by id, and renders them as a text list of
 * reachable addresses. An item sits in active_ while it has a socket; when its last socket is
 * dropped it moves to retry_, from where RetryFailedListens can reopen it. Both lists and the id
 * counter are guarded by lock_. Start must come first, as it supplies the network object used for
 * opening and closing sockets.
 */
#include "sessionmanager/sessionlisteners.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "framework/addrconfig.h"
#include "framework/componentids.h"
#include "sessionmanager/dnsresolver.h"
#include "wnetwork/netaddr.h"
#include "wnetwork/wnetwork.h"

#define LISTEN_LOG(...) KV_MODULE_LOG(WNET_NETWORK::g_sessionLog, 2, __VA_ARGS__)

namespace {
constexpr uint32_t kOptSendQueueLimit = 8192;
constexpr uint32_t kOptKernelSendBuf = 8199;
constexpr uint32_t kOptKernelRecvBuf = 8200;

// Only the part before the first colon is judged, and a dot in it is enough. "a.b:80" passes as a
// host name, while "localhost:80" is rejected.
bool LooksLikeAddress(const std::string& entry) {
  const std::string host = entry.substr(0, entry.find(':'));
  in_addr a{};
  return inet_pton(AF_INET, host.c_str(), &a) == 1 || host.find('.') != std::string::npos;
}

// GetListenAddrLink puts the numbers 1, 2 and 8 in its protocol list and also passes listener
// types here, so both must agree with these cases.
const char* ProtocolName(uint16_t type) {
  switch (type) {
    case 1: return "TCP";
    case 2: return "UDP";
    case 4: return "HTTP";
    case 8: return "KCP";
    default: return "";
  }
}

// Appends "piece" when it fits with the terminator; false ends the writing.
bool Append(std::string* out, size_t capacity, const char* piece) {
  const size_t n = std::strlen(piece);
  // The extra 1 reserves room for the terminator. With capacity 10 and 4 characters written, a
  // 5-character piece fits exactly and a 6-character piece is refused whole.
  if (capacity == 0 || out->size() + n + 1 > capacity) return false;
  out->append(piece);
  return true;
}
}  // namespace

bool CListenManager::Start(IWNetwork* network, IComponentFactory* factory) {
  if (network == nullptr || factory == nullptr) return false;
  network_ = network;
  factory_ = factory;
  WBASELIB::WAutoLock guard(&lock_);
  // Ids are incremented before use, so the first one handed out is 2 and 0 stays free to mean
  // failure.
  idCounter_ = 1;
  return true;
}

uint32_t CListenManager::OpenUdp(uint32_t ip, uint16_t port, const WBASE_NOTIFY* notify, uint32_t flag) {
  const uint32_t sock = network_->CreateUdpSock(ip, port, flag, notify, 0);
  if (sock == 0) {
    if (ip == 0 && flag != 0) LISTEN_LOG("Failed To Listen UDP IP 127.0.0.1,Port %d.", static_cast<int>(port));
    return 0;
  }
  // A nonzero flag selects larger buffers: an 8 MiB send queue instead of 512 KiB, and 4 MiB
  // kernel buffers instead of 1 MiB. The option results are not checked, so the socket is used
  // even if a size is not accepted.
  uint32_t value = flag != 0 ? 8388608u : 524288u;
  uint32_t len = sizeof(value);
  network_->SetUdpSockOpt(sock, kOptSendQueueLimit, &value, &len);
  value = flag != 0 ? 4194304u : 1048576u;
  // The length is passed by address, so it is set again before each call in case the previous one
  // changed it.
  len = sizeof(value);
  network_->SetUdpSockOpt(sock, kOptKernelSendBuf, &value, &len);
  len = sizeof(value);
  network_->SetUdpSockOpt(sock, kOptKernelRecvBuf, &value, &len);
  LISTEN_LOG("Listen UDP IP %s,Port %d.", WNET_NETWORK::WNET_IpText(ip).c_str(), static_cast<int>(port));
  return sock;
}

// Here the flag only decides whether a failure on ip 0 is logged; it does not alter the socket.
uint32_t CListenManager::OpenTcp(uint32_t ip, uint16_t port, const WBASE_NOTIFY* notify, uint32_t flag) {
  const uint32_t sock = network_->AddListen(ip, port, notify);
  if (sock == 0) {
    if (ip == 0 && flag != 0) LISTEN_LOG("Failed To Listen TCP IP 127.0.0.1,Port %d.", static_cast<int>(port));
    return 0;
  }
  LISTEN_LOG("Listen TCP IP %s,Port %d.", WNET_NETWORK::WNET_IpText(ip).c_str(), static_cast<int>(port));
  return sock;
}

uint32_t CListenManager::OpenSock(uint16_t type, uint32_t ip, uint16_t port, const WBASE_NOTIFY* notify,
                                  uint32_t flag) {
  return type == LISTEN_TYPE_UDP ? OpenUdp(ip, port, notify, flag) : OpenTcp(ip, port, notify, flag);
}

// Must branch the same way as OpenSock, where every type other than UDP is opened as a TCP
// listener.
void CListenManager::CloseSock(uint16_t type, uint32_t sock) {
  if (type == LISTEN_TYPE_UDP)
    network_->CloseUdpSock(sock);
  else
    network_->RemoveListen(sock);
}

uint32_t CListenManager::Listen(uint16_t type, uint32_t ip, uint16_t port, const WBASE_NOTIFY* notify,
                                uint32_t flag) {
  if (network_ == nullptr || notify == nullptr) return 0;
  // The socket is opened before the lock is taken, so a slow open does not hold up other users of
  // the lists.
  const uint32_t sock = OpenSock(type, ip, port, notify, flag);
  if (sock == 0) return 0;
  ListenItem item;
  item.ip = ip;
  item.port = port;
  item.type = type;
  item.socks.push_back(sock);
  item.flag = flag;
  // Stored by value, because a later retry passes it to OpenSock again when the caller's object
  // may be gone.
  item.notify = *notify;
  WBASELIB::WAutoLock guard(&lock_);
  item.id = ++idCounter_;
  active_.push_back(item);
  return item.id;
}

uint32_t CListenManager::UdpListen(uint32_t ip, uint16_t port, const WBASE_NOTIFY* notify, uint32_t flag) {
  return Listen(LISTEN_TYPE_UDP, ip, port, notify, flag);
}

uint32_t CListenManager::TcpListen(uint32_t ip, uint16_t port, const WBASE_NOTIFY* notify, uint32_t flag) {
  return Listen(LISTEN_TYPE_TCP, ip, port, notify, flag);
}

// Removes the item under the lock and hands its sockets to the caller, which closes them after the
// lock is released. The result tells only whether an active item matched; dropRetryAnyway extends
// the removal to items that are merely waiting for a retry.
bool CListenManager::TakeListen(uint16_t type, uint32_t id, bool dropRetryAnyway, std::vector<uint32_t>* socks) {
  WBASELIB::WAutoLock guard(&lock_);
  auto it = active_.begin();
  for (; it != active_.end(); ++it) {
    if (it->type == type && it->id == id) break;
  }
  const bool found = it != active_.end();
  if (found) {
    *socks = it->socks;
    active_.erase(it);
  }
  if (found || dropRetryAnyway)
    retry_.remove_if([type, id](const ListenItem& r) { return r.type == type && r.id == id; });
  return found;
}

// The id must belong to an active UDP item; otherwise E_INVALIDARG is returned and no socket is
// closed.
HRESULT CListenManager::StopUdpListen(uint32_t id) {
  std::vector<uint32_t> socks;
  if (!TakeListen(LISTEN_TYPE_UDP, id, false, &socks)) return E_INVALIDARG;
  for (uint32_t s : socks) CloseSock(LISTEN_TYPE_UDP, s);
  return S_OK;
}

HRESULT CListenManager::StopTcpListen(uint32_t id) {
  // An unknown id is no error here: a TCP item waiting for a retry is
  // stopped all the same.
  std::vector<uint32_t> socks;
  TakeListen(LISTEN_TYPE_TCP, id, true, &socks);
  for (uint32_t s : socks) CloseSock(LISTEN_TYPE_TCP, s);
  return S_OK;
}

void CListenManager::CloseAll() {
  std::list<ListenItem> items;
  {
    WBASELIB::WAutoLock guard(&lock_);
    // Swapping empties the shared list in one step, so the sockets can be closed without the lock.
    // Items in retry_ have no sockets left and can simply be dropped.
    items.swap(active_);
    retry_.clear();
  }
  if (network_ == nullptr) return;
  for (const ListenItem& item : items) {
    for (uint32_t s : item.socks) CloseSock(item.type, s);
  }
}

// Takes one socket out of its item and closes it. The flag is written only when an owner is found,
// and the result says whether one was.
bool CListenManager::DropSock(uint16_t type, uint32_t sock, uint32_t* flag) {
  bool found = false;
  {
    WBASELIB::WAutoLock guard(&lock_);
    for (auto it = active_.begin(); it != active_.end(); ++it) {
      if (it->type != type) continue;
      auto s = std::find(it->socks.begin(), it->socks.end(), sock);
      if (s == it->socks.end()) continue;
      it->socks.erase(s);
      if (flag != nullptr) *flag = it->flag;
      found = true;
      // An item without sockets moves to retry_ with its address, port, flag and notify intact.
      // Splicing makes the iterator part of the other list, so the loop has to end right after it.
      if (it->socks.empty()) retry_.splice(retry_.end(), active_, it);
      break;
    }
  }
  // Done outside the lock, and even for a socket that no active item owns.
  if (network_ != nullptr) CloseSock(type, sock);
  return found;
}

bool CListenManager::OnUdpSockClosed(uint32_t sock, uint32_t* flag) { return DropSock(LISTEN_TYPE_UDP, sock, flag); }

void CListenManager::OnTcpListenFailed(uint32_t sock) { DropSock(LISTEN_TYPE_TCP, sock, nullptr); }

uint32_t CListenManager::GetUdpListenSock(uint32_t id, uint32_t* flag) {
  WBASELIB::WAutoLock guard(&lock_);
  for (const ListenItem& item : active_) {
    if (item.type != LISTEN_TYPE_UDP || item.id != id) continue;
    if (flag != nullptr) *flag = item.flag;
    // A socket is returned only if the item has exactly one, since with several there is no single
    // answer. The flag is filled in either way.
    return item.socks.size() == 1 ? item.socks[0] : 0;
  }
  return 0;
}

// Unlike Listen, this holds the lock while opening sockets, because it walks retry_ and moves
// items between the lists as it goes.
void CListenManager::RetryFailedListens() {
  if (network_ == nullptr) return;
  WBASELIB::WAutoLock guard(&lock_);
  for (auto it = retry_.begin(); it != retry_.end();) {
    // Items listened with flag 0 are never reopened; they stay here until they are stopped or
    // CloseAll clears the list.
    if (it->flag == 0) {
      ++it;
      continue;
    }
    const uint32_t sock = OpenSock(it->type, it->ip, it->port, &it->notify, 1);
    if (sock == 0) {
      ++it;
      continue;
    }
    ListenItem item = *it;
    item.socks.assign(1, sock);
    item.flag = 1;
    // A reopened item is filed under a fresh id, with the new socket as its only one.
    item.id = ++idCounter_;
    active_.push_back(item);
    it = retry_.erase(it);
  }
}

size_t CListenManager::ActiveCount() {
  WBASELIB::WAutoLock guard(&lock_);
  return active_.size();
}

size_t CListenManager::RetryCount() {
  WBASELIB::WAutoLock guard(&lock_);
  return retry_.size();
}

void CListenManager::RefreshLocalAddrs() {
  // Cleared before the query, so a failure leaves no addresses rather than outdated ones. The sole
  // caller shown, GetListenAddrLink, already holds the lock that protects this list.
  localAddrs_.clear();
  char texts[32][WNET_NETWORK::WNET_IPV4_TEXT_LEN] = {};
  int count = 32;
  if (WNET_NETWORK::WNET_GetLocalIpList(texts, &count, false) == 0) {
    LISTEN_LOG("Failed to GetPhysicalIPList.");
    return;
  }
  for (int i = 0; i < count && i < 32; ++i) {
    // The bounded length copes with a text that fills its slot without a terminator.
    std::string t(texts[i], strnlen(texts[i], WNET_NETWORK::WNET_IPV4_TEXT_LEN));
    if (t.empty() || t == "127.0.0.1" || t == "255.255.255.255") continue;
    localAddrs_.push_back(t);
  }
}

HRESULT CListenManager::GetListenAddrLink(char* text, uint32_t* len, int32_t tcp, int32_t udp) {
  if (text == nullptr || len == nullptr) return E_POINTER;
  const size_t capacity = *len;
  WBASELIB::WAutoLock guard(&lock_);
  RefreshLocalAddrs();

  // Configured addresses, then the interface addresses not yet listed.
  std::vector<std::string> merged;
  if (factory_ != nullptr) {
    void* p = nullptr;
    HRESULT hr = factory_->QueryInterface(IID_IIPConfig, &p);
    if (FAILED(hr) || p == nullptr) {
      LISTEN_LOG("Failed to query IIPConfig interface,hr = %08x.", static_cast<unsigned>(hr));
    } else {
      IIPConfig* ipConfig = static_cast<IIPConfig*>(p);
      // One byte more than the size passed on, so the last byte stays zero.
      char list[257] = {0};
      // The address configuration's full view lists configured ports too.
      void* q = nullptr;
      if (SUCCEEDED(ipConfig->QueryInterface(IID_IAddrConfig, &q)) && q != nullptr) {
        hr = static_cast<IAddrConfig*>(q)->GetIPList(list, 256);
        static_cast<IAddrConfig*>(q)->Release();
      } else {
        hr = ipConfig->GetAddrList(list, 256);
      }
      ipConfig->Release();
      if (FAILED(hr)) {
        LISTEN_LOG("Failed to GetIPList,hr = %08x.", static_cast<unsigned>(hr));
      } else {
        std::string all(list, strnlen(list, 256));
        size_t start = 0;
        // Empty segments are skipped: "a.b;;c.d" yields two entries. The last segment sets start
        // to one past the size, which ends the loop.
        while (start <= all.size()) {
          size_t end = all.find(';', start);
          if (end == std::string::npos) end = all.size();
          std::string entry = all.substr(start, end - start);
          if (!entry.empty() && LooksLikeAddress(entry)) merged.push_back(entry);
          start = end + 1;
        }
      }
    }
  }
  // Tested before the interface addresses are merged, so loopback is added whenever the
  // configuration gave nothing, even if the machine has other addresses.
  if (merged.empty()) {
    LISTEN_LOG("Failed to GetAddrList,Add 127.0.0.1.");
    merged.push_back("127.0.0.1");
  }
  for (const std::string& a : localAddrs_) {
    if (std::find(merged.begin(), merged.end(), a) == merged.end()) merged.push_back(a);
  }

  std::vector<uint16_t> protocols;
  if (tcp != 0) protocols.push_back(1);
  // UDP is announced under two protocol names, UDP and KCP.
  if (udp != 0) {
    protocols.push_back(2);
    protocols.push_back(8);
  }
  auto enabled = [&](uint16_t itemType) {
    return (itemType == LISTEN_TYPE_TCP && tcp != 0) || (itemType == LISTEN_TYPE_UDP && udp != 0);
  };

  std::string out;
  bool full = false;
  // Large enough for a 256-character configured entry plus protocol name, port and separators, so
  // snprintf does not shorten it.
  char piece[320];
  // Configured entries that carry their own port.
  for (auto it = merged.begin(); it != merged.end() && !full;) {
    if (it->find(':') == std::string::npos) {
      ++it;
      continue;
    }
    for (uint16_t p : protocols) {
      std::snprintf(piece, sizeof(piece), "%s:%s;", ProtocolName(p), it->c_str());
      if (!Append(&out, capacity, piece)) {
        full = true;
        break;
      }
    }
    // Removed once written, because the loops below append a port and would otherwise give this
    // entry a second one.
    it = merged.erase(it);
  }

  bool anyBoundToAny = false;
  int lastPort = 0;
  for (const ListenItem& item : active_) {
    if (full) break;
    // Noted before the type filter, so a listener on ip 0 counts here even when its protocol was
    // not asked for.
    if (item.ip == 0) anyBoundToAny = true;
    if (!enabled(item.type)) continue;
    std::vector<std::string> hosts;
    // A listener bound to one address is listed with that address alone; one on ip 0 is listed
    // with every merged host.
    if (item.ip != 0) {
      hosts.push_back(WNET_NETWORK::WNET_IpText(item.ip));
    } else {
      hosts = merged;
    }
    for (const std::string& h : hosts) {
      std::snprintf(piece, sizeof(piece), "%s:%s:%d;", ProtocolName(item.type), h.c_str(), item.port);
      if (!Append(&out, capacity, piece)) {
        full = true;
        break;
      }
      if (item.type == LISTEN_TYPE_UDP && udp != 0) {
        std::snprintf(piece, sizeof(piece), "KCP:%s:%d;", h.c_str(), item.port);
        if (!Append(&out, capacity, piece)) {
          full = true;
          break;
        }
      }
    }
    lastPort = item.port;
  }
  // With no listener on ip 0, configured hosts that are not local interface addresses would go
  // unmentioned, for example an outside address forwarded to this machine. They are listed here
  // with the port of the last listener that passed the filter.
  if (!full && !anyBoundToAny) {
    for (const std::string& a : merged) {
      if (full) break;
      if (std::find(localAddrs_.begin(), localAddrs_.end(), a) != localAddrs_.end()) continue;
      for (uint16_t p : protocols) {
        std::snprintf(piece, sizeof(piece), "%s:%s:%d;", ProtocolName(p), a.c_str(), lastPort);
        if (!Append(&out, capacity, piece)) {
          full = true;
          break;
        }
      }
    }
  }
  // Append kept room for the terminator, so the copy and the final zero fit. With capacity 0 the
  // buffer is not touched and the reported length is 0.
  if (capacity > 0) {
    std::memcpy(text, out.data(), out.size());
    text[out.size()] = '\0';
  }
  *len = static_cast<uint32_t>(out.size());
  return S_OK;
}

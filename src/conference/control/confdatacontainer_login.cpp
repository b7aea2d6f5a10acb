// The conference data container's login cache, network cache and the
// login address link the session manager connects to.
#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "conference/confdatacontainer.h"
#include "conference/conflog.h"
#include "sessionmanager/sessionmanager.h"
#include "wmultiavmp/multiavmp.h"
#include "wnetwork/globalconfig.h"
#include "wnetwork/wnetwork.h"

namespace {

// Caches the settings for a login and turns server names and a port into the link text, a run of
// items that each name one host. MakeLoginAddrLink writes the hosts as given, while
// MakeLoginDomain first resolves them to IPv4 addresses; both use the login's own server when
// SetServerAddr is set and the configured default list otherwise. Network settings pass through
// netCache_ to the network component as proxy settings, and a port change on that way drops the
// cached link.
constexpr uint32_t kDefaultServerPort = 1089;
constexpr uint32_t kNoProxy = 0x4000;
// Longest host texts an item is built from, and the longest resolved link:
// longer texts cannot form a valid item and are left out.
constexpr size_t kMaxDefaultHost = 256 - 16;
constexpr size_t kMaxChosenHost = 512 - 16;
constexpr size_t kMaxResolvedLink = 1024 - 1;
constexpr size_t kMaxResolveName = 31;

// ServerPort counts only while SetServerPort is set; otherwise the result is 1089, whatever
// ServerPort holds.
uint32_t PortOf(const NetworkParam& net) { return net.SetServerPort ? net.ServerPort : kDefaultServerPort; }

// Host srv with port 1089 gives "TCP:srv:1089;". The closing semicolon lets items be appended to
// each other with no separator. The port part needs at most 12 characters and a terminator, well
// within the buffer.
std::string Item(const std::string& host, uint32_t port) {
  char text[32];
  std::snprintf(text, sizeof(text), ":%u;", port);
  return "TCP:" + host + text;
}

bool IsDottedIPv4(const std::string& text) {
  in_addr addr{};
  return inet_pton(AF_INET, text.c_str(), &addr) == 1;
}

// The first IPv4 address of a name as dotted text; empty when it does not
// resolve. Only the first 31 characters of the name are used.
std::string DNSToIPString(const std::string& name) {
  const std::string host = name.substr(0, kMaxResolveName);
  if (host.empty()) return {};
  if (IsDottedIPv4(host)) return host;
  addrinfo hints{};
  hints.ai_family = AF_INET;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* result = nullptr;
  if (getaddrinfo(host.c_str(), nullptr, &hints, &result) != 0 || !result) return {};
  char text[INET_ADDRSTRLEN] = {};
  // The hints restrict the lookup to AF_INET, which is what makes this cast valid. The address is
  // turned into text before the result list is freed.
  const auto* sin = reinterpret_cast<const sockaddr_in*>(result->ai_addr);
  inet_ntop(AF_INET, &sin->sin_addr, text, sizeof(text));
  freeaddrinfo(result);
  return text;
}

// Each copy takes the size of the destination field, so the source arrays must be at least that
// large. The last byte is then set to zero, which ends the text even when the source fills the
// whole field.
void FillProxy(const NetworkParam& net, WNET_PROXY_SETTINGS* proxy) {
  std::memset(proxy, 0, sizeof(*proxy));
  proxy->type = net.ProxyType;
  std::memcpy(proxy->host, net.ProxyIP, sizeof(proxy->host));
  proxy->host[sizeof(proxy->host) - 1] = '\0';
  proxy->port = net.ProxyPort;
  std::memcpy(proxy->user, net.ProxyUserName, sizeof(proxy->user));
  proxy->user[sizeof(proxy->user) - 1] = '\0';
  std::memcpy(proxy->password, net.ProxyUserPassword, sizeof(proxy->password));
  proxy->password[sizeof(proxy->password) - 1] = '\0';
}

}  // namespace

void CConfDataContainer::SetLoginInfoToCache(const LoginParam& param) {
  CONF_LOG(1, "SetLoginInfoToCache %d %s.\n", static_cast<int>(param.UserLoginType), param.LoginAddrLink.c_str());
  loginCache_ = param;
}

void CConfDataContainer::GetLoginInfoFromCache(LoginParam* param) {
  CONF_LOG(1, "GetLoginInfoFromCache.\n");
  if (param) *param = loginCache_;
}

void CConfDataContainer::GetLoginNetworkParamFromCache(NetworkParam* param) {
  CONF_LOG(1, "GetLoginNetworkParamFromCache.\n");
  if (param) *param = netCache_;
}

// Returns the result of SetProxy, or E_FAIL when there is no network component yet; the cache is
// updated in both cases.
uint32_t CConfDataContainer::SetLoginNetworkParamToCache(const NetworkParam& param) {
  CONF_LOG(1, "SetLoginNetworkParamToCache %d %d.\n", static_cast<int>(param.SetServerPort),
           static_cast<int>(param.ServerPort));
  // The link carries the port: a new port needs a new link.
  if (param.SetServerPort != netCache_.SetServerPort || param.ServerPort != netCache_.ServerPort) {
    loginCache_.LoginAddrLink.clear();
  }
  netCache_ = param;
  // With UseProxy off the type is forced to kNoProxy, so a proxy type left over in the settings
  // does not reach the network component.
  if (!netCache_.UseProxy && netCache_.ProxyType != kNoProxy) netCache_.ProxyType = kNoProxy;
  WNET_PROXY_SETTINGS proxy;
  FillProxy(netCache_, &proxy);
  return network_ ? network_->SetProxy(&proxy) : static_cast<uint32_t>(E_FAIL);
}

// Caches the settings, derives ProxyIP from ProxyAddr and then sets the proxy again, because the
// first call inside SetLoginNetworkParamToCache still used the ProxyIP passed in. If the lookup
// fails, that passed-in value stays. The result is true only when the second SetProxy returns
// zero.
bool CConfDataContainer::ApplyLoginNetworkParam(const NetworkParam& param) {
  SetLoginNetworkParamToCache(param);
  const std::string& addr = netCache_.ProxyAddr;
  if (!addr.empty() && !IsDottedIPv4(addr)) {
    // Only the full name is looked up: a cut name would find another host.
    addrinfo hints{};
    hints.ai_family = AF_INET;
    addrinfo* result = nullptr;
    if (getaddrinfo(addr.c_str(), nullptr, &hints, &result) == 0 && result) {
      const auto* sin = reinterpret_cast<const sockaddr_in*>(result->ai_addr);
      char text[INET_ADDRSTRLEN] = {};
      inet_ntop(AF_INET, &sin->sin_addr, text, sizeof(text));
      std::memset(netCache_.ProxyIP, 0, sizeof(netCache_.ProxyIP));
      std::strncpy(netCache_.ProxyIP, text, sizeof(netCache_.ProxyIP) - 1);
      freeaddrinfo(result);
    }
  } else {
    // An empty or already dotted address needs no lookup. Clearing the field first and copying one
    // byte less than its size keeps it terminated, and an empty address leaves it empty.
    std::memset(netCache_.ProxyIP, 0, sizeof(netCache_.ProxyIP));
    std::strncpy(netCache_.ProxyIP, addr.c_str(), sizeof(netCache_.ProxyIP) - 1);
  }
  if (!network_) return false;
  WNET_PROXY_SETTINGS proxy;
  FillProxy(netCache_, &proxy);
  return network_->SetProxy(&proxy) == 0;
}

// Does no name lookup. The old link is cleared once the pointers are checked, so a later false
// return goes with an empty link. Default servers a and b with port 1089 give
// "TCP:a:1089;TCP:b:1089;".
bool CConfDataContainer::MakeLoginAddrLink(LoginParam* login, const NetworkParam* net) {
  CONF_LOG(1, "CConfDataContainer::MakeLoginAddrLink.\n");
  if (!login || !net || !config_) return false;
  login->LoginAddrLink.clear();
  const uint32_t port = PortOf(*net);
  if (login->SetServerAddr) {
    if (!login->LastServerAddr.empty()) {
      CONF_LOG(1, "strLastServerAddr:%s.\n", login->LastServerAddr.c_str());
      if (login->LastServerAddr.size() <= kMaxChosenHost) login->LoginAddrLink = Item(login->LastServerAddr, port);
    }
  } else {
    CONF_LOG(1, "!logininfo->bSetServerAddr.\n");
    ClientConfig client;
    ReadClientConfig(&client);
    for (const std::string& server : client.DefaultServerList) {
      CONF_LOG(1, "lsDefServer:%s.\n", server.c_str());
      if (server.empty() || server.size() > kMaxDefaultHost) continue;
      login->LoginAddrLink += Item(server, port);
    }
  }
  CONF_LOG(1, "strLoginAddrLink:%s.\n", login->LoginAddrLink.c_str());
  return !login->LoginAddrLink.empty();
}

// With SetServerAddr set, only LastServerAddr is tried, and if it is empty or does not resolve,
// the result is false and LoginAddrLink keeps its old text. Without SetServerAddr the link is
// replaced by what the default list yields, even if that is empty.
bool CConfDataContainer::MakeLoginDomain(LoginParam* login, const NetworkParam* net) {
  CONF_LOG(1, "CConfDataContainer::MakeLoginDomain.\n");
  if (!login || !net || !config_) return false;
  const uint32_t port = PortOf(*net);
  bool result = false;
  if (!login->LastServerAddr.empty()) {
    CONF_LOG(1, "logininfo->strLastServerAddr.\n");
    if (login->SetServerAddr) {
      CONF_LOG(1, "logininfo->bSetServerAddr.\n");
      const std::string ip = DNSToIPString(login->LastServerAddr);
      if (ip.empty()) {
        CONF_LOG(3, "DNSToIPString:strLastServerAddr error!:%s.\n", login->LastServerAddr.c_str());
        return false;
      }
      login->LoginAddrLink = Item(ip, port);
      result = true;
    }
  }
  if (login->SetServerAddr) return result;

  CONF_LOG(1, "!logininfo->bSetServerAddr.\n");
  ClientConfig client;
  ReadClientConfig(&client);
  std::string link;
  for (const std::string& server : client.DefaultServerList) {
    CONF_LOG(1, "DNSToIPString:lsDefServer:%s.\n", server.c_str());
    if (server.empty()) continue;
    const std::string ip = DNSToIPString(server);
    // One default server that does not resolve is skipped, so the others can still form a link.
    if (ip.empty()) {
      CONF_LOG(3, "DNSToIPString:strLastServerAddr error!:%s.\n", server.c_str());
      continue;
    }
    // An item with a 15-character address and port 1089 takes 25 characters: 40 of them make 1000,
    // and a 41st would pass the limit of 1023 and end the loop.
    const std::string item = Item(ip, port);
    // A link that would not fit the buffer stops growing.
    if (link.size() + item.size() > kMaxResolvedLink) break;
    link += item;
  }
  login->LoginAddrLink = link;
  CONF_LOG(1, "!logininfo->strLoginAddrLink: %d, %s.\n", static_cast<int>(link.size()), link.c_str());
  return !link.empty();
}

int CConfDataContainer::ApplyNetParam(const NetworkParam& param) {
  if (avmp_) avmp_->EnableReuseUdpPort(param.ReusePort != 0);
  if (!sessionManager_) return 1;
  uint32_t preferred = 0;
  if (param.PreferLoginIP) {
    // The preferred address is the remote address of the login session. Without such a session, or
    // when its info cannot be read, the function leaves before SetPreferAddr and the earlier
    // preference stays.
    SESSION_INFO info{};
    if (loginSessionId_ == 0 || FAILED(sessionManager_->GetSessionInfo(loginSessionId_, &info))) return 1;
    preferred = info.remoteIp;
  }
  sessionManager_->SetPreferAddr(preferred);
  return 1;
}

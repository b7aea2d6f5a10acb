// Server selection by measured round-trip time, and the address link parser.
#include "wnetwork/netaddr.h"
#include "sessionmanager/serverselector.h"

#include <arpa/inet.h>
#include <errno.h>

#include <algorithm>
#include <cstring>
#include <string>

#include "framework/modulelog.h"
#include "framework/wnotify.h"
#include "framework/wtime.h"
#include "sessionmanager/msgwriter.h"
#include "wnetwork/wnetwork.h"

#define SELECTOR_LOG(...) KV_MODULE_LOG(WNET_NETWORK::g_sessionLog, 2, __VA_ARGS__)

namespace WNET_NETWORK {

namespace {

// Expects upper case, which Parse takes care of. Zero means an unknown protocol, and Parse skips
// such an item.
uint16_t TypeBit(const std::string& upper) {
  if (upper == "TCP") return ADDR_TYPE_TCP;
  if (upper == "UDP") return ADDR_TYPE_UDP;
  if (upper == "HTTP") return ADDR_TYPE_HTTP;
  if (upper == "KCP") return ADDR_TYPE_KCP;
  return 0;
}

// UDP, KCP, TCP, HTTP.
int TypeRank(uint16_t type) {
  // A lower rank is tried first; a type not listed comes after the known ones.
  switch (type) {
    case ADDR_TYPE_UDP:
      return 0;
    case ADDR_TYPE_KCP:
      return 1;
    case ADDR_TYPE_TCP:
      return 2;
    case ADDR_TYPE_HTTP:
      return 3;
    default:
      return 4;
  }
}

// An entry is identified by address, port and type together. Ping value and marks are left out, so
// one address may appear several times with different ports.
bool SameItem(const ServerAddrItem& a, const ServerAddrItem& b) {
  return a.ip == b.ip && a.port == b.port && a.addrType == b.addrType;
}

// The address a probe reply names: its first word has the first octet in
// the least significant byte.
uint32_t IpFromProbeWord(uint32_t word) {
  // Undoes ProbeAddressWord: 0x0100000A becomes the bytes 10, 0, 0, 1, which in memory order are
  // the address 10.0.0.1.
  uint8_t octets[4] = {static_cast<uint8_t>(word), static_cast<uint8_t>(word >> 8), static_cast<uint8_t>(word >> 16),
                       static_cast<uint8_t>(word >> 24)};
  uint32_t ip;
  std::memcpy(&ip, octets, 4);
  return ip;
}

ServerAddrItem MakeItem(uint32_t ip, uint16_t port, uint16_t type, uint8_t domain) {
  ServerAddrItem item{};
  item.ip = ip;
  item.port = port;
  item.addrType = type;
  // kNoPingValue marks an item as not measured yet. ableConnected starts at 1, so a new address
  // does not rank behind others until UpdateAbleConnected reports a failure.
  item.pingValue = kNoPingValue;
  item.ableConnected = 1;
  item.preferred = 0;
  item.domain = domain;
  item.pingTime = 0;
  return item;
}

}  // namespace

CServerSelector::CServerSelector() = default;

// Stops the thread before the members it uses are destroyed. After an earlier StopAndClear,
// network_ is null and no pings are withdrawn a second time.
CServerSelector::~CServerSelector() { StopAndClear(); }

bool CServerSelector::Init(IWNetwork* network, CMsgWriter* writer, IConfigCenter* configCenter) {
  if (network == nullptr || writer == nullptr) return false;
  WBASELIB::WAutoLock guard(&dataLock_);
  network_ = network;
  writer_ = writer;
  configCenter_ = configCenter;
  resolver_.Init(network, configCenter);
  return true;
}

// Needs Init first. The result does not depend on the probe socket: if none could be opened,
// addresses are still measured with Ping.
bool CServerSelector::Start() {
  if (network_ == nullptr) return false;
  OpenProbeSocket();
  // Set before the thread starts, because the thread clears it on exit; setting it afterwards
  // could overwrite that and leave a finished thread marked alive.
  threadAlive_ = true;
  if (!StartThread()) {
    threadAlive_ = false;
    SELECTOR_LOG("CServerSelector thread start failed. err:%d", errno);
    CloseProbeSocket();
    return false;
  }
  return true;
}

// The thread is stopped first, so it no longer works on the lists cleared below. Init and Start
// are both needed before the selector can measure again.
void CServerSelector::StopAndClear() {
  StopThread();
  threadAlive_ = false;
  WBASELIB::WAutoLock guard(&dataLock_);
  // CloseProbeSocket takes dataLock_ again on the same thread, so the lock must be reentrant. It
  // also has to run before network_ is set to null, or the socket would stay open.
  CloseProbeSocket();
  // The socket layer keeps echo waiters of silent addresses: withdraw ours
  // so that no result is announced to a thread that is gone.
  if (network_ != nullptr) {
    WBASE_NOTIFY notify{};
    WBASELIB::MakeThreadNotify(this, &notify, SELECTOR_MSG_PING_RESULT);
    for (uint32_t ip : pinged_) network_->CancelPing(ip, &notify);
  }
  pinged_.clear();
  cache_.clear();
  toPing_.clear();
  candidates_.clear();
  pending_.clear();
  selectionPending_ = false;
  network_ = nullptr;
  writer_ = nullptr;
  // A caller still waiting sees the thread gone on its next step; wake it now.
  semaphore_.Post(1);
}

// Tries probePortTries_ ports in a row from probeBasePort_ and keeps the first that opens; a base
// of 5000 with 3 tries means 5000, 5001 and 5002. If all are taken, probeSock_ stays 0 and
// MeasureAddress sends no probes.
void CServerSelector::OpenProbeSocket() {
  if (probeSock_ != 0 || network_ == nullptr) return;
  WBASE_NOTIFY notify{};
  WBASELIB::MakeThreadNotify(this, &notify, SELECTOR_MSG_PROBE_SOCKET);
  for (uint32_t i = 0; i < probePortTries_; ++i) {
    uint32_t id = network_->CreateUdpSock(0, static_cast<uint16_t>(probeBasePort_ + i), 0, &notify, 0);
    if (id != 0) {
      probeSock_ = id;
      return;
    }
  }
}

void CServerSelector::CloseProbeSocket() {
  WBASELIB::WAutoLock guard(&dataLock_);
  if (probeSock_ != 0 && network_ != nullptr) network_->CloseUdpSock(probeSock_);
  probeSock_ = 0;
}

bool CServerSelector::Parse(const char* addrLink, uint16_t mask, std::vector<ServerAddrItem>* out) {
  if (out == nullptr) return false;
  out->clear();
  if (addrLink == nullptr) return false;
  const std::string text(addrLink);
  IWNetwork* network;
  {
    // The lock covers only the copy of the pointer, so the proxy query and the name lookups below
    // do not hold up the thread.
    WBASELIB::WAutoLock guard(&dataLock_);
    network = network_;
  }
  bool proxy = false;
  if (network != nullptr) {
    WNET_PROXY_SETTINGS settings{};
    settings.type = WNET_PROXY_NONE;
    if (network->GetProxy(&settings) == 0 && settings.type != WNET_PROXY_NONE) proxy = true;
  }

  struct Name {
    std::string host;
    uint16_t port;
    uint16_t type;
  };
  std::vector<Name> names;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find(';', start);
    if (end == std::string::npos) end = text.size();
    const std::string item = text.substr(start, end - start);
    start = end + 1;
    if (item.empty()) continue;
    const size_t colon = item.find(':');
    if (colon == std::string::npos) continue;
    std::string proto = item.substr(0, colon);
    for (char& c : proto) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const uint16_t bit = TypeBit(proto);
    if (bit == 0 || (bit & mask) == 0) continue;
    const std::string rest = item.substr(colon + 1);
    // The last colon starts the port, so the colons inside a bracketed IPv6 address stay with the
    // host.
    const size_t last = rest.rfind(':');
    if (last == std::string::npos) continue;
    const std::string host = rest.substr(0, last);
    uint32_t portValue = 0;
    for (size_t i = last + 1; i < rest.size(); ++i) {
      const char c = rest[i];
      if (c < '0' || c > '9') break;
      // Reading stops at the first character that is not a digit. The remainder is taken at each
      // step, which keeps the value small enough that the multiplication cannot overflow.
      portValue = (portValue * 10 + static_cast<uint32_t>(c - '0')) % 65536;
    }
    const uint16_t port = static_cast<uint16_t>(portValue);
    if (port == 0) continue;

    uint32_t ip = 0;
    bool numeric = false;
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
      const std::string inner = host.substr(1, host.size() - 2);
      in6_addr a6;
      if (inet_pton(AF_INET6, inner.c_str(), &a6) == 1) {
        // Keep the IPv4 address carried in the last 32 bits (as NAT64 does).
        std::memcpy(&ip, a6.s6_addr + 12, 4);
        numeric = true;
      }
    } else {
      in_addr a4;
      if (inet_pton(AF_INET, host.c_str(), &a4) == 1) {
        ip = a4.s_addr;
        numeric = true;
      }
    }
    if (!numeric || ip == 0xFFFFFFFFu) {
      // Behind a proxy a name is dropped once a numeric address has been found. This depends on
      // the order in the link: a name placed before the first numeric address is still looked up.
      if (proxy && !out->empty()) continue;
      names.push_back({host, port, bit});
      continue;
    }
    ServerAddrItem candidate = MakeItem(ip, port, bit, 0);
    bool dup = false;
    for (const ServerAddrItem& x : *out) dup = dup || SameItem(x, candidate);
    if (!dup) out->push_back(candidate);
  }

  // Runs after the loop above so that the numeric items are already in the list and can be marked
  // when a name resolves to the same address.
  for (const Name& name : names) {
    if (name.host.empty()) continue;
    const uint32_t ip = resolver_.Resolve(name.host.c_str());
    if (ip == kResolveFailed || ip == 0) continue;
    for (ServerAddrItem& x : *out) {
      // The mark goes by address alone, so the item gets it for every port and type it is listed
      // with.
      if (x.ip == ip) x.domain = 1;
    }
    ServerAddrItem candidate = MakeItem(ip, name.port, name.type, 1);
    bool dup = false;
    for (const ServerAddrItem& x : *out) dup = dup || SameItem(x, candidate);
    if (!dup) out->push_back(candidate);
  }
  return !out->empty();
}

// True if a should be tried before b. The preferred address comes first, then addresses not
// reported as failing, then the type, and only then the measured time: a UDP address at 300 ms
// still goes ahead of a TCP one at 20 ms.
bool CServerSelector::ComparePriority(const ServerAddrItem& a, const ServerAddrItem& b) {
  if ((a.preferred != 0) != (b.preferred != 0)) return a.preferred != 0;
  if ((a.ableConnected != 0) != (b.ableConnected != 0)) return a.ableConnected != 0;
  if (a.addrType != b.addrType) return TypeRank(a.addrType) < TypeRank(b.addrType);
  // Widened to 64 bits because doubling a large marker value such as kNoPingValue could wrap in 32
  // bits.
  const uint64_t va = a.pingValue;
  const uint64_t vb = b.pingValue;
  if ((a.domain != 0) == (b.domain != 0)) return va < vb;
  // A name-resolved address is favoured unless it is at least twice as slow.
  if (a.domain != 0) return va < 2 * vb;
  return 2 * va < vb;
}

// Decides whether waiting longer could still change the best answer. With waitAll each candidate
// needs a value; otherwise it is enough that no unanswered ping can still beat the best known one.
bool CServerSelector::IsSelectionReady(const std::vector<ServerAddrItem>& candidates,
                                       const std::vector<PendingPing>& pending, uint32_t now, bool waitAll) {
  if (waitAll) {
    for (const ServerAddrItem& c : candidates) {
      if (c.pingValue == kNoPingValue) return false;
    }
    return true;
  }
  bool domain = false;
  for (const ServerAddrItem& c : candidates) domain = domain || c.domain != 0;
  uint32_t best = kNoPingValue;
  uint32_t shortestWait = kNoPingValue;
  for (const ServerAddrItem& c : candidates) {
    // If some candidate came from a name, only those candidates decide when to stop; the others
    // are still returned if their values have arrived by then.
    if (domain && c.domain == 0) continue;
    if (c.pingValue != kNoPingValue) {
      best = std::min(best, c.pingValue);
      continue;
    }
    for (const PendingPing& p : pending) {
      if (p.ip == c.ip) {
        shortestWait = std::min(shortestWait, now - p.sentMs);
        break;
      }
    }
  }
  // With a best of 40 ms and a ping sent 25 ms ago, that ping could still come back faster, so the
  // wait goes on; once it is 40 ms old it cannot win. With no value and nothing pending, both
  // sides are kNoPingValue and the wait ends.
  return best <= shortestWait;
}

// Moves the entries waiting for this address from toPing_ to cache_, whatever their port or type,
// since one measurement serves them all. It leaves pending_ alone, so callers may keep an iterator
// into that list. They already hold dataLock_, which is taken again here.
void CServerSelector::SavePingBackResult(uint32_t ip, uint32_t value) {
  WBASELIB::WAutoLock guard(&dataLock_);
  for (const ServerAddrItem& x : cache_) {
    if (x.ip == ip) {
      SELECTOR_LOG("ERROR CServerSelector::SavePingBackResult find IP in m_lsServerItem !\r\n");
      return;
    }
  }
  const uint32_t now = WBASELIB::GetTickMs();
  for (auto it = toPing_.begin(); it != toPing_.end();) {
    if (it->ip == ip) {
      it->pingValue = value;
      it->pingTime = now;
      cache_.push_back(*it);
      it = toPing_.erase(it);
    } else {
      ++it;
    }
  }
}

// Call with dataLock_ held. Echo ping and UDP probes run side by side, and whichever answers first
// settles the address. The pending entry is made in any case, so an address that could not be
// contacted at all still runs into the time limit in CheckPending.
void CServerSelector::MeasureAddress(const ServerAddrItem& item, uint32_t now) {
  pending_.push_back({item.ip, now});
  if (network_ != nullptr) {
    WBASE_NOTIFY notify{};
    WBASELIB::MakeThreadNotify(this, &notify, SELECTOR_MSG_PING_RESULT);
    // Kept apart from pending_ because an address settled by a probe may still have an echo
    // waiter, which StopAndClear has to cancel.
    if (std::find(pinged_.begin(), pinged_.end(), item.ip) == pinged_.end()) pinged_.push_back(item.ip);
    network_->Ping(item.ip, &notify);
  }
  if (probeSock_ != 0 && writer_ != nullptr) {
    for (uint32_t i = 0; i < kProbeCount; ++i) writer_->WriteProbe(probeSock_, item.ip, item.port);
  }
}

// Blocks until the thread finds the values good enough or the wait limit passes, then writes the
// measured candidates to out, best first. Empty items leave out untouched.
void CServerSelector::Select(const std::vector<ServerAddrItem>& items, std::vector<ServerAddrEntry>* out,
                             bool waitAll) {
  if (items.empty() || out == nullptr) return;
  // There is one candidate list and one semaphore, so selections run one at a time. This lock is
  // taken before dataLock_, here and in UpdateAbleConnected; the opposite order could deadlock.
  WBASELIB::WAutoLock selection(&selectLock_);
  // A release left over from a selection whose caller stopped waiting.
  while (semaphore_.Wait(0) == 0) {
  }
  {
    WBASELIB::WAutoLock guard(&dataLock_);
    const uint32_t now = WBASELIB::GetTickMs();
    selectionPending_ = true;
    waitAll_ = waitAll;
    candidates_ = items;
    for (auto it = cache_.begin(); it != cache_.end();) {
      // Unsigned subtraction stays right when the tick counter rolls over: from 0xFFFFFFF0 to 0x10
      // is 32 ms.
      if (now - it->pingTime >= kPingCacheMs) {
        SELECTOR_LOG(
            "Ping cache value timeout,IP %s,Port = %d,AddrType = %d,Value = %d,CurTime = %u,LastPingTme = %u.",
            WNET_IpText(it->ip).c_str(), it->port, it->addrType, static_cast<int>(it->pingValue), now, it->pingTime);
        it = cache_.erase(it);
      } else {
        ++it;
      }
    }
    // Name marks spread by address in both directions.
    for (const ServerAddrItem& c : candidates_) {
      if (c.domain == 0) continue;
      for (ServerAddrItem& x : cache_) {
        if (x.ip == c.ip) x.domain = 1;
      }
      for (ServerAddrItem& x : toPing_) {
        if (x.ip == c.ip) x.domain = 1;
      }
    }
    // Cached entries keep their mark, so a later link that gives only the numeric address is still
    // treated as resolved from a name.
    for (ServerAddrItem& c : candidates_) {
      for (const ServerAddrItem& x : cache_) {
        if (x.domain != 0 && x.ip == c.ip) c.domain = 1;
      }
      for (const ServerAddrItem& x : toPing_) {
        if (x.domain != 0 && x.ip == c.ip) c.domain = 1;
      }
    }
    for (ServerAddrItem& c : candidates_) {
      c.pingValue = kNoPingValue;
      c.ableConnected = 1;
      // A preferAddr_ of 0 means no preference, so no candidate is marked.
      c.preferred = (preferAddr_ != 0 && c.ip == preferAddr_) ? 1 : 0;
      c.pingTime = 0;
      bool exact = false;
      bool addressOnly = false;
      for (const ServerAddrItem& x : cache_) {
        if (SameItem(x, c)) {
          c.pingValue = x.pingValue;
          c.ableConnected = x.ableConnected;
          c.pingTime = x.pingTime;
          exact = true;
          break;
        }
        // The same address with another port or type supplies the time, but not ableConnected,
        // which belongs to one exact entry. The search goes on in case an exact match follows.
        if (x.ip == c.ip) {
          c.pingValue = x.pingValue;
          c.pingTime = x.pingTime;
          addressOnly = true;
        }
      }
      if (exact) continue;
      if (addressOnly) {
        // Adds this port and type as an entry of its own, so that UpdateAbleConnected can find it.
        // It keeps the original pingTime and so expires with the measurement it came from.
        cache_.push_back(c);
        continue;
      }
      bool pinging = false;
      // An address may still be in flight from an earlier selection, or from another port in this
      // one; it is not measured twice.
      for (const PendingPing& p : pending_) pinging = pinging || p.ip == c.ip;
      if (!pinging) MeasureAddress(c, now);
      bool listed = false;
      for (const ServerAddrItem& x : toPing_) listed = listed || SameItem(x, c);
      // Each port and type is listed, even when the ping is shared, because SavePingBackResult
      // creates cache entries only from this list.
      if (!listed) toPing_.push_back(c);
    }
  }

  // The thread may be asleep without a time limit. Even when all values came from the cache, it is
  // the thread that checks them and releases the semaphore.
  PostMsg(SELECTOR_MSG_WAKE, 0, 0);
  // Bounded wait: the thread answers within about 2 s while it runs; a thread
  // that stopped (or never ran) must not keep the caller here.
  const uint32_t start = WBASELIB::GetTickMs();
  for (;;) {
    if (semaphore_.Wait(100) == 0) break;
    if (!threadAlive_.load() || IsStopping()) break;
    if (WBASELIB::GetTickMs() - start >= waitLimitMs_) break;
  }

  WBASELIB::WAutoLock guard(&dataLock_);
  // Picks up answers that were cached after the thread's last check, which matters when the loop
  // ended by time limit.
  TakeCachedValues();
  std::vector<ServerAddrItem> known;
  known.reserve(candidates_.size());
  for (const ServerAddrItem& c : candidates_) {
    // Candidates without a value are left out, so out can be shorter than items or even empty.
    if (c.pingValue != kNoPingValue) known.push_back(c);
  }
  // Insertion sort: the ordering rule need not be transitive, and this sort
  // stays within bounds whatever the comparison answers.
  for (size_t i = 1; i < known.size(); ++i) {
    ServerAddrItem key = known[i];
    size_t j = i;
    // Moves an item only if it ranks strictly higher, so items that rank equal keep their order
    // from the link.
    while (j > 0 && ComparePriority(key, known[j - 1])) {
      known[j] = known[j - 1];
      --j;
    }
    known[j] = key;
  }
  out->clear();
  for (const ServerAddrItem& c : known) out->push_back({c.ip, c.port, c.addrType});
  candidates_.clear();
  waitAll_ = false;
  // After a timeout the flag is still set; clearing it stops the thread from announcing a
  // selection nobody waits for.
  selectionPending_ = false;
}

// True means that the link held usable addresses, not that one was measured, so callers should
// also check out for being empty.
bool CServerSelector::ParseAndSelect(const char* addrLink, std::vector<ServerAddrEntry>* out, uint16_t mask,
                                     bool waitAll) {
  std::vector<ServerAddrItem> items;
  if (!Parse(addrLink, mask, &items)) return false;
  Select(items, out, waitAll);
  return true;
}

// Records whether a connection to this exact entry worked, which the next Select takes into
// account. It waits for a running selection to finish, and an entry that is not cached is ignored.
void CServerSelector::UpdateAbleConnected(const ServerAddrEntry& entry, bool able) {
  WBASELIB::WAutoLock selection(&selectLock_);
  WBASELIB::WAutoLock guard(&dataLock_);
  const uint8_t value = able ? 1 : 0;
  for (ServerAddrItem& x : cache_) {
    if (x.ip == entry.ip && x.port == entry.port && x.addrType == entry.addrType && x.ableConnected != value) {
      x.ableConnected = value;
      SELECTOR_LOG("UpdateAbleConnected IP %s,bAbleConnected = %d,Ping Value = %d.", WNET_IpText(x.ip).c_str(),
                   static_cast<int>(value), static_cast<int>(x.pingValue));
      break;
    }
  }
}

// Takes effect with the next Select, which copies it into the preferred marks; 0 removes the
// preference.
void CServerSelector::SetPreferAddr(uint32_t ip) {
  SELECTOR_LOG("SetPreferAddr : %s.", WNET_IpText(ip).c_str());
  preferAddr_ = ip;
}

// Call with dataLock_ held. Matches by address alone, as one measurement counts for all ports, and
// leaves values already set unchanged.
void CServerSelector::TakeCachedValues() {
  for (ServerAddrItem& c : candidates_) {
    if (c.pingValue != kNoPingValue) continue;
    for (const ServerAddrItem& x : cache_) {
      if (x.ip == c.ip) {
        c.pingValue = x.pingValue;
        break;
      }
    }
  }
}

// Counts only while the address is pending: if a probe reply came first, the entry is gone and the
// ping result changes nothing. A failed query leaves the address pending for a probe or the time
// limit.
void CServerSelector::OnPingResult(uint32_t ip) {
  WBASELIB::WAutoLock guard(&dataLock_);
  if (network_ == nullptr) return;
  int minimum = 0, maximum = 0, average = 0;
  if (network_->GetPingResult(ip, &minimum, &maximum, &average) != 0) return;
  for (auto it = pending_.begin(); it != pending_.end();) {
    if (it->ip == ip) {
      SELECTOR_LOG("recv ping ip:%d ,time :%d ", static_cast<int>(ip), static_cast<int>(WBASELIB::GetTickMs()));
      // A negative average becomes 0, since the cast would turn it into a huge time.
      SavePingBackResult(ip, average < 0 ? 0u : static_cast<uint32_t>(average));
      it = pending_.erase(it);
    } else {
      ++it;
    }
  }
}

void CServerSelector::OnProbeSocket() {
  WBASELIB::WAutoLock guard(&dataLock_);
  if (network_ == nullptr || probeSock_ == 0) return;
  // Empties the socket's queue, as one notification may stand for several events. Each event
  // popped is released below, including those that were no valid reply.
  while (WNET_EVENT* ev = network_->PopUdpEvent(probeSock_, 0)) {
    uint32_t word1 = 0, word2 = 0;
    if (ev->eventId == WNET_EVENT_UDP_RECV_DATA && ev->data != nullptr &&
        ReadProbe(ev->data, ev->dataLen, SESSION_PACKET_PROBE_REP, &word1, &word2)) {
      // The difference is taken as signed: at tick 1000 a stamp of 960 gives 40 ms, while 1005
      // gives -5 and is dropped.
      const int32_t elapsed = static_cast<int32_t>(WBASELIB::GetTickMs() - word2);
      // A stamp from the future was not ours: ignore it rather than store a
      // wrapped value.
      if (elapsed >= 0) {
        const uint32_t value = static_cast<uint32_t>(elapsed);
        const uint32_t probed = IpFromProbeWord(word1);
        SELECTOR_LOG("Session Ping IP %s,Rep IP %s,Value = %d.", WNET_IpText(probed).c_str(), WNET_IpText(ev->remoteIp).c_str(),
                     static_cast<int>(value));
        for (auto it = pending_.begin(); it != pending_.end();) {
          // Matches the address that was probed, carried in the reply, rather than the sender's,
          // which may differ. The first reply removes the entry, so replies to the other probes
          // find nothing.
          if (it->ip == probed) {
            SavePingBackResult(probed, value);
            it = pending_.erase(it);
          } else {
            ++it;
          }
        }
      }
    }
    network_->ReleaseUdpEvent(probeSock_, ev);
  }
}

// Gives up on silent addresses, then releases the waiting caller if the values now suffice.
void CServerSelector::CheckPending(uint32_t now) {
  WBASELIB::WAutoLock guard(&dataLock_);
  for (auto it = pending_.begin(); it != pending_.end();) {
    if (now - it->sentMs > kPingAnswerLimitMs) {
      // Copied before the erase, which invalidates the entry.
      const uint32_t ip = it->ip;
      it = pending_.erase(it);
      // Silence is cached like a measurement, so the address is not pinged again until the entry
      // expires.
      SavePingBackResult(ip, kPingNoAnswer);
    } else {
      ++it;
    }
  }
  // With nothing in flight, no answer can come for what is still listed.
  if (pending_.empty()) toPing_.clear();
  if (selectionPending_) {
    TakeCachedValues();
    if (IsSelectionReady(candidates_, pending_, now, waitAll_)) {
      SELECTOR_LOG("Get Best value ");
      // Cleared before the post, so that later rounds do not release the semaphore again for the
      // same selection.
      selectionPending_ = false;
      semaphore_.Post(1);
    }
  }
}

uint32_t CServerSelector::ThreadProcEx() {
  WBASE_MSG msg{};
  bool stop = false;
  while (!stop && !IsStopping()) {
    // Pings in flight and a waiting selection are checked every 100 ms;
    // with neither the thread sleeps until a message (a selection posts one).
    bool busy;
    {
      WBASELIB::WAutoLock guard(&dataLock_);
      busy = !pending_.empty() || selectionPending_;
    }
    uint32_t r = GetMsg(busy ? 100 : WBASELIB::WTHREAD_INFINITE, &msg);
    // Handles all queued messages before CheckPending runs, so that an answer already delivered is
    // counted before its address can time out.
    while (r == WBASELIB::WTHREAD_GETMSG_OK) {
      if (msg.id == WBASELIB::WTHREAD_MSG_STOP) {
        stop = true;
        break;
      }
      if (msg.id == SELECTOR_MSG_PING_RESULT) {
        OnPingResult(static_cast<uint32_t>(msg.lParam));
      } else if (msg.id == SELECTOR_MSG_PROBE_SOCKET && static_cast<uint32_t>(msg.lParam) == probeSock_) {
        OnProbeSocket();
      }
      r = GetMsg(0, &msg);
    }
    if (r == WBASELIB::WTHREAD_GETMSG_STOP) break;
    if (!stop) CheckPending(WBASELIB::GetTickMs());
  }
  CloseProbeSocket();
  // Select looks at this every 100 ms, so a waiting caller leaves soon after the thread ends.
  threadAlive_ = false;
  return 0;
}

// Returns a copy made under the lock, so the caller can walk it while the thread changes the
// cache.
std::vector<ServerAddrItem> CServerSelector::CacheSnapshot() {
  WBASELIB::WAutoLock guard(&dataLock_);
  return cache_;
}

size_t CServerSelector::PendingCount() {
  WBASELIB::WAutoLock guard(&dataLock_);
  return pending_.size();
}

}  // namespace WNET_NETWORK

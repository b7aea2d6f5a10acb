#pragma once
// What the kernel's routing messages say about the way out: the default
// routes and the links they leave by, read from rtnetlink message bytes
// (dump replies or events) without touching any socket, and the status
// that follows from them.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

namespace platform::network {

// The connection status: how the internet is reached now.
enum ReachabilityStatus : int {
  kReachabilityUnknown = -1,  // the kernel's routes cannot be watched
  kNotReachable = 0,          // no usable default route
  kReachableViaWWAN = 1,      // the default route leaves by a mobile (WWAN) link
  kReachableViaWiFi = 2,      // ... by a wired or Wi-Fi link
};

// One default route (prefix length 0: no destination) of the unicast kind
// outside the local table. A multipath route gives one entry per hop.
struct DefaultRoute {
  uint8_t family = 0;     // AF_INET or AF_INET6
  uint32_t table = 0;     // the routing table (RTA_TABLE wins over the header's)
  int32_t oif = 0;        // the outgoing link's index; 0 when none is named
  uint32_t priority = 0;  // the metric (RTA_PRIORITY), 0 when absent
  uint32_t flags = 0;     // RTNH_F_* of the route and its hop
};

// One link (network interface).
struct LinkInfo {
  int32_t index = 0;
  uint16_t type = 0;   // ARPHRD_*
  uint32_t flags = 0;  // IFF_*
  std::string name;    // IFLA_IFNAME, empty when absent or unusable
};

// The routes and links read so far. Clear keeps the capacity, so a snapshot
// refilled from each dump allocates nothing once it has grown.
struct RouteSnapshot {
  std::vector<DefaultRoute> routes;
  std::vector<LinkInfo> links;
  void Clear() {
    routes.clear();
    links.clear();
  }
  const LinkInfo* FindLink(int32_t index) const;
};

// What a buffer of messages held besides routes and links.
struct ParseOutcome {
  size_t messages = 0;      // whole messages read
  size_t dropped = 0;       // messages skipped as malformed or cut short
  bool done = false;        // NLMSG_DONE seen (a dump is complete)
  bool interrupted = false; // NLM_F_DUMP_INTR: the dump must be asked again
  int error = 0;            // the negative errno of an NLMSG_ERROR reply (0 none)
  bool changes = false;     // a link or route message (new or removed) was seen
};

// Reads the netlink messages in data[0, size): each RTM_NEWROUTE that is a
// default route adds its entries to snapshot, each RTM_NEWLINK adds (or
// replaces) its link. With seq other than 0, messages of another sequence
// number are skipped (a stale reply to an earlier request). A message whose
// header or attributes run past its length is skipped; reading stops at a
// header that runs past the buffer. Never reads outside the buffer.
ParseOutcome ParseRouteMessages(const uint8_t* data, size_t size, uint32_t seq, RouteSnapshot& snapshot);

// Whether a link type (ARPHRD_*) is a mobile-broadband kind: raw IP (the
// usual WWAN modem link) or PhoNet.
bool IsWwanLinkType(uint16_t type);
// The DEVTYPE of a uevent file's text ("" when it has none).
std::string DevTypeOfUevent(const std::string& uevent);
// Whether name can stand for a link in a path: not empty, shorter than 16
// bytes, without "/" or NUL, and neither "." nor "..".
bool IsSafeLinkName(const std::string& name);

// The status the snapshot gives: among the default routes whose link is up
// and running (a route naming no link, or a link the snapshot lacks, counts
// as usable) and that is neither dead nor link-down, the one of the lowest
// metric decides (on a tie a non-WWAN link wins): via a link isWwan answers
// true for, 1; otherwise 2. None usable: 0.
ReachabilityStatus EvaluateReachability(const RouteSnapshot& snapshot,
                                        const std::function<bool(const LinkInfo&)>& isWwan);

}  // namespace platform::network

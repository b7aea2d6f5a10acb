/*
 * Turns raw rtnetlink bytes into a snapshot of default routes and links, then judges from it
 * whether there is a way out and whether it is a WWAN one. ParseRouteMessages frames the buffer
 * and hands bodies to ReadRoute and ReadLink, which walk the attributes and add to the caller's
 * snapshot; EvaluateReachability reads that snapshot afterwards. Parsing does not clear the
 * snapshot first, so several buffers of one dump can fill the same one. Delete messages only set
 * the changes flag and remove nothing, so a caller needs a fresh snapshot to see their effect.
 */
#include "platform/network/routetable.h"

#include <linux/if.h>
#include <linux/if_arp.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <cstring>

namespace platform::network {

namespace {

// Copies a fixed-size record out of the bytes (netlink data need not be
// aligned for the record's type when it comes from a test or a short read).
template <typename T>
T Load(const uint8_t* p) {
  T v;
  std::memcpy(&v, p, sizeof v);
  return v;
}

// Rounds up to the 4-byte netlink boundary: 9 gives 12, and 12 stays 12.
constexpr size_t Align(size_t n) { return (n + NLMSG_ALIGNTO - 1) & ~static_cast<size_t>(NLMSG_ALIGNTO - 1); }

// Walks the attributes in [p, p + size); calls fn(type, payload, length)
// for each whole one; answers false when one runs past the end.
template <typename Fn>
bool ForEachAttribute(const uint8_t* p, size_t size, Fn&& fn) {
  size_t off = 0;
  // The subtraction is unsigned, so it relies on off never passing size; the break below keeps
  // that true.
  while (size - off >= sizeof(struct rtattr)) {
    const auto a = Load<struct rtattr>(p + off);
    // A length below the header's own would make the payload length wrap, and a length of 0 would
    // never advance the walk.
    if (a.rta_len < sizeof(struct rtattr) || a.rta_len > size - off) return false;
    // The two flag bits share the type field; with them left in, the callers' comparisons with
    // RTA_* and IFLA_* values would miss.
    fn(static_cast<uint16_t>(a.rta_type & ~NLA_F_NESTED & ~NLA_F_NET_BYTEORDER), p + off + sizeof(struct rtattr),
       static_cast<size_t>(a.rta_len) - sizeof(struct rtattr));
    off += Align(a.rta_len);
    if (off > size) break;  // the last attribute's padding may be missing
  }
  return true;
}

// A payload under four bytes leaves *out as it was, so the caller's default stands.
bool ReadU32(const uint8_t* payload, size_t len, uint32_t* out) {
  if (len < sizeof(uint32_t)) return false;
  *out = Load<uint32_t>(payload);
  return true;
}

// A route message's default-route entries; false when it is malformed.
bool ReadRoute(const uint8_t* body, size_t len, RouteSnapshot& snapshot) {
  if (len < sizeof(struct rtmsg)) return false;
  const auto rtm = Load<struct rtmsg>(body);
  // The header's table field has only eight bits; RTA_TABLE, when present, replaces it and can
  // carry a number such as 51820.
  uint32_t table = rtm.rtm_table;
  uint32_t oif = 0;
  uint32_t priority = 0;
  const uint8_t* multipath = nullptr;
  size_t multipathLen = 0;
  const bool whole = ForEachAttribute(body + Align(sizeof(struct rtmsg)),
                                      len > Align(sizeof(struct rtmsg)) ? len - Align(sizeof(struct rtmsg)) : 0,
                                      [&](uint16_t type, const uint8_t* p, size_t n) {
                                        switch (type) {
                                          case RTA_TABLE: ReadU32(p, n, &table); break;
                                          case RTA_OIF: ReadU32(p, n, &oif); break;
                                          case RTA_PRIORITY: ReadU32(p, n, &priority); break;
                                          case RTA_MULTIPATH:
                                            multipath = p;
                                            multipathLen = n;
                                            break;
                                          default: break;
                                        }
                                      });
  // Checked before anything is stored, so a route with a broken attribute adds no entry.
  if (!whole) return false;
  // Routes that do not matter here are still well formed: true keeps them out of the dropped
  // count.
  if (rtm.rtm_family != AF_INET && rtm.rtm_family != AF_INET6) return true;
  // A default route has no destination: its prefix length is 0.
  if (rtm.rtm_dst_len != 0 || rtm.rtm_type != RTN_UNICAST || table == RT_TABLE_LOCAL) return true;
  DefaultRoute route;
  route.family = rtm.rtm_family;
  route.table = table;
  route.oif = static_cast<int32_t>(oif);
  route.priority = priority;
  route.flags = rtm.rtm_flags;
  if (multipath == nullptr) {
    snapshot.routes.push_back(route);
    return true;
  }
  // One entry per hop, each with its own link and flags.
  size_t off = 0;
  bool any = false;
  while (multipathLen - off >= sizeof(struct rtnexthop)) {
    const auto hop = Load<struct rtnexthop>(multipath + off);
    // A bad hop length ends the walk. Hops already stored stay and the message counts as good;
    // with none stored it counts as malformed.
    if (hop.rtnh_len < sizeof(struct rtnexthop) || hop.rtnh_len > multipathLen - off) return any;
    DefaultRoute h = route;
    h.oif = hop.rtnh_ifindex;
    // A dead or link-down mark on either the route or the hop must rule the hop out later, so the
    // flags are combined.
    h.flags = route.flags | hop.rtnh_flags;
    snapshot.routes.push_back(h);
    any = true;
    off += Align(hop.rtnh_len);
  }
  // The multipath payload was too short for even one hop: fall back to the route's own link, which
  // is 0 if none was named.
  if (!any) snapshot.routes.push_back(route);
  return true;
}

bool ReadLink(const uint8_t* body, size_t len, RouteSnapshot& snapshot) {
  if (len < sizeof(struct ifinfomsg)) return false;
  const auto ifi = Load<struct ifinfomsg>(body);
  LinkInfo link;
  link.index = ifi.ifi_index;
  link.type = ifi.ifi_type;
  link.flags = ifi.ifi_flags;
  const bool whole = ForEachAttribute(body + Align(sizeof(struct ifinfomsg)),
                                      len > Align(sizeof(struct ifinfomsg)) ? len - Align(sizeof(struct ifinfomsg)) : 0,
                                      [&](uint16_t type, const uint8_t* p, size_t n) {
                                        if (type != IFLA_IFNAME) return;
                                        // The name stops at its first NUL, or at the payload's end
                                        // if there is none: five bytes "eth0" plus NUL give four
                                        // characters.
                                        const void* nul = std::memchr(p, 0, n);
                                        const size_t end = nul ? static_cast<size_t>(static_cast<const uint8_t*>(nul) - p) : n;
                                        link.name.assign(reinterpret_cast<const char*>(p), end);
                                      });
  if (!whole) return false;
  // Only the name is given up. The link itself stays, because route evaluation finds it by index
  // and needs its flags.
  if (!IsSafeLinkName(link.name)) link.name.clear();
  // A later message for the same index replaces the earlier one, so the snapshot holds one entry
  // per link with the newest flags.
  for (auto& l : snapshot.links) {
    if (l.index == link.index) {
      l = std::move(link);
      return true;
    }
  }
  snapshot.links.push_back(std::move(link));
  return true;
}

}  // namespace

// The pointer refers into links, so adding to that vector may invalidate it.
const LinkInfo* RouteSnapshot::FindLink(int32_t index) const {
  for (const auto& l : links)
    if (l.index == index) return &l;
  return nullptr;
}

ParseOutcome ParseRouteMessages(const uint8_t* data, size_t size, uint32_t seq, RouteSnapshot& snapshot) {
  ParseOutcome out;
  size_t off = 0;
  while (data != nullptr && size - off >= sizeof(struct nlmsghdr)) {
    const auto h = Load<struct nlmsghdr>(data + off);
    if (h.nlmsg_len < sizeof(struct nlmsghdr) || h.nlmsg_len > size - off) {
      // Cut short or garbage: nothing after it can be framed.
      ++out.dropped;
      break;
    }
    const uint8_t* body = data + off + Align(sizeof(struct nlmsghdr));
    const size_t bodyLen = h.nlmsg_len >= Align(sizeof(struct nlmsghdr)) ? h.nlmsg_len - Align(sizeof(struct nlmsghdr)) : 0;
    // Advance before the sequence test, so that skipping a message still moves on to the next.
    off += Align(h.nlmsg_len);
    // The last message may lack its padding; without the clamp, size - off would wrap in the loop
    // condition.
    if (off > size) off = size;
    if (seq != 0 && h.nlmsg_seq != seq) continue;
    ++out.messages;
    if (h.nlmsg_flags & NLM_F_DUMP_INTR) out.interrupted = true;
    bool ok = true;
    switch (h.nlmsg_type) {
      // Leaves the switch only: messages after the end marker in the same buffer are still read.
      case NLMSG_DONE: out.done = true; break;
      case NLMSG_ERROR:
        if (bodyLen >= sizeof(int)) {
          const int err = Load<int>(body);
          // Code 0 is an acknowledgement, not a failure, and must not overwrite an error already
          // recorded.
          if (err != 0) out.error = err;
        } else {
          ok = false;
        }
        break;
      case RTM_NEWROUTE:
        out.changes = true;
        ok = ReadRoute(body, bodyLen, snapshot);
        break;
      case RTM_DELROUTE:
      case RTM_DELLINK: out.changes = true; break;
      case RTM_NEWLINK:
        out.changes = true;
        ok = ReadLink(body, bodyLen, snapshot);
        break;
      default: break;
    }
    if (!ok) ++out.dropped;
  }
  return out;
}

bool IsWwanLinkType(uint16_t type) {
  return type == ARPHRD_RAWIP || type == ARPHRD_PHONET || type == ARPHRD_PHONET_PIPE;
}

std::string DevTypeOfUevent(const std::string& uevent) {
  size_t pos = 0;
  while (pos < uevent.size()) {
    size_t end = uevent.find('\n', pos);
    if (end == std::string::npos) end = uevent.size();
    constexpr const char kKey[] = "DEVTYPE=";
    // sizeof counts the closing NUL, hence the - 1. For "DEVTYPE=wwan\n" the key takes 8
    // characters and end is 12, leaving the 4 of "wwan".
    if (uevent.compare(pos, sizeof kKey - 1, kKey) == 0) return uevent.substr(pos + sizeof kKey - 1, end - pos - (sizeof kKey - 1));
    pos = end + 1;
  }
  return "";
}

// IFNAMSIZ (16) includes the NUL, so 15 characters is the longest name. Slashes and dot names are
// refused because they would lead a path elsewhere.
bool IsSafeLinkName(const std::string& name) {
  return !name.empty() && name.size() < IFNAMSIZ && name.find('/') == std::string::npos &&
         name.find('\0') == std::string::npos && name != "." && name != "..";
}

ReachabilityStatus EvaluateReachability(const RouteSnapshot& snapshot,
                                        const std::function<bool(const LinkInfo&)>& isWwan) {
  bool found = false;
  uint32_t bestPriority = 0;
  bool bestWwan = false;
  for (const auto& r : snapshot.routes) {
    if (r.flags & (RTNH_F_DEAD | RTNH_F_LINKDOWN)) continue;
    // A route without a known link is still usable and counts as not WWAN; the up and running test
    // applies only to links found.
    const LinkInfo* link = r.oif != 0 ? snapshot.FindLink(r.oif) : nullptr;
    if (link != nullptr && (link->flags & (IFF_UP | IFF_RUNNING)) != (IFF_UP | IFF_RUNNING)) continue;
    const bool wwan = link != nullptr && isWwan && isWwan(*link);
    // Lowest priority wins, and a tie goes to the link that is not WWAN, whatever the order: modem
    // 100 then wired 100 ends as wired.
    if (!found || r.priority < bestPriority || (r.priority == bestPriority && bestWwan && !wwan)) {
      found = true;
      bestPriority = r.priority;
      bestWwan = wwan;
    }
  }
  if (!found) return kNotReachable;
  return bestWwan ? kReachableViaWWAN : kReachableViaWiFi;
}

}  // namespace platform::network

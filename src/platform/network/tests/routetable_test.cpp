// The routing messages read from bytes written out by hand, as the kernel
// sends them (little-endian host order), and the status they give.
#include "platform/network/routetable.h"

#include <gtest/gtest.h>
#include <linux/if.h>
#include <linux/if_arp.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <random>
#include <vector>

namespace platform::network {
namespace {

// A link dump reply: RTM_NEWLINK, NLM_F_MULTI, seq 7; ifinfomsg for index 4,
// Ethernet, up and running; IFLA_IFNAME "eth0".
const std::vector<uint8_t> kNetroutesLinkEth0 = {
    0x2c, 0x00, 0x00, 0x00,  // nlmsg_len 44
    0x10, 0x00,              // RTM_NEWLINK
    0x02, 0x00,              // NLM_F_MULTI
    0x07, 0x00, 0x00, 0x00,  // seq 7
    0x00, 0x00, 0x00, 0x00,  // pid 0
    0x00, 0x00,              // family, pad
    0x01, 0x00,              // ARPHRD_ETHER
    0x04, 0x00, 0x00, 0x00,  // index 4
    0x43, 0x10, 0x00, 0x00,  // IFF_UP | IFF_BROADCAST | IFF_RUNNING | IFF_MULTICAST
    0x00, 0x00, 0x00, 0x00,  // change
    0x09, 0x00, 0x03, 0x00,  // IFLA_IFNAME, 9 bytes
    'e',  't',  'h',  '0',  0x00, 0x00, 0x00, 0x00,
};

// A route dump reply: the IPv4 default route via 192.0.2.1 out of link 4,
// metric 100, main table.
const std::vector<uint8_t> kNetroutesDefaultRoute = {
    0x3c, 0x00, 0x00, 0x00,  // nlmsg_len 60
    0x18, 0x00,              // RTM_NEWROUTE
    0x02, 0x00,              // NLM_F_MULTI
    0x07, 0x00, 0x00, 0x00,  // seq 7
    0x00, 0x00, 0x00, 0x00,  // pid 0
    0x02, 0x00, 0x00, 0x00,  // AF_INET, dst_len 0, src_len 0, tos 0
    0xfe, 0x03, 0x00, 0x01,  // table main, proto boot, scope universe, RTN_UNICAST
    0x00, 0x00, 0x00, 0x00,  // rtm_flags
    0x08, 0x00, 0x0f, 0x00, 0xfe, 0x00, 0x00, 0x00,  // RTA_TABLE 254
    0x08, 0x00, 0x05, 0x00, 0xc0, 0x00, 0x02, 0x01,  // RTA_GATEWAY 192.0.2.1
    0x08, 0x00, 0x04, 0x00, 0x04, 0x00, 0x00, 0x00,  // RTA_OIF 4
    0x08, 0x00, 0x06, 0x00, 0x64, 0x00, 0x00, 0x00,  // RTA_PRIORITY 100
};

// The on-link route 192.0.2.0/24 (a destination: not a default route).
const std::vector<uint8_t> kNetroutesSubnetRoute = {
    0x34, 0x00, 0x00, 0x00,  // nlmsg_len 52
    0x18, 0x00, 0x02, 0x00, 0x07, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x02, 0x18, 0x00, 0x00,  // AF_INET, dst_len 24
    0xfe, 0x02, 0xfd, 0x01,  // main, proto kernel, scope link, unicast
    0x00, 0x00, 0x00, 0x00,
    0x08, 0x00, 0x0f, 0x00, 0xfe, 0x00, 0x00, 0x00,  // RTA_TABLE 254
    0x08, 0x00, 0x01, 0x00, 0xc0, 0x00, 0x02, 0x00,  // RTA_DST 192.0.2.0
    0x08, 0x00, 0x04, 0x00, 0x04, 0x00, 0x00, 0x00,  // RTA_OIF 4
};

// Answers sequence 7 like the other hand-written messages, so a parse that asks for 7 accepts it
// and reports done.
const std::vector<uint8_t> kNetroutesDone = {
    0x14, 0x00, 0x00, 0x00, 0x03, 0x00, 0x02, 0x00, 0x07, 0x00, 0x00, 0x00,
    0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
};

// Adds no padding between the parts. That works because each hand-written message is a multiple of
// four bytes long; one that was not would put the next header off the boundary the parser steps
// to.
std::vector<uint8_t> NetroutesJoin(std::initializer_list<const std::vector<uint8_t>*> parts) {
  std::vector<uint8_t> out;
  for (auto* p : parts) out.insert(out.end(), p->begin(), p->end());
  return out;
}

// Builds messages for the cases the hand-written ones do not show.
struct NetroutesBuilder {
  std::vector<uint8_t> bytes;
  // An offset rather than a pointer, because bytes may reallocate as the message grows.
  size_t start = 0;

  // Appends the bytes, then zeros up to the next multiple of four, so whatever is put next starts
  // where the parser's Align expects it.
  void Put(const void* p, size_t n) {
    auto* b = static_cast<const uint8_t*>(p);
    bytes.insert(bytes.end(), b, b + n);
    while (bytes.size() % 4) bytes.push_back(0);
  }
  // Starts a message whose nlmsg_len is still 0. The order is Begin, then Route or Link, then the
  // attributes, then End; without End the parser would see a length below the header's size and
  // stop.
  void Begin(uint16_t type, uint16_t flags, uint32_t seq) {
    start = bytes.size();
    nlmsghdr h{};
    h.nlmsg_type = type;
    h.nlmsg_flags = flags;
    h.nlmsg_seq = seq;
    Put(&h, sizeof h);
  }
  // The table parameter is as narrow as the header field; tests that need a larger table number
  // add an RTA_TABLE attribute.
  void Route(uint8_t family, uint8_t dstLen, uint8_t table, uint8_t type, uint32_t flags = 0) {
    rtmsg r{};
    r.rtm_family = family;
    r.rtm_dst_len = dstLen;
    r.rtm_table = table;
    r.rtm_type = type;
    r.rtm_flags = flags;
    Put(&r, sizeof r);
  }
  void Link(int32_t index, uint16_t type, uint32_t flags) {
    ifinfomsg i{};
    i.ifi_index = index;
    i.ifi_type = type;
    i.ifi_flags = flags;
    Put(&i, sizeof i);
  }
  // rta_len covers the 4-byte header and the payload but not the padding: a 3-byte name gives 7,
  // while 8 bytes are written. The parser rounds the 7 up again to find the next attribute.
  void Attr(uint16_t type, const void* p, size_t n) {
    rtattr a{};
    a.rta_len = static_cast<uint16_t>(sizeof a + n);
    a.rta_type = type;
    Put(&a, sizeof a);
    Put(p, n);
  }
  void U32(uint16_t type, uint32_t v) { Attr(type, &v, sizeof v); }
  // Fills in the length now that it is known. nlmsg_len is the header's first field, so it is
  // written at start itself, and it includes the padding after the last attribute.
  void End() {
    const uint32_t len = static_cast<uint32_t>(bytes.size() - start);
    std::memcpy(bytes.data() + start, &len, sizeof len);
  }
};

TEST(RouteMessagesTest, HandWrittenDumpGivesTheDefaultRouteAndItsLink) {
  // The subnet route stands before the default one, so the test also shows that a skipped route
  // does not stop the reading.
  const auto bytes = NetroutesJoin({&kNetroutesLinkEth0, &kNetroutesSubnetRoute, &kNetroutesDefaultRoute, &kNetroutesDone});
  RouteSnapshot snap;
  const ParseOutcome out = ParseRouteMessages(bytes.data(), bytes.size(), 7, snap);
  // All four messages count, including the subnet route that adds nothing to the snapshot.
  EXPECT_EQ(out.messages, 4u);
  EXPECT_EQ(out.dropped, 0u);
  EXPECT_TRUE(out.done);
  EXPECT_FALSE(out.interrupted);
  EXPECT_EQ(out.error, 0);
  // The subnet route has prefix length 24, so only the other route is kept.
  ASSERT_EQ(snap.routes.size(), 1u);
  EXPECT_EQ(snap.routes[0].family, AF_INET);
  EXPECT_EQ(snap.routes[0].oif, 4);
  EXPECT_EQ(snap.routes[0].priority, 100u);
  EXPECT_EQ(snap.routes[0].table, 254u);
  ASSERT_EQ(snap.links.size(), 1u);
  EXPECT_EQ(snap.links[0].name, "eth0");
  EXPECT_EQ(snap.links[0].type, ARPHRD_ETHER);
  // The same snapshot is judged twice and only the predicate differs: the caller's callback, not
  // the parser, settles whether eth0 is mobile.
  EXPECT_EQ(EvaluateReachability(snap, [](const LinkInfo&) { return false; }), kReachableViaWiFi);
  EXPECT_EQ(EvaluateReachability(snap, [](const LinkInfo& l) { return l.name == "eth0"; }), kReachableViaWWAN);
}

TEST(RouteMessagesTest, RepliesOfAnotherRequestAreSkipped) {
  const auto bytes = NetroutesJoin({&kNetroutesDefaultRoute, &kNetroutesDone});
  RouteSnapshot snap;
  // The messages carry sequence 7 and 8 is asked for, so both are passed over before being
  // counted, and the end marker of the other dump does not set done.
  const ParseOutcome out = ParseRouteMessages(bytes.data(), bytes.size(), 8, snap);
  EXPECT_EQ(out.messages, 0u);
  EXPECT_FALSE(out.done);
  EXPECT_TRUE(snap.routes.empty());
  // Events (sequence 0 asked) are read whatever their number.
  const ParseOutcome any = ParseRouteMessages(bytes.data(), bytes.size(), 0, snap);
  // A route message marks a change even when it comes from a dump, since the parser does not tell
  // the two apart.
  EXPECT_TRUE(any.changes);
  EXPECT_EQ(snap.routes.size(), 1u);
}

// Every cut of a dump: nothing read past the cut, the cut message dropped,
// the whole ones before it kept.
TEST(RouteMessagesTest, CutBuffersKeepTheWholeMessagesOnly) {
  const auto whole = NetroutesJoin({&kNetroutesLinkEth0, &kNetroutesDefaultRoute, &kNetroutesDone});
  // The sizes are 44, 60 and 20 bytes: the link appears from a cut of 44, the route from 104, and
  // done only at the full 124.
  const size_t routeEnd = kNetroutesLinkEth0.size() + kNetroutesDefaultRoute.size();
  for (size_t cut = 0; cut <= whole.size(); ++cut) {
    // An exact-size copy, so that a read past the cut is an address error.
    std::vector<uint8_t> bytes(whole.begin(), whole.begin() + static_cast<std::ptrdiff_t>(cut));
    // Fresh for each cut, or entries from a shorter cut would hide a loss in a longer one.
    RouteSnapshot snap;
    const ParseOutcome out = ParseRouteMessages(bytes.data(), bytes.size(), 7, snap);
    SCOPED_TRACE(cut);
    EXPECT_EQ(snap.links.size(), cut >= kNetroutesLinkEth0.size() ? 1u : 0u);
    EXPECT_EQ(snap.routes.size(), cut >= routeEnd ? 1u : 0u);
    EXPECT_EQ(out.done, cut == whole.size());
  }
}

// Each bad message in the table has a correct outer length, so the parser can step over it to the
// good route and the end marker appended after it. The second half breaks the outer length
// instead, where that is impossible.
TEST(RouteMessagesTest, MalformedMessagesAreDroppedAndTheRestRead) {
  struct Case {
    const char* what;
    std::function<void(NetroutesBuilder&)> bad;
  };
  const std::vector<Case> cases = {
      {"attribute longer than its message",
       [](NetroutesBuilder& b) {
         b.Begin(RTM_NEWROUTE, NLM_F_MULTI, 7);
         b.Route(AF_INET, 0, RT_TABLE_MAIN, RTN_UNICAST);
         // Only 8 bytes remain for the attribute, so the walk fails and ReadRoute returns before
         // storing a route.
         const uint8_t attr[] = {0x40, 0x00, 0x04, 0x00, 0x09, 0x00, 0x00, 0x00};  // claims 64 bytes
         b.Put(attr, sizeof attr);
         b.End();
       }},
      {"attribute shorter than its header",
       [](NetroutesBuilder& b) {
         b.Begin(RTM_NEWROUTE, NLM_F_MULTI, 7);
         b.Route(AF_INET, 0, RT_TABLE_MAIN, RTN_UNICAST);
         // A length of 2 is less than the 4-byte attribute header.
         const uint8_t attr[] = {0x02, 0x00, 0x04, 0x00, 0x09, 0x00, 0x00, 0x00};
         b.Put(attr, sizeof attr);
         b.End();
       }},
      {"route body shorter than rtmsg",
       [](NetroutesBuilder& b) {
         b.Begin(RTM_NEWROUTE, NLM_F_MULTI, 7);
         // Four bytes, where rtmsg needs twelve; the family alone looks plausible, but the body
         // must not be read.
         const uint8_t half[] = {0x02, 0x00, 0x00, 0x00};
         b.Put(half, sizeof half);
         b.End();
       }},
      {"link body shorter than ifinfomsg",
       [](NetroutesBuilder& b) {
         b.Begin(RTM_NEWLINK, NLM_F_MULTI, 7);
         // Eight bytes, half of an ifinfomsg. The index would lie just past the type and is
         // followed by missing flags.
         const uint8_t half[] = {0x00, 0x00, 0x01, 0x00, 0x09, 0x00, 0x00, 0x00};
         b.Put(half, sizeof half);
         b.End();
       }},
      {"error reply without its code",
       [](NetroutesBuilder& b) {
         b.Begin(NLMSG_ERROR, 0, 7);
         // No body at all, so there is no int to read; the message is counted as dropped and the
         // error field stays 0.
         b.End();
       }},
      {"OIF attribute of two bytes",
       [](NetroutesBuilder& b) {
         b.Begin(RTM_NEWROUTE, NLM_F_MULTI, 7);
         b.Route(AF_INET, 0, RT_TABLE_MAIN, RTN_UNICAST);
         const uint16_t shortOif = 9;
         // This one is not dropped. ReadU32 refuses the two bytes and the link stays 0, so the
         // route is kept without a link, and the priority after the padding is still read.
         b.Attr(RTA_OIF, &shortOif, sizeof shortOif);
         b.U32(RTA_PRIORITY, 5);
         b.End();
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    NetroutesBuilder b;
    c.bad(b);
    b.bytes.insert(b.bytes.end(), kNetroutesDefaultRoute.begin(), kNetroutesDefaultRoute.end());
    b.bytes.insert(b.bytes.end(), kNetroutesDone.begin(), kNetroutesDone.end());
    RouteSnapshot snap;
    const ParseOutcome out = ParseRouteMessages(b.bytes.data(), b.bytes.size(), 7, snap);
    // The end marker comes last, so done proves that the parser got past the bad message.
    EXPECT_TRUE(out.done);
    // The good route after the bad message is read; the bad one gives no
    // route with a made-up link.
    ASSERT_GE(snap.routes.size(), 1u);
    // At least one route, not exactly one, because the two-byte OIF case keeps its own entry. The
    // good route was appended later, so it is the last.
    EXPECT_EQ(snap.routes.back().oif, 4);
    // 9 is the link number written into the bad attributes; seeing it would mean that a refused
    // value was used.
    for (const auto& r : snap.routes) EXPECT_NE(r.oif, 9);
  }
  // A header claiming less than itself, or more than the buffer, ends the
  // reading: nothing after it can be framed.
  for (uint32_t len : {0u, 8u, 4096u}) {
    NetroutesBuilder b;
    b.Begin(RTM_NEWROUTE, NLM_F_MULTI, 7);
    b.Route(AF_INET, 0, RT_TABLE_MAIN, RTN_UNICAST);
    // Sets the length by hand in place of End.
    std::memcpy(b.bytes.data(), &len, sizeof len);
    b.bytes.insert(b.bytes.end(), kNetroutesDefaultRoute.begin(), kNetroutesDefaultRoute.end());
    RouteSnapshot snap;
    const ParseOutcome out = ParseRouteMessages(b.bytes.data(), b.bytes.size(), 7, snap);
    EXPECT_EQ(out.dropped, 1u) << len;
    // The good route appended after the broken header must not be found: without a valid length,
    // its start is unknown.
    EXPECT_TRUE(snap.routes.empty()) << len;
  }
}

TEST(RouteMessagesTest, RandomBytesNeverReadOutsideTheBuffer) {
  // A fixed seed gives the same inputs on every run, so a failure can be repeated.
  std::mt19937 rng(20261217);
  const auto good = NetroutesJoin({&kNetroutesLinkEth0, &kNetroutesDefaultRoute, &kNetroutesDone});
  for (int i = 0; i < 3000; ++i) {
    std::vector<uint8_t> bytes = good;
    // Flip a few bytes of a real dump (more likely to pass the first checks
    // than pure noise), then cut it somewhere.
    for (int f = 0; f < 1 + static_cast<int>(rng() % 6); ++f) bytes[rng() % bytes.size()] = static_cast<uint8_t>(rng());
    // The remainder is taken with size + 1, so both an empty buffer and the uncut one can occur.
    bytes.resize(rng() % (bytes.size() + 1));
    RouteSnapshot snap;
    // Sequence 0 turns the filter off; otherwise a flipped byte in a sequence number would keep
    // that message from reaching the body parsers.
    const ParseOutcome out = ParseRouteMessages(bytes.data(), bytes.size(), 0, snap);
    EXPECT_LE(out.messages, 3u);
    // The result is ignored. The call is there to run the evaluation and the name check over
    // whatever odd links and routes came through.
    EvaluateReachability(snap, [](const LinkInfo& l) { return IsSafeLinkName(l.name); });
  }
  RouteSnapshot snap;
  // A null buffer yields an empty outcome, as the parser tests the pointer before reading a
  // header.
  EXPECT_EQ(ParseRouteMessages(nullptr, 0, 0, snap).messages, 0u);
}

TEST(RouteMessagesTest, OnlyUnicastDefaultRoutesOutsideTheLocalTableCount) {
  struct Case {
    const char* what;
    uint8_t family, dstLen, table, type;
    // When set, sent as RTA_TABLE, which takes precedence over the table in the header.
    std::optional<uint32_t> tableAttr;
    size_t routes;
  };
  // The two RT_TABLE_COMPAT rows put the real table in the attribute. RT_TABLE_LOCAL there must
  // exclude the route although the header names another table, and 51820 would not fit the
  // header's eight bits.
  const Case cases[] = {
      {"IPv4 default, main table", AF_INET, 0, RT_TABLE_MAIN, RTN_UNICAST, std::nullopt, 1},
      {"IPv6 default", AF_INET6, 0, RT_TABLE_MAIN, RTN_UNICAST, std::nullopt, 1},
      {"a prefix", AF_INET, 8, RT_TABLE_MAIN, RTN_UNICAST, std::nullopt, 0},
      {"unreachable default", AF_INET6, 0, RT_TABLE_MAIN, RTN_UNREACHABLE, std::nullopt, 0},
      {"blackhole default", AF_INET, 0, RT_TABLE_MAIN, RTN_BLACKHOLE, std::nullopt, 0},
      {"local table", AF_INET, 0, RT_TABLE_LOCAL, RTN_UNICAST, std::nullopt, 0},
      {"local table by attribute", AF_INET, 0, RT_TABLE_COMPAT, RTN_UNICAST, RT_TABLE_LOCAL, 0},
      {"a policy table by attribute", AF_INET, 0, RT_TABLE_COMPAT, RTN_UNICAST, 51820u, 1},
      {"another family", AF_BRIDGE, 0, RT_TABLE_MAIN, RTN_UNICAST, std::nullopt, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    NetroutesBuilder b;
    b.Begin(RTM_NEWROUTE, 0, 0);
    b.Route(c.family, c.dstLen, c.table, c.type);
    if (c.tableAttr) b.U32(RTA_TABLE, *c.tableAttr);
    b.U32(RTA_OIF, 3);
    b.End();
    RouteSnapshot snap;
    const ParseOutcome out = ParseRouteMessages(b.bytes.data(), b.bytes.size(), 0, snap);
    // An ignored route is not a malformed one, so nothing is dropped in any row, and changes is
    // set before the route is looked at. Only the number of stored routes differs.
    EXPECT_EQ(out.dropped, 0u);
    EXPECT_TRUE(out.changes);
    EXPECT_EQ(snap.routes.size(), c.routes);
  }
}

TEST(RouteMessagesTest, MultipathRouteGivesOneEntryPerHop) {
  NetroutesBuilder b;
  b.Begin(RTM_NEWROUTE, NLM_F_MULTI, 1);
  b.Route(AF_INET, 0, RT_TABLE_MAIN, RTN_UNICAST);
  b.U32(RTA_PRIORITY, 20);
  std::vector<uint8_t> hops;
  // Two hops that differ in link and state, so that a mix-up of their flags would show.
  for (auto [ifindex, flags] : {std::pair{5, 0u}, std::pair{6, unsigned{RTNH_F_LINKDOWN}}}) {
    rtnexthop h{};
    // The length covers the bare 8-byte record, as these hops carry no attributes of their own;
    // the parser uses it to find the second hop at offset 8.
    h.rtnh_len = sizeof h;
    h.rtnh_ifindex = ifindex;
    h.rtnh_flags = static_cast<unsigned char>(flags);
    auto* p = reinterpret_cast<const uint8_t*>(&h);
    hops.insert(hops.end(), p, p + sizeof h);
  }
  b.Attr(RTA_MULTIPATH, hops.data(), hops.size());
  b.End();
  RouteSnapshot snap;
  ParseRouteMessages(b.bytes.data(), b.bytes.size(), 1, snap);
  ASSERT_EQ(snap.routes.size(), 2u);
  EXPECT_EQ(snap.routes[0].oif, 5);
  EXPECT_EQ(snap.routes[1].oif, 6);
  EXPECT_EQ(snap.routes[1].flags & RTNH_F_LINKDOWN, unsigned{RTNH_F_LINKDOWN});
  // The priority stands once, on the route, and is copied to each hop.
  EXPECT_EQ(snap.routes[0].priority, 20u);
  // Hop 6 is down: only the WWAN-ness of hop 5 matters.
  EXPECT_EQ(EvaluateReachability(snap, [](const LinkInfo&) { return true; }), kReachableViaWiFi)
      << "links the snapshot lacks count as wired";
  // With link 5 known, up and running, the unchanged routes now give the other answer.
  snap.links.push_back({5, ARPHRD_RAWIP, IFF_UP | IFF_RUNNING, "wwan0"});
  EXPECT_EQ(EvaluateReachability(snap, [](const LinkInfo& l) { return IsWwanLinkType(l.type); }), kReachableViaWWAN);
}

TEST(RouteMessagesTest, ErrorsAndInterruptedDumpsAreReported) {
  NetroutesBuilder b;
  b.Begin(NLMSG_ERROR, 0, 3);
  const int err[5] = {-EPERM, 0, 0, 0, 0};  // the code, then the request's header
  b.Put(err, sizeof err);
  b.End();
  RouteSnapshot snap;
  // The kernel's negative errno is handed on with its sign.
  EXPECT_EQ(ParseRouteMessages(b.bytes.data(), b.bytes.size(), 3, snap).error, -EPERM);

  NetroutesBuilder i;
  // The end marker itself carries the interrupted flag. Both must be reported, which works because
  // the parser tests the flags before it looks at the type.
  i.Begin(NLMSG_DONE, NLM_F_MULTI | NLM_F_DUMP_INTR, 4);
  const int zero = 0;
  i.Put(&zero, sizeof zero);
  i.End();
  // Reusing snap is harmless here, since neither an error nor an end marker adds to it.
  const ParseOutcome out = ParseRouteMessages(i.bytes.data(), i.bytes.size(), 4, snap);
  EXPECT_TRUE(out.done);
  EXPECT_TRUE(out.interrupted);
}

TEST(ReachabilityEvaluationTest, TheLowestMetricUsableRouteDecides) {
  // Both bits are needed for a link to count as usable; the rows with only one of them expect no
  // way out.
  const uint32_t upRunning = IFF_UP | IFF_RUNNING;
  struct Case {
    const char* what;
    std::vector<DefaultRoute> routes;
    std::vector<LinkInfo> links;
    ReachabilityStatus want;
  };
  const LinkInfo eth{2, ARPHRD_ETHER, upRunning, "eth0"};
  const LinkInfo wwan{3, ARPHRD_RAWIP, upRunning, "wwan0"};
  // Its link type is plain Ethernet, so IsWwanLinkType does not recognise it; the name check in
  // the predicate below stands in for reading the device type.
  const LinkInfo wwanEther{4, ARPHRD_ETHER, upRunning, "wwp0s20"};  // DEVTYPE=wwan below
  // A route lists family, table, link index, priority and flags. In the equal-metrics row the
  // modem comes first, so the wired route has to displace it. In the row with a down wired link,
  // metric 10 would win but is skipped, leaving the modem at 100.
  const std::vector<Case> cases = {
      {"no default route", {}, {eth}, kNotReachable},
      {"wired", {{AF_INET, 254, 2, 100, 0}}, {eth}, kReachableViaWiFi},
      {"raw-IP modem", {{AF_INET, 254, 3, 100, 0}}, {wwan}, kReachableViaWWAN},
      {"modem known by its device type", {{AF_INET, 254, 4, 100, 0}}, {wwanEther}, kReachableViaWWAN},
      {"wired preferred by metric", {{AF_INET, 254, 3, 700, 0}, {AF_INET, 254, 2, 100, 0}}, {eth, wwan}, kReachableViaWiFi},
      {"modem preferred by metric", {{AF_INET, 254, 3, 50, 0}, {AF_INET, 254, 2, 100, 0}}, {eth, wwan}, kReachableViaWWAN},
      {"equal metrics: not the modem", {{AF_INET, 254, 3, 100, 0}, {AF_INET, 254, 2, 100, 0}}, {wwan, eth}, kReachableViaWiFi},
      {"link down", {{AF_INET, 254, 2, 100, 0}}, {{2, ARPHRD_ETHER, IFF_UP, "eth0"}}, kNotReachable},
      {"link not up", {{AF_INET, 254, 2, 100, 0}}, {{2, ARPHRD_ETHER, IFF_RUNNING, "eth0"}}, kNotReachable},
      {"route marked link-down", {{AF_INET, 254, 2, 100, RTNH_F_LINKDOWN}}, {eth}, kNotReachable},
      {"dead route", {{AF_INET, 254, 2, 100, RTNH_F_DEAD}}, {eth}, kNotReachable},
      {"down wired beside a modem", {{AF_INET, 254, 2, 10, RTNH_F_LINKDOWN}, {AF_INET, 254, 3, 100, 0}}, {eth, wwan}, kReachableViaWWAN},
      {"IPv6 only", {{AF_INET6, 254, 2, 1024, 0}}, {eth}, kReachableViaWiFi},
      {"no link named (nexthop object)", {{AF_INET6, 254, 0, 1024, 0}}, {}, kReachableViaWiFi},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    RouteSnapshot snap;
    // The snapshot is filled directly, so these rows depend on the evaluation alone and not on the
    // parser.
    snap.routes = c.routes;
    snap.links = c.links;
    EXPECT_EQ(EvaluateReachability(snap,
                                   [](const LinkInfo& l) { return IsWwanLinkType(l.type) || l.name == "wwp0s20"; }),
              c.want);
  }
}

TEST(ReachabilityEvaluationTest, DeviceTypesAndLinkNames) {
  EXPECT_EQ(DevTypeOfUevent("DEVTYPE=wwan\nINTERFACE=wwan0\nIFINDEX=5\n"), "wwan");
  // The key may stand on the last line, and that line may lack its newline.
  EXPECT_EQ(DevTypeOfUevent("INTERFACE=wlan0\nIFINDEX=3\nDEVTYPE=wlan"), "wlan");
  EXPECT_EQ(DevTypeOfUevent("INTERFACE=eth0\nIFINDEX=4\n"), "");
  // The key must begin its line; a plain search would wrongly find it inside XDEVTYPE.
  EXPECT_EQ(DevTypeOfUevent("XDEVTYPE=wwan\n"), "");
  EXPECT_EQ(DevTypeOfUevent(""), "");
  for (const char* ok : {"eth0", "wwan0", "a", "enp0s31f6"}) EXPECT_TRUE(IsSafeLinkName(ok)) << ok;
  // The 16-character name is one too long, since IFNAMSIZ leaves room for 15 and the NUL. The last
  // entry gives its length explicitly, because building a string from the bare literal would stop
  // at the NUL and yield the acceptable "et".
  for (const std::string& bad : {std::string(""), std::string("."), std::string(".."), std::string("a/b"),
                                std::string("0123456789abcdef"), std::string("et\0h", 4)})
    EXPECT_FALSE(IsSafeLinkName(bad)) << bad;
  // An unsafe name from the kernel is kept empty, never used in a path.
  NetroutesBuilder b;
  b.Begin(RTM_NEWLINK, 0, 0);
  b.Link(9, ARPHRD_ETHER, IFF_UP);
  // Three bytes: the two dots and the closing NUL.
  b.Attr(IFLA_IFNAME, "..", 3);
  b.End();
  RouteSnapshot snap;
  ParseRouteMessages(b.bytes.data(), b.bytes.size(), 0, snap);
  // The link is still recorded under its index, with only the name emptied.
  ASSERT_EQ(snap.links.size(), 1u);
  EXPECT_EQ(snap.links[0].name, "");
  EXPECT_TRUE(IsWwanLinkType(ARPHRD_RAWIP));
  EXPECT_FALSE(IsWwanLinkType(ARPHRD_ETHER));
  // This type alone does not make a link mobile; such a link is WWAN only if the caller's
  // predicate finds another reason.
  EXPECT_FALSE(IsWwanLinkType(ARPHRD_NONE));
}

}  // namespace
}  // namespace platform::network

#include "wmultiavmp/addrlinkfilter.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using wmultiavmp::CAddrLinkFilter;

struct FilterCase {
  const char *link;
  bool tcp, kcp, udp;
  const char *expected;
};

TEST(AddrLinkFilter, FiltersItemsByProtocol) {
  const FilterCase cases[] = {
      {"TCP:10.0.0.1:80;UDP:10.0.0.1:81;", true, false, false, "TCP:10.0.0.1:80;"},
      {"TCP:10.0.0.1:80;UDP:10.0.0.1:81;", false, false, true, "UDP:10.0.0.1:81;"},
      // Case and order kept; the trailing item stays without ";".
      {"udp:h:1;tcp:h:2", true, false, true, "udp:h:1;tcp:h:2"},
      {"KCP:a:1;TCP:b:2;UDP:c:3;kCp:d:4;", true, true, false, "KCP:a:1;TCP:b:2;kCp:d:4;"},
      {"KCP:a:1;TCP:b:2;UDP:c:3;", true, false, false, "TCP:b:2;"},
      // Neither TCP nor UDP: whole link, KCP allowed or not.
      {"HTTP:x:1;UDP:y:2", false, true, false, "HTTP:x:1;UDP:y:2"},
      {"garbage", false, false, false, "garbage"},
      // Other protocols are dropped whatever is allowed.
      {"HTTP:x:80;TCP:y:1;", true, true, true, "TCP:y:1;"},
      // Host names that hold a protocol name do not matter; the first
      // three characters of the item do.
      {"TCP:kcp.example.com:80;TCP:udp.example.com:81;", false, true, true, ""},
      {"TCP:kcp.example.com:80;UDP:tcp.example.com:81;", true, false, false, "TCP:kcp.example.com:80;"},
      // IPv6 hosts in brackets.
      {"UDP:[::1]:5000;TCP:[fe80::1]:80;", true, false, false, "TCP:[fe80::1]:80;"},
      // Items of five characters or fewer with their ";" are dropped.
      {"TCP:;TCP:h:1;", true, false, false, "TCP:h:1;"},
      {"TCP:h;", true, false, false, "TCP:h;"},  // six with its ";"
      {";;;TCP:h:1;;", true, false, false, "TCP:h:1;"},
      // A trailing item must be more than five characters on its own.
      {"TCP:h:1;TCP:h", true, false, false, "TCP:h:1;"},
      {"TCP:h:1;TCP:h:", true, false, false, "TCP:h:1;TCP:h:"},
      {"", true, true, true, ""},
      {"TC", true, true, true, ""},
      {" TCP:h:1;", true, true, true, ""},
  };
  CAddrLinkFilter filter;
  for (const auto &c : cases) {
    EXPECT_EQ(filter.Filter(c.link, c.tcp, c.kcp, c.udp), c.expected)
        << c.link << " tcp=" << c.tcp << " kcp=" << c.kcp << " udp=" << c.udp;
  }
}

TEST(AddrLinkFilter, NullLinkGivesEmptyText) {
  CAddrLinkFilter filter;
  EXPECT_EQ(filter.Filter(nullptr, true, true, true), "");
  EXPECT_EQ(filter.Filter(nullptr, false, false, false), "");
  EXPECT_EQ(filter.FilterBySessionType(nullptr, 1), "");
  EXPECT_EQ(CAddrLinkFilter::FallbackSessionType(nullptr), -1);
}

struct SessionCase {
  const char *link;
  uint32_t sessionType;
  const char *filtered;
  int fallback;  // session type to retry with, -1 none
};

TEST(AddrLinkFilter, SessionTypeAndFallback) {
  const SessionCase cases[] = {
      {"TCP:a:1;KCP:b:2;UDP:c:3;", 0, "TCP:a:1;", 2},
      {"TCP:a:1;KCP:b:2;UDP:c:3;", 2, "TCP:a:1;KCP:b:2;", 2},
      {"TCP:a:1;KCP:b:2;UDP:c:3;", 1, "TCP:a:1;KCP:b:2;UDP:c:3;", 2},
      {"TCP:a:1;KCP:b:2;UDP:c:3;", 7, "TCP:a:1;KCP:b:2;UDP:c:3;", 2},
      // Nothing left by type: the fallback decides.
      {"KCP:b:2;", 0, "", 2},
      {"kcp:b:2;", 0, "", 2},
      {"UDP:c:3;", 0, "", 1},
      {"Udp:c:3", 2, "", 1},
      {"UDP:c:3;KCP:b:2", 0, "", 2},
      {"UDP:[::1]:5000;", 0, "", 1},
      // Protocol names inside host names are no protocol items.
      {"HTTP:kcp.example.com:80;", 0, "", -1},
      {"HTTP:udp-relay.example.com:80;", 2, "", -1},
      {"HTTP:[::1]:80;HTTP:KCP:1;", 0, "", -1},
      {"HTTP:h:1;UDP:kcp.example.com:9;", 0, "", 1},
      // Protocol field must be exactly the name.
      {"KCPX:h:1;UDPX:h:2;", 0, "", -1},
      {"KCP;UDP;", 0, "", -1},
      {"", 0, "", -1},
      {";;;", 1, "", -1},
  };
  CAddrLinkFilter filter;
  for (const auto &c : cases) {
    EXPECT_EQ(filter.FilterBySessionType(c.link, c.sessionType), c.filtered) << c.link << " type " << c.sessionType;
    EXPECT_EQ(CAddrLinkFilter::FallbackSessionType(c.link), c.fallback) << c.link;
  }
}

}  // namespace

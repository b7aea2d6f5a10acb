/*
 * Tests the address list component: the machine's own addresses come first, followed by the
 * configured ones, each ended by ";". Expected texts are built from an independent system query
 * plus the literal configured part. Config holds a fresh component for each case, and AddrList and
 * IPList read it back without and with ports. The tests cover adding, removing and replacing
 * entries, buffers too small for the whole list, overlong names, and reads while another thread
 * changes the list.
 */
#include "framework/addrconfig.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <ifaddrs.h>
#include <netinet/in.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace {

// The machine's addresses as the system lists them, read independently of the
// component, so no test depends on which addresses this machine has.
std::vector<std::string> SystemIps() {
  std::vector<std::string> ips;
  struct ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return ips;
  for (struct ifaddrs* ifa = list; ifa; ifa = ifa->ifa_next) {
    // getifaddrs may list an interface with no address.
    if (!ifa->ifa_addr) continue;
    char text[INET6_ADDRSTRLEN];
    int family = ifa->ifa_addr->sa_family;
    if (family == AF_INET) {
      inet_ntop(family, &reinterpret_cast<sockaddr_in*>(ifa->ifa_addr)->sin_addr, text, sizeof text);
    } else if (family == AF_INET6) {
      // Only the address bytes are converted, so a link-local address comes out without its zone.
      inet_ntop(family, &reinterpret_cast<sockaddr_in6*>(ifa->ifa_addr)->sin6_addr, text, sizeof text);
    } else {
      continue;
    }
    ips.emplace_back(text);
  }
  freeifaddrs(list);
  return ips;
}

std::string LocalPrefix() {
  std::string p;
  for (const std::string& ip : SystemIps()) p += ip + ";";
  return p;
}

// Owns one reference for the length of a scope. Do not copy it: the copy would release the same
// reference again.
struct Config {
  Config() : c(new CAddrConfig(nullptr, nullptr)) { c->NonDelegatingAddRef(); }
  ~Config() { c->NonDelegatingRelease(); }
  CAddrConfig* operator->() { return c; }
  IAddrConfig* addr() { return c; }
  CAddrConfig* c;
};

std::string AddrList(IAddrConfig* c, int32_t size = 4096) {
  // Filled with 'x' so that the text ends where the component wrote its NUL, not at a zero that
  // was there before.
  std::vector<char> buf(size + 1, 'x');
  EXPECT_EQ(S_OK, c->GetAddrList(buf.data(), size));
  return buf.data();
}

// Like AddrList, but this list also shows the port of an entry that has one.
std::string IPList(IAddrConfig* c, int32_t size = 4096) {
  std::vector<char> buf(size + 1, 'x');
  EXPECT_EQ(S_OK, c->GetIPList(buf.data(), size));
  return buf.data();
}

}  // namespace

TEST(AddrConfigTest, QueryInterface) {
  Config c;
  void* out = nullptr;
  ASSERT_EQ(S_OK, c->NonDelegatingQueryInterface(IID_IIPConfig, &out));
  EXPECT_EQ(static_cast<IIPConfig*>(c.c), out);
  // Gives back the reference the query took; Config still holds its own.
  static_cast<IIPConfig*>(out)->Release();
  EXPECT_EQ(E_NOINTERFACE, c->NonDelegatingQueryInterface(IID_IConfigCenter, &out));
  EXPECT_EQ(1, c->InitIPList());
}

TEST(AddrConfigTest, LocalIpsComeFirst) {
  Config c;
  EXPECT_EQ(LocalPrefix(), AddrList(c.addr()));
  EXPECT_EQ(LocalPrefix(), IPList(c.addr()));
  // Whatever the machine has, every item is a bare IPv4 or IPv6 address text
  // (no brackets, no zone) followed by ";".
  std::string list = AddrList(c.addr());
  ASSERT_FALSE(list.empty());  // at least the loopback interface
  size_t start = 0;
  for (size_t semi; (semi = list.find(';', start)) != std::string::npos; start = semi + 1) {
    std::string ip = list.substr(start, semi - start);
    unsigned char bin[16];
    EXPECT_TRUE(inet_pton(AF_INET, ip.c_str(), bin) == 1 || inet_pton(AF_INET6, ip.c_str(), bin) == 1) << ip;
  }
  // After the last ";" start is the list's length, so a tail without a separator would fail here.
  EXPECT_EQ(list.size(), start);
}

// Unusable items such as "example" or "::1" are dropped, and the call fails only when none is left
// or the type is outside 1 to 3. A bare "10" counts as usable.
TEST(AddrConfigTest, SetAddrListValidation) {
  struct Case {
    const char* list;
    int32_t type;
    HRESULT result;
    const char* configured;  // the configured part of the list afterwards
  };
  const Case cases[] = {
      {"10.0.0.1;example;10.0.0.2", 1, S_OK, "10.0.0.1;10.0.0.2;"},
      {"10.0.0.1;example;10.0.0.2;", 1, S_OK, "10.0.0.1;10.0.0.2;"},
      {";;;", 1, E_INVALIDARG, ""},
      {"", 1, E_INVALIDARG, ""},
      {"example;::1;fe80::1;;", 1, E_INVALIDARG, ""},
      {"10.0.0.1", 4, E_INVALIDARG, ""},
      {"10.0.0.1", 0, E_INVALIDARG, ""},
      {"255.255.255.255;host.example.com;10", 1, S_OK, "255.255.255.255;host.example.com;10;"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.list);
    // A new component for each row, so that no row sees the entries of the one before.
    Config c;
    EXPECT_EQ(k.result, c->SetAddrList(k.list, k.type));
    EXPECT_EQ(LocalPrefix() + k.configured, AddrList(c.addr()));
  }
  Config c;
  EXPECT_EQ(E_POINTER, c->SetAddrList(nullptr, 1));
}

// Type 1 adds the items not yet present, type 2 removes, and type 3 replaces the configured part.
// The local addresses in front are not affected.
TEST(AddrConfigTest, SetAddrListTypes) {
  Config c;
  const std::string locals = LocalPrefix();
  EXPECT_EQ(S_OK, c->SetAddrList("10.0.0.1;10.0.0.1;10.0.0.2", 1));
  EXPECT_EQ(S_OK, c->SetAddrList("10.0.0.2;10.0.0.3", 1));
  EXPECT_EQ(locals + "10.0.0.1;10.0.0.2;10.0.0.3;", AddrList(c.addr()));
  // An invalid type with valid items changes nothing.
  EXPECT_EQ(E_INVALIDARG, c->SetAddrList("10.0.0.9", 7));
  EXPECT_EQ(locals + "10.0.0.1;10.0.0.2;10.0.0.3;", AddrList(c.addr()));

  EXPECT_EQ(S_OK, c->SetAddrList("10.0.0.2;10.0.0.7", 2));
  EXPECT_EQ(locals + "10.0.0.1;10.0.0.3;", AddrList(c.addr()));

  // Replacing, unlike adding, keeps repeated items as given.
  EXPECT_EQ(S_OK, c->SetAddrList("10.0.0.5;10.0.0.5;10.0.0.6", 3));
  EXPECT_EQ(locals + "10.0.0.5;10.0.0.5;10.0.0.6;", AddrList(c.addr()));
  // Removing takes the first of repeated entries only.
  EXPECT_EQ(S_OK, c->SetAddrList("10.0.0.5", 2));
  EXPECT_EQ(locals + "10.0.0.5;10.0.0.6;", AddrList(c.addr()));
  // A list of only invalid items changes nothing.
  EXPECT_EQ(E_INVALIDARG, c->SetAddrList("nodot;", 3));
  EXPECT_EQ(locals + "10.0.0.5;10.0.0.6;", AddrList(c.addr()));
}

// The port shows in GetIPList only, and an entry with port 0 appears there as the bare address.
TEST(AddrConfigTest, SetAddrWithPorts) {
  Config c;
  const std::string locals = LocalPrefix();
  EXPECT_EQ(S_OK, c->SetAddr("10.0.0.1", 8080, 1));
  EXPECT_EQ(locals + "10.0.0.1:8080;", IPList(c.addr()));
  EXPECT_EQ(locals + "10.0.0.1;", AddrList(c.addr()));

  EXPECT_EQ(S_OK, c->SetAddr("10.0.0.1", 9090, 1));  // existing: port updated
  EXPECT_EQ(S_OK, c->SetAddr("media.example.com", 0, 1));
  EXPECT_EQ(S_OK, c->SetAddrList("10.0.0.1", 1));  // already there: keeps its port
  EXPECT_EQ(locals + "10.0.0.1:9090;media.example.com;", IPList(c.addr()));

  EXPECT_EQ(S_OK, c->SetAddr("10.0.0.8", 1, 2));  // absent: not an error
  // Removal goes by address alone: the entry has port 9090, yet port 0 removes it.
  EXPECT_EQ(S_OK, c->SetAddr("10.0.0.1", 0, 2));
  EXPECT_EQ(locals + "media.example.com;", IPList(c.addr()));

  // Type 3 drops media.example.com and leaves the new entry alone in the configured part.
  EXPECT_EQ(S_OK, c->SetAddr("10.0.0.4", 443, 3));
  EXPECT_EQ(locals + "10.0.0.4:443;", IPList(c.addr()));

  EXPECT_EQ(E_POINTER, c->SetAddr(nullptr, 1, 1));
  EXPECT_EQ(E_INVALIDARG, c->SetAddr("", 1, 1));
  EXPECT_EQ(E_INVALIDARG, c->SetAddr("example", 1, 1));
  EXPECT_EQ(E_INVALIDARG, c->SetAddr("::1", 1, 1));
  EXPECT_EQ(E_INVALIDARG, c->SetAddr("10.0.0.5", 1, 0));
  EXPECT_EQ(E_INVALIDARG, c->SetAddr("10.0.0.5", 1, 4));
  // None of the refused calls above changed the list.
  EXPECT_EQ(locals + "10.0.0.4:443;", IPList(c.addr()));
}

TEST(AddrConfigTest, ItemsThatDoNotFitAreSkipped) {
  Config c;
  const std::string locals = LocalPrefix();
  const std::string longName = "h." + std::string(100, 'x') + ".example.com";
  ASSERT_EQ(S_OK, c->SetAddrList((longName + ";10.0.0.2;1.2.3.4").c_str(), 1));
  const int32_t base = static_cast<int32_t>(locals.size());
  // Room for the short items but not the long one in front of them.
  EXPECT_EQ(locals + "10.0.0.2;1.2.3.4;", AddrList(c.addr(), base + 9 + 8 + 1));
  // With 17 bytes the first short item fits, but the second lacks one byte, as the NUL needs room
  // too.
  EXPECT_EQ(locals + "10.0.0.2;", AddrList(c.addr(), base + 9 + 8));
  EXPECT_EQ(locals + "10.0.0.2;", AddrList(c.addr(), base + 9 + 1));
  // Too small for "10.0.0.2;" but the shorter "1.2.3.4;" after it still fits.
  EXPECT_EQ(locals + "1.2.3.4;", AddrList(c.addr(), base + 9));
  EXPECT_EQ(locals, AddrList(c.addr(), base + 8));
  EXPECT_EQ(locals + longName + ";10.0.0.2;1.2.3.4;", AddrList(c.addr()));
}

// Sweeps every buffer size against the rule "an item goes in when it, its ";"
// and the NUL fit, else it is skipped", over whatever local addresses exist.
TEST(AddrConfigTest, EverySizeKeepsTheFittingItems) {
  Config c;
  ASSERT_EQ(S_OK, c->SetAddr("10.0.0.1", 8080, 1));
  ASSERT_EQ(S_OK, c->SetAddr("a.b", 0, 1));
  std::vector<std::string> items = SystemIps();
  items.push_back("10.0.0.1:8080");
  items.push_back("a.b");
  size_t total = 0;
  for (const std::string& s : items) total += s.size() + 1;
  // The whole list first fits at total + 1, which counts the NUL, and the sweep goes one size
  // beyond that.
  for (int32_t size = 1; size <= static_cast<int32_t>(total) + 2; ++size) {
    std::string expected;
    for (const std::string& s : items) {
      // The 2 stands for ";" and the NUL: "a.b" needs 5 bytes in an empty buffer. A skipped item
      // adds nothing, so a shorter one after it may still fit.
      if (expected.size() + s.size() + 2 <= static_cast<size_t>(size)) expected += s + ";";
    }
    SCOPED_TRACE(size);
    // Exactly as large as the size passed, with no spare byte behind it.
    std::vector<char> buf(size, 'x');
    ASSERT_EQ(S_OK, c->GetIPList(buf.data(), size));
    ASSERT_EQ(expected, std::string(buf.data()));
  }
}

TEST(AddrConfigTest, BufferArguments) {
  Config c;
  char buf[4] = {'x', 'x', 'x', 'x'};
  EXPECT_EQ(E_POINTER, c->GetAddrList(nullptr, 10));
  EXPECT_EQ(E_POINTER, c->GetIPList(nullptr, 10));
  // No room even for the NUL: refused, nothing written.
  EXPECT_EQ(E_INVALIDARG, c->GetAddrList(buf, 0));
  EXPECT_EQ(E_INVALIDARG, c->GetIPList(buf, -5));
  EXPECT_EQ('x', buf[0]);
  // A size of 1 holds just the NUL, giving an empty list and leaving the next byte alone.
  EXPECT_EQ(S_OK, c->GetAddrList(buf, 1));
  EXPECT_EQ('\0', buf[0]);
  EXPECT_EQ('x', buf[1]);
}

// The name has 312 characters. Both lists show its first 255, and the port is lost from GetIPList
// as well.
TEST(AddrConfigTest, OverlongItemsAreCut) {
  Config c;
  const std::string host = std::string(300, 'y') + ".example.com";
  ASSERT_EQ(S_OK, c->SetAddr(host.c_str(), 1234, 1));
  EXPECT_EQ(LocalPrefix() + host.substr(0, 255) + ";", IPList(c.addr()));
  EXPECT_EQ(LocalPrefix() + host.substr(0, 255) + ";", AddrList(c.addr()));
}

// Each pass of the writer removes what it added, so the list must end as the local addresses
// alone, while reads in between may see any mix of entries.
TEST(AddrConfigTest, ConcurrentChangesAndReads) {
  Config c;
  const std::string locals = LocalPrefix();
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int i = 0; i < 300; ++i) {
      c->SetAddr("10.0.0.1", 1000 + i, 1);
      c->SetAddrList("10.0.0.2;10.0.0.3", 1);
      c->SetAddrList("10.0.0.2;10.0.0.3", 2);
      c->SetAddr("10.0.0.1", 0, 2);
    }
    stop = true;
  });
  int reads = 0;
  // The second condition forces at least one read even if the writer finishes first.
  while (!stop || reads == 0) {
    std::string list = IPList(c.addr());
    // Searching back from position 0 can match only there, so this checks that the list starts
    // with the local addresses.
    ASSERT_EQ(0u, list.rfind(locals, 0));
    ASSERT_TRUE(list.empty() || list.back() == ';');
    ++reads;
  }
  writer.join();
  EXPECT_EQ(locals, IPList(c.addr()));
}

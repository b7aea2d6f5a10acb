/*
 * Checks the helpers that turn addresses into text, convert between address families, resolve host
 * names, list local addresses and switch a descriptor to non-blocking. FromBytes and V4 build IPv4
 * inputs in network byte order; the tests share no other state, so their order does not matter.
 * Several outputs are filled with a known value before the call, which tells a result that was
 * written from one left untouched. The name lookup and the address list depend on the host: they
 * need a resolvable localhost and a loopback interface carrying 127.0.0.1.
 */
#include "wnetwork/netaddr.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstring>
#include <string>

using namespace WNET_NETWORK;

namespace {

// Copying the bytes puts a at the lowest address whatever the host's byte order, as in s_addr. On
// a little-endian host FromBytes(127, 0, 0, 1) is the number 0x0100007F.
uint32_t FromBytes(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  uint32_t v;
  const uint8_t bytes[4] = {a, b, c, d};
  std::memcpy(&v, bytes, 4);
  return v;
}

sockaddr_in V4(const char* ip, uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  inet_pton(AF_INET, ip, &a.sin_addr);
  return a;
}

}  // namespace

TEST(NetAddr, IpToStringWritesLowestAddressedOctetFirst) {
  struct Case {
    uint32_t ip;
    const char* text;
  } cases[] = {
      {FromBytes(0xC0, 0xA8, 0x01, 0x02), "192.168.1.2"},
      {FromBytes(0, 0, 0, 0), "0.0.0.0"},
      {FromBytes(255, 255, 255, 255), "255.255.255.255"},
      {FromBytes(127, 0, 0, 1), "127.0.0.1"},
  };
  for (const Case& c : cases) {
    char text[WNET_IPV4_TEXT_LEN];
    EXPECT_EQ(WNET_IpToString(c.ip, text), static_cast<int>(std::strlen(c.text)));
    EXPECT_STREQ(text, c.text);
  }
}

TEST(NetAddr, Ipv6ToStringIsUpperCaseAndNeverShortened) {
  char text[WNET_IPV6_TEXT_LEN];
  in6_addr a{};
  inet_pton(AF_INET6, "::1", &a);
  // Eight groups of four digits and seven colons make 32 + 7 = 39 characters, whatever the
  // address.
  EXPECT_EQ(WNET_Ipv6ToString(a.s6_addr, text), 39);
  EXPECT_STREQ(text, "0000:0000:0000:0000:0000:0000:0000:0001");
  inet_pton(AF_INET6, "2001:db8::abcd:ef01", &a);
  WNET_Ipv6ToString(a.s6_addr, text);
  EXPECT_STREQ(text, "2001:0DB8:0000:0000:0000:0000:ABCD:EF01");
}

TEST(NetAddr, SockAddrTextAndPortByFamily) {
  char text[WNET_IPV6_TEXT_LEN];
  sockaddr_in a4 = V4("10.1.2.3", 4321);
  EXPECT_GT(WNET_SockAddrToString(reinterpret_cast<sockaddr*>(&a4), text), 0);
  EXPECT_STREQ(text, "10.1.2.3");
  EXPECT_EQ(WNET_SockAddrPort(reinterpret_cast<sockaddr*>(&a4)), 4321);

  sockaddr_in6 a6{};
  a6.sin6_family = AF_INET6;
  a6.sin6_port = htons(9);
  inet_pton(AF_INET6, "::1", &a6.sin6_addr);
  WNET_SockAddrToString(reinterpret_cast<sockaddr*>(&a6), text);
  EXPECT_STREQ(text, "0000:0000:0000:0000:0000:0000:0000:0001");
  EXPECT_EQ(WNET_SockAddrPort(reinterpret_cast<sockaddr*>(&a6)), 9);

  sockaddr_storage other{};
  other.ss_family = AF_UNIX;
  // Old text in the buffer shows that an unsupported family writes an empty string instead of
  // leaving the buffer alone.
  std::strcpy(text, "stale");
  WNET_SockAddrToString(reinterpret_cast<sockaddr*>(&other), text);
  EXPECT_STREQ(text, "");
  EXPECT_EQ(WNET_SockAddrPort(reinterpret_cast<sockaddr*>(&other)), 0);
}

TEST(NetAddr, ConvertSockAddrBuildsMappedAddressAndRefusesNarrowing) {
  sockaddr_in a4 = V4("10.0.0.1", 5000);
  sockaddr_in6 out{};
  // With 0xAB in each byte, the zero flow info and scope id below can come only from the
  // conversion itself.
  std::memset(&out, 0xAB, sizeof(out));
  ASSERT_TRUE(ConvertSockAddr(reinterpret_cast<sockaddr*>(&a4), AF_INET6, reinterpret_cast<sockaddr*>(&out)));
  EXPECT_EQ(out.sin6_family, AF_INET6);
  EXPECT_EQ(ntohs(out.sin6_port), 5000);
  EXPECT_EQ(out.sin6_flowinfo, 0u);
  EXPECT_EQ(out.sin6_scope_id, 0u);
  char text[INET6_ADDRSTRLEN];
  inet_ntop(AF_INET6, &out.sin6_addr, text, sizeof(text));
  EXPECT_STREQ(text, "::ffff:10.0.0.1");

  sockaddr_in back{};
  // Going from IPv6 to IPv4 is refused even for this mapped address, which does hold an IPv4 one.
  EXPECT_FALSE(ConvertSockAddr(reinterpret_cast<sockaddr*>(&out), AF_INET, reinterpret_cast<sockaddr*>(&back)));
  EXPECT_FALSE(ConvertSockAddr(reinterpret_cast<sockaddr*>(&a4), AF_INET6, nullptr));

  sockaddr_in same{};
  ASSERT_TRUE(ConvertSockAddr(reinterpret_cast<sockaddr*>(&a4), AF_INET, reinterpret_cast<sockaddr*>(&same)));
  // The comparison covers the padding in sin_zero too; V4 zeroes it, so a conversion within one
  // family has to leave it zero.
  EXPECT_EQ(std::memcmp(&same, &a4, sizeof(a4)), 0);
}

TEST(NetAddr, HostToAddressStringCopiesLiteralsAndResolvesLocalNames) {
  char text[WNET_ADDR_TEXT_LEN];
  ASSERT_EQ(WNET_HostToAddressString("127.0.0.1", text), 1);
  EXPECT_STREQ(text, "127.0.0.1");
  ASSERT_EQ(WNET_HostToAddressString("::1", text), 1);
  EXPECT_STREQ(text, "::1");
  // A literal keeps its spelling, "::1" above, while a resolved name is written by the library's
  // own formatter, hence the long form accepted here. Either family may come first for localhost.
  ASSERT_EQ(WNET_HostToAddressString("localhost", text), 1);
  EXPECT_TRUE(std::string(text) == "127.0.0.1" || std::string(text) == "0000:0000:0000:0000:0000:0000:0000:0001")
      << text;
  // A null host must fail without touching the caller's buffer.
  std::strcpy(text, "kept");
  EXPECT_EQ(WNET_HostToAddressString(nullptr, text), 0);
  EXPECT_STREQ(text, "kept");
  EXPECT_EQ(WNET_HostToAddressString("127.0.0.1", nullptr), 0);
}

TEST(NetAddr, Nat64HostOfLoopbackLiteralOnPlainNetwork) {
  EXPECT_EQ(WNET_GetNat64Host(nullptr), nullptr);
  char* host = WNET_GetNat64Host("127.0.0.1");
  ASSERT_NE(host, nullptr);
  EXPECT_STREQ(host, "127.0.0.1");
  // The returned string belongs to the caller and goes back through the matching free function,
  // once for each successful call.
  WNET_FreeNat64Host(host);
  // A full-length IPv6 answer must not be cut off.
  host = WNET_GetNat64Host("2001:db8:1234:5678:9abc:def0:1234:5678");
  ASSERT_NE(host, nullptr);
  EXPECT_STREQ(host, "2001:db8:1234:5678:9abc:def0:1234:5678");
  WNET_FreeNat64Host(host);
}

TEST(NetAddr, SetNonBlockingTogglesTheFlag) {
  EXPECT_FALSE(WNET_SetNonBlocking(-1, true));
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  ASSERT_TRUE(WNET_SetNonBlocking(fds[0], true));
  EXPECT_NE(fcntl(fds[0], F_GETFL) & O_NONBLOCK, 0);
  ASSERT_TRUE(WNET_SetNonBlocking(fds[0], false));
  EXPECT_EQ(fcntl(fds[0], F_GETFL) & O_NONBLOCK, 0);
  close(fds[0]);
  close(fds[1]);
  // The number is still unused, since nothing in this test opens a descriptor after the close.
  EXPECT_FALSE(WNET_SetNonBlocking(fds[0], true));  // closed descriptor
}

TEST(NetAddr, LocalIpListHonoursLimitAndLoopbackFlag) {
  char texts[8][WNET_IPV4_TEXT_LEN];
  int count = 0;
  // count is the room in the array on entry and the number of entries filled on return, so it is
  // set again before each call. No room at all is a failure.
  EXPECT_EQ(WNET_GetLocalIpList(texts, &count, true), 0);
  count = 8;
  EXPECT_EQ(WNET_GetLocalIpList(nullptr, &count, true), 0);

  count = 8;
  ASSERT_EQ(WNET_GetLocalIpList(texts, &count, true), 1);
  bool sawLoopback = false;
  for (int i = 0; i < count; ++i) {
    sawLoopback |= std::strcmp(texts[i], "127.0.0.1") == 0;
    EXPECT_STRNE(texts[i], "255.255.255.255");
  }
  EXPECT_TRUE(sawLoopback);

  count = 8;
  ASSERT_EQ(WNET_GetLocalIpList(texts, &count, false), 1);
  // Should the host have no address besides loopback, an empty list makes this loop check nothing.
  for (int i = 0; i < count; ++i) EXPECT_STRNE(texts[i], "127.0.0.1");

  char one[1][WNET_IPV4_TEXT_LEN];
  // The array has a single row, so the limit must hold even on a host with several addresses.
  count = 1;
  ASSERT_EQ(WNET_GetLocalIpList(one, &count, true), 1);
  EXPECT_EQ(count, 1);
}

TEST(NetAddr, NetTypeIsAlwaysTwo) {
  EXPECT_EQ(WNET_GetNetType(0, 0), 2);
  EXPECT_EQ(WNET_GetNetType(FromBytes(10, 0, 0, 1), 7), 2);
}

TEST(NetAddr, TimeSecondsFollowsTheWallClock) {
  const double now = WNET_GetTimeSeconds();
  // time() drops the fraction, so 10.9 against 10 is already 0.9 apart; the tolerance also covers
  // the delay between the two calls.
  EXPECT_NEAR(now, static_cast<double>(time(nullptr)), 2.0);
}

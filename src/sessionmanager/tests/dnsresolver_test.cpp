#include "sessionmanager/dnsresolver.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "testing/temphome.h"

using namespace WNET_NETWORK;

namespace {

// The value stays in network byte order, as inet_pton stores it, so it compares directly with what
// Resolve returns, with no byte swap.
uint32_t Ip(const char* text) {
  in_addr a{};
  inet_pton(AF_INET, text, &a);
  return a.s_addr;
}

// A resolver whose system lookup and clock the test drives: it counts
// lookups, can make a name stop resolving and can move time on.
class ScriptedResolver : public DNSResolver {
 public:
  std::map<std::string, uint32_t> names;
  std::atomic<int> lookups{0};
  uint32_t now = 1000;
  // These two flags form a handshake between threads: the lookup raises inSlow once it has begun,
  // then waits until the test lowers blockSlow. They are atomic because each side reads what the
  // other writes.
  std::atomic<bool> blockSlow{false};
  std::atomic<bool> inSlow{false};

 protected:
  bool LookupHost(const char* host, uint32_t* ip) override {
    ++lookups;
    if (std::strcmp(host, "slow.example") == 0) {
      inSlow = true;
      testing_support::WaitUntil([this] { return !blockSlow.load(); });
    }
    auto it = names.find(host);
    // Leaves *ip untouched; Resolve reports such a name as kResolveFailed.
    if (it == names.end()) return false;
    *ip = it->second;
    return true;
  }
  uint32_t NowMs() override { return now; }
};

AddrLinkElement Element(const char* host, uint16_t port, uint16_t type) {
  AddrLinkElement el{};
  std::snprintf(el.host, sizeof(el.host), "%s", host);
  el.port = port;
  el.addrType = type;
  return el;
}

}  // namespace

TEST(DNSResolver, SystemResolverGivesLoopbackAndDottedTextItself) {
  DNSResolver r;
  r.Init(nullptr, nullptr);
  EXPECT_TRUE(r.Start());
  EXPECT_EQ(r.Resolve(nullptr), 0u);
  EXPECT_EQ(r.Resolve(""), 0u);
  EXPECT_EQ(r.Resolve("127.0.0.1"), Ip("127.0.0.1"));
  EXPECT_EQ(r.Resolve("10.20.30.40"), Ip("10.20.30.40"));
  // Null and empty text gave 0 and left no entry, so the count covers just the two dotted
  // addresses.
  EXPECT_EQ(r.CacheSize(), 2u);  // dotted texts are cached like names
  EXPECT_EQ(r.Resolve("localhost"), Ip("127.0.0.1"));
  // An IPv6 answer contributes its last four bytes.
  EXPECT_EQ(r.Resolve("::ffff:192.168.7.9"), Ip("192.168.7.9"));
}

TEST(DNSResolver, CachedForFiveMinutesThenLookedUpAgain) {
  ScriptedResolver r;
  r.names["srv.example"] = Ip("10.0.0.5");
  EXPECT_EQ(r.Resolve("srv.example"), Ip("10.0.0.5"));
  r.names["srv.example"] = Ip("10.0.0.6");
  r.now += kResolveCacheMs - 1;
  EXPECT_EQ(r.Resolve("srv.example"), Ip("10.0.0.5"));
  EXPECT_EQ(r.lookups.load(), 1);
  // The age is now exactly kResolveCacheMs, and that already counts as expired; one millisecond
  // earlier it did not.
  r.now += 1;
  EXPECT_EQ(r.Resolve("srv.example"), Ip("10.0.0.6"));
  EXPECT_EQ(r.lookups.load(), 2);
  // The new address replaced the old entry instead of adding one.
  EXPECT_EQ(r.CacheSize(), 1u);
}

TEST(DNSResolver, ClockWrapDoesNotExpireOrKeepEntriesWrongly) {
  ScriptedResolver r;
  r.names["srv.example"] = Ip("10.0.0.5");
  r.now = 0xFFFFFF00u;
  r.Resolve("srv.example");
  r.now = 0x100u;  // 512 ms later across the wrap
  r.Resolve("srv.example");
  // In 32-bit unsigned arithmetic 0x100 - 0xFFFFFF00 is 0x200, a small age. Compared as plain
  // numbers, the new time would lie before the stored one.
  EXPECT_EQ(r.lookups.load(), 1);
}

TEST(DNSResolver, StaleEntryThatNoLongerResolvesIsDropped) {
  ScriptedResolver r;
  r.names["gone.example"] = Ip("10.0.0.7");
  EXPECT_EQ(r.Resolve("gone.example"), Ip("10.0.0.7"));
  r.names.erase("gone.example");
  // At this age the entry must be looked up again. The failed lookup removes it, and the old
  // address is not used as a fallback.
  r.now += kResolveCacheMs;
  EXPECT_EQ(r.Resolve("gone.example"), kResolveFailed);
  EXPECT_EQ(r.CacheSize(), 0u);
  EXPECT_EQ(r.Resolve("never.example"), kResolveFailed);
  EXPECT_EQ(r.CacheSize(), 0u);  // failures leave no entry
}

TEST(DNSResolver, SlowLookupDoesNotBlockCachedNames) {
  ScriptedResolver r;
  r.names["fast.example"] = Ip("10.0.0.1");
  r.names["slow.example"] = Ip("10.0.0.2");
  ASSERT_EQ(r.Resolve("fast.example"), Ip("10.0.0.1"));
  // Must be set before the thread starts, or the slow lookup could finish before the fast name is
  // asked for.
  r.blockSlow = true;
  std::thread slow([&] { EXPECT_EQ(r.Resolve("slow.example"), Ip("10.0.0.2")); });
  ASSERT_TRUE(testing_support::WaitUntil([&] { return r.inSlow.load(); }));
  EXPECT_EQ(r.Resolve("fast.example"), Ip("10.0.0.1"));  // answered while the slow lookup runs
  // The lookup has to be let go before the join, which waits for it to return.
  r.blockSlow = false;
  slow.join();
}

TEST(DNSResolver, ResolveItemsSkipsFailuresAndMergesDuplicates) {
  ScriptedResolver r;
  r.names["a.example"] = Ip("10.0.0.1");
  r.names["b.example"] = Ip("10.0.0.1");  // same address under a second name
  std::vector<ServerAddrItem> items;
  ServerAddrItem numeric{};
  numeric.ip = Ip("10.0.0.1");
  numeric.port = 8000;
  numeric.addrType = ADDR_TYPE_UDP;
  numeric.pingValue = kNoPingValue;
  numeric.ableConnected = 1;
  items.push_back(numeric);

  std::vector<AddrLinkElement> elements = {
      Element("a.example", 9000, ADDR_TYPE_TCP), Element("a.example", 9000, ADDR_TYPE_TCP),
      Element("nowhere.example", 9000, ADDR_TYPE_TCP), Element("b.example", 8000, ADDR_TYPE_UDP),
      Element("a.example", 9000, ADDR_TYPE_KCP)};
  // Of five elements, the first adds an item, the second repeats it and the third does not
  // resolve. The fourth matches the numeric item in address, port and type, so it only marks that
  // one. The last differs in type alone and adds a third item.
  r.ResolveItems(elements, &items);
  ASSERT_EQ(items.size(), 3u);
  EXPECT_EQ(items[0].domain, 1);  // the numeric item turned out to be a named address too
  EXPECT_EQ(items[1].port, 9000);
  EXPECT_EQ(items[1].addrType, ADDR_TYPE_TCP);
  EXPECT_EQ(items[1].pingValue, kNoPingValue);
  EXPECT_EQ(items[1].ableConnected, 1);
  EXPECT_EQ(items[1].preferred, 0);
  EXPECT_EQ(items[1].domain, 1);
  EXPECT_EQ(items[1].pingTime, 0u);
  EXPECT_EQ(items[2].addrType, ADDR_TYPE_KCP);
}

TEST(DNSResolver, UnterminatedHostTextIsReadWithinItsField) {
  ScriptedResolver r;
  AddrLinkElement el{};
  // Fills the whole field and leaves no terminating zero, so a reader has to stop at the size of
  // the field.
  std::memset(el.host, 'a', sizeof(el.host));
  el.port = 1;
  el.addrType = ADDR_TYPE_TCP;
  std::vector<ServerAddrItem> items;
  r.ResolveItems({el}, &items);
  EXPECT_TRUE(items.empty());
  // The name was really looked up and failed; the list is not empty merely because the element was
  // passed over.
  EXPECT_EQ(r.lookups.load(), 1);
}

namespace {

// A hand-made lookup answer: IPv4 and IPv6 entries in the order given, as
// getaddrinfo lists them.
struct HandMadeAnswer {
  std::vector<sockaddr_in> v4;
  std::vector<sockaddr_in6> v6;
  std::vector<addrinfo> nodes;

  // Texts with a ':' are IPv6 addresses.
  explicit HandMadeAnswer(std::vector<const char*> texts) {
    // The nodes keep raw pointers into these vectors. Without the reserve, a later push_back could
    // move the elements and leave earlier nodes dangling. A copy of the struct would still point
    // into the original.
    v4.reserve(texts.size());
    v6.reserve(texts.size());
    nodes.resize(texts.size());
    for (size_t i = 0; i < texts.size(); ++i) {
      addrinfo& n = nodes[i];
      n = addrinfo{};
      if (std::strchr(texts[i], ':') != nullptr) {
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        EXPECT_EQ(inet_pton(AF_INET6, texts[i], &a.sin6_addr), 1);
        v6.push_back(a);
        n.ai_family = AF_INET6;
        n.ai_addrlen = sizeof(sockaddr_in6);
        n.ai_addr = reinterpret_cast<sockaddr*>(&v6.back());
      } else {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        EXPECT_EQ(inet_pton(AF_INET, texts[i], &a.sin_addr), 1);
        v4.push_back(a);
        n.ai_family = AF_INET;
        n.ai_addrlen = sizeof(sockaddr_in);
        n.ai_addr = reinterpret_cast<sockaddr*>(&v4.back());
      }
      n.ai_next = i + 1 < texts.size() ? &nodes[i + 1] : nullptr;
    }
  }
};

// AnswerLookup has no context argument, so the answer reaches it through this pointer. It refers
// to a local of the running test.
HandMadeAnswer* g_answer = nullptr;
int g_released = 0;

int AnswerLookup(const char* /*host*/, addrinfo** list) {
  if (g_answer == nullptr || g_answer->nodes.empty()) return EAI_NONAME;
  *list = g_answer->nodes.data();
  return 0;
}
// The nodes belong to the HandMadeAnswer, so releasing them frees nothing and is just counted.
void AnswerRelease(addrinfo* /*list*/) { ++g_released; }

}  // namespace

TEST(DNSResolver, PrefersAnIPv4AnswerAndReadsOnlyMappedIPv6AsIPv4) {
  struct Case {
    std::vector<const char*> answer;
    uint32_t expected;
  };
  const Case cases[] = {
      {{"::1", "127.0.0.1"}, Ip("127.0.0.1")},        // Debian's localhost, IPv6 listed first
      {{"2001:db8::5", "::ffff:10.9.9.9", "10.1.1.1"}, Ip("10.1.1.1")},
      {{"::ffff:10.1.2.3"}, Ip("10.1.2.3")},          // mapped IPv4
      {{"::1", "::ffff:10.1.2.3"}, Ip("10.1.2.3")},
      {{"::1"}, kResolveFailed},                      // no IPv4 to give
      {{"2001:db8::a01:203"}, kResolveFailed},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer.front());
    HandMadeAnswer answer(c.answer);
    g_answer = &answer;
    g_released = 0;
    DNSResolver r;
    r.SetAddrInfoSource(AddrInfoSource{&AnswerLookup, &AnswerRelease});
    EXPECT_EQ(r.Resolve("localhost"), c.expected);
    // The list is handed back exactly once, also when it held no usable address.
    EXPECT_EQ(g_released, 1);
    // A failure leaves nothing cached; a success is cached.
    EXPECT_EQ(r.CacheSize(), c.expected == kResolveFailed ? 0u : 1u);
  }
  g_answer = nullptr;
}

TEST(DNSResolver, StaleNameThatNowAnswersOnlyPlainIPv6IsDropped) {
  HandMadeAnswer v4({"::1", "127.0.0.1"});
  HandMadeAnswer v6only({"::1"});
  // Replaces the clock alone. Lookups still run through the resolver's own code and so through the
  // AddrInfoSource.
  struct ClockedResolver : DNSResolver {
    uint32_t now = 1000;
    uint32_t NowMs() override { return now; }
  } r;
  r.SetAddrInfoSource(AddrInfoSource{&AnswerLookup, &AnswerRelease});
  g_answer = &v4;
  EXPECT_EQ(r.Resolve("localhost"), Ip("127.0.0.1"));
  g_answer = &v6only;
  r.now += kResolveCacheMs;
  EXPECT_EQ(r.Resolve("localhost"), kResolveFailed);
  EXPECT_EQ(r.CacheSize(), 0u);
  g_answer = nullptr;
}

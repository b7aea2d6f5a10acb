// Session manager operations over 127.0.0.1: ordering address lists,
// sessions on a listen socket, and the floor of the session time-out.
#include <algorithm>
#include <tuple>

#include "session_fixture.h"

namespace session_test {
namespace {

using SessionManagerOpsTest = TwoManagers;

using Entry = std::tuple<uint32_t, uint16_t, uint16_t>;  // ip, port, address type

// The test feeds one link string through several masks and compares each result as a set, so the
// order in which SelectAddrList returns its items is left open.
TEST_F(SessionManagerOpsTest, SelectAddrListKeepsTheItemsOfTheMask) {
  const uint32_t lo = htonl(INADDR_LOOPBACK);
  const uint16_t p1 = FreePort(SOCK_STREAM), p2 = FreePort(SOCK_DGRAM), p3 = FreePort(SOCK_DGRAM);
  char link[256];
  // Five entries, of which at most three can come back: the last repeats the first, and the HTTP
  // one has port 0. The lower-case "udp" is still expected to be recognised.
  std::snprintf(link, sizeof(link), "TCP:127.0.0.1:%d;udp:127.0.0.1:%d;KCP:127.0.0.1:%d;TCP:127.0.0.1:%d;HTTP:127.0.0.1:0;",
                p1, p2, p3, p1);
  struct Case {
    uint16_t mask;
    std::vector<Entry> expected;
  };
  // The mask is a set of address type bits: 2 | 8 picks the udp and KCP entries and leaves out
  // TCP, whose type is 1.
  const Case cases[] = {
      {1, {{lo, p1, 1}}},
      {2 | 8, {{lo, p2, 2}, {lo, p3, 8}}},
      {15, {{lo, p1, 1}, {lo, p2, 2}, {lo, p3, 8}}},  // the repeated item once, port 0 dropped
      {4, {}},
  };
  for (const Case& c : cases) {
    SESSION_ADDR_ITEM* items = nullptr;
    const uint32_t n = Client()->SelectAddrList(link, c.mask, 0, 0, &items);
    ASSERT_EQ(n, c.expected.size()) << c.mask;
    if (n == 0) {
      EXPECT_EQ(items, nullptr) << c.mask;  // nothing parsed: no array
      continue;
    }
    ASSERT_NE(items, nullptr);
    std::vector<Entry> got;
    for (uint32_t i = 0; i < n; ++i) got.emplace_back(items[i].ip, items[i].port, items[i].addrType);
    // The array belongs to the caller until it is handed back here; the entries were copied into
    // got first, so the comparison below doesn't touch freed memory.
    EXPECT_EQ(Client()->FreeBuffer(items), S_OK);
    // All entries share one ip, so the port decides the order. The ports differ from run to run,
    // which is why the expected list has to be sorted as well.
    std::sort(got.begin(), got.end());
    std::vector<Entry> expected = c.expected;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(got, expected) << c.mask;
  }
  // A null link or a null output pointer yields a count of 0, and the first call must leave items
  // untouched at null.
  SESSION_ADDR_ITEM* items = nullptr;
  EXPECT_EQ(Client()->SelectAddrList(nullptr, 15, 0, 0, &items), 0u);
  EXPECT_EQ(Client()->SelectAddrList(link, 15, 0, 0, nullptr), 0u);
  EXPECT_EQ(items, nullptr);
}

// Waits for the next accepted session other than those already known.
uint16_t NextAccepted(Owner* owner, ISessionManager2* mgr, std::set<uint16_t>* known) {
  uint16_t id = 0;
  // The result of the wait is dropped on purpose: on a time-out id stays 0, which callers must
  // check for.
  WaitUntil([&] {
    owner->Drain(mgr);
    for (uint16_t candidate : owner->IdsOf(SESSION_EVENT_ACCEPTED)) {
      if (known->count(candidate) == 0) {
        id = candidate;
        return true;
      }
    }
    return false;
  });
  // Recording the id makes the next call pass over this session, whose accepted event stays in the
  // owner's list.
  if (id != 0) known->insert(id);
  return id;
}

TEST_F(SessionManagerOpsTest, SessionOnAListenSocketSharesItAndLeavesItOpen) {
  const uint16_t serverPort = Listen(false, 0);
  ASSERT_NE(serverPort, 0);
  const uint32_t lo = htonl(INADDR_LOOPBACK);
  uint16_t listenPort = 0;
  uint32_t listenId = 0;
  // A free port can be taken before it is bound, so up to 20 ports are tried until the id is
  // nonzero and below 0x80000000.
  for (int attempt = 0; attempt < 20 && (listenId == 0 || listenId >= 0x80000000u); ++attempt) {
    listenPort = FreePort(SOCK_DGRAM);
    listenId = Client()->StartUdpListen(lo, listenPort, 1);
  }
  ASSERT_NE(listenId, 0u);
  ASSERT_LT(listenId, 0x80000000u);
  std::set<uint16_t> accepted;

  struct Case {
    const char* proto;
    uint16_t sessionType;
    uint32_t listen;
    bool onListenSocket;
  };
  const Case cases[] = {
      {"UDP", 1, listenId, true},
      {"UDP", 1, listenId, true},  // the socket outlived the first session
      {"UDP", 1, 0xBEEF, false},   // unknown listen id: an own socket
      {"KCP", 2, listenId, false},  // only unreliable UDP sessions share
  };
  uint32_t n = 0;
  // The cases run in sequence on the same listen socket, so the second proves that closing the
  // first session left it usable.
  for (const Case& c : cases) {
    const uint16_t cid = Client()->CreateSessionOnListen(Link(c.proto, serverPort).c_str(), c.sessionType, kAppId,
                                                         &clientOwner_.notify, c.listen);
    ASSERT_NE(cid, 0);
    clientOwner_.Watch(cid);
    ASSERT_TRUE(clientOwner_.WaitFor(Client(), SESSION_EVENT_CREATED, cid)) << n;
    const uint16_t sid = NextAccepted(&serverOwner_, Server(), &accepted);
    ASSERT_NE(sid, 0);
    SESSION_INFO info{};
    ASSERT_EQ(Client()->GetSessionInfo(cid, &info), S_OK);
    EXPECT_EQ(info.remotePort, serverPort);
    // Comparing two booleans checks both directions: a shared session must have the listen port,
    // any other must not.
    EXPECT_EQ(info.localPort == listenPort, c.onListenSocket) << n;

    // Distinct numbers keep the payloads apart: the third case (n = 2) sends message 2 up and 102
    // down.
    const std::string up = Message(n, 300), down = Message(n + 100, 300);
    ASSERT_TRUE(SendAll(Client(), &clientOwner_, cid, up));
    ASSERT_TRUE(SendAll(Server(), &serverOwner_, sid, down));
    ASSERT_TRUE(WaitUntil([&] {
      serverOwner_.Drain(Server());
      clientOwner_.Drain(Client());
      return !serverOwner_.Data(sid).empty() && !clientOwner_.Data(cid).empty();
    })) << n;
    EXPECT_EQ(serverOwner_.Data(sid)[0], up);
    EXPECT_EQ(clientOwner_.Data(cid)[0], down);

    ASSERT_EQ(Client()->CloseSession(cid), S_OK);
    // Waiting for the peer's closed event ends this session on both sides before the next case
    // starts.
    ASSERT_TRUE(serverOwner_.WaitFor(Server(), SESSION_EVENT_CLOSED, sid)) << n;
    ++n;
  }
}

TEST_F(SessionManagerOpsTest, SessionTimeoutFloorIsKeptByTheSession) {
  const uint16_t port = Listen(true, 0);
  ASSERT_NE(port, 0);
  uint16_t cid = 0, sid = 0;
  ASSERT_TRUE(Establish(Link("TCP", port), 0, &cid, &sid));
  auto read = [&] {
    uint32_t value = 0, len = 4;
    EXPECT_EQ(Client()->GetSessionOption(cid, SESSION_OPT_TIMEOUT, &value, &len), S_OK);
    return value;
  };
  struct Case {
    uint32_t floor;  // the process's floor of session time-outs
    bool byOption;   // option 4112 instead of SetSessionTimeout
    uint32_t set;
    uint32_t stored;
  };
  // The stored value is the larger of floor and request: with floor 100, a request of 50 gives
  // 100, while 300 stays 300 though it is far below 15000.
  const Case cases[] = {
      {15000, false, 10000, 15000}, {15000, false, 15000, 15000}, {15000, false, 15001, 15001},
      {15000, true, 0, 15000},      {15000, true, 20000, 20000},
      // Tests shrink the floor; the manager must not add one of its own.
      {100, false, 300, 300},       {100, true, 50, 100},         {100, false, 100, 100},
  };
  // All cases reuse one live session, so a changed floor must take effect on the next set call
  // without a new session.
  for (const Case& c : cases) {
    SessionTimes t;
    t.minSessionTimeout = c.floor;
    SetSessionTimes(t);
    if (c.byOption) {
      ASSERT_EQ(Client()->SetSessionOption(cid, SESSION_OPT_TIMEOUT, &c.set, 4), S_OK);
    } else {
      ASSERT_EQ(Client()->SetSessionTimeout(cid, c.set), S_OK);
    }
    EXPECT_EQ(read(), c.stored) << c.floor << " " << c.byOption << " " << c.set;
  }
  // This client manager holds only cid, so the neighbouring id names no session; the cast wraps
  // 65535 to 0.
  EXPECT_EQ(Client()->SetSessionTimeout(static_cast<uint16_t>(cid + 1), 20000), E_FAIL);
}

}  // namespace
}  // namespace session_test

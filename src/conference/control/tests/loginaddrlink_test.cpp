// The login cache, the network cache and the login address link.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "conference/confdatacontainer.h"
#include "conference/msgmgr.h"
#include "platform/mainloop.h"
#include "testing/temphome.h"
#include "wnetwork/globalconfig.h"
#include "wnetwork/wnetwork.h"

namespace {

// A network layer that only records the proxy settings it is given.
class RecordingNetwork : public IWNetwork {
 public:
  // Each entry is one SetProxy call, in call order, so a test can check both how many calls were
  // made and what each carried.
  std::vector<WNET_PROXY_SETTINGS> proxies;
  // Returned by every SetProxy call. The default 0 is taken as success by ApplyLoginNetworkParam,
  // and a test sets another value to make the call fail.
  uint32_t setProxyResult = 0;

  HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  // The count is a constant because the fixture owns this object as a plain member. No Release
  // call may delete it.
  uint32_t AddRef() override { return 1; }
  uint32_t Release() override { return 1; }
  // Stores a copy of the struct, so entries stay readable after the caller's settings go out of
  // scope. The pointer is dereferenced unchecked and must not be null.
  uint32_t SetProxy(const WNET_PROXY_SETTINGS* s) override {
    proxies.push_back(*s);
    return setProxyResult;
  }
  uint32_t TestProxy(const WNET_PROXY_SETTINGS*, const char*, uint16_t) override { return 0; }
  uint32_t AddListen(uint32_t, uint16_t, const WBASE_NOTIFY*) override { return 0; }
  uint32_t RemoveListen(uint32_t) override { return 0; }
  uint32_t ConnectTcpSock(uint32_t, uint16_t, int32_t, const WBASE_NOTIFY*, uint64_t) override { return 0; }
  uint32_t SetTcpSockNotify(uint32_t, const WBASE_NOTIFY*) override { return 0; }
  uint32_t PauseTcpRecv(uint32_t, uint32_t) override { return 0; }
  uint32_t SetTcpSockUserData(uint32_t, uint64_t) override { return 0; }
  uint32_t SendTcp(uint32_t, const uint8_t*, uint32_t) override { return 0; }
  WNET_EVENT* PopTcpEvent(uint32_t, uint32_t) override { return nullptr; }
  uint32_t ReleaseTcpEvent(uint32_t, WNET_EVENT*) override { return 0; }
  uint32_t SetTcpSockOpt(uint32_t, uint32_t, void*, uint32_t*) override { return 0; }
  uint32_t GetTcpSockOpt(uint32_t, uint32_t, void*, uint32_t*) override { return 0; }
  uint32_t CloseTcpSock(uint32_t) override { return 0; }
  uint32_t CreateUdpSock(uint32_t, uint16_t, uint32_t, const WBASE_NOTIFY*, uint64_t) override { return 0; }
  uint32_t SetUdpSockNotify(uint32_t, const WBASE_NOTIFY*) override { return 0; }
  uint32_t SetUdpSockUserData(uint32_t, uint64_t) override { return 0; }
  uint32_t JoinUdpGroup(uint32_t, uint32_t) override { return 0; }
  uint32_t LeaveUdpGroup(uint32_t, uint32_t) override { return 0; }
  uint32_t SendUdp(uint32_t, const uint8_t*, uint32_t, uint32_t, uint16_t) override { return 0; }
  WNET_EVENT* PopUdpEvent(uint32_t, uint32_t) override { return nullptr; }
  uint32_t ReleaseUdpEvent(uint32_t, WNET_EVENT*) override { return 0; }
  uint32_t SetUdpSockOpt(uint32_t, uint32_t, void*, uint32_t*) override { return 0; }
  uint32_t GetUdpSockOpt(uint32_t, uint32_t, void*, uint32_t*) override { return 0; }
  uint32_t CloseUdpSock(uint32_t) override { return 0; }
  uint32_t SetUdpPacing(uint32_t, uint32_t) override { return 0; }
  uint32_t Ping(uint32_t, const WBASE_NOTIFY*) override { return 0; }
  uint32_t GetPingResult(uint32_t, int*, int*, int*) override { return 0; }
  uint32_t CancelPing(uint32_t, const WBASE_NOTIFY*) override { return 0; }
  WNET_EVENT* AllocTcpEvent() override { return nullptr; }
  WNET_EVENT* AllocUdpEvent() override { return nullptr; }
  uint32_t GetProxy(WNET_PROXY_SETTINGS*) override { return 0; }
  uint32_t ForceSendTcp(uint32_t, const uint8_t*, uint32_t) override { return 0; }
  uint32_t GetLocalAddress(uint32_t*, uint16_t*, const uint32_t*, const uint16_t*) override { return 0; }
  uint32_t GetStatistics(uint32_t*, uint32_t*) override { return 0; }
};

// Runs a real container against the recording network. The container is attached before each test
// and released after it, while the network, hub and loop it refers to are still alive.
class LoginLinkTest : public ::testing::Test {
 protected:
  void SetUp() override { container.AttachServices(nullptr, &network, nullptr); }
  void TearDown() override { container.Release(); }

  // Reads the stored client config, replaces only the server list and writes it back, so the other
  // settings keep their values. The list outlives a table row, so each row must call this even
  // when its own list is empty.
  void SetDefaultServers(const std::vector<std::string>& servers) {
    ClientConfig client;
    container.GetConfConfig()->ReadClientConfig(&client);
    client.DefaultServerList = servers;
    container.GetConfConfig()->WriteClientConfig(client);
  }

  // Declaration order matters from here on: members are built top down and destroyed bottom up.
  // The hub takes the loop and the container takes the hub, so moving the container up would leave
  // it using objects that are not yet built or already gone.
  testing_support::TempHome home;
  platform::MainLoop loop;
  MsgMgr hub{&loop};
  RecordingNetwork network;
  CConfDataContainer container{&hub};
};

// One row of the link table: the login and network settings that go in, then the link and return
// value expected. With setPort 0 the port value is ignored and 1089 is used, so port 5000 still
// gives "TCP:conf.example.org:1089;".
struct LinkCase {
  const char* name;
  uint8_t setServerAddr;
  std::string lastServer;
  std::vector<std::string> defaults;
  uint8_t setPort;
  uint32_t port;
  std::string link;
  bool ok;
};

// With SetServerAddr on, only LastServerAddr is used, and an empty one fails even if defaults
// exist. With it off, each usable default adds one "TCP:host:port;" item in list order: {"", "b",
// ""} with port 2000 gives "TCP:b:2000;". A 400-character host is dropped whole, not cut short,
// and the hosts after it still count.
TEST_F(LoginLinkTest, MakeLoginAddrLinkBuildsTcpItems) {
  const std::vector<LinkCase> cases = {
      {"chosen server, default port", 1, "conf.example.org", {"x"}, 0, 5000, "TCP:conf.example.org:1089;", true},
      {"chosen server, custom port", 1, "10.0.0.7", {}, 1, 5000, "TCP:10.0.0.7:5000;", true},
      {"chosen but empty", 1, "", {"a"}, 0, 0, "", false},
      {"defaults in order", 0, "ignored", {"a", "b"}, 0, 7777, "TCP:a:1089;TCP:b:1089;", true},
      {"defaults skip empty", 0, "", {"", "b", ""}, 1, 2000, "TCP:b:2000;", true},
      {"no defaults", 0, "", {}, 0, 0, "", false},
      {"oversized host left out", 0, "", {std::string(400, 'h'), "c"}, 0, 0, "TCP:c:1089;", true},
  };
  for (const LinkCase& c : cases) {
    SCOPED_TRACE(c.name);
    SetDefaultServers(c.defaults);
    LoginParam login;
    login.SetServerAddr = c.setServerAddr;
    login.LastServerAddr = c.lastServer;
    // Starting from an old link shows that the result replaces it instead of being appended, and
    // that a failing row leaves the link empty.
    login.LoginAddrLink = "TCP:stale:1;";
    NetworkParam net;
    net.SetServerPort = c.setPort;
    net.ServerPort = c.port;
    EXPECT_EQ(container.MakeLoginAddrLink(&login, &net), c.ok);
    EXPECT_EQ(login.LoginAddrLink, c.link);
  }
  LoginParam login;
  EXPECT_FALSE(container.MakeLoginAddrLink(nullptr, nullptr));
  // A valid login alone is not enough: missing network settings make the call return false.
  EXPECT_FALSE(container.MakeLoginAddrLink(&login, nullptr));
}

TEST_F(LoginLinkTest, MakeLoginDomainResolvesAndSkipsBadHosts) {
  struct DomainCase {
    const char* name;
    uint8_t setServerAddr;
    std::string lastServer;
    std::vector<std::string> defaults;
    std::string link;
    bool ok;
  };
  // The .invalid top-level domain is reserved and has no hosts, which makes it a dependable name
  // for the failing lookups.
  const std::vector<DomainCase> cases = {
      {"chosen dotted address", 1, "127.0.0.1", {}, "TCP:127.0.0.1:1089;", true},
      {"chosen localhost", 1, "localhost", {}, "TCP:127.0.0.1:1089;", true},
      {"chosen does not resolve", 1, "no-such-host.invalid", {}, "", false},
      {"chosen empty", 1, "", {"127.0.0.1"}, "", false},
      {"defaults: bad one skipped", 0, "", {"no-such-host.invalid", "", "127.0.0.2"}, "TCP:127.0.0.2:1089;", true},
      {"defaults: none resolve", 0, "x", {"no-such-host.invalid"}, "", false},
  };
  for (const DomainCase& c : cases) {
    SCOPED_TRACE(c.name);
    SetDefaultServers(c.defaults);
    LoginParam login;
    login.SetServerAddr = c.setServerAddr;
    login.LastServerAddr = c.lastServer;
    NetworkParam net;
    EXPECT_EQ(container.MakeLoginDomain(&login, &net), c.ok);
    // A failed row is judged by its return value alone; the link is compared only on success.
    if (c.ok) EXPECT_EQ(login.LoginAddrLink, c.link);
  }
}

TEST_F(LoginLinkTest, LoginCacheCopiesInAndOut) {
  LoginParam in;
  in.SetServerAddr = 1;
  in.LastServerAddr = "srv";
  in.LastUserName = "ann";
  in.UserPwd = "secret";
  in.RoomPwd = "room";
  in.UserLoginType = 3;
  in.LoginAddrLink = "TCP:srv:1089;";
  in.ServerAddrList = {"a", "b"};
  in.LoginRoomID = 42;
  container.SetLoginInfoToCache(in);
  in.LastUserName = "changed after";  // the cache holds its own copy
  LoginParam out;
  container.GetLoginInfoFromCache(&out);
  EXPECT_EQ(out.LastUserName, "ann");
  EXPECT_EQ(out.UserPwd, "secret");
  EXPECT_EQ(out.RoomPwd, "room");
  EXPECT_EQ(out.UserLoginType, 3u);
  EXPECT_EQ(out.LoginAddrLink, "TCP:srv:1089;");
  EXPECT_EQ(out.ServerAddrList, (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(out.LoginRoomID, 42u);
}

TEST_F(LoginLinkTest, PortChangeEmptiesTheCachedLink) {
  NetworkParam net;
  net.SetServerPort = 1;
  net.ServerPort = 2000;
  // Cached before the login info, so that this first change of port settings cannot empty the link
  // stored below.
  container.SetLoginNetworkParamToCache(net);
  LoginParam login;
  login.LoginAddrLink = "TCP:a:2000;";
  container.SetLoginInfoToCache(login);

  container.SetLoginNetworkParamToCache(net);  // same values: link kept
  container.GetLoginInfoFromCache(&login);
  EXPECT_EQ(login.LoginAddrLink, "TCP:a:2000;");

  // The link has the port written into it, so going from 2000 to 2001 makes "TCP:a:2000;" out of
  // date and the cache drops it.
  net.ServerPort = 2001;  // only the port changes
  container.SetLoginNetworkParamToCache(net);
  container.GetLoginInfoFromCache(&login);
  EXPECT_EQ(login.LoginAddrLink, "");

  // The previous step emptied the link, so a new one is cached first; otherwise the next check
  // would pass without the flag having any effect.
  login.LoginAddrLink = "TCP:a:2001;";
  container.SetLoginInfoToCache(login);
  net.SetServerPort = 0;  // only the flag changes
  container.SetLoginNetworkParamToCache(net);
  container.GetLoginInfoFromCache(&login);
  EXPECT_EQ(login.LoginAddrLink, "");

  // Flag and port are stored separately: turning the flag off keeps the port at 2001.
  NetworkParam back;
  container.GetLoginNetworkParamFromCache(&back);
  EXPECT_EQ(back.ServerPort, 2001u);
  EXPECT_EQ(back.SetServerPort, 0);
}

// One ApplyLoginNetworkParam call reaches SetProxy twice with the same type. With UseProxy off,
// the type is replaced by 0x4000 but the address is still passed on. A host name is resolved
// first, and one that does not resolve leaves the host empty without failing the call.
TEST_F(LoginLinkTest, ProxySettingsReachTheNetworkLayer) {
  struct ProxyCase {
    const char* name;
    uint8_t useProxy;
    uint32_t type;
    std::string addr;
    uint32_t expectType;
    std::string expectHost;
  };
  const std::vector<ProxyCase> cases = {
      {"proxy off forces none", 0, 16387, "10.1.1.1", 0x4000, "10.1.1.1"},
      {"proxy on keeps type", 1, 16387, "10.1.1.1", 16387, "10.1.1.1"},
      {"name resolved", 1, 16386, "localhost", 16386, "127.0.0.1"},
      {"unresolved name leaves the buffer", 1, 16386, "no-such-host.invalid", 16386, ""},
  };
  for (const ProxyCase& c : cases) {
    SCOPED_TRACE(c.name);
    // The recorder is shared by all rows, so it is emptied to make the count of two below apply to
    // this row only.
    network.proxies.clear();
    NetworkParam net;
    net.UseProxy = c.useProxy;
    net.ProxyType = c.type;
    net.ProxyAddr = c.addr;
    net.ProxyPort = 3128;
    std::strcpy(net.ProxyUserName, "user");
    EXPECT_TRUE(container.ApplyLoginNetworkParam(net));
    // ASSERT rather than EXPECT, because the checks below index entry 1 and must not run if it is
    // missing.
    ASSERT_EQ(network.proxies.size(), 2u);
    for (const WNET_PROXY_SETTINGS& p : network.proxies) EXPECT_EQ(p.type, c.expectType);
    EXPECT_EQ(std::string(network.proxies[1].host), c.expectHost);
    EXPECT_EQ(network.proxies[1].port, 3128);
    EXPECT_STREQ(network.proxies[1].user, "user");
  }
  // Any earlier success came with result 0; a nonzero result from the network layer must turn the
  // return value to false.
  network.setProxyResult = 5;
  NetworkParam net;
  EXPECT_FALSE(container.ApplyLoginNetworkParam(net));
}

}  // namespace

// Proxy handshakes against real proxies (tinyproxy, squid, danted) and
// against a scripted fake proxy for the replies real ones never send.
#include "wnetwork/proxy.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "testing/proxyservers.h"
#include "testing/temphome.h"

using namespace WNET_NETWORK;
using testing_support::CountOpenDescriptors;
using testing_support::DanteServer;
using testing_support::SquidServer;
using testing_support::TcpEchoServer;
using testing_support::TinyproxyServer;
using testing_support::UdpEchoPeer;

namespace {

// Reads exactly n bytes with a generous bound; "" on failure.
std::string ReadBytes(int fd, size_t n, int boundMs = 10000) {
  std::string out;
  while (out.size() < n) {
    pollfd p{fd, POLLIN, 0};
    // The bound applies to each wait, not to the whole read, so it starts again after every chunk
    // that arrives.
    if (::poll(&p, 1, boundMs) <= 0) return "";
    char buf[4096];
    // Asks for no more than is still missing, so bytes behind the first n stay in the socket for a
    // later read. A close or error before n bytes drops what was collected and gives "".
    ssize_t r = ::recv(fd, buf, std::min(sizeof buf, n - out.size()), 0);
    if (r <= 0) return "";
    out.append(buf, static_cast<size_t>(r));
  }
  return out;
}

// Sends a message through the tunnel and expects it back from the echo server.
void ExpectEcho(int fd) {
  // A fatal assertion returns from this helper only. The calling test goes on to its close and its
  // descriptor check even when the handshake gave -1.
  ASSERT_GE(fd, 0);
  const std::string msg = "bytes through the tunnel\n";
  // MSG_NOSIGNAL turns a tunnel the peer has closed into a failed send; a SIGPIPE would end the
  // whole test process.
  ASSERT_EQ(::send(fd, msg.data(), msg.size(), MSG_NOSIGNAL), static_cast<ssize_t>(msg.size()));
  EXPECT_EQ(ReadBytes(fd, msg.size()), msg);
}

// Descriptors are released asynchronously by the echo thread: wait for the count.
void ExpectNoLeak(int before) {
  // The count must come back to exactly the earlier value, so descriptors that existed at the
  // baseline have to be still open here.
  EXPECT_TRUE(testing_support::WaitUntil([&] { return CountOpenDescriptors() == before; }))
      << "descriptors: " << CountOpenDescriptors() << ", expected " << before;
}

// ------------------------------------------------------------------ real proxies

TEST(ProxyRealServers, TinyproxyConnectWithBasic) {
  TcpEchoServer echo;
  TinyproxyServer proxy("alice", "tiny-secret");
  ASSERT_TRUE(proxy.Start());
  // Taken once the echo server and the proxy are running, so their own descriptors belong to the
  // baseline and only what the handshakes leave behind shows up.
  int before = CountOpenDescriptors();

  int fd = WNET_HttpProxyConnect(proxy.host(), proxy.port(), "alice", "tiny-secret", "127.0.0.1", echo.port());
  ExpectEcho(fd);
  ::close(fd);

  // A wrong password and no credentials at all must both end in -1, and the descriptor check below
  // covers these failed attempts as well as the good one.
  EXPECT_EQ(WNET_HttpProxyConnect(proxy.host(), proxy.port(), "alice", "wrong", "127.0.0.1", echo.port()), -1);
  EXPECT_EQ(WNET_HttpProxyConnect(proxy.host(), proxy.port(), "", "", "127.0.0.1", echo.port()), -1);
  ExpectNoLeak(before);
}

TEST(ProxyRealServers, SquidConnectWithoutAuthentication) {
  TcpEchoServer echo;
  SquidServer proxy(false);
  ASSERT_TRUE(proxy.Start());
  int before = CountOpenDescriptors();
  // Credentials are null here, while other tests pass empty strings; both forms are used for a
  // login without a user.
  int fd = WNET_HttpProxyConnect(proxy.host(), proxy.port(), nullptr, nullptr, "127.0.0.1", echo.port());
  ExpectEcho(fd);
  ::close(fd);
  ExpectNoLeak(before);
}

TEST(ProxyRealServers, SquidConnectWithNtlm) {
  TcpEchoServer echo;
  SquidServer proxy(true);
  ASSERT_TRUE(proxy.Start());
  int before = CountOpenDescriptors();

  int fd = WNET_HttpProxyConnect(proxy.host(), proxy.port(), "bob", "ntlm-pass", "127.0.0.1", echo.port());
  ASSERT_GE(fd, 0) << proxy.LogTail();
  ExpectEcho(fd);
  ::close(fd);

  // Without a password no NT response can be built: the handshake fails cleanly.
  EXPECT_EQ(WNET_HttpProxyConnect(proxy.host(), proxy.port(), "bob", "", "127.0.0.1", echo.port()), -1);
  ExpectNoLeak(before);
}

TEST(ProxyRealServers, DanteSocks4) {
  TcpEchoServer echo;
  // WNET_Socks4Connect takes no user or password, so this proxy has to accept clients that do not
  // authenticate. With kUserPassword the same call fails, as the next test shows.
  DanteServer proxy(DanteServer::Auth::kUserPasswordOrNone);
  ASSERT_TRUE(proxy.Start()) << proxy.LogTail();
  int before = CountOpenDescriptors();
  int fd = WNET_Socks4Connect(proxy.host(), proxy.port(), "127.0.0.1", echo.port());
  // The echo must carry exactly our bytes: nothing of the request may leak into the tunnel.
  ExpectEcho(fd);
  ::close(fd);
  ExpectNoLeak(before);
}

TEST(ProxyRealServers, DanteSocks5WithUserPassword) {
  TcpEchoServer echo;
  DanteServer proxy(DanteServer::Auth::kUserPassword);
  ASSERT_TRUE(proxy.Start());
  int before = CountOpenDescriptors();

  int fd = WNET_Socks5Connect(proxy.host(), proxy.port(), DanteServer::user(), DanteServer::password(), "127.0.0.1",
                              echo.port());
  ExpectEcho(fd);
  ::close(fd);

  EXPECT_EQ(WNET_Socks5Connect(proxy.host(), proxy.port(), DanteServer::user(), "not-it", "127.0.0.1", echo.port()),
            -1);
  // A SOCKS4 client has no way to authenticate with this proxy.
  EXPECT_EQ(WNET_Socks4Connect(proxy.host(), proxy.port(), "127.0.0.1", echo.port()), -1);
  ExpectNoLeak(before);
}

TEST(ProxyRealServers, DanteSocks5WithoutAuthentication) {
  TcpEchoServer echo;
  DanteServer proxy(DanteServer::Auth::kNone);
  ASSERT_TRUE(proxy.Start());
  int fd = WNET_Socks5Connect(proxy.host(), proxy.port(), "", "", "127.0.0.1", echo.port());
  ExpectEcho(fd);
  ::close(fd);
}

TEST(ProxyRealServers, DanteUdpAssociateRelaysToEchoPeer) {
  UdpEchoPeer peer;
  DanteServer proxy(DanteServer::Auth::kUserPassword);
  ASSERT_TRUE(proxy.Start());
  int before = CountOpenDescriptors();

  // The datagram socket has to exist and be bound before the association, because its local port
  // is an argument of the request. Binding to port 0 lets the kernel choose, and getsockname reads
  // the choice back.
  int udp = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(udp, 0);
  sockaddr_in local{};
  local.sin_family = AF_INET;
  local.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof local;
  ASSERT_EQ(::bind(udp, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
  ASSERT_EQ(::getsockname(udp, reinterpret_cast<sockaddr*>(&local), &len), 0);

  char relayIp[kProxyIpTextSize] = {};
  uint16_t relayPort = 0;
  // The returned descriptor is the TCP connection that carries the association. SOCKS5 ends a UDP
  // association when that connection closes, so it stays open until the reply datagram has been
  // checked.
  int control = WNET_Socks5UdpAssociate(ntohs(local.sin_port), proxy.host(), proxy.port(), DanteServer::user(),
                                        DanteServer::password(), relayIp, &relayPort);
  ASSERT_GE(control, 0) << proxy.LogTail();
  ASSERT_NE(relayPort, 0);

  // Relay header: three zero bytes, address type 1, destination IPv4, destination port.
  unsigned char pkt[64] = {0, 0, 0, 1, 127, 0, 0, 1, static_cast<unsigned char>(peer.port() >> 8),
                           static_cast<unsigned char>(peer.port())};
  // The header takes 3 + 1 + 4 + 2 = 10 bytes, hence the offset 10 below. sizeof counts the
  // closing zero too, so the payload is 19 bytes and the datagram 29.
  const char payload[] = "datagram via relay";
  std::memcpy(pkt + 10, payload, sizeof payload);
  sockaddr_in relay{};
  relay.sin_family = AF_INET;
  relay.sin_port = htons(relayPort);
  ASSERT_EQ(::inet_pton(AF_INET, relayIp, &relay.sin_addr), 1);
  ASSERT_EQ(::sendto(udp, pkt, 10 + sizeof payload, 0, reinterpret_cast<sockaddr*>(&relay), sizeof relay),
            static_cast<ssize_t>(10 + sizeof payload));

  // The socket is blocking and has no receive timeout; without this poll a lost datagram would
  // hang the test instead of failing it.
  pollfd p{udp, POLLIN, 0};
  ASSERT_GT(::poll(&p, 1, 10000), 0) << "no datagram came back through the relay\n" << proxy.LogTail();
  unsigned char back[128];
  sockaddr_in from{};
  socklen_t fromLen = sizeof from;
  ssize_t n = ::recvfrom(udp, back, sizeof back, 0, reinterpret_cast<sockaddr*>(&from), &fromLen);
  ASSERT_EQ(n, static_cast<ssize_t>(10 + sizeof payload));
  EXPECT_EQ(ntohs(from.sin_port), relayPort);
  EXPECT_EQ(back[3], 1);
  EXPECT_EQ(std::memcmp(back + 4, pkt + 4, 6), 0) << "the reply names the echo peer as its source";
  EXPECT_EQ(std::memcmp(back + 10, payload, sizeof payload), 0);
  // Exactly one datagram reached the peer, so the relay neither repeated it nor sent anything else
  // there.
  EXPECT_EQ(peer.received(), 1);

  ::close(control);
  ::close(udp);
  ExpectNoLeak(before);
}

// ------------------------------------------------------------------ scripted fake proxy

// Answers each request it reads on its n-th connection with the next scripted
// reply of that connection; after the last reply it closes the connection, or
// keeps it open without a word when the script says so. Records every request.
class FakeProxy {
 public:
  // The script of one accepted connection. One reply goes out per successful recv, without parsing
  // what came in, so a request must arrive in a single piece to count as one. With no replies the
  // connection is closed as soon as it is accepted, unless holdOpen is set.
  struct Connection {
    std::vector<std::string> replies;
    bool holdOpen = false;  // never close: a proxy that stops answering
  };
  // The socket is listening and port_ is known before the thread starts, so a test may connect as
  // soon as the constructor returns; early connections wait in the backlog until Run accepts them.
  explicit FakeProxy(std::vector<Connection> script) : script_(std::move(script)) {
    listen_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in sa{};
    sa.sin_family = AF_INET;
    sa.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof sa;
    ::bind(listen_, reinterpret_cast<sockaddr*>(&sa), sizeof sa);
    ::listen(listen_, 8);
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&sa), &len);
    port_ = ntohs(sa.sin_port);
    thread_ = std::thread([this] { Run(); });
  }
  // Run looks at stop_ at least every 20 ms while it waits, so the join is short. The listening
  // socket is closed only after the join, because the thread may still be polling it.
  ~FakeProxy() {
    stop_ = true;
    thread_.join();
    ::close(listen_);
  }
  uint16_t port() const { return port_; }
  int connections() const { return connections_.load(); }
  // Requests of connection i, in order.
  std::vector<std::string> requests(size_t i) {
    // Returns a copy, since the thread may still be appending. An empty answer means either that
    // connection i was never accepted or that no scripted request was read on it.
    std::lock_guard<std::mutex> lock(mutex_);
    return i < requests_.size() ? requests_[i] : std::vector<std::string>{};
  }

 private:
  // Polls in slices of 20 ms so that stop_ is noticed. True also comes back for a hang-up or
  // socket error; the accept or recv that follows reports it.
  bool WaitIn(int fd) {
    while (!stop_) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 20) > 0) return true;
    }
    return false;
  }
  void Run() {
    // Connections are served strictly one after another: the next is accepted only when the
    // current one is closed. After the last scripted connection the thread ends, and a further
    // client would get no answer.
    for (size_t c = 0; c < script_.size(); ++c) {
      if (!WaitIn(listen_)) return;
      int fd = ::accept4(listen_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) return;
      ++connections_;
      {
        std::lock_guard<std::mutex> lock(mutex_);
        // The entry is made on accept, before anything is read, so the index in requests_ stays
        // equal to the connection number even when a client sends nothing.
        requests_.emplace_back();
      }
      for (const std::string& reply : script_[c].replies) {
        if (!WaitIn(fd)) break;
        char buf[16384];
        ssize_t n = ::recv(fd, buf, sizeof buf, 0);
        if (n <= 0) break;
        {
          // The request is recorded before its reply is sent. A test whose handshake has consumed
          // the reply can therefore read requests() at once, without waiting for the thread.
          std::lock_guard<std::mutex> lock(mutex_);
          requests_.back().emplace_back(buf, static_cast<size_t>(n));
        }
        ::send(fd, reply.data(), reply.size(), MSG_NOSIGNAL);
      }
      if (script_[c].holdOpen) {
        // Bytes arriving now are read and dropped without being recorded. The loop ends when the
        // client closes its side or the destructor sets stop_.
        while (!stop_) {
          pollfd p{fd, POLLIN, 0};
          if (::poll(&p, 1, 20) > 0) {
            char buf[4096];
            if (::recv(fd, buf, sizeof buf, 0) <= 0) break;
          }
        }
      }
      ::close(fd);
    }
  }

  std::vector<Connection> script_;
  int listen_ = -1;
  uint16_t port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> connections_{0};
  // Guards requests_ only; script_ is not changed once the thread runs, and the flag and counter
  // are atomic.
  std::mutex mutex_;
  std::vector<std::vector<std::string>> requests_;
  std::thread thread_;
};

// Builds the string byte by byte, so zero bytes are kept; a string made from a plain C literal
// would end at the first one. Taking int lets values such as 0xFF be written without casts.
std::string Bytes(std::initializer_list<int> b) {
  std::string s;
  for (int v : b) s.push_back(static_cast<char>(v));
  return s;
}

enum class Kind { kHttp, kSocks4, kSocks5 };

int Handshake(Kind kind, uint16_t proxyPort, const char* user = "user", const char* password = "pass") {
  switch (kind) {
    case Kind::kHttp:
      return WNET_HttpProxyConnect("127.0.0.1", proxyPort, user, password, "127.0.0.1", 4321);
    case Kind::kSocks4:
      return WNET_Socks4Connect("127.0.0.1", proxyPort, "127.0.0.1", 4321);
    case Kind::kSocks5:
      return WNET_Socks5Connect("127.0.0.1", proxyPort, user, password, "127.0.0.1", 4321);
  }
  return -1;
}

// One failing exchange. The name becomes the suffix of the generated test, so it must be unique
// and made of letters and digits.
struct BadProxyCase {
  const char* name;
  Kind kind;
  std::vector<FakeProxy::Connection> script;
};

// googletest finds this overload by argument lookup and prints the name in failure messages
// instead of a dump of the object's bytes.
void PrintTo(const BadProxyCase& c, std::ostream* os) { *os << c.name; }

class ProxyBadReplies : public ::testing::TestWithParam<BadProxyCase> {};

// The inner block destroys the fake proxy before the count is compared, since the baseline was
// taken before its sockets existed.
TEST_P(ProxyBadReplies, FailCleanly) {
  int before = CountOpenDescriptors();
  {
    FakeProxy fake(GetParam().script);
    EXPECT_EQ(Handshake(GetParam().kind, fake.port()), -1);
  }
  ExpectNoLeak(before);
}

const std::string k407Plain = "HTTP/1.1 407 Proxy Authentication Required\r\nContent-Length: 0\r\n\r\n";

// The script nests as connections, then replies. HTTP cases with two connections answer the
// client's retry as well. In SOCKS4 replies 0x5A grants and 0x5B rejects. In SOCKS5, {5, 0xFF}
// accepts no method, {5, 2} asks for user and password, {1, 1} reports a failed login because its
// status is not zero, and {5, 5, ...} is a refused connection. Socks5ReplyCutShort delivers 6 of
// the 10 bytes an IPv4 reply needs.
INSTANTIATE_TEST_SUITE_P(
    Replies, ProxyBadReplies,
    ::testing::Values(
        BadProxyCase{"HttpClosesAtOnce", Kind::kHttp, {{{}}}},
        BadProxyCase{"HttpGarbage", Kind::kHttp, {{{"garbage without a status line\r\n\r\n"}}}},
        BadProxyCase{"HttpHeaderNeverEnds", Kind::kHttp, {{{"HTTP/1.1 200 OK\r\nX: y\r\n"}}}},
        // "200" in the text is no success: the status is 403, and the proxy then refuses the GET form too.
        BadProxyCase{"Http200OnlyInReason",
                     Kind::kHttp,
                     {{{"HTTP/1.1 403 Not 200 at all\r\nContent-Length: 0\r\n\r\n"}},
                      {{"HTTP/1.0 403 Forbidden, 200 ways\r\n\r\n"}}}},
        BadProxyCase{"HttpBasicRejected",
                     Kind::kHttp,
                     {{{"HTTP/1.1 407 Auth\r\nProxy-Authenticate: Basic realm=\"x\"\r\n\r\n"}},
                      {{"HTTP/1.1 407 Auth\r\nProxy-Authenticate: Basic realm=\"x\"\r\n\r\n"}}}},
        BadProxyCase{"HttpNtlmWithoutChallenge",
                     Kind::kHttp,
                     {{{"HTTP/1.1 407 Auth\r\nProxy-Authenticate: NTLM\r\n\r\n"}},
                      {{"HTTP/1.1 407 Auth\r\nProxy-Authenticate: NTLM\r\nContent-Length: 0\r\n\r\n"}}}},
        BadProxyCase{"HttpNtlmGarbageChallenge",
                     Kind::kHttp,
                     {{{"HTTP/1.1 407 Auth\r\nProxy-Authenticate: NTLM\r\n\r\n"}},
                      {{"HTTP/1.1 407 Auth\r\nProxy-Authenticate: NTLM !!!!\r\nContent-Length: 0\r\n\r\n"}}}},
        BadProxyCase{"HttpNeverAnswers", Kind::kHttp, {{{}, true}}},
        BadProxyCase{"Socks4Rejected", Kind::kSocks4, {{{Bytes({0, 0x5B, 0, 0, 0, 0, 0, 0})}}}},
        BadProxyCase{"Socks4ShortReply", Kind::kSocks4, {{{Bytes({0, 0x5A, 0})}}}},
        BadProxyCase{"Socks5NoAcceptableMethod", Kind::kSocks5, {{{Bytes({5, 0xFF})}}}},
        BadProxyCase{"Socks5NotSocks", Kind::kSocks5, {{{"HTTP/1.1 400 Bad\r\n\r\n"}}}},
        BadProxyCase{"Socks5AuthFailed", Kind::kSocks5, {{{Bytes({5, 2}), Bytes({1, 1})}}}},
        BadProxyCase{"Socks5ConnectRefused",
                     Kind::kSocks5,
                     {{{Bytes({5, 0}), Bytes({5, 5, 0, 1, 0, 0, 0, 0, 0, 0})}}}},
        BadProxyCase{"Socks5ReplyCutShort", Kind::kSocks5, {{{Bytes({5, 0}), Bytes({5, 0, 0, 1, 127, 0})}}}},
        BadProxyCase{"Socks5UnknownAddressType",
                     Kind::kSocks5,
                     {{{Bytes({5, 0}), Bytes({5, 0, 0, 9, 127, 0, 0, 1, 0, 80})}}}}),
    [](const ::testing::TestParamInfo<BadProxyCase>& info) { return std::string(info.param.name); });

TEST(ProxyFake, HttpReplyIsReadToItsBlankLineAndLeavesTunnelBytes) {
  // Tunnel bytes arrive in the same segment, right behind the blank line.
  FakeProxy fake({{{"HTTP/1.1 200 Connection established\r\nVia: x\r\n\r\nTUNNEL"}}});
  int fd = Handshake(Kind::kHttp, fake.port());
  ASSERT_GE(fd, 0);
  // The handshake must stop reading right after the blank line. Had it taken more, these bytes
  // would be missing here and the read would come back empty.
  EXPECT_EQ(ReadBytes(fd, 6), "TUNNEL");
  EXPECT_EQ(fake.connections(), 1) << "a 200 on the first CONNECT needs no second connection";
  ASSERT_EQ(fake.requests(0).size(), 1u);
  // The first CONNECT carries no credentials although Handshake passed a user and password; they
  // are held back until the proxy asks for them.
  EXPECT_EQ(fake.requests(0)[0], "CONNECT 127.0.0.1:4321 HTTP/1.1\r\n\r\n");
  ::close(fd);
}

TEST(ProxyFake, Socks5ReplyIsReadByItsAddressType) {
  // Domain-name form of the bound address: 1 length byte, the name, the port.
  std::string reply = Bytes({5, 0, 0, 3, 9}) + "relay.lan" + Bytes({0x1F, 0x90}) + "T";
  FakeProxy fake({{{Bytes({5, 0}), reply}}});
  int fd = Handshake(Kind::kSocks5, fake.port());
  ASSERT_GE(fd, 0);
  // The reply is 4 + 1 + 9 + 2 = 16 bytes long before the "T". A client that assumed the 10-byte
  // IPv4 form would leave ".lan" and the port unread, and "." would come first here.
  EXPECT_EQ(ReadBytes(fd, 1), "T");
  // Method "none" chosen: the next request is CONNECT, no credentials were sent.
  auto req = fake.requests(0);
  ASSERT_EQ(req.size(), 2u);
  // Version 5, then two offered methods: 0 for none and 2 for user and password.
  EXPECT_EQ(req[0], Bytes({5, 2, 0, 2}));
  // Version 5, command 1 for CONNECT, a reserved zero, address type 1, the IPv4 address, then port
  // 4321 as 0x10 0xE1.
  EXPECT_EQ(req[1], Bytes({5, 1, 0, 1, 127, 0, 0, 1, 0x10, 0xE1}));
  ::close(fd);
}

TEST(ProxyFake, Socks4RequestCarriesNothingBehindTheUserId) {
  FakeProxy fake({{{Bytes({0, 0x5A, 0, 0, 0, 0, 0, 0})}}});
  int fd = Handshake(Kind::kSocks4, fake.port());
  ASSERT_GE(fd, 0);
  auto req = fake.requests(0);
  ASSERT_EQ(req.size(), 1u);
  // SOCKS4 puts the port before the address. The last zero ends an empty user id, which makes the
  // request exactly 9 bytes.
  EXPECT_EQ(req[0], Bytes({4, 1, 0x10, 0xE1, 127, 0, 0, 1, 0}));
  ::close(fd);
}

TEST(ProxyFake, NtlmPreferredOverBasic) {
  // Basic is listed first, so choosing NTLM cannot come from merely taking the first offer.
  const std::string offer =
      "HTTP/1.1 407 Auth\r\nProxy-Authenticate: Basic realm=\"r\"\r\nProxy-Authenticate: NTLM\r\n"
      "Content-Length: 4\r\n\r\nbody";
  // A type 2 message: signature, type 2, empty target name, flags, challenge.
  const std::string challenge = "TlRMTVNTUAACAAAAAAAAACgAAAAFgoKiASNFZ4mrze8AAAAAAAAAAA==";
  // Both NTLM steps run on the second connection, as NTLM authenticates a connection and not a
  // single request. The client must therefore skip the 5 bytes of "body!" before it reads the next
  // status line.
  FakeProxy fake({{{offer}},
                  {{"HTTP/1.1 407 Auth\r\nProxy-Authenticate: NTLM " + challenge + "\r\nContent-Length: 5\r\n\r\nbody!",
                    "HTTP/1.1 200 Connection established\r\n\r\n"}}});
  int fd = Handshake(Kind::kHttp, fake.port());
  ASSERT_GE(fd, 0);
  auto req = fake.requests(1);
  ASSERT_EQ(req.size(), 2u);
  // Searching backwards from position 0 can match only at the start, so this is a prefix test; the
  // rest of the message is left open.
  EXPECT_EQ(req[0].rfind("CONNECT 127.0.0.1:4321 HTTP/1.1\r\nProxy-Authorization: NTLM TlRMTVNTUAAB", 0), 0u) << req[0];
  EXPECT_EQ(req[1].rfind("CONNECT 127.0.0.1:4321 HTTP/1.1\r\nProxy-Authorization: NTLM TlRMTVNTUAAD", 0), 0u) << req[1];
  EXPECT_EQ(req[1].find("Basic"), std::string::npos);
  ::close(fd);
}

TEST(ProxyFake, NtlmWithEmptyPasswordSendsNoType3) {
  // A second NTLM request would be answered with 200, so the -1 below shows that the client gave
  // up by itself after the challenge.
  FakeProxy fake({{{"HTTP/1.1 407 Auth\r\nProxy-Authenticate: NTLM\r\n\r\n"}},
                  {{"HTTP/1.1 407 Auth\r\nProxy-Authenticate: NTLM "
                    "TlRMTVNTUAACAAAAAAAAACgAAAAFgoKiASNFZ4mrze8AAAAAAAAAAA==\r\nContent-Length: 0\r\n\r\n",
                    "HTTP/1.1 200 OK\r\n\r\n"},
                   true}});
  EXPECT_EQ(Handshake(Kind::kHttp, fake.port(), "user", ""), -1);
  EXPECT_EQ(fake.requests(1).size(), 1u);
}

TEST(ProxyFake, BasicCredentialsThatDoNotFitAreNotSent) {
  std::string longPassword(80, 'p');
  // "u:" and 80 letters make 82 bytes, above the 72 that fit. The second connection would say 200
  // to any request, so neither the result nor the empty record can be blamed on a refusal.
  FakeProxy fake({{{"HTTP/1.1 407 Auth\r\nProxy-Authenticate: Basic realm=\"r\"\r\n\r\n"}},
                  {{"HTTP/1.1 200 OK\r\n\r\n"}, true}});
  EXPECT_EQ(Handshake(Kind::kHttp, fake.port(), "u", longPassword.c_str()), -1);
  EXPECT_TRUE(fake.requests(1).empty());

  // 72 bytes of "user:password" still fit.
  std::string fitting(72 - 2, 'p');
  // The scheme is written in capitals this time, so the client has to recognise it whatever its
  // case.
  FakeProxy fake2({{{"HTTP/1.1 407 Auth\r\nProxy-Authenticate: BASIC realm=\"r\"\r\n\r\n"}},
                   {{"HTTP/1.1 200 OK\r\n\r\n"}}});
  int fd = Handshake(Kind::kHttp, fake2.port(), "u", fitting.c_str());
  ASSERT_GE(fd, 0);
  ASSERT_EQ(fake2.requests(1).size(), 1u);
  // Only the start is compared: "u:p" is dTpw in Base64, and the remaining letters of the password
  // follow it.
  EXPECT_NE(fake2.requests(1)[0].find("Proxy-Authorization: Basic dTpw"), std::string::npos);
  ::close(fd);
}

TEST(ProxyFake, GetFormWhenConnectIsRefused) {
  // Each step uses a connection of its own: CONNECT is refused with 405, the GET form without
  // credentials gets 407, and the GET form with Basic succeeds.
  FakeProxy fake({{{"HTTP/1.1 405 Method Not Allowed\r\nContent-Length: 0\r\n\r\n"}},
                  {{"HTTP/1.1 407 Auth\r\nProxy-Authenticate: Basic realm=\"r\"\r\n\r\n"}},
                  {{"HTTP/1.1 200 OK\r\n\r\n"}}});
  int fd = Handshake(Kind::kHttp, fake.port(), "user", "pass");
  ASSERT_GE(fd, 0);
  // at() throws when no request was recorded, which fails the test instead of reading past the
  // end.
  EXPECT_EQ(fake.requests(1).at(0),
            "GET http://127.0.0.1:4321/httpproxy.ack HTTP/1.1\r\nHost: 127.0.0.1:4321\r\nAccept: */*\r\n"
            "Content-Type: text/html\r\nProxy-Connection: Keep-Alive\r\nContent-Length: 0\r\n\r\n");
  // The same request again, with the authorization line between Host and Accept; its value is
  // "user:pass" in Base64.
  EXPECT_EQ(fake.requests(2).at(0),
            "GET http://127.0.0.1:4321/httpproxy.ack HTTP/1.1\r\nHost: 127.0.0.1:4321\r\n"
            "Proxy-Authorization: Basic dXNlcjpwYXNz\r\nAccept: */*\r\n"
            "Content-Type: text/html\r\nProxy-Connection: Keep-Alive\r\nContent-Length: 0\r\n\r\n");
  ::close(fd);
}

TEST(ProxyFake, ProxyHostMustBeIpv4Text) {
  TcpEchoServer echo;
  // The first call gives the proxy as a host name, the second the target. The echo server stands
  // where the proxy would be, so its count of zero shows that both were refused before a
  // connection was made.
  EXPECT_EQ(WNET_Socks5Connect("localhost", echo.port(), "", "", "127.0.0.1", 4321), -1);
  EXPECT_EQ(WNET_HttpProxyConnect("127.0.0.1", echo.port(), "", "", "localhost", 4321), -1);
  EXPECT_EQ(echo.accepted(), 0);
}

TEST(ProxyFake, UdpAssociateReportsRelayAddress) {
  FakeProxy fake({{{Bytes({5, 2}), Bytes({1, 0}), Bytes({5, 0, 0, 1, 127, 0, 0, 2, 0x30, 0x39})}, true}});
  char ip[kProxyIpTextSize];
  uint16_t port = 0;
  int fd = WNET_Socks5UdpAssociate(5555, "127.0.0.1", fake.port(), "me", "pw", ip, &port);
  ASSERT_GE(fd, 0);
  EXPECT_STREQ(ip, "127.0.0.2");
  EXPECT_EQ(port, 12345);
  auto req = fake.requests(0);
  ASSERT_EQ(req.size(), 3u);
  // The login has its own version byte 1, then each text behind a length byte: 2 for "me" and 2
  // for "pw".
  EXPECT_EQ(req[1], Bytes({1, 2, 'm', 'e', 2, 'p', 'w'}));
  // Command 3 asks for a UDP association. The address is left at zero and only the client's port
  // is given: 5555 is 0x15B3.
  EXPECT_EQ(req[2], Bytes({5, 3, 0, 1, 0, 0, 0, 0, 0x15, 0xB3}));
  ::close(fd);

  // A relay bound to every address is reached at the proxy's own address.
  FakeProxy anyRelay({{{Bytes({5, 0}), Bytes({5, 0, 0, 1, 0, 0, 0, 0, 0x30, 0x3A})}, true}});
  // ip and port still hold the first relay's values, so both must be written again; this reply
  // carries another port, 0x303A or 12346, to make a stale one visible.
  fd = WNET_Socks5UdpAssociate(5555, "127.0.0.1", anyRelay.port(), "", "", ip, &port);
  ASSERT_GE(fd, 0);
  EXPECT_STREQ(ip, "127.0.0.1");
  EXPECT_EQ(port, 12346);
  ::close(fd);

  // A relay named by domain is not usable for IPv4 datagrams.
  FakeProxy fake2({{{Bytes({5, 0}), Bytes({5, 0, 0, 3, 1, 'x', 0, 1})}}});
  // The reply is complete, with name length 1, "x" and port 1, so the failure comes from the
  // address type and not from missing bytes.
  EXPECT_EQ(WNET_Socks5UdpAssociate(5555, "127.0.0.1", fake2.port(), "", "", ip, &port), -1);
}

}  // namespace

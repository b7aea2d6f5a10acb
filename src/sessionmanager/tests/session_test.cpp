// Sessions end to end over 127.0.0.1: set-up with each security type, data
// in order, flow control, heartbeats, bye and packets that must be dropped.
#include "session_fixture.h"

#include "sessionmanager/msgwriter.h"

namespace session_test {
namespace {

// One row of the link matrix. The proto text goes into the link string and also picks the
// listening socket: "TCP" listens on a stream port, while "UDP" and "KCP" both listen on a
// datagram port.
struct LinkCase {
  const char* proto;
  uint16_t sessionType;
  uint8_t securityType;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// LinkCase. The cast matters because a uint8_t streams as a character: security 0 would print a
// NUL byte instead of the digit.
void PrintTo(const LinkCase& c, std::ostream* os) {
  *os << c.proto << " type " << c.sessionType << " security " << static_cast<int>(c.securityType);
}

class WSessionLinkTest : public TwoManagers, public ::testing::WithParamInterface<LinkCase> {};

// Runs the whole path for one row: listen, establish, check what the client reports about its
// session, then exchange messages of growing size in both directions and compare them with what
// was sent.
TEST_P(WSessionLinkTest, EstablishesAndCarriesDataBothWaysInOrder) {
  const LinkCase c = GetParam();
  // proto is a const char*, so it is wrapped in a std::string to compare the text and not the
  // pointer.
  const bool tcp = std::string(c.proto) == "TCP";
  const uint16_t port = Listen(tcp, c.securityType);
  ASSERT_NE(port, 0);
  uint16_t cid = 0, sid = 0;
  ASSERT_TRUE(Establish(Link(c.proto, port), c.sessionType, &cid, &sid));

  SESSION_INFO info{};
  ASSERT_EQ(Client()->GetSessionInfo(cid, &info), S_OK);
  EXPECT_EQ(info.tcp, tcp ? 1u : 0u);
  EXPECT_EQ(info.state, SESSION_STATE_CONNECTED);
  EXPECT_EQ(info.remotePort, port);

  // Sizes around the AES block and the KCP segment boundaries.
  const size_t sizes[] = {1, 15, 16, 17, 100, 1376, 1377, 3000, 8000};
  std::vector<std::string> up, down;
  // One counter numbers both directions, so the client sends the even numbers and the server the
  // odd ones. A message that turns up at the wrong end therefore differs in its bytes, even at
  // size 1, where message 0 is the byte 0 and message 1 is the byte 131.
  uint32_t n = 0;
  for (size_t size : sizes) {
    // Plain UDP carries one message per datagram, within the socket layer's datagram size.
    if (std::string(c.proto) == "UDP" && size > 1400) continue;
    up.push_back(Message(n++, size));
    down.push_back(Message(n++, size));
  }
  // ExchangeAll returns once each end holds at least the expected number of messages. The vector
  // comparisons below then catch what the count can't: a changed byte, a swapped order or a
  // surplus message already drained.
  ASSERT_TRUE(ExchangeAll(cid, sid, up, down));
  EXPECT_EQ(serverOwner_.Data(sid), up);
  EXPECT_EQ(clientOwner_.Data(cid), down);
}

INSTANTIATE_TEST_SUITE_P(Links, WSessionLinkTest,
                         ::testing::Values(LinkCase{"TCP", 0, 0}, LinkCase{"TCP", 0, 1}, LinkCase{"TCP", 0, 2},
                                           LinkCase{"TCP", 1, 2}, LinkCase{"UDP", 1, 0}, LinkCase{"UDP", 1, 1},
                                           LinkCase{"KCP", 2, 0}, LinkCase{"KCP", 2, 2}),
                         [](const ::testing::TestParamInfo<LinkCase>& info) {
                           // Builds the suffix of the test name, which must be unique within the
                           // suite. The row {"KCP", 2, 2} becomes "KCP_type2_security2", so two
                           // rows may not agree in all three fields.
                           return std::string(info.param.proto) + "_type" + std::to_string(info.param.sessionType) +
                                  "_security" + std::to_string(info.param.securityType);
                         });

using WSessionTest = TwoManagers;

// The client closes and the server must learn of it from the link. The wait names sid, so a CLOSED
// event of another session would not satisfy it.
TEST_F(WSessionTest, ByeFromOneEndClosesTheOther) {
  const uint16_t port = Listen(true, 0);
  ASSERT_NE(port, 0);
  uint16_t cid = 0, sid = 0;
  ASSERT_TRUE(Establish(Link("TCP", port), 0, &cid, &sid));
  ASSERT_EQ(Client()->CloseSession(cid), S_OK);
  ASSERT_TRUE(serverOwner_.WaitFor(Server(), SESSION_EVENT_CLOSED, sid));
  // The owner that closed hears nothing more.
  clientOwner_.Drain(Client());
  // With no id given, Count covers every session of this owner, so a CLOSED event under any id
  // would fail the test. The Drain above is needed because Count sees only events that have
  // already been pulled.
  EXPECT_EQ(clientOwner_.Count(SESSION_EVENT_CLOSED), 0u);
}

// The reverse direction of the TCP case: the accepting end closes, over plain UDP and with
// security type 1, and the connecting end must report it.
TEST_F(WSessionTest, UdpByeClosesThePeer) {
  const uint16_t port = Listen(false, 1);
  ASSERT_NE(port, 0);
  uint16_t cid = 0, sid = 0;
  ASSERT_TRUE(Establish(Link("UDP", port), 1, &cid, &sid));
  ASSERT_EQ(Server()->CloseSession(sid), S_OK);
  ASSERT_TRUE(clientOwner_.WaitFor(Client(), SESSION_EVENT_CLOSED, cid));
}

// Acknowledgements are held back by a slow relay, so the sender's buffer
// fills: with the window at 1000 bytes seven buffered packets block the
// eighth send until the acknowledgements release them.
TEST_F(WSessionTest, FlowControlBlocksAtTheLimitsAndSendReadyFollows) {
  const uint16_t port = Listen(true, 0);
  ASSERT_NE(port, 0);
  testing_support::LossyRelayOptions slow;
  // The delay also holds back the server's answer during set-up, so Establish takes about three
  // seconds here. That stays well inside the 20 second bound of WaitFor.
  slow.delayMs = 3000;
  slow.toTarget = false;  // data goes straight through; acknowledgements come back late
  testing_support::LossyRelay relay(testing_support::RelayKind::Tcp, port, slow);
  ASSERT_TRUE(relay.ok());
  uint16_t cid = 0, sid = 0;
  ASSERT_TRUE(Establish(Link("TCP", relay.port()), 0, &cid, &sid));

  const uint32_t window = 1000;
  ASSERT_EQ(Client()->SetSessionOption(cid, SESSION_OPT_SEND_WINDOW, &window, 4), S_OK);
  const std::string msg = Message(1, 200);  // 207 bytes per packet
  // Being over the window is not enough to block. Five packets already make 5 x 207 = 1035 bytes
  // against a window of 1000, yet the sixth and seventh sends must still succeed. All seven have
  // to go out before the first delayed acknowledgement returns, or the buffer would shrink and the
  // next send would not block.
  for (int i = 0; i < 7; ++i) {
    ASSERT_EQ(Client()->SendData(cid, reinterpret_cast<const uint8_t*>(msg.data()), 200), S_OK) << i;
  }
  // 7 x 207 bytes exceed the window: blocked.
  EXPECT_EQ(Client()->SendData(cid, reinterpret_cast<const uint8_t*>(msg.data()), 200),
            static_cast<HRESULT>(0x8000000A));
  // The event can come only after the relay lets acknowledgements through, about three seconds
  // after the sends. WaitFor keeps draining the client meanwhile.
  ASSERT_TRUE(clientOwner_.WaitFor(Client(), SESSION_EVENT_SEND_READY, cid));
  EXPECT_EQ(Client()->SendData(cid, reinterpret_cast<const uint8_t*>(msg.data()), 200), S_OK);
  // Eight messages are the seven accepted at first and the one sent after SEND_READY. WaitForData
  // wants the exact count, so the refused send must not have been queued: a caller that gets
  // E_PENDING has to send the message again itself.
  ASSERT_TRUE(serverOwner_.WaitForData(Server(), sid, 8));
}

// Isolates the packet count from the byte window. Each packet is 507 bytes, so the window of 100
// is exceeded from the first one on, and still seven sends pass. The seventh goes out with six
// packets buffered; the eighth finds seven and is refused.
TEST_F(WSessionTest, SixBufferedPacketsOverTheWindowStillSend) {
  const uint16_t port = Listen(true, 0);
  ASSERT_NE(port, 0);
  testing_support::LossyRelayOptions slow;
  slow.delayMs = 3000;
  slow.toTarget = false;
  testing_support::LossyRelay relay(testing_support::RelayKind::Tcp, port, slow);
  ASSERT_TRUE(relay.ok());
  uint16_t cid = 0, sid = 0;
  ASSERT_TRUE(Establish(Link("TCP", relay.port()), 0, &cid, &sid));
  const uint32_t window = 100;
  ASSERT_EQ(Client()->SetSessionOption(cid, SESSION_OPT_SEND_WINDOW, &window, 4), S_OK);
  const std::string msg = Message(2, 500);
  for (int i = 0; i < 7; ++i) {
    EXPECT_EQ(Client()->SendData(cid, reinterpret_cast<const uint8_t*>(msg.data()), 500), S_OK) << i;
  }
  EXPECT_EQ(Client()->SendData(cid, reinterpret_cast<const uint8_t*>(msg.data()), 500),
            static_cast<HRESULT>(0x8000000A));
}

// Covers two ways a set call answers S_OK without storing the value given: a window passed with 8
// bytes instead of 4 leaves the default in place, and a timeout of 0 reads back as 15000.
TEST_F(WSessionTest, OptionsWithAWrongLengthChangeNothing) {
  const uint16_t port = Listen(true, 0);
  ASSERT_NE(port, 0);
  uint16_t cid = 0, sid = 0;
  ASSERT_TRUE(Establish(Link("TCP", port), 0, &cid, &sid));
  const uint64_t big = 5;
  EXPECT_EQ(Client()->SetSessionOption(cid, SESSION_OPT_SEND_WINDOW, &big, 8), S_OK);
  uint32_t value = 0, len = 4;
  ASSERT_EQ(Client()->GetSessionOption(cid, SESSION_OPT_SEND_WINDOW, &value, &len), S_OK);
  EXPECT_EQ(value, SESSION_DEFAULT_SEND_WINDOW);
  const uint32_t timeout = 0;
  ASSERT_EQ(Client()->SetSessionOption(cid, SESSION_OPT_TIMEOUT, &timeout, 4), S_OK);
  ASSERT_EQ(Client()->GetSessionOption(cid, SESSION_OPT_TIMEOUT, &value, &len), S_OK);
  EXPECT_EQ(value, 15000u);
}

class WSessionHeartbeatTest : public TwoManagers {
 protected:
  // The short times are set before the base SetUp creates and starts the managers, so these run
  // with them from the beginning. The base TearDown puts the default times back for the tests that
  // follow.
  void SetUp() override {
    SessionTimes t;
    t.checkPeriod = 100;
    t.heartbeatPeriod = 100;
    t.fastHeartbeatPeriod = 30;
    t.heartbeatAnswerWait = 60;
    // Long beside the heartbeat period, so that a loaded machine (sanitizers,
    // parallel tests) does not pass for a silent peer.
    t.heartbeatTimeout = 2000;
    SetSessionTimes(t);
    TwoManagers::SetUp();
  }
};

// Both ends talk through a relay, so the link can be cut without closing a socket or sending a
// bye. Only missing traffic can then tell either end that the peer is gone.
TEST_F(WSessionHeartbeatTest, IdleSessionStaysUpAndASilentPeerIsNoticed) {
  const uint16_t port = Listen(false, 0);
  ASSERT_NE(port, 0);
  testing_support::LossyRelay relay(testing_support::RelayKind::Udp, port);
  ASSERT_TRUE(relay.ok());
  uint16_t cid = 0, sid = 0;
  ASSERT_TRUE(Establish(Link("UDP", relay.port()), 1, &cid, &sid));
  const std::string hello = Message(3, 10);
  ASSERT_TRUE(SendAll(Client(), &clientOwner_, cid, hello));
  ASSERT_TRUE(serverOwner_.WaitFor(Server(), SESSION_EVENT_DATA, sid));

  // Idle for more than two heartbeat time-outs: only heartbeats flow, nothing breaks.
  const auto idleUntil = std::chrono::steady_clock::now() + std::chrono::milliseconds(4500);
  // Events are counted only once drained, so the loop keeps pulling them at both ends. Without
  // that, a RECONNECTING event could sit in the queue and the zero checks below would pass
  // wrongly.
  while (std::chrono::steady_clock::now() < idleUntil) {
    clientOwner_.Drain(Client());
    serverOwner_.Drain(Server());
    usleep(20000);
  }
  // These checks also guard the waits further down. WaitFor is satisfied by an event recorded
  // earlier, so a RECONNECTING from the idle phase would make the silent-peer part pass without
  // proving anything.
  EXPECT_EQ(clientOwner_.Count(SESSION_EVENT_RECONNECTING, cid), 0u);
  EXPECT_EQ(serverOwner_.Count(SESSION_EVENT_RECONNECTING, sid), 0u);

  // The peer falls silent: both ends notice it.
  relay.SetLinkDown(true);
  EXPECT_TRUE(clientOwner_.WaitFor(Client(), SESSION_EVENT_RECONNECTING, cid));
  EXPECT_TRUE(serverOwner_.WaitFor(Server(), SESSION_EVENT_RECONNECTING, sid));
}

// Datagrams that name an existing session from somewhere else.
class WSessionRogueTest : public TwoManagers {
 protected:
  // The rogue socket binds to port 0, so the system picks a free port. Its datagrams thus reach
  // the server from the same IP address as the real client but from another port.
  void SetUp() override {
    TwoManagers::SetUp();
    rogue_ = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(rogue_, reinterpret_cast<sockaddr*>(&a), sizeof(a));
  }
  void TearDown() override {
    close(rogue_);
    TwoManagers::TearDown();
  }
  void SendRogue(uint16_t port, const std::vector<uint8_t>& bytes) {
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(port);
    sendto(rogue_, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&to), sizeof(to));
  }
  // Builds a packet with the 5-byte head: total length and destination session id, both
  // big-endian, then one byte with the type in the high four bits and the version in the low four.
  // Type 12 with version 3 gives 0xC3. The length counts the head, so an empty body gives 5.
  static std::vector<uint8_t> Packet(uint16_t dst, uint8_t version, uint8_t type, const std::string& body) {
    std::vector<uint8_t> p(5 + body.size());
    WNET_NETWORK::WriteBe16(p.data(), static_cast<uint16_t>(p.size()));
    WNET_NETWORK::WriteBe16(p.data() + 2, dst);
    p[4] = static_cast<uint8_t>((type << 4) | version);
    std::memcpy(p.data() + 5, body.data(), body.size());
    return p;
  }
  int rogue_ = -1;
};

// Each datagram names a live session but comes from a foreign port. Afterwards the server must
// still hold the same remote port, report no close and exchange data with the real client.
TEST_F(WSessionRogueTest, ForeignDatagramsNeitherMoveNorCloseTheSession) {
  const uint16_t port = Listen(false, 0);
  ASSERT_NE(port, 0);
  uint16_t cid = 0, sid = 0;
  ASSERT_TRUE(Establish(Link("KCP", port), 2, &cid, &sid));
  SESSION_INFO before{};
  ASSERT_EQ(Server()->GetSessionInfo(sid, &before), S_OK);

  const std::vector<std::vector<uint8_t>> rogue = {
      Packet(sid, 2, WNET_NETWORK::SESSION_PACKET_DATA, "garbage that is no KCP segment at all"),  // wrong version
      Packet(sid, 3, WNET_NETWORK::SESSION_PACKET_DATA, "garbage that is no KCP segment at all"),  // not our KCP
      Packet(sid, 3, WNET_NETWORK::SESSION_PACKET_DATA_ACK, "abc"),                                // not expected
      Packet(sid, 3, 12, ""),                                                                      // unknown type
      Packet(sid, 3, WNET_NETWORK::SESSION_PACKET_HEARTBEAT_ACK, "x"),                             // wrong size
      Packet(sid, 3, WNET_NETWORK::SESSION_PACKET_BYE, ""),                                        // bye from elsewhere
      {0x00, 0x03, 0x01},                                                                          // no head
  };
  for (const auto& p : rogue) SendRogue(port, p);

  // The real peer still gets through, from its own address.
  const std::string msg = Message(9, 2000);
  ASSERT_TRUE(SendAll(Client(), &clientOwner_, cid, msg));
  // The exact count of 1 also shows that no rogue payload was delivered as data. The message is
  // 2000 bytes, more than one KCP segment holds, so the KCP state has to be intact to put it
  // together again.
  ASSERT_TRUE(serverOwner_.WaitForData(Server(), sid, 1));
  EXPECT_EQ(serverOwner_.Data(sid)[0], msg);
  SESSION_INFO after{};
  ASSERT_EQ(Server()->GetSessionInfo(sid, &after), S_OK);
  EXPECT_EQ(after.remotePort, before.remotePort);
  EXPECT_EQ(after.state, SESSION_STATE_CONNECTED);
  EXPECT_EQ(serverOwner_.Count(SESSION_EVENT_CLOSED), 0u);

  // And the answer goes back to the real peer.
  const std::string back = Message(10, 50);
  ASSERT_TRUE(SendAll(Server(), &serverOwner_, sid, back));
  ASSERT_TRUE(clientOwner_.WaitForData(Client(), cid, 1));
}

// The counterpart of the foreign datagrams: here the real peer's own packets start to come from
// another port, and the server has to follow it there.
TEST_F(WSessionRogueTest, PeerOnANewAddressMovesTheAcceptingSide) {
  const uint16_t port = Listen(false, 0);
  ASSERT_NE(port, 0);
  testing_support::LossyRelay relay(testing_support::RelayKind::Udp, port);
  ASSERT_TRUE(relay.ok());
  uint16_t cid = 0, sid = 0;
  ASSERT_TRUE(Establish(Link("UDP", relay.port()), 1, &cid, &sid));
  SESSION_INFO before{};
  ASSERT_EQ(Server()->GetSessionInfo(sid, &before), S_OK);
  relay.RebindUdpFlows();  // as when a NAT gives the client a new port
  // The relay rebinds on its own thread: keep talking until the accepting
  // side follows the peer to its new address.
  const std::string msg = Message(11, 100);
  SESSION_INFO after{};
  // Each round sends another copy, because the server can see the new port only from a packet that
  // arrives after the rebind. Copies may pile up or get lost, so only the port is judged here and
  // not the number of messages.
  ASSERT_TRUE(WaitUntil([&] {
    if (!SendAll(Client(), &clientOwner_, cid, msg)) return false;
    serverOwner_.Drain(Server());
    usleep(20000);
    return Server()->GetSessionInfo(sid, &after) == S_OK && after.remotePort != before.remotePort;
  }));
  // Shows that the new address is really used: the answer has to travel back through the rebound
  // relay flow to reach the client.
  const std::string back = Message(12, 100);
  ASSERT_TRUE(SendAll(Server(), &serverOwner_, sid, back));
  ASSERT_TRUE(clientOwner_.WaitFor(Client(), SESSION_EVENT_DATA, cid));
}

// A hand-made peer over TCP: it opens a session, then sends packets that
// the reliable session must judge.
class WSessionRawTcpTest : public TwoManagers {
 protected:
  void TearDown() override {
    if (fd_ >= 0) close(fd_);
    TwoManagers::TearDown();
  }
  // Opens a type 0 session without security; answers the server's id.
  uint16_t Open(uint16_t port) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    if (connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof(a)) != 0) return 0;
    // Byte 4 is type 1 with version 3, bytes 6 and 7 hold the application id and bytes 8 and 9 the
    // requester's own session id, 5. The id is written as a zero and one low byte, so kAppId must
    // stay below 256; a larger constant would not compile in this initializer.
    const uint8_t req[13] = {0, 13, 0, 0, 0x13, 0x30, 0, kAppId, 0, 5, 0, 1, 2};
    if (send(fd_, req, sizeof(req), 0) != 13) return 0;
    uint8_t rep[10];
    size_t got = 0;
    // TCP may hand over the 10-byte answer in pieces, so reading goes on until it is whole.
    while (got < sizeof(rep)) {
      const ssize_t n = recv(fd_, rep + got, sizeof(rep) - got, 0);
      if (n <= 0) return 0;
      got += static_cast<size_t>(n);
    }
    // Accepts only a packet of type 2 whose result, the low four bits of byte 5, is 0.
    if ((rep[4] >> 4) != 2 || (rep[5] & 0x0F) != 0) return 0;
    return WNET_NETWORK::ReadBe16(rep + 6);
  }
  // Data packets have a 7-byte head, the common 5 bytes followed by a big-endian sequence number.
  // Byte 4 gets the version alone, which leaves the type bits at 0. The caller picks the sequence,
  // so a test can make gaps.
  void SendData(uint16_t dst, uint16_t seq, const std::string& body, uint8_t version = 3) {
    std::vector<uint8_t> p(7 + body.size());
    WNET_NETWORK::WriteBe16(p.data(), static_cast<uint16_t>(p.size()));
    WNET_NETWORK::WriteBe16(p.data() + 2, dst);
    p[4] = version;
    WNET_NETWORK::WriteBe16(p.data() + 5, seq);
    std::memcpy(p.data() + 7, body.data(), body.size());
    send(fd_, p.data(), p.size(), 0);
  }
  int fd_ = -1;
};

TEST_F(WSessionRawTcpTest, SequenceGapsAreDeliveredAndAWrongVersionBreaksTheLink) {
  const uint16_t port = Listen(true, 0);
  ASSERT_NE(port, 0);
  const uint16_t sid = Open(port);
  ASSERT_NE(sid, 0);
  // The server's owner needs no Watch for sid: it learns the id from its notification, and the
  // wait then drains that session.
  ASSERT_TRUE(serverOwner_.WaitFor(Server(), SESSION_EVENT_ACCEPTED, sid));
  SendData(sid, 0, "first");
  SendData(sid, 5, "after a gap");  // logged as lost packets, still delivered
  ASSERT_TRUE(serverOwner_.WaitForData(Server(), sid, 2));
  EXPECT_EQ(serverOwner_.Data(sid), (std::vector<std::string>{"first", "after a gap"}));
  EXPECT_EQ(serverOwner_.Count(SESSION_EVENT_RECONNECTING, sid), 0u);

  // Sequence 6 directly follows 5, so the version is the only thing wrong with this packet. The
  // link breaks, but the session itself lives on and waits for its peer, and the payload is not
  // delivered.
  SendData(sid, 6, "wrong version", 2);
  ASSERT_TRUE(serverOwner_.WaitFor(Server(), SESSION_EVENT_RECONNECTING, sid));
  EXPECT_EQ(serverOwner_.Data(sid).size(), 2u);
  SESSION_INFO info{};
  ASSERT_EQ(Server()->GetSessionInfo(sid, &info), S_OK);
  EXPECT_EQ(info.state, SESSION_STATE_WAIT_PEER);
}

TEST_F(WSessionRawTcpTest, ReconnectRequestsThatDoNotFitAreRefused) {
  const uint16_t port = Listen(true, 0);
  ASSERT_NE(port, 0);
  const uint16_t sid = Open(port);
  ASSERT_NE(sid, 0);
  ASSERT_TRUE(serverOwner_.WaitFor(Server(), SESSION_EVENT_ACCEPTED, sid));
  struct Case {
    uint8_t byte5;   // security << 4 | session type
    uint16_t src;    // requester's id (the peer is 5)
    uint16_t ack;    // requester's last received sequence (nothing was sent: 0xFFFF)
    uint8_t result;  // expected answer
  };
  // Each row departs in a single field from a request that would fit, {0x00, 5, 0xFFFF}, so a
  // refusal can be put down to that field. 0xFFFF is the 16-bit value just before sequence 0,
  // meaning nothing received yet.
  const Case cases[] = {
      {0x10, 5, 0xFFFF, 0x0F},  // other security type
      {0x01, 5, 0xFFFF, 0x0F},  // other session type
      {0x00, 6, 0xFFFF, 0x0F},  // other source session
      {0x00, 5, 10, 0x0F},      // claims data that was never sent
  };
  // Every case uses its own connection, while the session's original one stays open in fd_ and is
  // used again after the loop.
  for (const Case& c : cases) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(port);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof(a)), 0);
    uint8_t req[12] = {0, 12, 0, 0, 0x43, c.byte5, 0, kAppId, 0, 0, 0, 0};
    WNET_NETWORK::WriteBe16(req + 2, sid);
    WNET_NETWORK::WriteBe16(req + 8, c.src);
    WNET_NETWORK::WriteBe16(req + 10, c.ack);
    ASSERT_EQ(send(fd, req, sizeof(req), 0), 12);
    uint8_t rep[10];
    size_t got = 0;
    while (got < sizeof(rep)) {
      const ssize_t n = recv(fd, rep + got, sizeof(rep) - got, 0);
      // A connection closed early ends the loop with got below 10, and the assertion below then
      // names the failing case.
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    close(fd);
    ASSERT_EQ(got, sizeof(rep)) << int(c.byte5) << " " << c.src << " " << c.ack;
    EXPECT_EQ(rep[5] & 0x0F, c.result) << int(c.byte5) << " " << c.src << " " << c.ack;
  }
  // None of them disturbed the session.
  serverOwner_.Drain(Server());
  EXPECT_EQ(serverOwner_.Count(SESSION_EVENT_RECONNECTING, sid), 0u);
  // The session has received no data so far, so sequence 0 is the next in order.
  SendData(sid, 0, "still here");
  ASSERT_TRUE(serverOwner_.WaitForData(Server(), sid, 1));
}

// Checks the arithmetic on a bare CWSession, without manager or network. A set value of 0 falls
// back to 15000; other values are taken as they are, so 15001 gives 15001 and 3 x 15001 = 45003.
TEST(WSessionTimeouts, SessionAndReconnectTimeoutsFollowTheRules) {
  // A reliable session's reconnect window is three session timeouts.
  struct Case {
    uint32_t set;
    uint32_t session;
    uint32_t reliable;
  };
  const Case cases[] = {{0, 15000, 45000}, {15000, 15000, 45000}, {15001, 15001, 45003}, {60000, 60000, 180000}};
  for (const Case& c : cases) {
    CWSession reliable;
    reliable.SetSessionTimeout(c.set);
    EXPECT_EQ(reliable.GetSessionTimeout(), c.session);
    EXPECT_EQ(reliable.GetReconnectTimeout(), c.reliable) << c.set;
  }
}

}  // namespace
}  // namespace session_test

// The test media server, driven by bare session clients on a real session
// manager that write the media packets byte by byte and read the server's
// packets as they arrive.
#include "servers/media/mediaserver.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "sessionmanager/sessionevent.h"
#include "sessionmanager/sessionmanager.h"
#include "sessionmanager/wsessionmanager.h"
#include "testing/rawsessionclient.h"
#include "testing/servicefactory.h"
#include "testing/temphome.h"

namespace {

using servers::media::MediaServer;
using testing_support::WaitUntil;
using Bytes = std::vector<uint8_t>;

constexpr uint16_t kAppId = 33;
constexpr auto kBound = std::chrono::seconds(20);

// -- packets, from the wire format --

void PutU32(Bytes* b, uint32_t v) {
  b->push_back(static_cast<uint8_t>(v >> 24));
  b->push_back(static_cast<uint8_t>(v >> 16));
  b->push_back(static_cast<uint8_t>(v >> 8));
  b->push_back(static_cast<uint8_t>(v));
}

Bytes RawLogin(uint8_t type, uint32_t channel, uint32_t check) {
  Bytes b{type, 0};
  PutU32(&b, channel);
  PutU32(&b, check);
  return b;
}

Bytes RawMedia(uint8_t type, const Bytes& payload) {
  Bytes b{type};
  b.insert(b.end(), payload.begin(), payload.end());
  return b;
}

void Item(Bytes* b, uint8_t tag, const Bytes& value) {
  b->push_back(tag);
  PutU32(b, static_cast<uint32_t>(value.size()));
  b->insert(b->end(), value.begin(), value.end());
}

Bytes Text(const std::string& s) {
  Bytes b(s.begin(), s.end());
  b.push_back(0);
  return b;
}

Bytes TlvLogin(uint8_t cmd, const std::string& t1, const std::string& t2, const std::string& t3) {
  Bytes b;
  Item(&b, 10, {cmd});
  Item(&b, 20, Text(t1));
  Item(&b, 21, Text(t2));
  Item(&b, 22, Text(t3));
  return b;
}

Bytes TlvMedia(uint8_t cmd, uint8_t tag, const Bytes& payload) {
  Bytes b;
  Item(&b, 10, {cmd});
  Item(&b, tag, payload);
  return b;
}

Bytes Payload(uint32_t seq, size_t size = 40) {
  Bytes b;
  PutU32(&b, seq);
  for (size_t i = 4; i < size; ++i) b.push_back(static_cast<uint8_t>(seq * 7 + i));
  return b;
}

uint32_t SeqOf(const Bytes& packet, size_t offset) {
  return (uint32_t{packet[offset]} << 24) | (uint32_t{packet[offset + 1]} << 16) |
         (uint32_t{packet[offset + 2]} << 8) | uint32_t{packet[offset + 3]};
}

// A bare media client: any number of sessions to the server's application.
class Client : public testing_support::RawSessionClient {
 public:
  explicit Client(IComponentFactory* factory) : RawSessionClient(factory, kAppId) {}
};

const Bytes kRawSendOk{17, 0, 0, 0, 0, 0};
const Bytes kRawRecvOk{18, 0, 0, 0, 0, 0};
Bytes TlvReply(uint8_t cmd, uint8_t result) { return {10, 0, 0, 0, 1, cmd, 11, 0, 0, 0, 1, result}; }

class MediaServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(factory_.ok());
    ASSERT_TRUE(client_.ok());
    MediaServer::Options o;
    o.appId = kAppId;
    ASSERT_TRUE(server_.Start(o));
    link_ = server_.TcpLink();
  }
  void TearDown() override { server_.Stop(); }

  // A session logged in with the packet; the reply is checked.
  uint16_t LoggedIn(const Bytes& login, const Bytes& reply) {
    const uint16_t id = client_.Open(link_);
    EXPECT_NE(id, 0);
    client_.Send(id, login);
    EXPECT_EQ(client_.Next(id), reply);
    return id;
  }

  testing_support::TempHome home_;
  testing_support::ServiceFactory factory_;
  Client client_{&factory_};
  MediaServer server_{&factory_};
  std::string link_;
};

TEST_F(MediaServerTest, LoginsAnsweredInTheirFormAcceptedOrRefusedAsScripted) {
  server_.RefuseStream("77", 5);
  server_.RefuseStream("closed", 3);
  struct Case {
    const char* name;
    Bytes login;
    Bytes reply;
    MediaServer::Form form;
    MediaServer::Side side;
    std::string key;
  };
  const Case cases[] = {
      {"raw send accepted", RawLogin(1, 42, 0xA1B2C3D4), kRawSendOk, MediaServer::Form::kRaw,
       MediaServer::Side::kSend, "42"},
      {"raw recv accepted", RawLogin(2, 42, 9), kRawRecvOk, MediaServer::Form::kRaw,
       MediaServer::Side::kRecv, "42"},
      {"raw send refused", RawLogin(1, 77, 1), {17, 5, 0, 0, 0, 0}, MediaServer::Form::kRaw,
       MediaServer::Side::kSend, "77"},
      {"raw recv refused", RawLogin(2, 77, 1), {18, 5, 0, 0, 0, 0}, MediaServer::Form::kRaw,
       MediaServer::Side::kRecv, "77"},
      {"tlv send accepted", TlvLogin(10, "s-1", "pub-tok", "conn"), TlvReply(11, 0), MediaServer::Form::kTlv,
       MediaServer::Side::kSend, "s-1"},
      {"tlv recv accepted", TlvLogin(12, "s-1", "sub-tok", "conn"), TlvReply(13, 0), MediaServer::Form::kTlv,
       MediaServer::Side::kRecv, "s-1"},
      {"tlv recv refused", TlvLogin(12, "closed", "t", "c"), TlvReply(13, 3), MediaServer::Form::kTlv,
       MediaServer::Side::kRecv, "closed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LoggedIn(c.login, c.reply);
    ASSERT_TRUE(server_.WaitForLogins(1));
    const MediaServer::LoginRecord r = server_.Logins().back();
    EXPECT_EQ(r.form, c.form);
    EXPECT_EQ(r.side, c.side);
    EXPECT_EQ(r.key, c.key);
    EXPECT_EQ(r.bytes, c.login);
    EXPECT_EQ(server_.LastLoginBytes(), c.login);
  }
  const std::vector<MediaServer::LoginRecord> all = server_.Logins();
  ASSERT_EQ(all.size(), std::size(cases));
  EXPECT_EQ(all[0].channelId, 42u);
  EXPECT_EQ(all[0].checkCode, 0xA1B2C3D4u);
  EXPECT_EQ(all[4].text1, "s-1");
  EXPECT_EQ(all[4].text2, "pub-tok");
  EXPECT_EQ(all[4].text3, "conn");
  EXPECT_EQ(server_.Publishers("42"), 1u);
  EXPECT_EQ(server_.Subscribers("42"), 1u);
  EXPECT_EQ(server_.Publishers("s-1"), 1u);
  EXPECT_EQ(server_.Subscribers("s-1"), 1u);
  EXPECT_EQ(server_.SessionsOnStream("77"), 0u);
  EXPECT_EQ(server_.SessionsOnStream("closed"), 0u);

  // Refuse-all applies to streams without their own script; clearing it
  // lets them in again.
  server_.RefuseAll(9);
  LoggedIn(RawLogin(1, 5, 0), {17, 9, 0, 0, 0, 0});
  LoggedIn(RawLogin(2, 77, 0), {18, 5, 0, 0, 0, 0});
  server_.RefuseAll(0);
  LoggedIn(RawLogin(1, 5, 0), kRawSendOk);
}

TEST_F(MediaServerTest, RelaysPublisherToSubscribersInEachOnesFormAndControlBack) {
  // Raw publisher of channel 42; one raw and one TLV subscriber of the same
  // stream (the TLV stream id is the channel's text).
  const uint16_t pub = LoggedIn(RawLogin(1, 42, 0), kRawSendOk);
  const uint16_t rawSub = LoggedIn(RawLogin(2, 42, 0), kRawRecvOk);
  const uint16_t tlvSub = LoggedIn(TlvLogin(12, "42", "tok", "c"), TlvReply(13, 0));
  ASSERT_TRUE(server_.WaitForSubscribers("42", 2));

  const Bytes unit = Payload(1, 1429);
  const Bytes control = Payload(2, 60);
  const Bytes data = Payload(3, 3000);
  client_.Send(pub, RawMedia(5, unit));
  client_.Send(pub, RawMedia(6, control));
  client_.Send(pub, TlvMedia(24, 40, data));

  const std::vector<Bytes> raw = client_.Take(rawSub, 3);
  ASSERT_EQ(raw.size(), 3u);
  EXPECT_EQ(raw[0], RawMedia(5, unit));
  EXPECT_EQ(raw[1], RawMedia(6, control));
  EXPECT_EQ(raw[2], RawMedia(5, data));  // a raw reader knows data only as audio
  const std::vector<Bytes> tlv = client_.Take(tlvSub, 3);
  ASSERT_EQ(tlv.size(), 3u);
  EXPECT_EQ(tlv[0], TlvMedia(20, 30, unit));
  EXPECT_EQ(tlv[1], TlvMedia(21, 31, control));
  EXPECT_EQ(tlv[2], TlvMedia(24, 40, data));

  // Subscribers' reports and data go to the publisher in its form; their
  // audio is not relayed.
  const Bytes report = Payload(4, 20);
  const Bytes nack = Payload(5, 12);
  client_.Send(tlvSub, TlvMedia(21, 31, report));
  client_.Send(rawSub, RawMedia(6, nack));
  client_.Send(rawSub, RawMedia(5, Payload(6)));
  client_.Send(tlvSub, TlvMedia(24, 40, Payload(7, 10)));
  // Two sessions: their packets may interleave in any order.
  std::vector<Bytes> back = client_.Take(pub, 3);
  std::vector<Bytes> want = {RawMedia(6, report), RawMedia(6, nack), RawMedia(5, Payload(7, 10))};
  std::sort(back.begin(), back.end());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(back, want);

  const MediaServer::StreamStats s = server_.Stats("42");
  EXPECT_EQ(s.unitsIn, 1u);
  EXPECT_EQ(s.unitsRelayed, 2u);
  EXPECT_EQ(s.controlRelayed, 2u);
  EXPECT_EQ(s.dataRelayed, 2u);
  EXPECT_EQ(s.toPublisher, 3u);
  EXPECT_TRUE(WaitUntil([&] { return server_.DroppedMalformed() == 1; }, kBound));  // the subscriber's audio
  EXPECT_EQ(client_.Settled(rawSub) + client_.Settled(tlvSub), 0u);
}

TEST_F(MediaServerTest, TlvPublisherReachesRawSubscriber) {
  const uint16_t pub = LoggedIn(TlvLogin(10, "9", "tok", "c"), TlvReply(11, 0));
  const uint16_t sub = LoggedIn(RawLogin(2, 9, 0), kRawRecvOk);
  ASSERT_TRUE(server_.WaitForSubscribers("9", 1));
  client_.Send(pub, TlvMedia(20, 30, Payload(1)));
  client_.Send(pub, TlvMedia(21, 31, Payload(2)));
  const std::vector<Bytes> got = client_.Take(sub, 2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0], RawMedia(5, Payload(1)));
  EXPECT_EQ(got[1], RawMedia(6, Payload(2)));
}

TEST_F(MediaServerTest, LogoutsAndClosedSessionsLeaveNothingBehind) {
  const uint16_t pub = LoggedIn(RawLogin(1, 3, 0), kRawSendOk);
  const uint16_t sub = LoggedIn(TlvLogin(12, "3", "t", "c"), TlvReply(13, 0));
  const uint16_t sub2 = LoggedIn(RawLogin(2, 3, 0), kRawRecvOk);
  ASSERT_TRUE(server_.WaitForSubscribers("3", 2));
  EXPECT_EQ(server_.OpenSessions(), 3u);

  // A receiver logs out three times, as the clients do; a logout of the
  // other side changes nothing.
  client_.Send(sub, {3, 0});
  for (int i = 0; i < 3; ++i) client_.Send(sub, {4, 0});
  ASSERT_TRUE(server_.WaitForSubscribers("3", 1));
  EXPECT_EQ(server_.Publishers("3"), 1u);
  client_.Send(pub, RawMedia(5, Payload(1)));
  EXPECT_EQ(client_.Take(sub2, 1).size(), 1u);
  EXPECT_EQ(client_.Settled(sub), 0u);

  client_.Send(pub, {3, 0});
  ASSERT_TRUE(server_.WaitForPublishers("3", 0));
  client_.Close(sub2);
  ASSERT_TRUE(server_.WaitForSubscribers("3", 0));
  client_.Close(pub);
  client_.Close(sub);
  EXPECT_TRUE(server_.WaitForOpenSessions(0));
  EXPECT_EQ(server_.LoggedInSessions(), 0u);
}

TEST_F(MediaServerTest, StopClosesEverySession) {
  const uint16_t pub = LoggedIn(RawLogin(1, 3, 0), kRawSendOk);
  server_.Stop();
  EXPECT_FALSE(server_.Running());
  EXPECT_TRUE(client_.WaitCode(pub, SESSION_EVENT_CLOSED));
  EXPECT_EQ(server_.Publishers("3"), 0u);
}

// Publishes n sequence-numbered units and answers the sequence numbers the
// subscriber received, once the server has accounted for every unit.
std::vector<uint32_t> RunUnits(Client* client, MediaServer* server, uint16_t pub, uint16_t sub,
                               const std::string& key, uint32_t first, uint32_t n) {
  const MediaServer::StreamStats before = server->Stats(key);
  for (uint32_t i = 0; i < n; ++i) client->Send(pub, RawMedia(5, Payload(first + i)));
  EXPECT_TRUE(WaitUntil([&] { return server->Stats(key).unitsIn == before.unitsIn + n; }, kBound));
  const MediaServer::StreamStats after = server->Stats(key);
  const size_t relayed = after.unitsRelayed - before.unitsRelayed;
  std::vector<uint32_t> seqs;
  for (const Bytes& b : client->Take(sub, relayed)) seqs.push_back(SeqOf(b, 1));
  return seqs;
}

TEST_F(MediaServerTest, SeededLossDropsAboutTheRateAndRepeatsExactly) {
  const uint16_t pub = LoggedIn(RawLogin(1, 8, 0), kRawSendOk);
  const uint16_t sub = LoggedIn(RawLogin(2, 8, 0), kRawRecvOk);
  ASSERT_TRUE(server_.WaitForSubscribers("8", 1));

  server_.SetUnitLoss(0.3, 1234, "8");
  const std::vector<uint32_t> first = RunUnits(&client_, &server_, pub, sub, "8", 0, 1000);
  const MediaServer::StreamStats s = server_.Stats("8");
  EXPECT_EQ(s.unitsRelayed + s.unitsDropped, 1000u);
  EXPECT_EQ(first.size(), s.unitsRelayed);
  EXPECT_GT(s.unitsDropped, 240u);
  EXPECT_LT(s.unitsDropped, 360u);
  // Control packets are not data units: never lost.
  client_.Send(pub, RawMedia(6, Payload(1)));
  EXPECT_EQ(client_.Take(sub, 1).size(), 1u);

  // The same seed drops the same positions again.
  server_.ResetCounters();
  server_.SetUnitLoss(0.3, 1234, "8");
  const std::vector<uint32_t> second = RunUnits(&client_, &server_, pub, sub, "8", 0, 1000);
  EXPECT_EQ(first, second);

  // Another stream's rule does not touch this one; off means off.
  server_.SetUnitLoss(0, 0, "8");
  server_.SetUnitLoss(1.0, 1, "other");
  EXPECT_EQ(RunUnits(&client_, &server_, pub, sub, "8", 0, 50).size(), 50u);
}

TEST_F(MediaServerTest, BurstDropsTheNextUnitsOnly) {
  const uint16_t pub = LoggedIn(RawLogin(1, 8, 0), kRawSendOk);
  const uint16_t sub = LoggedIn(TlvLogin(12, "8", "t", "c"), TlvReply(13, 0));
  ASSERT_TRUE(server_.WaitForSubscribers("8", 1));
  server_.DropNextUnits("8", 5);
  client_.Send(pub, RawMedia(6, Payload(99)));  // control passes the burst
  const std::vector<Bytes> control = client_.Take(sub, 1);
  ASSERT_EQ(control.size(), 1u);
  EXPECT_EQ(control[0], TlvMedia(21, 31, Payload(99)));

  std::vector<uint32_t> got;
  const MediaServer::StreamStats before = server_.Stats("8");
  for (uint32_t i = 0; i < 20; ++i) client_.Send(pub, RawMedia(5, Payload(i)));
  ASSERT_TRUE(WaitUntil([&] { return server_.Stats("8").unitsIn == before.unitsIn + 20; }, kBound));
  for (const Bytes& b : client_.Take(sub, 15)) got.push_back(SeqOf(b, 11));
  std::vector<uint32_t> want;
  for (uint32_t i = 5; i < 20; ++i) want.push_back(i);
  EXPECT_EQ(got, want);
  EXPECT_EQ(server_.Stats("8").unitsDropped, 5u);
}

TEST_F(MediaServerTest, DelayAndReorderKeepEveryUnit) {
  const uint16_t pub = LoggedIn(RawLogin(1, 8, 0), kRawSendOk);
  const uint16_t sub = LoggedIn(RawLogin(2, 8, 0), kRawRecvOk);
  ASSERT_TRUE(server_.WaitForSubscribers("8", 1));
  server_.SetDelay(30);
  server_.SetReorder(0.5, 77);
  std::vector<uint32_t> sent;
  for (uint32_t i = 0; i < 200; ++i) {
    client_.Send(pub, RawMedia(5, Payload(i)));
    sent.push_back(i);
  }
  // A unit held at the end goes out on its own after a while.
  std::vector<uint32_t> got;
  for (const Bytes& b : client_.Take(sub, 200)) got.push_back(SeqOf(b, 1));
  ASSERT_EQ(got.size(), 200u);
  EXPECT_NE(got, sent);  // p = 0.5 over 200 units: swaps happened
  std::vector<uint32_t> sorted = got;
  std::sort(sorted.begin(), sorted.end());
  EXPECT_EQ(sorted, sent);
  // Every unit is at most one place from where it was sent.
  for (size_t i = 0; i < got.size(); ++i)
    EXPECT_LE(got[i] > i ? got[i] - i : i - got[i], 1u) << "at " << i;
}

TEST_F(MediaServerTest, ControlLossTowardsThePublisher) {
  const uint16_t pub = LoggedIn(RawLogin(1, 8, 0), kRawSendOk);
  const uint16_t sub = LoggedIn(RawLogin(2, 8, 0), kRawRecvOk);
  ASSERT_TRUE(server_.WaitForSubscribers("8", 1));
  server_.SetControlLoss(1.0, 5);
  for (uint32_t i = 0; i < 10; ++i) client_.Send(sub, RawMedia(6, Payload(i)));
  ASSERT_TRUE(WaitUntil([&] { return server_.Stats("8").toPublisherDropped == 10; }, kBound));
  server_.ClearImpairments();
  client_.Send(sub, RawMedia(6, Payload(50)));
  const std::vector<Bytes> got = client_.Take(pub, 1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], RawMedia(6, Payload(50)));  // none of the dropped ones came
}

// Every subscriber's receiving client sends transport feedback on the same
// units, each on its own clock; the publisher gets one subscriber's only, and
// the next one's once that one has left. Their other packets all still come.
TEST_F(MediaServerTest, TransportFeedbackReachesThePublisherFromOneSubscriberAtATime) {
  const uint16_t pub = LoggedIn(RawLogin(1, 9, 0), kRawSendOk);
  const uint16_t first = LoggedIn(RawLogin(2, 9, 0), kRawRecvOk);
  const uint16_t second = LoggedIn(RawLogin(2, 9, 0), kRawRecvOk);
  ASSERT_TRUE(server_.WaitForSubscribers("9", 2));
  // Control packet sub-type 6: (6 << 4) | 3, the 16-bit total length, then
  // the feedback payload.
  auto feedback = [](uint8_t mark) { return RawMedia(6, Bytes{0x63, 0, 8, mark, 1, 2, 3, 4}); };
  client_.Send(first, feedback(1));
  EXPECT_EQ(client_.Take(pub, 1), std::vector<Bytes>{feedback(1)});

  const Bytes report = RawMedia(6, Payload(9, 20));
  client_.Send(second, feedback(2));
  client_.Send(second, report);
  client_.Send(first, feedback(3));
  std::vector<Bytes> got = client_.Take(pub, 2);
  std::vector<Bytes> want = {report, feedback(3)};
  std::sort(got.begin(), got.end());
  std::sort(want.begin(), want.end());
  EXPECT_EQ(got, want);
  EXPECT_TRUE(WaitUntil([&] { return server_.Stats("9").feedbackLeftOut == 1; }, kBound));

  // The first subscriber logs out: the second one's feedback is taken.
  client_.Send(first, {4, 0});
  ASSERT_TRUE(server_.WaitForSubscribers("9", 1));
  client_.Send(second, feedback(4));
  EXPECT_EQ(client_.Take(pub, 1), std::vector<Bytes>{feedback(4)});
  EXPECT_EQ(client_.Settled(pub), 0u);  // feedback(2) never came
  EXPECT_EQ(server_.Stats("9").feedbackLeftOut, 1u);
}

// While the server fills in the downstream figures, one subscriber's QoS
// reports go to the publisher (the first that sends one, until it leaves),
// with the figures of every subscriber in them and the worst subscriber's
// loss fields.
TEST_F(MediaServerTest, QosReportsReachThePublisherFromOneSubscriberWithEveryonesFigures) {
  const uint16_t pub = LoggedIn(RawLogin(1, 7, 0), kRawSendOk);
  const uint16_t first = LoggedIn(RawLogin(2, 7, 0), kRawRecvOk);
  const uint16_t second = LoggedIn(RawLogin(2, 7, 0), kRawRecvOk);
  ASSERT_TRUE(server_.WaitForSubscribers("7", 2));
  // Byte 0: report type 2 in the low four bits; plr, pld, fplr; the
  // downstream figures (bovr, bplr, bpld, bfplr, bc) zero from a client;
  // the rest of the 14 bytes.
  auto report = [](uint8_t plr, uint8_t pld, uint8_t fplr) {
    return Bytes{0x02, plr, pld, fplr, 0, 0, 0, 0, 0, 0, 0x11, 0x22, 0x33, 0x44};
  };
  // As it reaches the publisher: bovr is the share of subscribers over
  // the good condition (plr above 10 or fplr above 0).
  auto filled = [](uint8_t plr, uint8_t pld, uint8_t fplr, Bytes figures) {
    Bytes b{0x02, plr, pld, fplr};
    b.insert(b.end(), figures.begin(), figures.end());
    b.insert(b.end(), {0x11, 0x22, 0x33, 0x44});
    return RawMedia(6, b);
  };
  client_.Send(first, RawMedia(6, report(4, 1, 0)));
  EXPECT_EQ(client_.Take(pub, 1), std::vector<Bytes>{filled(4, 1, 0, {0, 4, 1, 0, 1, 0})});
  client_.Send(second, RawMedia(6, report(30, 5, 10)));
  EXPECT_TRUE(WaitUntil([&] { return server_.Stats("7").reportsLeftOut == 1; }, kBound));
  client_.Send(first, RawMedia(6, report(6, 1, 0)));
  EXPECT_EQ(client_.Take(pub, 1), std::vector<Bytes>{filled(30, 5, 10, {50, 18, 3, 5, 2, 0})});

  // The first subscriber logs out: the second one's reports go on.
  client_.Send(first, {4, 0});
  ASSERT_TRUE(server_.WaitForSubscribers("7", 1));
  client_.Send(second, RawMedia(6, report(20, 2, 0)));
  EXPECT_EQ(client_.Take(pub, 1), std::vector<Bytes>{filled(20, 2, 0, {100, 20, 2, 0, 1, 0})});
  EXPECT_EQ(client_.Settled(pub), 0u);
  EXPECT_EQ(server_.Stats("7").reportsLeftOut, 1u);
}

TEST_F(MediaServerTest, MalformedPacketsAreDroppedAndTheSessionStillWorks) {
  const uint16_t pub = LoggedIn(RawLogin(1, 8, 0), kRawSendOk);
  const uint16_t id = client_.Open(link_);
  ASSERT_NE(id, 0);
  Bytes hugeLength{10, 0xFF, 0xFF, 0xFF, 0xFF, 12};
  Bytes noCommand;
  Item(&noCommand, 20, Text("8"));
  Bytes emptyCommand;
  Item(&emptyCommand, 10, {});
  Bytes loginWithoutStream;
  Item(&loginWithoutStream, 10, {12});
  Item(&loginWithoutStream, 21, Text("tok"));
  Bytes loginEmptyStream;
  Item(&loginEmptyStream, 10, {12});
  Item(&loginEmptyStream, 20, Text(""));
  Bytes truncatedPayload;
  Item(&truncatedPayload, 10, {20});
  truncatedPayload.insert(truncatedPayload.end(), {30, 0, 0, 1, 0, 1, 2});
  Bytes unknownCommand;
  Item(&unknownCommand, 10, {99});
  const std::vector<Bytes> cases = {
      {0x00},
      {0x07, 1, 2, 3},
      {0xFF, 0xFF},
      {1, 0, 0, 0},                    // short send login
      {2, 0, 0, 0, 0, 8, 0, 0, 0, 0, 0},  // recv login one byte too long
      {3},                             // one-byte logout
      {10, 0, 0},                      // item header cut short
      hugeLength,
      noCommand,
      emptyCommand,
      loginWithoutStream,
      loginEmptyStream,
      TlvMedia(20, 31, Payload(1)),    // audio command with a video item
      truncatedPayload,
      unknownCommand,
      RawMedia(6, Payload(1)),         // media before any login
      TlvMedia(24, 40, Payload(1)),
  };
  const std::vector<Bytes>& bad = cases;
  for (const Bytes& b : bad) ASSERT_TRUE(client_.Send(id, b));
  ASSERT_TRUE(WaitUntil([&] { return server_.DroppedMalformed() == bad.size(); }, kBound));
  EXPECT_EQ(server_.LoginCount(), 1u);
  EXPECT_EQ(client_.Settled(id), 0u);
  EXPECT_EQ(client_.Settled(pub), 0u);

  // The same session logs in afterwards and gets the stream.
  client_.Send(id, RawLogin(2, 8, 0));
  EXPECT_EQ(client_.Next(id), kRawRecvOk);
  ASSERT_TRUE(server_.WaitForSubscribers("8", 1));
  client_.Send(pub, RawMedia(5, Payload(3)));
  EXPECT_EQ(client_.Next(id), RawMedia(5, Payload(3)));
}

TEST_F(MediaServerTest, UdpAndKcpSessionsLogIn) {
  struct Case {
    const char* name;
    std::string link;
    uint16_t type;
  };
  const Case cases[] = {{"udp", server_.UdpLink(), 1}, {"kcp", server_.KcpLink(), 2}};
  const uint16_t pub = LoggedIn(RawLogin(1, 8, 0), kRawSendOk);
  uint32_t subs = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_FALSE(c.link.empty());
    const uint16_t id = client_.Open(c.link, c.type);
    ASSERT_NE(id, 0);
    client_.Send(id, TlvLogin(12, "8", "t", "c"));
    EXPECT_EQ(client_.Next(id), TlvReply(13, 0));
    ASSERT_TRUE(server_.WaitForSubscribers("8", ++subs));
    client_.Send(pub, RawMedia(5, Payload(subs)));
    EXPECT_EQ(client_.Next(id), TlvMedia(20, 30, Payload(subs)));
  }
  EXPECT_NE(server_.AddrLink().find(server_.TcpLink()), std::string::npos);
}

}  // namespace

TEST(MediaServerTokens, TlvLoginsMustCarryTheStreamsTokenForTheirSide) {
  testing_support::TempHome home;
  testing_support::ServiceFactory factory;
  ASSERT_TRUE(factory.ok());
  Client client(&factory);
  ASSERT_TRUE(client.ok());
  MediaServer server(&factory);
  MediaServer::Options o;
  o.appId = kAppId;
  ASSERT_TRUE(server.Start(o));
  server.SetStreamTokens("s-9", "pub-ok", "sub-ok");
  server.RefuseStream("s-scripted", 6);
  server.SetStreamTokens("s-scripted", "p", "s");
  constexpr uint8_t kNo = MediaServer::kTokenRefused;
  struct Case {
    const char* name;
    Bytes login;
    Bytes reply;
  };
  const Case cases[] = {
      {"publish token accepted", TlvLogin(10, "s-9", "pub-ok", "c"), TlvReply(11, 0)},
      {"subscribe token accepted", TlvLogin(12, "s-9", "sub-ok", "c"), TlvReply(13, 0)},
      {"send login with the subscribe token", TlvLogin(10, "s-9", "sub-ok", "c"), TlvReply(11, kNo)},
      {"recv login with the publish token", TlvLogin(12, "s-9", "pub-ok", "c"), TlvReply(13, kNo)},
      {"wrong token", TlvLogin(12, "s-9", "sub-okX", "c"), TlvReply(13, kNo)},
      {"empty token", TlvLogin(10, "s-9", "", "c"), TlvReply(11, kNo)},
      {"stream without a table takes any token", TlvLogin(10, "s-free", "anything", "c"), TlvReply(11, 0)},
      {"a refusal script wins over the table", TlvLogin(10, "s-scripted", "p", "c"), TlvReply(11, 6)},
      {"raw logins carry no token", RawLogin(1, 9, 0), kRawSendOk},
  };
  size_t n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const uint16_t id = client.Open(server.TcpLink());
    ASSERT_NE(id, 0);
    client.Send(id, c.login);
    EXPECT_EQ(client.Next(id), c.reply);
    ASSERT_TRUE(server.WaitForLogins(++n));
    EXPECT_EQ(server.Logins().back().result, c.reply[0] == 10 ? c.reply[11] : c.reply[1]);
  }
  EXPECT_EQ(server.Publishers("s-9"), 1u);
  EXPECT_EQ(server.Subscribers("s-9"), 1u);
  // Without its table the stream takes any token again.
  server.ClearStreamTokens("s-9");
  const uint16_t id = client.Open(server.TcpLink());
  client.Send(id, TlvLogin(12, "s-9", "other", "c"));
  EXPECT_EQ(client.Next(id), TlvReply(13, 0));
  server.Stop();
}

#include "avqostransfer/qosclient.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace avqos_transfer;

namespace {

struct FakeClock {
  uint32_t now = 100000;
  static uint32_t Fn(void* ctx) { return static_cast<FakeClock*>(ctx)->now; }
};

struct SentPacket {
  uint32_t due;
  bool data;
  std::vector<uint8_t> bytes;
};

// Records what a client writes; the test decides what reaches the peer.
class Recorder : public IAVQosMsgCallback {
 public:
  void SendCtrlMsg(const uint8_t* data, uint32_t length, const char*, const char*) override {
    out.push_back({0, false, std::vector<uint8_t>(data, data + length)});
  }
  void SendDataUnit(uint8_t, const uint8_t* data, uint32_t length, const char*,
                    const char*) override {
    out.push_back({0, true, std::vector<uint8_t>(data, data + length)});
  }
  size_t CountCtrl(uint8_t sub) const {
    size_t n = 0;
    for (const auto& p : out)
      if (!p.data && (p.bytes[0] & 0x0F) == kQosTypeControl && (p.bytes[0] >> 4) == sub) ++n;
    return n;
  }
  std::vector<SentPacket> out;
};

class FakeMonitor : public IMonitor {
 public:
  void AddRef() override { ++refs; }
  void Release() override { --refs; }
  void ReportSendQos(uint32_t, uint32_t loss, uint32_t rtt, uint32_t jitter) override {
    sendQos.push_back({loss, rtt, jitter});
  }
  void ReportDelayStat(uint32_t, int32_t total, int32_t ed, int32_t dd, int32_t server,
                       int32_t sender, int32_t receiver, int32_t hops, int32_t qos) override {
    delay = {total, ed, dd, server, sender, receiver, hops, qos};
  }
  void ReportRecvQos(uint32_t, uint32_t, uint32_t, uint32_t loss, uint32_t, uint32_t) override {
    recvLoss.push_back(loss);
  }
  void ReportAudioRecvDuration(uint32_t, uint32_t) override { ++durations; }
  void ReportVideoRecvDuration(uint32_t, uint32_t) override { ++durations; }
  int refs = 0;
  std::vector<std::vector<uint32_t>> sendQos;
  std::vector<int32_t> delay;
  std::vector<uint32_t> recvLoss;
  int durations = 0;
};

class FakeState : public IAVQosStateCallback {
 public:
  void OnQosReport(const QosReportRecord& r, const char*, const char*) override {
    reports.push_back(r);
  }
  void OnWndSizeMsg(uint16_t w, uint16_t h, const char*, const char*) override {
    width = w;
    height = h;
  }
  int GetEncodeParam(uint32_t* bitrate, uint32_t* frameRate) override {
    *bitrate = encodeBitrate;
    if (frameRate) *frameRate = 25;
    return 0;
  }
  void OnTransportFeedback(const uint8_t*, uint32_t, const char*, const char*) override {}
  uint32_t encodeBitrate = 1000000;
  std::vector<QosReportRecord> reports;
  uint16_t width = 0, height = 0;
};

class Frames : public IAVQosSampleCallback {
 public:
  void OnAudioSample(const uint8_t* d, uint32_t n, const char*, const char*) override {
    got.emplace_back(d, d + n);
  }
  void OnVideoSample(const uint8_t* d, uint32_t n, const char*, const char*) override {
    got.emplace_back(d, d + n);
  }
  std::vector<std::vector<uint8_t>> got;
};

std::vector<uint8_t> MakeFrame(uint32_t index, uint32_t length) {
  std::vector<uint8_t> f(length);
  std::mt19937 gen(index * 7919u + 1);
  for (auto& b : f) b = static_cast<uint8_t>(gen());
  std::memcpy(f.data(), &index, 4);
  return f;
}

// ---------------------------------------------------------------------------
// Loss state and RTT statistics

TEST(PacketLostState, ReportFigures) {
  struct Case {
    std::vector<uint16_t> seqs;
    uint32_t expected, plr, pld;
  };
  const std::vector<Case> cases = {
      {{1, 2, 3, 5, 6, 7, 9, 10}, 10, 20, 1},   // 2 of 10 lost
      {{10, 12, 11}, 3, 0, 1},                   // late packet takes the loss back
      {{65535, 0, 1}, 3, 0, 0},                  // a jump over 255 is a reset, no loss
      {{10, 10, 11}, 2, 0, 0},                   // repeat counts nothing
      {{0, 5}, 6, 67, 4},                        // run of 4
  };
  for (const auto& c : cases) {
    CPacketLostState s;
    for (uint16_t q : c.seqs) s.OnReceivePacket(q, 100, 1000);
    EXPECT_EQ(s.Expected(), c.expected);
    QosReportRecord r;
    s.GetReport(&r, 2000);
    EXPECT_EQ(r.plr, c.plr);
    EXPECT_EQ(r.pld, c.pld);
  }
}

TEST(PacketLostState, BitRateAndRepeatBytes) {
  CPacketLostState s;
  s.OnReceivePacket(1, 2500, 0);
  for (uint16_t q = 2; q <= 8; ++q) s.OnReceivePacket(q, 2500, 10);
  s.OnReceivePacket(8, 2500, 10);  // repeat: bytes not counted
  s.OnReceivePacket(10, 2500, 10);
  QosReportRecord r;
  s.GetReport(&r, 1000);
  EXPECT_EQ(r.br, 9u * 2500 * 8 / 1000);
  EXPECT_EQ(r.plr, (100u + 9) / 10);
  // The period restarts: nothing expected now.
  EXPECT_EQ(s.Expected(), 0u);
  s.GetReport(&r, 1500);
  EXPECT_EQ(r.br, 0u);
  EXPECT_EQ(r.plr, 0u);
}

TEST(RttStatistics, SmoothingAndRising) {
  CRttStatistics a;
  a.AddSample(100, 0);
  EXPECT_EQ(a.GetSmoothed(), 30);
  EXPECT_EQ(a.GetSmoothed(), 51);

  CRttStatistics b;
  for (int i = 0; i < 3; ++i) b.AddSample(30, i);
  EXPECT_FALSE(b.IsRising());
  b.AddSample(600, 4);
  EXPECT_TRUE(b.IsRising());

  CRttStatistics c;
  c.AddSample(1, 0);
  c.AddSample(39, 1);
  EXPECT_FALSE(c.IsRising());  // trend is high but the sample is below 40

  CRttStatistics d;
  d.AddSample(10, 0);
  d.AddSample(20, 4500);
  EXPECT_EQ(d.GetAverage(), 15);
  d.AddSample(30, 4501);  // the first sample is now 4501 ms old
  EXPECT_EQ(d.GetAverage(), 25);
  CRttStatistics e;
  EXPECT_EQ(e.GetAverage(), -1);
}

// ---------------------------------------------------------------------------
// Sending client alone

class SenderTest : public ::testing::Test {
 protected:
  void Make(int type) {
    client = std::make_unique<CAVQosClientS>(type, "ch", "ss", &monitor, nullptr, &FakeClock::Fn,
                                             &clock);
    client->SetCallback(&sink, &state);
  }
  FakeClock clock;
  Recorder sink;
  FakeState state;
  FakeMonitor monitor;
  std::unique_ptr<CAVQosClientS> client;
};

TEST_F(SenderTest, PrimesReceiverWithThreeUnits) {
  Make(2);
  ASSERT_EQ(sink.out.size(), 3u);
  const uint8_t heads[3][2] = {{0x00, 0x00}, {0x00, 0x08}, {0x00, 0x10}};
  for (int i = 0; i < 3; ++i) {
    const auto& b = sink.out[i].bytes;
    ASSERT_TRUE(sink.out[i].data);
    ASSERT_EQ(b.size(), 4u + 3u);
    EXPECT_EQ(b[4], heads[i][0]);
    EXPECT_EQ(b[5], heads[i][1]);
    EXPECT_EQ(b[6], 0);
  }
  EXPECT_EQ(monitor.refs, 1);
  client.reset();
  EXPECT_EQ(monitor.refs, 0);
}

TEST_F(SenderTest, WrongMediaTypeRefused) {
  Make(1);
  uint8_t f[40] = {};
  EXPECT_EQ(client->WriteVideoSample(f, 40, true), static_cast<int>(0x80070057));
  Make(2);
  EXPECT_EQ(client->WriteAudioSample(f, 40, 20), static_cast<int>(0x80070057));
}

// A written video sample is whole on the wire when the write returns: its
// last packet does not wait for the client's timer tick or the next sample.
// Several sizes, so that the sample's end falls at different places in its
// last packet and its group.
TEST_F(SenderTest, VideoSampleLeavesWholeWithoutATick) {
  for (uint32_t length : {20u, 479u, 1000u, 2125u, 4258u, 12001u}) {
    SCOPED_TRACE(length);
    sink.out.clear();
    Make(2);
    Recorder back;
    Frames got;
    CAVQosClientR receiver(2, "ch", "ss", nullptr, &back, &FakeClock::Fn, &clock);
    receiver.SetSampleCallback(&got);
    size_t fed = 0;  // the priming units go first
    for (uint32_t i = 0; i < 3; ++i) {
      const auto f = MakeFrame(i, length + i);
      ASSERT_EQ(client->WriteVideoSample(f.data(), static_cast<uint32_t>(f.size()), i == 0), 0);
      for (; fed < sink.out.size(); ++fed) {
        const auto& p = sink.out[fed];
        const auto n = static_cast<uint32_t>(p.bytes.size());
        p.data ? receiver.OnRecvData(p.bytes.data(), n) : receiver.OnRecvCtrlData(p.bytes.data(), n);
      }
      ASSERT_EQ(got.got.size(), i + 1) << "sample " << i << " is still held by the sender";
      EXPECT_EQ(got.got.back(), f);
    }
  }
}

// A short frame travels in one source unit: counted from the data units'
// FEC sub-headers, sixteen 150-byte frames at the first unit length (1000)
// take sixteen source units, not thirty-two.
TEST_F(SenderTest, ShortVideoFrameTakesOneSourceUnit) {
  Make(2);
  sink.out.clear();
  for (uint32_t i = 0; i < 16; ++i) {
    const auto f = MakeFrame(i, 150);
    ASSERT_EQ(client->WriteVideoSample(f.data(), 150, i == 0), 0);
  }
  int k = 0, r = 0;
  client->GetFECParam(&k, &r);
  ASSERT_GT(k, 0);
  size_t source = 0, repair = 0;
  for (const auto& p : sink.out) {
    if (!p.data) continue;
    const uint32_t count = (p.bytes[0] >> 4) & 0x0F;
    ASSERT_GT(count, 0u);
    const size_t unit = (p.bytes.size() - 4) / count;
    EXPECT_EQ(unit, 1002u);
    for (uint32_t u = 0; u < count; ++u) {
      const uint32_t sub = (p.bytes[4 + u * unit] | (p.bytes[5 + u * unit] << 8)) >> 11;
      ++(static_cast<int>(sub) < k ? source : repair);
    }
  }
  EXPECT_EQ(source, 16u);
  // Repair units of a group may leave beside the next group's sources.
  EXPECT_LE(repair, static_cast<size_t>(16 / k * r));
}

TEST_F(SenderTest, SlowVideoShortensGroups) {
  struct Case {
    int k, r;
    uint32_t bitrate;
    int wantK, wantR;
  };
  const Case cases[] = {{12, 6, 150000, 8, 4}, {12, 6, 300000, 12, 6}, {16, 8, 300000, 12, 6},
                        {8, 4, 100000, 8, 4}};
  for (const auto& c : cases) {
    Make(2);
    state.encodeBitrate = c.bitrate;
    client->OnFECParam(c.k, c.r, 488);
    int k = 0, r = 0;
    client->GetFECParam(&k, &r);
    EXPECT_EQ(k, c.wantK) << c.k << " at " << c.bitrate;
    EXPECT_EQ(r, c.wantR) << c.k << " at " << c.bitrate;
  }
}

TEST_F(SenderTest, QosReportSmoothsRttAndMeasuresJitter) {
  Make(2);
  QosReportRecord in;
  in.rtt = 100;
  in.plr = 7;
  in.remb = kQosRembAbsent;
  client->OnQosReport(in, 1, 1, "ch", "ss");
  QosReportRecord stored;
  client->GetQosReport(&stored);
  EXPECT_EQ(stored.rtt, 100u);
  ASSERT_EQ(monitor.sendQos.size(), 1u);
  EXPECT_EQ(monitor.sendQos[0], (std::vector<uint32_t>{7, 51, 70}));
  ASSERT_EQ(state.reports.size(), 1u);
  EXPECT_EQ(state.reports[0].rtt, 100u);
  // Without the RTT flag the monitor sees no RTT and no jitter.
  in.rtt = 0;
  client->OnQosReport(in, 2, 0, "ch", "ss");
  EXPECT_EQ(monitor.sendQos[1], (std::vector<uint32_t>{7, 0, 0}));
}

TEST_F(SenderTest, DelayMessageGivesTotalAndHops) {
  Make(2);
  clock.now = 0x08000000u + 4608;  // low 27 bits read 4608
  uint8_t body[9] = {};
  const uint32_t ts = 1000;
  std::memcpy(body, &ts, 4);
  body[4] = 0;
  body[5] = 0;
  body[6] = 0;  // one entry
  body[7] = 80;
  body[8] = 0;
  client->OnDelayMsg(body, 9, "ch", "ss");
  ASSERT_EQ(monitor.delay.size(), 8u);
  EXPECT_EQ(monitor.delay[0], 3528);
  EXPECT_EQ(monitor.delay[6], 1);
  EXPECT_EQ(monitor.delay[7], 3528);
}

TEST_F(SenderTest, RttRequestEchoedAsReply) {
  Make(1);
  sink.out.clear();
  const uint8_t body[5] = {kQosRttRequest, 1, 2, 3, 4};
  client->OnRttMsg(body, "ch", "ss");
  ASSERT_EQ(sink.out.size(), 1u);
  const auto& b = sink.out[0].bytes;
  ASSERT_EQ(b.size(), kQosCtrlHeadLen + kQosRttBodyLen);
  EXPECT_EQ(b[3], kQosRttReply);
  EXPECT_EQ(0, std::memcmp(b.data() + 4, body + 1, 4));
  const uint8_t reply[5] = {kQosRttReply, 1, 2, 3, 4};
  client->OnRttMsg(reply, "ch", "ss");
  EXPECT_EQ(sink.out.size(), 1u);
}

TEST_F(SenderTest, NackAnsweredFromKeptFramesUnlessRttRising) {
  Make(2);
  client->SetNackParam(true);
  client->SetFEC(false, 8, 4);
  for (uint32_t i = 0; i < 4; ++i) {
    const auto f = MakeFrame(i, 3000);
    client->WriteVideoSample(f.data(), 3000, i == 0);
  }
  client->OnTimer();
  ASSERT_GT(sink.out.size(), 3u + 8u);
  // The source unit with SubSeqnum 1 of group 0 is the fifth data unit.
  const std::vector<uint8_t> original = sink.out[4].bytes;
  auto request = [&](uint16_t mask) {
    sink.out.clear();
    uint8_t entry[4];
    PutNackEntry(entry, 0, mask);
    client->OnNackRequest(entry, 1, "ch", "ss");
    return sink.out.size();
  };
  EXPECT_EQ(request(0), 0u);
  ASSERT_EQ(request(0x0002), 1u);
  // Same unit again, under a fresh data-unit sequence number.
  EXPECT_EQ(std::vector<uint8_t>(sink.out[0].bytes.begin() + 4, sink.out[0].bytes.end()),
            std::vector<uint8_t>(original.begin() + 4, original.end()));
  EXPECT_EQ(request(0x8000), 0u);  // SubSeqnum 15 was never sent (k = 8)
  EXPECT_EQ(request(0x0003), 2u);

  QosReportRecord in;
  in.rtt = 30;
  client->OnQosReport(in, 1, 1, "ch", "ss");
  client->OnQosReport(in, 2, 1, "ch", "ss");
  in.rtt = 600;
  client->OnQosReport(in, 3, 1, "ch", "ss");
  ASSERT_TRUE(client->RttRising());
  EXPECT_EQ(request(0x0002), 0u);
  client->SetNackParam(false);
  in.rtt = 30;
  for (int i = 0; i < 10; ++i) client->OnQosReport(in, 4, 1, "ch", "ss");
  EXPECT_EQ(request(0x0002), 0u);
}

// ---------------------------------------------------------------------------
// Receiving client alone

class ReceiverTest : public ::testing::Test {
 protected:
  void Make(int type) {
    client = std::make_unique<CAVQosClientR>(type, "ch", "ss", &monitor, &sink, &FakeClock::Fn,
                                             &clock);
    client->SetSampleCallback(&frames);
  }
  FakeClock clock;
  Recorder sink;
  FakeMonitor monitor;
  Frames frames;
  std::unique_ptr<CAVQosClientR> client;
};

TEST_F(ReceiverTest, UnitLengthBounds) {
  Make(2);
  std::vector<uint8_t> unit(1003, 0);
  EXPECT_EQ(client->OnDataUnit(4, 1, 1, unit.data(), 1, 1003, "ch", "ss"), 0);
  EXPECT_EQ(client->OnDataUnit(4, 1, 1, unit.data(), 1, 1, "ch", "ss"), 0);
  EXPECT_EQ(client->OnDataUnit(4, 1, 2, unit.data(), 1, 1002, "ch", "ss"), 1);
}

TEST_F(ReceiverTest, RttReplyAtSameTickCountsOne) {
  Make(1);
  uint8_t body[5] = {kQosRttReply};
  std::memcpy(body + 1, &clock.now, 4);
  client->OnRttMsg(body, "ch", "ss");
  EXPECT_TRUE(client->RttKnown());
  sink.out.clear();
  client->SendDelay(77, 5);
  ASSERT_EQ(sink.out.size(), 1u);
  const auto& b = sink.out[0].bytes;
  // Delay body: time stamp, delay, entry count - 1, then the RTT entry.
  ASSERT_GE(b.size(), 3u + 9u);
  EXPECT_EQ(b[3 + 7], 1);
  EXPECT_EQ(b[3 + 8], 0);
}

TEST_F(ReceiverTest, SilentStreamAsksRttButSendsNoReport) {
  Make(2);
  std::vector<uint8_t> unit(490, 0);
  for (uint16_t q : {1, 3}) client->OnDataUnit(4, 1, q, unit.data(), 1, 490, "ch", "ss");
  for (int i = 0; i < 300; ++i) {
    clock.now += 10;
    client->OnTimer();
  }
  EXPECT_EQ(client->ReportSeq(), 0);
  EXPECT_GE(sink.CountCtrl(kQosCtrlRtt), 5u);
}

// A receiving video client reports every data unit's arrival back to the
// sender as transport feedback, quoting the sequence number the unit's bytes
// carry (little-endian at bytes 2-3); an audio client sends none.
TEST_F(ReceiverTest, VideoArrivalsGoBackAsTransportFeedback) {
  for (int type : {2, 1}) {
    SCOPED_TRACE(type);
    sink.out.clear();
    Make(type);
    // k 8, r 2, two units of 490 bytes, sequence numbers 513 and 514.
    std::vector<uint8_t> unit(984, 0);
    unit[0] = 0x21;
    unit[1] = 0x17;
    unit[2] = 0x01;
    unit[3] = 0x02;
    client->OnRecvData(unit.data(), static_cast<uint32_t>(unit.size()));
    clock.now += 5;
    unit[2] = 0x02;
    client->OnRecvData(unit.data(), static_cast<uint32_t>(unit.size()));
    clock.now += 101;
    client->OnTimer();
    std::vector<std::vector<uint8_t>> feedback;
    for (const auto& p : sink.out)
      if (!p.data && p.bytes[0] == ((kQosCtrlTransportFeedback << 4) | kQosTypeControl)) feedback.push_back(p.bytes);
    if (type == 1) {
      EXPECT_TRUE(feedback.empty());
      continue;
    }
    ASSERT_EQ(feedback.size(), 1u);
    const auto& b = feedback[0];
    ASSERT_GT(b.size(), 3u);
    EXPECT_EQ(b[1] | (b[2] << 8), static_cast<int>(b.size()));
    const auto parsed = bitrate_controller::FeedbackPacket::Parse(b.data() + 3, b.size() - 3);
    ASSERT_TRUE(parsed.has_value());
    EXPECT_EQ(parsed->BaseSequence(), 513);
    EXPECT_EQ(parsed->StatusCount(), 2);
    ASSERT_EQ(parsed->ReceivedPackets().size(), 2u);
    EXPECT_EQ(parsed->ReceivedPackets()[0].sequenceNumber, 513);
    EXPECT_EQ(parsed->ReceivedPackets()[1].sequenceNumber, 514);
    EXPECT_EQ(parsed->ReceivedPackets()[1].deltaTicks, 20);  // 5 ms in 250 us ticks
    // Nothing new: no second feedback.
    sink.out.clear();
    clock.now += 101;
    client->OnTimer();
    EXPECT_EQ(sink.CountCtrl(kQosCtrlTransportFeedback), 0u);
  }
}

// A unit the repair never brought back ends its sample, even where the
// units after it continue another sample with the indexes the lost ones
// would have had. Units written by hand, four sources a group, 100 bytes
// each: sample A (a key frame) in units 0/0 to 0/2, B in 0/3 to 1/1, C in
// 1/2 to 2/0, each 250 bytes (92 in its start segment, 96 and 62 in two
// continuations, then padding). With 0/1 to 0/3 lost, A's start is followed
// by B's continuations 1 and 2, which add up to A's length.
TEST_F(ReceiverTest, AUnitLostForGoodEndsItsSampleEvenWhereTheNextOnesFitIt) {
  Make(2);
  constexpr uint32_t kFrameLen = 100, kTotal = 250;
  auto sampleBytes = [](uint8_t id) {
    std::vector<uint8_t> b(kTotal);
    for (uint32_t i = 0; i < kTotal; ++i) b[i] = static_cast<uint8_t>(id * 31 + i);
    return b;
  };
  // The three units of a sample: its start and two continuations.
  auto unitsOf = [&](uint8_t id, bool key) {
    const std::vector<uint8_t> b = sampleBytes(id);
    std::vector<std::vector<uint8_t>> units(3, std::vector<uint8_t>(kFrameLen, 0));
    units[0][0] = key ? kSegKeyStart : kSegDeltaStart;
    units[0][1] = 0;
    units[0][2] = 100;  // segment length, little-endian
    std::memcpy(&units[0][4], &kTotal, 4);
    std::memcpy(&units[0][8], b.data(), 92);
    units[1][0] = kSegContinuation;
    units[1][1] = 1;
    units[1][2] = 100;
    std::memcpy(&units[1][4], b.data() + 92, 96);
    units[2][0] = kSegContinuation;
    units[2][1] = 2;
    units[2][2] = 66;
    std::memcpy(&units[2][4], b.data() + 188, 62);
    units[2][66] = kSegPadding;
    units[2][68] = 34;
    return units;
  };
  std::vector<std::vector<uint8_t>> stream;
  for (auto [id, key] : {std::pair<uint8_t, bool>{1, true}, {2, false}, {3, false}, {4, true}})
    for (auto& u : unitsOf(id, key)) stream.push_back(u);
  uint16_t packet = 1;
  auto send = [&](size_t index) {
    std::vector<uint8_t> unit(2 + kFrameLen);
    FecSubHeader h;
    h.Seqnum = static_cast<uint16_t>(index / 4);
    h.SubSeqnum = static_cast<uint8_t>(index % 4);
    h.Write(unit.data());
    std::memcpy(unit.data() + 2, stream[index].data(), kFrameLen);
    client->OnDataUnit(4, 0, packet++, unit.data(), 1, 2 + kFrameLen, "ch", "ss");
  };
  send(0);
  for (size_t i = 4; i < stream.size(); ++i) {
    // The first group is given up once its time is over.
    if (i == 5) clock.now += 1000;
    send(i);
  }
  // A is not delivered, B and C are passed over (no key frame since the
  // gap), D, the next key frame, comes whole.
  ASSERT_EQ(frames.got.size(), 1u);
  EXPECT_EQ(frames.got[0], sampleBytes(4));
}

TEST_F(ReceiverTest, GetInfoBoundedCopy) {
  Make(1);
  int type = 0;
  char ch[2];
  char ss[16];
  EXPECT_EQ(client->GetInfo(&type, ch, sizeof(ch), ss, sizeof(ss)), 0);
  EXPECT_EQ(type, 1);
  EXPECT_STREQ(ch, "c");
  EXPECT_STREQ(ss, "ss");
  EXPECT_EQ(client->GetQosReport(nullptr), static_cast<int>(0x80004003));
}

// The play thread reports its playout delay while it holds its mix lock, and
// a frame is handed on under the client's lock to a mix that waits for that
// same lock: the report must not wait for the frame.
TEST(AudioPath, DelayReportDoesNotWaitForAFrameBeingHandedOn) {
  FakeClock clock;
  Recorder fwd;
  Recorder back;
  CAVQosClientS sender(1, "ch", "ss", nullptr, nullptr, &FakeClock::Fn, &clock);
  CAVQosClientR receiver(1, "ch", "ss", nullptr, &back, &FakeClock::Fn, &clock);
  struct ReportingFrames : Frames {
    void OnAudioSample(const uint8_t* d, uint32_t n, const char* c, const char* s) override {
      Frames::OnAudioSample(d, n, c, s);
      if (tried) return;
      tried = true;
      player = std::thread([this] {
        receiver->SendDelay(1, 2);
        std::lock_guard<std::mutex> l(m);
        done = true;
        cv.notify_all();
      });
      std::unique_lock<std::mutex> l(m);
      returned = cv.wait_for(l, std::chrono::seconds(10), [this] { return done; });
    }
    CAVQosClientR* receiver = nullptr;
    bool tried = false;
    bool returned = false;
    // Joined once the frame has been handed on: a report that waits for the
    // client's lock gets it only then.
    std::thread player;
    std::mutex m;
    std::condition_variable cv;
    bool done = false;
  } frames;
  frames.receiver = &receiver;
  receiver.SetSampleCallback(&frames);
  sender.SetCallback(&fwd, nullptr);
  for (uint32_t i = 0; i < 10 && !frames.tried; ++i) {
    const auto f = MakeFrame(i, 40);
    ASSERT_EQ(sender.WriteAudioSample(f.data(), 40, 20), 0);
    clock.now += 20;
    for (const auto& p : fwd.out) receiver.OnRecvData(p.bytes.data(), static_cast<uint32_t>(p.bytes.size()));
    fwd.out.clear();
  }
  if (frames.player.joinable()) frames.player.join();
  ASSERT_TRUE(frames.tried) << "no frame was handed on";
  EXPECT_TRUE(frames.returned) << "the delay report waited for the frame being handed on";
}

TEST(AudioPath, FramesArriveWhole) {
  FakeClock clock;
  Recorder fwd;
  Recorder back;
  Frames frames;
  CAVQosClientS sender(1, "ch", "ss", nullptr, nullptr, &FakeClock::Fn, &clock);
  CAVQosClientR receiver(1, "ch", "ss", nullptr, &back, &FakeClock::Fn, &clock);
  receiver.SetSampleCallback(&frames);
  sender.SetCallback(&fwd, nullptr);
  for (uint32_t i = 0; i < 50; ++i) {
    const auto f = MakeFrame(i, 40);
    ASSERT_EQ(sender.WriteAudioSample(f.data(), 40, 20), 0);
    clock.now += 20;
    for (const auto& p : fwd.out) receiver.OnRecvData(p.bytes.data(), static_cast<uint32_t>(p.bytes.size()));
    fwd.out.clear();
  }
  // The three one-byte priming units come first; then every frame, whole and
  // in order (the last group may still be open at the sender).
  ASSERT_GE(frames.got.size(), 3u + 40u);
  for (size_t i = 0; i < 3; ++i) EXPECT_EQ(frames.got[i], std::vector<uint8_t>(1, 0));
  for (size_t i = 3; i < frames.got.size(); ++i)
    EXPECT_EQ(frames.got[i], MakeFrame(static_cast<uint32_t>(i - 3), 40));
}

// A unit carries at most 1000 bytes of a frame: a longer audio frame is
// refused with an error, before and after its FEC group closes (when a
// repair frame goes out beside it), and the stream goes on.
TEST(AudioPath, FramesLongerThanAUnitAreRefused) {
  struct Case {
    uint32_t length;
    int result;
  } cases[] = {{1000, 0}, {1001, static_cast<int>(0x80070057)}, {2156, static_cast<int>(0x80070057)},
               {65535, static_cast<int>(0x80070057)}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.length);
    FakeClock clock;
    Recorder fwd;
    CAVQosClientS sender(1, "ch", "ss", nullptr, nullptr, &FakeClock::Fn, &clock);
    sender.SetCallback(&fwd, nullptr);
    const size_t priming = fwd.out.size();
    const std::vector<uint8_t> frame(c.length, 0x5A);
    for (int i = 0; i < 20; ++i) {
      ASSERT_EQ(sender.WriteAudioSample(frame.data(), c.length, 20), c.result);
      clock.now += 20;
    }
    if (c.result == 0) {
      EXPECT_GE(fwd.out.size(), priming + 20);
    } else {
      EXPECT_EQ(fwd.out.size(), priming);
    }
    const std::vector<uint8_t> small(40, 0x11);
    EXPECT_EQ(sender.WriteAudioSample(small.data(), 40, 20), 0);
  }
}

// ---------------------------------------------------------------------------
// Sender and receiver over an in-process lossy channel

struct UnitInfo {
  uint16_t group;
  uint8_t sub;
};

class ChannelTest : public ::testing::Test {
 protected:
  void SetUp() override {
    sender = std::make_unique<CAVQosClientS>(2, "ch", "ss", nullptr, nullptr, &FakeClock::Fn,
                                             &clock);
    receiver = std::make_unique<CAVQosClientR>(2, "ch", "ss", nullptr, &back, &FakeClock::Fn,
                                               &clock);
    receiver->SetSampleCallback(&frames);
  }

  static std::vector<UnitInfo> Units(const std::vector<uint8_t>& du) {
    std::vector<UnitInfo> v;
    const uint32_t count = (du[0] >> 4) & 0x0F;
    if (count == 0) return v;
    const uint32_t len = static_cast<uint32_t>(du.size() - 4) / count;
    for (uint32_t i = 0; i < count; ++i) {
      const FecSubHeader h = FecSubHeader::Read(du.data() + 4 + i * len);
      v.push_back({h.Seqnum, h.SubSeqnum});
    }
    return v;
  }

  // Moves what the clients wrote onto the wires, deciding loss, delay and
  // duplication, then delivers what is due.
  void Pump() {
    for (auto& p : fwd.out) {
      if (p.data && p.bytes.size() > 7) {
        ++sentUnits;
        bool retrans = false;
        for (const auto& u : Units(p.bytes)) retrans |= seen[u.group * 32 + u.sub]++ > 0;
        if (retrans) ++retransUnits;
        // The decoder takes its first group as it comes after a parameter
        // change; the channel turns lossy once the stream is under way.
        if (sentUnits > kWarmUpUnits && DropForward(p.bytes, retrans)) {
          ++droppedUnits;
          for (const auto& u : Units(p.bytes)) {
            dropTime.emplace(u.group * 32u + u.sub, clock.now);
            maxGroupDrops = std::max(maxGroupDrops, ++groupDrops[u.group]);
          }
          continue;
        }
      }
      Schedule(p, fwdWire);
    }
    fwd.out.clear();
    for (auto& p : back.out) {
      if (p.data) continue;
      if ((p.bytes[0] & 0x0F) == kQosTypeControl && (p.bytes[0] >> 4) == kQosCtrlNack) {
        ++nackPackets;
        for (size_t o = kQosCtrlHeadLen; o + kQosNackEntryLen <= p.bytes.size(); o += kQosNackEntryLen) {
          uint16_t group = 0, mask = 0;
          GetNackEntry(p.bytes.data() + o, &group, &mask);
          for (uint32_t i = 0; i < 16; ++i) {
            if (!(mask & (1u << i))) continue;
            const uint32_t key = group * 32u + i;
            if (requests[key]++ == 0 && dropTime.count(key)) {
              maxFirstRequestDelay = std::max(maxFirstRequestDelay, clock.now - dropTime[key]);
            }
          }
        }
      }
      Schedule(p, backWire);
    }
    back.out.clear();
    Deliver(fwdWire, true);
    Deliver(backWire, false);
  }

  void Schedule(SentPacket& p, std::vector<SentPacket>& wire) {
    const bool warm = sentUnits > kWarmUpUnits;
    p.due = clock.now + 3 + (warm ? static_cast<uint32_t>(rng() % 7) : 0);
    if (!warm) {
      wire.push_back(p);
      return;
    }
    wire.push_back(p);
    if (dupPercent && rng() % 100 < dupPercent) {
      SentPacket d = p;
      d.due += 2;
      wire.push_back(d);
    }
  }

  void Deliver(std::vector<SentPacket>& wire, bool toReceiver) {
    std::stable_sort(wire.begin(), wire.end(),
                     [](const SentPacket& a, const SentPacket& b) { return a.due < b.due; });
    size_t n = 0;
    while (n < wire.size() && wire[n].due <= clock.now) ++n;
    std::vector<SentPacket> due(wire.begin(), wire.begin() + static_cast<long>(n));
    wire.erase(wire.begin(), wire.begin() + static_cast<long>(n));
    for (const auto& p : due) {
      const auto* d = p.bytes.data();
      const auto len = static_cast<uint32_t>(p.bytes.size());
      if (toReceiver) {
        p.data ? receiver->OnRecvData(d, len) : receiver->OnRecvCtrlData(d, len);
      } else {
        sender->OnRecvData(d, len, "ch", "ss");
      }
    }
  }

  bool DropForward(const std::vector<uint8_t>& du, bool retrans) {
    if (retrans) return false;
    if (mode == Mode::kWithinRepair) {
      if (rng() % 100 >= lossPercent) return false;
      std::map<uint16_t, int> add;
      for (const auto& u : Units(du)) ++add[u.group];
      for (const auto& [g, n] : add)
        if (dropped[g] + n > repair) return false;
      for (const auto& [g, n] : add) dropped[g] += n;
      return true;
    }
    if (mode == Mode::kRandom) return rng() % 100 < lossPercent;
    // Bursty: two-state loss.
    if (bad) {
      if (rng() % 100 < 30) bad = false;
    } else if (rng() % 100 < 3) {
      bad = true;
    }
    return bad;
  }

  // Sends frames every 40 ms (ticks of 10 ms); every tenth is a key frame.
  void Run(uint32_t frameCount, uint32_t drainMs) {
    for (uint32_t i = 0; i < frameCount; ++i) {
      const auto f = MakeFrame(i, 800 + (i * 337) % 3000);
      ASSERT_EQ(sender->WriteVideoSample(f.data(), static_cast<uint32_t>(f.size()), i % 10 == 0), 0);
      for (int t = 0; t < 4; ++t) Tick();
    }
    for (uint32_t t = 0; t < drainMs / 10; ++t) Tick();
  }
  void Tick() {
    clock.now += 10;
    sender->OnTimer();
    Pump();
    receiver->OnTimer();
    Pump();
  }

  void ExpectAllFrames(uint32_t wanted) {
    std::vector<bool> have(wanted, false);
    uint32_t last = 0;
    bool first = true;
    for (const auto& g : frames.got) {
      ASSERT_GE(g.size(), 4u);
      uint32_t index;
      std::memcpy(&index, g.data(), 4);
      ASSERT_EQ(g, MakeFrame(index, static_cast<uint32_t>(g.size())));
      if (!first) EXPECT_GT(index, last);
      first = false;
      last = index;
      if (index < wanted) have[index] = true;
    }
    uint32_t missing = 0;
    std::string which;
    for (uint32_t i = 0; i < wanted; ++i) {
      if (have[i]) continue;
      ++missing;
      if (missing <= 20) which += " " + std::to_string(i);
    }
    EXPECT_EQ(missing, 0u) << "got " << frames.got.size() << " frames; units sent " << sentUnits
                           << ", dropped " << droppedUnits << ", groups out "
                           << receiver->Decoder().PushedGroups() << "; missing" << which;
  }

  static constexpr uint32_t kWarmUpUnits = 16;
  enum class Mode { kWithinRepair, kRandom, kBursty };
  FakeClock clock;
  Recorder fwd;
  Recorder back;
  Frames frames;
  std::unique_ptr<CAVQosClientS> sender;
  std::unique_ptr<CAVQosClientR> receiver;
  std::vector<SentPacket> fwdWire, backWire;
  std::mt19937 rng{12345};
  Mode mode = Mode::kWithinRepair;
  uint32_t lossPercent = 10;
  uint32_t dupPercent = 0;
  int repair = 4;
  bool bad = false;
  std::map<uint16_t, int> dropped;
  std::map<uint32_t, int> seen;
  uint32_t nackPackets = 0;
  std::map<uint32_t, uint32_t> dropTime;
  std::map<uint32_t, uint32_t> requests;
  std::map<uint16_t, int> groupDrops;
  int maxGroupDrops = 0;
  uint32_t maxFirstRequestDelay = 0;
  uint32_t sentUnits = 0, droppedUnits = 0, retransUnits = 0;
};

TEST_F(ChannelTest, CleanChannelDeliversEveryFrameOnce) {
  lossPercent = 0;
  sender->SetCallback(&fwd, nullptr);
  sender->SetFEC(false, 8, 4);
  Run(60, 1500);
  ExpectAllFrames(50);
  EXPECT_LE(frames.got.size(), 60u);
}

TEST_F(ChannelTest, RecoverableGroupsDeliverEveryFrame) {
  dupPercent = 3;
  sender->SetCallback(&fwd, nullptr);
  sender->SetFEC(false, 8, 4);
  Run(200, 1500);
  EXPECT_GT(droppedUnits, 20u);
  ExpectAllFrames(180);
  EXPECT_EQ(retransUnits, 0u);  // NACK is off
}

TEST_F(ChannelTest, BurstLossIsRepairedByNack) {
  mode = Mode::kBursty;
  sender->SetNackParam(true);
  receiver->SetNackParam(true);
  sender->SetCallback(&fwd, nullptr);
  sender->SetFEC(false, 8, 2);
  Run(200, 2000);
  EXPECT_GT(droppedUnits, 30u);
  EXPECT_GT(nackPackets, 0u);
  EXPECT_GT(sender->RetransmittedBytesTotal(), 0u);
  ExpectAllFrames(180);
  // Requests stay proportionate to the loss: no request storm.
  EXPECT_LT(nackPackets, 4 * droppedUnits + 50);
  // Some groups lost more than their repair units: only NACK could save them.
  EXPECT_GT(maxGroupDrops, 2);
  // Every drop was asked for promptly, and no frame was asked for without end.
  EXPECT_LE(maxFirstRequestDelay, 200u);
  for (const auto& [key, n] : requests) EXPECT_LE(n, static_cast<uint32_t>(kFecNackMaxSendCount)) << key;
}

TEST_F(ChannelTest, ReportsMatchChannelLoss) {
  mode = Mode::kRandom;
  lossPercent = 15;
  FakeState state;
  sender->SetCallback(&fwd, &state);
  sender->SetFEC(false, 8, 4);
  Run(250, 1500);
  ASSERT_GE(state.reports.size(), 8u);
  uint64_t plrSum = 0;
  for (const auto& r : state.reports) plrSum += r.plr;
  const double reported = static_cast<double>(plrSum) / static_cast<double>(state.reports.size());
  const double actual = 100.0 * droppedUnits / sentUnits;
  EXPECT_NEAR(reported, actual, 3.5);
  EXPECT_GT(state.reports.back().br, 0u);
  // RTT replies came back: the reports carry an RTT.
  EXPECT_GT(state.reports.back().rtt, 0u);
}

// The network thread's data units and the QoS timer thread's ticks share the
// report time, which only the client's lock may order: the test's own
// hand-over between the threads is a relaxed flag, which orders nothing for
// ThreadSanitizer, so a run under it reports any access outside the lock.
TEST(ReceiverThreads, DataUnitsAndTimerTicksShareStateOnlyUnderTheLock) {
  struct Clock {
    std::atomic<uint32_t> now{100000};
    static uint32_t Fn(void* ctx) { return static_cast<Clock*>(ctx)->now.load(std::memory_order_relaxed); }
  } clock;
  struct CountingSink : IAVQosMsgCallback {
    void SendCtrlMsg(const uint8_t*, uint32_t, const char*, const char*) override {
      ctrl.fetch_add(1, std::memory_order_relaxed);
    }
    void SendDataUnit(uint8_t, const uint8_t*, uint32_t, const char*, const char*) override {}
    std::atomic<int> ctrl{0};
  } sink;
  CAVQosClientR client(2, "ch", "ss", nullptr, &sink, &Clock::Fn, &clock);
  client.OnTimer();  // the timer thread has run before the stream starts
  std::atomic<bool> fed{false};
  std::thread network([&] {
    std::vector<uint8_t> unit(490, 0);
    for (uint16_t q = 1; q <= 20; ++q) {
      unit[2] = static_cast<uint8_t>(q);
      unit[3] = static_cast<uint8_t>(q >> 8);
      client.OnDataUnit(4, 1, q, unit.data(), 1, 490, "ch", "ss");
    }
    fed.store(true, std::memory_order_relaxed);
  });
  const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!fed.load(std::memory_order_relaxed) && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
  ASSERT_TRUE(fed.load(std::memory_order_relaxed));
  // 1.5 s of stream time: one report of the 20 units is due.
  for (int i = 0; i < 150; ++i) {
    clock.now.fetch_add(10, std::memory_order_relaxed);
    client.OnTimer();
  }
  network.join();
  EXPECT_EQ(client.ReportSeq(), 1);
  EXPECT_GT(sink.ctrl.load(), 0);
}

}  // namespace

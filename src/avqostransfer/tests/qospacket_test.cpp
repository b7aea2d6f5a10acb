// Wire form of the QoS packets: every layout written and read back byte for
// byte, and malformed packets refused without reaching the processor.
#include "avqostransfer/qospacket.h"

#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "avqostransfer/qoslog.h"
#include "testing/capturinglog.h"

namespace avqos_transfer {
namespace {

using Bytes = std::vector<uint8_t>;

// Receives what the parser's writers produce and keeps its own copy of each packet, so a test can
// compare bytes after the write call has returned. Control packets and data units go into separate
// lists because their callbacks differ: a data unit also carries the media type.
struct Sink : IAVQosMsgCallback {
  void SendCtrlMsg(const uint8_t* d, uint32_t n, const char* ch, const char* ss) override {
    ctrl.emplace_back(d, d + n);
    lastIds = std::string(ch) + "/" + ss;
  }
  void SendDataUnit(uint8_t mt, const uint8_t* d, uint32_t n, const char* ch, const char* ss) override {
    units.emplace_back(d, d + n);
    mediaType = mt;
    lastIds = std::string(ch) + "/" + ss;
  }
  // Control packets win over data units whatever the order of sending, so a test that has written
  // both must read `units` directly. Before any packet is sent the result is empty.
  Bytes Last() const {
    if (!ctrl.empty()) return ctrl.back();
    if (!units.empty()) return units.back();
    return {};
  }
  // Counts both lists, so comparing it before and after a refused write shows that nothing went
  // out.
  size_t Sent() const { return ctrl.size() + units.size(); }
  std::vector<Bytes> ctrl, units;
  uint8_t mediaType = 0;
  std::string lastIds;
};

// Records every call as a text, and the last arguments.
struct Proc : IAVQosMsgProcessor {
  int OnDataUnit(uint32_t k, uint32_t r, uint16_t seq, const uint8_t* u, uint32_t count, uint32_t len,
                 const char* ch, const char* ss) override {
    calls.push_back("unit k=" + std::to_string(k) + " r=" + std::to_string(r) + " seq=" + std::to_string(seq) +
                    " count=" + std::to_string(count) + " len=" + std::to_string(len));
    // Copies the whole extent the parser announces, count * len bytes, so an announced length
    // beyond the packet becomes a real read that a sanitizer can catch.
    payload.assign(u, u + count * len);
    ids = std::string(ch) + "/" + ss;
    return unitResult;
  }
  void OnQosReport(const QosReportRecord& r, uint16_t seq, uint8_t flags, const char*, const char*) override {
    calls.push_back("report seq=" + std::to_string(seq) + " flags=" + std::to_string(flags));
    report = r;
  }
  void OnWndSizeMsg(uint16_t w, uint16_t h, const char*, const char*) override {
    calls.push_back("wnd " + std::to_string(w) + "x" + std::to_string(h));
    // Rebuilds the four wire bytes from the two decoded numbers, low byte first, so ControlLayouts
    // can compare this call like the ones that receive raw bytes: 640 is 0x0280 and gives 80 02.
    payload = {static_cast<uint8_t>(w), static_cast<uint8_t>(w >> 8), static_cast<uint8_t>(h),
               static_cast<uint8_t>(h >> 8)};
  }
  void OnNackRequest(const uint8_t* e, uint32_t n, const char*, const char*) override {
    calls.push_back("nack " + std::to_string(n));
    // n counts entries, not bytes; each entry is four bytes, so "nack 2" copies eight.
    payload.assign(e, e + 4 * n);
  }
  void OnRttMsg(const uint8_t* b, const char*, const char*) override {
    calls.push_back("rtt");
    // This callback gets no length, so the parser must have checked that five body bytes are
    // present before calling it.
    payload.assign(b, b + 5);
  }
  void OnCfgMsg(const uint8_t* b, const char*, const char*) override {
    calls.push_back("cfg");
    payload.assign(b, b + 8);
  }
  void OnDelayMsg(const uint8_t* b, uint32_t n, const char*, const char*) override {
    calls.push_back("delay " + std::to_string(n));
    // Here n is the body length in bytes without the three-byte head: a 12-byte packet arrives as
    // "delay 9".
    payload.assign(b, b + n);
  }
  void OnTransportFeedback(const uint8_t* p, uint32_t n, const char*, const char*) override {
    calls.push_back("tf " + std::to_string(n));
    payload.assign(p, p + n);
  }
  std::vector<std::string> calls;
  Bytes payload;
  QosReportRecord report;
  std::string ids;
  // Differs from the 0 and 1 that Parse returns by itself, so a 7 from Parse proves that the
  // processor's result was passed through.
  int unitResult = 7;
};

// Joins both directions in one parser: writers end in `sink`, Parse ends in `proc`. A test usually
// writes a packet, checks its bytes in `sink`, then feeds those bytes back through Parse.
class QosPacketTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The log target is global while `log` belongs to the fixture, so TearDown has to clear the
    // pointer before the fixture is destroyed; otherwise it would dangle into the next test.
    qoslog::g_qosLog.mgr = &log;
    qoslog::g_qosLog.id = 1;
    parser.SetCallback(&sink);
    parser.SetIds("ch9", "ss4");
    ASSERT_EQ(parser.SetProcessor(&proc), 1);
  }
  void TearDown() override {
    qoslog::g_qosLog.mgr = nullptr;
    qoslog::g_qosLog.id = 0;
  }
  // The ids "c" and "s" differ from the "ch9" and "ss4" given to SetIds. That shows that written
  // packets carry the parser's own ids and parsed ones the ids passed to Parse.
  int Parse(const Bytes& b) { return parser.Parse(b.data(), static_cast<uint32_t>(b.size()), "c", "s"); }

  testing_support::CapturingLog log;
  Sink sink;
  Proc proc;
  CAVQosMsgParser parser;
};

// Clamps n to the packet size, so asking for more than there is returns the whole packet.
Bytes Head(const Bytes& b, size_t n) { return Bytes(b.begin(), b.begin() + static_cast<long>(std::min(n, b.size()))); }

TEST_F(QosPacketTest, DataUnitHeaderAndRoundTrip) {
  Bytes units(980);
  // The pattern repeats only after 256 bytes, and 490 is not a multiple of 256, so the two units
  // differ and a wrong unit offset would show.
  for (size_t i = 0; i < units.size(); ++i) units[i] = static_cast<uint8_t>(i * 7);
  ASSERT_TRUE(parser.WriteDataUnit(2, 8, 2, 513, units.data(), 2, 490));
  ASSERT_EQ(sink.units.size(), 1u);
  const Bytes& w = sink.units[0];
  EXPECT_EQ(sink.mediaType, 2);
  EXPECT_EQ(sink.lastIds, "ch9/ss4");
  ASSERT_EQ(w.size(), 984u);
  // Byte 0 holds the count 2 in its high four bits and packet type 1 in the low four. Byte 1 holds
  // r - 1 = 1 above k - 1 = 7. The sequence number 513 is 0x0201 and goes out low byte first, as
  // 01 02.
  EXPECT_EQ(Head(w, 4), (Bytes{0x21, 0x17, 0x01, 0x02}));
  EXPECT_EQ(Bytes(w.begin() + 4, w.end()), units);

  EXPECT_EQ(Parse(w), 7);  // the processor's result
  ASSERT_EQ(proc.calls.size(), 1u);
  EXPECT_EQ(proc.calls[0], "unit k=8 r=2 seq=513 count=2 len=490");
  EXPECT_EQ(proc.payload, units);
  EXPECT_EQ(proc.ids, "c/s");
}

TEST_F(QosPacketTest, GroupShapeLimits) {
  struct Case {
    // Each value travels as itself minus one in four bits, so 1 to 16 survive the trip. A written
    // 0 is accepted but comes back as 1.
    uint32_t k, r, readK, readR;
  } cases[] = {{0, 0, 1, 1}, {1, 1, 1, 1}, {16, 16, 16, 16}, {5, 3, 5, 3}};
  uint8_t unit[10] = {};
  for (const auto& c : cases) {
    proc.calls.clear();
    ASSERT_TRUE(parser.WriteDataUnit(1, c.k, c.r, 0xFFFF, unit, 1, 10));
    Parse(sink.Last());
    ASSERT_EQ(proc.calls.size(), 1u);
    EXPECT_EQ(proc.calls[0], "unit k=" + std::to_string(c.readK) + " r=" + std::to_string(c.readR) +
                                 " seq=65535 count=1 len=10");
  }
  // Values that do not fit four bits are refused, not silently changed.
  EXPECT_FALSE(parser.WriteDataUnit(1, 17, 1, 0, unit, 1, 10));
  EXPECT_FALSE(parser.WriteDataUnit(1, 1, 17, 0, unit, 1, 10));
}

TEST_F(QosPacketTest, DataUnitWriterLimits) {
  std::vector<uint8_t> big(1500);
  EXPECT_TRUE(parser.WriteDataUnit(2, 1, 1, 1, big.data(), 1, 1399));
  // The limit applies to the units alone: 1399 bytes pass and become 1403 with the four-byte
  // header, while 1400 are refused.
  EXPECT_EQ(sink.Last().size(), 1403u);
  EXPECT_FALSE(parser.WriteDataUnit(2, 1, 1, 1, big.data(), 1, 1400));
  EXPECT_TRUE(log.Contains("WriteDataUnit frames too big,\t\t\t   frames[1x1400] = 1400."));
  // 160 bytes would fit easily; it is the count that fails, since 16 does not fit the four bits it
  // has in byte 0.
  EXPECT_FALSE(parser.WriteDataUnit(2, 1, 1, 1, big.data(), 16, 10));
  EXPECT_TRUE(log.Contains("WriteDataUnit frames too big,frames = 16."));
  EXPECT_FALSE(parser.WriteDataUnit(2, 1, 1, 1, nullptr, 1, 10));
  EXPECT_FALSE(parser.WriteDataUnit(2, 1, 1, 1, big.data(), 15, 0xFFFFFFFFu));  // no overflow
  EXPECT_EQ(sink.Sent(), 1u);
}

TEST_F(QosPacketTest, DataUnitReaderCases) {
  // Count 3 and 2 extra bytes: unit length 100, the remainder is ignored.
  Bytes p(4 + 300 + 2, 0xAB);
  p[0] = 0x31;
  p[1] = 0x00;
  EXPECT_EQ(Parse(p), 7);
  ASSERT_EQ(proc.calls.size(), 1u);
  // The unit length is not sent but derived: (306 - 4) / 3 = 100, with two bytes left over. The
  // sequence number is read from filler bytes, 0xABAB = 43947.
  EXPECT_EQ(proc.calls[0], "unit k=1 r=1 seq=43947 count=3 len=100");
  EXPECT_EQ(proc.payload.size(), 300u);

  // One clear serves the three packets below, as none of them may reach the processor. In the last
  // one two bytes are shared by 15 units, which gives a length of 0. The result is then 1, not the
  // processor's 7.
  proc.calls.clear();
  // Count 0 is accepted and reaches nothing.
  EXPECT_EQ(Parse(Bytes{0x01, 0x00, 0x00, 0x00, 0x55}), 1);
  // Shorter than 5 bytes: refused with the length message.
  EXPECT_EQ(Parse(Bytes{0x11, 0x00, 0x00, 0x00}), 1);
  EXPECT_TRUE(log.Contains("ERR:CAVQosMsgParser::Parse type[1] data len[4] err."));
  // More units announced than bytes present: no zero-length units.
  EXPECT_EQ(Parse(Bytes{0xF1, 0x00, 0x00, 0x00, 0x01, 0x02}), 1);
  EXPECT_TRUE(proc.calls.empty());
}

TEST_F(QosPacketTest, ReportLayouts) {
  QosReportRecord r;
  r.state = 99;  // never travels
  r.plr = 12;
  r.pld = 3;
  r.fplr = 1;
  r.bovr = 4;
  r.bplr = 5;
  r.bpld = 6;
  r.bfplr = 7;
  // The wider fields have a different value in each byte, so a swapped byte order or two exchanged
  // fields cannot pass unnoticed.
  r.bc = 0x0102;
  r.br = 0x0A0B;
  r.rtt = 0x11223344;
  r.wremb = 0x0C0D;
  r.remb = 0x0E0F;
  // Fourteen bytes common to all reports: type 2 in the low four bits of byte 0 with the flags
  // above it, seven one-byte fields, then `bc`, `br` and the sequence number 0x1234, each low byte
  // first.
  const Bytes base = {0x02, 12, 3, 1, 4, 5, 6, 7, 0x02, 0x01, 0x0B, 0x0A, 0x34, 0x12};
  struct Case {
    uint32_t flags;
    Bytes bytes;
    // What the reader must yield, including the values for fields that did not travel: 0 for
    // `rtt`, 0xFF00 for `wremb` and `remb`.
    uint32_t rtt, wremb, remb;
  } cases[] = {
      {0, base, 0, 0xFF00, 0xFF00},
      {1, base, 0x11223344, 0xFF00, 0xFF00},
      {3, base, 0x11223344, 0x0C0D, 0x0E0F},
      // A flag that does not fit the layout is dropped.
      {0x4, base, 0, 0xFF00, 0xFF00},
  };
  // Flag 1 shows up as 0x10 in byte 0 and appends the four bytes of `rtt`, for 18 bytes in all.
  cases[1].bytes[0] = 0x12;
  for (uint8_t b : {0x44, 0x33, 0x22, 0x11}) cases[1].bytes.push_back(b);
  // Builds on the finished flag 1 packet, so cases[1] must be complete first. Flag 2 then adds
  // `wremb` and `remb` behind `rtt`, for 22 bytes.
  cases[2].bytes = cases[1].bytes;
  cases[2].bytes[0] = 0x32;
  for (uint8_t b : {0x0D, 0x0C, 0x0F, 0x0E}) cases[2].bytes.push_back(b);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.flags);
    ASSERT_TRUE(parser.WriteQosReport(r, 0x1234, c.flags));
    EXPECT_EQ(sink.Last(), c.bytes);
    proc.calls.clear();
    EXPECT_EQ(Parse(sink.Last()), 1);
    ASSERT_EQ(proc.calls.size(), 1u);
    EXPECT_EQ(proc.calls[0], "report seq=4660 flags=" + std::to_string(c.flags & 3));
    const QosReportRecord& g = proc.report;
    EXPECT_EQ(g.state, 0u);
    EXPECT_EQ(g.plr, 12u);
    EXPECT_EQ(g.pld, 3u);
    EXPECT_EQ(g.fplr, 1u);
    EXPECT_EQ(g.bovr, 4u);
    EXPECT_EQ(g.bplr, 5u);
    EXPECT_EQ(g.bpld, 6u);
    EXPECT_EQ(g.bfplr, 7u);
    EXPECT_EQ(g.bc, 0x0102u);
    EXPECT_EQ(g.br, 0x0A0Bu);
    EXPECT_EQ(g.rtt, c.rtt);
    EXPECT_EQ(g.wremb, c.wremb);
    EXPECT_EQ(g.remb, c.remb);
  }
  // Flags promise more bytes than present: refused with the length message.
  Bytes shortRtt = base;
  // Sets flag 1 on a packet that still has 14 bytes, though that flag calls for 18.
  shortRtt[0] = 0x12;
  proc.calls.clear();
  EXPECT_EQ(Parse(shortRtt), 1);
  EXPECT_TRUE(proc.calls.empty());
  EXPECT_TRUE(log.Contains("ERR:CAVQosMsgParser::Parse type[2] data len[14] err."));
}

// Each control packet as written, then read back into the processor.
TEST_F(QosPacketTest, ControlLayouts) {
  const uint8_t rttBody[5] = {0x02, 0x04, 0x03, 0x02, 0x01};
  const uint8_t cfgBody[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  // An entry is two 16-bit values, each low byte first: 0x0102 and 0x8001 become 02 01 01 80.
  uint8_t nack[8];
  PutNackEntry(nack, 0x0102, 0x8001);
  PutNackEntry(nack + 4, 0xFFFF, 0x0000);
  const uint16_t delays[3] = {0x0102, 0x0304, 0x0506};
  const uint8_t tf[4] = {9, 8, 7, 6};
  struct Case {
    // Held as a function so that each write runs inside the loop, right before its check; running
    // them while the table is built would leave `sink.Last()` at the final packet for every case.
    std::function<bool()> write;
    // All control packets share a three-byte head: the sub-type above type 3 in byte 0, then the
    // total length including the head, low byte first. A delay message given 0 still writes one
    // entry and given 2 writes three, hence 12 and 16 bytes.
    Bytes bytes;
    std::string call;
  } cases[] = {
      {[&] { return parser.WriteWndSizeMsg(640, 480); }, {0x13, 7, 0, 0x80, 0x02, 0xE0, 0x01}, "wnd 640x480"},
      {[&] { return parser.WriteWndSizeMsg(0, 0); }, {0x13, 7, 0, 0, 0, 0, 0}, "wnd 0x0"},
      {[&] { return parser.WriteNackRequest(nack, 2); },
       {0x23, 12, 0, 2, 0x02, 0x01, 0x01, 0x80, 0xFF, 0xFF, 0, 0},
       "nack 2"},
      {[&] { return parser.WriteNackRequest(nack, 0); }, {0x23, 4, 0, 0}, "nack 0"},
      {[&] { return parser.WriteRttMsg(rttBody); }, {0x33, 0x08, 0x00, 0x02, 0x04, 0x03, 0x02, 0x01}, "rtt"},
      {[&] { return parser.WriteCfgMsg(cfgBody); }, {0x43, 11, 0, 1, 2, 3, 4, 5, 6, 7, 8}, "cfg"},
      {[&] { return parser.WriteDelayMsg(0x0A0B0C0D, 0x1234, 0, delays); },
       {0x53, 12, 0, 0x0D, 0x0C, 0x0B, 0x0A, 0x34, 0x12, 0, 0x02, 0x01},
       "delay 9"},
      {[&] { return parser.WriteDelayMsg(1, 2, 2, delays); },
       {0x53, 16, 0, 1, 0, 0, 0, 2, 0, 2, 0x02, 0x01, 0x04, 0x03, 0x06, 0x05},
       "delay 13"},
      {[&] { return parser.WriteTransportFeedback(tf, 4); }, {0x63, 7, 0, 9, 8, 7, 6}, "tf 4"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.call);
    ASSERT_TRUE(c.write());
    EXPECT_EQ(sink.Last(), c.bytes);
    EXPECT_EQ(sink.lastIds, "ch9/ss4");
    proc.calls.clear();
    EXPECT_EQ(Parse(sink.Last()), 1);
    ASSERT_EQ(proc.calls.size(), 1u);
    EXPECT_EQ(proc.calls[0], c.call);
    // The processor gets the body behind the three-byte head. A nack has one more byte there, the
    // entry count, which is passed as an argument and not as payload, so its comparison starts at
    // byte 4.
    EXPECT_EQ(proc.payload, Bytes(c.bytes.begin() + (c.call.rfind("nack", 0) == 0 ? 4 : 3), c.bytes.end()));
  }
}

TEST_F(QosPacketTest, RttReplyDiffersInKindOnly) {
  uint8_t body[5] = {kQosRttRequest, 0x04, 0x03, 0x02, 0x01};
  ASSERT_TRUE(parser.WriteRttMsg(body));
  Bytes req = sink.Last();
  body[0] = kQosRttReply;
  ASSERT_TRUE(parser.WriteRttMsg(body));
  Bytes rep = sink.Last();
  // Byte 3 is the first body byte, right after the head, and holds the kind. Once it is set to the
  // reply's value, the two packets must match completely.
  req[3] = 0x03;
  EXPECT_EQ(req, rep);
}

TEST_F(QosPacketTest, ControlWriterLimits) {
  std::vector<uint8_t> buf(2000, 0x5A);
  ASSERT_TRUE(parser.WriteNackRequest(buf.data(), 255));
  // 4 + 255 * 4 = 1024 bytes. The count has a single byte, so 255 is the most it can express.
  EXPECT_EQ(sink.Last().size(), 1024u);
  EXPECT_EQ(sink.Last()[3], 255);
  const size_t before = sink.Sent();
  EXPECT_FALSE(parser.WriteNackRequest(buf.data(), 256));
  // This 1024 is the size of the 256 refused entries alone, not the packet size checked above.
  EXPECT_TRUE(log.Contains("WriteNackRequest failed, uiDataLen = 1024. pbInNackMessage"));
  EXPECT_FALSE(parser.WriteNackRequest(nullptr, 1));
  EXPECT_FALSE(parser.WriteRttMsg(nullptr));
  EXPECT_TRUE(log.Contains("ERR:CAVQosMsgParser::WriteRttMsg failed,pbInRttMessage"));
  EXPECT_FALSE(parser.WriteCfgMsg(nullptr));
  EXPECT_TRUE(log.Contains("ERR:CAVQosMsgParser::WriteCfgMsg failed,pbInRttMessage"));
  // The null array is refused even with 0, because one entry would still be read from it.
  EXPECT_FALSE(parser.WriteDelayMsg(0, 0, 0, nullptr));
  EXPECT_TRUE(log.Contains("ERR:CAVQosMsgParser::WriteDelayMsg failed,pbInDelayMessage"));
  EXPECT_FALSE(parser.WriteTransportFeedback(buf.data(), 1397));
  EXPECT_TRUE(log.Contains("WriteTransportFeedback failed, dwLen = 1397."));
  EXPECT_FALSE(parser.WriteTransportFeedback(nullptr, 4));
  EXPECT_EQ(sink.Sent(), before);

  ASSERT_TRUE(parser.WriteTransportFeedback(buf.data(), 1396));
  EXPECT_EQ(sink.Last().size(), 1399u);
  // The delay message fits 59 entries in its 128 bytes; more are refused.
  std::vector<uint16_t> entries(100, 7);
  // 58 stands for 59 entries: 10 bytes ahead of them plus 59 * 2 makes exactly 128. The next value
  // would need 130. The source array is larger than either, so only the message size sets the
  // limit.
  ASSERT_TRUE(parser.WriteDelayMsg(1, 1, 58, entries.data()));
  EXPECT_EQ(sink.Last().size(), 128u);
  EXPECT_FALSE(parser.WriteDelayMsg(1, 1, 59, entries.data()));

  // Without a sink nothing is written.
  CAVQosMsgParser lone;
  EXPECT_FALSE(lone.WriteWndSizeMsg(640, 480));
  EXPECT_FALSE(lone.WriteRttMsg(buf.data()));
}

TEST_F(QosPacketTest, ParseArgumentsAndTypes) {
  const uint8_t one = 0x01;
  // Bad arguments return 0, whereas a malformed packet of a known type returns 1.
  EXPECT_EQ(parser.Parse(nullptr, 5, "c", "s"), 0);
  EXPECT_EQ(parser.Parse(&one, 0, "c", "s"), 0);
  EXPECT_TRUE(log.Contains("ERR:CAVQosMsgParser::Parse Args["));
  CAVQosMsgParser noProc;
  EXPECT_EQ(noProc.SetProcessor(nullptr), 0);
  EXPECT_EQ(noProc.Parse(&one, 1, "c", "s"), 0);
  // Only the low four bits select the type, and these values lie outside the handled 1 to 3. An
  // unknown type returns 0, unlike a broken packet of a known type.
  for (uint8_t t : {0, 4, 5, 15}) {
    EXPECT_EQ(Parse(Bytes{static_cast<uint8_t>(0x30 | t), 0, 0, 0, 0}), 0) << int(t);
  }
  EXPECT_TRUE(log.Contains("ERR:CAVQosMsgParser::Parse type[4] data len[5] err."));
  EXPECT_TRUE(proc.calls.empty());
}

TEST_F(QosPacketTest, MalformedControlPacketsDropped) {
  // Each packet has a complete head, so it gets past the first length check and must be stopped by
  // the checks of its own sub-type.
  const std::vector<Bytes> dropped = {
      {0x13, 6, 0, 0, 0, 0, 0},                         // length field disagrees
      {0x13, 7, 0, 59, 0, 0xE0, 0x01},                  // width 59
      {0x13, 7, 0, 0x80, 0x02, 0, 0},                   // height 0 alone
      {0x13, 7, 0, 0x01, 0x1E, 0x00, 0x1E},             // 7681 x 7680
      {0x13, 5, 0, 0, 0},                               // too short for a window
      {0x23, 8, 0, 2, 1, 2, 3, 4},                      // count 2, one entry
      {0x23, 3, 0},                                     // no count byte
      {0x33, 9, 0, 2, 1, 2, 3, 4, 5},                   // RTT not exactly 8
      {0x33, 7, 0, 2, 1, 2, 3},
      {0x43, 10, 0, 1, 2, 3, 4, 5, 6, 7},               // cfg not exactly 11
      {0x53, 14, 0, 0, 0, 0, 0, 0, 0, 0, 1, 2, 3, 4},   // byte 9 = 0 needs 12
      {0x53, 6, 0, 0, 0, 0},                            // byte 9 absent
      {0x53, 10, 0, 0, 0, 0, 0, 0, 0, 0},               // byte 9 = 0, no entry
      {0x63, 3, 0},                                     // empty feedback
      {0x03, 4, 0, 0}, {0x73, 4, 0, 0}, {0xF3, 4, 0, 0},  // unknown sub-types
  };
  for (const auto& p : dropped) {
    EXPECT_EQ(Parse(p), 1);
  }
  EXPECT_TRUE(proc.calls.empty());
  // Has to come before the two-byte packet below, which does log.
  EXPECT_TRUE(log.lines.empty());  // dropped silently
  // Two bytes: shorter than the head, logged.
  EXPECT_EQ(Parse(Bytes{0x33, 2}), 1);
  EXPECT_TRUE(log.Contains("ERR:CAVQosMsgParser::Parse type[3] data len[2] err."));
  EXPECT_TRUE(proc.calls.empty());
}

// Every strict prefix of a valid report or control packet is refused.
TEST_F(QosPacketTest, TruncatedAtEveryByte) {
  QosReportRecord r;
  r.rtt = 5;
  const uint8_t body[8] = {2, 1, 2, 3, 4, 5, 6, 7};
  std::vector<uint8_t> nack(40, 1);
  // Two entries are needed because the delay message below is written with 1, which sends one
  // entry more than that.
  const uint16_t delays[2] = {1, 2};
  std::vector<uint8_t> tf(30, 3);
  ASSERT_TRUE(parser.WriteQosReport(r, 1, 3));
  ASSERT_TRUE(parser.WriteQosReport(r, 1, 1));
  ASSERT_TRUE(parser.WriteQosReport(r, 1, 0));
  ASSERT_TRUE(parser.WriteWndSizeMsg(1920, 1080));
  ASSERT_TRUE(parser.WriteNackRequest(nack.data(), 10));
  ASSERT_TRUE(parser.WriteRttMsg(body));
  ASSERT_TRUE(parser.WriteCfgMsg(body));
  ASSERT_TRUE(parser.WriteDelayMsg(1, 2, 1, delays));
  ASSERT_TRUE(parser.WriteTransportFeedback(tf.data(), 30));
  for (const Bytes& full : sink.ctrl) {
    // Starts at 1 because length 0 is refused as a bad argument, before any packet check.
    for (size_t n = 1; n < full.size(); ++n) {
      // Copied so that the sanitizer sees any read past the prefix.
      Bytes prefix = Head(full, n);
      Parse(prefix);
    }
    // Checked before the full packet is parsed, so one stray call from any prefix is caught here
    // and cannot be mistaken for the valid one.
    EXPECT_TRUE(proc.calls.empty()) << "type byte " << int(full[0]);
    EXPECT_EQ(Parse(full), 1);
    EXPECT_EQ(proc.calls.size(), 1u);
    proc.calls.clear();
  }
  // Data-unit prefixes are still data units with shorter units; they are
  // handed on only with at least one byte per unit.
  uint8_t units[30] = {};
  ASSERT_TRUE(parser.WriteDataUnit(2, 2, 1, 9, units, 3, 10));
  const Bytes du = sink.units.back();
  for (size_t n = 1; n < du.size(); ++n) {
    proc.calls.clear();
    Parse(Head(du, n));
    // Up to four bytes the packet is too short; with five or six, (n - 4) / 3 is still 0. Seven
    // bytes give the first length of 1, and 33 bytes give 29 / 3 = 9.
    if (n < 7) {
      EXPECT_TRUE(proc.calls.empty()) << n;
    } else {
      ASSERT_EQ(proc.calls.size(), 1u);
      EXPECT_EQ(proc.calls[0], "unit k=2 r=1 seq=9 count=3 len=" + std::to_string((n - 4) / 3));
    }
  }
}

}  // namespace
}  // namespace avqos_transfer

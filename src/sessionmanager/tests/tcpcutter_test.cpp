/*
 * Feeds byte streams to a CTcpPacketReader and checks which packets come out of them. The fixture
 * wraps raw bytes in a WNET_EVENT and passes them to ProcessTcpPacket; the reader calls back into
 * a Recorder, which copies each packet and decides the answer. Recorded packets and pending bytes
 * carry over from one Feed to the next within a test, until they are cleared or reset. Init with
 * an allocator and a callback has to come before the first event.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "framework/memoryallocator.h"
#include "sessionmanager/msgwriter.h"
#include "sessionmanager/tcppacketreader.h"

using namespace WNET_NETWORK;

namespace {

using Bytes = std::vector<uint8_t>;

struct Recorder : ITcpPacketCallback {
  struct Got {
    uint16_t dst;
    uint32_t sock;
    Bytes bytes;
  };
  std::vector<Got> packets;
  bool answer = true;
  // Lets a test refuse one packet by its index.
  int refuseIndex = -1;
  bool OnTcpPacket(uint16_t dst, WNET_EVENT* event, IWBuffer* packet, uint16_t own) override {
    EXPECT_EQ(dst, own);
    // The size field counts the head too, so it equals the whole length: 5 for a packet without
    // payload.
    EXPECT_EQ(packet->DataLen(), ReadBe16(packet->Buffer()));
    packets.push_back({dst, event->sockId, Bytes(packet->Buffer(), packet->Buffer() + packet->DataLen())});
    // The packet is already stored here, so size() - 1 is its own index: refuseIndex 1 refuses the
    // second packet since the last clear(), and the default -1 matches none.
    return answer && static_cast<int>(packets.size()) - 1 != refuseIndex;
  }
};

// Builds a whole packet: a 5-byte head, then payload bytes of fill. The size field has 16 bits, so
// payload must not exceed 65530.
Bytes Packet(uint16_t dst, uint8_t version, uint8_t type, uint32_t payload, uint8_t fill = 0x42) {
  Bytes b(5 + payload, fill);
  WriteSessionHead(b.data(), static_cast<uint16_t>(b.size()), dst, version, type);
  return b;
}

struct CutterTest : ::testing::Test {
  CutterTest() : alloc(new CMemoryAllocator(nullptr, nullptr)) {
    alloc->NonDelegatingAddRef();
    alloc->Init(128, 0x40000, 2);
    EXPECT_TRUE(reader.Init(alloc, &rec));
  }
  ~CutterTest() override {
    // Members are destroyed only after this body, so the reader drops any partial packet while the
    // fixture still holds its allocator reference.
    reader.Reset();
    alloc->NonDelegatingRelease();
  }

  bool Feed(const uint8_t* data, uint32_t len, uint32_t sock = 300, uint16_t own = kOwn) {
    WNET_EVENT ev{};
    ev.eventId = WNET_EVENT_TCP_RECV_DATA;
    ev.sockId = sock;
    // A private copy so ASan sees any read past the event's bytes.
    std::vector<uint8_t> copy(data, data + len);
    ev.data = copy.empty() ? nullptr : copy.data();
    ev.dataLen = len;
    // The copy dies when this returns, so a packet spread over two calls can only be completed
    // from bytes the reader has kept itself.
    return reader.ProcessTcpPacket(&ev, own);
  }
  bool Feed(const Bytes& b, uint32_t sock = 300) { return Feed(b.data(), static_cast<uint32_t>(b.size()), sock); }

  static constexpr uint16_t kOwn = 0x2A07;
  CMemoryAllocator* alloc;
  Recorder rec;
  CTcpPacketReader reader;
};

Bytes Join(const std::vector<Bytes>& parts) {
  Bytes all;
  for (const Bytes& p : parts) all.insert(all.end(), p.begin(), p.end());
  return all;
}

}  // namespace

// Every way of slicing a stream of several packets delivers the same packets,
// whole and in order.
TEST_F(CutterTest, AnySlicingDeliversThePacketsInOrder) {
  const std::vector<Bytes> packets = {
      Packet(kOwn, 3, SESSION_PACKET_DATA, 0),        Packet(kOwn, 3, SESSION_PACKET_DATA, 300, 0x11),
      Packet(kOwn, 3, SESSION_PACKET_HEARTBEAT, 0),   Packet(kOwn, 3, SESSION_PACKET_DATA_ACK, 3, 0x01),
      Packet(kOwn, 3, SESSION_PACKET_DATA, 2, 0x22),  Packet(kOwn, 3, SESSION_PACKET_BYE, 0),
  };
  const Bytes stream = Join(packets);
  // The stream is 335 bytes long. Step 1 splits every head, step 7 ends two bytes into the second
  // head, step 305 leaves the second packet five bytes short, and 100000 delivers everything in
  // one event.
  for (uint32_t step : {1u, 2u, 3u, 4u, 5u, 6u, 7u, 13u, 64u, 299u, 305u, 100000u}) {
    rec.packets.clear();
    for (size_t at = 0; at < stream.size(); at += step) {
      const uint32_t n = static_cast<uint32_t>(std::min<size_t>(step, stream.size() - at));
      ASSERT_TRUE(Feed(stream.data() + at, n)) << "step " << step << " at " << at;
    }
    ASSERT_EQ(packets.size(), rec.packets.size()) << "step " << step;
    for (size_t i = 0; i < packets.size(); ++i) EXPECT_EQ(packets[i], rec.packets[i].bytes) << step << "/" << i;
    EXPECT_EQ(0u, reader.PendingBytes());
  }
  // Two events cut at every possible point.
  for (size_t cut = 0; cut <= stream.size(); ++cut) {
    rec.packets.clear();
    // At cut 0 this event is empty, and at cut 335 the next one is; both must still return true.
    ASSERT_TRUE(Feed(stream.data(), static_cast<uint32_t>(cut)));
    ASSERT_TRUE(Feed(stream.data() + cut, static_cast<uint32_t>(stream.size() - cut)));
    ASSERT_EQ(packets.size(), rec.packets.size()) << "cut " << cut;
    EXPECT_EQ(packets.back(), rec.packets.back().bytes);
  }
}

TEST_F(CutterTest, PartialHeadAndLargePacketWaitForTheirRest) {
  // The largest packet the size field can express, 65535 bytes, arrives as 3, 40000 and 25532
  // bytes.
  const Bytes big = Packet(kOwn, 3, SESSION_PACKET_DATA, 65535 - 5, 0x77);
  ASSERT_TRUE(Feed(big.data(), 3));
  EXPECT_EQ(3u, reader.PendingBytes());
  EXPECT_TRUE(rec.packets.empty());
  ASSERT_TRUE(Feed(big.data() + 3, 40000));
  EXPECT_TRUE(rec.packets.empty());
  ASSERT_TRUE(Feed(big.data() + 40003, static_cast<uint32_t>(big.size() - 40003)));
  ASSERT_EQ(1u, rec.packets.size());
  EXPECT_EQ(big, rec.packets[0].bytes);
  // An empty event changes nothing.
  EXPECT_TRUE(Feed(nullptr, 0));
  EXPECT_EQ(1u, rec.packets.size());
}

TEST_F(CutterTest, BadHeadsBreakTheStream) {
  // The fifth byte holds the type in its high half and the version in its low half: 0xA3 is type
  // 10, version 3. Sizes 0 and 4 are smaller than the head itself.
  struct Case {
    const char* name;
    Bytes head;
  } cases[] = {
      {"size 0", {0x00, 0x00, 0x2A, 0x07, 0x03}},
      {"size 4", {0x00, 0x04, 0x2A, 0x07, 0x03}},
      {"other session", {0x00, 0x05, 0x2A, 0x08, 0x03}},
      {"no session", {0x00, 0x05, 0x00, 0x00, 0x63}},
      {"version 2", {0x00, 0x05, 0x2A, 0x07, 0x62}},
      {"version 4", {0x00, 0x05, 0x2A, 0x07, 0x04}},
      {"type 10", {0x00, 0x05, 0x2A, 0x07, 0xA3}},
      {"type 15", {0x00, 0x05, 0x2A, 0x07, 0xF3}},
  };
  for (const Case& c : cases) {
    CTcpPacketReader fresh;
    ASSERT_TRUE(fresh.Init(alloc, &rec));
    rec.packets.clear();
    WNET_EVENT ev{};
    ev.sockId = 300;
    Bytes stream = c.head;
    const Bytes after = Packet(kOwn, 3, SESSION_PACKET_HEARTBEAT, 0);
    // A valid heartbeat follows each bad head; it must not be delivered either, so the reader may
    // not skip ahead and resume.
    stream.insert(stream.end(), after.begin(), after.end());
    ev.data = stream.data();
    ev.dataLen = static_cast<uint32_t>(stream.size());
    EXPECT_FALSE(fresh.ProcessTcpPacket(&ev, kOwn)) << c.name;
    EXPECT_TRUE(rec.packets.empty()) << c.name;
  }
  // The expected version follows the session's.
  reader.SetVersion(2);
  EXPECT_TRUE(Feed(Packet(kOwn, 2, SESSION_PACKET_HEARTBEAT, 0)));
  EXPECT_FALSE(Feed(Packet(kOwn, 3, SESSION_PACKET_HEARTBEAT, 0)));
}

TEST_F(CutterTest, NewSocketOrResetDropsThePartialPacket) {
  const Bytes p = Packet(kOwn, 3, SESSION_PACKET_DATA, 20, 0x33);
  // Only 12 of the packet's 25 bytes go to socket 300.
  ASSERT_TRUE(Feed(p.data(), 12, 300));
  // The rest arrives on another socket: it must be read as a fresh head.
  ASSERT_TRUE(Feed(p, 301));
  ASSERT_EQ(1u, rec.packets.size());
  EXPECT_EQ(301u, rec.packets[0].sock);
  EXPECT_EQ(301u, reader.GetSocket());
  EXPECT_EQ(p, rec.packets[0].bytes);

  // Here the socket stays the same, so only Reset can account for the two bytes being dropped.
  ASSERT_TRUE(Feed(p.data(), 2, 301));
  reader.Reset();
  EXPECT_EQ(0u, reader.PendingBytes());
  ASSERT_TRUE(Feed(p, 301));
  ASSERT_EQ(2u, rec.packets.size());
  EXPECT_EQ(p, rec.packets[1].bytes);
}

TEST_F(CutterTest, ResultIsThatOfTheLastPacket) {
  const Bytes a = Packet(kOwn, 3, SESSION_PACKET_DATA, 1);
  // The first of two packets is refused: both are delivered, the call
  // answers for the last one.
  rec.refuseIndex = 0;
  EXPECT_TRUE(Feed(Join({a, a})));
  EXPECT_EQ(2u, rec.packets.size());
  // Clearing restarts the index that refuseIndex is compared with.
  rec.packets.clear();
  rec.refuseIndex = 1;
  // The three trailing bytes form no packet, so the refusal of the second one still decides the
  // result.
  EXPECT_FALSE(Feed(Join({a, a, Bytes(a.begin(), a.begin() + 3)})));
  EXPECT_EQ(2u, rec.packets.size());
}

TEST_F(CutterTest, SessionIdZeroReadsRequestsOnNewSockets) {
  // Before a socket belongs to a session its packets are addressed to 0.
  const Bytes req = {0x00, 0x0D, 0x00, 0x00, 0x13, 0x31, 0x00, 0x01, 0x00, 0x02, 0x00, 0x01, 0x02};
  WNET_EVENT ev{};
  ev.sockId = 500;
  Bytes copy = req;
  ev.data = copy.data();
  ev.dataLen = 13;
  ASSERT_TRUE(reader.ProcessTcpPacket(&ev, 0));
  ASSERT_EQ(1u, rec.packets.size());
  EXPECT_EQ(req, rec.packets[0].bytes);
}

TEST(CutterSetupTest, RefusesWithoutAllocatorOrCallback) {
  CTcpPacketReader reader;
  Recorder rec;
  WNET_EVENT ev{};
  uint8_t byte = 0;
  ev.sockId = 300;
  ev.data = &byte;
  ev.dataLen = 1;
  // The event is well formed, so the refusal comes from the missing Init.
  EXPECT_FALSE(reader.ProcessTcpPacket(&ev, 1));
  EXPECT_FALSE(reader.Init(nullptr, &rec));
  CMemoryAllocator* alloc = new CMemoryAllocator(nullptr, nullptr);
  alloc->NonDelegatingAddRef();
  alloc->Init(128, 0x40000, 2);
  EXPECT_FALSE(reader.Init(alloc, nullptr));
  EXPECT_TRUE(reader.Init(alloc, &rec));
  EXPECT_FALSE(reader.ProcessTcpPacket(nullptr, 1));
  alloc->NonDelegatingRelease();
}

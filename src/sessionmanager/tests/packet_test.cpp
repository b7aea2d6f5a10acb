/*
 * Checks the exact byte layout of session packets, the socket call each kind goes out through, and
 * the error codes the writer returns. PacketTest joins a CMsgWriter to a fake network and a real
 * allocator. Write calls end in one of the fake's send methods, which keep a copy of the bytes,
 * while Make calls return a buffer that the test compares and then releases. PacketReadTest needs
 * no writer and feeds hand-built bytes to the Read functions. The packets share a five-byte head:
 * big-endian total size, big-endian destination session id, then the packet type in the high
 * nibble and the version in the low nibble of byte 4.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "framework/memoryallocator.h"
#include "framework/wtime.h"
#include "sessionmanager/msgwriter.h"
#include "sessionmanager/sessionsecurity.h"
#include "wnetwork/wnetwork.h"

using namespace WNET_NETWORK;

namespace {

using Bytes = std::vector<uint8_t>;

// Records what the writer hands to the socket layer.
class FakeNetwork : public IWNetwork {
 public:
  struct Sent {
    // Tells which send method was called, so a test can tell a forced TCP send from a plain one
    // even when the bytes are the same.
    enum Kind { TCP, FORCED_TCP, UDP } kind;
    uint32_t sock;
    Bytes bytes;
    // Address and port are kept exactly as passed, with no byte swapping; both stay 0 for the two
    // TCP kinds.
    uint32_t ip;
    uint16_t port;
  };
  // In call order. Each entry owns its bytes, so they can still be read after the writer has let
  // go of its buffer.
  std::vector<Sent> sent;
  // Returned by all three send methods. A nonzero value does not stop the packet from being
  // recorded.
  uint32_t result = 0;

  HRESULT QueryInterface(REFIID, void**) override { return E_NOINTERFACE; }
  // There is no real counting: the fixture owns the fake as a plain member, so references must not
  // control its lifetime.
  uint32_t AddRef() override { return 1; }
  uint32_t Release() override { return 1; }
  uint32_t SetProxy(const WNET_PROXY_SETTINGS*) override { return 1; }
  uint32_t TestProxy(const WNET_PROXY_SETTINGS*, const char*, uint16_t) override { return 1; }
  uint32_t AddListen(uint32_t, uint16_t, const WBASE_NOTIFY*) override { return 0; }
  uint32_t RemoveListen(uint32_t) override { return 1; }
  uint32_t ConnectTcpSock(uint32_t, uint16_t, int32_t, const WBASE_NOTIFY*, uint64_t) override { return 0; }
  uint32_t SetTcpSockNotify(uint32_t, const WBASE_NOTIFY*) override { return 1; }
  uint32_t PauseTcpRecv(uint32_t, uint32_t) override { return 1; }
  uint32_t SetTcpSockUserData(uint32_t, uint64_t) override { return 1; }
  uint32_t SendTcp(uint32_t id, const uint8_t* d, uint32_t n) override {
    sent.push_back({Sent::TCP, id, Bytes(d, d + n), 0, 0});
    return result;
  }
  WNET_EVENT* PopTcpEvent(uint32_t, uint32_t) override { return nullptr; }
  uint32_t ReleaseTcpEvent(uint32_t, WNET_EVENT*) override { return 1; }
  uint32_t SetTcpSockOpt(uint32_t, uint32_t, void*, uint32_t*) override { return 1; }
  uint32_t GetTcpSockOpt(uint32_t, uint32_t, void*, uint32_t*) override { return 1; }
  uint32_t CloseTcpSock(uint32_t) override { return 1; }
  uint32_t CreateUdpSock(uint32_t, uint16_t, uint32_t, const WBASE_NOTIFY*, uint64_t) override { return 0; }
  uint32_t SetUdpSockNotify(uint32_t, const WBASE_NOTIFY*) override { return 1; }
  uint32_t SetUdpSockUserData(uint32_t, uint64_t) override { return 1; }
  uint32_t JoinUdpGroup(uint32_t, uint32_t) override { return 1; }
  uint32_t LeaveUdpGroup(uint32_t, uint32_t) override { return 1; }
  uint32_t SendUdp(uint32_t id, const uint8_t* d, uint32_t n, uint32_t ip, uint16_t port) override {
    sent.push_back({Sent::UDP, id, Bytes(d, d + n), ip, port});
    return result;
  }
  WNET_EVENT* PopUdpEvent(uint32_t, uint32_t) override { return nullptr; }
  uint32_t ReleaseUdpEvent(uint32_t, WNET_EVENT*) override { return 1; }
  uint32_t SetUdpSockOpt(uint32_t, uint32_t, void*, uint32_t*) override { return 1; }
  uint32_t GetUdpSockOpt(uint32_t, uint32_t, void*, uint32_t*) override { return 1; }
  uint32_t CloseUdpSock(uint32_t) override { return 1; }
  uint32_t SetUdpPacing(uint32_t, uint32_t) override { return 1; }
  uint32_t Ping(uint32_t, const WBASE_NOTIFY*) override { return 1; }
  uint32_t GetPingResult(uint32_t, int*, int*, int*) override { return 1; }
  uint32_t CancelPing(uint32_t, const WBASE_NOTIFY*) override { return 1; }
  WNET_EVENT* AllocTcpEvent() override { return nullptr; }
  WNET_EVENT* AllocUdpEvent() override { return nullptr; }
  uint32_t GetProxy(WNET_PROXY_SETTINGS*) override { return 1; }
  uint32_t ForceSendTcp(uint32_t id, const uint8_t* d, uint32_t n) override {
    sent.push_back({Sent::FORCED_TCP, id, Bytes(d, d + n), 0, 0});
    return result;
  }
  uint32_t GetLocalAddress(uint32_t*, uint16_t*, const uint32_t*, const uint16_t*) override { return 1; }
  uint32_t GetStatistics(uint32_t*, uint32_t*) override { return 1; }
};

struct PacketTest : ::testing::Test {
  // The allocator is counted by hand: the reference taken here is the one the destructor gives
  // back. EXPECT is used because gtest's ASSERT macros cannot be used in a constructor.
  PacketTest() : alloc(new CMemoryAllocator(nullptr, nullptr)) {
    alloc->NonDelegatingAddRef();
    alloc->Init(128, 0x40000, 2);
    EXPECT_TRUE(writer.Init(&net, alloc));
  }
  ~PacketTest() override {
    // The writer was given the allocator in Init and is itself destroyed only after this body
    // ends, so it has to be cleared before the allocator's reference is released.
    writer.Clear();
    alloc->NonDelegatingRelease();
  }
  // Copies DataLen bytes, not the buffer's full capacity, so comparing the result also checks the
  // packet length.
  static Bytes Of(IWBuffer* b) { return Bytes(b->Buffer(), b->Buffer() + b->DataLen()); }

  FakeNetwork net;
  CMemoryAllocator* alloc;
  CMsgWriter writer;
};

// Builds the address word with the octets in memory order, which is network order on any host. Its
// numeric value therefore depends on the host's byte order.
uint32_t Ip(uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
  const uint8_t o[4] = {a, b, c, d};
  uint32_t v;
  std::memcpy(&v, o, 4);
  return v;
}

}  // namespace

TEST_F(PacketTest, ControlPacketsByteForByte) {
  using K = FakeNetwork::Sent::Kind;
  // Each case holds a call to run later, the bytes it must produce and the send method it must
  // reach. In the two session response bytes 0x20 and 0x1F, the high nibble is the security type
  // and the low nibble the result: type 2 accepted, type 1 refused with 0x0F. The bool argument
  // selects TCP or UDP; over TCP, bye and both heartbeats take the forced path, while responses
  // and data acks take the plain one.
  struct Case {
    const char* name;
    std::function<HRESULT()> write;
    Bytes bytes;
    K kind;
  } cases[] = {
      {"response accepted", [&] { return writer.WriteSessionRep(0x1234, 0xABCD, 0, 2, 0, 300, true, 0, 0); },
       {0x00, 0x0A, 0x12, 0x34, 0x23, 0x20, 0xAB, 0xCD, 0x00, 0x00}, K::TCP},
      {"response refused", [&] { return writer.WriteSessionRep(7, 0, 0x0F, 1, 0, 300, true, 0, 0); },
       {0x00, 0x0A, 0x00, 0x07, 0x23, 0x1F, 0x00, 0x00, 0x00, 0x00}, K::TCP},
      {"response to reconnect", [&] { return writer.WriteSessionRep(0x0102, 0x0304, 0, 0, 0xFEDC, 5, false, 1, 2); },
       {0x00, 0x0A, 0x01, 0x02, 0x23, 0x00, 0x03, 0x04, 0xFE, 0xDC}, K::UDP},
      {"bye", [&] { return writer.WriteBye(0x8001, 3, 300, true, 0, 0); }, {0x00, 0x05, 0x80, 0x01, 0x33}, K::FORCED_TCP},
      {"bye v2 udp", [&] { return writer.WriteBye(9, 2, 5, false, 1, 2); }, {0x00, 0x05, 0x00, 0x09, 0x32}, K::UDP},
      {"heartbeat", [&] { return writer.WriteHeartbeat(0xFFFF, 3, 300, true, 0, 0); },
       {0x00, 0x05, 0xFF, 0xFF, 0x63}, K::FORCED_TCP},
      {"heartbeat ack", [&] { return writer.WriteHeartbeatAck(0x0010, 1, 300, true, 0, 0); },
       {0x00, 0x05, 0x00, 0x10, 0x91}, K::FORCED_TCP},
      {"data ack", [&] { return writer.WriteDataAck(0x4321, 3, 0xBEEF, 300, true, 0, 0); },
       {0x00, 0x08, 0x43, 0x21, 0x53, 0x01, 0xBE, 0xEF}, K::TCP},
      {"probe reply", [&] { return writer.WriteProbeRep(5, 0x01020304, 0xA0B0C0D0, 1, 2); },
       {0x00, 0x0D, 0x00, 0x00, 0x83, 0x01, 0x02, 0x03, 0x04, 0xA0, 0xB0, 0xC0, 0xD0}, K::UDP},
  };
  for (const Case& c : cases) {
    // Emptied for each case, so that entry 0 and the count of one belong to this case's write
    // alone.
    net.sent.clear();
    EXPECT_EQ(S_OK, c.write()) << c.name;
    ASSERT_EQ(1u, net.sent.size()) << c.name;
    EXPECT_EQ(c.bytes, net.sent[0].bytes) << c.name;
    EXPECT_EQ(c.kind, net.sent[0].kind) << c.name;
    SessionPacketHead head;
    // Runs the expected bytes through the readers too, which ties the table to the head format
    // that the reading side accepts.
    ASSERT_TRUE(ReadSessionHead(c.bytes.data(), static_cast<uint32_t>(c.bytes.size()), &head));
    EXPECT_TRUE(IsSessionDatagram(c.bytes.data(), static_cast<uint32_t>(c.bytes.size()))) << c.name;
  }
}

TEST_F(PacketTest, ProbeCarriesAddressWordAndTick) {
  const uint32_t before = WBASELIB::GetTickMs();
  ASSERT_EQ(S_OK, writer.WriteProbe(6, Ip(10, 20, 30, 40), 4321));
  const uint32_t after = WBASELIB::GetTickMs();
  ASSERT_EQ(1u, net.sent.size());
  // A copy, not a reference: the reply written below appends to the same vector, which may move
  // its elements.
  const Bytes b = net.sent[0].bytes;
  ASSERT_EQ(13u, b.size());
  // The fourth octet comes first.
  const Bytes prefix = {0x00, 0x0D, 0x00, 0x00, 0x73, 40, 30, 20, 10};
  EXPECT_EQ(prefix, Bytes(b.begin(), b.begin() + 9));
  EXPECT_EQ(FakeNetwork::Sent::UDP, net.sent[0].kind);
  EXPECT_EQ(Ip(10, 20, 30, 40), net.sent[0].ip);
  EXPECT_EQ(4321, net.sent[0].port);
  const uint32_t tick = ReadBe32(b.data() + 9);
  // Unsigned differences keep the check valid when the tick counter wraps. With before 0xFFFFFFFE,
  // tick 1 and after 3, it compares 3 with 5, where a plain comparison of tick and before would
  // fail.
  EXPECT_LE(tick - before, after - before);

  // The reply echoes bytes 5-12 unchanged.
  uint32_t w1 = 0, w2 = 0;
  ASSERT_TRUE(ReadProbe(b.data(), 13, SESSION_PACKET_PROBE, &w1, &w2));
  ASSERT_EQ(S_OK, writer.WriteProbeRep(6, w1, w2, Ip(127, 0, 0, 1), 999));
  const Bytes& r = net.sent[1].bytes;
  // 0x83 is packet type 8, the probe reply, with version 3; the probe itself carries 0x73.
  EXPECT_EQ(0x83, r[4]);
  EXPECT_EQ(Bytes(b.begin() + 5, b.end()), Bytes(r.begin() + 5, r.end()));
  EXPECT_TRUE(ReadProbe(r.data(), 13, SESSION_PACKET_PROBE_REP, &w1, &w2));
}

TEST_F(PacketTest, SessionRequestAndReconnectRequest) {
  IWBuffer* req = writer.MakeSessionReq(0x0203, 0x0405, 1);
  ASSERT_NE(nullptr, req);
  uint32_t size = 0;
  req->GetSize(&size);
  // The buffer is allocated larger than the 13 bytes in use, so capacity and data length must not
  // be confused.
  EXPECT_GE(size, 266u);
  // Byte 5 packs two values: 0x31 is three security types in the high nibble and session type 1 in
  // the low one. The app id and source session id follow, then one byte per security type, giving
  // 5 + 1 + 2 + 2 + 3 = 13.
  const Bytes expected = {0x00, 0x0D, 0x00, 0x00, 0x13, 0x31, 0x02, 0x03, 0x04, 0x05, 0x00, 0x01, 0x02};
  EXPECT_EQ(expected, Of(req));
  SessionReqPacket parsed;
  ASSERT_EQ(SESSION_REQ_OK, ReadSessionReq(req->Buffer(), req->DataLen(), &parsed));
  EXPECT_EQ(3, parsed.securityCount);
  EXPECT_EQ(1, parsed.sessionType);
  EXPECT_EQ(0x0203, parsed.appId);
  EXPECT_EQ(0x0405, parsed.srcSessionId);
  EXPECT_EQ(2, parsed.securityTypes[2]);
  req->Release();

  IWBuffer* rc = writer.MakeReconnectReq(0x1111, 3, 0x2222, 0x3333, 0, 2, kSessionNoSequence);
  ASSERT_NE(nullptr, rc);
  // Here byte 5 holds the security type, not a count, above the session type: 0x20 is security 2,
  // session type 0. The "no sequence" constant travels as 0xFFFF in the last two bytes.
  const Bytes rcBytes = {0x00, 0x0C, 0x11, 0x11, 0x43, 0x20, 0x22, 0x22, 0x33, 0x33, 0xFF, 0xFF};
  EXPECT_EQ(rcBytes, Of(rc));
  ReconnectReqPacket r;
  ASSERT_TRUE(ReadReconnectReq(rc->Buffer(), rc->DataLen(), &r));
  EXPECT_EQ(2, r.securityType);
  EXPECT_EQ(0, r.sessionType);
  EXPECT_EQ(0x3333, r.srcSessionId);
  EXPECT_EQ(0xFFFF, r.lastRecvSequence);
  rc->Release();
}

TEST_F(PacketTest, DataPackets) {
  const Bytes payload = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17};
  // Reliable session: sequence at offset 5 and kept as the user value.
  IWBuffer* b = writer.MakeSessionData(0x0A0B, 3, 0x1234, nullptr, 0, payload.data(), 3);
  ASSERT_NE(nullptr, b);
  EXPECT_EQ((Bytes{0x00, 0x0A, 0x0A, 0x0B, 0x03, 0x12, 0x34, 1, 2, 3}), Of(b));
  uint64_t user = 0;
  b->GetUserData(&user);
  EXPECT_EQ(0x1234u, user);
  SessionDataPacket d;
  ASSERT_TRUE(ReadSessionData(b->Buffer(), b->DataLen(), 0, &d));
  EXPECT_EQ(0x1234, d.sequence);
  EXPECT_EQ(3u, d.payloadLen);
  b->Release();

  // UDP session, security type 0 object: payload unchanged behind 5 bytes.
  b = writer.MakeSessionData(0x0001, 2, 77, GetSecurityByType(0), 1, payload.data(), 2);
  ASSERT_NE(nullptr, b);
  EXPECT_EQ((Bytes{0x00, 0x07, 0x00, 0x01, 0x02, 1, 2}), Of(b));
  b->Release();

  // XOR keeps the length; the payload decodes back.
  b = writer.MakeSessionData(5, 3, 0, GetSecurityByType(1), 2, payload.data(), 9);
  ASSERT_NE(nullptr, b);
  // 5 head bytes plus 9 payload bytes; session type 2 has no sequence field.
  ASSERT_EQ(14u, b->DataLen());
  EXPECT_EQ(14, ReadBe16(b->Buffer()));
  EXPECT_NE(0, std::memcmp(b->Buffer() + 5, payload.data(), 8));
  Bytes plain(9);
  uint32_t used = 0, produced = 0;
  ASSERT_TRUE(GetSecurityByType(1)->Decrypt(b->Buffer() + 5, 9, &used, plain.data(), 9, &produced));
  EXPECT_EQ(Bytes(payload.begin(), payload.begin() + 9), plain);
  b->Release();

  // AES: 16 bytes give head + 17, 17 give head + 33; the size field agrees.
  for (uint32_t n : {0u, 16u, 17u}) {
    for (uint8_t type : {0, 1}) {
      b = writer.MakeSessionData(5, 3, 9, GetSecurityByType(2), type, payload.data(), n);
      ASSERT_NE(nullptr, b);
      const uint32_t head = type == 0 ? 7 : 5;
      EXPECT_EQ(head + AesCipherLength(n), b->DataLen()) << n;
      EXPECT_EQ(b->DataLen(), ReadBe16(b->Buffer()));
      ASSERT_TRUE(ReadSessionData(b->Buffer(), b->DataLen(), type, &d));
      // Sized by the encrypted length, which is larger than the plain length, so it has room for
      // whatever Decrypt produces. The true length is then read from produced.
      Bytes back(d.payloadLen);
      ASSERT_TRUE(GetSecurityByType(2)->Decrypt(d.payload, d.payloadLen, &used, back.data(),
                                                static_cast<uint32_t>(back.size()), &produced));
      EXPECT_EQ(n, produced);
      EXPECT_EQ(0, std::memcmp(back.data(), payload.data(), n));
      b->Release();
    }
  }
}

TEST_F(PacketTest, DataPacketSizeLimit) {
  // Larger than the 65535 bytes a 16-bit size field can express, so the 69999 case is refused for
  // its size and not for want of data.
  Bytes big(70000, 0x5A);
  // The limits follow from the 16-bit size field. Without encryption the payload may reach 65535 -
  // 5 = 65530, or 65535 - 7 = 65528 for type 0 with its sequence. AES rounds up to 16 and adds one
  // byte: 65520 becomes 65521 and fits behind either head, but 65521 becomes 65537 and does not.
  // The 0xFFFFFFFF case would wrap to 4 if the head were simply added in 32 bits, so it must be
  // refused before the payload is read.
  struct Case {
    uint8_t sessionType;
    uint32_t security;
    uint32_t len;
    bool made;
  } cases[] = {
      {1, 0, 65530, true},  {1, 0, 65531, false}, {0, 0, 65528, true},  {0, 0, 65529, false},
      {2, 1, 65530, true},  {2, 1, 65531, false}, {1, 2, 65520, true},  {1, 2, 65521, false},
      {0, 2, 65520, true},  {0, 2, 65521, false}, {1, 0, 69999, false}, {1, 0, 0xFFFFFFFFu, false},
  };
  for (const Case& c : cases) {
    IWBuffer* b = writer.MakeSessionData(1, 3, 0, GetSecurityByType(c.security), c.sessionType, big.data(), c.len);
    EXPECT_EQ(c.made, b != nullptr) << c.len << " type " << int(c.sessionType) << " sec " << c.security;
    if (b != nullptr) {
      EXPECT_EQ(b->DataLen(), ReadBe16(b->Buffer()));
      b->Release();
    }
  }
}

TEST_F(PacketTest, SendResults) {
  // Maps the network's result to the HRESULT the caller sees. 0, 5 and 8 have their own codes, and
  // 0x8000000A is E_PENDING; the other values tried become E_FAIL.
  struct Case {
    uint32_t network;
    HRESULT expected;
  } cases[] = {{0, S_OK}, {5, E_INVALIDARG}, {8, static_cast<HRESULT>(0x8000000A)}, {1, E_FAIL}, {9, E_FAIL}, {16, E_FAIL}};
  for (const Case& c : cases) {
    net.result = c.network;
    EXPECT_EQ(c.expected, writer.WriteHeartbeat(1, 3, 300, true, 0, 0)) << c.network;
    // Goes out over UDP, so the same mapping is checked on both transports.
    EXPECT_EQ(c.expected, writer.WriteDataAck(1, 3, 0, 4, false, 1, 2)) << c.network;
  }
  net.result = 0;
  // Taken after the loop, whose failed sends were recorded too, so the later comparison shows only
  // whether the next two calls sent anything.
  const size_t before = net.sent.size();
  // Socket id 0 is turned down with E_HANDLE before the network is called, for TCP and UDP alike.
  EXPECT_EQ(static_cast<HRESULT>(0x80070006), writer.WriteBye(1, 3, 0, true, 0, 0));
  EXPECT_EQ(static_cast<HRESULT>(0x80070006), writer.WriteProbe(0, 1, 2));
  EXPECT_EQ(before, net.sent.size());

  IWBuffer* req = writer.MakeSessionReq(1, 2, 0);
  ASSERT_NE(nullptr, req);
  // Sending leaves the caller's reference in place: req is used again below and released at the
  // end of the test.
  EXPECT_EQ(S_OK, writer.SendBuffer(req, 300, true, 0, 0));
  EXPECT_EQ(FakeNetwork::Sent::TCP, net.sent.back().kind);
  EXPECT_EQ(13u, net.sent.back().bytes.size());

  CMsgWriter bare;
  // Init needs both pointers. After either failure the writer stays unusable: sends return
  // E_POINTER and Make calls return null.
  EXPECT_FALSE(bare.Init(nullptr, alloc));
  EXPECT_FALSE(bare.Init(&net, nullptr));
  EXPECT_EQ(E_POINTER, bare.WriteBye(1, 3, 300, true, 0, 0));
  EXPECT_EQ(E_POINTER, bare.SendBuffer(req, 300, true, 0, 0));
  EXPECT_EQ(nullptr, bare.MakeSessionReq(1, 2, 0));
  EXPECT_EQ(nullptr, bare.MakeSessionData(1, 3, 0, nullptr, 1, req->Buffer(), 4));
  req->Release();
}

TEST(PacketReadTest, SessionRequestChecks) {
  // A request must be exactly 10 bytes plus one per security type, and the size field must agree.
  // With 0xF1 the count is 15, so 25 bytes would be needed where 13 are given. The "extra byte"
  // case has a matching size field of 14 and still fails, because a count of 3 calls for 13. Fewer
  // than 10 bytes is reported as too small, a different result from a wrong size.
  struct Case {
    const char* name;
    Bytes bytes;
    SessionReqCheck check;
  } cases[] = {
      {"written form", {0, 13, 0, 0, 0x13, 0x31, 0, 1, 0, 2, 0, 1, 2}, SESSION_REQ_OK},
      {"no types", {0, 10, 0, 0, 0x13, 0x01, 0, 1, 0, 2}, SESSION_REQ_OK},
      {"nine bytes", {0, 9, 0, 0, 0x13, 0x01, 0, 1, 0}, SESSION_REQ_TOO_SMALL},
      {"head only", {0, 5, 0, 0, 0x13}, SESSION_REQ_TOO_SMALL},
      {"count beyond the bytes", {0, 13, 0, 0, 0x13, 0xF1, 0, 1, 0, 2, 0, 1, 2}, SESSION_REQ_BAD_SIZE},
      {"extra byte", {0, 14, 0, 0, 0x13, 0x31, 0, 1, 0, 2, 0, 1, 2, 9}, SESSION_REQ_BAD_SIZE},
      {"size field lies", {0, 200, 0, 0, 0x13, 0x31, 0, 1, 0, 2, 0, 1, 2}, SESSION_REQ_BAD_SIZE},
      {"not a request", {0, 13, 0, 0, 0x23, 0x31, 0, 1, 0, 2, 0, 1, 2}, SESSION_REQ_BAD_TYPE},
  };
  for (const Case& c : cases) {
    SessionReqPacket p;
    EXPECT_EQ(c.check, ReadSessionReq(c.bytes.data(), static_cast<uint32_t>(c.bytes.size()), &p)) << c.name;
  }
  SessionReqPacket p;
  // A null pointer is reported as too small even though the length given would be enough.
  EXPECT_EQ(SESSION_REQ_TOO_SMALL, ReadSessionReq(nullptr, 13, &p));
}

TEST(PacketReadTest, OtherPacketChecks) {
  const Bytes rep = {0x00, 0x0A, 0x12, 0x34, 0x23, 0x20, 0xAB, 0xCD, 0x00, 0x05};
  SessionRepPacket r;
  ASSERT_TRUE(ReadSessionRep(rep.data(), 10, &r));
  EXPECT_EQ(0x1234, r.head.dstSessionId);
  EXPECT_EQ(3, r.head.version);
  EXPECT_EQ(2, r.securityType);
  EXPECT_EQ(0, r.result);
  EXPECT_EQ(0xABCD, r.responderSessionId);
  EXPECT_EQ(5, r.sequence);
  EXPECT_FALSE(ReadSessionRep(rep.data(), 9, &r));
  Bytes longer = rep;
  // The size field still says 10 while 11 bytes are passed; the wrongSize case below is the
  // reverse, with a size field of 11 and only 10 bytes.
  longer.push_back(0);
  EXPECT_FALSE(ReadSessionRep(longer.data(), 11, &r));
  Bytes wrongType = rep;
  wrongType[4] = 0x13;
  EXPECT_FALSE(ReadSessionRep(wrongType.data(), 10, &r));
  Bytes wrongSize = rep;
  wrongSize[1] = 11;
  EXPECT_FALSE(ReadSessionRep(wrongSize.data(), 10, &r));

  const Bytes rc = {0x00, 0x0C, 0x11, 0x11, 0x43, 0x21, 0x22, 0x22, 0x33, 0x33, 0x00, 0x07};
  ReconnectReqPacket rr;
  EXPECT_TRUE(ReadReconnectReq(rc.data(), 12, &rr));
  EXPECT_FALSE(ReadReconnectReq(rc.data(), 11, &rr));
  Bytes rcType = rc;
  rcType[4] = 0x53;
  EXPECT_FALSE(ReadReconnectReq(rcType.data(), 12, &rr));

  // A data ack is exactly 8 bytes with a 1 in byte 5, so 0 and 2 there are both refused. The
  // 9-byte and 7-byte cases carry matching size fields and fail on length alone, while the next
  // one claims 9 but has 8. The last case has packet type 6 instead of 5.
  struct AckCase {
    Bytes bytes;
    bool ok;
  } acks[] = {
      {{0, 8, 0, 1, 0x53, 1, 0x12, 0x34}, true},
      {{0, 8, 0, 1, 0x53, 0, 0x12, 0x34}, false},
      {{0, 8, 0, 1, 0x53, 2, 0x12, 0x34}, false},
      {{0, 9, 0, 1, 0x53, 1, 0x12, 0x34, 0}, false},
      {{0, 7, 0, 1, 0x53, 1, 0x12}, false},
      {{0, 9, 0, 1, 0x53, 1, 0x12, 0x34}, false},
      {{0, 8, 0, 1, 0x63, 1, 0x12, 0x34}, false},
  };
  for (const AckCase& c : acks) {
    uint16_t seq = 0;
    EXPECT_EQ(c.ok, ReadDataAck(c.bytes.data(), static_cast<uint32_t>(c.bytes.size()), &seq));
    if (c.ok) {
      EXPECT_EQ(0x1234, seq);
    }
  }

  Bytes probe = {0, 13, 0, 0, 0x73, 1, 2, 3, 4, 5, 6, 7, 8};
  uint32_t w1, w2;
  EXPECT_TRUE(ReadProbe(probe.data(), 13, SESSION_PACKET_PROBE, &w1, &w2));
  EXPECT_EQ(0x01020304u, w1);
  EXPECT_EQ(0x05060708u, w2);
  EXPECT_FALSE(ReadProbe(probe.data(), 12, SESSION_PACKET_PROBE, &w1, &w2));
  EXPECT_FALSE(ReadProbe(probe.data(), 13, SESSION_PACKET_PROBE_REP, &w1, &w2));
  probe.push_back(0);
  // The size field is raised along with the length, so the packet agrees with itself and is
  // refused only because a probe must be exactly 13 bytes.
  probe[1] = 14;
  EXPECT_FALSE(ReadProbe(probe.data(), 14, SESSION_PACKET_PROBE, &w1, &w2));
}

TEST(PacketReadTest, DataHeadsAndDatagrams) {
  SessionDataPacket d;
  // The low nibble of byte 4 is the version, and a high nibble of 0 marks session data.
  const Bytes headOnly = {0, 5, 0, 9, 0x03};
  // Sessions of type 1 and 2: an empty payload; type 0: shorter than its head.
  ASSERT_TRUE(ReadSessionData(headOnly.data(), 5, 1, &d));
  EXPECT_EQ(0u, d.payloadLen);
  EXPECT_TRUE(ReadSessionData(headOnly.data(), 5, 2, &d));
  // The same bytes are valid or not depending on the session type passed in, since the packet does
  // not carry it. Type 0 needs 7 bytes for head and sequence, so 5 and 6 fail and 7 gives an empty
  // payload.
  EXPECT_FALSE(ReadSessionData(headOnly.data(), 5, 0, &d));
  const Bytes six = {0, 6, 0, 9, 0x03, 0x01};
  EXPECT_FALSE(ReadSessionData(six.data(), 6, 0, &d));
  const Bytes seven = {0, 7, 0, 9, 0x03, 0x01, 0x02};
  ASSERT_TRUE(ReadSessionData(seven.data(), 7, 0, &d));
  EXPECT_EQ(0x0102, d.sequence);
  EXPECT_EQ(0u, d.payloadLen);
  const Bytes notData = {0, 5, 0, 9, 0x33};
  EXPECT_FALSE(ReadSessionData(notData.data(), 5, 1, &d));
  EXPECT_FALSE(ReadSessionData(headOnly.data(), 4, 1, &d));

  EXPECT_TRUE(IsSessionDatagram(headOnly.data(), 5));
  EXPECT_FALSE(IsSessionDatagram(headOnly.data(), 4));
  // Only 5 of the 6 bytes are passed, so the size field of 6 disagrees with the length received. A
  // datagram must hold exactly one whole packet.
  EXPECT_FALSE(IsSessionDatagram(six.data(), 5));
  EXPECT_FALSE(IsSessionDatagram(nullptr, 5));
  SessionPacketHead h;
  // Four bytes cover the size and session id but not the type and version byte, so no head can be
  // read.
  EXPECT_FALSE(ReadSessionHead(headOnly.data(), 4, &h));
}

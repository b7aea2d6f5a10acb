/*
 * Drives CVncMPMsgProcessor from both ends with test doubles: packets it sends land in a Writer,
 * and messages fed to ProcessMsg come out as calls and frames in a Reader. The send tests cut data
 * into sub-packets, script the writer's answers and watch the queue and the frame number; the
 * receive tests check message lengths and the joining of sub-packets. The fixture points the
 * module's global log handle at a capturing log, because some drops show only as a log line.
 * AllocRecvBuffer, reached through Ready, has to succeed before data is sent or received.
 */
#include "wvncmp/vncmpmsgprocessor.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "framework/memoryallocator.h"
#include "testing/capturinglog.h"
#include "wvncmp/vncmplog.h"

namespace {

using Bytes = std::vector<uint8_t>;
using vncmp::CVncMPMsgProcessor;

// The writer's answer for a full send buffer. The processor queues the sub-packet on this value,
// while another failure such as 0x80004005 makes it drop the rest of the frame.
constexpr HRESULT kFull = static_cast<HRESULT>(0x8000000A);

// Records what the processor hands on.
struct Reader : vncmp::IVncMPMsgReader {
  // Control messages are stored as text, so one string comparison covers the handler chosen, the
  // argument order and the values.
  std::vector<std::string> calls;
  std::vector<Bytes> frames;
  // Kept for address comparison only, to tell a frame handed on inside the packet from one joined
  // in the receive buffer. The bytes to compare are the copies in frames.
  std::vector<const uint8_t*> framePointers;
  // Returned by every handler. A test sets it to a nonzero value to see that ProcessMsg passes the
  // handler's result through.
  HRESULT result = 0;

  // Prints the 16 bytes in memory order, not in the usual GUID text form, so the result can be
  // compared with the bytes on the wire.
  static std::string Id(const GUID& g) {
    std::string s;
    const auto* b = reinterpret_cast<const uint8_t*>(&g);
    // Room for two hex digits and the terminator; a uint8_t never prints longer with this format.
    char t[4];
    for (int i = 0; i < 16; ++i) {
      std::snprintf(t, sizeof(t), "%02x", b[i]);
      s += t;
    }
    return s;
  }
  // Integers are written in decimal, so the wire bytes 34 12 for v4 appear as 4660. The expected
  // strings in the control message test depend on this text and its order.
  HRESULT OnMsg1310(const GUID& id, uint32_t v22, uint16_t v4, uint8_t v2) override {
    calls.push_back("1310 " + Id(id) + " " + std::to_string(v22) + " " + std::to_string(v4) + " " +
                    std::to_string(v2));
    return result;
  }
  HRESULT OnMsg1301(const GUID& id, uint32_t v20) override {
    calls.push_back("1301 " + Id(id) + " " + std::to_string(v20));
    return result;
  }
  HRESULT OnLoginResult(const GUID& id, uint32_t local, uint32_t remote, uint16_t r) override {
    calls.push_back("login " + Id(id) + " " + std::to_string(local) + " " + std::to_string(remote) + " " +
                    std::to_string(r));
    return result;
  }
  HRESULT OnShareStopped(const GUID& id, uint32_t local, uint32_t remote) override {
    calls.push_back("stop " + Id(id) + " " + std::to_string(local) + " " + std::to_string(remote));
    return result;
  }
  HRESULT OnVncData(const uint8_t* data, uint32_t length) override {
    // The bytes are copied during the call, since the pointer may lead into the caller's packet or
    // into a buffer that the next frame reuses.
    frames.emplace_back(data, data + length);
    framePointers.push_back(data);
    return result;
  }
  HRESULT OnMsg1305(uint16_t a, uint16_t b, uint16_t c, uint16_t d) override {
    calls.push_back("1305 " + std::to_string(a) + " " + std::to_string(b) + " " + std::to_string(c) + " " +
                    std::to_string(d));
    return result;
  }
};

// Records every packet written; answers from a script (0 once it runs out).
struct Writer : vncmp::IVncMPMsgWriter {
  std::vector<Bytes> packets;  // accepted packets, in order
  std::vector<HRESULT> script;
  // Counts refused attempts too, and is the index of the next script entry. Pushing one answer
  // onto a script that is used up therefore sets the result of the very next call.
  size_t calls = 0;
  HRESULT SendVncData(const uint8_t* data, uint32_t length) override {
    const HRESULT r = calls < script.size() ? script[calls] : 0;
    ++calls;
    // A refused packet is left out, so a packet that is refused, queued and sent later appears
    // once, at the place where it was accepted.
    if (r == 0) packets.emplace_back(data, data + length);
    return r;
  }
};

// An allocator that can be told to fail from the n-th allocation on.
struct Allocator : IMemoryAllocator {
  // Does the real allocations. It is held by one reference, taken in the constructor before Init
  // and given back in the destructor.
  CMemoryAllocator* real;
  // A negative value means no forced failure; 0 fails every allocation from now on.
  int failFrom = -1;
  int count = 0;
  Allocator() : real(new CMemoryAllocator(nullptr, nullptr)) {
    real->NonDelegatingAddRef();
    real->Init(128, 0x21C0000, 2);
  }
  ~Allocator() { real->NonDelegatingRelease(); }
  HRESULT Alloc(uint32_t size, IWBuffer** out) override {
    // The count advances only while failFrom is 0 or more, because the first condition stops the
    // evaluation. With failFrom = 2, two allocations pass and the third gets the out-of-memory
    // result.
    if (failFrom >= 0 && count++ >= failFrom) return static_cast<HRESULT>(0x8007000E);
    return real->Alloc(size, out);
  }
  HRESULT QueryInterface(REFIID, void**) override { return static_cast<HRESULT>(0x80004002); }
  // The fixture owns this object as a plain member, so references are not counted and Release
  // deletes nothing.
  uint32_t AddRef() override { return 1; }
  uint32_t Release() override { return 1; }
};

// Repeatable pseudo-random bytes: the same n and seed give the same data, so expected frames can
// be rebuilt instead of stored. Unsigned arithmetic wraps by definition, which the generator
// relies on.
Bytes Pattern(uint32_t n, uint32_t seed = 1) {
  Bytes b(n);
  uint32_t x = seed * 2654435761u + 1;
  for (uint32_t i = 0; i < n; ++i) {
    x = x * 1103515245u + 12345u;
    // Takes bits 16 to 23, as the low bits of such a generator repeat after short periods.
    b[i] = static_cast<uint8_t>(x >> 16);
  }
  return b;
}

// Builds a data message by hand: type 0x1304 and the frame number in little-endian order, then
// count and index, then the data. For example seq 0x1234, count 1, index 0 and data 07 give 04 13
// 34 12 01 00 07.
Bytes SubPacket(uint16_t seq, uint8_t count, uint8_t index, const Bytes& data) {
  Bytes p = {0x04, 0x13, static_cast<uint8_t>(seq & 0xFF), static_cast<uint8_t>(seq >> 8), count, index};
  p.insert(p.end(), data.begin(), data.end());
  return p;
}

// Members are destroyed in reverse order, so alloc, declared first, outlives proc and the buffers
// proc took from it. The reader and writer outlive proc as well.
struct VncMPMsgProcessorTest : ::testing::Test {
  Allocator alloc;
  Reader reader;
  Writer writer;
  CVncMPMsgProcessor proc;
  testing_support::CapturingLog log;
  ModuleLogHandle saved;

  VncMPMsgProcessorTest() {
    // The handle is global to the module, so the old one is kept and put back; otherwise it would
    // refer to a log that is gone after the test.
    saved = vncmp::g_vncmpLog;
    vncmp::g_vncmpLog = ModuleLogHandle(&log, 1);
  }
  ~VncMPMsgProcessorTest() override {
    // Runs while the allocator and the capturing log still exist. Reset must also cope with a
    // processor that was never set up, as ReassemblyCases leaves proc unused, and with a second
    // call, as in ResetStartsOver.
    proc.Reset();
    vncmp::g_vncmpLog = saved;
  }
  // Returns void because the ASSERT macros need that. The default capacity is 4 MiB.
  void Ready(uint32_t capacity = 4194304) { ASSERT_TRUE(proc.AllocRecvBuffer(&alloc, &reader, &writer, capacity)); }
};

// The fields are chosen so that on a little-endian machine the memory bytes run 01, 02 up to 10
// (hex), which makes a swapped field visible at once.
const GUID kShare = {0x04030201, 0x0605, 0x0807, {0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10}};

// ---- sending ---------------------------------------------------------------

TEST_F(VncMPMsgProcessorTest, WritesAreCutIntoNumberedSubPackets) {
  // A sub-packet carries at most 64512 data bytes, so 3 * 64512 + 5 bytes become four sub-packets,
  // the last with 5 bytes. The same processor serves all cases, so the frame numbers run on from 0
  // to 4.
  Ready();
  struct Case {
    uint32_t length;
    std::vector<uint32_t> pieces;  // data bytes per sub-packet
  } cases[] = {
      {1, {1}},
      {64512, {64512}},
      {64513, {64512, 1}},
      {3 * 64512 + 5, {64512, 64512, 64512, 5}},
      {0, {}},
  };
  uint16_t seq = 0;
  for (const Case& c : cases) {
    writer.packets.clear();
    const Bytes data = Pattern(c.length, c.length);
    proc.SendVncData(data.data(), c.length);
    ASSERT_EQ(c.pieces.size(), writer.packets.size()) << c.length;
    uint32_t offset = 0;
    for (size_t i = 0; i < c.pieces.size(); ++i) {
      const Bytes& p = writer.packets[i];
      ASSERT_EQ(6 + c.pieces[i], p.size()) << c.length << " piece " << i;
      // The high byte of the number can be a plain 0 because only five frames are sent here. The
      // count repeats in each sub-packet, while the index starts at 0.
      const Bytes header = {0x04, 0x13, static_cast<uint8_t>(seq), 0, static_cast<uint8_t>(c.pieces.size()),
                            static_cast<uint8_t>(i)};
      EXPECT_EQ(header, Bytes(p.begin(), p.begin() + 6)) << c.length << " piece " << i;
      EXPECT_TRUE(std::equal(p.begin() + 6, p.end(), data.begin() + offset)) << c.length << " piece " << i;
      // Moves on by data bytes only; the 6 header bytes are not part of the source data.
      offset += c.pieces[i];
    }
    ++seq;  // also a zero-length write takes a number
    EXPECT_EQ(seq, proc.FrameSequence()) << c.length;
  }
}

TEST_F(VncMPMsgProcessorTest, LargestWriteIsSentAndOneByteMoreRefused) {
  Ready();
  // 16450560 is 255 * 64512. A write of exactly that size is already refused, so the limit lies
  // one byte below 255 full sub-packets, and the count still fits its single byte.
  Bytes big(16450560);
  proc.SendVncData(big.data(), 16450560);
  EXPECT_TRUE(writer.packets.empty());
  // A refused write takes no frame number, unlike a write of length 0.
  EXPECT_EQ(0, proc.FrameSequence());
  EXPECT_EQ(1, log.Count("Write data too big."));

  proc.SendVncData(big.data(), 16450559);
  ASSERT_EQ(255u, writer.packets.size());
  EXPECT_EQ(255, writer.packets[254][4]);
  EXPECT_EQ(254, writer.packets[254][5]);
  // 16450559 - 254 * 64512 leaves 64511 bytes for the last sub-packet.
  EXPECT_EQ(6u + 64511u, writer.packets[254].size());
  EXPECT_EQ(1, proc.FrameSequence());
}

TEST_F(VncMPMsgProcessorTest, FrameSequenceWrapsAndIsLittleEndian) {
  Ready();
  const uint8_t byte = 7;
  // Empty writes send no packet but take a number, which is a cheap way to bring the counter to
  // 0x1234.
  for (int i = 0; i < 0x1234; ++i) proc.SendVncData(&byte, 0);
  proc.SendVncData(&byte, 1);
  ASSERT_EQ(1u, writer.packets.size());
  EXPECT_EQ((Bytes{0x04, 0x13, 0x34, 0x12, 1, 0, 7}), writer.packets[0]);
  // The write with data used 0x1234, so the loop goes on from 0x1235. Together that makes 65536
  // writes, and the 16-bit counter is back at 0.
  for (int i = 0x1235; i < 65536; ++i) proc.SendVncData(&byte, 0);
  EXPECT_EQ(0, proc.FrameSequence());
}

TEST_F(VncMPMsgProcessorTest, LoginAndStopMessagesMatchTheirLayout) {
  Ready();
  // Each number has four different bytes, so the expected layout shows both the position of an
  // argument and its little-endian order. A login is 32 bytes: 4 of header, 16 of id and three
  // 4-byte values.
  proc.SendLogin(kShare, 0x11223344, 0x55667788, 0x99AABBCC);
  proc.SendStop(kShare, 0x01020304, 0xA0B0C0D0);
  ASSERT_EQ(2u, writer.packets.size());
  const Bytes login = {0x02, 0x13, 0x01, 0x00,                                      // type, version 1
                       0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,              // share id
                       0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10,              //
                       0x44, 0x33, 0x22, 0x11, 0x88, 0x77, 0x66, 0x55, 0xCC, 0xBB, 0xAA, 0x99};
  const Bytes stop = {0x03, 0x13, 0x00, 0x00,                                       //
                      0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08,               //
                      0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10,               //
                      0x04, 0x03, 0x02, 0x01, 0xD0, 0xC0, 0xB0, 0xA0};
  EXPECT_EQ(login, writer.packets[0]);
  EXPECT_EQ(stop, writer.packets[1]);
  // Control messages never wait in the send queue.
  writer.script = {0, 0, kFull};
  // The two messages above used script entries 0 and 1, so this login meets the full buffer. It is
  // not kept for a later flush.
  proc.SendLogin(kShare, 1, 2, 3);
  EXPECT_EQ(0u, proc.QueuedPackets());
}

TEST_F(VncMPMsgProcessorTest, FullSendBufferQueuesUntilFlushedInOrder) {
  Ready();
  // Frame 0: two sub-packets, the second meets a full send buffer.
  writer.script = {0, kFull};
  const Bytes a = Pattern(64513, 1);
  proc.SendVncData(a.data(), 64513);
  ASSERT_EQ(1u, writer.packets.size());
  EXPECT_EQ(1u, proc.QueuedPackets());
  // Queued bytes include the header: 6 + 1 for the single byte left of the 64513.
  EXPECT_EQ(7u, proc.QueuedBytes());
  // Frame 1 queues behind it without trying the writer.
  const size_t callsBefore = writer.calls;
  const Bytes b = Pattern(10, 2);
  proc.SendVncData(b.data(), 10);
  // Trying the writer here could let frame 1 overtake the waiting end of frame 0, and the receiver
  // would then drop frame 0.
  EXPECT_EQ(callsBefore, writer.calls);
  EXPECT_EQ(2u, proc.QueuedPackets());
  EXPECT_EQ(7u + 16u, proc.QueuedBytes());

  // The first flush meets a full buffer again: nothing leaves the queue.
  writer.script.push_back(kFull);
  // A flush tries the head of the queue and stops at the first full answer, leaving the packet
  // where it is.
  proc.FlushQueue();
  EXPECT_EQ(2u, proc.QueuedPackets());
  // Session event "send space again": all goes, in order.
  proc.FlushQueue();
  EXPECT_EQ(0u, proc.QueuedPackets());
  EXPECT_EQ(0u, proc.QueuedBytes());
  ASSERT_EQ(3u, writer.packets.size());
  // The refused sub-packet keeps the number, count and index it was given when it was cut, so only
  // its sending is delayed.
  EXPECT_EQ(SubPacket(0, 2, 1, Bytes(a.end() - 1, a.end())), writer.packets[1]);
  EXPECT_EQ(SubPacket(1, 1, 0, b), writer.packets[2]);
  // With the queue empty, writes go straight out again.
  proc.SendVncData(b.data(), 10);
  EXPECT_EQ(4u, writer.packets.size());
  EXPECT_EQ(SubPacket(2, 1, 0, b), writer.packets[3]);

  // And what was sent reassembles on the other side.
  Reader far;
  Writer farWriter;
  CVncMPMsgProcessor other;
  ASSERT_TRUE(other.AllocRecvBuffer(&alloc, &far, &farWriter, 1 << 20));
  // Three frames come from four packets, as frame 0 takes two. A packet lost, doubled or reordered
  // by the queue would show up here as a missing or different frame.
  for (const Bytes& p : writer.packets) other.ProcessMsg(p.data(), static_cast<uint32_t>(p.size()));
  ASSERT_EQ(3u, far.frames.size());
  EXPECT_EQ(a, far.frames[0]);
  EXPECT_EQ(b, far.frames[1]);
  EXPECT_EQ(b, far.frames[2]);
}

TEST_F(VncMPMsgProcessorTest, SendFailuresDropTheRestOfTheFrame) {
  Ready();
  // A failure other than a full buffer: the rest of the frame is dropped,
  // nothing is queued, the next frame has the next number.
  writer.script = {static_cast<HRESULT>(0x80004005)};
  const Bytes a = Pattern(64513);
  proc.SendVncData(a.data(), 64513);
  // One call for a frame of two sub-packets: the second is not tried after the failure, because a
  // frame with a gap is of no use to the receiver.
  EXPECT_EQ(1u, writer.calls);
  EXPECT_EQ(0u, proc.QueuedPackets());
  EXPECT_EQ(1, proc.FrameSequence());

  // No buffer for the queue: the rest of the frame is dropped, with a log line.
  writer.script.push_back(kFull);
  // Set after Ready, so the receive buffer already exists and the next allocation is the one for
  // the queue.
  alloc.failFrom = 0;
  alloc.count = 0;
  proc.SendVncData(a.data(), 64513);
  EXPECT_EQ(0u, proc.QueuedPackets());
  EXPECT_EQ(2u, writer.calls);
  // The size is that of a whole first sub-packet, 6 + 64512.
  EXPECT_EQ(1, log.Count("Alloc 64518 bytes from global memory allocator failed!"));
  EXPECT_EQ(2, proc.FrameSequence());
}

TEST_F(VncMPMsgProcessorTest, ReceiveBufferSetUp) {
  // The allocator, the reader, the writer and a nonzero capacity are all required; each call
  // leaves out one of them.
  EXPECT_FALSE(proc.AllocRecvBuffer(nullptr, &reader, &writer, 10));
  EXPECT_FALSE(proc.AllocRecvBuffer(&alloc, nullptr, &writer, 10));
  EXPECT_FALSE(proc.AllocRecvBuffer(&alloc, &reader, nullptr, 10));
  EXPECT_FALSE(proc.AllocRecvBuffer(&alloc, &reader, &writer, 0));
  alloc.failFrom = 0;
  EXPECT_FALSE(proc.AllocRecvBuffer(&alloc, &reader, &writer, 4194304));
  EXPECT_EQ(1, log.Count("Alloc 4194304 bytes recv buff from global memory allocator failed!"));
  EXPECT_EQ(1, log.Count("CVncMPMsgProcessor::AllocRecvBuffer failed dwRecvBufferSize: 4194304."));
  alloc.failFrom = -1;
  // A failed attempt leaves nothing behind that blocks a later one.
  EXPECT_TRUE(proc.AllocRecvBuffer(&alloc, &reader, &writer, 4194304));
  // A second call keeps the buffer it has.
  alloc.failFrom = 0;
  alloc.count = 0;
  EXPECT_TRUE(proc.AllocRecvBuffer(&alloc, &reader, &writer, 4194304));
}

// ---- receiving: control messages ---------------------------------------------

TEST_F(VncMPMsgProcessorTest, ControlMessagesGoToTheReaderOnlyAtTheirLength) {
  Ready();
  const Bytes id = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09, 0x0A, 0x0B, 0x0C, 0x0D, 0x0E, 0x0F, 0x10};
  const std::string idText = "0102030405060708090a0b0c0d0e0f10";
  // Joins byte pieces so that header, id and values stay readable as separate parts in the table.
  auto cat = [](std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const Bytes& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
  };
  // The EE bytes sit where a message has bytes that are not reported, so they must not turn up in
  // the text. In the 1301 case the last four bytes 78 56 34 12 read as 0x12345678, which is
  // 305419896.
  struct Case {
    Bytes msg;
    std::string call;
  } cases[] = {
      {cat({{0x01, 0x13, 0xEE, 0xEE}, id, {0x78, 0x56, 0x34, 0x12}}), "1301 " + idText + " 305419896"},
      {cat({{0x03, 0x13, 0x00, 0x00}, id, {0x01, 0x00, 0x00, 0x00, 0x02, 0x01, 0x00, 0x00}}),
       "stop " + idText + " 1 258"},
      {{0x05, 0x13, 0xEE, 0xEE, 0x01, 0x00, 0x02, 0x01, 0xFF, 0xFF, 0x00, 0x80}, "1305 1 258 65535 32768"},
      {cat({{0x10, 0x13, 0x7F, 0xEE, 0x34, 0x12}, id, {0x04, 0x03, 0x02, 0x01}}),
       "1310 " + idText + " 16909060 4660 127"},
      {cat({{0x12, 0x13, 0xEE, 0xEE, 0x03, 0x00}, id, {0x0A, 0x00, 0x00, 0x00, 0x0B, 0x00, 0x00, 0x80}}),
       "login " + idText + " 10 2147483659 3"},
      {cat({{0x12, 0x13, 0xEE, 0xEE, 0x00, 0x00}, id, {0x0A, 0x00, 0x00, 0x00, 0x0B, 0x00, 0x00, 0x00}}),
       "login " + idText + " 10 11 0"},
  };
  for (const Case& c : cases) {
    reader.calls.clear();
    // Nonzero, so that the 0 returned for an ignored message cannot be mistaken for the reader's
    // answer.
    reader.result = 0x5A;
    EXPECT_EQ(0x5A, proc.ProcessMsg(c.msg.data(), static_cast<uint32_t>(c.msg.size())));
    ASSERT_EQ(1u, reader.calls.size()) << c.call;
    EXPECT_EQ(c.call, reader.calls[0]);
    // One byte short or one too many: ignored.
    reader.calls.clear();
    EXPECT_EQ(0, proc.ProcessMsg(c.msg.data(), static_cast<uint32_t>(c.msg.size() - 1))) << c.call;
    Bytes longer = c.msg;
    longer.push_back(0);
    EXPECT_EQ(0, proc.ProcessMsg(longer.data(), static_cast<uint32_t>(longer.size()))) << c.call;
    EXPECT_TRUE(reader.calls.empty()) << c.call;
  }
  // A login message, other types and short messages are ignored.
  reader.calls.clear();
  // Has the full 32 bytes that SendLogin writes, so the type alone is the reason to ignore it:
  // this side sends logins and receives login results.
  const Bytes login = cat({{0x02, 0x13, 0x01, 0x00}, id, Bytes(12, 0)});
  // 12 bytes is the valid length of a 1305 message, so again only the type differs.
  const Bytes unknown = {0x06, 0x13, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
  const Bytes shortSub = {0x04, 0x13};
  EXPECT_EQ(0, proc.ProcessMsg(login.data(), 32));
  EXPECT_EQ(0, proc.ProcessMsg(unknown.data(), 12));
  EXPECT_EQ(0, proc.ProcessMsg(shortSub.data(), 2));
  EXPECT_EQ(0, proc.ProcessMsg(nullptr, 30));
  EXPECT_TRUE(reader.calls.empty());
  EXPECT_TRUE(reader.frames.empty());
}

TEST_F(VncMPMsgProcessorTest, SubPacketMessageLengthBounds) {
  Ready();
  // 6 bytes (no data) and 64,519 bytes are no sub-packets; 7 and 64,518 are.
  const Bytes empty = SubPacket(1, 1, 0, {});
  EXPECT_EQ(0, proc.ProcessMsg(empty.data(), 6));
  // Uses the same frame number as the accepted packet below. Had this one been taken as frame 1,
  // the later one would count as a repeat and would not be handed on.
  const Bytes tooLong = SubPacket(1, 1, 0, Pattern(64513));
  proc.ProcessMsg(tooLong.data(), static_cast<uint32_t>(tooLong.size()));
  EXPECT_TRUE(reader.frames.empty());
  const Bytes one = SubPacket(1, 1, 0, {0x42});
  proc.ProcessMsg(one.data(), 7);
  const Bytes full = SubPacket(2, 1, 0, Pattern(64512));
  proc.ProcessMsg(full.data(), static_cast<uint32_t>(full.size()));
  ASSERT_EQ(2u, reader.frames.size());
  EXPECT_EQ(Bytes{0x42}, reader.frames[0]);
  EXPECT_EQ(64512u, reader.frames[1].size());
}

TEST_F(VncMPMsgProcessorTest, SinglePacketFrameIsHandedOnInPlace) {
  Ready();
  const Bytes p = SubPacket(1, 1, 0, Pattern(300));
  reader.result = 9;
  EXPECT_EQ(9, proc.ProcessMsg(p.data(), static_cast<uint32_t>(p.size())));
  ASSERT_EQ(1u, reader.framePointers.size());
  // The data begins right after the 6 header bytes, and equal addresses show that a frame of one
  // sub-packet is not copied. The reader must therefore be done with the bytes before the caller
  // reuses the packet.
  EXPECT_EQ(p.data() + 6, reader.framePointers[0]);
  // A multi-packet frame comes from the receive buffer instead.
  const Bytes a = SubPacket(2, 2, 0, Pattern(5));
  const Bytes b = SubPacket(2, 2, 1, Pattern(5));
  proc.ProcessMsg(a.data(), 11);
  proc.ProcessMsg(b.data(), 11);
  ASSERT_EQ(2u, reader.framePointers.size());
  EXPECT_NE(a.data() + 6, reader.framePointers[1]);
  EXPECT_NE(b.data() + 6, reader.framePointers[1]);
}

// ---- receiving: reassembly -----------------------------------------------

struct Sub {
  uint16_t seq;
  uint8_t count;
  uint8_t index;
  uint32_t length;  // data bytes (a pattern of seq, index)
};

// The seed differs for each pair of seq and index, so swapped or foreign pieces change the joined
// bytes. A repeat of the same pair with the same length gives the same bytes, as a sender starting
// over would.
Bytes SubData(const Sub& s) { return Pattern(s.length, s.seq * 256u + s.index + 7u); }

// The frame that the listed sub-packets make, joined in order.
Bytes Joined(std::initializer_list<Sub> subs) {
  Bytes out;
  for (const Sub& s : subs) {
    const Bytes d = SubData(s);
    out.insert(out.end(), d.begin(), d.end());
  }
  return out;
}

TEST_F(VncMPMsgProcessorTest, ReassemblyCases) {
  // Each case lists the sub-packets fed in and what must come out. The log texts may be just the
  // beginning of a line, and capacity is set only where the size of the receive buffer matters.
  struct Case {
    const char* name;
    std::vector<Sub> in;
    std::vector<Bytes> frames;  // delivered, in order
    std::vector<std::string> logs;  // each must appear
    uint32_t capacity = 4194304;
  };
  // In the overflow case 40 + 40 bytes fit into 100 and the third 40 would make 120, so the frame
  // ends there with 80 received; the next frame, 50 + 50, fills the buffer exactly. An index must
  // be below the count, which also rules out a count of 0. After a refusal, the remaining
  // sub-packets of that frame do not bring it back.
  const std::vector<Case> cases = {
      {"three sub-packets in order", {{1, 3, 0, 100}, {1, 3, 1, 100}, {1, 3, 2, 5}},
       {Joined({{1, 3, 0, 100}, {1, 3, 1, 100}, {1, 3, 2, 5}})}, {}},
      {"frame 7 missing its middle is dropped, frame 8 comes through",
       {{7, 3, 0, 10}, {7, 3, 2, 10}, {8, 2, 0, 10}, {8, 2, 1, 3}},
       {Joined({{8, 2, 0, 10}, {8, 2, 1, 3}})},
       {"Invalid vnc frame data,seqnum = 7,sub seqnum = 2,sub count = 3,datalen = 10;last sub seqnum = 0,sub count "
        "= 3,recved len = 10."}},
      {"beginning lost: later sub-packets of that frame are dropped",
       {{1, 1, 0, 4}, {2, 3, 1, 10}, {2, 3, 2, 10}, {3, 1, 0, 4}},
       {Joined({{1, 1, 0, 4}}), Joined({{3, 1, 0, 4}})},
       {"Invalid vnc begin data,last recv seqnum = 1,current data seqnum = 2,sub seqnum = 1,sub count = 3,datalen "
        "= 10."}},
      {"sequence wrapping from 65535 to 0 is no lost frame", {{65535, 1, 0, 3}, {0, 1, 0, 3}},
       {Joined({{65535, 1, 0, 3}}), Joined({{0, 1, 0, 3}})}, {}},
      {"a skipped frame number is logged but the frame is taken", {{1, 1, 0, 3}, {5, 1, 0, 3}},
       {Joined({{1, 1, 0, 3}}), Joined({{5, 1, 0, 3}})},
       {"Lost frame,last recv seqnum = 1,current data seqnum = 5,sub seqnum = 0, sub count = 1,datalen = 3."}},
      {"a frame larger than the receive buffer is dropped where it overflows",
       {{1, 3, 0, 40}, {1, 3, 1, 40}, {1, 3, 2, 40}, {2, 2, 0, 50}, {2, 2, 1, 50}},
       {Joined({{2, 2, 0, 50}, {2, 2, 1, 50}})},
       {"Invalid vnc frame data,seqnum = 1,sub seqnum = 2,sub count = 3,datalen = 40;last sub seqnum = 1,sub count "
        "= 3,recved len = 80."},
       100},
      {"a frame exactly the receive buffer's size is taken", {{1, 2, 0, 60}, {1, 2, 1, 40}},
       {Joined({{1, 2, 0, 60}, {1, 2, 1, 40}})}, {}, 100},
      // A sender that starts a frame over must not have the first try glued
      // in front of the second.
      {"a repeated sub-packet 0 starts the frame over",
       {{4, 3, 0, 10}, {4, 3, 1, 10}, {4, 3, 0, 10}, {4, 3, 1, 10}, {4, 3, 2, 10}},
       {Joined({{4, 3, 0, 10}, {4, 3, 1, 10}, {4, 3, 2, 10}})}, {}},
      {"a repeated sub-packet 0 straight after the first", {{4, 2, 0, 10}, {4, 2, 0, 10}, {4, 2, 1, 10}},
       {Joined({{4, 2, 0, 10}, {4, 2, 1, 10}})}, {}},
      {"an index past the count is refused, also in a one-packet frame",
       {{4, 3, 0, 10}, {4, 3, 1, 10}, {4, 1, 2, 10}, {4, 3, 2, 10}, {5, 1, 0, 3}, {5, 1, 1, 3}, {6, 0, 0, 3}},
       {Joined({{5, 1, 0, 3}})},
       {"Invalid vnc frame data,seqnum = 4,sub seqnum = 2,sub count = 1", "Invalid vnc frame data,seqnum = 6"}},
      {"a count changing within a frame is refused",
       {{4, 2, 0, 10}, {4, 3, 1, 10}, {4, 3, 2, 10}, {5, 3, 0, 10}, {5, 2, 1, 10}, {5, 3, 2, 10}},
       {},
       {"Invalid vnc frame data,seqnum = 4,sub seqnum = 1,sub count = 3",
        "Invalid vnc frame data,seqnum = 5,sub seqnum = 1,sub count = 2"}},
      {"a frame already handed on is not handed on again",
       {{4, 2, 0, 10}, {4, 2, 1, 10}, {4, 2, 0, 10}, {4, 2, 1, 10}, {5, 1, 0, 3}, {5, 1, 0, 3}, {6, 1, 0, 2}},
       {Joined({{4, 2, 0, 10}, {4, 2, 1, 10}}), Joined({{5, 1, 0, 3}}), Joined({{6, 1, 0, 2}})}, {}},
      {"sub-packets out of order drop their frame", {{9, 3, 0, 10}, {9, 3, 2, 10}, {9, 3, 1, 10}, {10, 1, 0, 1}},
       {Joined({{10, 1, 0, 1}})}, {}},
  };
  for (const Case& c : cases) {
    // A new processor for each case, so the last frame number of one case cannot make the next
    // look like a repeat or a lost frame.
    CVncMPMsgProcessor p;
    Reader r;
    // Throws away the lines of the previous case, so that they cannot satisfy this one's
    // expectations.
    log.Take();
    ASSERT_TRUE(p.AllocRecvBuffer(&alloc, &r, &writer, c.capacity)) << c.name;
    for (const Sub& s : c.in) {
      const Bytes msg = SubPacket(s.seq, s.count, s.index, SubData(s));
      p.ProcessMsg(msg.data(), static_cast<uint32_t>(msg.size()));
    }
    EXPECT_EQ(c.frames.size(), r.frames.size()) << c.name;
    // Bounded by both sizes, because the size check above does not stop the test when it fails.
    for (size_t i = 0; i < c.frames.size() && i < r.frames.size(); ++i)
      EXPECT_TRUE(c.frames[i] == r.frames[i]) << c.name << " frame " << i;
    const std::vector<std::string> lines = log.Take();
    for (const std::string& want : c.logs) {
      bool found = false;
      // Searches for a part of the line, since the table gives some messages only up to the count.
      for (const std::string& l : lines) found = found || l.find(want) != std::string::npos;
      EXPECT_TRUE(found) << c.name << ": no log line " << want;
    }
  }
}

TEST_F(VncMPMsgProcessorTest, EmptySubPacketsFromTheNoNetworkPath) {
  Ready();
  // Calls OnSubPacket directly because ProcessMsg ignores a 6-byte message, so an empty piece
  // cannot arrive that way. The arguments are number, count, index, data and length.
  proc.OnSubPacket(1, 1, 0, nullptr, 0);
  const Bytes d = Pattern(4);
  // An empty first piece still opens the frame; without that, index 1 would be refused as a frame
  // with its beginning lost.
  proc.OnSubPacket(2, 2, 0, nullptr, 0);
  proc.OnSubPacket(2, 2, 1, d.data(), 4);
  ASSERT_EQ(2u, reader.frames.size());
  EXPECT_TRUE(reader.frames[0].empty());
  EXPECT_EQ(d, reader.frames[1]);
}

TEST_F(VncMPMsgProcessorTest, ResetStartsOver) {
  Ready();
  // One full answer is enough to queue both frames: the first is refused, and the second waits
  // behind it without a call to the writer.
  writer.script = {kFull};
  const Bytes d = Pattern(10);
  proc.SendVncData(d.data(), 10);
  proc.SendVncData(d.data(), 10);
  EXPECT_EQ(2u, proc.QueuedPackets());
  // Leaves a frame open with one of its two sub-packets received, so Reset has a partial frame to
  // forget.
  const Bytes half = SubPacket(3, 2, 0, d);
  proc.ProcessMsg(half.data(), static_cast<uint32_t>(half.size()));
  proc.Reset();
  EXPECT_EQ(0u, proc.QueuedPackets());
  EXPECT_EQ(0u, proc.QueuedBytes());
  EXPECT_EQ(0, proc.FrameSequence());
  // The half frame is gone: its second sub-packet finds no frame.
  Ready();
  const Bytes rest = SubPacket(3, 2, 1, d);
  proc.ProcessMsg(rest.data(), static_cast<uint32_t>(rest.size()));
  EXPECT_TRUE(reader.frames.empty());
  // Frame 0 after a reset is a frame like any other.
  const Bytes zero = SubPacket(0, 1, 0, d);
  proc.ProcessMsg(zero.data(), static_cast<uint32_t>(zero.size()));
  EXPECT_EQ(1u, reader.frames.size());
}

}  // namespace

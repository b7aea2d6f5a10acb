// Cuts arbitrary byte streams, sliced into arbitrary events, and compares
// what the reader delivers with a straightforward whole-stream cut.
#include <cstdint>
#include <cstring>
#include <vector>

#include "framework/memoryallocator.h"
#include "fuzzsupport.h"
#include "sessionmanager/msgwriter.h"
#include "sessionmanager/tcppacketreader.h"

using namespace WNET_NETWORK;

namespace {

using Bytes = std::vector<uint8_t>;

using fuzz_support::Allocator;
using fuzz_support::Check;

struct Collector : ITcpPacketCallback {
  std::vector<Bytes> packets;
  uint8_t refuseMask = 0;
  bool OnTcpPacket(uint16_t dst, WNET_EVENT*, IWBuffer* packet, uint16_t own) override {
    Check(dst == own);
    Check(packet->DataLen() == ReadBe16(packet->Buffer()));
    packets.emplace_back(packet->Buffer(), packet->Buffer() + packet->DataLen());
    return ((refuseMask >> (packets.size() % 8)) & 1) == 0;
  }
};

// The reference: packets cut from the whole stream; broken = a bad head.
std::vector<Bytes> Reference(const Bytes& s, uint16_t own, uint8_t version, bool* broken) {
  std::vector<Bytes> out;
  size_t at = 0;
  *broken = false;
  while (s.size() - at >= 5) {
    const uint16_t size = ReadBe16(&s[at]);
    const uint16_t dst = ReadBe16(&s[at + 2]);
    if (dst != own || size <= 4 || (s[at + 4] & 0x0F) != version || (s[at + 4] >> 4) >= 10) {
      *broken = true;
      break;
    }
    if (s.size() - at < size) break;
    out.emplace_back(s.begin() + at, s.begin() + at + size);
    at += size;
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // Layout: own id (2), version (1), refusal mask (1), slice count (1),
  // slice lengths (count bytes), then the stream.
  if (size < 5 || size > 200000) return 0;
  const uint16_t own = ReadBe16(data);
  const uint8_t version = data[2] & 0x0F;
  const uint8_t refuseMask = data[3];
  const uint32_t sliceCount = data[4];
  if (size < 5u + sliceCount) return 0;
  const uint8_t* slices = data + 5;
  const Bytes stream(data + 5 + sliceCount, data + size);

  Collector collector;
  collector.refuseMask = refuseMask;
  CTcpPacketReader reader;
  Check(reader.Init(Allocator(), &collector));
  reader.SetVersion(version);

  size_t at = 0;
  uint32_t slice = 0;
  bool broken = false;
  while (at < stream.size()) {
    size_t n = sliceCount ? slices[slice++ % sliceCount] : stream.size();
    if (n == 0) n = 1;
    n = std::min(n, stream.size() - at);
    // Each event holds an exact-size heap copy of its bytes.
    Bytes chunk(stream.begin() + at, stream.begin() + at + n);
    WNET_EVENT ev{};
    ev.eventId = WNET_NETWORK::WNET_EVENT_TCP_RECV_DATA;
    ev.sockId = 300;
    ev.data = chunk.data();
    ev.dataLen = static_cast<uint32_t>(n);
    const size_t before = collector.packets.size();
    const bool ok = reader.ProcessTcpPacket(&ev, own);
    at += n;
    if (!ok && collector.packets.size() == before) {
      broken = true;  // a bad head (no packet of this event was refused)
      break;
    }
    // A refused packet would end the link in a session; keep cutting here so
    // the comparison covers the rest of the stream too.
  }
  bool refBroken = false;
  const std::vector<Bytes> expected = Reference(stream, own, version, &refBroken);
  Check(collector.packets == expected);
  if (broken) Check(refBroken);
  Check(reader.PendingBytes() <= 65535);
  reader.Reset();
  return 0;
}

// The screen-share framing under arbitrary messages, sub-packets, writes and
// send-buffer answers. A second processor reads back everything the first
// one sends: a frame written while the session takes every sub-packet must
// arrive whole and unchanged.
#include <cstdint>
#include <cstring>
#include <vector>

#include "framework/memoryallocator.h"
#include "fuzzsupport.h"
#include "wvncmp/vncmpmsgprocessor.h"

namespace {

using Bytes = std::vector<uint8_t>;
using fuzz_support::Check;

struct Reader : vncmp::IVncMPMsgReader {
  uint32_t capacity = 0;
  Bytes last;
  uint32_t frames = 0;
  HRESULT OnMsg1310(const GUID&, uint32_t, uint16_t, uint8_t) override { return 0; }
  HRESULT OnMsg1301(const GUID&, uint32_t) override { return 0; }
  HRESULT OnLoginResult(const GUID&, uint32_t, uint32_t, uint16_t) override { return 0; }
  HRESULT OnShareStopped(const GUID&, uint32_t, uint32_t) override { return 0; }
  HRESULT OnVncData(const uint8_t* data, uint32_t length) override {
    Check(length == 0 || data != nullptr);
    // A gathered frame fits the buffer; a single packet carries at most 64,512.
    Check(length <= capacity || length <= vncmp::kMaxSubPacketData);
    last.assign(data, data + length);
    ++frames;
    return 0;
  }
  HRESULT OnMsg1305(uint16_t, uint16_t, uint16_t, uint16_t) override { return 0; }
};

// Answers each write as told; what it takes goes to the far side.
struct Writer : vncmp::IVncMPMsgWriter {
  vncmp::CVncMPMsgProcessor* far = nullptr;
  uint8_t mode = 0;  // 0 take all, 1 full after the first, 2 fail after the first
  uint32_t calls = 0;
  HRESULT SendVncData(const uint8_t* data, uint32_t length) override {
    Check(length >= 3 && length <= vncmp::kMaxSubPacketLen);
    if (data[0] == 0x04 && data[1] == 0x13) {
      Check(length >= 7);
      Check(data[5] < data[4]);
    }
    ++calls;
    if (mode == 1 && calls > 1) return vncmp::kSendBufferFull;
    if (mode == 2 && calls > 1) return static_cast<HRESULT>(0x80004005);
    if (far != nullptr) far->ProcessMsg(data, length);
    return 0;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  CMemoryAllocator* alloc = fuzz_support::Allocator();
  const uint32_t capacity = 1 + (static_cast<uint32_t>(data[0]) * 797 + data[1] * 13) % 200000;

  Reader nearReader, farReader;
  nearReader.capacity = capacity;
  farReader.capacity = 200000;
  Writer farWriter;  // the far side never sends
  vncmp::CVncMPMsgProcessor nearProc, farProc;
  Writer nearWriter;
  nearWriter.far = &farProc;
  Check(farProc.AllocRecvBuffer(alloc, &farReader, &farWriter, 200000));
  Check(nearProc.AllocRecvBuffer(alloc, &nearReader, &nearWriter, capacity));

  fuzz_support::RecordReader records(data, size, 2);
  fuzz_support::Record r;
  while (records.Next(&r)) {
    switch (r.control % 6) {
      case 0:
        nearProc.ProcessMsg(r.data(), r.size());
        break;
      case 1:
        if (r.size() >= 4) {
          // Few frame numbers, so that frames meet again.
          nearProc.OnSubPacket(static_cast<uint16_t>(r.bytes[0] & 3), r.bytes[1], r.bytes[2], r.data() + 3,
                               r.size() - 3);
        }
        break;
      case 2: {
        nearWriter.mode = static_cast<uint8_t>((r.control >> 3) % 3);
        nearWriter.calls = 0;
        const bool direct = nearProc.QueuedPackets() == 0 && nearWriter.mode == 0;
        const uint32_t before = farReader.frames;
        nearProc.SendVncData(r.data(), r.size());
        if (direct && r.size() > 0) {
          Check(farReader.frames == before + 1);
          Check(farReader.last == r.bytes);
        }
        Check((nearProc.QueuedPackets() == 0) == (nearProc.QueuedBytes() == 0));
        break;
      }
      case 3:
        nearWriter.mode = static_cast<uint8_t>((r.control >> 3) % 3);
        nearWriter.calls = 0;
        nearProc.FlushQueue();
        break;
      case 4:
        // A new session on both sides: frame numbers start again at 0.
        nearProc.Reset();
        Check(nearProc.QueuedPackets() == 0 && nearProc.FrameSequence() == 0);
        Check(nearProc.AllocRecvBuffer(alloc, &nearReader, &nearWriter, capacity));
        farProc.Reset();
        Check(farProc.AllocRecvBuffer(alloc, &farReader, &farWriter, 200000));
        break;
      case 5: {
        GUID id{};
        if (r.size() > 0) std::memcpy(&id, r.data(), r.size() < sizeof(id) ? r.size() : sizeof(id));
        nearWriter.mode = 0;
        nearProc.SendLogin(id, 1, 2, 3);
        nearProc.SendStop(id, 1, 2);
        break;
      }
    }
  }
  return 0;
}

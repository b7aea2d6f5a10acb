// Screen-share framing: reassembly and cutting per sub-packet, beside a
// plain copy of the same bytes.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "framework/memoryallocator.h"
#include "wvncmp/vncmpmsgprocessor.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Stands in for both ends of the processor: it takes reassembled data as the reader and cut
// packets as the writer, answering 0 to every call. Both counters add up bytes, so `frames` is a
// byte total, not a number of frames.
struct Sink : vncmp::IVncMPMsgReader, vncmp::IVncMPMsgWriter {
  HRESULT OnMsg1310(const GUID&, uint32_t, uint16_t, uint8_t) override { return 0; }
  HRESULT OnMsg1301(const GUID&, uint32_t) override { return 0; }
  HRESULT OnLoginResult(const GUID&, uint32_t, uint32_t, uint16_t) override { return 0; }
  HRESULT OnShareStopped(const GUID&, uint32_t, uint32_t) override { return 0; }
  HRESULT OnVncData(const uint8_t* data, uint32_t length) override {
    benchmark::DoNotOptimize(data);
    frames += length;
    return 0;
  }
  HRESULT OnMsg1305(uint16_t, uint16_t, uint16_t, uint16_t) override { return 0; }
  HRESULT SendVncData(const uint8_t* data, uint32_t length) override {
    benchmark::DoNotOptimize(data);
    sent += length;
    return 0;
  }
  uint64_t frames = 0;
  uint64_t sent = 0;
};

// Holds one manually counted reference from constructor to destructor. Declare it before the
// processor that uses it, so that it is destroyed afterwards; a copy would release the same
// reference twice.
struct Allocator {
  CMemoryAllocator* real = new CMemoryAllocator(nullptr, nullptr);
  Allocator() {
    real->NonDelegatingAddRef();
    real->Init(128, 0x21C0000, 2);
  }
  ~Allocator() { real->NonDelegatingRelease(); }
};

// The sub-packets of frames 0..n-1 of frameLen bytes each, as sent.
std::vector<Bytes> SubPackets(uint32_t frameLen, uint32_t frames) {
  std::vector<Bytes> out;
  for (uint32_t f = 0; f < frames; ++f) {
    // Rounds up: a frame one byte longer than kMaxSubPacketData gives 2 sub-packets, the second
    // carrying 1 byte. A length of 0 gives none.
    const uint32_t count = (frameLen + vncmp::kMaxSubPacketData - 1) / vncmp::kMaxSubPacketData;
    for (uint32_t i = 0; i < count; ++i) {
      const uint32_t off = i * vncmp::kMaxSubPacketData;
      // As i < count, off stays below frameLen and the unsigned subtraction cannot wrap.
      const uint32_t piece = frameLen - off < vncmp::kMaxSubPacketData ? frameLen - off : vncmp::kMaxSubPacketData;
      Bytes p(6 + piece);
      p[0] = 0x04;
      p[1] = 0x13;
      // The frame number goes low byte first: frame 300 would be 0x2C, 0x01.
      p[2] = static_cast<uint8_t>(f);
      p[3] = static_cast<uint8_t>(f >> 8);
      // Count and index have one byte each, so a frame must fit in 255 sub-packets or the count is
      // cut short.
      p[4] = static_cast<uint8_t>(count);
      p[5] = static_cast<uint8_t>(i);
      for (uint32_t k = 0; k < piece; ++k) p[6 + k] = static_cast<uint8_t>(k * 7 + i);
      out.push_back(std::move(p));
    }
  }
  return out;
}

// Arg: frame length. Frames of 64 consecutive numbers, fed round and round
// (the numbering wraps after 65,536 frames like a long share's).
void BM_Reassemble(benchmark::State& state) {
  Allocator alloc;
  Sink sink;
  vncmp::CVncMPMsgProcessor proc;
  proc.AllocRecvBuffer(alloc.real, &sink, &sink, 4194304);
  const uint32_t frameLen = static_cast<uint32_t>(state.range(0));
  // Enough distinct numbers that the same frame never follows itself.
  const auto packets = SubPackets(frameLen, 64);
  uint64_t subs = 0;
  for (auto _ : state) {
    for (const Bytes& p : packets) proc.ProcessMsg(p.data(), static_cast<uint32_t>(p.size()));
    subs += packets.size();
  }
  // Counts what reached the sink, not what was fed in, so frames that are never delivered add
  // nothing to the reported speed.
  state.SetBytesProcessed(static_cast<int64_t>(sink.frames));
  state.SetItemsProcessed(static_cast<int64_t>(subs));
}
BENCHMARK(BM_Reassemble)->Arg(1024)->Arg(64512)->Arg(1 << 20)->Arg(4194304);

// The reference: copying the same data bytes into one 4 MiB buffer.
void BM_MemcpySameBytes(benchmark::State& state) {
  const uint32_t frameLen = static_cast<uint32_t>(state.range(0));
  const auto packets = SubPackets(frameLen, 64);
  Bytes buffer(4194304);
  uint64_t bytes = 0;
  for (auto _ : state) {
    uint32_t at = 0;
    for (const Bytes& p : packets) {
      const uint32_t n = static_cast<uint32_t>(p.size() - 6);
      // Starts over when the next piece would not fit: with 1 MiB frames, four fill the buffer and
      // the fifth begins at 0 again. The 64 frames of 1024 bytes take only 65,536 bytes and never
      // wrap.
      if (at + n > buffer.size()) at = 0;
      std::memcpy(buffer.data() + at, p.data() + 6, n);
      at += n;
      bytes += n;
    }
    benchmark::DoNotOptimize(buffer.data());
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_MemcpySameBytes)->Arg(1024)->Arg(64512)->Arg(1 << 20)->Arg(4194304);

// Cutting one write into sub-packets on an always-ready session.
void BM_Cut(benchmark::State& state) {
  Allocator alloc;
  Sink sink;
  vncmp::CVncMPMsgProcessor proc;
  proc.AllocRecvBuffer(alloc.real, &sink, &sink, 4194304);
  const Bytes frame(static_cast<size_t>(state.range(0)), 0x5A);
  for (auto _ : state) proc.SendVncData(frame.data(), static_cast<uint32_t>(frame.size()));
  // Counts the input bytes, without the headers that cutting adds.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * state.range(0));
}
BENCHMARK(BM_Cut)->Arg(1024)->Arg(1 << 20);

}  // namespace

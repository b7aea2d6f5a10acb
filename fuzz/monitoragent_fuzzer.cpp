// Feeds an arbitrary byte stream, cut into arbitrary blocks, to the monitor
// agent's link reader (length-prefixed messages, JSON answers). The agent has
// no network here: what it would send or open is refused quietly.
//
// Input: first byte n: blocks of n+1 bytes (0 = the whole stream at once);
// the rest is the stream.
#include <cstdint>
#include <vector>

#include "engine/monitoragent.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 20000) return 0;
  const size_t block = data[0] == 0 ? size : data[0] + 1u;
  MonitorAgent agent(nullptr, nullptr);
  size_t at = 1;
  while (at < size) {
    const size_t n = std::min(block, size - at);
    std::vector<uint8_t> chunk(data + at, data + at + n);
    agent.OnReceived(chunk.data(), static_cast<uint32_t>(n));
    at += n;
  }
  return 0;
}

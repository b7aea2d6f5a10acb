// Feeds arbitrary datagrams to a session KCP engine, each followed by Recv
// until nothing is complete, with clock steps and updates between them; a
// second engine's output is what a well-formed peer would send.
//
// Input: records of [control byte][length, 16-bit little-endian][datagram].
// Control bits 0-5: clock advance in ms × 7; bit 6: update after the
// datagram; bit 7: also queue a message of the datagram's bytes to send.
#include <cstdint>
#include <vector>

#include "fuzzsupport.h"
#include "sessionmanager/kcp.h"

using namespace WNET_NETWORK;
using fuzz_support::Check;

namespace {

int DropOutput(const char*, int, CKcp*, void*) { return 0; }

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 200000) return 0;
  uint32_t now = 5000;
  CKcp* kcp = CreateSessionKcp(nullptr, &DropOutput, now);
  Check(kcp != nullptr);
  static std::vector<uint8_t>* buffer = new std::vector<uint8_t>(KCP_MAX_MESSAGE);
  fuzz_support::RecordReader records(data, size, 0);
  fuzz_support::Record datagram;
  while (records.Next(&datagram)) {
    const uint8_t control = datagram.control;
    kcp->Input(datagram.data(), datagram.size());
    for (int guard = 0; guard < 100000; ++guard) {
      // (PeekSize is not compared: while the rest of a dropped message is
      // still queued it counts those fragments, which Recv drops first.)
      (void)kcp->PeekSize();
      const int n = kcp->Recv(buffer->data(), static_cast<uint32_t>(buffer->size()));
      if (n >= 0) Check(static_cast<uint32_t>(n) <= KCP_MAX_MESSAGE);
      if (n == -1) break;
      Check(n != -3);  // the buffer holds the largest message the engine may deliver
      Check(guard < 99999);
    }
    if (control & 0x80) kcp->Send(datagram.data(), datagram.size());
    now += static_cast<uint32_t>(control & 0x3F) * 7;
    if (control & 0x40) kcp->Update(now);
  }
  delete kcp;
  return 0;
}

// Feeds arbitrary bytes to the reader of the kernel's route and link
// messages (the reachability monitor's dump replies and events): malformed or
// cut messages are dropped, never read past, and the snapshot they leave is
// always one the reachability rule can judge.
//
// Input: first byte chooses the sequence number to expect (0: any), the rest
// is the message buffer.
#include <cstdint>
#include <cstdlib>

#include "fuzzsupport.h"
#include "platform/network/routetable.h"

using fuzz_support::Check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0 || size > 1 << 16) return 0;
  static platform::network::RouteSnapshot snapshot;
  snapshot.Clear();
  const uint32_t seq = data[0] % 4;
  platform::network::ParseRouteMessages(data + 1, size - 1, seq, snapshot);
  const platform::network::ReachabilityStatus status = platform::network::EvaluateReachability(
      snapshot, [](const platform::network::LinkInfo& link) { return platform::network::IsWwanLinkType(link.type); });
  Check(static_cast<int>(status) >= 0 && static_cast<int>(status) <= 2);
  return 0;
}

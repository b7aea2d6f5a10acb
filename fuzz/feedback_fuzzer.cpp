// Parses arbitrary bytes as a transport feedback payload and checks what a
// parsed packet promises: no more received packets than statuses, and that
// writing it again and parsing that gives the same packets.
#include <cstdint>
#include <vector>

#include "avqostransfer/feedbackpacket.h"
#include "fuzzsupport.h"

using bitrate_controller::FeedbackPacket;
using fuzz_support::Check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 300000) return 0;
  // An exact-size heap copy so that any read past the end is caught.
  std::vector<uint8_t> copy(data, data + size);
  const uint8_t* p = copy.empty() ? nullptr : copy.data();
  std::optional<FeedbackPacket> packet = FeedbackPacket::Parse(p, size);
  static FeedbackPacket* reused = new FeedbackPacket();
  const bool into = FeedbackPacket::ParseInto(p, size, reused);
  Check(into == packet.has_value());
  if (!packet) {
    Check(reused->ReceivedPackets().empty());
    return 0;
  }
  Check(packet->ReceivedPackets().size() <= packet->StatusCount());
  Check(reused->ReceivedPackets().size() == packet->ReceivedPackets().size());

  // Rebuild from what was read: same base, same arrivals.
  FeedbackPacket again;
  again.SetBase(packet->BaseSequence(), packet->BaseTimeUs());
  again.SetFeedbackCount(packet->FeedbackCount());
  int64_t t = packet->BaseTimeUs();
  bool allAdded = true;
  for (const auto& r : packet->ReceivedPackets()) {
    t += int64_t{r.deltaTicks} * FeedbackPacket::kDeltaTickUs;
    if (!again.AddReceivedPacket(r.sequenceNumber, t)) {
      allAdded = false;
      break;
    }
  }
  if (!allAdded || packet->ReceivedPackets().empty()) return 0;
  static std::vector<uint8_t> out(FeedbackPacket::kMaxSizeBytes + 16);
  size_t pos = 0;
  if (!again.Serialize(out.data(), &pos, out.size())) return 0;
  std::optional<FeedbackPacket> back = FeedbackPacket::Parse(out.data(), pos);
  Check(back.has_value());
  Check(back->ReceivedPackets().size() == packet->ReceivedPackets().size());
  for (size_t i = 0; i < back->ReceivedPackets().size(); ++i) {
    Check(back->ReceivedPackets()[i].sequenceNumber == packet->ReceivedPackets()[i].sequenceNumber);
    Check(back->ReceivedPackets()[i].deltaTicks == packet->ReceivedPackets()[i].deltaTicks);
  }
  return 0;
}

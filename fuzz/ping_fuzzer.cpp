// Feeds arbitrary IP packets to the ping reply reader, with a round open for
// their source so that a matching reply is counted.
//
// Input: first byte: bit 0 puts this process's echo identifier in place,
// bit 1 answers from the pinged address; the rest is the packet.
#include <netinet/in.h>
#include <sys/socket.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzzsupport.h"
#include "wnetwork/ping.h"

using namespace WNET_NETWORK;

namespace {

// A datagram socket in place of the raw ICMP one (no privilege needed); the
// echo requests go nowhere and nothing arrives on it.
class FuzzPing : public CPing {
 protected:
  int OpenSocket() override { return ::socket(AF_INET, SOCK_DGRAM, 0); }
};

bool Ignore(uint32_t, uint32_t, uint64_t, uint64_t, void*) { return true; }

constexpr uint32_t kSource = 0x0100007F;  // 127.0.0.1, network order

FuzzPing* Pinger() {
  static FuzzPing* ping = [] {
    auto* p = new FuzzPing();
    fuzz_support::Check(p->Start());
    return p;
  }();
  return ping;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 9000) return 0;
  std::vector<uint8_t> packet(data + 1, data + size);
  if ((data[0] & 1) && !packet.empty()) {
    const size_t ipHeader = (packet[0] & 0x0F) * 4u;
    if (packet.size() >= ipHeader + 6) {
      const uint16_t id = CPing::Identifier();
      std::memcpy(&packet[ipHeader + 4], &id, 2);
    }
  }
  WBASE_NOTIFY notify{};
  notify.kind = WBASE_NOTIFY_FUNCTION;
  WBASELIB::SetNotifyFunction(&notify, &Ignore);
  FuzzPing* ping = Pinger();
  ping->Ping(kSource, &notify);
  ping->OnReply(packet.empty() ? nullptr : packet.data(), static_cast<int>(packet.size()),
                (data[0] & 2) ? kSource : 0x0200007F);
  int mn = 0, mx = 0, avg = 0;
  ping->GetResult(kSource, &mn, &mx, &avg);
  return 0;
}

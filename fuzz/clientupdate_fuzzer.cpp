// Feeds arbitrary bytes to the update check's reply reader (8-byte header,
// then the XML command) and checks that the answer is one of its results.
//
// Input: first byte: bit 0 writes the header's length field from the real
// length, so that the XML reader is reached more often; the rest is the reply.
#include <cstdint>
#include <vector>

#include "conference/clientupdate.h"
#include "fuzzsupport.h"

using fuzz_support::Check;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 10000) return 0;
  std::vector<uint8_t> reply(data + 1, data + size);
  if ((data[0] & 1) && reply.size() >= 8) {
    const uint32_t n = static_cast<uint32_t>(reply.size());
    for (int i = 0; i < 4; ++i) reply[4 + i] = static_cast<uint8_t>(n >> (8 * i));
  }
  static ClientUpdate* update = new ClientUpdate(nullptr, nullptr, nullptr);
  const int32_t r = update->ReadReply(reply.empty() ? nullptr : reply.data(), static_cast<uint32_t>(reply.size()));
  Check(r >= 0 && r <= 16);
  (void)update->GetNewVersion();
  (void)update->GetMinVersion();
  (void)update->GetDownloadUrls();
  return 0;
}

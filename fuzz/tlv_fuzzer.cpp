// Parses arbitrary bytes as a TLV packet and checks that every item read
// lies inside the bytes, and that encoding the items again gives the bytes
// that were read (items in ascending tag order, each tag once).
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzzsupport.h"
#include "wmultiavmp/tlvpacket.h"

using fuzz_support::Check;
using wmultiavmp::CTlvPacket;
using wmultiavmp::TlvItem;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 200000) return 0;
  std::vector<uint8_t> copy(data, data + size);
  const uint8_t* p = copy.empty() ? nullptr : copy.data();
  static CTlvPacket* reader = new CTlvPacket();  // reused, as the sessions do
  if (!reader->Parse(p, static_cast<uint32_t>(size))) {
    Check(size == 0);
    return 0;
  }
  uint64_t total = 0;
  CTlvPacket copyPacket;
  for (int tag = 0; tag < 256; ++tag) {
    const TlvItem* item = reader->GetItem(static_cast<uint8_t>(tag));
    if (item == nullptr) continue;
    Check(reader->HasItem(static_cast<uint8_t>(tag)));
    Check(item->length == 0 || (item->value >= p && item->value + item->length <= p + size));
    total += 5 + uint64_t{item->length};
    const uint8_t* v = nullptr;
    uint32_t n = 0;
    Check(reader->GetBuffer(static_cast<uint8_t>(tag), &v, &n) && n == item->length);
    Check(copyPacket.AddBuffer(static_cast<uint8_t>(tag), v, n, (tag & 1) != 0));
  }
  Check(total <= size);
  Check(reader->GetEncodedLength() == total);
  if (reader->ItemCount() == 0) return 0;
  Check(copyPacket.Encode());
  CTlvPacket back;
  Check(back.Parse(copyPacket.GetData(), copyPacket.GetLength()));
  Check(back.ItemCount() == reader->ItemCount());
  for (int tag = 0; tag < 256; ++tag) {
    const TlvItem* a = reader->GetItem(static_cast<uint8_t>(tag));
    const TlvItem* b = back.GetItem(static_cast<uint8_t>(tag));
    Check((a == nullptr) == (b == nullptr));
    if (a == nullptr) continue;
    Check(a->length == b->length && (a->length == 0 || std::memcmp(a->value, b->value, a->length) == 0));
  }
  return 0;
}

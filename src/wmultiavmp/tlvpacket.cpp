/*
 * Builds and reads packets made of items, each a tag byte, a four-byte big-endian length and the
 * value. Every tag has a fixed slot, and a bitmap tells which slots hold an item. Adding and
 * parsing both store through Put(), which keeps the item count and the encoded length in step with
 * the bitmap. An item owns a copy in its slot's storage or borrows the caller's bytes, as parsed
 * items do, so borrowed bytes must stay alive until they are last read or encoded.
 */
#include "wmultiavmp/tlvpacket.h"

#include <cstring>
#include <new>

#include "sessionmanager/msgwriter.h"

namespace wmultiavmp {

namespace {

using WNET_NETWORK::ReadBe32;
using WNET_NETWORK::WriteBe32;

}  // namespace

// The tags are written once here; storing, removing and clearing leave them alone, and Encode()
// relies on them.
CTlvPacket::CTlvPacket() {
  for (int t = 0; t < 256; ++t) slots_[t].item.tag = static_cast<uint8_t>(t);
}

// Goes over all slots and not just the present ones, because Remove() and Clear() keep a slot's
// storage for reuse. Borrowed values are not freed.
CTlvPacket::~CTlvPacket() {
  for (auto& s : slots_) delete[] s.storage;
  delete[] encoded_;
}

// The upper two bits of the tag choose the word and the lower six the bit: tag 200 is bit 8 of
// word 3.
void CTlvPacket::MarkPresent(uint8_t tag, bool on) {
  const uint64_t bit = uint64_t{1} << (tag & 63);
  if (on)
    present_[tag >> 6] |= bit;
  else
    present_[tag >> 6] &= ~bit;
}

bool CTlvPacket::StoreOwned(Slot& s, const uint8_t* data, uint32_t length) {
  if (length > s.storageCap) {
    uint8_t* grown = new (std::nothrow) uint8_t[length];
    if (grown == nullptr) return false;
    // Copy before the old storage is freed, since the source may lie inside it.
    if (length > 0 && data != nullptr) std::memcpy(grown, data, length);
    delete[] s.storage;
    s.storage = grown;
    s.storageCap = length;
  } else if (length > 0 && data != nullptr) {
    // The source may be this slot's own storage (a value set from itself).
    std::memmove(s.storage, data, length);
  }
  // Set on the reuse path too, because the slot may last have held a borrowed value or been
  // cleared.
  s.item.value = s.storage;
  s.item.capacity = s.storageCap;
  s.item.length = length;
  s.item.borrowed = false;
  return true;
}

void CTlvPacket::Put(uint8_t tag, const uint8_t* data, uint32_t length, bool borrowed, bool* ok) {
  Slot& s = slots_[tag];
  const bool had = Present(tag);
  const uint32_t oldLength = had ? s.item.length : 0;
  if (borrowed) {
    s.item.value = data;
    s.item.length = length;
    s.item.capacity = 0;
    s.item.borrowed = true;
  } else if (!StoreOwned(s, data, length)) {
    *ok = false;
    // Leaves before the totals are touched, so after a failed allocation the earlier item and its
    // length still stand.
    return;
  }
  if (!had) {
    MarkPresent(tag, true);
    ++count_;
    encodedLength_ += kTlvItemHeaderSize;
  }
  encodedLength_ = encodedLength_ - oldLength + length;
  *ok = true;
}

bool CTlvPacket::AddByte(uint8_t tag, uint8_t value) {
  bool ok = false;
  Put(tag, &value, 1, false, &ok);
  return ok;
}

bool CTlvPacket::AddString(uint8_t tag, const char* text) {
  if (text == nullptr) return false;
  const size_t n = std::strlen(text) + 1;
  if (n > UINT32_MAX) return false;
  bool ok = false;
  Put(tag, reinterpret_cast<const uint8_t*>(text), static_cast<uint32_t>(n), false, &ok);
  return ok;
}

bool CTlvPacket::AddBuffer(uint8_t tag, const uint8_t* data, uint32_t length, bool borrowed) {
  if (data == nullptr && length > 0) return false;
  bool ok = false;
  Put(tag, data, length, borrowed, &ok);
  return ok;
}

// Replaces a value but cannot change who owns it: an absent tag or a different kind is refused,
// where AddBuffer() would accept both.
bool CTlvPacket::SetBuffer(uint8_t tag, const uint8_t* data, uint32_t length, bool borrowed) {
  if (!Present(tag) || slots_[tag].item.borrowed != borrowed) return false;
  if (data == nullptr && length > 0) return false;
  bool ok = false;
  Put(tag, data, length, borrowed, &ok);
  return ok;
}

void CTlvPacket::Remove(uint8_t tag) {
  if (!Present(tag)) return;
  Slot& s = slots_[tag];
  // Must run before the length is reset below. The sum is made in 64 bits, as header plus length
  // can exceed 32.
  encodedLength_ -= kTlvItemHeaderSize + uint64_t{s.item.length};
  --count_;
  MarkPresent(tag, false);
  s.item.value = nullptr;
  s.item.length = 0;
  s.item.capacity = 0;
  s.item.borrowed = false;
}

void CTlvPacket::Clear() {
  for (int w = 0; w < 4; ++w) {
    uint64_t bits = present_[w];
    while (bits != 0) {
      const int b = __builtin_ctzll(bits);
      // Clears the lowest set bit, so only present slots are visited: binary 1010 gives bit 1,
      // then 1000 gives bit 3.
      bits &= bits - 1;
      Slot& s = slots_[w * 64 + b];
      s.item.value = nullptr;
      s.item.length = 0;
      s.item.capacity = 0;
      s.item.borrowed = false;
    }
    present_[w] = 0;
  }
  count_ = 0;
  encodedLength_ = 0;
}

bool CTlvPacket::Encode() {
  // Reset first, so that a failed call does not leave the previous packet's length standing.
  encodedValidLength_ = 0;
  if (count_ == 0 || encodedLength_ > UINT32_MAX) return false;
  const uint32_t total = static_cast<uint32_t>(encodedLength_);
  if (total > encodedCap_) {
    uint8_t* grown = new (std::nothrow) uint8_t[total];
    if (grown == nullptr) return false;
    // The old contents need no copying, as the whole packet is written anew. Pointers into the old
    // block end here.
    delete[] encoded_;
    encoded_ = grown;
    encodedCap_ = total;
  }
  uint8_t* p = encoded_;
  for (int w = 0; w < 4; ++w) {
    uint64_t bits = present_[w];
    while (bits != 0) {
      const int b = __builtin_ctzll(bits);
      bits &= bits - 1;
      const TlvItem& it = slots_[w * 64 + b].item;
      p[0] = it.tag;
      WriteBe32(p + 1, it.length);
      if (it.length > 0) std::memcpy(p + kTlvItemHeaderSize, it.value, it.length);
      p += kTlvItemHeaderSize + it.length;
    }
  }
  encodedValidLength_ = total;
  return true;
}

bool CTlvPacket::Parse(const uint8_t* data, uint32_t length) {
  if (data == nullptr || length == 0) return false;
  // Each packet stands on its own: nothing of an earlier one may be read.
  Clear();
  uint32_t pos = 0;
  // pos never exceeds length, so the subtraction cannot wrap.
  while (length - pos >= kTlvItemHeaderSize) {
    const uint8_t tag = data[pos];
    const uint32_t n = ReadBe32(data + pos + 1);
    pos += kTlvItemHeaderSize;
    // Compared with what is left instead of adding to pos, which could wrap: at pos 5 a length of
    // 0xffffffff would add up to 4 and seem to fit.
    if (n > length - pos) break;  // runs past the received data
    bool ok = false;
    // The result can be ignored because a borrowed store allocates nothing. A repeated tag
    // overwrites its slot, so the last one wins.
    Put(tag, data + pos, n, true, &ok);
    pos += n;
  }
  // Also true when the loop broke off early; callers find out by asking for the items they need.
  return true;
}

bool CTlvPacket::HasItem(uint8_t tag) const { return Present(tag); }

const TlvItem* CTlvPacket::GetItem(uint8_t tag) const { return Present(tag) ? &slots_[tag].item : nullptr; }

bool CTlvPacket::GetByte(uint8_t tag, uint8_t* out) const {
  if (!Present(tag) || slots_[tag].item.length == 0 || out == nullptr) return false;
  *out = slots_[tag].item.value[0];
  return true;
}

// Either output may be null if it is not wanted. An empty item succeeds with length 0, and its
// value pointer may be null.
bool CTlvPacket::GetBuffer(uint8_t tag, const uint8_t** data, uint32_t* length) const {
  if (!Present(tag)) return false;
  if (data != nullptr) *data = slots_[tag].item.value;
  if (length != nullptr) *length = slots_[tag].item.length;
  return true;
}

}  // namespace wmultiavmp

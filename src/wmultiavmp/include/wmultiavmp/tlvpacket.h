#pragma once
// Tag-length-value packets of the media session protocol: each item is a
// one-byte tag, a four-byte big-endian value length and the value; items are
// kept and written in ascending tag order, each tag at most once.
//
// The packet keeps one slot per possible tag, so adding, replacing and
// parsing items never allocates once a slot's owned storage and the encoding
// buffer are large enough: the per-packet paths of the media sessions reuse
// one packet for every send and one for every receive.
#include <cstddef>
#include <cstdint>

namespace wmultiavmp {

// Size of an item's tag and length fields.
inline constexpr uint32_t kTlvItemHeaderSize = 5;

// One item. A borrowed item points into memory it does not own (a caller's
// payload or a received packet); an owned item points at the slot's own copy.
struct TlvItem {
  uint8_t tag = 0;
  uint32_t length = 0;
  const uint8_t* value = nullptr;
  uint32_t capacity = 0;  // size of the owned storage (0 while borrowed)
  bool borrowed = false;
};

class CTlvPacket {
 public:
  CTlvPacket();
  ~CTlvPacket();
  CTlvPacket(const CTlvPacket&) = delete;
  CTlvPacket& operator=(const CTlvPacket&) = delete;

  // Each Add replaces an item with the same tag.
  // An owned one-byte item.
  bool AddByte(uint8_t tag, uint8_t value);
  // An owned item holding the text and its terminating zero byte; false for
  // a null text.
  bool AddString(uint8_t tag, const char* text);
  // An item copying the data, or pointing at it when borrowed (the data must
  // then outlive every use of the packet). Null data is allowed only with
  // length 0.
  bool AddBuffer(uint8_t tag, const uint8_t* data, uint32_t length, bool borrowed);
  // Changes the value of an existing item; false when the tag is absent or
  // the item's borrowed flag differs from the one given. An owned item grows
  // its storage only when the new value is longer than its capacity.
  bool SetBuffer(uint8_t tag, const uint8_t* data, uint32_t length, bool borrowed);
  // Removes one item (its owned storage is kept for reuse).
  void Remove(uint8_t tag);
  // Removes every item (owned storage is kept for reuse).
  void Clear();

  // Writes all items into the encoding buffer, which grows only when the
  // packet is longer than every earlier one. False for an empty packet or
  // one longer than 2^32-1 bytes.
  bool Encode();
  const uint8_t* GetData() const { return encoded_; }
  uint32_t GetLength() const { return encodedValidLength_; }
  // Sum over the items of 5 + value length, kept current as items change.
  uint64_t GetEncodedLength() const { return encodedLength_; }

  // Replaces the packet's items by those read from data, as borrowed items
  // pointing into it (valid while data is). Reading stops at an item whose
  // header or value would run past the end of the data: that item and the
  // rest are not read. A repeated tag keeps its last value. False for no
  // data (null or length 0).
  bool Parse(const uint8_t* data, uint32_t length);

  bool HasItem(uint8_t tag) const;
  size_t ItemCount() const { return count_; }
  const TlvItem* GetItem(uint8_t tag) const;
  // The first byte of the item's value; false when absent or empty.
  bool GetByte(uint8_t tag, uint8_t* out) const;
  // The item's value (may be of length 0); false when absent.
  bool GetBuffer(uint8_t tag, const uint8_t** data, uint32_t* length) const;

 private:
  struct Slot {
    TlvItem item;
    uint8_t* storage = nullptr;  // owned copy, kept while the slot is unused
    uint32_t storageCap = 0;
  };
  bool Present(uint8_t tag) const { return (present_[tag >> 6] >> (tag & 63)) & 1u; }
  void MarkPresent(uint8_t tag, bool on);
  bool StoreOwned(Slot& s, const uint8_t* data, uint32_t length);
  void Put(uint8_t tag, const uint8_t* data, uint32_t length, bool borrowed, bool* ok);

  Slot slots_[256];
  uint64_t present_[4] = {0, 0, 0, 0};
  size_t count_ = 0;
  uint64_t encodedLength_ = 0;
  uint8_t* encoded_ = nullptr;
  uint32_t encodedCap_ = 0;
  uint32_t encodedValidLength_ = 0;
};

}  // namespace wmultiavmp

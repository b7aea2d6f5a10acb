// Tag-length-value packets: exact encoding, replacement rules and reading of
// well-formed and malformed received data.
#include "wmultiavmp/tlvpacket.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "testing/tlvbytes.h"

namespace wmultiavmp {
namespace {

using Bytes = std::vector<uint8_t>;

// Copies the encoded bytes out, so the result does not depend on the packet's own buffer.
// EXPECT_TRUE reports a failed Encode() without ending the test.
Bytes Encoded(CTlvPacket& p) {
  EXPECT_TRUE(p.Encode());
  return Bytes(p.GetData(), p.GetData() + p.GetLength());
}

using testing_support::tlv::Cat;
using testing_support::tlv::Item;

TEST(TlvPacket, ItemsAreWrittenInAscendingTagOrderWhateverTheOrderOfAdding) {
  CTlvPacket p;
  const uint8_t payload[3] = {7, 8, 9};
  ASSERT_TRUE(p.AddBuffer(31, payload, 3, true));
  ASSERT_TRUE(p.AddString(20, "ab"));
  ASSERT_TRUE(p.AddByte(10, 21));
  // An item costs a tag byte and a four-byte length besides its value: 5 + 1 for the byte, 5 + 3
  // for "ab" with its terminating zero and 5 + 3 for the payload, 22 in all.
  EXPECT_EQ(p.GetEncodedLength(), 6u + 8u + 8u);
  EXPECT_EQ(Encoded(p), Cat({Item(10, {21}), Item(20, {'a', 'b', 0}), Item(31, {7, 8, 9})}));
}

TEST(TlvPacket, AddingAnExistingTagReplacesTheItemAndKeepsTheLengthCurrent) {
  CTlvPacket p;
  p.AddString(20, "long text");
  p.AddByte(20, 5);
  EXPECT_EQ(p.ItemCount(), 1u);
  // The first text took 5 + 10 bytes with its terminating zero; replacing it swaps only the value
  // part, 15 - 10 + 1 = 6.
  EXPECT_EQ(p.GetEncodedLength(), 6u);
  EXPECT_EQ(Encoded(p), Item(20, {5}));
  p.Remove(20);
  EXPECT_EQ(p.GetEncodedLength(), 0u);
  EXPECT_FALSE(p.Encode());  // nothing to write
}

TEST(TlvPacket, OwnedItemsCopyAndBorrowedItemsPointAtTheCallersData) {
  CTlvPacket p;
  uint8_t owned[2] = {1, 2};
  uint8_t borrowed[2] = {3, 4};
  p.AddBuffer(40, owned, 2, false);
  p.AddBuffer(41, borrowed, 2, true);
  // Both sources change after adding but before encoding, so the encoded bytes tell a copy from a
  // pointer: item 40 still starts with 1, item 41 with 9.
  owned[0] = 9;
  borrowed[0] = 9;
  EXPECT_EQ(Encoded(p), Cat({Item(40, {1, 2}), Item(41, {9, 4})}));
  EXPECT_FALSE(p.GetItem(40)->borrowed);
  EXPECT_TRUE(p.GetItem(41)->borrowed);
  EXPECT_EQ(p.GetItem(41)->value, borrowed);
}

TEST(TlvPacket, SetBufferNeedsAnExistingItemOfTheSameKind) {
  CTlvPacket p;
  const uint8_t v[4] = {1, 2, 3, 4};
  EXPECT_FALSE(p.SetBuffer(30, v, 4, true));  // absent
  // Null data is accepted with length zero. The item makes tag 30 present and borrowed, so the
  // later refusal comes from the kind check and not from a missing tag.
  p.AddBuffer(30, nullptr, 0, true);
  p.AddByte(10, 20);
  EXPECT_FALSE(p.SetBuffer(30, v, 4, false));  // borrowed item, owned value
  EXPECT_FALSE(p.SetBuffer(10, v, 4, true));   // owned item, borrowed value
  ASSERT_TRUE(p.SetBuffer(30, v, 4, true));
  ASSERT_TRUE(p.SetBuffer(10, v, 4, false));  // grows the owned storage
  EXPECT_GE(p.GetItem(10)->capacity, 4u);
  EXPECT_EQ(Encoded(p), Cat({Item(10, {1, 2, 3, 4}), Item(30, {1, 2, 3, 4})}));
  // Four bytes of storage stay in place while the length drops to 1, so encoding has to follow the
  // length and not the capacity.
  ASSERT_TRUE(p.SetBuffer(10, v, 1, false));  // shorter: same storage
  EXPECT_EQ(Encoded(p), Cat({Item(10, {1}), Item(30, {1, 2, 3, 4})}));
}

TEST(TlvPacket, EncodingBufferGrowsOnlyForALongerPacket) {
  CTlvPacket p;
  Bytes big(500, 0x55), small(100, 0x66);
  p.AddBuffer(30, big.data(), 500, true);
  ASSERT_TRUE(p.Encode());
  const uint8_t* buffer = p.GetData();
  p.SetBuffer(30, small.data(), 100, true);
  ASSERT_TRUE(p.Encode());
  // The first packet took 505 bytes and the second needs 105, so the same block is used again and
  // its address must not change.
  EXPECT_EQ(p.GetData(), buffer);
  EXPECT_EQ(p.GetLength(), 105u);
  EXPECT_EQ(p.GetData()[5], 0x66);
}

TEST(TlvPacket, AddRefusesNullTextsAndNullDataWithALength) {
  CTlvPacket p;
  EXPECT_FALSE(p.AddString(20, nullptr));
  EXPECT_FALSE(p.AddBuffer(30, nullptr, 3, false));
  EXPECT_TRUE(p.AddBuffer(30, nullptr, 0, false));
  // Only the empty buffer got in; the refused calls left no item behind.
  EXPECT_EQ(p.ItemCount(), 1u);
}

TEST(TlvPacket, ParseReadsItemsInPlace) {
  const Bytes wire = Cat({Item(10, {20}), Item(30, {1, 2, 3})});
  CTlvPacket p;
  ASSERT_TRUE(p.Parse(wire.data(), static_cast<uint32_t>(wire.size())));
  uint8_t cmd = 0;
  ASSERT_TRUE(p.GetByte(10, &cmd));
  EXPECT_EQ(cmd, 20);
  const uint8_t* v = nullptr;
  uint32_t n = 0;
  ASSERT_TRUE(p.GetBuffer(30, &v, &n));
  EXPECT_EQ(n, 3u);
  // The first item takes 6 bytes and the second header 5, so the value starts at offset 11. The
  // item points into wire, which must outlive its use.
  EXPECT_EQ(v, wire.data() + 11);  // no copy
  EXPECT_FALSE(p.Parse(nullptr, 4));
  EXPECT_FALSE(p.Parse(wire.data(), 0));
}

// What is read from a received packet, whatever its shape.
struct MalformedCase {
  // Becomes the suffix of the test's name, so it must be unique among the cases and valid in a
  // GoogleTest name.
  const char* name;
  Bytes wire;
  // List them in ascending order: the test collects tags from 0 upwards and compares the vectors
  // element by element.
  std::vector<uint8_t> expectTags;  // tags present after parsing
};

class TlvPacketMalformed : public ::testing::TestWithParam<MalformedCase> {};

TEST_P(TlvPacketMalformed, ParseNeverReadsPastTheDataAndKeepsWhatCameBefore) {
  const MalformedCase& c = GetParam();
  // Copy into an exact-size heap block so that a read past the end is seen
  // by the address sanitizer.
  auto* data = new uint8_t[c.wire.size()];
  std::memcpy(data, c.wire.data(), c.wire.size());
  CTlvPacket p;
  // Malformed content still gives true, because Parse() refuses only null or empty data. A case
  // with an empty wire would therefore fail here.
  EXPECT_TRUE(p.Parse(data, static_cast<uint32_t>(c.wire.size())));
  std::vector<uint8_t> tags;
  // The counter is an int because a uint8_t would wrap from 255 to 0 and the loop would not end.
  for (int t = 0; t < 256; ++t)
    if (p.HasItem(static_cast<uint8_t>(t))) tags.push_back(static_cast<uint8_t>(t));
  EXPECT_EQ(tags, c.expectTags);
  for (uint8_t t : tags) {
    const TlvItem* it = p.GetItem(t);
    EXPECT_GE(it->value, data);
    // Equality is allowed: an empty item at the very end points one past the last byte, as the
    // second one in ZeroLengthItems does at offset 10.
    EXPECT_LE(it->value + it->length, data + c.wire.size());
  }
  // The parsed items point into this block, so it is freed only after the last check on them.
  delete[] data;
}

// In ItemsAfterABadOneAreNotRead the first length of 2 swallows the next item's tag, giving the
// value {20, 30}. The five bytes left then read as tag 0 with length 257 and nothing behind it, so
// parsing stops with only tag 10 present.
INSTANTIATE_TEST_SUITE_P(
    Cases, TlvPacketMalformed,
    ::testing::Values(
        MalformedCase{"HeaderCutShort", Bytes{10, 0, 0}, {}},
        MalformedCase{"SecondHeaderCutShort", Cat({Item(10, {20}), Bytes{30, 0, 0, 0}}), {10}},
        MalformedCase{"LengthPastTheEnd", Cat({Item(10, {20}), Bytes{30, 0, 0, 0, 9, 1, 2}}), {10}},
        MalformedCase{"HugeLength", Bytes{30, 0xff, 0xff, 0xff, 0xff, 1}, {}},
        MalformedCase{"ItemsAfterABadOneAreNotRead",
                      Cat({Bytes{10, 0, 0, 0, 2, 20}, Item(30, {1})}), {10}},
        MalformedCase{"ZeroLengthItems", Cat({Item(10, {}), Item(30, {})}), {10, 30}},
        MalformedCase{"RepeatedTagKeepsTheLast", Cat({Item(30, {1}), Item(30, {2, 3})}), {30}}),
    [](const ::testing::TestParamInfo<MalformedCase>& info) { return info.param.name; });

TEST(TlvPacket, ZeroLengthItemHasNoByte) {
  const Bytes wire = Cat({Item(10, {}), Item(11, {})});
  CTlvPacket p;
  ASSERT_TRUE(p.Parse(wire.data(), static_cast<uint32_t>(wire.size())));
  // A recognisable start value shows that a failed GetByte() leaves the output alone; the 99 below
  // shows in turn that GetBuffer() does write a length of zero.
  uint8_t b = 0x77;
  EXPECT_FALSE(p.GetByte(10, &b));
  EXPECT_EQ(b, 0x77);
  const uint8_t* v = nullptr;
  uint32_t n = 99;
  EXPECT_TRUE(p.GetBuffer(11, &v, &n));
  EXPECT_EQ(n, 0u);
}

TEST(TlvPacket, RepeatedTagKeepsTheLastValue) {
  const Bytes wire = Cat({Item(30, {1}), Item(30, {2, 3})});
  CTlvPacket p;
  ASSERT_TRUE(p.Parse(wire.data(), static_cast<uint32_t>(wire.size())));
  const uint8_t* v = nullptr;
  uint32_t n = 0;
  ASSERT_TRUE(p.GetBuffer(30, &v, &n));
  // The malformed cases compare only tags, so this checks that the value too comes from the later
  // item.
  EXPECT_EQ(Bytes(v, v + n), (Bytes{2, 3}));
}

TEST(TlvPacket, NothingOfAnEarlierPacketSurvivesTheNextParse) {
  CTlvPacket p;
  const Bytes first = Cat({Item(10, {11}), Item(11, {0})});
  const Bytes second = Item(10, {11});  // a reply without its result
  ASSERT_TRUE(p.Parse(first.data(), static_cast<uint32_t>(first.size())));
  ASSERT_TRUE(p.HasItem(11));
  ASSERT_TRUE(p.Parse(second.data(), static_cast<uint32_t>(second.size())));
  EXPECT_FALSE(p.HasItem(11));
  EXPECT_EQ(p.ItemCount(), 1u);
  // A total carried over from the first parse would show here as more than one item's 6 bytes.
  EXPECT_EQ(p.GetEncodedLength(), 6u);
}

TEST(TlvPacket, OwnedItemsOfAnEarlierUseAreDroppedByParse) {
  CTlvPacket p;
  p.AddString(20, "stale");
  const Bytes wire = Item(10, {20});
  ASSERT_TRUE(p.Parse(wire.data(), static_cast<uint32_t>(wire.size())));
  EXPECT_FALSE(p.HasItem(20));
  // And the packet can be built again afterwards.
  p.AddString(20, "x");
  // Item 10 is still borrowed from wire and item 20 is owned; both kinds encode together as long
  // as wire is alive.
  EXPECT_EQ(Encoded(p), Cat({Item(10, {20}), Item(20, {'x', 0})}));
}

}  // namespace
}  // namespace wmultiavmp

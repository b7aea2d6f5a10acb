#include "framework/lebytes.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace {

// Bytes as a peer writes them, lowest first; values with the top bit of each
// byte set catch sign extension, wider values catch writers that spill.
TEST(LeBytesTest, FieldsMatchHandWrittenBytes) {
  struct Case {
    uint32_t value;
    std::vector<uint8_t> le16;
    std::vector<uint8_t> le32;
    uint16_t read16;
  } cases[] = {
      {0x00000000u, {0x00, 0x00}, {0x00, 0x00, 0x00, 0x00}, 0x0000},
      {0x12345678u, {0x78, 0x56}, {0x78, 0x56, 0x34, 0x12}, 0x5678},
      {0xFFFEFDFCu, {0xFC, 0xFD}, {0xFC, 0xFD, 0xFE, 0xFF}, 0xFDFC},
      {0x000180FFu, {0xFF, 0x80}, {0xFF, 0x80, 0x01, 0x00}, 0x80FF},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    uint8_t buf[6] = {0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA};
    WBASELIB::PutLe16(buf + 1, c.value);
    EXPECT_EQ(std::vector<uint8_t>(buf + 1, buf + 3), c.le16);
    EXPECT_EQ(buf[0], 0xAA);
    EXPECT_EQ(buf[3], 0xAA);
    EXPECT_EQ(WBASELIB::GetLe16(buf + 1), c.read16);

    WBASELIB::PutLe32(buf + 1, c.value);
    EXPECT_EQ(std::vector<uint8_t>(buf + 1, buf + 5), c.le32);
    EXPECT_EQ(buf[0], 0xAA);
    EXPECT_EQ(buf[5], 0xAA);
    EXPECT_EQ(WBASELIB::GetLe32(buf + 1), c.value);
  }
}

// 64-bit words (media frame headers): every byte distinct so that a swapped
// half or a narrowed shift shows.
TEST(LeBytesTest, Field64MatchesHandWrittenBytes) {
  struct Case {
    std::vector<uint8_t> bytes;
    uint64_t value;
  } cases[] = {
      {{0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, 0x0000000000000000ull},
      {{0xF0, 0xDE, 0xBC, 0x9A, 0x78, 0x56, 0x34, 0x12}, 0x123456789ABCDEF0ull},
      {{0x01, 0x00, 0x00, 0x80, 0xFF, 0x00, 0x00, 0x00}, 0x000000FF80000001ull},
      {{0xFF, 0xFE, 0xFD, 0xFC, 0xFB, 0xFA, 0xF9, 0xF8}, 0xF8F9FAFBFCFDFEFFull},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.value);
    uint8_t buf[10] = {0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA};
    WBASELIB::PutLe64(buf + 1, c.value);
    EXPECT_EQ(std::vector<uint8_t>(buf + 1, buf + 9), c.bytes);
    EXPECT_EQ(buf[0], 0xAA);
    EXPECT_EQ(buf[9], 0xAA);

    std::fill(buf, buf + 10, 0xAA);
    std::copy(c.bytes.begin(), c.bytes.end(), buf + 1);
    EXPECT_EQ(WBASELIB::GetLe64(buf + 1), c.value);
  }
}

}  // namespace

// 48-bit words (audio frame headers): the six low bytes only, the two high
// bytes of the value dropped on writing.
TEST(LeBytesTest, Field48MatchesHandWrittenBytes) {
  struct Case {
    std::vector<uint8_t> bytes;
    uint64_t written;
    uint64_t read;
  } cases[] = {
      {{0x00, 0x00, 0x00, 0x00, 0x00, 0x00}, 0x000000000000ull, 0x000000000000ull},
      {{0xAB, 0x89, 0x67, 0x45, 0x23, 0x01}, 0x0123456789ABull, 0x0123456789ABull},
      {{0x01, 0x00, 0x00, 0x80, 0xFF, 0x00}, 0x00FF80000001ull, 0x00FF80000001ull},
      {{0xFA, 0xFB, 0xFC, 0xFD, 0xFE, 0xFF}, 0xFFFFFFFEFDFCFBFAull, 0xFFFEFDFCFBFAull},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.written);
    uint8_t buf[8] = {0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA, 0xAA};
    WBASELIB::PutLe48(buf + 1, c.written);
    EXPECT_EQ(std::vector<uint8_t>(buf + 1, buf + 7), c.bytes);
    EXPECT_EQ(buf[0], 0xAA);
    EXPECT_EQ(buf[7], 0xAA);
    EXPECT_EQ(WBASELIB::GetLe48(c.bytes.data()), c.read);
  }
}

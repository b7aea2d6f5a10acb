/*
 * Checks the session securities that GetSecurityByType hands out: type 0 copies, type 1 masks with
 * an XOR key and type 2 encrypts with AES behind a leading count byte. Most tests pass patterned
 * bytes through the Encrypt and Decrypt helpers and compare sizes and contents, while direct calls
 * cover exact capacities, null pointers and malformed input. The keys are process-wide settings,
 * read by the shared objects and not passed per call, so a test that changes one affects what
 * follows until the fixture puts the built-in keys back.
 */
#include "sessionmanager/sessionsecurity.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

using namespace WNET_NETWORK;

namespace {

// Restores the built-in keys whatever a test changed.
struct SecurityTest : ::testing::Test {
  // Runs even when a failed ASSERT leaves the test body early, so a changed key cannot leak into
  // the next test.
  ~SecurityTest() override {
    SetSessionXorKey(kDefaultSessionXorKey);
    SetSessionAesKey(kDefaultSessionAesKey);
  }
};

// Steps by 7 modulo 256, so neighbouring bytes differ and a shifted or swapped byte shows up:
// Pattern(3) is 1, 8, 15.
std::vector<uint8_t> Pattern(uint32_t n, uint8_t seed = 1) {
  std::vector<uint8_t> v(n);
  for (uint32_t i = 0; i < n; ++i) v[i] = static_cast<uint8_t>(seed + i * 7);
  return v;
}

std::vector<uint8_t> Encrypt(ISessionSecurity* s, const std::vector<uint8_t>& in) {
  // AES output grows by at most 16 bytes, as when 1 byte becomes 17, so 17 spare bytes are enough
  // for each type.
  std::vector<uint8_t> out(in.size() + 17);
  uint32_t used = 0, produced = 0;
  // data() of an empty vector may be null, and a null input is refused even with length 0; the
  // dummy gives empty input a real address.
  const uint8_t dummy = 0;
  EXPECT_TRUE(s->Encrypt(in.empty() ? &dummy : in.data(), static_cast<uint32_t>(in.size()), &used, out.data(),
                         static_cast<uint32_t>(out.size()), &produced));
  out.resize(produced);
  return out;
}

std::vector<uint8_t> Decrypt(ISessionSecurity* s, const std::vector<uint8_t>& in, bool* ok) {
  // The extra byte keeps the output buffer from being empty, so data() is a real pointer.
  std::vector<uint8_t> out(in.size() + 1);
  uint32_t used = 0, produced = 0;
  *ok = s->Decrypt(in.data(), static_cast<uint32_t>(in.size()), &used, out.data(),
                   static_cast<uint32_t>(out.size()), &produced);
  // A failure yields an empty vector, which looks just like a decrypted empty payload; only ok
  // tells the two apart.
  out.resize(*ok ? produced : 0);
  return out;
}

}  // namespace

TEST_F(SecurityTest, SingletonsByType) {
  for (uint32_t t = 0; t < 3; ++t) {
    ISessionSecurity* s = GetSecurityByType(t);
    ASSERT_NE(nullptr, s);
    EXPECT_EQ(t, s->GetType());
    EXPECT_TRUE(s->IsValid());
    s->Release();  // never destroys the singleton
    // The lookup after Release must give the same object, and the GetType call through it shows
    // that the object is still alive.
    EXPECT_EQ(s, GetSecurityByType(t));
    EXPECT_EQ(t, GetSecurityByType(t)->GetType());
  }
  // 0x10000 has zero low 16 bits: a lookup that cut the type to 16 or 8 bits would take it for
  // type 0.
  for (uint32_t t : {3u, 4u, 15u, 255u, 0x10000u}) EXPECT_EQ(nullptr, GetSecurityByType(t)) << t;
}

TEST_F(SecurityTest, NoneCopies) {
  ISessionSecurity* s = GetSecurityByType(0);
  const auto in = Pattern(9);
  EXPECT_EQ(in, Encrypt(s, in));
  bool ok = false;
  EXPECT_EQ(in, Decrypt(s, in, &ok));
  EXPECT_TRUE(ok);
  uint8_t out[8];
  uint32_t used = 0, produced = 0;
  // Nine bytes do not fit into eight, so the copy is refused and not cut short.
  EXPECT_FALSE(s->Encrypt(in.data(), 9, &used, out, 8, &produced));
  EXPECT_FALSE(s->Encrypt(nullptr, 9, &used, out, 8, &produced));
}

TEST_F(SecurityTest, XorMasksWholeGroupsOnly) {
  SetSessionXorKey(0x11223344);  // storage bytes 44 33 22 11
  ISessionSecurity* s = GetSecurityByType(1);
  // Fewer than four bytes pass unchanged.
  for (uint32_t n = 0; n < 4; ++n) {
    const auto in = Pattern(n);
    EXPECT_EQ(in, Encrypt(s, in)) << n;
  }
  // Two whole groups and a tail of three bytes, 11 in all.
  const std::vector<uint8_t> in = {0x00, 0x00, 0x00, 0x00, 0xFF, 0xFF, 0xFF, 0xFF, 0xA1, 0xA2, 0xA3};
  // The key's top byte masks the first byte of a group: FF FF FF FF with key 11223344 gives EE DD
  // CC BB. The tail A1 A2 A3 stays as it was.
  const std::vector<uint8_t> expected = {0x11, 0x22, 0x33, 0x44, 0xEE, 0xDD, 0xCC, 0xBB, 0xA1, 0xA2, 0xA3};
  EXPECT_EQ(expected, Encrypt(s, in));
  bool ok = false;
  EXPECT_EQ(in, Decrypt(s, expected, &ok));
  EXPECT_TRUE(ok);
  // In place, as the data path uses it, and unaligned.
  std::vector<uint8_t> buf(3 + in.size());
  std::memcpy(buf.data() + 3, in.data(), in.size());
  uint32_t used = 0, produced = 0;
  // Input and output are the same pointer, and the capacity equals the length because XOR adds no
  // bytes. The offset of 3 breaks four-byte alignment.
  ASSERT_TRUE(s->Encrypt(buf.data() + 3, 11, &used, buf.data() + 3, 11, &produced));
  EXPECT_EQ(11u, used);
  EXPECT_EQ(11u, produced);
  EXPECT_EQ(expected, std::vector<uint8_t>(buf.begin() + 3, buf.end()));
  // Too small an output or a missing pointer fails.
  uint8_t out[16];
  EXPECT_FALSE(s->Encrypt(in.data(), 11, &used, out, 10, &produced));
  EXPECT_FALSE(s->Decrypt(nullptr, 4, &used, out, 16, &produced));
  EXPECT_FALSE(s->Encrypt(in.data(), 4, &used, nullptr, 16, &produced));
}

TEST_F(SecurityTest, XorKeyIsASetting) {
  ISessionSecurity* s = GetSecurityByType(1);
  const auto in = Pattern(8);
  const auto withDefault = Encrypt(s, in);
  // Flips the lowest bit of the key's top byte, the one that masks the first byte of each group.
  SetSessionXorKey(kDefaultSessionXorKey ^ 0x01000000u);
  EXPECT_EQ(kDefaultSessionXorKey ^ 0x01000000u, GetSessionXorKey());
  const auto withOther = Encrypt(s, in);
  EXPECT_NE(withDefault, withOther);
  // Only byte 0 of each group depends on the changed key byte.
  EXPECT_EQ(withDefault[0] ^ 0x01, withOther[0]);
  EXPECT_EQ(withDefault[1], withOther[1]);
}

TEST_F(SecurityTest, AesMatchesFips197) {
  const uint8_t key[16] = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,
                           0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f};
  SetSessionAesKey(key);
  uint8_t read[16];
  GetSessionAesKey(read);
  EXPECT_EQ(0, std::memcmp(key, read, 16));
  const std::vector<uint8_t> plain = {0x00, 0x11, 0x22, 0x33, 0x44, 0x55, 0x66, 0x77,
                                      0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
  // The leading 00 is the count byte: the number of data bytes in the last block, or 0 when that
  // block is full. The 16 bytes behind it are the standard's example ciphertext.
  const std::vector<uint8_t> expected = {0x00, 0x69, 0xc4, 0xe0, 0xd8, 0x6a, 0x7b, 0x04, 0x30,
                                         0xd8, 0xcd, 0xb7, 0x80, 0x70, 0xb4, 0xc5, 0x5a};
  ISessionSecurity* s = GetSecurityByType(2);
  EXPECT_EQ(expected, Encrypt(s, plain));
  // A 3-byte tail travels zero-padded in its own block, count byte 3.
  std::vector<uint8_t> tail = {0xAA, 0xBB, 0xCC};
  auto padded = tail;
  padded.resize(16, 0);
  auto fullBlock = Encrypt(s, padded);
  auto partial = Encrypt(s, tail);
  ASSERT_EQ(17u, partial.size());
  EXPECT_EQ(3, partial[0]);
  // Both inputs give the same encrypted block, so the count byte alone tells three bytes from the
  // same three followed by 13 zeros.
  EXPECT_TRUE(std::equal(fullBlock.begin() + 1, fullBlock.end(), partial.begin() + 1));
}

TEST_F(SecurityTest, AesSizesAndRoundTrips) {
  ISessionSecurity* s = GetSecurityByType(2);
  struct Case {
    // The length produced is one count byte plus whole 16-byte blocks, and the count is n modulo
    // 16. For 1000 bytes that is 63 blocks, 1 + 1008 = 1009, with count 8.
    uint32_t n, produced;
    uint8_t count;
  } cases[] = {{0, 1, 0}, {1, 17, 1}, {15, 17, 15}, {16, 17, 0}, {17, 33, 1}, {31, 33, 15}, {32, 33, 0}, {1000, 1009, 8}};
  for (const Case& c : cases) {
    const auto in = Pattern(c.n, static_cast<uint8_t>(c.n));
    const auto cipher = Encrypt(s, in);
    ASSERT_EQ(c.produced, cipher.size()) << c.n;
    EXPECT_EQ(c.produced, AesCipherLength(c.n));
    EXPECT_EQ(c.count, cipher[0]) << c.n;
    bool ok = false;
    EXPECT_EQ(in, Decrypt(s, cipher, &ok)) << c.n;
    EXPECT_TRUE(ok) << c.n;
  }
  // Exact capacity is enough; one byte less is not.
  const auto in = Pattern(17);
  std::vector<uint8_t> out(33);
  uint32_t used = 0, produced = 0;
  EXPECT_TRUE(s->Encrypt(in.data(), 17, &used, out.data(), 33, &produced));
  EXPECT_FALSE(s->Encrypt(in.data(), 17, &used, out.data(), 32, &produced));
  // Decrypt wants room for the whole blocks, 32 bytes here, although it reports only 17 as
  // produced; 31 is refused.
  std::vector<uint8_t> plain(32);
  EXPECT_TRUE(s->Decrypt(out.data(), 33, &used, plain.data(), 32, &produced));
  EXPECT_EQ(17u, produced);
  EXPECT_FALSE(s->Decrypt(out.data(), 33, &used, plain.data(), 31, &produced));
}

TEST_F(SecurityTest, AesRefusesMalformedCiphertext) {
  ISessionSecurity* s = GetSecurityByType(2);
  auto good = Encrypt(s, Pattern(20));  // 33 bytes, count 4
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"empty", {}},
      {"count only, non-zero", {5}},
      {"partial block", std::vector<uint8_t>(good.begin(), good.begin() + 20)},
      {"one byte too many", [&] { auto v = good; v.push_back(0); return v; }()},
      {"count 16", [&] { auto v = good; v[0] = 16; return v; }()},
      {"count 255", [&] { auto v = good; v[0] = 255; return v; }()},
  };
  for (const Case& c : cases) {
    // The 64 spare bytes rule out a short output buffer as the cause of a refusal.
    std::vector<uint8_t> out(c.bytes.size() + 64, 0);
    uint32_t used = 0, produced = 0xDEAD;
    const uint8_t dummy = 0;
    EXPECT_FALSE(s->Decrypt(c.bytes.empty() ? &dummy : c.bytes.data(), static_cast<uint32_t>(c.bytes.size()), &used,
                            out.data(), static_cast<uint32_t>(out.size()), &produced))
        << c.name;
  }
  // The single count byte 0 is the empty payload.
  const uint8_t empty[1] = {0};
  uint8_t out[16];
  uint32_t used = 0, produced = 99;
  // A capacity of 0 is enough for the empty payload, and produced must be set to 0, not left at
  // 99.
  EXPECT_TRUE(s->Decrypt(empty, 1, &used, out, 0, &produced));
  EXPECT_EQ(0u, produced);
  EXPECT_FALSE(s->Decrypt(nullptr, 17, &used, out, 16, &produced));
  EXPECT_FALSE(s->Encrypt(nullptr, 0, &used, out, 16, &produced));
}

TEST_F(SecurityTest, AesKeyIsASetting) {
  ISessionSecurity* s = GetSecurityByType(2);
  const auto in = Pattern(32);
  const auto withDefault = Encrypt(s, in);
  uint8_t other[16];
  std::memcpy(other, kDefaultSessionAesKey, 16);
  other[15] ^= 0x80;
  SetSessionAesKey(other);
  const auto withOther = Encrypt(s, in);
  EXPECT_NE(withDefault, withOther);
  bool ok = false;
  // The bytes are compared and ok is not: length and count byte are well formed under either key.
  EXPECT_NE(in, Decrypt(s, withDefault, &ok));
  SetSessionAesKey(kDefaultSessionAesKey);
  EXPECT_EQ(in, Decrypt(s, withDefault, &ok));
  EXPECT_TRUE(ok);
}

// The shared object must keep no scratch state: many threads transform at
// once and each must get its own bytes back.
TEST_F(SecurityTest, ConcurrentUseOfTheSingletons) {
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 6; ++t) {
    threads.emplace_back([t, &failures] {
      // Three threads share the XOR object and three the AES object.
      ISessionSecurity* s = GetSecurityByType(1 + t % 2);
      for (int i = 0; i < 2000; ++i) {
        // Steps of 13 modulo 300 reach each length from 0 to 299 within the 2000 rounds, so empty
        // input, short tails and full blocks all occur.
        const auto in = Pattern(static_cast<uint32_t>((i * 13 + t) % 300), static_cast<uint8_t>(t * 31 + i));
        std::vector<uint8_t> cipher(in.size() + 17);
        std::vector<uint8_t> plain(cipher.size());
        uint32_t used = 0, produced = 0, back = 0;
        const uint8_t dummy = 0;
        // The order matters: Decrypt needs the length that Encrypt produced, and the bytes are
        // compared only once the sizes agree.
        if (!s->Encrypt(in.empty() ? &dummy : in.data(), static_cast<uint32_t>(in.size()), &used, cipher.data(),
                        static_cast<uint32_t>(cipher.size()), &produced) ||
            !s->Decrypt(cipher.data(), produced, &used, plain.data(), static_cast<uint32_t>(plain.size()), &back) ||
            back != in.size() || (!in.empty() && std::memcmp(plain.data(), in.data(), in.size()) != 0)) {
          ++failures;
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(0, failures.load());
}

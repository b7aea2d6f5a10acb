#include "avqostransfer/wfec.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <thread>
#include <vector>

using namespace avqos_transfer;

namespace {

struct CodeDeleter {
  void operator()(wfec_code* c) const { wfec_free(c); }
};
using CodePtr = std::unique_ptr<wfec_code, CodeDeleter>;

CodePtr MakeCode(int k, int n) { return CodePtr(wfec_new(k, n)); }

std::vector<std::vector<uint8_t>> RandomPackets(std::mt19937& rng, int k, int size) {
  std::vector<std::vector<uint8_t>> p(static_cast<size_t>(k), std::vector<uint8_t>(static_cast<size_t>(size)));
  for (auto& v : p)
    for (auto& b : v) b = static_cast<uint8_t>(rng());
  return p;
}

// Switches every code to one arithmetic path for its lifetime.
class PathGuard {
 public:
  explicit PathGuard(wfec_path path) : saved_(wfec_current_path()) { EXPECT_TRUE(wfec_use_path(path)); }
  ~PathGuard() { wfec_use_path(saved_); }
  PathGuard(const PathGuard&) = delete;
  PathGuard& operator=(const PathGuard&) = delete;

 private:
  wfec_path saved_;
};

// The paths this machine runs; the scalar reference always.
std::vector<wfec_path> SupportedPaths() {
  std::vector<wfec_path> out;
  for (wfec_path p : {wfec_path::scalar, wfec_path::ssse3, wfec_path::avx2, wfec_path::gfni, wfec_path::gfni512}) {
    if (wfec_path_supported(p)) out.push_back(p);
  }
  return out;
}

std::vector<const uint8_t*> Pointers(const std::vector<std::vector<uint8_t>>& p) {
  std::vector<const uint8_t*> out;
  for (const auto& v : p) out.push_back(v.data());
  return out;
}

// All n encoded packets of a block.
std::vector<std::vector<uint8_t>> EncodeBlock(const wfec_code* code,
                                              const std::vector<std::vector<uint8_t>>& src,
                                              int size) {
  auto ptrs = Pointers(src);
  std::vector<std::vector<uint8_t>> out(static_cast<size_t>(code->n),
                                        std::vector<uint8_t>(static_cast<size_t>(size)));
  for (int i = 0; i < code->n; ++i) {
    EXPECT_EQ(0, wfec_encode(code, ptrs.data(), out[static_cast<size_t>(i)].data(), i, size));
  }
  return out;
}

// Decodes from the packets named by `chosen` (in that order) and checks that
// every source packet comes back and the indices tell what each slot held.
void ExpectDecodes(wfec_code* code, const std::vector<std::vector<uint8_t>>& src,
                   const std::vector<std::vector<uint8_t>>& block, const std::vector<int>& chosen,
                   int size) {
  const int k = code->k;
  std::vector<std::vector<uint8_t>> bufs;
  std::vector<int> idx;
  for (int c : chosen) {
    bufs.push_back(block[static_cast<size_t>(c)]);
    idx.push_back(c);
  }
  std::vector<uint8_t*> ptrs;
  for (auto& b : bufs) ptrs.push_back(b.data());
  ASSERT_EQ(0, wfec_decode(code, ptrs.data(), idx.data(), size));
  for (int i = 0; i < k; ++i) {
    const auto& want = src[static_cast<size_t>(i)];
    ASSERT_TRUE(std::equal(want.begin(), want.end(), ptrs[static_cast<size_t>(i)]))
        << "k=" << k << " n=" << code->n << " source " << i;
    const bool was_source = std::find(chosen.begin(), chosen.end(), i) != chosen.end();
    if (was_source) {
      EXPECT_EQ(i, idx[static_cast<size_t>(i)]);
    } else {
      EXPECT_GE(idx[static_cast<size_t>(i)], k);
    }
  }
  // The slots still hold the caller's buffers, each exactly once.
  std::vector<uint8_t*> orig;
  for (auto& b : bufs) orig.push_back(b.data());
  std::sort(orig.begin(), orig.end());
  std::sort(ptrs.begin(), ptrs.end());
  EXPECT_EQ(orig, ptrs);
}

// Runs `body` with standard error captured and returns what was written.
template <typename F>
std::string StderrOf(F&& body) {
  testing::internal::CaptureStderr();
  body();
  return testing::internal::GetCapturedStderr();
}

// Codes created from many threads at once (the first creation builds the
// shared tables) all produce the same repair data.
TEST(WfecTest, ConcurrentFirstUseBuildsTablesOnce) {
  constexpr int kThreads = 8;
  std::array<std::vector<uint8_t>, kThreads> results;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; ++t) {
    threads.emplace_back([t, &results] {
      CodePtr code = MakeCode(8, 16);
      ASSERT_NE(nullptr, code);
      std::mt19937 rng(7);
      auto src = RandomPackets(rng, 8, 64);
      auto block = EncodeBlock(code.get(), src, 64);
      for (int i = 8; i < 16; ++i) {
        auto& b = block[static_cast<size_t>(i)];
        results[static_cast<size_t>(t)].insert(results[static_cast<size_t>(t)].end(), b.begin(), b.end());
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 1; t < kThreads; ++t) EXPECT_EQ(results[0], results[static_cast<size_t>(t)]);
}

TEST(WfecTest, NewRefusesInvalidParameters) {
  struct Case {
    int k, n;
    bool ok;
  };
  const Case cases[] = {{1, 1, true},    {16, 32, true},   {1, 256, true},  {256, 256, true},
                        {16, 256, true}, {0, 4, false},    {-1, 4, false},  {5, 4, false},
                        {1, 257, false}, {257, 257, false}, {4, -1, false}, {0, 0, false}};
  for (const auto& c : cases) {
    wfec_code* code = nullptr;
    std::string err = StderrOf([&] { code = wfec_new(c.k, c.n); });
    if (c.ok) {
      EXPECT_NE(nullptr, code) << c.k << "," << c.n;
      EXPECT_EQ("", err);
      EXPECT_EQ(c.k, code->k);
      EXPECT_EQ(c.n, code->n);
      wfec_free(code);
    } else {
      EXPECT_EQ(nullptr, code) << c.k << "," << c.n;
      char want[128];
      std::snprintf(want, sizeof want, "Invalid parameters k %d n %d GF_SIZE %d\n", c.k, c.n, 255);
      EXPECT_EQ(want, err);
    }
  }
}

// The first k encoded packets are the source packets; with k = 1 every
// repair packet equals the one source packet.
TEST(WfecTest, SystematicAndSinglePacketCode) {
  std::mt19937 rng(1);
  for (int k : {1, 3, 16}) {
    CodePtr code = MakeCode(k, k == 1 ? 256 : 2 * k);
    auto src = RandomPackets(rng, k, 45);
    auto block = EncodeBlock(code.get(), src, 45);
    for (int i = 0; i < k; ++i) EXPECT_EQ(src[static_cast<size_t>(i)], block[static_cast<size_t>(i)]);
    if (k == 1) {
      for (int i = 1; i < 256; ++i) ASSERT_EQ(src[0], block[static_cast<size_t>(i)]) << i;
    }
  }
}

TEST(WfecTest, EncodeIndexOutsideBlockLeavesOutputUntouched) {
  CodePtr code = MakeCode(4, 4);  // no repair rows at all
  std::mt19937 rng(2);
  auto src = RandomPackets(rng, 4, 20);
  auto ptrs = Pointers(src);
  std::vector<uint8_t> out(20, 0xAB);
  for (int index : {4, 5, 300}) {
    int rc = 0;
    std::string err = StderrOf([&] { rc = wfec_encode(code.get(), ptrs.data(), out.data(), index, 20); });
    EXPECT_EQ(1, rc);
    EXPECT_EQ("Invalid index " + std::to_string(index) + " (max 3)\n", err);
    EXPECT_EQ(std::vector<uint8_t>(20, 0xAB), out);
  }
}

TEST(WfecTest, EncodeRefusesBadArguments) {
  CodePtr code = MakeCode(2, 4);
  std::vector<uint8_t> a(8, 1), out(8, 0xEE);
  const uint8_t* one_missing[2] = {a.data(), nullptr};
  struct Case {
    const wfec_code* code;
    const uint8_t* const* src;
    uint8_t* dst;
    int index, size;
  };
  const Case cases[] = {{nullptr, one_missing, out.data(), 0, 8},
                        {code.get(), nullptr, out.data(), 0, 8},
                        {code.get(), one_missing, nullptr, 0, 8},
                        {code.get(), one_missing, out.data(), -1, 8},
                        {code.get(), one_missing, out.data(), 0, -5},
                        {code.get(), one_missing, out.data(), 1, 8},
                        {code.get(), one_missing, out.data(), 2, 8}};
  for (const auto& c : cases) {
    int rc = 0;
    StderrOf([&] { rc = wfec_encode(c.code, c.src, c.dst, c.index, c.size); });
    EXPECT_EQ(1, rc);
    EXPECT_EQ(std::vector<uint8_t>(8, 0xEE), out);
  }
}

// Every choice of k packets out of n, in forward and reversed order.
TEST(WfecTest, AnyKPacketsDecodeAllPatternsSmallK) {
  std::mt19937 rng(3);
  for (int k = 1; k <= 5; ++k) {
    for (int n = k; n <= 2 * k + 1; ++n) {
      CodePtr code = MakeCode(k, n);
      ASSERT_NE(nullptr, code);
      const int size = 33;  // two 16-byte steps and a tail
      auto src = RandomPackets(rng, k, size);
      auto block = EncodeBlock(code.get(), src, size);
      std::vector<bool> pick(static_cast<size_t>(n), false);
      std::fill(pick.begin(), pick.begin() + k, true);
      do {
        std::vector<int> chosen;
        for (int i = 0; i < n; ++i)
          if (pick[static_cast<size_t>(i)]) chosen.push_back(i);
        ExpectDecodes(code.get(), src, block, chosen, size);
        std::reverse(chosen.begin(), chosen.end());
        ExpectDecodes(code.get(), src, block, chosen, size);
      } while (std::prev_permutation(pick.begin(), pick.end()));
    }
  }
}

// Every k from 1 to 16 and n up to 32: random seeded patterns in random order,
// with one code object reused across many decodes.
TEST(WfecTest, AnyKPacketsDecodeRandomPatterns) {
  std::mt19937 rng(4);
  for (int k = 1; k <= 16; ++k) {
    for (int n = k; n <= 32; ++n) {
      CodePtr code = MakeCode(k, n);
      ASSERT_NE(nullptr, code);
      for (int round = 0; round < 6; ++round) {
        const int size = 1 + static_cast<int>(rng() % 70);
        auto src = RandomPackets(rng, k, size);
        auto block = EncodeBlock(code.get(), src, size);
        std::vector<int> all(static_cast<size_t>(n));
        std::iota(all.begin(), all.end(), 0);
        std::shuffle(all.begin(), all.end(), rng);
        std::vector<int> chosen(all.begin(), all.begin() + k);
        ExpectDecodes(code.get(), src, block, chosen, size);
        if (n > k) {
          // Only repair packets where there are enough of them.
          std::vector<int> repair(static_cast<size_t>(n - k));
          std::iota(repair.begin(), repair.end(), k);
          std::shuffle(repair.begin(), repair.end(), rng);
          if (n - k >= k) {
            ExpectDecodes(code.get(), src, block, std::vector<int>(repair.begin(), repair.begin() + k), size);
          }
        }
      }
    }
  }
}

// The largest block the field allows.
TEST(WfecTest, AnyKPacketsDecodeWithFullFieldBlock) {
  std::mt19937 rng(5);
  for (int k : {1, 16, 100, 255, 256}) {
    CodePtr code = MakeCode(k, 256);
    ASSERT_NE(nullptr, code);
    const int size = 19;
    auto src = RandomPackets(rng, k, size);
    auto block = EncodeBlock(code.get(), src, size);
    for (int round = 0; round < 3; ++round) {
      std::vector<int> all(256);
      std::iota(all.begin(), all.end(), 0);
      std::shuffle(all.begin(), all.end(), rng);
      std::vector<int> chosen(all.begin(), all.begin() + k);
      if (round == 0 && k <= 128) {
        // The highest repair indices, where the evaluation points wrap the field.
        chosen.clear();
        for (int i = 256 - k; i < 256; ++i) chosen.push_back(i);
      }
      ExpectDecodes(code.get(), src, block, chosen, size);
    }
  }
}

TEST(WfecTest, DecodeOfSourcePacketsOnlyReorders) {
  CodePtr code = MakeCode(4, 8);
  std::mt19937 rng(6);
  auto src = RandomPackets(rng, 4, 10);
  auto bufs = src;
  std::vector<uint8_t*> ptrs = {bufs[2].data(), bufs[0].data(), bufs[3].data(), bufs[1].data()};
  std::vector<int> idx = {2, 0, 3, 1};
  std::string err;
  int rc = -1;
  err = StderrOf([&] { rc = wfec_decode(code.get(), ptrs.data(), idx.data(), 10); });
  EXPECT_EQ(0, rc);
  EXPECT_EQ("", err);
  EXPECT_EQ((std::vector<int>{0, 1, 2, 3}), idx);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(bufs[static_cast<size_t>(i)].data(), ptrs[static_cast<size_t>(i)]);
  EXPECT_EQ(src, bufs);
}

TEST(WfecTest, DecodeRefusesBadInputAndStaysUsable) {
  CodePtr code = MakeCode(3, 6);
  std::mt19937 rng(8);
  auto src = RandomPackets(rng, 3, 24);
  auto block = EncodeBlock(code.get(), src, 24);
  struct Case {
    std::vector<int> idx;
    const char* message;  // nullptr: any message
  };
  const Case cases[] = {
      {{1, 0, 1}, ""},                                  // two packets claim source 1
      {{0, 0, 4}, ""},                                  // two packets claim source 0
      {{4, 4, 0}, nullptr},                             // the same repair packet twice
      {{0, 6, 1}, "decode: invalid index 6 (max 5)\n"}, // outside the block
      {{0, -1, 1}, "decode: invalid index -1 (max 5)\n"},
  };
  for (const auto& c : cases) {
    std::vector<std::vector<uint8_t>> bufs;
    for (int i : c.idx) bufs.push_back(block[static_cast<size_t>(std::clamp(i, 0, 5))]);
    const auto before = bufs;
    std::vector<uint8_t*> ptrs;
    for (auto& b : bufs) ptrs.push_back(b.data());
    auto idx = c.idx;
    int rc = 0;
    std::string err = StderrOf([&] { rc = wfec_decode(code.get(), ptrs.data(), idx.data(), 24); });
    EXPECT_EQ(1, rc) << c.idx[0] << c.idx[1] << c.idx[2];
    if (c.message != nullptr) {
      EXPECT_EQ(c.message, err);
    } else {
      EXPECT_NE("", err);
    }
    EXPECT_EQ(before, bufs);  // no packet's bytes were changed
  }
  // Null arrays and null packet buffers.
  std::vector<uint8_t> one(24);
  uint8_t* with_null[3] = {one.data(), nullptr, one.data()};
  int idx3[3] = {0, 1, 2};
  StderrOf([&] {
    EXPECT_EQ(1, wfec_decode(nullptr, with_null, idx3, 24));
    EXPECT_EQ(1, wfec_decode(code.get(), nullptr, idx3, 24));
    EXPECT_EQ(1, wfec_decode(code.get(), with_null, nullptr, 24));
    EXPECT_EQ(1, wfec_decode(code.get(), with_null, idx3, 24));
  });
  // The object still decodes after all the refusals.
  ExpectDecodes(code.get(), src, block, {5, 3, 1}, 24);
}

TEST(WfecTest, FreeRefusesNullAndTamperedObjects) {
  EXPECT_EQ("bad parameters to wfec_free\n", StderrOf([] { wfec_free(nullptr); }));
  wfec_code* code = wfec_new(4, 8);
  ASSERT_NE(nullptr, code);
  code->k = 5;
  EXPECT_EQ("bad parameters to wfec_free\n", StderrOf([&] { wfec_free(code); }));
  // Nothing was released: the matrix is still readable, and the restored
  // object is released normally (the leak checker sees nothing left over).
  EXPECT_EQ(1, code->enc_matrix[0]);
  code->k = 4;
  EXPECT_EQ("", StderrOf([&] { wfec_free(code); }));
}

// Repair packets of k unit packets (packet j is 1 at byte j, 0 elsewhere)
// spell out the encoding matrix: byte j of repair packet i is row i, column j.
std::vector<std::vector<uint8_t>> UnitPackets(int k) {
  std::vector<std::vector<uint8_t>> p(static_cast<size_t>(k), std::vector<uint8_t>(static_cast<size_t>(k), 0));
  for (int j = 0; j < k; ++j) p[static_cast<size_t>(j)][static_cast<size_t>(j)] = 1;
  return p;
}

// The encoding matrix of a small code, fixed so that a change of the
// construction is caught even where no reference library is installed.
TEST(WfecTest, EncodingMatrixKnownValues) {
  CodePtr code = MakeCode(4, 8);
  auto block = EncodeBlock(code.get(), UnitPackets(4), 4);
  const uint8_t want[4][4] = {
      {0x77, 0x40, 0x38, 0x0e}, {0xc7, 0xa7, 0x0d, 0x6c}, {0x53, 0x02, 0x6f, 0x3f}, {0xf1, 0x7b, 0x83, 0x08}};
  for (int i = 0; i < 4; ++i)
    for (int j = 0; j < 4; ++j)
      EXPECT_EQ(want[i][j], block[static_cast<size_t>(4 + i)][static_cast<size_t>(j)])
          << "row " << 4 + i << " col " << j;
}

std::string Hex(const std::vector<uint8_t>& v) {
  static const char* d = "0123456789abcdef";
  std::string s;
  for (uint8_t b : v) {
    s.push_back(d[b >> 4]);
    s.push_back(d[b & 15]);
  }
  return s;
}

constexpr const char* kPython = "/usr/bin/python3";

// Encodes with zfec: argv is k, n and the k source packets in hex; prints the
// repair packets k..n-1 in hex, one a line.
constexpr const char* kZfecProgram =
    "import sys, zfec\n"
    "k = int(sys.argv[1]); n = int(sys.argv[2])\n"
    "src = [bytes.fromhex(h) for h in sys.argv[3:3 + k]]\n"
    "for b in zfec.Encoder(k, n).encode(src, list(range(k, n))):\n"
    "    print(bytes(b).hex())\n";

bool HaveZfec() {
  std::string cmd = std::string(kPython) + " -c 'import zfec' >/dev/null 2>&1";
  return std::system(cmd.c_str()) == 0;
}

std::vector<std::string> RunZfec(int k, int n, const std::vector<std::vector<uint8_t>>& src) {
  std::string cmd = std::string(kPython) + " -c '" + kZfecProgram + "' " + std::to_string(k) + " " +
                    std::to_string(n);
  for (const auto& p : src) cmd += " " + Hex(p);
  std::vector<std::string> lines;
  FILE* f = popen(cmd.c_str(), "r");
  if (f == nullptr) return lines;
  std::string cur;
  int ch;
  while ((ch = std::fgetc(f)) != EOF) {
    if (ch == '\n') {
      lines.push_back(cur);
      cur.clear();
    } else {
      cur.push_back(static_cast<char>(ch));
    }
  }
  EXPECT_EQ(0, pclose(f)) << cmd;
  return lines;
}

// The encoding matrix and the repair packets agree byte for byte with zfec,
// an independent implementation of the same Vandermonde construction over the
// same field.
TEST(WfecTest, AgreesWithZfecReference) {
  // The reference is a listed package: its absence is a broken machine, not a reason to skip.
  ASSERT_TRUE(HaveZfec()) << kPython << " cannot import zfec: install Debian's python3-zfec (scripts/install-deps)";
  struct Case {
    int k, n, size;
    bool unit;  // unit packets: compares the encoding matrix itself
  };
  const Case cases[] = {{1, 2, 5, true},     {2, 4, 17, false},   {4, 8, 4, true},     {4, 8, 100, false},
                        {8, 16, 8, true},    {8, 16, 232, false}, {12, 24, 12, true},  {16, 32, 16, true},
                        {16, 32, 488, false}, {10, 13, 31, false}, {3, 256, 3, true},  {16, 256, 16, true},
                        {5, 5, 9, false}};
  std::mt19937 rng(9);
  for (const auto& c : cases) {
    CodePtr code = MakeCode(c.k, c.n);
    ASSERT_NE(nullptr, code);
    auto src = c.unit ? UnitPackets(c.k) : RandomPackets(rng, c.k, c.size);
    const int size = c.unit ? c.k : c.size;
    auto ref = RunZfec(c.k, c.n, src);
    ASSERT_EQ(static_cast<size_t>(c.n - c.k), ref.size()) << "k=" << c.k << " n=" << c.n;
    // Every arithmetic path this machine runs gives zfec's bytes.
    for (wfec_path path : SupportedPaths()) {
      PathGuard guard(path);
      auto block = EncodeBlock(code.get(), src, size);
      for (int i = c.k; i < c.n; ++i) {
        EXPECT_EQ(ref[static_cast<size_t>(i - c.k)], Hex(block[static_cast<size_t>(i)]))
            << "k=" << c.k << " n=" << c.n << " repair " << i << " path " << wfec_path_name(path);
      }
    }
  }
}

// A packet buffer of exactly `size` bytes that starts `offset` bytes into its
// allocation, so vector loads that run past the end are caught by the address
// checker and every alignment is tried.
struct Placed {
  std::vector<uint8_t> mem;
  size_t offset;
  Placed(size_t size, size_t off) : mem(size + off + (size == 0 ? 1 : 0)), offset(off) {}
  uint8_t* data() { return mem.data() + offset; }
  std::vector<uint8_t> bytes(size_t size) const {
    return std::vector<uint8_t>(mem.begin() + static_cast<long>(offset),
                                mem.begin() + static_cast<long>(offset + size));
  }
};

// Every path against the scalar reference over random codes, sizes, buffer
// placements and erasure patterns: encoding gives the scalar bytes, and
// decoding any k packets gives back the sources.
TEST(WfecTest, EveryPathGivesTheScalarBytes) {
  const auto paths = SupportedPaths();
  for (wfec_path p : {wfec_path::ssse3, wfec_path::avx2, wfec_path::gfni, wfec_path::gfni512}) {
    if (!wfec_path_supported(p)) std::printf("path %s not supported here: skipped\n", wfec_path_name(p));
  }
  // Sizes around every vector width and unroll step, and wire-sized units.
  const int edge_sizes[] = {0,  1,   7,   8,   15,  16,  17,  31,  32,   33,   63,   64,  65,
                            95, 127, 128, 129, 191, 255, 256, 257, 1000, 1001, 1200, 4103};
  std::mt19937 rng(12);
  for (int round = 0; round < 160; ++round) {
    const int k = round % 8 == 7 ? 17 + static_cast<int>(rng() % 48) : 1 + static_cast<int>(rng() % 16);
    const int n = std::min(256, k + static_cast<int>(rng() % static_cast<unsigned>(k + 1)));
    const int size = round % 2 == 0 ? edge_sizes[rng() % std::size(edge_sizes)]
                                    : static_cast<int>(rng() % 600);
    const size_t sz = static_cast<size_t>(size);
    CodePtr code = MakeCode(k, n);
    ASSERT_NE(nullptr, code);
    std::vector<Placed> src;
    for (int j = 0; j < k; ++j) {
      src.emplace_back(sz, rng() % 64);
      for (size_t b = 0; b < sz; ++b) src.back().data()[b] = static_cast<uint8_t>(rng());
    }
    std::vector<const uint8_t*> src_ptrs;
    for (auto& p : src) src_ptrs.push_back(p.data());

    // Reference block from the scalar path.
    std::vector<std::vector<uint8_t>> ref;
    {
      PathGuard guard(wfec_path::scalar);
      for (int i = 0; i < n; ++i) {
        Placed out(sz, rng() % 64);
        ASSERT_EQ(0, wfec_encode(code.get(), src_ptrs.data(), out.data(), i, size));
        ref.push_back(out.bytes(sz));
      }
    }
    // Lost sources replaced by repair packets, in a shuffled order.
    const int max_lost = std::min(k, n - k);
    const int lost = max_lost == 0 ? 0 : static_cast<int>(rng() % static_cast<unsigned>(max_lost + 1));
    std::vector<int> sources(static_cast<size_t>(k)), repairs(static_cast<size_t>(n - k));
    std::iota(sources.begin(), sources.end(), 0);
    std::iota(repairs.begin(), repairs.end(), k);
    std::shuffle(sources.begin(), sources.end(), rng);
    std::shuffle(repairs.begin(), repairs.end(), rng);
    std::vector<int> chosen(sources.begin() + lost, sources.end());
    chosen.insert(chosen.end(), repairs.begin(), repairs.begin() + lost);
    std::shuffle(chosen.begin(), chosen.end(), rng);

    for (wfec_path path : paths) {
      PathGuard guard(path);
      const std::string what = std::string(wfec_path_name(path)) + " k=" + std::to_string(k) +
                               " n=" + std::to_string(n) + " size=" + std::to_string(size) +
                               " lost=" + std::to_string(lost);
      for (int i = k; i < n; ++i) {
        Placed out(sz, rng() % 64);
        ASSERT_EQ(0, wfec_encode(code.get(), src_ptrs.data(), out.data(), i, size));
        ASSERT_EQ(ref[static_cast<size_t>(i)], out.bytes(sz)) << what << " repair " << i;
      }
      std::vector<Placed> recv;
      std::vector<int> idx;
      for (int c : chosen) {
        recv.emplace_back(sz, rng() % 64);
        std::copy(ref[static_cast<size_t>(c)].begin(), ref[static_cast<size_t>(c)].end(), recv.back().data());
        idx.push_back(c);
      }
      std::vector<uint8_t*> ptrs;
      for (auto& r : recv) ptrs.push_back(r.data());
      ASSERT_EQ(0, wfec_decode(code.get(), ptrs.data(), idx.data(), size)) << what;
      int rebuilt = 0;
      for (int i = 0; i < k; ++i) {
        const auto& want = ref[static_cast<size_t>(i)];
        ASSERT_TRUE(std::equal(want.begin(), want.end(), ptrs[static_cast<size_t>(i)])) << what << " source " << i;
        if (idx[static_cast<size_t>(i)] != i) {
          ++rebuilt;
          EXPECT_GE(idx[static_cast<size_t>(i)], k) << what;
        }
      }
      EXPECT_EQ(lost, rebuilt) << what;
    }
  }
}

}  // namespace

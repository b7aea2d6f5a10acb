#include "avqostransfer/wfec.h"

#include "wfec_gf.h"

#include <atomic>
#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <utility>

namespace avqos_transfer {

namespace wfec_detail {
alignas(64) uint8_t g_mul[256][256];
alignas(64) uint8_t g_nib[256][2][16];
alignas(64) uint64_t g_affine[256];
}  // namespace wfec_detail

namespace {

using wfec_detail::g_mul;
using wfec_detail::Kernels;

constexpr int kGfSize = 255;  // number of non-zero field elements
constexpr uintptr_t kCheck = 0xFECC0DEC;

// Process-wide field tables; written once under g_tables_once, then only read.
uint8_t g_exp[2 * kGfSize];
uint8_t g_log[kGfSize + 1];
uint8_t g_inverse[kGfSize + 1];
std::once_flag g_tables_once;
std::atomic<const Kernels*> g_kernels{&wfec_detail::kScalarKernels};
std::atomic<wfec_path> g_path{wfec_path::scalar};

// x mod 255 without a division: fold the high byte into the low byte.
inline int modnn(int x) {
  while (x >= kGfSize) {
    x -= kGfSize;
    x = (x >> 8) + (x & kGfSize);
  }
  return x;
}

const Kernels* kernels_for(wfec_path path) {
#if defined(__x86_64__) || defined(__i386__)
  __builtin_cpu_init();
  switch (path) {
    case wfec_path::scalar:
      return &wfec_detail::kScalarKernels;
    case wfec_path::ssse3:
      return __builtin_cpu_supports("ssse3") ? wfec_detail::kSsse3Kernels : nullptr;
    case wfec_path::avx2:
      return __builtin_cpu_supports("avx2") ? wfec_detail::kAvx2Kernels : nullptr;
    case wfec_path::gfni:
      return __builtin_cpu_supports("gfni") && __builtin_cpu_supports("avx2") ? wfec_detail::kGfniKernels
                                                                               : nullptr;
    case wfec_path::gfni512:
      return __builtin_cpu_supports("gfni") && __builtin_cpu_supports("avx512f") &&
                     __builtin_cpu_supports("avx512bw")
                 ? wfec_detail::kGfni512Kernels
                 : nullptr;
  }
  return nullptr;
#else
  return path == wfec_path::scalar ? &wfec_detail::kScalarKernels : nullptr;
#endif
}

void build_tables() {
  // Primitive polynomial x^8 + x^4 + x^3 + x^2 + 1; 0x1D is it without x^8.
  uint8_t mask = 1;
  g_exp[8] = 0;
  for (int i = 0; i < 8; ++i, mask <<= 1) {
    g_exp[i] = mask;
    g_log[mask] = static_cast<uint8_t>(i);
  }
  g_exp[8] = 0x1D;
  g_log[0x1D] = 8;
  for (int i = 9; i < kGfSize; ++i) {
    const uint8_t prev = g_exp[i - 1];
    g_exp[i] = static_cast<uint8_t>((prev << 1) ^ ((prev & 0x80) ? 0x1D : 0));
    g_log[g_exp[i]] = static_cast<uint8_t>(i);
  }
  g_log[0] = kGfSize;
  // Second copy so that a sum of two logarithms indexes without reduction.
  for (int i = 0; i < kGfSize; ++i) g_exp[i + kGfSize] = g_exp[i];

  g_inverse[0] = 0;
  g_inverse[1] = 1;
  for (int i = 2; i <= kGfSize; ++i) g_inverse[i] = g_exp[kGfSize - g_log[i]];

  for (int a = 0; a <= kGfSize; ++a) {
    for (int b = 0; b <= kGfSize; ++b) {
      g_mul[a][b] = (a == 0 || b == 0) ? 0 : g_exp[modnn(g_log[a] + g_log[b])];
    }
  }
  // The vector kernels' forms of the same products.
  for (int c = 0; c <= kGfSize; ++c) {
    for (int x = 0; x < 16; ++x) {
      wfec_detail::g_nib[c][0][x] = g_mul[c][x];
      wfec_detail::g_nib[c][1][x] = g_mul[c][x << 4];
    }
    // Multiplying by c is linear over GF(2): bit j of the input contributes
    // c * 2^j. Result bit i is the parity of (row i AND input), with row i in
    // byte 7 - i.
    uint64_t m = 0;
    for (int i = 0; i < 8; ++i) {
      uint64_t row = 0;
      for (int j = 0; j < 8; ++j) row |= static_cast<uint64_t>((g_mul[c][1 << j] >> i) & 1) << j;
      m |= row << (8 * (7 - i));
    }
    wfec_detail::g_affine[c] = m;
  }
}

// Tables first, then the fastest path this CPU runs.
void init_once() {
  build_tables();
  for (wfec_path p : {wfec_path::gfni512, wfec_path::gfni, wfec_path::avx2, wfec_path::ssse3}) {
    if (const Kernels* k = kernels_for(p)) {
      g_kernels.store(k, std::memory_order_release);
      g_path.store(p, std::memory_order_release);
      break;
    }
  }
}

void ensure_init() { std::call_once(g_tables_once, init_once); }

inline uint8_t gf_mul(uint8_t a, uint8_t b) { return g_mul[a][b]; }

inline const Kernels& kernels() { return *g_kernels.load(std::memory_order_acquire); }

// Eight products of one coefficient row, gathered into one word so that the
// destination is read and written once per eight bytes rather than byte by
// byte. (Little-endian: byte 0 of the word is the lowest address.)
inline uint64_t gather_word(const uint8_t* __restrict row, const uint8_t* __restrict s) {
  return static_cast<uint64_t>(row[s[0]]) | static_cast<uint64_t>(row[s[1]]) << 8 |
         static_cast<uint64_t>(row[s[2]]) << 16 | static_cast<uint64_t>(row[s[3]]) << 24 |
         static_cast<uint64_t>(row[s[4]]) << 32 | static_cast<uint64_t>(row[s[5]]) << 40 |
         static_cast<uint64_t>(row[s[6]]) << 48 | static_cast<uint64_t>(row[s[7]]) << 56;
}

#if defined(__GNUC__) && !defined(__clang__)
#define KORVANA_NO_VECTORIZE __attribute__((optimize("no-tree-vectorize")))
#else
#define KORVANA_NO_VECTORIZE
#endif

inline uint64_t load64(const uint8_t* p) {
  uint64_t v;
  std::memcpy(&v, p, 8);
  return v;
}
inline void store64(uint8_t* p, uint64_t v) { std::memcpy(p, &v, 8); }

// The reference path. A byte-wise read-modify-write loop (one lookup, one
// load and one store of the target per byte) runs ten or twenty times slower
// whenever the CPU guesses that the next source load depends on the byte
// just stored, which varies with where code and buffers lie. Here the
// buffers are declared not to overlap, the target is read and written a
// whole word at a time, and up to four sources are summed in a register
// before the word is stored: the target is passed over once per four
// sources rather than once per source, so fewer stores wait in flight for
// the loads behind them (which matters most when all buffers sit at the same
// offset within a page or at odd addresses). Auto-vectorising these gathers
// only makes them slower.
KORVANA_NO_VECTORIZE void scalar_mul_sum(
    uint8_t* __restrict dst, const uint8_t* const* __restrict src, const uint8_t* __restrict coef,
    int cnt, size_t size, bool accumulate) {
  if constexpr (std::endian::native != std::endian::little) {
    wfec_detail::scalar_tail(dst, src, coef, cnt, 0, size, accumulate);
    return;
  }
  const size_t words = size & ~size_t{7};
  if (cnt == 0 && !accumulate) std::memset(dst, 0, words);
  for (int j = 0; j < cnt; j += 4) {
    // The first pass writes the target outright unless it accumulates.
    const bool fresh = j == 0 && !accumulate;
    const int n = cnt - j < 4 ? cnt - j : 4;
    const uint8_t* __restrict r0 = g_mul[coef[j]];
    const uint8_t* __restrict s0 = src[j];
    if (n == 4) {
      const uint8_t* __restrict r1 = g_mul[coef[j + 1]];
      const uint8_t* __restrict r2 = g_mul[coef[j + 2]];
      const uint8_t* __restrict r3 = g_mul[coef[j + 3]];
      const uint8_t* __restrict s1 = src[j + 1];
      const uint8_t* __restrict s2 = src[j + 2];
      const uint8_t* __restrict s3 = src[j + 3];
      for (size_t i = 0; i < words; i += 8) {
        const uint64_t w = gather_word(r0, s0 + i) ^ gather_word(r1, s1 + i) ^ gather_word(r2, s2 + i) ^
                           gather_word(r3, s3 + i);
        store64(dst + i, fresh ? w : load64(dst + i) ^ w);
      }
    } else if (n == 3) {
      const uint8_t* __restrict r1 = g_mul[coef[j + 1]];
      const uint8_t* __restrict r2 = g_mul[coef[j + 2]];
      const uint8_t* __restrict s1 = src[j + 1];
      const uint8_t* __restrict s2 = src[j + 2];
      for (size_t i = 0; i < words; i += 8) {
        const uint64_t w = gather_word(r0, s0 + i) ^ gather_word(r1, s1 + i) ^ gather_word(r2, s2 + i);
        store64(dst + i, fresh ? w : load64(dst + i) ^ w);
      }
    } else if (n == 2) {
      const uint8_t* __restrict r1 = g_mul[coef[j + 1]];
      const uint8_t* __restrict s1 = src[j + 1];
      for (size_t i = 0; i < words; i += 8) {
        const uint64_t w = gather_word(r0, s0 + i) ^ gather_word(r1, s1 + i);
        store64(dst + i, fresh ? w : load64(dst + i) ^ w);
      }
    } else {
      for (size_t i = 0; i < words; i += 8) {
        const uint64_t w = gather_word(r0, s0 + i);
        store64(dst + i, fresh ? w : load64(dst + i) ^ w);
      }
    }
  }
  wfec_detail::scalar_tail(dst, src, coef, cnt, words, size, accumulate);
}

KORVANA_NO_VECTORIZE void scalar_scale(uint8_t* buf, uint8_t c, size_t size) {
  if constexpr (std::endian::native != std::endian::little) {
    wfec_detail::scalar_scale_tail(buf, c, 0, size);
    return;
  }
  const uint8_t* row = g_mul[c];
  const size_t words = size & ~size_t{7};
  for (size_t i = 0; i < words; i += 8) store64(buf + i, gather_word(row, buf + i));
  wfec_detail::scalar_scale_tail(buf, c, words, size);
}

// All allocations go through here so that exhaustion is reported with a label
// and handed back to the caller instead of ending the process.
void* alloc_or_report(size_t bytes, const char* what) {
  void* p = std::malloc(bytes == 0 ? 1 : bytes);
  if (p == nullptr) std::fprintf(stderr, "-- malloc failure allocating %s\n", what);
  return p;
}

// In-place inverse of a k x k Vandermonde matrix whose column 1 holds the
// evaluation points; O(k^2) instead of a general inversion.
void invert_vdm(uint8_t* m, int k) {
  if (k == 1) return;  // [1] is its own inverse
  uint8_t p[256];
  uint8_t c[256];
  uint8_t b[256];
  for (int i = 0; i < k; ++i) {
    c[i] = 0;
    p[i] = m[i * k + 1];
  }
  // Coefficients of P(x) = prod (x - p_i), the leading 1 implicit.
  c[k - 1] = p[0];
  for (int i = 1; i < k; ++i) {
    const uint8_t pi = p[i];
    for (int j = k - i; j < k - 1; ++j) c[j] ^= gf_mul(pi, c[j + 1]);
    c[k - 1] ^= pi;
  }
  // Synthetic division by (x - p_r) gives column r of the inverse up to the
  // factor t = P'(p_r).
  for (int r = 0; r < k; ++r) {
    const uint8_t x = p[r];
    uint8_t t = 1;
    b[k - 1] = 1;
    for (int i = k - 2; i >= 0; --i) {
      b[i] = static_cast<uint8_t>(c[i + 1] ^ gf_mul(x, b[i + 1]));
      t = static_cast<uint8_t>(gf_mul(x, t) ^ b[i]);
    }
    const uint8_t inv_t = g_inverse[t];
    for (int col = 0; col < k; ++col) m[col * k + r] = gf_mul(inv_t, b[col]);
  }
}

// LU factorisation with partial pivoting of the m x m system, in place: L
// (unit diagonal, below) and U (diagonal and above) share m; perm[r] names
// the original row now at r. Returns 1 when the system is singular.
int factor_system(uint8_t* m, int dim, int* perm) {
  const size_t d = static_cast<size_t>(dim);
  for (int r = 0; r < dim; ++r) perm[r] = r;
  for (int c = 0; c < dim; ++c) {
    int p = c;
    while (p < dim && m[static_cast<size_t>(p) * d + static_cast<size_t>(c)] == 0) ++p;
    if (p == dim) {
      std::fprintf(stderr, "singular matrix\n");
      return 1;
    }
    uint8_t* rc = m + static_cast<size_t>(c) * d;
    if (p != c) {
      uint8_t* rp = m + static_cast<size_t>(p) * d;
      for (size_t x = 0; x < d; ++x) std::swap(rc[x], rp[x]);
      std::swap(perm[c], perm[p]);
    }
    const uint8_t inv = g_inverse[rc[c]];
    for (int r = c + 1; r < dim; ++r) {
      uint8_t* rr = m + static_cast<size_t>(r) * d;
      if (rr[c] == 0) continue;
      const uint8_t f = gf_mul(rr[c], inv);
      rr[c] = f;
      for (int x = c + 1; x < dim; ++x) rr[x] ^= gf_mul(f, rc[x]);
    }
  }
  return 0;
}

uintptr_t check_word(const wfec_code* code) {
  return static_cast<uintptr_t>(static_cast<uint32_t>(code->k)) ^
         static_cast<uintptr_t>(static_cast<uint32_t>(code->n)) ^ kCheck ^
         reinterpret_cast<uintptr_t>(code->enc_matrix);
}

void release(wfec_code* code) {
  std::free(code->enc_matrix);
  std::free(code->dec_matrix);
  std::free(code->dec_work);
  code->~wfec_code();
  std::free(code);
}

}  // namespace

wfec_code* wfec_new(int k, int n) {
  ensure_init();
  if (k < 1 || k > n || k > kGfSize + 1 || n > kGfSize + 1) {
    std::fprintf(stderr, "Invalid parameters k %d n %d GF_SIZE %d\n", k, n, kGfSize);
    return nullptr;
  }
  void* mem = alloc_or_report(sizeof(wfec_code), "new_code");
  if (mem == nullptr) return nullptr;
  auto* code = new (mem) wfec_code();
  const size_t kk = static_cast<size_t>(k);
  const size_t nn = static_cast<size_t>(n);
  code->k = k;
  code->n = n;
  code->enc_matrix = static_cast<uint8_t*>(alloc_or_report(nn * kk, "new_code"));
  code->dec_matrix = static_cast<uint8_t*>(alloc_or_report(kk * kk, "decode matrix"));
  code->dec_work = static_cast<int*>(alloc_or_report(2 * kk * sizeof(int), "indxc"));
  auto* tmp = static_cast<uint8_t*>(alloc_or_report(nn * kk, "tmp_m"));
  if (code->enc_matrix == nullptr || code->dec_matrix == nullptr ||
      code->dec_work == nullptr || tmp == nullptr) {
    std::free(tmp);
    release(code);
    return nullptr;
  }
  code->magic = check_word(code);

  // Vandermonde matrix: row 0 evaluates at 0, row r + 1 at alpha^r.
  tmp[0] = 1;
  for (size_t col = 1; col < kk; ++col) tmp[col] = 0;
  for (int r = 0; r + 1 < n; ++r) {
    uint8_t* p = tmp + static_cast<size_t>(r + 1) * kk;
    for (int col = 0; col < k; ++col) p[col] = g_exp[modnn(r * col)];
  }
  invert_vdm(tmp, k);
  // Repair rows: bottom rows of V times the inverse of its top part, which
  // makes the whole matrix systematic while keeping any k rows independent.
  for (int row = k; row < n; ++row) {
    const uint8_t* a = tmp + static_cast<size_t>(row) * kk;
    uint8_t* out = code->enc_matrix + static_cast<size_t>(row) * kk;
    for (int col = 0; col < k; ++col) {
      uint8_t acc = 0;
      for (int i = 0; i < k; ++i) acc ^= gf_mul(a[i], tmp[static_cast<size_t>(i) * kk + col]);
      out[col] = acc;
    }
  }
  std::memset(code->enc_matrix, 0, kk * kk);
  for (size_t i = 0; i < kk; ++i) code->enc_matrix[i * kk + i] = 1;
  std::free(tmp);
  return code;
}

void wfec_free(wfec_code* code) {
  if (code == nullptr || code->magic != check_word(code)) {
    std::fprintf(stderr, "bad parameters to wfec_free\n");
    return;
  }
  release(code);
}

int wfec_encode(const wfec_code* code, const uint8_t* const* src, uint8_t* dst,
                int index, int size) {
  if (code == nullptr || src == nullptr || dst == nullptr || size < 0 || index < 0) {
    std::fprintf(stderr, "wfec_encode: bad arguments\n");
    return 1;
  }
  const int k = code->k;
  const size_t sz = static_cast<size_t>(size);
  if (index >= code->n) {
    std::fprintf(stderr, "Invalid index %d (max %d)\n", index, code->n - 1);
    return 1;
  }
  if (index < k) {
    if (src[index] == nullptr) {
      std::fprintf(stderr, "wfec_encode: bad arguments\n");
      return 1;
    }
    if (src[index] != dst) std::memmove(dst, src[index], sz);
    return 0;
  }
  const uint8_t* row = code->enc_matrix + static_cast<size_t>(index) * static_cast<size_t>(k);
  for (int j = 0; j < k; ++j) {
    if (row[j] != 0 && src[j] == nullptr) {
      std::fprintf(stderr, "wfec_encode: bad arguments\n");
      return 1;
    }
  }
  // Zero coefficients are skipped; the sum is written once, no clearing pass.
  const uint8_t* srcs[kGfSize + 1];
  uint8_t coefs[kGfSize + 1];
  int cnt = 0;
  for (int j = 0; j < k; ++j) {
    if (row[j] == 0) continue;
    srcs[cnt] = src[j];
    coefs[cnt++] = row[j];
  }
  kernels().mul_sum(dst, srcs, coefs, cnt, sz, false);
  return 0;
}

int wfec_decode(wfec_code* code, uint8_t** pkt, int* index, int size) {
  if (code == nullptr || pkt == nullptr || index == nullptr || size < 0) {
    std::fprintf(stderr, "wfec_decode: bad arguments\n");
    return 1;
  }
  const int k = code->k;
  const size_t kk = static_cast<size_t>(k);
  const size_t sz = static_cast<size_t>(size);
  for (int i = 0; i < k; ++i) {
    if (pkt[i] == nullptr) {
      std::fprintf(stderr, "wfec_decode: bad arguments\n");
      return 1;
    }
    // A negative index would address outside the arrays when placed.
    if (index[i] < 0 || index[i] >= code->n) {
      std::fprintf(stderr, "decode: invalid index %d (max %d)\n", index[i], code->n - 1);
      return 1;
    }
  }

  // Put every received source packet into its own slot. Each swap settles one
  // slot for good, so this ends after at most k swaps.
  for (int i = 0; i < k;) {
    const int c = index[i];
    if (c >= k || c == i) {
      ++i;
      continue;
    }
    if (index[c] == c) return 1;  // two packets claim source position c
    std::swap(pkt[i], pkt[c]);
    std::swap(index[i], index[c]);
  }

  // Slots holding repair packets are the lost source positions, ascending.
  int* work = code->dec_work;
  int* lost = work;
  int* perm = work + k;
  int m = 0;
  for (int i = 0; i < k; ++i) {
    if (index[i] >= k) lost[m++] = i;
  }
  if (m == 0) return 0;

  // Repair packet e minus the received sources' share is
  // sum over lost positions q of enc[e][q] * source q: an m x m system,
  // factorised before any packet byte changes so that a failure leaves the
  // data as it was.
  uint8_t* a = code->dec_matrix;
  const size_t mm = static_cast<size_t>(m);
  for (int r = 0; r < m; ++r) {
    const uint8_t* erow = code->enc_matrix + static_cast<size_t>(index[lost[r]]) * kk;
    for (int c = 0; c < m; ++c) a[static_cast<size_t>(r) * mm + static_cast<size_t>(c)] = erow[lost[c]];
  }
  if (factor_system(a, m, perm) != 0) return 1;

  // Solve in the repair packets' own buffers: equation r (after pivoting)
  // lives in buf[r] and ends up holding source lost[r].
  uint8_t* buf[kGfSize + 1];
  int held[kGfSize + 1];
  for (int r = 0; r < m; ++r) {
    buf[r] = pkt[lost[perm[r]]];
    held[r] = index[lost[perm[r]]];
  }
  const Kernels& kern = kernels();
  const uint8_t* srcs[kGfSize + 1];
  uint8_t coefs[kGfSize + 1];
  // Forward: take off the received sources and the earlier equations (L).
  for (int r = 0; r < m; ++r) {
    const uint8_t* erow = code->enc_matrix + static_cast<size_t>(held[r]) * kk;
    int cnt = 0;
    for (int j = 0; j < k; ++j) {
      if (index[j] >= k || erow[j] == 0) continue;
      srcs[cnt] = pkt[j];
      coefs[cnt++] = erow[j];
    }
    const uint8_t* lrow = a + static_cast<size_t>(r) * mm;
    for (int c = 0; c < r; ++c) {
      if (lrow[c] == 0) continue;
      srcs[cnt] = buf[c];
      coefs[cnt++] = lrow[c];
    }
    if (cnt > 0) kern.mul_sum(buf[r], srcs, coefs, cnt, sz, true);
  }
  // Backward (U): the last unknown first.
  for (int r = m - 1; r >= 0; --r) {
    const uint8_t* urow = a + static_cast<size_t>(r) * mm;
    int cnt = 0;
    for (int c = r + 1; c < m; ++c) {
      if (urow[c] == 0) continue;
      srcs[cnt] = buf[c];
      coefs[cnt++] = urow[c];
    }
    if (cnt > 0) kern.mul_sum(buf[r], srcs, coefs, cnt, sz, true);
    if (urow[r] != 1) kern.scale(buf[r], g_inverse[urow[r]], sz);
  }
  for (int r = 0; r < m; ++r) {
    pkt[lost[r]] = buf[r];
    index[lost[r]] = held[r];
  }
  return 0;
}

bool wfec_path_supported(wfec_path path) { return kernels_for(path) != nullptr; }

wfec_path wfec_current_path() {
  ensure_init();
  return g_path.load(std::memory_order_acquire);
}

bool wfec_use_path(wfec_path path) {
  ensure_init();
  const Kernels* k = kernels_for(path);
  if (k == nullptr) return false;
  g_kernels.store(k, std::memory_order_release);
  g_path.store(path, std::memory_order_release);
  return true;
}

const char* wfec_path_name(wfec_path path) {
  switch (path) {
    case wfec_path::scalar:
      return "scalar";
    case wfec_path::ssse3:
      return "ssse3";
    case wfec_path::avx2:
      return "avx2";
    case wfec_path::gfni:
      return "gfni";
    case wfec_path::gfni512:
      return "gfni512";
  }
  return "?";
}

namespace wfec_detail {

const Kernels kScalarKernels{scalar_mul_sum, scalar_scale};

void scalar_tail(uint8_t* dst, const uint8_t* const* src, const uint8_t* coef, int cnt, size_t from,
                 size_t size, bool accumulate) {
  for (size_t i = from; i < size; ++i) {
    uint8_t a = accumulate ? dst[i] : 0;
    for (int j = 0; j < cnt; ++j) a ^= g_mul[coef[j]][src[j][i]];
    dst[i] = a;
  }
}

void scalar_scale_tail(uint8_t* buf, uint8_t c, size_t from, size_t size) {
  for (size_t i = from; i < size; ++i) buf[i] = g_mul[c][buf[i]];
}

}  // namespace wfec_detail
}  // namespace avqos_transfer

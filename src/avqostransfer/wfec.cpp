#include "avqostransfer/wfec.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <utility>

namespace avqos_transfer {
namespace {

constexpr int kGfSize = 255;  // number of non-zero field elements
constexpr uintptr_t kCheck = 0xFECC0DEC;

// Process-wide field tables; written once under g_tables_once, then only read.
uint8_t g_exp[2 * kGfSize];
uint8_t g_log[kGfSize + 1];
uint8_t g_inverse[kGfSize + 1];
uint8_t g_mul[kGfSize + 1][kGfSize + 1];
std::once_flag g_tables_once;

// x mod 255 without a division: fold the high byte into the low byte.
inline int modnn(int x) {
  while (x >= kGfSize) {
    x -= kGfSize;
    x = (x >> 8) + (x & kGfSize);
  }
  return x;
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
}

inline uint8_t gf_mul(uint8_t a, uint8_t b) { return g_mul[a][b]; }

// dst ^= c * src over sz bytes. Callers skip c == 0.
void addmul(uint8_t* dst, const uint8_t* src, uint8_t c, size_t sz) {
  const uint8_t* row = g_mul[c];
  size_t i = 0;
  for (; i + 16 <= sz; i += 16) {
    dst[i + 0] ^= row[src[i + 0]];
    dst[i + 1] ^= row[src[i + 1]];
    dst[i + 2] ^= row[src[i + 2]];
    dst[i + 3] ^= row[src[i + 3]];
    dst[i + 4] ^= row[src[i + 4]];
    dst[i + 5] ^= row[src[i + 5]];
    dst[i + 6] ^= row[src[i + 6]];
    dst[i + 7] ^= row[src[i + 7]];
    dst[i + 8] ^= row[src[i + 8]];
    dst[i + 9] ^= row[src[i + 9]];
    dst[i + 10] ^= row[src[i + 10]];
    dst[i + 11] ^= row[src[i + 11]];
    dst[i + 12] ^= row[src[i + 12]];
    dst[i + 13] ^= row[src[i + 13]];
    dst[i + 14] ^= row[src[i + 14]];
    dst[i + 15] ^= row[src[i + 15]];
  }
  for (; i < sz; ++i) dst[i] ^= row[src[i]];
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

// Gauss-Jordan inversion with full pivoting, in place. ipiv/indxr/indxc are
// k ints each. Returns 0 on success, 1 when the matrix is singular.
int invert_mat(uint8_t* m, int k, int* ipiv, int* indxr, int* indxc) {
  for (int i = 0; i < k; ++i) ipiv[i] = 0;
  for (int col = 0; col < k; ++col) {
    int irow = -1;
    int icol = -1;
    if (ipiv[col] != 1 && m[col * k + col] != 0) {
      irow = col;
      icol = col;
    } else {
      for (int row = 0; row < k && icol == -1; ++row) {
        if (ipiv[row] == 1) continue;
        for (int ix = 0; ix < k; ++ix) {
          if (ipiv[ix] == 0) {
            if (m[row * k + ix] != 0) {
              irow = row;
              icol = ix;
              break;
            }
          } else if (ipiv[ix] > 1) {
            std::fprintf(stderr, "singular matrix\n");
            return 1;
          }
        }
      }
      if (icol == -1) {
        std::fprintf(stderr, "XXX pivot not found!\n");
        return 1;
      }
    }
    ++ipiv[icol];
    // Move the pivot onto the diagonal.
    if (irow != icol) {
      for (int ix = 0; ix < k; ++ix) std::swap(m[irow * k + ix], m[icol * k + ix]);
    }
    indxr[col] = irow;
    indxc[col] = icol;
    uint8_t* pivot_row = &m[icol * k];
    uint8_t c = pivot_row[icol];
    if (c == 0) {
      std::fprintf(stderr, "singular matrix 2\n");
      return 1;
    }
    if (c != 1) {
      c = g_inverse[c];
      pivot_row[icol] = 1;
      for (int ix = 0; ix < k; ++ix) pivot_row[ix] = gf_mul(c, pivot_row[ix]);
    }
    bool unit = true;
    for (int ix = 0; ix < k && unit; ++ix) {
      if (ix != icol && pivot_row[ix] != 0) unit = false;
    }
    if (!unit) {
      for (int ix = 0; ix < k; ++ix) {
        if (ix == icol) continue;
        uint8_t* p = &m[ix * k];
        c = p[icol];
        p[icol] = 0;
        if (c != 0) addmul(p, pivot_row, c, static_cast<size_t>(k));
      }
    }
  }
  // Undo the column permutation, last step first.
  for (int col = k - 1; col >= 0; --col) {
    if (indxr[col] < 0 || indxr[col] >= k) {
      std::fprintf(stderr, "AARGH, indxr[col] %d\n", indxr[col]);
    } else if (indxc[col] < 0 || indxc[col] >= k) {
      std::fprintf(stderr, "AARGH, indxc[col] %d\n", indxc[col]);
    } else if (indxr[col] != indxc[col]) {
      for (int row = 0; row < k; ++row) {
        std::swap(m[row * k + indxr[col]], m[row * k + indxc[col]]);
      }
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
  std::free(code->dec_buf);
  code->~wfec_code();
  std::free(code);
}

}  // namespace

wfec_code* wfec_new(int k, int n) {
  std::call_once(g_tables_once, build_tables);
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
  code->dec_work = static_cast<int*>(alloc_or_report(3 * kk * sizeof(int), "ipiv"));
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
  std::memset(dst, 0, sz);
  for (int j = 0; j < k; ++j) {
    if (row[j] != 0) addmul(dst, src[j], row[j], sz);
  }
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

  int missing = 0;
  uint8_t* m = code->dec_matrix;
  for (int i = 0; i < k; ++i) {
    uint8_t* row = m + static_cast<size_t>(i) * kk;
    if (index[i] < k) {
      std::memset(row, 0, kk);
      row[i] = 1;
    } else {
      std::memcpy(row, code->enc_matrix + static_cast<size_t>(index[i]) * kk, kk);
      ++missing;
    }
  }
  if (missing == 0) return 0;

  int* work = code->dec_work;
  if (invert_mat(m, k, work, work + k, work + 2 * k) != 0) return 1;

  const size_t need = static_cast<size_t>(missing) * sz;
  if (need > code->dec_buf_size) {
    auto* grown = static_cast<uint8_t*>(alloc_or_report(need, "new pkt buffer"));
    if (grown == nullptr) return 1;
    std::free(code->dec_buf);
    code->dec_buf = grown;
    code->dec_buf_size = need;
  }

  // Rebuild into scratch first: the repair packets are inputs for every row.
  uint8_t* out = code->dec_buf;
  for (int i = 0; i < k; ++i) {
    if (index[i] < k) continue;
    std::memset(out, 0, sz);
    const uint8_t* row = m + static_cast<size_t>(i) * kk;
    for (int j = 0; j < k; ++j) {
      if (row[j] != 0) addmul(out, pkt[j], row[j], sz);
    }
    out += sz;
  }
  out = code->dec_buf;
  for (int i = 0; i < k; ++i) {
    if (index[i] < k) continue;
    std::memcpy(pkt[i], out, sz);
    out += sz;
  }
  return 0;
}

}  // namespace avqos_transfer

// Vector kernels of the erasure code: split-nibble multiply with byte
// shuffles (SSSE3, AVX2) and the GF2P8AFFINEQB bit-matrix multiply (GFNI).
// Each function carries its own target attribute so that the rest of the
// build stays baseline x86-64; the caller picks one after asking the CPU.
#include "wfec_gf.h"

#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
// Set for 32-bit and 64-bit x86 alike. Without it the kernels below drop out and the four exported
// pointers at the end of the file become null.
#define KORVANA_WFEC_X86 1
#endif

namespace avqos_transfer::wfec_detail {

#ifdef KORVANA_WFEC_X86
namespace {

// ---- SSSE3: 16 bytes per shuffle ----
#define KV_SSSE3 __attribute__((target("ssse3")))

// Multiplies 16 bytes by one constant. Multiplication distributes over XOR, so the product of a
// byte is the XOR of the products of its two nibbles, and each nibble indexes a 16-entry table.
// For the byte 0xA7, lo is 7 and picks tl[7], while hi is 10 and picks th[10].
KV_SSSE3 inline __m128i ssse3_mul(__m128i x, __m128i tl, __m128i th, __m128i mask) {
  const __m128i lo = _mm_and_si128(x, mask);
  // There is no per-byte shift, so the 64-bit shift pulls bits of the neighbouring byte into the
  // upper nibble. The mask removes them. A leftover top bit would make the shuffle return zero
  // instead of a table entry.
  const __m128i hi = _mm_and_si128(_mm_srli_epi64(x, 4), mask);
  return _mm_xor_si128(_mm_shuffle_epi8(tl, lo), _mm_shuffle_epi8(th, hi));
}

// Sums all sources in registers before storing, so each dst block is written once however large
// cnt is. The __restrict qualifiers require that dst overlaps neither a source nor coef. A size of
// 100 runs as one 64-byte block, two 16-byte steps up to offset 96, and 4 bytes in scalar_tail.
KV_SSSE3 void ssse3_mul_sum(uint8_t* __restrict dst, const uint8_t* const* __restrict src,
                            const uint8_t* __restrict coef, int cnt, size_t size, bool accumulate) {
  const __m128i mask = _mm_set1_epi8(0x0f);
  size_t i = 0;
  for (; i + 64 <= size; i += 64) {
    // Zero is the neutral start of an XOR sum. When accumulate is false the vector loops never
    // read dst, so its old contents do not matter there.
    __m128i a0 = _mm_setzero_si128(), a1 = a0, a2 = a0, a3 = a0;
    if (accumulate) {
      a0 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst + i));
      a1 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst + i + 16));
      a2 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst + i + 32));
      a3 = _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst + i + 48));
    }
    for (int j = 0; j < cnt; ++j) {
      // These are aligned loads, so every 16-byte row of g_nib must start on a 16-byte boundary.
      // The data buffers are read with unaligned loads and may start anywhere.
      const __m128i tl = _mm_load_si128(reinterpret_cast<const __m128i*>(g_nib[coef[j]][0]));
      const __m128i th = _mm_load_si128(reinterpret_cast<const __m128i*>(g_nib[coef[j]][1]));
      const uint8_t* s = src[j] + i;
      a0 = _mm_xor_si128(a0, ssse3_mul(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s)), tl, th, mask));
      a1 = _mm_xor_si128(a1, ssse3_mul(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 16)), tl, th, mask));
      a2 = _mm_xor_si128(a2, ssse3_mul(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 32)), tl, th, mask));
      a3 = _mm_xor_si128(a3, ssse3_mul(_mm_loadu_si128(reinterpret_cast<const __m128i*>(s + 48)), tl, th, mask));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), a0);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i + 16), a1);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i + 32), a2);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i + 48), a3);
  }
  for (; i + 16 <= size; i += 16) {
    __m128i a = accumulate ? _mm_loadu_si128(reinterpret_cast<const __m128i*>(dst + i)) : _mm_setzero_si128();
    for (int j = 0; j < cnt; ++j) {
      const __m128i tl = _mm_load_si128(reinterpret_cast<const __m128i*>(g_nib[coef[j]][0]));
      const __m128i th = _mm_load_si128(reinterpret_cast<const __m128i*>(g_nib[coef[j]][1]));
      a = _mm_xor_si128(a, ssse3_mul(_mm_loadu_si128(reinterpret_cast<const __m128i*>(src[j] + i)), tl, th, mask));
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(dst + i), a);
  }
  // At this point i is the first offset not yet written and fewer than 16 bytes remain. Their dst
  // bytes are still the old ones, so accumulate is passed on unchanged.
  scalar_tail(dst, src, coef, cnt, i, size, accumulate);
}

// Works in place because each step loads its 16 bytes before storing to the same address. The
// constant is the same throughout, so both tables are loaded only once.
KV_SSSE3 void ssse3_scale(uint8_t* buf, uint8_t c, size_t size) {
  const __m128i mask = _mm_set1_epi8(0x0f);
  const __m128i tl = _mm_load_si128(reinterpret_cast<const __m128i*>(g_nib[c][0]));
  const __m128i th = _mm_load_si128(reinterpret_cast<const __m128i*>(g_nib[c][1]));
  size_t i = 0;
  for (; i + 16 <= size; i += 16) {
    auto* p = reinterpret_cast<__m128i*>(buf + i);
    _mm_storeu_si128(p, ssse3_mul(_mm_loadu_si128(p), tl, th, mask));
  }
  scalar_scale_tail(buf, c, i, size);
}

// ---- AVX2: 32 bytes per shuffle, the 16-byte tables broadcast to both lanes ----
#define KV_AVX2 __attribute__((target("avx2")))

// The 256-bit shuffle looks up within each 128-bit lane separately. Both lanes of tl and th must
// therefore hold the full 16-entry table, which avx2_table provides.
KV_AVX2 inline __m256i avx2_mul(__m256i x, __m256i tl, __m256i th, __m256i mask) {
  const __m256i lo = _mm256_and_si256(x, mask);
  const __m256i hi = _mm256_and_si256(_mm256_srli_epi64(x, 4), mask);
  return _mm256_xor_si256(_mm256_shuffle_epi8(tl, lo), _mm256_shuffle_epi8(th, hi));
}

// half selects the nibble: 0 gives the products of the low nibble, 1 those of the high nibble. The
// load needs the same 16-byte alignment of g_nib as the SSSE3 code.
KV_AVX2 inline __m256i avx2_table(uint8_t c, int half) {
  return _mm256_broadcastsi128_si256(_mm_load_si128(reinterpret_cast<const __m128i*>(g_nib[c][half])));
}

KV_AVX2 inline __m256i ld256(const uint8_t* p) { return _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p)); }
KV_AVX2 inline void st256(uint8_t* p, __m256i v) { _mm256_storeu_si256(reinterpret_cast<__m256i*>(p), v); }

// Same scheme as ssse3_mul_sum with registers twice as wide. A size of 200 runs as one 128-byte
// block, two 32-byte steps up to offset 192, and 8 bytes in scalar_tail.
KV_AVX2 void avx2_mul_sum(uint8_t* __restrict dst, const uint8_t* const* __restrict src,
                          const uint8_t* __restrict coef, int cnt, size_t size, bool accumulate) {
  const __m256i mask = _mm256_set1_epi8(0x0f);
  size_t i = 0;
  for (; i + 128 <= size; i += 128) {
    __m256i a0 = _mm256_setzero_si256(), a1 = a0, a2 = a0, a3 = a0;
    if (accumulate) {
      a0 = ld256(dst + i);
      a1 = ld256(dst + i + 32);
      a2 = ld256(dst + i + 64);
      a3 = ld256(dst + i + 96);
    }
    for (int j = 0; j < cnt; ++j) {
      const __m256i tl = avx2_table(coef[j], 0);
      const __m256i th = avx2_table(coef[j], 1);
      const uint8_t* s = src[j] + i;
      a0 = _mm256_xor_si256(a0, avx2_mul(ld256(s), tl, th, mask));
      a1 = _mm256_xor_si256(a1, avx2_mul(ld256(s + 32), tl, th, mask));
      a2 = _mm256_xor_si256(a2, avx2_mul(ld256(s + 64), tl, th, mask));
      a3 = _mm256_xor_si256(a3, avx2_mul(ld256(s + 96), tl, th, mask));
    }
    st256(dst + i, a0);
    st256(dst + i + 32, a1);
    st256(dst + i + 64, a2);
    st256(dst + i + 96, a3);
  }
  // Runs at most three times, since fewer than 128 bytes are left, so looking up the tables again
  // for every step costs little.
  for (; i + 32 <= size; i += 32) {
    __m256i a = accumulate ? ld256(dst + i) : _mm256_setzero_si256();
    for (int j = 0; j < cnt; ++j)
      a = _mm256_xor_si256(a, avx2_mul(ld256(src[j] + i), avx2_table(coef[j], 0), avx2_table(coef[j], 1), mask));
    st256(dst + i, a);
  }
  scalar_tail(dst, src, coef, cnt, i, size, accumulate);
}

KV_AVX2 void avx2_scale(uint8_t* buf, uint8_t c, size_t size) {
  const __m256i mask = _mm256_set1_epi8(0x0f);
  const __m256i tl = avx2_table(c, 0);
  const __m256i th = avx2_table(c, 1);
  size_t i = 0;
  for (; i + 32 <= size; i += 32) st256(buf + i, avx2_mul(ld256(buf + i), tl, th, mask));
  scalar_scale_tail(buf, c, i, size);
}

// ---- GFNI with AVX2 registers: one affine multiply per 32 bytes ----
#define KV_GFNI __attribute__((target("gfni,avx2")))

// Treats each byte as a bit vector and multiplies it by the 8x8 bit matrix m. The last argument is
// a constant XORed into every result byte, so it must stay 0 for a plain product. The field is
// defined by the matrix alone, not by the instruction.
KV_GFNI inline __m256i gfni_mul(__m256i x, __m256i m) { return _mm256_gf2p8affine_epi64_epi8(x, m, 0); }
// The instruction applies each 64-bit word of the matrix operand to the eight bytes at the same
// position, so the one matrix is repeated in every word.
KV_GFNI inline __m256i gfni_matrix(uint8_t c) { return _mm256_set1_epi64x(static_cast<long long>(g_affine[c])); }

// Blocks and tail are laid out as in avx2_mul_sum. Only the multiply differs: one matrix per
// coefficient replaces two tables and a mask.
KV_GFNI void gfni_mul_sum(uint8_t* __restrict dst, const uint8_t* const* __restrict src,
                          const uint8_t* __restrict coef, int cnt, size_t size, bool accumulate) {
  size_t i = 0;
  for (; i + 128 <= size; i += 128) {
    __m256i a0 = _mm256_setzero_si256(), a1 = a0, a2 = a0, a3 = a0;
    if (accumulate) {
      a0 = ld256(dst + i);
      a1 = ld256(dst + i + 32);
      a2 = ld256(dst + i + 64);
      a3 = ld256(dst + i + 96);
    }
    for (int j = 0; j < cnt; ++j) {
      const __m256i m = gfni_matrix(coef[j]);
      const uint8_t* s = src[j] + i;
      a0 = _mm256_xor_si256(a0, gfni_mul(ld256(s), m));
      a1 = _mm256_xor_si256(a1, gfni_mul(ld256(s + 32), m));
      a2 = _mm256_xor_si256(a2, gfni_mul(ld256(s + 64), m));
      a3 = _mm256_xor_si256(a3, gfni_mul(ld256(s + 96), m));
    }
    st256(dst + i, a0);
    st256(dst + i + 32, a1);
    st256(dst + i + 64, a2);
    st256(dst + i + 96, a3);
  }
  for (; i + 32 <= size; i += 32) {
    __m256i a = accumulate ? ld256(dst + i) : _mm256_setzero_si256();
    for (int j = 0; j < cnt; ++j) a = _mm256_xor_si256(a, gfni_mul(ld256(src[j] + i), gfni_matrix(coef[j])));
    st256(dst + i, a);
  }
  scalar_tail(dst, src, coef, cnt, i, size, accumulate);
}

KV_GFNI void gfni_scale(uint8_t* buf, uint8_t c, size_t size) {
  const __m256i m = gfni_matrix(c);
  size_t i = 0;
  for (; i + 32 <= size; i += 32) st256(buf + i, gfni_mul(ld256(buf + i), m));
  scalar_scale_tail(buf, c, i, size);
}

// ---- GFNI with AVX-512 registers; the tail uses masked loads and stores ----
#define KV_GFNI512 __attribute__((target("gfni,avx512f,avx512bw")))

KV_GFNI512 inline __m512i ld512(const uint8_t* p) { return _mm512_loadu_si512(p); }
KV_GFNI512 inline void st512(uint8_t* p, __m512i v) { _mm512_storeu_si512(p, v); }
// Rebuilds the matrix operand on each call. The 256-byte loop below prepares it once per
// coefficient instead, and only the masked steps and gfni512_scale use this helper.
KV_GFNI512 inline __m512i gfni512_mul(__m512i x, uint8_t c) {
  return _mm512_gf2p8affine_epi64_epi8(x, _mm512_set1_epi64(static_cast<long long>(g_affine[c])), 0);
}

// Needs no scalar tail, because the last partial step is done with a byte mask. A size of 600 runs
// as two 256-byte blocks up to 512, one full 64-byte step up to 576, and a final step of 24 bytes.
KV_GFNI512 void gfni512_mul_sum(uint8_t* __restrict dst, const uint8_t* const* __restrict src,
                                const uint8_t* __restrict coef, int cnt, size_t size, bool accumulate) {
  size_t i = 0;
  for (; i + 256 <= size; i += 256) {
    __m512i a0 = _mm512_setzero_si512(), a1 = a0, a2 = a0, a3 = a0;
    if (accumulate) {
      a0 = ld512(dst + i);
      a1 = ld512(dst + i + 64);
      a2 = ld512(dst + i + 128);
      a3 = ld512(dst + i + 192);
    }
    for (int j = 0; j < cnt; ++j) {
      const __m512i m = _mm512_set1_epi64(static_cast<long long>(g_affine[coef[j]]));
      const uint8_t* s = src[j] + i;
      a0 = _mm512_xor_si512(a0, _mm512_gf2p8affine_epi64_epi8(ld512(s), m, 0));
      a1 = _mm512_xor_si512(a1, _mm512_gf2p8affine_epi64_epi8(ld512(s + 64), m, 0));
      a2 = _mm512_xor_si512(a2, _mm512_gf2p8affine_epi64_epi8(ld512(s + 128), m, 0));
      a3 = _mm512_xor_si512(a3, _mm512_gf2p8affine_epi64_epi8(ld512(s + 192), m, 0));
    }
    st512(dst + i, a0);
    st512(dst + i + 64, a1);
    st512(dst + i + 128, a2);
    st512(dst + i + 192, a3);
  }
  for (; i < size; i += 64) {
    const size_t left = size - i;
    // One mask bit per byte still to do: 5 bytes left give 0x1F. The full case is chosen
    // separately because shifting a 64-bit value by 64 is undefined.
    const __mmask64 k = left >= 64 ? ~__mmask64{0} : ((__mmask64{1} << left) - 1);
    __m512i a = accumulate ? _mm512_maskz_loadu_epi8(k, dst + i) : _mm512_setzero_si512();
    // Bytes outside the mask are not read and count as zero, so a load near the end of a buffer
    // cannot fault on memory beyond it.
    for (int j = 0; j < cnt; ++j) a = _mm512_xor_si512(a, gfni512_mul(_mm512_maskz_loadu_epi8(k, src[j] + i), coef[j]));
    // The store touches only bytes selected by the mask, so whatever follows dst + size stays as
    // it was.
    _mm512_mask_storeu_epi8(dst + i, k, a);
  }
}

// One loop handles both full and partial steps, with the same mask rule as in gfni512_mul_sum. A
// size of 0 does nothing.
KV_GFNI512 void gfni512_scale(uint8_t* buf, uint8_t c, size_t size) {
  for (size_t i = 0; i < size; i += 64) {
    const size_t left = size - i;
    const __mmask64 k = left >= 64 ? ~__mmask64{0} : ((__mmask64{1} << left) - 1);
    _mm512_mask_storeu_epi8(buf + i, k, gfni512_mul(_mm512_maskz_loadu_epi8(k, buf + i), c));
  }
}

// The initializers go by position, so the order must follow the struct: mul_sum first, then scale.
const Kernels kSsse3{ssse3_mul_sum, ssse3_scale};
const Kernels kAvx2{avx2_mul_sum, avx2_scale};
const Kernels kGfni{gfni_mul_sum, gfni_scale};
const Kernels kGfni512{gfni512_mul_sum, gfni512_scale};

}  // namespace

// A const at namespace scope is normally local to its source file. The extern declarations in the
// included header give these pointers external linkage, so the include must stay.
const Kernels* const kSsse3Kernels = &kSsse3;
const Kernels* const kAvx2Kernels = &kAvx2;
const Kernels* const kGfniKernels = &kGfni;
const Kernels* const kGfni512Kernels = &kGfni512;
#else
// The symbols exist on other processors too, so callers link everywhere and test for null.
const Kernels* const kSsse3Kernels = nullptr;
const Kernels* const kAvx2Kernels = nullptr;
const Kernels* const kGfniKernels = nullptr;
const Kernels* const kGfni512Kernels = nullptr;
#endif

}  // namespace avqos_transfer::wfec_detail

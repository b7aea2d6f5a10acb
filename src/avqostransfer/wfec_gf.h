#pragma once
// Field tables and region kernels shared by the erasure code and its
// instruction-set specific kernels. Private to this module.
#include <cstddef>
#include <cstdint>

namespace avqos_transfer::wfec_detail {

// Process-wide tables, written once before the first code exists and only
// read afterwards.
extern uint8_t g_mul[256][256];
// Split-nibble products: g_nib[c][0][x] = c * x, g_nib[c][1][x] = c * (x << 4)
// for x < 16, so that c * b = g_nib[c][0][b & 15] ^ g_nib[c][1][b >> 4].
extern uint8_t g_nib[256][2][16];
// Bit matrix of "multiply by c" in the layout of the GF2P8AFFINEQB instruction
// (byte 7 - i of the word holds the row that gives result bit i).
extern uint64_t g_affine[256];

// Region kernels. Every instruction set gives the same bytes.
struct Kernels {
  // dst = (accumulate ? dst : 0) ^ sum over j < cnt of coef[j] * src[j], over
  // size bytes. Each src[j] is distinct from dst; coefficients are non-zero.
  void (*mul_sum)(uint8_t* dst, const uint8_t* const* src, const uint8_t* coef, int cnt,
                  size_t size, bool accumulate);
  // buf = c * buf over size bytes, in place.
  void (*scale)(uint8_t* buf, uint8_t c, size_t size);
};

extern const Kernels kScalarKernels;
// Null when the compiler cannot build them; the caller checks the CPU.
extern const Kernels* const kSsse3Kernels;
extern const Kernels* const kAvx2Kernels;
extern const Kernels* const kGfniKernels;
extern const Kernels* const kGfni512Kernels;

// Byte-wise tail shared by the vector kernels (offsets from..size).
void scalar_tail(uint8_t* dst, const uint8_t* const* src, const uint8_t* coef, int cnt,
                 size_t from, size_t size, bool accumulate);
void scalar_scale_tail(uint8_t* buf, uint8_t c, size_t from, size_t size);

}  // namespace avqos_transfer::wfec_detail

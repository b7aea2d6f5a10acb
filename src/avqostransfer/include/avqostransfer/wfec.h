#pragma once
// Packet-level systematic Reed-Solomon erasure code over GF(2^8).
//
// From k source packets of equal length the code computes repair packets so
// that any k distinct packets of an n-packet block (source or repair) give
// back all k source packets. Encoded packets 0..k-1 are the source packets
// themselves; packet i (k <= i < n) combines the k source packets with the
// coefficients of row i of the n x k encoding matrix.
//
// A code object is used by one caller at a time; the field tables it relies
// on are process-wide, built once, and read-only afterwards.
#include <cstddef>
#include <cstdint>

namespace avqos_transfer {

struct wfec_code {
  // k ^ n ^ 0xFECC0DEC ^ address of enc_matrix; wfec_free refuses a mismatch.
  uintptr_t magic = 0;
  int32_t k = 0;
  int32_t n = 0;
  // n x k bytes, row-major; rows 0..k-1 are the identity.
  uint8_t* enc_matrix = nullptr;

  // Decode scratch, owned by the object and reused so that decoding in
  // steady state allocates nothing: the factorised system of the lost
  // packets (k x k bytes) and its bookkeeping (2 x k ints). Packets are
  // rebuilt in their own buffers, without a copy.
  uint8_t* dec_matrix = nullptr;
  int* dec_work = nullptr;
};

// Region arithmetic paths. All give the same bytes; the fastest one the CPU
// supports is chosen once, at the first wfec_new.
enum class wfec_path { scalar, ssse3, avx2, gfni, gfni512 };

// Whether this build and this CPU can run the path.
bool wfec_path_supported(wfec_path path);
// The path in use.
wfec_path wfec_current_path();
// Switches every code to `path` (for tests and benchmarks that compare
// paths). Returns false, changing nothing, when the path is not supported.
bool wfec_use_path(wfec_path path);
const char* wfec_path_name(wfec_path path);

// Creates a code for k source packets and n packets per block (1 <= k <= n <=
// 256). Returns null on invalid parameters (reported on standard error) or
// when memory is exhausted.
wfec_code* wfec_new(int k, int n);

// Releases a code made by wfec_new. A null object or one whose check word
// does not match is refused with a message on standard error and nothing is
// released.
void wfec_free(wfec_code* code);

// Writes encoded packet `index` (size bytes) into `dst`. `src` holds the k
// source packets. Returns 0 on success; 1 (output untouched) for a bad index
// or bad arguments.
int wfec_encode(const wfec_code* code, const uint8_t* const* src, uint8_t* dst,
                int index, int size);

// Rebuilds the k source packets from k distinct received packets of a block.
// On entry pkt[i] holds a received packet of `size` bytes whose encoded index
// is index[i]. On success (returns 0) the arrays have been reordered so that
// pkt[i] holds source packet i; index[i] still names what slot i held before
// (i for a source packet, >= k for a slot rebuilt from repair data). Returns
// 1 on failure (duplicate source index, index outside the block, singular
// matrix, bad arguments); the arrays may then have been reordered but no
// packet's bytes were changed, and the code object stays usable. Rebuilt
// packets may land in any of the buffers that held repair packets (slot i
// and index[i] move together). The buffers must not overlap.
int wfec_decode(wfec_code* code, uint8_t** pkt, int* index, int size);

}  // namespace avqos_transfer

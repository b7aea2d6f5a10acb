// Region powers, categorisation and the vector codes of the G.722.1 codec:
// the parts the encoder and the decoder must agree on bit for bit.
#pragma once

#include <cstdint>

#include "g7221_basicops.h"
#include "g7221_tables.h"

namespace audio_filter::g7221 {

constexpr int kCtrlBits = 4;
constexpr int kCategorisations = 1 << kCtrlBits;
// Region power indices (rms = 2^(index / 2) in the coefficient scale): the
// encoder sends -8..31, region 0 as 5 bits of index + 7 within 1..31.
constexpr int kPowerMin = -8;
constexpr int kPowerMax = 31;
constexpr int kPowerOffset = 7;
constexpr int kFirstPowerMin = 1 - kPowerOffset;
constexpr int kFirstPowerMax = 31 - kPowerOffset;
constexpr int kMaxFrameBits = 1280;  // 64 kbit/s

struct Category {
    int maxBin;
    int dim;
    int vectors;
    int16_t invStepQ13;  // 1 / step size, Q13
    int16_t deadZoneQ16; // rounding offset of the quantiser, Q16
    const uint16_t* code;    // by vector index; see kVectorBits0
    const uint8_t* len;
    const CodeTree* tree;
    const int16_t* centroid;  // reconstruction level per bin, Q12 of the rms
};

extern const Category kCategory[kCategories - 1];
extern const int16_t kExpectedBits[kCategories];

// Chooses the categorisations for the region powers and the bits left for the
// coefficients: `maxRate` receives the highest-rate categorisation and
// `balance` the 15 regions whose category goes up by one, in order, from one
// categorisation to the next. False when the powers allow no 16
// categorisations (only from a damaged frame).
bool Categorise(const int* power, int availableBits, int* maxRate, int* balance);

// Bit writer over 16-bit words, first bit in the most significant bit.
class BitWriter {
public:
    BitWriter(uint16_t* words, int bits) : words_(words), limit_(bits) {}
    void Put(uint32_t value, int count) {
        for (int i = count - 1; i >= 0; --i) PutBit((value >> i) & 1u);
    }
    void PutBit(uint32_t bit) {
        if (pos_ >= limit_) return;
        uint16_t& w = words_[pos_ >> 4];
        const int shift = 15 - (pos_ & 15);
        w = static_cast<uint16_t>((w & ~(1u << shift)) | (bit << shift));
        ++pos_;
    }
    int Used() const { return pos_; }
    int Left() const { return limit_ - pos_; }

private:
    uint16_t* words_;
    int limit_;
    int pos_ = 0;
};

// Bit reader; reading past the end sets `exhausted` and gives ones.
class BitReader {
public:
    BitReader(const uint16_t* words, int bits) : words_(words), limit_(bits) {}
    uint32_t GetBit() {
        if (pos_ >= limit_) { exhausted = true; return 1; }
        const uint32_t bit = (words_[pos_ >> 4] >> (15 - (pos_ & 15))) & 1u;
        ++pos_;
        return bit;
    }
    uint32_t Get(int count) {
        uint32_t v = 0;
        for (int i = 0; i < count; ++i) v = (v << 1) | GetBit();
        return v;
    }
    // Reads one code of a prefix code; gives its symbol, or -1 past the end.
    int GetCode(const CodeTree& tree) {
        int node = 0;
        for (;;) {
            const uint32_t bit = GetBit();
            if (exhausted) return -1;
            const int next = tree.child[node][bit];
            if (next < 0) return -next - 1;
            node = next;
        }
    }
    int Left() const { return limit_ - pos_; }
    bool exhausted = false;

private:
    const uint16_t* words_;
    int limit_;
    int pos_ = 0;
};

}  // namespace audio_filter::g7221

#include "waudiofilter/g7221.h"

#include <algorithm>
#include <new>

#include "g7221_coding.h"
#include "g7221_mlt.h"

using namespace audio_filter::g7221;

namespace {

constexpr int kMinRate = 8000;
constexpr int kMaxRate = 64000;
constexpr int kWords = kMaxFrameBits / 16;
// Decoded region powers are held to this range; beyond the narrower valid
// range the frame counts as damaged.
constexpr int kDecodedPowerMin = -24;
constexpr int kDecodedPowerMax = 39;
constexpr int kValidPowerMin = -31;
constexpr int kValidPowerMax = 33;

int Clamp(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

// rms of a region in coefficients of magnitude shift `shift`, as a factor in
// Q(26 - h) where power = 2h + o: Q14 of 1 or sqrt(2) times 2^h.
struct Rms {
    int h;
    int16_t factorQ14;
};
Rms RegionRms(int power) { return {power >> 1, static_cast<int16_t>((power & 1) ? 23170 : 16384)}; }

// Round(log2(v)) for v > 0.
int RoundLog2(int32_t v) {
    const int z = BasicOps::norm_l(v);
    const int32_t mantissa = v << z;
    return 30 - z + (mantissa >= 0x5A82799A ? 1 : 0);
}

}  // namespace

struct G7221EncState {
    int bitsPerFrame = 0;
    BasicOps op;
    int16_t history[kFrameSize] = {};
    // Per frame scratch, kept here so that coding a frame allocates nothing.
    int16_t coefs[kFrameSize];
    int32_t work[kFrameSize];
    int power[kRegions];
    uint8_t quantised[kRegions][kCategories - 1][kRegionSize];  // bin per coefficient
    int16_t regionBits[kRegions][kCategories];
    uint16_t words[kWords];
};

struct G7221DecState {
    int bitsPerFrame = 0;
    BasicOps op;
    int16_t overlap[kFrameSize / 2] = {};
    // The last good frame's coefficients and their shift: a damaged frame
    // repeats them once, then silence follows.
    int16_t previousCoefs[kFrameSize] = {};
    int previousShift = 0;
    uint16_t seeds[4] = {1, 1, 1, 1};
    int16_t coefs[kFrameSize] = {};
    int32_t work[kFrameSize];
    int16_t folded[kFrameSize];
    uint16_t words[kWords];

    // Noise-fill random words: a lagged additive generator over 16 bits; a sum
    // with its top bit set is raised by one.
    uint16_t Random() {
        uint16_t r = static_cast<uint16_t>(seeds[0] + seeds[3]);
        if (r & 0x8000u) r = static_cast<uint16_t>(r + 1);
        seeds[0] = seeds[1];
        seeds[1] = seeds[2];
        seeds[2] = seeds[3];
        seeds[3] = r;
        return r;
    }
};

namespace {

void LimitPowers(int* power);

// Region power indices: round(log2(mean square)) of the coefficients in the
// codec's scale, from 16-bit coefficients of magnitude shift `shift`, limited
// to what the differences can carry.
void RegionPowers(BasicOps& op, const int16_t* coefs, int shift, int* power) {
    for (int r = 0; r < kRegions; ++r) {
        const int16_t* c = coefs + r * kRegionSize;
        int16_t maxAbs = 0;
        for (int i = 0; i < kRegionSize; ++i) {
            int16_t a = op.abs_s(c[i]);
            if (a > maxAbs) maxAbs = a;
        }
        if (maxAbs == 0) {
            power[r] = kPowerMin;
            continue;
        }
        // Scale the region to [2^11, 2^12) so that 20 squares fit 32 bits.
        const int16_t t = static_cast<int16_t>(BasicOps::norm_s(maxAbs) - 3);
        int32_t sum = 0;
        for (int i = 0; i < kRegionSize; ++i) {
            const int16_t v = op.shl(c[i], t);
            sum = op.L_add(sum, op.L_mult0(v, v));
        }
        // sum * 0.8 = mean * 16
        const int32_t mean16 = op.Mpy_32_16(sum, 26214);
        power[r] = Clamp(RoundLog2(mean16) - 4 - 2 * t - 2 * shift, kPowerMin, kPowerMax);
    }
    LimitPowers(power);
}

// Holds the power indices to what the envelope can carry.
void LimitPowers(int* power) {
    // A region may lie at most 11 below its upper neighbour: raise the valleys
    // so that every peak can be sent.
    for (int r = kRegions - 2; r >= 0; --r)
        if (power[r] < power[r + 1] - (kDiffMin + kDiffLevels - 1)) power[r] = power[r + 1] - (kDiffMin + kDiffLevels - 1);
    power[0] = Clamp(power[0], kFirstPowerMin, kFirstPowerMax);
    // ... and at most 12 below its lower neighbour.
    for (int r = 1; r < kRegions; ++r)
        if (power[r] < power[r - 1] + kDiffMin) power[r] = power[r - 1] + kDiffMin;
}

int VectorIndex(const Category& k, const uint8_t* bins) {
    int index = 0;
    for (int d = 0; d < k.dim; ++d) index = index * (k.maxBin + 1) + bins[d];
    return index;
}

int RegionBits(const Category& k, const uint8_t* bins);

// Quantises one region in one category; gives the bits it takes.
int QuantiseRegion(BasicOps& op, const int16_t* c, int shift, int power, int cat, uint8_t* bins) {
    const Category& k = kCategory[cat];
    const Rms rms = RegionRms(power);
    // |c| / step * 2^13, times 1/sqrt(2) for odd powers, then to Q16 of the
    // value in units of step * rms.
    const int16_t toQ16 = static_cast<int16_t>(16 - 13 - shift - rms.h);
    for (int i = 0; i < kRegionSize; ++i) {
        int32_t v = op.L_mult0(op.abs_s(c[i]), k.invStepQ13);
        if (rms.factorQ14 != 16384) v = op.Mpy_32_16(v, 23170);
        v = op.L_add(op.L_shl(v, toQ16), k.deadZoneQ16);
        bins[i] = static_cast<uint8_t>(Clamp(v >> 16, 0, k.maxBin));
    }
    for (int j = 0; j < k.vectors; ++j) {
        uint8_t* v = bins + j * k.dim;
        // The rarest loud vectors have no code: step the largest bin down
        // until the vector has one (the zero vector always has).
        while (k.len[VectorIndex(k, v)] == 0) {
            int largest = 0;
            for (int d = 1; d < k.dim; ++d)
                if (v[d] > v[largest]) largest = d;
            --v[largest];
        }
    }
    return RegionBits(k, bins);
}

// Bits of a region's vectors: their codes and a sign bit per non-zero bin.
int RegionBits(const Category& k, const uint8_t* bins) {
    int bits = 0;
    for (int j = 0; j < k.vectors; ++j) {
        bits += k.len[VectorIndex(k, bins + j * k.dim)];
        for (int d = 0; d < k.dim; ++d)
            if (bins[j * k.dim + d]) ++bits;
    }
    return bits;
}

// When even the lowest-rate categorisation does not fit, clears the highest
// coded vectors one by one until it does: a decoder would otherwise run out
// of bits and fill the regions from there on with noise, and some decoders
// drop such a frame. Gives the bits then used.
int FitFrame(G7221EncState* s, const int* category, int total, int available) {
    for (int r = kRegions - 1; r >= 0 && total > available; --r) {
        if (category[r] == kCategories - 1) continue;
        const Category& k = kCategory[category[r]];
        uint8_t* bins = s->quantised[r][category[r]];
        for (int j = k.vectors - 1; j >= 0 && total > available; --j) {
            uint8_t* v = bins + j * k.dim;
            if (std::all_of(v, v + k.dim, [](uint8_t b) { return b == 0; })) continue;
            std::fill(v, v + k.dim, uint8_t{0});
            const int bits = RegionBits(k, bins);
            total += bits - s->regionBits[r][category[r]];
            s->regionBits[r][category[r]] = static_cast<int16_t>(bits);
        }
    }
    return total;
}

void WriteRegion(BitWriter& out, const int16_t* c, int cat, const uint8_t* bins) {
    const Category& k = kCategory[cat];
    for (int j = 0; j < k.vectors; ++j) {
        const int index = VectorIndex(k, bins + j * k.dim);
        out.Put(k.code[index], k.len[index]);
        for (int d = 0; d < k.dim; ++d)
            if (bins[j * k.dim + d]) out.PutBit(c[j * k.dim + d] < 0 ? 0u : 1u);
    }
}

// Frames are whole 16-bit words: bit rates that are multiples of 800 bit/s
// (a word per frame each), which all the rates in use are.
int BitsPerFrame(int bitRate) {
    if (bitRate < kMinRate || bitRate > kMaxRate || bitRate % 800 != 0) return 0;
    return bitRate / 50;
}

}  // namespace

G7221EncState* G7221_EncCreate(int bitRate) {
    const int bits = BitsPerFrame(bitRate);
    if (!bits) return nullptr;
    auto* s = new (std::nothrow) G7221EncState;
    if (s) s->bitsPerFrame = bits;
    return s;
}

void G7221_EncFree(G7221EncState* state) { delete state; }

int G7221_Encode(G7221EncState* s, const int16_t* in, int inBytes, uint8_t* out) {
    if (!s || !in || !out || inBytes != kG7221FrameBytes) return 0;
    BasicOps& op = s->op;
    const int shift = Analyse(op, s->history, in, s->coefs, s->work);
    RegionPowers(op, s->coefs, shift, s->power);

    // The envelope and the categorisations. With few bits and few loud
    // regions the categorisations can run out of regions to move before the
    // 16th: raise the quietest region (by 3 dB at a time) until they do not.
    int available = 0, category[kRegions], balance[kCategorisations - 1];
    bool categorised = false;
    for (int attempt = 0; attempt <= 2 * kRegions * (kPowerMax - kPowerMin); ++attempt) {
        int envelope = 5;
        for (int r = 1; r < kRegions; ++r) envelope += kDiffBits[r - 1][s->power[r] - s->power[r - 1] - kDiffMin];
        available = s->bitsPerFrame - envelope - kCtrlBits;
        categorised = Categorise(s->power, available, category, balance);
        if (categorised) break;
        int quietest = -1;
        for (int r = 0; r < kRegions; ++r) {
            if (s->power[r] >= (r == 0 ? kFirstPowerMax : kPowerMax)) continue;
            if (quietest < 0 || s->power[r] < s->power[quietest]) quietest = r;
        }
        if (quietest < 0) break;
        s->power[quietest] += 1;
        LimitPowers(s->power);
    }

    for (auto& w : s->words) w = 0xFFFF;  // unused bits stay ones
    BitWriter bits(s->words, s->bitsPerFrame);
    bits.Put(static_cast<uint32_t>(s->power[0] + kPowerOffset), 5);
    for (int r = 1; r < kRegions; ++r) {
        const int d = s->power[r] - s->power[r - 1] - kDiffMin;
        bits.Put(kDiffCodes[r - 1][d], kDiffBits[r - 1][d]);
    }

    // A region is quantised in a category when the rate control first asks.
    for (auto& row : s->regionBits)
        for (auto& b : row) b = -1;
    auto regionBits = [&](int r) -> int {
        const int cat = category[r];
        if (cat == kCategories - 1) return 0;
        int16_t& b = s->regionBits[r][cat];
        if (b < 0)
            b = static_cast<int16_t>(
                QuantiseRegion(op, s->coefs + r * kRegionSize, shift, s->power[r], cat, s->quantised[r][cat]));
        return b;
    };
    // Rate control: from the middle categorisation, the highest-rate one whose
    // bits fit; the last one when none fits.
    int control = 0;
    if (categorised) {
        for (; control < kCategorisations / 2 - 1; ++control) ++category[balance[control]];
        int total = 0;
        for (int r = 0; r < kRegions; ++r) total += regionBits(r);
        auto move = [&](int r, int step) {
            total -= regionBits(r);
            category[r] += step;
            total += regionBits(r);
        };
        while (total < available && control > 0) move(balance[--control], -1);
        while (total > available && control < kCategorisations - 1) move(balance[control++], +1);
        if (total > available) FitFrame(s, category, total, available);
    }
    bits.Put(static_cast<uint32_t>(control), kCtrlBits);
    for (int r = 0; r < kRegions; ++r)
        if (regionBits(r) > 0) WriteRegion(bits, s->coefs + r * kRegionSize, category[r], s->quantised[r][category[r]]);

    const int bytes = s->bitsPerFrame / 8;
    for (int i = 0; i < bytes; ++i) out[i] = static_cast<uint8_t>((i & 1) ? s->words[i >> 1] >> 8 : s->words[i >> 1]);
    return bytes;
}

G7221DecState* G7221_DecCreate(int bitRate) {
    const int bits = BitsPerFrame(bitRate);
    if (!bits) return nullptr;
    auto* s = new (std::nothrow) G7221DecState;
    if (s) s->bitsPerFrame = bits;
    return s;
}

void G7221_DecFree(G7221DecState* state) { delete state; }

int G7221_Decode(G7221DecState* s, const uint8_t* in, int inBytes, int16_t* out) {
    if (!s || !in || !out || inBytes != s->bitsPerFrame / 8) return 0;
    BasicOps& op = s->op;
    for (auto& w : s->words) w = 0;
    for (int i = 0; i < inBytes; ++i)
        s->words[i >> 1] = static_cast<uint16_t>(s->words[i >> 1] | (in[i] << ((i & 1) ? 8 : 0)));
    BitReader bits(s->words, s->bitsPerFrame);

    int power[kRegions];
    power[0] = static_cast<int>(bits.Get(5)) - kPowerOffset;
    for (int r = 1; r < kRegions; ++r) {
        const int symbol = bits.GetCode(kDiffTree[r - 1]);
        power[r] = Clamp(power[r - 1] + (symbol < 0 ? 0 : symbol + kDiffMin), kDecodedPowerMin, kDecodedPowerMax);
    }
    const int control = static_cast<int>(bits.Get(kCtrlBits));
    bool damaged = bits.exhausted;
    int category[kRegions], balance[kCategorisations - 1];
    if (!damaged && !Categorise(power, bits.Left(), category, balance)) damaged = true;
    if (!damaged)
        for (int i = 0; i < control; ++i) category[balance[i]] = std::min(category[balance[i]] + 1, kCategories - 1);

    // Coefficients in block floating point: the loudest region decides the shift.
    int hMax = (kDecodedPowerMin + 1) >> 1;
    for (int r = 0; r < kRegions; ++r)
        if (((power[r] + 1) >> 1) > hMax) hMax = (power[r] + 1) >> 1;
    const int shift = 12 - hMax;

    for (auto& seed : s->seeds) seed = 1;
    bool outOfBits = false;
    for (int r = 0; r < kRegions && !damaged; ++r) {
        int16_t* c = s->coefs + r * kRegionSize;
        const Rms rms = RegionRms(power[r]);
        const int16_t toShift = static_cast<int16_t>(26 - rms.h - shift);
        auto level = [&](int16_t q12) {
            return op.saturate(op.L_shr_r(op.L_mult0(q12, rms.factorQ14), toShift));
        };
        for (int i = 0; i < kRegionSize; ++i) c[i] = 0;
        int cat = outOfBits ? kCategories - 1 : category[r];
        int coded = 0;  // non-zero coefficients read
        if (cat < kCategories - 1) {
            const Category& k = kCategory[cat];
            for (int j = 0; j < k.vectors && !outOfBits; ++j) {
                int index = bits.GetCode(*k.tree);
                if (index < 0) break;
                for (int d = k.dim - 1; d >= 0; --d) {
                    c[j * k.dim + d] = static_cast<int16_t>(index % (k.maxBin + 1));
                    index /= k.maxBin + 1;
                }
                for (int d = 0; d < k.dim; ++d) {
                    int16_t& v = c[j * k.dim + d];
                    if (!v) continue;
                    const int16_t magnitude = level(k.centroid[v]);
                    v = bits.GetBit() ? magnitude : op.negate(magnitude);
                    ++coded;
                }
            }
            outOfBits = bits.exhausted;
            if (outOfBits) {  // the region and all after it are noise only
                cat = kCategories - 1;
                for (int i = 0; i < kRegionSize; ++i) c[i] = 0;
            }
        }
        if (cat >= kCategories - 3) {
            const int16_t noise = level(cat == 5 ? kNoiseFill5[coded] : cat == 6 ? kNoiseFill6[coded] : kNoiseFill7);
            const uint16_t word[2] = {s->Random(), s->Random()};
            for (int i = 0; i < kRegionSize; ++i) {
                if (c[i]) continue;
                c[i] = ((word[i / 10] >> (i % 10)) & 1) ? noise : op.negate(noise);
            }
        }
    }
    // A frame whose unused bits are not all ones, that ran out of bits where a
    // lower rate was left to choose, or that carries powers out of range is damaged.
    if (!damaged) {
        if (outOfBits) {
            damaged = control < kCategorisations - 1;
        } else {
            while (bits.Left() > 0)
                if (!bits.GetBit()) damaged = true;
        }
        for (int r = 0; r < kRegions; ++r)
            if (power[r] > kValidPowerMax || power[r] < kValidPowerMin) damaged = true;
    }
    int frameShift = shift;
    if (damaged) {
        for (int k = 0; k < kFrameSize; ++k) {
            s->coefs[k] = s->previousCoefs[k];
            s->previousCoefs[k] = 0;
        }
        frameShift = s->previousShift;
    } else {
        // The 14 regions reach 7 kHz; the band above carries nothing.
        for (int k = kRegions * kRegionSize; k < kFrameSize; ++k) s->coefs[k] = 0;
        for (int k = 0; k < kFrameSize; ++k) s->previousCoefs[k] = s->coefs[k];
        s->previousShift = shift;
    }
    Synthesise(op, s->coefs, frameShift, s->overlap, out, s->work, s->folded);
    return kG7221FrameBytes;
}

#include "g7221_coding.h"

namespace audio_filter::g7221 {

// Step sizes 2^(-1.5 + cat / 2) of the region rms; the quantiser rounds
// |x| / step + dead zone down and caps at the category's largest bin.
const Category kCategory[kCategories - 1] = {
    {13, 2, 10, 23170, 19661, kVectorCodes0, kVectorBits0, &kVectorTree[0], kCentroid0},
    {9, 2, 10, 16384, 21627, kVectorCodes1, kVectorBits1, &kVectorTree[1], kCentroid1},
    {6, 2, 10, 11585, 23593, kVectorCodes2, kVectorBits2, &kVectorTree[2], kCentroid2},
    {4, 4, 5, 8192, 25559, kVectorCodes3, kVectorBits3, &kVectorTree[3], kCentroid3},
    {3, 4, 5, 5793, 27525, kVectorCodes4, kVectorBits4, &kVectorTree[4], kCentroid4},
    {2, 5, 4, 4096, 29491, kVectorCodes5, kVectorBits5, &kVectorTree[5], kCentroid5},
    {1, 5, 4, 2896, 32767, kVectorCodes6, kVectorBits6, &kVectorTree[6], kCentroid6},
};

// Bits a region of each category is expected to take.
const int16_t kExpectedBits[kCategories] = {52, 47, 43, 37, 29, 22, 16, 0};

namespace {

int Clamp(int v, int lo, int hi) { return v < lo ? lo : (v > hi ? hi : v); }

int ExpectedBits(const int* power, int offset, int* category) {
    int bits = 0;
    for (int r = 0; r < kRegions; ++r) {
        category[r] = Clamp((offset - power[r]) >> 1, 0, kCategories - 1);
        bits += kExpectedBits[category[r]];
    }
    return bits;
}

}  // namespace

bool Categorise(const int* power, int availableBits, int* maxRate, int* balance) {
    // The expected bits run high at high rates: count only 5/8 of the bits
    // beyond 320.
    if (availableBits > kFrameSize) availableBits = kFrameSize + (((availableBits - kFrameSize) * 5) >> 3);

    // The offset that brings the expected bits just above the budget less 32.
    int category[kRegions];
    int offset = -32;
    for (int delta = 32; delta > 0; delta >>= 1) {
        const int test = offset + delta;
        if (ExpectedBits(power, test, category) >= availableBits - 32) offset = test;
    }
    const int initialBits = ExpectedBits(power, offset, category);

    int minRate[kRegions];
    for (int r = 0; r < kRegions; ++r) maxRate[r] = minRate[r] = category[r];
    int maxBits = initialBits, minBits = initialBits;
    int order[2 * kCategorisations];
    int front = kCategorisations, back = kCategorisations;
    for (int step = 0; step < kCategorisations - 1; ++step) {
        if (maxBits + minBits <= 2 * availableBits) {
            // Raise the rate of the region whose power is largest for its
            // category (the first such region).
            int best = -1, bestValue = 0;
            for (int r = 0; r < kRegions; ++r) {
                if (maxRate[r] == 0) continue;
                const int value = offset - power[r] - 2 * maxRate[r];
                if (best < 0 || value < bestValue) best = r, bestValue = value;
            }
            if (best < 0) return false;
            order[--front] = best;
            maxBits += kExpectedBits[maxRate[best] - 1] - kExpectedBits[maxRate[best]];
            --maxRate[best];
        } else {
            // Lower the rate where the power is smallest for the category
            // (the last such region).
            int best = -1, bestValue = 0;
            for (int r = kRegions - 1; r >= 0; --r) {
                if (minRate[r] == kCategories - 1) continue;
                const int value = offset - power[r] - 2 * minRate[r];
                if (best < 0 || value > bestValue) best = r, bestValue = value;
            }
            if (best < 0) return false;
            order[back++] = best;
            minBits += kExpectedBits[minRate[best] + 1] - kExpectedBits[minRate[best]];
            ++minRate[best];
        }
    }
    for (int i = 0; i < kCategorisations - 1; ++i) balance[i] = order[front + i];
    return true;
}

}  // namespace audio_filter::g7221

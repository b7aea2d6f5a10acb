// Constant tables of the G.722.1 codec (g7221_tables.cpp).
#pragma once

#include <cstdint>

namespace audio_filter::g7221 {

constexpr int kFrameSize = 320;
constexpr int kRegions = 14;
constexpr int kRegionSize = 20;
constexpr int kCategories = 8;  // 0..6 coded, 7 noise only
constexpr int kDiffMin = -12;   // region power differences -12..11
constexpr int kDiffLevels = 24;

extern const int16_t kWindow[kFrameSize];
extern const int16_t kCos[8 * kFrameSize];

// A prefix code's decoding tree: node 0 is the root; a child > 0 is the next
// node, a child < 0 the symbol -child - 1.
struct CodeTree {
    const int16_t (*child)[2];
};

// Codes of the region power differences (index difference + 12) of regions
// 1 to 13, each region its own code; first bit the most significant of `code`.
extern const uint8_t kDiffBits[kRegions - 1][kDiffLevels];
extern const uint16_t kDiffCodes[kRegions - 1][kDiffLevels];
extern const CodeTree kDiffTree[kRegions - 1];

// Vector codes of categories 0..6, indexed by the vector's bins in mixed radix
// (maximum bin + 1), first coefficient most significant. A length of 0 means
// the vector has no code and must not be sent.
extern const uint8_t kVectorBits0[196], kVectorBits1[100], kVectorBits2[49], kVectorBits3[625],
    kVectorBits4[256], kVectorBits5[243], kVectorBits6[32];
extern const uint16_t kVectorCodes0[196], kVectorCodes1[100], kVectorCodes2[49], kVectorCodes3[625],
    kVectorCodes4[256], kVectorCodes5[243], kVectorCodes6[32];
extern const CodeTree kVectorTree[kCategories - 1];

extern const int16_t kCentroid0[14], kCentroid1[10], kCentroid2[7], kCentroid3[5], kCentroid4[4],
    kCentroid5[3], kCentroid6[2];
extern const int16_t kNoiseFill5[kRegionSize + 1];
extern const int16_t kNoiseFill6[kRegionSize + 1];
extern const int16_t kNoiseFill7;

}  // namespace audio_filter::g7221

#pragma once
// One hash of a picture's bytes (FNV-1a, 64 bits), for a viewer process that
// reports what it drew and the test that compares it with the server's
// desktop: both sides must hash alike.

#include <cstdint>
#include <vector>

namespace testing_support {

inline uint64_t PixelHash(const std::vector<uint8_t>& bytes) {
  uint64_t h = 0xcbf29ce484222325ULL;
  for (uint8_t b : bytes) {
    h ^= b;
    h *= 0x100000001b3ULL;
  }
  return h;
}

}  // namespace testing_support

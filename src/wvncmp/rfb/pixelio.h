#pragma once
// Pixels as the decoders read and store them: 1, 2 or 4 bytes in the order
// they arrive (the first byte lowest on this little-endian host).
#include <cstdint>
#include <cstring>

#include "rdr/instream.h"

namespace rfb::pixelio {

inline uint32_t readPixel(rdr::InStream* is, int bytesPerPixel) {
  switch (bytesPerPixel) {
    case 1: return is->readOpaque8();
    case 2: return is->readOpaque16();
    default: return is->readOpaque32();
  }
}

inline uint32_t loadPixel(const uint8_t* p, int bytesPerPixel) {
  switch (bytesPerPixel) {
    case 1: return *p;
    case 2: {
      uint16_t v;
      std::memcpy(&v, p, 2);
      return v;
    }
    default: {
      uint32_t v;
      std::memcpy(&v, p, 4);
      return v;
    }
  }
}

inline void storePixel(uint8_t* p, int bytesPerPixel, uint32_t v) {
  switch (bytesPerPixel) {
    case 1: *p = static_cast<uint8_t>(v); break;
    case 2: {
      const uint16_t v16 = static_cast<uint16_t>(v);
      std::memcpy(p, &v16, 2);
      break;
    }
    default: std::memcpy(p, &v, 4); break;
  }
}

// Writes count copies of v from p on.
inline void fillPixels(uint8_t* p, int bytesPerPixel, uint32_t v, int count) {
  if (bytesPerPixel == 1) {
    std::memset(p, static_cast<int>(v & 0xff), static_cast<size_t>(count));
    return;
  }
  for (int i = 0; i < count; i++, p += bytesPerPixel) storePixel(p, bytesPerPixel, v);
}

inline bool supportedSize(int bitsPerPixel) { return bitsPerPixel == 8 || bitsPerPixel == 16 || bitsPerPixel == 32; }

}  // namespace rfb::pixelio

#pragma once
// Fixed-width number types of the RFB byte streams.
#include <cstdint>

namespace rdr {

using U8 = uint8_t;
using U16 = uint16_t;
using U32 = uint32_t;
using S8 = int8_t;
using S16 = int16_t;
using S32 = int32_t;

}  // namespace rdr

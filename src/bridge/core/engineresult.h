#pragma once
// Engine results as the media and device adaptors answer them: the engine's
// 32-bit result widened with its sign, and the result of an operation the
// engine does not offer.
#include <cstdint>

#include "framework/wtypes.h"

namespace bridge {

inline constexpr HRESULT kNotImplemented = static_cast<HRESULT>(0x80004001);

inline int64_t Widen(HRESULT hr) { return static_cast<int64_t>(hr); }

}  // namespace bridge

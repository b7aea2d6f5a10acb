#pragma once
// The platform codec classes' log: standard error until pointed elsewhere.
#include "platform/linelog.h"

namespace platform::codec {

// Points the platform codec classes' log at fn (null: standard error).
void SetCodecLog(platform::LineLogFunction fn);
void CodecLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace platform::codec

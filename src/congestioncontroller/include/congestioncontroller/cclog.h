#pragma once
// The congestion controller writes its lines through the QoS module's log
// function (into the "AVQuality" logger once the QoS module has set it up);
// until then a statement costs one atomic load. Log statements stay off the
// per-packet path except for failures.

namespace cclog {
void Write(const char* file, int line, const char* format, ...) __attribute__((format(printf, 3, 4)));
}  // namespace cclog

// Every line goes out at the QoS log's one level.
#define CC_LOG(level, ...) ::cclog::Write(__FILE__, __LINE__, __VA_ARGS__)

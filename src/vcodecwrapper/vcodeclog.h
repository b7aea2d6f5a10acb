#pragma once
// Logging of the codec wrappers through the callback the loader sets.
#include <cstdarg>

void VCodecLog(const char* file, const char* format, ...) __attribute__((format(printf, 2, 3)));

#define VCW_LOG(...) VCodecLog(__FILE__, __VA_ARGS__)

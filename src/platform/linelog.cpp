/*
 * Formats printf-style log lines and passes each to the currently set function.
 */
#include "platform/linelog.h"

#include <cstdio>

namespace platform {

void WriteLineToStderr(const char* line) { std::fprintf(stderr, "%s\n", line); }

void LineLog::Write(const char* format, va_list args) {
  char line[512];
  // Text beyond 511 bytes is cut.
  std::vsnprintf(line, sizeof(line), format, args);
  fn_.load()(line);
}

}  // namespace platform

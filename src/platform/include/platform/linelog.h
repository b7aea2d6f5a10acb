#pragma once
// Where a platform layer's log lines go: one function per layer, standard
// error until the engine points it at its own log. Any thread may log or
// change the destination.
#include <atomic>
#include <cstdarg>

namespace platform {

using LineLogFunction = void (*)(const char* line);

// Writes one line and a newline to standard error.
void WriteLineToStderr(const char* line);

class LineLog {
 public:
  // Null restores standard error.
  void Set(LineLogFunction fn) { fn_.store(fn != nullptr ? fn : &WriteLineToStderr); }
  // Formats one line (cut at 511 bytes) and hands it on.
  void Write(const char* format, va_list args);

 private:
  std::atomic<LineLogFunction> fn_{&WriteLineToStderr};
};

}  // namespace platform

#pragma once
// App text into the engine's log files: a debug print, then the text as one
// line of the conference core's log while the core runs.
#include <string>

namespace diaglog {

class LogAdaptor {
 public:
  // Debug print "QvLog:<text>", then the text unchanged as one core log
  // line; true when it reached the core's logger.
  static bool Log(const std::string& text);
  // The text built from the printf-style format, printed with the prefix
  // "QvLogWithFormat:" and handed on like Log's.
  static bool LogWithFormat(const char* format, ...) __attribute__((format(printf, 1, 2)));
};

}  // namespace diaglog

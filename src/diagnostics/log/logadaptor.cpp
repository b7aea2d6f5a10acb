/*
 * Both entry points meet in one helper, which prints the text with its prefix and then passes the
 * bare text to the core log. The result reflects the core log alone.
 */
#include "diaglog/logadaptor.h"

#include <cstdarg>
#include <cstdio>

#include "bridge/corelog.h"
#include "diaglog/logmanager.h"

namespace diaglog {
namespace {

bool HandOn(const char* prefix, const std::string& text) {
  DebugPrint(__FILE__, __LINE__, __func__, prefix + text);
  return bridge::WriteCoreLogLine(text);
}

}  // namespace

bool LogAdaptor::Log(const std::string& text) { return HandOn("QvLog:", text); }

bool LogAdaptor::LogWithFormat(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const std::string text = FormatLogTextV(format, args);
  va_end(args);
  return HandOn("QvLogWithFormat:", text);
}

}  // namespace diaglog

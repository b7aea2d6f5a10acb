/*
 * Hands a variable argument list on to a log message's Printf, doing nothing when the message or
 * the format is null.
 */
#include "framework/modulelog.h"

ModuleLogHandle g_frameworkLog;

void FormatLogMessage(Korvana::ILogMessage** message, const char* format, ...) {
  if (!message || !*message || !format) return;
  va_list args;
  va_start(args, format);
  (*message)->Printf(format, args);
  va_end(args);
}

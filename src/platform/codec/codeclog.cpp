/*
 * Passes printf-style messages from the codec code to one shared line log, whose output function
 * can be set.
 */
#include "platform/codec/codeclog.h"

namespace platform::codec {

namespace {
platform::LineLog& Log() {
  static platform::LineLog log;
  return log;
}
}  // namespace

void SetCodecLog(platform::LineLogFunction fn) { Log().Set(fn); }

void CodecLog(const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  Log().Write(format, ap);
  va_end(ap);
}

}  // namespace platform::codec

/*
 * Passes a log line's format and arguments on to the callback held by CAVQosManager, or drops it
 * when none is set.
 */
#include "congestioncontroller/cclog.h"

#include <cstdarg>

#include "avqostransfer/qosmanager.h"

namespace cclog {

void Write(const char* file, int line, const char* format, ...) {
  const avqos_transfer::QosLogFunc log = avqos_transfer::CAVQosManager::LogCallback();
  if (log == nullptr) return;
  va_list args;
  va_start(args, format);
  log(file, line, format, args);
  va_end(args);
}

}  // namespace cclog

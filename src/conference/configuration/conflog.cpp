#include "conference/conflog.h"

// The handle lives in the lowest of conference control's libraries, so that
// configuration, protocol and control all log through the same module.
namespace conflog {
ModuleLogHandle g_confLog;
}  // namespace conflog

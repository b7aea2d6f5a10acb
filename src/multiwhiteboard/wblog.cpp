/*
 * Holds the definition of the log handle g_wbLog for the module.
 */
#include "multiwhiteboard/wblog.h"

namespace multiwhiteboard {
ModuleLogHandle g_wbLog;
}  // namespace multiwhiteboard

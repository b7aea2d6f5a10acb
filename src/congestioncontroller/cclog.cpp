#include "congestioncontroller/cclog.h"

namespace cclog {
ModuleLogHandle g_ccLog;
}  // namespace cclog

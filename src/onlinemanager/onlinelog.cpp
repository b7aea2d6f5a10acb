/*
 * Defines the log handle that onlinemanagerimp.cpp passes to its log registration.
 */
#include "onlinemanager/onlinelog.h"

namespace onlinemanager {
ModuleLogHandle g_onlineManagerLog;
}  // namespace onlinemanager

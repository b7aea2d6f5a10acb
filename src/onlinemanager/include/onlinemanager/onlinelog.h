#pragma once
// Log handle of the online manager's module (logger "OnlineManager"). It is
// set when the module creates its first object; until then nothing of the
// namespace is logged.
#include "framework/modulelog.h"

namespace onlinemanager {
extern ModuleLogHandle g_onlineManagerLog;
}  // namespace onlinemanager

#define OM_LOG(level, ...) KV_MODULE_LOG(onlinemanager::g_onlineManagerLog, level, __VA_ARGS__)

#pragma once
// The congestion controller logs through one module handle, set by whoever
// registers the module's logger; until then statements cost one null check.
// Log statements stay off the per-packet path except for failures.
#include "framework/modulelog.h"

namespace cclog {
extern ModuleLogHandle g_ccLog;
}  // namespace cclog

#define CC_LOG(level, ...) KV_MODULE_LOG(cclog::g_ccLog, level, __VA_ARGS__)

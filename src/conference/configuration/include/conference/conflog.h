#pragma once
// Conference control logs through one module handle, set by the conference
// core when it starts; until then statements cost one null check.
#include "framework/modulelog.h"

namespace conflog {
extern ModuleLogHandle g_confLog;
}  // namespace conflog

#define CONF_LOG(level, ...) KV_MODULE_LOG(conflog::g_confLog, level, __VA_ARGS__)

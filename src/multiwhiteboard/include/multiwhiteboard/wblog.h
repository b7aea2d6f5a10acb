#pragma once
// The whiteboard module's log ("QvWB").
#include "framework/modulelog.h"

namespace multiwhiteboard {
extern ModuleLogHandle g_wbLog;
}  // namespace multiwhiteboard

#define WB_LOG(level, ...) KV_MODULE_LOG(multiwhiteboard::g_wbLog, level, __VA_ARGS__)

#pragma once
// The quality-of-service code ("AVQuality") logs through one module handle,
// set by whoever registers the module logger; until then a statement costs
// one null check. Keep statements off the per-packet path.
#include "framework/modulelog.h"

namespace qoslog {
// One handle for the whole process (inline: no separate definition needed).
inline ModuleLogHandle g_qosLog;
}  // namespace qoslog

#define QOS_LOG(level, ...) KV_MODULE_LOG(qoslog::g_qosLog, level, __VA_ARGS__)

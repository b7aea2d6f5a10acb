#pragma once
// The screen-share module logs to its module log "vncmp" through one handle,
// set by whoever registers the module logger; until then a statement costs
// one null check. Every line of the module is written at level 2.
#include "framework/modulelog.h"

namespace vncmp {
// One handle for the whole process (inline: no separate definition needed).
inline ModuleLogHandle g_vncmpLog;
}  // namespace vncmp

#define VNCMP_LOG(...) KV_MODULE_LOG(vncmp::g_vncmpLog, 2, __VA_ARGS__)

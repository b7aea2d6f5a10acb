#pragma once
// The web client's module log: one handle for the whole process, set by
// whoever registers the module logger; until then a statement costs one null
// check.
#include "framework/modulelog.h"

namespace meetingmanager {
inline ModuleLogHandle g_meetingMgrLog;
}  // namespace meetingmanager

#define MM_LOG(level, ...) KV_MODULE_LOG(meetingmanager::g_meetingMgrLog, level, __VA_ARGS__)

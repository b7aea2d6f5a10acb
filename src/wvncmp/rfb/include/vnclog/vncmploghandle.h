#pragma once
// The one handle of the screen-share module log "vncmp", shared by the
// module and its RFB classes; set by the module when it registers the
// logger. Until then a log statement costs one null check.
#include "framework/modulelog.h"

namespace vncmp {
inline ModuleLogHandle g_vncmpLog;
}  // namespace vncmp

// The RFB classes name it without the namespace.
using vncmp::g_vncmpLog;

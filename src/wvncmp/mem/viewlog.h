#pragma once
// The views' lines in the screen-share module log "vncmp", at level 2.
#include "vnclog/wvnclog.h"

#define VNCVIEW_LOG(...) KV_MODULE_LOG(g_vncmpLog, 2, __VA_ARGS__)

#pragma once
// The screen-share module's lines, all at level 2, in its module log "vncmp"
// (the handle its RFB classes log through too).
#include "vnclog/vncmploghandle.h"

#define VNCMP_LOG(...) KV_MODULE_LOG(vncmp::g_vncmpLog, 2, __VA_ARGS__)

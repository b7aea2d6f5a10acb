#pragma once
// The connection and its businesses log to the media network module's log.
#include "wmultiavmp/mediainterfaces.h"

#define KVP_LOG(level, ...) AVNET_LOG(level, __VA_ARGS__)

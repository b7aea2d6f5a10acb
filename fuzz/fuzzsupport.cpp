// The fuzzers link only the packet code and the framework, not the whole
// session layer: the layer's log handle is defined here (left unset, so
// nothing is logged).
#include "framework/modulelog.h"

namespace WNET_NETWORK {
ModuleLogHandle g_sessionLog;
}

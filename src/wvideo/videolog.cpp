/*
 * Holds the process-wide log callback in an atomic, null until one is set.
 */
#include "wvideo/videolog.h"

#include <atomic>

namespace {
std::atomic<WVideoLogCallback> g_callback{nullptr};
}

void WVideo_SetLogCallback(WVideoLogCallback callback) { g_callback.store(callback); }

WVideoLogCallback WVideo_GetLogCallback() { return g_callback.load(); }

#pragma once
// The video module's log: every line goes through the callback the device
// module hands over at initialisation; without one nothing is logged.
#include <cstdint>

using WVideoLogCallback = void (*)(const char* file, int line, const char* format, ...);

// Sets (null: clears) the module's log callback.
void WVideo_SetLogCallback(WVideoLogCallback callback);
WVideoLogCallback WVideo_GetLogCallback();

#define WVIDEO_LOG(...)                                             \
  do {                                                              \
    WVideoLogCallback wvideo_cb_ = WVideo_GetLogCallback();         \
    if (wvideo_cb_ != nullptr) wvideo_cb_(__FILE__, __LINE__, __VA_ARGS__); \
  } while (0)

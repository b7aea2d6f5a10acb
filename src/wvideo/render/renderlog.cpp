/*
 * Formats a log line and hands it to the installed sink, or to stderr when none is set.
 */
#include "wvideo/render/renderlog.h"

#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

namespace wvideo {

namespace {
std::mutex g_mu;
RenderViewLogSink g_sink = nullptr;
void* g_user = nullptr;
}  // namespace

void SetRenderViewLogSink(RenderViewLogSink sink, void* user) {
  std::lock_guard<std::mutex> g(g_mu);
  g_sink = sink;
  g_user = user;
}

// Cuts text after 1023 characters. The sink runs with g_mu held, so it must not log or replace the
// sink itself.
void RenderViewLog(const char* format, ...) {
  char line[1024];
  va_list ap;
  va_start(ap, format);
  vsnprintf(line, sizeof line, format, ap);
  va_end(ap);
  std::lock_guard<std::mutex> g(g_mu);
  if (g_sink) g_sink(line, g_user);
  else std::fprintf(stderr, "%s%s", line, line[0] && line[std::strlen(line) - 1] == '\n' ? "" : "\n");
}

}  // namespace wvideo

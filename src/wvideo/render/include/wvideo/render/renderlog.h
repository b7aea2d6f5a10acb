#pragma once
// Where the GL classes of the video views write their log lines: a sink the
// owner sets (the device module points it at its module log), standard error
// until then. Lines are formatted into a fixed buffer, so logging allocates
// nothing.
namespace wvideo {

using RenderViewLogSink = void (*)(const char* line, void* user);

// Null restores standard error.
void SetRenderViewLogSink(RenderViewLogSink sink, void* user);
void RenderViewLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

}  // namespace wvideo

/*
 * Reads time from an injected function when one is set, otherwise from the system tick, and holds
 * one process-wide monitor pointer that is swapped atomically.
 */
#include "wvideo/videoclock.h"

#include <atomic>

#include "framework/wtime.h"

namespace WVideo {

uint32_t VideoClock::Now() const { return fn != nullptr ? fn(ctx) : WBASELIB::GetTickMs(); }

uint32_t VideoWallClock::Now() const { return fn != nullptr ? fn(ctx) : WBASELIB::GetWallTickMs(); }

namespace {
std::atomic<monitor::IMonitor*> g_monitor{nullptr};
}

void SetReportMonitor(monitor::IMonitor* monitor) { g_monitor.store(monitor); }

monitor::IMonitor* ReportMonitor() { return g_monitor.load(); }

}  // namespace WVideo

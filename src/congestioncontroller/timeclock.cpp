/*
 * Derives both time readings from one microsecond clock; the millisecond one drops any remainder.
 */
#include "congestioncontroller/timeclock.h"

#include "framework/wtime.h"

namespace bitrate_controller {

int64_t KvTimeClock::NowMs() { return WBASELIB::GetTimeUs() / 1000; }

int64_t KvTimeClock::NowUs() { return WBASELIB::GetTimeUs(); }

}  // namespace bitrate_controller

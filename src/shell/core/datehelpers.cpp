/*
 * Formats a moment as local time in the form " 09:05:00", with a leading space, or as an empty
 * string when the time is not wanted or cannot be converted. The time_point variant only converts
 * to seconds and hands over to the other.
 */
#include <cmath>
#include <cstdio>
#include <ctime>

#include "shell/stringhelpers.h"

namespace shell {

std::string StringWithTimeIntervalSince1970(double seconds, bool includeTime) {
  if (!includeTime) return "";
  // Beyond what the calendar functions take (and what a time_t holds).
  if (!std::isfinite(seconds) || std::fabs(seconds) > 1e15) return "";
  // floor keeps times before 1970 in their own second: -0.5 becomes -1, where a cast would give 0.
  const std::time_t t = static_cast<std::time_t>(std::floor(seconds));
  std::tm local {};
  if (!localtime_r(&t, &local)) return "";
  char text[16];
  std::snprintf(text, sizeof text, " %02d:%02d:%02d", local.tm_hour, local.tm_min, local.tm_sec);
  return text;
}

std::string StringWithTime(std::chrono::system_clock::time_point time, bool includeTime) {
  return StringWithTimeIntervalSince1970(std::chrono::duration<double>(time.time_since_epoch()).count(), includeTime);
}

}  // namespace shell

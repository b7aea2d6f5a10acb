#include <cmath>
#include <cstdio>
#include <ctime>

#include "shell/stringhelpers.h"

namespace shell {

std::string StringWithTimeIntervalSince1970(double seconds, bool includeTime) {
  if (!includeTime) return "";
  if (!std::isfinite(seconds)) return "";
  const std::time_t t = static_cast<std::time_t>(std::floor(seconds));
  std::tm local {};
  if (!localtime_r(&t, &local)) return "";
  char text[16];
  std::snprintf(text, sizeof text, " %02d:%02d:%02d", local.tm_hour, local.tm_min, local.tm_sec);
  return text;
}

}  // namespace shell

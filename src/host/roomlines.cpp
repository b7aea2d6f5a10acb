/*
 * Turns numeric room states, a user's rights and the network level, into short texts, using
 * nothing but the arguments.
 */
#include "host/roomlines.h"

namespace host {

// Right 3 with data state 2 gives "chair, presenter"; right 0 adds nothing, so alone it ends as
// "none".
std::string RolesText(uint8_t right, uint8_t dataState) {
  std::string roles;
  const auto add = [&roles](const std::string& role) { roles += (roles.empty() ? "" : ", ") + role; };
  switch (right) {
    case 0:
      break;
    case 1:
      add("listener");
      break;
    case 2:
      add("attender");
      break;
    case 3:
      add("chair");
      break;
    default:
      add("right " + std::to_string(right));
      break;
  }
  if (dataState == 2) add("presenter");
  if (dataState == 1) add("applying to present");
  return roles.empty() ? "none" : roles;
}

std::string NetworkLevelLine(int32_t level) {
  static const char* const kWords[] = {"no room connection", "very poor", "poor", "fair", "good", "excellent"};
  // The range check keeps the index within the six words; -1 gives "unknown".
  const char* word = level >= 0 && level <= 5 ? kWords[level] : "unknown";
  return std::string("network: ") + word + " (level " + std::to_string(level) + " of 5)";
}

}  // namespace host

#pragma once
// The words of the room's lines about a user's roles and the connection.
#include <cstdint>
#include <string>

namespace host {

// A user's roles as the room gives them: the right (1 listener, 2
// attender, 3 chair; another value as "right N"; 0 none) and the presenter
// state (2 presenter, 1 applying to present), comma-separated; "none" when
// there is neither.
std::string RolesText(uint8_t right, uint8_t dataState);

// The line of the connection's level, 0 (no established room session) to
// 5 (no media loss): "network: WORDS (level N of 5)".
std::string NetworkLevelLine(int32_t level);

}  // namespace host

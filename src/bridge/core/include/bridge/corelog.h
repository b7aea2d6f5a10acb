#pragma once
// One line of app text into the conference core's own log, so that it lands
// in the engine's log files beside the core's lines.
#include <string>

namespace bridge {

// Whether the conference core's logger exists (from the core's start until
// its release).
bool CoreLogAvailable();

// Appends text as one line to the core's logger; the text is data, never a
// format ("%" stays as it is). False, and nothing written, without a logger.
// Any thread.
bool WriteCoreLogLine(const std::string& text);

}  // namespace bridge

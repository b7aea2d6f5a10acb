#pragma once
// The window program korvana: one window per user, opened into the demo
// meeting or by a login URL; without a display the text client runs.
#include <string>

namespace shell::window {

// The whole run; answers the exit code.
int WindowProgramMain(int argc, char** argv);

// Why no window can open here, one short phrase; empty when an X display
// accepts a connection. Checked before Qt starts, which would abort.
std::string DisplayProblem();

// The URL as log lines show it: the values of password items replaced by
// "***".
std::string MaskedLoginUrl(const std::string& url);
// Text from a server or a message as one line of the program's output
// (control characters become spaces).
std::string OneLineText(std::string text);

}  // namespace shell::window

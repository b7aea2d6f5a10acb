#pragma once
// The text client's whole run: arguments, sign-in, the room's lines on
// standard output and chat typed on standard input. The program korvana-cli
// is this alone; the window program falls back to it without a display.

namespace host {

// Answers the process's exit code.
int TextClientMain(int argc, char** argv);

}  // namespace host

#pragma once
// Passwords for the main program without putting them on the command line,
// where every local user can read them: from a file, from the environment, or
// typed on the terminal without echo.
#include <functional>
#include <string>

namespace host {

// Asks for a secret: shows prompt, answers the typed text without its line
// end. False with a one-line reason when nothing could be asked or read.
using SecretPrompt = std::function<bool(const std::string& prompt, std::string* secret, std::string* error)>;

// Asks on the terminal at ttyPath (normally the process's own, "/dev/tty")
// with echo off, and restores the terminal afterwards. Anything that is not a
// terminal (no controlling terminal, a file, a pipe) gives an error at once,
// never a wait. cancelled, when set, is polled while waiting for the answer;
// when it turns true the prompt gives up with the error "interrupted".
bool ReadSecretFromTerminal(const std::string& ttyPath, const std::string& prompt, std::string* secret,
                            std::string* error, const std::function<bool()>& cancelled = {});

// The first line of a password file, without its line end. An empty first
// line (an empty file included) is an error.
bool ReadSecretFile(const std::string& path, std::string* secret, std::string* error);

}  // namespace host

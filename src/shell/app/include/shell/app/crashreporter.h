#pragma once
// The crash reporter: a fatal-signal handler that writes a text dump (the
// signal, the faulting address, the process, the time and the call stack)
// into its dump folder, then lets the signal take its course. The dumps of
// an earlier run are collected by the crash upload.
#include <optional>
#include <string>
#include <vector>

namespace shell::app {

// The reporter's name: its dump folder in the caches folder.
inline constexpr char kCrashReporterName[] = "CrashReporter";

class CrashReporter {
 public:
  // CachesFolder()/CrashReporter/; empty when the caches folder cannot be
  // made.
  static std::string DumpFolder();
  // Installs the handler of SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT and
  // SIGTRAP (on a stack of its own, so a stack overflow is caught), writing
  // into folder (absolute, ending with "/", made 0700 when missing). False with a
  // one-line *error when the folder is unusable. A second start moves the
  // reporter to the new folder.
  static bool Start(const std::string& folder, std::string* error);
  // Puts back the handlers that were there before Start.
  static void Stop();
  static bool Running();
};

// The paths of the regular files directly inside folder; nothing when the
// folder is empty text (no caches folder). A missing folder gives none.
std::optional<std::vector<std::string>> CrashDir(const std::string& folder);

}  // namespace shell::app

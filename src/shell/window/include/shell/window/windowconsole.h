#pragma once
// The window program's console: its own lines (those that start with
// "korvana:") stay on standard output and error as they were given to the
// program (a terminal, the desktop's launcher log, a test); every other line
// written to the two streams (the engine's prints, debug blocks, the
// toolkit's warnings) goes to a log file instead. Lines are told apart by
// their start alone, so every part of the program keeps writing to its
// streams as before; a thread of the split passes each line on.
#include <string>
#include <thread>

namespace shell::window {

class ConsoleSplit {
 public:
  // The start of the program's own lines.
  static constexpr const char* kOwnLinePrefix = "korvana:";

  ConsoleSplit() = default;
  // Stop.
  ~ConsoleSplit();
  ConsoleSplit(const ConsoleSplit&) = delete;
  ConsoleSplit& operator=(const ConsoleSplit&) = delete;

  // Points standard output and error at the split, the other lines going to
  // logFd (taken over; -1: they are dropped). False with *error, the
  // streams unchanged, when the split cannot be made. The sanitizers'
  // reports go straight to the original standard error.
  bool Start(int logFd, std::string* error);
  // Passes on what was written, then gives the streams back; idempotent.
  void Stop();

 private:
  void Run();

  int outFd_ = -1;  // the original standard output and error
  int errFd_ = -1;
  int logFd_ = -1;
  int outRead_ = -1;  // the read ends of the two streams' pipes
  int errRead_ = -1;
  int wake_[2] = {-1, -1};
  std::thread thread_;
};

}  // namespace shell::window

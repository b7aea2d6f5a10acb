#pragma once
// Watches the console for the main program: lines of standard input and the
// stop signals (SIGINT, SIGTERM). A thread of its own polls the input and a
// signalfd, so nothing runs inside a signal handler; it hands what it sees
// to callbacks, which post it on to the main loop.
#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>

#include "bridge/utf8text.h"

namespace host {

// Where a UTF-8 text stops being well formed: the offset of the first
// byte that does not begin a whole, well-formed character, or text.size().
using bridge::FirstInvalidUtf8;

class ConsoleInput {
 public:
  struct Callbacks {
    std::function<void(const std::string& line)> onLine;  // without its line end
    std::function<void()> onEnd;                          // end of input (once)
    std::function<void(int signo)> onSignal;              // SIGINT or SIGTERM
  };

  // A line longer than this is cut: the rest up to its line end is dropped,
  // and so are the first bytes of a character the cut went through.
  static constexpr size_t kMaxLineBytes = 16 * 1024;

  ConsoleInput() = default;
  ~ConsoleInput();
  ConsoleInput(const ConsoleInput&) = delete;
  ConsoleInput& operator=(const ConsoleInput&) = delete;

  // Blocks SIGINT and SIGTERM in the calling thread; threads started later
  // inherit the mask, so the signals wait for the signalfd. Call it before
  // the engine starts its threads.
  static bool BlockStopSignals();

  // Starts watching fd (standard input normally; -1 watches signals only).
  bool Start(int fd, Callbacks callbacks);
  // Stops and joins the thread; no callback runs afterwards. Safe twice.
  void Stop();

  // Stops reading the input until Resume (signals are still watched). Once
  // Pause returns, the watcher reads nothing more, so that a prompt on the
  // same terminal gets what is typed next and the watcher does not take it
  // as a chat line.
  void Pause();
  void Resume();

 private:
  void Loop();
  void Feed(const char* data, size_t n);

  void Wake();

  int fd_ = -1;
  int signalFd_ = -1;
  int wake_[2] = {-1, -1};
  std::atomic<bool> stop_{false};
  std::mutex pauseMutex_;
  std::condition_variable pauseChanged_;
  bool paused_ = false;         // asked for (under pauseMutex_)
  bool pauseTaken_ = false;     // the watcher's loop no longer reads (under pauseMutex_)
  bool loopRunning_ = false;    // under pauseMutex_
  std::thread thread_;
  Callbacks cb_;
  std::string pending_;
  bool cutting_ = false;  // dropping the rest of an over-long line
};

}  // namespace host

/*
 * Reads lines from a descriptor and takes SIGINT and SIGTERM on one background thread, handing
 * both to callbacks that run on that thread. The loop polls a wake pipe, a signalfd and, unless
 * paused or ended, the input. Stop, Pause and Resume set a flag and then write to the pipe, so the
 * loop wakes to look. BlockStopSignals has to run before other threads start, since they inherit
 * the mask and a signalfd receives only blocked signals.
 */
#include "host/consoleinput.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <unistd.h>

#include <cerrno>

namespace host {

namespace {

sigset_t StopSignals() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  return set;
}

// Poll time-out: the thread also looks at its stop flag this often.
constexpr int kPollMs = 500;

}  // namespace

ConsoleInput::~ConsoleInput() { Stop(); }

bool ConsoleInput::BlockStopSignals() {
  sigset_t set = StopSignals();
  return pthread_sigmask(SIG_BLOCK, &set, nullptr) == 0;
}

bool ConsoleInput::Start(int fd, Callbacks callbacks) {
  // A loop that ended by itself leaves its thread joinable, so Stop must come before another
  // Start.
  if (thread_.joinable()) return false;
  sigset_t set = StopSignals();
  signalFd_ = signalfd(-1, &set, SFD_CLOEXEC | SFD_NONBLOCK);
  if (signalFd_ < 0) return false;
  if (pipe2(wake_, O_CLOEXEC | O_NONBLOCK) != 0) {
    close(signalFd_);
    signalFd_ = -1;
    return false;
  }
  fd_ = fd;
  cb_ = std::move(callbacks);
  stop_ = false;
  {
    std::lock_guard<std::mutex> lock(pauseMutex_);
    // Set before the thread exists, so a Pause right after Start waits for the loop instead of
    // returning early.
    loopRunning_ = true;
    pauseTaken_ = false;
  }
  thread_ = std::thread([this] { Loop(); });
  return true;
}

void ConsoleInput::Wake() {
  // A full pipe makes this write fail harmlessly: unread bytes already wake the poll.
  const char byte = 1;
  (void)!write(wake_[1], &byte, 1);
}

// Returns once the loop has stopped reading input, or has ended. Calling it from a callback would
// wait forever, as only the loop's thread can take the pause.
void ConsoleInput::Pause() {
  std::unique_lock<std::mutex> lock(pauseMutex_);
  paused_ = true;
  if (!loopRunning_) return;
  Wake();
  pauseChanged_.wait(lock, [this] { return pauseTaken_ || !loopRunning_; });
}

void ConsoleInput::Resume() {
  std::lock_guard<std::mutex> lock(pauseMutex_);
  paused_ = false;
  if (loopRunning_) Wake();
}

void ConsoleInput::Stop() {
  if (thread_.joinable()) {
    stop_ = true;
    Wake();
    thread_.join();
  }
  // Closed only after the join, because the loop polls them; fd_ stays open for its owner.
  for (int* f : {&signalFd_, &wake_[0], &wake_[1]}) {
    if (*f >= 0) close(*f);
    *f = -1;
  }
}

void ConsoleInput::Feed(const char* data, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    const char c = data[i];
    if (c == '\n') {
      if (!pending_.empty() && pending_.back() == '\r') pending_.pop_back();
      if (cb_.onLine) cb_.onLine(pending_);
      pending_.clear();
      cutting_ = false;
      continue;
    }
    if (cutting_) continue;
    // The byte past the limit starts the cut: it and the rest up to the newline are dropped, and
    // the shortened line goes out then.
    if (pending_.size() >= kMaxLineBytes) {
      cutting_ = true;
      pending_.resize(bridge::WholeUtf8Prefix(pending_));
      continue;
    }
    pending_.push_back(c);
  }
}

void ConsoleInput::Loop() {
  bool inputOpen = fd_ >= 0;
  char buf[4096];
  while (!stop_) {
    bool paused;
    {
      // A pause is taken here, between two reads: a line read before it
      // still goes out as a line.
      std::lock_guard<std::mutex> lock(pauseMutex_);
      paused = paused_;
      if (pauseTaken_ != paused) {
        pauseTaken_ = paused;
        pauseChanged_.notify_all();
      }
    }
    pollfd fds[3];
    nfds_t n = 0;
    fds[n++] = {wake_[0], POLLIN, 0};
    fds[n++] = {signalFd_, POLLIN, 0};
    const nfds_t inputSlot = n;
    const bool reading = inputOpen && !paused;
    // While paused, typed bytes stay unread in the descriptor; signals are still served.
    if (reading) fds[n++] = {fd_, POLLIN, 0};
    // Stop, pause and resume write to the wake pipe: no need to look by time.
    const int ready = poll(fds, n, wake_[0] >= 0 ? -1 : kPollMs);
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (ready == 0 || stop_) continue;
    if (fds[0].revents & POLLIN) {
      char drain[64];
      while (read(wake_[0], drain, sizeof(drain)) > 0) {
      }
    }
    if (fds[1].revents & POLLIN) {
      signalfd_siginfo info;
      while (read(signalFd_, &info, sizeof(info)) == static_cast<ssize_t>(sizeof(info))) {
        if (cb_.onSignal) cb_.onSignal(static_cast<int>(info.ssi_signo));
      }
    }
    // Tests for any event, since a hang-up can arrive without POLLIN and the read then reports the
    // end.
    if (reading && fds[inputSlot].revents != 0) {
      const ssize_t got = read(fd_, buf, sizeof(buf));
      if (got > 0) {
        Feed(buf, static_cast<size_t>(got));
      } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
        // End of input: a last line without its line end still counts.
        inputOpen = false;
        if (!pending_.empty() && cb_.onLine) cb_.onLine(pending_);
        pending_.clear();
        if (cb_.onEnd) cb_.onEnd();
      }
    }
  }
  std::lock_guard<std::mutex> lock(pauseMutex_);
  // Frees a Pause still waiting when the loop ends.
  loopRunning_ = false;
  pauseChanged_.notify_all();
}

}  // namespace host

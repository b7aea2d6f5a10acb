#include "testing/pulsestreams.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

extern char** environ;

namespace testing_support {

namespace {

int64_t MonotonicNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

}  // namespace

bool FifoFeeder::Start(const std::string& fifo, int rate, Fill fill) {
  Stop();
  // The pipe source holds the FIFO open for reading, so this does not wait.
  fd_ = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd_ < 0) return false;
  // A pipe holds 64 KiB by default: two seconds of 16 kHz mono that a
  // suspended source lets pile up and then reads late. One page (128 ms)
  // keeps what the source reads close to the clock.
  (void)::fcntl(fd_, F_SETPIPE_SZ, 4096);
  running_ = true;
  thread_ = std::thread([this, rate, fill = std::move(fill)] {
    const size_t frames = static_cast<size_t>(rate / 100);
    std::vector<int16_t> block(frames);
    int64_t next = MonotonicNs();
    while (running_.load()) {
      fill(next, block.data(), frames);
      const auto* p = reinterpret_cast<const uint8_t*>(block.data());
      size_t left = block.size() * 2;
      while (left > 0 && running_.load()) {
        const ssize_t n = ::write(fd_, p, left);
        if (n > 0) {
          p += n;
          left -= static_cast<size_t>(n);
        } else if (n < 0 && errno == EINTR) {
          continue;
        } else if (n < 0 && errno == EAGAIN) {
          // The source is not reading (suspended or late): what it missed
          // is dropped, so what it reads next is still on the clock.
          break;
        } else {
          return;  // the server went away
        }
      }
      next += 10000000;
      const timespec ts{static_cast<time_t>(next / 1000000000), static_cast<long>(next % 1000000000)};
      while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
      }
    }
  });
  return true;
}

void FifoFeeder::Stop() {
  running_ = false;
  if (thread_.joinable()) thread_.join();
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool PulseRecorder::Start(const std::string& server, const std::string& source, int rate) {
  Stop();
  rate_ = rate;
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  std::vector<std::string> argv = {"/usr/bin/parec", "--server=" + server, "--device=" + source, "--raw",
                                   "--format=s16le", "--rate=" + std::to_string(rate), "--channels=1",
                                   "--latency-msec=10"};
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  const int rc = posix_spawn(&pid_, args[0], &fa, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  ::close(fds[1]);
  if (rc != 0) {
    pid_ = -1;
    ::close(fds[0]);
    return false;
  }
  fd_ = fds[0];
  reader_ = std::thread([this] {
    uint8_t buf[1024];
    while (true) {
      const ssize_t n = ::read(fd_, buf, sizeof(buf));
      const int64_t now = MonotonicNs();
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      std::lock_guard<std::mutex> lock(mu_);
      tail_.insert(tail_.end(), buf, buf + n);
      const size_t whole = tail_.size() / 2;
      for (size_t i = 0; i < whole; ++i) {
        samples_.push_back(static_cast<int16_t>(static_cast<uint16_t>(tail_[2 * i] | tail_[2 * i + 1] << 8)));
      }
      tail_.erase(tail_.begin(), tail_.begin() + static_cast<long>(whole * 2));
      // The newest sample was heard by now at the latest.
      const int64_t bound = now - static_cast<int64_t>(samples_.size()) * 1000000000 / rate_;
      if (firstNs_ < 0 || bound < firstNs_) firstNs_ = bound;
    }
  });
  return true;
}

void PulseRecorder::Stop() {
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    int status = 0;
    while (::waitpid(pid_, &status, 0) < 0 && errno == EINTR) {
    }
    pid_ = -1;
  }
  if (reader_.joinable()) reader_.join();
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::vector<int16_t> PulseRecorder::Samples() {
  std::lock_guard<std::mutex> lock(mu_);
  return samples_;
}

int64_t PulseRecorder::FirstSampleNs() {
  std::lock_guard<std::mutex> lock(mu_);
  return firstNs_;
}

}  // namespace testing_support

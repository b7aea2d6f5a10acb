#pragma once
// Streams of a private PulseAudio server (see pulseserver.h) for tests that
// need more than its one microphone and speaker: a feeder that writes mono
// 16-bit PCM into a pipe source's FIFO at the real-time pace of the
// monotonic clock, and a recorder of any source (a sink's monitor) whose
// samples are stamped on that clock as they arrive.
#include <sys/types.h>

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace testing_support {

class FifoFeeder {
 public:
  // Fills frames samples whose first is due at firstNs (CLOCK_MONOTONIC).
  using Fill = std::function<void(int64_t firstNs, int16_t* samples, size_t frames)>;

  FifoFeeder() = default;
  ~FifoFeeder() { Stop(); }
  FifoFeeder(const FifoFeeder&) = delete;
  FifoFeeder& operator=(const FifoFeeder&) = delete;

  // Opens the FIFO (its reader, the pipe source, must hold it open) and
  // writes a 10 ms block whenever the clock reaches the block's time. The
  // pipe source reads at its own pace: what it has not read yet waits in
  // the FIFO, so a block may enter the server later than its time.
  bool Start(const std::string& fifo, int rate, Fill fill);
  void Stop();

 private:
  int fd_ = -1;
  std::atomic<bool> running_{false};
  std::thread thread_;
};

class PulseRecorder {
 public:
  PulseRecorder() = default;
  ~PulseRecorder() { Stop(); }
  PulseRecorder(const PulseRecorder&) = delete;
  PulseRecorder& operator=(const PulseRecorder&) = delete;

  // Records the source (for example "NAME.monitor") of the server ("unix:
  // PATH") as mono 16-bit PCM at rate, through parec.
  bool Start(const std::string& server, const std::string& source, int rate);
  void Stop();

  std::vector<int16_t> Samples();
  // The clock time sample 0 was heard at, as late as every arrival allows:
  // a sample cannot have been heard after it arrived here. -1 before any.
  int64_t FirstSampleNs();

 private:
  pid_t pid_ = -1;
  int fd_ = -1;
  int rate_ = 16000;
  std::thread reader_;
  std::mutex mu_;
  std::vector<int16_t> samples_;
  std::vector<uint8_t> tail_;
  int64_t firstNs_ = -1;
};

}  // namespace testing_support

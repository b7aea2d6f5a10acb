#pragma once
// Counts how often the threads a test started woke up, from the kernel's
// per-thread count of voluntary context switches: a thread that sleeps until
// it is woken adds one per wake-up, one that waits in short slices adds one
// per slice. Threads that existed when the counter was made (the test's own,
// a sanitizer's) are left out.
#include <dirent.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <thread>

namespace testing_support {

class WakeupCounter {
 public:
  WakeupCounter() {
    // A sanitizer may start its own background thread with the process's
    // first new thread: one started and joined here makes sure it already
    // exists, and so stays out of the count.
    std::thread([] {}).join();
    ForEachTask([this](long tid) { before_.insert(tid); });
  }

  // Voluntary context switches of the threads started since construction
  // (those still running).
  uint64_t Count() const {
    uint64_t sum = 0;
    ForEachTask([&](long tid) {
      if (before_.count(tid) == 0) sum += Switches(tid);
    });
    return sum;
  }

  // Wake-ups of those threads over a quiet pause of ms milliseconds: the
  // fewer of two pauses back to back. A thread woken by a clock wakes in
  // both; start-up work that a loaded machine runs late (a new thread's first
  // waits, a sweep's first round) falls in the first. The pauses are the
  // measurement itself: nothing is awaited.
  uint64_t OverPause(int ms) const {
    uint64_t fewest = UINT64_MAX;
    for (int i = 0; i < 2; ++i) {
      const uint64_t start = Count();
      std::this_thread::sleep_for(std::chrono::milliseconds(ms));
      const uint64_t woken = Count() - start;
      if (woken < fewest) fewest = woken;
    }
    return fewest;
  }

 private:
  template <typename Fn>
  static void ForEachTask(Fn&& fn) {
    DIR* d = opendir("/proc/self/task");
    if (d == nullptr) return;
    while (dirent* e = readdir(d)) {
      if (e->d_name[0] == '.') continue;
      fn(std::strtol(e->d_name, nullptr, 10));
    }
    closedir(d);
  }

  static uint64_t Switches(long tid) {
    char path[64];
    std::snprintf(path, sizeof(path), "/proc/self/task/%ld/status", tid);
    FILE* f = std::fopen(path, "r");
    if (f == nullptr) return 0;
    char line[256];
    uint64_t value = 0;
    while (std::fgets(line, sizeof(line), f) != nullptr) {
      if (std::strncmp(line, "voluntary_ctxt_switches:", 24) == 0) {
        value = std::strtoull(line + 24, nullptr, 10);
        break;
      }
    }
    std::fclose(f);
    return value;
  }

  std::set<long> before_;
};

}  // namespace testing_support

// Cost of a log statement on the caller's thread: one the logger's level
// admits (header, formatting, one copy, hand-off to the logger's thread) and
// one it filters out. Each figure has a reference beside it that does the
// same work written plainly: clock, local time and snprintf for the header,
// one copy into a ring guarded by a mutex, a condition variable to wake the
// writer thread; and, for a filtered statement, one atomic read.
#include <benchmark/benchmark.h>
#include <pthread.h>
#include <sys/time.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <thread>
#include <vector>

#include "framework/logmgr.h"
#include "framework/logwriters.h"
#include "framework/modulelog.h"

namespace {

// Counts what reaches it, so that a figure shows how much of a flood was
// written rather than dropped at a full queue.
class NullWriter : public Korvana::ILogWriter {
 public:
  uint32_t Write(const char*, uint32_t length, int32_t) override {
    written.fetch_add(1, std::memory_order_relaxed);
    return length;
  }
  std::atomic<uint64_t> written{0};
};

// Share of the statements of this run that reached the writer by its end
// (thread 0 reports for all threads).
class KeptCounter {
 public:
  KeptCounter(benchmark::State& state, const NullWriter& writer)
      : state_(state), writer_(writer), start_(writer.written.load()) {}
  void Report() {
    if (state_.thread_index() != 0) return;
    const double statements = static_cast<double>(state_.iterations()) * state_.threads();
    state_.counters["kept"] = statements > 0 ? static_cast<double>(writer_.written.load() - start_) / statements : 0;
  }

 private:
  benchmark::State& state_;
  const NullWriter& writer_;
  uint64_t start_;
};

struct Fixture {
  Fixture() {
    mgr = GetLogManager();
    LoggerConfig c;
    memset(&c, 0, sizeof(c));
    strcpy(c.name, "BenchLog");
    c.writerTypes = 0;
    handle.mgr = mgr;
    handle.id = mgr->RegisterLogger(c, 2);
    mgr->AddWriter(handle.id, &writer);
  }
  ~Fixture() {
    mgr->UnregisterLogger(handle.id);
    ReleaseLogManager();
  }
  NullWriter writer;
  Korvana::ILogMgr* mgr = nullptr;
  ModuleLogHandle handle;
};

// The plain equivalent of a logger: a bounded ring of 4096-byte records, a
// mutex, a condition variable and one writer thread.
class PlainLog {
 public:
  static constexpr size_t kRecords = 10000;
  PlainLog() : records_(kRecords), lengths_(kRecords) {
    thread_ = std::thread([this] { Run(); });
  }
  ~PlainLog() {
    {
      std::lock_guard<std::mutex> g(m_);
      stop_ = true;
    }
    cv_.notify_one();
    thread_.join();
  }
  const NullWriter& Writer() const { return writer_; }
  void Post(const char* text, size_t n) {
    {
      std::lock_guard<std::mutex> g(m_);
      if (count_ == kRecords) return;  // full: dropped
      memcpy(records_[tail_].text, text, n);
      lengths_[tail_] = static_cast<uint32_t>(n);
      tail_ = (tail_ + 1) % kRecords;
      ++count_;
    }
    cv_.notify_one();
  }

 private:
  struct Record {
    char text[4096];
  };
  void Run() {
    std::unique_lock<std::mutex> l(m_);
    for (;;) {
      cv_.wait(l, [this] { return stop_ || count_ > 0; });
      if (count_ == 0) return;
      const size_t i = head_;
      l.unlock();
      writer_.Write(records_[i].text, lengths_[i], 2);
      l.lock();
      head_ = (head_ + 1) % kRecords;
      --count_;
    }
  }
  std::vector<Record> records_;
  std::vector<uint32_t> lengths_;
  size_t head_ = 0, tail_ = 0, count_ = 0;
  bool stop_ = false;
  std::mutex m_;
  std::condition_variable cv_;
  NullWriter writer_;
  std::thread thread_;
};

// Both live for the whole program, as a module's logger does: what a queue
// costs to grow is paid once, not in every measured run.
Fixture& TheFixture() {
  static Fixture f;
  return f;
}
PlainLog& ThePlainLog() {
  static PlainLog p;
  return p;
}

void PlainStatement(int i) {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  struct tm local;
  localtime_r(&tv.tv_sec, &local);
  const char* file = strrchr(__FILE__, '/');
  file = file ? file + 1 : __FILE__;
  char record[4096];
  int n = snprintf(record, sizeof(record), " %d-%02d-%02d %02d:%02d:%02d.%06ld %c 0x%lx %s %d] ",
                   local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                   local.tm_sec, static_cast<long>(tv.tv_usec), 'T',
                   static_cast<unsigned long>(pthread_self()), file, __LINE__);
  n += snprintf(record + n, sizeof(record) - 3 - static_cast<size_t>(n), "session %d sent %u bytes to %s", i, 1200u,
                "10.0.0.1");
  memcpy(record + n, "\r\n", 3);
  ThePlainLog().Post(record, static_cast<size_t>(n) + 2);
}

void BM_AdmittedStatement(benchmark::State& state) {
  Fixture& f = TheFixture();
  KeptCounter kept(state, f.writer);
  int i = 0;
  for (auto _ : state) {
    KV_MODULE_LOG(f.handle, 2, "session %d sent %u bytes to %s", ++i, 1200u, "10.0.0.1");
  }
  kept.Report();
}
BENCHMARK(BM_AdmittedStatement)->Threads(1)->Threads(4)->UseRealTime();

void BM_AdmittedReference(benchmark::State& state) {
  KeptCounter kept(state, ThePlainLog().Writer());
  int i = 0;
  for (auto _ : state) PlainStatement(++i);
  kept.Report();
}
BENCHMARK(BM_AdmittedReference)->Threads(1)->Threads(4)->UseRealTime();

void BM_FilteredStatement(benchmark::State& state) {
  Fixture& f = TheFixture();
  int i = 0;
  for (auto _ : state) {
    KV_MODULE_LOG(f.handle, 1, "session %d sent %u bytes to %s", ++i, 1200u, "10.0.0.1");
  }
  benchmark::DoNotOptimize(i);
}
BENCHMARK(BM_FilteredStatement)->Threads(1)->Threads(4)->UseRealTime();

std::atomic<int32_t> g_plainLevel{2};

void BM_FilteredReference(benchmark::State& state) {
  Fixture& f = TheFixture();
  int i = 0;
  for (auto _ : state) {
    // Two null tests and one atomic level read, as a filtered statement should cost.
    Korvana::ILogMgr* mgr = f.handle.mgr;
    const uint64_t id = f.handle.id;
    benchmark::DoNotOptimize(mgr);
    if (mgr && id && g_plainLevel.load() <= 1) ++i;
    benchmark::ClobberMemory();
  }
  benchmark::DoNotOptimize(i);
}
BENCHMARK(BM_FilteredReference)->Threads(1)->Threads(4)->UseRealTime();

}  // namespace

// Lines per second through the app's log: the log manager's file logger in a
// temporary documents folder, written with the info macro, beside spdlog's
// own async logger with its default pattern formatter on the same kind of
// file sink (rotating file sink, same queue size, one worker, callers wait on
// a full queue). Each run starts with an empty file and ends only when every
// line of the run is in the file (the manager's Flush; for the reference,
// the worker joined and the file closed), so the figures count lines
// written, not only queued; a run whose file lacks lines is reported as an
// error. Also: a line the level mask filters out, beside one atomic read.
#include <benchmark/benchmark.h>
#include <spdlog/async.h>
#include <spdlog/async_logger.h>
#include <spdlog/details/thread_pool.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/spdlog.h>
#include <stdlib.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "diaglog/logmanager.h"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// The app logger's queue (lines) and file count; a file limit above what any
// run writes, so that the file's growth is the run's bytes.
constexpr std::size_t kQueueLines = 8192;
constexpr std::size_t kNoRotationBytes = std::size_t{64} << 30;

// A documents folder of the benchmark's own, removed at exit.
class BenchHome {
 public:
  BenchHome() {
    char pattern[] = "/tmp/korvana-applog-XXXXXX";
    if (!mkdtemp(pattern)) {
      std::perror("mkdtemp");
      std::exit(1);
    }
    path_ = pattern;
    setenv("KORVANA_HOME", path_.c_str(), 1);
  }
  // Each benchmark shuts its loggers down, so no file is open here.
  ~BenchHome() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

BenchHome& Home() {
  static BenchHome home;
  return home;
}

// The text every line carries (our format puts it on a line of its own).
constexpr char kLineText[] = "sent 1200 bytes to 10.0.0.1";

// Size of a file and the number of its lines that end with the text.
struct FileFacts {
  uint64_t bytes = 0;
  uint64_t lines = 0;
};
FileFacts ReadFacts(const std::string& path) {
  FileFacts facts;
  std::error_code ec;
  facts.bytes = fs::file_size(path, ec);
  if (ec) return FileFacts{};
  std::ifstream in(path, std::ios::binary);
  const std::string_view text(kLineText);
  std::string line;
  while (std::getline(in, line)) {
    if (std::string_view(line).ends_with(text)) ++facts.lines;
  }
  return facts;
}

// Reports the run: its time from the first line until all lines are in the
// file, lines and bytes per second; an error when lines are missing.
void ReportRun(benchmark::State& state, Clock::time_point start, const std::string& file) {
  const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
  state.SetIterationTime(seconds);
  const FileFacts facts = ReadFacts(file);
  const auto lines = static_cast<uint64_t>(state.iterations());
  if (facts.lines != lines) {
    state.SkipWithError(("the file holds " + std::to_string(facts.lines) + " of " + std::to_string(lines) +
                         " lines")
                            .c_str());
    return;
  }
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(static_cast<int64_t>(facts.bytes));
  state.counters["line_bytes"] = lines ? static_cast<double>(facts.bytes) / static_cast<double>(lines) : 0;
}

// Our logger, as the app sets it up (range 1: SetLevel, the file logger and
// the system-log logger) or with the file logger alone (range 0).
void BM_AppLogLine(benchmark::State& state) {
  Home();
  diaglog::LogManager::Shutdown();
  diaglog::LogManager::SetMaxFileBytes(kNoRotationBytes);
  const std::optional<std::string> folder = diaglog::LogManager::CreateLogDir("/log", 1);
  if (!folder) {
    state.SkipWithError("no log folder");
    return;
  }
  const std::string file = *folder + "/app.log";
  std::error_code ec;
  fs::remove(file, ec);
  diaglog::LogManager::SetLevel(diaglog::kInitialLogLevel);
  if (state.range(0) == 0) {
    diaglog::LogManager::Shutdown();
    diaglog::LogManager::AddFileLogger(diaglog::kInitialLogLevel);
  }
  int i = 0;
  const Clock::time_point start = Clock::now();
  for (auto _ : state) {
    KV_APP_LOG_INFO("session %d sent %u bytes to %s", ++i, 1200u, "10.0.0.1");
  }
  diaglog::LogManager::Flush();
  ReportRun(state, start, file);
  diaglog::LogManager::Shutdown();
  fs::remove(file, ec);
}
BENCHMARK(BM_AppLogLine)->ArgName("syslog")->Arg(0)->Arg(1)->UseManualTime();

// The reference: spdlog's async logger with its default pattern formatter,
// its own worker and queue, the same kind of file sink and the same text.
void BM_AppLogReferenceSpdlog(benchmark::State& state) {
  const std::string file = Home().path() + "reference.log";
  std::error_code ec;
  fs::remove(file, ec);
  auto pool = std::make_shared<spdlog::details::thread_pool>(kQueueLines, 1);
  auto sink = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(file, kNoRotationBytes,
                                                                     diaglog::kLogFileCount - 1);
  auto logger =
      std::make_shared<spdlog::async_logger>("reference", sink, pool, spdlog::async_overflow_policy::block);
  sink.reset();
  logger->set_level(spdlog::level::trace);
  int i = 0;
  const Clock::time_point start = Clock::now();
  for (auto _ : state) {
    logger->log(spdlog::source_loc{__FILE__, __LINE__, __func__}, spdlog::level::info,
                "session {} sent {} bytes to {}", ++i, 1200u, "10.0.0.1");
  }
  // The pool's destructor lets its worker write everything queued, and the
  // last hold on the sink closes (and so flushes) the file.
  logger.reset();
  pool.reset();
  ReportRun(state, start, file);
  fs::remove(file, ec);
}
BENCHMARK(BM_AppLogReferenceSpdlog)->UseManualTime();

// A line below the level mask: the macro reads the mask and stops.
void BM_AppLogMasked(benchmark::State& state) {
  Home();
  diaglog::LogManager::Shutdown();
  diaglog::LogManager::SetLevel(diaglog::kInitialLogLevel);
  int i = 0;
  for (auto _ : state) {
    KV_APP_LOG_DEBUG("session %d sent %u bytes to %s", ++i, 1200u, "10.0.0.1");
    benchmark::ClobberMemory();
  }
  benchmark::DoNotOptimize(i);
  diaglog::LogManager::Shutdown();
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AppLogMasked);

std::atomic<uint32_t> g_plainMask{diaglog::kInitialLogLevel};

// The reference: one atomic read of a mask and a test.
void BM_AppLogMaskedReference(benchmark::State& state) {
  int i = 0;
  for (auto _ : state) {
    if (g_plainMask.load() & diaglog::kLogFlagDebug) ++i;
    benchmark::ClobberMemory();
  }
  benchmark::DoNotOptimize(i);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_AppLogMaskedReference);

}  // namespace

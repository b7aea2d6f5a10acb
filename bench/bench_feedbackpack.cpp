// The problem report's log package: a week of engine logs (seven day
// folders of 20 MB each) copied into the package folder and zipped, as the
// feedback screen's worker does for each send, beside a plain recursive copy
// of the same folders and one zip of them alone. Every run starts from an
// empty package folder; a run whose archive was not made is an error, so a
// figure never counts a failed pack.
#include <benchmark/benchmark.h>
#include <stdlib.h>

#include <cstdint>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "diaglog/logzip.h"
#include "diaglog/reportxml.h"
#include "screens/settings/feedbacksender.h"

namespace {

namespace fs = std::filesystem;

constexpr int kDays = 7;
constexpr uint64_t kDayBytes = 20ull * 1000 * 1000;

// Log lines as the engine writes them: a time, a level, a module, a few
// varying numbers, so that the zip has real work to do.
void WriteLogFile(const std::string& path, unsigned seed) {
  std::mt19937 rng(seed);
  std::ofstream out(path, std::ios::binary);
  static const char* kModules[] = {"wnetwork", "session", "conference", "audio", "video", "avqos"};
  uint64_t written = 0;
  char line[256];
  while (written < kDayBytes) {
    const int n = std::snprintf(line, sizeof line, "2026-12-%02u %02u:%02u:%02u.%03u [I] %s: stream %u seq %u rtt %u ms\n",
                                1 + rng() % 28, rng() % 24, rng() % 60, rng() % 60, rng() % 1000,
                                kModules[rng() % 6], rng() % 64, rng(), rng() % 400);
    out.write(line, n);
    written += static_cast<uint64_t>(n);
  }
}

// The documents folder with a week of logs, made once for the program.
class PackSetup {
 public:
  PackSetup() {
    char pattern[] = "/tmp/korvana-feedbackbench-XXXXXX";
    if (mkdtemp(pattern)) documents_ = std::string(pattern) + "/";
    if (documents_.empty()) {
      error_ = "no temporary folder";
      return;
    }
    setenv("KORVANA_HOME", documents_.c_str(), 1);
    const std::time_t now = std::time(nullptr);
    for (int day = 0; day < kDays; ++day) {
      const std::string folder = documents_ + "log/" + diaglog::DayText(now - day * 86400);
      fs::create_directories(folder);
      WriteLogFile(folder + "/engine.log", static_cast<unsigned>(day + 1));
      bytes_ += kDayBytes;
    }
    ports_ = settings::FeedbackSender::SystemPorts(diaglog::ReportServer{}, nullptr);
    if (!ports_.createXml("a week of logs", "")) error_ = "the report file cannot be written";
  }
  ~PackSetup() {
    std::error_code ec;
    if (!documents_.empty()) fs::remove_all(documents_, ec);
  }
  const std::string& error() const { return error_; }
  const std::string& documents() const { return documents_; }
  int64_t bytes() const { return static_cast<int64_t>(bytes_); }
  settings::FeedbackPorts& ports() { return ports_; }
  void ClearPackage() {
    std::error_code ec;
    fs::remove_all(documents_ + diaglog::kPackageFolderName, ec);
    fs::remove_all(documents_ + "copy", ec);
    fs::remove(archive(), ec);
  }
  std::string archive() const { return documents_ + "bench.zip"; }

 private:
  std::string documents_;
  std::string error_;
  uint64_t bytes_ = 0;
  settings::FeedbackPorts ports_;
};

PackSetup& Setup() {
  static PackSetup setup;
  return setup;
}

// The feedback send's pack: the package folder filled from the logs, then
// zipped into one archive.
void BM_FeedbackPackage(benchmark::State& state) {
  PackSetup& setup = Setup();
  if (!setup.error().empty()) return state.SkipWithError(setup.error().c_str());
  for (auto _ : state) {
    state.PauseTiming();
    setup.ClearPackage();
    state.ResumeTiming();
    std::string error;
    if (!setup.ports().pack(setup.archive(), &error)) return state.SkipWithError(("pack: " + error).c_str());
  }
  state.SetBytesProcessed(state.iterations() * setup.bytes());
}

// A plain recursive copy of the same week of logs.
void BM_PlainCopy(benchmark::State& state) {
  PackSetup& setup = Setup();
  if (!setup.error().empty()) return state.SkipWithError(setup.error().c_str());
  for (auto _ : state) {
    state.PauseTiming();
    setup.ClearPackage();
    state.ResumeTiming();
    std::error_code ec;
    fs::copy(setup.documents() + "log", setup.documents() + "copy", fs::copy_options::recursive, ec);
    if (ec) return state.SkipWithError(("copy: " + ec.message()).c_str());
  }
  state.SetBytesProcessed(state.iterations() * setup.bytes());
}

// One ZipFolder of the log folders alone.
void BM_ZipFolderOnly(benchmark::State& state) {
  PackSetup& setup = Setup();
  if (!setup.error().empty()) return state.SkipWithError(setup.error().c_str());
  for (auto _ : state) {
    state.PauseTiming();
    setup.ClearPackage();
    state.ResumeTiming();
    std::string error;
    if (!diaglog::ZipFolder(setup.documents() + "log", setup.archive(), &error))
      return state.SkipWithError(("zip: " + error).c_str());
  }
  state.SetBytesProcessed(state.iterations() * setup.bytes());
}

BENCHMARK(BM_FeedbackPackage)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_PlainCopy)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
BENCHMARK(BM_ZipFolderOnly)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();

}  // namespace

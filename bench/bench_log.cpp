// Cost of a log statement on the caller's thread: one the logger's level
// admits (header, formatting, queueing) and one it filters out.
#include <benchmark/benchmark.h>

#include <cstring>

#include "framework/logmgr.h"
#include "framework/logwriters.h"
#include "framework/modulelog.h"

namespace {

class NullWriter : public Korvana::ILogWriter {
 public:
  uint32_t Write(const char*, uint32_t length, int32_t) override { return length; }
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

void BM_AdmittedStatement(benchmark::State& state) {
  Fixture f;
  int i = 0;
  for (auto _ : state) {
    KV_MODULE_LOG(f.handle, 2, "session %d sent %u bytes to %s", ++i, 1200u, "10.0.0.1");
  }
}
BENCHMARK(BM_AdmittedStatement);

void BM_FilteredStatement(benchmark::State& state) {
  Fixture f;
  int i = 0;
  for (auto _ : state) {
    KV_MODULE_LOG(f.handle, 1, "session %d sent %u bytes to %s", ++i, 1200u, "10.0.0.1");
  }
  benchmark::DoNotOptimize(i);
}
BENCHMARK(BM_FilteredStatement);

}  // namespace

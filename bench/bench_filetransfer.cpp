// File-transfer throughput over loopback: uploads and downloads through the
// file-transfer component (IFileMP2) with the small file server of the
// transfer tests, for one 100 MB file and for a folder of 1,000 files of
// 10 KB, one transfer and 16 at once. Beside each row, in the same run, the
// raw session figure: the same bytes, in packets of the same size (the file
// data message's 14-byte head and up to 49,152 bytes of data), sent over one
// session of our session layer in the same direction (client to server for
// uploads, server to client for downloads) and only counted.
//
// The transfer rows pay for what a transfer adds to the session: reading
// the file, one data session per sub-file channel, the control messages per
// sub-file (request, reply, start, seek, confirmation) and the events; a
// download also writes every file. The server keeps no uploaded bytes (it
// checks their order and length), so that 16 uploads of 100 MB fit in
// memory; downloads are served from one copy of each file in memory, each
// as fast as its session takes it.
//
// "MB/s" is the row's bytes per second (10^6); "raw_MB/s" the raw session's
// over the same bytes; "x_raw" their ratio.
#include <benchmark/benchmark.h>
#include <sched.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "testing/filepeer.h"
#include "filetransfer/cfilemp.h"
#include "filetransfer/filetransfer.h"
#include "framework/wtime.h"
#include "sessionmanager/msgwriter.h"
#include "sessionmanager/sessionevent.h"
#include "sessionmanager/wsessionmanager.h"
#include "testing/servicefactory.h"

namespace {

using Clock = std::chrono::steady_clock;
using filepeer::Bytes;

constexpr uint16_t kSinkAppId = filepeer::kAppId + 1;
constexpr uint64_t kBigSize = 100ull * 1000 * 1000;
constexpr uint32_t kSmallCount = 1000;
constexpr uint32_t kSmallSize = 10 * 1000;
constexpr uint32_t kDataHead = 14;
constexpr uint32_t kWaitMs = 120000;

// Counts the ends of the transfers of one round.
struct Ends {
  std::mutex mu;
  std::condition_variable cv;
  int finished = 0;
  int failed = 0;
  static bool Take(uint32_t, uint32_t event, uint64_t, uint64_t, void* user) {
    auto* e = static_cast<Ends*>(user);
    if (event != FILEMP_EVENT_FINISHED && event != FILEMP_EVENT_FAILED) return true;
    std::lock_guard<std::mutex> g(e->mu);
    (event == FILEMP_EVENT_FINISHED ? e->finished : e->failed) += 1;
    e->cv.notify_all();
    return true;
  }
  WBASE_NOTIFY Target() {
    WBASE_NOTIFY n{};
    n.kind = WBASE_NOTIFY_FUNCTION;
    WBASELIB::SetNotifyFunction(&n, &Ends::Take);
    n.user = this;
    return n;
  }
  bool WaitFor(int count) {
    std::unique_lock<std::mutex> g(mu);
    return cv.wait_for(g, std::chrono::milliseconds(kWaitMs), [&] { return finished + failed >= count; }) &&
           failed == 0;
  }
};

bool Ignore(uint32_t, uint32_t, uint64_t, uint64_t, void*) { return true; }

// Everything the rows share, made once: the service factory (one per
// process), the file server and the raw sink, the client's session manager,
// the component and the files.
struct Env {
  testing_support::ServiceFactory factory;
  filepeer::FilePeer peer{&factory};
  std::mutex sinkLock;
  uint64_t sinkBytes = 0;    // under sinkLock
  uint16_t sinkSession = 0;  // under sinkLock: the raw session's server end
  servers::sessionhost::SessionHost sink{
      &factory, sinkLock,
      servers::sessionhost::SessionHost::Handlers{[this](uint16_t id) { sinkSession = id; },
                                             [this](uint16_t, const uint8_t*, uint32_t n) { sinkBytes += n; },
                                             [](uint16_t) {}}};
  CWSessionManager* sm = nullptr;
  FRAMEWORKSDK::INonDelegatingUnknown* object = nullptr;
  IFileMP2* mp = nullptr;
  uint16_t raw = 0;
  std::string dir;
  std::string bigFile;
  std::string smallFolder;
  std::string downFolder;
  GUID bigGuid{};
  GUID smallGuid{};
  uint32_t guidCount = 0;
  bool ok = false;

  Env() {
    char tmpl[] = "/tmp/korvana-bench-ft-XXXXXX";
    if (mkdtemp(tmpl) == nullptr) return;
    dir = tmpl;
    bigFile = dir + "/big.bin";
    smallFolder = dir + "/small/";
    downFolder = dir + "/down/";
    if (!factory.ok() || !peer.Start()) return;
    servers::sessionhost::SessionHost::Listens listens;
    if (!sink.Start(kSinkAppId, 0, listens, [] {})) return;
    {
      std::lock_guard<std::mutex> g(peer.Lock());
      peer.discardUploads = true;
    }
    sm = new CWSessionManager(nullptr, nullptr);
    sm->NonDelegatingAddRef();
    if (sm->Start(&factory, 0) != S_OK) return;
    HRESULT hr = E_FAIL;
    object = CFileMP::CreateInstance(nullptr, &factory, &hr);
    if (object == nullptr) return;
    object->NonDelegatingAddRef();
    void* out = nullptr;
    if (object->NonDelegatingQueryInterface(IID_IFileMP2, &out) != S_OK) return;
    mp = static_cast<IFileMP2*>(out);
    if (mp->Initialize(static_cast<ISessionManager*>(sm)) != S_OK) return;
    if (!WriteFiles() || !OpenRaw()) return;
    ServeFiles();
    ok = true;
  }

  bool WriteFiles() {
    FILE* f = std::fopen(bigFile.c_str(), "wb");
    if (f == nullptr) return false;
    const Bytes block = filepeer::Pattern(1 << 20, 1);
    for (uint64_t left = kBigSize; left > 0;) {
      const size_t n = static_cast<size_t>(std::min<uint64_t>(left, block.size()));
      if (std::fwrite(block.data(), 1, n, f) != n) break;
      left -= n;
    }
    if (std::fclose(f) != 0) return false;
    if (CreateDir(smallFolder.c_str()) != 0) return false;
    for (uint32_t i = 0; i < kSmallCount; ++i) {
      char name[32];
      std::snprintf(name, sizeof(name), "f%04u.dat", i);
      FILE* s = std::fopen((smallFolder + name).c_str(), "wb");
      if (s == nullptr) return false;
      const Bytes data = filepeer::Pattern(kSmallSize, static_cast<int>(i));
      const bool written = std::fwrite(data.data(), 1, data.size(), s) == data.size();
      if (std::fclose(s) != 0 || !written) return false;
    }
    return true;
  }

  // What the server hands out for the download rows.
  void ServeFiles() {
    bigGuid = NextGuid();
    smallGuid = NextGuid();
    std::vector<filepeer::SubFile> small;
    for (uint32_t i = 0; i < kSmallCount; ++i) {
      char name[32];
      std::snprintf(name, sizeof(name), "f%04u.dat", i);
      small.push_back(filepeer::SubFile{name, filepeer::Pattern(kSmallSize, static_cast<int>(i)), 0, 0});
    }
    Bytes big;
    big.reserve(kBigSize);
    const Bytes block = filepeer::Pattern(1 << 20, 1);
    while (big.size() < kBigSize) big.append(block, 0, std::min<size_t>(block.size(), kBigSize - big.size()));
    std::lock_guard<std::mutex> g(peer.Lock());
    peer.files[filepeer::Key(bigGuid)] = {filepeer::SubFile{"big.bin", std::move(big), 0, 1}};
    peer.files[filepeer::Key(smallGuid)] = std::move(small);
  }

  // The raw session: created once, kept for every row.
  bool OpenRaw() {
    const WBASE_NOTIFY n = [] {
      WBASE_NOTIFY r{};
      r.kind = WBASE_NOTIFY_FUNCTION;
      WBASELIB::SetNotifyFunction(&r, &Ignore);
      return r;
    }();
    const std::string link = "TCP:127.0.0.1:" + std::to_string(sink.TcpPort()) + ";";
    raw = sm->CreateSession(link.c_str(), 0, kSinkAppId, &n);
    if (raw == 0) return false;
    const uint32_t start = WBASELIB::GetTickMs();
    bool created = false;
    bool ready = false;
    while (WBASELIB::GetTickMs() - start < 20000) {
      while (SESSION_EVENT2* e = sm->GetSessionEvent(raw)) {
        const uint32_t code = e->event;
        sm->ReleaseSessionEvent(raw, e);
        if (code == SESSION_EVENT_CREATED) created = true;
        if (code == SESSION_EVENT_CREATE_FAILED) return false;
      }
      if (created) {
        std::lock_guard<std::mutex> g(sinkLock);
        ready = sinkSession != 0;
      }
      if (ready) break;
      WBASELIB::SleepMs(1);
    }
    // A session its server has taken in but heard no data on for a minute is
    // closed by the server, and the download rows carry data the other way
    // only: one small packet from here keeps the session for the whole run.
    return ready && SendRaw(1, 1);
  }

  // The same from the sink's end of the raw session to the client, which
  // counts what it takes from its session events. False on a time-out.
  bool RecvRaw(uint64_t bytes, uint32_t chunk) {
    std::vector<uint8_t> packet(kDataHead + chunk, 0xa5);
    uint64_t received = 0;
    uint64_t sent = 0;
    const uint32_t start = WBASELIB::GetTickMs();
    while (received < bytes + (bytes + chunk - 1) / chunk * kDataHead) {
      if (WBASELIB::GetTickMs() - start > kWaitMs) return false;
      {
        std::lock_guard<std::mutex> g(sinkLock);
        while (sent < bytes) {
          const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(bytes - sent, chunk));
          const HRESULT hr = sink.Mgr()->SendData(sinkSession, packet.data(), kDataHead + n);
          if (hr == WNET_NETWORK::kSessionSendPending) break;
          if (hr != S_OK) return false;
          sent += n;
        }
      }
      bool any = false;
      while (SESSION_EVENT2* e = sm->GetSessionEvent(raw)) {
        if (e->event == SESSION_EVENT_DATA) received += e->length;
        sm->ReleaseSessionEvent(raw, e);
        any = true;
      }
      if (!any) sched_yield();
    }
    return true;
  }

  // Sends `bytes` of data over the raw session in packets with `chunk` bytes
  // of data each, waiting for the session whenever its queue is full, until
  // the sink counted them all. False on a time-out.
  bool SendRaw(uint64_t bytes, uint32_t chunk) {
    std::vector<uint8_t> packet(kDataHead + chunk, 0x5a);
    uint64_t target;
    {
      std::lock_guard<std::mutex> g(sinkLock);
      target = sinkBytes;
    }
    const uint32_t start = WBASELIB::GetTickMs();
    for (uint64_t left = bytes; left > 0;) {
      const uint32_t n = static_cast<uint32_t>(std::min<uint64_t>(left, chunk));
      const HRESULT hr = sm->SendData(raw, packet.data(), kDataHead + n);
      if (hr == S_OK) {
        left -= n;
        target += kDataHead + n;
        continue;
      }
      if (hr != WNET_NETWORK::kSessionSendPending || WBASELIB::GetTickMs() - start > kWaitMs) return false;
      // Full: drop the events and let the session's threads drain.
      while (SESSION_EVENT2* e = sm->GetSessionEvent(raw)) sm->ReleaseSessionEvent(raw, e);
      sched_yield();
    }
    while (WBASELIB::GetTickMs() - start < kWaitMs) {
      {
        std::lock_guard<std::mutex> g(sinkLock);
        if (sinkBytes >= target) return true;
      }
      sched_yield();
    }
    return false;
  }

  // A GUID no other transfer of the run has had (the server keys its files
  // by GUID).
  GUID NextGuid() {
    GUID g = filepeer::MakeGuid(0);
    ++guidCount;
    std::memcpy(&g, &guidCount, sizeof(guidCount));
    return g;
  }
};

// The files go at exit; the environment itself lives to the end of the
// program (its threads may still run while statics are destroyed).
struct FilesCleanup {
  std::string dir;
  ~FilesCleanup() {
    if (!dir.empty()) RemoveTree(dir);
  }
} g_filesCleanup;

Env& TheEnv() {
  static Env* env = [] {
    Env* e = new Env();
    g_filesCleanup.dir = e->dir;
    return e;
  }();
  return *env;
}

// One round: `parallel` downloads of the file at once, each into a folder of
// its own, each stopped once done.
bool DownloadRound(const GUID& guid, int parallel) {
  Env& env = TheEnv();
  Ends ends;
  const WBASE_NOTIFY target = ends.Target();
  const std::string link = env.peer.Link();
  std::vector<uint32_t> ids;
  for (int i = 0; i < parallel; ++i) {
    const std::string folder = env.downFolder + std::to_string(i) + "/";
    const std::wstring wide(folder.begin(), folder.end());
    const uint32_t id =
        env.mp->StartRecvFile(&guid, 5, 9, filepeer::kAppId, link.c_str(), wide.c_str(), L"", 0, nullptr, &target);
    if (id == 0 || id > 0xFFFF) {
      for (uint32_t started : ids) env.mp->StopFile(started);
      return false;
    }
    ids.push_back(id);
  }
  const bool done = ends.WaitFor(parallel);
  for (uint32_t id : ids) env.mp->StopFile(id);
  return done;
}

// One round: `parallel` uploads of `path` at once, each stopped once done.
bool UploadRound(const std::string& path, int parallel) {
  Env& env = TheEnv();
  Ends ends;
  const WBASE_NOTIFY target = ends.Target();
  const std::wstring wide(path.begin(), path.end());
  const std::string link = env.peer.Link();
  std::vector<uint32_t> ids;
  for (int i = 0; i < parallel; ++i) {
    const GUID g = env.NextGuid();
    const uint32_t id =
        env.mp->StartSendFile(&g, 5, 9, filepeer::kAppId, link.c_str(), FILE_ENCRYPT_NONE, wide.c_str(), L"",
                              nullptr, &target);
    if (id == 0 || id > 0xFFFF) {
      for (uint32_t started : ids) env.mp->StopFile(started);
      return false;
    }
    ids.push_back(id);
  }
  const bool done = ends.WaitFor(parallel);
  for (uint32_t id : ids) env.mp->StopFile(id);
  return done;
}

enum class Direction { kUp, kDown };

void RunRow(benchmark::State& state, Direction direction, uint64_t bytesPerTransfer, uint32_t chunk) {
  Env& env = TheEnv();
  if (!env.ok) {
    state.SkipWithError("the loopback file server, the component or the files could not be set up");
    return;
  }
  const int parallel = static_cast<int>(state.range(0));
  const uint64_t bytes = bytesPerTransfer * static_cast<uint64_t>(parallel);
  double transferSeconds = 0;
  double rawSeconds = 0;
  const bool up = direction == Direction::kUp;
  const bool big = bytesPerTransfer == kBigSize;
  const auto raw = [&](uint64_t n) { return up ? env.SendRaw(n, chunk) : env.RecvRaw(n, chunk); };
  for (auto _ : state) {
    // Last round's downloads go first, outside the timing.
    if (!up) RemoveTree(env.downFolder);
    // Raw first half, the transfers, raw second half: both see the same load.
    auto t0 = Clock::now();
    if (!raw(bytes / 2)) {
      state.SkipWithError("raw session send timed out");
      return;
    }
    auto t1 = Clock::now();
    const bool ok = up ? UploadRound(big ? env.bigFile : env.smallFolder, parallel)
                       : DownloadRound(big ? env.bigGuid : env.smallGuid, parallel);
    if (!ok) {
      state.SkipWithError("a transfer failed or timed out");
      return;
    }
    auto t2 = Clock::now();
    if (!raw(bytes - bytes / 2)) {
      state.SkipWithError("raw session send timed out");
      return;
    }
    auto t3 = Clock::now();
    const double transfer = std::chrono::duration<double>(t2 - t1).count();
    transferSeconds += transfer;
    rawSeconds += std::chrono::duration<double>((t1 - t0) + (t3 - t2)).count();
    state.SetIterationTime(transfer);
  }
  const double total = static_cast<double>(bytes) * static_cast<double>(state.iterations());
  const double mbps = transferSeconds > 0 ? total / transferSeconds / 1e6 : 0;
  const double rawMbps = rawSeconds > 0 ? total / rawSeconds / 1e6 : 0;
  state.counters["MB/s"] = mbps;
  state.counters["raw_MB/s"] = rawMbps;
  state.counters["x_raw"] = rawMbps > 0 ? mbps / rawMbps : 0;
  if (!up) RemoveTree(env.downFolder);
}

constexpr uint64_t kSmallTotal = static_cast<uint64_t>(kSmallCount) * kSmallSize;

void BM_UploadOneFileOf100MB(benchmark::State& state) { RunRow(state, Direction::kUp, kBigSize, filepeer::kChunk); }
void BM_UploadFolderOf1000FilesOf10KB(benchmark::State& state) {
  RunRow(state, Direction::kUp, kSmallTotal, kSmallSize);
}
void BM_DownloadOneFileOf100MB(benchmark::State& state) {
  RunRow(state, Direction::kDown, kBigSize, filepeer::kChunk);
}
void BM_DownloadFolderOf1000FilesOf10KB(benchmark::State& state) {
  RunRow(state, Direction::kDown, kSmallTotal, kSmallSize);
}

// Downloads first. The 16 downloads of 100 MB once stalled in about one
// run of three: a data session that delivers faster than its transfer
// writes queued one "events waiting" message per chunk, the transfer's
// queue filled, and a channel's one-off "finished" report found it full and
// was dropped, so the transfer waited for ever with its file whole (now one
// such message per session at most). Every later row then failed: the raw
// session had carried data to the client only, and its server closes a
// session it took in and heard no data on for a minute (OpenRaw now sends
// one packet). The server sends each download as its session takes it, so
// all 16 run at once. A stalled round ends the row with an error after
// kWaitMs.
BENCHMARK(BM_DownloadOneFileOf100MB)->Arg(1)->Arg(16)->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_DownloadFolderOf1000FilesOf10KB)
    ->Arg(1)
    ->Arg(16)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

BENCHMARK(BM_UploadOneFileOf100MB)->Arg(1)->Arg(16)->Iterations(2)->UseManualTime()->Unit(benchmark::kMillisecond);
BENCHMARK(BM_UploadFolderOf1000FilesOf10KB)
    ->Arg(1)
    ->Arg(16)
    ->Iterations(3)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

}  // namespace

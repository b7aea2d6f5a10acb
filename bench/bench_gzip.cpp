// The compression task threads' file work on a 100 MB sub-file: gzip at
// level 1 in 32 KiB blocks before sending, and expanding a received gzip
// stream (copied to the staging path first) after receiving, beside zlib's
// own gzwrite/gzread doing the same compression and expansion of the same
// file. Two contents: text-like (compresses about 3:1) and random bytes (as
// already compressed media, which gzip cannot shrink).
#include <benchmark/benchmark.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include "filetransfer/filetaskthread.h"

namespace {

namespace fs = std::filesystem;

constexpr uint64_t kFileBytes = 100ull * 1000 * 1000;
constexpr uint64_t kNoLimit = ~0ull;

// The files of one content kind, made once per program run and removed at
// its end.
class Files {
 public:
  explicit Files(int kind) {
    dir_ = fs::temp_directory_path() / ("korvana_gzip_bench_" + std::to_string(getpid()) + "_" + std::to_string(kind));
    std::error_code ec;
    fs::create_directories(dir_, ec);
    if (ec || !Write(kind)) return;
    // The compressed form, made once by zlib for the expansion benchmarks.
    gz_ = Path("master.gz");
    gzFile gz = gzopen(gz_.c_str(), "wb1");
    FILE* in = std::fopen(plain_.c_str(), "rb");
    if (gz == nullptr || in == nullptr) {
      if (gz != nullptr) gzclose(gz);
      if (in != nullptr) std::fclose(in);
      return;
    }
    std::vector<char> block(1 << 20);
    size_t got;
    bool written = true;
    while ((got = std::fread(block.data(), 1, block.size(), in)) > 0) {
      written = written && gzwrite(gz, block.data(), static_cast<unsigned>(got)) == static_cast<int>(got);
    }
    std::fclose(in);
    ok_ = gzclose(gz) == Z_OK && written;
  }
  ~Files() {
    std::error_code ec;
    fs::remove_all(dir_, ec);
  }
  std::string Path(const char* name) const { return (dir_ / name).string(); }
  const std::string& Plain() const { return plain_; }
  const std::string& Gz() const { return gz_; }
  // False when the files could not be made (no room in the temporary folder).
  bool Ok() const { return ok_; }

 private:
  bool Write(int kind) {
    plain_ = Path("plain.bin");
    FILE* f = std::fopen(plain_.c_str(), "wb");
    if (f == nullptr) return false;
    bool written = true;
    std::mt19937_64 rng(21);
    std::vector<char> block(1 << 20);
    static const char* const kWords[] = {"meeting ", "agenda ", "slide ", "budget ", "the ", "and ", "review ",
                                         "quarter ", "2026 ", "notes ", "action ", "owner ", "\n", "draft ",
                                         "final ", "room "};
    for (uint64_t done = 0; done < kFileBytes; done += block.size()) {
      if (kind == 0) {
        size_t i = 0;
        while (i < block.size()) {
          const uint64_t r = rng();
          const char* w = kWords[r & 15];
          for (; *w != '\0' && i < block.size(); ++w) block[i++] = *w;
          if ((r >> 8 & 7) == 0) {
            // A number now and then, so the text does not repeat too simply.
            const std::string n = std::to_string(r >> 40 & 0xffff) + " ";
            for (char c : n) {
              if (i < block.size()) block[i++] = c;
            }
          }
        }
      } else {
        for (size_t i = 0; i < block.size(); i += 8) {
          const uint64_t r = rng();
          std::memcpy(&block[i], &r, 8);
        }
      }
      const auto n = static_cast<size_t>(std::min<uint64_t>(block.size(), kFileBytes - done));
      written = written && std::fwrite(block.data(), 1, n, f) == n;
    }
    return std::fclose(f) == 0 && written;
  }

  fs::path dir_;
  std::string plain_;
  std::string gz_;
  bool ok_ = false;
};

Files& FilesOf(int kind) {
  static Files text(0);
  if (kind == 0) return text;
  static Files random(1);
  return random;
}

uint64_t FileSize(const std::string& path) {
  std::error_code ec;
  const auto n = fs::file_size(path, ec);
  return ec ? 0 : n;
}

void Report(benchmark::State& state, uint64_t compressed) {
  state.counters["MB/s"] = benchmark::Counter(static_cast<double>(kFileBytes) / 1e6 * static_cast<double>(state.iterations()),
                                               benchmark::Counter::kIsRate);
  state.counters["ratio"] = compressed == 0 ? 0.0 : static_cast<double>(kFileBytes) / static_cast<double>(compressed);
}

// What a sender's task does with each sub-file before sending it.
void BM_TaskThreadCompress(benchmark::State& state) {
  const Files& files = FilesOf(static_cast<int>(state.range(0)));
  if (!files.Ok()) {
    state.SkipWithError("could not write the test files");
    return;
  }
  const std::string out = files.Path("task.gz");
  const std::atomic<bool> stop{false};
  for (auto _ : state) {
    if (CFileEncryptThread::EncryptFile(files.Plain().c_str(), out.c_str(), stop) != kFileBytes) {
      state.SkipWithError("compression failed");
      break;
    }
  }
  Report(state, FileSize(out));
}
BENCHMARK(BM_TaskThreadCompress)->Arg(0)->Arg(1)->ArgName("random")->Unit(benchmark::kMillisecond)->UseRealTime();

// Reference: gzopen at level 1 and gzwrite of the file in 1 MiB reads.
void BM_ZlibGzwrite(benchmark::State& state) {
  const Files& files = FilesOf(static_cast<int>(state.range(0)));
  if (!files.Ok()) {
    state.SkipWithError("could not write the test files");
    return;
  }
  const std::string out = files.Path("ref.gz");
  std::vector<char> block(1 << 20);
  for (auto _ : state) {
    FILE* in = std::fopen(files.Plain().c_str(), "rb");
    gzFile gz = gzopen(out.c_str(), "wb1");
    size_t got;
    while ((got = std::fread(block.data(), 1, block.size(), in)) > 0) gzwrite(gz, block.data(), static_cast<unsigned>(got));
    gzclose(gz);
    std::fclose(in);
  }
  Report(state, FileSize(out));
}
BENCHMARK(BM_ZlibGzwrite)->Arg(0)->Arg(1)->ArgName("random")->Unit(benchmark::kMillisecond)->UseRealTime();

// What a receiver's task does with each compressed sub-file: the stream lies
// at the final path, is copied to the staging path and expanded back. Laying
// the stream at the final path again is not timed.
void BM_TaskThreadDecompress(benchmark::State& state) {
  const Files& files = FilesOf(static_cast<int>(state.range(0)));
  if (!files.Ok()) {
    state.SkipWithError("could not write the test files");
    return;
  }
  const std::string staging = files.Path("staging.gz");
  const std::string final = files.Path("final.bin");
  for (auto _ : state) {
    state.PauseTiming();
    fs::copy_file(files.Gz(), final, fs::copy_options::overwrite_existing);
    state.ResumeTiming();
    if (CFileDecryptThread::DecryptFileEx(staging.c_str(), final.c_str(), kNoLimit) != kFileBytes) {
      state.SkipWithError("expansion failed");
      break;
    }
  }
  Report(state, FileSize(files.Gz()));
}
BENCHMARK(BM_TaskThreadDecompress)->Arg(0)->Arg(1)->ArgName("random")->Unit(benchmark::kMillisecond)->UseRealTime();

// Reference: gzread of the same stream into the plain file in 1 MiB blocks.
void BM_ZlibGzread(benchmark::State& state) {
  const Files& files = FilesOf(static_cast<int>(state.range(0)));
  if (!files.Ok()) {
    state.SkipWithError("could not write the test files");
    return;
  }
  const std::string final = files.Path("ref.bin");
  std::vector<char> block(1 << 20);
  for (auto _ : state) {
    gzFile gz = gzopen(files.Gz().c_str(), "rb");
    FILE* out = std::fopen(final.c_str(), "wb");
    int got;
    uint64_t total = 0;
    while ((got = gzread(gz, block.data(), static_cast<unsigned>(block.size()))) > 0) {
      std::fwrite(block.data(), 1, static_cast<size_t>(got), out);
      total += static_cast<uint64_t>(got);
    }
    std::fclose(out);
    gzclose(gz);
    if (total != kFileBytes) {
      state.SkipWithError("expansion failed");
      break;
    }
  }
  Report(state, FileSize(files.Gz()));
}
BENCHMARK(BM_ZlibGzread)->Arg(0)->Arg(1)->ArgName("random")->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

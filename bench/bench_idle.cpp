// What the client costs while nothing happens: the program runs its demo
// meeting in one process, and a second copy of the program enters the demo
// room from another process and stays there idle. Over a window (60 s by
// default; KORVANA_IDLE_SECONDS changes it) the CPU time of each process is
// sampled, with its thread count. Two arrangements: the demo with its media
// running (the scripted participant's audio and camera, the local stand-in
// microphone; the idle client receives the participant's audio), and the
// demo with its media stopped (a build of the demo that leaves the media
// out, korvana_idle_demo; there the idle client's camera is off too, so the
// only media left is its silent virtual microphone). Everything is read from
// outside the processes: CPU time from /proc/PID/stat, wake-ups as the sum
// over /proc/PID/task/*/schedstat of the times each thread was scheduled in,
// the resident size from /proc/PID/status. Reference: with the media
// stopped, the demo and the idle client each use less than 2 % of one core
// and wake fewer than 100 times a second; with it running the demo also
// carries the media's own work.
#include <benchmark/benchmark.h>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

// A copy of the program with its input held open (so it stays in the room)
// and its output collected line by line.
class Child {
 public:
  Child(const std::vector<std::string>& args, const std::string& home,
        const std::vector<std::pair<std::string, std::string>>& env = {}) {
    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
    pid_ = fork();
    if (pid_ == 0) {
      dup2(in[0], STDIN_FILENO);
      dup2(out[1], STDOUT_FILENO);
      setenv("KORVANA_HOME", home.c_str(), 1);
      for (const auto& [name, value] : env) setenv(name.c_str(), value.c_str(), 1);
      std::vector<char*> argv;
      for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
    close(in[0]);
    close(out[1]);
    input_ = in[1];
    output_ = out[0];
    reader_ = std::thread([this] {
      char buf[4096];
      for (;;) {
        const ssize_t n = read(output_, buf, sizeof(buf));
        if (n <= 0) break;
        std::lock_guard<std::mutex> g(mu_);
        text_.append(buf, static_cast<size_t>(n));
      }
    });
  }
  ~Child() { Finish(); }

  pid_t Pid() const { return pid_; }
  bool WaitFor(const std::string& needle, int seconds) {
    const auto end = Clock::now() + std::chrono::seconds(seconds);
    while (Clock::now() < end) {
      {
        std::lock_guard<std::mutex> g(mu_);
        if (text_.find(needle) != std::string::npos) return true;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return false;
  }
  std::string Text() {
    std::lock_guard<std::mutex> g(mu_);
    return text_;
  }
  // End of input leaves the room; the whole run's usage comes back.
  rusage Finish() {
    rusage usage{};
    if (input_ >= 0) {
      close(input_);
      input_ = -1;
    }
    if (pid_ > 0) {
      int status = 0;
      const auto end = Clock::now() + std::chrono::seconds(30);
      pid_t r = 0;
      while ((r = wait4(pid_, &status, WNOHANG, &usage)) == 0 && Clock::now() < end)
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
      if (r == 0) {
        kill(pid_, SIGKILL);
        wait4(pid_, &status, 0, &usage);
      }
      pid_ = -1;
    }
    if (reader_.joinable()) reader_.join();
    if (output_ >= 0) {
      close(output_);
      output_ = -1;
    }
    return usage;
  }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  std::thread reader_;
  std::mutex mu_;
  std::string text_;
};

// Opens /proc/PID/<name> for reading; null when it cannot.
FILE* OpenProc(pid_t pid, const char* name) {
  char path[128];
  std::snprintf(path, sizeof(path), "/proc/%d/%s", static_cast<int>(pid), name);
  return std::fopen(path, "r");
}

// User plus system CPU seconds of a running process.
double CpuSeconds(pid_t pid) {
  FILE* f = OpenProc(pid, "stat");
  if (f == nullptr) return -1;
  char buf[2048];
  const size_t n = std::fread(buf, 1, sizeof(buf) - 1, f);
  std::fclose(f);
  buf[n] = '\0';
  const char* p = std::strrchr(buf, ')');
  if (p == nullptr) return -1;
  unsigned long utime = 0, stime = 0;
  // Fields after the name: state is field 3, utime 14, stime 15.
  if (std::sscanf(p + 2, "%*c %*d %*d %*d %*d %*d %*u %*u %*u %*u %*u %lu %lu", &utime, &stime) != 2) return -1;
  return static_cast<double>(utime + stime) / static_cast<double>(sysconf(_SC_CLK_TCK));
}

int ThreadCount(pid_t pid) {
  char path[64];
  std::snprintf(path, sizeof(path), "/proc/%d/task", static_cast<int>(pid));
  DIR* d = opendir(path);
  if (d == nullptr) return -1;
  int count = 0;
  while (dirent* e = readdir(d)) count += e->d_name[0] != '.';
  closedir(d);
  return count;
}

// Times the process's threads were scheduled in, summed over the threads
// alive now (the third field of each thread's schedstat): every wake-up of a
// thread is one.
uint64_t WakeupCount(pid_t pid) {
  char path[64];
  std::snprintf(path, sizeof(path), "/proc/%d/task", static_cast<int>(pid));
  DIR* d = opendir(path);
  if (d == nullptr) return 0;
  uint64_t total = 0;
  while (dirent* e = readdir(d)) {
    if (e->d_name[0] == '.') continue;
    const std::string name = std::string("task/") + e->d_name + "/schedstat";
    FILE* f = OpenProc(pid, name.c_str());
    if (f == nullptr) continue;
    unsigned long long run = 0, wait = 0, slices = 0;
    if (std::fscanf(f, "%llu %llu %llu", &run, &wait, &slices) == 3) total += slices;
    std::fclose(f);
  }
  closedir(d);
  return total;
}

// Resident size in MiB (VmRSS of /proc/PID/status), -1 when unknown.
double RssMib(pid_t pid) {
  FILE* f = OpenProc(pid, "status");
  if (f == nullptr) return -1;
  char line[256];
  double mib = -1;
  while (std::fgets(line, sizeof(line), f) != nullptr) {
    unsigned long kb = 0;
    if (std::sscanf(line, "VmRSS: %lu kB", &kb) == 1) {
      mib = static_cast<double>(kb) / 1024.0;
      break;
    }
  }
  std::fclose(f);
  return mib;
}

// One reading of a process from outside.
struct Reading {
  double cpu = 0;
  uint64_t wakeups = 0;
  static Reading Of(pid_t pid) { return Reading{CpuSeconds(pid), WakeupCount(pid)}; }
};

std::string TempHome(const char* name) {
  std::string dir = std::string("/tmp/korvana-bench-") + name + "-XXXXXX";
  if (mkdtemp(dir.data()) == nullptr) return "/tmp";
  return dir;
}

int WindowSeconds() {
  const char* v = std::getenv("KORVANA_IDLE_SECONDS");
  const int s = v != nullptr ? std::atoi(v) : 0;
  return s > 0 ? s : 60;
}

// Runs a demo (the program given), lets a second client enter its room and
// samples both over the window.
void MeasureIdle(benchmark::State& state, const char* demoExe, const char* demoReady, const char* name,
                 const std::vector<std::pair<std::string, std::string>>& idleEnv) {
  const int window = WindowSeconds();
  for (auto _ : state) {
    Child demo({demoExe}, TempHome(name));
    if (!demo.WaitFor(demoReady, 90)) {
      state.SkipWithError("the demo meeting did not get ready");
      return;
    }
    // The link of the demo's conference server: "demo meeting at LINK in room".
    const std::string text = demo.Text();
    const size_t at = text.find("demo meeting at ");
    const size_t end = at == std::string::npos ? at : text.find(" in room ", at);
    if (end == std::string::npos) {
      state.SkipWithError("no demo link");
      return;
    }
    const std::string link = text.substr(at + 16, end - at - 16);
    Child idle({KORVANA_EXE, "--server", link, "--user", "Idle", "--room", "1000"}, TempHome("idle-client"), idleEnv);
    if (!idle.WaitFor("joined room", 90)) {
      state.SkipWithError("the idle client did not enter the room");
      return;
    }
    // Let start-up work settle before the window opens.
    std::this_thread::sleep_for(std::chrono::seconds(3));
    const Reading demo0 = Reading::Of(demo.Pid());
    const Reading idle0 = Reading::Of(idle.Pid());
    const auto t0 = Clock::now();
    std::this_thread::sleep_for(std::chrono::seconds(window));
    const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
    const Reading demo1 = Reading::Of(demo.Pid());
    const Reading idle1 = Reading::Of(idle.Pid());
    state.counters["idle_client_cpu_pct"] = (idle1.cpu - idle0.cpu) / secs * 100.0;
    state.counters["idle_client_wakeups_per_s"] = static_cast<double>(idle1.wakeups - idle0.wakeups) / secs;
    state.counters["idle_client_threads"] = ThreadCount(idle.Pid());
    state.counters["idle_client_rss_mib"] = RssMib(idle.Pid());
    state.counters["demo_cpu_pct"] = (demo1.cpu - demo0.cpu) / secs * 100.0;
    state.counters["demo_wakeups_per_s"] = static_cast<double>(demo1.wakeups - demo0.wakeups) / secs;
    state.counters["demo_threads"] = ThreadCount(demo.Pid());
    state.counters["demo_rss_mib"] = RssMib(demo.Pid());
    state.counters["ref_idle_cpu_pct_max"] = 2.0;
    state.counters["ref_idle_wakeups_per_s_max"] = 100.0;
    const rusage idleUsage = idle.Finish();
    const rusage demoUsage = demo.Finish();
    // Whole runs (start-up and leave included), as getrusage reports them.
    state.counters["idle_client_run_cpu_s"] =
        idleUsage.ru_utime.tv_sec + idleUsage.ru_stime.tv_sec + (idleUsage.ru_utime.tv_usec + idleUsage.ru_stime.tv_usec) / 1e6;
    state.counters["demo_run_cpu_s"] =
        demoUsage.ru_utime.tv_sec + demoUsage.ru_stime.tv_sec + (demoUsage.ru_utime.tv_usec + demoUsage.ru_stime.tv_usec) / 1e6;
    state.SetIterationTime(secs);
  }
}

// The demo with its media running: ready once the participant's media plays.
void BM_IdleClientAndDemo(benchmark::State& state) {
  MeasureIdle(state, KORVANA_EXE, "media: receiving audio and video", "idle-demo", {});
}
BENCHMARK(BM_IdleClientAndDemo)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

// The demo with its media stopped: ready once the participant has greeted.
void BM_IdleClientAndDemoMediaStopped(benchmark::State& state) {
  MeasureIdle(state, KORVANA_IDLE_DEMO_EXE, "welcome to the demo room", "idle-demo-nomedia",
              {{"KORVANA_CAMERA", "off"}});
}
BENCHMARK(BM_IdleClientAndDemoMediaStopped)->Iterations(1)->UseManualTime()->Unit(benchmark::kSecond);

}  // namespace

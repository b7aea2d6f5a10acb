/*
 * Runs a private PulseAudio server in a temporary folder for tests, with a FIFO as its microphone
 * and a null sink as its speaker. Start spawns the daemon and then asks it through pactl until
 * both devices are listed. Sound goes in through micFd_, either from the caller or from a tone
 * thread, and comes back through a parec child whose pipe a reader thread empties into recorded_
 * under recMu_. Stop ends the threads and the recorder before the server, and removes the folder
 * last because the socket, FIFO and log live in it.
 */
#include "testing/pulseserver.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "testing/temphome.h"

extern char** environ;

namespace testing_support {

namespace {

constexpr const char* kPulseAudio = "/usr/bin/pulseaudio";
constexpr const char* kPactl = "/usr/bin/pactl";
constexpr const char* kParec = "/usr/bin/parec";

// Monotonic, so a change of the wall clock cannot stretch or cut a deadline; the tone thread
// sleeps on this same clock.
int64_t NowNs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// The environment for a child: ours, with the given variables replaced.
std::vector<std::string> ChildEnv(const std::vector<std::pair<std::string, std::string>>& set) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    const std::string entry(*e);
    bool replaced = false;
    for (const auto& [name, value] : set) {
      // The "=" is part of the comparison, so replacing HOME drops "HOME=/root" but keeps
      // "HOMEPAGE=x".
      if (entry.compare(0, name.size() + 1, name + "=") == 0) replaced = true;
    }
    if (!replaced) env.push_back(entry);
  }
  for (const auto& [name, value] : set) env.push_back(name + "=" + value);
  return env;
}

// The pointers borrow the strings' own buffers, so items must outlive the result and stay
// unchanged. The closing null is what ends an argv or envp array.
std::vector<char*> Pointers(std::vector<std::string>& items) {
  std::vector<char*> out;
  for (auto& s : items) out.push_back(s.data());
  out.push_back(nullptr);
  return out;
}

// Starts a program (no shell) with stdout to outFd (or /dev/null when -1)
// and stderr to errPath (or /dev/null); answers its pid or -1.
pid_t Spawn(std::vector<std::string> argv, std::vector<std::string> env, int outFd, const std::string& errPath) {
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  if (outFd >= 0) {
    // dup2 gives the child a descriptor 1 without close-on-exec, while the O_CLOEXEC pipe ends
    // vanish at exec. The child then holds the write end only as its output.
    posix_spawn_file_actions_adddup2(&fa, outFd, 1);
  } else {
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  }
  posix_spawn_file_actions_addopen(&fa, 2, errPath.empty() ? "/dev/null" : errPath.c_str(),
                                   O_WRONLY | O_CREAT | O_APPEND, 0600);
  auto args = Pointers(argv);
  auto envp = Pointers(env);
  pid_t pid = -1;
  // posix_spawn returns the error number itself, and args[0] must be a full path since PATH is not
  // searched.
  const int rc = posix_spawn(&pid, args[0], &fa, nullptr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&fa);
  return rc == 0 ? pid : -1;
}

// Waits for a child up to timeoutMs; kills it (SIGKILL) after that. Answers
// its exit status, -1 when it did not exit on its own.
int Reap(pid_t pid, int timeoutMs) {
  const int64_t end = NowNs() + static_cast<int64_t>(timeoutMs) * 1000000;
  int status = 0;
  while (true) {
    // Polled at least once, so with a timeout of 0 a child that has already exited still yields
    // its status.
    const pid_t r = ::waitpid(pid, &status, WNOHANG);
    if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (r < 0 && errno != EINTR) return -1;
    if (NowNs() >= end) {
      ::kill(pid, SIGKILL);
      // After SIGKILL a blocking wait is short, and it collects the child so that no zombie stays
      // behind.
      while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
      }
      return -1;
    }
    ::usleep(2000);
  }
}

}  // namespace

PulseServer::PulseServer() = default;

PulseServer::~PulseServer() {
  Stop();
  if (exported_) {
    if (hadPrevious_) {
      ::setenv("PULSE_SERVER", previous_.c_str(), 1);
    } else {
      ::unsetenv("PULSE_SERVER");
    }
  }
}

bool PulseServer::Installed() { return ::access(kPulseAudio, X_OK) == 0 && ::access(kPactl, X_OK) == 0; }

bool PulseServer::Fail(const std::string& why) {
  error_ = why;
  const std::string log = Log();
  // Only the end of a long log is kept: of 5000 bytes, those from offset 3000 on.
  if (!log.empty()) error_ += "; server log: " + (log.size() > 2000 ? log.substr(log.size() - 2000) : log);
  return false;
}

bool PulseServer::Start(const Options& options) {
  // While a server is running this is a no-op, and the new options are not taken over.
  if (pid_ > 0) return true;
  options_ = options;
  if (!Installed()) return Fail("pulseaudio is not installed");
  // Writes into the microphone FIFO of a server that was killed must fail
  // with EPIPE, not end the test program.
  ::signal(SIGPIPE, SIG_IGN);
  // mkdtemp writes the chosen name over the X's, so this has to be a writable array.
  char tmpl[] = "/tmp/korvana-pulse-XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) return Fail("cannot create a temporary folder");
  dir_ = tmpl;
  server_ = "unix:" + dir_ + "/native";
  const std::string rate = std::to_string(options.rate);
  const std::string chans = std::to_string(options.channels);
  // The server runs as a new user's would: its own HOME and runtime folder,
  // no configuration script (-n), only the modules loaded here. Run as root
  // it prints a warning that it is not meant for root unless --system is
  // given, and carries on; --system would instead want the system-wide
  // "pulse" user and folders, so it is not used. Real-time scheduling and
  // high priority are turned off: they would ask rtkit over D-Bus, which a
  // test machine does not run.
  std::vector<std::string> argv = {
      kPulseAudio,
      "-n",
      "--daemonize=no",
      "--exit-idle-time=-1",
      "--use-pid-file=no",
      "--realtime=no",
      "--high-priority=no",
      "--log-target=stderr",
      "-L",
      "module-native-protocol-unix socket=" + dir_ + "/native auth-anonymous=1",
      "-L",
      std::string("module-pipe-source source_name=") + kMicName + " file=" + dir_ + "/mic.fifo format=s16le rate=" +
          rate + " channels=" + chans,
      "-L",
      std::string("module-null-sink sink_name=") + kSpeakerName + " rate=" + rate + " channels=" + chans,
  };
  auto env = ChildEnv({{"HOME", dir_},
                       {"XDG_RUNTIME_DIR", dir_},
                       {"XDG_CONFIG_HOME", dir_ + "/.config"},
                       {"PULSE_SERVER", ""},
                       {"DBUS_SESSION_BUS_ADDRESS", "disabled:"}});
  // Standard error goes to the file that Log() reads; standard output is dropped.
  pid_ = Spawn(argv, env, -1, dir_ + "/server.log");
  if (pid_ < 0) return Fail("cannot start pulseaudio");
  return WaitReady();
}

bool PulseServer::WaitReady() {
  const int64_t end = NowNs() + 15000000000LL;
  std::string out;
  while (NowNs() < end) {
    int status = 0;
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      // waitpid has just collected the child, so its pid may be reused; forgetting it keeps Stop
      // and Kill from signalling a stranger.
      pid_ = -1;
      return Fail("pulseaudio ended at start-up");
    }
    // The socket is looked for first, which spares a pactl run while nothing listens. The sink is
    // the last module on the command line, so once it is listed the source has had its turn, and a
    // missing source is a final failure instead of a reason to retry.
    if (::access((dir_ + "/native").c_str(), F_OK) == 0 && Pactl({"list", "short", "sinks"}, &out, 2000) == 0 &&
        out.find(kSpeakerName) != std::string::npos) {
      std::string sources;
      if (Pactl({"list", "short", "sources"}, &sources, 2000) == 0 && sources.find(kMicName) != std::string::npos) {
        return true;
      }
      return Fail("the microphone pipe source did not load");
    }
    ::usleep(20000);
  }
  return Fail("pulseaudio did not answer within 15 s");
}

void PulseServer::ExportServer() {
  // Only the first call saves the old value; a second one would otherwise save our own address and
  // the destructor would restore that.
  if (!exported_) {
    if (const char* prev = std::getenv("PULSE_SERVER")) {
      hadPrevious_ = true;
      previous_ = prev;
    }
    exported_ = true;
  }
  ::setenv("PULSE_SERVER", server_.c_str(), 1);
}

// Stop deletes the folder and clears dir_, so the log has to be read before it.
std::string PulseServer::Log() const { return dir_.empty() ? std::string() : ReadFile(dir_ + "/server.log"); }

int PulseServer::Pactl(const std::vector<std::string>& args, std::string* out, int timeoutMs) {
  if (out != nullptr) out->clear();
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return -1;
  std::vector<std::string> argv = {kPactl, "--server=" + server_};
  argv.insert(argv.end(), args.begin(), args.end());
  // Our copy of the write end is closed right after the spawn; with it open, the read below would
  // never see the end of the output.
  const pid_t pid = Spawn(argv, ChildEnv({{"HOME", dir_}, {"XDG_RUNTIME_DIR", dir_}}), fds[1], "");
  ::close(fds[1]);
  if (pid < 0) {
    ::close(fds[0]);
    return -1;
  }
  // Read its output until it closes or the bound passes.
  const int64_t end = NowNs() + static_cast<int64_t>(timeoutMs) * 1000000;
  char buf[4096];
  while (true) {
    // One deadline covers both reading and exiting: with 2000 ms, output that closes after 300 ms
    // leaves Reap about 1700 ms.
    const int64_t left = (end - NowNs()) / 1000000;
    if (left <= 0) break;
    pollfd p{fds[0], POLLIN, 0};
    const int r = ::poll(&p, 1, static_cast<int>(left));
    if (r < 0 && errno == EINTR) continue;
    if (r <= 0) break;
    const ssize_t n = ::read(fds[0], buf, sizeof(buf));
    if (n <= 0) break;
    // The output is drained even when the caller does not want it, so pactl cannot block on a full
    // pipe.
    if (out != nullptr) out->append(buf, static_cast<size_t>(n));
  }
  ::close(fds[0]);
  return Reap(pid, static_cast<int>(std::max<int64_t>((end - NowNs()) / 1000000, 0)));
}

int PulseServer::LoadNullSink(const std::string& name) {
  std::string out;
  if (Pactl({"load-module", "module-null-sink", "sink_name=" + name}, &out) != 0) return -1;
  // pactl prints the index of the new module, so "23\n" gives 23.
  return std::atoi(out.c_str());
}

bool PulseServer::WriteMicrophone(const void* data, size_t bytes, int timeoutMs) {
  if (micFd_ < 0) {
    // The pipe source holds the FIFO open, so this does not wait.
    micFd_ = ::open((dir_ + "/mic.fifo").c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
    if (micFd_ < 0) return false;
  }
  const auto* p = static_cast<const uint8_t*>(data);
  // The timeout bounds the whole buffer, not each write. When it runs out, part of the data may
  // already be in the FIFO.
  const int64_t end = NowNs() + static_cast<int64_t>(timeoutMs) * 1000000;
  while (bytes > 0) {
    const ssize_t n = ::write(micFd_, p, bytes);
    if (n > 0) {
      p += n;
      bytes -= static_cast<size_t>(n);
      continue;
    }
    // EAGAIN means the FIFO is full, which is worth waiting for; other errors such as EPIPE end
    // the call at once.
    if (n < 0 && errno != EAGAIN && errno != EINTR) return false;
    const int64_t left = (end - NowNs()) / 1000000;
    if (left <= 0) return false;
    pollfd pfd{micFd_, POLLOUT, 0};
    ::poll(&pfd, 1, static_cast<int>(std::min<int64_t>(left, 100)));
  }
  return true;
}

void PulseServer::StartMicrophoneTone(double hz, double amplitude) {
  StopMicrophoneFeed();
  feeding_ = true;
  feeder_ = std::thread([this, hz, amplitude] {
    // Blocks of 10 ms: 480 frames at 48000 Hz.
    const uint32_t frames = options_.rate / 100;
    std::vector<int16_t> block(static_cast<size_t>(frames) * options_.channels);
    double phase = 0;
    // Radians per frame: 1000 Hz at 48000 Hz gives about 0.1309, or 48 frames a cycle. The phase
    // carries over from block to block, so the wave has no jump at their edges.
    const double step = 6.283185307179586 * hz / options_.rate;
    int64_t next = NowNs();
    while (feeding_.load()) {
      for (uint32_t f = 0; f < frames; ++f) {
        // The amplitude is in sample units and must not exceed 32767 to fit.
        const auto s = static_cast<int16_t>(std::lrint(amplitude * std::sin(phase)));
        phase += step;
        for (uint32_t c = 0; c < options_.channels; ++c) block[f * options_.channels + c] = s;
      }
      if (!WriteMicrophone(block.data(), block.size() * 2, 200)) break;  // the server went away
      // Wake-up times are absolute, 10 ms apart, so time spent computing and writing does not add
      // up as drift; after a late block the sleeps return at once until the thread has caught up.
      next += 10000000;
      const timespec ts{static_cast<time_t>(next / 1000000000), static_cast<long>(next % 1000000000)};
      while (clock_nanosleep(CLOCK_MONOTONIC, TIMER_ABSTIME, &ts, nullptr) == EINTR) {
      }
    }
  });
}

void PulseServer::StopMicrophoneFeed() {
  // The thread looks at the flag once per block, so the join can last through a pending write and
  // sleep.
  feeding_ = false;
  if (feeder_.joinable()) feeder_.join();
}

bool PulseServer::StartSpeakerRecording() {
  // Ends an earlier recorder, but samples not yet taken stay in recorded_.
  StopSpeakerRecording();
  int fds[2];
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
  std::vector<std::string> argv = {kParec,
                                   "--server=" + server_,
                                   std::string("--device=") + kSpeakerName + ".monitor",
                                   "--raw",
                                   "--format=s16le",
                                   "--rate=" + std::to_string(options_.rate),
                                   "--channels=" + std::to_string(options_.channels),
                                   "--latency-msec=20"};
  recorderPid_ = Spawn(argv, ChildEnv({{"HOME", dir_}, {"XDG_RUNTIME_DIR", dir_}}), fds[1], "");
  ::close(fds[1]);
  if (recorderPid_ < 0) {
    ::close(fds[0]);
    return false;
  }
  recorderFd_ = fds[0];
  reader_ = std::thread([this] {
    uint8_t buf[4096];
    while (true) {
      const ssize_t n = ::read(recorderFd_, buf, sizeof(buf));
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      std::lock_guard<std::mutex> lock(recMu_);
      // A read may end in the middle of a sample: 5 bytes give two samples, and the fifth waits in
      // recordedTail_ for the next read.
      recordedTail_.insert(recordedTail_.end(), buf, buf + n);
      const size_t whole = recordedTail_.size() / 2;
      for (size_t i = 0; i < whole; ++i) {
        // Low byte first: 0x34 0x12 becomes 0x1234, and 0xFF 0xFF becomes -1.
        recorded_.push_back(static_cast<int16_t>(recordedTail_[2 * i] | recordedTail_[2 * i + 1] << 8));
      }
      recordedTail_.erase(recordedTail_.begin(), recordedTail_.begin() + static_cast<long>(whole * 2));
    }
  });
  return true;
}

void PulseServer::StopSpeakerRecording() {
  // Ending parec closes the pipe's last write end, which brings the reader thread out of its read.
  // The descriptor is closed only after the join, so the thread never reads from a reused number.
  if (recorderPid_ > 0) {
    ::kill(recorderPid_, SIGTERM);
    Reap(recorderPid_, 3000);
    recorderPid_ = -1;
  }
  if (reader_.joinable()) reader_.join();
  if (recorderFd_ >= 0) {
    ::close(recorderFd_);
    recorderFd_ = -1;
  }
}

std::vector<int16_t> PulseServer::TakeSpeakerSamples() {
  std::lock_guard<std::mutex> lock(recMu_);
  std::vector<int16_t> out;
  // Swapping empties recorded_ under the lock without copying, so the next call gets only what
  // arrived since.
  out.swap(recorded_);
  return out;
}

size_t PulseServer::SpeakerSamples() {
  std::lock_guard<std::mutex> lock(recMu_);
  // Counts single values, not frames: one stereo frame adds two.
  return recorded_.size();
}

// Ends the server abruptly, as a crash would, but leaves the folder, so Log() still works
// afterwards.
void PulseServer::Kill() {
  if (pid_ > 0) {
    ::kill(pid_, SIGKILL);
    Reap(pid_, 5000);
    pid_ = -1;
  }
}

void PulseServer::Stop() {
  // The tone thread uses micFd_, so it is joined before the descriptor is closed.
  StopMicrophoneFeed();
  StopSpeakerRecording();
  if (micFd_ >= 0) {
    ::close(micFd_);
    micFd_ = -1;
  }
  if (pid_ > 0) {
    ::kill(pid_, SIGTERM);
    Reap(pid_, 5000);
    pid_ = -1;
  }
  if (!dir_.empty()) {
    RemoveTree(dir_);
    dir_.clear();
  }
}

// symlink cannot replace an existing name, so the link is made beside path_ and renamed over it.
// The rename is atomic: a client opening path_ finds the old target or the new one, never a gap.
bool PulseServerLink::PointAt(const PulseServer& server) {
  const std::string tmp = path_ + ".new";
  ::unlink(tmp.c_str());
  return ::symlink((server.folder() + "/native").c_str(), tmp.c_str()) == 0 &&
         std::rename(tmp.c_str(), path_.c_str()) == 0;
}

}  // namespace testing_support

/*
 * Catches fatal signals, writes one short text dump for the crash and hands the signal back to
 * whatever handled it before. Start prepares what the handler will need, namely the folder path,
 * an alternate stack and a loaded unwinder, because little may be done safely inside a signal
 * handler. The handler and the start and stop calls share the globals below, with g_running
 * deciding whether a dump is written. CrashDir later lists the files left in a folder.
 */
#include "shell/app/crashreporter.h"

#include <dirent.h>
#include <execinfo.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/documents.h"

namespace shell::app {
namespace {

constexpr int kCrashSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP};
constexpr size_t kSignalCount = sizeof kCrashSignals / sizeof kCrashSignals[0];
constexpr size_t kFolderMax = 3072;
constexpr size_t kAltStackSize = 64 * 1024;

// What the handler reads: set before the handlers are installed.
char g_folder[kFolderMax];
volatile sig_atomic_t g_running = 0;
// One crash, one dump: the signal's earlier course (the sanitizer's report
// ending in abort(), say) may raise another fatal signal in the same process,
// which must not write a second dump of the same crash.
std::atomic<bool> g_dumped{false};
static_assert(std::atomic<bool>::is_always_lock_free, "used in a signal handler");
// The handlers are in place (g_previous holds what they replaced).
bool g_installed = false;
// Runs parallel to kCrashSignals: entry i is the action that signal i had before.
struct sigaction g_previous[kSignalCount];
void* g_altStack = nullptr;

// Async-signal-safe text building into a fixed buffer.
struct CrashText {
  // At most 511 characters are kept and the rest is dropped silently. That leaves room for a
  // terminator, which the adding methods do not write themselves.
  char buf[512];
  size_t len = 0;
  void Add(const char* s) {
    while (*s && len < sizeof buf - 1) buf[len++] = *s++;
  }
  void AddUnsigned(unsigned long long v, unsigned base = 10) {
    char digits[32];
    size_t n = 0;
    // Digits come out lowest first and are copied backwards: 26 in base 16 gives 'a', then '1',
    // and is stored as "1a". The do loop makes 0 print as "0".
    do {
      const unsigned d = static_cast<unsigned>(v % base);
      digits[n++] = static_cast<char>(d < 10 ? '0' + d : 'a' + d - 10);
      v /= base;
    } while (v && n < sizeof digits);
    while (n && len < sizeof buf - 1) buf[len++] = digits[--n];
  }
};

void WriteAll(int fd, const char* p, size_t n) {
  while (n) {
    const ssize_t w = write(fd, p, n);
    if (w <= 0) {
      // An interrupted write is repeated and a short one continues where it stopped; any other
      // failure gives up the rest of the text.
      if (w < 0 && errno == EINTR) continue;
      return;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
}

const char* SignalName(int sig) {
  switch (sig) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    case SIGABRT: return "SIGABRT";
    case SIGTRAP: return "SIGTRAP";
    default: return "signal";
  }
}

void OnFatalSignal(int sig, siginfo_t* info, void*) {
  // The signal may have struck between a failed call and its errno check, so errno is put back if
  // the handler returns.
  const int savedErrno = errno;
  // exchange lets a single thread through when several crash together; the others go straight to
  // the re-raise.
  if (g_running && !g_dumped.exchange(true)) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    CrashText path;
    path.Add(g_folder);
    path.Add("crash-");
    path.AddUnsigned(static_cast<unsigned long long>(now.tv_sec));
    path.Add("-");
    path.AddUnsigned(static_cast<unsigned long long>(getpid()));
    path.Add(".txt");
    path.buf[path.len] = '\0';
    const int fd = open(path.buf, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd >= 0) {
      CrashText head;
      head.Add("Korvana crash dump\nsignal: ");
      head.AddUnsigned(static_cast<unsigned long long>(sig));
      head.Add(" (");
      head.Add(SignalName(sig));
      head.Add(")\ncode: ");
      // si_code is signed and is printed as its 32-bit unsigned value, so -1 appears as
      // 4294967295.
      head.AddUnsigned(static_cast<unsigned long long>(static_cast<unsigned>(info ? info->si_code : 0)));
      head.Add("\naddress: 0x");
      head.AddUnsigned(reinterpret_cast<unsigned long long>(info ? info->si_addr : nullptr), 16);
      head.Add("\npid: ");
      head.AddUnsigned(static_cast<unsigned long long>(getpid()));
      head.Add("\ntime: ");
      head.AddUnsigned(static_cast<unsigned long long>(now.tv_sec));
      head.Add("\nstack:\n");
      WriteAll(fd, head.buf, head.len);
      void* frames[64];
      const int n = backtrace(frames, 64);
      // Writes straight to the descriptor, whereas backtrace_symbols would call malloc, which may
      // be locked or damaged at this point.
      backtrace_symbols_fd(frames, n, fd);
      close(fd);
    }
  }
  // The signal then takes the course it had before the reporter: the
  // previous handler or the default action, once this handler returns (the
  // signal raised again stays blocked until then).
  for (size_t i = 0; i < kSignalCount; ++i)
    if (kCrashSignals[i] == sig) sigaction(sig, &g_previous[i], nullptr);
  raise(sig);
  errno = savedErrno;
}

}  // namespace

std::string CrashReporter::DumpFolder() {
  const std::string caches = platform::CachesFolder();
  if (caches.empty()) return {};
  return caches + kCrashReporterName + "/";
}

bool CrashReporter::Start(const std::string& folder, std::string* error) {
  // 3072 - 64 leaves at most 3007 characters, so the copy into g_folder below fits with its
  // terminator.
  if (folder.empty() || folder.front() != '/' || folder.back() != '/' || folder.size() >= kFolderMax - 64) {
    if (error) *error = "crash reporter: unusable dump folder \"" + folder + "\"";
    return false;
  }
  // Makes only the last path component; the parent must exist. EEXIST may also mean a plain file
  // of that name, which the stat below rules out.
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    if (error) *error = "crash reporter: cannot make " + folder + ": " + std::strerror(errno);
    return false;
  }
  struct stat st {};
  if (stat(folder.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    if (error) *error = "crash reporter: " + folder + " is no folder";
    return false;
  }
  // Loads the unwinder now: the handler must not be the first to use it.
  void* warm[4];
  backtrace(warm, 4);
  const bool wasInstalled = g_installed;
  // On a second start the handlers are already live, so dumps are switched off while the path they
  // read is being replaced.
  g_running = 0;
  std::memcpy(g_folder, folder.c_str(), folder.size() + 1);
  // Allocated once and kept across Stop and later starts. sigaltstack applies to the calling
  // thread.
  if (!g_altStack) {
    g_altStack = std::malloc(kAltStackSize);
    stack_t ss{};
    ss.ss_sp = g_altStack;
    ss.ss_size = kAltStackSize;
    sigaltstack(&ss, nullptr);
  }
  for (size_t i = 0; i < kSignalCount; ++i) {
    struct sigaction sa {};
    sa.sa_sigaction = OnFatalSignal;
    sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&sa.sa_mask);
    // On a second start the current action is OnFatalSignal itself. Saving that as the previous
    // one would make the handler re-raise into itself without end.
    sigaction(kCrashSignals[i], &sa, wasInstalled ? nullptr : &g_previous[i]);
  }
  g_installed = true;
  // Set last, when the folder and all handlers are in place.
  g_running = 1;
  return true;
}

void CrashReporter::Stop() {
  // Without a Start there are no saved actions to put back.
  if (!g_installed) return;
  g_running = 0;
  g_installed = false;
  for (size_t i = 0; i < kSignalCount; ++i) sigaction(kCrashSignals[i], &g_previous[i], nullptr);
}

bool CrashReporter::Running() { return g_running != 0; }

std::optional<std::vector<std::string>> CrashDir(const std::string& folder) {
  if (folder.empty()) return std::nullopt;
  std::vector<std::string> files;
  DIR* dir = opendir(folder.c_str());
  if (!dir) return files;
  while (dirent* e = readdir(dir)) {
    const std::string path = folder + e->d_name;
    struct stat st {};
    // lstat does not follow links, so symbolic links are left out along with subfolders, "." and
    // "..".
    if (lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) files.push_back(path);
  }
  closedir(dir);
  // readdir promises no order. Dump names begin with the time in seconds, so sorting by name puts
  // older dumps first while the digit count is equal.
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace shell::app

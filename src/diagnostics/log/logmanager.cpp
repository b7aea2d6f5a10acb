#include "diaglog/logmanager.h"

#include <spdlog/async.h>
#include <spdlog/async_logger.h>
#include <spdlog/sinks/base_sink.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/sinks/syslog_sink.h>
#include <spdlog/spdlog.h>
#include <sys/stat.h>
#include <syslog.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <condition_variable>
#include <mutex>

#include "analytics/archives.h"
#include "diaglog/logformatter.h"
#include "platform/documents.h"

namespace diaglog {
namespace {

// Lines waiting for the worker; a full queue makes writers wait.
constexpr std::size_t kQueueLines = 8192;
constexpr std::size_t kDefaultMaxFileBytes = 10 * 1024 * 1024;
// How long Flush waits for the worker to reach its mark.
constexpr auto kFlushLimit = std::chrono::seconds(30);

std::atomic<uint32_t> g_level{kInitialLogLevel};

struct Installed {
  std::string name;
  std::shared_ptr<spdlog::logger> logger;
  uint32_t mask = 0;
};

std::mutex& Mu() {
  static std::mutex mu;
  return mu;
}
std::vector<Installed>& Loggers() {
  static std::vector<Installed> loggers;
  return loggers;
}
std::size_t g_maxFileBytes = kDefaultMaxFileBytes;

struct MarkLogger;
MarkLogger& Marks();

void AtExit() { LogManager::Shutdown(); }

// The one worker thread (one, so lines and flushes keep their order); made
// on first use and again after a Shutdown. Mu() held.
void EnsurePoolLocked() {
  static bool exitHook = false;
  if (!exitHook) {
    // The registry and our logger list are built before the hook is
    // registered, so the hook runs before either goes away.
    spdlog::details::registry::instance();
    Loggers();
    Marks();
    std::atexit(&AtExit);
    exitHook = true;
  }
  if (!spdlog::thread_pool()) spdlog::init_thread_pool(kQueueLines, 1);
}

void RemoveLocked(const std::string& name) {
  auto& loggers = Loggers();
  loggers.erase(std::remove_if(loggers.begin(), loggers.end(), [&](const Installed& i) { return i.name == name; }),
                loggers.end());
  spdlog::drop(name);
}

void InstallLocked(const std::string& name, spdlog::sink_ptr sink, uint32_t mask) {
  EnsurePoolLocked();
  RemoveLocked(name);
  sink->set_formatter(std::make_unique<LogFormatter>());
  auto logger = std::make_shared<spdlog::async_logger>(name, std::move(sink), spdlog::thread_pool(),
                                                       spdlog::async_overflow_policy::block);
  logger->set_level(spdlog::level::trace);
  spdlog::register_logger(logger);
  Loggers().push_back(Installed{name, std::move(logger), mask});
}

bool MakeFolder(const std::string& path) {
  std::string partial;
  std::size_t pos = 0;
  while (pos != std::string::npos) {
    pos = path.find('/', pos + 1);
    partial = path.substr(0, pos);
    if (partial.empty()) continue;
    if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return false;
  }
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// The marks Flush sends after everything queued before it, counted by a
// sink of their own on one logger that lives until Shutdown has joined the
// worker (a logger made and dropped per flush would be let go while the
// worker may still be inside its sink). A mutex and a condition variable
// tell the waiter (not a promise, whose wait runs partly inside the
// uninstrumented standard library), so thread checkers see the worker's
// writes ordered before the waiter goes on.
struct FlushMarks {
  std::mutex mu;
  std::condition_variable cv;
  uint64_t reached = 0;
};

class FlushMarkSink : public spdlog::sinks::base_sink<std::mutex> {
 public:
  explicit FlushMarkSink(std::shared_ptr<FlushMarks> marks) : marks_(std::move(marks)) {}

 protected:
  void sink_it_(const spdlog::details::log_msg&) override {
    std::lock_guard<std::mutex> lock(marks_->mu);
    ++marks_->reached;
    marks_->cv.notify_all();
  }
  void flush_() override {}

 private:
  std::shared_ptr<FlushMarks> marks_;
};

// The mark logger and the count of marks sent on it. Mu() held.
struct MarkLogger {
  std::shared_ptr<FlushMarks> marks;
  std::shared_ptr<spdlog::async_logger> logger;
  uint64_t sent = 0;
};
MarkLogger& Marks() {
  static MarkLogger marks;
  return marks;
}

// A line of the analytics kit, as a warning of the app log.
void WriteAnalyticsLine(const char* line) {
  if ((LogManager::Level() & kLogFlagWarning) == 0) return;
  LogManager::Write(kLogFlagWarning, "analytics", "AnalyticsLog", 0, line);
}

}  // namespace

uint32_t LogManager::Level() { return g_level.load(std::memory_order_relaxed); }

void LogManager::SetLevel(uint32_t mask) {
  g_level.store(mask, std::memory_order_relaxed);
  {
    std::lock_guard<std::mutex> lock(Mu());
    Loggers().clear();
    spdlog::drop_all();
  }
  AddFileLogger(mask);
  AddSystemLogLogger(mask);
  // The analytics kit's lines join the app log as warnings.
  analytics::SetAnalyticsLog(&WriteAnalyticsLine);
}

std::optional<std::string> LogManager::CreateLogDir(const std::string& name, unsigned type) {
  std::string documents = platform::DocumentsFolder();
  while (!documents.empty() && documents.back() == '/') documents.pop_back();
  const std::string logDir = documents + (name.empty() ? std::string("/log") : name);
  if (!MakeFolder(logDir)) return std::nullopt;
  std::string sub;
  if (type == 1)
    sub = std::string("/") + kFileLoggerFolder;
  else if (type == 0)
    sub = "/NSLog";
  else
    return logDir;
  const std::string subDir = logDir + sub;
  if (!MakeFolder(subDir)) return logDir;
  return subDir;
}

void LogManager::AddFileLogger(uint32_t mask) {
  const std::optional<std::string> folder = CreateLogDir("/log", 1);
  if (!folder) return;
  spdlog::file_event_handlers handlers;
  // Log files are the user's own: readable by the owner only.
  handlers.after_open = [](const spdlog::filename_t&, std::FILE* file) {
    if (file) ::fchmod(::fileno(file), 0600);
  };
  std::lock_guard<std::mutex> lock(Mu());
  spdlog::sink_ptr sink;
  try {
    // The current file plus the rotated ones make kLogFileCount.
    sink = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(*folder + "/app.log", g_maxFileBytes,
                                                                  kLogFileCount - 1, false, handlers);
  } catch (const spdlog::spdlog_ex& e) {
    std::fprintf(stderr, "korvana: app log file in %s cannot be opened: %s\n", folder->c_str(), e.what());
    return;
  }
  InstallLocked(kFileLoggerName, std::move(sink), mask);
}

void LogManager::AddSystemLogLogger(uint32_t mask) {
  std::lock_guard<std::mutex> lock(Mu());
  InstallLocked(kSystemLogLoggerName,
                std::make_shared<spdlog::sinks::syslog_sink_mt>("korvana", LOG_PID, LOG_USER, true), mask);
}

void LogManager::AddConsoleLogger(uint32_t mask) {
  std::lock_guard<std::mutex> lock(Mu());
  InstallLocked(kConsoleLoggerName, std::make_shared<spdlog::sinks::stderr_sink_mt>(), mask);
}

void LogManager::Write(uint32_t flag, const char* file, const char* function, int line, std::string text) {
  if (!(Level() & flag)) return;
  std::lock_guard<std::mutex> lock(Mu());
  for (const Installed& installed : Loggers()) {
    if (!(installed.mask & flag)) continue;
    // The text is handed over as it is, never as a format.
    installed.logger->log(spdlog::source_loc{file, line, function}, LevelOfFlag(flag),
                          spdlog::string_view_t(text.data(), text.size()));
  }
}

std::vector<std::string> LogManager::InstalledLoggers() {
  std::vector<std::string> names;
  spdlog::apply_all([&](const std::shared_ptr<spdlog::logger>& logger) { names.push_back(logger->name()); });
  std::sort(names.begin(), names.end());
  return names;
}

void LogManager::Flush() {
  std::shared_ptr<FlushMarks> marks;
  uint64_t target = 0;
  {
    std::lock_guard<std::mutex> lock(Mu());
    if (Loggers().empty() || !spdlog::thread_pool()) return;
    for (const Installed& installed : Loggers()) installed.logger->flush();
    // The worker handles its queue in order: when the mark arrives, every
    // line and flush queued before it is done.
    MarkLogger& m = Marks();
    if (!m.logger) {
      m.marks = std::make_shared<FlushMarks>();
      m.logger = std::make_shared<spdlog::async_logger>("flush-mark", std::make_shared<FlushMarkSink>(m.marks),
                                                        spdlog::thread_pool(), spdlog::async_overflow_policy::block);
      m.logger->set_level(spdlog::level::trace);
      m.sent = 0;
    }
    marks = m.marks;
    target = ++m.sent;
    m.logger->log(spdlog::level::info, spdlog::string_view_t("mark"));
  }
  std::unique_lock<std::mutex> lock(marks->mu);
  if (!marks->cv.wait_for(lock, kFlushLimit, [&] { return marks->reached >= target; }))
    std::fprintf(stderr, "korvana: the app log did not flush within %lld s\n",
                 static_cast<long long>(kFlushLimit.count()));
}

void LogManager::Shutdown() {
  analytics::SetAnalyticsLog(nullptr);
  std::lock_guard<std::mutex> lock(Mu());
  // Ends the worker after it has written everything queued, while our
  // references still hold the loggers: they and their sinks then go here,
  // after the worker's thread was joined, never while it may still be
  // using a sink. The last logger to go closes (and so flushes) its file.
  std::vector<Installed> loggers;
  loggers.swap(Loggers());
  MarkLogger marks;
  std::swap(marks, Marks());
  spdlog::shutdown();
  loggers.clear();
}

void LogManager::SetMaxFileBytes(std::size_t bytes) {
  std::lock_guard<std::mutex> lock(Mu());
  g_maxFileBytes = bytes ? bytes : kDefaultMaxFileBytes;
}

std::string FormatLogTextV(const char* format, va_list args) {
  va_list copy;
  va_copy(copy, args);
  const int needed = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string text;
  if (needed > 0) {
    text.resize(static_cast<std::size_t>(needed) + 1);
    std::vsnprintf(text.data(), text.size(), format, args);
    text.resize(static_cast<std::size_t>(needed));
  }
  return text;
}

std::string FormatLogText(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string text = FormatLogTextV(format, args);
  va_end(args);
  return text;
}

std::string DebugPrintText(const char* file, int line, const char* function, const std::string& text) {
  const char* name = file ? file : "";
  if (const char* slash = std::strrchr(name, '/')) name = slash + 1;
  std::string out = "\n\n\n<";
  out += name;
  out += " | line:";
  out += std::to_string(line);
  out += " | method:";
  out += function ? function : "";
  out += "> Print: ";
  out += text;
  out += "\n\n\n";
  return out;
}

void DebugPrint(const char* file, int line, const char* function, const std::string& text) {
  const std::string block = DebugPrintText(file, line, function, text);
  std::fwrite(block.data(), 1, block.size(), stderr);
}

}  // namespace diaglog

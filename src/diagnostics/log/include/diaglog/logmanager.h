#pragma once
// The app's own log: lines written through spdlog to a file logger in the
// documents folder's log folder and to the system log, both printing the
// app's line format, behind one process-wide level mask.
//
// Lines are formatted and written on spdlog's worker thread; its queue is
// bounded and a full queue makes the caller wait instead of dropping lines.
// Everything queued is written and flushed when the process exits normally
// (or at Shutdown).
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace diaglog {

// The flag bits of a log line and of the level mask.
enum LogFlag : uint32_t {
  kLogFlagError = 1,
  kLogFlagWarning = 2,
  kLogFlagInfo = 4,
  kLogFlagDebug = 8,
  kLogFlagVerbose = 16,
};

// The level mask a process starts with: errors, warnings and information.
inline constexpr uint32_t kInitialLogLevel = 7;

// The file logger's folder inside the documents folder's "log" folder; the
// diagnostic log package copies it under the same name.
inline constexpr char kFileLoggerFolder[] = "app";
// The number of log files the file logger keeps.
inline constexpr std::size_t kLogFileCount = 7;

// The names under which the loggers stand in spdlog's registry.
inline constexpr char kFileLoggerName[] = "file";
inline constexpr char kSystemLogLoggerName[] = "syslog";
inline constexpr char kConsoleLoggerName[] = "console";

class LogManager {
 public:
  // The process-wide level mask.
  static uint32_t Level();

  // Stores the mask, removes every logger, then adds the file logger and the
  // system-log logger with that mask, in this order.
  static void SetLevel(uint32_t mask);
  // The file logger in CreateLogDir("/log", 1), keeping kLogFileCount files;
  // nothing when no folder can be had.
  static void AddFileLogger(uint32_t mask);
  static void AddSystemLogLogger(uint32_t mask);
  static void AddConsoleLogger(uint32_t mask);

  // The folder to log into: <documents><name>/app for type 1, .../NSLog for
  // type 0 (name "/log" when empty), created with its parents when missing.
  // The log folder itself when the sub-folder cannot be made; nothing when
  // the log folder cannot be made either.
  static std::optional<std::string> CreateLogDir(const std::string& name, unsigned type);

  // Hands one line to every installed logger whose mask holds flag; nothing
  // when the process-wide mask lacks it. file and function must outlive the
  // process (the macros pass __FILE__ and __func__): they are read on the
  // worker thread.
  static void Write(uint32_t flag, const char* file, const char* function, int line, std::string text);

  // The registry's logger names, sorted.
  static std::vector<std::string> InstalledLoggers();
  // Writes out everything queued so far and flushes the files.
  static void Flush();
  // Flush, then remove every logger and stop the worker; a later logger
  // starts it again. Also runs at normal process exit.
  static void Shutdown();

  // The size at which the file logger starts a new file (10 MiB unless set);
  // takes effect for file loggers added afterwards.
  static void SetMaxFileBytes(std::size_t bytes);
};

// printf-style text of a log line.
std::string FormatLogText(const char* format, ...) __attribute__((format(printf, 1, 2)));
std::string FormatLogTextV(const char* format, va_list args);

// The debug print: a fixed block naming the source file (last component),
// line and function, written to standard error whatever the level mask.
void DebugPrint(const char* file, int line, const char* function, const std::string& text);
// The block DebugPrint writes.
std::string DebugPrintText(const char* file, int line, const char* function, const std::string& text);

}  // namespace diaglog

// A log line of the given flag, printf-style; the arguments are evaluated
// only when the level mask holds the flag.
#define KV_APP_LOG(flag, ...)                                                                  \
  do {                                                                                         \
    if (::diaglog::LogManager::Level() & (flag))                                               \
      ::diaglog::LogManager::Write((flag), __FILE__, __func__, __LINE__,                       \
                                   ::diaglog::FormatLogText(__VA_ARGS__));                     \
  } while (0)
#define KV_APP_LOG_ERROR(...) KV_APP_LOG(::diaglog::kLogFlagError, __VA_ARGS__)
#define KV_APP_LOG_WARN(...) KV_APP_LOG(::diaglog::kLogFlagWarning, __VA_ARGS__)
#define KV_APP_LOG_INFO(...) KV_APP_LOG(::diaglog::kLogFlagInfo, __VA_ARGS__)
#define KV_APP_LOG_DEBUG(...) KV_APP_LOG(::diaglog::kLogFlagDebug, __VA_ARGS__)
#define KV_APP_LOG_VERBOSE(...) KV_APP_LOG(::diaglog::kLogFlagVerbose, __VA_ARGS__)

// The debug print, printf-style.
#define KV_DEBUG_PRINT(...) ::diaglog::DebugPrint(__FILE__, __LINE__, __func__, ::diaglog::FormatLogText(__VA_ARGS__))

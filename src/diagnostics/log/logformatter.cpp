/*
 * Turns a spdlog message into one entry of the app log. The formatter maps the message's level
 * back to a flag, shortens the source path and has the line builder put time, tag, origin and text
 * together. The flag and level mappings must stay in step, since a line's tag is chosen from the
 * level it was written at. No state is kept between messages.
 */
#include "diaglog/logformatter.h"

#include <spdlog/details/log_msg.h>

#include <cstdio>
#include <cstring>
#include <ctime>

#include "diaglog/logmanager.h"

namespace diaglog {

// Compares the whole value, not single bits, so a combination such as 3 falls to trace.
spdlog::level::level_enum LevelOfFlag(uint32_t flag) {
  switch (flag) {
    case kLogFlagError:
      return spdlog::level::err;
    case kLogFlagWarning:
      return spdlog::level::warn;
    case kLogFlagInfo:
      return spdlog::level::info;
    case kLogFlagDebug:
      return spdlog::level::debug;
    default:
      return spdlog::level::trace;
  }
}

// Reverses LevelOfFlag for the five known flags; critical, which no flag maps to, is tagged as an
// error.
uint32_t FlagOfLevel(spdlog::level::level_enum level) {
  switch (level) {
    case spdlog::level::err:
    case spdlog::level::critical:
      return kLogFlagError;
    case spdlog::level::warn:
      return kLogFlagWarning;
    case spdlog::level::info:
      return kLogFlagInfo;
    case spdlog::level::debug:
      return kLogFlagDebug;
    default:
      return kLogFlagVerbose;
  }
}

// Each tag is ten characters long, padded after the bracket, so what follows lines up.
const char* LogTag(uint32_t flag) {
  switch (flag) {
    case kLogFlagError:
      return "[ERROR] > ";
    case kLogFlagWarning:
      return "[WARN]  > ";
    case kLogFlagInfo:
      return "[INFO]  > ";
    case kLogFlagDebug:
      return "[DEBUG] > ";
    default:
      return "[VBOSE] > ";
  }
}

std::string LogTime(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  const auto since = time.time_since_epoch();
  // Whole seconds rounded down, so a moment before 1970 keeps a positive
  // millisecond part.
  auto seconds = duration_cast<std::chrono::seconds>(since);
  // The cast truncates toward zero. One millisecond before 1970 gives 0 s, which is later than the
  // moment, so it becomes -1 s with 999 ms left over.
  if (seconds > since) seconds -= std::chrono::seconds(1);
  const int millis = static_cast<int>(duration_cast<milliseconds>(since - seconds).count());
  const std::time_t t = static_cast<std::time_t>(seconds.count());
  std::tm local{};
  // localtime_r fails when the year doesn't fit; the fixed text keeps the layout.
  if (!localtime_r(&t, &local)) return "0000-00-00 00:00:00:000";
  char text[64];
  std::snprintf(text, sizeof text, "%04d-%02d-%02d %02d:%02d:%02d:%03d", local.tm_year + 1900, local.tm_mon + 1,
                local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, millis);
  return text;
}

std::string FormatLogLine(uint32_t flag, std::chrono::system_clock::time_point time, const std::string& file,
                          const std::string& function, int line, const std::string& thread,
                          const std::string& message) {
  // time, blank, tag, then "[file function][line N][thread:T]:" and the
  // message on the next line.
  std::string out = LogTime(time);
  out += ' ';
  out += LogTag(flag);
  out += '[';
  out += file;
  out += ' ';
  out += function;
  out += "][line ";
  out += std::to_string(line);
  out += "][thread:";
  out += thread;
  out += "]:\n";
  out += message;
  return out;
}

namespace {

// Returns a pointer into path, without copying, so it is valid only as long as path is.
const char* LastComponent(const char* path) {
  if (!path) return "";
  const char* slash = std::strrchr(path, '/');
  return slash ? slash + 1 : path;
}

}  // namespace

// Messages logged without a source location carry null names, which become empty text here; a
// std::string built from null would be undefined.
void LogFormatter::format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) {
  const std::string line =
      FormatLogLine(FlagOfLevel(msg.level), msg.time, LastComponent(msg.source.filename),
                    msg.source.funcname ? msg.source.funcname : "", msg.source.line, std::to_string(msg.thread_id),
                    std::string(msg.payload.data(), msg.payload.size()));
  dest.append(line.data(), line.data() + line.size());
  dest.push_back('\n');
}

// spdlog clones a formatter to give each sink its own; with no members to copy, a fresh instance
// is equivalent.
std::unique_ptr<spdlog::formatter> LogFormatter::clone() const { return std::make_unique<LogFormatter>(); }

}  // namespace diaglog

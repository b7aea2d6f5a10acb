#pragma once
// The app log's line: level tag, local time with milliseconds, source file,
// function, line and thread, then the message on a line of its own.
#include <spdlog/formatter.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

namespace diaglog {

// The spdlog level a flag is written at, and the flag a level stands for
// (any flag other than the five known ones is written as verbose).
spdlog::level::level_enum LevelOfFlag(uint32_t flag);
uint32_t FlagOfLevel(spdlog::level::level_enum level);

// The tag of a flag: "[ERROR] > ", "[WARN]  > ", "[INFO]  > ", "[DEBUG] > ",
// "[VBOSE] > " for every other flag.
const char* LogTag(uint32_t flag);

// "yyyy-MM-dd HH:mm:ss:SSS" in the local time zone.
std::string LogTime(std::chrono::system_clock::time_point time);

// The line of one message, without a line end.
std::string FormatLogLine(uint32_t flag, std::chrono::system_clock::time_point time, const std::string& file,
                          const std::string& function, int line, const std::string& thread,
                          const std::string& message);

// The formatter every app logger gets (one instance each); each line ends
// with "\n".
class LogFormatter : public spdlog::formatter {
 public:
  void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override;
  std::unique_ptr<spdlog::formatter> clone() const override;
};

}  // namespace diaglog

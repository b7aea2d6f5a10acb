#pragma once
// Log channels: every RFB class logs through a named channel, which passes
// a message on to its logger when the channel's level admits it. Loggers
// are named and kept in one process-wide list.
#include <atomic>
#include <cstdarg>

#include "rfb/configuration.h"

namespace rfb {

class Logger {
 public:
  explicit Logger(const char* name);
  // Leaves the list; channels that used it lose their logger.
  virtual ~Logger();
  Logger(const Logger&) = delete;
  Logger& operator=(const Logger&) = delete;

  // Writes one message of a channel (logname null when it has none).
  virtual void write(int level, const char* logname, const char* text) = 0;
  // Formats into 4096 bytes (at most 4095 characters) and writes it.
  void writeFormatted(int level, const char* logname, const char* format, va_list ap)
      __attribute__((format(printf, 4, 0)));

  // Adds the logger to the list; a second call does nothing.
  void registerLogger();
  const char* getName() const { return name_; }
  // Case-insensitive search of the registered loggers; null when none.
  static Logger* findLogger(const char* name);

 private:
  const char* name_;
  bool registered_ = false;
  Logger* next_ = nullptr;
};

class LogChannel {
 public:
  enum Level { LEVEL_ERROR = 0, LEVEL_STATUS = 10, LEVEL_INFO = 30, LEVEL_DEBUG = 100 };

  // Adds the channel at the front of the process-wide list; level 0, no
  // logger. name must outlive the channel.
  explicit LogChannel(const char* name);
  ~LogChannel();
  LogChannel(const LogChannel&) = delete;
  LogChannel& operator=(const LogChannel&) = delete;

  void setLog(Logger* logger) { logger_.store(logger); }
  void setLevel(int level) { level_.store(level); }
  Logger* getLog() const { return logger_.load(); }
  int getLevel() const { return level_.load(); }
  const char* getName() const { return name_; }

  void write(int level, const char* format, va_list ap) __attribute__((format(printf, 3, 0)));
  void error(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void status(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void info(const char* format, ...) __attribute__((format(printf, 2, 3)));
  void debug(const char* format, ...) __attribute__((format(printf, 2, 3)));

  // "channel:logger:level": channel "*" sets every channel; an empty
  // logger part means none. False (with a line on standard error) when the
  // text does not parse or the channel is unknown.
  static bool applyLogSpec(const char* spec);
  // Case-insensitive search; null when none.
  static LogChannel* getLogChannel(const char* name);

 private:
  friend class Logger;
  const char* name_;
  std::atomic<int> level_{0};
  std::atomic<Logger*> logger_{nullptr};
  LogChannel* next_ = nullptr;
};

// "Log": comma-separated log specifications; setting it first resets every
// channel ("*::0").
class LogParameter : public StringParameter {
 public:
  LogParameter();
  bool setParam(const char* value) override;
};
extern LogParameter logParams;

}  // namespace rfb

/*
 * Routes printf-style messages from named channels to named loggers. Channels and loggers stand on
 * two global linked lists under one mutex, while a channel's logger and level are atomics, so
 * logging reads them without the list lock. A spec such as "name:target:30" ties a channel to a
 * logger at a level, and the Log parameter applies a comma-separated list of specs. Loggers must
 * be registered before a spec names them, because the lookup happens when the spec is applied.
 */
#include "rfb/logchannel.h"

#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "rfb/util.h"

namespace rfb {

namespace {

// Both lists are constant-initialised, so static channels and loggers of any
// translation unit can add themselves during program start.
constinit std::mutex g_listMu;
constinit LogChannel* g_channels = nullptr;
constinit Logger* g_loggers = nullptr;

}  // namespace

// Logger

Logger::Logger(const char* name) : name_(name) {}

// Unlinks the logger, then clears it from the channels that still point at it. The
// compare-exchange leaves channels using another logger alone.
Logger::~Logger() {
  std::lock_guard<std::mutex> g(g_listMu);
  for (Logger** p = &g_loggers; *p; p = &(*p)->next_) {
    if (*p == this) {
      *p = next_;
      break;
    }
  }
  for (LogChannel* c = g_channels; c; c = c->next_) {
    // A failed compare-exchange overwrites its first argument with the value found, so every
    // channel needs a fresh copy of this.
    Logger* mine = this;
    c->logger_.compare_exchange_strong(mine, nullptr);
  }
}

void Logger::registerLogger() {
  std::lock_guard<std::mutex> g(g_listMu);
  // Linking the same node twice would turn the list into a loop, so repeated calls do nothing.
  if (registered_) return;
  registered_ = true;
  next_ = g_loggers;
  g_loggers = this;
}

Logger* Logger::findLogger(const char* name) {
  if (!name) return nullptr;
  std::lock_guard<std::mutex> g(g_listMu);
  // New loggers go to the front, so of two names equal but for case the later registered one is
  // found.
  for (Logger* l = g_loggers; l; l = l->next_) {
    if (strcasecmp(l->name_, name) == 0) return l;
  }
  return nullptr;
}

void Logger::writeFormatted(int level, const char* logname, const char* format, va_list ap) {
  // Longer messages are cut to 4095 characters plus the terminator.
  char buf[4096];
  std::vsnprintf(buf, sizeof(buf), format, ap);
  buf[sizeof(buf) - 1] = '\0';
  write(level, logname, buf);
}

// LogChannel

LogChannel::LogChannel(const char* name) : name_(name) {
  std::lock_guard<std::mutex> g(g_listMu);
  next_ = g_channels;
  g_channels = this;
}

LogChannel::~LogChannel() {
  std::lock_guard<std::mutex> g(g_listMu);
  for (LogChannel** p = &g_channels; *p; p = &(*p)->next_) {
    if (*p == this) {
      *p = next_;
      break;
    }
  }
}

void LogChannel::write(int level, const char* format, va_list ap) {
  // Loaded once, so the null test and the call use the same pointer even if setLog runs in
  // between.
  Logger* logger = logger_.load();
  if (logger && level_.load() >= level) logger->writeFormatted(level, name_, format, ap);
}

// Logger and level are tested before the arguments are touched, so a disabled message costs no
// formatting. A message passes when the channel's level is at least its own.
#define KV_LOG_ENTRY(method, lvl)                     \
  void LogChannel::method(const char* format, ...) { \
    if (!logger_.load() || level_.load() < (lvl)) return; \
    va_list ap;                                      \
    va_start(ap, format);                            \
    write((lvl), format, ap);                        \
    va_end(ap);                                      \
  }
KV_LOG_ENTRY(error, LEVEL_ERROR)
KV_LOG_ENTRY(status, LEVEL_STATUS)
KV_LOG_ENTRY(info, LEVEL_INFO)
KV_LOG_ENTRY(debug, LEVEL_DEBUG)
#undef KV_LOG_ENTRY

LogChannel* LogChannel::getLogChannel(const char* name) {
  if (!name) return nullptr;
  std::lock_guard<std::mutex> g(g_listMu);
  for (LogChannel* c = g_channels; c; c = c->next_) {
    if (c->name_ && strcasecmp(c->name_, name) == 0) return c;
  }
  return nullptr;
}

bool LogChannel::applyLogSpec(const char* spec) {
  char* channelName = nullptr;
  char* rest = nullptr;
  char* loggerName = nullptr;
  char* levelText = nullptr;
  // Two colons are required, but the parts may be empty: "*::0" gives channel "*", no logger and
  // level 0.
  const bool ok = splitText(spec, ':', &channelName, &rest) && splitText(rest, ':', &loggerName, &levelText);
  if (!ok) {
    std::fprintf(stderr, "failed to parse log params:%s\n", spec ? spec : "");
    delete[] channelName;
    delete[] rest;
    delete[] loggerName;
    delete[] levelText;
    return false;
  }
  const int level = std::atoi(levelText);
  // With an empty or unknown logger name this stays null, which silences the channel; the spec
  // still counts as applied.
  Logger* logger = nullptr;
  if (*loggerName) {
    logger = Logger::findLogger(loggerName);
    if (!logger) std::fprintf(stderr, "no logger found! %s\n", loggerName);
  }
  bool result = true;
  if (std::strcmp(channelName, "*") == 0) {
    // The walk needs the list lock. It is taken only in this branch because findLogger above and
    // getLogChannel below lock the same non-recursive mutex themselves.
    std::lock_guard<std::mutex> g(g_listMu);
    for (LogChannel* c = g_channels; c; c = c->next_) {
      c->setLog(logger);
      c->setLevel(level);
    }
  } else if (LogChannel* c = getLogChannel(channelName)) {
    c->setLog(logger);
    c->setLevel(level);
  } else {
    std::fprintf(stderr, "no logwriter found! %s\n", channelName);
    result = false;
  }
  delete[] channelName;
  delete[] rest;
  delete[] loggerName;
  delete[] levelText;
  return result;
}

// LogParameter

LogParameter::LogParameter()
    : StringParameter("Log",
                      "Specifies which log output should be directed to which target logger, and the level of "
                      "output to log. Format is <log>:<target>:<level>[, ...].",
                      "") {}

bool LogParameter::setParam(const char* v) {
  if (immutable) return true;
  // Detaches every channel first, so channels the new value does not name keep no earlier setting.
  LogChannel::applyLogSpec("*::0");
  StringParameter::setParam(v);
  char* text = copyText(v);
  char* part = nullptr;
  char* restText = nullptr;
  bool result = true;
  while (text) {
    const bool more = splitText(text, ',', &part, &restText);
    // Empty items, as between two commas, are skipped; the first bad spec ends the loop, with the
    // earlier ones already in force.
    if (*part && !LogChannel::applyLogSpec(part)) {
      result = false;
      delete[] restText;
      restText = nullptr;
      break;
    }
    delete[] text;
    // The remainder becomes the next text to split, and restText is nulled below so the block has
    // one owner and is freed once.
    text = more ? restText : nullptr;
    if (!more) delete[] restText;
    restText = nullptr;
  }
  delete[] text;
  delete[] part;
  return result;
}

LogParameter logParams;

}  // namespace rfb

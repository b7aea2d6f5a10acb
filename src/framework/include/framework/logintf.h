#pragma once
// Interfaces of the module logging stack: log manager, loggers, records, writers.
#include <cstdarg>
#include <cstdint>
#include <ostream>
#include <string>

// The record the log centre gives to the log manager for each new logger.
struct LoggerConfig {
  char logDirectory[256];  // ends with "/", empty when none was set
  char name[64];           // NUL-terminated, cut to 63 characters
  int32_t writerTypes;     // bits: 1 file, 2 console, 4 debug
  int32_t scramble;        // 1: the file writer scrambles its output
};

// Writer-type bits.
enum : int32_t { LOG_WRITER_FILE = 1, LOG_WRITER_CONSOLE = 2, LOG_WRITER_DEBUG = 4 };

// Log levels: a statement of level L is written when the logger's level is at most L.
enum : int32_t { LOG_INFO = 1, LOG_TRACE = 2, LOG_WARNING = 3, LOG_ERROR = 4, LOG_FATAL = 5 };

namespace Korvana {

class IPrintableObject {
 public:
  virtual ~IPrintableObject() = default;
  virtual const char* ToString() = 0;
};

class ILogWriter {
 public:
  virtual ~ILogWriter() = default;
  virtual uint32_t Write(const char* text, uint32_t length, int32_t level) = 0;
};

class LogStream;

class ILogMessage {
 public:
  // Destroying the message submits the record.
  virtual ~ILogMessage() = default;
  virtual void Printf(const char* format, va_list args) = 0;
  virtual void PrintfW(const wchar_t* format, va_list args) = 0;
  virtual void PrintObject(IPrintableObject* object) = 0;
  virtual std::ostream& GetStream() = 0;
};

class ILogMgr;

class ILogger {
 public:
  virtual void Init(ILogMgr* owner, uint64_t id, const LoggerConfig& config) = 0;
  virtual void Uninit() = 0;
  virtual int AddWriter(ILogWriter* writer) = 0;
  virtual int RemoveWriter(ILogWriter* writer) = 0;
  virtual void Write(const char* text, uint32_t length, int32_t level) = 0;
  virtual void SetId(uint64_t id) = 0;
  virtual void SetConfig(const LoggerConfig& config) = 0;
  virtual uint64_t GetId() = 0;
  // A copy of the configured name.
  virtual std::string GetName() = 0;
  virtual ~ILogger() = default;
};

class ILogMgr {
 public:
  virtual uint64_t RegisterLogger(const LoggerConfig& config, int32_t level) = 0;
  virtual void UnregisterLogger(uint64_t id) = 0;
  virtual int AddWriter(uint64_t id, ILogWriter* writer) = 0;
  virtual int RemoveWriter(uint64_t id, ILogWriter* writer) = 0;
  virtual int AddWriterByName(const char* name, ILogWriter* writer) = 0;
  virtual int RemoveWriterByName(const char* name, ILogWriter* writer) = 0;
  virtual void WriteRecord(uint64_t id, const char* text, uint32_t length, int32_t level) = 0;
  virtual void SetLogLevel(uint64_t id, int32_t level) = 0;
  virtual int32_t GetLogLevel(uint64_t id) = 0;
  virtual void SetKeepDays(int32_t days) = 0;
  virtual ILogMessage* NewMessage(uint64_t id, int32_t level, const char* file, int32_t line) = 0;
  virtual void SetPrefix(const char* prefix) = 0;
  virtual void SetAllLevels(int32_t level) = 0;
  virtual ILogger* AllocLogger(const LoggerConfig& config) = 0;
  virtual void FreeLogger(ILogger* logger) = 0;
  virtual ~ILogMgr() = default;
};

}  // namespace Korvana

// Process-wide log manager: created by the first call, deleted by ReleaseLogManager.
Korvana::ILogMgr* GetLogManager();
void ReleaseLogManager();

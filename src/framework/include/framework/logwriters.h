#pragma once
// Writers behind the module loggers (dated log files, console, debug output),
// the factory that makes them, and the table of platform functions the logging
// code takes its time, text formatting and directory services from.
#include <pthread.h>

#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <string>
#include <vector>

#include "framework/logintf.h"

namespace Korvana {

// Platform services of the logging stack, in this order.
struct LogPlatformHooks {
  double (*CurrentTime)();                                    // seconds since the epoch, microseconds as fraction
  struct tm* (*LocalTime)(const time_t* t, struct tm* out);  // localtime_r
  const char* (*BaseName)(const char* path);                 // text after the last "/"
  pthread_t (*ThreadId)();
  int (*NarrowFormat)(char* out, size_t size, const char* format, va_list args);
  int (*WideFormat)(wchar_t* out, size_t size, const wchar_t* format, va_list args);
  const char* (*GetModuleDirectory)();  // ends with "/"
  bool (*IsColourTerminal)();           // standard error is a terminal that shows colours
  void (*ListSubdirectories)(const std::string& dirEndingWithSlash, std::vector<std::string>* out);
  void (*RemoveTree)(const char* path);
  void (*SleepMs)(uint32_t ms);
};

// The installed table; the built-in one when none is installed, so that the
// writers stay usable outside GetLogManager/ReleaseLogManager.
const LogPlatformHooks* GetLogPlatformHooks();
// The built-in table (gettimeofday, localtime_r, /proc/self/exe, ...).
const LogPlatformHooks* DefaultLogPlatformHooks();
// Installs a table (null removes it) and answers the previous one. Tests use
// this to drive the writers' clock.
const LogPlatformHooks* InstallLogPlatformHooks(const LogPlatformHooks* hooks);

// The byte the file writer XORs into scrambled log files. Process-wide setting;
// readers of scrambled files must use the same value.
void SetLogScrambleKey(uint8_t key);
uint8_t GetLogScrambleKey();

// XORs n bytes with the scramble key into out (out may be in). Scrambling is
// its own inverse: the same call gives a scrambled file's text back.
void ScrambleLogBytes(const char* in, char* out, size_t n);
// Whether the bytes of a log file read as scrambled text rather than plain
// text (files of the client are scrambled, those of a server and the
// console log are not; nothing in a file says which it is).
bool LooksScrambled(const std::string& bytes);
// Turns the bytes of a log file into its plain text, unscrambling them when
// they look scrambled.
void DecodeLogBytes(std::string* bytes);
// Reads a log file whole and answers its plain text; false with a one-line
// reason when it cannot be read.
bool ReadLogFileText(const std::string& path, std::string* text, std::string* error);

// A file writer reopens its file once this many bytes went into it.
inline constexpr int32_t kLogFileMaxBytes = 0x9FFFFF;

// Platform-neutral file writer: one dated file per logger, reopened at the
// first record of a new local day and after every 10 MiB.
class CPFileLogWriter : public ILogWriter {
 public:
  explicit CPFileLogWriter(const LoggerConfig& config);
  ~CPFileLogWriter() override = default;

  uint32_t Write(const char* text, uint32_t length, int32_t level) override;
  virtual void Open() = 0;
  virtual void Close() = 0;
  virtual uint32_t WriteRaw(const char* bytes, uint32_t length) = 0;
  virtual bool IsOpen() = 0;
  virtual void CheckSize();
  virtual void CheckDate();

  // Full path of the file an open right now would use; creates the "log" and
  // dated folders on the way (failures are ignored).
  std::string BuildPath();

 protected:
  int32_t written_ = 0;
  LoggerConfig config_;
  int64_t lastSecond_ = 0;
  int64_t lastDateKey_ = 0;
};

class LinuxFileLogWriter : public CPFileLogWriter {
 public:
  explicit LinuxFileLogWriter(const LoggerConfig& config) : CPFileLogWriter(config) {}
  ~LinuxFileLogWriter() override;

  void Open() override;
  void Close() override;
  uint32_t WriteRaw(const char* bytes, uint32_t length) override;
  bool IsOpen() override { return file_ != nullptr; }

  // Path of the file currently open ("" when closed).
  const std::string& CurrentPath() const { return path_; }

 private:
  FILE* file_ = nullptr;
  std::string path_;
};

// Writes to standard error; on a colour terminal warnings are yellow and
// errors red, elsewhere (a file, a pipe) the lines are plain: no colour codes
// and no carriage returns.
class LinuxConsoleLogWriter : public ILogWriter {
 public:
  uint32_t Write(const char* text, uint32_t length, int32_t level) override;
};

class LinuxDebugLogWriter : public ILogWriter {
 public:
  explicit LinuxDebugLogWriter(const LoggerConfig& config) : config_(config) {}
  uint32_t Write(const char*, uint32_t, int32_t) override { return 0; }

 private:
  LoggerConfig config_;
};

// The first factory constructed in the process becomes the global one.
class LogWriterFactory {
 public:
  LogWriterFactory();
  virtual ~LogWriterFactory();
  LogWriterFactory(const LogWriterFactory&) = delete;
  LogWriterFactory& operator=(const LogWriterFactory&) = delete;

  virtual ILogWriter* CreateFileWriter(const LoggerConfig& config) { return nullptr; }
  virtual ILogWriter* CreateConsoleWriter(const LoggerConfig& config) { return nullptr; }
  virtual ILogWriter* CreateDebugWriter(const LoggerConfig& config) { return nullptr; }

  static LogWriterFactory* Instance();
  // A new writer of the given type bit from the global factory (the caller
  // owns it); null for other values or when there is no factory.
  static ILogWriter* CreateWriter(int32_t typeBit, const LoggerConfig& config);
  // Forgets the global factory (UninitLogPlatform).
  static void ClearInstance();
};

class LinuxLogWriterFactory : public LogWriterFactory {
 public:
  ILogWriter* CreateFileWriter(const LoggerConfig& config) override;
  ILogWriter* CreateConsoleWriter(const LoggerConfig& config) override;
  ILogWriter* CreateDebugWriter(const LoggerConfig& config) override;
};

// Installs the hook table and creates the platform writer factory when none exists.
void InitLogPlatform();
// Deletes the platform factory, clears the global factory and removes the hooks.
void UninitLogPlatform();

}  // namespace Korvana

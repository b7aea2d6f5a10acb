#pragma once
// The simple logging service: named logs that write time-stamped text lines
// straight to a dated log file (and optionally the console) on the caller's
// thread, and the allocator that hands them out and removes old log folders.
#include <atomic>
#include <cstdarg>
#include <cstdint>
#include <cstdio>
#include <ctime>
#include <map>
#include <string>

#include "framework/componentids.h"
#include "framework/frameunknown.h"
#include "framework/wlock.h"
#include "framework/wthread.h"
#include "framework/wtypes.h"

inline constexpr GUID IID_IWLog = {0xfec49c31, 0x9223, 0x4c0d, {0xad, 0xc5, 0x7d, 0x9f, 0xb0, 0x7f, 0x11, 0x07}};

// Flag bits of a log.
enum : int32_t { WLOG_FLAG_FILE = 2, WLOG_FLAG_CONSOLE = 4 };

// A named log. A statement is written when its level is at most the log's level.
// Results: 0 written, E_FAIL when the level is above the log's level, E_POINTER
// for a null format.
struct IWLog : public IUnknown {
  virtual HRESULT SetLevel(int32_t level) = 0;
  // Bit 1 (2) opens the file now or closes it; bit 2 (4) turns the console on or off.
  virtual HRESULT SetFlags(int32_t flags) = 0;
  virtual int32_t GetLevel() = 0;
  // The flags given at creation.
  virtual int32_t GetFlags() = 0;
  virtual const wchar_t* GetName() = 0;
  virtual HRESULT LevelPrintW(int32_t level, const wchar_t* format, ...) = 0;
  __attribute__((format(printf, 3, 4))) virtual HRESULT LevelPrint(int32_t level, const char* format,
                                                                   ...) = 0;
  virtual HRESULT LevelVPrintW(int32_t level, const wchar_t* format, va_list args) = 0;
  virtual HRESULT LevelVPrint(int32_t level, const char* format, va_list args) = 0;
  virtual HRESULT PrintW(const wchar_t* format, ...) = 0;
  __attribute__((format(printf, 2, 3))) virtual HRESULT Print(const char* format, ...) = 0;
  virtual HRESULT VPrintW(const wchar_t* format, va_list args) = 0;
  virtual HRESULT VPrint(const char* format, va_list args) = 0;
};

struct IWLogAllocator : public IUnknown {
  virtual HRESULT CreateLog(const wchar_t* name, int32_t level, int32_t flags, IWLog** out) = 0;
  // Answers the existing log of that name (level and flags unchanged) or a new
  // one, with one more reference either way.
  virtual HRESULT CreateLogEx(const wchar_t* name, int32_t level, int32_t flags, int32_t clientFlag,
                              IWLog** out) = 0;
  // 1 to 90 days; other values are ignored.
  virtual HRESULT SetLogSaveDays(int32_t days) = 0;
};

// Source of the current time in seconds; the real clock unless a test sets another.
using WLogClock = time_t (*)();

class WLogger : public IWLog, public FRAMEWORKSDK::CFrameUnknown {
 public:
  static constexpr int32_t kFileSizeLimit = 10485760;

  WLogger(IComponentFactory* factory, const wchar_t* name, int32_t level, int32_t flags, int32_t clientFlag,
          const std::wstring& root, WLogClock clock);
  ~WLogger() override;

  FRAMEWORK_DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override;
  // The allocator owns its logs: the last release leaves the object alive.
  uint32_t NonDelegatingRelease() override;

  HRESULT SetLevel(int32_t level) override;
  HRESULT SetFlags(int32_t flags) override;
  int32_t GetLevel() override;
  int32_t GetFlags() override;
  const wchar_t* GetName() override;
  HRESULT LevelPrintW(int32_t level, const wchar_t* format, ...) override;
  __attribute__((format(printf, 3, 4))) HRESULT LevelPrint(int32_t level, const char* format, ...) override;
  HRESULT LevelVPrintW(int32_t level, const wchar_t* format, va_list args) override;
  HRESULT LevelVPrint(int32_t level, const char* format, va_list args) override;
  HRESULT PrintW(const wchar_t* format, ...) override;
  __attribute__((format(printf, 2, 3))) HRESULT Print(const char* format, ...) override;
  HRESULT VPrintW(const wchar_t* format, va_list args) override;
  HRESULT VPrint(const char* format, va_list args) override;

 private:
  void WriteStamp();
  void Output(const char* text, size_t length);
  bool OpenFile();
  void CloseFile();
  HRESULT WriteNarrow(const char* format, va_list args);
  HRESULT WriteWide(const wchar_t* format, va_list args);

  std::wstring name_;
  std::string prefix_;
  std::string asciiName_;
  std::atomic<int32_t> level_{0};
  int32_t flags_;
  int32_t clientFlag_;
  bool console_ = false;
  bool fileOutput_ = false;
  std::wstring root_;
  WLogClock clock_;
  FILE* file_ = nullptr;
  int32_t bytesWritten_ = 0;
  time_t lastStamp_ = 0;
  WBASELIB::WLock writeLock_;
};

class WLogAllocator : public IWLogAllocator, public FRAMEWORKSDK::CFrameUnknown, public WBASELIB::WThread {
 public:
  WLogAllocator(IUnknown* outer, IComponentFactory* factory);
  ~WLogAllocator() override;

  FRAMEWORK_DECLARE_IUNKNOWN
  HRESULT NonDelegatingQueryInterface(REFIID iid, void** out) override;

  HRESULT CreateLog(const wchar_t* name, int32_t level, int32_t flags, IWLog** out) override;
  HRESULT CreateLogEx(const wchar_t* name, int32_t level, int32_t flags, int32_t clientFlag,
                      IWLog** out) override;
  HRESULT SetLogSaveDays(int32_t days) override;

  // runServer != 0 on a server: keeps 30 days there, 7 on a client; starts the
  // clean-up thread.
  void Init(int32_t runServer);
  // The folder that holds "log/"; null is ignored.
  void SetLogRoot(const wchar_t* root);

  int32_t GetLogSaveDays() const { return logSaveDays_.load(); }
  // Removes the dated log folders that are at least LogSaveDays old at now.
  void CheckLogSaveDays(time_t now);
  // Clock for the logs created afterwards (tests move it across midnight).
  void SetClock(WLogClock clock);

  uint32_t ThreadProcEx() override;

 private:
  std::map<std::wstring, WLogger*> loggers_;
  WBASELIB::WLock mapLock_;
  int32_t runMode_ = 0;
  std::atomic<int32_t> logSaveDays_{30};
  std::atomic<bool> stop_{false};
  std::wstring root_;
  WLogClock clock_;
};

// This stack's log folder for a root (empty: the documents folder), ending with
// "/"; "" when it cannot be formed within 255 bytes.
std::string WLogFolder(const std::wstring& root);

// Module helpers. Each module keeps its own global log and passes its slot.
HRESULT CreateModuleLog(IComponentFactory* factory, const wchar_t* name, int32_t level, int32_t flags,
                        IWLog** out);
HRESULT ReleaseModuleLog(IWLog* log);
HRESULT InitModuleLog(IWLog** moduleLog, IComponentFactory* factory, const wchar_t* name, int32_t level,
                      int32_t flags);
HRESULT UninitModuleLog(IWLog** moduleLog);

#pragma once
// The process-wide log manager, its loggers (one thread and bounded queue
// each) and the record objects that log statements fill.
#include <atomic>
#include <ctime>
#include <map>
#include <memory>
#include <ostream>
#include <set>
#include <streambuf>
#include <string>
#include <utility>
#include <vector>

#include "framework/logintf.h"
#include "framework/welementallocator.h"
#include "framework/wlock.h"
#include "framework/wmsgqueue.h"
#include "framework/wthread.h"

namespace Korvana {

// Bytes of one record buffer, and the characters a record may hold before its
// closing CR LF.
inline constexpr uint32_t kLogRecordBytes = 4096;
inline constexpr uint32_t kLogRecordMaxChars = 4093;
inline constexpr uint32_t kMaxLoggers = 1024;
inline constexpr uint32_t kLoggerQueueCapacity = 10000;
// How long a level 4 or 5 statement waits for its record to be written, so that
// a stuck writer cannot hang the caller.
inline constexpr uint32_t kSyncRecordWaitMs = 3000;

// Output buffer over fixed storage; what does not fit is dropped.
class LogStreamBuf : public std::streambuf {
 public:
  void Reset(char* buffer, size_t capacity) { setp(buffer, buffer + capacity); }
  size_t Size() const { return static_cast<size_t>(pptr() - pbase()); }
  size_t Room() const { return static_cast<size_t>(epptr() - pptr()); }
  char* Cursor() const { return pptr(); }
  void Advance(size_t n) { pbump(static_cast<int>(n)); }

 protected:
  int_type overflow(int_type) override { return traits_type::eof(); }
  std::streamsize xsputn(const char* s, std::streamsize n) override;
};

namespace detail {
struct LogStreamBufHolder {
  LogStreamBuf buf;
};
}  // namespace detail

class LogStream : private detail::LogStreamBufHolder, public std::ostream {
 public:
  LogStream() : std::ostream(&buf) {}
  LogStreamBuf& Buffer() { return buf; }
};

// One record being filled. Destroying it submits the record.
class LogMessage : public ILogMessage {
 public:
  // Writes the header (prefix, local time, level letter, thread, file, line).
  LogMessage(ILogMgr* owner, uint64_t id, int32_t level, const char* prefix, const char* file, int32_t line);
  ~LogMessage() override;

  void Printf(const char* format, va_list args) override;
  void PrintfW(const wchar_t* format, va_list args) override;
  void PrintObject(IPrintableObject* object) override;
  std::ostream& GetStream() override { return stream_; }

  int32_t HeaderLength() const { return headerLength_; }

  // Records are reused per thread so that a steady stream of statements
  // allocates nothing.
  static void* operator new(size_t size);
  static void operator delete(void* p);

 private:
  void Append(const char* text, size_t length);

  ILogMgr* owner_;
  uint64_t id_;
  int32_t level_;
  char buffer_[kLogRecordBytes];
  LogStream stream_;
  int32_t headerLength_ = 0;
};

// Completion signal shared by a level 4/5 caller and the logger thread; the
// last of the two to let go deletes it, so a caller that gave up waiting
// leaves nothing dangling.
struct LogRecordSignal {
  WBASELIB::WSemaphore done{0, 1};
  uint32_t waitMs = kSyncRecordWaitMs;  // how long the caller waits for it
  std::atomic<int> refs{2};
  void Release() {
    if (refs.fetch_sub(1) == 1) delete this;
  }
};

class Logger : public ILogger, public WBASELIB::WThread {
 public:
  struct LogMessageInfo {
    char text[kLogRecordBytes];
    uint32_t length;
    int32_t level;
    LogRecordSignal* done;
    LogMessageInfo* next;
  };

  Logger();
  ~Logger() override;

  void Init(ILogMgr* owner, uint64_t id, const LoggerConfig& config) override;
  void Uninit() override;
  int AddWriter(ILogWriter* writer) override;
  int RemoveWriter(ILogWriter* writer) override;
  void Write(const char* text, uint32_t length, int32_t level) override;
  void SetId(uint64_t id) override { id_ = id; }
  void SetConfig(const LoggerConfig& config) override;
  uint64_t GetId() override { return id_; }
  std::string GetName() override;

  uint32_t ThreadProcEx() override;

  // Queues a record without waiting. For levels 4 and 5 answers the signal the
  // caller waits on (WaitWritten); null otherwise.
  LogRecordSignal* Enqueue(const char* text, uint32_t length, int32_t level);
  static void WaitWritten(LogRecordSignal* signal);
  // How long a level 4 or 5 statement waits for its record (kSyncRecordWaitMs
  // unless set).
  void SetSyncWaitMs(uint32_t ms) { syncWaitMs_ = ms; }

  // Whether the queue storage exists (it does only between Init and Uninit).
  bool HasQueue();
  ILogWriter* BuiltInWriter(int index);

 private:
  void WriteRecord(LogMessageInfo* record);
  void ReleaseRecord(LogMessageInfo* record);
  void DrainQueue();

  ILogMgr* owner_ = nullptr;
  uint64_t id_ = 0;
  LoggerConfig config_{};
  std::atomic<bool> running_{false};
  std::atomic<uint32_t> syncWaitMs_{kSyncRecordWaitMs};
  ILogWriter* builtIn_[3] = {nullptr, nullptr, nullptr};
  std::vector<ILogWriter*> attached_;
  std::unique_ptr<WBASELIB::WMsgQueue<LogMessageInfo>> queue_;
  WBASELIB::WElementAllocator<LogMessageInfo> records_{100};
  WBASELIB::WLock writerLock_;
  char name_[64] = {0};
  WBASELIB::WLock nameLock_;
  // Guards the queue's existence against callers racing Uninit.
  WBASELIB::WLock queueLock_;
};

class LogMgr : public ILogMgr, public WBASELIB::WThread {
 public:
  LogMgr();
  ~LogMgr() override;

  static LogMgr* Instance();
  static void ReleaseInstance();

  uint64_t RegisterLogger(const LoggerConfig& config, int32_t level) override;
  void UnregisterLogger(uint64_t id) override;
  int AddWriter(uint64_t id, ILogWriter* writer) override;
  int RemoveWriter(uint64_t id, ILogWriter* writer) override;
  int AddWriterByName(const char* name, ILogWriter* writer) override;
  int RemoveWriterByName(const char* name, ILogWriter* writer) override;
  void WriteRecord(uint64_t id, const char* text, uint32_t length, int32_t level) override;
  void SetLogLevel(uint64_t id, int32_t level) override;
  int32_t GetLogLevel(uint64_t id) override;
  void SetKeepDays(int32_t days) override { keepDays_ = days; }
  ILogMessage* NewMessage(uint64_t id, int32_t level, const char* file, int32_t line) override;
  void SetPrefix(const char* prefix) override;
  void SetAllLevels(int32_t level) override;
  ILogger* AllocLogger(const LoggerConfig& config) override;
  void FreeLogger(ILogger* logger) override;

  // Clean-up thread: scans the module directory's "log" folder hourly.
  uint32_t ThreadProcEx() override;

  // Removes the dated folders under logDir (ending with "/") that are at least
  // keep-days old at the given time.
  void CleanOldLogFolders(const std::string& logDir, time_t now);

  int32_t GetKeepDays() const { return keepDays_; }
  size_t LoggerCount();
  Logger* FindLogger(uint64_t id);

 private:
  std::map<std::string, Logger*> byName_;
  std::map<uint64_t, Logger*> byId_;
  std::map<uint64_t, int32_t> levels_;
  std::set<std::pair<std::string, ILogWriter*>> writersByName_;
  WBASELIB::WElementAllocator<Logger> pool_{kMaxLoggers};
  std::atomic<int32_t> keepDays_{30};
  std::atomic<bool> stop_{false};
  char prefix_[512] = {0};
  std::atomic<bool> hasPrefix_{false};
  unsigned randSeed_;
  WBASELIB::WLock lock_;
};

}  // namespace Korvana

#pragma once
// The process-wide log manager, its loggers (one thread and bounded queue
// each) and the record objects that log statements fill.
#include <atomic>
#include <condition_variable>
#include <ctime>
#include <map>
#include <memory>
#include <mutex>
#include <ostream>
#include <set>
#include <streambuf>
#include <string>
#include <utility>
#include <vector>

#include "framework/logintf.h"
#include "framework/welementallocator.h"
#include "framework/wlock.h"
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
  // The stream is built on first use: most statements never ask for it, and
  // building one costs more than the rest of the record.
  std::ostream& GetStream() override;

  int32_t HeaderLength() const { return headerLength_; }

  // Records are reused per thread so that a steady stream of statements
  // allocates nothing.
  static void* operator new(size_t size);
  static void operator delete(void* p);

 private:
  void Append(const char* text, size_t length);
  // End of the text so far, room left before the cap, and moving the end on;
  // once the stream exists its buffer keeps the end.
  char* Cursor();
  size_t Room() const;
  size_t Size() const;
  void Advance(size_t n);

  ILogMgr* owner_;
  uint64_t id_;
  int32_t level_;
  uint32_t size_ = 0;
  int32_t headerLength_ = 0;
  LogStream* stream_ = nullptr;
  alignas(LogStream) unsigned char streamStorage_[sizeof(LogStream)];
  char buffer_[kLogRecordBytes];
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

  void SignalStop() override;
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
  // Records the thread takes from the queue at a time.
  static constexpr uint32_t kBatch = 128;
  static constexpr uint32_t kRecordsPerBlock = 100;
  // How long the thread waits for more records after writing a batch before
  // it goes to sleep until woken.
  static constexpr uint32_t kLingerMs = 2;

  // Moves up to max queued records, oldest first, into batch. The caller
  // holds queueMutex_.
  uint32_t TakeLocked(LogMessageInfo** batch, uint32_t max);
  // Hands the records to the writers, then releases them.
  void WriteBatch(LogMessageInfo** batch, uint32_t n);
  // Writes everything still queued on the calling thread.
  void DrainQueue();
  // A record from the pool, which grows by a block when empty; null when
  // memory runs out. The caller holds queueMutex_.
  LogMessageInfo* AllocRecordLocked();

  ILogMgr* owner_ = nullptr;
  uint64_t id_ = 0;
  LoggerConfig config_{};
  std::atomic<bool> running_{false};
  std::atomic<uint32_t> syncWaitMs_{kSyncRecordWaitMs};
  ILogWriter* builtIn_[3] = {nullptr, nullptr, nullptr};
  std::vector<ILogWriter*> attached_;
  WBASELIB::WLock writerLock_;
  char name_[64] = {0};
  WBASELIB::WLock nameLock_;

  // The queue: a ring of record pointers, bounded at kLoggerQueueCapacity,
  // and the pool of records. One short lock guards both; statements hold it
  // only to copy their record in, the thread only to take a batch out or
  // give records back, never while a writer runs. The thread is woken only
  // when it sleeps on an empty queue.
  std::mutex queueMutex_;
  std::condition_variable queueReady_;
  std::vector<LogMessageInfo*> ring_;  // empty outside Init..Uninit
  uint32_t ringHead_ = 0;
  uint32_t queued_ = 0;
  // What the thread is doing, so that statements wake it only when needed.
  enum class ThreadWait { kBusy, kLinger, kIdle };
  ThreadWait threadWait_ = ThreadWait::kBusy;
  LogMessageInfo* freeRecords_ = nullptr;
  // Records of the newest block that were never handed out.
  LogMessageInfo* nextUnused_ = nullptr;
  uint32_t unusedInBlock_ = 0;
  std::vector<std::unique_ptr<LogMessageInfo[]>> recordBlocks_;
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
  // One per registered logger. The low bits of a logger's id name its slot,
  // so a statement reaches the level and the logger without the lock or a
  // look-up; the id stored in the slot tells whether the handle is current.
  struct alignas(64) LoggerSlot {
    std::atomic<uint64_t> id{0};
    std::atomic<int32_t> level{5};
    std::atomic<Logger*> logger{nullptr};
    // Statements handing a record to the logger right now; unregistration
    // waits for them before the logger goes back to the pool.
    std::atomic<uint32_t> users{0};
  };
  static constexpr uint64_t kSlotMask = kMaxLoggers - 1;
  static_assert((kMaxLoggers & kSlotMask) == 0, "the slot count is a power of two");

  LoggerSlot* SlotOf(uint64_t id) { return &slots_[id & kSlotMask]; }
  // Empties the slot of a logger being removed and waits until no statement
  // is still handing it a record. The caller holds lock_.
  void RetireSlot(uint64_t id);

  std::map<std::string, Logger*> byName_;
  std::map<uint64_t, Logger*> byId_;
  LoggerSlot slots_[kMaxLoggers];
  std::set<std::pair<std::string, ILogWriter*>> writersByName_;
  WBASELIB::WElementAllocator<Logger> pool_{kMaxLoggers};
  std::atomic<int32_t> keepDays_{30};
  std::atomic<bool> stop_{false};
  char prefix_[512] = {0};
  std::atomic<bool> hasPrefix_{false};
  // Guards prefix_ alone, so that statements never wait on lock_.
  WBASELIB::WLock prefixLock_;
  unsigned randSeed_;
  WBASELIB::WLock lock_;
};

}  // namespace Korvana

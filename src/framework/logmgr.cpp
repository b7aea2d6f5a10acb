#include "framework/logmgr.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

#include <sched.h>

#include "framework/logfs.h"
#include "framework/logwriters.h"
#include "framework/textutil.h"
#include "framework/wtime.h"

namespace Korvana {

// ---- stream ----

std::streamsize LogStreamBuf::xsputn(const char* s, std::streamsize n) {
  if (n <= 0) return 0;
  const size_t take = std::min(static_cast<size_t>(n), Room());
  memcpy(pptr(), s, take);
  pbump(static_cast<int>(take));
  // What did not fit is dropped on purpose; the stream stays usable.
  return n;
}

// ---- records ----

namespace {

char LevelLetter(int32_t level) {
  static const char kLetters[] = {'I', 'T', 'W', 'E', 'F'};
  return (level >= 1 && level <= 5) ? kLetters[level - 1] : '?';
}

// A few spare record objects per thread.
struct MessageCache {
  static constexpr int kMax = 4;
  void* slots[kMax] = {};
  int count = 0;
  ~MessageCache() {
    for (int i = 0; i < count; ++i) ::operator delete(slots[i]);
    count = 0;
  }
};
thread_local MessageCache t_messageCache;

}  // namespace

void* LogMessage::operator new(size_t size) {
  MessageCache& c = t_messageCache;
  if (size == sizeof(LogMessage) && c.count > 0) return c.slots[--c.count];
  return ::operator new(size);
}

void LogMessage::operator delete(void* p) {
  if (!p) return;
  MessageCache& c = t_messageCache;
  if (c.count < MessageCache::kMax) {
    c.slots[c.count++] = p;
    return;
  }
  ::operator delete(p);
}

namespace {

// The date and time of one second as the header shows it, kept per thread:
// local time is worked out once a second rather than once a statement.
struct SecondText {
  struct tm* (*localTime)(const time_t*, struct tm*) = nullptr;
  time_t second = 0;
  uint32_t length = 0;
  char text[64] = {0};
};
thread_local SecondText t_second;

const SecondText& LocalSecondText(const LogPlatformHooks* h, time_t seconds) {
  SecondText& c = t_second;
  if (c.localTime == h->LocalTime && c.second == seconds && c.length != 0) return c;
  struct tm local;
  memset(&local, 0, sizeof(local));
  h->LocalTime(&seconds, &local);
  int n = snprintf(c.text, sizeof(c.text), "%d-%02d-%02d %02d:%02d:%02d", local.tm_year + 1900, local.tm_mon + 1,
                   local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
  if (n < 0) n = 0;
  c.length = static_cast<uint32_t>(std::min<size_t>(static_cast<size_t>(n), sizeof(c.text) - 1));
  c.localTime = h->LocalTime;
  c.second = seconds;
  return c;
}

// Appends to a fixed area, dropping what does not fit.
struct HeaderOut {
  char* p;
  char* end;
  void Put(char ch) {
    if (p < end) *p++ = ch;
  }
  void Put(const char* text, size_t n) {
    n = std::min(n, static_cast<size_t>(end - p));
    memcpy(p, text, n);
    p += n;
  }
  void Put(const char* text) { Put(text, strlen(text)); }
  void Decimal(uint64_t v, int minDigits) {
    char digits[24];
    int n = 0;
    do {
      digits[n++] = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v != 0);
    while (n < minDigits) digits[n++] = '0';
    while (n > 0) Put(digits[--n]);
  }
  void Signed(int64_t v) {
    if (v < 0) {
      Put('-');
      Decimal(static_cast<uint64_t>(0) - static_cast<uint64_t>(v), 1);
    } else {
      Decimal(static_cast<uint64_t>(v), 1);
    }
  }
  void Hex(uint64_t v) {
    static const char kHex[] = "0123456789abcdef";
    char digits[16];
    int n = 0;
    do {
      digits[n++] = kHex[v & 15];
      v >>= 4;
    } while (v != 0);
    while (n > 0) Put(digits[--n]);
  }
};

}  // namespace

LogMessage::LogMessage(ILogMgr* owner, uint64_t id, int32_t level, const char* prefix, const char* file,
                       int32_t line)
    : owner_(owner), id_(id), level_(level) {
  buffer_[0] = '\0';
  const LogPlatformHooks* h = GetLogPlatformHooks();
  const double now = h->CurrentTime();
  const time_t seconds = static_cast<time_t>(std::floor(now));
  long micros = static_cast<long>((now - static_cast<double>(seconds)) * 1000000.0);
  if (micros < 0) micros = 0;
  if (micros > 999999) micros = 999999;
  const SecondText& date = LocalSecondText(h, seconds);
  // " YYYY-MM-DD HH:MM:SS.uuuuuu L 0xTHREAD file line] ", after the prefix.
  HeaderOut out{buffer_, buffer_ + kLogRecordMaxChars};
  if (prefix) out.Put(prefix);
  out.Put(' ');
  out.Put(date.text, date.length);
  out.Put('.');
  out.Decimal(static_cast<uint64_t>(micros), 6);
  out.Put(' ');
  out.Put(LevelLetter(level));
  out.Put(" 0x", 3);
  out.Hex(static_cast<uint64_t>(static_cast<unsigned long>(h->ThreadId())));
  out.Put(' ');
  out.Put(h->BaseName(file ? file : ""));
  out.Put(' ');
  out.Signed(line);
  out.Put("] ", 2);
  size_ = static_cast<uint32_t>(out.p - buffer_);
  buffer_[size_] = '\0';
  headerLength_ = static_cast<int32_t>(size_);
}

LogMessage::~LogMessage() {
  uint32_t n = static_cast<uint32_t>(Size());
  buffer_[n] = '\0';
  if (n >= 1 && n <= kLogRecordMaxChars) {
    if (buffer_[n - 1] == '\n') --n;
    buffer_[n] = '\r';
    buffer_[n + 1] = '\n';
    buffer_[n + 2] = '\0';
    n += 2;
  }
  if (owner_) owner_->WriteRecord(id_, buffer_, n, level_);
  if (stream_) stream_->~LogStream();
}

std::ostream& LogMessage::GetStream() {
  if (!stream_) {
    stream_ = new (streamStorage_) LogStream();
    stream_->Buffer().Reset(buffer_, kLogRecordMaxChars);
    stream_->Buffer().Advance(size_);
  }
  return *stream_;
}

char* LogMessage::Cursor() { return stream_ ? stream_->Buffer().Cursor() : buffer_ + size_; }

size_t LogMessage::Room() const { return stream_ ? stream_->Buffer().Room() : kLogRecordMaxChars - size_; }

size_t LogMessage::Size() const { return stream_ ? stream_->Buffer().Size() : size_; }

void LogMessage::Advance(size_t n) {
  if (stream_) {
    stream_->Buffer().Advance(n);
  } else {
    size_ += static_cast<uint32_t>(n);
  }
}

void LogMessage::Append(const char* text, size_t length) {
  if (!text || !length) return;
  const size_t take = std::min(length, Room());
  memcpy(Cursor(), text, take);
  Advance(take);
}

void LogMessage::Printf(const char* format, va_list args) {
  if (!format) return;
  const size_t room = Room();
  if (room == 0) return;
  // Formats straight into the record; the terminating NUL may land on the
  // first byte past the cap, which the buffer still owns.
  char* cursor = Cursor();
  int n = GetLogPlatformHooks()->NarrowFormat(cursor, room + 1, format, args);
  if (n <= 0) {
    *cursor = '\0';
    return;
  }
  Advance(std::min(static_cast<size_t>(n), room));
}

void LogMessage::PrintfW(const wchar_t* format, va_list args) {
  if (!format) return;
  const size_t room = Room();
  if (room == 0) return;
  wchar_t wide[kLogRecordBytes];
  const size_t limit = std::min(room + 1, static_cast<size_t>(kLogRecordBytes));
  wide[0] = L'\0';
  int n = GetLogPlatformHooks()->WideFormat(wide, limit, format, args);
  // vswprintf answers -1 when the text was cut; keep what it wrote.
  wide[limit - 1] = L'\0';
  if (n < 0) n = static_cast<int>(wcslen(wide));
  if (n == 0) return;
  char utf8[kLogRecordBytes];
  int bytes = WBASELIB::WideToUtf8(wide, utf8, static_cast<int>(sizeof(utf8) - 1));
  if (bytes <= 0) return;
  utf8[std::min<size_t>(static_cast<size_t>(bytes), sizeof(utf8) - 1)] = '\0';
  Append(utf8, strlen(utf8));
}

void LogMessage::PrintObject(IPrintableObject* object) {
  if (!object) return;
  const char* text = object->ToString();
  if (text) Append(text, strlen(text));
}

// ---- logger ----

Logger::Logger() = default;

Logger::~Logger() {
  if (running_ || HasQueue()) Uninit();
  for (ILogWriter*& w : builtIn_) {
    delete w;
    w = nullptr;
  }
}

void Logger::Init(ILogMgr* owner, uint64_t id, const LoggerConfig& config) {
  {
    WBASELIB::WAutoLock w(&writerLock_);
    for (ILogWriter*& slot : builtIn_) {
      delete slot;
      slot = nullptr;
    }
  }
  owner_ = owner;
  id_ = id;
  SetConfig(config);
  {
    std::lock_guard<std::mutex> q(queueMutex_);
    // The ring exists only while the logger is registered: a pool of idle
    // loggers costs no queue storage.
    if (ring_.empty()) ring_.assign(kLoggerQueueCapacity, nullptr);
    ringHead_ = 0;
    queued_ = 0;
    running_ = true;
  }
  if (!StartThread()) {
    // Without its thread nothing would ever be written: refuse records.
    std::lock_guard<std::mutex> q(queueMutex_);
    running_ = false;
  }
}

void Logger::SignalStop() {
  WThread::SignalStop();
  {
    // Taken so that a thread between its check and its wait is already
    // waiting when the notification comes.
    std::lock_guard<std::mutex> q(queueMutex_);
  }
  queueReady_.notify_all();
}

void Logger::Uninit() {
  {
    std::lock_guard<std::mutex> q(queueMutex_);
    running_ = false;
  }
  // Wakes the thread from its wait so that it sees the stop at once.
  queueReady_.notify_all();
  StopThread();
  {
    WBASELIB::WAutoLock w(&writerLock_);
    DrainQueue();
    for (ILogWriter*& slot : builtIn_) {
      delete slot;
      slot = nullptr;
    }
    memset(&config_, 0, sizeof(config_));
  }
  {
    WBASELIB::WAutoLock n(&nameLock_);
    name_[0] = '\0';
  }
  std::lock_guard<std::mutex> q(queueMutex_);
  std::vector<LogMessageInfo*>().swap(ring_);
  ringHead_ = 0;
  queued_ = 0;
  freeRecords_ = nullptr;
  nextUnused_ = nullptr;
  unusedInBlock_ = 0;
  recordBlocks_.clear();
  recordBlocks_.shrink_to_fit();
}

void Logger::SetConfig(const LoggerConfig& config) {
  WBASELIB::WAutoLock w(&writerLock_);
  config_ = config;
  config_.logDirectory[sizeof(config_.logDirectory) - 1] = '\0';
  config_.name[sizeof(config_.name) - 1] = '\0';
  {
    WBASELIB::WAutoLock n(&nameLock_);
    memcpy(name_, config_.name, sizeof(name_));
  }
  static const int32_t kBits[3] = {LOG_WRITER_FILE, LOG_WRITER_CONSOLE, LOG_WRITER_DEBUG};
  for (int i = 0; i < 3; ++i) {
    if ((config_.writerTypes & kBits[i]) != 0) {
      if (!builtIn_[i]) builtIn_[i] = LogWriterFactory::CreateWriter(kBits[i], config_);
    } else if (builtIn_[i]) {
      delete builtIn_[i];
      builtIn_[i] = nullptr;
    }
  }
}

std::string Logger::GetName() {
  // Not under the writer lock: a writer stuck on its disk must not block the
  // log manager's look-ups.
  WBASELIB::WAutoLock n(&nameLock_);
  return std::string(name_);
}

int Logger::AddWriter(ILogWriter* writer) {
  if (!writer) return 0;
  WBASELIB::WAutoLock w(&writerLock_);
  if (std::find(attached_.begin(), attached_.end(), writer) != attached_.end()) return 0;
  attached_.push_back(writer);
  return 1;
}

int Logger::RemoveWriter(ILogWriter* writer) {
  WBASELIB::WAutoLock w(&writerLock_);
  auto it = std::find(attached_.begin(), attached_.end(), writer);
  if (it == attached_.end()) return 0;
  attached_.erase(it);
  return 1;
}

Logger::LogMessageInfo* Logger::AllocRecordLocked() {
  if (LogMessageInfo* rec = freeRecords_) {
    freeRecords_ = rec->next;
    rec->next = nullptr;
    return rec;
  }
  if (unusedInBlock_ == 0) {
    // Left uninitialised and untouched: every field is set when a record is
    // filled, and a record's pages are touched only when it is first used.
    std::unique_ptr<LogMessageInfo[]> block(new (std::nothrow) LogMessageInfo[kRecordsPerBlock]);
    if (!block) return nullptr;
    try {
      recordBlocks_.push_back(std::move(block));
    } catch (...) {
      return nullptr;
    }
    nextUnused_ = recordBlocks_.back().get();
    unusedInBlock_ = kRecordsPerBlock;
  }
  --unusedInBlock_;
  LogMessageInfo* rec = nextUnused_++;
  rec->next = nullptr;
  return rec;
}

LogRecordSignal* Logger::Enqueue(const char* text, uint32_t length, int32_t level) {
  if (!text) return nullptr;
  LogRecordSignal* signal = nullptr;
  if (level == 4 || level == 5) {
    signal = new (std::nothrow) LogRecordSignal();
    if (signal) signal->waitMs = syncWaitMs_.load();
  }
  const uint32_t len = std::min(length, kLogRecordBytes - 1);
  bool queued = false;
  bool wake = false;
  {
    std::lock_guard<std::mutex> q(queueMutex_);
    // A stopped logger or a full queue drops the record.
    LogMessageInfo* rec =
        (running_ && !ring_.empty() && queued_ < kLoggerQueueCapacity) ? AllocRecordLocked() : nullptr;
    if (rec) {
      memcpy(rec->text, text, len);
      rec->text[len] = '\0';
      rec->length = len;
      rec->level = level;
      rec->done = signal;
      uint32_t tail = ringHead_ + queued_;
      if (tail >= kLoggerQueueCapacity) tail -= kLoggerQueueCapacity;
      ring_[tail] = rec;
      ++queued_;
      queued = true;
      // A thread asleep on an empty queue is woken. One that has just written
      // a batch and lingers is left to collect this record when its short
      // wait ends, unless the caller waits for the record or a whole batch
      // has built up: a flood costs one wake-up per batch, not per record.
      if (threadWait_ == ThreadWait::kIdle ||
          (threadWait_ == ThreadWait::kLinger && (signal != nullptr || queued_ >= kBatch))) {
        wake = true;
        threadWait_ = ThreadWait::kBusy;
      }
    }
  }
  if (wake) queueReady_.notify_one();
  if (!queued && signal) {
    // Its caller returns at once.
    signal->done.Post(1);
    signal->Release();
  }
  return signal;
}

void Logger::WaitWritten(LogRecordSignal* signal) {
  if (!signal) return;
  signal->done.Wait(signal->waitMs);
  signal->Release();
}

void Logger::Write(const char* text, uint32_t length, int32_t level) {
  WaitWritten(Enqueue(text, length, level));
}

uint32_t Logger::TakeLocked(LogMessageInfo** batch, uint32_t max) {
  const uint32_t n = std::min(max, queued_);
  for (uint32_t i = 0; i < n; ++i) {
    batch[i] = ring_[ringHead_];
    ring_[ringHead_] = nullptr;
    if (++ringHead_ == kLoggerQueueCapacity) ringHead_ = 0;
  }
  queued_ -= n;
  return n;
}

void Logger::WriteBatch(LogMessageInfo** batch, uint32_t n) {
  {
    WBASELIB::WAutoLock w(&writerLock_);
    for (uint32_t i = 0; i < n; ++i) {
      LogMessageInfo* record = batch[i];
      for (ILogWriter* wr : builtIn_)
        if (wr) wr->Write(record->text, record->length, record->level);
      for (ILogWriter* wr : attached_) wr->Write(record->text, record->length, record->level);
      if (LogRecordSignal* signal = record->done) {
        record->done = nullptr;
        signal->done.Post(1);
        signal->Release();
      }
    }
  }
  std::lock_guard<std::mutex> q(queueMutex_);
  for (uint32_t i = 0; i < n; ++i) {
    batch[i]->next = freeRecords_;
    freeRecords_ = batch[i];
  }
}

void Logger::DrainQueue() {
  LogMessageInfo* batch[kBatch];
  for (;;) {
    uint32_t n = 0;
    {
      std::lock_guard<std::mutex> q(queueMutex_);
      n = TakeLocked(batch, kBatch);
    }
    if (n == 0) return;
    WriteBatch(batch, n);
  }
}

uint32_t Logger::ThreadProcEx() {
  LogMessageInfo* batch[kBatch];
  bool justWrote = false;
  for (;;) {
    uint32_t n = 0;
    {
      std::unique_lock<std::mutex> q(queueMutex_);
      // Right after a batch the thread lingers briefly, as more records
      // usually follow; after that it sleeps until a record arrives.
      if (queued_ == 0 && running_ && !IsStopping() && justWrote) {
        threadWait_ = ThreadWait::kLinger;
        queueReady_.wait_for(q, std::chrono::milliseconds(kLingerMs));
      }
      // Idle, it sleeps until a record comes or the logger stops: both
      // notify under this lock, so no wake-up is lost.
      while (queued_ == 0 && running_ && !IsStopping()) {
        threadWait_ = ThreadWait::kIdle;
        queueReady_.wait(q);
      }
      threadWait_ = ThreadWait::kBusy;
      // After a stop, everything still queued is written before the end.
      n = TakeLocked(batch, kBatch);
    }
    if (n == 0) return 0;
    WriteBatch(batch, n);
    justWrote = true;
  }
}

bool Logger::HasQueue() {
  std::lock_guard<std::mutex> q(queueMutex_);
  return !ring_.empty();
}

ILogWriter* Logger::BuiltInWriter(int index) {
  WBASELIB::WAutoLock w(&writerLock_);
  return (index >= 0 && index < 3) ? builtIn_[index] : nullptr;
}

// ---- log manager ----

namespace {
WBASELIB::WLock g_instanceLock;
std::atomic<LogMgr*> g_instance{nullptr};
}  // namespace

LogMgr* LogMgr::Instance() {
  LogMgr* mgr = g_instance.load(std::memory_order_acquire);
  if (mgr) return mgr;
  WBASELIB::WAutoLock guard(&g_instanceLock);
  mgr = g_instance.load(std::memory_order_acquire);
  if (!mgr) {
    mgr = new LogMgr();
    g_instance.store(mgr, std::memory_order_release);
  }
  return mgr;
}

void LogMgr::ReleaseInstance() {
  WBASELIB::WAutoLock guard(&g_instanceLock);
  LogMgr* mgr = g_instance.exchange(nullptr);
  delete mgr;
}

LogMgr::LogMgr() : randSeed_(static_cast<unsigned>(time(nullptr))) { StartThread(); }

LogMgr::~LogMgr() {
  stop_ = true;
  StopThread();
  std::vector<Logger*> loggers;
  {
    WBASELIB::WAutoLock l(&lock_);
    for (auto& [id, lg] : byId_) {
      RetireSlot(id);
      loggers.push_back(lg);
    }
    byName_.clear();
    byId_.clear();
    writersByName_.clear();
  }
  for (Logger* lg : loggers) FreeLogger(lg);
}

uint64_t LogMgr::RegisterLogger(const LoggerConfig& config, int32_t level) {
  LoggerConfig cfg = config;
  cfg.name[sizeof(cfg.name) - 1] = '\0';
  cfg.logDirectory[sizeof(cfg.logDirectory) - 1] = '\0';
  WBASELIB::WAutoLock l(&lock_);
  if (byId_.size() >= kMaxLoggers) return 0;
  auto found = byName_.find(cfg.name);
  if (found != byName_.end()) return found->second->GetId();
  ILogger* lg = AllocLogger(cfg);
  if (!lg) return 0;
  Logger* logger = static_cast<Logger*>(lg);
  const uint64_t id = logger->GetId();
  byName_[cfg.name] = logger;
  byId_[id] = logger;
  LoggerSlot* slot = SlotOf(id);
  slot->logger.store(logger);
  slot->level.store(level);
  // Published last: a statement that sees the id finds logger and level set.
  slot->id.store(id);
  for (const auto& [name, writer] : writersByName_)
    if (name == cfg.name) logger->AddWriter(writer);
  return id;
}

void LogMgr::UnregisterLogger(uint64_t id) {
  Logger* logger = nullptr;
  {
    WBASELIB::WAutoLock l(&lock_);
    auto it = byId_.find(id);
    if (it == byId_.end()) return;
    logger = it->second;
    byName_.erase(logger->GetName());
    byId_.erase(it);
    RetireSlot(id);
  }
  FreeLogger(logger);
}

void LogMgr::RetireSlot(uint64_t id) {
  LoggerSlot* slot = SlotOf(id);
  if (slot->id.load() != id) return;
  slot->id.store(0);
  // A statement counts itself in before it reads the id, so one that read
  // the old id is counted here. Handing over a record never waits on the
  // writers, so this wait is short.
  while (slot->users.load() != 0) sched_yield();
  slot->logger.store(nullptr);
  slot->level.store(5);
}

int LogMgr::AddWriter(uint64_t id, ILogWriter* writer) {
  if (!writer) return 0;
  WBASELIB::WAutoLock l(&lock_);
  auto it = byId_.find(id);
  if (it == byId_.end()) return 0;
  writersByName_.insert({it->second->GetName(), writer});
  it->second->AddWriter(writer);
  return 1;
}

int LogMgr::RemoveWriter(uint64_t id, ILogWriter* writer) {
  WBASELIB::WAutoLock l(&lock_);
  auto it = byId_.find(id);
  if (it == byId_.end()) return 0;
  writersByName_.erase({it->second->GetName(), writer});
  it->second->RemoveWriter(writer);
  return 1;
}

int LogMgr::AddWriterByName(const char* name, ILogWriter* writer) {
  if (!name || !writer) return 0;
  WBASELIB::WAutoLock l(&lock_);
  writersByName_.insert({name, writer});
  auto it = byName_.find(name);
  if (it != byName_.end()) it->second->AddWriter(writer);
  return 1;
}

int LogMgr::RemoveWriterByName(const char* name, ILogWriter* writer) {
  if (!name || !writer) return 0;
  WBASELIB::WAutoLock l(&lock_);
  writersByName_.erase({name, writer});
  auto it = byName_.find(name);
  if (it != byName_.end()) it->second->RemoveWriter(writer);
  return 1;
}

void LogMgr::WriteRecord(uint64_t id, const char* text, uint32_t length, int32_t level) {
  if (id == 0) return;
  LoggerSlot* slot = SlotOf(id);
  LogRecordSignal* signal = nullptr;
  slot->users.fetch_add(1);
  if (slot->id.load() == id) {
    if (Logger* logger = slot->logger.load()) signal = logger->Enqueue(text, length, level);
  }
  slot->users.fetch_sub(1);
  // Waited for after letting go of the slot, so that unregistration does not
  // wait for the writers.
  Logger::WaitWritten(signal);
}

void LogMgr::SetLogLevel(uint64_t id, int32_t level) {
  if (id == 0) return;
  WBASELIB::WAutoLock l(&lock_);
  LoggerSlot* slot = SlotOf(id);
  if (slot->id.load() == id) slot->level.store(level);
}

int32_t LogMgr::GetLogLevel(uint64_t id) {
  // No lock: this runs for every statement, most of which are filtered out.
  if (id == 0) return 5;
  const LoggerSlot* slot = SlotOf(id);
  if (slot->id.load() != id) return 5;
  const int32_t level = slot->level.load();
  // Read again: a slot emptied and reused meanwhile must not lend this id the
  // next logger's level.
  return slot->id.load() == id ? level : 5;
}

ILogMessage* LogMgr::NewMessage(uint64_t id, int32_t level, const char* file, int32_t line) {
  if (hasPrefix_.load(std::memory_order_acquire)) {
    WBASELIB::WAutoLock p(&prefixLock_);
    return new LogMessage(this, id, level, prefix_, file, line);
  }
  return new LogMessage(this, id, level, nullptr, file, line);
}

void LogMgr::SetPrefix(const char* prefix) {
  if (!prefix) return;
  WBASELIB::WAutoLock p(&prefixLock_);
  snprintf(prefix_, sizeof(prefix_), "%s", prefix);
  hasPrefix_ = prefix_[0] != '\0';
}

void LogMgr::SetAllLevels(int32_t level) {
  WBASELIB::WAutoLock l(&lock_);
  for (auto& [id, lg] : byId_) SlotOf(id)->level.store(level);
}

ILogger* LogMgr::AllocLogger(const LoggerConfig& config) {
  WBASELIB::WAutoLock l(&lock_);
  // The id names a free slot; none is free only when the registration cap
  // was reached.
  uint64_t slotIndex = 0;
  while (slotIndex < kMaxLoggers && slots_[slotIndex].id.load() != 0) ++slotIndex;
  if (slotIndex == kMaxLoggers) return nullptr;
  Logger* storage = pool_.Alloc();
  if (!storage) return nullptr;
  // Pool storage is raw; the logger (and its thread's queue) is built only
  // for a registration.
  Logger* logger = new (storage) Logger();
  uint64_t id = 0;
  do {
    const uint64_t r = static_cast<uint64_t>(rand_r(&randSeed_) % 1000000007) + 1;
    const uint64_t drawn = (static_cast<uint64_t>(reinterpret_cast<uintptr_t>(logger)) ^ 0x12345678u) * r;
    id = (drawn & ~kSlotMask) | slotIndex;
  } while (id == 0 || byId_.count(id) != 0);
  logger->Init(this, id, config);
  return logger;
}

void LogMgr::FreeLogger(ILogger* logger) {
  if (!logger) return;
  Logger* lg = static_cast<Logger*>(logger);
  lg->Uninit();
  lg->~Logger();
  pool_.Free(lg);
}

void LogMgr::CleanOldLogFolders(const std::string& logDir, time_t now) {
  const LogPlatformHooks* h = GetLogPlatformHooks();
  std::vector<std::string> dirs;
  h->ListSubdirectories(logDir, &dirs);
  const int32_t keep = keepDays_;
  for (const std::string& name : dirs) {
    int y = 0, m = 0, d = 0;
    if (!ParseDatedFolderName(name.c_str(), &y, &m, &d)) continue;
    const int age = DaysSinceLocalDate(y, m, d, now);
    if (age > 0 && age >= keep) h->RemoveTree((logDir + name).c_str());
  }
}

uint32_t LogMgr::ThreadProcEx() {
  constexpr uint32_t kScanIntervalMs = 3600u * 1000u;
  bool first = true;
  uint32_t lastScan = 0;
  while (!stop_ && !IsStopping()) {
    const uint32_t now = WBASELIB::GetTickMs();
    if (first || now - lastScan >= kScanIntervalMs) {
      first = false;
      lastScan = now;
      CleanOldLogFolders(std::string(GetLogPlatformHooks()->GetModuleDirectory()) + "log/", time(nullptr));
    }
    // Sleeps until the next scan is due; a stop wakes it at once.
    const uint32_t since = WBASELIB::GetTickMs() - lastScan;
    if (since < kScanIntervalMs && Sleep(kScanIntervalMs - since) == 0) break;
  }
  return 0;
}

size_t LogMgr::LoggerCount() {
  WBASELIB::WAutoLock l(&lock_);
  return byId_.size();
}

Logger* LogMgr::FindLogger(uint64_t id) {
  WBASELIB::WAutoLock l(&lock_);
  auto it = byId_.find(id);
  return it == byId_.end() ? nullptr : it->second;
}

}  // namespace Korvana

Korvana::ILogMgr* GetLogManager() {
  Korvana::InitLogPlatform();
  return Korvana::LogMgr::Instance();
}

void ReleaseLogManager() {
  Korvana::LogMgr::ReleaseInstance();
  Korvana::UninitLogPlatform();
}

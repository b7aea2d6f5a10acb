#include "framework/logmgr.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <new>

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

LogMessage::LogMessage(ILogMgr* owner, uint64_t id, int32_t level, const char* prefix, const char* file,
                       int32_t line)
    : owner_(owner), id_(id), level_(level) {
  buffer_[0] = '\0';
  stream_.Buffer().Reset(buffer_, kLogRecordMaxChars);
  const LogPlatformHooks* h = GetLogPlatformHooks();
  const double now = h->CurrentTime();
  const time_t seconds = static_cast<time_t>(std::floor(now));
  long micros = static_cast<long>((now - static_cast<double>(seconds)) * 1000000.0);
  if (micros < 0) micros = 0;
  if (micros > 999999) micros = 999999;
  struct tm local;
  memset(&local, 0, sizeof(local));
  h->LocalTime(&seconds, &local);
  char header[kLogRecordBytes];
  int n = snprintf(header, sizeof(header), "%s %d-%02d-%02d %02d:%02d:%02d.%06ld %c 0x%lx %s %d] ",
                   prefix ? prefix : "", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                   local.tm_min, local.tm_sec, micros, LevelLetter(level),
                   static_cast<unsigned long>(h->ThreadId()), h->BaseName(file ? file : ""), line);
  if (n < 0) n = 0;
  Append(header, std::min<size_t>(static_cast<size_t>(n), sizeof(header) - 1));
  headerLength_ = static_cast<int32_t>(stream_.Buffer().Size());
}

LogMessage::~LogMessage() {
  LogStreamBuf& b = stream_.Buffer();
  uint32_t n = static_cast<uint32_t>(b.Size());
  buffer_[n] = '\0';
  if (n >= 1 && n <= kLogRecordMaxChars) {
    if (buffer_[n - 1] == '\n') --n;
    buffer_[n] = '\r';
    buffer_[n + 1] = '\n';
    buffer_[n + 2] = '\0';
    n += 2;
  }
  if (owner_) owner_->WriteRecord(id_, buffer_, n, level_);
}

void LogMessage::Append(const char* text, size_t length) {
  if (text && length) stream_.Buffer().sputn(text, static_cast<std::streamsize>(length));
}

void LogMessage::Printf(const char* format, va_list args) {
  if (!format) return;
  LogStreamBuf& b = stream_.Buffer();
  const size_t room = b.Room();
  if (room == 0) return;
  // Formats straight into the record; the terminating NUL may land on the
  // first byte past the cap, which the buffer still owns.
  int n = GetLogPlatformHooks()->NarrowFormat(b.Cursor(), room + 1, format, args);
  if (n <= 0) {
    *b.Cursor() = '\0';
    return;
  }
  b.Advance(std::min(static_cast<size_t>(n), room));
}

void LogMessage::PrintfW(const wchar_t* format, va_list args) {
  if (!format) return;
  const size_t room = stream_.Buffer().Room();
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
  if (running_ || queue_) Uninit();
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
    WBASELIB::WAutoLock q(&queueLock_);
    // The ring exists only while the logger is registered: a pool of idle
    // loggers costs no queue storage.
    if (!queue_) {
      queue_ = std::make_unique<WBASELIB::WMsgQueue<LogMessageInfo>>(kLoggerQueueCapacity);
      queue_->SetAllocator(&records_);
    }
    running_ = true;
  }
  if (!StartThread()) {
    // Without its thread nothing would ever be written: refuse records.
    WBASELIB::WAutoLock q(&queueLock_);
    running_ = false;
  }
}

void Logger::Uninit() {
  {
    WBASELIB::WAutoLock q(&queueLock_);
    running_ = false;
    // An empty entry wakes the thread from its wait so that it sees the stop
    // at once instead of after its wait runs out.
    if (queue_) queue_->PostMsg(nullptr);
  }
  StopThread();
  WBASELIB::WAutoLock q(&queueLock_);
  {
    WBASELIB::WAutoLock w(&writerLock_);
    if (queue_) DrainQueue();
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
  queue_.reset();
  records_.FreeAll();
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

LogRecordSignal* Logger::Enqueue(const char* text, uint32_t length, int32_t level) {
  if (!text) return nullptr;
  WBASELIB::WAutoLock q(&queueLock_);
  if (!running_ || !queue_) return nullptr;
  LogMessageInfo* rec = records_.Alloc();
  if (!rec) return nullptr;
  LogRecordSignal* signal = nullptr;
  if (level == 4 || level == 5) {
    signal = new (std::nothrow) LogRecordSignal();
    if (signal) signal->waitMs = syncWaitMs_.load();
  }
  const uint32_t len = std::min(length, kLogRecordBytes - 1);
  memcpy(rec->text, text, len);
  rec->text[len] = '\0';
  rec->length = len;
  rec->level = level;
  rec->done = signal;
  rec->next = nullptr;
  // A full queue drops the record; its signal fires at once so that a
  // waiting caller returns.
  if (!queue_->PostMsg(rec)) ReleaseRecord(rec);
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

void Logger::WriteRecord(LogMessageInfo* record) {
  {
    WBASELIB::WAutoLock w(&writerLock_);
    for (ILogWriter* wr : builtIn_)
      if (wr) wr->Write(record->text, record->length, record->level);
    for (ILogWriter* wr : attached_) wr->Write(record->text, record->length, record->level);
  }
  ReleaseRecord(record);
}

void Logger::ReleaseRecord(LogMessageInfo* record) {
  LogRecordSignal* signal = record->done;
  record->done = nullptr;
  records_.Free(record);
  if (signal) {
    signal->done.Post(1);
    signal->Release();
  }
}

void Logger::DrainQueue() {
  while (queue_->Count() > 0) {
    if (LogMessageInfo* rec = queue_->GetMsg(0)) WriteRecord(rec);
  }
}

uint32_t Logger::ThreadProcEx() {
  while (running_ && !IsStopping()) {
    if (LogMessageInfo* rec = queue_->GetMsg(100)) WriteRecord(rec);
  }
  DrainQueue();
  return 0;
}

bool Logger::HasQueue() {
  WBASELIB::WAutoLock q(&queueLock_);
  return queue_ != nullptr;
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
    for (auto& [id, lg] : byId_) loggers.push_back(lg);
    byName_.clear();
    byId_.clear();
    levels_.clear();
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
  levels_[id] = level;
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
    levels_.erase(id);
  }
  FreeLogger(logger);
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
  LogRecordSignal* signal = nullptr;
  {
    WBASELIB::WAutoLock l(&lock_);
    auto it = byId_.find(id);
    if (it == byId_.end()) return;
    signal = it->second->Enqueue(text, length, level);
  }
  // Waited for outside the lock, so other threads keep logging meanwhile.
  Logger::WaitWritten(signal);
}

void LogMgr::SetLogLevel(uint64_t id, int32_t level) {
  WBASELIB::WAutoLock l(&lock_);
  auto it = levels_.find(id);
  if (it != levels_.end()) it->second = level;
}

int32_t LogMgr::GetLogLevel(uint64_t id) {
  if (id == 0) return 5;
  WBASELIB::WAutoLock l(&lock_);
  auto it = levels_.find(id);
  return it == levels_.end() ? 5 : it->second;
}

ILogMessage* LogMgr::NewMessage(uint64_t id, int32_t level, const char* file, int32_t line) {
  char prefix[sizeof(prefix_)];
  prefix[0] = '\0';
  if (hasPrefix_.load(std::memory_order_acquire)) {
    WBASELIB::WAutoLock l(&lock_);
    memcpy(prefix, prefix_, sizeof(prefix));
  }
  return new LogMessage(this, id, level, prefix, file, line);
}

void LogMgr::SetPrefix(const char* prefix) {
  if (!prefix) return;
  WBASELIB::WAutoLock l(&lock_);
  snprintf(prefix_, sizeof(prefix_), "%s", prefix);
  hasPrefix_ = prefix_[0] != '\0';
}

void LogMgr::SetAllLevels(int32_t level) {
  WBASELIB::WAutoLock l(&lock_);
  for (auto& [id, lv] : levels_) lv = level;
}

ILogger* LogMgr::AllocLogger(const LoggerConfig& config) {
  WBASELIB::WAutoLock l(&lock_);
  Logger* storage = pool_.Alloc();
  if (!storage) return nullptr;
  // Pool storage is raw; the logger (and its thread's queue) is built only
  // for a registration.
  Logger* logger = new (storage) Logger();
  uint64_t id = 0;
  do {
    const uint64_t r = static_cast<uint64_t>(rand_r(&randSeed_) % 1000000007) + 1;
    id = (static_cast<uint64_t>(reinterpret_cast<uintptr_t>(logger)) ^ 0x12345678u) * r;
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
  bool first = true;
  uint32_t lastScan = 0;
  while (!stop_ && !IsStopping()) {
    const uint32_t now = WBASELIB::GetTickMs();
    if (first || now - lastScan >= 3600u * 1000u) {
      first = false;
      lastScan = now;
      CleanOldLogFolders(std::string(GetLogPlatformHooks()->GetModuleDirectory()) + "log/", time(nullptr));
    }
    Sleep(100);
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

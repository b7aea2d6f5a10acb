/*
 * Hands out named loggers that write to standard error and to dated files, and removes old dated
 * folders from a background thread. The allocator keeps one logger per name in a map and deletes
 * them in its destructor, not when callers release them. A print call takes the logger's write
 * lock, writes the time stamp and prefix, then formats the text and passes it to Output. The
 * folder name made from the date when a file is opened is what the clean-up later parses to find a
 * folder's age.
 */
#include "framework/wlogallocator.h"

#include <sys/stat.h>

#include <cstring>
#include <cwchar>
#include <vector>

#include "framework/logfs.h"
#include "framework/modulelog.h"
#include "framework/pathutil.h"
#include "framework/textutil.h"

namespace {

constexpr size_t kMaxPathBytes = 255;
constexpr int kTextChars = 4094;       // formatted statement, terminating zero included
constexpr int kAsciiBytes = 4096;      // room for the CR before the final LF
constexpr uint32_t kCheckIntervalMs = 3600000;

time_t RealClock() { return time(nullptr); }

// Compares calendar days, not elapsed time: 23:59 and 00:01 two minutes later differ. A failed
// conversion counts as a different day.
bool SameLocalDate(time_t a, time_t b) {
  struct tm ta {}, tb {};
  if (localtime_r(&a, &ta) == nullptr || localtime_r(&b, &tb) == nullptr) return false;
  return ta.tm_year == tb.tm_year && ta.tm_mon == tb.tm_mon && ta.tm_mday == tb.tm_mday;
}

// Replaces a final LF by CR LF; the buffer has room for one more character.
size_t EndLineWithCrLf(char* text, size_t length) {
  // "abc" plus LF, length 4, becomes length 5. At the largest accepted length, 4094, the new
  // terminator lands at index 4095, the last byte of a kAsciiBytes buffer.
  if (length >= 1 && length <= static_cast<size_t>(kTextChars) && text[length - 1] == '\n') {
    text[length - 1] = '\r';
    text[length] = '\n';
    text[length + 1] = '\0';
    return length + 1;
  }
  return length;
}

}  // namespace

std::string WLogFolder(const std::wstring& root) {
  std::string base;
  if (!root.empty()) {
    // UTF-8 needs at most four bytes per character, plus the terminating zero.
    std::vector<char> utf8(root.size() * 4 + 1, 0);
    const int bytes = WBASELIB::WideToUtf8(root.c_str(), utf8.data(), static_cast<int>(utf8.size()));
    if (bytes <= 0) return std::string();
    base.assign(utf8.data(), static_cast<size_t>(bytes));
    base += "/";
  } else {
    base = WBASELIB::GetDocumentsPath();
    // Without a documents folder a relative "log/" would land wherever the
    // process happens to run.
    if (base.empty()) return std::string();
  }
  base += "log/";
  // An empty result means there is no usable folder; OpenFile then opens nothing and the clean-up
  // does nothing.
  if (base.size() > kMaxPathBytes) return std::string();
  return base;
}

// ---------------------------------------------------------------------------
// WLogger

WLogger::WLogger(IComponentFactory* factory, const wchar_t* name, int32_t level, int32_t flags,
                 int32_t clientFlag, const std::wstring& root, WLogClock clock)
    : CFrameUnknown("WLogger", nullptr, factory),
      name_(name ? name : L""),
      flags_(flags),
      clientFlag_(clientFlag),
      root_(root),
      clock_(clock ? clock : &RealClock) {
  // The ASCII form stops before the first character that has none.
  char ascii[256] = {};
  // The array starts zeroed and its last byte is not offered to the conversion, so the text stays
  // terminated. It serves as both line prefix and file name.
  WBASELIB::WideToAscii(name_.c_str(), ascii, sizeof(ascii) - 1);
  asciiName_ = ascii;
  prefix_ = asciiName_ + "  :  ";
  SetLevel(level);
  // Must come last: with the file flag set this opens the file at once, which needs the name, root
  // and clock.
  SetFlags(flags);
}

WLogger::~WLogger() {
  WBASELIB::WAutoLock guard(&writeLock_);
  CloseFile();
}

HRESULT WLogger::NonDelegatingQueryInterface(REFIID iid, void** out) {
  if (out == nullptr) return E_POINTER;
  if (iid == IID_IWLog) return GetInterface(static_cast<IWLog*>(this), out);
  return CFrameUnknown::NonDelegatingQueryInterface(iid, out);
}

// Lowers the count but does not delete at zero, because the allocator's map still points to this
// logger and may hand it out again. Loggers must not be used once the allocator is destroyed.
uint32_t WLogger::NonDelegatingRelease() {
  lock_.Lock();
  if (ref_count_ > 0) ref_count_ = ref_count_ - 1;
  const uint32_t now = ref_count_;
  lock_.Unlock();
  return now;
}

HRESULT WLogger::SetLevel(int32_t level) {
  level_ = level;
  return S_OK;
}

HRESULT WLogger::SetFlags(int32_t flags) {
  // Keeps the file from being closed or swapped while another thread is in the middle of a line.
  WBASELIB::WAutoLock guard(&writeLock_);
  if (flags & WLOG_FLAG_FILE) {
    fileOutput_ = true;
    OpenFile();
  } else {
    CloseFile();
    fileOutput_ = false;
  }
  console_ = (flags & WLOG_FLAG_CONSOLE) != 0;
  return S_OK;
}

int32_t WLogger::GetLevel() { return level_; }
int32_t WLogger::GetFlags() { return flags_; }
const wchar_t* WLogger::GetName() { return name_.c_str(); }

HRESULT WLogger::LevelPrintW(int32_t level, const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  const HRESULT hr = LevelVPrintW(level, format, args);
  va_end(args);
  return hr;
}

HRESULT WLogger::LevelPrint(int32_t level, const char* format, ...) {
  va_list args;
  va_start(args, format);
  const HRESULT hr = LevelVPrint(level, format, args);
  va_end(args);
  return hr;
}

HRESULT WLogger::LevelVPrintW(int32_t level, const wchar_t* format, va_list args) {
  if (format == nullptr) return E_POINTER;
  // Larger numbers are filtered out: with level_ at 2, a level 2 statement is written and a level
  // 3 one returns E_FAIL before any formatting. Print, PrintW and their va_list forms skip this
  // test.
  if (level > level_) return E_FAIL;
  return WriteWide(format, args);
}

HRESULT WLogger::LevelVPrint(int32_t level, const char* format, va_list args) {
  if (format == nullptr) return E_POINTER;
  if (level > level_) return E_FAIL;
  return WriteNarrow(format, args);
}

HRESULT WLogger::PrintW(const wchar_t* format, ...) {
  va_list args;
  va_start(args, format);
  const HRESULT hr = VPrintW(format, args);
  va_end(args);
  return hr;
}

HRESULT WLogger::Print(const char* format, ...) {
  va_list args;
  va_start(args, format);
  const HRESULT hr = VPrint(format, args);
  va_end(args);
  return hr;
}

HRESULT WLogger::VPrintW(const wchar_t* format, va_list args) {
  if (format == nullptr) return E_POINTER;
  return WriteWide(format, args);
}

HRESULT WLogger::VPrint(const char* format, va_list args) {
  if (format == nullptr) return E_POINTER;
  return WriteNarrow(format, args);
}

HRESULT WLogger::WriteNarrow(const char* format, va_list args) {
  // Held from stamp to final output, so the pieces of one statement are not mixed with another
  // thread's.
  WBASELIB::WAutoLock guard(&writeLock_);
  WriteStamp();
  char text[kAsciiBytes];
  const int n = vsnprintf(text, kTextChars, format, args);
  size_t length = 0;
  // vsnprintf returns the length it wanted, not what it stored: a 5000 character statement reports
  // 5000 while 4093 are kept. An error gives an empty text.
  if (n > 0) length = static_cast<size_t>(n) < static_cast<size_t>(kTextChars) ? static_cast<size_t>(n) : kTextChars - 1;
  text[length] = '\0';
  length = EndLineWithCrLf(text, length);
  Output(text, length);
  return S_OK;
}

HRESULT WLogger::WriteWide(const wchar_t* format, va_list args) {
  WBASELIB::WAutoLock guard(&writeLock_);
  WriteStamp();
  wchar_t wide[kTextChars];
  wide[0] = L'\0';
  // vswprintf answers -1 when the text is cut; what fits is kept either way.
  vswprintf(wide, kTextChars, format, args);
  // Ensures termination even if a cut conversion left none.
  wide[kTextChars - 1] = L'\0';
  char text[kAsciiBytes] = {};
  // Leaves room for the CR; the text stops before a character without ASCII form.
  WBASELIB::WideToAscii(wide, text, kAsciiBytes - 2);
  // The bound of 4094 keeps the length within what EndLineWithCrLf accepts.
  size_t length = strnlen(text, kAsciiBytes - 2);
  text[length] = '\0';
  length = EndLineWithCrLf(text, length);
  Output(text, length);
  return S_OK;
}

// Writes a time line only when the clock's second has changed, then the prefix for each statement,
// so statements within one second share a stamp. The caller holds writeLock_.
void WLogger::WriteStamp() {
  const time_t now = clock_();
  if (now != lastStamp_) {
    // The first line of a new local day goes to a new file in that day's folder.
    if (lastStamp_ != 0 && fileOutput_ && !SameLocalDate(lastStamp_, now)) {
      // Close first, since OpenFile returns at once while a file is open. Doing this before the
      // stamp is written puts the stamp into the new day's file.
      CloseFile();
      OpenFile();
    }
    lastStamp_ = now;
    char stamp[64] = {};
    if (ctime_r(&now, stamp) != nullptr) {
      // ctime's text is 24 characters and a LF.
      stamp[24] = '\r';
      stamp[25] = '\n';
      Output(stamp, 26);
    }
  }
  Output(prefix_.data(), prefix_.size());
}

void WLogger::Output(const char* text, size_t length) {
  // Standard output belongs to the program; console copies of log lines go
  // to standard error.
  if (console_) fwrite(text, 1, length, stderr);
  if (fileOutput_ && file_ != nullptr) {
    // Tested before the write and pieces are not split, so a file can pass the limit by the last
    // piece written.
    if (bytesWritten_ >= kFileSizeLimit) {
      CloseFile();
      if (!OpenFile()) return;
    }
    const size_t written = fwrite(text, 1, length, file_);
    // Hands the text to the system at once, so it is not lost in the stdio buffer if the process
    // dies.
    fflush(file_);
    bytesWritten_ += static_cast<int32_t>(written);
  }
}

// Builds folder/YYYY-MM-DD/name-HH-MM-SS.log from the logger's clock in local time. Callers hold
// writeLock_, apart from which nothing here protects file_ and bytesWritten_.
bool WLogger::OpenFile() {
  if (file_ != nullptr) return true;
  const std::string folder = WLogFolder(root_);
  const time_t now = clock_();
  struct tm local {};
  localtime_r(&now, &local);
  char dated[32];
  snprintf(dated, sizeof(dated), "%04d-%02d-%02d/", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
  char opened[32];
  snprintf(opened, sizeof(opened), "-%02d-%02d-%02d.log", local.tm_hour, local.tm_min, local.tm_sec);
  const std::string path = folder.empty() ? std::string() : folder + dated + asciiName_ + opened;
  if (!folder.empty()) {
    // The log folder has to exist before the dated one can be made inside it.
    MakePrivateFolder(folder);
    MakePrivateFolder(folder + dated);
  }
  CloseFile();
  bytesWritten_ = 0;
  fileOutput_ = true;
  if (!path.empty()) file_ = OpenPrivateLogFile(path);
  if (file_ == nullptr) {
    FW_LOG(2, "Failed to fopen %s.\n", path.c_str());
    // After a failure the write paths no longer try the file; a SetFlags call with the file flag
    // tries again.
    fileOutput_ = false;
    return false;
  }
  return true;
}

void WLogger::CloseFile() {
  if (file_ != nullptr) {
    fclose(file_);
    file_ = nullptr;
  }
}

// ---------------------------------------------------------------------------
// WLogAllocator

WLogAllocator::WLogAllocator(IUnknown* outer, IComponentFactory* factory)
    : CFrameUnknown("LogAllocator", outer, factory), clock_(&RealClock) {}

WLogAllocator::~WLogAllocator() {
  stop_ = true;
  // The thread uses the map lock and the root, so it has to end before the loggers and members go.
  // The lock is taken only afterwards, because the thread may need it to finish its check.
  StopThread();
  WBASELIB::WAutoLock guard(&mapLock_);
  for (auto& entry : loggers_) delete entry.second;
  loggers_.clear();
}

HRESULT WLogAllocator::NonDelegatingQueryInterface(REFIID iid, void** out) {
  if (out == nullptr) return E_POINTER;
  if (iid == IID_IWLogAllocator) return GetInterface(static_cast<IWLogAllocator*>(this), out);
  return CFrameUnknown::NonDelegatingQueryInterface(iid, out);
}

HRESULT WLogAllocator::CreateLog(const wchar_t* name, int32_t level, int32_t flags, IWLog** out) {
  // The client flag follows the run mode stored by Init, so call Init first if the mode matters.
  return CreateLogEx(name, level, flags, runMode_ == 0 ? 1 : 0, out);
}

HRESULT WLogAllocator::CreateLogEx(const wchar_t* name, int32_t level, int32_t flags, int32_t clientFlag,
                                   IWLog** out) {
  if (name == nullptr || out == nullptr) return E_POINTER;
  WBASELIB::WAutoLock guard(&mapLock_);
  WLogger*& slot = loggers_[name];
  // An existing name returns the same logger; its level, flags and client flag stay as first
  // given. The slot refers into the map, so assigning it also stores the new logger.
  if (slot == nullptr) slot = new WLogger(GetContext(), name, level, flags, clientFlag, root_, clock_);
  // This reference belongs to the caller, who gives it back with Release.
  slot->AddRef();
  *out = slot;
  return S_OK;
}

HRESULT WLogAllocator::SetLogSaveDays(int32_t days) {
  // Values outside 1 to 90 are ignored, still with S_OK. Init overwrites the setting, so call this
  // after it.
  if (days >= 1 && days <= 90) logSaveDays_ = days;
  return S_OK;
}

void WLogAllocator::Init(int32_t runServer) {
  runMode_ = runServer;
  logSaveDays_ = runServer != 0 ? 30 : 7;
  // Cleared before the thread starts, or its loop would end without a single check.
  stop_ = false;
  StartThread();
}

void WLogAllocator::SetLogRoot(const wchar_t* root) {
  if (root == nullptr) return;
  {
    WBASELIB::WAutoLock guard(&mapLock_);
    // An empty root is valid and selects the documents folder; only null leaves the old root in
    // place.
    root_ = root;
  }
  // The check at start-up ran before the root was known: look at the real
  // folder now rather than an hour later.
  if (IsRunning()) PostMsg(1, 0, 0);
}

void WLogAllocator::SetClock(WLogClock clock) {
  WBASELIB::WAutoLock guard(&mapLock_);
  // A logger receives the clock when it is created, so a change reaches only loggers made later.
  clock_ = clock ? clock : &RealClock;
}

uint32_t WLogAllocator::ThreadProcEx() {
  while (!stop_) {
    CheckLogSaveDays(time(nullptr));
    WBASE_MSG msg;
    // Waits up to an hour. The message's content is not read: its arrival alone starts the next
    // check early, which is how SetLogRoot gets its immediate look.
    if (GetMsg(kCheckIntervalMs, &msg) == WBASELIB::WTHREAD_GETMSG_STOP) break;
  }
  return 0;
}

void WLogAllocator::CheckLogSaveDays(time_t now) {
  const int32_t days = logSaveDays_;
  FW_LOG(2, "CheckLogSaveDays,LogSaveDays = %d.\n", days);
  std::wstring root;
  {
    // Copy the root and let go of the lock, so that slow folder deletion does not hold up
    // CreateLog.
    WBASELIB::WAutoLock guard(&mapLock_);
    root = root_;
  }
  const std::string folder = WLogFolder(root);
  if (folder.empty()) return;
  std::vector<std::string> names;
  ListSubdirectories(folder, &names);
  for (const std::string& name : names) {
    int y = 0, m = 0, d = 0;
    // Folders whose names do not parse as a date are left alone.
    if (!ParseDatedFolderName(name.c_str(), &y, &m, &d)) continue;
    const std::string full = folder + name;
    const int age = DaysSinceLocalDate(y, m, d, now);
    FW_LOG(2, "Directory %s diffdays = %d.\n", full.c_str(), age);
    // With 7 days to keep, a folder of age 6 stays and one of age 7 goes. A folder that could not
    // be removed is found again at the next check.
    if (age >= days && RemoveDirectoryTree(full.c_str()) == 1) {
      FW_LOG(2, "Remove log directory: %s.\n", full.c_str());
    }
  }
}

// ---------------------------------------------------------------------------
// Module helpers

HRESULT CreateModuleLog(IComponentFactory* factory, const wchar_t* name, int32_t level, int32_t flags,
                        IWLog** out) {
  if (factory == nullptr || name == nullptr) return E_FAIL;
  if (out == nullptr) return E_POINTER;
  IWLogAllocator* allocator = nullptr;
  HRESULT hr = factory->QueryInterface(IID_IWLogAllocator, reinterpret_cast<void**>(&allocator));
  if (FAILED(hr) || allocator == nullptr) return FAILED(hr) ? hr : E_FAIL;
  hr = allocator->CreateLog(name, level, flags, out);
  // The allocator reference is needed only for this call; the logger carries its own for the
  // caller.
  allocator->Release();
  return hr;
}

HRESULT ReleaseModuleLog(IWLog* log) {
  if (log != nullptr) log->Release();
  return S_OK;
}

HRESULT InitModuleLog(IWLog** moduleLog, IComponentFactory* factory, const wchar_t* name, int32_t level,
                      int32_t flags) {
  if (moduleLog == nullptr) return E_POINTER;
  // A filled slot is kept, so repeated calls take no second reference. UninitModuleLog empties the
  // slot, after which it can be filled again.
  if (*moduleLog != nullptr) return S_OK;
  return CreateModuleLog(factory, name, level, flags, moduleLog);
}

HRESULT UninitModuleLog(IWLog** moduleLog) {
  if (moduleLog != nullptr && *moduleLog != nullptr) {
    (*moduleLog)->Release();
    *moduleLog = nullptr;
  }
  return S_OK;
}

/*
 * Turns log text into dated files or console output, and reads such files back. Clock, paths and
 * other platform services come from a table of function pointers held in an atomic, with built-in
 * defaults when none is set. InitLogPlatform installs that table and a factory, which CreateWriter
 * then asks for a writer by type. A file write checks the date, then the size, and may reopen the
 * file at either step before the bytes, scrambled if configured, reach WriteRaw. Reading guesses
 * from the bytes whether a file was scrambled and undoes it with the current key.
 */
#include "framework/logwriters.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <cwchar>

#include "framework/logfs.h"
#include "framework/regularfile.h"
#include "framework/wlock.h"
#include "framework/wtime.h"

namespace Korvana {

namespace {

double HookCurrentTime() {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  return static_cast<double>(tv.tv_sec) + static_cast<double>(tv.tv_usec) / 1000000.0;
}

struct tm* HookLocalTime(const time_t* t, struct tm* out) { return localtime_r(t, out); }

// Returns a pointer into the given string, so the result lives only as long as path does.
// "src/a.cpp" gives "a.cpp", and a path ending in a slash gives an empty string.
const char* HookBaseName(const char* path) {
  if (!path) return "";
  const char* slash = strrchr(path, '/');
  return slash ? slash + 1 : path;
}

pthread_t HookThreadId() { return pthread_self(); }

int HookNarrowFormat(char* out, size_t size, const char* format, va_list args) {
  return vsnprintf(out, size, format, args);
}

// Unlike vsnprintf, which returns the length it needed, vswprintf returns a negative value when
// the text does not fit.
int HookWideFormat(wchar_t* out, size_t size, const wchar_t* format, va_list args) {
  return vswprintf(out, size, format, args);
}

const char* HookGetModuleDirectory() {
  static char dir[1024];
  static std::atomic<bool> done{false};
  if (done.load(std::memory_order_acquire)) return dir;
  char link[1024];
  // readlink adds no terminator, so one byte of the buffer is held back for it.
  ssize_t n = readlink("/proc/self/exe", link, sizeof(link) - 1);
  if (n < 1 || n > 1023) {
    return "~/";
  }
  link[n] = '\0';
  char* slash = strrchr(link, '/');
  // The slash itself stays, because BuildPath appends "log/" directly: "/opt/app/server" becomes
  // "/opt/app/".
  if (slash) slash[1] = '\0';
  // Every caller computes the same text, so a race only rewrites equal bytes.
  snprintf(dir, sizeof(dir), "%s", link);
  // The release store pairs with the acquire load above, so a thread that sees done also sees the
  // finished text in dir.
  done.store(true, std::memory_order_release);
  return dir;
}

bool HookIsColourTerminal() {
  // TERM names the user's terminal even when standard error goes to a file.
  if (isatty(STDERR_FILENO) == 0) return false;
  const char* term = getenv("TERM");
  if (!term) return false;
  static const char* const kTerms[] = {"xterm", "xterm-color", "xterm-256color", "screen", "linux", "cygwin"};
  for (const char* t : kTerms)
    if (strcmp(term, t) == 0) return true;
  return false;
}

void HookListSubdirectories(const std::string& dir, std::vector<std::string>* out) { ListSubdirectories(dir, out); }

void HookRemoveTree(const char* path) { RemoveDirectoryTree(path); }

void HookSleepMs(uint32_t ms) { WBASELIB::SleepMs(ms); }

// The entries are matched by position, so their order must follow the fields of LogPlatformHooks.
const LogPlatformHooks kDefaultHooks = {
    HookCurrentTime,       HookLocalTime,         HookBaseName,           HookThreadId,
    HookNarrowFormat,      HookWideFormat,        HookGetModuleDirectory, HookIsColourTerminal,
    HookListSubdirectories, HookRemoveTree,       HookSleepMs,
};

// Null means that the default table is in use.
std::atomic<const LogPlatformHooks*> g_hooks{nullptr};
// Default chosen for this build; a deployment may set its own before logging starts.
std::atomic<uint8_t> g_scrambleKey{0x6B};
std::atomic<LogWriterFactory*> g_factory{nullptr};
// Created and deleted under g_platformLock, while g_factory is only a pointer for lookups and owns
// nothing.
LogWriterFactory* g_platformFactory = nullptr;
WBASELIB::WLock g_platformLock;

// Gives each calendar day its own number, for comparison only. tm_year counts from 1900 and tm_mon
// from 0, so 5 March 2024 gives 124 * 10000 + 2 * 100 + 5 = 1240205.
int64_t DateKey(const struct tm& t) {
  return static_cast<int64_t>(t.tm_year) * 10000 + static_cast<int64_t>(t.tm_mon) * 100 + t.tm_mday;
}

void LocalNow(time_t* seconds, struct tm* local) {
  const LogPlatformHooks* h = GetLogPlatformHooks();
  *seconds = static_cast<time_t>(h->CurrentTime());
  // Zeroed first so that the fields are defined even if an installed LocalTime hook leaves some
  // unset.
  memset(local, 0, sizeof(*local));
  h->LocalTime(seconds, local);
}

}  // namespace

const LogPlatformHooks* DefaultLogPlatformHooks() { return &kDefaultHooks; }

const LogPlatformHooks* GetLogPlatformHooks() {
  const LogPlatformHooks* h = g_hooks.load(std::memory_order_acquire);
  return h ? h : &kDefaultHooks;
}

// Returns the previous table, or null if the defaults were in use, so a caller can put it back
// later. Only the pointer is stored, so the table must outlive its use.
const LogPlatformHooks* InstallLogPlatformHooks(const LogPlatformHooks* hooks) {
  return g_hooks.exchange(hooks, std::memory_order_acq_rel);
}

void SetLogScrambleKey(uint8_t key) { g_scrambleKey.store(key); }
uint8_t GetLogScrambleKey() { return g_scrambleKey.load(); }

// XOR undoes itself, so the same call scrambles and unscrambles. With key 0x6B, 'h' (0x68) becomes
// 0x03, and 0x03 becomes 0x68 again. Each byte depends only on itself, so in and out may be the
// same buffer, as DecodeLogBytes uses it.
void ScrambleLogBytes(const char* in, char* out, size_t n) {
  const uint8_t key = GetLogScrambleKey();
  for (size_t i = 0; i < n; ++i) out[i] = static_cast<char>(static_cast<uint8_t>(in[i]) ^ key);
}

namespace {

// Bytes that occur in log text: printable ASCII, tab, line ends and the
// bytes of UTF-8 sequences.
bool IsTextByte(uint8_t c) { return c == '\t' || c == '\n' || c == '\r' || (c >= 0x20 && c != 0x7F); }

}  // namespace

bool LooksScrambled(const std::string& bytes) {
  // Scrambling turns letters into control characters, so the reading in
  // which more bytes are text is the right one.
  const uint8_t key = GetLogScrambleKey();
  // With key 0 both readings are the same bytes, so there is nothing to tell apart.
  if (key == 0) return false;
  size_t plain = 0;
  size_t unscrambled = 0;
  for (char ch : bytes) {
    const auto c = static_cast<uint8_t>(ch);
    if (IsTextByte(c)) ++plain;
    if (IsTextByte(static_cast<uint8_t>(c ^ key))) ++unscrambled;
  }
  // A tie, which includes empty input, counts as plain text. With key 0x6B the stored bytes 03 02
  // score 0 as plain and 2 as unscrambled ("hi"), so they are taken as scrambled.
  return unscrambled > plain;
}

void DecodeLogBytes(std::string* bytes) {
  if (bytes == nullptr || !LooksScrambled(*bytes)) return;
  ScrambleLogBytes(bytes->data(), bytes->data(), bytes->size());
}

// Loads the whole file into memory and decodes it if needed. Both output pointers may be null, and
// *text is left alone on failure.
bool ReadLogFileText(const std::string& path, std::string* text, std::string* error) {
  std::string why;
  FILE* f = WBASELIB::OpenRegularFile(path.c_str(), -1, &why);
  if (f == nullptr) {
    if (error != nullptr) *error = "cannot read " + path + ": " + why;
    return false;
  }
  std::string bytes;
  char buf[65536];
  size_t n;
  while ((n = fread(buf, 1, sizeof(buf), f)) > 0) bytes.append(buf, n);
  // fread returns 0 both at the end of the file and on an error, and ferror tells them apart.
  // errno is saved before fclose, which may change it.
  const bool failed = ferror(f) != 0;
  const int saved = errno;
  fclose(f);
  if (failed) {
    if (error != nullptr) *error = "cannot read " + path + ": " + strerror(saved);
    return false;
  }
  DecodeLogBytes(&bytes);
  if (text != nullptr) *text = std::move(bytes);
  return true;
}

// ---- file writer ----

CPFileLogWriter::CPFileLogWriter(const LoggerConfig& config) : config_(config) {
  // Both arrays are later read as C strings, so the copy is forced to end in a terminator whatever
  // the caller filled in.
  config_.logDirectory[sizeof(config_.logDirectory) - 1] = '\0';
  config_.name[sizeof(config_.name) - 1] = '\0';
}

// Opens the first file and switches to a new one when the local date changes. The second is
// compared first, so the date is worked out at most once a second while writes succeed.
void CPFileLogWriter::CheckDate() {
  time_t now = static_cast<time_t>(GetLogPlatformHooks()->CurrentTime());
  if (static_cast<int64_t>(now) == lastSecond_) return;
  struct tm local;
  memset(&local, 0, sizeof(local));
  GetLogPlatformHooks()->LocalTime(&now, &local);
  const int64_t key = DateKey(local);
  if (key != lastDateKey_) {
    Close();
    Open();
  }
  // Recorded only when a file is open, so a failed open on a new date is tried again at the next
  // write.
  if (IsOpen()) {
    lastSecond_ = static_cast<int64_t>(now);
    lastDateKey_ = key;
  }
}

// Runs before the write, so a file can pass the limit by the record that crosses it, and the next
// record starts a new file.
void CPFileLogWriter::CheckSize() {
  if (written_ > kLogFileMaxBytes) {
    Close();
    Open();
  }
}

uint32_t CPFileLogWriter::Write(const char* text, uint32_t length, int32_t level) {
  if (!text) return 0;
  CheckDate();
  if (!IsOpen()) return 0;
  CheckSize();
  // CheckSize may have closed the old file and failed to open the next one.
  if (!IsOpen()) return 0;
  uint32_t n;
  if (config_.scramble) {
    // Scrambling goes into a local copy, because the caller's text is const and must stay
    // readable.
    char buf[4096];
    const uint32_t len = length > sizeof(buf) ? static_cast<uint32_t>(sizeof(buf)) : length;
    ScrambleLogBytes(text, buf, len);
    n = WriteRaw(buf, len);
  } else {
    n = WriteRaw(text, length);
  }
  written_ += static_cast<int32_t>(n);
  return n;
}

// Creates the folders on the way and returns a path such as
// "<dir>log/2024-03-05/<name>-<host>-14-07-09.log". "log/" is joined without a separator, so a
// configured directory has to end in a slash.
std::string CPFileLogWriter::BuildPath() {
  std::string path = config_.logDirectory[0] ? config_.logDirectory : GetLogPlatformHooks()->GetModuleDirectory();
  path += "log/";
  MakePrivateFolder(path);
  time_t now;
  struct tm local;
  LocalNow(&now, &local);
  char part[64];
  snprintf(part, sizeof(part), "%04d-%02d-%02d/", local.tm_year + 1900, local.tm_mon + 1, local.tm_mday);
  path += part;
  MakePrivateFolder(path);
  char host[256] = {0};
  // The last byte of the zeroed array is kept out of reach, so a host name that is cut short still
  // ends in a terminator.
  if (gethostname(host, sizeof(host) - 1) != 0) host[0] = '\0';
  path += config_.name;
  path += "-";
  path += host;
  snprintf(part, sizeof(part), "-%02d-%02d-%02d.log", local.tm_hour, local.tm_min, local.tm_sec);
  path += part;
  return path;
}

// Closing belongs here, since a base class destructor can no longer reach this class's Close.
LinuxFileLogWriter::~LinuxFileLogWriter() { Close(); }

void LinuxFileLogWriter::Open() {
  if (file_) return;
  std::string path = BuildPath();
  file_ = OpenPrivateLogFile(path);
  if (file_) {
    written_ = 0;
    path_ = path;
  }
}

void LinuxFileLogWriter::Close() {
  if (!file_) return;
  fflush(file_);
  fclose(file_);
  file_ = nullptr;
  path_.clear();
  written_ = 0;
}

uint32_t LinuxFileLogWriter::WriteRaw(const char* bytes, uint32_t length) {
  if (!file_) return 0;
  size_t n = fwrite(bytes, 1, length, file_);
  // Flushed after each record, so text already logged is not lost in the stdio buffer if the
  // process dies.
  fflush(file_);
  return static_cast<uint32_t>(n);
}

// ---- console writer ----

uint32_t LinuxConsoleLogWriter::Write(const char* text, uint32_t length, int32_t level) {
  if (!text) return 0;
  if (!GetLogPlatformHooks()->IsColourTerminal()) {
    // A file or a pipe gets plain lines: records end in CR LF, which a
    // reader of the file sees as stray carriage returns.
    size_t n = 0;
    uint32_t start = 0;
    // The loop runs one step past the end so that the last piece is written too. "ab\r\n" goes out
    // as "ab" and then "\n", and the result is 3 because dropped carriage returns are not counted.
    for (uint32_t i = 0; i <= length; ++i) {
      if (i < length && text[i] != '\r') continue;
      if (i > start) n += fwrite(text + start, 1, i - start, stderr);
      start = i + 1;
    }
    return static_cast<uint32_t>(n);
  }
  // Level 3 prints in yellow (33), levels 4 and 5 in red (31), and other levels keep the
  // terminal's colour. The escape sequences are not part of the returned count.
  const char* colour = nullptr;
  if (level == 3)
    colour = "3";
  else if (level == 4 || level == 5)
    colour = "1";
  if (colour) fprintf(stderr, "\33[0;3%sm", colour);
  size_t n = fwrite(text, 1, length, stderr);
  if (colour) fprintf(stderr, "\33[m");
  return static_cast<uint32_t>(n);
}

// ---- factories ----

LogWriterFactory::LogWriterFactory() {
  // Only the first live factory registers itself; a later one leaves the slot as it is.
  LogWriterFactory* expected = nullptr;
  g_factory.compare_exchange_strong(expected, this);
}

LogWriterFactory::~LogWriterFactory() {
  // A failed exchange overwrites its expected value, hence the local copy. The slot is cleared
  // only if it still holds this object.
  LogWriterFactory* self = this;
  g_factory.compare_exchange_strong(self, nullptr);
}

LogWriterFactory* LogWriterFactory::Instance() { return g_factory.load(); }

void LogWriterFactory::ClearInstance() { g_factory.store(nullptr); }

// Takes exactly one type bit; a combination of bits matches no case and gives null, as does a
// missing factory.
ILogWriter* LogWriterFactory::CreateWriter(int32_t typeBit, const LoggerConfig& config) {
  LogWriterFactory* f = Instance();
  if (!f) return nullptr;
  switch (typeBit) {
    case LOG_WRITER_FILE:
      return f->CreateFileWriter(config);
    case LOG_WRITER_CONSOLE:
      return f->CreateConsoleWriter(config);
    case LOG_WRITER_DEBUG:
      return f->CreateDebugWriter(config);
    default:
      return nullptr;
  }
}

ILogWriter* LinuxLogWriterFactory::CreateFileWriter(const LoggerConfig& config) {
  return new LinuxFileLogWriter(config);
}
ILogWriter* LinuxLogWriterFactory::CreateConsoleWriter(const LoggerConfig&) { return new LinuxConsoleLogWriter(); }
ILogWriter* LinuxLogWriterFactory::CreateDebugWriter(const LoggerConfig& config) {
  return new LinuxDebugLogWriter(config);
}

// Calling it again keeps the existing factory but puts the default hooks back, so custom hooks
// have to be installed after it.
void InitLogPlatform() {
  WBASELIB::WAutoLock guard(&g_platformLock);
  InstallLogPlatformHooks(&kDefaultHooks);
  if (!g_platformFactory) g_platformFactory = new LinuxLogWriterFactory();
}

void UninitLogPlatform() {
  WBASELIB::WAutoLock guard(&g_platformLock);
  delete g_platformFactory;
  g_platformFactory = nullptr;
  // The destructor clears the slot only for its own object; this also drops a factory that other
  // code registered.
  LogWriterFactory::ClearInstance();
  InstallLogPlatformHooks(nullptr);
}

}  // namespace Korvana

/*
 * Keeps analytics records on the device until they are sent, in two kinds of store.
 * AnalyticsArchives holds one list per record kind in the user defaults: Append trims the oldest
 * entries beyond a limit, TakeBatch hands out upload fields along with the raw stored values, and
 * RemoveSent later deletes just those values, so records appended in between survive.
 * ArchiveFileStore keeps lists as files in one folder and deletes a file that exceeds a size
 * limit.
 */
#include "analytics/archives.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdarg>
#include <filesystem>
#include <unistd.h>

#include "platform/documents.h"
#include "platform/linelog.h"

namespace analytics {

using platform::Value;

namespace {

platform::LineLog& KitLog() {
  static platform::LineLog log;
  return log;
}

// The key under which a file-store entry keeps its list.
constexpr char kEntryListKey[] = "records";

template <class R>
std::vector<R> Records(const Value::List& list) {
  std::vector<R> out;
  for (const Value& v : list) {
    R r;
    if (FromValue(v, r)) out.push_back(std::move(r));
  }
  return out;
}

// The key pack is empty for ErrorLog, whose BatchFields takes no app key. Each converted value is
// also copied unchanged to stored, because RemoveSent finds entries by equality; an unreadable
// value goes into neither list and so stays in the archive.
template <class R, class... Key>
std::vector<Fields> Entries(const Value::List& list, std::vector<Value>* stored, const Key&... appkey) {
  std::vector<Fields> out;
  for (const Value& v : list) {
    R r;
    if (!FromValue(v, r)) continue;
    out.push_back(BatchFields(r, appkey...));
    if (stored != nullptr) stored->push_back(v);
  }
  return out;
}

}  // namespace

void SetAnalyticsLog(void (*fn)(const char* line)) { KitLog().Set(fn); }

void AnalyticsLog(const char* format, ...) {
  va_list args;
  va_start(args, format);
  KitLog().Write(format, args);
  va_end(args);
}

AnalyticsArchives::AnalyticsArchives(platform::UserDefaults& defaults) : defaults_(defaults) {}

// A missing, non-integer, zero or negative setting falls back to the default.
size_t AnalyticsArchives::Limit() const {
  std::optional<Value> v = defaults_.Get(kArchiveLimitKey);
  if (v && v->AsInteger() != nullptr && *v->AsInteger() > 0) return static_cast<size_t>(*v->AsInteger());
  return kDefaultArchiveLimit;
}

// The caller must hold mu_, across the write as well if it stores the list back. A missing key or
// a value of another type reads as an empty list.
Value::List AnalyticsArchives::ListLocked(const std::string& key) const {
  std::optional<Value> v = defaults_.Get(key);
  if (v && v->AsList() != nullptr) return *v->AsList();
  return {};
}

// Reading, trimming and writing back happen under one lock, so concurrent appends cannot overwrite
// each other's record.
bool AnalyticsArchives::AppendValue(const char* key, Value record) {
  std::lock_guard<std::mutex> lock(mu_);
  Value::List list = ListLocked(key);
  list.push_back(std::move(record));
  const size_t limit = Limit();
  // Comparing first keeps the unsigned subtraction from wrapping. With a limit of 3 and 5 stored
  // records, the append makes 6 and the 3 oldest go.
  size_t drop = list.size() > limit ? list.size() - limit : 0;
  if (drop > 0) list.erase(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(drop));
  if (!defaults_.Set(key, Value(std::move(list)))) {
    AnalyticsLog("analytics: could not store the archive \"%s\"; the record is lost", key);
    return false;
  }
  if (drop > 0) {
    dropped_ += drop;
    AnalyticsLog("analytics: archive \"%s\" full (limit %zu): dropped %zu oldest record(s), %llu in all", key,
                 limit, drop, static_cast<unsigned long long>(dropped_));
  }
  return true;
}

bool AnalyticsArchives::Append(const Event& r) { return AppendValue(kEventArrayKey, ToValue(r)); }
bool AnalyticsArchives::Append(const ActivityLog& r) { return AppendValue(kActivityLogKey, ToValue(r)); }
bool AnalyticsArchives::Append(const ErrorLog& r) { return AppendValue(kErrorLogKey, ToValue(r)); }
bool AnalyticsArchives::Append(const ClientData& r) { return AppendValue(kClientDataArrayKey, ToValue(r)); }

std::vector<Fields> AnalyticsArchives::GetArchiveEvent(const std::string& appkey) const {
  std::lock_guard<std::mutex> lock(mu_);
  return Entries<Event>(ListLocked(kEventArrayKey), nullptr, appkey);
}

std::vector<Fields> AnalyticsArchives::GetArchiveActivityLog(const std::string& appkey) const {
  std::lock_guard<std::mutex> lock(mu_);
  return Entries<ActivityLog>(ListLocked(kActivityLogKey), nullptr, appkey);
}

std::vector<Fields> AnalyticsArchives::GetArchiveErrorLog() const {
  std::lock_guard<std::mutex> lock(mu_);
  return Entries<ErrorLog>(ListLocked(kErrorLogKey), nullptr);
}

std::vector<Fields> AnalyticsArchives::GetArchiveClientData(const std::string& appkey) const {
  std::lock_guard<std::mutex> lock(mu_);
  return Entries<ClientData>(ListLocked(kClientDataArrayKey), nullptr, appkey);
}

// One lock spans the four reads, which makes the batch a single snapshot. Nothing is removed until
// the batch is passed to RemoveSent.
ArchiveBatch AnalyticsArchives::TakeBatch(const std::string& appkey) const {
  std::lock_guard<std::mutex> lock(mu_);
  ArchiveBatch b;
  b.events = Entries<Event>(ListLocked(kEventArrayKey), &b.sentEvents, appkey);
  b.activityLogs = Entries<ActivityLog>(ListLocked(kActivityLogKey), &b.sentActivityLogs, appkey);
  b.errorLogs = Entries<ErrorLog>(ListLocked(kErrorLogKey), &b.sentErrorLogs);
  b.clientData = Entries<ClientData>(ListLocked(kClientDataArrayKey), &b.sentClientData, appkey);
  return b;
}

// Each sent value takes out at most one equal entry: with A, A, B stored and A sent, A, B remain.
// A value the limit has already dropped is simply not found.
bool AnalyticsArchives::RemoveSent(const std::string& key, const std::vector<Value>& sent) {
  if (sent.empty()) return true;
  std::lock_guard<std::mutex> lock(mu_);
  Value::List list = ListLocked(key);
  const size_t before = list.size();
  for (const Value& s : sent) {
    for (auto it = list.begin(); it != list.end(); ++it) {
      if (*it == s) {
        list.erase(it);
        break;
      }
    }
  }
  if (list.size() == before) return true;
  // An emptied archive loses its key; ListLocked reads that as an empty list again.
  return list.empty() ? defaults_.Remove(key) : defaults_.Set(key, Value(std::move(list)));
}

// The call stands left of && so that a failure with one list does not skip the others. The lock is
// taken anew for each list.
bool AnalyticsArchives::RemoveSent(const ArchiveBatch& batch) {
  bool ok = RemoveSent(kEventArrayKey, batch.sentEvents);
  ok = RemoveSent(kActivityLogKey, batch.sentActivityLogs) && ok;
  ok = RemoveSent(kErrorLogKey, batch.sentErrorLogs) && ok;
  ok = RemoveSent(kClientDataArrayKey, batch.sentClientData) && ok;
  return ok;
}

std::vector<Event> AnalyticsArchives::Events() const {
  std::lock_guard<std::mutex> lock(mu_);
  return Records<Event>(ListLocked(kEventArrayKey));
}

std::vector<ErrorLog> AnalyticsArchives::ErrorLogs() const {
  std::lock_guard<std::mutex> lock(mu_);
  return Records<ErrorLog>(ListLocked(kErrorLogKey));
}

uint64_t AnalyticsArchives::DroppedCount() const {
  std::lock_guard<std::mutex> lock(mu_);
  return dropped_;
}

// ---- file store ----

ArchiveFileStore::ArchiveFileStore(std::string folder) : folder_(std::move(folder)) {}

std::string ArchiveFileStore::DefaultFolder() {
  return platform::CachesFolder() + kFolderName;
}

// An entry must be a plain file name. One that could lead out of the folder, or that a C string
// would cut short at a NUL, gives an empty path, which callers treat as no file.
std::string ArchiveFileStore::GetFilePath(const std::string& entry) const {
  if (entry.empty() || entry == "." || entry == ".." || entry.find('/') != std::string::npos ||
      entry.find('\0') != std::string::npos) {
    return {};
  }
  std::error_code ec;
  std::filesystem::create_directories(folder_, ec);
  ::chmod(folder_.c_str(), 0700);
  return folder_ + "/" + entry;
}

// Zero also stands for a rejected name, a missing file or anything but a regular file, so none of
// these counts as too large.
int64_t ArchiveFileStore::FileSizeAtPath(const std::string& path) {
  struct stat st {};
  if (path.empty() || ::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return 0;
  return static_cast<int64_t>(st.st_size);
}

int64_t ArchiveFileStore::SizeOfFile(const std::string& entry) const {
  return FileSizeAtPath(GetFilePath(entry));
}

// A file of exactly kMaxFileBytes is kept; one byte more and the whole file is deleted, not
// trimmed.
bool ArchiveFileStore::FileTooLargeNeedRemoval(const std::string& entry) const {
  const std::string path = GetFilePath(entry);
  const int64_t size = FileSizeAtPath(path);
  if (size <= kMaxFileBytes) return false;
  if (logEnabled_.load()) {
    AnalyticsLog("Archive at %s  size exceeds limit: %lld, actual size=%lld", path.c_str(),
                 static_cast<long long>(kMaxFileBytes), static_cast<long long>(size));
  }
  RemoveArchivedFile(entry);
  return true;
}

void ArchiveFileStore::RemoveArchivedFile(const std::string& entry) const {
  const std::string path = GetFilePath(entry);
  if (path.empty()) return;
  if (::unlink(path.c_str()) == 0 && logEnabled_.load()) AnalyticsLog("Archive at %s Just REMOVED!", path.c_str());
}

// The size is checked after the write, when the encoded length is known. The result reports the
// write, not whether the file passed that check.
bool ArchiveFileStore::CheckSizeAndSave(const Value::List& records, const std::string& entry) const {
  const std::string path = GetFilePath(entry);
  if (path.empty()) return false;
  platform::UserDefaults file(path);
  if (!file.Set(kEntryListKey, Value(records))) return false;
  FileTooLargeNeedRemoval(entry);
  return true;
}

// Gives nullopt for a rejected name, a file just deleted for its size, a missing file, or one
// without a list under the key.
std::optional<Value::List> ArchiveFileStore::GetArchivedLog(const std::string& entry) const {
  const std::string path = GetFilePath(entry);
  if (path.empty() || FileTooLargeNeedRemoval(entry)) return std::nullopt;
  if (::access(path.c_str(), F_OK) != 0) return std::nullopt;
  platform::UserDefaults file(path);
  std::optional<Value> v = file.Get(kEntryListKey);
  if (!v || v->AsList() == nullptr) return std::nullopt;
  return *v->AsList();
}

// The lock spans reading and writing back, so errors archived at the same time are both kept.
// Without a usable file, a new list starts with this record.
bool ArchiveFileStore::ArchiveError(const ErrorLog& r) {
  std::lock_guard<std::mutex> lock(mu_);
  Value::List list = GetArchivedLog(kErrorLogEntry).value_or(Value::List{});
  list.push_back(ToValue(r));
  return CheckSizeAndSave(list, kErrorLogEntry);
}

}  // namespace analytics

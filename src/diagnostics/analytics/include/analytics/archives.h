#pragma once
// The analytics kit's kept records in the user defaults, one list per kind,
// and its file store of error records in the caches folder.
//
// One AnalyticsArchives per user-defaults file: it serialises every change
// of the lists, so appends from several threads lose nothing and a batch
// that was sent removes exactly the records it took, even when others were
// appended meanwhile. A list holds at most a set number of records (the
// user default "analyticsArchiveLimit", 1000 when unset); an append to a
// full list drops the oldest records, counts them and logs the drop.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "analytics/records.h"
#include "platform/userdefaults.h"
#include "platform/value.h"

namespace analytics {

// User-defaults keys of the kit.
inline constexpr char kEventArrayKey[] = "eventArray";
inline constexpr char kActivityLogKey[] = "activityLog";
inline constexpr char kErrorLogKey[] = "errorLog";
inline constexpr char kClientDataArrayKey[] = "clientDataArray";
inline constexpr char kLastCrashKey[] = "KvZulq_LastCrash";
inline constexpr char kLastCrashExceptionKey[] = "KvZulq_LastCrashException";
inline constexpr char kLastCrashDownloadUrlKey[] = "zulqlastCrashDownloadURL";
inline constexpr char kLocationKey[] = "zulq_location";
inline constexpr char kUserIdKey[] = "userid";
// The setting of the largest number of records a list keeps.
inline constexpr char kArchiveLimitKey[] = "analyticsArchiveLimit";
inline constexpr size_t kDefaultArchiveLimit = 1000;

// Routes the kit's log lines (standard error until set; null restores it).
// The app log takes them over once it is set up. Lines of the agent's
// diagnostics are written only while its console lines are on; warnings of
// lost or dropped records and of a missing endpoint always are.
void SetAnalyticsLog(void (*fn)(const char* line));
// Writes one formatted line to the kit's log.
void AnalyticsLog(const char* format, ...) __attribute__((format(printf, 1, 2)));

// What a batch takes from the lists: the entries to send and, per list, the
// stored records they came from (for RemoveSent once the reply says so).
struct ArchiveBatch {
  std::vector<Fields> events;
  std::vector<Fields> activityLogs;
  std::vector<Fields> errorLogs;
  std::vector<Fields> clientData;
  std::vector<platform::Value> sentEvents;
  std::vector<platform::Value> sentActivityLogs;
  std::vector<platform::Value> sentErrorLogs;
  std::vector<platform::Value> sentClientData;
  bool Empty() const {
    return events.empty() && activityLogs.empty() && errorLogs.empty() && clientData.empty();
  }
};

class AnalyticsArchives {
 public:
  explicit AnalyticsArchives(platform::UserDefaults& defaults);
  AnalyticsArchives(const AnalyticsArchives&) = delete;
  AnalyticsArchives& operator=(const AnalyticsArchives&) = delete;

  // Adds the record at the end of its list and stores the list; false when
  // the user defaults could not be written (the list then stays as it was).
  bool Append(const Event& r);
  bool Append(const ActivityLog& r);
  bool Append(const ErrorLog& r);
  bool Append(const ClientData& r);

  // The batch entries of one list in stored order; empty when the list is
  // missing or holds no records. Entries that are no record are skipped.
  std::vector<Fields> GetArchiveEvent(const std::string& appkey) const;
  std::vector<Fields> GetArchiveActivityLog(const std::string& appkey) const;
  std::vector<Fields> GetArchiveErrorLog() const;
  std::vector<Fields> GetArchiveClientData(const std::string& appkey) const;

  // All four lists at once, with the records they came from.
  ArchiveBatch TakeBatch(const std::string& appkey) const;
  // Removes from the list under key one stored record equal to each sent
  // one (the earliest), leaving records appended since; a key whose list
  // ends up empty is removed. False when the user defaults could not be
  // written.
  bool RemoveSent(const std::string& key, const std::vector<platform::Value>& sent);
  // RemoveSent for the four lists of a batch.
  bool RemoveSent(const ArchiveBatch& batch);

  // The records of each list, for the agent and tests.
  std::vector<Event> Events() const;
  std::vector<ErrorLog> ErrorLogs() const;

  // How many records appends dropped from full lists since construction.
  uint64_t DroppedCount() const;
  // The current limit per list.
  size_t Limit() const;

 private:
  bool AppendValue(const char* key, platform::Value record);
  platform::Value::List ListLocked(const std::string& key) const;

  platform::UserDefaults& defaults_;
  mutable std::mutex mu_;
  uint64_t dropped_ = 0;
};

// Files of archived records directly inside one folder ("Vembri_Log" in the
// caches folder), each holding a list of stored records as JSON. A file
// larger than kMaxFileBytes is deleted, its records lost.
class ArchiveFileStore {
 public:
  static constexpr int64_t kMaxFileBytes = 2097152;
  static constexpr char kErrorLogEntry[] = "errorLog";
  static constexpr char kFolderName[] = "Vembri_Log";

  // The store in folder (made, with its parents, when first needed).
  explicit ArchiveFileStore(std::string folder);
  // The app's store: "Vembri_Log" in the platform's caches folder.
  static std::string DefaultFolder();

  // The path of an entry; makes the folder when missing. Empty for a name
  // that is no plain file name ("", ".", "..", or one with "/").
  std::string GetFilePath(const std::string& entry) const;
  // Size in bytes, 0 when there is no such file.
  static int64_t FileSizeAtPath(const std::string& path);
  int64_t SizeOfFile(const std::string& entry) const;
  // Writes the list as the entry's file (owner-only), then applies the
  // size check; false when the file could not be written.
  bool CheckSizeAndSave(const platform::Value::List& records, const std::string& entry) const;
  // Deletes the entry's file when it is larger than the limit; answers
  // whether it did.
  bool FileTooLargeNeedRemoval(const std::string& entry) const;
  void RemoveArchivedFile(const std::string& entry) const;
  // The list read back; nothing when the size check deleted the file, the
  // file is missing or holds no list.
  std::optional<platform::Value::List> GetArchivedLog(const std::string& entry) const;
  // Adds one error record to the "errorLog" entry. Serialised per store.
  bool ArchiveError(const ErrorLog& r);
  // The size check's and the removal's lines are written only while the
  // agent's console lines are on (its SetIsLogEnabled sets this; off at
  // first).
  void SetIsLogEnabled(bool enabled) { logEnabled_.store(enabled); }

 private:
  const std::string folder_;
  std::mutex mu_;
  std::atomic<bool> logEnabled_{false};
};

}  // namespace analytics

// Feeds arbitrary files to the analytics kit's readers of what it stored: an
// entry of the file store (the error records kept under "Vembri_Log") and
// the settings file whose lists hold the kept events, page times, error
// records, client data and the last position, read back into records and
// into the batch's entries.
//
// Input: byte 0 bit 0: the settings file (else a file-store entry); the rest
// is the file's bytes.
#include <cstdint>
#include <string>

#include "analytics/archives.h"
#include "analytics/records.h"
#include "fuzzsupport.h"
#include "platform/userdefaults.h"

using fuzz_support::Check;

namespace {

const std::string& StoreFolder() {
  static const std::string folder = fuzz_support::TempFolder() + "Vembri_Log";
  return folder;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1 || size > 1 << 20) return 0;
  const bool settings = (data[0] & 1) != 0;
  if (!settings) {
    analytics::ArchiveFileStore store(StoreFolder());
    const std::string path = store.GetFilePath(analytics::ArchiveFileStore::kErrorLogEntry);
    Check(!path.empty());
    fuzz_support::WriteFile(path, data + 1, size - 1);
    if (const auto list = store.GetArchivedLog(analytics::ArchiveFileStore::kErrorLogEntry)) {
      for (const platform::Value& v : *list) {
        analytics::ErrorLog r;
        analytics::FromValue(v, r);
      }
    }
    // An append after whatever was there still keeps the new record.
    Check(store.ArchiveError(analytics::ErrorLog{"fuzz", "", "", "", "", "", ""}));
    const auto after = store.GetArchivedLog(analytics::ArchiveFileStore::kErrorLogEntry);
    Check(after.has_value() && !after->empty());
    return 0;
  }
  const std::string path = fuzz_support::TempFolder() + "defaults.json";
  fuzz_support::WriteFile(path, data + 1, size - 1);
  platform::UserDefaults defaults(path);
  analytics::AnalyticsArchives archives(defaults);
  archives.GetArchiveActivityLog("K");
  archives.GetArchiveClientData("K");
  archives.GetArchiveErrorLog();
  const analytics::ArchiveBatch batch = archives.TakeBatch("K");
  Check(batch.events.size() == batch.sentEvents.size());
  Check(batch.errorLogs.size() == batch.sentErrorLogs.size());
  if (const auto location = defaults.Get(analytics::kLocationKey)) {
    analytics::Location l;
    analytics::FromValue(*location, l);
  }
  // A batch taken and sent leaves no readable record behind.
  if (archives.RemoveSent(batch)) Check(archives.Events().empty() && archives.ErrorLogs().empty());
  return 0;
}

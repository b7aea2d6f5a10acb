/*
 * Keeps a JSON dictionary of settings in a working file whose place is named by a second list, the
 * resource list. Reads and writes work out that place anew through getConfigPath and load the file
 * through ConfigListLoadFile, keeping no dictionary between calls. Writes pass through
 * ConfigListChange, which loads, edits and replaces the whole file, and fail when the list is
 * missing or unreadable. The first use of engine() copies the resource list to the working place
 * if nothing lies there. The resource path and the busy views are process-wide and share one
 * mutex.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <functional>
#include <mutex>
#include <utility>

#include "diaglog/logmanager.h"
#include "platform/documents.h"
#include "platform/files.h"
#include "platform/resources.h"
#include "platform/valuejson.h"
#include "services/configlist.h"

namespace services {

namespace {

using Value = platform::Value;

// Lists nested deeper than this are not ours: read as unreadable.
constexpr int kConfigListMaxDepth = 100;

// Guards the two slots below. As a local static it is made at first use, so code running during
// static initialisation can take it.
std::mutex& ConfigListSettingsMutex() {
  static std::mutex mu;
  return mu;
}
std::string& ConfigListResourceOverride() {
  static std::string path;
  return path;
}
std::shared_ptr<BusyViews>& ConfigListBusyViewsSlot() {
  static std::shared_ptr<BusyViews> views;
  return views;
}

// kMissing and kUnreadable both read as empty; they are kept apart so that a missing file stays
// quiet on reads while a damaged one is logged.
enum class ConfigListLoad { kLoaded, kMissing, kUnreadable };

// The list in the file at path; an unreadable one is logged.
ConfigListLoad ConfigListLoadFile(const std::string& path, Value::Dictionary& out) {
  out.clear();
  if (path.empty()) return ConfigListLoad::kMissing;
  std::string text;
  if (!platform::ReadWholeFile(path, text)) {
    // errno must still be that of the failed read here. ENOTDIR means that a parent in the path is
    // no folder, so no list can exist there either.
    if (errno == ENOENT || errno == ENOTDIR) return ConfigListLoad::kMissing;
    KV_APP_LOG_ERROR("config list %s cannot be read (%s); read as empty", path.c_str(), std::strerror(errno));
    return ConfigListLoad::kUnreadable;
  }
  std::string why;
  if (!platform::DictionaryFromJson(text, out, &why, kConfigListMaxDepth)) {
    // Cleared again so that a parse that failed half-way hands no entries to the caller.
    out.clear();
    KV_APP_LOG_ERROR("config list %s holds %s; read as empty", path.c_str(), why.c_str());
    return ConfigListLoad::kUnreadable;
  }
  return ConfigListLoad::kLoaded;
}

// Loads the whole list for one key. A JSON null counts as absent, so callers fall back to their
// default for it.
std::optional<Value> ConfigListEntry(const std::string& path, const std::string& key) {
  Value::Dictionary list;
  if (ConfigListLoadFile(path, list) != ConfigListLoad::kLoaded) return std::nullopt;
  auto it = list.find(key);
  if (it == list.end() || it->second.IsNull()) return std::nullopt;
  return std::move(it->second);
}

// The integer value of an entry: numbers as they are (fractions cut off,
// kept within 64 bits), a text's leading decimal integer, true as 1;
// anything else 0.
int64_t ConfigListIntegerOf(const Value& v) {
  if (const int64_t* i = v.AsInteger()) return *i;
  if (const double* d = v.AsDouble()) {
    if (std::isnan(*d)) return 0;
    // As a double the literal rounds to 2^63, one past INT64_MAX, hence >=. Casting a double
    // outside the range is undefined, so NaN and both ends are dealt with first.
    if (*d >= 9223372036854775807.0) return INT64_MAX;
    if (*d <= -9223372036854775808.0) return INT64_MIN;
    return static_cast<int64_t>(*d);
  }
  if (const bool* b = v.AsBool()) return *b ? 1 : 0;
  if (const std::string* s = v.AsString()) {
    size_t at = 0;
    while (at < s->size() && std::isspace(static_cast<unsigned char>((*s)[at]))) ++at;
    bool negative = false;
    if (at < s->size() && ((*s)[at] == '-' || (*s)[at] == '+')) negative = (*s)[at++] == '-';
    int64_t n = 0;
    for (; at < s->size() && (*s)[at] >= '0' && (*s)[at] <= '9'; ++at) {
      const int digit = (*s)[at] - '0';
      // Tested before multiplying, since signed overflow is undefined. With n =
      // 922337203685477580, digit 7 gives exactly INT64_MAX, while digit 8 lowers the limit to
      // 922337203685477579 and INT64_MAX is returned. Negative numbers are built downwards because
      // INT64_MIN has no positive counterpart.
      if (!negative && n > (INT64_MAX - digit) / 10) return INT64_MAX;
      if (negative && n < (INT64_MIN + digit) / 10) return INT64_MIN;
      n = negative ? n * 10 - digit : n * 10 + digit;
    }
    return n;
  }
  return 0;
}

// Makes folder and its missing parents, owner-only.
bool ConfigListMakeFolders(const std::string& folder) {
  std::string path;
  size_t at = 0;
  while (at <= folder.size()) {
    size_t next = folder.find('/', at);
    if (next == std::string::npos) next = folder.size();
    path = folder.substr(0, next);
    // Cuts the path at each slash: "/a/b" tries "/a", then "/a/b", and skips the empty piece
    // before the first slash. EEXIST also comes back for a plain file, which is why stat checks
    // the end result.
    if (!path.empty() && ::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) return false;
    at = next + 1;
  }
  struct stat st {};
  return ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// True when a piece between slashes is exactly "..": "x/.." and "../out/" match, "a..b" does not.
bool ConfigListHasParentStep(const std::string& p) {
  size_t at = 0;
  while (at <= p.size()) {
    size_t next = p.find('/', at);
    if (next == std::string::npos) next = p.size();
    if (p.compare(at, next - at, "..") == 0 && next - at == 2) return true;
    at = next + 1;
  }
  return false;
}

// Loads the working list, changes it and writes it back; false (logged)
// when there is no list to write or the write failed.
bool ConfigListChange(const std::function<void(Value::Dictionary&)>& change) {
  const std::string path = ConfigListStore::getConfigPath();
  Value::Dictionary list;
  switch (ConfigListLoadFile(path, list)) {
    case ConfigListLoad::kMissing:
      KV_APP_LOG_WARN("config list %s does not exist; not written", path.empty() ? "(none)" : path.c_str());
      return false;
    case ConfigListLoad::kUnreadable:
      KV_APP_LOG_ERROR("config list %s left as it is: it could not be read", path.c_str());
      return false;
    case ConfigListLoad::kLoaded:
      break;
  }
  // Reached with a loaded list alone. Going on after a failed load would replace the file with one
  // holding just the new entry.
  change(list);
  std::string text;
  if (!platform::ValueToJson(Value(std::move(list)), text)) {
    KV_APP_LOG_ERROR("config list %s not written: a value cannot be stored as JSON", path.c_str());
    return false;
  }
  if (!platform::ReplaceFileAtomically(path, text)) {
    KV_APP_LOG_ERROR("config list %s could not be written: %s", path.c_str(), std::strerror(errno));
    return false;
  }
  return true;
}

// Refuses an unstorable value before the file is loaded. Without a value the list is written back
// unchanged and no entry is removed; that is the work of removeValuesForKeys.
bool ConfigListSet(const std::string& key, std::optional<Value> value) {
  if (value && !value->Storable()) {
    KV_APP_LOG_ERROR("config list value of %s cannot be stored (no UTF-8 text or no finite number)", key.c_str());
    return false;
  }
  return ConfigListChange([&](Value::Dictionary& list) {
    if (value) list[key] = std::move(*value);
  });
}

}  // namespace

// ---------------------------------------------------------------- the instance

ConfigListStore& ConfigListStore::engine() {
  // Construction runs once, even when threads race for the first call. It also runs
  // createBusyViews, so an implementation of that must not call engine(): re-entering the
  // initialisation of a local static is undefined.
  static ConfigListStore store;
  return store;
}

ConfigListStore::ConfigListStore() {
  const std::string path = getConfigPath();
  struct stat st {};
  if (path.empty()) {
    KV_APP_LOG_ERROR("config list: the resource list %s names no working list; reads answer nothing, writes fail",
                     resourceListPath().c_str());
  } else if (::lstat(path.c_str(), &st) != 0) {
    // lstat does not follow links, so a link at the working place counts as existing even when its
    // target is gone. The bytes are copied unparsed.
    const std::string resource = resourceListPath();
    std::string bytes;
    if (!platform::ReadWholeFile(resource, bytes))
      KV_APP_LOG_ERROR("config list could not be copied from %s to %s: %s", resource.c_str(), path.c_str(),
                       std::strerror(errno));
    else if (!platform::ReplaceFileAtomically(path, bytes))
      KV_APP_LOG_ERROR("config list could not be copied from %s to %s: %s", resource.c_str(), path.c_str(),
                       std::strerror(errno));
  }
  // Has to follow the copy: on a first launch there is no working list to read before it.
  serverURL = readValueWithKey("Domain").value_or("");
  // busyViews() returns its own reference and lets go of the mutex, so createBusyViews runs
  // unlocked.
  if (auto views = busyViews()) views->createBusyViews();
}

void ConfigListStore::setResourceListPath(const std::string& path) {
  std::lock_guard<std::mutex> g(ConfigListSettingsMutex());
  ConfigListResourceOverride() = path;
}

std::string ConfigListStore::resourceListPath() {
  {
    std::lock_guard<std::mutex> g(ConfigListSettingsMutex());
    // An empty override means the default below, so setResourceListPath("") restores it. The
    // string is copied while the lock is held.
    if (!ConfigListResourceOverride().empty()) return ConfigListResourceOverride();
  }
  return platform::ResourcesFolder() + kResourceFileName;
}

void ConfigListStore::setBusyViews(std::shared_ptr<BusyViews> views) {
  std::lock_guard<std::mutex> g(ConfigListSettingsMutex());
  ConfigListBusyViewsSlot() = std::move(views);
}

std::shared_ptr<BusyViews> ConfigListStore::busyViews() {
  std::lock_guard<std::mutex> g(ConfigListSettingsMutex());
  return ConfigListBusyViewsSlot();
}

// ---------------------------------------------------------------- the path

std::string ConfigListStore::getConfigPath() {
  // Both keys come from the resource list, as the working list cannot be found before they are
  // known. A missing resource list gives an empty folder part and type 0, and so an empty path.
  const std::optional<Value> p = readMainValueWithKey("configPath");
  const std::string folderPart = p && p->AsString() ? *p->AsString() : std::string();
  const std::optional<Value> t = readMainValueWithKey("configType");
  const int64_t type = t ? ConfigListIntegerOf(*t) : 0;
  const std::string fileName = std::string(kListName) + kListExtension;

  std::string documents = platform::DocumentsFolder();  // ends with "/"
  std::string folder;
  switch (type) {
    case 1:
    case 2:
      if (ConfigListHasParentStep(folderPart)) {
        KV_APP_LOG_ERROR("config list folder \"%s\" leaves its folder; no working list", folderPart.c_str());
        return "";
      }
      // Drops the trailing slash so that the joins below can add their own. Type 1 puts a slash
      // before the folder part, type 2 does not: "/prefs/" lands in Library/prefs/, "prefs/" in
      // Libraryprefs/.
      documents.pop_back();
      folder = type == 1 ? documents + "/" + folderPart : documents + "/Library" + folderPart;
      break;
    case 3: {
      // Here documents still ends with its slash, so the cut removes just that: "/home/u/" gives
      // "/home/u/tmp/". The folder part is not used.
      const auto slash = documents.rfind('/');
      if (slash == std::string::npos) return "";
      folder = documents.substr(0, slash) + "/tmp/";
      break;
    }
    default:
      // The configured text is the complete file path: no folder is made and no file name is
      // added.
      return folderPart;
  }
  if (!ConfigListMakeFolders(folder))
    KV_APP_LOG_ERROR("config list folder %s could not be made: %s", folder.c_str(), std::strerror(errno));
  // Also reached when the folder could not be made; the path is returned all the same, and the
  // later read or write reports its own failure.
  return folder + fileName;
}

// ---------------------------------------------------------------- reads

std::optional<std::string> ConfigListStore::readValueWithKey(const std::string& key) {
  auto v = ConfigListEntry(getConfigPath(), key);
  // Text alone counts: an entry of 7 answers nothing here, though readIntegerWithKey reads it.
  if (!v || !v->AsString()) return std::nullopt;
  return *v->AsString();
}

std::optional<Value> ConfigListStore::readObjectWithKey(const std::string& key) {
  return ConfigListEntry(getConfigPath(), key);
}

std::optional<Value::List> ConfigListStore::readArrayWithKey(const std::string& key) {
  auto v = ConfigListEntry(getConfigPath(), key);
  if (!v || !v->AsList()) return std::nullopt;
  return *v->AsList();
}

std::string ConfigListStore::readValueWithKey(const std::string& key, const std::string& defaultValue) {
  return readValueWithKey(key).value_or(defaultValue);
}

Value ConfigListStore::readObjectWithKey(const std::string& key, const Value& defaultValue) {
  return readObjectWithKey(key).value_or(defaultValue);
}

Value::List ConfigListStore::readArrayWithKey(const std::string& key, const Value::List& defaultValue) {
  return readArrayWithKey(key).value_or(defaultValue);
}

int64_t ConfigListStore::readIntegerWithKey(const std::string& key) { return readIntegerWithKey(key, 0); }

int64_t ConfigListStore::readIntegerWithKey(const std::string& key, int64_t defaultValue) {
  auto v = ConfigListEntry(getConfigPath(), key);
  // The default stands in for an absent entry, not for one of another kind: the text "word" reads
  // as 0 whatever the default.
  return v ? ConfigListIntegerOf(*v) : defaultValue;
}

bool ConfigListStore::readBoolWithKey(const std::string& key) { return readBoolWithKey(key, false); }

bool ConfigListStore::readBoolWithKey(const std::string& key, bool defaultValue) {
  auto v = ConfigListEntry(getConfigPath(), key);
  // 0.5 is cut to 0 and so is false, as are the texts "-3" and "yes"; a JSON true counts as 1.
  return v ? ConfigListIntegerOf(*v) > 0 : defaultValue;
}

std::optional<Value> ConfigListStore::readMainValueWithKey(const std::string& key) {
  return ConfigListEntry(resourceListPath(), key);
}

Value ConfigListStore::readMainValueWithKey(const std::string& key, const Value& defaultValue) {
  return readMainValueWithKey(key).value_or(defaultValue);
}

// ---------------------------------------------------------------- writes

bool ConfigListStore::setValue(const std::optional<std::string>& value, const std::string& key) {
  return ConfigListSet(key, value ? std::optional<Value>(Value(*value)) : std::nullopt);
}

bool ConfigListStore::setObject(const Value& value, const std::string& key) {
  return ConfigListSet(key, value.IsNull() ? std::nullopt : std::optional<Value>(value));
}

bool ConfigListStore::setArray(const std::optional<Value::List>& value, const std::string& key) {
  return ConfigListSet(key, value ? std::optional<Value>(Value(*value)) : std::nullopt);
}

bool ConfigListStore::setIntegerValue(int64_t value, const std::string& key) {
  // Stored as decimal text, so 5 comes back from readValueWithKey as "5"; ConfigListIntegerOf
  // turns it into a number again.
  return setValue(std::to_string(value), key);
}

bool ConfigListStore::setBoolValue(bool value, const std::string& key) { return setIntegerValue(value ? 1 : 0, key); }

bool ConfigListStore::removeValueForKey(const std::string& key) { return removeValuesForKeys({key}); }

bool ConfigListStore::removeValuesForKeys(const std::vector<std::string>& keys) {
  return ConfigListChange([&](Value::Dictionary& list) {
    // Erasing an absent key does nothing, so the call still answers true once the list is written.
    for (const auto& k : keys) list.erase(k);
  });
}

}  // namespace services

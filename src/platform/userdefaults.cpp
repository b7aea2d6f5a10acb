/*
 * Keeps keyed settings in memory and mirrors them to one JSON file. The file is read once, at
 * construction; after that, getters answer from the map, and a change rewrites the whole file
 * before observers hear of it. One mutex guards the map, and the typed getters work on the copy
 * that Get hands out, so they need no lock of their own.
 */
#include "platform/userdefaults.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdio>
#include <utility>

#include "platform/documents.h"
#include "platform/files.h"
#include "platform/valuejson.h"

namespace platform {

UserDefaults::UserDefaults(std::string path) : path_(std::move(path)) { Load(); }

UserDefaults& UserDefaults::Standard() {
  static UserDefaults defaults(DocumentsFolder() + kFileName);
  return defaults;
}

void UserDefaults::Load() {
  std::string text;
  if (!ReadWholeFile(path_, text)) {
    // A file that does not exist yet just means empty settings, so there is nothing to set aside.
    if (errno == ENOENT) return;
  } else if (DictionaryFromJson(text, values_)) {
    return;
  }
  // Kept for whoever wants to look at it; the next write starts afresh.
  const std::string bad = path_ + ".bad";
  std::rename(path_.c_str(), bad.c_str());
}

// The caller must already hold mu_, as Change does; locking the non-recursive mutex again here
// would deadlock.
bool UserDefaults::WriteLocked() const {
  std::string text;
  return ValueToJson(Value(values_), text) && ReplaceFileAtomically(path_, text);
}

std::optional<Value> UserDefaults::Get(const std::string& key) const {
  std::lock_guard<std::mutex> g(mu_);
  auto it = values_.find(key);
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

bool UserDefaults::GetBool(const std::string& key) const {
  auto v = Get(key);
  return v && v->AsBool() && *v->AsBool();
}

int64_t UserDefaults::GetInteger(const std::string& key) const {
  auto v = Get(key);
  if (!v) return 0;
  if (const int64_t* i = v->AsInteger()) return *i;
  if (const double* d = v->AsDouble()) {
    if (std::isnan(*d)) return 0;
    // Casting a double outside the int64_t range is undefined, so such values are clamped first:
    // 1e19 gives INT64_MAX. In-range values lose their fraction toward zero, so -3.9 gives -3.
    if (*d >= 9223372036854775807.0) return INT64_MAX;
    if (*d <= -9223372036854775808.0) return INT64_MIN;
    return static_cast<int64_t>(*d);
  }
  return 0;
}

double UserDefaults::GetDouble(const std::string& key) const {
  auto v = Get(key);
  if (!v) return 0.0;
  if (const double* d = v->AsDouble()) return *d;
  if (const int64_t* i = v->AsInteger()) return static_cast<double>(*i);
  return 0.0;
}

std::optional<std::string> UserDefaults::GetString(const std::string& key) const {
  auto v = Get(key);
  if (!v || !v->AsString()) return std::nullopt;
  return *v->AsString();
}

std::optional<std::vector<std::string>> UserDefaults::GetStringList(const std::string& key) const {
  auto v = Get(key);
  if (!v) return std::nullopt;
  return v->AsStrings();
}

std::optional<Value::Dictionary> UserDefaults::GetDictionary(const std::string& key) const {
  auto v = Get(key);
  if (!v || !v->AsDictionary()) return std::nullopt;
  return *v->AsDictionary();
}

bool UserDefaults::Set(const std::string& key, Value value) {
  if (value.IsNull()) return Remove(key);
  // Wrapping the key in a Value puts it through the same check as the value, before the map is
  // touched.
  if (!Value(key).Storable() || !value.Storable()) return false;
  return Change(key, std::move(value));
}

bool UserDefaults::Remove(const std::string& key) { return Change(key, std::nullopt); }

bool UserDefaults::Change(const std::string& key, std::optional<Value> value) {
  {
    std::lock_guard<std::mutex> g(mu_);
    auto it = values_.find(key);
    std::optional<Value> old;
    if (it != values_.end()) old = it->second;
    // Nothing is written or announced when nothing changes; removing an absent key compares two
    // empty optionals and succeeds here.
    if (old == value) return true;
    if (value)
      values_[key] = *value;
    else
      values_.erase(key);
    if (!WriteLocked()) {
      // The file still holds the old settings: so does memory.
      if (old)
        values_[key] = std::move(*old);
      else
        values_.erase(key);
      return false;
    }
  }
  // Runs after the lock's scope has closed, so a callback can call Get or Set without deadlocking
  // on mu_.
  observers_.Notify(key, key, value);
  return true;
}

uint64_t UserDefaults::AddObserver(const std::string& key, Observer fn) { return observers_.Add(key, std::move(fn)); }

void UserDefaults::RemoveObserver(uint64_t id) { observers_.Remove(id); }

}  // namespace platform

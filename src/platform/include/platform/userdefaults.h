#pragma once
// The user's stored settings: values by key in one JSON file, kept in memory
// and written whole after each change into a new file that then replaces the
// old one, so a crash leaves either the old or the new file, never a part.
// Any thread may read and write. An observer of a key is called on the
// writing thread after the change has been made.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/observerlist.h"
#include "platform/value.h"

namespace platform {

class UserDefaults {
 public:
  // The file of the shared settings within the documents folder.
  static constexpr const char* kFileName = "userdefaults.json";

  // Settings kept in the file at path. A file that cannot be read or is no
  // JSON object is renamed to path + ".bad" (replacing an earlier one) and
  // the settings start empty; a missing file starts them empty.
  explicit UserDefaults(std::string path);
  UserDefaults(const UserDefaults&) = delete;
  UserDefaults& operator=(const UserDefaults&) = delete;

  // The settings of the documents folder, built on first use.
  static UserDefaults& Standard();

  const std::string& Path() const { return path_; }

  // The stored value, or nothing.
  std::optional<Value> Get(const std::string& key) const;
  // The stored value when it has that shape; otherwise false, 0, 0.0 or
  // nothing. A whole number reads as a real number and the reverse (the
  // fraction cut off, kept within the 64-bit range).
  bool GetBool(const std::string& key) const;
  int64_t GetInteger(const std::string& key) const;
  double GetDouble(const std::string& key) const;
  std::optional<std::string> GetString(const std::string& key) const;
  std::optional<std::vector<std::string>> GetStringList(const std::string& key) const;
  std::optional<Value::Dictionary> GetDictionary(const std::string& key) const;

  // Stores the value under key and writes the file. Answers false and
  // changes nothing when the key or a text is not UTF-8, a real number is
  // not finite, or the file could not be written. A null value removes the
  // key.
  bool Set(const std::string& key, Value value);
  bool SetBool(const std::string& key, bool v) { return Set(key, Value(v)); }
  bool SetInteger(const std::string& key, int64_t v) { return Set(key, Value(v)); }
  bool SetDouble(const std::string& key, double v) { return Set(key, Value(v)); }
  bool SetString(const std::string& key, std::string v) { return Set(key, Value(std::move(v))); }
  bool SetStringList(const std::string& key, const std::vector<std::string>& v) { return Set(key, Value::Strings(v)); }
  bool SetDictionary(const std::string& key, Value::Dictionary v) { return Set(key, Value(std::move(v))); }
  // Removes the key and writes the file; answers false when the file could
  // not be written (the key then stays). Removing a missing key succeeds.
  bool Remove(const std::string& key);

  // Calls fn(key, new value or nothing when removed) after each change of
  // key, on the thread that made it; a write that leaves the value as it was
  // is no change. Answers an id for RemoveObserver (0 for an empty fn).
  using Observer = std::function<void(const std::string& key, const std::optional<Value>& value)>;
  uint64_t AddObserver(const std::string& key, Observer fn);
  // Once this returns the observer is not called again (see ObserverList).
  void RemoveObserver(uint64_t id);

 private:
  void Load();
  // Writes values_ to the file; false when that failed.
  bool WriteLocked() const;
  bool Change(const std::string& key, std::optional<Value> value);

  const std::string path_;
  mutable std::mutex mu_;
  Value::Dictionary values_;

  KeyedObserverLists<std::string, const std::string&, const std::optional<Value>&> observers_;
};

}  // namespace platform

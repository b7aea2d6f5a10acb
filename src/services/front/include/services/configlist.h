#pragma once
// The app's key/value configuration lists, JSON files of one object each:
//
// - the resource list "config.json" among the bundled files, read only;
// - the working list, a copy of the resource list made on first use, read
//   and written. Where it lies follows the resource list's "configPath" (P)
//   and "configType":
//     1: the folder <documents>/P, the file that folder followed directly by
//        "config.json" (inside it when P ends with "/");
//     2: the folder <documents>Library followed directly by P, the file as
//        for 1 (inside that folder when P begins and ends with "/");
//     3: the documents path up to its last "/", then "/tmp/config.json";
//     otherwise: P itself.
//   Folders are made with their parents (owner-only); a P with a ".."
//   component gives no working list for 1 and 2.
//
// Every read loads the whole list from its file; every write loads it,
// changes it and replaces the file whole (owner-only), so a crash leaves the
// old or the new list. A missing or unreadable list reads as empty (an
// unreadable one is logged); writes to a missing working list fail, and an
// unreadable one is left as it is rather than overwritten.
//
// Reads and writes are not locked against each other; only the creation of
// the one instance is.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/value.h"

namespace services {

// The shell's shared busy-animation views, made once when the
// configuration store starts.
class BusyViews {
 public:
  virtual ~BusyViews() = default;
  virtual void createBusyViews() = 0;
};

class ConfigListStore {
 public:
  using Value = platform::Value;

  // The resource list's file name, among the bundled files.
  static constexpr const char* kResourceFileName = "config.json";
  // The working list's name and extension, joined as the path rules say.
  static constexpr const char* kListName = "config";
  static constexpr const char* kListExtension = ".json";

  // The one instance, made on the first call: the working list is copied
  // from the resource list when it does not exist yet (a failed copy is
  // logged), serverURL is read from its "Domain", and the busy views are
  // made.
  static ConfigListStore& engine();
  ConfigListStore(const ConfigListStore&) = delete;
  ConfigListStore& operator=(const ConfigListStore&) = delete;

  // The working list's "Domain" when the instance was made.
  std::string serverURL;

  // Where the resource list is read from: the bundled "config.json" unless
  // set (an empty path restores it).
  static void setResourceListPath(const std::string& path);
  static std::string resourceListPath();
  // The shell's busy views (the window's; none in a program without
  // views, the text client); set before engine() is first called.
  static void setBusyViews(std::shared_ptr<BusyViews> views);
  static std::shared_ptr<BusyViews> busyViews();

  // The working list's path ("" when there is none), its folder made.
  static std::string getConfigPath();

  // The working list's entry: readValue a text, readObject any value,
  // readArray a list; nothing when absent or of another shape.
  static std::optional<std::string> readValueWithKey(const std::string& key);
  static std::optional<Value> readObjectWithKey(const std::string& key);
  static std::optional<Value::List> readArrayWithKey(const std::string& key);
  static std::string readValueWithKey(const std::string& key, const std::string& defaultValue);
  static Value readObjectWithKey(const std::string& key, const Value& defaultValue);
  static Value::List readArrayWithKey(const std::string& key, const Value::List& defaultValue);
  // The entry's integer value (a number, or the leading decimal integer of
  // a text); 0 or the default when absent.
  static int64_t readIntegerWithKey(const std::string& key);
  static int64_t readIntegerWithKey(const std::string& key, int64_t defaultValue);
  // Whether the entry's integer value is above 0; false or the default when
  // absent.
  static bool readBoolWithKey(const std::string& key);
  static bool readBoolWithKey(const std::string& key, bool defaultValue);
  // The resource list's entry.
  static std::optional<Value> readMainValueWithKey(const std::string& key);
  static Value readMainValueWithKey(const std::string& key, const Value& defaultValue);

  // Sets the entry and writes the working list; true when it was written.
  // A missing value (nothing, or a null Value) stores nothing and writes the
  // list unchanged.
  static bool setValue(const std::optional<std::string>& value, const std::string& key);
  static bool setObject(const Value& value, const std::string& key);
  static bool setArray(const std::optional<Value::List>& value, const std::string& key);
  // The integer as decimal text, through setValue.
  static bool setIntegerValue(int64_t value, const std::string& key);
  // 1 or 0, through setIntegerValue.
  static bool setBoolValue(bool value, const std::string& key);
  // Removes the entry or entries and writes the working list; true when it
  // was written.
  static bool removeValueForKey(const std::string& key);
  static bool removeValuesForKeys(const std::vector<std::string>& keys);

 private:
  ConfigListStore();
};

}  // namespace services

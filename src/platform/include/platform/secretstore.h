#pragma once
// Small named secrets (saved passwords, the device id) kept out of the
// settings files.
//
// The values live in "secrets.dat" in the given folder, sealed with
// AES-256-GCM under a random key created once per install and kept in
// "secrets.key" next to it. Both files are created with mode 0600 and replaced
// atomically. This keeps the values out of plain sight (settings exports,
// backups, other local users); it does not protect against someone who can read
// the user's own files.
//
// Several stores may name the same folder (conference control's saved
// passwords and the analytics kit's items share the documents folder): each
// change reads, changes and rewrites the whole file under a lock held across
// the process and, through the folder, across processes, so that no change
// of one undoes another's.
#include <map>
#include <string>

namespace platform {

class SecretStore {
 public:
  static constexpr const char* kDataFileName = "secrets.dat";
  static constexpr const char* kKeyFileName = "secrets.key";

  // Where the store's few lines go (level 3 a warning, 4 an error); the
  // default writes them to standard error.
  using LogFunction = void (*)(int level, const char* line);

  // folder: where both files live; a "/" is appended when missing. The
  // folder is not created.
  explicit SecretStore(std::string folder, LogFunction log = nullptr);

  // The stored value of name; false (value untouched) when there is none or
  // the file cannot be opened.
  bool Get(const std::string& name, std::string& value) const;
  // Stores the value (an empty value removes the name). False when the file
  // could not be written; the previous file then stays as it was.
  bool Put(const std::string& name, const std::string& value);
  bool Remove(const std::string& name) { return Put(name, std::string()); }
  // Stores a non-empty value only when the name holds none yet: false when
  // it does (the stored value stays), when value is empty or when the file
  // could not be written.
  bool Add(const std::string& name, const std::string& value);

  std::string DataPath() const { return folder_ + kDataFileName; }
  std::string KeyPath() const { return folder_ + kKeyFileName; }

 private:
  enum class Mode { kPut, kAdd };
  bool Update(const std::string& name, const std::string& value, Mode mode);
  bool LoadAll(std::map<std::string, std::string>& all) const;
  bool SaveAll(const std::map<std::string, std::string>& all);
  // The install key; created when createMissing and there is none yet.
  bool LoadKey(std::string& key, bool createMissing) const;
  void Log(int level, const char* format, ...) const __attribute__((format(printf, 3, 4)));

  std::string folder_;
  LogFunction log_;
};

}  // namespace platform

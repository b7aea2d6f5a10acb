#pragma once
// Small named secrets (saved passwords) kept out of the settings file.
//
// The values live in "secrets.dat" in the user data folder, sealed with
// AES-256-GCM under a random key created once per install and kept in
// "secrets.key" next to it. Both files are created with mode 0600 and replaced
// atomically. This keeps the values out of plain sight (settings exports,
// backups, other local users); it does not protect against someone who can read
// the user's own files.
#include <map>
#include <string>

class CSecretStore {
 public:
  static constexpr const char* kDataFileName = "secrets.dat";
  static constexpr const char* kKeyFileName = "secrets.key";

  // folder: where both files live; a "/" is appended when missing.
  explicit CSecretStore(std::string folder);

  // The stored value of name; false (value untouched) when there is none or
  // the file cannot be opened.
  bool Get(const std::string& name, std::string& value) const;
  // Stores the value (an empty value removes the name). False when the file
  // could not be written; the previous file then stays as it was.
  bool Put(const std::string& name, const std::string& value);
  bool Remove(const std::string& name) { return Put(name, std::string()); }

  std::string DataPath() const { return folder_ + kDataFileName; }
  std::string KeyPath() const { return folder_ + kKeyFileName; }

 private:
  bool LoadAll(std::map<std::string, std::string>& all) const;
  bool SaveAll(const std::map<std::string, std::string>& all);
  // The install key; created when createMissing and there is none yet.
  bool LoadKey(std::string& key, bool createMissing) const;

  std::string folder_;
};

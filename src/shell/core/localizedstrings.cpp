/*
 * Turns text keys into user-visible strings, using one JSON table per language folder such as
 * "en.lproj/strings.json". A lookup first settles the language: the accepted choice if there is
 * one, otherwise the first preferred language that has a folder. It then reads that language's
 * table through a cache, so a file is parsed at most once per object. A key with no entry comes
 * back as itself, and DefaultLanguage uses that to notice a missing entry. Error messages, the OEM
 * record and the launch check all go through the same lookup, so a language choice affects them
 * too.
 */
#include "shell/localizedstrings.h"

#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "bridge/configother.h"
#include "platform/resources.h"
#include "platform/valuejson.h"

namespace shell {

namespace {

bool LocalizedIsFolder(const std::string& path) {
  // stat follows symbolic links, so a link to a folder counts as a folder; a missing path gives
  // false.
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// A language code names one folder beside the others: no separators, no
// leading dot, nothing empty.
bool LocalizedSafeCode(const std::string& code) {
  return !code.empty() && code.front() != '.' && code.find('/') == std::string::npos &&
         code.find('\0') == std::string::npos;
}

}  // namespace

LocalizedStrings& LocalizedStrings::Instance() {
  // Built on first use and never deleted, so it stays usable while other static objects are being
  // destroyed at exit.
  static LocalizedStrings* instance =
      new LocalizedStrings(platform::ResourcesFolder() + "lang/", [] { return platform::PreferredLanguages(); });
  return *instance;
}

LocalizedStrings::LocalizedStrings(std::string languagesFolder, PreferredLanguagesFn preferredLanguages)
    : folder_(std::move(languagesFolder)), preferred_(std::move(preferredLanguages)) {
  // Paths are formed by plain concatenation, folder_ + code + ".lproj", so the folder must end in
  // a slash.
  if (folder_.empty() || folder_.back() != '/') folder_ += '/';
}

LocalizedStrings::~LocalizedStrings() = default;

bool LocalizedStrings::HasLanguage(const std::string& code) const {
  // The code is checked before it becomes part of a path, so "../x" is turned down without
  // touching the disk.
  return LocalizedSafeCode(code) && LocalizedIsFolder(folder_ + code + ".lproj");
}

// A code without a folder clears an earlier choice instead of keeping it, which puts the preferred
// languages back in charge.
void LocalizedStrings::OnLanguage(const std::string& code) { chosen_ = HasLanguage(code) ? code : std::string(); }

std::string LocalizedStrings::ChosenLanguage() const { return chosen_; }

std::string LocalizedStrings::EffectiveLanguage() const {
  if (!chosen_.empty()) return chosen_;
  const std::vector<std::string> preferred = preferred_ ? preferred_() : std::vector<std::string>{};
  // Each tag is tried whole and then shortened before the next tag gets a turn. With only a
  // zh-Hans folder and the preferences fr-FR, zh-Hans-CN, the tries are fr-FR, fr, zh-Hans-CN,
  // zh-Hans.
  for (const std::string& tag : preferred) {
    if (HasLanguage(tag)) return tag;
    // zh-Hans-CN → zh-Hans, en-US → en
    std::string t = tag;
    for (auto dash = t.rfind('-'); dash != std::string::npos; dash = t.rfind('-')) {
      t.resize(dash);
      if (HasLanguage(t)) return t;
    }
  }
  // Last resort, returned without checking for a folder; if there is none, TableOf supplies an
  // empty table and keys show as themselves.
  return "en";
}

bool LocalizedStrings::ParseTable(const std::string& json, Table& out, std::string* error) {
  platform::Value::Dictionary dict;
  if (!platform::DictionaryFromJson(json, dict, error)) return false;
  // Cleared only after the JSON has parsed, so a failure leaves the caller's table as it was.
  // Values that are not strings are dropped.
  out.clear();
  for (const auto& [key, value] : dict)
    if (const std::string* text = value.AsString()) out[key] = *text;
  return true;
}

const LocalizedStrings::Table& LocalizedStrings::TableOf(const std::string& code) {
  auto it = tables_.find(code);
  if (it != tables_.end()) return it->second;
  Table table;
  if (HasLanguage(code)) {
    const std::string path = folder_ + code + ".lproj/strings.json";
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    std::string error;
    // The failure is reported once per code, because the empty table is then cached like a good
    // one and the file is not tried again.
    if (!in || !ParseTable(text.str(), table, &error))
      std::fprintf(stderr, "strings: %s cannot be read: %s\n", path.c_str(), error.empty() ? "no file" : error.c_str());
  }
  return tables_.emplace(code, std::move(table)).first->second;
}

std::string LocalizedStrings::LocalizedString(const std::string& key) {
  const Table& table = TableOf(EffectiveLanguage());
  auto it = table.find(key);
  return it == table.end() ? key : it->second;
}

std::string LocalizedStrings::CommonString(const std::string& key) { return Instance().LocalizedString(key); }

std::string LocalizedStrings::MessageString(const std::string& key) { return Instance().LocalizedString(key); }

std::string LocalizedStrings::ErrorMessageKey(bool custom, int64_t code) {
  // Custom codes skip the ranges below, so a custom 5 gives "Custom_Error_5".
  if (custom) return "Custom_Error_" + std::to_string(code);
  // The tests run from high to low: 4097 gives "Protocol_Error_4097", 4096 and 256 still give
  // Client_Error keys, and 255 gives "File_Error_000255". The three zeros are a fixed prefix, not
  // padding. Zero and negative codes share the last key.
  if (code > 4096) return "Protocol_Error_" + std::to_string(code);
  if (code >= 256) return "Client_Error_" + std::to_string(code);
  if (code >= 1) return "File_Error_000" + std::to_string(code);
  return "Exeption_Error";
}

std::string LocalizedStrings::ErrorMsgString(bool custom, int64_t code) {
  return MessageString(ErrorMessageKey(custom, code));
}

std::string LocalizedStrings::DefaultLanguage() {
  const std::string text = LocalizedString("DefaultLanguage");
  // Getting the key back means the table has no such entry; then the first preferred tag is used
  // in full, region included.
  if (!text.empty() && text != "DefaultLanguage") return text;
  const std::vector<std::string> preferred = preferred_ ? preferred_() : std::vector<std::string>{};
  return preferred.empty() ? std::string("en") : preferred.front();
}

bool LocalizedStrings::SupportsCurrentLanguage() {
  const std::vector<std::string> preferred = preferred_ ? preferred_() : std::vector<std::string>{};
  const std::string current = preferred.empty() ? std::string() : preferred.front();
  const std::string list = LocalizedString("SupportLanguage");
  size_t start = 0;
  while (start <= list.size()) {
    // With no further ';' the end of the list closes the piece, and start then passes list.size()
    // and ends the loop.
    const size_t semi = std::min(list.find(';', start), list.size());
    const std::string piece = list.substr(start, semi - start);
    // A piece matches anywhere inside the tag: the list "zh;en" supports "en-US" through "en".
    // Empty pieces are skipped because an empty string is found in every tag.
    if (!piece.empty() && current.find(piece) != std::string::npos) return true;
    start = semi + 1;
  }
  return false;
}

bool LocalizedStrings::ApplyLaunchLanguage() {
  const bool supported = SupportsCurrentLanguage();
  // Must follow the check, since the supported list is itself read in the language in effect at
  // that moment.
  if (!supported) OnLanguage("en");
  return supported;
}

void LocalizedStrings::ReadOemInfo(bridge::tagOEMInfoObj* record) {
  if (!record) return;
  // A key missing from the table leaves its own name in the field, not an empty string.
  record->sProductName = LocalizedString("ProductName");
  record->sCopyRight = LocalizedString("CopyRight");
  record->sCopyRightURL = LocalizedString("CopyRightURL");
  record->sMainTitle = LocalizedString("MainTitle");
  record->sHotLine = LocalizedString("HotLine");
  record->sServiceLink = LocalizedString("ServiceLink");
  record->sManualFile = LocalizedString("ManualFile");
  record->sVersion = LocalizedString("Version");
  record->sAboutInfo = LocalizedString("AboutInfo");
}

std::vector<std::string> LocalizedStrings::KeysOf(const std::string& code) {
  std::vector<std::string> keys;
  for (const auto& entry : TableOf(code)) keys.push_back(entry.first);
  return keys;
}

}  // namespace shell

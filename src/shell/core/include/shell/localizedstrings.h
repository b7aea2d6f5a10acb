#pragma once
// The app's user-visible texts, looked up by key in the language tables
// "<resources>/lang/<code>.lproj/strings.json" (one JSON object of key to
// text per language), the message keys of error codes, the language choice
// of the launch and the OEM branding texts of a branded build.
// Main thread only.
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace bridge {
struct tagOEMInfoObj;
}

namespace shell {

class LocalizedStrings {
 public:
  using Table = std::map<std::string, std::string>;
  using PreferredLanguagesFn = std::function<std::vector<std::string>()>;

  // The process's one object: tables under the resources folder's "lang/",
  // the user's languages from the environment.
  static LocalizedStrings& Instance();

  // An object over another folder of "<code>.lproj" folders (ending with
  // "/" or not) and another source of the preferred languages (tests).
  LocalizedStrings(std::string languagesFolder, PreferredLanguagesFn preferredLanguages);
  ~LocalizedStrings();
  LocalizedStrings(const LocalizedStrings&) = delete;
  LocalizedStrings& operator=(const LocalizedStrings&) = delete;

  // Chooses the table of a language code; a code without its folder chooses
  // none, so the automatic choice applies again.
  void OnLanguage(const std::string& code);
  // The chosen code, "" when none is chosen.
  std::string ChosenLanguage() const;
  // The code whose table answers now: the chosen one, else the first
  // preferred language with a table (whole tag, then its language part),
  // else "en".
  std::string EffectiveLanguage() const;

  // The text of a key; a key without text answers the key itself.
  std::string LocalizedString(const std::string& key);

  // The interface text and the message text of a key (the same lookup on
  // the process's object).
  static std::string CommonString(const std::string& key);
  static std::string MessageString(const std::string& key);

  // The message key of an error code: a custom (web-API) code gives
  // "Custom_Error_<code>", above 4096 "Protocol_Error_<code>", 256 to 4096
  // "Client_Error_<code>", 1 to 255 "File_Error_000<code>", 0 and below
  // "Exeption_Error".
  static std::string ErrorMessageKey(bool custom, int64_t code);
  // MessageString of ErrorMessageKey.
  static std::string ErrorMsgString(bool custom, int64_t code);

  // The text of "DefaultLanguage" when it has one, else the first preferred
  // language.
  std::string DefaultLanguage();

  // Whether the first preferred language contains one of the non-empty
  // ";"-separated codes of "SupportLanguage".
  bool SupportsCurrentLanguage();
  // The launch's language choice: when the current language is not
  // supported, the "en" table is chosen. Answers SupportsCurrentLanguage().
  bool ApplyLaunchLanguage();

  // Fills the record's nine branding texts from their keys ("ProductName",
  // "CopyRight", "CopyRightURL", "MainTitle", "HotLine", "ServiceLink",
  // "ManualFile", "Version", "AboutInfo"); the other fields keep theirs.
  void ReadOemInfo(bridge::tagOEMInfoObj* record);

  // Every key of a language's table ("" when it has none) — for checks.
  std::vector<std::string> KeysOf(const std::string& code);

  // Reads a table's JSON text. Entries whose value is no text are left
  // out; false (and *error) when the text is no JSON object.
  static bool ParseTable(const std::string& json, Table& out, std::string* error = nullptr);

 private:
  const Table& TableOf(const std::string& code);
  bool HasLanguage(const std::string& code) const;

  std::string folder_;
  PreferredLanguagesFn preferred_;
  std::string chosen_;
  std::map<std::string, Table> tables_;
};

}  // namespace shell

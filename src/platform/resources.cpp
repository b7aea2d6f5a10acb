/*
 * Locates the resources folder and turns the user's locale settings into language tags.
 * PreferredLanguages feeds each LANGUAGE entry, then LANG, through LanguageTag and keeps the first
 * appearance of each tag, so the result runs from most to least wanted and is not empty. The
 * environment is read afresh on every call and nothing is cached.
 */
#include "platform/resources.h"

#include <algorithm>
#include <cstdlib>

#ifndef KORVANA_DEFAULT_RESOURCES
#error "the build names the default resources folder"
#endif

namespace platform {

namespace {

bool AsciiAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool AsciiAlnum(char c) { return AsciiAlpha(c) || (c >= '0' && c <= '9'); }
char Lower(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }
char Upper(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }

}  // namespace

std::string ResourcesFolder() {
  const char* env = std::getenv("KORVANA_RESOURCES");
  std::string folder = (env && *env) ? env : KORVANA_DEFAULT_RESOURCES;
  if (folder.back() != '/') folder += '/';
  return folder;
}

std::string LanguageTag(const std::string& locale) {
  // language[_territory][.codeset][@modifier]
  if (locale.empty()) return "en";
  // Codeset and modifier are cut first, so "pt_br.UTF-8" becomes "pt_br" and ends as "pt-BR".
  std::string name = locale.substr(0, locale.find_first_of(".@"));
  if (name == "C" || name == "POSIX") return "en";
  const auto sep = name.find_first_of("_-");
  std::string lang = name.substr(0, sep);
  std::string region = sep == std::string::npos ? "" : name.substr(sep + 1);
  if (lang.size() < 2 || lang.size() > 3 || !std::all_of(lang.begin(), lang.end(), AsciiAlpha)) return "";
  // A separator demands a region of 1 to 8 ASCII letters or digits: "de_" and "zh_Hant_TW" both
  // give an empty tag, which PreferredLanguages skips.
  if (sep != std::string::npos &&
      (region.empty() || region.size() > 8 || !std::all_of(region.begin(), region.end(), AsciiAlnum)))
    return "";
  std::transform(lang.begin(), lang.end(), lang.begin(), Lower);
  std::transform(region.begin(), region.end(), region.begin(), Upper);
  if (lang == "zh") {
    if (region == "TW" || region == "HK" || region == "MO" || region == "HANT") return "zh-Hant";
    return "zh-Hans";
  }
  return region.empty() ? lang : lang + "-" + region;
}

std::vector<std::string> PreferredLanguages() {
  std::vector<std::string> out;
  auto add = [&](const std::string& locale) {
    std::string tag = LanguageTag(locale);
    if (!tag.empty() && std::find(out.begin(), out.end(), tag) == out.end()) out.push_back(std::move(tag));
  };
  if (const char* list = std::getenv("LANGUAGE")) {
    std::string s = list;
    size_t start = 0;
    // For "de::fr" start goes 0, 3, 4, 7 and the loop ends past size 6.
    while (start <= s.size()) {
      const size_t colon = std::min(s.find(':', start), s.size());
      // Empty entries of the list are only separators.
      if (colon > start) add(s.substr(start, colon - start));
      start = colon + 1;
    }
  }
  const char* lang = std::getenv("LANG");
  // An unset LANG counts as an empty locale, which adds "en" as the last choice.
  add(lang ? lang : "");
  if (out.empty()) out.push_back("en");
  return out;
}

}  // namespace platform

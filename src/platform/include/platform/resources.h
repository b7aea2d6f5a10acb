#pragma once
// Where the application's bundled files are, and which languages the user
// prefers.
#include <string>
#include <vector>

namespace platform {

// The folder of the bundled files (configuration, texts, images), ending
// with "/": KORVANA_RESOURCES when set and not empty, else the repository's
// "resources" folder chosen at build time.
std::string ResourcesFolder();

// The user's languages, most preferred first, as language tags: the entries
// of LANGUAGE (a colon-separated list), then LANG. Locale names become tags
// ("en_US.UTF-8" gives "en-US"; Chinese of Taiwan, Hong Kong and Macao
// "zh-Hant", other Chinese "zh-Hans"); "C", "POSIX" and an empty or unset
// LANG give "en". Entries that are no locale name are left out, repeats
// kept once; never empty.
std::vector<std::string> PreferredLanguages();

// The tag of one locale name, or "" when it is none.
std::string LanguageTag(const std::string& locale);

}  // namespace platform

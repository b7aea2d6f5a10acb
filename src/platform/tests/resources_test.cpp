// The resources folder and the preferred languages from the environment.
#include "platform/resources.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "testing/temphome.h"

namespace {

using platform::LanguageTag;
using platform::PreferredLanguages;
using platform::ResourcesFolder;

// Sets (or, given null, unsets) one environment variable for one scope.
class ScopedLocaleVariable {
 public:
  // The old value is copied into a string before setenv or unsetenv, as either may invalidate the
  // pointer getenv returned. had_ tells a variable that was unset from one set to empty.
  ScopedLocaleVariable(const char* name, const char* value) : name_(name) {
    const char* old = std::getenv(name);
    had_ = old != nullptr;
    if (had_) old_ = old;
    if (value)
      setenv(name, value, 1);
    else
      unsetenv(name);
  }
  ~ScopedLocaleVariable() {
    if (had_)
      setenv(name_.c_str(), old_.c_str(), 1);
    else
      unsetenv(name_.c_str());
  }

 private:
  std::string name_;
  bool had_ = false;
  std::string old_;
};

TEST(Resources, TheVariableWinsOverTheBuiltInFolder) {
  std::string builtIn;
  {
    ScopedLocaleVariable unset("KORVANA_RESOURCES", nullptr);
    const std::string folder = ResourcesFolder();
    builtIn = folder;
    // This guards the substr below: "/resources/" has 11 characters, and a shorter folder would
    // make the unsigned subtraction wrap and substr throw.
    ASSERT_GE(folder.size(), 11u);
    EXPECT_EQ(folder.substr(folder.size() - 11), "/resources/");
    EXPECT_TRUE(testing_support::PathExists(folder + "README.md")) << folder;
  }
  {
    ScopedLocaleVariable set("KORVANA_RESOURCES", "/opt/bundle");
    // A missing final slash is added, so a file name can be appended directly.
    EXPECT_EQ(ResourcesFolder(), "/opt/bundle/");
  }
  {
    // An empty value counts as unset and gives the built-in folder.
    ScopedLocaleVariable empty("KORVANA_RESOURCES", "");
    EXPECT_EQ(ResourcesFolder(), builtIn);
  }
}

// Encoding and modifier suffixes are dropped and case is normalised, so EN_gb becomes en-GB.
// Chinese maps to a script instead of a region. Malformed names give an empty tag, while an empty
// name gives en.
TEST(Resources, LocaleNamesBecomeLanguageTags) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"zh_TW.UTF-8", "zh-Hant"}, {"zh_HK", "zh-Hant"},   {"zh_CN", "zh-Hans"},  {"zh_CN.GB2312", "zh-Hans"},
      {"zh", "zh-Hans"},          {"en_US.UTF-8", "en-US"}, {"de_DE@euro", "de-DE"}, {"fr", "fr"},
      {"C", "en"},                {"POSIX", "en"},          {"C.UTF-8", "en"},       {"", "en"},
      {"EN_gb", "en-GB"},         {"x", ""},                {"en_", ""},             {"en US", ""},
      {"../../etc", ""},          {"english_Latin_1", ""}, {".UTF-8", ""},
  };
  for (auto& [locale, tag] : cases) EXPECT_EQ(LanguageTag(locale), tag) << locale;
}

// LANGUAGE is a colon-separated list and LANG is appended to it. Empty or malformed entries are
// skipped and repeats dropped, so en_US:en_US with en_US.UTF-8 leaves one en-US.
TEST(Resources, PreferredLanguagesTakeLanguageThenLang) {
  struct Case {
    const char* language;
    const char* lang;
    std::vector<std::string> expected;
  };
  const std::vector<Case> cases = {
      {nullptr, "zh_TW.UTF-8", {"zh-Hant"}},
      {nullptr, nullptr, {"en"}},
      {nullptr, "C", {"en"}},
      {"fr_FR:de::zh_TW", "en_US.UTF-8", {"fr-FR", "de", "zh-Hant", "en-US"}},
      {"en_US:en_US", "en_US.UTF-8", {"en-US"}},
      {"bad name", "POSIX", {"en"}},
      {"", "ja_JP.UTF-8", {"ja-JP"}},
  };
  for (auto& c : cases) {
    // Both variables are set or unset in each round, so the caller's own locale cannot leak into a
    // case.
    ScopedLocaleVariable language("LANGUAGE", c.language);
    ScopedLocaleVariable lang("LANG", c.lang);
    EXPECT_EQ(PreferredLanguages(), c.expected) << (c.language ? c.language : "-") << " / " << (c.lang ? c.lang : "-");
  }
}

}  // namespace

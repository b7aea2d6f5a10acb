// The language tables: lookups, the language choice, error-code keys, OEM
// texts, and that the "en" table holds every key the code looks up.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "bridge/configother.h"
#include "conference/startuproomaction.h"
#include "kvp_port/kvpconnectionimpl.h"
#include "onlinemanager/onlinemanager.h"
#include "platform/resources.h"
#include "shell/localizedstrings.h"
#include "testing/temphome.h"

namespace {

using shell::LocalizedStrings;

// A folder of language tables written by the test.
class StringsLanguageFolder {
 public:
  StringsLanguageFolder() : root_(home_.path() + "lang/") { ::mkdir(root_.c_str(), 0700); }
  void Add(const std::string& code, const std::string& json) {
    const std::string folder = root_ + code + ".lproj";
    ::mkdir(folder.c_str(), 0700);
    std::ofstream(folder + "/strings.json") << json;
  }
  const std::string& root() const { return root_; }

 private:
  testing_support::TempHome home_;
  std::string root_;
};

LocalizedStrings::PreferredLanguagesFn StringsPrefer(std::vector<std::string> langs) {
  return [langs] { return langs; };
}

TEST(LocalizedStrings, ErrorCodesMapToTheirMessageKeys) {
  struct Case {
    bool custom;
    int64_t code;
    const char* key;
  } cases[] = {
      {false, 4096, "Client_Error_4096"},   {false, 4097, "Protocol_Error_4097"}, {false, 256, "Client_Error_256"},
      {false, 255, "File_Error_000255"},    {false, 7, "File_Error_0007"},        {false, 1, "File_Error_0001"},
      {false, 0, "Exeption_Error"},         {false, -3, "Exeption_Error"},        {true, 20820, "Custom_Error_20820"},
      {true, 7, "Custom_Error_7"},          {true, -1, "Custom_Error_-1"},
  };
  for (const Case& c : cases) EXPECT_EQ(c.key, LocalizedStrings::ErrorMessageKey(c.custom, c.code)) << c.code;
}

TEST(LocalizedStrings, LooksUpTheChosenTableAndAnswersAMissingKeyWithItself) {
  StringsLanguageFolder folder;
  folder.Add("en", R"({"Hello":"Hello","OnlyEn":"only"})");
  folder.Add("zh-Hans", R"({"Hello":"你好"})");
  LocalizedStrings strings(folder.root(), StringsPrefer({"zh-Hans-CN", "en-US"}));
  // No choice: the first preferred language with a table answers.
  EXPECT_EQ("zh-Hans", strings.EffectiveLanguage());
  EXPECT_EQ("你好", strings.LocalizedString("Hello"));
  // A key the chosen table lacks is its own text (no fallback to "en").
  EXPECT_EQ("OnlyEn", strings.LocalizedString("OnlyEn"));
  EXPECT_EQ("NoSuchKey", strings.LocalizedString("NoSuchKey"));

  strings.OnLanguage("en");
  EXPECT_EQ("en", strings.ChosenLanguage());
  EXPECT_EQ("Hello", strings.LocalizedString("Hello"));
  EXPECT_EQ("only", strings.LocalizedString("OnlyEn"));

  // A code without a folder chooses none: the automatic choice again.
  for (const char* code : {"fr", "../en", "", ".", "en/..", "zh-Hans/../en"}) {
    strings.OnLanguage("en");
    strings.OnLanguage(code);
    EXPECT_EQ("", strings.ChosenLanguage()) << code;
    EXPECT_EQ("你好", strings.LocalizedString("Hello")) << code;
  }
}

TEST(LocalizedStrings, AutomaticChoiceFallsBackToLanguagePartThenEnglish) {
  StringsLanguageFolder folder;
  folder.Add("en", R"({"Hello":"Hello"})");
  folder.Add("zh-Hans", R"({"Hello":"你好"})");
  struct Case {
    std::vector<std::string> preferred;
    const char* language;
  } cases[] = {
      {{"fr-FR", "zh-Hans-CN"}, "zh-Hans"},
      {{"en-GB"}, "en"},
      {{"fr-FR", "de"}, "en"},
      {{}, "en"},
  };
  for (const Case& c : cases) {
    LocalizedStrings strings(folder.root(), StringsPrefer(c.preferred));
    EXPECT_EQ(c.language, strings.EffectiveLanguage());
  }
}

TEST(LocalizedStrings, BadTablesGiveKeysNotCrashes) {
  StringsLanguageFolder folder;
  folder.Add("en", R"({"Hello":"Hello", "Number": 5, "List": ["x"], "Null": null})");
  folder.Add("de", R"({"Hello": "Hallo")");  // cut short
  folder.Add("fr", "[\"not an object\"]");
  LocalizedStrings strings(folder.root(), StringsPrefer({"en"}));
  EXPECT_EQ("Hello", strings.LocalizedString("Hello"));
  EXPECT_EQ("Number", strings.LocalizedString("Number"));
  EXPECT_EQ("List", strings.LocalizedString("List"));
  for (const char* code : {"de", "fr"}) {
    strings.OnLanguage(code);
    EXPECT_EQ(code, strings.ChosenLanguage());
    EXPECT_EQ("Hello", strings.LocalizedString("Hello")) << code;
  }
}

TEST(LocalizedStrings, LaunchLanguageSwitchesToEnglishWhenUnsupported) {
  StringsLanguageFolder folder;
  folder.Add("en", R"({"Hello":"Hello","SupportLanguage":"zh-Hans;en"})");
  folder.Add("zh-Hans", R"({"Hello":"你好","SupportLanguage":"zh-Hans;en"})");
  folder.Add("fr", R"({"Hello":"Bonjour","SupportLanguage":"zh-Hans;en"})");
  folder.Add("es", R"({"Hello":"Hola","SupportLanguage":""})");
  folder.Add("de", R"({"Hello":"Hallo","SupportLanguage":";;"})");
  struct Case {
    const char* preferred;
    bool supported;
    const char* hello;
  } cases[] = {
      {"zh-Hans-CN", true, "你好"},  // zh-Hans-CN contains zh-Hans
      {"fr-FR", false, "Hello"},     // listed only zh-Hans and en
      {"es", false, "Hello"},        // an empty list supports nothing
      {"de", false, "Hello"},        // empty pieces match nothing
      {"en-US", true, "Hello"},
  };
  for (const Case& c : cases) {
    LocalizedStrings strings(folder.root(), StringsPrefer({c.preferred}));
    EXPECT_EQ(c.supported, strings.ApplyLaunchLanguage()) << c.preferred;
    EXPECT_EQ(c.supported ? "" : "en", strings.ChosenLanguage()) << c.preferred;
    EXPECT_EQ(c.hello, strings.LocalizedString("Hello")) << c.preferred;
  }
}

TEST(LocalizedStrings, DefaultLanguageFromTableElseFirstPreferred) {
  StringsLanguageFolder folder;
  folder.Add("en", R"({"DefaultLanguage":"zh-Hans"})");
  folder.Add("fr", R"({"DefaultLanguage":""})");
  folder.Add("de", R"({})");
  LocalizedStrings strings(folder.root(), StringsPrefer({"pt-BR"}));
  EXPECT_EQ("zh-Hans", strings.DefaultLanguage());
  strings.OnLanguage("fr");
  EXPECT_EQ("pt-BR", strings.DefaultLanguage());
  strings.OnLanguage("de");
  EXPECT_EQ("pt-BR", strings.DefaultLanguage());
}

TEST(LocalizedStrings, OemRecordGetsItsNineTextsAndKeepsTheRest) {
  StringsLanguageFolder folder;
  folder.Add("en", R"({"ProductName":"P","CopyRight":"C","CopyRightURL":"CU","MainTitle":"M","HotLine":"H",
                      "ServiceLink":"S","ManualFile":"MF","Version":"V","AboutInfo":"A","MsgBoxTitle":"no"})");
  LocalizedStrings strings(folder.root(), StringsPrefer({"en"}));
  bridge::tagOEMInfoObj record;
  record.sMsgBoxTitle = "box";
  record.sFAQLink = "faq";
  record.sProductName = "old";
  strings.ReadOemInfo(&record);
  EXPECT_EQ("P", record.sProductName);
  EXPECT_EQ("C", record.sCopyRight);
  EXPECT_EQ("CU", record.sCopyRightURL);
  EXPECT_EQ("M", record.sMainTitle);
  EXPECT_EQ("H", record.sHotLine);
  EXPECT_EQ("S", record.sServiceLink);
  EXPECT_EQ("MF", record.sManualFile);
  EXPECT_EQ("V", record.sVersion);
  EXPECT_EQ("A", record.sAboutInfo);
  EXPECT_EQ("box", record.sMsgBoxTitle);
  EXPECT_EQ("faq", record.sFAQLink);
  strings.ReadOemInfo(nullptr);
}

// The bundled tables.

std::string StringsRepoRoot() {
  // This file is src/shell/core/tests/strings_test.cpp.
  std::filesystem::path p = std::filesystem::path(__FILE__).parent_path();
  for (int i = 0; i < 4; ++i) p = p.parent_path();
  return p.string();
}

std::string StringsReadAll(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The text keys a source hands to a strings lookup: the literals inside the
// argument of CommonString(…), MessageString(…), LocalizedString(…),
// LocalizedText(…), Localized(…), localizedString(…), localize(…) or
// Text(…), and constants named there (k…) whose literal the file defines. An
// argument that builds its key ("prefix" + code) is not a fixed key.
std::set<std::string> StringsKeysIn(const std::string& source) {
  std::set<std::string> keys;
  static const std::regex call(
      R"(\b(CommonString|MessageString|LocalizedString|LocalizedText|Localized|localizedString|localize|Text)\()");
  for (auto it = std::sregex_iterator(source.begin(), source.end(), call); it != std::sregex_iterator(); ++it) {
    size_t i = size_t(it->position(0) + it->length(0));
    int depth = 1;
    std::string arg;
    std::vector<std::string> literals;
    bool builds = false;
    while (i < source.size() && depth > 0) {
      const char c = source[i];
      if (c == '"') {
        std::string lit;
        for (++i; i < source.size() && source[i] != '"'; ++i) {
          if (source[i] == '\\' && i + 1 < source.size()) ++i;
          lit += source[i];
        }
        literals.push_back(lit);
        arg += "\"\"";
      } else {
        if (c == '(') ++depth;
        if (c == ')') --depth;
        if (c == '+') builds = true;
        if (depth > 0) arg += c;
      }
      ++i;
    }
    if (builds) continue;
    for (const std::string& lit : literals) keys.insert(lit);
    static const std::regex constant(R"(^\s*(k\w+)\s*$)");
    std::smatch m;
    if (std::regex_match(arg, m, constant)) {
      const std::regex def(m[1].str() + R"re((\[\])?\s*=\s*"([^"]*)")re");
      std::smatch d;
      if (std::regex_search(source, d, def)) keys.insert(d[2].str());
    }
  }
  return keys;
}

TEST(LocalizedStrings, KeyScannerFindsLiteralsConstantsAndSkipsBuiltKeys) {
  const std::string source = R"(
    constexpr char kFailedKey[] = "FetchFailed";
    a = strings.CommonString("One");
    b = Text(kFailedKey);
    c = Shell().strings->CommonString(x == 2 ? "Two" : "Three");
    d = Text("prefix_" + std::to_string(code));
    e = setText("NotAKey");
    f = LocalizedStrings::MessageString("Four");
    g = localize("Five") + LocalizedText("Six");
    h = ports_.localizedString("Seven");
    i = unlocalize("NotAKeyEither");
  )";
  EXPECT_EQ((std::set<std::string>{"FetchFailed", "One", "Two", "Three", "Four", "Five", "Six", "Seven"}),
            StringsKeysIn(source));
}

TEST(LocalizedStrings, EnglishTableHoldsEveryKeyTheCodeUses) {
  const std::string root = StringsRepoRoot();
  ASSERT_TRUE(std::filesystem::is_directory(root + "/src/shell")) << root;
  LocalizedStrings::Table en;
  std::string error;
  ASSERT_TRUE(LocalizedStrings::ParseTable(StringsReadAll(root + "/resources/lang/en.lproj/strings.json"), en, &error))
      << error;
  std::set<std::string> used;
  std::map<std::string, std::string> where;
  for (const char* area : {"/src/shell", "/src/services", "/src/screens"}) {
    if (!std::filesystem::is_directory(root + area)) continue;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root + area)) {
      const std::string path = entry.path().string();
      if (!entry.is_regular_file() || path.find("/tests/") != std::string::npos) continue;
      const std::string ext = entry.path().extension().string();
      if (ext != ".cpp" && ext != ".h" && ext != ".inc") continue;
      for (const std::string& key : StringsKeysIn(StringsReadAll(entry.path()))) {
        used.insert(key);
        where.emplace(key, path.substr(root.size() + 1));
      }
    }
  }
  EXPECT_FALSE(used.empty());
  std::string missing;
  for (const std::string& key : used)
    if (!en.count(key)) missing += "\n  \"" + key + "\" (" + where[key] + ")";
  EXPECT_TRUE(missing.empty()) << "keys missing from resources/lang/en.lproj/strings.json:" << missing;

  // Language control and OEM keys, and every other table's keys, are in "en".
  for (const char* key : {"SupportLanguage", "DefaultLanguage", "ProductName", "CopyRight", "CopyRightURL",
                          "MainTitle", "HotLine", "ServiceLink", "ManualFile", "Version", "AboutInfo"})
    EXPECT_TRUE(en.count(key)) << key;
  for (const auto& entry : std::filesystem::directory_iterator(root + "/resources/lang")) {
    LocalizedStrings::Table other;
    ASSERT_TRUE(LocalizedStrings::ParseTable(StringsReadAll(entry.path() / "strings.json"), other, &error))
        << entry.path() << ": " << error;
    for (const auto& [key, text] : other) EXPECT_TRUE(en.count(key)) << key << " of " << entry.path();
  }
}

// The keys the code builds from codes: every code the system itself names
// has words in "en"; an unknown code keeps its key.
TEST(LocalizedStrings, KeysBuiltFromCodesHaveWords) {
  const std::string root = StringsRepoRoot();
  LocalizedStrings::Table en;
  std::string error;
  ASSERT_TRUE(LocalizedStrings::ParseTable(StringsReadAll(root + "/resources/lang/en.lproj/strings.json"), en, &error))
      << error;
  std::map<std::string, std::string> built;  // key -> where its code comes from
  auto add = [&](const std::string& key, const std::string& from) { built.emplace(key, from); };

  // Conference results: the start-up's own codes (a session that closed or
  // could not be made, a module that failed, a room with no servers or
  // wanting its password, the start-up time limit, an incomplete reply), and
  // the codes our conference server refuses with (a wrong account password,
  // the second account refusal, an unknown room, a bad room ticket, a front
  // request before sign-in, the refuse-everything switch, a locked and a full
  // room).
  for (int64_t code : {int64_t{1}, int64_t{2}, int64_t{-1}, int64_t{0}, int64_t{4098}, int64_t{4099},
                       int64_t{startupresult::kModuleFailed}, int64_t{startupresult::kNoServiceList},
                       int64_t{startupresult::kNeedRoomPassword}, int64_t{startupresult::kTimeout}, int64_t{6145},
                       int64_t{6146}, int64_t{8455}, int64_t{8456}, int64_t{4100}, int64_t{12295}, int64_t{12296}})
    add(LocalizedStrings::ErrorMessageKey(false, code), "conference result " + std::to_string(code));
  // Web-API results: the one the Parts name, and a reply that lacked its result.
  for (int64_t code : {int64_t{20820}, int64_t{-1}})
    add(LocalizedStrings::ErrorMessageKey(true, code), "web-API result " + std::to_string(code));
  // Service-platform offline codes: every connection code a platform result
  // maps to, the codes of a refused gateway login or an unread login reply
  // (301), a failed online refresh (302), a notify while not online (30),
  // the program's own logout (0), the online manager's own codes, and the
  // refusal the platform's login example names (5).
  std::set<int64_t> offline = {0, 5, 30, 301, 302, onlinemanager::kCodeJoinDropped, onlinemanager::kCodeForcedOffline,
                               onlinemanager::kCodeReconnectStopped};
  for (int32_t result = 999999; result <= 1000011; ++result)
    if (const int32_t code = kvp_port::MapPlatformResult(result); code != 0) offline.insert(code);
  for (int64_t code : offline)
    add("loginPaas_Error_" + std::to_string(code), "platform offline code " + std::to_string(code));
  // The start-up states the join shows, and the OAuth errors a refused web
  // sign-in names (looked up as keys).
  for (int32_t state : {startupstage::kSessionRequested, startupstage::kMainSessionCreated,
                        startupstage::kInitCompleteReply, startupstage::kRoomLoginAccepted, startupstage::kAudioInit,
                        startupstage::kVideoInit, startupstage::kRoomSetUp, startupstage::kGroupSwitchStarted,
                        startupstage::kMainSwitchStarted, startupstage::kFrontUserLoggedIn,
                        startupstage::kFrontRoomLoggedIn})
    add("startupMeetingRoomWnd_StartupState_" + std::to_string(state), "start-up state " + std::to_string(state));
  for (const char* oauth : {"invalid_request", "invalid_client", "invalid_grant", "unauthorized_client",
                            "unsupported_grant_type", "invalid_scope"})
    add(oauth, "OAuth error");

  EXPECT_GE(built.size(), 50u);
  std::string missing;
  for (const auto& [key, from] : built) {
    auto it = en.find(key);
    if (it == en.end() || it->second.empty() || it->second == key) missing += "\n  \"" + key + "\" (" + from + ")";
  }
  EXPECT_TRUE(missing.empty()) << "keys built from codes without words in resources/lang/en.lproj/strings.json:"
                               << missing;

  // A code nobody names keeps the lookup's fallback: its key.
  unsetenv("KORVANA_RESOURCES");
  LocalizedStrings::Instance().OnLanguage("en");
  EXPECT_EQ("Protocol_Error_9999", LocalizedStrings::ErrorMsgString(false, 9999));
  EXPECT_EQ("Custom_Error_424242", LocalizedStrings::ErrorMsgString(true, 424242));
  EXPECT_EQ("The user name or the password is wrong.", LocalizedStrings::ErrorMsgString(false, 6145));
}

TEST(LocalizedStrings, ProcessObjectReadsTheBundledTables) {
  // The build's resources folder (not a test's override).
  unsetenv("KORVANA_RESOURCES");
  LocalizedStrings::Instance().OnLanguage("zh-Hans");
  EXPECT_EQ("zh-Hans", LocalizedStrings::Instance().ChosenLanguage());
  EXPECT_EQ("登录失败。", LocalizedStrings::CommonString("LoginFailedMsg"));
  LocalizedStrings::Instance().OnLanguage("en");
  EXPECT_EQ("Sign-in failed.", LocalizedStrings::MessageString("LoginFailedMsg"));
  EXPECT_EQ("Unknown error.", LocalizedStrings::ErrorMsgString(false, 0));
  EXPECT_EQ("Client_Error_300", LocalizedStrings::ErrorMsgString(false, 300));
}

}  // namespace

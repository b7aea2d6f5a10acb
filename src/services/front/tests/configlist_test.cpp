// The configuration lists: where the working list lies for each
// "configType", the first-use copy of the resource list, reads and writes of
// each kind, and missing or unreadable files that read as empty, are logged
// and are never overwritten.
#include "services/configlist.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "diaglog/logmanager.h"
#include "platform/documents.h"
#include "testing/temphome.h"

namespace {

namespace fs = std::filesystem;
using platform::Value;
using services::ConfigListStore;
using testing_support::ReadFile;
using testing_support::TempHome;
using testing_support::WriteFile;

// The permission bits alone, without the file type. A path that cannot be examined gives 0, which
// matches none of the modes expected here.
unsigned StoresConfigListModeOf(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 0777) : 0;
}

// Gives each test its own home with a resource list path inside it. That path is a process-wide
// setting, so TearDown clears it; otherwise a later test would look into a home that is gone.
class StoresConfigList : public ::testing::Test {
 protected:
  void SetUp() override {
    // Starts from a stopped log, so that LogText finds the lines of this test and none from a log
    // opened for an earlier home.
    diaglog::LogManager::Shutdown();
    diaglog::LogManager::SetLevel(diaglog::kInitialLogLevel);
    ASSERT_TRUE(fs::create_directory(home_.path() + "res"));
    ConfigListStore::setResourceListPath(ResourcePath());
  }
  void TearDown() override {
    ConfigListStore::setResourceListPath("");
    diaglog::LogManager::Shutdown();
  }
  std::string ResourcePath() const { return home_.path() + "res/config.json"; }
  std::string Docs() const { return platform::DocumentsFolder(); }
  // A resource list whose working list is the file at path.
  void UseWorkingList(const std::string& path) {
    // The path is put into the JSON unescaped, so it must hold no quote or backslash. Without a
    // configType it is used as the complete file path. The "Domain" entry would show up if a read
    // of the working list fell back to the resource list.
    ASSERT_TRUE(WriteFile(ResourcePath(), "{\"configPath\":\"" + path + "\",\"Domain\":\"resource only\"}"));
  }
  std::string LogText() const {
    // Lines may still be waiting to be written, so they are flushed before the files are read.
    diaglog::LogManager::Flush();
    std::string text;
    std::error_code error;
    // With the error_code overload a missing log folder yields an empty range, and so an empty
    // text, instead of an exception.
    for (const auto& entry : fs::directory_iterator(home_.path() + "log/app", error))
      if (entry.is_regular_file()) text += ReadFile(entry.path().string());
    return text;
  }
  TempHome home_;
};

TEST_F(StoresConfigList, TheWorkingListLiesWhereConfigTypeAndPathSay) {
  const std::string docs = Docs();
  // The expectations below mix both names for the same folder, so their equality is settled first.
  ASSERT_EQ(home_.path(), docs);
  struct Case {
    std::string resource;
    std::string path;    // expected; "" for none
    std::string folder;  // made, owner-only
  };
  // Types 1 to 3 build a folder and add the file name; the others take configPath as it stands.
  // The text "2" works like the number 2 because the type goes through the same conversion as
  // readIntegerWithKey. An empty folder field means that no folder is checked.
  const std::vector<Case> cases = {
      {R"({"configType":1,"configPath":"sub/"})", docs + "sub/config.json", docs + "sub"},
      {R"({"configType":1,"configPath":"a/b/c/"})", docs + "a/b/c/config.json", docs + "a/b/c"},
      // Joined without a separator: a sibling of the folder.
      {R"({"configType":1,"configPath":"sib"})", docs + "sibconfig.json", docs + "sib"},
      {R"({"configType":2,"configPath":"/prefs/"})", docs + "Library/prefs/config.json", docs + "Library/prefs"},
      {R"({"configType":2,"configPath":"prefs/"})", docs + "Libraryprefs/config.json", docs + "Libraryprefs"},
      {R"({"configType":3,"configPath":"ignored/"})", docs + "tmp/config.json", docs + "tmp"},
      // No type: the path itself.
      {R"({"configPath":")" + home_.path() + R"(own/list.json"})", home_.path() + "own/list.json", ""},
      {R"({"configType":9,"configPath":"rel.json"})", "rel.json", ""},
      {R"({"configType":0})", "", ""},
      {R"({"configType":"2","configPath":"/txt/"})", docs + "Library/txt/config.json", docs + "Library/txt"},
      // Steps out of the folder are refused.
      {R"({"configType":1,"configPath":"../out/"})", "", ""},
      {R"({"configType":2,"configPath":"/x/../../y/"})", "", ""},
      {R"({"configType":1,"configPath":"x/.."})", "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.resource);
    // Rewriting the resource list is enough to change the answer, since getConfigPath reads it
    // afresh on each call.
    ASSERT_TRUE(WriteFile(ResourcePath(), c.resource));
    EXPECT_EQ(c.path, ConfigListStore::getConfigPath());
    if (!c.folder.empty()) {
      EXPECT_EQ(0700u, StoresConfigListModeOf(c.folder));
    }
  }
  EXPECT_FALSE(testing_support::PathExists(home_.path() + "out"));
  // Joined to the Library folder, "/x/../../y/" would climb out of it and end here, next to
  // Library.
  EXPECT_FALSE(testing_support::PathExists(home_.path() + "y"));
  EXPECT_NE(std::string::npos, LogText().find("config list folder \"../out/\" leaves its folder"));

  // Without a resource list there is no working list.
  ConfigListStore::setResourceListPath(home_.path() + "res/missing.json");
  // No resource list means no configPath, so the path is empty. The write then stops at the
  // missing list and answers false.
  EXPECT_EQ("", ConfigListStore::getConfigPath());
  EXPECT_FALSE(ConfigListStore::setValue(std::string("v"), "k"));
}

// Counts the calls that make the busy views.
class ConfigListCountingBusyViews : public services::BusyViews {
 public:
  void createBusyViews() override { ++created; }
  int created = 0;
};

// The one instance: its creation copies the resource list (owner-only),
// reads "Domain" and makes the busy views, once per process.
TEST_F(StoresConfigList, TheInstanceCopiesTheResourceListOnce) {
  // Held here as well as in the store's slot, so the count can still be read after the slot
  // changes.
  auto views = std::make_shared<ConfigListCountingBusyViews>();
  // Must come before engine(), which looks at the slot once, while the instance is being made.
  ConfigListStore::setBusyViews(views);
  const std::string resource =
      R"({"configType":1,"configPath":"work/","Domain":"https://meet.example/a'b","list":[1,"two"]})";
  ASSERT_TRUE(WriteFile(ResourcePath(), resource));
  const std::string working = Docs() + "work/config.json";
  // Shows that the file found below was made by engine() and was not there before.
  ASSERT_FALSE(testing_support::PathExists(working));

  // Has to be the first engine() call in this process. A test that called it earlier here would
  // have used up the one construction; the test below makes its own call in a child process for
  // that reason.
  ConfigListStore& store = ConfigListStore::engine();
  // Compared byte for byte: the copy does not pass through the JSON reader and writer.
  EXPECT_EQ(resource, ReadFile(working));
  EXPECT_EQ(0600u, StoresConfigListModeOf(working));
  EXPECT_EQ("https://meet.example/a'b", store.serverURL);
  EXPECT_EQ(1, views->created);
  EXPECT_EQ(&store, &ConfigListStore::engine());
  EXPECT_EQ(1, views->created);
  // Read from the working copy, as the reads are static and go to the file, not to the instance.
  EXPECT_EQ((Value::List{Value(1), Value("two")}), ConfigListStore::readArrayWithKey("list"));
  // TearDown does not reset this slot, so the test leaves a fresh counter in place of its own.
  ConfigListStore::setBusyViews(std::make_shared<ConfigListCountingBusyViews>());
}

// A later launch: the working list that exists is kept as it is. The
// instance is made once per process, so a fresh process of this test makes
// it again.
TEST_F(StoresConfigList, AnExistingWorkingListIsNeverReplaced) {
  // In this style the child starts the test binary again and runs this one test from its
  // beginning, so it has its own SetUp and no instance left over from the test above.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  ASSERT_TRUE(WriteFile(ResourcePath(), R"({"configType":1,"configPath":"keep/","Domain":"resource"})"));
  // The folder exists before getConfigPath tries to make it, so this also takes the path where
  // mkdir answers EEXIST.
  ASSERT_TRUE(fs::create_directory(Docs() + "keep"));
  const std::string working = Docs() + "keep/config.json";
  const std::string mine = R"({"Domain":"mine","x":1})";
  ASSERT_TRUE(WriteFile(working, mine));
  // The statement runs in the child, whose expectations would not reach the parent; the exit code
  // carries the result instead. _Exit skips destructors, so the child removes its home by hand.
  EXPECT_EXIT(
      {
        const bool ok = ConfigListStore::engine().serverURL == "mine" && ReadFile(working) == mine;
        testing_support::RemoveTree(home_.path());
        std::_Exit(ok ? 0 : 1);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(StoresConfigList, ReadsAndWritesOfEachKind) {
  const std::string working = home_.path() + "list.json";
  UseWorkingList(working);
  // No working list yet: reads answer nothing or the default, writes fail
  // and make no file.
  EXPECT_EQ(std::nullopt, ConfigListStore::readValueWithKey("Domain"));
  // An absent list and an absent key look alike to a reader: both give the default.
  EXPECT_EQ("dflt", ConfigListStore::readValueWithKey("Domain", "dflt"));
  EXPECT_EQ(0, ConfigListStore::readIntegerWithKey("n"));
  EXPECT_EQ(42, ConfigListStore::readIntegerWithKey("n", 42));
  EXPECT_FALSE(ConfigListStore::setValue(std::string("v"), "k"));
  EXPECT_FALSE(ConfigListStore::removeValueForKey("k"));
  EXPECT_FALSE(testing_support::PathExists(working));
  EXPECT_NE(std::string::npos, LogText().find("config list " + working + " does not exist; not written"));

  // Covers the conversions to integer: 2.9 loses its fraction, and "  -12abc" skips two spaces,
  // takes the sign, reads 1 and 2 and stops at the "a".
  ASSERT_TRUE(WriteFile(working, R"({"n":7,"f":2.9,"t":"  -12abc","keep":"me"})"));
  EXPECT_EQ(7, ConfigListStore::readIntegerWithKey("n"));
  EXPECT_EQ(2, ConfigListStore::readIntegerWithKey("f"));
  EXPECT_EQ(-12, ConfigListStore::readIntegerWithKey("t"));
  EXPECT_EQ(std::nullopt, ConfigListStore::readValueWithKey("n"));  // a number is no text
  EXPECT_EQ(Value(7), ConfigListStore::readObjectWithKey("n"));

  EXPECT_TRUE(ConfigListStore::setValue(std::string("a \"quoted\" text"), "s"));
  EXPECT_TRUE(ConfigListStore::setObject(Value(Value::Dictionary{{"x", Value(true)}}), "d"));
  EXPECT_TRUE(ConfigListStore::setArray(Value::List{Value("p"), Value(3)}, "a"));
  EXPECT_TRUE(ConfigListStore::setIntegerValue(5, "i"));
  // Checked after four writes, each of which put a new file in place of the old one.
  EXPECT_EQ(0600u, StoresConfigListModeOf(working));
  EXPECT_EQ("a \"quoted\" text", ConfigListStore::readValueWithKey("s"));
  EXPECT_EQ(Value(Value::Dictionary{{"x", Value(true)}}), ConfigListStore::readObjectWithKey("d", Value()));
  EXPECT_EQ((Value::List{Value("p"), Value(3)}), ConfigListStore::readArrayWithKey("a", {}));
  EXPECT_EQ(std::nullopt, ConfigListStore::readArrayWithKey("s"));
  // The entry exists but is a text, so for arrays the default also covers an entry of the wrong
  // kind. readIntegerWithKey differs: it would give 0.
  EXPECT_EQ((Value::List{Value(0)}), ConfigListStore::readArrayWithKey("s", {Value(0)}));
  // The integer is kept as decimal text.
  EXPECT_EQ("5", ConfigListStore::readValueWithKey("i"));
  EXPECT_EQ(5, ConfigListStore::readIntegerWithKey("i"));

  // A missing value stores nothing and rewrites the list unchanged.
  const std::string before = ReadFile(working);
  EXPECT_TRUE(ConfigListStore::setValue(std::nullopt, "s"));
  EXPECT_TRUE(ConfigListStore::setObject(Value(), "d"));
  EXPECT_TRUE(ConfigListStore::setArray(std::nullopt, "a"));
  EXPECT_EQ(before, ReadFile(working));

  EXPECT_TRUE(ConfigListStore::removeValueForKey("s"));
  EXPECT_EQ(std::nullopt, ConfigListStore::readValueWithKey("s"));
  // "nothing" is not in the list; an absent key does not make the call fail or stop the others
  // from being removed.
  EXPECT_TRUE(ConfigListStore::removeValuesForKeys({"d", "a", "nothing"}));
  EXPECT_EQ(std::nullopt, ConfigListStore::readObjectWithKey("d"));
  EXPECT_EQ("me", ConfigListStore::readValueWithKey("keep"));

  // Every read loads the file: a change made beside the store is seen.
  ASSERT_TRUE(WriteFile(working, R"({"keep":"changed"})"));
  EXPECT_EQ("changed", ConfigListStore::readValueWithKey("keep"));

  // A text that is no UTF-8 is refused and the list stays.
  EXPECT_FALSE(ConfigListStore::setValue(std::string("\xff\xfe"), "bad"));
  EXPECT_EQ(R"({"keep":"changed"})", ReadFile(working));

  // Every write replaced the file whole: no scratch files are left.
  size_t files = 0;
  // Counts plain files directly in the home. The resource list lies in res/ and the logs in
  // log/app, so the working list is the one file expected.
  for (const auto& e : fs::directory_iterator(home_.path())) files += e.is_regular_file() ? 1 : 0;
  EXPECT_EQ(1u, files);
}

TEST_F(StoresConfigList, BooleansAreIntegersAboveZero) {
  const std::string working = home_.path() + "list.json";
  UseWorkingList(working);
  // One entry for each way to become an integer: "0" gives 0, "-3" gives -3, "word" has no leading
  // digits and gives 0, 0.5 is cut to 0 and true gives 1. Those above zero are true.
  ASSERT_TRUE(WriteFile(working, R"({"zero":"0","neg":"-3","two":2,"word":"yes","real":0.5,"yes":true})"));
  EXPECT_TRUE(ConfigListStore::setBoolValue(true, "on"));
  EXPECT_TRUE(ConfigListStore::setBoolValue(false, "off"));
  EXPECT_EQ("1", ConfigListStore::readValueWithKey("on"));
  EXPECT_EQ("0", ConfigListStore::readValueWithKey("off"));
  // The two expectations differ for "absent" alone: a default of true must not turn an existing
  // entry that reads as 0 into true.
  struct Case {
    const char* key;
    bool plain;
    bool withTrueDefault;
  };
  const std::vector<Case> cases = {
      {"on", true, true},     {"off", false, false}, {"zero", false, false}, {"neg", false, false},
      {"two", true, true},    {"word", false, false}, {"real", false, false}, {"yes", true, true},
      {"absent", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.key);
    EXPECT_EQ(c.plain, ConfigListStore::readBoolWithKey(c.key));
    EXPECT_EQ(c.withTrueDefault, ConfigListStore::readBoolWithKey(c.key, true));
  }
}

TEST_F(StoresConfigList, UnreadableListsReadAsEmptyAndAreNotOverwritten) {
  const std::string working = home_.path() + "list.json";
  UseWorkingList(working);
  // Broken JSON, valid JSON that is no object, an empty file, a byte that is no UTF-8, text after
  // the object, and lists nested 500 deep where 100 is the limit.
  const std::vector<std::string> bad = {
      "{\"k\":", "[1,2]", "\"text\"", "", std::string("{\"k\":\"\xff\"}"), "{\"k\":1} trailing",
      "{\"k\":" + std::string(500, '[') + std::string(500, ']') + "}",
  };
  for (const auto& content : bad) {
    SCOPED_TRACE(content.substr(0, 20));
    ASSERT_TRUE(WriteFile(working, content));
    EXPECT_EQ(std::nullopt, ConfigListStore::readObjectWithKey("k"));
    EXPECT_EQ(3, ConfigListStore::readIntegerWithKey("k", 3));
    EXPECT_FALSE(ConfigListStore::setValue(std::string("v"), "k"));
    EXPECT_FALSE(ConfigListStore::removeValueForKey("k"));
    // The point of refusing the writes: the damaged content is still there to be repaired.
    EXPECT_EQ(content, ReadFile(working));
  }
  // A folder in place of the file.
  fs::remove(working);
  // Reading a folder fails with an error other than "not found", so this counts as unreadable, not
  // as missing.
  ASSERT_TRUE(fs::create_directory(working));
  EXPECT_EQ(std::nullopt, ConfigListStore::readObjectWithKey("k"));
  EXPECT_FALSE(ConfigListStore::setValue(std::string("v"), "k"));

  const std::string log = LogText();
  // Text that does not parse and JSON of the wrong kind are logged with different reasons; both
  // are looked for, as are the failed read and the refused write.
  EXPECT_NE(std::string::npos, log.find("config list " + working + " holds no JSON (")) << log;
  EXPECT_NE(std::string::npos, log.find("holds no JSON object; read as empty"));
  EXPECT_NE(std::string::npos, log.find("cannot be read (Is a directory)"));
  EXPECT_NE(std::string::npos, log.find("left as it is: it could not be read"));
}

TEST_F(StoresConfigList, TheResourceListIsReadOnly) {
  const std::string working = home_.path() + "list.json";
  // An explicit configType of 0 acts like a missing one, so configPath is the file itself. Both
  // lists hold "Domain" with different values, which tells which of them answered.
  ASSERT_TRUE(WriteFile(ResourcePath(),
                        "{\"configPath\":\"" + working + "\",\"configType\":0,\"Domain\":\"res\",\"n\":4}"));
  ASSERT_TRUE(WriteFile(working, R"({"Domain":"work"})"));
  EXPECT_EQ(Value("res"), ConfigListStore::readMainValueWithKey("Domain"));
  EXPECT_EQ(Value(4), ConfigListStore::readMainValueWithKey("n", Value(0)));
  EXPECT_EQ(Value("d"), ConfigListStore::readMainValueWithKey("absent", Value("d")));
  EXPECT_EQ("work", ConfigListStore::readValueWithKey("Domain"));
  EXPECT_TRUE(ConfigListStore::setValue(std::string("new"), "Domain"));
  // The write went to the working list, so the resource list still answers its old value.
  EXPECT_EQ(Value("res"), ConfigListStore::readMainValueWithKey("Domain"));
  EXPECT_EQ("new", ConfigListStore::readValueWithKey("Domain"));
}

}  // namespace

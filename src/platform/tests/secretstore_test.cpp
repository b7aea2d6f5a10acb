// The secret store: values sealed in an owner-only file under an install
// key, damaged or keyless files read as empty, adding never replaces, and
// stores sharing a folder lose none of each other's changes.
#include "platform/secretstore.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "testing/temphome.h"

namespace {

using platform::SecretStore;
using testing_support::PathExists;
using testing_support::ReadFile;
using testing_support::TempHome;
using testing_support::WriteFile;

// The mask keeps the permission, set-id and sticky bits and drops the file type. A failed stat
// gives 0, which cannot match the 0600 the tests expect.
mode_t SecretStoreModeOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

class PlatformSecretStoreTest : public ::testing::Test {
 protected:
  // home must stay declared before store: members are initialised in this order, and store's
  // initialiser calls home.path(). Destruction runs in reverse, so the store goes first.
  TempHome home;
  SecretStore store{home.path()};
};

TEST_F(PlatformSecretStoreTest, ValuesRoundTripAndStayOutOfPlainSight) {
  // The values cover plain ASCII, multi-byte UTF-8 and raw bytes. The last needs its explicit
  // length of 4, or the string would end at the embedded NUL after one byte.
  struct Case {
    std::string name;
    std::string value;
  } cases[] = {
      {"UserPwd", "hunter2-secret"},
      {"ProxyUserPassword", "p\xC3\xA4ssw\xC3\xB6rd-\xE6\x97\xA5\xE6\x9C\xAC"},
      {"Binary", std::string("a\0b\xff", 4)},
  };
  for (const auto& c : cases) ASSERT_TRUE(store.Put(c.name, c.value)) << c.name;

  // A second store over the same folder (a new process) reads the same values.
  SecretStore again(home.path());
  for (const auto& c : cases) {
    std::string got;
    EXPECT_TRUE(again.Get(c.name, got)) << c.name;
    EXPECT_EQ(got, c.value) << c.name;
  }
  const std::string data = ReadFile(store.DataPath());
  const std::string key = ReadFile(store.KeyPath());
  // Without this check the searches below would pass on an empty or missing file, having nothing
  // to find.
  ASSERT_FALSE(data.empty());
  for (const auto& c : cases) {
    EXPECT_EQ(data.find(c.value), std::string::npos) << c.name;
    EXPECT_EQ(key.find(c.value), std::string::npos) << c.name;
  }
  EXPECT_EQ(SecretStoreModeOf(store.DataPath()), 0600u);
  EXPECT_EQ(SecretStoreModeOf(store.KeyPath()), 0600u);
}

TEST_F(PlatformSecretStoreTest, ModeIsPrivateEvenWithAPermissiveUmask) {
  // With a umask of 0 the system strips no permission bits, so the modes seen are the ones the
  // store itself sets. The umask belongs to the whole process and is put back before the ASSERT,
  // which could leave the test early.
  mode_t old = ::umask(0);
  bool ok = store.Put("UserPwd", "x1");
  ::umask(old);
  ASSERT_TRUE(ok);
  EXPECT_EQ(SecretStoreModeOf(store.DataPath()), 0600u);
  EXPECT_EQ(SecretStoreModeOf(store.KeyPath()), 0600u);
}

TEST_F(PlatformSecretStoreTest, ReplaceAndRemove) {
  ASSERT_TRUE(store.Put("a", "one"));
  ASSERT_TRUE(store.Put("b", "two"));
  ASSERT_TRUE(store.Put("a", "three"));
  std::string v;
  EXPECT_TRUE(store.Get("a", v));
  EXPECT_EQ(v, "three");
  ASSERT_TRUE(store.Remove("a"));
  // The marker shows that a failed Get leaves the caller's string as it was.
  v = "untouched";
  EXPECT_FALSE(store.Get("a", v));
  EXPECT_EQ(v, "untouched");
  EXPECT_TRUE(store.Get("b", v));
  EXPECT_EQ(v, "two");
  // The last secret gone: no sealed file is left behind.
  ASSERT_TRUE(store.Remove("b"));
  EXPECT_FALSE(PathExists(store.DataPath()));
  // Removing what is not there is not an error.
  EXPECT_TRUE(store.Remove("never"));
}

TEST_F(PlatformSecretStoreTest, DamagedFilesReadAsEmptyAndAreReplacedOnWrite) {
  ASSERT_TRUE(store.Put("UserPwd", "secret-value"));
  const std::string good = ReadFile(store.DataPath());
  std::string flipped = good;
  // Flipping the lowest bit of the last byte keeps the length the same, so a length check alone
  // could not notice this damage.
  flipped[flipped.size() - 1] = static_cast<char>(flipped.back() ^ 0x01);
  struct Case {
    const char* what;
    std::string data;
  } cases[] = {
      {"empty", ""},
      {"truncated header", good.substr(0, 10)},
      {"truncated body", good.substr(0, good.size() - 3)},
      {"flipped bit", flipped},
      {"plain text", "UserPwd=secret-value"},
  };
  for (const auto& c : cases) {
    // The Put of the previous round left a good file, so each round damages it again before
    // reading.
    ASSERT_TRUE(WriteFile(store.DataPath(), c.data)) << c.what;
    std::string v;
    EXPECT_FALSE(store.Get("UserPwd", v)) << c.what;
    // Writing over a damaged file succeeds and starts afresh; the unreadable content does not
    // block new values.
    EXPECT_TRUE(store.Put("Other", "x")) << c.what;
    EXPECT_TRUE(store.Get("Other", v)) << c.what;
  }
}

TEST_F(PlatformSecretStoreTest, LostKeyMakesValuesUnreadable) {
  ASSERT_TRUE(store.Put("UserPwd", "secret-value"));
  // Only the key goes; the sealed file stays intact, yet its value can no longer be read.
  ASSERT_EQ(::unlink(store.KeyPath().c_str()), 0);
  std::string v;
  EXPECT_FALSE(store.Get("UserPwd", v));
  // A wrong-length key is refused rather than used.
  ASSERT_TRUE(WriteFile(store.KeyPath(), "short"));
  EXPECT_FALSE(store.Get("UserPwd", v));
}

TEST(PlatformSecretStoreFolder, UnwritableFolderReportsFailure) {
  SecretStore store("/nonexistent-folder-for-secrets/");
  // With no folder to write to, Put reports false, and the Get below finds nothing.
  EXPECT_FALSE(store.Put("UserPwd", "x"));
  std::string v;
  EXPECT_FALSE(store.Get("UserPwd", v));
}

// The rows share one store and depend on their order: the second and third find the name the first
// added. An empty value is refused, so in the last row the empty stored field also means that Get
// must fail.
TEST_F(PlatformSecretStoreTest, AddingNeverReplaces) {
  struct Case {
    const char* what;
    std::string name;
    std::string value;
    bool added;
    std::string stored;
  } cases[] = {
      {"new name", "id", "first", true, "first"},
      {"same name again", "id", "second", false, "first"},
      {"same value again", "id", "first", false, "first"},
      {"empty value", "other", "", false, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(store.Add(c.name, c.value), c.added) << c.what;
    std::string v;
    EXPECT_EQ(store.Get(c.name, v), !c.stored.empty()) << c.what;
    EXPECT_EQ(v, c.stored) << c.what;
  }
  // Once removed the name may be added again.
  ASSERT_TRUE(store.Remove("id"));
  EXPECT_TRUE(store.Add("id", "third"));
}

TEST_F(PlatformSecretStoreTest, StoresSharingAFolderLoseNoneOfEachOthersChanges) {
  // Every change rewrites the whole file: without one lock across the
  // stores a writer would undo a name another wrote meanwhile.
  constexpr int kWriters = 4;
  constexpr int kNamesEach = 12;
  std::vector<std::thread> writers;
  std::atomic<int> failed{0};
  for (int w = 0; w < kWriters; ++w) {
    // Each thread opens its own store, so a lock held inside one instance would not protect the
    // file. The 4 writers add 12 names each, giving 48 distinct names that must all be there at
    // the end.
    writers.emplace_back([&, w] {
      SecretStore own(home.path());
      for (int n = 0; n < kNamesEach; ++n) {
        const std::string name = "w" + std::to_string(w) + "n" + std::to_string(n);
        // Odd numbers go through Put and even ones through Add, so both ways of writing compete.
        // Names are unique, so Add has no reason to refuse one.
        if (!(n % 2 ? own.Put(name, "v" + name) : own.Add(name, "v" + name))) ++failed;
      }
    });
  }
  for (auto& t : writers) t.join();
  EXPECT_EQ(failed.load(), 0);
  for (int w = 0; w < kWriters; ++w) {
    for (int n = 0; n < kNamesEach; ++n) {
      const std::string name = "w" + std::to_string(w) + "n" + std::to_string(n);
      std::string v;
      EXPECT_TRUE(store.Get(name, v)) << name;
      EXPECT_EQ(v, "v" + name);
    }
  }
}

// The log callback captures nothing and reaches its lines through this function. The list lives as
// long as the process, so the test clears it before use.
std::vector<std::pair<int, std::string>>& SecretStoreLoggedLines() {
  static std::vector<std::pair<int, std::string>> lines;
  return lines;
}

TEST_F(PlatformSecretStoreTest, ProblemsGoToTheGivenLogWithoutTheValues) {
  SecretStoreLoggedLines().clear();
  SecretStore logged(home.path(), [](int level, const char* line) { SecretStoreLoggedLines().emplace_back(level, line); });
  ASSERT_TRUE(logged.Put("UserPwd", "secret-value"));
  // One extra byte at the end is enough to make the file count as damaged.
  ASSERT_TRUE(WriteFile(logged.DataPath(), ReadFile(logged.DataPath()) + "x"));
  std::string v;
  EXPECT_FALSE(logged.Get("UserPwd", v));
  // Exactly one line means the successful Put logged nothing and the failed Get logged once.
  ASSERT_EQ(SecretStoreLoggedLines().size(), 1u);
  EXPECT_EQ(SecretStoreLoggedLines()[0].first, 3);
  EXPECT_NE(SecretStoreLoggedLines()[0].second.find("secrets.dat"), std::string::npos);
  EXPECT_EQ(SecretStoreLoggedLines()[0].second.find("secret-value"), std::string::npos);
}

}  // namespace

/*
 * Tests the secret store through its files on disk as well as its calls. The fixture gives each
 * test a fresh temporary folder and a store over it; tests then read, damage or delete the data
 * and key files directly and check what Get, Put and Remove answer. Values must come back byte for
 * byte, appear in neither file as plain text, and lie in files of mode 0600.
 */
#include "conference/secretstore.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "testing/temphome.h"

namespace {

using testing_support::PathExists;
using testing_support::ReadFile;
using testing_support::TempHome;
using testing_support::WriteFile;

// A failed stat gives 0, so a missing file fails the comparison with 0600 instead of passing
// unnoticed. The 07777 mask keeps the setuid, setgid and sticky bits, so one of those set by
// mistake fails it too.
mode_t ModeOf(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return 0;
  return st.st_mode & 07777;
}

class SecretStoreTest : public ::testing::Test {
 protected:
  TempHome home;
  // Must stay declared after home: members are initialised in declaration order, and this one
  // needs the folder's path.
  CSecretStore store{home.path()};
};

TEST_F(SecretStoreTest, ValuesRoundTripAndStayOutOfPlainSight) {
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
  CSecretStore again(home.path());
  for (const auto& c : cases) {
    std::string got;
    EXPECT_TRUE(again.Get(c.name, got)) << c.name;
    EXPECT_EQ(got, c.value) << c.name;
  }
  const std::string data = ReadFile(store.DataPath());
  const std::string key = ReadFile(store.KeyPath());
  // Searching an empty string finds nothing, so without this check the plain-text tests below
  // would pass on a file that was never written.
  ASSERT_FALSE(data.empty());
  for (const auto& c : cases) {
    EXPECT_EQ(data.find(c.value), std::string::npos) << c.name;
    EXPECT_EQ(key.find(c.value), std::string::npos) << c.name;
  }
  EXPECT_EQ(ModeOf(store.DataPath()), 0600u);
  EXPECT_EQ(ModeOf(store.KeyPath()), 0600u);
}

TEST_F(SecretStoreTest, ModeIsPrivateEvenWithAPermissiveUmask) {
  // With umask 0 the system strips no permission bits, so 0600 has to come from the store itself.
  // The umask belongs to the whole process and is put back before the first ASSERT, which could
  // leave the test early.
  mode_t old = ::umask(0);
  bool ok = store.Put("UserPwd", "x1");
  ::umask(old);
  ASSERT_TRUE(ok);
  EXPECT_EQ(ModeOf(store.DataPath()), 0600u);
  EXPECT_EQ(ModeOf(store.KeyPath()), 0600u);
}

TEST_F(SecretStoreTest, ReplaceAndRemove) {
  ASSERT_TRUE(store.Put("a", "one"));
  ASSERT_TRUE(store.Put("b", "two"));
  ASSERT_TRUE(store.Put("a", "three"));
  std::string v;
  EXPECT_TRUE(store.Get("a", v));
  EXPECT_EQ(v, "three");
  ASSERT_TRUE(store.Remove("a"));
  // A marker value, to show that a failed Get leaves the caller's string alone.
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

TEST_F(SecretStoreTest, DamagedFilesReadAsEmptyAndAreReplacedOnWrite) {
  ASSERT_TRUE(store.Put("UserPwd", "secret-value"));
  const std::string good = ReadFile(store.DataPath());
  std::string flipped = good;
  // Changes the lowest bit of the last byte and keeps the length, so only a check of the content
  // can notice it.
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
    ASSERT_TRUE(WriteFile(store.DataPath(), c.data)) << c.what;
    std::string v;
    EXPECT_FALSE(store.Get("UserPwd", v)) << c.what;
    EXPECT_TRUE(store.Put("Other", "x")) << c.what;
    EXPECT_TRUE(store.Get("Other", v)) << c.what;
  }
}

TEST_F(SecretStoreTest, LostKeyMakesValuesUnreadable) {
  ASSERT_TRUE(store.Put("UserPwd", "secret-value"));
  ASSERT_EQ(::unlink(store.KeyPath().c_str()), 0);
  std::string v;
  // The same store object is asked again, so a key remembered from Put would make this fail.
  EXPECT_FALSE(store.Get("UserPwd", v));
  // A wrong-length key is refused rather than used.
  ASSERT_TRUE(WriteFile(store.KeyPath(), "short"));
  EXPECT_FALSE(store.Get("UserPwd", v));
}

TEST(SecretStoreFolder, UnwritableFolderReportsFailure) {
  CSecretStore store("/nonexistent-folder-for-secrets/");
  EXPECT_FALSE(store.Put("UserPwd", "x"));
  std::string v;
  EXPECT_FALSE(store.Get("UserPwd", v));
}

}  // namespace

// The saved private servers: the order and limits of saving, deleting, the
// in-memory operations the saving builds on, and the stored form read back
// after a restart with entries that do not decode left out.
#include "screens/signin/privateserverstore.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/userdefaults.h"
#include "platform/value.h"
#include "testing/temphome.h"

namespace signin {
namespace {

using platform::Value;

class PrivateServerStoreTest : public ::testing::Test {
 protected:
  std::string DefaultsPath() const { return home_.path() + "defaults.json"; }
  // A new process: new defaults over the same file, and a new store.
  PrivateServerStore& Restart() {
    store_.reset();
    defaults_ = std::make_unique<platform::UserDefaults>(DefaultsPath());
    store_ = std::make_unique<PrivateServerStore>(*defaults_);
    return *store_;
  }
  static std::vector<std::string> Titles(const std::vector<PrivateServer>& servers) {
    std::vector<std::string> titles;
    for (const PrivateServer& s : servers) titles.push_back(PrivateServerTitle(s));
    return titles;
  }
  static Value Entry(const std::string& address, const std::string& port) {
    return Value(Value::Dictionary{{"address", Value(address)}, {"port", Value(port)}});
  }
  // What the key holds, as titles; nothing when it holds no list.
  std::optional<std::vector<std::string>> StoredTitles() {
    std::optional<Value> stored = defaults_->Get(PrivateServerStore::kDefaultsKey);
    if (!stored || !stored->AsList()) return std::nullopt;
    std::vector<std::string> titles;
    for (const Value& v : *stored->AsList()) {
      std::optional<PrivateServer> s = DecodePrivateServer(v);
      titles.push_back(s ? PrivateServerTitle(*s) : "<undecodable>");
    }
    return titles;
  }

  testing_support::TempHome home_;
  std::unique_ptr<platform::UserDefaults> defaults_;
  std::unique_ptr<PrivateServerStore> store_;
};

TEST_F(PrivateServerStoreTest, SavingKeepsEachAddressOnceNewestFirstAndAtMostThree) {
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> saves;
    std::vector<std::string> expected;
  } cases[] = {
      {"one", {{"a", "1"}}, {"a:1"}},
      {"a fourth address pushes out the oldest",
       {{"a", "1"}, {"b", "2"}, {"c", "3"}, {"d", "4"}},
       {"d:4", "c:3", "b:2"}},
      {"a known address moves to the front with its new port",
       {{"a", "1"}, {"b", "2"}, {"c", "3"}, {"b", "9"}},
       {"b:9", "c:3", "a:1"}},
      {"the newest saved again unchanged", {{"a", "1"}, {"b", "2"}, {"b", "2"}}, {"b:2", "a:1"}},
      {"a known address on a full list drops nothing",
       {{"a", "1"}, {"b", "2"}, {"c", "3"}, {"a", "1"}},
       {"a:1", "c:3", "b:2"}},
      {"letter case tells addresses apart", {{"Host.test", "1"}, {"host.test", "1"}}, {"host.test:1", "Host.test:1"}},
      {"an empty port is kept as given", {{"a", ""}}, {"a:"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing_support::TempHome home;
    platform::UserDefaults defaults(home.path() + "defaults.json");
    PrivateServerStore store(defaults);
    for (const auto& [address, port] : c.saves) store.savePrivateServerWithAddress(address, port);
    EXPECT_EQ(Titles(store.privateServerInfos()), c.expected);
    // Written whole after every save, and read back the same by a new store.
    platform::UserDefaults reread(home.path() + "defaults.json");
    EXPECT_EQ(Titles(PrivateServerStore(reread).privateServerInfos()), c.expected);
  }
}

TEST_F(PrivateServerStoreTest, StoredFormIsAListOfAddressAndPortObjects) {
  PrivateServerStore& store = Restart();
  store.savePrivateServerWithAddress("10.0.0.1", "1089");
  store.savePrivateServerWithAddress("meet.example.org", "443");
  EXPECT_EQ(defaults_->Get("PrivateServerLoginInfos"),
            Value(Value::List{Entry("meet.example.org", "443"), Entry("10.0.0.1", "1089")}));
}

TEST_F(PrivateServerStoreTest, DeletingWritesTheListAndAnIndexThatIsNoEntryChangesNothing) {
  PrivateServerStore& store = Restart();
  store.savePrivateServerWithAddress("a", "1");
  store.savePrivateServerWithAddress("b", "2");
  for (int bad : {-1, 2, 99}) store.deletePrivateServerAtIndex(bad);
  EXPECT_EQ(Titles(store.privateServerInfos()), (std::vector<std::string>{"b:2", "a:1"}));
  store.deletePrivateServerAtIndex(1);
  EXPECT_EQ(StoredTitles(), std::vector<std::string>{"b:2"});
  // The last one: an empty list stays under the key.
  store.deletePrivateServerAtIndex(0);
  EXPECT_TRUE(store.privateServerInfos().empty());
  EXPECT_EQ(defaults_->Get("PrivateServerLoginInfos"), Value(Value::List{}));
  EXPECT_TRUE(Restart().privateServerInfos().empty());
}

TEST_F(PrivateServerStoreTest, InMemoryOperationsAreNotWrittenUntilTheNextSave) {
  PrivateServerStore& store = Restart();
  store.savePrivateServerWithAddress("a", "1");
  store.savePrivateServerWithAddress("b", "2");
  EXPECT_TRUE(store.isContainerObjWithAddress("a"));
  EXPECT_FALSE(store.isContainerObjWithAddress("A"));
  EXPECT_FALSE(store.isContainerObjWithAddress("c"));
  // Taking an entry removes it from memory only.
  EXPECT_EQ(store.objectAtAddress("a"), (PrivateServer{"a", "1"}));
  EXPECT_EQ(store.objectAtAddress("a"), std::nullopt);
  EXPECT_FALSE(store.isContainerObjWithAddress("a"));
  EXPECT_EQ(StoredTitles(), (std::vector<std::string>{"b:2", "a:1"}));
  // Adding goes in front without the limit and without a write.
  for (const char* address : {"c", "d", "e"}) store.addNewPrivateServerInfoWithAddress(address, "5");
  EXPECT_EQ(Titles(store.privateServerInfos()), (std::vector<std::string>{"e:5", "d:5", "c:5", "b:2"}));
  EXPECT_EQ(StoredTitles(), (std::vector<std::string>{"b:2", "a:1"}));
  store.savePrivateServerWithAddress("c", "6");
  EXPECT_EQ(StoredTitles(), (std::vector<std::string>{"c:6", "e:5", "d:5", "b:2"}));
}

TEST_F(PrivateServerStoreTest, StoredEntriesThatDoNotDecodeAreLeftOut) {
  {
    platform::UserDefaults defaults(DefaultsPath());
    defaults.Set(
        "PrivateServerLoginInfos",
        Value(Value::List{
            Value(int64_t{7}), Value(Value::Dictionary{{"address", Value("only")}}), Entry("kept.test", "1089"),
            Value(Value::Dictionary{{"address", Value(int64_t{1})}, {"port", Value("2")}}), Value("x"),
            Value(Value::List{Entry("nested", "1")}),
            Value(Value::Dictionary{{"address", Value("extra.test")}, {"port", Value("3")}, {"other", Value(true)}})}));
  }
  PrivateServerStore& store = Restart();
  EXPECT_EQ(Titles(store.privateServerInfos()), (std::vector<std::string>{"kept.test:1089", "extra.test:3"}));
  // Reading alone writes nothing; the next change writes what decoded.
  EXPECT_EQ(StoredTitles()->size(), 7u);
  store.savePrivateServerWithAddress("new.test", "1");
  EXPECT_EQ(StoredTitles(), (std::vector<std::string>{"new.test:1", "kept.test:1089", "extra.test:3"}));

  for (Value notAList : {Value("text"), Value(int64_t{3}), Value(Value::Dictionary{}), Value()}) {
    defaults_->Set("PrivateServerLoginInfos", notAList);
    EXPECT_TRUE(Restart().privateServerInfos().empty());
  }
  defaults_->Remove("PrivateServerLoginInfos");
  EXPECT_TRUE(Restart().privateServerInfos().empty());
  EXPECT_FALSE(defaults_->Get("PrivateServerLoginInfos").has_value());
}

TEST_F(PrivateServerStoreTest, TheSharedStoreIsOneForTheProcess) {
  // The standard defaults live under the test's own home.
  testing_support::TempHome home;
  std::shared_ptr<PrivateServerStore> store = PrivateServerStore::sharedInstance();
  ASSERT_NE(store, nullptr);
  EXPECT_EQ(store, PrivateServerStore::sharedInstance());
  // The front service and the shell's first launch see it through the
  // services' interface.
  std::shared_ptr<services::PrivateServerLoginInfos> asService = store;
  EXPECT_EQ(asService.get(), store.get());
}

}  // namespace
}  // namespace signin

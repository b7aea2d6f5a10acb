// The private-server screen's model over a fake front service, a store in
// the test's own defaults and a scheduler the test runs by hand: loading,
// the switch, the history's taps, choices and deletions, and the setting
// applied on leaving (the request that follows a save, subscribed on the
// background scheduler).
#include "screens/signin/privateserversetting.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/userdefaults.h"
#include "screens/signin/privateserverstore.h"
#include "testing/temphome.h"

namespace signin {
namespace {

using platform::reactive::Observable;
using platform::reactive::SubscriberPtr;
using platform::reactive::Unit;
using Applied = PrivateServerSetting::Applied;
using HistoryTap = PrivateServerSetting::HistoryTap;

// Work scheduled here waits until the test runs it.
class HeldScheduler : public platform::reactive::Scheduler {
 public:
  void Schedule(std::function<void()> work) override { work_.push_back(std::move(work)); }
  size_t Waiting() const { return work_.size(); }
  void RunAll() {
    while (!work_.empty()) {
      auto work = std::move(work_.front());
      work_.pop_front();
      work();
    }
  }

 private:
  std::deque<std::function<void()>> work_;
};

class PrivateServerSettingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    defaults_ = std::make_unique<platform::UserDefaults>(home_.path() + "defaults.json");
    store_ = std::make_shared<PrivateServerStore>(*defaults_);
  }
  void TearDown() override {
    // A request still waiting ends, so that its subscription lets go.
    background_->RunAll();
    for (auto& s : requests_) s->SendCompleted();
  }
  std::unique_ptr<PrivateServerSetting> Make() {
    PrivateServerPorts ports;
    ports.store = store_;
    ports.defaults = defaults_.get();
    ports.background = background_;
    ports.print = [this](const std::string& line) { printed_.push_back(line); };
    ports.front.bSetAddress = [this] { return customServer_; };
    ports.front.currentServer = [this] { return inUse_; };
    ports.front.resetServerAddrToDefault = [this] { calls_.push_back("reset"); };
    ports.front.updateCurrentServerAddr = [this](const std::string& a, const std::string& p) {
      calls_.push_back("update " + a + ":" + p);
    };
    ports.front.requestEntranceConfig = [this] {
      calls_.push_back("entrance config");
      return Observable<Unit>::Create([this](const SubscriberPtr<Unit>& s) {
        calls_.push_back("entrance config started");
        requests_.push_back(s);
      });
    };
    auto model = std::make_unique<PrivateServerSetting>(std::move(ports));
    model->load();
    return model;
  }
  void Save(std::initializer_list<std::pair<const char*, const char*>> servers) {
    for (const auto& [address, port] : servers) store_->savePrivateServerWithAddress(address, port);
  }
  std::vector<std::string> SavedTitles() {
    std::vector<std::string> titles;
    for (const PrivateServer& s : store_->privateServerInfos()) titles.push_back(PrivateServerTitle(s));
    return titles;
  }

  testing_support::TempHome home_;
  std::unique_ptr<platform::UserDefaults> defaults_;
  std::shared_ptr<PrivateServerStore> store_;
  std::shared_ptr<HeldScheduler> background_ = std::make_shared<HeldScheduler>();
  bool customServer_ = false;
  // The login server in use (none: the default one, or unknown).
  std::optional<std::pair<std::string, std::string>> inUse_;
  std::vector<std::string> calls_;
  std::vector<std::string> printed_;
  std::vector<SubscriberPtr<Unit>> requests_;
};

TEST_F(PrivateServerSettingTest, LoadingFillsFromTheNewestSavedServerOrTheDefaultPort) {
  auto empty = Make();
  EXPECT_FALSE(empty->switchOn);
  EXPECT_EQ(empty->address, "");
  EXPECT_EQ(empty->port, "1089");
  EXPECT_TRUE(empty->privateServerInfos().empty());

  Save({{"10.0.0.1", "1089"}, {"meet.example.org", "443"}});
  customServer_ = true;
  auto filled = Make();
  EXPECT_TRUE(filled->switchOn);
  EXPECT_EQ(filled->address, "meet.example.org");
  EXPECT_EQ(filled->port, "443");
  EXPECT_EQ(filled->privateServerInfos(), (std::vector<std::string>{"meet.example.org:443", "10.0.0.1:1089"}));
  EXPECT_FALSE(filled->historyOpen());
}

TEST_F(PrivateServerSettingTest, HistoryButtonOpensAndClosesAndTellsWhenThereIsNoHistory) {
  auto model = Make();
  EXPECT_EQ(model->onClickedHistoryBtn(), HistoryTap::NoHistory);
  EXPECT_FALSE(model->historyOpen());
  Save({{"a.test", "1"}});
  EXPECT_EQ(model->onClickedHistoryBtn(), HistoryTap::Opened);
  EXPECT_TRUE(model->historyOpen());
  EXPECT_EQ(model->onClickedHistoryBtn(), HistoryTap::Closed);
  EXPECT_FALSE(model->historyOpen());
}

TEST_F(PrivateServerSettingTest, ChoosingARowFillsTheFieldsAndClosesTheHistory) {
  Save({{"a.test", "1"}, {"b.test", "2"}, {"c.test", "3"}});
  auto model = Make();
  ASSERT_EQ(model->onClickedHistoryBtn(), HistoryTap::Opened);
  model->select(2);
  EXPECT_EQ(model->address, "a.test");
  EXPECT_EQ(model->port, "1");
  EXPECT_FALSE(model->historyOpen());
  // Choosing keeps the saved order: only leaving saves.
  EXPECT_EQ(SavedTitles(), (std::vector<std::string>{"c.test:3", "b.test:2", "a.test:1"}));
}

TEST_F(PrivateServerSettingTest, DeletingTheServerInTheFieldsEmptiesThemAndTheLastDeletionClosesTheHistory) {
  Save({{"a.test", "1"}, {"b.test", "2"}, {"c.test", "3"}});
  auto model = Make();  // fields: c.test 3
  ASSERT_EQ(model->onClickedHistoryBtn(), HistoryTap::Opened);

  PrivateServerSetting::Deleted other = model->deleteServer(1);  // b.test: another one
  EXPECT_FALSE(other.fieldsCleared);
  EXPECT_FALSE(other.historyClosed);
  EXPECT_EQ(model->address, "c.test");
  EXPECT_EQ(model->port, "3");
  EXPECT_EQ(model->privateServerInfos(), (std::vector<std::string>{"c.test:3", "a.test:1"}));
  EXPECT_EQ(SavedTitles(), (std::vector<std::string>{"c.test:3", "a.test:1"}));

  PrivateServerSetting::Deleted same = model->deleteServer(0);  // c.test: the one in the fields
  EXPECT_TRUE(same.fieldsCleared);
  EXPECT_FALSE(same.historyClosed);
  EXPECT_EQ(model->address, "");
  EXPECT_EQ(model->port, "1089");
  EXPECT_TRUE(model->historyOpen());

  PrivateServerSetting::Deleted last = model->deleteServer(0);
  EXPECT_FALSE(last.fieldsCleared);
  EXPECT_TRUE(last.historyClosed);
  EXPECT_FALSE(model->historyOpen());
  EXPECT_TRUE(model->privateServerInfos().empty());
  EXPECT_EQ(defaults_->Get("PrivateServerLoginInfos"), platform::Value(platform::Value::List{}));
  // The next tap tells there is no history.
  EXPECT_EQ(model->onClickedHistoryBtn(), HistoryTap::NoHistory);
  // A stale row changes nothing.
  PrivateServerSetting::Deleted stale = model->deleteServer(0);
  EXPECT_FALSE(stale.fieldsCleared || stale.historyClosed);
}

TEST_F(PrivateServerSettingTest, SwitchingOffClosesTheOpenHistory) {
  Save({{"a.test", "1"}});
  customServer_ = true;
  auto model = Make();
  EXPECT_FALSE(model->switchAction(false));  // closed already: nothing to close
  EXPECT_TRUE(model->switchAction(true) == false);
  ASSERT_EQ(model->onClickedHistoryBtn(), HistoryTap::Opened);
  EXPECT_TRUE(model->switchAction(false));
  EXPECT_FALSE(model->historyOpen());
  EXPECT_FALSE(model->switchOn);
}

TEST_F(PrivateServerSettingTest, LeavingWithTheSwitchOffResetsToTheDefaultServer) {
  Save({{"a.test", "1"}});
  defaults_->SetInteger("localFeatureVersion", 12);
  auto model = Make();  // the default server is current: switch off
  EXPECT_EQ(model->saveSetting(), Applied::ResetToDefault);
  EXPECT_EQ(calls_, std::vector<std::string>{"reset"});
  EXPECT_EQ(defaults_->GetInteger("localFeatureVersion"), 0);
  EXPECT_EQ(SavedTitles(), std::vector<std::string>{"a.test:1"});
  // Every time, even when nothing changed.
  defaults_->SetInteger("localFeatureVersion", 3);
  EXPECT_EQ(model->saveSetting(), Applied::ResetToDefault);
  EXPECT_EQ(calls_, (std::vector<std::string>{"reset", "reset"}));
  EXPECT_EQ(defaults_->GetInteger("localFeatureVersion"), 0);
  EXPECT_EQ(background_->Waiting(), 0u);
}

TEST_F(PrivateServerSettingTest, LeavingWithAValidServerSavesItMakesItCurrentAndAsksForItsConfiguration) {
  Save({{"a.test", "1"}, {"b.test", "2"}, {"c.test", "3"}});
  defaults_->SetInteger("localFeatureVersion", 9);
  auto model = Make();
  model->switchAction(true);
  model->address = "192.168.1.20";
  model->port = "1089";
  EXPECT_EQ(model->saveSetting(), Applied::Saved);
  EXPECT_EQ(defaults_->GetInteger("localFeatureVersion"), 0);
  EXPECT_EQ(SavedTitles(), (std::vector<std::string>{"192.168.1.20:1089", "c.test:3", "b.test:2"}));
  // The request is made now but starts on the background scheduler.
  EXPECT_EQ(calls_, (std::vector<std::string>{"update 192.168.1.20:1089", "entrance config"}));
  ASSERT_EQ(background_->Waiting(), 1u);
  model.reset();  // the screen may be gone by then
  background_->RunAll();
  EXPECT_EQ(calls_.back(), "entrance config started");
  ASSERT_EQ(requests_.size(), 1u);
  EXPECT_TRUE(printed_.empty());
  requests_[0]->SendCompleted();
  EXPECT_EQ(printed_, std::vector<std::string>{"Request EntranceConfig Success"});
}

TEST_F(PrivateServerSettingTest, AFailedConfigurationRequestPrintsNothing) {
  auto model = Make();
  model->switchAction(true);
  model->address = "meet.example.org";
  model->port = "443";
  ASSERT_EQ(model->saveSetting(), Applied::Saved);
  background_->RunAll();
  ASSERT_EQ(requests_.size(), 1u);
  requests_[0]->SendError({"MeetingFrontErrorDomain", 666, "no configuration", 0});
  EXPECT_TRUE(printed_.empty());
  EXPECT_EQ(SavedTitles(), std::vector<std::string>{"meet.example.org:443"});
}

TEST_F(PrivateServerSettingTest, LeavingWithAnInvalidServerChangesNothing) {
  Save({{"a.test", "1"}});
  auto model = Make();
  model->switchAction(true);
  struct Case {
    const char* address;
    const char* port;
  } cases[] = {{"", "1089"}, {"localhost", "1089"}, {".a.b", "1"}, {"a..b", "1"}, {"a.b", "65536"}, {"a.b", ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.address) + " " + c.port);
    defaults_->SetInteger("localFeatureVersion", 4);
    model->address = c.address;
    model->port = c.port;
    EXPECT_EQ(model->saveSetting(), Applied::Invalid);
    EXPECT_EQ(defaults_->GetInteger("localFeatureVersion"), 0);  // whatever follows
  }
  EXPECT_TRUE(calls_.empty());
  EXPECT_EQ(background_->Waiting(), 0u);
  EXPECT_EQ(SavedTitles(), std::vector<std::string>{"a.test:1"});
}

// The server in use (a link's, not in the history) is what the screen shows;
// leaving it as shown keeps it in use untouched, while a field the user
// changed is applied as before.
TEST_F(PrivateServerSettingTest, TheServerInUseShowsAndLeavingItUnchangedChangesNothing) {
  Save({{"10.0.0.1", "1089"}});
  customServer_ = true;
  inUse_ = std::make_pair(std::string("127.0.0.1"), std::string("40123"));
  defaults_->SetInteger("localFeatureVersion", 7);
  auto model = Make();
  EXPECT_TRUE(model->switchOn);
  EXPECT_EQ(model->address, "127.0.0.1");
  EXPECT_EQ(model->port, "40123");
  EXPECT_EQ(model->privateServerInfos(), std::vector<std::string>{"10.0.0.1:1089"});
  EXPECT_EQ(model->saveSetting(), Applied::Unchanged);
  EXPECT_TRUE(calls_.empty()) << "neither made current nor asked for";
  EXPECT_EQ(background_->Waiting(), 0u);
  EXPECT_EQ(SavedTitles(), std::vector<std::string>{"10.0.0.1:1089"}) << "nothing saved";
  EXPECT_EQ(defaults_->GetInteger("localFeatureVersion"), 0);  // every visit

  // Switched off and on again with the same fields: still the server in use.
  model->switchAction(false);
  model->switchAction(true);
  EXPECT_EQ(model->saveSetting(), Applied::Unchanged);
  EXPECT_TRUE(calls_.empty());

  // Another port is the user's change.
  model->port = "1089";
  EXPECT_EQ(model->saveSetting(), Applied::Saved);
  EXPECT_EQ(calls_, (std::vector<std::string>{"update 127.0.0.1:1089", "entrance config"}));
  EXPECT_EQ(SavedTitles(), (std::vector<std::string>{"127.0.0.1:1089", "10.0.0.1:1089"}));

  // With the default server in use the fields come from the history, as
  // before (nothing in use to keep).
  calls_.clear();
  customServer_ = false;
  auto defaultServer = Make();
  EXPECT_FALSE(defaultServer->switchOn);
  EXPECT_EQ(defaultServer->address, "127.0.0.1");
  EXPECT_EQ(defaultServer->port, "1089");
  EXPECT_EQ(defaultServer->saveSetting(), Applied::ResetToDefault);
}

}  // namespace
}  // namespace signin

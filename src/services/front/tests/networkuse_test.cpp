// The network-use setting against the connection: the answers of
// NetworkConfigUtils, the meeting's receive flag and tips, and the web
// client's reachability, on a scripted reachability monitor.
#include "services/networkuse.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/mainloop.h"
#include "platform/network/reachability.h"
#include "platform/userdefaults.h"
#include "testing/temphome.h"

namespace services {
namespace {

using platform::network::ReachabilityMonitor;
using platform::network::ReachabilityStatus;

constexpr uint32_t kNetuseBound = 10000;

bool NetuseRunUntil(const std::function<bool()>& pred) {
  return platform::MainLoop::Main().RunUntil(pred, kNetuseBound);
}

std::shared_ptr<ReachabilityMonitor> NetuseMonitor(int64_t status) {
  ReachabilityMonitor::Options o;
  o.scripted = static_cast<ReachabilityStatus>(status);
  return ReachabilityMonitor::Create(o);
}

class NetworkUseTest : public ::testing::Test {
 protected:
  void SetUp() override {
    defaults_ = std::make_unique<platform::UserDefaults>(home_.path() + "defaults.json");
    Use(kConnectionWiFi);
  }
  void TearDown() override {
    NetworkUseService::shareInstance()->destroy();
    NetworkConfigUtils::useSources(nullptr, nullptr);
    NetworkConfManager::instance() = NetworkConfManager();
    platform::MainLoop::Main().RunOnce();
  }

  void Use(int64_t connection) {
    monitor_ = NetuseMonitor(connection);
    NetworkConfigUtils::useSources(monitor_, defaults_.get());
  }
  void Setting(std::optional<int64_t> value) {
    if (value)
      ASSERT_TRUE(defaults_->SetInteger(kNetworkUseSettingKey, *value));
    else
      ASSERT_TRUE(defaults_->Remove(kNetworkUseSettingKey));
  }
  // The connection changes; the service has heard it once this returns.
  void Move(const std::shared_ptr<NetworkUseService>& service, int64_t connection) {
    ASSERT_TRUE(monitor_->SetScriptedStatus(static_cast<ReachabilityStatus>(connection)));
    ASSERT_TRUE(NetuseRunUntil([&] { return service->currentNetwork() == connection; }));
  }
  // A service whose monitor's first report has arrived.
  std::shared_ptr<NetworkUseService> Meeting() {
    auto service = NetworkUseService::shareInstance();
    // The first report is posted; a marker observer added after it runs
    // after it.
    bool marker = false;
    const uint64_t id = monitor_->AddObserver([&](ReachabilityStatus) { marker = true; });
    EXPECT_TRUE(NetuseRunUntil([&] { return marker; }));
    monitor_->RemoveObserver(id);
    return service;
  }

  testing_support::TempHome home_;
  std::unique_ptr<platform::UserDefaults> defaults_;
  std::shared_ptr<ReachabilityMonitor> monitor_;
};

// The whole setting x connection table: the answers of NetworkConfigUtils,
// the receive flag the setting gives when monitoring starts, and what
// judgeNetworkAvailable answers and sets.
TEST_F(NetworkUseTest, SettingByConnectionTable) {
  struct Row {
    std::optional<int64_t> setting;  // none: the key is absent
    int64_t connection;
    bool receiveData, wwEnterWithWWAN, owEnterWithWWAN;
    bool receiveWhenMonitoring;
    bool judged;
    int64_t tipAfterJudge;
    bool receiveAfterJudge;
  };
  const std::optional<int64_t> absent;
  const Row rows[] = {
      // setting, connection: isRecieveData, isWWEnterWithWWAN, isOWEnterWithWWAN, monitoring, judge, tip, receive
      {absent, 0, true, false, false, true, false, 3, false},
      {absent, 1, false, false, true, false, false, 3, false},
      {absent, 2, true, false, false, true, true, 0, true},
      {0, 0, true, false, false, true, false, 3, false},
      {0, 1, false, false, true, false, false, 3, false},
      {0, 2, true, false, false, true, true, 0, true},
      {1, 0, true, false, false, true, true, 0, true},
      {1, 1, true, true, false, true, true, 0, true},
      {1, 2, true, false, false, true, true, 0, true},
      {2, 0, false, false, false, false, false, 1, false},
      {2, 1, false, false, false, false, false, 1, false},
      {2, 2, false, false, false, false, false, 1, false},
      // A value the settings never write: receive, no tips.
      {7, 0, true, false, false, true, true, 0, true},
      {7, 1, true, false, false, true, true, 0, true},
      {7, 2, true, false, false, true, true, 0, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE("setting " + (r.setting ? std::to_string(*r.setting) : std::string("absent")) + ", connection " +
                 std::to_string(r.connection));
    Setting(r.setting);
    Use(r.connection);
    const int64_t setting = r.setting.value_or(0);
    EXPECT_EQ(NetworkConfigUtils::networkConfig(), setting);
    EXPECT_EQ(NetworkConfigUtils::isOnlyWiFiNetworkConfig(), setting == 0);
    EXPECT_EQ(NetworkConfigUtils::isWiFiAndWWANNetworkConfig(), setting == 1);
    EXPECT_EQ(NetworkConfigUtils::isNeverNetworkConfig(), setting == 2);
    EXPECT_EQ(NetworkConfigUtils::isEnableInterNet(), r.connection != 0);
    EXPECT_EQ(NetworkConfigUtils::isEnableWiFi(), r.connection == 2);
    EXPECT_EQ(NetworkConfigUtils::isEnableWWAN(), r.connection == 1);
    EXPECT_EQ(NetworkConfigUtils::isRecieveData(), r.receiveData);
    EXPECT_EQ(NetworkConfigUtils::isWWEnterWithWWAN(), r.wwEnterWithWWAN);
    EXPECT_EQ(NetworkConfigUtils::isOWEnterWithWWAN(), r.owEnterWithWWAN);

    auto service = NetworkUseService::shareInstance();
    EXPECT_TRUE(service->networkSettingReceive());
    EXPECT_EQ(service->netWorkSettingTips(), 0);
    EXPECT_EQ(service->localSetting(), setting);
    EXPECT_EQ(service->currentNetwork(), r.connection);
    service->monitorReachabilityStatusChange();
    EXPECT_EQ(service->networkSettingReceive(), r.receiveWhenMonitoring);
    EXPECT_EQ(service->netWorkSettingTips(), 0);
    service->setNetworkSettingReceive(true);
    EXPECT_EQ(service->judgeNetworkAvailable(), r.judged);
    EXPECT_EQ(service->netWorkSettingTips(), r.tipAfterJudge);
    EXPECT_EQ(service->networkSettingReceive(), r.receiveAfterJudge);
    service->destroy();
  }
}

TEST_F(NetworkUseTest, UnknownConnectionCountsAsReachable) {
  Use(kConnectionUnknown);
  EXPECT_TRUE(NetworkConfigUtils::isEnableInterNet());
  EXPECT_FALSE(NetworkConfigUtils::isEnableWiFi());
  EXPECT_FALSE(NetworkConfigUtils::isEnableWWAN());
  // Not on Wi-Fi: a video may not open under Wi-Fi only.
  EXPECT_FALSE(NetworkUseService::shareInstance()->judgeNetworkAvailable());
}

// Changes during a meeting, step by step: the connection moves or the user
// changes the setting; after each step the tips heard so far and the flag.
TEST_F(NetworkUseTest, TipsAndReceiveFlagFollowTheMeetingsChanges) {
  struct Step {
    enum Kind { kMove, kSetting, kJudge } kind;
    int64_t value;
    std::vector<int64_t> tips;  // every tip value heard, the first included
    bool receive;
  };
  struct Scenario {
    const char* what;
    int64_t setting;
    int64_t start;
    bool receiveAtStart;
    std::vector<Step> steps;
  };
  const Scenario scenarios[] = {
      {"Wi-Fi only: to cellular and back",
       0, 2, true,
       {{Step::kMove, 1, {0, 4}, true},  // tip 4, the flag as it was
        {Step::kMove, 2, {0, 4, 5}, true},
        {Step::kMove, 1, {0, 4, 5, 4}, true}}},
      {"Wi-Fi only, starting on cellular",
       0, 1, false,
       {{Step::kMove, 2, {0, 5}, true}, {Step::kMove, 1, {0, 5, 4}, true}}},
      {"losing the connection changes nothing",
       0, 2, true,
       {{Step::kMove, 0, {0}, true}, {Step::kMove, 2, {0, 5}, true}, {Step::kMove, 0, {0, 5}, true},
        // Back on the same connection after the loss: no move.
        {Step::kMove, 2, {0, 5}, true}}},
      {"Wi-Fi and cellular",
       1, 2, true,
       {{Step::kMove, 1, {0, 2}, true}, {Step::kMove, 2, {0, 2}, true}}},
      {"never",
       2, 2, false,
       {{Step::kMove, 1, {0, 1}, false}, {Step::kMove, 2, {0, 1, 1}, false}}},
      {"the user changes the setting",
       0, 1, false,
       {{Step::kSetting, 1, {0}, true},
        {Step::kSetting, 2, {0}, false},  // never clears the flag at once
        {Step::kSetting, 1, {0}, true},
        {Step::kSetting, 1, {0}, true},
        {Step::kSetting, 0, {0}, false},  // Wi-Fi only on cellular
        {Step::kMove, 2, {0, 5}, true}}},
      {"each judgement is heard, a repeat too",
       0, 1, false,
       {{Step::kJudge, 0, {0, 3}, false}, {Step::kJudge, 0, {0, 3, 3}, false}}},
  };
  for (const Scenario& sc : scenarios) {
    SCOPED_TRACE(sc.what);
    Setting(sc.setting);
    Use(sc.start);
    auto service = Meeting();
    std::vector<int64_t> tips;
    std::vector<bool> receives;
    auto t = service->observeNetWorkSettingTips().Subscribe([&](const int64_t& v) { tips.push_back(v); });
    service->monitorReachabilityStatusChange();
    EXPECT_EQ(service->networkSettingReceive(), sc.receiveAtStart);
    for (const Step& st : sc.steps) {
      SCOPED_TRACE(std::to_string(static_cast<int>(st.kind)) + ":" + std::to_string(st.value));
      switch (st.kind) {
        case Step::kMove: Move(service, st.value); break;
        case Step::kSetting:
          Setting(st.value);
          EXPECT_EQ(service->localSetting(), st.value);
          break;
        case Step::kJudge: EXPECT_FALSE(service->judgeNetworkAvailable()); break;
      }
      EXPECT_EQ(tips, st.tips);
      EXPECT_EQ(service->networkSettingReceive(), st.receive);
    }
    service->destroy();
  }
}

// Only changes after monitoring started make tips; the monitor's first
// report (the connection of the moment) is none, whenever it arrives.
TEST_F(NetworkUseTest, TheFirstReportIsNoMoveAndChangesBeforeMonitoringMakeNoTips) {
  Setting(0);
  // Created and monitoring in one turn: the first report arrives after.
  auto service = NetworkUseService::shareInstance();
  service->monitorReachabilityStatusChange();
  ASSERT_TRUE(NetuseRunUntil([] { return platform::MainLoop::Main().Pending() == 0; }));
  EXPECT_EQ(service->netWorkSettingTips(), 0);
  Move(service, 1);
  EXPECT_EQ(service->netWorkSettingTips(), 4);
  service->destroy();

  // Monitoring starts well after the first report: the next move counts.
  service = Meeting();
  Move(service, 2);  // before monitoring: followed, no tip
  EXPECT_EQ(service->currentNetwork(), 2);
  EXPECT_EQ(service->netWorkSettingTips(), 0);
  service->monitorReachabilityStatusChange();
  service->monitorReachabilityStatusChange();  // once is enough
  std::vector<int64_t> tips;
  auto t = service->observeNetWorkSettingTips().Subscribe([&](const int64_t& v) { tips.push_back(v); });
  Move(service, 1);
  EXPECT_EQ(tips, (std::vector<int64_t>{0, 4}));
  service->destroy();
}

TEST_F(NetworkUseTest, ObservingTheFlagGivesItsValueThenEverySetUntilDestroyed) {
  auto service = NetworkUseService::shareInstance();
  std::vector<bool> seen;
  bool completed = false;
  auto d = service->observeNetworkSettingReceive().Subscribe([&](const bool& v) { seen.push_back(v); }, {},
                                                             [&] { completed = true; });
  service->setNetworkSettingReceive(false);
  service->setNetworkSettingReceive(false);
  service->setNetworkSettingReceive(true);
  EXPECT_EQ(seen, (std::vector<bool>{true, false, false, true}));
  EXPECT_FALSE(completed);
  service->destroy();
  EXPECT_TRUE(completed);
  // A later observer of the destroyed service gets the value and the end.
  std::vector<bool> late;
  bool lateDone = false;
  auto l = service->observeNetworkSettingReceive().Subscribe([&](const bool& v) { late.push_back(v); }, {},
                                                             [&] { lateDone = true; });
  EXPECT_EQ(late, std::vector<bool>{true});
  EXPECT_TRUE(lateDone);
}

TEST_F(NetworkUseTest, DestroyEndsTheFollowingAndTheNextMeetingGetsANewService) {
  Setting(1);
  auto first = Meeting();
  EXPECT_EQ(NetworkUseService::shareInstance(), first);
  first->monitorReachabilityStatusChange();
  first->destroy();
  auto second = NetworkUseService::shareInstance();
  EXPECT_NE(second, first);
  EXPECT_EQ(monitor_->ObserverCount(), 1u);  // the new service's only
  // The destroyed service follows neither the setting nor the connection.
  Setting(2);
  EXPECT_EQ(first->localSetting(), 1);
  EXPECT_EQ(second->localSetting(), 2);
  Move(second, 1);
  EXPECT_EQ(first->currentNetwork(), 2);
  EXPECT_EQ(first->netWorkSettingTips(), 0);
}

// The settings screen may write from any thread: the service takes the new
// setting there.
TEST_F(NetworkUseTest, ASettingWrittenOnAnotherThreadIsTakenAtOnce) {
  Setting(1);
  auto service = Meeting();
  service->monitorReachabilityStatusChange();
  std::thread writer([&] { defaults_->SetInteger(kNetworkUseSettingKey, 2); });
  writer.join();
  EXPECT_EQ(service->localSetting(), 2);
  EXPECT_FALSE(service->networkSettingReceive());
}

TEST_F(NetworkUseTest, HintFlagsAndTheConnectionBeforeASwitch) {
  auto& hints = NetworkConfManager::instance();
  EXPECT_TRUE(hints.owEnterWithWWANHint);
  EXPECT_FALSE(hints.cameraBtnClickedHint);
  EXPECT_EQ(hints.switchBeforeStyle, 1u);

  Setting(0);
  Use(kConnectionWWAN);
  EXPECT_TRUE(NetworkConfigUtils::isOWEnterWithWWANHint());
  EXPECT_FALSE(NetworkConfigUtils::isOWCameraClickedHint());
  hints.owEnterWithWWANHint = false;
  hints.cameraBtnClickedHint = true;
  EXPECT_FALSE(NetworkConfigUtils::isOWEnterWithWWANHint());
  EXPECT_TRUE(NetworkConfigUtils::isOWCameraClickedHint());
  Setting(1);
  EXPECT_FALSE(NetworkConfigUtils::isOWCameraClickedHint());

  struct {
    int64_t connection;
    uint64_t before, after;
  } rows[] = {{kConnectionWWAN, 1, 0}, {kConnectionWiFi, 0, 1}, {kConnectionNone, 0, 0}, {kConnectionNone, 1, 1}};
  for (const auto& r : rows) {
    Use(r.connection);
    hints.switchBeforeStyle = r.before;
    NetworkConfigUtils::switchBeforeNetworkStyle();
    EXPECT_EQ(hints.switchBeforeStyle, r.after) << r.connection;
  }
}

// The web client is told at launch and on every change, also after a
// meeting's network-use service came and went (its observer does not
// replace the web client's).
TEST_F(NetworkUseTest, WebClientHearsChangesAfterAMeeting) {
  std::vector<bool> told;
  auto link = WebClientReachability::Start(nullptr, [&](bool reachable) { told.push_back(reachable); });
  EXPECT_EQ(told, std::vector<bool>{true});  // at once
  ASSERT_TRUE(NetuseRunUntil([&] { return told.size() == 2; }));

  auto meeting = Meeting();
  meeting->monitorReachabilityStatusChange();
  Move(meeting, kConnectionWWAN);
  EXPECT_EQ(told, (std::vector<bool>{true, true, true}));
  meeting->destroy();
  meeting.reset();

  ASSERT_TRUE(monitor_->SetScriptedStatus(platform::network::kNotReachable));
  ASSERT_TRUE(NetuseRunUntil([&] { return told.size() == 4; }));
  EXPECT_FALSE(told.back());
  ASSERT_TRUE(monitor_->SetScriptedStatus(platform::network::kReachableViaWiFi));
  ASSERT_TRUE(NetuseRunUntil([&] { return told.size() == 5; }));
  EXPECT_TRUE(told.back());

  // Once the link goes, nothing more is told.
  link.reset();
  monitor_->SetScriptedStatus(platform::network::kNotReachable);
  ASSERT_TRUE(NetuseRunUntil([&] { return monitor_->Status() == platform::network::kNotReachable; }));
  EXPECT_EQ(told.size(), 5u);
}

TEST_F(NetworkUseTest, WebClientIsToldNoNetworkWhenThereIsNoneAtLaunch) {
  Use(kConnectionNone);
  std::vector<bool> told;
  auto link = WebClientReachability::Start(nullptr, [&](bool reachable) { told.push_back(reachable); });
  ASSERT_TRUE(NetuseRunUntil([&] { return told.size() == 2; }));
  EXPECT_EQ(told, (std::vector<bool>{true, false}));
}

}  // namespace
}  // namespace services

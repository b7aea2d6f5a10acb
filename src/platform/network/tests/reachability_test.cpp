// The monitor as its observers see it: scripted, and live on this machine
// (which has a default route; its kind is not assumed).
#include "platform/network/reachability.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <dirent.h>
#include <string>
#include <vector>

#include "platform/mainloop.h"
#include "testing/temphome.h"

namespace platform::network {
namespace {

constexpr uint32_t kNetmonBound = 10000;

bool NetmonRunUntil(const std::function<bool()>& pred) { return MainLoop::Main().RunUntil(pred, kNetmonBound); }

std::shared_ptr<ReachabilityMonitor> NetmonScripted(ReachabilityStatus s) {
  ReachabilityMonitor::Options o;
  o.scripted = s;
  return ReachabilityMonitor::Create(o);
}

TEST(ReachabilityMonitorTest, ScriptTexts) {
  EXPECT_EQ(ReachabilityMonitor::ParseScript("none"), kNotReachable);
  EXPECT_EQ(ReachabilityMonitor::ParseScript("cellular"), kReachableViaWWAN);
  EXPECT_EQ(ReachabilityMonitor::ParseScript("wifi"), kReachableViaWiFi);
  for (const char* bad : {"", "WIFI", "wifi ", "2", "ethernet"})
    EXPECT_EQ(ReachabilityMonitor::ParseScript(bad), std::nullopt) << bad;
  EXPECT_EQ(ReachabilityMonitor::ParseScript(nullptr), std::nullopt);
}

// Every observer gets the status current when it subscribed and then each
// change; one that goes does not stop the others (the app's web client and
// a meeting's network service observe the same monitor).
TEST(ReachabilityMonitorTest, EveryObserverHearsEveryChangeAfterOthersLeave) {
  auto monitor = NetmonScripted(kReachableViaWiFi);
  EXPECT_TRUE(monitor->Scripted());
  EXPECT_FALSE(monitor->Watching());
  EXPECT_EQ(monitor->Status(), kReachableViaWiFi);

  std::vector<int> first, meeting, later;
  const uint64_t a = monitor->AddObserver([&](ReachabilityStatus s) { first.push_back(s); });
  const uint64_t b = monitor->AddObserver([&](ReachabilityStatus s) { meeting.push_back(s); });
  ASSERT_NE(a, 0u);
  ASSERT_NE(b, a);
  ASSERT_TRUE(NetmonRunUntil([&] { return first.size() == 1 && meeting.size() == 1; }));
  EXPECT_EQ(first, std::vector<int>{2});

  ASSERT_TRUE(monitor->SetScriptedStatus(kReachableViaWWAN));
  ASSERT_TRUE(NetmonRunUntil([&] { return first.size() == 2 && meeting.size() == 2; }));
  EXPECT_EQ(monitor->Status(), kReachableViaWWAN);

  // The meeting ends: its observer goes; the first still hears changes.
  EXPECT_TRUE(monitor->RemoveObserver(b));
  EXPECT_FALSE(monitor->RemoveObserver(b));
  const uint64_t c = monitor->AddObserver([&](ReachabilityStatus s) { later.push_back(s); });
  ASSERT_TRUE(NetmonRunUntil([&] { return later.size() == 1; }));
  EXPECT_EQ(later, std::vector<int>{1});
  ASSERT_TRUE(monitor->SetScriptedStatus(kNotReachable));
  ASSERT_TRUE(NetmonRunUntil([&] { return first.size() == 3 && later.size() == 2; }));
  EXPECT_EQ(first, (std::vector<int>{2, 1, 0}));
  EXPECT_EQ(meeting, (std::vector<int>{2, 1}));
  EXPECT_EQ(later, (std::vector<int>{1, 0}));
  EXPECT_EQ(monitor->ObserverCount(), 2u);
  monitor->RemoveObserver(a);
  monitor->RemoveObserver(c);
  EXPECT_EQ(monitor->ObserverCount(), 0u);
}

TEST(ReachabilityMonitorTest, AnObserverNeverHearsTheSameStatusTwiceInARow) {
  auto monitor = NetmonScripted(kNotReachable);
  std::vector<int> seen;
  // A change posted before the observer came: its first call and the
  // change's call carry the same status; it hears it once.
  monitor->SetScriptedStatus(kReachableViaWiFi);
  monitor->AddObserver([&](ReachabilityStatus s) { seen.push_back(s); });
  monitor->SetScriptedStatus(kReachableViaWiFi);
  monitor->SetScriptedStatus(kReachableViaWWAN);
  ASSERT_TRUE(NetmonRunUntil([&] { return MainLoop::Main().Pending() == 0 && seen.size() >= 2; }));
  EXPECT_EQ(seen, (std::vector<int>{2, 1}));
}

TEST(ReachabilityMonitorTest, ObserversMayLeaveFromInsideTheirCallAndLateCallsAreDropped) {
  auto monitor = NetmonScripted(kReachableViaWiFi);
  int calls = 0;
  uint64_t self = 0;
  self = monitor->AddObserver([&](ReachabilityStatus) {
    ++calls;
    monitor->RemoveObserver(self);
  });
  // Removed before its first (posted) call runs: never called.
  int never = 0;
  const uint64_t gone = monitor->AddObserver([&](ReachabilityStatus) { ++never; });
  monitor->RemoveObserver(gone);
  int marker = 0;
  monitor->AddObserver([&](ReachabilityStatus) { ++marker; });
  ASSERT_TRUE(NetmonRunUntil([&] { return marker == 1; }));
  monitor->SetScriptedStatus(kNotReachable);
  ASSERT_TRUE(NetmonRunUntil([&] { return marker == 2; }));
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(never, 0);
  EXPECT_EQ(monitor->AddObserver({}), 0u);
}

TEST(ReachabilityMonitorTest, PostsOutliveTheMonitorHarmlessly) {
  int calls = 0;
  {
    auto monitor = NetmonScripted(kReachableViaWiFi);
    monitor->AddObserver([&](ReachabilityStatus) { ++calls; });
    monitor->SetScriptedStatus(kNotReachable);
  }
  MainLoop::Main().RunOnce();
  EXPECT_EQ(calls, 0);
}

TEST(ReachabilityMonitorTest, LiveMonitorKnowsThisMachinesDefaultRoute) {
  auto monitor = ReachabilityMonitor::Create({});
  ASSERT_TRUE(monitor->Watching()) << "the rtnetlink socket could not be opened";
  EXPECT_FALSE(monitor->Scripted());
  EXPECT_FALSE(monitor->SetScriptedStatus(kNotReachable));
  // Known from the creation on: this machine has a default route.
  const ReachabilityStatus now = monitor->Status();
  EXPECT_TRUE(now == kReachableViaWWAN || now == kReachableViaWiFi) << now;
  std::vector<int> seen;
  monitor->AddObserver([&](ReachabilityStatus s) { seen.push_back(s); });
  ASSERT_TRUE(NetmonRunUntil([&] { return !seen.empty(); }));
  EXPECT_EQ(seen.front(), monitor->Status());
}

// Links whose uevent says DEVTYPE=wwan are mobile links: with a link folder
// in which every link of this machine says so, the way out is a WWAN one.
TEST(ReachabilityMonitorTest, LiveMonitorReadsTheDeviceTypeOfTheLink) {
  testing_support::TempHome home;
  const std::string fake = home.path() + "net";
  ASSERT_EQ(::mkdir(fake.c_str(), 0700), 0);
  DIR* dir = ::opendir("/sys/class/net");
  ASSERT_NE(dir, nullptr);
  while (dirent* e = ::readdir(dir)) {
    const std::string name = e->d_name;
    if (name == "." || name == "..") continue;
    ASSERT_EQ(::mkdir((fake + "/" + name).c_str(), 0700), 0);
    ASSERT_TRUE(testing_support::WriteFile(fake + "/" + name + "/uevent", "DEVTYPE=wwan\nINTERFACE=" + name + "\n"));
  }
  ::closedir(dir);
  ReachabilityMonitor::Options o;
  o.sysClassNet = fake;
  auto monitor = ReachabilityMonitor::Create(o);
  ASSERT_TRUE(monitor->Watching());
  EXPECT_EQ(monitor->Status(), kReachableViaWWAN);
}

TEST(ReachabilityMonitorTest, SharedMonitorFollowsTheScriptVariable) {
  ASSERT_EQ(::setenv(ReachabilityMonitor::kScriptVariable, "cellular", 1), 0);
  auto shared = ReachabilityMonitor::Shared();
  ::unsetenv(ReachabilityMonitor::kScriptVariable);
  EXPECT_EQ(shared, ReachabilityMonitor::Shared());
  EXPECT_TRUE(shared->Scripted());
  EXPECT_FALSE(shared->Watching());
  EXPECT_EQ(shared->Status(), kReachableViaWWAN);
}

}  // namespace
}  // namespace platform::network

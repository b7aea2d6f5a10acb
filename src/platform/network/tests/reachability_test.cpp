// The monitor as its observers see it: scripted, and live on this machine
// (which has a default route; its kind is not assumed).
#include "platform/network/reachability.h"

#include <dirent.h>
#include <gtest/gtest.h>
#include <linux/if.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sched.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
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

// Sends one rtnetlink request on fd and answers the kernel's result (0 or a
// negative errno).
int NetmonRequest(int fd, uint16_t type, uint16_t flags, const void* body, size_t bodyLen,
                  const std::vector<std::pair<uint16_t, uint32_t>>& attrs) {
  std::vector<uint8_t> msg(NLMSG_LENGTH(bodyLen));
  std::memcpy(msg.data() + NLMSG_HDRLEN, body, bodyLen);
  for (auto [attrType, value] : attrs) {
    rtattr a{static_cast<unsigned short>(RTA_LENGTH(sizeof value)), attrType};
    const size_t at = NLMSG_ALIGN(msg.size());
    msg.resize(at + RTA_SPACE(sizeof value));
    std::memcpy(msg.data() + at, &a, sizeof a);
    std::memcpy(msg.data() + at + RTA_LENGTH(0), &value, sizeof value);
  }
  nlmsghdr h{};
  h.nlmsg_len = static_cast<uint32_t>(msg.size());
  h.nlmsg_type = type;
  h.nlmsg_flags = static_cast<uint16_t>(NLM_F_REQUEST | NLM_F_ACK | flags);
  h.nlmsg_seq = 1;
  std::memcpy(msg.data(), &h, sizeof h);
  if (::send(fd, msg.data(), msg.size(), 0) < 0) return -errno;
  uint8_t reply[8192];
  const ssize_t n = ::recv(fd, reply, sizeof reply, 0);
  if (n < static_cast<ssize_t>(NLMSG_HDRLEN + sizeof(int))) return -EIO;
  nlmsghdr rh;
  std::memcpy(&rh, reply, sizeof rh);
  if (rh.nlmsg_type != NLMSG_ERROR) return -EIO;
  int err = 0;
  std::memcpy(&err, reply + NLMSG_HDRLEN, sizeof err);
  return err;
}

int NetmonSetLoopback(int fd, bool up) {
  ifinfomsg ifi{};
  ifi.ifi_family = AF_UNSPEC;
  ifi.ifi_index = 1;  // the loopback link of a new namespace
  ifi.ifi_flags = up ? IFF_UP : 0;
  ifi.ifi_change = IFF_UP;
  return NetmonRequest(fd, RTM_NEWLINK, 0, &ifi, sizeof ifi, {});
}

int NetmonDefaultRoute(int fd, bool add) {
  rtmsg r{};
  r.rtm_family = AF_INET;
  r.rtm_table = RT_TABLE_MAIN;
  r.rtm_protocol = RTPROT_STATIC;
  r.rtm_scope = RT_SCOPE_LINK;
  r.rtm_type = RTN_UNICAST;
  return NetmonRequest(fd, add ? RTM_NEWROUTE : RTM_DELROUTE, add ? NLM_F_CREATE | NLM_F_EXCL : 0, &r, sizeof r,
                       {{RTA_OIF, 1u}});
}

// The kernel's events as they happen, in a network namespace of the test's
// own: a default route appears, the link it leaves by goes down (the kernel
// drops the route without telling), a route is removed. One monitor reads
// the real link folder, one a folder that calls the link a WWAN modem.
TEST(ReachabilityMonitorTest, LiveMonitorFollowsRouteChangesInANetworkNamespace) {
  testing_support::TempHome home;
  const std::string fake = home.path() + "net";
  ASSERT_EQ(::mkdir(fake.c_str(), 0700), 0);
  ASSERT_EQ(::mkdir((fake + "/lo").c_str(), 0700), 0);
  ASSERT_TRUE(testing_support::WriteFile(fake + "/lo/uevent", "DEVTYPE=wwan\nINTERFACE=lo\n"));

  // Sockets and threads made by a thread that entered the namespace stay in
  // it; the test's own thread stays where it was.
  int unshareErrno = 0;
  int control = -1;
  std::shared_ptr<ReachabilityMonitor> wired, modem;
  std::thread enter([&] {
    if (::unshare(CLONE_NEWNET) != 0) {
      unshareErrno = errno;
      return;
    }
    wired = ReachabilityMonitor::Create({});
    ReachabilityMonitor::Options o;
    o.sysClassNet = fake;
    modem = ReachabilityMonitor::Create(o);
    control = ::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE);
  });
  enter.join();
  if (unshareErrno == EPERM) GTEST_SKIP() << "a network namespace needs CAP_SYS_ADMIN (run as root)";
  ASSERT_EQ(unshareErrno, 0) << std::strerror(unshareErrno);
  ASSERT_GE(control, 0);
  ASSERT_TRUE(wired->Watching());
  ASSERT_TRUE(modem->Watching());
  EXPECT_EQ(wired->Status(), kNotReachable);
  EXPECT_EQ(modem->Status(), kNotReachable);
  std::vector<int> wiredSeen, modemSeen;
  wired->AddObserver([&](ReachabilityStatus s) { wiredSeen.push_back(s); });
  modem->AddObserver([&](ReachabilityStatus s) { modemSeen.push_back(s); });
  ASSERT_TRUE(NetmonRunUntil([&] { return wiredSeen.size() == 1 && modemSeen.size() == 1; }));

  ASSERT_EQ(NetmonSetLoopback(control, true), 0);
  ASSERT_EQ(NetmonDefaultRoute(control, true), 0);
  ASSERT_TRUE(NetmonRunUntil([&] { return wiredSeen.size() == 2 && modemSeen.size() == 2; }));
  EXPECT_EQ(wiredSeen.back(), kReachableViaWiFi);
  EXPECT_EQ(modemSeen.back(), kReachableViaWWAN);

  ASSERT_EQ(NetmonSetLoopback(control, false), 0);
  ASSERT_TRUE(NetmonRunUntil([&] { return wiredSeen.size() == 3 && modemSeen.size() == 3; }));
  EXPECT_EQ(wiredSeen.back(), kNotReachable);
  EXPECT_EQ(wired->Status(), kNotReachable);

  ASSERT_EQ(NetmonSetLoopback(control, true), 0);
  ASSERT_EQ(NetmonDefaultRoute(control, true), 0);
  ASSERT_TRUE(NetmonRunUntil([&] { return wiredSeen.size() == 4; }));
  EXPECT_EQ(wiredSeen.back(), kReachableViaWiFi);
  ASSERT_EQ(NetmonDefaultRoute(control, false), 0);
  ASSERT_TRUE(NetmonRunUntil([&] { return wiredSeen.size() == 5; }));
  EXPECT_EQ(wiredSeen, (std::vector<int>{0, 2, 0, 2, 0}));
  ::close(control);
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

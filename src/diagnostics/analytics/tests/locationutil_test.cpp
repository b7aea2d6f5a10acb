/*
 * Runs LocationUtil against a fake GeoClue service on a private D-Bus, so no real position or
 * system bus is involved. The fixture starts the bus and exports it as the system bus;
 * FakeGeoService then spawns a Python program on it and keeps its own connection to move the
 * position and to read the calls the fake has seen. Positions arrive after GetLocation has
 * returned, so the tests poll the stored location in the shared UserDefaults, which GetClientData
 * also reads.
 */
#include "analytics/locationutil.h"

#include <fcntl.h>
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include "analytics/deviceinfo.h"
#include "testing/privatebus.h"
#include "testing/temphome.h"

extern char** environ;

namespace analytics {
namespace {

using platform::UserDefaults;
using testing_support::TempHome;
using testing_support::WaitUntil;

// Limits both the wait for the fake's "ready" line and each call made to it.
constexpr int kStartBoundMs = 10000;

// Reads one line from fd within the bound; nothing on time-out or end.
std::optional<std::string> ReadGeoLine(int fd, int bound_ms) {
  std::string line;
  // One deadline covers the whole line, so a child that writes slowly cannot extend the wait with
  // each character.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(bound_ms);
  while (true) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd p{fd, POLLIN, 0};
    // A time-out or an interrupted poll goes back to the deadline check, which decides whether to
    // give up.
    if (poll(&p, 1, static_cast<int>(left.count())) <= 0) continue;
    char c;
    // Reading byte by byte takes nothing beyond the line end. If the child closes its output
    // first, the partial line is dropped.
    if (read(fd, &c, 1) != 1) return std::nullopt;
    if (c == '\n') return line;
    line += c;
  }
}

// Starts argv with its standard output on a pipe; answers the pid (-1 on
// failure) and the pipe's read end.
pid_t SpawnGeoChild(const std::vector<std::string>& args, int* read_fd) {
  int fds[2];
  // Both pipe ends close by themselves in the child at exec; the copy that dup2 makes as
  // descriptor 1 does not carry the flag and stays open.
  if (pipe2(fds, O_CLOEXEC) != 0) return -1;
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  std::vector<char*> argv;
  // The pointers borrow the strings in args, which outlive the spawn call. The cast is there
  // because argv takes non-const pointers.
  for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid = -1;
  // The call reports failure by its result, and the pid is not to be relied on then, so it is set
  // back to -1.
  if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  // The parent has to drop its write end, or a child that dies early would never show as end of
  // file on the read end.
  close(fds[1]);
  *read_fd = fds[0];
  return pid;
}

void EndGeoChild(pid_t pid) {
  // A pid of 0 or -1 would make kill signal a whole group or every process it may reach.
  if (pid <= 0) return;
  kill(pid, SIGTERM);
  // Collects the child so that it does not remain as a zombie.
  waitpid(pid, nullptr, 0);
}

// The fake location service on the private bus, and a connection to steer it.
class FakeGeoService {
 public:
  FakeGeoService(const std::string& address, std::vector<std::string> extra) {
    std::vector<std::string> args = {"/usr/bin/python3", testing_support::DBusFakeProgram("fake_geoclue.py"),
                                     "--address", address};
    args.insert(args.end(), extra.begin(), extra.end());
    int fd = -1;
    pid_ = SpawnGeoChild(args, &fd);
    ready_ = pid_ > 0 && ReadGeoLine(fd, kStartBoundMs) == std::string("ready");
    // The pipe is open even when the spawn failed, so closing it depends on fd and not on ready_.
    if (fd >= 0) close(fd);
    // The message bus flag makes GDBus register with the bus, which calls to a named service need.
    // No error is collected: a failure leaves conn_ null and ready() false.
    if (ready_)
      conn_ = g_dbus_connection_new_for_address_sync(
          address.c_str(),
          GDBusConnectionFlags(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                               G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
          nullptr, nullptr, nullptr);
  }
  ~FakeGeoService() {
    if (conn_ != nullptr) {
      g_dbus_connection_close_sync(conn_, nullptr, nullptr);
      g_object_unref(conn_);
    }
    EndGeoChild(pid_);
  }
  // Tests must check this before Calls or Move, which use the connection without testing it.
  bool ready() const { return ready_ && conn_ != nullptr; }

  // Every call and property write the fake has seen.
  std::vector<std::string> Calls() {
    std::vector<std::string> out;
    GVariant* r = Call("Calls", nullptr);
    // A marker entry keeps a failed call apart from an empty list, which one test expects as proof
    // that nothing was asked.
    if (r == nullptr) return {"(no answer)"};
    GVariantIter* it = nullptr;
    const gchar* s = nullptr;
    // The iterator is owned here and must be freed. The strings it yields point into the reply, so
    // they are copied before the reply is released.
    g_variant_get(r, "(as)", &it);
    while (g_variant_iter_next(it, "&s", &s)) out.emplace_back(s);
    g_variant_iter_free(it);
    g_variant_unref(r);
    return out;
  }
  // Moves to a new position; answers how many active clients were told (-1
  // when the fake did not answer).
  int Move(double lat, double lon) {
    // The new variant is floating and the call takes it over, so only the reply needs releasing.
    GVariant* r = Call("Move", g_variant_new("(dd)", lat, lon));
    if (r == nullptr) return -1;
    guint32 n = 0;
    g_variant_get(r, "(u)", &n);
    g_variant_unref(r);
    return static_cast<int>(n);
  }

 private:
  // Answers a reply the caller must release, or null on an error or time-out.
  GVariant* Call(const char* method, GVariant* args) {
    return g_dbus_connection_call_sync(conn_, "org.freedesktop.GeoClue2", "/org/korvana/test/FakeGeoClue",
                                       "org.korvana.test.FakeGeoClue", method, args, nullptr, G_DBUS_CALL_FLAGS_NONE,
                                       kStartBoundMs, nullptr, nullptr);
  }

  pid_t pid_ = -1;
  bool ready_ = false;
  GDBusConnection* conn_ = nullptr;
};

bool HasGeoCall(const std::vector<std::string>& calls, const std::string& call) {
  return std::find(calls.begin(), calls.end(), call) != calls.end();
}

// Whether a client object was asked of the manager (either of its calls).
bool AskedForClient(const std::vector<std::string>& calls) {
  return HasGeoCall(calls, "Manager.GetClient") || HasGeoCall(calls, "Manager.CreateClient");
}

std::string StoredLatitude(const UserDefaults& d) {
  auto loc = StoredLocation(d);
  // "(none)" means nothing is stored, which differs from a stored "unknow" after a failure.
  return loc ? loc->zulq_latitude : "(none)";
}
std::string StoredLongitude(const UserDefaults& d) {
  auto loc = StoredLocation(d);
  return loc ? loc->zulq_longitude : "(none)";
}

// The device facts of a machine the test describes (only the position
// matters here).
DeviceFacts GeoTestFacts() {
  // Every callback is replaced and the root does not exist, so nothing of the real machine enters
  // the client data.
  DeviceEnvironment env;
  env.uname = [] { return std::make_pair(std::string("Linux"), std::string("x86_64")); };
  env.interfaces = [] { return std::optional<std::vector<InterfaceAddress>>(); };
  env.carrier = [] { return std::optional<CarrierCodes>(); };
  env.resolution = [] { return std::string(); };
  env.root = "/nonexistent/";
  return DeviceFacts(env);
}

class LocationUtilTest : public ::testing::Test {
 protected:
  LocationUtilTest() : defaults_(home_.path() + "defaults.json") {}
  void SetUp() override {
    ASSERT_TRUE(bus_.Start()) << bus_.error();
    // LocationUtil is given no address, so the private bus must take the place of the system bus
    // before one is made.
    bus_.ExportAsSystemBus();
  }

  TempHome home_;
  testing_support::PrivateBus bus_;
  UserDefaults defaults_;
};

// The text has six decimals, padded or rounded: -33.8688 becomes "-33.868800" and 1e-7 becomes
// "0.000000".
TEST(LocationCoordinateText, SixFixedDecimals) {
  struct Case {
    double value;
    const char* text;
  } cases[] = {{52.520008, "52.520008"}, {13.404954, "13.404954"}, {-33.8688, "-33.868800"},
               {0.0, "0.000000"},        {180.0, "180.000000"},    {1e-7, "0.000000"}};
  for (const Case& c : cases) EXPECT_EQ(CoordinateText(c.value), c.text) << c.value;
}

TEST_F(LocationUtilTest, SettingOffNeverAsksTheService) {
  FakeGeoService fake(bus_.address(), {"--lat", "52.520008", "--lon", "13.404954"});
  ASSERT_TRUE(fake.ready());
  {
    // Here the setting was never written, and below it is written as false; both must count as
    // off.
    LocationUtil util(defaults_);
    EXPECT_FALSE(util.GetLocation());
    EXPECT_FALSE(util.Running());
  }
  defaults_.SetBool(kLocationEnabledKey, false);
  {
    LocationUtil util(defaults_);
    EXPECT_FALSE(util.GetLocation());
  }
  EXPECT_EQ(fake.Calls(), std::vector<std::string>{});
  EXPECT_FALSE(StoredLocation(defaults_).has_value());
  ClientData c = GetClientData(GeoTestFacts(), defaults_, "id", "1.0");
  EXPECT_EQ(c.latitude, "unknow");
  EXPECT_EQ(c.longitude, "unknow");

  // The same fake is asked as soon as the setting is on.
  defaults_.SetBool(kLocationEnabledKey, true);
  LocationUtil util(defaults_);
  EXPECT_TRUE(util.GetLocation());
  EXPECT_TRUE(WaitUntil([&] { return AskedForClient(fake.Calls()); }));
}

TEST_F(LocationUtilTest, PositionsAreStoredAndReportedUntilStopped) {
  FakeGeoService fake(bus_.address(), {"--lat", "52.520008", "--lon", "13.404954"});
  ASSERT_TRUE(fake.ready());
  defaults_.SetBool(kLocationEnabledKey, true);
  LocationUtil util(defaults_);
  ASSERT_TRUE(util.GetLocation());
  ASSERT_TRUE(WaitUntil([&] { return StoredLatitude(defaults_) == "52.520008"; })) << StoredLatitude(defaults_);
  // The longitude is checked without a wait, which relies on both coordinates being stored in one
  // step.
  EXPECT_EQ(StoredLongitude(defaults_), "13.404954");

  // The client was asked for city accuracy and a 1000 m distance filter
  // under the application's desktop id before it was started.
  auto calls = fake.Calls();
  EXPECT_TRUE(HasGeoCall(calls, "Set DesktopId=korvana"));
  EXPECT_TRUE(HasGeoCall(calls, "Set RequestedAccuracyLevel=4"));
  EXPECT_TRUE(HasGeoCall(calls, "Set DistanceThreshold=1000"));
  EXPECT_TRUE(HasGeoCall(calls, "Client.Start"));

  ClientData c = GetClientData(GeoTestFacts(), defaults_, "id", "1.0");
  EXPECT_EQ(c.latitude, "52.520008");
  EXPECT_EQ(c.longitude, "13.404954");

  // A later position replaces the stored one.
  ASSERT_EQ(fake.Move(48.858370, -2.294481), 1);
  ASSERT_TRUE(WaitUntil([&] { return StoredLatitude(defaults_) == "48.858370"; })) << StoredLatitude(defaults_);
  EXPECT_EQ(StoredLongitude(defaults_), "-2.294481");

  // Turning the setting off stops the updates before the write returns: the
  // service is told to stop and no later position is stored.
  defaults_.SetBool(kLocationEnabledKey, false);
  EXPECT_FALSE(util.Running());
  EXPECT_TRUE(HasGeoCall(fake.Calls(), "Client.Stop"));
  // The fake answers 0 because no client is active any more, so nobody was told of this position.
  EXPECT_EQ(fake.Move(40.416775, -3.703790), 0);
  EXPECT_EQ(StoredLatitude(defaults_), "48.858370");
  EXPECT_EQ(StoredLongitude(defaults_), "-2.294481");
}

TEST_F(LocationUtilTest, ReleasingTheUtilityStopsTheClient) {
  FakeGeoService fake(bus_.address(), {"--lat", "1.5", "--lon", "2.5"});
  ASSERT_TRUE(fake.ready());
  defaults_.SetBool(kLocationEnabledKey, true);
  {
    // The setting stays on throughout, so the stop seen after the scope can only come from the
    // destructor.
    LocationUtil util(defaults_);
    ASSERT_TRUE(util.GetLocation());
    ASSERT_TRUE(WaitUntil([&] { return StoredLatitude(defaults_) == "1.500000"; }));
  }
  EXPECT_TRUE(HasGeoCall(fake.Calls(), "Client.Stop"));
  EXPECT_EQ(fake.Move(3.5, 4.5), 0);
  EXPECT_EQ(StoredLatitude(defaults_), "1.500000");
}

TEST_F(LocationUtilTest, FailuresStoreUnknownCoordinates) {
  struct Case {
    const char* name;
    bool service;  // whether the fake service is on the bus
    std::vector<std::string> args;
  } cases[] = {{"no service on the bus", false, {}}, {"access refused", true, {"--refuse"}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared before the utility, so it is destroyed after it and can still answer while the
    // utility shuts down.
    std::optional<FakeGeoService> fake;
    if (c.service) {
      fake.emplace(bus_.address(), c.args);
      ASSERT_TRUE(fake->ready());
    }
    // A stored position from before must not survive the failure.
    ASSERT_TRUE(SetLocation(defaults_, "10.000000", "20.000000"));
    defaults_.SetBool(kLocationEnabledKey, true);
    LocationUtil util(defaults_);
    // The start succeeds even without a service; the failure shows only later, as the unknown text
    // in the stored position.
    ASSERT_TRUE(util.GetLocation());
    EXPECT_TRUE(WaitUntil([&] { return StoredLatitude(defaults_) == "unknow"; })) << StoredLatitude(defaults_);
    EXPECT_EQ(StoredLongitude(defaults_), "unknow");
    if (fake) {
      // Shows that the refusal came from the fake and not from a service that was never reached.
      EXPECT_TRUE(AskedForClient(fake->Calls()));
    }
    ClientData data = GetClientData(GeoTestFacts(), defaults_, "id", "1.0");
    EXPECT_EQ(data.latitude, "unknow");
    EXPECT_EQ(data.longitude, "unknow");
    // Both cases share these defaults, so the setting is switched off for the next one to turn on
    // again.
    defaults_.SetBool(kLocationEnabledKey, false);
  }
}

}  // namespace
}  // namespace analytics

/*
 * Drives the energy monitor with a scripted audio device and checks which user it reports as
 * speaking. Most tests run on the test's own thread: they add users, script a list of energies per
 * play source, then step through one period with samples, averages and report in that order, so
 * the outcome does not depend on timing. The last two tests start the monitor's real thread
 * instead, with the user list and device supplied through SetSources. There the callback's results
 * are shared between threads, so a mutex guards them and the tests wait for a condition before
 * stopping the thread.
 */
#include "conference/audioenergy.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

#include "conference/usermanager.h"
#include "testing/fakedevices.h"
#include "testing/temphome.h"

namespace {

RoomUserInfo User(uint32_t id, uint32_t sourceId = 0, const char* name = "") {
  RoomUserInfo u;
  u.dwUserID = id;
  u.audioChannel.dwSourceID = sourceId;
  u.strUserName = name;
  return u;
}

// An audio device whose energies the test scripts: per play source, and for
// capture, each a list played back one value per sample (the last repeats).
class EnergyDevice : public testing_support::FakeAudioDevice {
 public:
  // Locked because the threaded test has the monitor calling from another thread. A failing source
  // returns before its script advances and leaves the outputs unwritten. A source that was never
  // scripted gets an empty list from the map and reads as 0.
  HRESULT GetSourceEnergy(uint32_t sourceId, int32_t* energy, int32_t* max, int32_t* min) override {
    std::lock_guard<std::mutex> g(mu);
    if (failing.count(sourceId)) return E_FAIL;
    *energy = Next(sources[sourceId], sourceCalls[sourceId]);
    *max = *min = 0;
    return S_OK;
  }
  HRESULT GetCapEnergy(int32_t* energy, int32_t* max, int32_t* min) override {
    std::lock_guard<std::mutex> g(mu);
    *energy = Next(capture, captureCalls);
    *max = *min = 0;
    ++captureReads;
    return S_OK;
  }
  // With {60, 60, 0} the calls give 60, 60, 0 and then 0 for good, because the index stops at the
  // last element. The empty check must come first: size() - 1 on an empty list would wrap around
  // to a huge index.
  static int32_t Next(const std::vector<int32_t>& list, size_t& calls) {
    if (list.empty()) return 0;
    const int32_t v = list[std::min(calls, list.size() - 1)];
    ++calls;
    return v;
  }
  std::mutex mu;
  std::map<uint32_t, std::vector<int32_t>> sources;
  std::map<uint32_t, size_t> sourceCalls;
  std::set<uint32_t> failing;
  std::vector<int32_t> capture;
  size_t captureCalls = 0;
  std::atomic<int> captureReads{0};
};

// The room's user list, noting from which thread the monitor reads it.
class FakeUserManager : public CUserManager {
 public:
  // The thread id is stored before the atomic counter goes up, so a test that has seen the new
  // count also sees the id.
  uint32_t GetLocalUserID() override {
    readThread = std::this_thread::get_id();
    ++localReads;
    return CUserManager::GetLocalUserID();
  }
  std::thread::id readThread;
  std::atomic<int> localReads{0};
};

struct Report {
  uint32_t user;
  int32_t energy;
  double extra;
};

// Everything here runs on the test's thread, so the reports vector needs no lock. The device is
// declared before the monitor that uses it and is therefore destroyed after it.
class AudioEnergyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    monitor.SetReportCallback([this](uint32_t u, int32_t e, double x) { reports.push_back({u, e, x}); });
    monitor.UseAudioDevice(&device, kLocal);
  }
  // One period by hand: ten samples, then the averages and the report.
  void RunPeriod() {
    for (int i = 0; i < 10; ++i) monitor.TakeSample();
    monitor.ComputeAverages();
    monitor.Report();
  }
  static constexpr uint32_t kLocal = 1;
  EnergyDevice device;
  AudioEnergy monitor;
  std::vector<Report> reports;
};

TEST_F(AudioEnergyTest, AddingAUserTwiceKeepsOneRecordUpdatedToTheSecond) {
  monitor.AddUser(User(7, 70, "first"));
  monitor.AddUser(User(8, 80));
  // The second record replaces name and source but keeps the first position, so user 7 still comes
  // before user 8.
  monitor.AddUser(User(7, 71, "second"));
  auto users = monitor.GetUsers();
  ASSERT_EQ(users.size(), 2u);
  EXPECT_EQ(users[0].dwUserID, 7u);
  EXPECT_EQ(users[0].strUserName, "second");
  EXPECT_EQ(users[0].audioChannel.dwSourceID, 71u);
  monitor.RemoveUser(7);
  EXPECT_EQ(monitor.UserCount(), 1u);
  monitor.RemoveUser(99);  // unknown: nothing
  EXPECT_EQ(monitor.UserCount(), 1u);
  monitor.Clear();
  EXPECT_EQ(monitor.UserCount(), 0u);
}

TEST_F(AudioEnergyTest, AveragesAndTheReportedSpeakerPerPeriod) {
  const struct {
    const char* name;
    std::vector<int32_t> user3;  // play source 30
    std::vector<int32_t> user7;  // play source 70
    bool reported;
    uint32_t user;
    int32_t energy;
  } cases[] = {
      {"louder wins", {50}, {90}, true, 7, 90},
      {"equal averages: lowest id wins", {55}, {55}, true, 3, 55},
      {"all samples below threshold: no average", {39}, {10}, false, 0, 0},
      // Two kept samples (fewer than three) give no average.
      {"too few samples", {60, 60, 0}, {0}, false, 0, 0},
      // Samples of exactly 40 are kept but not counted in the average.
      {"threshold samples are kept, not averaged", {40, 40, 40, 40, 40, 40, 40, 40, 40, 100}, {0}, true, 3, 100},
      {"only 40s: no average", {40}, {0}, false, 0, 0},
      {"integer average", {41, 42}, {0}, true, 3, 41},
  };
  monitor.AddUser(User(3, 30));
  monitor.AddUser(User(7, 70));
  // The users stay in place from case to case, so a case that expects no report also proves that
  // the averages of the period before are gone. Clearing the call counts restarts each script. In
  // the last case one sample of 41 and nine of 42 sum to 419, and 419 / 10 gives 41.
  for (const auto& c : cases) {
    device.sources[30] = c.user3;
    device.sources[70] = c.user7;
    device.sourceCalls.clear();
    reports.clear();
    RunPeriod();
    if (!c.reported) {
      EXPECT_TRUE(reports.empty()) << c.name;
      continue;
    }
    ASSERT_EQ(reports.size(), 1u) << c.name;
    EXPECT_EQ(reports[0].user, c.user) << c.name;
    EXPECT_EQ(reports[0].energy, c.energy) << c.name;
    EXPECT_EQ(reports[0].extra, 0.0);
  }
}

TEST_F(AudioEnergyTest, TooFewSamplesGiveNoAverageForThatUser) {
  monitor.AddUser(User(3, 30));
  device.sources[30] = {80, 80, 0};  // two samples kept in ten passes
  RunPeriod();
  EXPECT_EQ(monitor.Averages().count(3), 0u);
  // A third 80 is all that changes: three kept samples are enough for an average, and the zeros
  // after them do not pull it below 80.
  device.sources[30] = {80, 80, 80, 0};
  device.sourceCalls.clear();
  RunPeriod();
  ASSERT_EQ(monitor.Averages().count(3), 1u);
  EXPECT_EQ(monitor.Averages().at(3), 80);
}

TEST_F(AudioEnergyTest, LocalUserIsMeasuredOnCaptureLessTwenty) {
  monitor.AddUser(User(kLocal, 999));
  monitor.AddUser(User(3, 30));
  // The capture value of 80 less 20 gives 60, which just beats the 59 of user 3. Reading source
  // 999 instead would show up as an energy of 1000.
  device.capture = {80};   // counts as 60
  device.sources[30] = {59};
  device.sources[999] = {1000};  // must not be read for the local user
  RunPeriod();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].user, kLocal);
  EXPECT_EQ(reports[0].energy, 60);
  // Capture of 59 is 39 after the offset: dropped.
  device.capture = {59};
  device.captureCalls = 0;
  device.sources[30] = {45};
  device.sourceCalls.clear();
  reports.clear();
  RunPeriod();
  // The local user has no average in this period, so user 3 wins with only 45.
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].user, 3u);
}

TEST_F(AudioEnergyTest, SourceTheDeviceCannotReadGivesNoSample) {
  monitor.AddUser(User(3, 30));
  device.sources[30] = {90};
  device.failing.insert(30);
  RunPeriod();
  EXPECT_TRUE(reports.empty());
  EXPECT_TRUE(monitor.Averages().empty());
}

TEST_F(AudioEnergyTest, ARemovedUserIsNoLongerSampled) {
  monitor.AddUser(User(3, 30));
  monitor.AddUser(User(7, 70));
  device.sources[30] = {50};
  device.sources[70] = {90};
  // User 7 would win with 90, so a report for user 3 shows that the removal took effect.
  monitor.RemoveUser(7);
  RunPeriod();
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].user, 3u);
}

TEST_F(AudioEnergyTest, WithoutCallbackNothingIsReported) {
  AudioEnergy quiet;
  quiet.UseAudioDevice(&device, kLocal);
  quiet.AddUser(User(3, 30));
  device.sources[30] = {90};
  for (int i = 0; i < 10; ++i) quiet.TakeSample();
  quiet.ComputeAverages();
  quiet.Report();  // must not call an empty callback
  EXPECT_EQ(quiet.Averages().at(3), 90);
}

TEST(AudioEnergyThread, StartsFromTheUserListAndDeviceAndReportsOnItsThread) {
  FakeUserManager users;
  users.AddUser(User(5, 0, "me"));
  users.SetLocalUserID(5);
  EnergyDevice device;
  device.capture = {100};  // 80 after the offset
  // Short passes keep the test quick; the rules per period are the same.
  AudioEnergy monitor(1000, 10000);
  std::mutex mu;
  std::vector<Report> reports;
  std::thread::id reportThread;
  // The device comes from a function, not a pointer. The cast fixes the lambda's return type to
  // the interface.
  monitor.SetSources(&users, [&] { return static_cast<IAudioDevice*>(&device); });
  monitor.SetReportCallback([&](uint32_t u, int32_t e, double x) {
    std::lock_guard<std::mutex> g(mu);
    reports.push_back({u, e, x});
    reportThread = std::this_thread::get_id();
  });
  ASSERT_TRUE(monitor.StartThread());
  ASSERT_TRUE(testing_support::WaitUntil([&] {
    std::lock_guard<std::mutex> g(mu);
    return !reports.empty();
  }));
  // Joining comes before the checks below because readThread is a plain field written by the
  // monitor's thread.
  monitor.StopThread();
  EXPECT_NE(users.readThread, std::this_thread::get_id());
  EXPECT_EQ(users.localReads.load(), 1);
  ASSERT_EQ(monitor.UserCount(), 1u);  // the local user was added
  std::lock_guard<std::mutex> g(mu);
  EXPECT_EQ(reports[0].user, 5u);
  EXPECT_EQ(reports[0].energy, 80);
  EXPECT_NE(reportThread, std::this_thread::get_id());
  EXPECT_EQ(device.Refs(), 1u);  // the device was given back
}

TEST(AudioEnergyThread, EndsAtOnceWithoutAnAudioDevice) {
  FakeUserManager users;
  users.AddUser(User(5));
  users.SetLocalUserID(5);
  AudioEnergy monitor(1000, 10000);
  monitor.SetSources(&users, [] { return static_cast<IAudioDevice*>(nullptr); });
  ASSERT_TRUE(monitor.StartThread());
  // The thread ends on its own; StopThread only joins it.
  ASSERT_TRUE(testing_support::WaitUntil([&] { return users.localReads.load() == 1; }));
  monitor.StopThread();
  EXPECT_EQ(monitor.UserCount(), 1u);
}

}  // namespace

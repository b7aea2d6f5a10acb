// The desktop's microphone and camera permission check: what the sound
// server's answers and the camera nodes' openings mean, the start-of-meeting
// check with fakes of both probes (skipped for a dismissed version, run off
// the caller's thread without waiting for the microphone, the flags as the
// answers say), the microphone button's check, and the probes against a
// real sound server and real device nodes.
#include "services/hardwareaccess.h"

#include <gtest/gtest.h>
#include <pulse/def.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/userdefaults.h"
#include "testing/pulseserver.h"
#include "testing/temphome.h"

namespace {

using services::DeviceAccess;
using services::SystemHardwareManager;

// Upper bound in milliseconds for the waits and the real probes, here 20 s. A wait such as
// WaitCalled ends as soon as its condition holds, so the full time is spent only when something
// fails.
constexpr int kBoundMs = 20000;

TEST(HardwareAccessTest, OnlyAnAccessRefusalOfTheSoundServerRefusesTheMicrophone) {
  struct Case {
    int error;
    DeviceAccess access;
  };
  // PA_ERR_CONNECTIONREFUSED is the near miss: it tells of a connection, not of a permission, so
  // it is expected as kNotAsked along with the timeout. PA_ERR_ACCESS alone gives kRefused.
  const std::vector<Case> cases = {
      {PA_OK, DeviceAccess::kGranted},
      {PA_ERR_ACCESS, DeviceAccess::kRefused},
      {PA_ERR_CONNECTIONREFUSED, DeviceAccess::kNotAsked},
      {PA_ERR_NOENTITY, DeviceAccess::kNotAsked},
      {PA_ERR_TIMEOUT, DeviceAccess::kNotAsked},
      {PA_ERR_INVALIDSERVER, DeviceAccess::kNotAsked},
      {PA_ERR_CONNECTIONTERMINATED, DeviceAccess::kNotAsked},
  };
  for (const Case& c : cases) EXPECT_EQ(services::MicrophoneAccessForPulseError(c.error), c.access) << c.error;
}

TEST(HardwareAccessTest, TheCameraIsRefusedOnlyWhenEveryNodeRefusesAccess) {
  struct Case {
    const char* name;
    std::vector<int> errors;
    DeviceAccess access;
  };
  // An error of 0 stands for a node that opened, and one such node outweighs a refusal: {EACCES,
  // 0} is granted. Any other error among refusals turns the result to kNotAsked, as {EACCES,
  // ENXIO} shows. The empty list needs its own care, because "every node refuses" would hold for
  // it trivially.
  const std::vector<Case> cases = {
      {"no camera", {}, DeviceAccess::kNotAsked},
      {"one that opens", {0}, DeviceAccess::kGranted},
      {"refused", {EACCES}, DeviceAccess::kRefused},
      {"not permitted", {EPERM}, DeviceAccess::kRefused},
      {"both refuse", {EACCES, EPERM}, DeviceAccess::kRefused},
      {"one refuses, one opens", {EACCES, 0}, DeviceAccess::kGranted},
      {"gone away", {ENODEV}, DeviceAccess::kNotAsked},
      {"busy", {EBUSY}, DeviceAccess::kNotAsked},
      {"refused and unplugged", {EACCES, ENXIO}, DeviceAccess::kNotAsked},
  };
  for (const Case& c : cases) EXPECT_EQ(services::CameraAccessForOpenErrors(c.errors), c.access) << c.name;
}

TEST(HardwareAccessTest, TheCheckRunsUnlessAWarningWasDismissedInThisVersion) {
  struct Case {
    std::optional<std::string> dismissed;
    std::string version;
    bool runs;
  };
  // A missing dismissal differs from an empty one: with an empty version, "" equals it and stops
  // the check, while nullopt lets it run. Replacing nullopt by an empty string would break the
  // last case.
  const std::vector<Case> cases = {
      {std::nullopt, "1.2.0", true}, {"1.1.0", "1.2.0", true}, {"1.2.0", "1.2.0", false},
      {"", "1.2.0", true},           {"", "", false},          {std::nullopt, "", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(services::StartOfMeetingCheckRuns(c.dismissed, c.version), c.runs)
        << (c.dismissed ? *c.dismissed : "(none)") << " / " << c.version;
}

// A probe whose answer a test sets and which may be held until released.
class FakeProbe {
 public:
  explicit FakeProbe(DeviceAccess answer) : answer_(answer) {}
  // The call is counted and announced before the wait, so WaitCalled can see a probe that is still
  // held. Waiting gives up the mutex, which lets a test call Answer, Release or the counters
  // meanwhile. The answer is read after the wait, so one set during the hold is the one returned.
  DeviceAccess operator()() {
    std::unique_lock<std::mutex> lock(mu_);
    ++calls_;
    thread_ = std::this_thread::get_id();
    // WaitCalled and held probes share this condition variable, hence notify_all; each waiter
    // tests its own predicate again on waking.
    cv_.notify_all();
    cv_.wait(lock, [&] { return !held_; });
    ++returns_;
    return answer_;
  }
  // Affects calls that have not yet passed the wait, so it has to come before the check whose
  // probe is to be held. No notification is needed, since raising the flag satisfies no waiter.
  void Hold() {
    std::lock_guard<std::mutex> g(mu_);
    held_ = true;
  }
  void Release() {
    {
      std::lock_guard<std::mutex> g(mu_);
      held_ = false;
    }
    // Notified after the lock is dropped, so a woken probe need not block on the mutex. No wake-up
    // is lost, because held_ changed under that mutex.
    cv_.notify_all();
  }
  // Counts calls begun since the fake was made, not calls returned, and gives false when the bound
  // runs out.
  bool WaitCalled(int n) {
    std::unique_lock<std::mutex> lock(mu_);
    return cv_.wait_for(lock, std::chrono::milliseconds(kBoundMs), [&] { return calls_ >= n; });
  }
  void Answer(DeviceAccess a) {
    std::lock_guard<std::mutex> g(mu_);
    answer_ = a;
  }
  int calls() {
    std::lock_guard<std::mutex> g(mu_);
    return calls_;
  }
  // Stays below calls() while a probe is held; equal numbers mean that none is in progress.
  int returns() {
    std::lock_guard<std::mutex> g(mu_);
    return returns_;
  }
  // The thread of the latest call. Before the first call it is the default id, which matches no
  // running thread, so a comparison means something only after a call.
  std::thread::id thread() {
    std::lock_guard<std::mutex> g(mu_);
    return thread_;
  }

 private:
  // Guards all the fields below, which the test thread and a manager's worker both use.
  std::mutex mu_;
  std::condition_variable cv_;
  DeviceAccess answer_;
  int calls_ = 0;
  int returns_ = 0;
  bool held_ = false;
  std::thread::id thread_;
};

struct Fakes {
  std::shared_ptr<FakeProbe> microphone;
  std::shared_ptr<FakeProbe> camera;
  std::optional<std::string> dismissed;
  std::string version = "3.4.5";
  // Both probes must be set first, as the lambdas dereference them. Each lambda holds its own
  // copy: the shared pointers keep the fakes alive and let the test go on steering them, while
  // dismissed and version are fixed at this call.
  SystemHardwareManager::Options Options() {
    SystemHardwareManager::Options o;
    o.microphone = [m = microphone] { return (*m)(); };
    o.camera = [c = camera] { return (*c)(); };
    o.dismissedVersion = [d = dismissed] { return d; };
    o.appVersion = [v = version] { return v; };
    return o;
  }
};

TEST(HardwareManagerTest, TheStartOfMeetingCheckSetsTheFlagsFromTheAnswers) {
  struct Case {
    const char* name;
    std::optional<std::string> dismissed;
    DeviceAccess microphone, camera;
    // The flags before the check.
    bool microphoneBefore, cameraBefore;
    // Whether the probes are expected to be asked: once each if true, not at all if false.
    bool checked;
    bool microphoneAfter, cameraAfter;
  };
  const std::vector<Case> cases = {
      {"first meeting, both granted", std::nullopt, DeviceAccess::kGranted, DeviceAccess::kGranted, true, true, true,
       true, true},
      {"microphone refused", std::nullopt, DeviceAccess::kRefused, DeviceAccess::kGranted, true, true, true, false,
       true},
      {"camera refused", std::nullopt, DeviceAccess::kGranted, DeviceAccess::kRefused, true, true, true, true, false},
      {"both refused", std::nullopt, DeviceAccess::kRefused, DeviceAccess::kRefused, true, true, true, false, false},
      {"nothing to ask counts as access", std::nullopt, DeviceAccess::kNotAsked, DeviceAccess::kNotAsked, true, true,
       true, true, true},
      // The camera flag is set from its check; the microphone's is only
      // ever lowered.
      {"camera granted again", std::nullopt, DeviceAccess::kGranted, DeviceAccess::kGranted, false, false, true,
       false, true},
      {"dismissed in an earlier version", "3.4.4", DeviceAccess::kRefused, DeviceAccess::kRefused, true, true, true,
       false, false},
      {"dismissed in this version: nothing asked", "3.4.5", DeviceAccess::kRefused, DeviceAccess::kRefused, true,
       true, false, true, true},
  };
  for (const Case& c : cases) {
    // New fakes for each case, so that the call counts start at zero.
    Fakes f;
    f.microphone = std::make_shared<FakeProbe>(c.microphone);
    f.camera = std::make_shared<FakeProbe>(c.camera);
    f.dismissed = c.dismissed;
    SystemHardwareManager manager(f.Options());
    manager.setAccessToMicrophone(c.microphoneBefore);
    manager.setAccessToCamera(c.cameraBefore);
    manager.checkMicphoneAndCamera();
    // The check may return before the microphone has answered, so the counts and flags are read
    // only once the worker is idle.
    ASSERT_TRUE(manager.waitIdle(kBoundMs)) << c.name;
    EXPECT_EQ(f.microphone->calls(), c.checked ? 1 : 0) << c.name;
    EXPECT_EQ(f.camera->calls(), c.checked ? 1 : 0) << c.name;
    EXPECT_EQ(manager.accessToMicrophone.Get(), c.microphoneAfter) << c.name;
    EXPECT_EQ(manager.accessToCamera.Get(), c.cameraAfter) << c.name;
  }
}

TEST(HardwareManagerTest, TheCheckReturnsAtOnceAndTheFlagsChangeOnTheWorker) {
  Fakes f;
  f.microphone = std::make_shared<FakeProbe>(DeviceAccess::kRefused);
  f.camera = std::make_shared<FakeProbe>(DeviceAccess::kRefused);
  SystemHardwareManager manager(f.Options());
  std::mutex mu;
  std::vector<std::pair<std::string, std::thread::id>> changes;
  // Runs on whichever thread changes the flag, hence the lock around changes. Only falls to false
  // are recorded, so a signal carrying true adds no entry.
  auto mic = manager.accessToMicrophone.Signal().Subscribe([&](const bool& v) {
    std::lock_guard<std::mutex> g(mu);
    if (!v) changes.push_back({"microphone", std::this_thread::get_id()});
  });
  auto cam = manager.accessToCamera.Signal().Subscribe([&](const bool& v) {
    std::lock_guard<std::mutex> g(mu);
    if (!v) changes.push_back({"camera", std::this_thread::get_id()});
  });
  // The sound server has not answered yet: the call has returned, the
  // camera's flag is down, the microphone's still up.
  f.microphone->Hold();
  manager.checkMicphoneAndCamera();
  // The microphone probe has begun and is held, so the camera's lowered flag below shows that the
  // worker finishes with the camera first.
  ASSERT_TRUE(f.microphone->WaitCalled(1));
  EXPECT_FALSE(manager.accessToCamera.Get());
  EXPECT_TRUE(manager.accessToMicrophone.Get());
  f.microphone->Release();
  ASSERT_TRUE(manager.waitIdle(kBoundMs));
  EXPECT_FALSE(manager.accessToMicrophone.Get());
  EXPECT_NE(f.microphone->thread(), std::this_thread::get_id());
  std::lock_guard<std::mutex> g(mu);
  ASSERT_EQ(changes.size(), 2u);
  // The order is certain: the microphone could not answer until Release, which came after the
  // camera's flag was seen down.
  EXPECT_EQ(changes[0].first, "camera");
  EXPECT_EQ(changes[1].first, "microphone");
  for (const auto& [what, thread] : changes) EXPECT_NE(thread, std::this_thread::get_id()) << what;
}

TEST(HardwareManagerTest, TheButtonsChecksGiveTheAnswersKnownAndLeaveTheFlags) {
  Fakes f;
  f.microphone = std::make_shared<FakeProbe>(DeviceAccess::kRefused);
  f.camera = std::make_shared<FakeProbe>(DeviceAccess::kRefused);
  SystemHardwareManager manager(f.Options());
  // Nothing has answered yet: granted, and a probe starts.
  EXPECT_TRUE(manager.checkMicphone());
  // Without this wait the next call could come before the first probe's answer is stored and still
  // report access.
  ASSERT_TRUE(manager.waitIdle(kBoundMs));
  EXPECT_EQ(f.microphone->calls(), 1);
  EXPECT_FALSE(manager.checkMicphone()) << "the refusal now known";
  ASSERT_TRUE(manager.waitIdle(kBoundMs));
  EXPECT_TRUE(manager.accessToMicrophone.Get()) << "the button lowers the flag itself";
  // Access given meanwhile: the next probe's answer is the one after.
  f.microphone->Answer(DeviceAccess::kGranted);
  // Still the refusal stored by the previous probe, although the fake now grants. The four calls
  // give true, false, false, true, each one probe behind.
  EXPECT_FALSE(manager.checkMicphone());
  ASSERT_TRUE(manager.waitIdle(kBoundMs));
  EXPECT_TRUE(manager.checkMicphone());
  // The camera is asked at the call, on the caller's thread.
  EXPECT_FALSE(manager.checkCamera());
  EXPECT_EQ(f.camera->thread(), std::this_thread::get_id());
  f.camera->Answer(DeviceAccess::kNotAsked);
  // With nothing to ask, the button's check reports access, as the start-of-meeting check does.
  EXPECT_TRUE(manager.checkCamera());
  EXPECT_TRUE(manager.accessToCamera.Get());
}

TEST(HardwareManagerTest, AProbeInProgressIsWaitedForAtTheEnd) {
  Fakes f;
  f.microphone = std::make_shared<FakeProbe>(DeviceAccess::kGranted);
  f.camera = std::make_shared<FakeProbe>(DeviceAccess::kGranted);
  auto manager = std::make_unique<SystemHardwareManager>(f.Options());
  f.microphone->Hold();
  manager->checkMicphoneAndCamera();
  manager->checkMicphoneAndCamera();
  ASSERT_TRUE(f.microphone->WaitCalled(1));
  // Released from a second thread because reset() is to block until the held probe returns;
  // releasing after it on this thread would never be reached.
  std::thread release([&] { f.microphone->Release(); });
  manager.reset();
  // Nothing of the manager runs after its end.
  const int calls = f.microphone->calls();
  // Compared with the count just read, not with a fixed number, so the test leaves open whether
  // the second check led to a probe of its own.
  EXPECT_EQ(f.microphone->returns(), calls);
  // Joined before f goes out of scope, since the thread uses it by reference. Only EXPECTs stand
  // between its start and here: an early return with a joinable thread would end the program.
  release.join();
  EXPECT_EQ(f.microphone->calls(), calls);
}

TEST(HardwareManagerTest, TheSystemOptionsReadTheDismissedVersionFromTheDefaults) {
  testing_support::TempHome home;
  platform::UserDefaults defaults(home.path() + "defaults.json");
  auto o = SystemHardwareManager::SystemOptions(defaults, [] { return std::string("9.9"); });
  EXPECT_FALSE(o.dismissedVersion().has_value());
  defaults.SetString("shouldTipAccessInMainframe", "9.9");
  // The options were made before the value was stored, so this shows that the defaults are read at
  // each call and not when the options are built.
  EXPECT_EQ(o.dismissedVersion(), "9.9");
  EXPECT_FALSE(services::StartOfMeetingCheckRuns(o.dismissedVersion(), o.appVersion()));
}

TEST(HardwareProbeTest, ARealSoundServerGivesACaptureStreamAndNoServerAsksNothing) {
  if (!testing_support::PulseServer::Installed()) GTEST_SKIP() << "pulseaudio is not installed";
  testing_support::PulseServer pulse;
  ASSERT_TRUE(pulse.Start()) << pulse.error();
  EXPECT_EQ(services::ProbeMicrophoneAccess(pulse.server(), kBoundMs), DeviceAccess::kGranted) << pulse.Log();
  // The probe's stream is gone again: no capture stays open.
  std::string out;
  // Source outputs are the server's recording streams, so an empty list means the probe left none
  // behind.
  ASSERT_EQ(pulse.Pactl({"list", "short", "source-outputs"}, &out), 0);
  EXPECT_EQ(out, "");
  // A socket nobody listens on.
  EXPECT_EQ(services::ProbeMicrophoneAccess("unix:" + pulse.folder() + "/nobody", kBoundMs), DeviceAccess::kNotAsked);
  // The address is the one that gave kGranted above, so the changed answer comes from the server
  // being gone.
  pulse.Stop();
  EXPECT_EQ(services::ProbeMicrophoneAccess(pulse.server(), kBoundMs), DeviceAccess::kNotAsked);
}

TEST(HardwareProbeTest, CameraNodesAreTheVideoCharacterDevicesOfTheFolder) {
  testing_support::TempHome home;
  // A folder of its own in place of /dev, so the cameras of the machine running the test have no
  // influence.
  const std::string dev = home.path() + "dev";
  ASSERT_EQ(mkdir(dev.c_str(), 0700), 0);
  EXPECT_EQ(services::ProbeCameraAccess(dev), DeviceAccess::kNotAsked) << "no camera";
  EXPECT_EQ(services::ProbeCameraAccess(dev + "/missing"), DeviceAccess::kNotAsked);
  // Plain files, links and other names are no cameras.
  std::ofstream(dev + "/video1") << "x";
  // The link's target is a character device that opens, so a probe that followed links would
  // wrongly report kGranted here.
  ASSERT_EQ(symlink("/dev/null", (dev + "/video2").c_str()), 0);
  std::ofstream(dev + "/videoX") << "x";
  EXPECT_EQ(services::ProbeCameraAccess(dev), DeviceAccess::kNotAsked);
  // A character node that opens (the null device's numbers).
  if (mknod((dev + "/video0").c_str(), S_IFCHR | 0600, makedev(1, 3)) != 0)
    GTEST_SKIP() << "device nodes cannot be made here (" << errno << ")";
  // The plain files and the link are still in the folder, so video0 alone turns kNotAsked into
  // kGranted.
  EXPECT_EQ(services::ProbeCameraAccess(dev), DeviceAccess::kGranted);
}

}  // namespace

// Audio route changes: the decision between two readings of the sound
// server's outputs, reported changes reaching observers on the main loop,
// and the watch of a private PulseAudio server whose default sink the test
// moves with pactl.
#include "platform/audio/audioroutes.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "platform/mainloop.h"
#include "testing/pulseserver.h"
#include "testing/temphome.h"

namespace platform::audio {

// Failure messages name the changes (found by argument lookup, so beside the
// enum, not in the unnamed namespace).
static void PrintTo(AudioRouteChange c, std::ostream* os) {
  *os << (c == AudioRouteChange::kNewDeviceAvailable ? "kNewDeviceAvailable(1)" : "kOldDeviceUnavailable(2)");
}

namespace {

constexpr uint32_t kRoutesWaitMs = 20000;
constexpr auto kNew = AudioRouteChange::kNewDeviceAvailable;
constexpr auto kOld = AudioRouteChange::kOldDeviceUnavailable;

bool RoutesPump(const std::function<bool()>& until) {
  return platform::MainLoop::Main().RunUntil(until, kRoutesWaitMs);
}

void RoutesDrain() {
  RoutesPump([] { return platform::MainLoop::Main().Pending() == 0; });
}

// A laptop: built-in card with speakers and an unplugged headphone jack,
// plus a USB headset; the speakers are in use.
AudioRouteSnapshot Laptop() {
  AudioRouteSnapshot s;
  s.defaultSink = "builtin";
  s.activePort = "speaker";
  s.sinks["builtin"] = {{"speaker", true}, {"headphones", false}};
  s.sinks["usb"] = {{"usb-out", true}};
  return s;
}

struct RouteCase {
  const char* name;
  std::function<void(AudioRouteSnapshot&)> before;  // applied to Laptop()
  std::function<void(AudioRouteSnapshot&)> after;   // applied to the before state
  std::optional<AudioRouteChange> expected;
};

void Same(AudioRouteSnapshot&) {}

TEST(AudioRouteDecision, ComparesTheRouteInUseBeforeAndAfter) {
  const std::vector<RouteCase> cases = {
      {"nothing changed (a volume change, the same default set again)", Same, Same, std::nullopt},
      {"default sink removed, default falls back", Same,
       [](auto& s) {
         s.sinks.erase("builtin");
         s.defaultSink = "usb";
         s.activePort = "usb-out";
       },
       kOld},
      {"default sink removed, no default named", Same,
       [](auto& s) {
         s.sinks.erase("builtin");
         s.defaultSink.clear();
         s.activePort.clear();
       },
       kOld},
      {"default sink removed, a read still naming it", Same, [](auto& s) { s.sinks.erase("builtin"); }, kOld},
      {"another sink made default while the old one remains", Same,
       [](auto& s) {
         s.defaultSink = "usb";
         s.activePort = "usb-out";
       },
       kNew},
      {"a new sink added and made default", Same,
       [](auto& s) {
         s.sinks["bt"] = {};
         s.defaultSink = "bt";
         s.activePort.clear();
       },
       kNew},
      {"a sink added, not default", Same,
       [](auto& s) {
         s.sinks["bt"] = {{"bt-out", true}};
       },
       std::nullopt},
      {"another sink removed", Same, [](auto& s) { s.sinks.erase("usb"); }, std::nullopt},
      {"active port unavailable, still active", Same, [](auto& s) { s.sinks["builtin"]["speaker"] = false; }, kOld},
      {"active port unavailable, server switched ports",
       [](auto& s) {
         s.sinks["builtin"]["headphones"] = true;
         s.activePort = "headphones";
       },
       [](auto& s) {
         s.sinks["builtin"]["headphones"] = false;
         s.activePort = "speaker";
       },
       kOld},
      {"active port gone from the sink", Same,
       [](auto& s) {
         s.sinks["builtin"].erase("speaker");
         s.activePort = "headphones";
       },
       kOld},
      {"old port unavailable while another becomes available", Same,
       [](auto& s) {
         s.sinks["builtin"]["speaker"] = false;
         s.sinks["builtin"]["headphones"] = true;
         s.activePort = "headphones";
       },
       kOld},
      {"old default's port unavailable, server moved the default", Same,
       [](auto& s) {
         s.sinks["builtin"]["speaker"] = false;
         s.defaultSink = "usb";
         s.activePort = "usb-out";
       },
       kOld},
      {"a port of the default sink available, not switched to", Same,
       [](auto& s) { s.sinks["builtin"]["headphones"] = true; }, kNew},
      {"a port of the default sink available and made active", Same,
       [](auto& s) {
         s.sinks["builtin"]["headphones"] = true;
         s.activePort = "headphones";
       },
       kNew},
      {"active port switched by hand, old one still usable", [](auto& s) { s.sinks["builtin"]["headphones"] = true; },
       [](auto& s) { s.activePort = "headphones"; }, kNew},
      {"from an unusable active port to a usable one", [](auto& s) { s.sinks["builtin"]["speaker"] = false; },
       [](auto& s) { s.sinks["builtin"]["speaker"] = true; }, kNew},
      {"between two unusable ports", [](auto& s) { s.sinks["builtin"]["speaker"] = false; },
       [](auto& s) { s.activePort = "headphones"; }, std::nullopt},
      {"a port of another sink available", [](auto& s) { s.sinks["usb"]["usb-out"] = false; },
       [](auto& s) { s.sinks["usb"]["usb-out"] = true; }, std::nullopt},
      {"a port of another sink unavailable", Same, [](auto& s) { s.sinks["usb"]["usb-out"] = false; }, std::nullopt},
      {"new default whose active port is unusable", [](auto& s) { s.sinks["usb"]["usb-out"] = false; },
       [](auto& s) {
         s.defaultSink = "usb";
         s.activePort = "usb-out";
       },
       std::nullopt},
      {"no default before, one named after",
       [](auto& s) {
         s.defaultSink.clear();
         s.activePort.clear();
       },
       [](auto& s) {
         s.defaultSink = "usb";
         s.activePort = "usb-out";
       },
       std::nullopt},
      {"no sinks before, one added as default", [](auto& s) { s = {}; },
       [](auto& s) {
         s.sinks["builtin"] = {};
         s.defaultSink = "builtin";
       },
       std::nullopt},
      // A read caught between the old default's removal and the new
      // default: the loss was told at that read, the fallback is no news.
      {"before named a default it did not list", [](auto& s) { s.sinks.erase("builtin"); },
       [](auto& s) {
         s.defaultSink = "usb";
         s.activePort = "usb-out";
       },
       std::nullopt},
      {"default sink without ports, other sinks change",
       [](auto& s) {
         s.sinks["null"] = {};
         s.defaultSink = "null";
         s.activePort.clear();
       },
       [](auto& s) {
         s.sinks.erase("usb");
         s.sinks["builtin"]["headphones"] = true;
       },
       std::nullopt},
  };
  for (const auto& c : cases) {
    AudioRouteSnapshot before = Laptop();
    c.before(before);
    AudioRouteSnapshot after = before;
    c.after(after);
    // 0 stands for "no change".
    const auto number = [](std::optional<AudioRouteChange> c) { return c ? static_cast<int64_t>(*c) : 0; };
    EXPECT_EQ(number(c.expected), number(DecideAudioRouteChange(before, after))) << c.name;
  }
}

TEST(AudioRoutesInjected, ChangesReachObserversOnTheMainLoopInOrder) {
  RoutesDrain();
  InjectedAudioRoutes routes;
  std::vector<AudioRouteChange> heard;
  std::vector<std::thread::id> threads;
  routes.AddObserver([&](AudioRouteChange c) {
    heard.push_back(c);
    threads.push_back(std::this_thread::get_id());
  });
  std::thread reporter([&] {
    routes.Report(kOld);
    routes.Report(kNew);
  });
  reporter.join();
  EXPECT_TRUE(heard.empty());  // nothing runs before the main loop does
  ASSERT_TRUE(RoutesPump([&] { return heard.size() == 2; }));
  EXPECT_EQ((std::vector<AudioRouteChange>{kOld, kNew}), heard);
  EXPECT_EQ(std::this_thread::get_id(), threads[0]);
  EXPECT_EQ(std::this_thread::get_id(), threads[1]);
  EXPECT_EQ(1, static_cast<int64_t>(kNew));
  EXPECT_EQ(2, static_cast<int64_t>(kOld));
}

// Null sinks have no ports, so port availability is covered by the decision
// table only; here the route moves between sinks.
class AudioRoutesPulse : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!testing_support::PulseServer::Installed()) {
      FAIL() << "pulseaudio is not installed (Debian packages pulseaudio and pulseaudio-utils)";
    }
    RoutesDrain();
  }

  static void Listen(PulseAudioRoutes& watch, std::vector<AudioRouteChange>& heard) {
    watch.AddObserver([&heard](AudioRouteChange c) { heard.push_back(c); });
  }

  static bool Heard(const std::vector<AudioRouteChange>& heard, AudioRouteChange c) {
    return std::find(heard.begin(), heard.end(), c) != heard.end();
  }

  testing_support::TempHome home_;
  // Watches connect through it (declared after the folder it lies in).
  testing_support::PulseServerLink link_{home_.path() + "native"};
};

TEST_F(AudioRoutesPulse, ANewDefaultIsANewDeviceItsRemovalTheOldOneGoneAndVolumeIsNothing) {
  testing_support::PulseServer server;
  ASSERT_TRUE(server.Start()) << server.error();
  PulseAudioRoutes watch(server.server(), 50);
  std::vector<AudioRouteChange> heard;
  Listen(watch, heard);
  ASSERT_TRUE(watch.Start());
  ASSERT_TRUE(RoutesPump([&] { return watch.Connected(); }));

  const int headset = server.LoadNullSink("korvana_headset");
  ASSERT_GE(headset, 0);
  ASSERT_EQ(0, server.Pactl({"set-default-sink", "korvana_headset"}));
  ASSERT_TRUE(RoutesPump([&] { return !heard.empty(); }));
  EXPECT_EQ(std::vector<AudioRouteChange>{kNew}, heard);

  // None of these touches the route. The server carries out each pactl
  // before the next one, and the watch reports in the order it reads, so a
  // report of any of them would come before the removal's below.
  ASSERT_EQ(0, server.Pactl({"set-sink-volume", "korvana_headset", "50%"}));
  ASSERT_EQ(0, server.Pactl({"set-sink-volume", testing_support::PulseServer::kSpeakerName, "30%"}));
  ASSERT_EQ(0, server.Pactl({"set-sink-mute", testing_support::PulseServer::kSpeakerName, "1"}));
  ASSERT_EQ(0, server.Pactl({"set-source-volume", testing_support::PulseServer::kMicName, "40%"}));
  ASSERT_EQ(0, server.Pactl({"set-default-sink", "korvana_headset"}));
  ASSERT_GE(server.LoadNullSink("korvana_spare"), 0);

  // Unloading the default sink: the server falls back to another one.
  ASSERT_EQ(0, server.Pactl({"unload-module", std::to_string(headset)}));
  ASSERT_TRUE(RoutesPump([&] { return Heard(heard, kOld); }));
  RoutesDrain();
  EXPECT_EQ((std::vector<AudioRouteChange>{kNew, kOld}), heard);
  std::string fallback;
  ASSERT_EQ(0, server.Pactl({"get-default-sink"}, &fallback));
  EXPECT_EQ(std::string::npos, fallback.find("korvana_headset")) << fallback;
}

TEST_F(AudioRoutesPulse, AStoppedWatchReportsNothingWhileARunningOneHearsTheChange) {
  testing_support::PulseServer server;
  ASSERT_TRUE(server.Start()) << server.error();
  PulseAudioRoutes stopped(server.server(), 50);
  PulseAudioRoutes running(server.server(), 50);
  std::vector<AudioRouteChange> heardStopped;
  std::vector<AudioRouteChange> heardRunning;
  Listen(stopped, heardStopped);
  Listen(running, heardRunning);
  ASSERT_TRUE(stopped.Start());
  ASSERT_TRUE(running.Start());
  ASSERT_TRUE(RoutesPump([&] { return stopped.Connected() && running.Connected(); }));

  stopped.Stop();
  EXPECT_FALSE(stopped.Connected());
  ASSERT_GE(server.LoadNullSink("korvana_headset"), 0);
  ASSERT_EQ(0, server.Pactl({"set-default-sink", "korvana_headset"}));
  ASSERT_TRUE(RoutesPump([&] { return !heardRunning.empty(); }));
  RoutesDrain();
  EXPECT_EQ(std::vector<AudioRouteChange>{kNew}, heardRunning);
  EXPECT_TRUE(heardStopped.empty());
}

TEST_F(AudioRoutesPulse, AServerThatComesBackIsANewBaselineNotARouteChange) {
  // Nothing answers yet: the watch keeps trying.
  PulseAudioRoutes watch(link_.Address(), 50);
  std::vector<AudioRouteChange> heard;
  Listen(watch, heard);
  ASSERT_TRUE(watch.Start());
  platform::MainLoop::Main().RunFor(200);
  EXPECT_FALSE(watch.Connected());

  auto first = std::make_unique<testing_support::PulseServer>();
  ASSERT_TRUE(first->Start()) << first->error();
  ASSERT_TRUE(link_.PointAt(*first));
  ASSERT_TRUE(RoutesPump([&] { return watch.Connected(); }));
  ASSERT_GE(first->LoadNullSink("korvana_headset"), 0);
  ASSERT_EQ(0, first->Pactl({"set-default-sink", "korvana_headset"}));
  ASSERT_TRUE(RoutesPump([&] { return !heard.empty(); }));

  // The new server has no headset: compared with the old server's route
  // that would be the headset gone, but it is only a new baseline.
  first->Kill();
  ASSERT_TRUE(RoutesPump([&] { return !watch.Connected(); }));
  testing_support::PulseServer second;
  ASSERT_TRUE(second.Start()) << second.error();
  ASSERT_TRUE(link_.PointAt(second));
  ASSERT_TRUE(RoutesPump([&] { return watch.Connected(); }));
  RoutesDrain();
  EXPECT_EQ(std::vector<AudioRouteChange>{kNew}, heard);

  // And the watch follows the new server.
  ASSERT_GE(second.LoadNullSink("korvana_headset"), 0);
  ASSERT_EQ(0, second.Pactl({"set-default-sink", "korvana_headset"}));
  ASSERT_TRUE(RoutesPump([&] { return heard.size() == 2; }));
  EXPECT_EQ((std::vector<AudioRouteChange>{kNew, kNew}), heard);
}

}  // namespace
}  // namespace platform::audio

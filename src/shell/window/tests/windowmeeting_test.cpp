// The window's meeting in this process over the demo meeting: under the
// launch it meets with the engine the launch started and leaves it running
// for the launch to end; by itself it starts and ends the engine. Its own
// join by number and the join screen's make their requests in one order,
// as the demo's servers receive them.
#include "shell/window/windowmeeting.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <map>
#include <regex>
#include <memory>
#include <optional>
#include <string>
#include <set>
#include <vector>

#include "analytics/deviceinfo.h"
#include "analytics/kit.h"
#include "bridge/audiodeviceadaptor.h"
#include "bridge/confdatacontaineradaptor.h"
#include "bridge/meetingfrontmanager.h"
#include "bridge/paasonlineadaptor.h"
#include "servers/collector/collector.h"
#include "servers/conference/confserver.h"
#include "demo/democollector.h"
#include "demo/demomeeting.h"
#include "demo/demoscript.h"
#include "demo/demoweb.h"
#include "servers/platform/platformserver.h"
#include "platform/documents.h"
#include "platform/mainloop.h"
#include "platform/resources.h"
#include "platform/userdefaults.h"
#include "screens/home/joinmeetingviewmodel.h"
#include "screens/home/roomlistviewmodel.h"
#include "screens/room/views/meetingmainviewcontroller.h"
#include "services/features.h"
#include "services/frontservice.h"
#include "services/shellstandins.h"
#include "shell/appdelegate.h"
#include "shell/router.h"
#include "shell/window/windowhome.h"
#include "testing/temphome.h"

namespace {

using shell::window::WindowMeeting;

bridge::ConfDataContainerAdaptor* WindowMeetingTestEngine() { return bridge::ConfDataContainerAdaptor::getInstance(); }

bool WindowMeetingTestEngineRuns() {
  bridge::ConfDataContainerAdaptor* core = WindowMeetingTestEngine();
  return core->config != nullptr && core->lastStart().engineStarted;
}

// The demo meeting joined as the window joins it; the lines said on the way.
struct WindowMeetingTestRun {
  std::vector<std::string> lines;
  std::string failure;
  bool inRoom = false;
  std::vector<uint32_t> cameras;
};

// The meeting's lines, failure and entry go to `run`; it starts with the
// demo's servers, at host:port.
void WindowMeetingTestStartDemo(WindowMeeting& meeting, WindowMeetingTestRun& run, std::string* host,
                                uint16_t* port) {
  meeting.SetCallbacks({[&run](const std::string& l) { run.lines.push_back(l); },
                        [&run](const std::string& why) { run.failure = why; }, [&run] { run.inRoom = true; }});
  std::string error;
  ASSERT_TRUE(meeting.Start(&error)) << error;
  ASSERT_TRUE(meeting.StartDemo(host, port, &error)) << error;
}

void WindowMeetingTestJoin(WindowMeeting& meeting, WindowMeetingTestRun& run) {
  meeting.SetCameraHandler([&run](uint32_t userId, uint32_t, bool on) {
    if (on) run.cameras.push_back(userId);
  });
  std::string host;
  uint16_t port = 0;
  ASSERT_NO_FATAL_FAILURE(WindowMeetingTestStartDemo(meeting, run, &host, &port));
  meeting.JoinByNumber(host, std::to_string(port), std::to_string(WindowMeeting::kDemoRoomId), "Guest");
  platform::MainLoop& loop = platform::MainLoop::Main();
  ASSERT_TRUE(loop.RunUntil([&] { return (run.inRoom && !run.cameras.empty()) || !run.failure.empty(); }, 60000))
      << "no room, no camera";
  ASSERT_EQ(run.failure, "");
  EXPECT_EQ(run.cameras.front(), 9001u) << "the demo participant's camera is announced";
}

// The program keeps one documents folder for its whole life, and its
// settings file is bound to that folder on first use: each join stores the
// server addresses it fetched there, and asks for the network features at
// the address stored. A folder of each test, removed at its end, would leave
// the process's settings in a folder that is gone, so that no later join
// could store its addresses. The suite's meetings share the folder the
// settings live in, as the program's do.
class WindowMeetingTestHome {
 public:
  WindowMeetingTestHome() : fresh_(std::make_unique<testing_support::TempHome>()) {
    const std::string& settings = platform::UserDefaults::Standard().Path();
    folder_ = settings.substr(0, settings.rfind('/') + 1);
    if (folder_ == fresh_->path()) return;
    // An earlier test of this program bound the settings to its own
    // temporary folder; never adopt a folder that is not a test's.
    fresh_.reset();
    if (folder_.rfind("/tmp/korvana-test-", 0) != 0) {
      ADD_FAILURE() << "the settings are bound to " << folder_ << ", not to a test's folder";
      return;
    }
    if (const char* previous = std::getenv("KORVANA_HOME")) previous_ = previous;
    hadPrevious_ = std::getenv("KORVANA_HOME") != nullptr;
    made_ = ::mkdir(folder_.c_str(), 0700) == 0;
    setenv("KORVANA_HOME", folder_.c_str(), 1);
    adopted_ = true;
  }
  ~WindowMeetingTestHome() {
    if (!adopted_) return;
    if (hadPrevious_) {
      setenv("KORVANA_HOME", previous_.c_str(), 1);
    } else {
      unsetenv("KORVANA_HOME");
    }
    if (made_) testing_support::RemoveTree(folder_);
  }

 private:
  std::unique_ptr<testing_support::TempHome> fresh_;
  std::string folder_;
  std::string previous_;
  bool hadPrevious_ = false;
  bool made_ = false;
  bool adopted_ = false;
};

class WindowMeetingTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { home_ = new WindowMeetingTestHome(); }
  static void TearDownTestSuite() {
    delete home_;
    home_ = nullptr;
  }
  void SetUp() override { setenv("KORVANA_TEST", "1", 1); }
  void TearDown() override {
    if (WindowMeetingTestEngine()->config) WindowMeetingTestEngine()->releaseDataContainer();
  }
  static WindowMeetingTestHome* home_;
};

WindowMeetingTestHome* WindowMeetingTest::home_ = nullptr;

TEST_F(WindowMeetingTest, UnderTheLaunchItMeetsWithTheLaunchedEngineAndLeavesItRunning) {
  // The launch's part: the data container (with the presence service's
  // online manager, as the window's launch makes it) and the front
  // manager's web client on the shipped configuration.
  bridge::InstallPresenceOnlineMgrAdaptor();
  bridge::ConfDataContainerAdaptor* core = WindowMeetingTestEngine();
  core->str_localDirPath = platform::DocumentsFolder();
  ASSERT_TRUE(core->initDataContainer());
  ASSERT_TRUE(WindowMeetingTestEngineRuns());
  const std::string config = platform::ResourcesFolder() + services::kMeetingMgrCfgName;
  bridge::MeetingFrontManager::instance()->initManagerWithFile(config, 1033, "");
  const bridge::ConfDataContainerAdaptor* launched = core;
  {
    WindowMeeting meeting;
    meeting.UseLaunched({true, nullptr});
    WindowMeetingTestRun run;
    WindowMeetingTestJoin(meeting, run);
    EXPECT_TRUE(meeting.inRoom());
    meeting.Stop();
  }
  // What the launch started is the launch's to end.
  EXPECT_EQ(WindowMeetingTestEngine(), launched);
  EXPECT_TRUE(WindowMeetingTestEngineRuns());
}

TEST_F(WindowMeetingTest, UnderTheLaunchsKitTheDemoStillReportsToItsOwnService) {
  bridge::InstallPresenceOnlineMgrAdaptor();
  bridge::ConfDataContainerAdaptor* core = WindowMeetingTestEngine();
  core->str_localDirPath = platform::DocumentsFolder();
  ASSERT_TRUE(core->initDataContainer());
  bridge::MeetingFrontManager::instance()->initManagerWithFile(
      platform::ResourcesFolder() + services::kMeetingMgrCfgName, 1033, "");
  // The launch's kit, reporting to a service that is not there.
  analytics::AnalyticsKit kit;
  analytics::KitSettings settings;
  settings.appKey = "windowmeetingtestappkey";
  settings.serverUrl = "https://127.0.0.1:9/";
  std::string error;
  ASSERT_TRUE(kit.Start(settings, &error)) << error;
  {
    WindowMeeting meeting;
    meeting.UseLaunched({true, &kit});
    WindowMeetingTestRun run;
    WindowMeetingTestJoin(meeting, run);
    meeting.Stop();
  }
  kit.Stop();
  EXPECT_TRUE(WindowMeetingTestEngineRuns());
}

TEST_F(WindowMeetingTest, UnderALaunchWhoseEngineDidNotStartItSaysSo) {
  ASSERT_FALSE(WindowMeetingTestEngineRuns());
  WindowMeeting meeting;
  meeting.UseLaunched({true, nullptr});
  std::string error;
  EXPECT_FALSE(meeting.Start(&error));
  EXPECT_EQ(error.rfind("the engine did not start", 0), 0u) << error;
  EXPECT_FALSE(WindowMeetingTestEngineRuns()) << "nothing started in the launch's place";
}

TEST_F(WindowMeetingTest, AHandlerSetInTheRoomHearsOfTheCamerasAlreadyOpen) {
  WindowMeeting meeting;
  WindowMeetingTestRun run;
  WindowMeetingTestJoin(meeting, run);
  // A screen that comes later (as the room's does) still shows the camera.
  std::vector<std::pair<uint32_t, uint32_t>> later;
  meeting.SetCameraHandler([&later](uint32_t userId, uint32_t channel, bool on) {
    if (on) later.emplace_back(userId, channel);
  });
  EXPECT_TRUE(platform::MainLoop::Main().RunUntil([&] { return !later.empty(); }, 10000));
  ASSERT_EQ(later.size(), 1u);
  EXPECT_EQ(later.front(), std::make_pair(9001u, 0u));
  meeting.Stop();
}

// The room screen's microphone switch of its share sheet reaches the room's
// audio device: captured sound muted, then open. (Its volume, 0 or 100 with
// the switch, is the sound server's on this platform: the engine's audio
// manager reads it and sets none.)
TEST_F(WindowMeetingTest, TheScreensCaptureSwitchReachesTheRoomsAudioDevice) {
  WindowMeeting meeting;
  WindowMeetingTestRun run;
  WindowMeetingTestJoin(meeting, run);
  std::function<void(bool, int)> setCapture = room::views::ServiceMeetingMainLinks().setCapture;
  ASSERT_TRUE(setCapture);
  bridge::AudioDeviceAdaptor device;
  for (const bool mute : {true, false, true}) {
    SCOPED_TRACE(mute ? "muted" : "open");
    setCapture(mute, mute ? 0 : 100);
    bool muted = !mute;
    ASSERT_EQ(device.getCapMute(&muted), 0);
    EXPECT_EQ(muted, mute);
  }
  meeting.Stop();
}

// A line typed in the room goes out through the room's command; the demo's
// participant answers only once the conference server has it.
TEST_F(WindowMeetingTest, AChatLineReachesTheRoomAndTheParticipantAnswersIt) {
  WindowMeeting meeting;
  WindowMeetingTestRun run;
  std::vector<std::string> chat;
  meeting.SetChatHandler([&chat](const std::string& who, const std::string& text) { chat.push_back(who + ": " + text); });
  WindowMeetingTestJoin(meeting, run);
  meeting.SendChat("");  // nothing to send
  meeting.SendChat("Hi Bob, 'quoted' & <odd> \xe2\x9c\x93");
  const std::string answer = "Bob: You said: Hi Bob, 'quoted' & <odd> \xe2\x9c\x93";
  EXPECT_TRUE(platform::MainLoop::Main().RunUntil(
      [&] { return std::find(chat.begin(), chat.end(), answer) != chat.end(); }, 20000));
  EXPECT_EQ(std::count(chat.begin(), chat.end(), answer), 1);
  EXPECT_EQ(std::count_if(chat.begin(), chat.end(), [](const std::string& l) { return l == "Bob: You said: "; }), 0);
  meeting.Stop();
}

// Leaving a room and joining again in the same process: the second join
// fetches its server's addresses anew and gets in as the first did.
TEST_F(WindowMeetingTest, ASecondMeetingInTheSameProcessJoinsAsTheFirst) {
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE("meeting " + std::to_string(round + 1));
    WindowMeeting meeting;
    WindowMeetingTestRun run;
    WindowMeetingTestJoin(meeting, run);
    EXPECT_TRUE(meeting.inRoom());
    EXPECT_NE(std::find(run.lines.begin(), run.lines.end(), "network features: ok"), run.lines.end());
    meeting.Stop();
  }
}

TEST_F(WindowMeetingTest, ByItselfItStartsTheEngineAndEndsIt) {
  ASSERT_FALSE(WindowMeetingTestEngineRuns());
  {
    WindowMeeting meeting;
    WindowMeetingTestRun run;
    WindowMeetingTestJoin(meeting, run);
    EXPECT_TRUE(WindowMeetingTestEngineRuns());
    meeting.Stop();
  }
  EXPECT_FALSE(WindowMeetingTestEngineRuns());
}

// ---- the join's requests, as the demo's servers received them

// Each step of a join by number named by the first request of it that
// reached the demo's servers: the entrance (command 1000), the configuration
// centre's queries, the web service's room information and anonymous
// platform grant, the front server, the service platform and the room
// server. In order of arrival; a step that sent nothing is missing.
std::vector<std::string> WindowJoinStepsArrived(WindowMeeting& meeting) {
  std::map<std::string, int64_t> first;
  auto seen = [&first](const std::string& step, int64_t ns) {
    auto it = first.find(step);
    if (it == first.end() || ns < it->second) first[step] = ns;
  };
  for (const servers::conference::ConfServer::ReceivedCommand& c : meeting.Demo()->Server()->Received()) {
    if (c.server == "entrance" && c.id == 1000) seen("entrance configuration", c.receivedNs);
    if (c.server == "front") seen("front server", c.receivedNs);
    if (c.server == "room") seen("room server", c.receivedNs);
  }
  const std::map<std::string, std::string> centre = {{"/conf/v2/servers/addresses", "server addresses"},
                                                     {"/conf/features/local", "local features"},
                                                     {"/conf/features/net", "network features"},
                                                     {"/conf/update", "update check"}};
  for (const servers::collector::Post& p : meeting.DemoCentre()->Posts())
    if (auto it = centre.find(p.path); it != centre.end()) seen(it->second, p.receivedNs);
  for (const servers::webapi::Request& r : meeting.DemoWeb()->Received()) {
    if (r.method == "POST" && r.path == "/api/room") seen("room information", r.receivedNs);
    if (r.method == "GET" && r.path == "/api/platform/anonymous") seen("platform authorisation", r.receivedNs);
  }
  // The platform's own (JSON) sessions; its gateway's XML is the room's
  // media, which the room server names. The demo participant's own
  // platform login is none of the window's steps.
  const std::vector<servers::platform::PlatformServer::Record> records = meeting.Demo()->Platform()->Records();
  std::set<uint16_t> participant;
  for (const auto& r : records)
    if (r.userId == std::to_string(demo::DemoScript::kPeerId)) participant.insert(r.sessionId);
  for (const auto& r : records)
    if (!r.sent && !r.xml && !participant.count(r.sessionId)) seen("platform login", r.steadyNs);
  std::vector<std::pair<int64_t, std::string>> order;
  for (const auto& [step, ns] : first) order.emplace_back(ns, step);
  std::sort(order.begin(), order.end());
  std::vector<std::string> steps;
  for (const auto& [ns, step] : order) steps.push_back(step);
  return steps;
}

// The join screen's own way in: its view model over the front service's
// steps as the window registers them, entering the room the meeting then
// takes.
void WindowJoinByTheScreensViewModel(WindowMeeting& meeting, const std::string& host, uint16_t port,
                                     WindowMeetingTestRun& run) {
  services::MeetingFrontService::instance()->updateCurrentServerAddr(host, std::to_string(port));
  shell::AppDelegate::Shared().isLogOut = true;
  bool entered = false;
  home::JoinHooks hooks;
  hooks.postEvent = [](const std::string&) {};
  hooks.openRoute = [&entered](const std::string& route) {
    entered = entered || route == shell::routes::kPushMeetingMain;
    return true;
  };
  auto vm = home::JoinMeetingViewModel::Create<home::JoinMeetingViewModel>(shell::window::WindowJoinSteps(), hooks);
  platform::reactive::Disposable errors =
      vm->errors()->Subscribe([&run](const platform::reactive::Error& e) { run.failure = e.description; });
  vm->roomID.Set(std::to_string(WindowMeeting::kDemoRoomId));
  vm->nickName.Set("Guest");
  ASSERT_TRUE(vm->joinMeetingCommand().execute());
  platform::MainLoop& loop = platform::MainLoop::Main();
  ASSERT_TRUE(loop.RunUntil([&] { return entered || !run.failure.empty(); }, 60000)) << "the join never ended";
  ASSERT_EQ(run.failure, "");
  meeting.TakeJoinedRoom();
  errors.Dispose();
}

// Both ways in by number, the window's own and the join screen's, follow
// the join screen's order of steps, each started once the one before it
// ended: the way to the server and its features; where the network
// features switch the service platform's login on, the room's short
// information, the user's verification at the front server and the
// anonymous platform authorisation and login, all before the room; then
// the room and the update check. With the switch off, none of the four.
// The entrance request names the device by its usage reports' id, and the
// application key is one and the same in every query of the configuration
// centre, in the usage reports and in the web client's configuration file.
TEST_F(WindowMeetingTest, AJoinByNumberMakesItsRequestsInTheJoinScreensOrder) {
  const std::vector<std::string> platformOn = {
      "entrance configuration", "server addresses",       "local features", "network features",
      "room information",       "front server",           "platform authorisation",
      "platform login",         "room server",            "update check"};
  const std::vector<std::string> platformOff = {"entrance configuration", "server addresses", "local features",
                                                "network features",       "front server",     "room server",
                                                "update check"};
  for (const bool viewModel : {false, true}) {
    for (const bool platformLogin : {true, false}) {
      SCOPED_TRACE(std::string(viewModel ? "the join screen's view model" : "the window's own join") +
                   (platformLogin ? ", platform login on" : ", platform login off"));
      WindowMeeting meeting;
      WindowMeetingTestRun run;
      std::string host;
      uint16_t port = 0;
      ASSERT_NO_FATAL_FAILURE(WindowMeetingTestStartDemo(meeting, run, &host, &port));
      ASSERT_NE(meeting.Demo(), nullptr);
      ASSERT_NE(meeting.DemoCentre(), nullptr);
      ASSERT_NE(meeting.DemoWeb(), nullptr);
      if (!platformLogin) {
        demo::DemoCollector::FrontAnswers answers;
        answers.webBase = meeting.DemoWeb()->BaseUrl();
        answers.platformAddr = meeting.Demo()->Platform()->AddrLink();
        answers.platformLogin = false;
        meeting.DemoCentre()->ServeFront(answers);
      }
      if (viewModel) {
        WindowJoinByTheScreensViewModel(meeting, host, port, run);
      } else {
        meeting.JoinByNumber(host, std::to_string(port), std::to_string(WindowMeeting::kDemoRoomId), "Guest");
        ASSERT_TRUE(platform::MainLoop::Main().RunUntil([&] { return run.inRoom || !run.failure.empty(); }, 60000));
        ASSERT_EQ(run.failure, "");
      }
      EXPECT_TRUE(meeting.inRoom());
      EXPECT_EQ(WindowJoinStepsArrived(meeting), platformLogin ? platformOn : platformOff);

      // Command 1000: the client's terminal type, version and the device id
      // its usage reports use.
      analytics::PlatformSecretItems secrets(platform::DocumentsFolder());
      const std::string deviceId = analytics::DeviceIdentity(secrets).GetZulqUDID();
      ASSERT_FALSE(deviceId.empty());
      size_t entrances = 0;
      for (const auto& c : meeting.Demo()->Server()->Received()) {
        if (c.server != "entrance" || c.id != 1000) continue;
        ++entrances;
        EXPECT_NE(c.xml.find("<DeviceID val=\"" + deviceId + "\" />"), std::string::npos) << c.xml;
        EXPECT_NE(c.xml.find("<TerminalType val=\""), std::string::npos) << c.xml;
        EXPECT_NE(c.xml.find("<ClientVersion val=\""), std::string::npos) << c.xml;
      }
      EXPECT_EQ(entrances, 1u);

      // One application key, 32 lower-case hexadecimal digits.
      const std::string key = services::Shell().globalMethods->AppKey();
      EXPECT_TRUE(std::regex_match(key, std::regex("[0-9a-f]{32}"))) << key;
      size_t keyed = 0;
      bool addresses = false;
      for (const servers::collector::Post& p : meeting.DemoCentre()->Posts()) {
        const std::optional<std::string> appkey = p.Member("appkey");
        if (!appkey) continue;
        ++keyed;
        EXPECT_EQ(*appkey, key) << p.path;
        if (p.path != "/conf/v2/servers/addresses") continue;
        // The server-address query: all types of this product and version.
        addresses = true;
        EXPECT_EQ(p.Member("type"), std::optional<std::string>(""));
        EXPECT_TRUE(p.Member("productId").has_value());
        EXPECT_TRUE(p.Member("version").has_value());
        EXPECT_TRUE(p.signValid);
      }
      EXPECT_TRUE(addresses);
      EXPECT_GE(keyed, 4u) << "the addresses, both features and the update check";
      const std::string config =
          testing_support::ReadFile(platform::DocumentsFolder() + services::kMeetingMgrCfgName);
      EXPECT_NE(config.find("<AppKey>" + key + "</AppKey>"), std::string::npos) << config;
      meeting.Stop();
    }
  }
}

// Runs one front-service link to its end on the main loop (a worker
// subscribes it when it blocks); false when it failed or never ended.
template <typename T>
bool WindowRunFrontLink(platform::reactive::Observable<T> signal, bool background, std::string* why) {
  if (background) signal = signal.SubscribeOn(platform::reactive::BackgroundScheduler());
  bool done = false;
  platform::reactive::Disposable link = signal.DeliverOnMainThread().Subscribe(
      [](const T&) {},
      [&](const platform::reactive::Error& e) {
        *why = std::to_string(e.code) + " " + e.description;
        done = true;
      },
      [&] { done = true; });
  const bool ended = platform::MainLoop::Main().RunUntil([&] { return done; }, 30000);
  link.Dispose();
  return ended && why->empty();
}

// The room list after the demo account's sign-in: its first load asks for
// 30 rooms (the 15 it holds and a page of 15 more), and a join from it
// fetches the network features before the room starts, as the
// configuration centre and the servers receive them.
TEST_F(WindowMeetingTest, TheRoomListAsksForThirtyRoomsAndItsJoinFetchesTheNetworkFeaturesFirst) {
  WindowMeeting meeting;
  WindowMeetingTestRun run;
  std::string host;
  uint16_t port = 0;
  ASSERT_NO_FATAL_FAILURE(WindowMeetingTestStartDemo(meeting, run, &host, &port));
  // The account's way in, as the sign-in screen chains it.
  std::shared_ptr<services::MeetingFrontService> front = services::MeetingFrontService::instance();
  front->updateCurrentServerAddr(host, std::to_string(port));
  std::string why;
  ASSERT_TRUE(WindowRunFrontLink(front->requestEntranceConfig(), false, &why)) << why;
  ASSERT_TRUE(WindowRunFrontLink(front->fetchServerAddr(), true, &why)) << why;
  ASSERT_TRUE(WindowRunFrontLink(front->loginWithUserName(meeting.demoAccount().user, meeting.demoAccount().password),
                                 false, &why))
      << why;
  // The account is not signed in at the service platform here (that takes
  // the launch's presence set-up): the join does not ask after a presence
  // that never came, as it would for a user whose presence reconnects.
  bridge::SetPresenceAppServices(nullptr);
  ASSERT_TRUE(WindowRunFrontLink(front->fetchNetFeature(), true, &why)) << why;
  const int64_t signedIn = std::chrono::duration_cast<std::chrono::nanoseconds>(
                               std::chrono::steady_clock::now().time_since_epoch())
                               .count();

  home::RoomListSeam seam = home::RoomListProductSeam();
  bool entered = false;
  seam.route = [&entered](const std::string& route) { entered = entered || route == shell::routes::kPushMeetingMain; };
  auto vm = home::RoomListViewModel::Create<home::RoomListViewModel>(seam);
  platform::reactive::Disposable errors =
      vm->errors()->Subscribe([&run](const platform::reactive::Error& e) { run.failure = e.description; });
  platform::MainLoop& loop = platform::MainLoop::Main();
  ASSERT_TRUE(vm->loadRoomListCommand().execute({}));
  ASSERT_TRUE(loop.RunUntil([&] { return !vm->dataSource().empty() || !run.failure.empty(); }, 30000));
  ASSERT_EQ(run.failure, "");
  std::optional<bridge::TagRoomInfoObj> demoRoom;
  for (const auto& row : vm->dataSource())
    if (row->roomInfo().roomId == WindowMeeting::kDemoRoomId) demoRoom = row->roomInfo();
  ASSERT_TRUE(demoRoom.has_value());
  ASSERT_TRUE(vm->joinMeetingCommand().execute({{}, {}, *demoRoom}));
  ASSERT_TRUE(loop.RunUntil([&] { return entered || !run.failure.empty(); }, 60000));
  ASSERT_EQ(run.failure, "");
  meeting.TakeJoinedRoom();

  // The first of each after the sign-in.
  std::map<std::string, int64_t> first;
  auto seen = [&first, signedIn](const std::string& step, int64_t ns) {
    if (ns < signedIn) return;
    auto it = first.find(step);
    if (it == first.end() || ns < it->second) first[step] = ns;
  };
  std::vector<std::string> pageSizes;
  for (const servers::webapi::Request& r : meeting.DemoWeb()->Received()) {
    if (r.method != "POST" || r.path != "/api/rooms") continue;
    seen("room list", r.receivedNs);
    pageSizes.push_back(r.Param("pageSize").value_or("none"));
  }
  EXPECT_EQ(pageSizes, std::vector<std::string>{"30"});
  for (const servers::collector::Post& p : meeting.DemoCentre()->Posts())
    if (p.path == "/conf/features/net") seen("network features", p.receivedNs);
  for (const servers::conference::ConfServer::ReceivedCommand& c : meeting.Demo()->Server()->Received()) {
    if (c.server == "front") seen("front server", c.receivedNs);
    if (c.server == "room") seen("room server", c.receivedNs);
  }
  std::vector<std::pair<int64_t, std::string>> order;
  for (const auto& [step, ns] : first) order.emplace_back(ns, step);
  std::sort(order.begin(), order.end());
  std::vector<std::string> steps;
  for (const auto& [ns, step] : order) steps.push_back(step);
  EXPECT_EQ(steps, (std::vector<std::string>{"room list", "network features", "front server", "room server"}));
  errors.Dispose();
  vm.reset();
  meeting.Stop();
}

}  // namespace

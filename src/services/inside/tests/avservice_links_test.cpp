// The audio and video service among the meeting's other services: its links
// look users up in the users service the room hub keeps, follow the room
// service's silence switch and send on its subjects; the installed service
// answers the hub's video size and receives the room commands' local-video
// signals; the network-use switch closes the local user's video through the
// user's own command.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "avservicefakes.h"
#include "bridge/confdatacontaineradaptor.h"
#include "bridge/meetinginsidemanager.h"
#include "bridge/usermanageradaptor.h"
#include "conference/roomuserinfo.h"
#include "conference/usermanager.h"
#include "platform/audio/interruptions.h"
#include "platform/mainloop.h"
#include "platform/network/reachability.h"
#include "platform/userdefaults.h"
#include "services/avservice.h"
#include "services/networkuse.h"
#include "services/roomservice.h"
#include "services/roomservices.h"
#include "services/usersservice.h"
#include "testing/temphome.h"

namespace services {
namespace {

using avservice_test::AVRecordingDevices;
using avservice_test::AVRoomServicesLinks;
using avservice_test::AVTestClock;
using platform::reactive::Unit;

constexpr uint32_t kAVLinksLocal = 300;
constexpr uint32_t kAVLinksGuest = 301;

// The user has one camera channel, number 0, in the given state; the tests treat state 2 as open
// and 0 as closed.
RoomUserInfo AVLinksUser(uint32_t id, uint8_t videoState) {
  RoomUserInfo user;
  user.dwUserID = id;
  user.bUserRight = 2;
  user.strNickName = "user" + std::to_string(id);
  VideoChannel channel;
  channel.bID = 0;
  channel.bState = videoState;
  user.vclMgr.AddChannel(channel);
  return user;
}

class AVServiceAmongRoomServices : public ::testing::Test {
 protected:
  // Tasks left by earlier tests are run out first. The local user's ID, the container's user
  // manager and the hub's users link must all be in place before anyone enters, because Enter()
  // reads the record back through that manager and announces it through the hub.
  void SetUp() override {
    platform::MainLoop::Main().RunUntil([] { return platform::MainLoop::Main().Pending() == 0; }, 20000);
    engineUsers_.SetLocalUserID(kAVLinksLocal);
    bridge::ConfDataContainerAdaptor::getInstance()->userMgr = std::make_shared<bridge::UserMgrAdaptor>(&engineUsers_);
    InstallRoomServices(hub_);
    Enter(AVLinksUser(kAVLinksLocal, 2));
    Enter(AVLinksUser(kAVLinksGuest, 2));
  }
  // The services are process-wide and would carry over into the next test. The audio and video
  // service ends before the room and users services its links use, and the container lets go of
  // its adaptor over engineUsers_ before the fixture destroys that list.
  void TearDown() override {
    if (auto av = AVService::sharedInstance()) av->destory();
    MeetingRoomService::destroy();
    UsersService::destroy();
    bridge::ConfDataContainerAdaptor::getInstance()->userMgr.reset();
    platform::MainLoop::Main().RunUntil([] { return platform::MainLoop::Main().Pending() == 0; }, 20000);
  }
  // The user enters the room: the engine's list, then the hub's event.
  void Enter(const RoomUserInfo& user) {
    engineUsers_.AddUser(user);
    bridge::RoomUserInfoObj record;
    ASSERT_TRUE(bridge::ConfDataContainerAdaptor::getInstance()->userMgr->getUser(user.dwUserID, &record));
    hub_->OnUserEnter(record);
  }
  // Recording devices, injected interruptions and calls and a test clock take the place of the
  // platform's, so only the links differ between tests. Afterwards the service is found through
  // AVService::sharedInstance().
  void Install(std::shared_ptr<AVServiceLinks> links) {
    AVServiceParts parts;
    parts.devices = std::make_shared<AVRecordingDevices>();
    parts.links = std::move(links);
    parts.interruptions = std::make_shared<platform::audio::InjectedAudioInterruptions>();
    parts.calls = std::make_shared<platform::audio::InjectedCallCenter>();
    parts.clock = std::make_shared<AVTestClock>();
    InstallAVService(*hub_, parts);
  }

  CUserManager engineUsers_;
  std::shared_ptr<bridge::MeetingInsideManager> hub_ = std::make_shared<bridge::MeetingInsideManager>();
};

TEST_F(AVServiceAmongRoomServices, UsersAndTheRoomsSwitchesComeFromTheirServices) {
  RoomServicesAVLinks links;
  auto guest = links.queryUserByUserId(kAVLinksGuest);
  ASSERT_TRUE(guest);
  EXPECT_EQ("user301", guest->userInfo.strNickName);
  EXPECT_FALSE(links.queryUserByUserId(999));
  EXPECT_EQ(2u, links.usersList().size());

  // Without a room service: no silence, nothing to send on.
  EXPECT_FALSE(links.isSlience());
  links.sendNetworkIsNotAvailable();

  // Created only now, so the send above had no room service to go through; the counts of exactly 1
  // below come from the two later sends alone.
  auto room = MeetingRoomService::shareInstance();
  int tips = 0;
  int exits = 0;
  auto tip = room->networkIsNotAvailabeleSignal.Subscribe([&](const Unit&) { ++tips; });
  auto exit = room->exitMeetingRoomSubject.Subscribe([&](const Unit&) { ++exits; });
  room->isSlience.set(true);
  EXPECT_TRUE(links.isSlience());
  links.sendNetworkIsNotAvailable();
  links.sendExitMeetingRoom();
  EXPECT_EQ(1, tips);
  EXPECT_EQ(1, exits);
}

TEST_F(AVServiceAmongRoomServices, TheLocalUsersVideoCommandsReachTheInstalledService) {
  auto links = std::make_shared<AVRoomServicesLinks>();
  Install(links);
  auto av = AVService::sharedInstance();
  ASSERT_TRUE(av);
  std::vector<std::string> sent;
  auto add = av->addLocalVideoSignal.Subscribe([&](const Unit&) { sent.push_back("add"); });
  auto list = av->updateVideoListSingle.Subscribe([&](const Unit&) { sent.push_back("list"); });
  auto close = av->closeLocalVideoSignal.Subscribe([&](const Unit&) { sent.push_back("close"); });

  // Each user's own command is called, but only the local user's reaches the service's signals,
  // and the order is checked too: first the add, then the list update.
  UsersService::shareInstance()->queryUserByUserId(kAVLinksLocal)->openUserVideo();
  UsersService::shareInstance()->queryUserByUserId(kAVLinksGuest)->openUserVideo();  // not ours: nothing
  EXPECT_EQ((std::vector<std::string>{"add", "list"}), sent);

  // Receiving forbidden: the local user's open camera is closed through its
  // own command, the guest's tile closed.
  std::vector<AVService::VideoStateChange> changes;
  auto tiles = av->changeVideoStateSignal.Subscribe([&](const AVService::VideoStateChange& c) { changes.push_back(c); });
  // Set by hand, since no view shows the local camera here. The flag falling back to false below
  // shows that the close command ran all the way through.
  av->displayingLocalVideo = true;
  sent.clear();
  links->Set(false);
  EXPECT_EQ(std::vector<std::string>{"close"}, sent);
  EXPECT_FALSE(av->displayingLocalVideo);
  // The list compares user, channel and state: only the guest's channel 0 goes to state 0, as the
  // local user's camera closes through closeLocalVideoSignal instead.
  EXPECT_EQ((std::vector<AVService::VideoStateChange>{{kAVLinksGuest, 0, 0}}), changes);

  av->setVideoMaxWidth(640);
  av->setVideoMaxHeight(360);
  // Both start at 0, so 640 and 360 can only come from the installed service's answer.
  int32_t width = 0;
  int32_t height = 0;
  hub_->GetMaxVideoWidth(&width, &height);
  EXPECT_EQ(640, width);
  EXPECT_EQ(360, height);
}

// The product's links read the meeting's network-use service and the
// connection of the moment.
TEST_F(AVServiceAmongRoomServices, TheNetworkUseServicesReceiveFlagAndTheConnectionReachTheService) {
  testing_support::TempHome home;
  platform::UserDefaults defaults(home.path() + "defaults.json");
  platform::network::ReachabilityMonitor::Options options;
  options.scripted = platform::network::kReachableViaWiFi;
  auto monitor = platform::network::ReachabilityMonitor::Create(options);
  // These sources are process-wide and point at this test's own defaults, so they are cleared on
  // the last line, before defaults goes out of scope.
  NetworkConfigUtils::useSources(monitor, &defaults);
  auto links = std::make_shared<RoomServicesAVLinks>();
  Install(links);
  auto av = AVService::sharedInstance();
  ASSERT_TRUE(av);
  std::vector<AVService::VideoStateChange> changes;
  auto tiles = av->changeVideoStateSignal.Subscribe([&](const AVService::VideoStateChange& c) { changes.push_back(c); });

  auto networkUse = NetworkUseService::shareInstance();
  EXPECT_EQ(networkUse->networkSettingReceive(), links->networkSettingReceive());
  // Switched on first, so that switching off is a change whatever value was there before; the
  // signals this may send are cleared before the step under test.
  networkUse->setNetworkSettingReceive(true);
  changes.clear();
  networkUse->setNetworkSettingReceive(false);
  EXPECT_FALSE(links->networkSettingReceive());
  EXPECT_EQ((std::vector<AVService::VideoStateChange>{{kAVLinksGuest, 0, 0}}), changes);
  changes.clear();
  networkUse->setNetworkSettingReceive(true);
  // Both open cameras show again; the local user, not presenting, only as a
  // tile.
  EXPECT_EQ((std::vector<AVService::VideoStateChange>{{kAVLinksLocal, 0, 2}, {kAVLinksGuest, 0, 2}}), changes);

  EXPECT_TRUE(links->isEnableInterNet());
  EXPECT_FALSE(links->isEnableWWAN());
  ASSERT_TRUE(monitor->SetScriptedStatus(platform::network::kReachableViaWWAN));
  // The scripted status is not expected to show at once, so the main loop runs until the links
  // report it, for at most 20000 ms.
  ASSERT_TRUE(platform::MainLoop::Main().RunUntil([&] { return links->isEnableWWAN(); }, 20000));
  ASSERT_TRUE(monitor->SetScriptedStatus(platform::network::kNotReachable));
  ASSERT_TRUE(platform::MainLoop::Main().RunUntil([&] { return !links->isEnableInterNet(); }, 20000));

  // The service goes first because its links read the network-use service; the sources behind it
  // are cleared last.
  av->destory();
  networkUse->destroy();
  NetworkConfigUtils::useSources(nullptr, nullptr);
}

}  // namespace
}  // namespace services

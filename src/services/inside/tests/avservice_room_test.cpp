// The audio and video service in a room of the loopback conference server:
// this process's conference core is one participant, the server plays the
// second; the room's events reach the service through the room adaptor and
// the room hub, which keeps the meeting's users service, and the service's
// video and audio signals follow what the second participant does.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "avservicefakes.h"
#include "bridge/confdatacontaineradaptor.h"
#include "bridge/eventobjects.h"
#include "bridge/meetinginsidemanager.h"
#include "bridge/meetingroomadaptor.h"
#include "bridge/roomstateadaptors.h"
#include "bridge/usermanageradaptor.h"
#include "conference/confdatacontainer.h"
#include "conference/confstate.h"
#include "conference/msgmgr.h"
#include "servers/conference/confserver.h"
#include "platform/audio/interruptions.h"
#include "platform/mainloop.h"
#include "services/avservice.h"
#include "services/roomservices.h"
#include "services/usersservice.h"
#include "sessionmanager/sessionmanager.h"
#include "sessionmanager/wsessionmanager.h"
#include "testing/servicefactory.h"
#include "testing/temphome.h"

namespace services {
namespace {

using avservice_test::AVRecordingDevices;
using avservice_test::AVTestClock;
using avservice_test::AVRoomServicesLinks;
using VideoStateChange = AVService::VideoStateChange;

constexpr uint32_t kAVRoomWaitMs = 20000;
constexpr uint32_t kAVRoom = 930;
constexpr uint32_t kAVRoomGuest = 7301;

// Answers the room's start-up as the platform would once the room is set up.
class AVRoomStartupReceiver : public bridge::StartupRoomStateDelegate {
 public:
  void OnState(int32_t state) override {
    if (state == startupstage::kRoomSetUp) MsgMgr::GetInstance()->Post(hubmsg::kJoinMeeting, 0, 0, nullptr);
  }
  void OnActionResult(int32_t result) override { results.push_back(result); }
  std::vector<int32_t> results;
};

class AVServiceRoom : public ::testing::Test {
 protected:
  static CConfDataContainer* Box() { return CConfDataContainer::GetInstance(); }
  ISessionManager2* Sessions() { return static_cast<ISessionManager2*>(sessions_); }
  bool Pump(const std::function<bool()>& until) { return platform::MainLoop::Main().RunUntil(until, kAVRoomWaitMs); }
  void Drain() {
    Pump([] { return platform::MainLoop::Main().Pending() == 0; });
  }

  void SetUp() override {
    ASSERT_TRUE(factory_.ok());
    servers::conference::ConfServer::Options options;
    options.allowGuests = true;
    ASSERT_TRUE(server_.Start(options));
    anaId_ = server_.AddAccount({"ana", "pw-a", 0, "Ana", 3});
    server_.AddRoom({kAVRoom, "Media", 16, false, ""});
    sessions_ = new CWSessionManager(nullptr, nullptr);
    sessions_->NonDelegatingAddRef();
    ASSERT_EQ(S_OK, Sessions()->Start(&factory_, 0));
    Box()->AttachServices(&factory_, factory_.network(), Sessions());
    attached_ = true;

    LoginParam login;
    Box()->GetLoginInfoFromCache(&login);
    login.LastUserName = "ana";
    login.UserPwd = "pw-a";
    login.UnRegister = 0;
    login.LoginAddrLink = server_.AddrLink();
    Box()->SetLoginInfoToCache(login);
    ConfRoomInfo& room = Box()->GetCurrentRoomInfo();
    room.dwRoomID = kAVRoom;
    room.strRoomNodeID = server_.GetOptions().roomNodeId;

    auto startupReceiver = std::make_shared<AVRoomStartupReceiver>();
    {
      bridge::StartUpRoomStateAdaptor startup(startupReceiver);
      startup.StartupMeetingRoom();
      ASSERT_TRUE(Pump([&] { return !startupReceiver->results.empty(); }));
      startup.StartupSuccess();
      Drain();
    }
    ASSERT_EQ(std::vector<int32_t>{0}, startupReceiver->results);

    bridge::ConfDataContainerAdaptor::getInstance()->userMgr =
        std::make_shared<bridge::UserMgrAdaptor>(Box()->GetUserManager());
    // The hub keeps the meeting's users service, which the service's links
    // read.
    InstallRoomServices(hub_);
    room_ = std::make_unique<bridge::MeetingRoomStateAdaptor>(hub_);
    room_->startMeetingRoom();
    ASSERT_TRUE(Pump([&] {
      const std::vector<uint32_t> users = server_.RoomUsers(kAVRoom);
      return std::find(users.begin(), users.end(), anaId_) != users.end();
    }));
    Drain();

    AVServiceParts parts;
    parts.devices = devices_;
    parts.links = links_;
    parts.interruptions = std::make_shared<platform::audio::InjectedAudioInterruptions>();
    parts.calls = calls_;
    parts.clock = std::make_shared<AVTestClock>();
    av_ = AVService::create(*hub_, parts);
    changes_ = av_->changeVideoStateSignal.Subscribe([this](const VideoStateChange& c) { seen_.push_back(c); });
    presenter_ = av_->userDataStateSingle.Subscribe([this](const platform::reactive::Unit&) { ++presenterValues_; });
  }

  void TearDown() override {
    if (av_) av_->destory();
    av_.reset();
    if (room_) room_->exitMeetingRoom();
    room_.reset();
    Drain();
    UsersService::destroy();
    bridge::ConfDataContainerAdaptor::getInstance()->userMgr.reset();
    if (attached_) Box()->Release();
    if (sessions_ != nullptr) {
      Sessions()->Stop();
      sessions_->NonDelegatingRelease();
      sessions_ = nullptr;
    }
    server_.Stop();
    Drain();
  }

  std::vector<uint64_t> ReceivedAudio() const {
    std::vector<uint64_t> ids;
    for (const auto& user : av_->receiveAudios()) ids.push_back(user->userInfo.dwUserID);
    return ids;
  }
  // Waits until the signal has sent count values in all.
  bool WaitForChanges(size_t count) {
    return Pump([&] { return seen_.size() >= count; });
  }

  testing_support::TempHome home_;
  testing_support::ServiceFactory factory_;
  servers::conference::ConfServer server_{&factory_};
  CWSessionManager* sessions_ = nullptr;
  bool attached_ = false;
  uint32_t anaId_ = 0;
  std::shared_ptr<bridge::MeetingInsideManager> hub_ = std::make_shared<bridge::MeetingInsideManager>();
  std::unique_ptr<bridge::MeetingRoomStateAdaptor> room_;
  std::shared_ptr<AVRecordingDevices> devices_ = std::make_shared<AVRecordingDevices>();
  std::shared_ptr<AVRoomServicesLinks> links_ = std::make_shared<AVRoomServicesLinks>();
  std::shared_ptr<platform::audio::InjectedCallCenter> calls_ = std::make_shared<platform::audio::InjectedCallCenter>();
  std::shared_ptr<AVService> av_;
  std::vector<VideoStateChange> seen_;
  int presenterValues_ = 0;
  platform::reactive::Disposable changes_;
  platform::reactive::Disposable presenter_;
};

TEST_F(AVServiceRoom, TheSecondParticipantsCamerasAndMicrophoneReachTheSignals) {
  servers::conference::ScriptedUser guest;
  guest.userId = kAVRoomGuest;
  guest.name = "guest";
  guest.videoIds = {0, 1};
  guest.videoState = 2;
  guest.audioState = 2;
  ASSERT_TRUE(server_.EnterScripted(kAVRoom, guest));
  // Entering with both cameras open opens both tiles; the open microphone
  // is received.
  ASSERT_TRUE(WaitForChanges(2));
  Drain();
  EXPECT_EQ((std::vector<VideoStateChange>{{kAVRoomGuest, 0, 2}, {kAVRoomGuest, 1, 2}}), seen_);
  EXPECT_EQ(std::vector<uint64_t>{kAVRoomGuest}, ReceivedAudio());

  // One camera closes: the event sends every channel's state.
  seen_.clear();
  ASSERT_TRUE(server_.ScriptedVideoState(kAVRoom, kAVRoomGuest, 1, 0));
  ASSERT_TRUE(WaitForChanges(2));
  Drain();
  EXPECT_EQ((std::vector<VideoStateChange>{{kAVRoomGuest, 0, 2}, {kAVRoomGuest, 1, 0}}), seen_);

  // The microphone closes and opens again: out of and back into the list,
  // once.
  ASSERT_TRUE(server_.ScriptedAudioState(kAVRoom, kAVRoomGuest, 0, 0));
  ASSERT_TRUE(Pump([&] { return ReceivedAudio().empty(); }));
  ASSERT_TRUE(server_.ScriptedAudioState(kAVRoom, kAVRoomGuest, 0, 2));
  ASSERT_TRUE(Pump([&] { return !ReceivedAudio().empty(); }));
  ASSERT_TRUE(server_.ScriptedAudioState(kAVRoom, kAVRoomGuest, 0, 2));
  ASSERT_TRUE(server_.ScriptedVideoState(kAVRoom, kAVRoomGuest, 1, 2));  // a later event, as a marker
  seen_.clear();
  ASSERT_TRUE(WaitForChanges(2));
  EXPECT_EQ(std::vector<uint64_t>{kAVRoomGuest}, ReceivedAudio());

  // A call being dialled pauses the received microphone.
  calls_->ReportCall(platform::audio::CallState::kDialing);
  Drain();
  const uint8_t audioId = av_->receiveAudios().front()->userInfo.audioChannel.bID;
  EXPECT_EQ(std::vector<std::string>{"pause " + std::to_string(kAVRoomGuest) + " type 1 id " +
                                     std::to_string(audioId) + " on"},
            devices_->calls);

  // The guest leaves: every tile it had closes, its audio is no longer
  // received.
  seen_.clear();
  ASSERT_TRUE(server_.LeaveScripted(kAVRoom, kAVRoomGuest));
  ASSERT_TRUE(Pump([&] { return ReceivedAudio().empty(); }));
  Drain();
  EXPECT_EQ((std::vector<VideoStateChange>{{kAVRoomGuest, 0, 0}, {kAVRoomGuest, 1, 0}}), seen_);
}

TEST_F(AVServiceRoom, BecomingPresenterAndTheNetworkSwitchFollowTheRoom) {
  servers::conference::ScriptedUser guest;
  guest.userId = kAVRoomGuest;
  guest.name = "guest";
  guest.videoIds = {0};
  guest.videoState = 2;
  ASSERT_TRUE(server_.EnterScripted(kAVRoom, guest));
  ASSERT_TRUE(WaitForChanges(1));

  room_->UserDataState(anaId_, 2);
  ASSERT_TRUE(Pump([&] { return presenterValues_ == 1; }));

  // Receiving forbidden closes the guest's tile; allowed again reopens it.
  seen_.clear();
  links_->Set(false);
  EXPECT_EQ((std::vector<VideoStateChange>{{kAVRoomGuest, 0, 0}}), seen_);
  // While forbidden, the guest's camera events send nothing.
  ASSERT_TRUE(server_.ScriptedVideoState(kAVRoom, kAVRoomGuest, 0, 0));
  ASSERT_TRUE(server_.ScriptedVideoState(kAVRoom, kAVRoomGuest, 0, 2));
  bool markerSeen = false;
  auto marker = hub_->signalUserDataState.Subscribe([&](const bridge::insideOnUserDataState& e) {
    if (e.bDataState == 0) markerSeen = true;
  });
  room_->UserDataState(anaId_, 0);  // a later event, as a marker
  ASSERT_TRUE(Pump([&] { return markerSeen; }));
  Drain();
  EXPECT_EQ(1u, seen_.size());
  seen_.clear();
  links_->Set(true);
  EXPECT_EQ((std::vector<VideoStateChange>{{kAVRoomGuest, 0, 2}}), seen_);
}

}  // namespace
}  // namespace services

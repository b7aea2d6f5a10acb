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
#include "bridge/usermanageradaptor.h"
#include "conference/confdatacontainer.h"
#include "conference/confstate.h"
#include "servers/conference/confserver.h"
#include "platform/audio/interruptions.h"
#include "platform/mainloop.h"
#include "services/avservice.h"
#include "services/roomservices.h"
#include "services/usersservice.h"
#include "testing/loopbackroom.h"

namespace services {
namespace {

using avservice_test::AVRecordingDevices;
using avservice_test::AVTestClock;
using avservice_test::AVRoomServicesLinks;
using VideoStateChange = AVService::VideoStateChange;

constexpr uint32_t kAVRoomWaitMs = 20000;
constexpr uint32_t kAVRoom = 930;
constexpr uint32_t kAVRoomGuest = 7301;

class AVServiceRoom : public ::testing::Test {
 protected:
  bool Pump(const std::function<bool()>& until) { return platform::MainLoop::Main().RunUntil(until, kAVRoomWaitMs); }
  void Drain() {
    Pump([] { return platform::MainLoop::Main().Pending() == 0; });
  }

  void SetUp() override {
    loop_.serverOptions.allowGuests = true;
    ASSERT_NO_FATAL_FAILURE(loop_.StartUp(kAVRoom, "Media"));
    anaId_ = loop_.ChairId();

    // The hub keeps the meeting's users service, which the service's links
    // read.
    InstallRoomServices(loop_.hub);
    room_ = std::make_unique<bridge::MeetingRoomStateAdaptor>(loop_.hub);
    room_->startMeetingRoom();
    ASSERT_TRUE(Pump([&] {
      const std::vector<uint32_t> users = loop_.Server().RoomUsers(kAVRoom);
      return std::find(users.begin(), users.end(), anaId_) != users.end();
    }));
    Drain();

    AVServiceParts parts;
    parts.devices = devices_;
    parts.links = links_;
    parts.interruptions = std::make_shared<platform::audio::InjectedAudioInterruptions>();
    parts.calls = calls_;
    parts.clock = std::make_shared<AVTestClock>();
    av_ = AVService::create(*loop_.hub, parts);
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
    loop_.StopServer();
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

  testing_support::LoopbackRoom loop_;
  uint32_t anaId_ = 0;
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
  ASSERT_TRUE(loop_.Server().EnterScripted(kAVRoom, guest));
  // Entering with both cameras open opens both tiles; the open microphone
  // is received.
  ASSERT_TRUE(WaitForChanges(2));
  Drain();
  EXPECT_EQ((std::vector<VideoStateChange>{{kAVRoomGuest, 0, 2}, {kAVRoomGuest, 1, 2}}), seen_);
  EXPECT_EQ(std::vector<uint64_t>{kAVRoomGuest}, ReceivedAudio());

  // One camera closes: the event sends every channel's state.
  seen_.clear();
  ASSERT_TRUE(loop_.Server().ScriptedVideoState(kAVRoom, kAVRoomGuest, 1, 0));
  ASSERT_TRUE(WaitForChanges(2));
  Drain();
  EXPECT_EQ((std::vector<VideoStateChange>{{kAVRoomGuest, 0, 2}, {kAVRoomGuest, 1, 0}}), seen_);

  // The microphone closes and opens again: out of and back into the list,
  // once.
  ASSERT_TRUE(loop_.Server().ScriptedAudioState(kAVRoom, kAVRoomGuest, 0, 0));
  ASSERT_TRUE(Pump([&] { return ReceivedAudio().empty(); }));
  ASSERT_TRUE(loop_.Server().ScriptedAudioState(kAVRoom, kAVRoomGuest, 0, 2));
  ASSERT_TRUE(Pump([&] { return !ReceivedAudio().empty(); }));
  ASSERT_TRUE(loop_.Server().ScriptedAudioState(kAVRoom, kAVRoomGuest, 0, 2));
  ASSERT_TRUE(loop_.Server().ScriptedVideoState(kAVRoom, kAVRoomGuest, 1, 2));  // a later event, as a marker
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
  ASSERT_TRUE(loop_.Server().LeaveScripted(kAVRoom, kAVRoomGuest));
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
  ASSERT_TRUE(loop_.Server().EnterScripted(kAVRoom, guest));
  ASSERT_TRUE(WaitForChanges(1));

  room_->UserDataState(anaId_, 2);
  ASSERT_TRUE(Pump([&] { return presenterValues_ == 1; }));

  // Receiving forbidden closes the guest's tile; allowed again reopens it.
  seen_.clear();
  links_->Set(false);
  EXPECT_EQ((std::vector<VideoStateChange>{{kAVRoomGuest, 0, 0}}), seen_);
  // While forbidden, the guest's camera events send nothing.
  ASSERT_TRUE(loop_.Server().ScriptedVideoState(kAVRoom, kAVRoomGuest, 0, 0));
  ASSERT_TRUE(loop_.Server().ScriptedVideoState(kAVRoom, kAVRoomGuest, 0, 2));
  bool markerSeen = false;
  auto marker = loop_.hub->signalUserDataState.Subscribe([&](const bridge::insideOnUserDataState& e) {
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

// The audio and video service on the conference's own devices: in a room
// whose components are the bridge tests' recording fakes, silence, an audio
// interruption, a telephone call's pause of received audio and the restart
// of the devices reach the room's audio device and media processor through
// the bridge's adaptors, and the stored audio parameters are the ones
// applied.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "../../../bridge/core/tests/mediaadaptorfixture.h"
#include "avservicefakes.h"
#include "bridge/meetinginsidemanager.h"
#include "conference/roomuserinfo.h"
#include "conference/usermanager.h"
#include "platform/audio/interruptions.h"
#include "services/avservice.h"

namespace services {
namespace {

using avservice_test::AVTestClock;
using avservice_test::AVTestLinks;

constexpr uint32_t kAVDevicesGuest = 7;

class AVServiceConferenceDevices : public bridge_media_test::MediaRoomFixture {
 protected:
  void MakeService() {
    AVServiceParts parts;  // the conference's devices
    parts.links = links_;
    parts.interruptions = interruptions_;
    parts.calls = calls_;
    parts.clock = std::make_shared<AVTestClock>();
    av_ = AVService::create(hub_, parts);
  }
  void TearDown() override {
    if (av_) av_->destory();
    av_.reset();
    MediaRoomFixture::TearDown();
  }
  static bool Has(const std::vector<std::string>& calls, const std::string& call) {
    return std::find(calls.begin(), calls.end(), call) != calls.end();
  }

  bridge::MeetingInsideManager hub_;
  std::shared_ptr<AVTestLinks> links_ = std::make_shared<AVTestLinks>();
  std::shared_ptr<platform::audio::InjectedAudioInterruptions> interruptions_ =
      std::make_shared<platform::audio::InjectedAudioInterruptions>();
  std::shared_ptr<platform::audio::InjectedCallCenter> calls_ = std::make_shared<platform::audio::InjectedCallCenter>();
  std::shared_ptr<AVService> av_;
};

TEST_F(AVServiceConferenceDevices, SilenceInterruptionsAndCallsReachTheRoomsDevices) {
  ASSERT_NO_FATAL_FAILURE(EnterRoom());
  auto* device = factory_.AudioDevice();
  ASSERT_NE(nullptr, device);
  RoomUserInfo guest;
  guest.dwUserID = kAVDevicesGuest;
  guest.bUserRight = 2;
  guest.audioChannel.bID = 5;
  guest.audioChannel.bState = 2;
  guest.audioChannel.bHasAudio = 1;
  Box()->GetUserManager()->AddUser(guest);
  MakeService();

  device->calls.clear();
  av_->startSilence();
  EXPECT_TRUE(Has(device->calls, "SetPlayMute(1)")) << ::testing::PrintToString(device->calls);
  bridge::AudioParamObj stored;
  ASSERT_TRUE(core()->config->ReadAudioParam(&stored));
  EXPECT_EQ(0, stored.nPlayVolume);
  av_->stopSilence();
  EXPECT_TRUE(Has(device->calls, "SetPlayMute(0)")) << ::testing::PrintToString(device->calls);
  ASSERT_TRUE(core()->config->ReadAudioParam(&stored));
  EXPECT_EQ(100, stored.nPlayVolume);

  device->calls.clear();
  interruptions_->Began();
  Drain();
  EXPECT_EQ(std::vector<std::string>{"StopAudioDevice"}, device->calls);
  // The end restarts on devices 0 and 0, an operation only the engine's
  // own audio device offers (the recording fake is not asked).
  interruptions_->Ended();
  Drain();
  EXPECT_TRUE(av_->needResumeAudioDevice);

  // The owed restart: stop, then the container's own start of both devices.
  device->calls.clear();
  av_->startAudioDevice();
  ASSERT_FALSE(device->calls.empty());
  EXPECT_EQ("StopAudioDevice", device->calls.front()) << ::testing::PrintToString(device->calls);
  EXPECT_FALSE(av_->needResumeAudioDevice);

  auto* processor = factory_.Processor();
  ASSERT_NE(nullptr, processor);
  av_->addOrRemoveAudioData(kAVDevicesGuest, 2);
  processor->calls.clear();
  calls_->ReportCall(platform::audio::CallState::kDialing);
  Drain();
  EXPECT_EQ(std::vector<std::string>{"PauseRecvMedia(\"7\",1,\"5\",1)"}, processor->calls);
  calls_->ReportCall(platform::audio::CallState::kDisconnected);
  Drain();
  EXPECT_TRUE(Has(processor->calls, "PauseRecvMedia(\"7\",1,\"5\",0)")) << ::testing::PrintToString(processor->calls);

  // Leaving restores full volume in the stored parameters.
  av_->startSilence();
  av_->destory();
  ASSERT_TRUE(core()->config->ReadAudioParam(&stored));
  EXPECT_EQ(100, stored.nPlayVolume);
  EXPECT_EQ(100, stored.nCapVolume);
}

}  // namespace
}  // namespace services

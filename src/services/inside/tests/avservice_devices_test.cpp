// The audio and video service on the conference's own devices: in a room
// whose components are the test fakes of testing/, silence, an audio
// interruption, a telephone call's pause of received audio and the restart
// of the devices reach the room's audio device and media processor through
// the bridge's adaptors, and the stored audio parameters are the ones
// applied.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "avservicefakes.h"
#include "bridge/confdatacontaineradaptor.h"
#include "bridge/configadaptor.h"
#include "bridge/meetinginsidemanager.h"
#include "bridge/usermanageradaptor.h"
#include "conference/confdatacontainer.h"
#include "conference/roomuserinfo.h"
#include "conference/usermanager.h"
#include "framework/componentids.h"
#include "platform/mainloop.h"
#include "testing/fakedevices.h"
#include "testing/temphome.h"
#include "platform/audio/interruptions.h"
#include "services/avservice.h"

namespace services {
namespace {

using avservice_test::AVTestClock;
using avservice_test::AVTestLinks;

constexpr uint32_t kAVDevicesGuest = 7;

// A media processor that keeps each pause of a received stream as text.
class AVPauseRecordingProcessor : public testing_support::FakeMultiAVMP {
 public:
  HRESULT PauseRecvMedia(const char* userId, uint8_t type, const char* mediaId, bool pause) override {
    calls.push_back("PauseRecvMedia(" + std::string(userId) + "," + std::to_string(type) + "," + mediaId + "," +
                    (pause ? "1" : "0") + ")");
    return S_OK;
  }
  std::vector<std::string> calls;
};

// The fake devices, with the recording media processor.
class AVDevicesFactory : public testing_support::FakeDeviceFactory {
 public:
  HRESULT CreateComponent(REFCLSID clsid, REFIID iid, IUnknown* outer, void** out) override {
    if (clsid != CLSID_MultiAVMP || out == nullptr) return FakeDeviceFactory::CreateComponent(clsid, iid, outer, out);
    auto processor = std::make_unique<AVPauseRecordingProcessor>();
    const HRESULT hr = processor->QueryInterface(iid, out);
    processor->ReleaseImpl();  // the caller holds the creation reference
    if (hr < 0) return hr;
    recording.push_back(std::move(processor));
    return S_OK;
  }
  std::vector<std::unique_ptr<AVPauseRecordingProcessor>> recording;
};

// The process's conference data container with the fake devices, a
// configuration loaded from a minimal "config.xml", and the core adaptor's
// user manager and configuration over the container's.
class AVServiceConferenceDevices : public ::testing::Test {
 protected:
  static CConfDataContainer* Box() { return CConfDataContainer::GetInstance(); }
  static bridge::ConfDataContainerAdaptor* core() { return bridge::ConfDataContainerAdaptor::getInstance(); }
  static void Drain() {
    platform::MainLoop::Main().RunUntil([] { return platform::MainLoop::Main().Pending() == 0; }, 20000);
  }

  void SetUp() override {
    ASSERT_TRUE(testing_support::WriteFile(home_.path() + "config.xml",
                                           "<root><AppCustomParam><Param Name=\"UserDataDirName\" Value=\"user\"/>"
                                           "</AppCustomParam></root>"));
    ASSERT_EQ(1, Box()->LoadDevPriorList((home_.path() + "config.xml").c_str(), (home_.path() + "data").c_str()));
    Box()->AttachServices(&factory_, nullptr, nullptr);
    attached_ = true;
    core()->userMgr = std::make_shared<bridge::UserMgrAdaptor>(Box()->GetUserManager());
    core()->config = std::make_shared<bridge::ConfConfigAdaptor>(Box()->GetConfConfig());
  }
  void EnterRoom() {
    ASSERT_EQ(1, Box()->CreateComponent());
    ASSERT_NE(nullptr, Box()->GetMultiAVMP());
  }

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
    core()->userMgr.reset();
    core()->config.reset();
    if (attached_) Box()->Release();
    Drain();
  }
  static bool Has(const std::vector<std::string>& calls, const std::string& call) {
    return std::find(calls.begin(), calls.end(), call) != calls.end();
  }

  testing_support::TempHome home_;
  AVDevicesFactory factory_;
  bool attached_ = false;
  bridge::MeetingInsideManager hub_;
  std::shared_ptr<AVTestLinks> links_ = std::make_shared<AVTestLinks>();
  std::shared_ptr<platform::audio::InjectedAudioInterruptions> interruptions_ =
      std::make_shared<platform::audio::InjectedAudioInterruptions>();
  std::shared_ptr<platform::audio::InjectedCallCenter> calls_ = std::make_shared<platform::audio::InjectedCallCenter>();
  std::shared_ptr<AVService> av_;
};

TEST_F(AVServiceConferenceDevices, SilenceInterruptionsAndCallsReachTheRoomsDevices) {
  ASSERT_NO_FATAL_FAILURE(EnterRoom());
  ASSERT_FALSE(factory_.audioDevices.empty());
  testing_support::FakeAudioDevice* device = factory_.audioDevices.back().get();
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

  ASSERT_FALSE(factory_.recording.empty());
  AVPauseRecordingProcessor* processor = factory_.recording.back().get();
  av_->addOrRemoveAudioData(kAVDevicesGuest, 2);
  processor->calls.clear();
  calls_->ReportCall(platform::audio::CallState::kDialing);
  Drain();
  EXPECT_EQ(std::vector<std::string>{"PauseRecvMedia(7,1,5,1)"}, processor->calls);
  calls_->ReportCall(platform::audio::CallState::kDisconnected);
  Drain();
  EXPECT_TRUE(Has(processor->calls, "PauseRecvMedia(7,1,5,0)")) << ::testing::PrintToString(processor->calls);

  // Leaving restores full volume in the stored parameters.
  av_->startSilence();
  av_->destory();
  ASSERT_TRUE(core()->config->ReadAudioParam(&stored));
  EXPECT_EQ(100, stored.nPlayVolume);
  EXPECT_EQ(100, stored.nCapVolume);
}

}  // namespace
}  // namespace services

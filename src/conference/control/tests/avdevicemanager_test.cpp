// The device manager over fake device components.
#include "conference/avdevicemanager.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "conference/avdatacontainer.h"
#include "conference/confdatacontainer.h"
#include "conference/msgmgr.h"
#include "platform/mainloop.h"
#include "testing/fakedevices.h"
#include "testing/temphome.h"

namespace {

using testing_support::FakeAudioDevice;

// Runs the real device manager inside a real container whose devices come from a fake factory.
// Tests write a configuration, call the manager, then check both what was saved back and which
// calls the fakes recorded. The manager belongs to the container, so the fixture only borrows the
// pointer.
class DeviceManagerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    container.AttachServices(&factory, nullptr, nullptr);
    manager = container.GetDeviceManager();
  }
  void TearDown() override { container.Release(); }

  // The names go into the factory's template before CreateAudioDevice, because that call is what
  // makes the fake. The factory keeps ownership of the returned device. A failed creation does not
  // stop the test here, so the result can be null.
  FakeAudioDevice* MakeAudio(std::vector<std::wstring> cap, std::vector<std::wstring> play) {
    factory.audioTemplate.capNames = std::move(cap);
    factory.audioTemplate.playNames = std::move(play);
    EXPECT_TRUE(manager->CreateAudioDevice());
    manager->LoadAudioDevice();
    return factory.audioDevices.empty() ? nullptr : factory.audioDevices.back().get();
  }
  AudioParam Saved() {
    AudioParam p;
    container.GetConfConfig()->ReadAudioParam(&p);
    return p;
  }
  void Save(const AudioParam& p) { container.GetConfConfig()->WriteAudioParam(p); }
  // Matches the whole recorded text, argument included: "StartCapture(1)" does not count towards
  // "StartCapture(0)".
  size_t Count(const FakeAudioDevice* dev, const std::string& call) {
    return static_cast<size_t>(std::count(dev->calls.begin(), dev->calls.end(), call));
  }

  // Members are built in this order and destroyed in reverse. The container uses the hub and the
  // hub uses the loop, so each must stay declared after what it depends on.
  testing_support::TempHome home;
  platform::MainLoop loop;
  MsgMgr hub{&loop};
  testing_support::FakeDeviceFactory factory;
  CConfDataContainer container{&hub};
  CAvDeviceManager* manager = nullptr;
};

TEST_F(DeviceManagerTest, UpdateAudioDevicesChoosesByNameThenFallsBack) {
  struct Case {
    const char* name;
    std::string savedCapName;
    // The saved index never decides here: 0 becomes 1 when mic-b is found there, 1 becomes 0
    // although it is a valid index, and 2 lies past the two microphones.
    uint32_t savedCap;
    uint32_t expectCap;
    std::string expectCapName;
  };
  const std::vector<Case> cases = {
      {"saved name moved: index follows", "mic-b", 0, 1, "mic-b"},
      {"saved name gone: first device", "gone", 1, 0, "mic-a"},
      {"no saved name: first device", "", 2, 0, "mic-a"},
  };
  MakeAudio({L"mic-a", L"mic-b"}, {L"spk-a"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    AudioParam p = Saved();
    p.LastCapDevName = c.savedCapName;
    p.AudioCapture = c.savedCap;
    p.LastPlayDevName = "";
    Save(p);
    EXPECT_EQ(manager->UpdateAudioDevices(), 1);
    EXPECT_EQ(Saved().AudioCapture, c.expectCap);
    EXPECT_EQ(Saved().LastCapDevName, c.expectCapName);
    EXPECT_EQ(Saved().AudioPlayer, 0u);
    EXPECT_EQ(Saved().LastPlayDevName, "spk-a");
  }
}

TEST_F(DeviceManagerTest, ApplyAudioParamRestartsOnlyChangedDevices) {
  FakeAudioDevice* dev = MakeAudio({L"mic-a", L"mic-b"}, {L"spk-a", L"spk-b"});
  ASSERT_NE(dev, nullptr);
  AudioParam p = Saved();
  p.AudioCapture = 0;
  p.LastCapDevName = "mic-a";
  p.AudioPlayer = 0;
  p.LastPlayDevName = "spk-a";
  // The saved values are the baseline ApplyAudioParam compares with, so applying the same p next
  // must count as no change.
  Save(p);

  // Unchanged: nothing starts, the result is the user's current state.
  EXPECT_FALSE(manager->ApplyAudioParam(p, 0));
  EXPECT_EQ(Count(dev, "StartCapture(0)"), 0u);
  EXPECT_EQ(Count(dev, "StartPlay(0)"), 0u);

  // Both changed; both starts fail: the capture failure's code stays.
  dev->startPlayResult = E_FAIL;
  dev->startCaptureResult = E_FAIL;
  AudioParam changed = p;
  changed.AudioCapture = 1;
  changed.AudioPlayer = 1;
  EXPECT_FALSE(manager->ApplyAudioParam(changed, 0));
  EXPECT_EQ(container.GetDeviceErrorCode(), deverror::kAudioCapture);
  EXPECT_EQ(Count(dev, "StartPlay(1)"), 1u);
  EXPECT_EQ(Count(dev, "StartCapture(1)"), 1u);
  // The changed parameters still carry the names mic-a and spk-a, so these names were looked up
  // from index 1. They are saved even though both starts failed.
  EXPECT_EQ(Saved().LastCapDevName, "mic-b");
  EXPECT_EQ(Saved().LastPlayDevName, "spk-b");

  // Back to the first microphone, which works: capturing, error cleared.
  dev->startCaptureResult = S_OK;
  // Playback is still set to fail, but its index stays at the 1 already applied. Only capture
  // restarts, which is why the error can clear.
  changed.AudioCapture = 0;
  EXPECT_TRUE(manager->ApplyAudioParam(changed, 0));
  EXPECT_EQ(container.GetDeviceErrorCode(), deverror::kNone);
}

TEST_F(DeviceManagerTest, PlaybackFailureAloneSetsItsCode) {
  FakeAudioDevice* dev = MakeAudio({L"mic-a"}, {L"spk-a", L"spk-b"});
  AudioParam p = Saved();
  p.LastCapDevName = "mic-a";
  p.LastPlayDevName = "spk-a";
  Save(p);
  dev->startPlayResult = E_FAIL;
  // Changed after Save, so playback differs from the baseline while capture does not, and no
  // capture failure can replace the playback code.
  p.AudioPlayer = 1;
  manager->ApplyAudioParam(p, 0);
  EXPECT_EQ(container.GetDeviceErrorCode(), deverror::kAudioPlayback);
}

TEST_F(DeviceManagerTest, CamerasBecomeSourcesOnlyWithVideoEnabled) {
  factory.cameras.cameras = {{0, L"cam0"}, {1, L"cam1"}};
  for (bool enabled : {true, false}) {  // the cameras of the first pass serve the second
    SCOPED_TRACE(enabled);
    ClientConfig client;
    container.GetConfConfig()->ReadClientConfig(&client);
    client.Room.EnableVideo = enabled ? 1 : 0;
    client.Room.EnableAudio = 1;
    // The configured bitrate is multiplied by 1000 on its way to the media processor: 300 here
    // arrives as 300000 below.
    client.Room.MaxVideoBitrate = 300;
    container.GetConfConfig()->WriteClientConfig(client);
    container.CreateComponent();  // makes the media processor, then the cameras
    ASSERT_FALSE(factory.processors.empty());
    // Each pass makes its own processor and the factory keeps the earlier ones, so the newest is
    // the last.
    testing_support::FakeMultiAVMP* avmp = factory.processors.back().get();
    if (!enabled) {
      EXPECT_TRUE(avmp->maxParamCalls.empty());
    }
    if (enabled) {
      // Each camera made by the component creation became a source.
      EXPECT_EQ(avmp->maxParamCalls.size(), static_cast<size_t>(manager->GetVideoDeviceCount()));
    }
    // A camera registered now goes through the same rule.
    avmp->maxParamCalls.clear();
    IVideoDevice* camera = factory.videoDevices.empty() ? nullptr : factory.videoDevices[0].get();
    ASSERT_NE(camera, nullptr);
    // The numeric id 7 reaches the processor as the text "7".
    manager->AddVideoSource(7, camera);
    if (enabled) {
      ASSERT_EQ(avmp->maxParamCalls.size(), 1u);
      EXPECT_EQ(avmp->maxParamCalls[0].mediaId, "7");
      EXPECT_EQ(avmp->maxParamCalls[0].param.nMaxBitrate, 300000u);
    } else {
      EXPECT_TRUE(avmp->maxParamCalls.empty());
    }
    // Lets the next pass create its components afresh under the changed video setting.
    container.DestroyComponent();
  }
}

TEST_F(DeviceManagerTest, RemoteAudioIsNotStartedForTheLocalUser) {
  MakeAudio({L"mic"}, {L"spk"});
  container.CreateComponent();
  RoomUserInfo local;
  local.dwUserID = 5;
  // User 5 is put in the list first, so the 0 below comes from being the local user and not from a
  // failed lookup, as with 99.
  container.GetUserManager()->AddUser(local);
  container.GetUserManager()->SetLocalUserID(5);
  EXPECT_EQ(manager->StartRecvUserAudio(5), 0u);
  EXPECT_EQ(manager->StartRecvUserAudio(99), 0u);  // not in the list
  EXPECT_EQ(manager->StopRecvUserAudio(5), 0u);
  container.DestroyComponent();
}

}  // namespace

// The audio device over a private PulseAudio server: the server's microphone
// tone is encoded and, played back through the loopback source, reaches its
// speaker; a sink loaded at run time shows after NotifyAudioDeviceChange; a
// server that dies mid-call turns capture and play off, leaves nothing
// hanging, and a start on a server that is back opens again.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <string>
#include <vector>

#include "framework/componentids.h"
#include "engine/frameworkobject.h"
#include "testing/audiosignals.h"
#include "testing/proxyservers.h"
#include "testing/pulseserver.h"
#include "testing/temphome.h"
#include "wavdevice/audioengine.h"
#include "wavdevice/caudiodevice.h"

namespace {

// Runs the real device object against a sound server that each test starts for itself. The fixture
// starts and exports the server, then the framework, then the device, and undoes the last two in
// reverse. Tests register a packet counter, start the device and poll counters or state flags with
// a time limit, since capture and playback progress while the test thread waits. Two tests kill
// the server during a call and do the clean-up on a second thread, so that a hang is reported as a
// failure.
std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// Counts deliveries and ignores their content. The counter is atomic because the test thread reads
// it while the device may be delivering.
class PacketSink : public IAudioDataSink {
 public:
  void OnAudioData(const uint8_t*, uint32_t, void*) override { ++packets; }
  std::atomic<uint32_t> packets{0};
};

class PulseAudioDeviceCallTest : public ::testing::Test {
 protected:
  // The server is started and exported before the framework and the device exist, so nothing looks
  // for a sound server too early. KORVANA_AUDIO is cleared because a value of "virtual" inherited
  // from the environment would select another backend.
  void SetUp() override {
    ASSERT_TRUE(testing_support::PulseServer::Installed()) << "the pulseaudio package is not installed";
    ASSERT_TRUE(server_.Start()) << server_.error();
    server_.ExportServer();
    unsetenv("KORVANA_AUDIO");
    ASSERT_EQ(S_OK, InitFrameWork(0, nullptr, Wide(home_.path()).c_str(), &factory_));
    void* out = nullptr;
    ASSERT_EQ(S_OK, factory_->CreateComponent(CLSID_AudioDevice, IID_IAudioDevice, nullptr, &out));
    device_ = static_cast<IAudioDevice*>(out);
    // The tests need calls such as CaptureOn and NotifyAudioDeviceChange, which they make on the
    // concrete class. This pointer adds no reference: it is valid only as long as device_ is held.
    real_ = dynamic_cast<av_device::CAudioDevice*>(device_);
    ASSERT_NE(nullptr, real_);
  }
  // The device goes before the framework that created it. A test that has already released the
  // device sets device_ to null, so the reference is not dropped twice. The server and home
  // members outlive this method.
  void TearDown() override {
    if (device_) device_->Release();
    if (factory_) {
      EXPECT_EQ(S_OK, ReleaseFrameWork());
    }
  }
  testing_support::PulseServer server_;
  testing_support::TempHome home_;
  IComponentFactory* factory_ = nullptr;
  IAudioDevice* device_ = nullptr;
  av_device::CAudioDevice* real_ = nullptr;
};

TEST_F(PulseAudioDeviceCallTest, ToneGoesRoundTheLoopbackAndANewSinkShowsAfterTheChangeNotice) {
  PacketSink packets;
  ASSERT_EQ(S_OK, real_->AddCapDataSink(&packets, nullptr));
  ASSERT_EQ(S_OK, real_->SetPlayLocal(true));
  ASSERT_TRUE(server_.StartSpeakerRecording());
  server_.StartMicrophoneTone(1000, 8000);
  ASSERT_EQ(S_OK, real_->StartAudioDevice(av_device::kAudioDefaultDevice, av_device::kAudioDefaultDevice));
  EXPECT_TRUE(testing_support::WaitUntil([&] { return packets.packets.load() >= 25; }, std::chrono::seconds(30)))
      << packets.packets.load() << " packets";
  // The tone comes back after the loopback's own delay, which a loaded
  // machine stretches: wait until the last half second heard holds it.
  std::vector<int16_t> heard;
  // Half a second at 16000 samples a second. The starting level of -200 is what the failure
  // message shows if that much sound never arrives.
  const size_t tail = 8000;
  double level = -200;
  EXPECT_TRUE(testing_support::WaitUntil(
      [&] {
        const auto more = server_.TakeSpeakerSamples();
        heard.insert(heard.end(), more.begin(), more.end());
        // Without this check the pointer below would start before the buffer. With 20000 samples
        // heard, the measured part starts at sample 12000.
        if (heard.size() < tail) return false;
        level = testing_support::ToneLevelDbfs(heard.data() + heard.size() - tail, tail, 1000);
        return level > -30;
      },
      std::chrono::seconds(30)))
      << "the loopback tone was not played: " << level << " dBFS in the last half second of " << heard.size()
      << " samples";
  server_.StopMicrophoneFeed();

  // Counted before the sink is loaded, so that any higher number proves the list has grown.
  const uint32_t sinks = device_->GetPlayDevicesCount();
  ASSERT_GE(server_.LoadNullSink("korvana_extra"), 0);
  // The notice is sent again on every poll, so a sink that the device does not see at the first
  // notice is still found by a later one.
  EXPECT_TRUE(testing_support::WaitUntil([&] {
    real_->NotifyAudioDeviceChange();
    return device_->GetPlayDevicesCount() > sinks;
  })) << sinks << " sinks before";
  EXPECT_EQ(S_OK, device_->StopAudioDevice());
  // The sink lives on this function's stack, while the device is released later in TearDown, so it
  // has to be unregistered here.
  real_->RemoveCapDataSink(&packets);
}

TEST_F(PulseAudioDeviceCallTest, ServerKilledMidCallLeavesNothingHanging) {
  PacketSink packets;
  ASSERT_EQ(S_OK, real_->AddCapDataSink(&packets, nullptr));
  server_.StartMicrophoneTone(440, 8000);
  ASSERT_EQ(S_OK, real_->StartAudioDevice(av_device::kAudioDefaultDevice, av_device::kAudioDefaultDevice));
  // Five packets show that the call is really running before the server is taken away.
  ASSERT_TRUE(testing_support::WaitUntil([&] { return packets.packets.load() >= 5; }, std::chrono::seconds(30)));
  server_.StopMicrophoneFeed();
  server_.Kill();
  // Stopping and releasing come back although the server is gone.
  auto done = std::async(std::launch::async, [&] {
    device_->StopAudioDevice();
    real_->RemoveCapDataSink(&packets);
    device_->Release();
    device_ = nullptr;
  });
  ASSERT_EQ(std::future_status::ready, done.wait_for(std::chrono::seconds(30))) << "stopping hung";
  // Passes on any exception thrown by the clean-up thread.
  done.get();
}

TEST_F(PulseAudioDeviceCallTest, ServerKilledMidCallTurnsCaptureAndPlayOffAndAServerBackReopens) {
  // Taken after SetUp, so the threads that the device already runs at this point are part of the
  // number.
  const int threadsBefore = testing_support::CountThreads();
  PacketSink packets;
  ASSERT_EQ(S_OK, real_->AddCapDataSink(&packets, nullptr));
  server_.StartMicrophoneTone(440, 8000);
  ASSERT_EQ(S_OK, real_->StartAudioDevice(av_device::kAudioDefaultDevice, av_device::kAudioDefaultDevice));
  ASSERT_TRUE(testing_support::WaitUntil([&] { return packets.packets.load() >= 5; }, std::chrono::seconds(30)));
  // Both must be on first, otherwise the wait for them to be off would prove nothing.
  ASSERT_TRUE(real_->CaptureOn());
  ASSERT_TRUE(real_->PlayOn());
  server_.StopMicrophoneFeed();
  server_.Kill();
  // No stop is called here: the device has to notice the loss by itself, and the test only polls
  // for it.
  EXPECT_TRUE(testing_support::WaitUntil([&] { return !real_->CaptureOn() && !real_->PlayOn(); },
                                         std::chrono::seconds(30)))
      << "capture on " << real_->CaptureOn() << ", play on " << real_->PlayOn();

  // Another server comes up: starting again opens on it and sends again.
  testing_support::PulseServer second;
  ASSERT_TRUE(second.Start()) << second.error();
  second.ExportServer();
  second.StartMicrophoneTone(440, 8000);
  // The sink stays registered through the loss and is not added again, so its count continues. If
  // 12 packets were sent so far, the new server has to bring it to 17.
  const uint32_t sent = packets.packets.load();
  ASSERT_EQ(S_OK, real_->StartAudioDevice(av_device::kAudioDefaultDevice, av_device::kAudioDefaultDevice));
  EXPECT_TRUE(real_->CaptureOn());
  EXPECT_TRUE(real_->PlayOn());
  EXPECT_TRUE(testing_support::WaitUntil([&] { return packets.packets.load() >= sent + 5; }, std::chrono::seconds(30)))
      << packets.packets.load() - sent << " packets from the second server";
  second.StopMicrophoneFeed();

  // Leaving: nothing hangs, and the device's thread and the sound server
  // client's thread are gone.
  auto done = std::async(std::launch::async, [&] {
    device_->StopAudioDevice();
    real_->RemoveCapDataSink(&packets);
    device_->Release();
    device_ = nullptr;
  });
  ASSERT_EQ(std::future_status::ready, done.wait_for(std::chrono::seconds(30))) << "stopping hung";
  done.get();
  // The starting number included two threads that must now be gone: with 9 before, 7 or fewer are
  // allowed. It is polled because a thread may take a moment to disappear from the count.
  EXPECT_TRUE(testing_support::WaitUntil([&] { return testing_support::CountThreads() <= threadsBefore - 2; },
                                         std::chrono::seconds(30)))
      << testing_support::CountThreads() << " threads, " << threadsBefore << " before the call";
}

}  // namespace

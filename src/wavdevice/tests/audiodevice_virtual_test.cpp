// The audio device made through the class table over the real engine and the
// virtual audio device: a tone from the virtual microphone is encoded, played
// back through the loopback source and heard on the play side; leaving stops
// every stream and thread.
#include <gtest/gtest.h>

#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "framework/componentids.h"
#include "engine/frameworkobject.h"
#include "testing/audiosignals.h"
#include "testing/proxyservers.h"
#include "testing/temphome.h"
#include "wavdevice/audioengine.h"
#include "wavdevice/caudiodevice.h"

namespace {

// Drives one full call on the virtual device and checks what comes out at both ends. The
// environment is set before the framework starts, and the test then registers one sink for encoded
// packets and one for played samples. Packets are only counted, while played sound is kept in a
// ring so that its frequency can be measured. After the stop the sinks are removed, both device
// references dropped and the framework released, in that order, before the threads are counted.
std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// Keeps the last second of what it is given as 16-bit samples.
class PcmSink : public IAudioDataSink {
 public:
  // The position at is both the next place to write and the oldest sample. From 15999 it wraps to
  // 0. A block of 640 bytes adds 320 samples.
  void OnAudioData(const uint8_t* data, uint32_t length, void*) override {
    std::lock_guard<std::mutex> l(mu);
    ++calls;
    const auto* s = reinterpret_cast<const int16_t*>(data);
    for (uint32_t i = 0; i < length / 2; ++i) {
      ring[at] = s[i];
      at = (at + 1) % ring.size();
    }
    bytes += length;
  }
  // Returns the samples oldest first, as a copy, so they can be measured without holding the lock.
  // With at equal to 100, the result starts at ring[100] and reaches ring[0] at index 15900. Until
  // a full second has been played, the front is silence.
  std::vector<int16_t> Last() {
    std::lock_guard<std::mutex> l(mu);
    std::vector<int16_t> out(ring.size());
    for (size_t i = 0; i < ring.size(); ++i) out[i] = ring[(at + i) % ring.size()];
    return out;
  }
  uint64_t Bytes() {
    std::lock_guard<std::mutex> l(mu);
    return bytes;
  }
  std::mutex mu;
  std::vector<int16_t> ring = std::vector<int16_t>(16000);
  size_t at = 0;
  uint64_t bytes = 0;
  uint32_t calls = 0;
};

class PacketSink : public IAudioDataSink {
 public:
  void OnAudioData(const uint8_t*, uint32_t, void*) override { ++packets; }
  std::atomic<uint32_t> packets{0};
};

class VirtualAudioDeviceTest : public ::testing::Test {
 protected:
  // The thread count is taken before the framework starts, so the framework's own threads must
  // also be gone at the end. The 440 in the microphone setting is the frequency the test measures.
  void SetUp() override {
    setenv("KORVANA_AUDIO", "virtual", 1);
    setenv("KORVANA_AUDIO_MIC", "tone:440,-12", 1);
    unsetenv("KORVANA_AUDIO_ECHO");
    threadsBefore_ = testing_support::CountThreads();
    ASSERT_EQ(S_OK, InitFrameWork(0, nullptr, Wide(home_.path()).c_str(), &factory_));
  }
  // A test that has released the framework itself sets factory_ to null, which skips the second
  // release.
  void TearDown() override {
    if (factory_) {
      EXPECT_EQ(S_OK, ReleaseFrameWork());
    }
  }
  testing_support::TempHome home_;
  IComponentFactory* factory_ = nullptr;
  int threadsBefore_ = 0;
};

TEST_F(VirtualAudioDeviceTest, MicrophoneToneIsEncodedAndHeardThroughTheLoopback) {
  void* out = nullptr;
  ASSERT_EQ(S_OK, factory_->CreateComponent(CLSID_AudioDevice, IID_IAudioDevice, nullptr, &out));
  auto* device = static_cast<IAudioDevice*>(out);
  auto* real = dynamic_cast<av_device::CAudioDevice*>(device);
  ASSERT_NE(nullptr, real);
  PacketSink packets;
  PcmSink played;
  void* enc = nullptr;
  // This hands out a second reference to the device, which needs its own Release besides the one
  // on device.
  ASSERT_EQ(S_OK, device->QueryInterface(IID_IAudioEncSource, &enc));
  auto* source = static_cast<IAudioEncSource*>(enc);
  // Both sinks are added before the start so that they see the stream from its beginning.
  ASSERT_EQ(S_OK, source->AddDataSink(&packets, nullptr));
  ASSERT_EQ(S_OK, real->AddPlayDataSink(&played, nullptr));
  ASSERT_EQ(S_OK, real->SetPlayLocal(true));
  ASSERT_EQ(S_OK, real->StartAudioDevice(av_device::kAudioDefaultDevice, av_device::kAudioDefaultDevice));
  EXPECT_TRUE(real->CaptureOn());
  EXPECT_TRUE(real->PlayOn());
  // Two seconds of packets, one every 40 ms.
  ASSERT_TRUE(testing_support::WaitUntil([&] { return packets.packets.load() >= 50; }, std::chrono::seconds(30)))
      << packets.packets.load() << " packets";
  // The ring starts as zeros, so the level over the whole second only rises as the tone fills it.
  ASSERT_TRUE(testing_support::WaitUntil(
      [&] {
        const auto last = played.Last();
        return testing_support::ToneLevelDbfs(last.data(), last.size(), 440) > -30;
      },
      std::chrono::seconds(30)))
      << "the tone was not heard; played " << played.Bytes() << " bytes";
  // The margin of 20 dB means ten times the amplitude: with 440 Hz at -15 dBFS, 1 kHz has to be
  // below -35.
  const auto last = played.Last();
  // The tone, not noise: 440 Hz stands well above 1 kHz.
  EXPECT_GT(testing_support::ToneLevelDbfs(last.data(), last.size(), 440),
            testing_support::ToneLevelDbfs(last.data(), last.size(), 1000) + 20);

  EXPECT_EQ(S_OK, device->StopAudioDevice());
  // Checked at once without polling: the stop must have finished its work when it returns.
  EXPECT_FALSE(real->CaptureOn());
  EXPECT_FALSE(real->PlayOn());
  EXPECT_FALSE(real->EngineInitialised());
  // One packet already on its way may still be counted after the stop. If 60 were counted here, 61
  // passes below and 62 fails.
  const uint32_t after = packets.packets.load();
  real->RemovePlayDataSink(&played);
  source->RemoveDataSink(&packets);
  source->Release();
  device->Release();
  EXPECT_LE(packets.packets.load(), after + 1);
  // Released here rather than in TearDown, because the thread count below is only meaningful once
  // the framework is down.
  ASSERT_EQ(S_OK, ReleaseFrameWork());
  factory_ = nullptr;
  EXPECT_TRUE(testing_support::WaitUntil([&] { return testing_support::CountThreads() <= threadsBefore_; }))
      << testing_support::CountThreads() << " threads, " << threadsBefore_ << " before";
}

}  // namespace

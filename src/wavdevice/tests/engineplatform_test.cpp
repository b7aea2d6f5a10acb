// The audio engine over the platform audio manager and the virtual audio
// device (KORVANA_AUDIO=virtual): capture reaches the registered user in
// 10 ms blocks, play data is pulled from it, and the device lists answer.
#include "wavdevice/normalspeexengine.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <vector>

#include "testing/temphome.h"

namespace {

struct Recorder : av_device::IAudioEngineCallback {
  std::atomic<int> raw{0}, processed{0}, plays{0};
  std::atomic<uint32_t> badLength{0};
  std::mutex mutex;
  std::vector<std::chrono::steady_clock::time_point> times;
  int32_t HandlePlayCallback(int16_t* buffer, uint32_t length) override {
    for (uint32_t i = 0; i < length / 2; ++i) buffer[i] = static_cast<int16_t>((i % 40) * 400 - 8000);
    ++plays;
    return static_cast<int32_t>(length);
  }
  int32_t HandleCaptureCallback(const uint8_t*, uint32_t length) override {
    ++raw;
    return static_cast<int32_t>(length);
  }
  int32_t HandleCaptureProcessedCallback(const uint8_t*, uint32_t length) override {
    if (length != 320) ++badLength;
    {
      std::lock_guard<std::mutex> guard(mutex);
      if (times.size() < 1000) times.push_back(std::chrono::steady_clock::now());
    }
    ++processed;
    return static_cast<int32_t>(length);
  }
  int32_t HandleDelayDetectCallback(int32_t, int32_t) override { return 0; }
  int32_t HandleDeviceChangeCallback(int32_t, int32_t) override { return 0; }
};

TEST(EnginePlatformTest, CaptureArrivesIn10MsBlocksOverTheVirtualDevice) {
  testing_support::TempHome home;
  setenv("KORVANA_AUDIO", "virtual", 1);
  setenv("KORVANA_AUDIO_MIC", "tone:440", 1);
  ASSERT_NE(nullptr, av_device::PlatformAudioManagerApi());
  auto* engine = new av_device::CNormalSpeexEngine(nullptr, nullptr);
  engine->NonDelegatingAddRef();
  EXPECT_GE(engine->GetCapDevCount(), 1u);
  EXPECT_GE(engine->GetPlayDevCount(), 1u);
  wchar_t name[256] = {};
  EXPECT_EQ(S_OK, engine->GetCapDevInfo(0, name, 256));
  EXPECT_NE(L'\0', name[0]);

  Recorder rec;
  WAVEFORMATEX f = PcmWaveFormat(16000, 1);
  ASSERT_EQ(S_OK, engine->Initialize(&rec, &f));
  ASSERT_EQ(S_OK, engine->StartCapture(255));
  ASSERT_EQ(S_OK, engine->StartPlay(255));
  ASSERT_TRUE(testing_support::WaitUntil([&] { return rec.processed.load() >= 50 && rec.plays.load() >= 10; },
                                         std::chrono::milliseconds(20000)));
  EXPECT_EQ(0u, rec.badLength.load());
  EXPECT_GE(rec.raw.load(), 49);
  {
    // Blocks come paced by the device's clock, one per 10 ms: 49 gaps take
    // well over a quarter of a second (a slow machine only makes it longer).
    std::lock_guard<std::mutex> guard(rec.mutex);
    ASSERT_GE(rec.times.size(), 50u);
    const auto span = rec.times[49] - rec.times[0];
    EXPECT_GE(std::chrono::duration_cast<std::chrono::milliseconds>(span).count(), 250);
  }
  EXPECT_GE(engine->GetCapEnergy(), 0);
  // Mutes reach the manager and read back.
  bool mute = false;
  EXPECT_EQ(S_OK, engine->SetCapMute(true));
  EXPECT_EQ(S_OK, engine->GetCapMute(&mute));
  EXPECT_TRUE(mute);
  EXPECT_EQ(S_OK, engine->SetCapMute(false));
  EXPECT_EQ(S_OK, engine->GetCapMute(&mute));
  EXPECT_FALSE(mute);
  EXPECT_EQ(S_OK, engine->SetPlayMute(true));
  EXPECT_EQ(S_OK, engine->GetPlayMute(&mute));
  EXPECT_TRUE(mute);
  WAVEFORMATEX capture{};
  EXPECT_EQ(S_OK, engine->GetAudioFormat(&capture));
  EXPECT_EQ(16000u, capture.nSamplesPerSec);
  EXPECT_EQ(S_OK, engine->StopCapture());
  EXPECT_EQ(S_OK, engine->StopPlay());
  EXPECT_EQ(S_OK, engine->UnInitialize());
  // Nothing reaches the user after UnInitialize.
  const int after = rec.processed.load();
  engine->NonDelegatingRelease();
  EXPECT_EQ(after, rec.processed.load());
  unsetenv("KORVANA_AUDIO");
  unsetenv("KORVANA_AUDIO_MIC");
}

}  // namespace

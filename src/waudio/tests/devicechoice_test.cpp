// The one full-duplex device of the Linux audio manager records from the
// microphone and plays to the speaker each side chose, whichever side opens
// first.
#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "manualdevice.h"
#include "waudio/audiomanager.h"
#include "waudiotestenv.h"

namespace {

using platform::audio::AudioCoreDevice;
using platform::audio::AudioDataCallback;
using waudio_test::ManualDevice;

void OnCapture(void*, int, const void*, uint32_t) {}
void OnPlay(void*, WAudioHandle, void*, uint32_t) {}

WAVEFORMATEX Mono16k() {
  WAVEFORMATEX f{};
  f.wFormatTag = 1;
  f.nChannels = 1;
  f.nSamplesPerSec = 16000;
  f.wBitsPerSample = 16;
  f.nBlockAlign = 2;
  f.nAvgBytesPerSec = 32000;
  return f;
}

TEST(AudioManagerDeviceChoice, EachSideUsesItsOwnDeviceWhicheverOpensFirst) {
  struct Case {
    const char* what;
    bool captureFirst;
    int capture, play;
  };
  const std::vector<Case> cases = {
      {"microphone first", true, 1, 2},
      {"speaker first", false, 1, 2},
      {"microphone first, default speaker", true, 2, -1},
      {"speaker first, default microphone", false, -1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    waudio_test::ModuleEnv env;
    ManualDevice* dev = nullptr;
    waudio::CLinuxAudioManager mgr([&dev](AudioDataCallback*) {
      auto d = std::make_unique<ManualDevice>();
      d->caps.push_back({2, "mic2", "Headset Microphone"});
      d->plays.push_back({1, "spk1", "Headset"});
      d->plays.push_back({2, "spk2", "HDMI"});
      dev = d.get();
      return std::unique_ptr<AudioCoreDevice>(std::move(d));
    });
    ASSERT_EQ(mgr.InitBeforeRun(Mono16k()), 1);
    if (c.captureFirst) {
      ASSERT_EQ(mgr.StartCapture(c.capture, nullptr, &OnCapture), 1);
      ASSERT_EQ(mgr.StartPlay(c.play, nullptr, &OnPlay), 1);
    } else {
      ASSERT_EQ(mgr.StartPlay(c.play, nullptr, &OnPlay), 1);
      ASSERT_EQ(mgr.StartCapture(c.capture, nullptr, &OnCapture), 1);
    }
    ASSERT_NE(dev, nullptr);
    // The default (-1) is what a device never told otherwise (-2) uses.
    EXPECT_EQ(dev->capChosen == -2 ? -1 : dev->capChosen, c.capture);
    EXPECT_EQ(dev->playChosen == -2 ? -1 : dev->playChosen, c.play);
    EXPECT_EQ(dev->state(), platform::audio::AudioDeviceState::kRunning);
    // Opening a side again on the device it already has does not restart
    // the device.
    const int opens = dev->opens;
    ASSERT_EQ(mgr.StartPlay(c.play, nullptr, &OnPlay), 1);
    ASSERT_EQ(mgr.StartCapture(c.capture, nullptr, &OnCapture), 1);
    EXPECT_EQ(dev->opens, opens);
    mgr.StopCapture();
    mgr.StopPlay();
    EXPECT_NE(dev->state(), platform::audio::AudioDeviceState::kRunning);
  }
}

}  // namespace

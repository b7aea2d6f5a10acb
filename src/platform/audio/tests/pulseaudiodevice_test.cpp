#include "testing/capturedlines.h"
#include "platform/audio/pulseaudiodevice.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "testing/pulseserver.h"
#include "testing/pulsestreams.h"
#include "testing/temphome.h"

namespace platform::audio {
namespace {

using testing_support::PulseServer;
using testing_support::WaitUntil;

class Delegate : public AudioDataCallback {
 public:
  void OnCaptureData(const void* data, uint32_t bytes) override {
    std::lock_guard<std::mutex> lock(mu);
    sizes.push_back(bytes);
    const auto* s = static_cast<const int16_t*>(data);
    captured.insert(captured.end(), s, s + bytes / 2);
    ++captureCalls;
  }
  void OnPlayData(void* buffer, uint32_t bytes) override {
    auto* out = static_cast<int16_t*>(buffer);
    for (uint32_t i = 0; i < bytes / 2; ++i) {
      out[i] = playAmplitude == 0 ? 0 : static_cast<int16_t>(std::lrint(playAmplitude * std::sin(phase)));
      phase += 6.283185307179586 * playHz / playRate;
    }
    ++playCalls;
  }
  void OnDeviceError(const char* reason) override {
    std::lock_guard<std::mutex> lock(mu);
    errors.emplace_back(reason);
    errorCount = static_cast<int>(errors.size());
  }
  // Captured samples from the first one that is not silence.
  std::vector<int16_t> Sound() {
    std::lock_guard<std::mutex> lock(mu);
    size_t at = 0;
    while (at < captured.size() && captured[at] == 0) ++at;
    return std::vector<int16_t>(captured.begin() + static_cast<long>(at), captured.end());
  }

  std::mutex mu;
  std::vector<uint32_t> sizes;
  std::vector<int16_t> captured;
  std::vector<std::string> errors;
  std::atomic<int> errorCount{0};
  std::atomic<int> captureCalls{0};
  std::atomic<int> playCalls{0};
  double playAmplitude = 0, playHz = 1000, playRate = 16000, phase = 0;
};

using testing_support::CapturedLines;

// Position of the sink named name in the device's play list, -1 when absent.
int SinkPosition(PulseAudioDevice& device, const std::string& name) {
  const auto sinks = device.playDevices();
  for (size_t i = 0; i < sinks.size(); ++i) {
    if (sinks[i].name == name) return static_cast<int>(i);
  }
  return -1;
}

double Peak(const std::vector<int16_t>& s, size_t from, size_t to) {
  double p = 0;
  for (size_t i = from; i < to && i < s.size(); ++i) p = std::max(p, std::fabs(static_cast<double>(s[i])));
  return p;
}

double Frequency(const std::vector<int16_t>& s, double rate) {
  int first = -1, last = -1, count = 0;
  for (size_t i = 1; i < s.size(); ++i) {
    if (s[i - 1] < 0 && s[i] >= 0) {
      if (first < 0) first = static_cast<int>(i);
      last = static_cast<int>(i);
      ++count;
    }
  }
  return count < 2 ? 0 : (count - 1) * rate / (last - first);
}

// Frequency from the rising zero crossings of each stretch without two
// zero samples in a row: a machine too busy to keep the server fed leaves
// gaps of silence in what was played, which break the tone's phase.
double FrequencyAcrossGaps(const std::vector<int16_t>& s, double rate) {
  double crossings = 0, span = 0;
  int first = -1, last = -1, count = 0;
  int16_t prevNonZero = 0;
  auto close = [&] {
    if (count >= 2) {
      crossings += count - 1;
      span += last - first;
    }
    first = last = -1;
    count = 0;
    prevNonZero = 0;
  };
  for (size_t i = 1; i < s.size(); ++i) {
    if (s[i] == 0 && s[i - 1] == 0) {
      close();
      continue;
    }
    if (s[i] == 0) continue;
    if (prevNonZero < 0 && s[i] > 0) {
      if (first < 0) first = static_cast<int>(i);
      last = static_cast<int>(i);
      ++count;
    }
    prevNonZero = s[i];
  }
  close();
  return span > 0 ? crossings * rate / span : 0;
}

class PulseAudioDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!PulseServer::Installed()) GTEST_SKIP() << "pulseaudio is not installed (Debian package pulseaudio)";
    ASSERT_TRUE(server_.Start()) << server_.error();
    CapturedLines::Clear();
    SetAudioLogFunction(&CapturedLines::Add);
  }
  void TearDown() override { SetAudioLogFunction(nullptr); }

  std::unique_ptr<PulseAudioDevice> MakeDevice(Delegate* delegate) {
    auto d = std::make_unique<PulseAudioDevice>(server_.server());
    d->setSampleRate(16000);
    d->setChannels(1);
    d->setBitsPerSample(16);
    d->setFrameInterval(10);
    d->setDelegate(delegate);
    return d;
  }

  PulseServer server_;
};

TEST_F(PulseAudioDeviceTest, CaptureDeliversTheFedToneIn10msBlocks) {
  Delegate delegate;
  auto device = MakeDevice(&delegate);
  ASSERT_TRUE(device->open()) << CapturedLines::Text();
  ASSERT_TRUE(device->start()) << CapturedLines::Text();
  EXPECT_EQ(device->state(), AudioDeviceState::kRunning);
  server_.StartMicrophoneTone(440, 8000);
  ASSERT_TRUE(WaitUntil([&] { return delegate.Sound().size() >= 8000; })) << CapturedLines::Text();
  device->stop();
  const int callsAfterStop = delegate.captureCalls.load();
  server_.StopMicrophoneFeed();
  device->close();
  EXPECT_EQ(delegate.captureCalls.load(), callsAfterStop);
  {
    std::lock_guard<std::mutex> lock(delegate.mu);
    for (uint32_t size : delegate.sizes) ASSERT_EQ(size, 320u);
  }
  const auto sound = delegate.Sound();
  EXPECT_NEAR(Peak(sound, 0, sound.size()), 8000, 8000 * 0.02);
  EXPECT_NEAR(Frequency(sound, 16000), 440, 440 * 0.02);
}

TEST_F(PulseAudioDeviceTest, PlayedToneReachesTheNullSinkMonitor) {
  ASSERT_TRUE(server_.StartSpeakerRecording());
  Delegate delegate;
  delegate.playAmplitude = 10000;
  delegate.playHz = 1000;
  auto device = MakeDevice(&delegate);
  ASSERT_TRUE(device->open()) << CapturedLines::Text();
  ASSERT_TRUE(device->start()) << CapturedLines::Text();
  std::vector<int16_t> heard;
  ASSERT_TRUE(WaitUntil([&] {
    auto more = server_.TakeSpeakerSamples();
    heard.insert(heard.end(), more.begin(), more.end());
    size_t loud = 0;
    for (int16_t s : heard) loud += std::abs(s) > 5000 ? 1 : 0;
    return loud >= 4000;
  })) << CapturedLines::Text();
  device->stop();
  device->close();
  EXPECT_GT(delegate.playCalls.load(), 0);
  EXPECT_NEAR(Peak(heard, 0, heard.size()), 10000, 10000 * 0.02);
  EXPECT_NEAR(FrequencyAcrossGaps(heard, 16000), 1000, 1000 * 0.03);
}

// Every fourth play call returns late, as one does that reaches a new 40 ms
// packet and decodes both its frames before it returns.
class SlowPlayDelegate : public Delegate {
 public:
  void OnPlayData(void* buffer, uint32_t bytes) override {
    Delegate::OnPlayData(buffer, bytes);
    asked += bytes / 2;
    if (++calls % 4 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(kLateMs));
  }
  static constexpr int kLateMs = 30;
  std::atomic<int64_t> asked{0};  // samples handed to the device
  int calls = 0;
};

// Play keeps the server's clock when calls come back late: the device asks
// for as much sound as the speaker plays, so what it holds ahead of the
// speaker stays the same. Had the stream paused at each underrun until it
// refilled, every late call would have added to the delay for good.
TEST_F(PulseAudioDeviceTest, LatePlayCallsDoNotAddToTheDelay) {
  // Without rewinds a null sink plays at the pace of the clock, so its
  // monitor hears each sample when it is played.
  ASSERT_EQ(server_.Pactl({"load-module", "module-null-sink", "sink_name=paced", "rate=16000", "channels=1",
                           "norewinds=1"}),
            0);
  testing_support::PulseRecorder speaker;
  ASSERT_TRUE(speaker.Start(server_.server(), "paced.monitor", 16000));
  SlowPlayDelegate delegate;
  delegate.playAmplitude = 10000;
  auto device = MakeDevice(&delegate);
  const int paced = SinkPosition(*device, "paced");
  ASSERT_GE(paced, 0);
  ASSERT_TRUE(device->setPlayDevice(paced));
  ASSERT_TRUE(device->open()) << CapturedLines::Text();
  ASSERT_TRUE(device->start()) << CapturedLines::Text();
  // Samples the speaker played since the tone began.
  auto heard = [&] {
    const std::vector<int16_t> s = speaker.Samples();
    size_t first = 0;
    while (first < s.size() && s[first] == 0) ++first;
    return static_cast<int64_t>(s.size() - first);
  };
  // What the device holds ahead of the speaker, in ms, once the speaker has
  // played at least ms of the tone.
  auto aheadAfter = [&](int64_t ms, double* ahead) {
    int64_t played = 0;
    const bool reached = WaitUntil(
        [&] {
          const int64_t asked = delegate.asked.load();
          played = heard();
          *ahead = static_cast<double>(asked - played) / 16.0;
          return played >= ms * 16;
        },
        std::chrono::milliseconds(ms * 4 + 10000));
    return reached;
  };
  double early = 0, late = 0;
  ASSERT_TRUE(aheadAfter(500, &early)) << "played " << heard() << " samples";
  ASSERT_TRUE(aheadAfter(3000, &late)) << "played " << heard() << " samples";
  device->stop();
  device->close();
  speaker.Stop();
  EXPECT_GT(late, early - 100.0) << "ahead of the speaker after 0.5 s: " << early << " ms, after 3 s: " << late
                                 << " ms";
}

TEST_F(PulseAudioDeviceTest, DeviceListsShowThePipeSourceAndTheNullSinkWithTheServersDefaults) {
  PulseAudioDevice device(server_.server());
  const auto sources = device.captureDevices();
  const auto sinks = device.playDevices();
  ASSERT_EQ(sources.size(), 1u) << "monitors of sinks are not capture devices";
  EXPECT_EQ(sources[0].name, PulseServer::kMicName);
  EXPECT_FALSE(sources[0].description.empty());
  ASSERT_EQ(sinks.size(), 1u);
  EXPECT_EQ(sinks[0].name, PulseServer::kSpeakerName);

  std::string defSource, defSink;
  ASSERT_EQ(server_.Pactl({"get-default-source"}, &defSource), 0);
  ASSERT_EQ(server_.Pactl({"get-default-sink"}, &defSink), 0);
  ASSERT_EQ(device.defaultCaptureDevice(), 0);
  ASSERT_EQ(device.defaultPlayDevice(), 0);
  EXPECT_EQ(sources[0].name + "\n", defSource);
  EXPECT_EQ(sinks[0].name + "\n", defSink);

  // A second sink made the default moves the default position.
  ASSERT_GE(server_.LoadNullSink("second"), 0);
  ASSERT_EQ(server_.Pactl({"set-default-sink", "second"}), 0);
  EXPECT_TRUE(device.NotifyAudioDeviceChange());
  const auto after = device.playDevices();
  ASSERT_EQ(after.size(), 2u);
  const int def = device.defaultPlayDevice();
  ASSERT_GE(def, 0);
  EXPECT_EQ(after[static_cast<size_t>(def)].name, "second");
  EXPECT_FALSE(device.setPlayDevice(2));
  EXPECT_FALSE(device.setCaptureDevice(-2));
}

TEST_F(PulseAudioDeviceTest, VolumesRoundTripOnTheChosenDevices) {
  ASSERT_GE(server_.LoadNullSink("other"), 0);
  PulseAudioDevice device(server_.server());
  ASSERT_TRUE(device.setCaptureDevice(0));
  ASSERT_TRUE(device.setInputVolume(0.5f)) << CapturedLines::Text();
  EXPECT_NEAR(device.getInputVolume(), 0.5f, 0.001f);
  std::string out;
  ASSERT_EQ(server_.Pactl({"get-source-volume", PulseServer::kMicName}, &out), 0);
  EXPECT_NE(out.find("50%"), std::string::npos) << out;

  // The chosen sink, not the default one, gets the volume.
  const int other = SinkPosition(device, "other");
  ASSERT_GE(other, 0);
  ASSERT_TRUE(device.setPlayDevice(other));
  ASSERT_TRUE(device.setOutputVolume(0.25f)) << CapturedLines::Text();
  EXPECT_NEAR(device.getOutputVolume(), 0.25f, 0.001f);
  ASSERT_EQ(server_.Pactl({"get-sink-volume", "other"}, &out), 0);
  EXPECT_NE(out.find("25%"), std::string::npos) << out;
  ASSERT_EQ(server_.Pactl({"get-sink-volume", PulseServer::kSpeakerName}, &out), 0);
  EXPECT_NE(out.find("100%"), std::string::npos) << out;
  ASSERT_TRUE(device.setOutputVolume(1.0f));
  EXPECT_NEAR(device.getOutputVolume(), 1.0f, 0.001f);
  EXPECT_FALSE(device.setOutputVolume(-0.1f));
  EXPECT_FALSE(device.setInputVolume(NAN));
}

TEST_F(PulseAudioDeviceTest, SinkLoadedAtRunTimeShowsAfterTheChangeNotification) {
  PulseAudioDevice device(server_.server());
  ASSERT_EQ(device.playDevices().size(), 1u);
  EXPECT_FALSE(device.NotifyAudioDeviceChange()) << "nothing changed yet";
  ASSERT_GE(server_.LoadNullSink("headset"), 0);
  EXPECT_EQ(device.playDevices().size(), 1u) << "lists change only when told";
  EXPECT_TRUE(device.NotifyAudioDeviceChange());
  const auto sinks = device.playDevices();
  ASSERT_EQ(sinks.size(), 2u);
  EXPECT_TRUE(sinks[0].name == "headset" || sinks[1].name == "headset");
  EXPECT_EQ(device.captureDevices().size(), 1u) << "the new sink's monitor is no microphone";
  EXPECT_FALSE(device.NotifyAudioDeviceChange());
}

TEST_F(PulseAudioDeviceTest, OpenTwiceAndStartWithoutOpenFail) {
  Delegate delegate;
  auto device = MakeDevice(&delegate);
  EXPECT_FALSE(device->start());
  ASSERT_TRUE(device->open());
  EXPECT_FALSE(device->open());
  EXPECT_NE(CapturedLines::Text().find("already open"), std::string::npos);
  ASSERT_TRUE(device->start());
  device->close();
  EXPECT_EQ(device->state(), AudioDeviceState::kClosed);
  // Closed devices open again.
  ASSERT_TRUE(device->open());
  device->close();
}

// A chosen device that went away makes open fail without leaving a
// half-made stream behind: the next open, on the default, works.
TEST_F(PulseAudioDeviceTest, OpenOnAVanishedDeviceFailsAndLeavesNothingBehind) {
  const int module = server_.LoadNullSink("gone");
  ASSERT_GE(module, 0);
  Delegate delegate;
  auto device = MakeDevice(&delegate);
  const int gone = SinkPosition(*device, "gone");
  ASSERT_GE(gone, 0);
  ASSERT_TRUE(device->setPlayDevice(gone));
  ASSERT_EQ(server_.Pactl({"unload-module", std::to_string(module)}), 0);
  EXPECT_FALSE(device->open());
  EXPECT_EQ(device->state(), AudioDeviceState::kClosed);
  EXPECT_NE(CapturedLines::Text().find("PulseAudioDevice::open"), std::string::npos) << CapturedLines::Text();
  EXPECT_FALSE(device->start());
  ASSERT_TRUE(device->setPlayDevice(-1));
  EXPECT_TRUE(device->open()) << CapturedLines::Text();
  EXPECT_TRUE(device->start());
  device->close();
}

// The device's format is checked before anything is set up.
TEST_F(PulseAudioDeviceTest, UnusableFormatFailsToOpen) {
  Delegate delegate;
  for (int64_t bits : {8, 24}) {
    auto device = MakeDevice(&delegate);
    device->setBitsPerSample(bits);
    EXPECT_FALSE(device->open());
  }
  auto device = MakeDevice(&delegate);
  device->setChannels(0);
  EXPECT_FALSE(device->open());
  EXPECT_NE(CapturedLines::Text().find("unusable format"), std::string::npos);
}

TEST_F(PulseAudioDeviceTest, ServerKilledMidCallStopsCaptureAndPlayAndIsReported) {
  Delegate delegate;
  delegate.playAmplitude = 3000;
  auto device = MakeDevice(&delegate);
  ASSERT_TRUE(device->open());
  ASSERT_TRUE(device->start());
  server_.StartMicrophoneTone(500, 4000);
  ASSERT_TRUE(WaitUntil([&] { return delegate.captureCalls.load() > 20 && delegate.playCalls.load() > 5; }));
  server_.Kill();
  ASSERT_TRUE(WaitUntil([&] { return delegate.errorCount.load() > 0; })) << CapturedLines::Text();
  EXPECT_EQ(device->state(), AudioDeviceState::kFailed);
  const int captures = delegate.captureCalls.load();
  const int plays = delegate.playCalls.load();
  server_.StopMicrophoneFeed();
  EXPECT_FALSE(device->start());
  device->stop();
  device->close();  // returns, with nothing left to wait for
  EXPECT_EQ(delegate.captureCalls.load(), captures);
  EXPECT_EQ(delegate.playCalls.load(), plays);
  EXPECT_EQ(delegate.errorCount.load(), 1);
  EXPECT_NE(CapturedLines::Text().find("lost"), std::string::npos) << CapturedLines::Text();
  // Against the dead server it now fails at once.
  EXPECT_FALSE(device->open());
}

TEST(PulseAudioDeviceDeadServer, OpenAndStartFailWithALogLine) {
  testing_support::TempHome home;
  CapturedLines::Clear();
    SetAudioLogFunction(&CapturedLines::Add);
  Delegate delegate;
  PulseAudioDevice device("unix:" + home.path() + "no-server/native");
  device.setFrameInterval(10);
  device.setDelegate(&delegate);
  EXPECT_FALSE(device.Connect());
  EXPECT_FALSE(device.open());
  EXPECT_FALSE(device.start());
  EXPECT_EQ(device.state(), AudioDeviceState::kClosed);
  EXPECT_NE(CapturedLines::Text().find("PulseAudioDevice::open"), std::string::npos) << CapturedLines::Text();
  EXPECT_TRUE(device.captureDevices().empty());
  EXPECT_EQ(device.defaultCaptureDevice(), -1);
  EXPECT_LT(device.getInputVolume(), 0.0f);
  EXPECT_FALSE(device.setOutputVolume(0.5f));
  EXPECT_FALSE(device.NotifyAudioDeviceChange());
  device.close();
  SetAudioLogFunction(nullptr);
  EXPECT_EQ(delegate.captureCalls.load() + delegate.playCalls.load(), 0);
}

}  // namespace
}  // namespace platform::audio

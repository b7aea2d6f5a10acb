#include "testing/capturedlines.h"
#include "platform/audio/audiodevicefactory.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <cstring>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "testing/pulseserver.h"
#include "testing/temphome.h"

namespace platform::audio {
namespace {

using testing_support::CapturedLines;

// Sets environment variables for one test and restores them after.
class EnvGuard {
 public:
  void Set(const char* name, const char* value) {
    if (saved_.count(name) == 0) {
      const char* old = getenv(name);
      saved_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    }
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~EnvGuard() {
    for (const auto& [name, value] : saved_) {
      if (value) {
        setenv(name.c_str(), value->c_str(), 1);
      } else {
        unsetenv(name.c_str());
      }
    }
  }

 private:
  std::map<std::string, std::optional<std::string>> saved_;
};

TEST(AudioSettings, MicrophoneTexts) {
  struct Case {
    const char* text;
    bool ok;
    VirtualAudioConfig::Mic mic = VirtualAudioConfig::Mic::kSilence;
    double hz = 0, db = 0;
    const char* path = "";
    bool loop = true;
  };
  using M = VirtualAudioConfig::Mic;
  const std::vector<Case> cases = {
      {"silence", true, M::kSilence, 440, -20, "", true},
      {"tone:1000", true, M::kTone, 1000, -20, "", true},
      {"tone:440.5,-6", true, M::kTone, 440.5, -6, "", true},
      {"wav:/tmp/a,b.wav", true, M::kWav, 440, -20, "/tmp/a,b.wav", true},
      {"wav-once:x.wav", true, M::kWav, 440, -20, "x.wav", false},
      {"tone:", false},
      {"tone:abc", false},
      {"tone:0x10", false},
      {"tone:inf", false},
      {"tone:nan", false},
      {"tone:440,3", false},  // above full scale
      {"tone:-5", false},
      {"tone:440,-6,1", false},
      {"tone:1e3", false},
      {"wav:", false},
      {"noise", false},
      {"Silence", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    VirtualAudioConfig config;
    std::string error;
    EXPECT_EQ(ParseMicSetting(c.text, &config, &error), c.ok) << error;
    if (!c.ok) {
      EXPECT_FALSE(error.empty());
      EXPECT_EQ(config.mic, M::kSilence) << "the default is kept";
      continue;
    }
    EXPECT_EQ(config.mic, c.mic);
    EXPECT_DOUBLE_EQ(config.toneHz, c.hz);
    EXPECT_DOUBLE_EQ(config.toneDbfs, c.db);
    EXPECT_EQ(config.micWavPath, c.path);
    EXPECT_EQ(config.micWavLoop, c.loop);
  }
}

TEST(AudioSettings, MicrophoneBurstTexts) {
  VirtualAudioConfig config;
  std::string error;
  ASSERT_TRUE(ParseMicSetting("bursts:440,-12,200,800", &config, &error)) << error;
  EXPECT_EQ(config.mic, VirtualAudioConfig::Mic::kBursts);
  EXPECT_DOUBLE_EQ(config.toneHz, 440);
  EXPECT_DOUBLE_EQ(config.toneDbfs, -12);
  EXPECT_DOUBLE_EQ(config.burstOnMs, 200);
  EXPECT_DOUBLE_EQ(config.burstOffMs, 800);
  for (const char* bad : {"bursts:", "bursts:440", "bursts:440,-12,200", "bursts:440,-12,200,800,1",
                          "bursts:440,3,200,800", "bursts:440,-12,0,800", "bursts:440,-12,200,1",
                          "bursts:0,-12,200,800", "bursts:440,-12,x,800"}) {
    SCOPED_TRACE(bad);
    VirtualAudioConfig kept;
    error.clear();
    EXPECT_FALSE(ParseMicSetting(bad, &kept, &error));
    EXPECT_FALSE(error.empty());
    EXPECT_EQ(kept.mic, VirtualAudioConfig::Mic::kSilence) << "the default is kept";
  }
}

TEST(AudioSettings, SpeakerAndEchoTexts) {
  VirtualAudioConfig config;
  std::string error;
  EXPECT_TRUE(ParseSpeakerSetting("memory", &config, &error));
  EXPECT_EQ(config.speaker, VirtualAudioConfig::Speaker::kMemory);
  EXPECT_TRUE(ParseSpeakerSetting("wav:/tmp/out.wav", &config, &error));
  EXPECT_EQ(config.speaker, VirtualAudioConfig::Speaker::kWav);
  EXPECT_EQ(config.speakerWavPath, "/tmp/out.wav");
  for (const char* bad : {"wav:", "file:/x", "", "MEMORY"}) {
    EXPECT_FALSE(ParseSpeakerSetting(bad, &config, &error)) << bad;
    EXPECT_EQ(config.speakerWavPath, "/tmp/out.wav");
  }

  struct Echo {
    const char* text;
    bool ok;
    double delay = 0, gain = 0, tail = 0;
  };
  for (const Echo& e : std::vector<Echo>{{"120,-6,30", true, 120, -6, 30},
                                         {"0,0,0", true, 0, 0, 0},
                                         {"2000,20,5000", true, 2000, 20, 5000},
                                         {"2001,0,0", false},
                                         {"100,21,0", false},
                                         {"100,-6,-1", false},
                                         {"100,-6", false},
                                         {"100,-6,30,1", false},
                                         {"a,b,c", false},
                                         {",,", false}}) {
    SCOPED_TRACE(e.text);
    VirtualAudioConfig c;
    EXPECT_EQ(ParseEchoSetting(e.text, &c, &error), e.ok);
    EXPECT_EQ(c.echo, e.ok);
    if (e.ok) {
      EXPECT_DOUBLE_EQ(c.echoDelayMs, e.delay);
      EXPECT_DOUBLE_EQ(c.echoGainDb, e.gain);
      EXPECT_DOUBLE_EQ(c.echoTailMs, e.tail);
    }
  }
  VirtualAudioConfig c;
  ASSERT_TRUE(ParseEchoSetting("10,0,0", &c, &error));
  ASSERT_TRUE(ParseEchoSetting("off", &c, &error));
  EXPECT_FALSE(c.echo);
}

TEST(AudioSettings, EnvironmentWithBadValuesKeepsTheDefaultsAndSaysSo) {
  EnvGuard env;
  env.Set("KORVANA_AUDIO_MIC", "tone:loud");
  env.Set("KORVANA_AUDIO_SPEAKER", "memory");
  env.Set("KORVANA_AUDIO_ECHO", "9999,0,0");
  CapturedLines::Clear();
  SetAudioLogFunction(&CapturedLines::Add);
  const VirtualAudioConfig config = VirtualConfigFromEnvironment();
  SetAudioLogFunction(nullptr);
  EXPECT_EQ(config.mic, VirtualAudioConfig::Mic::kSilence);
  EXPECT_EQ(config.speaker, VirtualAudioConfig::Speaker::kMemory);
  EXPECT_FALSE(config.echo);
  const std::string log = CapturedLines::Text();
  EXPECT_NE(log.find("KORVANA_AUDIO_MIC"), std::string::npos) << log;
  EXPECT_NE(log.find("KORVANA_AUDIO_ECHO"), std::string::npos) << log;
  EXPECT_EQ(log.find("KORVANA_AUDIO_SPEAKER"), std::string::npos) << log;
}

TEST(AudioDeviceFactory, VirtualWhenForcedOrWhenNoServerAnswers) {
  testing_support::TempHome home;
  EnvGuard env;
  env.Set("PULSE_SERVER", ("unix:" + home.path() + "none/native").c_str());
  env.Set("KORVANA_AUDIO", nullptr);
  env.Set("KORVANA_AUDIO_MIC", "tone:440,-10");
  auto device = CreateAudioCoreDevice(nullptr);
  ASSERT_TRUE(device);
  EXPECT_STREQ(device->backend(), "virtual");
  auto* virt = dynamic_cast<VirtualAudioDevice*>(device.get());
  ASSERT_NE(virt, nullptr);
  EXPECT_EQ(virt->config().mic, VirtualAudioConfig::Mic::kTone);
  EXPECT_DOUBLE_EQ(virt->config().toneDbfs, -10);

  if (!testing_support::PulseServer::Installed()) GTEST_SKIP() << "pulseaudio is not installed";
  testing_support::PulseServer server;
  ASSERT_TRUE(server.Start()) << server.error();
  server.ExportServer();
  EXPECT_STREQ(CreateAudioCoreDevice(nullptr)->backend(), "pulseaudio");
  env.Set("KORVANA_AUDIO", "virtual");
  EXPECT_STREQ(CreateAudioCoreDevice(nullptr)->backend(), "virtual");
  env.Set("KORVANA_AUDIO", "auto");
  EXPECT_STREQ(CreateAudioCoreDevice(nullptr)->backend(), "pulseaudio");
  CapturedLines::Clear();
  SetAudioLogFunction(&CapturedLines::Add);
  env.Set("KORVANA_AUDIO", "alsa");
  EXPECT_STREQ(CreateAudioCoreDevice(nullptr)->backend(), "pulseaudio");
  SetAudioLogFunction(nullptr);
  EXPECT_NE(CapturedLines::Text().find("KORVANA_AUDIO"), std::string::npos);
}

// The device the factory gives plays and captures with its delegate set.
TEST(AudioDeviceFactory, DelegateIsSet) {
  EnvGuard env;
  env.Set("KORVANA_AUDIO", "virtual");
  env.Set("KORVANA_AUDIO_MIC", "tone:500");
  struct Count : AudioDataCallback {
    void OnCaptureData(const void*, uint32_t) override { ++captures; }
    void OnPlayData(void* b, uint32_t n) override { std::memset(b, 0, n); }
    std::atomic<int> captures{0};
  } count;
  auto device = CreateAudioCoreDevice(&count);
  EXPECT_EQ(device->delegate(), &count);
  device->setFrameInterval(10);
  ASSERT_TRUE(device->open());
  ASSERT_TRUE(device->start());
  EXPECT_TRUE(testing_support::WaitUntil([&] { return count.captures.load() >= 3; }));
  device->close();
}

}  // namespace
}  // namespace platform::audio

// The audio manager over the platform audio device: a hand-driven device for
// the unit cutting, device lists, volumes and failures; the virtual device
// (its own thread, an echo path) for the whole capture and play road with
// echo cancellation and delay detection; PulseAudio's lists from a private
// server.
#include "waudio/audiomanager.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <string>
#include <vector>

#include "platform/audio/pulseaudiodevice.h"
#include "platform/audio/virtualaudiodevice.h"
#include "testing/audiosignals.h"
#include "testing/pulseserver.h"
#include "testing/temphome.h"
#include "manualdevice.h"
#include "waudiotestenv.h"

namespace {

using platform::audio::AudioCoreDevice;
using platform::audio::AudioDataCallback;
using platform::audio::AudioDeviceInfo;
using platform::audio::AudioDeviceState;
using waudio_test::ManualDevice;
using testing_support::Pcm;

WAVEFORMATEX Fmt(uint32_t rate, uint16_t channels) { return PcmWaveFormat(rate, channels); }

// What the engine's callbacks saw.
struct Engine {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<uint32_t> rawSizes, procSizes, playSizes;
  Pcm raw, processed;
  int16_t playValue = 0;
  // Far speech pulled by the play callback once `speech` is set.
  Pcm far;
  std::atomic<bool> speech{false};
  size_t farPos = 0;
  size_t speechBase = 0;  // processed.size() when the speech began
  bool keepPcm = true;
  // When set, the capture level it reports as each processed unit arrives
  // (the unit was metered just before).
  waudio::CAudioManagerBase* meter = nullptr;
  int lastCapLevel = -1;
};

void OnCapture(void* user, int kind, const void* data, uint32_t bytes) {
  auto* e = static_cast<Engine*>(user);
  std::lock_guard<std::mutex> l(e->mu);
  const auto* s = static_cast<const int16_t*>(data);
  if (kind == 1) {
    e->rawSizes.push_back(bytes);
    if (e->keepPcm) e->raw.insert(e->raw.end(), s, s + bytes / 2);
  } else {
    e->procSizes.push_back(bytes);
    if (e->keepPcm) e->processed.insert(e->processed.end(), s, s + bytes / 2);
    if (e->meter != nullptr) e->lastCapLevel = e->meter->GetCapEnergy();
  }
  e->cv.notify_all();
}

void OnPlay(void* user, WAudioHandle, void* buffer, uint32_t bytes) {
  auto* e = static_cast<Engine*>(user);
  std::lock_guard<std::mutex> l(e->mu);
  e->playSizes.push_back(bytes);
  auto* out = static_cast<int16_t*>(buffer);
  const size_t n = bytes / 2;
  if (e->speech) {
    if (e->farPos == 0) e->speechBase = e->processed.size();
    for (size_t i = 0; i < n; ++i) out[i] = e->farPos < e->far.size() ? e->far[e->farPos++] : 0;
  } else {
    std::fill(out, out + n, e->playValue);
  }
  e->cv.notify_all();
}

template <class Pred>
bool WaitEngine(Engine& e, Pred pred, int seconds = 60) {
  std::unique_lock<std::mutex> l(e.mu);
  return e.cv.wait_for(l, std::chrono::seconds(seconds), pred);
}

// A manager over a hand-driven device it owns; the test keeps a pointer.
struct ManualRig {
  ManualDevice* dev = nullptr;
  std::unique_ptr<waudio::CLinuxAudioManager> mgr;
  explicit ManualRig(std::function<void(ManualDevice&)> setup = nullptr) {
    mgr = std::make_unique<waudio::CLinuxAudioManager>([this, setup](AudioDataCallback*) {
      auto d = std::make_unique<ManualDevice>();
      if (setup) setup(*d);
      dev = d.get();
      return std::unique_ptr<AudioCoreDevice>(std::move(d));
    });
  }
};

TEST(AudioManager, CaptureIsCutIntoTenMillisecondUnitsWithACarry) {
  waudio_test::ModuleEnv env;
  ManualRig rig;
  Engine e;
  const WAVEFORMATEX app = Fmt(16000, 1);
  ASSERT_EQ(WAudio_InitBeforeRun(rig.mgr.get(), &app), 1);
  ASSERT_EQ(rig.mgr->StartCapture(0, &e, &OnCapture), 1);
  EXPECT_EQ(rig.dev->sampleRate(), 16000);
  EXPECT_EQ(rig.dev->channels(), 1);
  EXPECT_EQ(rig.dev->frameInterval(), 10);
  EXPECT_EQ(rig.dev->capChosen, 0);
  const Pcm block = testing_support::Tone(1000, -20, 40);  // 640 samples
  rig.mgr->OnCaptureData(block.data(), 1000);
  EXPECT_EQ(e.rawSizes, (std::vector<uint32_t>{320, 320, 320}));
  EXPECT_EQ(e.procSizes, (std::vector<uint32_t>{320, 320, 320}));
  rig.mgr->OnCaptureData(block.data(), 280);
  EXPECT_EQ(e.rawSizes.size(), 4u);
  EXPECT_EQ(e.procSizes.size(), 4u);
  // Mute stops processed units only; the level is still measured.
  int32_t on = 1;
  ASSERT_TRUE(rig.mgr->SetParam(AUDIO_PARAM_MIC_MUTE, &on, 4));
  rig.mgr->OnCaptureData(block.data(), 640);
  EXPECT_EQ(e.rawSizes.size(), 6u);
  EXPECT_EQ(e.procSizes.size(), 4u);
  EXPECT_GT(rig.mgr->GetCapEnergy(), 0);
  // After the stop nothing reaches the engine.
  rig.mgr->StopCapture();
  rig.mgr->OnCaptureData(block.data(), 640);
  EXPECT_EQ(e.rawSizes.size(), 6u);
  EXPECT_EQ(rig.dev->st, AudioDeviceState::kClosed);
}

TEST(AudioManager, PlayIsPulledInUnitsAndTheRestIsKept) {
  waudio_test::ModuleEnv env;
  ManualRig rig;
  Engine e;
  e.playValue = 1234;
  const WAVEFORMATEX app = Fmt(16000, 1);
  ASSERT_EQ(WAudio_InitBeforeRun(rig.mgr.get(), &app), 1);
  ASSERT_EQ(rig.mgr->StartPlay(0, &e, &OnPlay), 1);
  Pcm out(250, 0);
  rig.mgr->OnPlayData(out.data(), 500);
  EXPECT_EQ(e.playSizes, (std::vector<uint32_t>{320, 320}));
  EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](int16_t s) { return s == 1234; }));
  Pcm out2(70, 0);
  rig.mgr->OnPlayData(out2.data(), 140);  // served from the 140 bytes kept
  EXPECT_EQ(e.playSizes.size(), 2u);
  EXPECT_EQ(out2[69], 1234);
  EXPECT_GT(rig.mgr->GetPlayEnergy(), 0);
  int32_t on = 1;
  ASSERT_TRUE(rig.mgr->SetParam(AUDIO_PARAM_SPEAKER_MUTE, &on, 4));
  rig.mgr->OnPlayData(out.data(), 320);
  EXPECT_EQ(out[0], 0);
  rig.mgr->StopPlay();
  Pcm out3(160, 99);
  rig.mgr->OnPlayData(out3.data(), 320);
  EXPECT_EQ(out3[0], 0) << "a closed speaker plays silence";
}

TEST(AudioManager, ApplicationFormatDifferentFromTheDeviceIsConverted) {
  waudio_test::ModuleEnv env;
  ManualRig rig;
  Engine e;
  e.playValue = 3000;
  // The engine works at 48 kHz stereo; the device (capture and play mode 0)
  // at 16 kHz mono.
  const WAVEFORMATEX app = Fmt(48000, 2);
  ASSERT_EQ(rig.mgr->InitBeforeRun(app), 1);
  int32_t on = 1;
  ASSERT_TRUE(rig.mgr->SetParam(AUDIO_PARAM_AEC, &on, 4));
  ASSERT_EQ(rig.mgr->StartCapture(0, &e, &OnCapture), 1);
  ASSERT_EQ(rig.mgr->StartPlay(0, &e, &OnPlay), 1);
  EXPECT_EQ(rig.dev->sampleRate(), 16000);
  EXPECT_EQ(rig.dev->channels(), 1);
  WAVEFORMATEX dev{};
  ASSERT_EQ(WAudio_GetAudioFormat(rig.mgr.get(), &dev), 1);
  EXPECT_EQ(dev.nSamplesPerSec, 16000u);
  EXPECT_EQ(dev.nChannels, 1);
  Pcm played(160);
  rig.mgr->OnPlayData(played.data(), 320);
  EXPECT_NEAR(played[100], 3000, 2) << "the engine's 48 kHz stereo reaches the 16 kHz mono device";
  {
    std::lock_guard<std::mutex> l(e.mu);
    e.playValue = 0;  // a silent far end: the near tone is not echo
  }
  const Pcm tone = testing_support::Tone(1000, -20, 500);
  for (size_t i = 0; i + 160 <= tone.size(); i += 160) {
    rig.mgr->OnPlayData(played.data(), 320);
    rig.mgr->OnCaptureData(tone.data() + i, 320);
  }
  std::lock_guard<std::mutex> l(e.mu);
  ASSERT_EQ(e.rawSizes.size(), 50u);
  ASSERT_EQ(e.playSizes.size(), 51u);
  EXPECT_TRUE(std::all_of(e.rawSizes.begin(), e.rawSizes.end(), [](uint32_t b) { return b == 320; }));
  ASSERT_EQ(e.procSizes.size(), 50u);
  EXPECT_TRUE(std::all_of(e.procSizes.begin(), e.procSizes.end(), [](uint32_t b) { return b == 1920; }));
  EXPECT_TRUE(std::all_of(e.playSizes.begin(), e.playSizes.end(), [](uint32_t b) { return b == 1920; }));
  // The tone comes out at 48 kHz, in both channels.
  Pcm left;
  for (size_t i = e.processed.size() / 2; i + 1 < e.processed.size(); i += 2) left.push_back(e.processed[i]);
  EXPECT_NEAR(testing_support::ToneLevelDbfs(left, 1000, 48000), -20.0, 2.0);
}

TEST(AudioManager, DeviceFailingToOpenOrStartIsReported) {
  waudio_test::ModuleEnv env;
  const WAVEFORMATEX app = Fmt(16000, 1);
  Engine e;
  for (int which = 0; which < 2; ++which) {
    ManualRig rig([which](ManualDevice& d) {
      d.failOpen = which == 0;
      d.failStart = which == 1;
    });
    ASSERT_EQ(rig.mgr->InitBeforeRun(app), 1);
    EXPECT_EQ(WAudio_StartCapture(rig.mgr.get(), 0, &e, &OnCapture), 0) << which;
    EXPECT_EQ(WAudio_StartPlay(rig.mgr.get(), 0, &e, &OnPlay), 0) << which;
    EXPECT_FALSE(rig.mgr->CaptureRunning());
    EXPECT_FALSE(rig.mgr->PlayRunning());
  }
  // A virtual microphone whose file is missing cannot open either.
  auto mgr = std::make_unique<waudio::CLinuxAudioManager>([](AudioDataCallback*) {
    platform::audio::VirtualAudioConfig c;
    c.mic = platform::audio::VirtualAudioConfig::Mic::kWav;
    c.micWavPath = "/nonexistent/korvana-mic.wav";
    return std::unique_ptr<AudioCoreDevice>(new platform::audio::VirtualAudioDevice(c));
  });
  ASSERT_EQ(mgr->InitBeforeRun(app), 1);
  EXPECT_EQ(mgr->StartCapture(0, &e, &OnCapture), 0);
  // An unsupported capture mode is refused before the device is touched.
  env.config()->Set("nerova.audio.capture.mode", "163");
  ManualRig rig;
  ASSERT_EQ(rig.mgr->InitBeforeRun(app), 1);
  EXPECT_EQ(rig.mgr->StartCapture(0, &e, &OnCapture), 0);
  EXPECT_TRUE(waudio_test::Logged("Capture Mode Unsupported"));
}

// What a device reports when it stops on its own reaches the registered
// receiver; the side opened next starts the device afresh, although the
// other side still counts as open.
struct ErrorLog {
  std::vector<std::string> reasons;
  std::vector<void*> users;
};
void OnDeviceError(void* user, const char* reason) {
  auto* log = static_cast<ErrorLog*>(user);
  log->users.push_back(user);
  log->reasons.emplace_back(reason);
}

TEST(AudioManager, DeviceFailureIsReportedAndTheNextOpenStartsTheDeviceAgain) {
  waudio_test::ModuleEnv env;
  ManualRig rig;
  Engine e;
  const WAVEFORMATEX app = Fmt(16000, 1);
  ASSERT_EQ(rig.mgr->InitBeforeRun(app), 1);
  ErrorLog log;
  WAudio_SetDeviceErrorCallback(rig.mgr.get(), &log, &OnDeviceError);
  // Both sides on the default devices, so the second open shares the device.
  ASSERT_EQ(rig.mgr->StartCapture(-1, &e, &OnCapture), 1);
  ASSERT_EQ(rig.mgr->StartPlay(-1, &e, &OnPlay), 1);
  ASSERT_EQ(rig.dev->opens, 1) << "one device for both sides";

  rig.dev->st = AudioDeviceState::kFailed;
  rig.mgr->OnDeviceError("connection to the sound server lost");
  EXPECT_EQ(log.reasons, (std::vector<std::string>{"connection to the sound server lost"}));
  EXPECT_EQ(log.users, (std::vector<void*>{&log}));
  EXPECT_EQ(rig.dev->st, AudioDeviceState::kFailed) << "nothing is stopped on the device's own thread";

  // Reopening the play side while capture still counts as open: the failed
  // device is closed and started again for both.
  rig.mgr->StopPlay();
  ASSERT_EQ(rig.mgr->StartPlay(-1, &e, &OnPlay), 1);
  EXPECT_EQ(rig.dev->opens, 2);
  EXPECT_EQ(rig.dev->st, AudioDeviceState::kRunning);
  const Pcm block = testing_support::Tone(1000, -20, 10);
  rig.mgr->OnCaptureData(block.data(), 320);
  EXPECT_EQ(e.procSizes.size(), 1u) << "capture runs on the new device";
  // Once it runs again, another open shares it as before.
  rig.mgr->StopPlay();
  ASSERT_EQ(rig.mgr->StartPlay(-1, &e, &OnPlay), 1);
  EXPECT_EQ(rig.dev->opens, 2);

  // Without a receiver a failure is only logged.
  WAudio_SetDeviceErrorCallback(rig.mgr.get(), nullptr, nullptr);
  rig.mgr->OnDeviceError("stream ended");
  EXPECT_EQ(log.reasons.size(), 1u);
  rig.mgr->StopCapture();
  rig.mgr->StopPlay();
}

TEST(AudioManager, ListsVolumesAndDeviceChanges) {
  waudio_test::ModuleEnv env;
  ManualRig rig([](ManualDevice& d) { d.pendingChange = true; });
  WAudioHandle h = rig.mgr.get();
  EXPECT_EQ(WAudio_GetCapDeviceCount(h), 2);
  EXPECT_EQ(WAudio_GetPlayDeviceCount(h), 1);
  EXPECT_EQ(WAudio_GetCapDefaultDevice(h), 1);
  EXPECT_EQ(WAudio_GetPlayDefaultDevice(h), 0);
  wchar_t name[256];
  EXPECT_EQ(WAudio_GetCapDeviceName(h, 1, name, 256), 10);
  EXPECT_EQ(std::wstring(name), L"Mikrofon \u00e4");
  EXPECT_EQ(WAudio_GetCapDeviceName(h, 1, name, 31), -1);
  EXPECT_EQ(WAudio_GetCapDeviceName(h, 2, name, 256), -1);
  EXPECT_EQ(WAudio_GetCapDeviceName(h, 0, nullptr, 256), -1);
  EXPECT_TRUE(WAudio_NotifyAudioDeviceChange(h));
  EXPECT_EQ(WAudio_GetPlayDeviceCount(h), 2);
  EXPECT_EQ(WAudio_GetPlayDeviceName(h, 1, name, 256), 11);
  EXPECT_FALSE(WAudio_NotifyAudioDeviceChange(h));

  const WAVEFORMATEX app = Fmt(16000, 1);
  ASSERT_EQ(WAudio_InitBeforeRun(h, &app), 1);
  int32_t v = -1;
  ASSERT_TRUE(WAudio_GetParam(h, AUDIO_PARAM_MIC_VOLUME, &v, 4));
  EXPECT_EQ(v, (16384 * 100 + 65500) / 65535);  // 0.25 of full scale, as raw 16384
  ASSERT_TRUE(WAudio_GetParam(h, 4110, &v, 4));
  EXPECT_EQ(v, 25);
  EXPECT_FALSE(WAudio_GetParam(h, AUDIO_PARAM_SPEAKER_VOLUME, &v, 4)) << "unreadable volume";
  rig.dev->outVol = 1.0f;
  ASSERT_TRUE(WAudio_GetParam(h, AUDIO_PARAM_SPEAKER_VOLUME, &v, 4));
  EXPECT_EQ(v, 100);
  rig.dev->outVol = 0.0f;
  ASSERT_TRUE(WAudio_GetParam(h, 4111, &v, 4));
  EXPECT_EQ(v, 0);
  EXPECT_FALSE(WAudio_SetParam(h, AUDIO_PARAM_MIC_VOLUME, &v, 4));
  EXPECT_FALSE(WAudio_GetParam(h, 4114, &v, 4));
  // Sizes and ids.
  int32_t one = 1;
  EXPECT_FALSE(WAudio_SetParam(h, AUDIO_PARAM_MIC_MUTE, &one, 2));
  ASSERT_TRUE(WAudio_GetParam(h, AUDIO_PARAM_MIC_MUTE, &v, 4));
  EXPECT_EQ(v, 0);
  EXPECT_FALSE(WAudio_SetParam(h, 4101, &one, 4));
  EXPECT_TRUE(WAudio_SetParam(h, AUDIO_PARAM_LOOPBACK_REF, &one, 4));
  ASSERT_TRUE(WAudio_GetParam(h, AUDIO_PARAM_LOOPBACK_REF, &v, 4));
  EXPECT_EQ(v, 0) << "loopback reference needs capture mode 4822";
  ASSERT_TRUE(WAudio_SetParam(h, AUDIO_PARAM_AEC, &one, 4));
  ASSERT_TRUE(WAudio_GetParam(h, AUDIO_PARAM_AEC, &v, 4));
  EXPECT_EQ(v, 1);
  int64_t wide = -1;
  ASSERT_TRUE(WAudio_GetParam(h, 4128, &wide, 8));
  EXPECT_EQ(wide, 0);
  // Null handles.
  EXPECT_EQ(WAudio_GetCapDeviceCount(nullptr), 0);
  EXPECT_EQ(WAudio_GetCapDefaultDevice(nullptr), -1);
  EXPECT_EQ(WAudio_GetCapDeviceName(nullptr, 0, name, 256), -1);
  EXPECT_FALSE(WAudio_GetParam(nullptr, AUDIO_PARAM_AEC, &v, 4));
  EXPECT_EQ(WAudio_StartCapture(nullptr, 0, nullptr, nullptr), 0);
  WAudio_Destroy(nullptr);
}

int OnDelay(void* user, int code, int value);

struct DelayLog {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<std::pair<int, int>> calls;
};

int OnDelay(void* user, int code, int value) {
  auto* d = static_cast<DelayLog*>(user);
  std::lock_guard<std::mutex> l(d->mu);
  d->calls.emplace_back(code, value);
  d->cv.notify_all();
  return 0;
}

TEST(AudioManager, DelayDetectionNameOfTwoHundredFiftySixBytesIsRefused) {
  waudio_test::ModuleEnv env;
  ManualRig rig;
  const WAVEFORMATEX app = Fmt(16000, 1);
  ASSERT_EQ(rig.mgr->InitBeforeRun(app), 1);
  DelayLog log;
  const std::string longName(256, 'a');
  WAudio_StartDelayDetect(rig.mgr.get(), longName.c_str(), 256, &log, &OnDelay);
  ASSERT_EQ(log.calls.size(), 1u);
  EXPECT_EQ(log.calls[0], std::make_pair(0, -1));
  EXPECT_FALSE(rig.mgr->AecProcessor()->Detecting());
  // A short name is taken; a missing file ends the test signal at the first
  // play unit, which is then silence.
  Engine e;
  e.playValue = 500;
  ASSERT_EQ(rig.mgr->StartPlay(0, &e, &OnPlay), 1);
  const std::string missing = "/nonexistent/korvana-test.wav";
  WAudio_StartDelayDetect(rig.mgr.get(), missing.c_str(), static_cast<int>(missing.size()), &log, &OnDelay);
  EXPECT_TRUE(rig.mgr->AecProcessor()->Detecting());
  Pcm out(160, 7);
  rig.mgr->OnPlayData(out.data(), 320);
  EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](int16_t s) { return s == 0; }));
  rig.mgr->OnPlayData(out.data(), 320);
  EXPECT_EQ(out[0], 500) << "the engine's audio plays again";
  WAudio_StopDelayDetect(rig.mgr.get());
}

// --- The virtual device: its own thread, a fake clock that lets it run as
// fast as the machine goes, and an echo path.

class FastClock : public platform::audio::AudioClock {
 public:
  int64_t NowNs() override { return now_.load(); }
  void WaitUntilNs(int64_t deadline) override {
    int64_t cur = now_.load();
    while (deadline > cur && !now_.compare_exchange_weak(cur, deadline)) {
    }
  }
  void Interrupt() override {}
  void Rearm() override {}

 private:
  std::atomic<int64_t> now_{1000000000};
};

std::unique_ptr<waudio::CLinuxAudioManager> VirtualManager(FastClock* clock, bool echo,
                                                           platform::audio::VirtualAudioDevice** out) {
  return std::make_unique<waudio::CLinuxAudioManager>([clock, echo, out](AudioDataCallback*) {
    platform::audio::VirtualAudioConfig c;
    c.clock = clock;
    c.speaker = platform::audio::VirtualAudioConfig::Speaker::kMemory;
    if (echo) {
      c.echo = true;
      c.echoDelayMs = 150;
      c.echoGainDb = -6;
      c.echoTailMs = 0;
    } else {
      c.mic = platform::audio::VirtualAudioConfig::Mic::kTone;
      c.toneHz = 1000;
      c.toneDbfs = -20;
    }
    auto d = std::make_unique<platform::audio::VirtualAudioDevice>(c);
    *out = d.get();
    return std::unique_ptr<AudioCoreDevice>(std::move(d));
  });
}

TEST(AudioManagerVirtual, UnitsReachTheEngineAndPlayDataIsPulled) {
  testing_support::TempHome home;
  setenv("KORVANA_AUDIO_DUMP", "1", 1);
  waudio_test::ModuleEnv env;
  env.config()->LocalSet("nerova.test.audio.engine.record", nullptr, 0, "TRUE");
  FastClock clock;
  platform::audio::VirtualAudioDevice* dev = nullptr;
  {
    auto mgr = VirtualManager(&clock, false, &dev);
    Engine e;
    e.playValue = 2000;
    const WAVEFORMATEX app = Fmt(16000, 1);
    e.meter = mgr.get();
    ASSERT_EQ(mgr->InitBeforeRun(app), 1);
    ASSERT_EQ(mgr->StartPlay(-1, &e, &OnPlay), 1);
    ASSERT_EQ(mgr->StartCapture(-1, &e, &OnCapture), 1);
    // Both counts are waited for: each device block is played before it is
    // captured, so the two starts can fall between the play and the capture
    // of one block, and the stops before the next block's play, leaving the
    // play count one short of the capture count.
    ASSERT_TRUE(WaitEngine(e, [&] { return e.procSizes.size() >= 100 && e.playSizes.size() >= 100; }));
    mgr->StopCapture();
    mgr->StopPlay();
    std::lock_guard<std::mutex> l(e.mu);
    // Read beside the audio thread, not after it: a loaded machine may keep
    // that thread from running for longer than a level is held.
    EXPECT_GT(e.lastCapLevel, 0);
    EXPECT_TRUE(std::all_of(e.rawSizes.begin(), e.rawSizes.end(), [](uint32_t s) { return s == 320; }));
    EXPECT_TRUE(std::all_of(e.procSizes.begin(), e.procSizes.end(), [](uint32_t s) { return s == 320; }));
    EXPECT_TRUE(std::all_of(e.playSizes.begin(), e.playSizes.end(), [](uint32_t s) { return s == 320; }));
    EXPECT_GE(e.playSizes.size(), 100u);
    // The tone passes the processing (no far end, no cancellation asked for).
    const size_t n = e.processed.size();
    EXPECT_NEAR(testing_support::ToneLevelDbfs(e.processed.data() + n - 3200, 3200, 1000),
                testing_support::ToneLevelDbfs(e.raw.data() + n - 3200, 3200, 1000), 1.0);
    // What was pulled reached the speaker. The device runs a moment before
    // the play side counts as open and after it closes, and plays silence
    // then: only the stretch between is the engine's.
    Pcm spk(dev->SpeakerAvailable());
    ASSERT_EQ(dev->ReadSpeaker(spk.data(), spk.size()), spk.size());
    const auto first = std::find_if(spk.begin(), spk.end(), [](int16_t s) { return s != 0; });
    const auto last = std::find_if(spk.rbegin(), spk.rend(), [](int16_t s) { return s != 0; }).base();
    ASSERT_GE(last - first, 3200);
    EXPECT_TRUE(std::all_of(first, last, [](int16_t s) { return s == 2000; }));
  }
  // The manager's two dumps sit in the documents folder, owner-only.
  for (const char* name : {"capfile.pcm", "playfile.pcm"}) {
    struct stat st{};
    ASSERT_EQ(stat((home.path() + name).c_str(), &st), 0) << name;
    EXPECT_EQ(st.st_mode & 0777, 0600u) << name;
    EXPECT_GT(st.st_size, 0) << name;
  }
  unsetenv("KORVANA_AUDIO_DUMP");
}

constexpr size_t kUnits = 600;          // 6 s
constexpr size_t kTail = 2 * 16000;     // the last 2 s

double RunEchoRoom(bool cancel) {
  waudio_test::ModuleEnv env;
  FastClock clock;
  platform::audio::VirtualAudioDevice* dev = nullptr;
  auto mgr = VirtualManager(&clock, true, &dev);
  Engine e;
  e.far = testing_support::SpeechLike(6000, 16000, 21);
  e.speech = true;
  const WAVEFORMATEX app = Fmt(16000, 1);
  EXPECT_EQ(mgr->InitBeforeRun(app), 1);
  int32_t on = cancel ? 1 : 0;
  EXPECT_TRUE(WAudio_SetParam(mgr.get(), AUDIO_PARAM_AEC, &on, 4));
  EXPECT_EQ(mgr->StartCapture(-1, &e, &OnCapture), 1);
  EXPECT_EQ(mgr->StartPlay(-1, &e, &OnPlay), 1);
  EXPECT_TRUE(WaitEngine(e, [&] { return e.procSizes.size() >= kUnits; }));
  mgr->StopPlay();
  mgr->StopCapture();
  std::lock_guard<std::mutex> l(e.mu);
  const Pcm raw(e.raw.begin(), e.raw.begin() + kUnits * 160);
  const Pcm out(e.processed.begin(), e.processed.begin() + kUnits * 160);
  EXPECT_GT(testing_support::RmsDbfs(raw.data() + raw.size() - kTail, kTail), -40.0) << "the echo is there";
  const double erle = testing_support::Erle(raw, out, raw.size() - kTail, kTail);
  std::printf("ERLE over the last 2 s (cancellation %s): %.1f dB\n", cancel ? "on" : "off", erle);
  return erle;
}

TEST(AudioManagerVirtual, EchoPathIsCancelled) {
  EXPECT_GE(RunEchoRoom(true), 20.0);
  EXPECT_LT(RunEchoRoom(false), 3.0);
}

TEST(AudioManagerVirtual, DelayDetectionFromATestFileKeepsTheCancellation) {
  testing_support::TempHome home;
  waudio_test::ModuleEnv env;
  // The test signal: 2 s of speech-like audio in a WAV file.
  testing_support::Wav wav;
  wav.samples = testing_support::SpeechLike(2000, 16000, 5);
  const std::string file = home.path() + "echotest.wav";
  ASSERT_TRUE(testing_support::WriteWav(file, wav));

  FastClock clock;
  platform::audio::VirtualAudioDevice* dev = nullptr;
  auto mgr = VirtualManager(&clock, true, &dev);
  Engine e;
  e.far = testing_support::SpeechLike(6000, 16000, 21);
  const WAVEFORMATEX app = Fmt(16000, 1);
  ASSERT_EQ(mgr->InitBeforeRun(app), 1);
  int32_t on = 1;
  ASSERT_TRUE(WAudio_SetParam(mgr.get(), AUDIO_PARAM_AEC, &on, 4));
  DelayLog log;
  WAudio_StartDelayDetect(mgr.get(), file.c_str(), static_cast<int>(file.size()), &log, &OnDelay);
  ASSERT_EQ(mgr->StartCapture(-1, &e, &OnCapture), 1);
  ASSERT_EQ(mgr->StartPlay(-1, &e, &OnPlay), 1);
  {
    std::unique_lock<std::mutex> l(log.mu);
    ASSERT_TRUE(log.cv.wait_for(l, std::chrono::seconds(60), [&] { return log.calls.size() >= 2; }));
    // The delay found and the end of the test file, in either order (the
    // delay is computed on the detector's own thread).
    ASSERT_EQ(log.calls.size(), 2u);
    const auto found = log.calls[0].first == 1 ? log.calls[0] : log.calls[1];
    const auto ended = log.calls[0].first == 1 ? log.calls[1] : log.calls[0];
    EXPECT_EQ(found.first, 1);
    // Echo 150 ms after the block it was played in (10 ms), less the 70 ms
    // by which the far-end queue holds the played audio back.
    EXPECT_NEAR(found.second, 150 + 10 - 70, 10);
    EXPECT_EQ(ended, std::make_pair(2, 0));
    EXPECT_EQ(mgr->AecProcessor()->DelayInUse(), found.second);
    EXPECT_FALSE(mgr->AecProcessor()->DelayAgnostic());
  }
  // Now the far end speaks, with the measured delay in use.
  e.speech = true;
  ASSERT_TRUE(WaitEngine(e, [&] { return e.farPos > 0 && e.processed.size() >= e.speechBase + kUnits * 160; }));
  mgr->StopPlay();
  mgr->StopCapture();
  std::lock_guard<std::mutex> l(e.mu);
  const Pcm raw(e.raw.begin() + e.speechBase, e.raw.begin() + e.speechBase + kUnits * 160);
  const Pcm out(e.processed.begin() + e.speechBase, e.processed.begin() + e.speechBase + kUnits * 160);
  ASSERT_GT(testing_support::RmsDbfs(raw.data() + raw.size() - kTail, kTail), -40.0) << "the echo is there";
  const double erle = testing_support::Erle(raw, out, raw.size() - kTail, kTail);
  std::printf("ERLE with the detected delay: %.1f dB\n", erle);
  EXPECT_GE(erle, 20.0);
}

// --- PulseAudio: the lists are the server's sources and sinks.

TEST(AudioManagerPulse, ListsAreTheServersDevices) {
  ASSERT_TRUE(testing_support::PulseServer::Installed()) << "the pulseaudio package is missing";
  testing_support::PulseServer server;
  ASSERT_TRUE(server.Start()) << server.error();
  waudio_test::ModuleEnv env;
  const std::string address = server.server();
  waudio::CLinuxAudioManager mgr([address](AudioDataCallback*) {
    return std::unique_ptr<AudioCoreDevice>(new platform::audio::PulseAudioDevice(address));
  });
  const int caps = mgr.GetCapDeviceCount();
  const int plays = mgr.GetPlayDeviceCount();
  ASSERT_GE(caps, 1);
  ASSERT_GE(plays, 1);
  const int defCap = mgr.GetCapDefaultDevice();
  const int defPlay = mgr.GetPlayDefaultDevice();
  ASSERT_GE(defCap, 0);
  ASSERT_GE(defPlay, 0);
  EXPECT_EQ(mgr.Device()->captureDevices()[static_cast<size_t>(defCap)].name,
            testing_support::PulseServer::kMicName);
  EXPECT_EQ(mgr.Device()->playDevices()[static_cast<size_t>(defPlay)].name,
            testing_support::PulseServer::kSpeakerName);
  wchar_t name[256];
  EXPECT_GT(mgr.GetPlayDeviceName(defPlay, name, 256), 0);
  ASSERT_GE(server.LoadNullSink("korvana_second"), 0);
  EXPECT_TRUE(mgr.NotifyAudioDeviceChange());
  EXPECT_EQ(mgr.GetPlayDeviceCount(), plays + 1);
}

}  // namespace

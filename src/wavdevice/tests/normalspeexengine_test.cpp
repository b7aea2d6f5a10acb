// The audio engine over a scripted audio manager: device lists, starts,
// parameters, volumes, device changes, plugins and the callbacks to the one
// registered user.
#include "wavdevice/normalspeexengine.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "fakeaudiomanager.h"

namespace {

using av_device::CNormalSpeexEngine;
using engine_testing::FakeManager;
using engine_testing::FakeApi;

constexpr HRESULT kFail = static_cast<HRESULT>(0x80004005);
constexpr GUID kOtherId = {0x12345678, 0x1111, 0x2222, {1, 2, 3, 4, 5, 6, 7, 8}};

struct Callback : av_device::IAudioEngineCallback {
  int raw = 0, processed = 0, plays = 0, delays = 0;
  uint32_t lastLength = 0;
  int32_t lastState = -9, lastDelay = -9;
  std::vector<std::pair<int32_t, int32_t>> changes;
  int32_t playAnswer = 320;
  int32_t HandlePlayCallback(int16_t*, uint32_t length) override {
    ++plays;
    lastLength = length;
    return playAnswer;
  }
  int32_t HandleCaptureCallback(const uint8_t*, uint32_t length) override {
    ++raw;
    lastLength = length;
    return static_cast<int32_t>(length);
  }
  int32_t HandleCaptureProcessedCallback(const uint8_t*, uint32_t length) override {
    ++processed;
    lastLength = length;
    return static_cast<int32_t>(length);
  }
  int32_t HandleDelayDetectCallback(int32_t state, int32_t delay) override {
    ++delays;
    lastState = state;
    lastDelay = delay;
    return 0;
  }
  int32_t HandleDeviceChangeCallback(int32_t type, int32_t index) override {
    changes.emplace_back(type, index);
    return 0;
  }
};

WAVEFORMATEX Format16k() { return PcmWaveFormat(16000, 1); }

// An engine over the fake manager, held through its own unknown.
class EngineTest : public ::testing::Test {
 protected:
  void SetUp() override {
    engine_testing::g_fake = &fake_;
    engine_ = new CNormalSpeexEngine(nullptr, nullptr, FakeApi());
    engine_->NonDelegatingAddRef();
  }
  void TearDown() override {
    engine_->NonDelegatingRelease();
    EXPECT_EQ(0, fake_.live) << "the engine destroys every manager it made";
    engine_testing::g_fake = nullptr;
  }
  void Init(Callback* cb) {
    const WAVEFORMATEX f = Format16k();
    ASSERT_EQ(S_OK, engine_->Initialize(cb, &f));
  }

  FakeManager fake_;
  CNormalSpeexEngine* engine_ = nullptr;
  uint8_t block_[320] = {};
};

TEST_F(EngineTest, DeviceListsComeFromTheManagerOnFirstQuestion) {
  EXPECT_EQ(1, fake_.created);  // made at construction
  EXPECT_EQ(2u, engine_->GetCapDevCount());
  EXPECT_EQ(1u, engine_->GetPlayDevCount());
  wchar_t name[256];
  EXPECT_EQ(S_OK, engine_->GetCapDevInfo(0, name, 256));
  EXPECT_STREQ(L"Mic A", name);
  // 255 is the manager's default device.
  EXPECT_EQ(S_OK, engine_->GetCapDevInfo(255, name, 256));
  EXPECT_STREQ(L"Mic B", name);
  EXPECT_EQ(S_OK, engine_->GetPlayDevInfo(0, name));
  EXPECT_STREQ(L"Speaker A", name);

  struct {
    int32_t index;
    uint32_t size;
    HRESULT expected;
  } cases[] = {
      {0, 6, S_OK},                                  // "Mic A" and its terminator just fit
      {0, 5, static_cast<HRESULT>(0x8007000E)},      // no room for the terminator: nothing copied
      {2, 256, static_cast<HRESULT>(0x80070057)},    // no such device
      {-1, 256, static_cast<HRESULT>(0x80070057)},
      {0, 0, static_cast<HRESULT>(0x80070057)},
  };
  for (const auto& c : cases) {
    wchar_t buf[8] = {L'x', L'x', L'x', L'x', L'x', L'x', L'x', 0};
    EXPECT_EQ(c.expected, engine_->GetCapDevInfo(c.index, buf, c.size)) << c.index << " " << c.size;
    if (c.expected != S_OK) {
      EXPECT_EQ(L'x', buf[0]);
    }
  }
  EXPECT_EQ(kFail, engine_->GetPlayDevInfo(1, name));
  EXPECT_EQ(static_cast<HRESULT>(0x80004003), engine_->GetPlayDevInfo(0, nullptr));
}

TEST_F(EngineTest, CallbacksReachOnlyTheRegisteredUserAndASecondInitializeReplacesTheFirst) {
  Callback first, second;
  Init(&first);
  EXPECT_EQ(1, fake_.initCalls);
  EXPECT_EQ(16000u, fake_.initFormat.nSamplesPerSec);
  ASSERT_EQ(S_OK, engine_->StartCapture(0));
  ASSERT_EQ(S_OK, engine_->StartPlay(0));
  fake_.FireCapture(1, block_, 320);
  fake_.FireCapture(0, block_, 320);
  uint8_t out[640];
  EXPECT_TRUE(fake_.FirePlay(out, 640));
  EXPECT_EQ(1, first.raw);
  EXPECT_EQ(1, first.processed);
  EXPECT_EQ(1, first.plays);
  EXPECT_EQ(640u, first.lastLength);

  // The second user takes over: the first user's manager is gone with its
  // directions, and nothing reaches the first user again.
  Init(&second);
  EXPECT_EQ(1, fake_.destroyed);
  EXPECT_EQ(2, fake_.created);
  EXPECT_FALSE(fake_.capturing);
  ASSERT_EQ(S_OK, engine_->StartCapture(0));
  ASSERT_EQ(S_OK, engine_->StartPlay(0));
  fake_.FireCapture(1, block_, 160);
  fake_.FireCapture(0, block_, 320);
  EXPECT_TRUE(fake_.FirePlay(out, 320));
  EXPECT_EQ(1, second.raw);
  EXPECT_EQ(1, second.processed);
  EXPECT_EQ(1, second.plays);
  EXPECT_EQ(1, first.raw);
  EXPECT_EQ(1, first.processed);
  EXPECT_EQ(1, first.plays);

  // Delay detection answers go to the user too.
  ASSERT_EQ(S_OK, engine_->StartDelayDetect("/tmp/test.wav", 13));
  EXPECT_EQ("/tmp/test.wav", fake_.delayFile);
  ASSERT_NE(nullptr, fake_.delayFn);
  fake_.delayFn(fake_.delayUser, 1, 150);
  EXPECT_EQ(1, second.delays);
  EXPECT_EQ(1, second.lastState);
  EXPECT_EQ(150, second.lastDelay);
  EXPECT_EQ(0, first.delays);

  // After UnInitialize nobody is called.
  EXPECT_EQ(S_OK, engine_->UnInitialize());
  fake_.FireCapture(0, block_, 320);
  EXPECT_EQ(1, second.processed);
}

TEST_F(EngineTest, CaptureStartsOpenTheChosenDeviceOnce) {
  Callback cb;
  Init(&cb);
  ASSERT_EQ(S_OK, engine_->StartCapture(255));
  ASSERT_EQ(std::vector<int32_t>{1}, fake_.captureStarts);  // the default device
  EXPECT_EQ(S_OK, engine_->StartCapture(1));
  EXPECT_EQ(1u, fake_.captureStarts.size());  // already open
  // Another device: the first is closed, then the second opened.
  EXPECT_EQ(S_OK, engine_->StartCapture(0));
  EXPECT_EQ(1, fake_.captureStops);
  EXPECT_EQ((std::vector<int32_t>{1, 0}), fake_.captureStarts);
  EXPECT_EQ(kFail, engine_->StartCapture(2));
  EXPECT_EQ(kFail, engine_->StartPlay(3));
  // A manager that cannot open the device: a failure, and capture stays off.
  fake_.refuseStart = true;
  EXPECT_EQ(kFail, engine_->StartCapture(1));
  fake_.FireCapture(0, block_, 320);
  EXPECT_EQ(0, cb.processed);
  EXPECT_EQ(S_OK, engine_->StopCapture());
}

TEST_F(EngineTest, ParametersReachTheManagerAndOthersAreRefused) {
  Callback cb;
  Init(&cb);
  const uint32_t on = 1;
  EXPECT_EQ(S_OK, engine_->SetParam(4097, &on, 4));
  ASSERT_NE(nullptr, fake_.LastSet(4097));
  EXPECT_EQ(1u, fake_.LastSet(4097)->value);
  EXPECT_EQ(kFail, engine_->SetParam(4102, &on, 4));
  EXPECT_EQ(0, fake_.SetsOf(4102));
  EXPECT_FALSE(engine_->IsParamSupported(4102));
  for (uint32_t id : {4097u, 4098u, 4099u, 4100u, 4103u, 4120u, 4129u}) EXPECT_TRUE(engine_->IsParamSupported(id)) << id;
  // The manager knows 4103 but does not set it: refused, yet kept.
  EXPECT_EQ(kFail, engine_->SetParam(4103, &on, 4));
  EXPECT_EQ(static_cast<HRESULT>(0x80004003), engine_->SetParam(4097, nullptr, 4));
  uint64_t statistic = 0;
  EXPECT_EQ(S_OK, engine_->GetParam(4128, &statistic, 8));
  EXPECT_EQ(fake_.statistic, statistic);
  uint32_t v = 0;
  EXPECT_EQ(S_OK, engine_->GetParam(4097, &v, 4));
  EXPECT_EQ(7u, v);
  EXPECT_EQ(kFail, engine_->GetParam(4106, &v, 4));  // volumes have their own operations
}

// The conference hands the capture-volume auto-adjust flag (4103) as one
// byte. The engine keeps that byte, not the three bytes after it, and
// applies the kept value again when the devices change.
TEST_F(EngineTest, OneByteParameterIsReadAsOneByte) {
  Callback cb;
  Init(&cb);
  ASSERT_EQ(S_OK, engine_->StartCapture(0));
  const uint8_t given[4] = {1, 0xAA, 0xBB, 0xCC};
  engine_->SetParam(4103, given, 1);
  ASSERT_NE(nullptr, fake_.LastSet(4103));
  EXPECT_EQ(1u, fake_.LastSet(4103)->size);
  // A lone heap byte: reading past it is caught by the address sanitizer.
  std::unique_ptr<uint8_t> lone(new uint8_t(1));
  engine_->SetParam(4099, lone.get(), 1);
  const uint16_t two = 0x0101;
  engine_->SetParam(4100, &two, 2);

  // A new play device makes the lists change; capture is reopened with the
  // stored values applied again, each as 4 bytes.
  fake_.playNames.push_back(L"Speaker B");
  fake_.sets.clear();
  ASSERT_EQ(S_OK, engine_->UpdateAudioDevice());
  const engine_testing::ParamCall* reapplied = fake_.LastSet(4103);
  ASSERT_NE(nullptr, reapplied);
  EXPECT_EQ(4u, reapplied->size);
  EXPECT_EQ(1u, reapplied->value);
  ASSERT_NE(nullptr, fake_.LastSet(4099));
  EXPECT_EQ(1u, fake_.LastSet(4099)->value);
  ASSERT_NE(nullptr, fake_.LastSet(4100));
  EXPECT_EQ(0x0101u, fake_.LastSet(4100)->value);
  // The order the manager sees them in.
  std::vector<uint32_t> order;
  for (const auto& c : fake_.sets) order.push_back(c.id);
  EXPECT_EQ((std::vector<uint32_t>{4097, 4098, 4099, 4100, 4129, 4103, 4120, 4108, 4109}), order);
  EXPECT_EQ(1u, fake_.LastSet(4129)->value);  // processing on unless set otherwise
}

TEST_F(EngineTest, VolumesAndMutesAreCarried) {
  Callback cb;
  Init(&cb);
  int32_t volume = -1, max = -1, min = -1;
  EXPECT_EQ(S_OK, engine_->GetCapVolume(&volume, &max, &min));
  EXPECT_EQ(40, volume);
  EXPECT_EQ(100, max);
  EXPECT_EQ(0, min);
  EXPECT_EQ(S_OK, engine_->GetPlayVolume(&volume, nullptr, nullptr));
  EXPECT_EQ(60, volume);
  EXPECT_EQ(S_OK, engine_->GetSysCapVolume(&volume, nullptr, nullptr));
  EXPECT_EQ(41, volume);
  EXPECT_EQ(S_OK, engine_->GetSysPlayVolume(&volume, nullptr, nullptr));
  EXPECT_EQ(61, volume);
  // The fake manager does not set volumes: both setters report it.
  EXPECT_EQ(kFail, engine_->SetCapVolume(50));
  EXPECT_EQ(50u, fake_.LastSet(4106)->value);
  EXPECT_EQ(kFail, engine_->SetPlayVolume(70));
  EXPECT_EQ(70u, fake_.LastSet(4107)->value);

  bool mute = false;
  EXPECT_EQ(S_OK, engine_->SetCapMute(true));
  EXPECT_EQ(S_OK, engine_->GetCapMute(&mute));
  EXPECT_TRUE(mute);
  EXPECT_EQ(S_OK, engine_->SetPlayMute(true));
  EXPECT_EQ(S_OK, engine_->GetSysPlayMute(&mute));
  EXPECT_TRUE(mute);
  EXPECT_EQ(S_OK, engine_->SetPlayMute(false));
  EXPECT_EQ(S_OK, engine_->GetPlayMute(&mute));
  EXPECT_FALSE(mute);
  EXPECT_EQ(static_cast<HRESULT>(0x80004003), engine_->GetCapMute(nullptr));

  // A manager that refuses the reads: failures, outputs untouched.
  fake_.refuseSet = true;
  volume = -1;
  EXPECT_EQ(kFail, engine_->GetCapVolume(&volume, &max, &min));
  EXPECT_EQ(-1, volume);
  EXPECT_EQ(33, engine_->GetCapEnergy());
  EXPECT_EQ(44, engine_->GetPlayEnergy());
}

TEST_F(EngineTest, DeviceChangesMoveOrEndTheDirectionsInUse) {
  Callback cb;
  Init(&cb);
  ASSERT_EQ(S_OK, engine_->StartCapture(1));  // "Mic B"
  ASSERT_EQ(S_OK, engine_->StartPlay(0));
  // Nothing changed: no direction is touched. The manager was asked to
  // read its lists again.
  const int notifies = fake_.notifies;
  EXPECT_EQ(kFail, engine_->UpdateAudioDevice());
  EXPECT_EQ(notifies + 1, fake_.notifies);
  EXPECT_EQ(0, fake_.captureStops);
  EXPECT_EQ(0, fake_.playStops);
  EXPECT_TRUE(cb.changes.empty());

  // "Mic B" moves to index 0 and the speaker stays: capture follows it.
  fake_.capNames = {L"Mic B", L"Mic C"};
  EXPECT_EQ(S_OK, engine_->UpdateAudioDevice());
  EXPECT_EQ((std::vector<std::pair<int32_t, int32_t>>{{1, 0}}), cb.changes);
  EXPECT_EQ((std::vector<int32_t>{1, 0}), fake_.captureStarts);
  EXPECT_EQ((std::vector<int32_t>{0, 0}), fake_.playStarts);
  fake_.FireCapture(0, block_, 320);
  EXPECT_EQ(1, cb.processed);

  // Both devices go: the user hears of each loss and nothing is reopened.
  fake_.capNames = {L"Mic C"};
  fake_.playNames = {L"Speaker Z"};
  cb.changes.clear();
  EXPECT_EQ(S_OK, engine_->UpdateAudioDevice());
  EXPECT_EQ((std::vector<std::pair<int32_t, int32_t>>{{0, -1}, {2, -1}}), cb.changes);
  EXPECT_FALSE(fake_.capturing);
  EXPECT_FALSE(fake_.playing);
  EXPECT_EQ(2u, fake_.captureStarts.size());
}

// The platform device stops on its own (its sound server died): the user
// hears of it at once, from the audio thread, and the next device update
// stops both directions and opens them again although the lists read the
// same; what does not open again is reported lost.
TEST_F(EngineTest, FailedDeviceIsReopenedOrReportedLostAtTheNextUpdate) {
  Callback cb;
  Init(&cb);
  ASSERT_EQ(S_OK, engine_->StartCapture(1));
  ASSERT_EQ(S_OK, engine_->StartPlay(0));
  ASSERT_TRUE(fake_.FireDeviceError("connection to the sound server lost")) << "no receiver registered";
  EXPECT_EQ((std::vector<std::pair<int32_t, int32_t>>{{av_device::kAudioDeviceFailed, -1}}), cb.changes);
  EXPECT_EQ(0, fake_.captureStops) << "nothing is stopped on the audio thread";

  // The server is back: both directions are opened again on their devices.
  cb.changes.clear();
  EXPECT_EQ(S_OK, engine_->UpdateAudioDevice());
  EXPECT_EQ(1, fake_.captureStops);
  EXPECT_EQ(1, fake_.playStops);
  EXPECT_EQ((std::vector<int32_t>{1, 1}), fake_.captureStarts);
  EXPECT_EQ((std::vector<int32_t>{0, 0}), fake_.playStarts);
  EXPECT_TRUE(cb.changes.empty());
  fake_.FireCapture(0, block_, 320);
  EXPECT_EQ(1, cb.processed);
  // The failure was handled: the next update finds nothing to do.
  EXPECT_EQ(kFail, engine_->UpdateAudioDevice());
  EXPECT_EQ(1, fake_.captureStops);

  // It fails again and this time nothing opens: both are lost to the user.
  ASSERT_TRUE(fake_.FireDeviceError("connection to the sound server lost"));
  fake_.refuseStart = true;
  cb.changes.clear();
  EXPECT_EQ(S_OK, engine_->UpdateAudioDevice());
  EXPECT_EQ((std::vector<std::pair<int32_t, int32_t>>{{0, -1}, {2, -1}}), cb.changes);
  EXPECT_FALSE(fake_.capturing);
  EXPECT_FALSE(fake_.playing);
  // A later start opens again once the device can.
  fake_.refuseStart = false;
  EXPECT_EQ(S_OK, engine_->StartCapture(1));
  EXPECT_EQ(S_OK, engine_->StartPlay(0));
  EXPECT_TRUE(fake_.capturing);
  EXPECT_TRUE(fake_.playing);
}

// A failure while nothing runs, or of a manager that is gone, changes nothing.
TEST_F(EngineTest, FailureWithNothingRunningIsNoChange) {
  Callback cb;
  Init(&cb);
  ASSERT_EQ(2u, engine_->GetCapDevCount());  // the lists are read
  ASSERT_TRUE(fake_.FireDeviceError("stream ended"));
  EXPECT_EQ(kFail, engine_->UpdateAudioDevice());
  EXPECT_TRUE(fake_.captureStarts.empty());
  ASSERT_EQ(S_OK, engine_->UnInitialize());
  EXPECT_FALSE(fake_.FireDeviceError("late")) << "the receiver goes with its manager";
}

struct Plugin : av_device::IAudioPlugin {
  int starts = 0, stops = 0;
  HRESULT paramAnswer = S_OK;
  av_device::AudioPluginFormat asked{};
  av_device::AudioPluginDataFn fn = nullptr;
  void* ctx = nullptr;
  HRESULT StartStop(uint32_t channel, bool on) override {
    EXPECT_EQ(1u, channel);
    ++(on ? starts : stops);
    return S_OK;
  }
  HRESULT SetDataCallback(uint32_t channel, av_device::AudioPluginDataFn f, void* c) override {
    EXPECT_EQ(1u, channel);
    fn = f;
    ctx = c;
    return S_OK;
  }
  HRESULT SetParam(uint32_t channel, const void* descriptor, uint32_t size) override {
    EXPECT_EQ(1u, channel);
    EXPECT_EQ(20u, size);
    std::memcpy(&asked, descriptor, sizeof asked);
    return paramAnswer;
  }
  void Deliver(const av_device::AudioPluginFormat* format, uint32_t formatLength, const uint8_t* data,
               uint32_t length) {
    av_device::AudioPluginData record;
    record.format = format;
    record.formatLength = formatLength;
    record.data = data;
    record.length = length;
    if (fn) fn(&record, ctx);
  }
};

TEST_F(EngineTest, PluginsAreCaptureDevicesAfterThePlatformOnes) {
  Callback cb;
  Init(&cb);
  Plugin plugin;
  EXPECT_EQ(S_OK, engine_->AddAudioPlugin(&plugin, L"Line in"));
  EXPECT_EQ(S_OK, engine_->AddAudioPlugin(&plugin, L"Line in"));  // listed once
  ASSERT_EQ(3u, engine_->GetCapDevCount());
  wchar_t name[64];
  ASSERT_EQ(S_OK, engine_->GetCapDevInfo(2, name, 64));
  EXPECT_STREQ(L"Line in", name);
  // A platform device that comes keeps the plugin after the platform devices.
  fake_.capNames.push_back(L"Mic C");
  EXPECT_EQ(S_OK, engine_->UpdateAudioDevice());
  ASSERT_EQ(4u, engine_->GetCapDevCount());
  ASSERT_EQ(S_OK, engine_->GetCapDevInfo(3, name, 64));
  EXPECT_STREQ(L"Line in", name);

  ASSERT_EQ(S_OK, engine_->StartCapture(3));
  EXPECT_TRUE(fake_.captureStarts.empty());
  EXPECT_EQ(1, plugin.starts);
  EXPECT_EQ(20u, plugin.asked.size);
  EXPECT_EQ(16000u, plugin.asked.sampleRate);
  EXPECT_EQ(1u, plugin.asked.channels);
  EXPECT_EQ(16u, plugin.asked.bitsPerSample);
  // Audio in the asked format, or without a format, is processed capture
  // audio; any other format is dropped.
  plugin.Deliver(&plugin.asked, 20, block_, 320);
  plugin.Deliver(nullptr, 0, block_, 320);
  av_device::AudioPluginFormat other = plugin.asked;
  other.sampleRate = 48000;
  plugin.Deliver(&other, 20, block_, 320);
  plugin.Deliver(&plugin.asked, 16, block_, 320);
  EXPECT_EQ(2, cb.processed);
  EXPECT_EQ(0, cb.raw);
  // While a plugin captures, parameters and the capture volume are not the manager's.
  const uint32_t on = 1;
  fake_.sets.clear();
  EXPECT_EQ(S_OK, engine_->SetParam(4097, &on, 4));
  EXPECT_TRUE(fake_.sets.empty());
  EXPECT_EQ(static_cast<HRESULT>(0x80004001), engine_->SetCapVolume(10));
  EXPECT_FALSE(engine_->IsParamSupported(4097));

  // Removing the plugin in use stops it and gives the parameters back to the manager.
  EXPECT_EQ(S_OK, engine_->RemoveAudioPlugin(&plugin));
  EXPECT_EQ(1, plugin.stops);
  EXPECT_EQ(nullptr, plugin.fn);
  EXPECT_EQ(3u, engine_->GetCapDevCount());
  EXPECT_TRUE(engine_->IsParamSupported(4097));

  // A registration outlives the engine's users: after UnInitialize the
  // plugin is still listed after the platform devices.
  Plugin kept;
  ASSERT_EQ(S_OK, engine_->AddAudioPlugin(&kept, L"Kept"));
  EXPECT_EQ(S_OK, engine_->UnInitialize());
  ASSERT_EQ(4u, engine_->GetCapDevCount());
  ASSERT_EQ(S_OK, engine_->GetCapDevInfo(3, name, 64));
  EXPECT_STREQ(L"Kept", name);
  EXPECT_EQ(S_OK, engine_->RemoveAudioPlugin(&kept));
  Init(&cb);

  // A plugin that refuses the format: its failure, and no capture.
  Plugin refusing;
  refusing.paramAnswer = static_cast<HRESULT>(0x80070057);
  ASSERT_EQ(S_OK, engine_->AddAudioPlugin(&refusing, L"Refusing"));
  EXPECT_EQ(static_cast<HRESULT>(0x80070057), engine_->StartCapture(3));
  EXPECT_EQ(0, refusing.starts);
  EXPECT_EQ(S_OK, engine_->RemoveAudioPlugin(&refusing));
}

TEST_F(EngineTest, RemovingAnEarlierPluginKeepsTheCaptureOnItsDevice) {
  Callback cb;
  Init(&cb);
  Plugin a, b;
  ASSERT_EQ(S_OK, engine_->AddAudioPlugin(&a, L"A"));
  ASSERT_EQ(S_OK, engine_->AddAudioPlugin(&b, L"B"));
  ASSERT_EQ(4u, engine_->GetCapDevCount());
  ASSERT_EQ(S_OK, engine_->StartCapture(3));  // B
  EXPECT_EQ(S_OK, engine_->RemoveAudioPlugin(&a));
  EXPECT_EQ(0, b.stops);
  // B is now at index 2, and a start there is the running capture.
  EXPECT_EQ(S_OK, engine_->StartCapture(2));
  EXPECT_EQ(1, b.starts);
  EXPECT_EQ(0, b.stops);
  EXPECT_EQ(S_OK, engine_->StopCapture());
  EXPECT_EQ(1, b.stops);
}

// A listed plugin is no device change, a capture on a plugin follows it when
// platform devices come, and removing a plugin that is no longer the capture
// source leaves the platform capture running.
TEST_F(EngineTest, PluginCaptureThroughDeviceChanges) {
  Callback cb;
  Init(&cb);
  Plugin plugin;
  ASSERT_EQ(S_OK, engine_->AddAudioPlugin(&plugin, L"Line in"));
  ASSERT_EQ(3u, engine_->GetCapDevCount());
  ASSERT_EQ(S_OK, engine_->StartCapture(2));
  EXPECT_EQ(static_cast<HRESULT>(0x80004005), engine_->UpdateAudioDevice());
  EXPECT_EQ(0, plugin.stops);

  fake_.capNames.push_back(L"Mic C");
  ASSERT_EQ(S_OK, engine_->UpdateAudioDevice());
  // Still capturing from the plugin, now at index 3.
  EXPECT_EQ((std::vector<std::pair<int32_t, int32_t>>{{1, 3}}), cb.changes);
  EXPECT_EQ(2, plugin.starts);
  EXPECT_EQ(1, plugin.stops);
  EXPECT_TRUE(fake_.captureStarts.empty());
  plugin.Deliver(nullptr, 0, block_, 320);
  EXPECT_EQ(1, cb.processed);

  // Capture moves to a platform device; removing the plugin then stops nothing.
  ASSERT_EQ(S_OK, engine_->StartCapture(0));
  EXPECT_EQ(2, plugin.stops);
  EXPECT_EQ(S_OK, engine_->RemoveAudioPlugin(&plugin));
  EXPECT_EQ(0, fake_.captureStops);
  EXPECT_TRUE(fake_.capturing);
  fake_.FireCapture(0, block_, 320);
  EXPECT_EQ(2, cb.processed);
}

TEST(EngineWithoutManagerTest, RunsWithoutDevices) {
  FakeManager fake;
  fake.createFails = true;
  engine_testing::g_fake = &fake;
  for (const av_device::AudioManagerApi* api : {static_cast<const av_device::AudioManagerApi*>(nullptr), FakeApi()}) {
    auto* engine = new CNormalSpeexEngine(nullptr, nullptr, api);
    engine->NonDelegatingAddRef();
    Callback cb;
    const WAVEFORMATEX f = Format16k();
    EXPECT_EQ(S_OK, engine->Initialize(&cb, &f));
    EXPECT_EQ(0u, engine->GetCapDevCount());
    EXPECT_EQ(kFail, engine->StartCapture(0));
    EXPECT_EQ(kFail, engine->StartPlay(255));
    const uint32_t on = 1;
    EXPECT_EQ(kFail, engine->SetParam(4097, &on, 4));
    EXPECT_EQ(kFail, engine->SetCapMute(true));
    EXPECT_EQ(S_OK, engine->SetPlayVolume(10));
    EXPECT_EQ(kFail, engine->SetCapVolume(10));
    EXPECT_EQ(0, engine->GetCapEnergy());
    EXPECT_EQ(kFail, engine->StartDelayDetect("x", 1));
    WAVEFORMATEX out;
    EXPECT_EQ(kFail, engine->GetAudioFormat(&out));
    EXPECT_EQ(S_OK, engine->UnInitialize());
    engine->NonDelegatingRelease();
  }
  engine_testing::g_fake = nullptr;
}

TEST(EngineInterfaceTest, AnswersItsOwnIdOnly) {
  auto* engine = new CNormalSpeexEngine(nullptr, nullptr, nullptr);
  engine->NonDelegatingAddRef();
  void* p = nullptr;
  ASSERT_EQ(S_OK, engine->NonDelegatingQueryInterface(av_device::IID_IAudioEngine, &p));
  EXPECT_EQ(static_cast<av_device::IAudioEngine*>(engine), p);
  static_cast<av_device::IAudioEngine*>(p)->Release();
  EXPECT_EQ(static_cast<HRESULT>(0x80004002), engine->NonDelegatingQueryInterface(kOtherId, &p));
  EXPECT_EQ(static_cast<HRESULT>(0x80004003), engine->NonDelegatingQueryInterface(av_device::IID_IAudioEngine, nullptr));
  engine->NonDelegatingRelease();
}

}  // namespace

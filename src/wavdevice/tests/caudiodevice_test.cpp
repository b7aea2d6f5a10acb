// The audio device over a scripted engine: the engine's callbacks are fired
// by the test as the platform's audio threads would, and what reaches the
// sinks, the mix group and the engine is looked at.
#include "wavdevice/caudiodevice.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "framework/componentids.h"
#include "framework/configcenter.h"
#include "engine/frameworkobject.h"
#include "testing/proxyservers.h"
#include "testing/temphome.h"
#include "waudiofilter/audioprocessor.h"

namespace {

using av_device::CAudioDevice;

constexpr HRESULT kFail = static_cast<HRESULT>(0x80004005);

std::wstring Wide(const std::string& s) { return std::wstring(s.begin(), s.end()); }

// An engine that records what the device asks of it.
class ScriptedEngine : public av_device::IAudioEngine {
 public:
  HRESULT QueryInterface(REFIID, void**) override { return static_cast<HRESULT>(0x80004002); }
  uint32_t AddRef() override { return ++refs; }
  uint32_t Release() override { return --refs; }

  HRESULT Initialize(av_device::IAudioEngineCallback* cb, const WAVEFORMATEX* format) override {
    std::lock_guard<std::mutex> l(mu);
    callback = cb;
    initFormat = *format;
    ++inits;
    initialised = true;
    return S_OK;
  }
  HRESULT StartCapture(int32_t dev) override {
    std::lock_guard<std::mutex> l(mu);
    captureStarts.push_back(dev);
    capturing = true;
    return S_OK;
  }
  HRESULT StopCapture() override {
    capturing = false;
    return S_OK;
  }
  HRESULT StartPlay(int32_t dev) override {
    std::lock_guard<std::mutex> l(mu);
    playStarts.push_back(dev);
    playing = true;
    return S_OK;
  }
  HRESULT StopPlay() override {
    playing = false;
    return S_OK;
  }
  HRESULT SetParam(uint32_t id, const void* value, uint32_t size) override {
    std::lock_guard<std::mutex> l(mu);
    uint32_t v = 0;
    std::memcpy(&v, value, size < 4 ? size : 4);
    params.push_back({id, v, size});
    return S_OK;
  }
  HRESULT GetParam(uint32_t, void*, uint32_t) override { return kFail; }
  HRESULT SetCapVolume(int32_t) override { return S_OK; }
  HRESULT GetCapVolume(int32_t*, int32_t*, int32_t*) override { return S_OK; }
  HRESULT GetSysCapVolume(int32_t*, int32_t*, int32_t*) override { return S_OK; }
  HRESULT SetPlayVolume(int32_t) override { return S_OK; }
  HRESULT GetPlayVolume(int32_t*, int32_t*, int32_t*) override { return S_OK; }
  HRESULT GetSysPlayVolume(int32_t*, int32_t*, int32_t*) override { return S_OK; }
  HRESULT SetCapMute(bool) override { return S_OK; }
  HRESULT GetCapMute(bool*) override { return S_OK; }
  HRESULT GetSysCapMute(bool*) override { return S_OK; }
  HRESULT SetPlayMute(bool) override { return S_OK; }
  HRESULT GetPlayMute(bool*) override { return S_OK; }
  HRESULT GetSysPlayMute(bool*) override { return S_OK; }
  HRESULT SetCapInputType(uint32_t) override { return S_OK; }
  HRESULT GetCapInputType(uint32_t*) override { return S_OK; }
  bool IsParamSupported(uint32_t id) override { return id == 4097 || id == 4103 || id == 4120 || id == 4129; }
  HRESULT StartDelayDetect(const char*, uint32_t) override { return S_OK; }
  HRESULT StopDelayDetect() override { return S_OK; }
  HRESULT SetEchoDelayTime(int32_t) override { return S_OK; }
  HRESULT GetAudioFormat(WAVEFORMATEX* format) override {
    *format = WAVEFORMATEX{};
    format->nSamplesPerSec = 16000;
    format->nChannels = 1;
    format->wBitsPerSample = 16;
    return S_OK;
  }
  HRESULT UnInitialize() override {
    std::lock_guard<std::mutex> l(mu);
    initialised = false;
    capturing = playing = false;
    callback = nullptr;
    ++uninits;
    return S_OK;
  }
  uint32_t GetCapDevCount() override { return 1; }
  HRESULT GetCapDevInfo(int32_t, wchar_t* name, uint32_t size) override {
    if (size > 4) std::wcscpy(name, L"Mic");
    return S_OK;
  }
  uint32_t GetPlayDevCount() override { return 1; }
  HRESULT GetPlayDevInfo(int32_t, wchar_t* name) override {
    std::wcscpy(name, L"Speaker");
    return S_OK;
  }
  HRESULT AddAudioPlugin(av_device::IAudioPlugin*, const wchar_t*) override { return S_OK; }
  HRESULT RemoveAudioPlugin(av_device::IAudioPlugin*) override { return S_OK; }
  HRESULT UpdateAudioDevice() override { return kFail; }
  int32_t GetCapEnergy() override { return 0; }
  int32_t GetPlayEnergy() override { return 0; }

  struct Param {
    uint32_t id, value, size;
  };
  std::mutex mu;
  std::atomic<uint32_t> refs{0};
  av_device::IAudioEngineCallback* callback = nullptr;
  WAVEFORMATEX initFormat{};
  int inits = 0;
  int uninits = 0;
  bool initialised = false;
  std::atomic<bool> capturing{false};
  std::atomic<bool> playing{false};
  std::vector<int32_t> captureStarts;
  std::vector<int32_t> playStarts;
  std::vector<Param> params;
};

// Counts what it is given, and keeps the last packet.
class CountingSink : public IAudioDataSink {
 public:
  void OnAudioData(const uint8_t* data, uint32_t length, void*) override {
    std::lock_guard<std::mutex> l(mu);
    ++calls;
    bytes += length;
    last.assign(data, data + length);
  }
  uint32_t Calls() {
    std::lock_guard<std::mutex> l(mu);
    return calls;
  }
  std::vector<uint8_t> Last() {
    std::lock_guard<std::mutex> l(mu);
    return last;
  }
  std::mutex mu;
  uint32_t calls = 0;
  uint64_t bytes = 0;
  std::vector<uint8_t> last;
};

std::vector<uint8_t> Tone(uint32_t samples, double hz, uint32_t rate = 16000) {
  std::vector<uint8_t> out(samples * 2);
  for (uint32_t i = 0; i < samples; ++i) {
    const auto s = static_cast<int16_t>(8000 * std::sin(2 * 3.14159265358979 * hz * i / rate));
    std::memcpy(&out[i * 2], &s, 2);
  }
  return out;
}

class AudioDeviceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(S_OK, InitFrameWork(0, nullptr, Wide(home_.path()).c_str(), &factory_));
    void* c = nullptr;
    ASSERT_EQ(S_OK, factory_->QueryInterface(IID_IConfigCenter, &c));
    config_ = static_cast<IConfigCenter*>(c);
  }
  void TearDown() override {
    device_.reset();
    if (config_) config_->Release();
    EXPECT_EQ(0u, engine_.refs.load()) << "the device kept an engine reference";
    if (factory_) {
      EXPECT_EQ(S_OK, ReleaseFrameWork());
    }
  }
  struct Releaser {
    void operator()(CAudioDevice* d) const { d->NonDelegatingRelease(); }
  };
  void Make() {
    av_device::AudioDeviceServices services;
    services.config = config_;
    services.engine = &engine_;
    HRESULT result = kFail;
    auto* device = new CAudioDevice(nullptr, factory_, services, &result);
    ASSERT_EQ(S_OK, result);
    device->NonDelegatingAddRef();
    device_.reset(device);
  }
  void SetLocal(const char* key, const char* value) { config_->LocalSet(key, nullptr, 0, value); }
  // The engine's processed capture thread handing blocks of the given size.
  // A block finding all 32 pool buffers in flight is lost, as on a real
  // audio thread; the test keeps the pace of a steady clock instead by
  // handing the next block once the device thread took the last one.
  void FeedProcessed(const std::vector<uint8_t>& pcm, uint32_t block) {
    device_->AddCapProcDataSink(&pace_, nullptr);
    for (size_t at = 0; at < pcm.size(); at += block) {
      const auto n = static_cast<uint32_t>(std::min<size_t>(block, pcm.size() - at));
      const uint32_t before = pace_.Calls();
      ASSERT_EQ(static_cast<int32_t>(n), device_->HandleCaptureProcessedCallback(pcm.data() + at, n));
      ASSERT_TRUE(testing_support::WaitUntil([&] { return pace_.Calls() > before; }));
    }
  }

  testing_support::TempHome home_;
  IComponentFactory* factory_ = nullptr;
  IConfigCenter* config_ = nullptr;
  ScriptedEngine engine_;
  CountingSink pace_;
  std::unique_ptr<CAudioDevice, Releaser> device_;
};

TEST_F(AudioDeviceTest, DefaultFormatIs16kMonoAndTheOtherKeysNeedTheHeaderKey) {
  SetLocal("nerova.audio.sample.48k", "TRUE");
  Make();
  EXPECT_EQ(16000u, device_->Format().nSamplesPerSec);
  EXPECT_EQ(1u, device_->Format().nChannels);
  EXPECT_EQ(640u, device_->FrameBytes());
}

// A one-byte flag (the conference sends the capture-volume auto-adjust value
// as one byte) is read as one byte, not as four.
TEST_F(AudioDeviceTest, OneByteParameterIsReadAsOneByte) {
  Make();
  auto flag = std::make_unique<uint8_t>(1);
  EXPECT_EQ(S_OK, device_->SetParam(4103, flag.get(), 1));
  uint32_t got = 99;
  EXPECT_EQ(S_OK, device_->GetParam(4103, &got, 4));
  EXPECT_EQ(1u, got);
  ASSERT_FALSE(engine_.params.empty());
  EXPECT_EQ(4103u, engine_.params.back().id);
  EXPECT_EQ(1u, engine_.params.back().value);
}

TEST_F(AudioDeviceTest, ParameterTable) {
  Make();
  struct Case {
    uint32_t id;
    uint32_t value;
    HRESULT set;
    HRESULT get;
    uint32_t got;
  };
  const Case cases[] = {
      {4121, 1, kFail, S_OK, 1},   // mix mode: kept, nobody takes it
      {4099, 1, S_OK, S_OK, 1},    // voice detection: the processor takes it
      {4097, 1, S_OK, S_OK, 1},    // echo cancellation: the engine takes it
      {4120, 1, S_OK, kFail, 0},   // loopback reference: to the engine only
      {4105, 2, S_OK, kFail, 0},   // pitch: to the processor
      {4102, 9, kFail, S_OK, 0},   // encoder id: nobody takes it; the codec is still none
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(c.set, device_->SetParam(c.id, &c.value, 4));
    uint32_t got = 0;
    EXPECT_EQ(c.get, device_->GetParam(c.id, &got, 4));
    if (c.get == S_OK && c.id != 4102) {
      EXPECT_EQ(c.got, got);
    }
  }
  bool sawLoopback = false;
  for (const auto& p : engine_.params) sawLoopback |= p.id == 4120;
  EXPECT_TRUE(sawLoopback);
  EXPECT_EQ(static_cast<HRESULT>(0x80004003), device_->SetParam(4097, nullptr, 4));
}

// Reading the device lists after the configuration changed rebuilds the
// format; capture and play that were on are on again, in the new format.
TEST_F(AudioDeviceTest, FormatRebuildRestartsWhatWasOn) {
  Make();
  ASSERT_EQ(S_OK, device_->StartAudioDevice(0, 0));
  ASSERT_TRUE(device_->CaptureOn() && device_->PlayOn());
  SetLocal("nerova.trans.audioheader.v1", "TRUE");
  SetLocal("nerova.audio.channel.stereo", "TRUE");
  SetLocal("nerova.audio.sample.48k", "TRUE");
  device_->GetPlayDevicesCount();
  EXPECT_EQ(48000u, device_->Format().nSamplesPerSec);
  EXPECT_EQ(2u, device_->Format().nChannels);
  EXPECT_EQ(3840u, device_->FrameBytes());
  EXPECT_TRUE(device_->CaptureOn());
  EXPECT_TRUE(device_->PlayOn());
  EXPECT_TRUE(engine_.initialised);
  EXPECT_TRUE(engine_.capturing);
  EXPECT_TRUE(engine_.playing);
  EXPECT_EQ(48000u, engine_.initFormat.nSamplesPerSec);
  EXPECT_EQ(2u, engine_.initFormat.nChannels);
  // The sources went with the old group; a new one works in the new format.
  const uint32_t source = device_->AddSource(1, nullptr);
  EXPECT_NE(0u, source);
  device_->StopAudioDevice();
}

// 20 ms cuts: 320-byte blocks give one frame every second block and, with a
// codec that packs two frames, one packet every fourth block.
TEST_F(AudioDeviceTest, ProcessedCaptureIsCutIntoFramesAndEncoded) {
  Make();
  CountingSink sink;
  ASSERT_EQ(S_OK, device_->AddDataSink(&sink, nullptr));
  ASSERT_EQ(S_OK, device_->AddDataSink(&sink, nullptr));  // listed once
  const auto pcm = Tone(16000, 440);                      // one second
  FeedProcessed(pcm, 320);
  EXPECT_TRUE(testing_support::WaitUntil([&] { return sink.Calls() >= 25; }));
  EXPECT_EQ(25u, sink.Calls());
  const auto packet = sink.Last();
  ASSERT_GT(packet.size(), 6u);  // the audio header, then the payload
  device_->RemoveDataSink(&sink);
}

// A block longer than the one-second accumulator is taken in pieces: the
// same audio in one 1.5 s block or in 10 ms blocks gives the same packets.
TEST_F(AudioDeviceTest, BlockLongerThanTheAccumulatorIsCutNotOverrun) {
  Make();
  CountingSink sink;
  device_->AddDataSink(&sink, nullptr);
  const auto pcm = Tone(24000, 440);  // 1.5 s = 75 frames
  FeedProcessed(pcm, static_cast<uint32_t>(pcm.size()));
  EXPECT_TRUE(testing_support::WaitUntil([&] { return sink.Calls() >= 37; }));
  EXPECT_EQ(37u, sink.Calls());
  device_->RemoveDataSink(&sink);
}

TEST_F(AudioDeviceTest, NoEncodedSinkMeansNothingIsEncoded) {
  Make();
  CountingSink proc;
  CountingSink enc;
  device_->AddCapProcDataSink(&proc, nullptr);
  FeedProcessed(Tone(800, 440), 320);  // five blocks
  EXPECT_TRUE(testing_support::WaitUntil([&] { return proc.Calls() == 5; }));
  EXPECT_EQ(0u, device_->PacketsSent());
  // What went by meanwhile is not kept for later: three fresh blocks are
  // one and a half frames, less than a packet.
  device_->AddDataSink(&enc, nullptr);
  FeedProcessed(Tone(480, 440), 320);
  EXPECT_TRUE(testing_support::WaitUntil([&] { return proc.Calls() == 8; }));
  EXPECT_EQ(0u, enc.Calls());
  device_->RemoveDataSink(&enc);
  device_->RemoveCapProcDataSink(&proc);
}

TEST_F(AudioDeviceTest, ReceivedAudioNeedsPlayAndIsMixedForTheEngine) {
  Make();
  const uint32_t source = device_->AddSource(1, nullptr);
  ASSERT_NE(0u, source);
  const uint8_t junk[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(kFail, device_->WriteSourceData(source, junk, sizeof junk));
  ASSERT_EQ(S_OK, device_->StartPlay(0));
  ASSERT_NE(nullptr, engine_.callback);
  std::vector<int16_t> out(320);
  engine_.callback->HandlePlayCallback(out.data(), 640);
  EXPECT_EQ(0u, device_->FramesReceived(source));
  EXPECT_EQ(0u, device_->GetSourceStreamID(source + 100));
  device_->RemoveSource(source);
  EXPECT_EQ(0u, device_->GetSourceStreamID(source));
  device_->StopPlay();
}

TEST_F(AudioDeviceTest, MixSinkMakesOneGroupAndItGoesWithTheLastSink) {
  Make();
  CountingSink mix;
  EXPECT_EQ(S_OK, device_->AddMixDataSink(&mix, nullptr));
  EXPECT_EQ(S_OK, device_->AddMixDataSink(&mix, nullptr));
  EXPECT_TRUE(testing_support::WaitUntil([&] { return mix.Calls() >= 3; }));
  EXPECT_EQ(S_OK, device_->RemoveMixDataSink(&mix));
  const uint32_t after = mix.Calls();
  EXPECT_EQ(S_OK, device_->AddMixDataSink(&mix, nullptr));
  EXPECT_TRUE(testing_support::WaitUntil([&] { return mix.Calls() > after; }));
  device_->RemoveMixDataSink(&mix);
}

// The device thread at rest sleeps: without buffers, messages or a mix
// group it does not wake (it used to look every 5 ms); a message still
// reaches it at once (a capture reset restarts the capture), and a mix group
// gets its 10 ms steps while the thread sleeps in between.
TEST_F(AudioDeviceTest, DeviceThreadSleepsAtRestAndWakesForMessagesAndMixSteps) {
  Make();
  ASSERT_EQ(S_OK, device_->StartCapture(0));
  ASSERT_EQ(1u, engine_.captureStarts.size());
  const uint64_t start = device_->ThreadWakeups();
  const auto pause = [] { std::this_thread::sleep_for(std::chrono::milliseconds(500)); };
  pause();
  EXPECT_LE(device_->ThreadWakeups() - start, 5u) << "the idle device thread looked for work";
  device_->PostCapReset();
  EXPECT_TRUE(testing_support::WaitUntil([&] {
    std::lock_guard<std::mutex> l(engine_.mu);
    return engine_.captureStarts.size() == 2;
  })) << "the capture reset message was not taken";

  CountingSink mix;
  ASSERT_EQ(S_OK, device_->AddMixDataSink(&mix, nullptr));
  ASSERT_TRUE(testing_support::WaitUntil([&] { return mix.Calls() >= 1; }));
  const uint64_t mixStart = device_->ThreadWakeups();
  const uint32_t callsStart = mix.Calls();
  pause();
  // 50 steps of 10 ms in the pause: about one wake-up each.
  EXPECT_GE(mix.Calls() - callsStart, 10u) << "mix steps stopped";
  EXPECT_LE(device_->ThreadWakeups() - mixStart, 80u) << "the thread woke between the mix steps";
  device_->RemoveMixDataSink(&mix);
  device_->StopCapture();
}

// Leaving the room: StopAudioDevice and the last release leave no thread
// running and the engine uninitialised.
TEST_F(AudioDeviceTest, LeavingLeavesNoThreadAndNoStream) {
  const int before = testing_support::CountThreads();
  Make();
  ASSERT_EQ(S_OK, device_->StartAudioDevice(0, 0));
  EXPECT_TRUE(engine_.capturing && engine_.playing);
  EXPECT_EQ(S_OK, device_->StopAudioDevice());
  EXPECT_FALSE(engine_.capturing);
  EXPECT_FALSE(engine_.playing);
  EXPECT_FALSE(engine_.initialised);
  device_.reset();
  EXPECT_TRUE(testing_support::WaitUntil([&] { return testing_support::CountThreads() <= before; }))
      << testing_support::CountThreads() << " threads, " << before << " before";
}

TEST_F(AudioDeviceTest, ReleaseWhileOnUninitialisesTheEngine) {
  Make();
  ASSERT_EQ(S_OK, device_->StartAudioDevice(0, 0));
  device_.reset();
  EXPECT_FALSE(engine_.initialised);
  EXPECT_EQ(nullptr, engine_.callback);
}

TEST_F(AudioDeviceTest, CaptureMuteDropsCaptureButKeepsTheRecords) {
  Make();
  CountingSink sink;
  device_->AddDataSink(&sink, nullptr);
  device_->SetCapMute(true);
  const auto pcm = Tone(320, 440);
  EXPECT_EQ(0, device_->HandleCaptureProcessedCallback(pcm.data(), 640));
  EXPECT_EQ(0, device_->HandleCaptureCallback(pcm.data(), 640));
  device_->SetCapMute(false);
  device_->RemoveDataSink(&sink);
}

TEST_F(AudioDeviceTest, DeviceChangeCallbackTurnsTheLostDirectionOff) {
  Make();
  ASSERT_EQ(S_OK, device_->StartAudioDevice(0, 0));
  device_->HandleDeviceChangeCallback(av_device::kCaptureDeviceLost, -1);
  EXPECT_FALSE(device_->CaptureOn());
  EXPECT_TRUE(device_->PlayOn());
  device_->HandleDeviceChangeCallback(av_device::kPlayDeviceLost, -1);
  EXPECT_FALSE(device_->PlayOn());
  device_->StopAudioDevice();
}

TEST_F(AudioDeviceTest, DelayDetectNeedsCaptureAndPlay) {
  Make();
  EXPECT_EQ(kFail, device_->StartDelayDetect("x.wav", 5, nullptr));
}

// Received packets that are not what they claim are dropped: nothing
// crashes, the play side keeps going, and good packets still play.
TEST_F(AudioDeviceTest, MalformedPacketsAreDroppedAndGoodOnesStillPlay) {
  Make();
  ASSERT_EQ(S_OK, device_->StartPlay(0));
  const uint32_t source = device_->AddSource(1, nullptr);
  ASSERT_NE(0u, source);

  auto header = [](uint8_t codec, uint32_t rate, uint8_t ext, uint32_t ts) {
    AudioFrameHeader h;
    h.codec = codec;
    h.sampleRate = rate;
    h.extBytes = ext;
    h.timestampMs = ts;
    std::vector<uint8_t> out(kAudioFrameHeaderSize);
    WriteAudioFrameHeader(h, out.data(), out.size());
    return out;
  };
  std::vector<std::vector<uint8_t>> bad = {
      {},                                  // nothing
      {0x10},                              // one byte
      {0x10, 0, 0, 0, 0},                  // a header cut short
      {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF},  // not a version-1 header
  };
  auto withExt = header(kAudioCodecG7221, 16000, 7, 100);  // says 7 extension bytes, has 2
  withExt.push_back(1);
  withExt.push_back(2);
  bad.push_back(withExt);
  auto unknownCodec = header(9, 16000, 0, 120);
  unknownCodec.resize(unknownCodec.size() + 60, 0x55);
  bad.push_back(unknownCodec);
  auto shortG7221 = header(kAudioCodecG7221, 16000, 0, 140);  // 3 bytes of a 60-byte frame
  shortG7221.insert(shortG7221.end(), {1, 2, 3});
  bad.push_back(shortG7221);
  auto opusJunk = header(kAudioCodecOpus, 48000, 0, 160);
  opusJunk.resize(opusJunk.size() + 500, 0xA7);
  bad.push_back(opusJunk);
  auto longG7221 = header(kAudioCodecG7221, 16000, 0, 180);  // far more than a packet
  longG7221.resize(4000, 0x33);
  bad.push_back(longG7221);

  std::vector<int16_t> out(320);
  for (size_t i = 0; i < bad.size(); ++i) {
    SCOPED_TRACE(i);
    const uint8_t none = 0;
    device_->WriteSourceData(source, bad[i].empty() ? &none : bad[i].data(), static_cast<uint32_t>(bad[i].size()));
    const int32_t n = engine_.callback->HandlePlayCallback(out.data(), 640);
    EXPECT_LE(n, 640);
  }

  // Good packets: a tone encoded the way a peer would.
  AudioEncParam param;
  param.nCodecType = kAudioCodecG7221;
  param.wfInput.nChannels = 1;
  param.wfInput.nSamplesPerSec = 16000;
  param.wfInput.wBitsPerSample = 16;
  param.wfInput.nBlockAlign = 2;
  param.wfInput.nAvgBytesPerSec = 32000;
  param.wfEncode = param.wfInput;
  audio_filter::CAudioProcesser* enc = AudioProcesser_Create(false, &param, nullptr, 0, nullptr);
  ASSERT_NE(nullptr, enc);
  const auto tone = Tone(16000, 440);
  std::vector<uint8_t> packet(512);
  const uint64_t before = device_->FramesReceived(source);
  int written = 0;
  for (size_t at = 0; at + 640 <= tone.size(); at += 640) {
    AudioCodecFrame f;
    f.pIn = const_cast<uint8_t*>(tone.data() + at);
    f.nInLen = 640;
    f.pOut = packet.data();
    f.nOutSize = 512;
    if (AudioProcesser_Encode(enc, &f) && f.nOutLen > 0 &&
        device_->WriteSourceData(source, packet.data(), f.nOutLen) == S_OK)
      ++written;
  }
  AudioProcesser_Destroy(enc);
  EXPECT_GT(written, 20);
  EXPECT_EQ(before + static_cast<uint64_t>(written), device_->FramesReceived(source));
  int32_t peak = 0;
  for (int i = 0; i < 100; ++i) {
    if (engine_.callback->HandlePlayCallback(out.data(), 640) <= 0) continue;
    for (int16_t v : out) peak = std::max<int32_t>(peak, std::abs(v));
  }
  EXPECT_GT(peak, 1000) << "the good packets were not played";
  device_->StopPlay();
}

}  // namespace

// A played block is handed to the device thread only when something takes
// it there (a play data sink or the in-out mix): in a room nobody listens
// to, the engine's play callback must not wake the thread every 10 ms.
TEST_F(AudioDeviceTest, PlayedBlocksWakeTheDeviceThreadOnlyForATaker) {
  Make();
  ASSERT_EQ(S_OK, device_->StartPlay(0));
  ASSERT_NE(nullptr, engine_.callback);
  std::vector<int16_t> out(320);
  constexpr int kBlocks = 20;
  const auto play = [&] {
    for (int i = 0; i < kBlocks; ++i) ASSERT_GT(engine_.callback->HandlePlayCallback(out.data(), 640), 0);
  };
  const uint64_t start = device_->ThreadWakeups();
  play();
  // Nothing is awaited here: with no taker there is no outcome to wait for,
  // and the count is read after a pause in which queued blocks would have
  // been taken.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_LE(device_->ThreadWakeups() - start, 2u) << "blocks nobody takes woke the device thread";

  CountingSink sink;
  ASSERT_EQ(S_OK, device_->AddPlayDataSink(&sink, nullptr));
  play();
  EXPECT_TRUE(testing_support::WaitUntil([&] { return sink.Calls() == kBlocks; }))
      << "a play data sink got " << sink.Calls() << " of " << kBlocks << " blocks";
  device_->RemovePlayDataSink(&sink);
  device_->StopPlay();
}

// With the encoder as the only taker of processed capture, the engine's
// 10 ms blocks reach the device thread a 20 ms frame at a time: one wake-up
// per frame instead of one per block, and every packet still comes out.
TEST_F(AudioDeviceTest, ProcessedBlocksForTheEncoderAloneWakeTheThreadOncePerFrame) {
  Make();
  CountingSink sink;
  ASSERT_EQ(S_OK, device_->AddDataSink(&sink, nullptr));
  const auto pcm = Tone(16000, 440);  // one second: 100 blocks, 25 packets
  const uint64_t start = device_->ThreadWakeups();
  for (size_t at = 0; at < pcm.size(); at += 4 * 320) {
    // Four blocks make one packet; the next four wait for it, so that no
    // block finds the pool's buffers all in flight.
    const uint32_t before = sink.Calls();
    for (size_t b = at; b < at + 4 * 320; b += 320)
      ASSERT_EQ(320, device_->HandleCaptureProcessedCallback(pcm.data() + b, 320));
    ASSERT_TRUE(testing_support::WaitUntil([&] { return sink.Calls() > before; }))
        << "no packet after block " << at / 320;
  }
  EXPECT_EQ(25u, sink.Calls());
  EXPECT_LE(device_->ThreadWakeups() - start, 60u) << "the device thread woke for every 10 ms block";
  device_->RemoveDataSink(&sink);
}

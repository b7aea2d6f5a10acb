// Cost of the audio roads per stream, each beside a reference doing the same
// coding work with the bare library calls, measured block by block in the
// same loop (so both see the same load of a shared machine):
//  - capture: 10 ms units through the audio manager with echo cancellation,
//    noise suppression, gain control and voice detection on (the far end
//    played through the same device), then the capture processor (voice
//    detection on, level, header, a packet of two 20 ms frames every fourth
//    unit), for G.722.1 and Opus at 16 kHz mono and Opus at 48 kHz stereo;
//    reference: G7221_Encode or opus_encode (set up as the program does) of
//    the same 20 ms frames, one every second block;
//  - play: one 10 ms play block of the mix group with 1, 4, 9 or 16 Opus
//    sources, plain and speaker mode, each source getting a 40 ms packet
//    every fourth block; reference: the opus_decode calls the block makes
//    (two frames per source every fourth block), on the packet the road
//    decodes in that block, the two sides taking turns at going first (see
//    BM_PlayMix for why); a tap on opus_decode checks that both make the
//    same calls on the same frames.
// Counters: rtf and ref_rtf (processing time / audio time; cpu_rtf and
// ref_cpu_rtf the same from the thread's CPU time, which waits for a core on
// a loaded machine do not inflate), p99_us and
// ref_p99_us (99th percentile of one block), news_per_block and
// mallocs_per_block (heap calls of the road after warm-up: 0 expected; the
// second also counts the C libraries' malloc); x_ref (play rows: the road's
// time over the reference's). The label names the stream
// and the reference. A road that does not do its work (no packets, a silent
// mix) fails the benchmark instead of reporting a figure.
#include <benchmark/benchmark.h>
#include <dlfcn.h>
#include <opus.h>

#include <cmath>
#include <cstdlib>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "audiobench.h"
#include "framework/componentids.h"
#include "framework/configcenter.h"
#include "platform/audio/audiocoredevice.h"
#include "testing/configfactory.h"
#include "waudio/audiomanager.h"
#include "waudio/waudio.h"
#include "waudiofilter/audioformat.h"
#include "waudiofilter/audiomixgroup.h"
#include "waudiofilter/audioprocessor.h"
#include "waudiofilter/audiosourcebuffer.h"
#include "waudiofilter/g7221.h"

namespace {

using audio_filter::CAudioGroup;
using audio_filter::CAudioProcesser;
using bench_support::Timings;

constexpr double kBlockSeconds = 0.01;
constexpr int kWarmupBlocks = 400;

struct Stream {
  const char* name;
  bool opus, stereo, k48;
  uint32_t rate;
  uint16_t channels;
  const char* deviceMode;  // the device runs in the stream's own format
};
constexpr Stream kStreams[] = {
    {"G7221_16k_mono", false, false, false, 16000, 1, "161"},
    {"Opus_16k_mono", true, false, false, 16000, 1, "161"},
    {"Opus_48k_stereo", true, true, true, 48000, 2, "482"},
};

// Speech-like test input: a few partials with a slow envelope and some noise.
std::vector<int16_t> Signal(uint32_t rate, uint16_t channels, uint32_t ms, double f0 = 220, uint32_t seed = 1) {
  const size_t n = static_cast<size_t>(rate) * ms / 1000;
  std::vector<int16_t> out(n * channels);
  for (size_t i = 0; i < n; ++i) {
    const double t = static_cast<double>(i) / rate;
    const double env = 0.5 + 0.5 * std::sin(2 * M_PI * 3 * t);
    seed = seed * 1664525 + 1013904223;
    const double noise = (static_cast<int32_t>(seed >> 16) - 32768) / 32768.0;
    const double v = env * (4000 * std::sin(2 * M_PI * f0 * t) + 2500 * std::sin(2 * M_PI * 3 * f0 * t) +
                            1500 * std::sin(2 * M_PI * 7 * f0 * t)) +
                     300 * noise;
    for (uint16_t c = 0; c < channels; ++c) out[i * channels + c] = static_cast<int16_t>(v);
  }
  return out;
}

// Hands the audio module its configuration centre, as the framework does.
using testing_support::ConfigFactory;

// A device without a thread of its own: the benchmark calls the manager's
// delegate operations itself, one 10 ms unit at a time.
class BenchDevice : public platform::audio::AudioCoreDevice {
 public:
  const char* backend() const override { return "bench"; }
  bool open() override {
    st_ = platform::audio::AudioDeviceState::kOpen;
    return true;
  }
  bool start() override {
    st_ = platform::audio::AudioDeviceState::kRunning;
    return true;
  }
  void stop() override { st_ = platform::audio::AudioDeviceState::kStopped; }
  void close() override { st_ = platform::audio::AudioDeviceState::kClosed; }
  platform::audio::AudioDeviceState state() const override { return st_; }
  std::vector<platform::audio::AudioDeviceInfo> captureDevices() override { return {{0, "mic", "Microphone"}}; }
  std::vector<platform::audio::AudioDeviceInfo> playDevices() override { return {{0, "spk", "Speaker"}}; }
  int defaultCaptureDevice() override { return 0; }
  int defaultPlayDevice() override { return 0; }
  bool setCaptureDevice(int) override { return true; }
  bool setPlayDevice(int) override { return true; }
  bool NotifyAudioDeviceChange() override { return false; }
  float getInputVolume() override { return 1; }
  bool setInputVolume(float) override { return true; }
  float getOutputVolume() override { return 1; }
  bool setOutputVolume(float) override { return true; }

 private:
  platform::audio::AudioDeviceState st_ = platform::audio::AudioDeviceState::kClosed;
};

void NoLog(const char*, int, const char*, ...) {}

// The capture road of one stream: the audio manager over a bench device,
// its processed units handed to the capture processor.
class CaptureRoad {
 public:
  explicit CaptureRoad(const Stream& s)
      : unitSamples_(s.rate / 100 * s.channels),
        far_(Signal(s.rate, s.channels, 2000, 300, 7)),
        near_(Signal(s.rate, s.channels, 2000)) {
    // The near end hears the far end 40 ms late, at a quarter of its level.
    const size_t echo = static_cast<size_t>(s.rate) * 40 / 1000 * s.channels;
    for (size_t i = echo; i < near_.size(); ++i) near_[i] = static_cast<int16_t>(near_[i] + far_[i - echo] / 4);
    CConfigCenter* cc = factory_.config();
    cc->Set("nerova.audio.capture.mode", s.deviceMode);
    cc->Set("nerova.audio.play.mode", s.deviceMode);
    if (s.opus) cc->LocalSet("nerova.trans.audioheader.v1", nullptr, 0, "true");
    if (s.stereo) cc->LocalSet("nerova.audio.channel.stereo", nullptr, 0, "true");
    if (s.k48) cc->LocalSet("nerova.audio.sample.48k", nullptr, 0, "true");
    WAudio_Initialize(nullptr, &NoLog, &factory_);
    manager_ = std::make_unique<waudio::CLinuxAudioManager>([](platform::audio::AudioDataCallback*) {
      return std::unique_ptr<platform::audio::AudioCoreDevice>(new BenchDevice);
    });
    WAVEFORMATEX app{};
    audio_filter::InitWaveFormat(&app, s.rate, s.channels);
    if (manager_->InitBeforeRun(app) != 1) return;
    // Every switch on, and on indeed (a canceller that failed to set up
    // would leave the units unprocessed).
    int32_t on = 1;
    for (uint32_t id : {AUDIO_PARAM_AEC, AUDIO_PARAM_NS, AUDIO_PARAM_AGC, AUDIO_PARAM_VAD}) {
      int32_t got = 0;
      if (!manager_->SetParam(id, &on, 4) || !manager_->GetParam(id, &got, 4) || got != 1) return;
    }
    if (manager_->StartCapture(0, this, &CaptureRoad::OnCapture) != 1) return;
    if (manager_->StartPlay(0, this, &CaptureRoad::OnPlay) != 1) return;
    AudioEncParam p;
    p.nCodecType = 0;
    p.wfInput = app;
    processor_ = AudioProcesser_Create(true, &p, cc, 1, nullptr);
    if (processor_ == nullptr || !AudioProcesser_SetParam(processor_, audio_filter::AUDIO_PARAM_VAD, &on, 4)) return;
    ready_ = true;
  }
  ~CaptureRoad() {
    if (manager_) {
      manager_->StopCapture();
      manager_->StopPlay();
    }
    manager_.reset();
    AudioProcesser_Destroy(processor_);
    WAudio_Release();
  }
  bool Ready() const { return ready_; }
  CAudioProcesser* Processor() { return processor_; }
  const std::vector<int16_t>& Near() const { return near_; }
  uint64_t Packets() const { return packets_; }

  // One 10 ms unit: the device plays one and captures one.
  void Unit() {
    const size_t units = near_.size() / unitSamples_;
    playAt_ = far_.data() + (unit_ % units) * unitSamples_;
    manager_->OnPlayData(playBuf_, unitSamples_ * 2);
    manager_->OnCaptureData(near_.data() + (unit_ % units) * unitSamples_, unitSamples_ * 2);
    ++unit_;
  }

 private:
  static void OnPlay(void* user, WAudioHandle, void* buffer, uint32_t bytes) {
    auto* self = static_cast<CaptureRoad*>(user);
    std::memcpy(buffer, self->playAt_, std::min<size_t>(bytes, self->unitSamples_ * 2));
  }
  // Processed units, as the audio device hands them to its processor.
  static void OnCapture(void* user, int kind, const void* data, uint32_t bytes) {
    if (kind != 0) return;
    auto* self = static_cast<CaptureRoad*>(user);
    AudioCodecFrame f;
    f.pIn = const_cast<uint8_t*>(static_cast<const uint8_t*>(data));
    f.nInLen = bytes;
    f.pOut = self->packet_;
    f.nOutSize = sizeof self->packet_;
    if (AudioProcesser_Encode(self->processor_, &f)) ++self->packets_;
  }

  const size_t unitSamples_;
  std::vector<int16_t> far_;
  std::vector<int16_t> near_;
  ConfigFactory factory_;
  std::unique_ptr<waudio::CLinuxAudioManager> manager_;
  CAudioProcesser* processor_ = nullptr;
  bool ready_ = false;
  const int16_t* playAt_ = nullptr;
  uint8_t playBuf_[3840];
  uint8_t packet_[2048];
  uint64_t unit_ = 0;
  uint64_t packets_ = 0;
};

// The bare encoder of the same frames: the codec the processor chose, set up
// as the program sets it up.
class BareEncoder {
 public:
  BareEncoder(uint8_t codec, uint32_t rate, uint16_t channels, uint32_t bitRate)
      : codec_(codec), frameSamples_(rate / 50) {
    if (codec == kAudioCodecOpus)
      opus_ = bench_support::MakeProgramOpusEncoder(static_cast<int32_t>(rate), channels, static_cast<int32_t>(bitRate));
    else if (codec == kAudioCodecG7221)
      g7221_ = G7221_EncCreate(static_cast<int>(bitRate));
  }
  ~BareEncoder() {
    if (opus_ != nullptr) opus_encoder_destroy(opus_);
    if (g7221_ != nullptr) G7221_EncFree(g7221_);
  }
  bool Ready() const { return opus_ != nullptr || g7221_ != nullptr; }
  std::string Name() const { return codec_ == kAudioCodecOpus ? "opus_encode" : "G7221_Encode"; }
  int Encode(const int16_t* frame) {
    if (opus_ != nullptr) return opus_encode(opus_, frame, static_cast<int>(frameSamples_), out_, sizeof out_);
    return G7221_Encode(g7221_, frame, 640, out_);
  }

 private:
  uint8_t codec_;
  uint32_t frameSamples_;
  OpusEncoder* opus_ = nullptr;
  G7221EncState* g7221_ = nullptr;
  uint8_t out_[1500];
};

void BM_CaptureRoad(benchmark::State& state) {
  const Stream& s = kStreams[state.range(0)];
  CaptureRoad road(s);
  if (!road.Ready()) {
    state.SkipWithError("capture road not set up");
    return;
  }
  CAudioProcesser* proc = road.Processor();
  const WAVEFORMATEX enc = proc->EncodeFormat();
  if (enc.nSamplesPerSec != s.rate || enc.nChannels != s.channels) {
    state.SkipWithError("the processor chose another format than the stream's");
    return;
  }
  BareEncoder bare(proc->CodecType(), s.rate, s.channels, proc->BitRate());
  if (!bare.Ready()) {
    state.SkipWithError("reference encoder not created");
    return;
  }
  char label[160];
  std::snprintf(label, sizeof label, "%s %u bit/s; ref: %s", s.name, static_cast<unsigned>(proc->BitRate()),
                bare.Name().c_str());
  state.SetLabel(label);
  const auto& frames = road.Near();
  const size_t frameSamples = s.rate / 50 * s.channels;
  const size_t frameCount = frames.size() / frameSamples;
  uint64_t block = 0;
  auto ref = [&] {
    if (block % 2 == 1) benchmark::DoNotOptimize(bare.Encode(frames.data() + ((block / 2) % frameCount) * frameSamples));
  };
  // Buffers, pools and the canceller settle; the reference codes as many frames.
  for (; block < kWarmupBlocks; ++block) {
    road.Unit();
    ref();
  }
  const uint64_t packets0 = road.Packets();
  const uint64_t block0 = block;
  Timings roadT, refT;
  for (auto _ : state) {
    state.SetIterationTime(roadT.Block([&] { road.Unit(); }));
    refT.Block(ref);
    ++block;
  }
  block -= block0;
  bench_support::Report(state, roadT, refT, kBlockSeconds);
  // A packet of two 20 ms frames every fourth unit, none dropped.
  const uint64_t packets = road.Packets() - packets0;
  state.counters["packets_per_block"] = block ? static_cast<double>(packets) / block : 0;
  if (packets * 4 + 4 < block || packets * 4 > block + 4) state.SkipWithError("the capture road lost packets");
}
BENCHMARK(BM_CaptureRoad)->DenseRange(0, 2)->UseManualTime();

// The packets one Opus 16 kHz mono stream gives for 4 s of the signal.
std::vector<std::vector<uint8_t>> OpusPackets() {
  CConfigCenter* cc = new CConfigCenter(nullptr, nullptr);
  cc->NonDelegatingAddRef();
  cc->LocalSet("nerova.trans.audioheader.v1", nullptr, 0, "true");
  AudioEncParam p;
  p.nCodecType = 0;
  audio_filter::InitWaveFormat(&p.wfInput, 16000, 1);
  CAudioProcesser* proc = AudioProcesser_Create(true, &p, cc, 1, nullptr);
  std::vector<std::vector<uint8_t>> packets;
  if (proc != nullptr && proc->CodecType() == kAudioCodecOpus) {
    uint32_t stamp = 100000;
    proc->SetStampSource(audio_filter::TickSource{[](void* c) { return *static_cast<uint32_t*>(c); }, &stamp});
    const auto signal = Signal(16000, 1, 4000);
    for (size_t off = 0; off + 160 <= signal.size(); off += 160) {
      uint8_t out[512];
      AudioCodecFrame f;
      f.pIn = reinterpret_cast<uint8_t*>(const_cast<int16_t*>(signal.data() + off));
      f.nInLen = 320;
      f.pOut = out;
      f.nOutSize = sizeof out;
      stamp += 10;
      if (AudioProcesser_Encode(proc, &f)) packets.emplace_back(out, out + f.nOutLen);
    }
  }
  AudioProcesser_Destroy(proc);
  cc->NonDelegatingRelease();
  return packets;
}

// Every opus_decode of the program, the mix group's decoders and the bare
// reference's alike, passes through this tap: the play rows count the calls
// of each side and compare the last frame each side decoded, so that the
// reference is held to the very calls the road makes. Its cost (a count and
// a copy of at most one frame) falls on both sides alike.
struct DecodeTap {
  uint64_t calls = 0;
  std::vector<uint8_t> last = std::vector<uint8_t>(1276);  // Opus's largest frame
  size_t lastLen = 0;
};
DecodeTap g_decodeTap;

}  // namespace

extern "C" int opus_decode(OpusDecoder* st, const unsigned char* data, opus_int32 len, opus_int16* pcm,
                           int frameSize, int decodeFec) {
  using Fn = int (*)(OpusDecoder*, const unsigned char*, opus_int32, opus_int16*, int, int);
  static const Fn real = reinterpret_cast<Fn>(dlsym(RTLD_NEXT, "opus_decode"));
  if (real == nullptr) std::abort();
  DecodeTap& tap = g_decodeTap;
  ++tap.calls;
  tap.lastLen = 0;
  if (data != nullptr && len > 0 && static_cast<size_t>(len) <= tap.last.size()) {
    std::memcpy(tap.last.data(), data, static_cast<size_t>(len));
    tap.lastLen = static_cast<size_t>(len);
  }
  return real(st, data, len, pcm, frameSize, decodeFec);
}

namespace {

// Header of the packets the capture processor makes for this stream: six
// bytes, no extension (checked before the run).
constexpr size_t kPacketHeaderBytes = 6;

// The second of a packet's two equal frames.
std::vector<uint8_t> SecondFrame(const std::vector<uint8_t>& p) {
  const size_t frameBytes = (p.size() - kPacketHeaderBytes) / 2;
  const uint8_t* f = p.data() + kPacketHeaderBytes + frameBytes;
  return std::vector<uint8_t>(f, f + frameBytes);
}

// Bare decoders of the same packets, one per source, decoding each packet's
// two frames in the block where the mix group decodes it.
class BareDecoders {
 public:
  explicit BareDecoders(int count) {
    int err = 0;
    for (int k = 0; k < count; ++k) decs_.push_back(opus_decoder_create(16000, 1, &err));
  }
  ~BareDecoders() {
    for (OpusDecoder* d : decs_)
      if (d != nullptr) opus_decoder_destroy(d);
  }
  bool Ready() const {
    for (OpusDecoder* d : decs_)
      if (d == nullptr) return false;
    return true;
  }
  void DecodePacket(const std::vector<uint8_t>& p) {
    const int frameBytes = static_cast<int>((p.size() - kPacketHeaderBytes) / 2);
    for (OpusDecoder* d : decs_)
      for (int fr = 0; fr < 2; ++fr)
        benchmark::DoNotOptimize(
            opus_decode(d, p.data() + kPacketHeaderBytes + fr * frameBytes, frameBytes, pcm_, 960, 0));
  }

 private:
  std::vector<OpusDecoder*> decs_;
  int16_t pcm_[960];
};

// Fairness of the play rows. The road holds a packet in its jitter buffer
// before playing it, so a reference that decoded each packet as it was
// written ran one packet ahead: every packet the road decoded was the one
// the reference had decoded last, and the core's branch predictors, trained
// on exactly those bytes, ran the road's calls up to a fifth faster than the same
// calls made cold (two bare references timed one after the other on the same
// packet show the same gap). So the reference decodes the packet the road
// decodes in the same block, and the two take turns at going first, a
// packet each, so that each gains from the other's decode half the time.
void BM_PlayMix(benchmark::State& state) {
  const int sources = static_cast<int>(state.range(0));
  const int mode = static_cast<int>(state.range(1));
  static const auto packets = OpusPackets();
  if (packets.empty()) {
    state.SkipWithError("no Opus packets");
    return;
  }
  audio_filter::AudioPacketInfo info;
  if (!audio_filter::ParseAudioPacketHeader(packets[0].data(), static_cast<uint32_t>(packets[0].size()), &info) ||
      info.headerLen != kPacketHeaderBytes || info.durationMs != 40 ||
      (packets[0].size() - kPacketHeaderBytes) % 2 != 0) {
    state.SkipWithError("the packets are not two equal frames behind a plain header");
    return;
  }
  state.SetLabel(std::string(mode ? "speaker" : "plain") + "; ref: opus_decode x" + std::to_string(2 * sources) +
                 " every 4th block");
  uint32_t now = 1000;
  CAudioGroup group(false, nullptr);
  group.SetTickSource(audio_filter::TickSource{[](void* c) { return *static_cast<uint32_t*>(c); }, &now});
  WAVEFORMATEX fmt{};
  audio_filter::InitWaveFormat(&fmt, 16000, 1);
  group.Create(fmt);
  std::vector<uint32_t> ids;
  for (int k = 0; k < sources; ++k) ids.push_back(group.AddSource(CAudioGroup::kSourceEncoded, nullptr, k + 1));
  BareDecoders bare(sources);
  if (!bare.Ready()) {
    state.SkipWithError("reference decoders not created");
    return;
  }
  const size_t count = packets.size();
  std::vector<std::vector<uint8_t>> secondFrames;
  for (const auto& p : packets) secondFrames.push_back(SecondFrame(p));
  int16_t pcm[160];
  uint64_t written = 0;  // packets written to every source so far
  uint64_t blockNo = 0;
  auto block = [&] {
    if (blockNo % 4 == 0) {
      const auto& p = packets[written % count];
      for (uint32_t id : ids) group.WriteSourceData(id, p.data(), static_cast<uint32_t>(p.size()));
      ++written;
    }
    benchmark::DoNotOptimize(group.ReadMixData(mode, reinterpret_cast<uint8_t*>(pcm), sizeof pcm));
    ++blockNo;
    now += 10;
  };
  // How many packets the road's decoding runs behind the last one written,
  // found from the frames it decoded: index 0 is the last packet written.
  auto roadLag = [&] {
    const auto& tap = g_decodeTap;
    for (size_t i = 0; i < count; ++i) {
      const auto& f = secondFrames[(written + count - 1 - i) % count];
      if (f.size() == tap.lastLen && std::equal(f.begin(), f.end(), tap.last.begin())) return i;
    }
    return count;
  };
  size_t lag = count;
  uint64_t phase = 4;  // the block of every four in which the road decodes
  bool refDecodes = false;
  size_t refPacket = 0;
  auto ref = [&] {
    if (refDecodes) bare.DecodePacket(packets[refPacket]);
  };
  // Buffers and pools reach their size; the reference decodes as many packets.
  for (int i = 0; i < kWarmupBlocks; ++i) {
    const uint64_t calls0 = g_decodeTap.calls;
    block();
    if (g_decodeTap.calls != calls0) {
      lag = roadLag();
      phase = (blockNo - 1) % 4;
    }
    refDecodes = g_decodeTap.calls != calls0 && lag < count;
    if (refDecodes) refPacket = (written + count - 1 - lag) % count;
    ref();
  }
  if (lag >= count || phase >= 4) {
    state.SkipWithError("the road decoded no packet that was written");
    return;
  }
  Timings roadT, refT;
  uint64_t roadCalls = 0, refCalls = 0, mismatches = 0, cycles = 0, silentBlocks = 0;
  for (auto _ : state) {
    // This block's decoding, known before it runs: the packet `lag` behind
    // the last one written once the block has written its own.
    refDecodes = blockNo % 4 == phase;
    refPacket = (written + (blockNo % 4 == 0 ? 1 : 0) + count - 1 - lag) % count;
    const bool roadFirst = (cycles % 2) == 0;
    cycles += refDecodes;
    uint64_t calls0 = g_decodeTap.calls;
    if (!roadFirst) {
      refT.Block(ref);
      refCalls += g_decodeTap.calls - calls0;
      calls0 = g_decodeTap.calls;
    }
    state.SetIterationTime(roadT.Block([&] { block(); }));
    const uint64_t roadBlockCalls = g_decodeTap.calls - calls0;
    roadCalls += roadBlockCalls;
    if ((roadBlockCalls != 0) != refDecodes || (roadBlockCalls != 0 && roadLag() != lag)) ++mismatches;
    if (roadFirst) {
      calls0 = g_decodeTap.calls;
      refT.Block(ref);
      refCalls += g_decodeTap.calls - calls0;
    }
    // Every block carries decoded audio: a source that ran dry (a packet
    // dropped or not decoded) would play a silent block.
    bool silent = true;
    for (int16_t v : pcm) silent = silent && v == 0;
    silentBlocks += silent;
  }
  bench_support::Report(state, roadT, refT, kBlockSeconds);
  state.counters["silent_blocks"] = static_cast<double>(silentBlocks);
  state.counters["x_ref"] = refT.TotalSeconds() > 0 ? roadT.TotalSeconds() / refT.TotalSeconds() : 0;
  if (silentBlocks != 0) state.SkipWithError("the mix played silence: a source was not decoded");
  if (roadCalls != refCalls) state.SkipWithError("the reference made other opus_decode calls than the road");
  if (mismatches != 0) state.SkipWithError("the road decoded in other blocks or other packets than the reference");
}
BENCHMARK(BM_PlayMix)->ArgsProduct({{1, 4, 9, 16}, {0, 1}})->UseManualTime();

}  // namespace

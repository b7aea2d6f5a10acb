#include "waudiofilter/audioprocessor.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "framework/configcenter.h"
#include "mixtesthelpers.h"
#include "testing/audiosignals.h"
#include "waudiofilter/audioformat.h"
#include "waudiofilter/audiomixgroup.h"
#include "waudiofilter/silencedetector.h"

namespace audio_filter {
namespace {

using namespace audio_filter_testing;

WAVEFORMATEX Format(uint32_t rate, uint16_t ch) {
  WAVEFORMATEX f{};
  InitWaveFormat(&f, rate, ch);
  return f;
}

// A configuration centre holding the given local switches.
class Config {
 public:
  Config(bool opus, bool stereo, bool k48) : cc_(new CConfigCenter(nullptr, nullptr)) {
    cc_->AddRef();
    if (opus) cc_->LocalSet("nerova.trans.audioheader.v1", nullptr, 0, "true");
    if (stereo) cc_->LocalSet("nerova.audio.channel.stereo", nullptr, 0, "TRUE");
    if (k48) cc_->LocalSet("nerova.audio.sample.48k", nullptr, 0, "True");
  }
  ~Config() { cc_->Release(); }
  IConfigCenter* get() { return cc_; }

 private:
  CConfigCenter* cc_;
};

struct ProcDeleter {
  void operator()(CAudioProcesser* p) const { AudioProcesser_Destroy(p); }
};
using Proc = std::unique_ptr<CAudioProcesser, ProcDeleter>;

Proc Adaptive(const WAVEFORMATEX& in, IConfigCenter* cc) {
  AudioEncParam p;
  p.nCodecType = 0;
  p.wfInput = in;
  p.wfEncode = WAVEFORMATEX{};
  return Proc(AudioProcesser_Create(true, &p, cc, 1, nullptr));
}

Proc Fixed(uint32_t codec, const WAVEFORMATEX& in, const WAVEFORMATEX& enc) {
  AudioEncParam p;
  p.nCodecType = codec;
  p.wfInput = in;
  p.wfEncode = enc;
  return Proc(AudioProcesser_Create(false, &p, nullptr, 1, nullptr));
}

uint32_t Get(CAudioProcesser* p, uint32_t id) {
  uint32_t v = 0xDEAD;
  EXPECT_TRUE(AudioProcesser_GetParam(p, id, &v, 4));
  return v;
}

// Feeds one block; answers the packet (empty when none came out).
std::vector<uint8_t> Encode(CAudioProcesser* p, const std::vector<int16_t>& pcm, uint32_t outSize = 512) {
  std::vector<uint8_t> out(outSize);
  AudioCodecFrame f;
  f.pIn = reinterpret_cast<uint8_t*>(const_cast<int16_t*>(pcm.data()));
  f.nInLen = static_cast<uint32_t>(pcm.size() * 2);
  f.pOut = out.data();
  f.nOutSize = outSize;
  const bool ok = AudioProcesser_Encode(p, &f);
  EXPECT_EQ(f.nInUsed, f.nInLen);
  if (!ok) {
    EXPECT_EQ(f.nOutLen, 0u);
    return {};
  }
  out.resize(f.nOutLen);
  return out;
}

uint64_t HeaderWord(const std::vector<uint8_t>& p) {
  uint64_t w = 0;
  for (int i = 5; i >= 0; --i) w = (w << 8) | p[i];
  return w;
}

struct ChoiceCase {
  bool opus, stereo, k48;
  uint32_t codec, bitRate, rate, channels;
};

TEST(AudioProcessor, AdaptiveChoiceFollowsTheConfiguration) {
  const ChoiceCase cases[] = {
      {false, false, false, kAudioCodecG7221, 24000, 16000, 1},
      {true, false, false, kAudioCodecOpus, 24000, 16000, 1},
      {true, true, false, kAudioCodecOpus, 32000, 16000, 2},
      {true, false, true, kAudioCodecOpus, 32000, 48000, 1},
      {true, true, true, kAudioCodecOpus, 64000, 48000, 2},
      // Stereo and 48 kHz count only with the Opus switch.
      {false, true, true, kAudioCodecG7221, 24000, 16000, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.opus << c.stereo << c.k48);
    Config cc(c.opus, c.stereo, c.k48);
    Proc p = Adaptive(Format(48000, 2), cc.get());
    ASSERT_TRUE(p);
    EXPECT_EQ(Get(p.get(), AUDIO_PARAM_CODEC), c.codec);
    EXPECT_EQ(Get(p.get(), AUDIO_PARAM_BITRATE), c.bitRate);
    EXPECT_EQ(Get(p.get(), AUDIO_PARAM_SAMPLE_RATE), c.rate);
    EXPECT_EQ(Get(p.get(), AUDIO_PARAM_CHANNELS), c.channels);
    EXPECT_EQ(Get(p.get(), AUDIO_PARAM_CAN_ENCODE), 1u);
    EXPECT_EQ(AudioProcesser_GetFrameBytes(p.get()), 3840u);
  }
}

TEST(AudioProcessor, TwoFramesMakeOneG7221PacketWithItsHeader) {
  Proc p = Adaptive(Format(48000, 2), nullptr);
  ASSERT_TRUE(p);
  p->SetStampSource(TickSource{[](void*) { return 0x9000040u; }, nullptr});
  auto tone = Tone(1000, 8000, 48000, 2, 960);
  EXPECT_TRUE(Encode(p.get(), tone).empty());
  auto pkt = Encode(p.get(), Tone(1000, 8000, 48000, 2, 960, 960));
  ASSERT_EQ(pkt.size(), 6u + 2 * 60);
  const uint64_t w = HeaderWord(pkt);
  EXPECT_EQ(w & 15, kAudioCodecG7221);
  EXPECT_EQ((w >> 4) & 3, 1u);  // version
  EXPECT_EQ((w >> 6) & 3, 1u);  // 16 kHz
  EXPECT_EQ((w >> 8) & 1, 0u);  // mono
  const uint32_t level = (w >> 9) & 127;
  EXPECT_GT(level, 50u);
  EXPECT_EQ(level, AudioProcesser_GetEnergy(p.get()));
  EXPECT_EQ((w >> 16) & ((1u << 27) - 1), (0x9000040u - 40) & ((1u << 27) - 1));
  EXPECT_EQ((w >> 43) & 3, 2u);  // 40 ms
  EXPECT_EQ((w >> 45) & 7, 0u);
}

TEST(AudioProcessor, FrameBytesOfABitRate) {
  EXPECT_EQ(CAudioProcesser::FrameBytesFor(24000), 60u);
  EXPECT_EQ(CAudioProcesser::FrameBytesFor(23850), 61u);
  EXPECT_EQ(CAudioProcesser::FrameBytesFor(128000), 320u);
  EXPECT_EQ(CAudioProcesser::FrameBytesFor(6600), 18u);
}

TEST(AudioProcessor, BitRateChangePicksTheFirstOfEqualDistances) {
  Config cc(true, false, false);
  Proc p = Adaptive(Format(16000, 1), cc.get());
  ASSERT_TRUE(p);
  const uint32_t br = 40000;
  EXPECT_TRUE(AudioProcesser_SetParam(p.get(), AUDIO_PARAM_BITRATE, &br, 4));
  EXPECT_EQ(Get(p.get(), AUDIO_PARAM_CODEC), kAudioCodecOpus);
  EXPECT_EQ(Get(p.get(), AUDIO_PARAM_BITRATE), 32000u);
  EXPECT_EQ(Get(p.get(), AUDIO_PARAM_SAMPLE_RATE), 16000u);
  // A low rate falls back to G.722.1 8000 (Opus 12000 is nearer 10000 than 8000? no: both 2000; the first wins).
  const uint32_t low = 10000;
  EXPECT_TRUE(AudioProcesser_SetParam(p.get(), AUDIO_PARAM_BITRATE, &low, 4));
  EXPECT_EQ(Get(p.get(), AUDIO_PARAM_CODEC), kAudioCodecG7221);
  EXPECT_EQ(Get(p.get(), AUDIO_PARAM_BITRATE), 8000u);
  // The new encoder works: 20-byte frames.
  Encode(p.get(), Tone(500, 5000, 16000, 1, 320));
  auto pkt = Encode(p.get(), Tone(500, 5000, 16000, 1, 320, 320));
  EXPECT_EQ(pkt.size(), 6u + 40);
}

TEST(AudioProcessor, FixedBitRateChangeStaysWithinItsCodecAndFormat) {
  Proc p = Fixed(kAudioCodecOpus, Format(48000, 2), Format(48000, 2));
  ASSERT_TRUE(p);
  EXPECT_EQ(Get(p.get(), AUDIO_PARAM_BITRATE), 64000u);
  const uint32_t br = 200000;
  EXPECT_TRUE(AudioProcesser_SetParam(p.get(), AUDIO_PARAM_BITRATE, &br, 4));
  EXPECT_EQ(Get(p.get(), AUDIO_PARAM_BITRATE), 256000u);
  EXPECT_EQ(Get(p.get(), AUDIO_PARAM_CHANNELS), 2u);
  EXPECT_EQ(p->FramesPerPacket(), 1u);
  // One frame per packet above 64000: 640 coded bytes do not fit 512.
  auto pkt = Encode(p.get(), Tone(500, 5000, 48000, 2, 960), 2048);
  EXPECT_EQ(pkt.size(), 6u + 640);
}

TEST(AudioProcessor, PcmProcessorIgnoresBitRateChanges) {
  Proc p = Fixed(kAudioCodecPCM, Format(16000, 1), Format(16000, 1));
  ASSERT_TRUE(p);
  EXPECT_EQ(Get(p.get(), AUDIO_PARAM_BITRATE), 256000u);
  const uint32_t br = 24000;
  EXPECT_FALSE(AudioProcesser_SetParam(p.get(), AUDIO_PARAM_BITRATE, &br, 4));
  EXPECT_EQ(Get(p.get(), AUDIO_PARAM_BITRATE), 256000u);
  auto pcm = Tone(500, 5000, 16000, 1, 320);
  auto pkt = Encode(p.get(), pcm, 1024);
  ASSERT_EQ(pkt.size(), 6u + 640);
  EXPECT_EQ(HeaderWord(pkt) & 15, kAudioCodecPCM);
  EXPECT_EQ(std::vector<uint8_t>(pkt.begin() + 6, pkt.end()), Bytes(pcm));
}

TEST(AudioProcessor, RefusedCreations) {
  EXPECT_FALSE(Fixed(kAudioCodecAMRWB, Format(16000, 1), Format(16000, 1)));  // no AMR-WB encoder
  EXPECT_FALSE(Fixed(kAudioCodecG7221, Format(16000, 1), Format(48000, 1)));
  EXPECT_FALSE(Fixed(kAudioCodecOpus, Format(16000, 1), Format(44100, 1)));
  EXPECT_FALSE(Fixed(7, Format(16000, 1), Format(16000, 1)));
  EXPECT_FALSE(Adaptive(Format(22050, 1), nullptr));
  EXPECT_FALSE(Adaptive(Format(16000, 3), nullptr));
  EXPECT_EQ(AudioProcesser_Create(true, nullptr, nullptr, 0, nullptr), nullptr);
  // Null processors.
  uint32_t v = 0;
  EXPECT_FALSE(AudioProcesser_SetParam(nullptr, AUDIO_PARAM_VAD, &v, 4));
  EXPECT_FALSE(AudioProcesser_GetParam(nullptr, AUDIO_PARAM_CODEC, &v, 4));
  EXPECT_EQ(AudioProcesser_GetEnergy(nullptr), 0u);
  EXPECT_FALSE(AudioProcesser_Encode(nullptr, nullptr));
  EXPECT_EQ(AudioProcesser_GetFrameBytes(nullptr), 0u);
  AudioProcesser_Destroy(nullptr);
  EXPECT_EQ(AudioProcesser_GetEncoderCount(), 0u);
}

TEST(AudioProcessor, ParameterSizesAndIds) {
  Proc p = Adaptive(Format(16000, 1), nullptr);
  uint64_t big = 1;
  EXPECT_FALSE(AudioProcesser_SetParam(p.get(), AUDIO_PARAM_VAD, &big, 8));
  EXPECT_FALSE(AudioProcesser_GetParam(p.get(), AUDIO_PARAM_CODEC, &big, 8));
  uint32_t v = 1;
  EXPECT_FALSE(AudioProcesser_SetParam(p.get(), 4242, &v, 4));
  EXPECT_FALSE(AudioProcesser_GetParam(p.get(), AUDIO_PARAM_PITCH, &v, 4));
  EXPECT_FALSE(AudioProcesser_SetParam(p.get(), AUDIO_PARAM_VAD, nullptr, 4));
}

TEST(AudioProcessor, OutputOneByteTooSmallDropsBothFrames) {
  Proc p = Adaptive(Format(16000, 1), nullptr);
  Encode(p.get(), Tone(500, 5000, 16000, 1, 320));
  EXPECT_TRUE(Encode(p.get(), Tone(500, 5000, 16000, 1, 320), 6 + 120 - 1).empty());
  // Both frames went: the next frame alone makes no packet.
  EXPECT_TRUE(Encode(p.get(), Tone(500, 5000, 16000, 1, 320)).empty());
  EXPECT_EQ(Encode(p.get(), Tone(500, 5000, 16000, 1, 320)).size(), 126u);
}

TEST(AudioProcessor, VoiceDetectionStopsPacketsAfterFiveSecondsOfSilence) {
  Proc p = Adaptive(Format(16000, 1), nullptr);
  const uint32_t on = 1;
  ASSERT_TRUE(AudioProcesser_SetParam(p.get(), AUDIO_PARAM_VAD, &on, 4));
  EXPECT_EQ(Get(p.get(), AUDIO_PARAM_VAD), 1u);
  std::vector<int16_t> silence(320, 0);
  int packets = 0, lastPacketFrame = -1;
  for (int frame = 0; frame < 400; ++frame) {
    if (!Encode(p.get(), silence).empty()) {
      ++packets;
      lastPacketFrame = frame;
    }
  }
  // 250 frames without voice (5 s) and the sending stops.
  EXPECT_EQ(packets, 125);
  EXPECT_EQ(lastPacketFrame, 249);
  const uint32_t off = 0;
  ASSERT_TRUE(AudioProcesser_SetParam(p.get(), AUDIO_PARAM_VAD, &off, 4));
  Encode(p.get(), silence);
  EXPECT_FALSE(Encode(p.get(), silence).empty());
}

// The detector works at the encode rate: a bit-rate change that changes the
// rate sets it up again, so silence still stops the packets.
TEST(AudioProcessor, VoiceDetectionKeepsWorkingAfterTheEncodeRateChanges) {
  Config cc(true, false, true);
  Proc p = Adaptive(Format(48000, 1), cc.get());
  ASSERT_EQ(Get(p.get(), AUDIO_PARAM_SAMPLE_RATE), 48000u);
  const uint32_t on = 1;
  ASSERT_TRUE(AudioProcesser_SetParam(p.get(), AUDIO_PARAM_VAD, &on, 4));
  const uint32_t br = 12000;
  ASSERT_TRUE(AudioProcesser_SetParam(p.get(), AUDIO_PARAM_BITRATE, &br, 4));
  ASSERT_EQ(Get(p.get(), AUDIO_PARAM_SAMPLE_RATE), 16000u);
  std::vector<int16_t> silence(960, 0);
  int packets = 0;
  for (int frame = 0; frame < 400; ++frame) packets += !Encode(p.get(), silence).empty();
  EXPECT_EQ(packets, 125);
}

// A detector that keeps what it was asked to judge and calls it voice.
class RecordingDetector : public CSilenceDetection {
 public:
  explicit RecordingDetector(std::vector<std::vector<int16_t>>* seen) : seen_(seen) {}
  bool Init(int32_t) override { return true; }
  void Uninit() override {}
  bool IsSilence(const int16_t* pcm, int32_t samples) override {
    seen_->emplace_back(pcm, pcm + samples);
    return false;
  }

 private:
  std::vector<std::vector<int16_t>>* seen_;
};

// Two channels interleaved.
std::vector<int16_t> Interleave(const std::vector<int16_t>& left, const std::vector<int16_t>& right) {
  std::vector<int16_t> out(left.size() * 2);
  for (size_t i = 0; i < left.size(); ++i) {
    out[2 * i] = left[i];
    out[2 * i + 1] = right[i];
  }
  return out;
}

// A stereo frame reaches the detector as one mono frame: the mean of its two
// channels over the whole 20 ms, not its interleaved samples.
TEST(AudioProcessor, VoiceDetectorJudgesTheMonoMixOfAStereoFrame) {
  for (const bool k48 : {false, true}) {
    Config cc(true, true, k48);
    const uint32_t rate = k48 ? 48000 : 16000;
    const size_t n = rate / 50;  // frames of 20 ms
    Proc p = Adaptive(Format(rate, 2), cc.get());
    ASSERT_EQ(Get(p.get(), AUDIO_PARAM_CHANNELS), 2u);
    std::vector<std::vector<int16_t>> seen;
    p->SetDetectorMaker([&seen] { return std::make_unique<RecordingDetector>(&seen); });
    const uint32_t on = 1;
    ASSERT_TRUE(AudioProcesser_SetParam(p.get(), AUDIO_PARAM_VAD, &on, 4));
    struct Case {
      const char* name;
      int16_t (*left)(size_t i, size_t n);
      int16_t (*right)(size_t i, size_t n);
    };
    const Case cases[] = {
        {"left only", [](size_t, size_t) -> int16_t { return 8000; }, [](size_t, size_t) -> int16_t { return 0; }},
        {"right only, rising",
         [](size_t, size_t) -> int16_t { return 0; },
         [](size_t i, size_t n) -> int16_t { return static_cast<int16_t>(i * 20000 / n); }},
        {"opposite channels", [](size_t i, size_t) -> int16_t { return static_cast<int16_t>(i % 7 * 1000); },
         [](size_t i, size_t) -> int16_t { return static_cast<int16_t>(-(static_cast<int>(i % 7) * 1000)); }},
        {"voice in the last 10 ms only",
         [](size_t i, size_t n) -> int16_t { return i < n / 2 ? 0 : static_cast<int16_t>(i % 2 ? 12000 : -12000); },
         [](size_t i, size_t n) -> int16_t { return i < n / 2 ? 0 : static_cast<int16_t>(i % 2 ? 4000 : -4000); }},
        {"full scale", [](size_t, size_t) -> int16_t { return 32767; }, [](size_t, size_t) -> int16_t { return 32767; }},
    };
    for (const Case& c : cases) {
      std::vector<int16_t> left(n), right(n), mono(n);
      for (size_t i = 0; i < n; ++i) {
        left[i] = c.left(i, n);
        right[i] = c.right(i, n);
        mono[i] = static_cast<int16_t>((left[i] + right[i]) / 2);
      }
      seen.clear();
      const std::vector<int16_t> frame = Interleave(left, right);
      Encode(p.get(), frame, 4000);
      EXPECT_FALSE(Encode(p.get(), frame, 4000).empty()) << c.name;
      ASSERT_EQ(seen.size(), 2u) << c.name << " at " << rate;
      EXPECT_EQ(seen[0], mono) << c.name << " at " << rate;
      EXPECT_EQ(seen[1], mono) << c.name << " at " << rate;
    }
  }
}

// With the real detector a stereo stream is judged as its mono mix is: sound
// in either channel alone is heard as a mono stream of that mix would be.
TEST(AudioProcessor, StereoVoiceDetectionFollowsTheMonoMix) {
  using testing_support::Pcm;
  constexpr int kMs = 8000;
  constexpr int kFrames = kMs / 20;
  for (const bool k48 : {false, true}) {
    const int rate = k48 ? 48000 : 16000;
    const size_t n = static_cast<size_t>(rate / 50);
    const Pcm speech = testing_support::SpeechLike(kMs, rate, 5);
    const Pcm tone = testing_support::Tone(440, -20, kMs, rate);
    const Pcm silence(speech.size(), 0);
    // Packets of the last 2 s, after the detector's 5 s of patience: 50 when
    // voice is heard, 0 when silence stopped the sending.
    auto lastPackets = [&](bool stereo, const Pcm& left, const Pcm& right) {
      Config cc(true, stereo, k48);
      Proc p = Adaptive(Format(rate, stereo ? 2 : 1), cc.get());
      EXPECT_EQ(Get(p.get(), AUDIO_PARAM_CHANNELS), stereo ? 2u : 1u);
      EXPECT_EQ(Get(p.get(), AUDIO_PARAM_SAMPLE_RATE), static_cast<uint32_t>(rate));
      const uint32_t on = 1;
      EXPECT_TRUE(AudioProcesser_SetParam(p.get(), AUDIO_PARAM_VAD, &on, 4));
      int late = 0;
      for (int f = 0; f < kFrames; ++f) {
        std::vector<int16_t> frame;
        const std::vector<int16_t> l(left.begin() + f * n, left.begin() + (f + 1) * n);
        const std::vector<int16_t> r(right.begin() + f * n, right.begin() + (f + 1) * n);
        if (stereo) {
          frame = Interleave(l, r);
        } else {
          frame.resize(n);
          for (size_t i = 0; i < n; ++i) frame[i] = static_cast<int16_t>((l[i] + r[i]) / 2);
        }
        const bool packet = !Encode(p.get(), frame, 4000).empty();
        if (f >= kFrames - 100) late += packet;
      }
      return late;
    };
    struct Case {
      const char* name;
      const Pcm* left;
      const Pcm* right;
      int expected;  // -1: as the mono mix
    };
    const Case cases[] = {
        {"speech left, silence right", &speech, &silence, 50},
        {"silence left, speech right", &silence, &speech, 50},
        {"speech in both", &speech, &speech, 50},
        {"silence in both", &silence, &silence, 0},
        {"a tone in the right channel only", &silence, &tone, -1},
        {"a tone in the left channel only", &tone, &silence, -1},
    };
    for (const Case& c : cases) {
      const int stereo = lastPackets(true, *c.left, *c.right);
      const int mono = lastPackets(false, *c.left, *c.right);
      EXPECT_EQ(stereo, mono) << c.name << " at " << rate;
      if (c.expected >= 0) EXPECT_EQ(stereo, c.expected) << c.name << " at " << rate;
    }
  }
}

TEST(AudioProcessor, StatisticsRecordEveryFiveSeconds) {
  LogCatcher::Get().Take();
  FakeClock clock;
  Proc p = Adaptive(Format(16000, 1), nullptr);
  p->SetTickSource(clock.Source());
  uint64_t bytes = 0;
  int packets = 0;
  for (int frame = 0; frame < 500; ++frame) {
    auto pkt = Encode(p.get(), Tone(1000, 8000, 16000, 1, 320, frame * 320));
    if (!pkt.empty()) {
      bytes += pkt.size();
      ++packets;
    }
    clock.now += 20;
  }
  auto recs = LogCatcher::Get().Records("audioenc");
  ASSERT_EQ(recs.size(), 1u);
  // The first packet (frame 1) opens the window, the one of frame 251 closes it after 5000 ms.
  const uint64_t windowBytes = 126ull * 126;
  EXPECT_EQ(recs[0].rfind("{\"title\":\"audioenc\",\"codid\":2,\"encbr\":" + std::to_string(8 * windowBytes / 5000) +
                              ",\"aveng\":",
                          0),
            0u)
      << recs[0];
}

TEST(AudioProcessor, PitchShiftMovesATone) {
  Proc p = Fixed(kAudioCodecPCM, Format(16000, 1), Format(16000, 1));
  const uint32_t up = 12;
  ASSERT_TRUE(AudioProcesser_SetParam(p.get(), AUDIO_PARAM_PITCH, &up, 4));
  std::vector<int16_t> out;
  for (int frame = 0; frame < 50; ++frame) {
    auto pkt = Encode(p.get(), Tone(500, 8000, 16000, 1, 320, frame * 320), 1024);
    ASSERT_EQ(pkt.size(), 646u);
    const int16_t* s = reinterpret_cast<const int16_t*>(pkt.data() + 6);
    out.insert(out.end(), s, s + 320);
  }
  const int16_t* tail = out.data() + out.size() - 8000;
  EXPECT_GT(ToneAmplitudeDb(tail, 8000, 1, 1000, 16000), ToneAmplitudeDb(tail, 8000, 1, 500, 16000) + 10);
  const uint32_t none = 0;
  ASSERT_TRUE(AudioProcesser_SetParam(p.get(), AUDIO_PARAM_PITCH, &none, 4));
  auto pcm = Tone(500, 8000, 16000, 1, 320);
  auto pkt = Encode(p.get(), pcm, 1024);
  EXPECT_EQ(std::vector<uint8_t>(pkt.begin() + 6, pkt.end()), Bytes(pcm));
}

// The capture road into the play road: packets our processor makes decode
// through a source and the mix back to the tone.
struct RoundTrip {
  const char* name;
  bool opus, stereo, k48;
  uint32_t rate;
  uint16_t channels;
};

TEST(AudioProcessor, PacketsDecodeThroughSourceAndMixBackToTheTone) {
  const RoundTrip cases[] = {
      {"G.722.1 16 kHz mono", false, false, false, 16000, 1},
      {"Opus 16 kHz mono", true, false, false, 16000, 1},
      {"Opus 48 kHz stereo", true, true, true, 48000, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Config cc(c.opus, c.stereo, c.k48);
    const WAVEFORMATEX fmt = Format(c.rate, c.channels);
    Proc p = Adaptive(fmt, cc.get());
    ASSERT_TRUE(p);
    EXPECT_EQ(Get(p.get(), AUDIO_PARAM_SAMPLE_RATE), c.rate);
    FakeClock clock;
    CAudioGroup group(false, nullptr);
    group.SetTickSource(clock.Source());
    ASSERT_TRUE(group.Create(fmt));
    const uint32_t sid = group.AddSource(CAudioGroup::kSourceEncoded, nullptr, 3);
    const int frameSamples = static_cast<int>(c.rate / 50);
    const double amp = 6000;
    std::vector<int16_t> played;
    const uint32_t block = c.rate / 100 * c.channels * 2;
    for (int frame = 0; frame < 100; ++frame) {
      auto pkt = Encode(p.get(), Tone(1000, amp, static_cast<int>(c.rate), c.channels, frameSamples, frame * frameSamples));
      if (!pkt.empty()) {
        ASSERT_TRUE(group.WriteSourceData(sid, pkt.data(), static_cast<uint32_t>(pkt.size())));
      }
      for (int t = 0; t < 2; ++t) {
        std::vector<int16_t> out(block / 2);
        group.ReadMixData(0, reinterpret_cast<uint8_t*>(out.data()), block);
        played.insert(played.end(), out.begin(), out.end());
        clock.now += 10;
      }
    }
    // The last second: the stream plays steadily by then.
    const size_t n = c.rate;  // samples per channel in 1 s
    ASSERT_GE(played.size(), n * c.channels);
    const int16_t* tail = played.data() + played.size() - n * c.channels;
    const double want = 20 * std::log10(amp / 32768);
    EXPECT_NEAR(ToneAmplitudeDb(tail, n, c.channels, 1000, static_cast<int>(c.rate)), want, 2.0);
    if (c.channels == 2) {
      EXPECT_NEAR(ToneAmplitudeDb(tail + 1, n, c.channels, 1000, static_cast<int>(c.rate)), want, 2.0);
    }
  }
}

}  // namespace
}  // namespace audio_filter

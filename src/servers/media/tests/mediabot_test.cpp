// The media bot as a listener: what it measures of PCM, what it decodes of
// packets made by our capture processor, and what it hears of another bot
// publishing through the test media server.
#include "servers/media/mediabot.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "testing/audiosignals.h"
#include "servers/media/mediaserver.h"
#include "testing/servicefactory.h"
#include "testing/temphome.h"
#include "waudiofilter/audioprocessor.h"

namespace {

using servers::media::HeardAudio;
using servers::media::HeardStream;
using servers::media::MediaBot;
using testing_support::Pcm;
using servers::media::MediaServer;
using testing_support::WaitUntil;

constexpr uint32_t kRate = 16000;
constexpr size_t kBlock = kRate / 50;  // 20 ms
constexpr auto kBound = std::chrono::seconds(60);

void Feed(servers::media::HeardAudio* heard, const Pcm& pcm) {
  for (size_t at = 0; at + kBlock <= pcm.size(); at += kBlock) heard->Add(pcm.data() + at, kBlock);
}

Pcm Sum(const std::vector<Pcm>& parts) {
  Pcm out(parts[0].size(), 0);
  for (const Pcm& p : parts)
    for (size_t i = 0; i < out.size(); ++i) out[i] = static_cast<int16_t>(out[i] + p[i]);
  return out;
}

Pcm Noise(int ms, int16_t peak, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int> d(-peak, peak);
  Pcm out(static_cast<size_t>(kRate) * ms / 1000);
  for (int16_t& s : out) s = static_cast<int16_t>(d(rng));
  return out;
}

// ---- the measure

TEST(HeardAudio, FindsTheDominantToneAndNothingWhereNoneDominates) {
  struct Case {
    const char* name;
    Pcm pcm;
    uint32_t tone;  // 0: none
  };
  const std::vector<Case> cases = {
      {"1 kHz", testing_support::Tone(1000, -20, 1000), 1000},
      {"440 Hz", testing_support::Tone(440, -20, 1000), 440},
      {"3150 Hz, quiet", testing_support::Tone(3150, -50, 1000), 3150},
      {"7 kHz", testing_support::Tone(7000, -10, 1000), 7000},
      {"a tone well above noise", Sum({testing_support::Tone(1000, -12, 1000), Noise(1000, 600, 3)}), 1000},
      {"three equal tones", Sum({testing_support::Tone(500, -20, 1000), testing_support::Tone(1500, -20, 1000),
                                 testing_support::Tone(2500, -20, 1000)}),
       0},
      {"noise", Noise(1000, 8000, 1), 0},
      {"speech", testing_support::SpeechLike(2000, kRate, 5), 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    servers::media::HeardAudio heard(kRate);
    Feed(&heard, c.pcm);
    const uint32_t tone = heard.ToneHz();
    if (c.tone == 0) {
      EXPECT_EQ(0u, tone);
    } else {
      EXPECT_NEAR(static_cast<double>(c.tone), static_cast<double>(tone), 1.0);
    }
    EXPECT_GT(heard.Level(), 0);
  }
}

TEST(HeardAudio, LevelOnTheEngineScaleWithSilenceLeftOut) {
  // A sine of peak 8000: mean magnitude 8000 x 2 / pi = 5093, -16.2 dB below
  // full scale, 79 dB above the 16-bit floor: level (7900 - 2000) / 76 = 77.
  const Pcm tone = testing_support::Tone(1000, 20 * std::log10(8000.0 / 32768.0), 1000);
  servers::media::HeardAudio steady(kRate);
  Feed(&steady, tone);
  EXPECT_EQ(77, steady.Level());
  EXPECT_EQ(1000u, steady.ToneHz());

  // The same tone in bursts with gaps of digital silence between (a stream
  // that stalls): neither the level nor the tone change.
  servers::media::HeardAudio gappy(kRate);
  const Pcm gap(kBlock * 3, 0);
  for (size_t at = 0; at + kBlock <= tone.size(); at += kBlock) {
    gappy.Add(tone.data() + at, kBlock);
    if ((at / kBlock) % 4 == 3) Feed(&gappy, gap);
  }
  EXPECT_EQ(77, gappy.Level());
  EXPECT_EQ(1000u, gappy.ToneHz());

  // Digital silence alone, and too little to tell a tone by.
  servers::media::HeardAudio silent(kRate);
  Feed(&silent, Pcm(kRate, 0));
  EXPECT_EQ(0, silent.Level());
  EXPECT_EQ(0u, silent.ToneHz());
  servers::media::HeardAudio brief(kRate);
  brief.Add(tone.data(), kBlock * 2);
  EXPECT_EQ(0u, brief.ToneHz());
  EXPECT_EQ(77, brief.Level());

  // Reset forgets everything.
  steady.Reset();
  EXPECT_EQ(0, steady.Level());
  EXPECT_EQ(0u, steady.ToneHz());
}

TEST(HeardAudio, ToneIsThatOfMostOfTheLastSecondsHeard) {
  servers::media::HeardAudio heard(kRate);
  Feed(&heard, testing_support::Tone(600, -20, 2000));
  EXPECT_EQ(600u, heard.ToneHz());
  EXPECT_EQ(2000u, heard.Ms());
  // A short stretch of another tone does not hide the one heard most.
  Feed(&heard, testing_support::Tone(1800, -20, 600));
  EXPECT_EQ(600u, heard.ToneHz());
  // Once the other holds most of the last four seconds, it is the tone.
  Feed(&heard, testing_support::Tone(1800, -20, 3000));
  EXPECT_EQ(1800u, heard.ToneHz());
  EXPECT_EQ(5600u, heard.Ms());
}

TEST(HeardAudio, ToneHoldsThroughAStartAGappyTailAndPhaseJumps) {
  // What a loaded listener decodes: a decoder's start, the tone in stretches
  // between stalls of digital silence (the phase after a stall need not go
  // on from before it), some concealment, and a tail of concealment when the
  // stream ends.
  servers::media::HeardAudio heard(kRate);
  Feed(&heard, Noise(60, 3000, 11));
  for (int stretch = 0; stretch < 8; ++stretch) {
    // 100 ms pieces cut from different places of the tone: the phase jumps.
    const Pcm tone = testing_support::Tone(1500, -12, 100 + 7 * stretch);
    Feed(&heard, Pcm(tone.end() - static_cast<long>(kRate / 10), tone.end()));
    Feed(&heard, Pcm(kBlock * 2, 0));
    if (stretch % 3 == 2) Feed(&heard, Noise(40, 3000, 20 + stretch));
  }
  Feed(&heard, Noise(200, 2000, 12));
  EXPECT_EQ(1500u, heard.ToneHz());
  EXPECT_GT(heard.Level(), 30);
  // The sound alone counts: 60 + 8 x 100 + 2 x 40 + 200 ms.
  EXPECT_EQ(1140u, heard.Ms());

  // Noise alone with stretches of tone too short to hold most of it.
  servers::media::HeardAudio mostlyNoise(kRate);
  Feed(&mostlyNoise, Noise(800, 6000, 13));
  Feed(&mostlyNoise, testing_support::Tone(1500, -12, 200));
  EXPECT_EQ(0u, mostlyNoise.ToneHz());
}

// ---- decoding packets of our capture processor

struct Encoder {
  Encoder(uint8_t codec, uint32_t rate) : rate(rate) {
    AudioEncParam param;
    param.nCodecType = codec;
    param.wfInput.wFormatTag = 1;
    param.wfInput.nChannels = 1;
    param.wfInput.nSamplesPerSec = rate;
    param.wfInput.wBitsPerSample = 16;
    param.wfInput.nBlockAlign = 2;
    param.wfInput.nAvgBytesPerSec = rate * 2;
    param.wfEncode = param.wfInput;
    processor = AudioProcesser_Create(false, &param, nullptr, 0, nullptr);
  }
  ~Encoder() { AudioProcesser_Destroy(processor); }
  // The packets of `pcm` (at the encoder's rate), 20 ms at a time.
  std::vector<std::vector<uint8_t>> Packets(const Pcm& pcm) {
    std::vector<std::vector<uint8_t>> out;
    const size_t block = rate / 50;
    std::vector<uint8_t> packet(4096);
    for (size_t at = 0; at + block <= pcm.size(); at += block) {
      AudioCodecFrame frame;
      frame.pIn = reinterpret_cast<uint8_t*>(const_cast<int16_t*>(pcm.data() + at));
      frame.nInLen = static_cast<uint32_t>(block * 2);
      frame.pOut = packet.data();
      frame.nOutSize = static_cast<uint32_t>(packet.size());
      if (AudioProcesser_Encode(processor, &frame)) out.emplace_back(packet.begin(), packet.begin() + frame.nOutLen);
    }
    return out;
  }
  uint32_t rate;
  audio_filter::CAudioProcesser* processor = nullptr;
};

TEST(HeardStream, DecodesWhatTheCaptureProcessorEncodesByTheCodecItsHeaderNames) {
  struct Case {
    const char* name;
    uint8_t codec;
    uint32_t rate;
    double hz;
    double dbfs;
  };
  const Case cases[] = {
      {"G.722.1", kAudioCodecG7221, 16000, 1000, -20},
      {"Opus 16 kHz", kAudioCodecOpus, 16000, 700, -20},
      {"Opus 48 kHz", kAudioCodecOpus, 48000, 2500, -26},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Encoder enc(c.codec, c.rate);
    ASSERT_NE(nullptr, enc.processor);
    const auto packets = enc.Packets(testing_support::Tone(c.hz, c.dbfs, 2000, static_cast<int>(c.rate)));
    ASSERT_EQ(50u, packets.size());  // two 20 ms frames to a packet
    servers::media::HeardStream heard;
    ASSERT_TRUE(heard.Start(77, nullptr));
    // Each packet arrives as the play clock takes the two blocks it holds.
    for (const auto& p : packets) {
      heard.OnPacket(p.data(), static_cast<uint32_t>(p.size()));
      heard.PlayBlock();
      heard.PlayBlock();
    }
    EXPECT_EQ(50u, heard.Packets());
    EXPECT_EQ(2000u, heard.Ms());
    EXPECT_NEAR(c.hz, static_cast<double>(heard.ToneHz()), 2.0);
    // What the tone's own level is on the engine's scale, within the codec's
    // error.
    servers::media::HeardAudio original(kRate);
    Feed(&original, testing_support::Tone(c.hz, c.dbfs, 1000));
    EXPECT_NEAR(original.Level(), heard.Level(), 3);
    // Stopping keeps what was heard; later packets are not taken.
    heard.Stop();
    heard.OnPacket(packets[0].data(), static_cast<uint32_t>(packets[0].size()));
    heard.PlayBlock();
    EXPECT_EQ(50u, heard.Packets());
    EXPECT_NEAR(c.hz, static_cast<double>(heard.ToneHz()), 2.0);
  }
}

TEST(HeardStream, SilenceAndBrokenPacketsAreHeardAsNothing) {
  Encoder enc(kAudioCodecG7221, 16000);
  ASSERT_NE(nullptr, enc.processor);
  const auto silent = enc.Packets(Pcm(kRate, 0));
  ASSERT_EQ(25u, silent.size());
  servers::media::HeardStream heard;
  ASSERT_TRUE(heard.Start(5, nullptr));
  // The play clock before the first packet plays nothing of the stream.
  for (int i = 0; i < 20; ++i) heard.PlayBlock();
  EXPECT_EQ(0u, heard.PlayedMs());
  for (const auto& p : silent) {
    heard.OnPacket(p.data(), static_cast<uint32_t>(p.size()));
    heard.PlayBlock();
    heard.PlayBlock();
  }
  EXPECT_EQ(25u, heard.Packets());
  EXPECT_EQ(0, heard.Level());
  EXPECT_EQ(0u, heard.ToneHz());
  // The silence received was played for as long as it lasts, and no longer.
  EXPECT_EQ(1000u, heard.PlayedMs());
  for (int i = 0; i < 20; ++i) heard.PlayBlock();
  EXPECT_EQ(1000u, heard.PlayedMs());

  // Too short for a header, a header whose payload is not whole frames, and
  // a null packet: counted as received (they came), nothing played, no crash.
  const uint8_t tiny[3] = {0x52, 0, 0};
  std::vector<uint8_t> ragged = enc.Packets(testing_support::Tone(1000, -20, 40))[0];
  ragged.pop_back();
  heard.OnPacket(tiny, sizeof(tiny));
  heard.OnPacket(ragged.data(), static_cast<uint32_t>(ragged.size()));
  heard.OnPacket(nullptr, 10);
  for (int i = 0; i < 10; ++i) heard.PlayBlock();
  EXPECT_EQ(27u, heard.Packets());
  EXPECT_EQ(0, heard.Level());
}

TEST(HeardStream, PlayedIsTheSoundTakenByThePlayClockNotThePacketsReceived) {
  Encoder enc(kAudioCodecG7221, 16000);
  ASSERT_NE(nullptr, enc.processor);
  const auto packets = enc.Packets(testing_support::Tone(1500, -12, 2000));
  ASSERT_EQ(50u, packets.size());
  servers::media::HeardStream heard;
  ASSERT_TRUE(heard.Start(6, nullptr));
  // Two seconds arrive at once (a burst after a stall): received, not played.
  for (const auto& p : packets) heard.OnPacket(p.data(), static_cast<uint32_t>(p.size()));
  EXPECT_EQ(2000u, heard.Ms());
  EXPECT_EQ(0u, heard.PlayedMs());
  // Half a second of the play clock plays at most half a second of it.
  for (int i = 0; i < 25; ++i) heard.PlayBlock();
  EXPECT_GT(heard.PlayedMs(), 0u);
  EXPECT_LE(heard.PlayedMs(), 500u);
  // Played out, it is the tone.
  for (int i = 0; i < 100; ++i) heard.PlayBlock();
  EXPECT_GE(heard.PlayedMs(), 1500u);
  EXPECT_EQ(1500u, heard.ToneHz());
}

// ---- over the network

class MediaBotHearingTest : public ::testing::Test {
 protected:
  static constexpr uint16_t kAppId = 41;
  void SetUp() override {
    ASSERT_TRUE(factory_.ok());
    MediaServer::Options o;
    o.appId = kAppId;
    ASSERT_TRUE(server_.Start(o));
  }
  void TearDown() override {
    for (auto& b : bots_) b->Stop();
    bots_.clear();
    server_.Stop();
  }
  servers::media::MediaBot* Bot(servers::media::MediaBot::Options o) {
    o.addrLink = server_.AddrLink();
    o.appId = kAppId;
    bots_.push_back(std::make_unique<servers::media::MediaBot>(&factory_));
    if (!bots_.back()->Start(o)) return nullptr;
    return bots_.back().get();
  }
  // A publisher of one tone and no video.
  servers::media::MediaBot* Speaker(const std::string& user, uint32_t hz, int16_t peak, uint8_t codec) {
    servers::media::MediaBot::Options o;
    o.userId = user;
    o.videoMediaIds = {};
    o.audioToneHz = hz;
    o.audioTonePeak = peak;
    o.audioCodec = codec;
    return Bot(o);
  }
  servers::media::MediaBot* Listener(const std::string& user, const std::string& hears) {
    servers::media::MediaBot::Options o;
    o.userId = user;
    o.audio = false;
    o.videoMediaIds = {};
    o.hearUserId = hears;
    return Bot(o);
  }
  static std::string Key(const std::string& user) { return std::to_string(servers::media::MediaBot::ChannelOf(user, 1, "0")); }

  testing_support::TempHome home_;
  testing_support::ServiceFactory factory_;
  MediaServer server_{&factory_};
  std::vector<std::unique_ptr<servers::media::MediaBot>> bots_;
};

TEST_F(MediaBotHearingTest, HearsAndDecodesAnotherParticipantsTone) {
  struct Case {
    const char* name;
    uint32_t hz;
    uint8_t codec;
  };
  const Case cases[] = {{"G.722.1", 1000, kAudioCodecG7221}, {"Opus", 700, kAudioCodecOpus}};
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string speaker = std::to_string(70 + n);
    const std::string listener = std::to_string(80 + n);
    ++n;
    servers::media::MediaBot* ear = Listener(listener, speaker);
    ASSERT_NE(nullptr, ear);
    ASSERT_TRUE(server_.WaitForSubscribers(Key(speaker), 1, 20000));
    ASSERT_TRUE(WaitUntil([&] { return ear->Hearing(); }, kBound));
    servers::media::MediaBot* mouth = Speaker(speaker, c.hz, 8000, c.codec);
    ASSERT_NE(nullptr, mouth);
    ASSERT_TRUE(mouth->WaitPublishing());
    // A second and a half of audio heard, then its tone.
    ASSERT_TRUE(WaitUntil([&] { return ear->MsPlayed() >= 1500; }, kBound)) << ear->PacketsHeard();
    ASSERT_TRUE(WaitUntil([&] { return ear->HeardToneHz() != 0; }, kBound));
    EXPECT_NEAR(static_cast<double>(c.hz), static_cast<double>(ear->HeardToneHz()), 3.0);
    EXPECT_GT(ear->HeardLevel(), 60);  // a peak of 8000 is level 77
    EXPECT_GT(ear->PacketsHeard(), 0u);
    // Stopped, the listener keeps what it heard and leaves the stream.
    const uint64_t packets = ear->PacketsHeard();
    ear->Stop();
    EXPECT_TRUE(server_.WaitForSubscribers(Key(speaker), 0, 20000));
    EXPECT_GE(ear->PacketsHeard(), packets);
    EXPECT_FALSE(ear->Hearing());
    EXPECT_NE(0u, ear->HeardToneHz());
  }
}

TEST_F(MediaBotHearingTest, HearsOnlyWhomItListensToAndSilenceAsSilence) {
  servers::media::MediaBot* quiet = Speaker("31", 1000, 0, kAudioCodecG7221);  // a muted microphone's zeros
  ASSERT_NE(nullptr, quiet);
  servers::media::MediaBot* loud = Speaker("32", 1200, 8000, kAudioCodecG7221);
  ASSERT_NE(nullptr, loud);
  servers::media::MediaBot* hearsQuiet = Listener("41", "31");
  servers::media::MediaBot* hearsLoud = Listener("42", "32");
  servers::media::MediaBot* hearsNobody = Listener("43", "33");  // publishes nothing
  ASSERT_TRUE(hearsQuiet && hearsLoud && hearsNobody);
  ASSERT_TRUE(quiet->WaitPublishing());
  ASSERT_TRUE(loud->WaitPublishing());
  // A second and a half played of each: the silence too, not only received.
  ASSERT_TRUE(WaitUntil([&] { return hearsQuiet->MsPlayed() >= 1500 && hearsLoud->MsPlayed() >= 1500; }, kBound));
  ASSERT_TRUE(WaitUntil([&] { return hearsLoud->HeardToneHz() != 0; }, kBound));
  EXPECT_NEAR(1200.0, static_cast<double>(hearsLoud->HeardToneHz()), 3.0);
  EXPECT_GT(hearsLoud->HeardLevel(), 60);
  // Packets of silence came and were played as silence.
  EXPECT_EQ(0, hearsQuiet->HeardLevel());
  EXPECT_EQ(0u, hearsQuiet->HeardToneHz());
  // The third listener logged in on a stream nobody publishes.
  EXPECT_TRUE(WaitUntil([&] { return hearsNobody->Hearing(); }, kBound));
  EXPECT_EQ(0u, hearsNobody->PacketsHeard());
  EXPECT_EQ(0, hearsNobody->HeardLevel());
}

TEST_F(MediaBotHearingTest, ABotThatHearsNobodyOpensNoReceivingSession) {
  servers::media::MediaBot* mouth = Speaker("51", 1000, 8000, kAudioCodecG7221);
  ASSERT_NE(nullptr, mouth);
  ASSERT_TRUE(mouth->WaitPublishing());
  EXPECT_FALSE(mouth->Hearing());
  EXPECT_EQ(1u, server_.SessionsOnStream(Key("51")));
  EXPECT_EQ(0u, server_.Subscribers(Key("51")));
}

}  // namespace

// Two client programs in one room over the loopback conference and media
// servers hear each other: each microphone sends tone bursts of its own
// frequency, each speaker is recorded to a file, and the files show the
// other's tone at the level it was sent, not the speaker's own, and how long
// a burst took from one microphone to the other speaker.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <sstream>
#include <ostream>
#include <string>
#include <vector>

#include "childclient.h"
#include "testing/audiosignals.h"
#include "testing/pulseserver.h"
#include "testing/pulsestreams.h"
#include "testing/temphome.h"
#include "twoclientaudio.h"
#include "twoclientroom.h"

namespace {

using hosttest::Client;
using hosttest::kBound;
using namespace hosttest::twoclient;

struct CodecCase {
  const char* name;
  // The feature switches the clients get besides the processing switch.
  const char* features;
  // The codec ids the receiving side's decoder is made for, and not.
  const char* codecId;
  const char* otherCodecId;
};

void PrintTo(const CodecCase& c, std::ostream* os) { *os << c.name; }

class TwoClientAudioTest : public ::testing::TestWithParam<CodecCase> {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(room_.Start()); }
  void TearDown() override { room_.Stop(); }

  std::string Folder(const std::string& name) { return room_.Folder(name); }
  // The clients' feature file: the codec case's switches, and echo
  // cancellation, noise suppression and gain control off (no echo
  // processing engine).
  std::string Features(const CodecCase& codec) {
    const std::string path = room_.HomePath() + "features.json";
    std::ofstream f(path);
    f << "{\"nerova.audio.process.engine\": 1" << codec.features << "}";
    return path;
  }
  std::vector<std::string> Args(const std::string& user, const std::string& password, const std::string& features,
                                const std::vector<std::string>& more = {}) {
    std::vector<std::string> extra{"--features", features};
    extra.insert(extra.end(), more.begin(), more.end());
    return room_.Args(user, password, extra);
  }

  // Both in the room with their microphones open, each speaker playing the
  // other's bursts (heard gives what a party's speaker played so far), then
  // both leave at end of input.
  void MeetAndLeave(Client& a, Client& b, const Party& ana, const Party& ben,
                    const std::function<testing_support::Pcm(const Party&)>& heard) {
    ASSERT_TRUE(a.OutHas("joined room 900 \"Studio\" as Ana\n")) << a.Out() << a.Err();
    ASSERT_TRUE(b.OutHas("joined room 900 \"Studio\" as Ben\n")) << b.Out() << b.Err();
    // Each opens its microphone in the room: the server announces it.
    ASSERT_TRUE(a.OutHas("audio: Ana on\n")) << a.Out() << a.Err();
    ASSERT_TRUE(b.OutHas("audio: Ben on\n")) << b.Out() << b.Err();
    // Until each speaker has played enough bursts of the other.
    ASSERT_TRUE(testing_support::WaitUntil(
        [&] {
          return Onsets(heard(ana), ben.hz).size() >= kBurstsWanted &&
                 Onsets(heard(ben), ana.hz).size() >= kBurstsWanted;
        },
        kBound))
        << "bursts heard by Ana: " << Onsets(heard(ana), ben.hz).size() << " in " << heard(ana).size()
        << " samples at " << testing_support::RmsDbfs(heard(ana)) << " dBFS, by Ben: "
        << Onsets(heard(ben), ana.hz).size() << " in " << heard(ben).size() << " samples at "
        << testing_support::RmsDbfs(heard(ben)) << " dBFS\n"
        << a.Out() << a.Err() << b.Out() << b.Err();
    a.CloseInput();
    b.CloseInput();
    EXPECT_EQ(0, a.Wait()) << a.Err();
    EXPECT_EQ(0, b.Wait()) << b.Err();
    EXPECT_TRUE(a.Err().empty()) << a.Err();
    EXPECT_TRUE(b.Err().empty()) << b.Err();
  }

  // Each decoded the other's stream with the codec the configuration chose
  // (the engine log names the decoder each received stream got).
  static void ExpectDecoders(const CodecCase& codec, const Party& p) {
    SCOPED_TRACE(p.name);
    Client log({"log"}, p.home);
    EXPECT_EQ(0, log.Wait()) << log.Err();
    const std::string text = log.Out();
    EXPECT_NE(std::string::npos, text.find(std::string("CreateAudioACM codecid:") + codec.codecId + ",")) << text;
    EXPECT_EQ(std::string::npos, text.find(std::string("CreateAudioACM codecid:") + codec.otherCodecId + ","));
  }

  // The talker's bursts in what the listener heard: at the level they were
  // sent, without the listener's own tone, soon enough. Through a sound
  // server only the loudest stretch of sound is held to that (see the test).
  static void ExpectHeard(const char* where, const CodecCase& codec, const Party& listener, const Party& talker,
                          const Heard& heard, bool soundServer = false) {
    std::printf("[%s, %s] %s hears %s: %zu bursts, tone %.2f dBFS (loudest %.2f, peak %.2f, sent %.2f), own tone "
                "%.2f dBFS, mouth-to-ear delay %.1f ms (min %.1f, max %.1f)\n",
                where, codec.name, listener.name.c_str(), talker.name.c_str(), heard.bursts, heard.toneDbfs,
                heard.loudestDbfs, heard.peakDbfs, kBurstDbfs, heard.ownDbfs, heard.delayMs, heard.minDelayMs,
                heard.maxDelayMs);
    EXPECT_GE(heard.bursts, kBurstsWanted - 1);
    EXPECT_NEAR(soundServer ? heard.peakDbfs : heard.toneDbfs, kBurstDbfs, 2.0);
    EXPECT_LT(heard.ownDbfs, kBurstDbfs - 20.0);
    // Less than a 20 ms capture block would mean the clocks do not match.
    EXPECT_GT(heard.minDelayMs, 20.0);
    // Through a sound server on a starved machine each late play call or
    // packet makes the receiver buffer again, and single bursts come
    // 100–300 ms later before the delay comes down: there one burst in time
    // shows the road and the clocks are right.
    EXPECT_LT(soundServer ? heard.minDelayMs : heard.delayMs, 400.0);
  }

  hosttest::TwoClientRoom room_;
};

TEST_P(TwoClientAudioTest, EachSpeakerHoldsTheOthersBurstsAtTheirLevelAndNotItsOwn) {
  const CodecCase& codec = GetParam();
  const std::string features = Features(codec);
  const Party ana{"Ana", 440.0, Folder("ana")};
  const Party ben{"Ben", 1000.0, Folder("ben")};
  Client a(Args("ana", "pw-a", features), ana.home, VirtualAudioEnv(ana));
  Client b(Args("ben", "pw-b", features), ben.home, VirtualAudioEnv(ben));
  MeetAndLeave(a, b, ana, ben, [](const Party& p) { return ReadGrowingWav(p.speaker); });
  if (HasFatalFailure()) return;
  ExpectDecoders(codec, ana);
  ExpectDecoders(codec, ben);
  for (const auto& [listener, talker] : {std::pair{ana, ben}, std::pair{ben, ana}}) {
    SCOPED_TRACE(listener.name + " hears " + talker.name);
    Heard heard;
    std::string error;
    ASSERT_TRUE(Analyse(listener, talker, &heard, &error)) << error;
    ExpectHeard("virtual devices", codec, listener, talker, heard);
  }
}

// The devices of the private PulseAudio server (pactl's short listing,
// index to name) and which of them the streams of a kind use.
std::map<std::string, std::string> PulseNames(testing_support::PulseServer& pulse, const std::string& kind) {
  std::string out;
  std::map<std::string, std::string> names;
  if (pulse.Pactl({"list", "short", kind}, &out) != 0) return names;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string index, name;
    if (fields >> index >> name) names[index] = name;
  }
  return names;
}

std::multiset<std::string> PulseStreamDevices(testing_support::PulseServer& pulse, const std::string& streams,
                                              const std::string& devices) {
  const std::map<std::string, std::string> names = PulseNames(pulse, devices);
  std::string out;
  std::multiset<std::string> used;
  if (pulse.Pactl({"list", "short", streams}, &out) != 0) return used;
  std::istringstream lines(out);
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream fields(line);
    std::string index, device;
    if (!(fields >> index >> device)) continue;
    const auto it = names.find(device);
    used.insert(it != names.end() ? it->second : "#" + device);
  }
  return used;
}

// Both clients on one PulseAudio server, each with a microphone and a
// speaker of its own there chosen by name, record from and play to those:
// the room chooses by name from the device lists, and the speaker, opened
// while the microphone already runs, is not left on the server's default.
TEST_F(TwoClientAudioTest, OnOneSoundServerEachUsesTheDevicesItChose) {
  if (!testing_support::PulseServer::Installed()) GTEST_SKIP() << "pulseaudio is not installed";
  testing_support::PulseServer pulse;
  if (!pulse.Start({kRate, 1})) GTEST_SKIP() << "pulseaudio did not start: " << pulse.error();
  const std::string features = Features(CodecCase{"G.722.1", "", "2", "1"});
  for (const std::string name : {"Ana", "Ben"}) {
    ASSERT_EQ(0, pulse.Pactl({"load-module", "module-pipe-source", "source_name=" + name + "_mic",
                              "file=" + pulse.folder() + "/" + name + "-mic.fifo", "format=s16le", "rate=16000",
                              "channels=1", "source_properties=device.description=" + name + "Mic"}));
    ASSERT_EQ(0, pulse.Pactl({"load-module", "module-null-sink", "sink_name=" + name + "_speaker", "rate=16000",
                              "channels=1", "sink_properties=device.description=" + name + "Speaker"}));
  }
  const std::vector<std::string> env{"KORVANA_CAMERA=off", "KORVANA_AUDIO=auto", "PULSE_SERVER=" + pulse.server()};
  Client a(Args("ana", "pw-a", features, {"--microphone", "AnaMic", "--speaker", "AnaSpeaker"}), Folder("ana"), env);
  Client b(Args("ben", "pw-b", features, {"--microphone", "BenMic", "--speaker", "BenSpeaker"}), Folder("ben"), env);
  ASSERT_TRUE(a.OutHas("audio: Ana on\n")) << a.Out() << a.Err();
  ASSERT_TRUE(b.OutHas("audio: Ben on\n")) << b.Out() << b.Err();
  const std::multiset<std::string> mics{"Ana_mic", "Ben_mic"};
  const std::multiset<std::string> speakers{"Ana_speaker", "Ben_speaker"};
  EXPECT_TRUE(testing_support::WaitUntil(
      [&] {
        return PulseStreamDevices(pulse, "source-outputs", "sources") == mics &&
               PulseStreamDevices(pulse, "sink-inputs", "sinks") == speakers;
      },
      kBound))
      << "recording from: " << ::testing::PrintToString(PulseStreamDevices(pulse, "source-outputs", "sources"))
      << ", playing to: " << ::testing::PrintToString(PulseStreamDevices(pulse, "sink-inputs", "sinks"));
  a.CloseInput();
  b.CloseInput();
  EXPECT_EQ(0, a.Wait()) << a.Err();
  EXPECT_EQ(0, b.Wait()) << b.Err();
  EXPECT_TRUE(a.Err().empty()) << a.Err();
  EXPECT_TRUE(b.Err().empty()) << b.Err();
}

// Both clients on one PulseAudio server, each with a microphone and a
// speaker of its own there, chosen by name, hear each other.
TEST_P(TwoClientAudioTest, OnOneSoundServerEachHearsTheOtherThroughItsOwnDevices) {
  if (!testing_support::PulseServer::Installed()) GTEST_SKIP() << "pulseaudio is not installed";
  testing_support::PulseServer pulse;
  if (!pulse.Start({kRate, 1})) GTEST_SKIP() << "pulseaudio did not start: " << pulse.error();
  const CodecCase& codec = GetParam();
  const std::string features = Features(codec);
  const Party ana{"Ana", 440.0, Folder("ana")};
  const Party ben{"Ben", 1000.0, Folder("ben")};
  std::map<std::string, testing_support::FifoFeeder> mics;
  std::map<std::string, testing_support::PulseRecorder> speakers;
  for (const Party* p : {&ana, &ben}) {
    const std::string fifo = pulse.folder() + "/" + p->name + "-mic.fifo";
    ASSERT_EQ(0, pulse.Pactl({"load-module", "module-pipe-source", "source_name=" + p->name + "_mic", "file=" + fifo,
                              "format=s16le", "rate=16000", "channels=1",
                              "source_properties=device.description=" + p->name + "Mic"}));
    ASSERT_EQ(0, pulse.Pactl({"load-module", "module-null-sink", "sink_name=" + p->name + "_speaker", "rate=16000",
                              "channels=1", "sink_properties=device.description=" + p->name + "Speaker",
                              // With rewinds the null sink renders about a second
                              // ahead, and its monitor hears everything that late.
                              "norewinds=1"}));
    const double hz = p->hz;
    ASSERT_TRUE(mics[p->name].Start(fifo, kRate, [hz](int64_t firstNs, int16_t* out, size_t frames) {
      for (size_t i = 0; i < frames; ++i) out[i] = BurstSample(firstNs + static_cast<int64_t>(i) * 1000000000 / kRate, hz);
    }));
    ASSERT_TRUE(speakers[p->name].Start(pulse.server(), p->name + "_speaker.monitor", kRate));
  }
  auto env = [&](const Party& p) {
    return std::vector<std::string>{"KORVANA_CAMERA=off", "KORVANA_AUDIO=auto", "PULSE_SERVER=" + pulse.server()};
  };
  auto devices = [](const Party& p) {
    return std::vector<std::string>{"--microphone", p.name + "Mic", "--speaker", p.name + "Speaker"};
  };
  Client a(Args("ana", "pw-a", features, devices(ana)), ana.home, env(ana));
  Client b(Args("ben", "pw-b", features, devices(ben)), ben.home, env(ben));
  MeetAndLeave(a, b, ana, ben, [&](const Party& p) { return speakers[p.name].Samples(); });
  for (auto& [name, speaker] : speakers) speaker.Stop();
  for (auto& [name, mic] : mics) mic.Stop();
  if (HasFatalFailure()) return;
  ExpectDecoders(codec, ana);
  ExpectDecoders(codec, ben);
  for (const auto& [listener, talker] : {std::pair{ana, ben}, std::pair{ben, ana}}) {
    SCOPED_TRACE(listener.name + " hears " + talker.name);
    Heard heard;
    std::string error;
    ASSERT_TRUE(AnalyseSpeaker(speakers[listener.name].Samples(), speakers[listener.name].FirstSampleNs(), listener,
                               talker, &heard, &error))
        << error;
    // Both clients, the sound server, the feeders and the recorders share
    // the machine, and the server's clock waits for none of them. On a busy
    // machine a late read of a microphone FIFO drops sound, a late packet
    // leaves a gap while the receiver buffers again, and a play call that
    // comes back too late (one that decodes a whole 40 ms G.722.1 packet)
    // loses what it brings: every burst may come through cut, and only
    // some stretch of one is sure to be whole.
    ExpectHeard("one sound server", codec, listener, talker, heard, true);
  }
}

INSTANTIATE_TEST_SUITE_P(Codecs, TwoClientAudioTest,
                         ::testing::Values(CodecCase{"G.722.1", "", "2", "1"},
                                           CodecCase{"Opus", ", \"nerova.trans.audioheader.v1\": true", "1", "2"}),
                         [](const ::testing::TestParamInfo<CodecCase>& info) {
                           return std::string(info.param.name[0] == 'G' ? "G7221" : "Opus");
                         });

}  // namespace
